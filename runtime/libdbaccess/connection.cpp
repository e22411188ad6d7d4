// The database layer: connections, the statement cache, cursors, units of work and NULL indicators,
// the same for every backend (backend.h).
//
// A unit of work follows DB2: it begins with the first statement that changes data (or the first one
// after Begin) and ends with Commit or Rollback, which also close every open cursor. Reads outside a
// unit of work run alone, each cursor seeing what was committed when it started.
#include "backend.h"
#include "sqltext.h"
#include "zevdb.hpp"
#include "zevplat.h"

#include <pthread.h>

#include <climits>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

namespace zevdb {
namespace detail {

namespace {

// A child made by fork must neither use its parent's connections nor open one of its own while the
// parent's are alive in its memory: SQLite keeps per-process lock state for each open file, and a
// child that inherits it would believe it holds locks it does not.
unsigned long g_fork_gen = 0;  // bumped in every child
int g_open = 0;                // connections open in this process
bool g_inherited = false;      // this process was forked while a connection was open

void OnForkChild() {
    ++g_fork_gen;
    g_inherited = g_inherited || g_open > 0;
    g_open = 0;
}

void WatchForks() {
    static bool done = false;
    if (!done) done = pthread_atfork(nullptr, nullptr, OnForkChild) == 0;
}

constexpr std::size_t kNameMax = 127;

bool PlainDatabaseName(std::string_view name) {
    if (name.empty() || name.size() > kNameMax) return false;
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    return ZevPlainName(std::string(name).c_str()) != 0;
}

// The statement for an error text: blanks for line ends, at most 160 characters.
std::string Shown(std::string_view sql) {
    std::string s(sql.substr(0, 160));
    for (char &c : s)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    return s;
}

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

}  // namespace

enum class State { kIdle, kOpen, kDone, kClosed };

struct Entry {
    std::string sql;
    std::unique_ptr<BackendStmt> st;
    bool busy = false;   // lent to a Stmt
    bool query = false;  // returns rows
    bool write = false;  // changes data or schema: needs a unit of work
    bool dml = false;    // INSERT, UPDATE, DELETE: changing no row answers 100
    int params = 0;
    int columns = 0;
    State state = State::kIdle;
    bool row = false;    // a row is current
};

struct Impl {
    std::unique_ptr<Backend> be;
    unsigned long fork_gen = 0;
    unsigned long epoch = 1;  // bumped whenever statements are finalized: older Stmts are stale
    bool in_work = false;
    bool begin_pending = false;
    int open_cursors = 0;
    std::unordered_map<std::string, std::vector<std::unique_ptr<Entry>>, TextHash, std::equal_to<>> cache;
    std::string database, name, error;
    int code = 0;

    ~Impl() { Finish(); }

    bool Usable() const { return be != nullptr && fork_gen == g_fork_gen; }

    int Note(int c, std::string_view why = {}) {
        code = c;
        if (c == kOk || c == kNotFound)
            error.clear();
        else
            error.assign(why);
        return c;
    }

    int NoConnection() {
        return Note(kNoConnection, be == nullptr ? "no database connection"
                                                 : "the connection belongs to the parent process");
    }

    void SetState(Entry &e, State s) {
        if (e.state == State::kOpen) --open_cursors;
        if (s == State::kOpen) ++open_cursors;
        e.state = s;
        e.row = false;
    }

    void CloseCursors() {
        if (open_cursors == 0) return;
        for (auto &[sql, list] : cache)
            for (auto &e : list)
                if (e->state == State::kOpen) {
                    e->st->Reset();
                    SetState(*e, State::kClosed);
                }
    }

    void EndWork() {
        in_work = false;
        begin_pending = false;
        CloseCursors();
    }

    // Opens the unit of work when the statement needs one.
    int StartRun(const Entry &e) {
        if (in_work || (!e.write && !begin_pending)) return kOk;
        begin_pending = false;
        int rc = be->BeginWrite();
        if (rc != kOk) return Note(rc, be->Error() + " [" + Shown(e.sql) + "]");
        in_work = true;
        return kOk;
    }

    // After an engine failure: a lock time-out, or an engine that ended the transaction itself, rolls
    // the whole unit of work back.
    int Failed(int c, const Entry *e) {
        std::string why = be->Error();
        if (e != nullptr) why += " [" + Shown(e->sql) + "]";
        if (in_work && (c == kLockTimeout || !be->InTransaction())) {
            be->Rollback();
            EndWork();
            why += "; the unit of work was rolled back";
        }
        return Note(c, why);
    }

