// The database layer's connections: opening and closing, the statement cache, units of work and the
// fork rule, the same for every backend (backend.h). Statements are in statement.cpp.
//
// A unit of work follows DB2: it begins with the first statement that changes data (or the first one
// after Begin) and ends with Commit or Rollback, which also close every open cursor. Reads outside a
// unit of work run alone, each cursor seeing what was committed when it started.
//
// A unit of work that a failure ended underneath never commits: a lock time-out, a lost connection,
// an engine, file or disk failure, a BEGIN that failed, or an engine that left the transaction by
// itself marks it broken; its later statements answer that failure without running, and Commit rolls
// back and answers it. Only a statement that was refused and undid itself alone (a duplicate key, a
// missing parent row, a value that does not fit, ...) leaves the unit as it was.
//
// A lost connection (the server went away, the SQLite file was removed or replaced) is opened again
// at the first statement after the unit that met the loss has ended, never inside a unit: nothing of
// a unit whose state is unknown is retried. The attempts are spaced by a back-off that grows from
// 50 ms to 1 s; in between, statements answer -1024 at once. The outage is reported once when it is
// noticed and once when the connection is back (SetReporter), never per statement.
#include "layer.h"
#include "sqltext.h"
#include "zevplat.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <cstdio>
#include <cstring>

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

void (*g_reporter)(const char *line) = nullptr;

bool PlainDatabaseName(std::string_view name) {
    if (name.empty() || name.size() > kNameMax) return false;
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    return ZevPlainName(std::string(name).c_str()) != 0;
}

}  // namespace

void Report(const std::string &line) {
    if (g_reporter != nullptr) g_reporter(line.c_str());
}

std::string Shown(std::string_view sql) {
    std::string s(sql.substr(0, 160));
    for (char &c : s)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    return s;
}

bool Impl::Usable() const { return be != nullptr && fork_gen == g_fork_gen; }

int Impl::Note(int c, std::string_view why) {
    code = c;
    if (c == kOk || c == kNotFound)
        error.clear();
    else
        error.assign(why);
    Break(c, why);
    return c;
}

bool Impl::Clean(int c) {
    switch (c) {
        case kOk: case kNotFound: case kBadStatement: case kValueTooLong: case kTypeMismatch: case kOutOfRange:
        case kNullNoIndicator: case kBadPosition: case kNotNullColumn: case kCursorNotOpen: case kNoCurrentRow:
        case kNotPrepared: case kForeignKey: case kCheckFailed: case kInUnitOfWork: case kDuplicateKey:
        case kSettings: case kSchemaBehind:
            return true;
        default:
            return false;
    }
}

// The first failure that ends the open unit of work is the one it answers.
void Impl::Break(int c, std::string_view why) {
    if (broken != 0 || Clean(c) || !InUnit()) return;
    broken = c;
    broken_why = "SQLCODE " + std::to_string(c) + ": " + std::string(why);
}

void Impl::Lose(std::string_view why) {
    if (lost) return;
    lost = true;
    lost_since = next_try = Clock::now();  // the first attempt at the next statement
    backoff_ms = kBackoffFirstMs;
    attempts = 0;
    Report("database [" + database + "] connection lost (" + std::string(why) +
           "); it is opened again before the next unit of work");
}

int Impl::NoConnection() {
    return Note(kNoConnection, be == nullptr ? "no database connection"
                                             : "the connection belongs to the parent process");
}

void Impl::SetState(Entry &e, State s) {
    if (e.state == State::kOpen) --open_cursors;
    if (s == State::kOpen) ++open_cursors;
    e.state = s;
    e.row = false;
}

void Impl::CloseCursors() {
    if (open_cursors == 0) return;
    for (auto &[sql, list] : cache)
        for (auto &e : list)
            if (e->state == State::kOpen) {
                e->st->Reset();
                SetState(*e, State::kClosed);
            }
}

void Impl::EndWork() {
    in_work = false;
    begin_pending = false;
    alone = false;
    CloseCursors();
}

// Opens the unit of work when the statement (what) needs one. A BEGIN that fails leaves a unit that
// failed. With claim, the unit's opening claims that key too (BeginClaim): the unit is then open
// whatever the claim answered, and its SQLCODE is returned.
int Impl::StartRun(bool write, std::string_view what, const std::string_view *claim) {
    if (in_work || (!write && !begin_pending)) return kOk;
    bool begun = false;
    int rc = claim != nullptr ? be->BeginClaim(alone, *claim, &begun) : be->BeginWrite(alone);
    if (claim == nullptr) begun = rc == kOk;
    if (!begun) {
        std::string why = be->Error() + " [" + Shown(what) + "]";
        if (rc == kNoConnection) Lose(why);
        begin_pending = true;
        return Note(rc, why);
    }
    begin_pending = false;
    in_work = true;
    return rc;
}

