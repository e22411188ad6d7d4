// The database layer's statements: binding, running, cursors and reading rows with NULL indicators.
#include "layer.h"
#include "zevplat.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <limits>

namespace zevdb {

using detail::Entry;
using detail::Impl;
using detail::State;

namespace {

// The fault seams of a statement that starts running: "db.drop" cuts the connection underneath
// before it runs, "db.statement" makes it fail with the SQLCODE -err (ZevFaultArm(site, n, err)).
int Injected(Impl &m, Entry &e) {
    // Only the connection is cut here and no code is returned, so the run goes on and the failure
    // comes from the step that meets the cut.
    if (ZEV_FAULT("db.drop") != 0) m.be->Sever();
    if (ZEV_FAULT("db.statement") == 0) return kOk;
    // The seam leaves its armed number in errno, so arming it with 911 makes the statement answer
    // -911.
    return m.Failed(-errno, &e, "fault seam db.statement");
}

}  // namespace

Stmt::Stmt() = default;
Stmt::~Stmt() { Release(); }

// Clearing the source's entry_ leaves a single owner; otherwise the source's destructor would
// reset and hand back a statement still in use here.
Stmt::Stmt(Stmt &&other) noexcept
    : conn_(std::move(other.conn_)), entry_(other.entry_), epoch_(other.epoch_), changes_(other.changes_) {
    other.entry_ = nullptr;
}

Stmt &Stmt::operator=(Stmt &&other) noexcept {
    // Without this check a self-assignment would release the very entry it is about to take over.
    if (this != &other) {
        Release();
        conn_ = std::move(other.conn_);
        entry_ = other.entry_;
        epoch_ = other.epoch_;
        changes_ = other.changes_;
        other.entry_ = nullptr;
    }
    return *this;
}

// entry_ counts only while the connection still has the epoch saved with it. After a mismatch the
// pointer must not be followed, which is why each use tests the epoch first.
bool Stmt::Prepared() const { return entry_ != nullptr && conn_->epoch == epoch_ && conn_->Usable(); }

// Hands the entry back for reuse: the cursor ended, the state idle, the bound values cleared, and
// busy dropped last. If the connection has moved on or is gone, the entry is left untouched and
// only the references are dropped.
void Stmt::Release() {
    if (entry_ != nullptr && conn_->epoch == epoch_ && conn_->Usable()) {
        Entry &e = *entry_;
        if (e.state != State::kIdle) e.st->Reset();
        conn_->SetState(e, State::kIdle);
        e.st->ClearBindings();
        e.busy = false;
    }
    entry_ = nullptr;
    conn_.reset();
}

// A statement that was never prepared has no connection to record the code on, so the code is just
// returned.
int Stmt::Note(int code, const char *why) { return conn_ != nullptr ? conn_->Note(code, why != nullptr ? why : "") : code; }

int Stmt::Usable() {
    // Must come before the epoch test, because a default-constructed statement has no conn_ to
    // follow.
    if (entry_ == nullptr) return Note(kNotPrepared, "the statement is not prepared");
    if (conn_->epoch != epoch_ || !conn_->Usable()) return conn_->NoConnection();
    return kOk;
}

// Checks the position; binding a running statement ends its cursor first.
int Stmt::BindStart(int pos) {
    int rc = Usable();
    if (rc != kOk) return rc;
    if (pos < 1 || pos > entry_->params) return Note(kBadPosition, "no parameter at that position");
    // Any state but idle is reset, a finished or closed cursor too, so after a Bind the next Fetch
    // runs the statement afresh.
    if (entry_->state != State::kIdle) {
        entry_->st->Reset();
        conn_->SetState(*entry_, State::kIdle);
    }
    return kOk;
}

int Stmt::Bound(int rc) { return rc == kOk ? Note(kOk) : conn_->Failed(rc, entry_); }

int Stmt::Bind(int pos, long value) {
    int rc = BindStart(pos);
    return rc != kOk ? rc : Bound(entry_->st->BindLong(pos, value));
}

int Stmt::Bind(int pos, int value) { return Bind(pos, static_cast<long>(value)); }

int Stmt::Bind(int pos, double value) {
    int rc = BindStart(pos);
    return rc != kOk ? rc : Bound(entry_->st->BindDouble(pos, value));
}

int Stmt::Bind(int pos, std::string_view text) {
    int rc = BindStart(pos);
    return rc != kOk ? rc : Bound(entry_->st->BindText(pos, text));
}

// A null pointer binds NULL; building a string_view from it would be undefined behaviour.
int Stmt::Bind(int pos, const char *text) { return text == nullptr ? BindNull(pos) : Bind(pos, std::string_view(text)); }

int Stmt::BindNull(int pos) {
    int rc = BindStart(pos);
    return rc != kOk ? rc : Bound(entry_->st->BindNull(pos));
}

int Stmt::Exec() {
    int rc = Usable();
    if (rc != kOk) return rc;
    Impl &m = *conn_;
    Entry &e = *entry_;
    if (e.query) return Note(kBadStatement, "Exec of a statement that returns rows: use Fetch");
    if (e.state != State::kIdle) {
        e.st->Reset();
        m.SetState(e, State::kIdle);
    }
    // Cleared before anything below can fail, so Changes() gives 0 after a failed run and not the
    // count of an earlier one.
    changes_ = 0;
    if (m.broken != 0) return m.Refused();
    rc = m.StartRun(e);
    if (rc != kOk) return rc;
    if (int injected = Injected(m, e); injected != kOk) return injected;
    bool row = false;
    rc = e.st->Step(&row);
    if (rc == kOk && e.dml) changes_ = e.st->Changes();
    e.st->Reset();
    if (rc != kOk) return m.Failed(rc, &e);
    // Only a change statement that touched no row answers kNotFound; a schema statement, which has
    // no row count, answers kOk.
    return m.Note(e.dml && changes_ == 0 ? kNotFound : kOk);
}

int Stmt::Fetch() {
    int rc = Usable();
    if (rc != kOk) return rc;
    Impl &m = *conn_;
    Entry &e = *entry_;
    if (!e.query) return Note(kBadStatement, "Fetch of a statement that returns no rows: use Exec");
    // The first Fetch starts the run and later ones only step it. A closed or finished cursor
    // keeps giving its code until Reset or a Bind makes it idle again.
    switch (e.state) {
        case State::kClosed: return Note(kCursorNotOpen, "the cursor was closed by the end of its unit of work");
        case State::kDone: return m.Note(kNotFound);
        case State::kIdle:
            if (m.broken != 0) return m.Refused();
            rc = m.StartRun(e);
            if (rc != kOk) return rc;
            if (int injected = Injected(m, e); injected != kOk) return injected;
            m.SetState(e, State::kOpen);
            break;
        case State::kOpen: break;
    }
    bool row = false;
    rc = e.st->Step(&row);
    if (rc != kOk) {
        e.st->Reset();
        // Back to idle and not done, so a later Fetch starts a new run instead of answering
        // kNotFound.
        m.SetState(e, State::kIdle);
        return m.Failed(rc, &e);
    }
    if (!row) {
        e.st->Reset();  // ends the read at once: no snapshot or lock outlives the cursor
        m.SetState(e, State::kDone);
        return m.Note(kNotFound);
    }
    // Row() refuses column reads until this is set.
    e.row = true;
    return m.Note(kOk);
}

// Ends the cursor but, unlike Release, does not clear the bindings, so the next run uses the same
// values.
int Stmt::Reset() {
    int rc = Usable();
    if (rc != kOk) return rc;
    if (entry_->state != State::kIdle) {
        entry_->st->Reset();
        conn_->SetState(*entry_, State::kIdle);
    }
    return Note(kOk);
}

long Stmt::Changes() const { return changes_; }

// Checks that col names a column of the current row.
int Stmt::Row(int col) {
    int rc = Usable();
    if (rc != kOk) return rc;
    if (!entry_->row) return Note(kNoCurrentRow, "no current row");
    // Callers count columns from 1 while the backend statement counts from 0, hence the col - 1 in
    // the reads below.
    if (col < 1 || col > entry_->columns) return Note(kBadPosition, "no column at that position");
    return kOk;
}

// A NULL column: -1 into the indicator, or -305 without one.
int Stmt::Null(short *ind) {
    if (ind == nullptr) return Note(kNullNoIndicator, "column is NULL and no indicator was given");
    *ind = -1;
    return Note(kOk);
}

// Checks a numeric read of col: present when a number is there to read (integers only, or reals too).
int Stmt::Number(int col, short *ind, bool real, bool &present) {
    // The return code alone cannot tell a value from a NULL: a NULL read with an indicator also
    // gives kOk, with present left false, and the caller then stores 0.
    present = false;
    int rc = Row(col);
    if (rc != kOk) return rc;
    detail::ColumnType t = entry_->st->Type(col - 1);
    if (t == detail::ColumnType::kNull) return Null(ind);
    // An integer column serves both kinds of read, but a real one is refused for integers: 0.25
    // read into a long is a type mismatch, not 0.
    if (t != detail::ColumnType::kInteger && !(real && t == detail::ColumnType::kFloat))
        return Note(kTypeMismatch, real ? "column is not a number" : "column is not an integer");
    if (ind != nullptr) *ind = 0;
    present = true;
    return Note(kOk);
}

int Stmt::Get(int col, long &value, short *ind) {
    bool present = false;
    int rc = Number(col, ind, false, present);
    value = present ? entry_->st->Long(col - 1) : 0;
    return rc;
}

namespace {
// Reads as long, then checks the range of T: 40000 into a short stores 0 and gives kOutOfRange.
// Number() has already noted kOk by then, so the callers must note this code themselves.
template <typename T>
int Narrow(Stmt &st, int col, T &value, short *ind) {
    long v = 0;
    int rc = st.Get(col, v, ind);
    if (rc != kOk) {
        value = 0;
        return rc;
    }
    if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) {
        value = 0;
        return kOutOfRange;
    }
    value = static_cast<T>(v);
    return kOk;
}
}  // namespace