    int Prepare(std::string_view sql, Entry **out) {
        if (!Usable()) return NoConnection();
        auto it = cache.find(sql);
        if (it != cache.end())
            for (auto &e : it->second)
                if (!e->busy) {
                    *out = e.get();
                    return Note(kOk);
                }
        Kind kind = KindOf(sql);
        if (kind == Kind::kRefused)
            return Note(kBadStatement, "only SELECT, VALUES, WITH, INSERT, UPDATE, DELETE, CREATE, DROP and ALTER "
                                       "statements run here; units of work end with Commit or Rollback [" +
                                           Shown(sql) + "]");
        std::unique_ptr<BackendStmt> st;
        int rc = be->Prepare(sql, &st);
        if (rc != kOk) return Note(rc, be->Error() + " [" + Shown(sql) + "]");
        auto e = std::make_unique<Entry>();
        e->sql.assign(sql);
        e->query = st->Columns() > 0;
        e->write = !st->ReadOnly();
        e->dml = kind == Kind::kChange || (kind == Kind::kWith && e->write);
        e->params = st->Params();
        e->columns = st->Columns();
        e->st = std::move(st);
        *out = e.get();
        if (it == cache.end()) it = cache.emplace(std::string(sql), std::vector<std::unique_ptr<Entry>>()).first;
        it->second.push_back(std::move(e));
        return Note(kOk);
    }

    // Ends the connection: rolls back open work, finalizes every statement.
    void Shutdown() {
        if (be == nullptr) return;
        if (in_work) be->Rollback();
        cache.clear();
        be->Close();
        be.reset();
        --g_open;
        Forget();
    }

    // A child forgets its parent's connection without touching the engine: the parent still uses it.
    void Abandon() {
        for (auto &[sql, list] : cache)
            for (auto &e : list) static_cast<void>(e->st.release());
        cache.clear();
        static_cast<void>(be.release());
        Forget();
    }

    void Forget() {
        ++epoch;
        in_work = begin_pending = false;
        open_cursors = 0;
        database.clear();
    }

