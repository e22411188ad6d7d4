// The engine seam of the database layer. The layer (connection.cpp) owns the rules every engine shares:
// statement kinds, units of work, cursors, NULL indicators, the statement cache and the fork rule.
// A backend owns what differs: where a database lives, connecting, preparing, stepping, locking and
// mapping its own result codes to SQLCODE values. SQLite (sqlite_backend.cpp) holds the databases of
// one machine; PostgreSQL (pg_backend.cpp) a database that nodes on several machines share.
#pragma once

#include "cxx/zevdb.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace zevdb::detail {

enum class ColumnType { kNull, kInteger, kFloat, kText, kBlob };

class BackendStmt {
public:
    virtual ~BackendStmt() = default;
    virtual int Params() const = 0;
    virtual int Columns() const = 0;
    virtual bool ReadOnly() const = 0;
    // Bindings: positions from 1. SQLCODE.
    virtual int BindNull(int pos) = 0;
    virtual int BindLong(int pos, long v) = 0;
    virtual int BindDouble(int pos, double v) = 0;
    virtual int BindText(int pos, std::string_view v) = 0;
    virtual void ClearBindings() = 0;
    // Runs the statement to its next row: SQLCODE; *row tells whether a row is current.
    virtual int Step(bool *row) = 0;
    // Ends the execution; bindings stay.
    virtual void Reset() = 0;
    // The current row; columns from 0.
    virtual ColumnType Type(int col) = 0;
    virtual long Long(int col) = 0;
    virtual double Double(int col) = 0;
    virtual std::string_view Text(int col) = 0;
    // Rows changed by the last change statement of the connection.
    virtual long Changes() = 0;
};

// What a unit of work left to tell whether its commit was carried out: the mark the unit wrote
// (owner, unit), and its transaction id for the operator.
struct CommitMark {
    std::string owner;
    long unit = 0;
    long xid = 0;
};

class Backend {
public:
    virtual ~Backend() = default;
    // Connects to the database of a checked plain name. SQLCODE; the reason in Error().
    virtual int Open(const std::string &name, const OpenOptions &options, const Credentials *cred) = 0;
    // Ends the connection; what is open is rolled back.
    virtual void Close() = 0;
    // Prepares exactly one statement. SQLCODE.
    virtual int Prepare(std::string_view sql, std::unique_ptr<BackendStmt> *out) = 0;
    // Opens a transaction holding the write lock (waiting up to the busy time-out). SQLCODE. alone:
    // the unit of work runs beside no other writer of the database (an engine whose writers all take
    // turns does nothing more for it).
    virtual int BeginWrite(bool alone) = 0;
    // Inside the open transaction: waits (up to the busy time-out) until no other transaction holds
    // key, then holds it until the transaction ends. SQLCODE. An engine whose writers all take turns
    // holds every key with its write lock already.
    virtual int ClaimKey(std::string_view) { return kOk; }
    // BeginWrite, then ClaimKey(key) in the transaction it opened: a unit of work whose first need is
    // a claim. *begun: the transaction was opened (a failure is then the claim's, and leaves the
    // transaction as a failed ClaimKey does). A server's backend sends both at once.
    virtual int BeginClaim(bool alone, std::string_view key, bool *begun) {
        *begun = false;
        if (int rc = BeginWrite(alone); rc != kOk) return rc;
        *begun = true;
        return ClaimKey(key);
    }
    // Ends the transaction. A failure leaves nothing of the unit in the database, unless
    // CommittedUnflushed() says otherwise.
    virtual int Commit() = 0;
    // After a Commit that failed: the unit is in the database (other connections read it) but could
    // not be made sure to be on disk.
    virtual bool CommittedUnflushed() const { return false; }
    // While later is true a durable commit that wrote ends its transaction without waiting for the
    // disk and owes its flush; FlushOwed makes every unit committed so far durable (SQLCODE; a
    // failure as a failed flush of Commit). A backend whose commits are durable by themselves (a
    // server's) owes nothing.
    virtual void FlushLater(bool) {}
    virtual bool OwesFlush() const { return false; }
    virtual int FlushOwed() { return kOk; }
    virtual int Rollback() = 0;
    virtual bool InTransaction() = 0;
    // Whether the connection can still be used, asked between units of work without a round trip: a
    // server that closed it, a database file that was removed or replaced answer false (the reason
    // in Error()).
    virtual bool Alive() = 0;
    // Cuts the connection underneath as a server that goes away does (the fault seam "db.drop"): the
    // next call meets the loss.
    virtual void Sever() = 0;
    // After a Commit that met a lost connection: the mark of the unit whose COMMIT was sent and may
    // have been carried out (unit 0: none, the unit did not commit). CommitOutcome asks a connection
    // opened again what became of it: SQLCODE; *committed when it did.
    virtual CommitMark UnknownCommit() const { return {}; }
    virtual int CommitOutcome(const CommitMark &, bool *) { return kSystemError; }
    // Runs every statement of a trusted script (schema files) in the open transaction. SQLCODE.
    virtual int ExecScript(std::string_view script) = 0;
    virtual const std::string &Error() const = 0;
};

std::unique_ptr<Backend> NewSqliteBackend();
// The backend of a database name: PostgreSQL for "<database>@<server>" when the node's server file
// names <server> (pg_backend.cpp), SQLite otherwise.
std::unique_ptr<Backend> NewBackend(std::string_view database);

}  // namespace zevdb::detail