// After an engine failure (or one the fault seam made: injected is its reason): a lock time-out, or
// an engine that ended the transaction itself, rolls the whole unit of work back; whatever ended or
// clouded the unit breaks it.
int Impl::Failed(int c, const Entry *e, std::string_view injected) {
    std::string why = injected.empty() ? be->Error() : std::string(injected);
    if (e != nullptr) why += " [" + Shown(e->sql) + "]";
    if (c == kNoConnection) Lose(why);
    if (in_work && (c == kLockTimeout || !be->InTransaction())) {
        Break(Clean(c) ? kSystemError : c, why);
        be->Rollback();
        EndWork();
        why += "; the unit of work was rolled back";
    }
    return Note(c, why);
}

int Impl::Prepare(std::string_view sql, Entry **out) {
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

// Before the backend goes: the flush it owes is made, and a failure of it kept for FlushOwed (the
// units it serves were committed and answered for by nobody yet; a connection opened again owes
// nothing of them).
void Impl::FlushBeforeClose() {
    if (!be->OwesFlush()) return;
    const int rc = be->FlushOwed();
    if (rc == kOk || owed_failed != 0) return;
    owed_failed = rc;
    owed_failed_why = be->Error() + " (the flush owed as the connection was closed or opened again)";
}

// Ends the connection: rolls back open work, makes what is owed durable, finalizes every statement.
void Impl::Shutdown() {
    if (be == nullptr) return;
    if (in_work) be->Rollback();
    FlushBeforeClose();
    cache.clear();
    be->Close();
    be.reset();
    --g_open;
    Forget();
}

// A child forgets its parent's connection without touching the engine: the parent still uses it.
void Impl::Abandon() {
    for (auto &[sql, list] : cache)
        for (auto &e : list) static_cast<void>(e->st.release());
    cache.clear();
    static_cast<void>(be.release());
    Forget();
}

void Impl::Forget() {
    ++epoch;
    in_work = begin_pending = alone = false;
    broken = 0;
    broken_why.clear();
    open_cursors = 0;
    database.clear();
}

void Impl::Finish() {
    if (be == nullptr) return;
    if (Usable())
        Shutdown();
    else
        Abandon();
}

}  // namespace detail

using detail::Entry;
using detail::Impl;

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
    auto be = detail::NewBackend(database);
    int rc = be->Open(std::string(database), options, cred);
    if (rc != kOk) return m.Note(rc, be->Error());
    m.be = std::move(be);
    m.be->FlushLater(m.flush_later);
    m.fork_gen = detail::g_fork_gen;
    ++m.epoch;
    ++detail::g_open;
    m.database.assign(database);
    m.lost = false;
    m.broken = 0;
    // Opened again as it was opened now; a caller that passes credentials of its own (which the layer
    // never keeps) names how with SetReopen.
    if (cred == nullptr || (cred->user.empty() && cred->password.empty())) {
        OpenOptions o = options;
        o.create = false;
        std::string db(database);
        m.reopen = [db, o](Connection &c) { return c.Open(db, o); };
    } else {
        m.reopen = nullptr;
    }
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
    int rc = m.in_work || m.broken != 0 ? Commit() : kOk;
    std::string why = m.error;
    m.Shutdown();
    if (rc == kOk && m.owed_failed != 0) {
        rc = m.owed_failed;
        why = m.owed_failed_why;
    }
    return m.Note(rc, why);
}

bool Connection::IsOpen() const { return impl_->Usable(); }

// Hands the cached statement of sql (prepared when there is none free) to st.
int Connection::Lend(Stmt &st, std::string_view sql) {
    Entry *e = nullptr;
    int rc = Revive();
    if (rc != kOk) return rc;
    rc = impl_->Prepare(sql, &e);
    if (rc != kOk) return rc;
    e->busy = true;
    st.conn_ = impl_;
    st.entry_ = e;
    st.epoch_ = impl_->epoch;
    st.changes_ = 0;
    return kOk;
}

int Connection::Prepare(Stmt &st, Sql sql) {
    st.Release();
    return Lend(st, sql.text());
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
    return Lend(st, text);
}