int Stmt::Get(int col, int &value, short *ind) {
    int rc = Narrow(*this, col, value, ind);
    return rc == kOutOfRange ? Note(rc, "integer column value out of range for int") : rc;
}

int Stmt::Get(int col, short &value, short *ind) {
    int rc = Narrow(*this, col, value, ind);
    return rc == kOutOfRange ? Note(rc, "integer column value out of range for short") : rc;
}

int Stmt::Get(int col, double &value, short *ind) {
    bool present = false;
    int rc = Number(col, ind, true, present);
    value = present ? entry_->st->Double(col - 1) : 0;
    return rc;
}

int Stmt::Get(int col, std::string &value, short *ind) {
    int rc = Row(col);
    if (rc != kOk) return rc;
    // Reached only with a current row and a valid column; on those failures the caller's string
    // keeps its old content, whereas the numeric reads store 0.
    value.clear();
    if (entry_->st->Type(col - 1) == detail::ColumnType::kNull) return Null(ind);
    value.assign(entry_->st->Text(col - 1));
    if (ind != nullptr) *ind = 0;
    return Note(kOk);
}

int Stmt::Get(int col, char *buf, std::size_t size, short *ind) {
    int rc = Row(col);
    if (rc != kOk) return rc;
    if (buf == nullptr || size == 0) return Note(kValueTooLong, "no room for the text");
    buf[0] = '\0';
    if (entry_->st->Type(col - 1) == detail::ColumnType::kNull) return Null(ind);
    std::string_view t = entry_->st->Text(col - 1);
    // One byte is kept for the terminator. "memo" in a buffer of 4 gives n = 3 and "mem"; a buffer
    // of 5 holds it whole.
    std::size_t n = t.size() < size ? t.size() : size - 1;
    // An empty view may carry a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (n > 0) memcpy(buf, t.data(), n);
    buf[n] = '\0';
    if (n < t.size()) {
        // The indicator gets the full length in bytes, 4 for the cut "memo", so the caller can
        // size a larger buffer. It is capped at SHRT_MAX: where that is 32767, a text of 40000
        // bytes reports 32767.
        if (ind != nullptr) *ind = static_cast<short>(t.size() > SHRT_MAX ? SHRT_MAX : t.size());
        return Note(kValueTooLong, "text column longer than the buffer");
    }
    if (ind != nullptr) *ind = 0;
    return Note(kOk);
}

}  // namespace zevdb