    void Finish() {
        if (be == nullptr) return;
        if (Usable())
            Shutdown();
        else
            Abandon();
    }
};

}  // namespace detail

using detail::Entry;
using detail::Impl;
using detail::State;

// ---- Connection --------------------------------------------------------------------------------------

Connection::Connection() : impl_(std::make_shared<Impl>()) {}

Connection::~Connection() { impl_->Finish(); }

int Connection::Open(std::string_view database, const OpenOptions &options, const Credentials *cred) {
    Impl &m = *impl_;
    if (detail::g_inherited)
        return m.Note(kForkedConnection, "this process was forked while a database connection was open: "
                                         "open connections after fork, in each process");
    if (m.be != nullptr && !m.Usable()) m.Abandon();
    if (m.be != nullptr) {
        if (m.in_work) return m.Note(kInUnitOfWork, "a unit of work is open: commit or roll back before connecting");
        m.Shutdown();
    }
    if (!detail::PlainDatabaseName(database))
        return m.Note(kDatabaseNotFound, "database name is not a plain name of at most 127 characters");
    detail::WatchForks();
    auto be = detail::NewSqliteBackend();
    int rc = be->Open(std::string(database), options, cred);
    if (rc != kOk) return m.Note(rc, be->Error());
    m.be = std::move(be);
    m.fork_gen = detail::g_fork_gen;
    ++m.epoch;
    ++detail::g_open;
    m.database.assign(database);
    return m.Note(kOk);
}

// Ends the connection as DB2's CONNECT RESET does: open work is committed first.
int Connection::Close() {
    Impl &m = *impl_;
    if (m.be == nullptr) return m.Note(kOk);
    if (!m.Usable()) {
        m.Abandon();
        return m.Note(kOk);
    }
    int rc = m.in_work ? Commit() : kOk;
    std::string why = m.error;
    m.Shutdown();
    return m.Note(rc, why);
}

bool Connection::IsOpen() const { return impl_->Usable(); }

int Connection::Prepare(Stmt &st, Sql sql) {
    st.Release();
    Entry *e = nullptr;
    int rc = impl_->Prepare(sql.text(), &e);
    if (rc != kOk) return rc;
    e->busy = true;
    st.conn_ = impl_;
    st.entry_ = e;
    st.epoch_ = impl_->epoch;
    st.changes_ = 0;
    return kOk;
}

int Connection::PrepareFor(Stmt &st, Sql sql, TableList tables, std::string_view table) {
    st.Release();
    const char *chosen = nullptr;
    for (std::size_t i = 0; i < tables.size(); ++i)
        if (table == tables[i]) chosen = tables[i];
    if (chosen == nullptr) return impl_->Note(kBadStatement, "table name is not in the statement's list");
    static constexpr std::string_view kMark = "{table}";
    std::string text(sql.text());
    bool marked = false;
    for (std::size_t at = text.find(kMark); at != std::string::npos; at = text.find(kMark, at)) {
        text.replace(at, kMark.size(), chosen);
        at += strlen(chosen);
        marked = true;
    }
    if (!marked) return impl_->Note(kBadStatement, "no {table} in the statement [" + detail::Shown(text) + "]");
    Entry *e = nullptr;
    int rc = impl_->Prepare(text, &e);
    if (rc != kOk) return rc;
    e->busy = true;
    st.conn_ = impl_;
    st.entry_ = e;
    st.epoch_ = impl_->epoch;
    st.changes_ = 0;
    return kOk;
}

int Connection::ExecScript(std::string_view script) {
    Impl &m = *impl_;
    if (!m.Usable()) return m.NoConnection();
    m.CloseCursors();
    if (!m.in_work) {
        m.begin_pending = false;
        int rc = m.be->BeginWrite();
        if (rc != kOk) return m.Note(rc, m.be->Error());
        m.in_work = true;
    }
    int rc = m.be->ExecScript(script);
    return rc == kOk ? m.Note(kOk) : m.Failed(rc, nullptr);
}

int Connection::Begin() {
    Impl &m = *impl_;
    if (!m.Usable()) return m.NoConnection();
    if (!m.in_work) m.begin_pending = true;
    return m.Note(kOk);
}

int Connection::Commit() {
    Impl &m = *impl_;
    if (!m.Usable()) return m.NoConnection();
    m.CloseCursors();
    if (!m.in_work) {
        m.begin_pending = false;
        return m.Note(kOk);
    }
    int rc = m.be->Commit();
    if (rc != kOk) {
        std::string why = m.be->Error() + "; the unit of work was rolled back";
        m.be->Rollback();
        m.EndWork();
        return m.Note(rc, why);
    }
    m.EndWork();
    return m.Note(kOk);
}

int Connection::Rollback() {
    Impl &m = *impl_;
    if (!m.Usable()) return m.NoConnection();
    m.CloseCursors();
    int rc = m.be->Rollback();
    std::string why = m.be->Error();
    m.EndWork();
    return m.Note(rc, why);
}

bool Connection::InWork() const { return impl_->Usable() && impl_->in_work; }
int Connection::LastCode() const { return impl_->code; }
const char *Connection::LastError() const { return impl_->error.c_str(); }
const char *Connection::Database() const { return impl_->database.c_str(); }
void Connection::SetName(std::string_view name) { impl_->name.assign(name); }
const char *Connection::Name() const { return impl_->name.c_str(); }

int detail::NoteOn(Connection &c, int code, std::string_view why) { return c.impl_->Note(code, why); }

Connection &ProcessConnection() {
    static Connection process;
    return process;
}

// ---- Stmt --------------------------------------------------------------------------------------------

Stmt::Stmt() = default;
Stmt::~Stmt() { Release(); }

Stmt::Stmt(Stmt &&other) noexcept
    : conn_(std::move(other.conn_)), entry_(other.entry_), epoch_(other.epoch_), changes_(other.changes_) {
    other.entry_ = nullptr;
}

Stmt &Stmt::operator=(Stmt &&other) noexcept {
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

bool Stmt::Prepared() const { return entry_ != nullptr && conn_->epoch == epoch_ && conn_->Usable(); }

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

int Stmt::Note(int code, const char *why) { return conn_ != nullptr ? conn_->Note(code, why != nullptr ? why : "") : code; }

int Stmt::Usable() {
    if (entry_ == nullptr) return Note(kNotPrepared, "the statement is not prepared");
    if (conn_->epoch != epoch_ || !conn_->Usable()) return conn_->NoConnection();
    return kOk;
}

// Binding a running statement ends its cursor first.
#define ZEVDB_BIND(call)                                                                          \
    do {                                                                                          \
        int rc_ = Usable();                                                                       \
        if (rc_ != kOk) return rc_;                                                               \
        Entry &e_ = *entry_;                                                                      \
        if (pos < 1 || pos > e_.params) return Note(kBadPosition, "no parameter at that position"); \
        if (e_.state != State::kIdle) {                                                           \
            e_.st->Reset();                                                                       \
            conn_->SetState(e_, State::kIdle);                                                    \
        }                                                                                         \
        rc_ = e_.st->call;                                                                        \
        return rc_ == kOk ? Note(kOk) : conn_->Failed(rc_, &e_);                                  \
    } while (0)

int Stmt::Bind(int pos, long value) { ZEVDB_BIND(BindLong(pos, value)); }
int Stmt::Bind(int pos, int value) { ZEVDB_BIND(BindLong(pos, value)); }
int Stmt::Bind(int pos, double value) { ZEVDB_BIND(BindDouble(pos, value)); }
int Stmt::Bind(int pos, std::string_view text) { ZEVDB_BIND(BindText(pos, text)); }
int Stmt::Bind(int pos, const char *text) {
    if (text == nullptr) return BindNull(pos);
    ZEVDB_BIND(BindText(pos, std::string_view(text)));
}
int Stmt::BindNull(int pos) { ZEVDB_BIND(BindNull(pos)); }

#undef ZEVDB_BIND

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
    changes_ = 0;
    rc = m.StartRun(e);
    if (rc != kOk) return rc;
    bool row = false;
    rc = e.st->Step(&row);
    if (rc == kOk && e.dml) changes_ = e.st->Changes();
    e.st->Reset();
    if (rc != kOk) return m.Failed(rc, &e);
    return m.Note(e.dml && changes_ == 0 ? kNotFound : kOk);
}

int Stmt::Fetch() {
    int rc = Usable();
    if (rc != kOk) return rc;
    Impl &m = *conn_;
    Entry &e = *entry_;
    if (!e.query) return Note(kBadStatement, "Fetch of a statement that returns no rows: use Exec");
    switch (e.state) {
        case State::kClosed: return Note(kCursorNotOpen, "the cursor was closed by the end of its unit of work");
        case State::kDone: return m.Note(kNotFound);
        case State::kIdle:
            rc = m.StartRun(e);
            if (rc != kOk) return rc;
            m.SetState(e, State::kOpen);
            break;
        case State::kOpen: break;
    }
    bool row = false;
    rc = e.st->Step(&row);
    if (rc != kOk) {
        e.st->Reset();
        m.SetState(e, State::kIdle);
        return m.Failed(rc, &e);
    }
    if (!row) {
        e.st->Reset();  // ends the read at once: no snapshot or lock outlives the cursor
        m.SetState(e, State::kDone);
        return m.Note(kNotFound);
    }
    e.row = true;
    return m.Note(kOk);
}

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
    if (col < 1 || col > entry_->columns) return Note(kBadPosition, "no column at that position");
    return kOk;
}