// Between units of work: a connection found lost is opened again (when its back-off has passed).
int Connection::Revive() {
    Impl &m = *impl_;
    if (m.in_work || m.broken != 0) return kOk;
    if (!m.lost) {
        if (!m.Usable() || m.be->Alive()) return kOk;
        m.Lose(m.be->Error());
    }
    if (!m.reopen)
        return m.Note(kNoConnection, "the connection was lost and is not opened again here (opened with "
                                     "credentials the layer does not keep)");
    const Impl::Clock::time_point now = Impl::Clock::now();
    if (now < m.next_try) {
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(m.next_try - now).count();
        return m.Note(kNoConnection, "the connection was lost; the next attempt to open it again is in " +
                                         std::to_string(wait) + " ms");
    }
    const bool pending = m.begin_pending, alone = m.alone;
    const Impl::Clock::time_point since = m.lost_since;
    const int attempts = ++m.attempts;
    const std::string name = m.database;
    auto reopen = m.reopen;  // an open replaces it
    int rc = reopen(*this);
    m.begin_pending = pending;
    m.alone = alone;
    if (rc != kOk) {
        m.lost = true;
        m.lost_since = since;
        m.attempts = attempts;
        m.next_try = now + std::chrono::milliseconds(m.backoff_ms);
        m.backoff_ms = std::min(2 * m.backoff_ms, Impl::kBackoffMaxMs);
        if (m.reopen == nullptr) m.reopen = reopen;
        if (m.database.empty()) m.database = name;
        std::string why = m.error;
        return m.Note(kNoConnection, "the connection was lost and opening it again failed (" + why + ")");
    }
    if (m.reopen == nullptr) m.reopen = reopen;
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Impl::Clock::now() - since).count();
    char secs[32];
    snprintf(secs, sizeof secs, "%.1f", static_cast<double>(took) / 1000.0);
    detail::Report("database [" + m.database + "] connection opened again after " + secs + " s (" +
                   std::to_string(attempts) + (attempts == 1 ? " attempt)" : " attempts)"));
    return kOk;
}

int Connection::ClaimKey(std::string_view key) {
    Impl &m = *impl_;
    if (int rc = Revive(); rc != kOk) return rc;
    if (!m.Usable()) return m.NoConnection();
    if (m.broken != 0) return m.Refused();
    int rc = kOk;
    if (m.in_work) {
        rc = m.be->ClaimKey(key);
    } else {  // the claim opens the unit of work, with the BEGIN
        m.begin_pending = true;
        rc = m.StartRun(true, "the claim of a key", &key);
        if (!m.in_work) return rc;
    }
    return rc == kOk ? m.Note(kOk) : m.Failed(rc, nullptr);
}

int Connection::FailUnit(int code, std::string_view why) {
    Impl &m = *impl_;
    if (m.broken == 0 && m.InUnit()) {
        m.broken = code < 0 ? code : kSystemError;
        m.broken_why = "SQLCODE " + std::to_string(m.broken) + ": " + std::string(why);
    }
    return code;
}

// A COMMIT was sent and the connection was lost before its answer: the unit may have committed.
// Nothing is sent again; the connection is opened again (for up to kSettleMs, spaced by the back-off)
// and the server asked what became of the unit (by the mark the unit wrote, which a server that
// crashed kept only if it kept the unit). Committed answers 0; rolled back, or not known by then,
// answers -1024 (the reason says which, with the transaction id for the operator).
int Connection::Settle(const detail::CommitMark &mark, const std::string &why) {
    Impl &m = *impl_;
    constexpr int kSettleMs = 15000;
    const Impl::Clock::time_point until = Impl::Clock::now() + std::chrono::milliseconds(kSettleMs);
    std::string outcome = "not known";
    for (;;) {
        const Impl::Clock::time_point now = Impl::Clock::now();
        if (now < m.next_try) std::this_thread::sleep_for(m.next_try - now);
        if (Revive() == kOk && m.Usable()) {
            bool committed = false;
            int rc = m.be->CommitOutcome(mark, &committed);
            if (rc == kOk) {
                outcome = committed ? "committed" : "rolled back";
                break;
            }
            outcome = "not known (" + m.be->Error() + ")";
            if (rc == kNoConnection)
                m.Lose(m.be->Error());
            else if (rc == kLockTimeout)
                std::this_thread::sleep_for(std::chrono::milliseconds(Impl::kBackoffFirstMs));
            else
                break;
        }
        if (Impl::Clock::now() >= until) break;
    }
    const std::string xid = std::to_string(mark.xid);
    detail::Report("database [" + m.database + "] the commit of transaction " + xid +
                   " met the loss of the connection (" + why + "): asked again, it was " + outcome);
    if (outcome == "committed") return m.Note(kOk);
    return m.Note(kNoConnection, why + "; the unit of work's commit was " + outcome + " (transaction " + xid + ")");
}

