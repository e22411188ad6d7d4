/*
 * Runs a test's SQL against a home's SQLite file or the shared PostgreSQL server and hands the
 * rows back as text from either. Stack's calls at the end choose the side with OnServer and pass
 * the work to StackDb, which keeps one open connection per SQLite path and one per server
 * database. Locks go another way: a LiteLock or ServerLock opens a connection of its own and holds
 * a transaction open on it, so the kept connections stay free for statements meanwhile. Failed
 * connections and statements surface as std::runtime_error.
 */
#include "stackdb.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <stdexcept>

namespace zevtest {

namespace {

// The write lock of the database layer on a server: the transaction advisory lock every writing unit
// of work takes in its shared form (libdbaccess, pg_backend.cpp). Held in its exclusive form, as a
// unit of work that runs alone holds it, it keeps every writer waiting.
constexpr const char *kServerWriteLock = "SELECT pg_advisory_xact_lock(2053470071)";

// Holds a SQLite file's write lock as an open transaction that writes nothing, so ending it with
// ROLLBACK changes no data.
class LiteLock : public Stack::WriteLock {
public:
    explicit LiteLock(const std::string &path) {
        // Without SQLITE_OPEN_CREATE a wrong path fails here instead of leaving a new, empty
        // database behind.
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            throw std::runtime_error("sqlite3_open_v2(" + path + ") failed");
        // Has to be set before BEGIN IMMEDIATE, which would otherwise fail at once while another
        // writer holds the lock; with it the wait is up to 30 s.
        sqlite3_busy_timeout(db_, 30000);
        // It waits for the lock like any writer: a flow step may hold it for a moment.
        if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
            // The message belongs to the handle, so it is copied before the close. The close is
            // done by hand because no destructor runs for an object whose constructor throws.
            std::string why = sqlite3_errmsg(db_);
            sqlite3_close(db_);
            throw std::runtime_error("BEGIN IMMEDIATE on " + path + " failed: " + why);
        }
    }
    ~LiteLock() override { Release(); }
    void Release() override {
        // A null handle marks the lock as released, so the destructor may follow an explicit
        // Release.
        if (db_ == nullptr) return;
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db_);
        db_ = nullptr;
    }

private:
    sqlite3 *db_ = nullptr;
};

// A unit of work of a connection of its own that holds lock until it ends.
class ServerLock : public Stack::WriteLock {
public:
    ServerLock(const std::string &conninfo, const std::string &lock) {
        conn_ = PQconnectdb(conninfo.c_str());
        if (PQstatus(conn_) != CONNECTION_OK) {
            std::string why = PQerrorMessage(conn_);
            PQfinish(conn_);
            throw std::runtime_error("the server's lock holder could not connect: " + why);
        }
        // BEGIN must come first: a transaction-level lock taken outside a transaction block would
        // be gone as soon as its own statement ended. PQexec blocks until the server grants the
        // lock, and no time-out is set here.
        for (const std::string &sql : {std::string("BEGIN"), lock}) {
            PGresult *r = PQexec(conn_, sql.c_str());
            // LOCK TABLE answers with PGRES_COMMAND_OK, a SELECT of an advisory lock function with
            // PGRES_TUPLES_OK.
            bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
            PQclear(r);
            if (!ok) {
                std::string why = PQerrorMessage(conn_);
                PQfinish(conn_);
                throw std::runtime_error(sql + " failed: " + why);
            }
        }
    }
    ~ServerLock() override { Release(); }
    void Release() override {
        if (conn_ == nullptr) return;
        PQclear(PQexec(conn_, "ROLLBACK"));
        PQfinish(conn_);
        conn_ = nullptr;
    }

private:
    PGconn *conn_ = nullptr;
};