// A NULL column: -1 into the indicator, or -305 without one.
int Stmt::Null(short *ind) {
    if (ind == nullptr) return Note(kNullNoIndicator, "column is NULL and no indicator was given");
    *ind = -1;
    return Note(kOk);
}

int Stmt::Get(int col, long &value, short *ind) {
    int rc = Row(col);
    if (rc != kOk) return rc;
    detail::ColumnType t = entry_->st->Type(col - 1);
    if (t == detail::ColumnType::kNull) {
        value = 0;
        return Null(ind);
    }
    if (t != detail::ColumnType::kInteger) return Note(kTypeMismatch, "column is not an integer");
    value = entry_->st->Long(col - 1);
    if (ind != nullptr) *ind = 0;
    return Note(kOk);
}

namespace {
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
    int rc = Row(col);
    if (rc != kOk) return rc;
    detail::ColumnType t = entry_->st->Type(col - 1);
    if (t == detail::ColumnType::kNull) {
        value = 0;
        return Null(ind);
    }
    if (t != detail::ColumnType::kInteger && t != detail::ColumnType::kFloat)
        return Note(kTypeMismatch, "column is not a number");
    value = entry_->st->Double(col - 1);
    if (ind != nullptr) *ind = 0;
    return Note(kOk);
}

int Stmt::Get(int col, std::string &value, short *ind) {
    int rc = Row(col);
    if (rc != kOk) return rc;
    value.clear();
    if (entry_->st->Type(col - 1) == detail::ColumnType::kNull) {
        return Null(ind);
    }
    value.assign(entry_->st->Text(col - 1));
    if (ind != nullptr) *ind = 0;
    return Note(kOk);
}

int Stmt::Get(int col, char *buf, std::size_t size, short *ind) {
    int rc = Row(col);
    if (rc != kOk) return rc;
    if (buf == nullptr || size == 0) return Note(kValueTooLong, "no room for the text");
    buf[0] = '\0';
    if (entry_->st->Type(col - 1) == detail::ColumnType::kNull) {
        return Null(ind);
    }
    std::string_view t = entry_->st->Text(col - 1);
    std::size_t n = t.size() < size ? t.size() : size - 1;
    memcpy(buf, t.data(), n);
    buf[n] = '\0';
    if (n < t.size()) {
        if (ind != nullptr) *ind = static_cast<short>(t.size() > SHRT_MAX ? SHRT_MAX : t.size());
        return Note(kValueTooLong, "text column longer than the buffer");
    }
    if (ind != nullptr) *ind = 0;
    return Note(kOk);
}

}  // namespace zevdb