void Connection::SetReopen(std::function<int(Connection &)> reopen) { impl_->reopen = std::move(reopen); }
bool Connection::Lost() const { return impl_->lost; }

void SetReporter(void (*report)(const char *line)) { detail::g_reporter = report; }

int Connection::ExecScript(std::string_view script) {
    Impl &m = *impl_;
    if (int rc = Revive(); rc != kOk) return rc;
    if (!m.Usable()) return m.NoConnection();
    if (m.broken != 0) return m.Refused();
    m.CloseCursors();
    if (!m.in_work) {
        m.begin_pending = false;
        int rc = m.be->BeginWrite(m.alone);
        if (rc != kOk) return m.Note(rc, m.be->Error());
        m.in_work = true;
    }
    int rc = m.be->ExecScript(script);
    return rc == kOk ? m.Note(kOk) : m.Failed(rc, nullptr);
}

int Connection::Begin() {
    Impl &m = *impl_;
    if (!m.Usable() && !m.lost) return m.NoConnection();
    if (!m.in_work) m.begin_pending = true;
    return m.Note(kOk);
}

int Connection::BeginAlone() {
    Impl &m = *impl_;
    if (m.in_work) return m.Note(kInUnitOfWork, "a unit of work is open already: it cannot be made to run alone");
    int rc = Begin();
    if (rc == kOk) m.alone = true;
    return rc;
}

// Ends the unit of work without touching the engine (the connection is gone or another process's).
static void DropWork(Impl &m) {
    m.in_work = m.begin_pending = m.alone = false;
    m.broken = 0;
    m.broken_why.clear();
}

int Connection::Commit() {
    Impl &m = *impl_;
    if (m.broken != 0) {
        const int c = m.broken;
        const std::string why = m.broken_why;
        if (m.Usable()) {
            m.CloseCursors();
            m.be->Rollback();
        }
        m.EndWork();
        DropWork(m);
        return m.Note(c, "the unit of work was ended by an earlier failure (" + why + "); nothing of it was committed");
    }
    if (!m.Usable()) {
        DropWork(m);
        return m.NoConnection();
    }
    m.CloseCursors();
    if (!m.in_work) {
        m.begin_pending = m.alone = false;
        return m.Note(kOk);
    }
    const bool injected = ZEV_FAULT("db.commit") != 0;
    int rc = injected ? -errno : m.be->Commit();
    if (rc != kOk) {
        std::string why = injected ? std::string("fault seam db.commit") : m.be->Error();
        const detail::CommitMark mark = injected ? detail::CommitMark() : m.be->UnknownCommit();
        const bool unflushed = !injected && m.be->CommittedUnflushed();
        if (rc == kNoConnection) m.Lose(why);
        m.be->Rollback();
        m.EndWork();
        if (mark.unit != 0) return Settle(mark, why);
        return m.Note(rc, unflushed ? why : why + "; the unit of work was rolled back");
    }
    m.EndWork();
    return m.Note(kOk);
}

int Connection::Rollback() {
    Impl &m = *impl_;
    if (!m.Usable()) {
        DropWork(m);
        return m.NoConnection();
    }
    m.broken = 0;
    m.broken_why.clear();
    m.CloseCursors();
    int rc = m.be->Rollback();
    std::string why = m.be->Error();
    if (rc == kNoConnection) m.Lose(why);
    m.EndWork();
    return m.Note(rc, why);
}

void Connection::FlushLater(bool later) {
    Impl &m = *impl_;
    m.flush_later = later;
    if (m.be != nullptr) m.be->FlushLater(later);
}

bool Connection::OwesFlush() const {
    return impl_->owed_failed != 0 || (impl_->be != nullptr && impl_->be->OwesFlush());
}

// What the open backend owes, and the failure of a flush owed by one that was closed meanwhile: the
// units it served were committed before the ones owed now, so their caller hears it first.
int Connection::FlushOwed() {
    Impl &m = *impl_;
    int rc = m.be != nullptr ? m.be->FlushOwed() : kOk;
    std::string why = rc != kOk ? m.be->Error() : std::string();
    if (m.owed_failed != 0) {
        rc = m.owed_failed;
        why = std::move(m.owed_failed_why);
        m.owed_failed = 0;
        m.owed_failed_why.clear();
    }
    return rc == kOk ? m.Note(kOk) : m.Note(rc, why);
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

}  // namespace zevdb
