// The PostgreSQL backend: a database name "<database>@<server>" is the database <database> on a
// PostgreSQL server when the node's server file names <server>: $ZEV_DIR/etc/pg_service.conf, or the
// file in ZEV_PGSERVICEFILE, in libpq's service-file form:
//     [bank1]
//     host=db1.bank.example
//     port=5432
// Each line of the section is a libpq connection setting (host, port, sslmode, connect_timeout, ...);
// a password there is refused: the login is the caller's credentials (dbconfig.ini), never a clear
// text in a file. Any other name stays a SQLite database.
//
// It keeps the promises the SQLite backend keeps, so that callers see one layer:
// - Writers on all machines run side by side, each under READ COMMITTED: a unit of work waits only
//   for the rows it changes that another open unit changed (or for the key another one inserted,
//   which it then finds a duplicate: -803), and a writer that waits longer than the busy time-out
//   (lock_timeout) gets -911, as does one the server picks to break a deadlock. The callers keep
//   what SQLite's one writer at a time gave them by how they write: a change that depends on a value
//   makes the change first and reads after it (the row is then theirs until the unit ends), a
//   claim is a conditional UPDATE whose changed-row count says whether it won, and rows are
//   changed in one order. Readers never wait.
// - Every unit of work that writes holds the database's write lock (a transaction advisory lock
//   taken by BEGIN) in its shared form; a unit begun with BeginAlone holds it alone, so it waits for
//   the open units to end and new ones wait for it (the journal's rotation, which moves rows between
//   tables that writers write). The lock is the tests' way to hold every writer up, too.
// - A claim of a key (ClaimKey) is a transaction advisory lock of the two-number form, which never
//   meets the write lock's one-number form: the class "zevk" and a 32-bit hash of the key. Two keys
//   of one hash only wait for each other. Its statement is prepared once per connection, and a claim
//   that opens its unit of work goes to the server with the BEGIN and the write lock, in one round
//   trip (BeginClaim).
// - A failed statement inside a unit of work undoes only itself (a savepoint around it), where
//   PostgreSQL would otherwise fail the whole transaction.
// - INTEGER is 64 bits and REAL 8 bytes, in columns and casts, as on SQLite (ServerText).
// - Commits are durable (synchronous_commit on) unless the connection asked for Durability::kNormal.
// - CHAR(n) texts read without the server's padding blanks, as they were written.
// - A database made by the creating command holds bytes as they come (SQL_ASCII, C collation), as
//   SQLite does; a text holding a NUL byte is refused (-303), which PostgreSQL cannot store.
// Rows of a query are fetched whole when its cursor starts.
#include "backend.h"
#include "internal.h"
#include "sqltext.h"
#include "zevplat.h"

#include <libpq-fe.h>
#include <openssl/rand.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <utility>
#include <vector>