// The statement with its '?' placeholders numbered as the server takes them ($1, $2, ...); a '?' inside
// a quoted text stays.
std::string Numbered(const std::string &sql) {
    std::string out;
    int n = 0;
    bool quoted = false;
    for (char c : sql) {
        // A doubled quote inside a text flips the flag twice and so leaves it as it was. For
        // example "A = ? AND B = 'x?' AND C = ?" becomes "A = $1 AND B = 'x?' AND C = $2".
        if (c == '\'') quoted = !quoted;
        if (c == '?' && !quoted) {
            out += '$';
            out += std::to_string(++n);
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

StackDb::~StackDb() {
    // sqlite3_close refuses a handle that still has unfinalized statements, which is one reason
    // Query finalizes its statement before it returns or throws.
    for (auto &[name, db] : lite_) sqlite3_close(db);
    for (auto &[name, conn] : server_) PQfinish(conn);
}

sqlite3 *StackDb::Lite(const std::string &node, const std::string &db) {
    // The path is the key, so "busidb" of "app" and "busidb" of "app2" get separate handles.
    const std::string path = FilePath(node, db);
    auto it = lite_.find(path);
    if (it != lite_.end()) return it->second;
    sqlite3 *h = nullptr;
    if (sqlite3_open_v2(path.c_str(), &h, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        // A failed open usually still yields a handle, which carries the reason and has to be
        // closed; it is null only when SQLite could not allocate it.
        std::string why = h != nullptr ? sqlite3_errmsg(h) : "out of memory";
        sqlite3_close(h);
        throw std::runtime_error("sqlite3_open_v2(" + path + ") failed: " + why);
    }
    sqlite3_busy_timeout(h, 10000);
    return lite_[path] = h;
}

std::string StackDb::ConnInfo(const std::string &db) const {
    if (pg_ == nullptr) throw std::runtime_error("stack: no PostgreSQL server");
    // libpq takes a host that is an absolute path as the folder of a Unix socket. The values stand
    // unquoted, so none of them may be empty or contain a space.
    return "host=" + pg_->dir() + " port=" + std::to_string(pg_->port()) + " user=" + pg_->user() +
           " password=" + pg_->password() + " dbname=" + db + " application_name=zevstack-test";
}

PGconn *StackDb::Server(const std::string &db) {
    auto it = server_.find(db);
    // PQstatus only tells what libpq learned from its last call. A server that died since then
    // still looks connected here, which is why Query and Script check again after their statement
    // and try a second time.
    if (it != server_.end() && PQstatus(it->second) == CONNECTION_OK) return it->second;
    if (it != server_.end()) {  // the server was killed and started again meanwhile
        PQfinish(it->second);
        server_.erase(it);
    }
    PGconn *c = PQconnectdb(ConnInfo(db).c_str());
    if (PQstatus(c) != CONNECTION_OK) {
        std::string why = PQerrorMessage(c);
        PQfinish(c);
        throw std::runtime_error("connection to " + db + " on the stack's server failed: " + why);
    }
    return server_[db] = c;
}

StackRows StackDb::Query(bool on_server, const std::string &node, const std::string &db, const std::string &sql,
                         const std::vector<std::string> &params) {
    StackRows rows;
    if (on_server) {
        // These are pointers into params, not copies; params outlives the call that reads them.
        std::vector<const char *> values;
        for (const std::string &p : params) values.push_back(p.c_str());
        PGconn *c = nullptr;
        PGresult *r = nullptr;
        // A connection the server's end broke (a killed server) is opened again, once.
        for (int attempt = 0; attempt < 2; ++attempt) {
            c = Server(db);
            // With no types given the server infers each parameter's type from the statement, and
            // the final 0 asks for results as text.
            r = PQexecParams(c, Numbered(sql).c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                             nullptr, 0);
            if (PQstatus(c) != CONNECTION_BAD) break;
            PQclear(r);
            r = nullptr;
        }
        // When both attempts lost the connection r is null, which PQresultStatus reports as
        // PGRES_FATAL_ERROR, so that case throws here too.
        if (PQresultStatus(r) != PGRES_TUPLES_OK && PQresultStatus(r) != PGRES_COMMAND_OK) {
            std::string why = PQerrorMessage(c);
            PQclear(r);
            throw std::runtime_error("[" + sql + "] on " + db + " failed: " + why);
        }
        for (int i = 0; i < PQntuples(r); ++i) {
            std::vector<std::string> row;
            // NULL becomes an empty string, as on the SQLite side below; a test that must tell the
            // two apart has to ask in its SQL.
            for (int j = 0; j < PQnfields(r); ++j) row.push_back(PQgetisnull(r, i, j) ? "" : PQgetvalue(r, i, j));
            rows.push_back(std::move(row));
        }
        PQclear(r);
        return rows;
    }
    sqlite3 *h = Lite(node, db);
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
        throw std::runtime_error("[" + sql + "] on " + FilePath(node, db) + ": " + sqlite3_errmsg(h));
    // SQLite counts parameters from 1, so params[0] goes to the first '?'. SQLITE_TRANSIENT makes
    // it copy the text.
    for (size_t i = 0; i < params.size(); ++i)
        sqlite3_bind_text(st, static_cast<int>(i + 1), params[i].c_str(), -1, SQLITE_TRANSIENT);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int j = 0; j < sqlite3_column_count(st); ++j) {
            const unsigned char *v = sqlite3_column_text(st, j);
            row.push_back(v != nullptr ? reinterpret_cast<const char *>(v) : "");
        }
        rows.push_back(std::move(row));
    }
    // The reason is taken before sqlite3_finalize, since later calls on the handle may replace it.
    // Finalizing comes before the throw so that a failed statement does not keep its read lock.
    std::string why = rc == SQLITE_DONE ? "" : sqlite3_errmsg(h);
    sqlite3_finalize(st);
    if (!why.empty()) throw std::runtime_error("[" + sql + "] on " + FilePath(node, db) + ": " + why);
    return rows;
}

void StackDb::Script(bool on_server, const std::string &node, const std::string &db, const std::string &sql) {
    if (on_server) {
        PGconn *c = nullptr;
        PGresult *r = nullptr;
        for (int attempt = 0; attempt < 2; ++attempt) {
            c = Server(db);
            // PQexec, unlike PQexecParams, accepts several statements in one string. It returns
            // the last result, or the error at which the script stopped.
            r = PQexec(c, sql.c_str());
            if (PQstatus(c) != CONNECTION_BAD) break;
            PQclear(r);
            r = nullptr;
        }
        // A script that holds nothing but blanks or comments gives PGRES_EMPTY_QUERY and counts as
        // done.
        bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK ||
                  PQresultStatus(r) == PGRES_EMPTY_QUERY;
        PQclear(r);
        if (!ok) throw std::runtime_error("a script on " + db + " failed: " + PQerrorMessage(c));
        return;
    }
    sqlite3 *h = Lite(node, db);
    char *err = nullptr;
    if (sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::string why = err != nullptr ? err : sqlite3_errmsg(h);
        sqlite3_free(err);
        throw std::runtime_error("a script on " + FilePath(node, db) + " failed: " + why);
    }
}

std::unique_ptr<Stack::WriteLock> StackDb::LockWrites(bool on_server, const std::string &node, const std::string &db) {
    // An advisory lock stops only those who ask for it. Query and Script do not take it
    // themselves, so a test can still write to the server while it holds this lock.
    if (on_server) return std::make_unique<ServerLock>(ConnInfo(db), kServerWriteLock);
    // Here the lock binds every connection to the file: a write through Script meanwhile waits out
    // its 10 s busy time-out and then throws.
    return std::make_unique<LiteLock>(FilePath(node, db));
}

std::unique_ptr<Stack::WriteLock> StackDb::HoldOnServer(const std::string &db, const std::string &lock) {
    return std::make_unique<ServerLock>(ConnInfo(db), lock);
}

// ---- Stack's calls ----

StackRows Stack::Query(const std::string &node, const std::string &db, const std::string &sql,
                       const std::vector<std::string> &params) const {
    return db_->Query(OnServer(node), node, db, sql, params);
}

std::string Stack::Value(const std::string &node, const std::string &db, const std::string &sql,
                         const std::vector<std::string> &params) const {
    StackRows rows = Query(node, db, sql, params);
    // The condition groups as (no rows or no columns), so rows[0][0] is read only when it exists.
    return rows.empty() || rows[0].empty() ? "" : rows[0][0];
}

void Stack::Script(const std::string &node, const std::string &db, const std::string &sql) const {
    db_->Script(OnServer(node), node, db, sql);
}

std::unique_ptr<Stack::WriteLock> Stack::LockWrites(const std::string &node, const std::string &db) const {
    return db_->LockWrites(OnServer(node), node, db);
}

std::unique_ptr<Stack::WriteLock> Stack::HoldOnServer(const std::string &db, const std::string &lock) const {
    return db_->HoldOnServer(db, lock);
}

}  // namespace zevtest