namespace zevdb::detail {

namespace {

// The key of the database's write lock among the transaction advisory locks ("zevw"): shared by the
// writers, held alone by a unit that runs alone.
constexpr const char *kBeginWrite = "BEGIN; SELECT pg_advisory_xact_lock_shared(2053470071)";
constexpr const char *kBeginAlone = "BEGIN; SELECT pg_advisory_xact_lock(2053470071)";
// The write lock alone, prepared once per connection ("zev_write", "zev_alone"): the lock of a
// unit whose BEGIN goes out with its first claim (BeginClaim).
constexpr const char *kWriteLock = "SELECT pg_advisory_xact_lock_shared(2053470071)";
constexpr const char *kAloneLock = "SELECT pg_advisory_xact_lock(2053470071)";
// A claimed key ("zevk", the key's hash): held until the transaction ends. Prepared once per
// connection ("zev_claim"), as the mark is: the journal claims a key in every unit that records a
// request, and a statement parsed and planned again each time costs the server more than the lock.
constexpr const char *kClaimKey = "SELECT pg_advisory_xact_lock(2053469803, $1::integer)";
// A unit of work that changed data leaves a mark, written just before its COMMIT, in a table of one
// row per connection that wrote: the connection's random owner name and the unit's number. When the
// loss of the connection swallows the COMMIT's answer, a connection opened again reads the mark: the
// unit's number is there only if the unit committed. (The transaction id does not tell: a server
// that crashed before the unit's records reached its disk hands the same id to a later transaction.)
// Reading it through an insert of the owner's row waits for the unit while its old connection's
// server process still runs it. A unit that changed nothing (no transaction id) writes no mark: the
// server then writes no commit record and waits for no disk, and its commit has nothing to lose.
// The table is made by the first connection that finds it missing; rows of connections gone for 30
// days are removed at each connection's start (a login without the right to delete them leaves them).
constexpr const char *kHaveMarks = "SELECT to_regclass('zev_unit_mark') IS NOT NULL";
constexpr const char *kMakeMarks =
    "BEGIN; SELECT pg_advisory_xact_lock(2053470072); "
    "CREATE TABLE IF NOT EXISTS ZEV_UNIT_MARK (OWNER VARCHAR(32) NOT NULL PRIMARY KEY, UNIT BIGINT NOT NULL, "
    "MARKED_AT TIMESTAMP WITH TIME ZONE NOT NULL); COMMIT";
constexpr const char *kOldMarks =
    "DELETE FROM ZEV_UNIT_MARK WHERE OWNER IN (SELECT OWNER FROM ZEV_UNIT_MARK WHERE MARKED_AT < now() - "
    "INTERVAL '30 days' FOR UPDATE SKIP LOCKED)";
constexpr const char *kUnitMark =
    "INSERT INTO ZEV_UNIT_MARK (OWNER, UNIT, MARKED_AT) SELECT $1, $2, now() WHERE txid_current_if_assigned() IS NOT NULL "
    "ON CONFLICT (OWNER) DO UPDATE SET UNIT = EXCLUDED.UNIT, MARKED_AT = EXCLUDED.MARKED_AT RETURNING txid_current()";
constexpr const char *kAskMark =
    "INSERT INTO ZEV_UNIT_MARK (OWNER, UNIT, MARKED_AT) VALUES ($1, 0, now()) "
    "ON CONFLICT (OWNER) DO UPDATE SET MARKED_AT = now() RETURNING UNIT";

constexpr Oid kBpchar = 1042;  // CHAR(n)

struct ResultFree {
    void operator()(PGresult *r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

bool Starts(const char *state, const char *prefix) { return state != nullptr && strncmp(state, prefix, strlen(prefix)) == 0; }

// The SQLCODE of a failed statement by its SQLSTATE.
int MapState(const char *state) {
    if (state == nullptr) return kSystemError;
    static const struct {
        const char *state;
        int code;
    } kCodes[] = {
        {"23505", kDuplicateKey},  {"23502", kNotNullColumn}, {"23503", kForeignKey},
        {"23514", kCheckFailed},   {"40001", kLockTimeout},   {"40P01", kLockTimeout},
        {"55P03", kLockTimeout},   {"57014", kLockTimeout},   {"22001", kValueTooLong},
        {"22003", kOutOfRange},    {"22P02", kTypeMismatch},  {"22021", kTypeMismatch},
        {"22007", kTypeMismatch},  {"22008", kTypeMismatch},  {"42501", kSystemError},
        {"3D000", kDatabaseNotFound},
    };
    for (const auto &c : kCodes)
        if (strcmp(state, c.state) == 0) return c.code;
    if (Starts(state, "42")) return kBadStatement;  // syntax, unknown table or column, ...
    if (Starts(state, "08")) return kNoConnection;
    return kSystemError;
}

// The first line of a libpq message, without its line end.
std::string OneLine(const char *msg) {
    std::string s = msg != nullptr ? msg : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    for (char &c : s)
        if (c == '\n' || c == '\t') c = ' ';
    return s;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

bool ServerName(std::string_view s) {
    if (s.empty() || s.size() > 63) return false;
    for (char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.')) return false;
    return true;
}

void Quiet(void *, const char *) {}

std::string ServiceFile() {
    if (const char *f = getenv("ZEV_PGSERVICEFILE"); f != nullptr && *f != '\0') return f;
    const char *home = getenv("ZEV_DIR");
    return home != nullptr && *home != '\0' ? std::string(home) + "/etc/pg_service.conf" : std::string();
}

void Trimmed(std::string &s) {
    std::size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    s = s.substr(b, e - b);
}

// The settings of server in the server file: false when the file has no section of that name.
bool ServiceSettings(const std::string &server, std::vector<std::pair<std::string, std::string>> *out) {
    std::string path = ServiceFile();
    if (path.empty()) return false;
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> f(fopen(path.c_str(), "r"), fclose);
    if (!f) return false;
    char buf[512];
    bool in = false, found = false;
    while (dbaccess::NextLine(f.get(), buf, sizeof buf)) {
        std::string line = buf;
        Trimmed(line);
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            in = line == "[" + server + "]";
            found = found || in;
            continue;
        }
        std::size_t eq = line.find('=');
        if (!in || eq == std::string::npos || out == nullptr) continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        Trimmed(key);
        Trimmed(value);
        out->emplace_back(key, value);
    }
    return found;
}  // notices (an existing table skipped, ...) are not errors

class PgBackend;

class PgStmt final : public BackendStmt {
public:
    PgStmt(PgBackend *owner, std::string name, int params, int columns, bool writes)
        : owner_(owner), name_(std::move(name)), values_(static_cast<std::size_t>(params)),
          null_(static_cast<std::size_t>(params), true), columns_(columns), writes_(writes) {}
    int Params() const override { return static_cast<int>(values_.size()); }
    int Columns() const override { return columns_; }
    bool ReadOnly() const override { return !writes_; }
    int BindNull(int pos) override { return Set(pos, nullptr, 0); }
    int BindLong(int pos, long v) override {
        std::string t = std::to_string(v);
        return Set(pos, t.data(), t.size());
    }
    int BindDouble(int pos, double v) override {
        char t[40];
        int n = snprintf(t, sizeof t, "%.17g", v);
        if (strcmp(t, "inf") == 0) n = snprintf(t, sizeof t, "Infinity");
        if (strcmp(t, "-inf") == 0) n = snprintf(t, sizeof t, "-Infinity");
        if (strcmp(t, "nan") == 0 || strcmp(t, "-nan") == 0) n = snprintf(t, sizeof t, "NaN");
        return Set(pos, t, static_cast<std::size_t>(n));
    }
    int BindText(int pos, std::string_view v) override;
    void ClearBindings() override {
        for (std::size_t i = 0; i < values_.size(); ++i) {
            values_[i].clear();
            null_[i] = true;
        }
    }
    int Step(bool *row) override;
    void Reset() override {
        res_.reset();
        row_ = -1;
        rows_ = 0;
    }
    ColumnType Type(int col) override {
        if (PQgetisnull(res_.get(), row_, col)) return ColumnType::kNull;
        switch (PQftype(res_.get(), col)) {
            case 20: case 21: case 23: case 26: return ColumnType::kInteger;  // int8, int2, int4, oid
            case 700: case 701: return ColumnType::kFloat;                  // float4, float8
            case 1700: {  // numeric: an integer when it is written as one, as SQLite keeps it
                const char *v = PQgetvalue(res_.get(), row_, col);
                return strpbrk(v, ".eEN") != nullptr ? ColumnType::kFloat : ColumnType::kInteger;
            }
            case 17: return ColumnType::kBlob;
            default: return ColumnType::kText;
        }
    }
    long Long(int col) override { return strtol(PQgetvalue(res_.get(), row_, col), nullptr, 10); }
    double Double(int col) override { return strtod(PQgetvalue(res_.get(), row_, col), nullptr); }
    // A CHAR(n) text without the blanks the server pads it with: read as it was written, as on SQLite.
    std::string_view Text(int col) override {
        std::string_view t(PQgetvalue(res_.get(), row_, col), static_cast<std::size_t>(PQgetlength(res_.get(), row_, col)));
        if (PQftype(res_.get(), col) == kBpchar)
            while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
        return t;
    }
    long Changes() override { return changes_; }

private:
    int Set(int pos, const char *v, std::size_t n) {
        auto i = static_cast<std::size_t>(pos - 1);
        null_[i] = v == nullptr;
        values_[i].assign(v != nullptr ? v : "", n);
        return kOk;
    }
    PgBackend *owner_;
    std::string name_;
    std::vector<std::string> values_;
    std::vector<bool> null_;
    int columns_;
    bool writes_;
    Result res_;
    int row_ = -1, rows_ = 0;
    long changes_ = 0;
};

class PgBackend final : public Backend {
public:
    ~PgBackend() override { Close(); }

    int Open(const std::string &name, const OpenOptions &options, const Credentials *cred) override {
        std::size_t at = name.find('@');
        std::string db = name.substr(0, at), server = name.substr(at + 1);
        if (db.empty() || !ServerName(server))
            return Fail(kDatabaseNotFound, "server name is not letters, digits, '_', '-' and '.'");
        int rc = Connect(db, server, options, cred);
        if (rc == kDatabaseNotFound && options.create) {
            rc = Create(db, server, options, cred);
            if (rc == kOk) rc = Connect(db, server, options, cred);
        }
        return rc == kOk ? Marks() : rc;
    }

    void Close() override {
        if (conn_ != nullptr) PQfinish(conn_);
        conn_ = nullptr;
    }

    int Prepare(std::string_view sql, std::unique_ptr<BackendStmt> *out) override {
        Kind kind = KindOf(sql);
        if (SplitScript(sql).size() != 1) return Fail(kBadStatement, "one statement per text");
        std::string text = ServerText(sql, nullptr);
        std::string name = "zev_" + std::to_string(++statements_);
        Result r = Guarded([&] { return PQprepare(conn_, name.c_str(), text.c_str(), 0, nullptr); });
        if (!Done(r.get())) return FailResult(r.get(), "prepare failed: ");
        Result d(PQdescribePrepared(conn_, name.c_str()));
        if (!Done(d.get())) return FailResult(d.get(), "describe failed: ");
        *out = std::make_unique<PgStmt>(this, name, PQnparams(d.get()), PQnfields(d.get()), Writes(sql, kind));
        return kOk;
    }

    int BeginWrite(bool alone) override {
        Result r(PQexec(conn_, alone ? kBeginAlone : kBeginWrite));
        if (Done(r.get())) return kOk;
        int rc = FailResult(r.get(), "BEGIN: ");
        std::string why = error_;
        Rollback();
        error_ = why;
        return rc;
    }

    int ClaimKey(std::string_view key) override {
        const std::string id = ClaimId(key);
        const char *values[] = {id.c_str()};
        Result r(PQexecPrepared(conn_, "zev_claim", 1, values, nullptr, nullptr, 0));
        return Done(r.get()) ? kOk : FailResult(r.get(), "the claim of a key: ");
    }

    // The BEGIN, the write lock and the claim in one round trip: one pipeline of three statements,
    // which the server runs in order and stops at the first that fails. A failed BEGIN or write lock
    // is rolled back as in BeginWrite; a failed claim leaves the transaction failed, as in ClaimKey.
    int BeginClaim(bool alone, std::string_view key, bool *begun) override {
        *begun = false;
        if (PQtransactionStatus(conn_) != PQTRANS_IDLE || PQenterPipelineMode(conn_) != 1)
            return Backend::BeginClaim(alone, key, begun);
        const std::string id = ClaimId(key);
        const char *values[] = {id.c_str()};
        bool sent = PQsendQueryParams(conn_, "BEGIN", 0, nullptr, nullptr, nullptr, nullptr, 0) == 1 &&
                    PQsendQueryPrepared(conn_, alone ? "zev_alone" : "zev_write", 0, nullptr, nullptr, nullptr, 0) == 1 &&
                    PQsendQueryPrepared(conn_, "zev_claim", 1, values, nullptr, nullptr, 0) == 1 &&
                    PQpipelineSync(conn_) == 1;
        Result parts[3];
        const bool synced = sent && ReadPipeline(parts, 3);
        PQexitPipelineMode(conn_);
        int failed = !synced ? 0 : !Done(parts[0].get()) ? 1 : !Done(parts[1].get()) ? 2 : 0;
        if (!synced || failed != 0) {
            int rc = FailResult(synced ? parts[failed - 1].get() : nullptr, "BEGIN: ");
            std::string why = error_;
            Rollback();
            error_ = why;
            return rc;
        }
        *begun = true;
        return Done(parts[2].get()) ? kOk : FailResult(parts[2].get(), "the claim of a key: ");
    }

    int Commit() override {
        unknown_ = CommitMark();
        const std::string unit = std::to_string(++units_);
        const char *values[] = {owner_.c_str(), unit.c_str()};
        Result x(PQexecPrepared(conn_, "zev_mark", 2, values, nullptr, nullptr, 0));
        if (!Done(x.get())) return FailResult(x.get(), "COMMIT (the unit's mark): ");
        CommitMark mark;
        if (PQntuples(x.get()) == 1) mark = {owner_, units_, strtol(PQgetvalue(x.get(), 0, 0), nullptr, 10)};
        // The fault seam "db.commit.answer": the COMMIT goes out whole, then the connection is cut and
        // whatever answer had come already is dropped unread, as when the loss swallows it.
        if (ZEV_FAULT("db.commit.answer") != 0) {
            if (SentAndCut("COMMIT")) unknown_ = mark;
            return Fail(kNoConnection, "COMMIT: the connection was cut before its answer");
        }
        Result r(PQexec(conn_, "COMMIT"));
        if (!Done(r.get())) {
            int rc = FailResult(r.get(), "COMMIT: ");
            if (rc == kNoConnection) unknown_ = mark;  // sent: it may have committed
            return rc;
        }
        if (strcmp(PQcmdStatus(r.get()), "COMMIT") != 0) return Fail(kSystemError, "COMMIT: the transaction had failed and was rolled back");
        return kOk;
    }

    int Rollback() override {
        if (conn_ == nullptr || PQtransactionStatus(conn_) == PQTRANS_IDLE) return kOk;
        Result r(PQexec(conn_, "ROLLBACK"));
        return Done(r.get()) ? kOk : FailResult(r.get(), "ROLLBACK: ");
    }

    bool InTransaction() override {
        if (conn_ == nullptr) return false;
        PGTransactionStatusType s = PQtransactionStatus(conn_);
        return s == PQTRANS_INTRANS || s == PQTRANS_ACTIVE;
    }

    // Between units of work the server sends nothing unasked, except when it ends the connection (a
    // restart, a terminated backend): what is waiting on the socket is read, without a round trip.
    bool Alive() override {
        if (conn_ == nullptr) return Fail(kNoConnection, "no connection") == kOk;
        for (int i = 0; i < 4 && PQstatus(conn_) == CONNECTION_OK; ++i) {
            pollfd p{PQsocket(conn_), POLLIN, 0};
            if (p.fd < 0 || poll(&p, 1, 0) <= 0) break;
            if (PQconsumeInput(conn_) == 0) break;
        }
        if (PQstatus(conn_) == CONNECTION_OK) return true;
        return Fail(kNoConnection, "the server ended the connection: " + OneLine(PQerrorMessage(conn_))) == kOk;
    }

    void Sever() override {
        if (conn_ != nullptr && PQsocket(conn_) >= 0) shutdown(PQsocket(conn_), SHUT_RDWR);
    }

    int ExecScript(std::string_view script) override {
        int n = 0;
        for (std::string_view piece : SplitScript(script)) {
            ++n;
            Kind kind = KindOf(piece);
            if (kind == Kind::kRefused)
                return Fail(kBadStatement, "statement " + std::to_string(n) +
                                               ": only SELECT, INSERT, UPDATE, DELETE, WITH, CREATE, DROP and ALTER may run");
            Result r(PQexec(conn_, ServerText(piece, nullptr).c_str()));
            if (!Done(r.get())) return FailResult(r.get(), "statement " + std::to_string(n) + ": ");
        }
        return kOk;
    }

    const std::string &Error() const override { return error_; }

    CommitMark UnknownCommit() const override { return unknown_; }

    // Sends sql whole, then cuts the connection and drops what came back; false when it did not go out.
    bool SentAndCut(const char *sql) {
        if (PQsendQuery(conn_, sql) != 1 || PQflush(conn_) != 0) return false;
        Sever();
        for (PGresult *r; (r = PQgetResult(conn_)) != nullptr;) PQclear(r);
        return true;
    }

    // What became of the unit that left mark, asked on a connection opened after the loss: its
    // number is in its owner's row only if it committed. The insert of the owner's row waits for the
    // unit while its old server process still runs it (up to the busy time-out: -911, ask again).
    int CommitOutcome(const CommitMark &mark, bool *committed) override {
        const char *values[] = {mark.owner.c_str()};
        Result r(PQexecParams(conn_, kAskMark, 1, nullptr, values, nullptr, nullptr, 0));
        if (!Done(r.get())) return FailResult(r.get(), "the unit's mark: ");
        *committed = PQntuples(r.get()) == 1 && strtol(PQgetvalue(r.get(), 0, 0), nullptr, 10) == mark.unit;
        return kOk;
    }

    int Fail(int code, std::string why) {
        error_ = std::move(why);
        return code;
    }

    int FailResult(const PGresult *r, const std::string &what) {
        if (r == nullptr || PQresultErrorField(r, PG_DIAG_SQLSTATE) == nullptr)
            return Fail(PQstatus(conn_) == CONNECTION_OK ? kSystemError : kNoConnection, what + OneLine(PQerrorMessage(conn_)));
        const char *state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
        if (Starts(state, "22"))  // the server's text of a refused value quotes the value
            return Fail(MapState(state), what + "a value was refused by the server (SQLSTATE " + state + ")");
        return Fail(MapState(state), what + OneLine(PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY)));
    }

    static bool Done(const PGresult *r) {
        ExecStatusType s = PQresultStatus(r);
        return r != nullptr && (s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK);
    }

    // Runs a statement; inside a transaction under a savepoint, so that its failure undoes only itself.
    template <typename Run>
    Result Guarded(Run run) {
        if (PQtransactionStatus(conn_) != PQTRANS_INTRANS) return Result(run());
        Result sp(PQexec(conn_, "SAVEPOINT zev_statement"));
        if (!Done(sp.get())) return sp;
        Result r(run());
        Result end(PQexec(conn_, Done(r.get()) ? "RELEASE SAVEPOINT zev_statement"
                                               : "ROLLBACK TO SAVEPOINT zev_statement; RELEASE SAVEPOINT zev_statement"));
        if (Done(r.get()) && !Done(end.get())) return end;
        return r;
    }

    // The first result of each of the n statements of a pipeline sent with its sync, then the rest up
    // to the sync; false when the connection ended before it.
    bool ReadPipeline(Result *parts, int n) {
        for (int i = 0; i < n; ++i)
            for (PGresult *r; (r = PQgetResult(conn_)) != nullptr;) {
                if (parts[i] == nullptr)
                    parts[i].reset(r);
                else
                    PQclear(r);
            }
        for (;;) {  // up to the end of the pipeline
            Result r(PQgetResult(conn_));
            if (r == nullptr && PQstatus(conn_) != CONNECTION_OK) return false;
            if (r != nullptr && PQresultStatus(r.get()) == PGRES_PIPELINE_SYNC) return true;
        }
    }

    // Runs a prepared statement as Guarded does, in one round trip: the savepoint, the statement and
    // the release go to the server as one pipeline.
    Result GuardedPrepared(const char *name, int n, const char *const *values) {
        if (PQtransactionStatus(conn_) != PQTRANS_INTRANS || PQenterPipelineMode(conn_) != 1)
            return Guarded([&] { return PQexecPrepared(conn_, name, n, values, nullptr, nullptr, 0); });
        bool sent = PQsendQueryParams(conn_, "SAVEPOINT zev_statement", 0, nullptr, nullptr, nullptr, nullptr, 0) == 1 &&
                    PQsendQueryPrepared(conn_, name, n, values, nullptr, nullptr, 0) == 1 &&
                    PQsendQueryParams(conn_, "RELEASE SAVEPOINT zev_statement", 0, nullptr, nullptr, nullptr, nullptr, 0) == 1 &&
                    PQpipelineSync(conn_) == 1;
        Result parts[3];
        const bool synced = sent && ReadPipeline(parts, 3);
        PQexitPipelineMode(conn_);
        if (!synced) return Result(nullptr);
        if (!Done(parts[0].get())) return std::move(parts[0]);
        if (!Done(parts[1].get())) {
            Result undo(PQexec(conn_, "ROLLBACK TO SAVEPOINT zev_statement; RELEASE SAVEPOINT zev_statement"));
            return std::move(parts[1]);
        }
        return Done(parts[2].get()) ? std::move(parts[1]) : std::move(parts[2]);
    }

private:
    int Connect(const std::string &db, const std::string &server, const OpenOptions &options, const Credentials *cred) {
        Close();
        std::string settings = "-c lock_timeout=" + std::to_string(options.busy_timeout_ms > 0 ? options.busy_timeout_ms : 1) +
                               " -c synchronous_commit=" + (options.durability == Durability::kFull ? "on" : "off");
        std::string user(cred != nullptr ? cred->user : std::string_view());
        std::string password(cred != nullptr ? cred->password : std::string_view());
        std::vector<std::pair<std::string, std::string>> service;
        if (!ServiceSettings(server, &service)) return Fail(kNoConnection, "no server " + server + " in " + ServiceFile());
        std::vector<const char *> keys = {"connect_timeout"}, values = {"10"};
        for (const auto &[k, v] : service) {
            if (k == "password" || k == "passfile" || k == "dbname" || k == "user" || k == "service" || k == "options")
                return Fail(kSettings, "server " + server + " in " + ServiceFile() + ": " + k +
                                           " is not a server setting (the login comes from dbconfig.ini)");
            keys.push_back(k.c_str());
            values.push_back(v.c_str());
        }
        keys.insert(keys.end(), {"dbname", "options", "fallback_application_name", "passfile"});
        values.insert(values.end(), {db.c_str(), settings.c_str(), "zev", "/dev/null"});
        if (cred != nullptr) {
            keys.insert(keys.end(), {"user", "password"});
            values.insert(values.end(), {user.c_str(), password.c_str()});
        }
        keys.push_back(nullptr);
        values.push_back(nullptr);
        conn_ = PQconnectdbParams(keys.data(), values.data(), 0);
        dbaccess::Wipe(password.data(), password.size());
        if (conn_ == nullptr) return Fail(kSystemError, "out of memory connecting to server " + server);
        if (PQstatus(conn_) == CONNECTION_OK) {
            PQsetNoticeProcessor(conn_, Quiet, nullptr);
            return kOk;
        }
        std::string msg = OneLine(PQerrorMessage(conn_));
        Close();
        std::string where = "database " + db + " on server " + server + ": ";
        if (msg.find("database \"" + db + "\" does not exist") != std::string::npos)
            return Fail(kDatabaseNotFound, where + msg);
        if (msg.find("authentication failed") != std::string::npos || msg.find("no password supplied") != std::string::npos ||
            msg.find("role \"") != std::string::npos)
            return Fail(kSettings, "login refused for " + where + msg);
        return Fail(kNoConnection, where + msg);
    }

    // Makes the database through the server's maintenance database "postgres".
    int Create(const std::string &db, const std::string &server, const OpenOptions &options, const Credentials *cred) {
        int rc = Connect("postgres", server, options, cred);
        if (rc != kOk) return rc;
        char *quoted = PQescapeIdentifier(conn_, db.c_str(), db.size());
        if (quoted == nullptr) return Fail(kSystemError, OneLine(PQerrorMessage(conn_)));
        std::string sql = std::string("CREATE DATABASE ") + quoted +
                          " TEMPLATE template0 ENCODING 'SQL_ASCII' LC_COLLATE 'C' LC_CTYPE 'C'";
        PQfreemem(quoted);
        Result r(PQexec(conn_, sql.c_str()));
        const char *state = PQresultErrorField(r.get(), PG_DIAG_SQLSTATE);
        bool made = Done(r.get()) || (state != nullptr && strcmp(state, "42P04") == 0);  // or made meanwhile
        rc = made ? kOk : FailResult(r.get(), "CREATE DATABASE " + db + ": ");
        Close();
        return rc;
    }

    // The table of unit marks made when missing, its old rows removed, and the statements of the mark,
    // of a key's claim and of the write lock prepared; the connection's owner name drawn.
    int Marks() {
        Result have(PQexec(conn_, kHaveMarks));
        if (Done(have.get()) && !(PQntuples(have.get()) == 1 && strcmp(PQgetvalue(have.get(), 0, 0), "t") == 0))
            have.reset(PQexec(conn_, kMakeMarks));
        if (!Done(have.get())) {
            int rc = FailResult(have.get(), "the table of unit marks ZEV_UNIT_MARK: ");
            Close();
            return rc;
        }
        Result old(PQexec(conn_, kOldMarks));
        Result p(PQprepare(conn_, "zev_mark", kUnitMark, 0, nullptr));
        if (!Done(p.get())) {
            int rc = FailResult(p.get(), "the unit's mark: ");
            Close();
            return rc;
        }
        for (const auto &[name, sql] : {std::pair{"zev_claim", kClaimKey}, {"zev_write", kWriteLock}, {"zev_alone", kAloneLock}}) {
            p.reset(PQprepare(conn_, name, sql, 0, nullptr));
            if (!Done(p.get())) {
                int rc = FailResult(p.get(), std::string("the statement ") + name + ": ");
                Close();
                return rc;
            }
        }
        unsigned char b[16];
        if (RAND_bytes(b, sizeof b) != 1) {
            Close();
            return Fail(kSystemError, "no random bytes for the connection's owner name");
        }
        static const char kHex[] = "0123456789abcdef";
        owner_.clear();
        for (unsigned char c : b) owner_ += {kHex[c >> 4], kHex[c & 15]};
        units_ = 0;
        return kOk;
    }

    // The claim's number of key ("zevk", id): its 32-bit FNV-1a hash, the same on every node,
    // whatever its build.
    static std::string ClaimId(std::string_view key) {
        std::uint32_t hash = 2166136261u;
        for (unsigned char c : key) hash = (hash ^ c) * 16777619u;
        return std::to_string(static_cast<std::int32_t>(hash));
    }

    PGconn *conn_ = nullptr;
    std::string owner_;    // the connection's name in the table of unit marks
    long units_ = 0;       // the number of its last unit's mark
    CommitMark unknown_;   // the unit whose COMMIT was sent and whose answer the loss swallowed
    unsigned long statements_ = 0;
    std::string error_;
};

int PgStmt::BindText(int pos, std::string_view v) {
    if (v.find('\0') != std::string_view::npos)
        return owner_->Fail(kTypeMismatch, "a text holding a NUL byte cannot be stored on the server");
    return Set(pos, v.data(), v.size());
}

int PgStmt::Step(bool *row) {
    *row = false;
    if (res_ == nullptr) {
        std::vector<const char *> values(values_.size());
        for (std::size_t i = 0; i < values_.size(); ++i) values[i] = null_[i] ? nullptr : values_[i].c_str();
        res_ = owner_->GuardedPrepared(name_.c_str(), static_cast<int>(values.size()), values.data());
        if (!PgBackend::Done(res_.get())) {
            int rc = owner_->FailResult(res_.get(), "");
            res_.reset();
            return rc;
        }
        rows_ = PQntuples(res_.get());
        row_ = -1;
        const char *n = PQcmdTuples(res_.get());
        changes_ = *n != '\0' ? strtol(n, nullptr, 10) : 0;
    }
    if (row_ < rows_) ++row_;
    *row = row_ < rows_;
    return kOk;
}

}  // namespace

std::unique_ptr<Backend> NewBackend(std::string_view database) {
    return OnServer(database) ? std::make_unique<PgBackend>() : NewSqliteBackend();
}

}  // namespace zevdb::detail

bool zevdb::OnServer(std::string_view database) {
    std::size_t at = database.find('@');
    return at != std::string_view::npos && detail::ServiceSettings(std::string(database.substr(at + 1)), nullptr);
}
