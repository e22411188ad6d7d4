// zevdb.hpp - the database layer of libdbaccess, for C++ platform code.
//
// Every statement of the platform runs through this layer: flow business steps, the recovery worker's
// work log, the journal tables, the configuration loaders. It answers DB2's SQLCODE values, which the
// platform's callers test, and hides the engine: SQLite (one file per database name,
// "$ZEV_DIR/data/<name>.db", WAL, a busy time-out, foreign keys on), or a PostgreSQL server for a name
// "<database>@<server>" whose server the node's server file names (OnServer), behind the same calls. The C calls of dbaccess.h (ZEVDbopen, begin_work, commit_work, ...) work on the process
// connection, ProcessConnection(); C++ code may use that one or open its own Connection.
//
// Use:
//
//     zevdb::Connection &db = zevdb::ProcessConnection();      // opened by ZEVDbopen()
//     zevdb::Stmt ins;
//     int rc = db.Prepare(ins, "INSERT INTO ACCT_LOG (TRN_ID, AMOUNT, MEMO) VALUES (?, ?, ?)");
//     if (rc == 0) rc = ins.Bind(1, trn_id);
//     if (rc == 0) rc = ins.Bind(2, amount);
//     if (rc == 0) rc = memo[0] ? ins.Bind(3, memo) : ins.BindNull(3);
//     if (rc == 0) rc = ins.Exec();                            // -803 duplicate key, -911 ...
//     rc = (rc == 0) ? db.Commit() : db.Rollback();
//
//     zevdb::Stmt sel;
//     db.Prepare(sel, "SELECT AMOUNT, MEMO FROM ACCT_LOG WHERE TRN_ID = ?");
//     sel.Bind(1, trn_id);
//     while ((rc = sel.Fetch()) == 0) {                        // 100 after the last row
//         long amount; char memo[41]; short memo_ind;
//         sel.Get(1, amount);                                  // -305 if the column is NULL
//         sel.Get(2, memo, &memo_ind);                         // memo_ind -1 when NULL
//     }
//
// Rules the layer keeps:
// - Statement texts are constants (Sql converts from a literal or constexpr text only), written in the
//   SQL that SQLite and PostgreSQL both accept: '?' placeholders, standard types, no engine functions.
//   Values are always bound, never part of the text. A table name that must vary is chosen from a
//   fixed TableList by PrepareFor. One statement per text; BEGIN, COMMIT, ROLLBACK, SAVEPOINT, PRAGMA,
//   ATTACH and other engine or transaction statements are refused (-104): units of work are ended
//   with Commit and Rollback only.
// - Prepared statements are kept by the connection and reused: a second Prepare of the same text
//   costs a look-up, not a parse. A Stmt hands its statement back when it is destroyed or prepared
//   again. A Stmt may outlive its Connection; it then answers -1024.
// - Units of work follow DB2: a unit of work begins with the first statement that changes data (or
//   the first statement after Begin) and holds the database's write lock until Commit or Rollback.
//   A read outside a unit of work sees the data committed when it runs (cursor stability) and holds
//   no lock when its cursor ends. Commit and Rollback close every open cursor (a later Fetch answers
//   -501 until the statement is bound again or Reset). Close commits open work (CONNECT RESET);
//   destroying an open Connection rolls it back.
// - A lock wait longer than the busy time-out answers -911 and rolls the unit of work back: the caller
//   runs the whole unit of work again.
// - Commits are on disk when they return (synchronous=FULL) unless the connection was opened with
//   Durability::kNormal, which only caches and statistics may use.
// - A connection belongs to the process that opened it. After fork the child cannot use the parent's
//   connections (-1024) and may open its own only when the parent held none at the fork (-900
//   otherwise): open connections after forking workers.
// - Single-threaded: a Connection and its Stmts are used by one thread.
// - No call throws (except std::bad_alloc) and no call logs: each answers an SQLCODE and keeps the
//   reason in LastError() (statement and engine text, never a bound value) for the caller's log line.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zevdb {

// ---- SQLCODE results --------------------------------------------------------------------------------
inline constexpr int kOk = 0;                   // done; a row is current after Fetch
inline constexpr int kNotFound = 100;           // no (more) rows; an INSERT/UPDATE/DELETE changed none
inline constexpr int kSettings = -1;            // open functions: settings, key or credentials unusable
inline constexpr int kBadStatement = -104;      // text cannot be prepared, is refused, or is used the
                                                // wrong way (Exec on a query, Fetch on a change)
inline constexpr int kValueTooLong = -302;      // a text does not fit the caller's buffer
inline constexpr int kTypeMismatch = -303;      // a column cannot be read as the type asked for
inline constexpr int kOutOfRange = -304;        // a number does not fit the type asked for
inline constexpr int kNullNoIndicator = -305;   // the column is NULL and no indicator was given
inline constexpr int kBadPosition = -313;       // no parameter or column at that position
inline constexpr int kNotNullColumn = -407;     // NULL into a NOT NULL column
inline constexpr int kCursorNotOpen = -501;     // the cursor was closed by Commit or Rollback
inline constexpr int kSchemaBehind = -818;      // open functions: the database's schema is older than
                                                // the program's build (DbCreate brings it up)
inline constexpr int kNoCurrentRow = -508;      // Get without a current row
inline constexpr int kNotPrepared = -518;       // the Stmt holds no prepared statement
inline constexpr int kForeignKey = -530;        // no parent row for a foreign key
inline constexpr int kCheckFailed = -545;       // a check constraint failed
inline constexpr int kInUnitOfWork = -752;      // open while a unit of work is open
inline constexpr int kDuplicateKey = -803;      // a primary key or unique index holds the value already
inline constexpr int kForkedConnection = -900;  // the parent held a connection at fork: open none here
inline constexpr int kSystemError = -901;       // an engine, file or disk failure
inline constexpr int kLockTimeout = -911;       // lock time-out or deadlock: the unit of work was
                                                // rolled back
inline constexpr int kDatabaseNotFound = -1013; // no database of that name (or a bad name)
inline constexpr int kNoConnection = -1024;     // no connection (closed, or the parent's)

// A statement text. Only a constant converts to Sql, so no text built at run time can become one.
class Sql {
public:
    consteval Sql(const char *text) : text_(text) {}
    constexpr std::string_view text() const { return text_; }

private:
    std::string_view text_;
};

// The fixed list of table names a statement may run on, e.g. the journal's two tables:
//     static constexpr const char *kJournal[] = {"TRANREC_A", "TRANREC_B"};
// Each name is checked when the program is compiled: letters, digits and '_' only.
class TableList {
public:
    template <std::size_t N>
    consteval TableList(const char *const (&names)[N]) : names_(names), count_(N) {
        for (std::size_t i = 0; i < N; ++i) CheckName(names[i]);
    }
    std::size_t size() const { return count_; }
    const char *operator[](std::size_t i) const { return names_[i]; }

private:
    static consteval void CheckName(const char *n) {
        if (n == nullptr || *n == '\0') throw "empty table name";
        for (; *n != '\0'; ++n) {
            char c = *n;
            bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
            if (!ok) throw "a table name holds letters, digits and '_' only";
        }
    }
    const char *const *names_;
    std::size_t count_;
};

enum class Durability {
    kFull,    // a commit is on disk when it returns: money, journal, work log, store-and-forward
    kNormal,  // a commit may be lost by a power cut (never by a process crash): caches, statistics
};

struct OpenOptions {
    bool create = false;                      // make $ZEV_DIR/data and the file when missing
    Durability durability = Durability::kFull;
    int busy_timeout_ms = 10000;              // longest wait for a lock before -911
    bool any_schema = false;                  // OpenFromSettings: take a database whose schema is
                                              // older than the build's (DbCreate, which brings it up)
};

// User and password of the database account. The SQLite backend has no accounts (the file's owner
// and mode guard it) and takes none; PostgreSQL logs in with them. Never kept by the layer.
struct Credentials {
    std::string_view user;
    std::string_view password;
};

class Connection;
class Stmt;

namespace detail {
struct Impl;
struct Entry;
struct CommitMark;
// Records a result of the C open functions (settings refused) on a connection.
int NoteOn(Connection &c, int code, std::string_view why);
}  // namespace detail

class Connection {
public:
    Connection();
    ~Connection();  // rolls back open work and ends the connection
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Connects to the database named database (a plain name of at most 127 characters). An open
    // connection is replaced when no unit of work is open (-752 otherwise).
    int Open(std::string_view database, const OpenOptions &options = {}, const Credentials *cred = nullptr);
    // Commits open work, closes every statement and ends the connection. 0 also when not open.
    int Close();
    bool IsOpen() const;

    // Prepares sql into st (or takes it from the connection's statement cache).
    int Prepare(Stmt &st, Sql sql);
    // Prepares sql with every "{table}" replaced by the entry of tables equal to table; a table not
    // in the list is refused (-104).
    int PrepareFor(Stmt &st, Sql sql, TableList tables, std::string_view table);
    // Runs a script of statements (schema files of db/) inside the current unit of work, which it
    // opens when none is; open cursors are closed first. The caller commits or rolls back.
    int ExecScript(std::string_view script);

    int Begin();     // the next statement opens a unit of work with the write lock; 0
    // As Begin, for a unit of work that runs beside no other writer of the database: it waits (up to
    // the busy time-out) for the units of work open on every connection to end, and the writers that
    // come meanwhile wait for it. For work that moves rows between tables (the journal's rotation).
    // -752 when a unit of work is open already.
    int BeginAlone();
    // 0 also when no unit of work is open. A unit of work that a failure ended or clouded (a lock
    // time-out, a lost connection, an engine, file or disk failure, a failed BEGIN) is rolled back and
    // its failure answered: it never commits. A COMMIT sent to a server whose answer the loss of the
    // connection swallowed is not sent again: the connection is opened again (for up to 15 s) and the
    // server asked what became of it; 0 when it committed, -1024 when it did not or is not known.
    int Commit();
    int Rollback();
    bool InWork() const;  // a unit of work is open
    // For a caller that answers for several units at once: while later is true, the Commit of a
    // durable unit that wrote ends it without waiting for the disk and owes the flush; FlushOwed makes
    // every unit committed so far durable (0, or the failure of the flush: -901, writing then stopped
    // as after a Commit whose flush failed). Nothing is owed on a server, whose commits are durable
    // by themselves. Close flushes what is owed (and answers -901 when that flush fails), and so does
    // the connection's end when it is opened again (a file replaced, a connection lost): a flush that
    // failed so stays owed, and the next FlushOwed answers its failure, once.
    void FlushLater(bool later);
    bool OwesFlush() const;
    int FlushOwed();
    // Claims key (any bytes) for the rest of the unit of work, which it opens when none is open: a
    // unit of work on any connection that claims the same key waits until this one has ended (up to
    // the busy time-out: -911), and reads what it committed. For a check and the change that rests on
    // it when no key of the database refuses a second change (a device request recorded once,
    // whichever of the journal's tables it goes to). On SQLite, where a unit of work holds the write
    // lock from its first statement, the claim is that lock.
    int ClaimKey(std::string_view key);
    // Fails the open unit of work (one begun by Begin or by a change) from the caller's side: a record
    // it could not make must not commit without it. Its later statements answer code (negative) and
    // Commit rolls it back and answers code. Answers code; nothing happens when no unit is open.
    int FailUnit(int code, std::string_view why);

    // Whether the connection was lost and is not open again yet. It is opened again as it was opened
    // (Open without credentials, the open functions of dbaccess.h, OpenFromSettings) at the first
    // statement after the unit of work that met the loss, spaced by a back-off of 50 ms to 1 s.
    bool Lost() const;
    // How to open the connection again after a loss, for a caller that opened it with credentials of
    // its own (the layer never keeps them); called with the connection, it answers an SQLCODE.
    void SetReopen(std::function<int(Connection &)> reopen);

    int LastCode() const;            // SQLCODE of the last call on this connection or its Stmts
    const char *LastError() const;   // why the last call failed; "" after a success
    const char *Database() const;    // the database name, "" when not open
    void SetName(std::string_view name);  // the connection name ("zevdb", "busidb", ...)
    const char *Name() const;

private:
    friend class Stmt;
    int Lend(Stmt &st, std::string_view sql);
    int Revive();
    int Settle(const detail::CommitMark &mark, const std::string &why);
    friend int detail::NoteOn(Connection &c, int code, std::string_view why);
    std::shared_ptr<detail::Impl> impl_;
};

// The process connection: the one ZEVDbopen and its kin open and begin_work, commit_work,
// rollback_work and ZEVDbclose work on.
Connection &ProcessConnection();

// Where the layer reports an outage of a connection of this process: one line when the loss is noticed
// and one when the connection is open again (the process's debug log, say); and the line of an open
// function that refused a database whose schema is older than the build. None by default.
void SetReporter(void (*report)(const char *line));

// Opens c as ZEVDbopen (or, with business, ZEVDbopenbusi) opens the process connection: the database
// named by BASESERV (BASESERVBUSI), the login of [CONFIG] ([CONFIG_BUSI]) of $HOME/etc/dbconfig.ini;
// with the caller's options. The same results and refusals (-818 for a schema older than the build's,
// unless options.any_schema).
int OpenFromSettings(Connection &c, bool business, const OpenOptions &options = {});
// Whether database names a database on a server ("<database>@<server>" with the server in the node's
// server file, $ZEV_DIR/etc/pg_service.conf or the file in ZEV_PGSERVICEFILE), which takes a login.
bool OnServer(std::string_view database);

// A prepared statement borrowed from its connection. Positions of parameters and columns count from 1.
class Stmt {
public:
    Stmt();
    ~Stmt();  // hands the statement back to the connection (ending its cursor)
    Stmt(Stmt &&other) noexcept;
    Stmt &operator=(Stmt &&other) noexcept;
    Stmt(const Stmt &) = delete;
    Stmt &operator=(const Stmt &) = delete;

    bool Prepared() const;

    // Binding ends a running cursor; the other parameters keep their values. A text is copied.
    int Bind(int pos, long value);
    int Bind(int pos, int value);
    int Bind(int pos, double value);
    int Bind(int pos, std::string_view text);
    int Bind(int pos, const char *text);  // nullptr binds NULL
    int BindNull(int pos);

    // Runs a statement that returns no rows. 100 when an INSERT, UPDATE or DELETE changed no row.
    int Exec();
    // Moves to the next row of a query (starting it when it is not running): 0 a row is current,
    // 100 no more rows (the cursor has ended; Fetch answers 100 again until Bind or Reset).
    int Fetch();
    // Ends the cursor; the next Fetch runs the statement again. Bound values stay.
    int Reset();
    // Rows the last Exec changed.
    long Changes() const;

    // Reads column col of the current row. ind, when given, gets -1 for NULL (the value is then
    // cleared) and 0 otherwise; a NULL without ind answers -305. Numbers read from INTEGER (and, for
    // double, REAL) columns only (-303 otherwise); texts from any column.
    int Get(int col, long &value, short *ind = nullptr);
    int Get(int col, int &value, short *ind = nullptr);
    int Get(int col, short &value, short *ind = nullptr);
    int Get(int col, double &value, short *ind = nullptr);
    int Get(int col, std::string &value, short *ind = nullptr);
    // Copies the text and its terminator into buf (size bytes): -302 when it does not fit (buf then
    // holds as much as fits, terminated).
    int Get(int col, char *buf, std::size_t size, short *ind = nullptr);
    template <std::size_t N>
    int Get(int col, char (&buf)[N], short *ind = nullptr) {
        return Get(col, buf, N, ind);
    }

private:
    friend class Connection;
    int Usable();
    int BindStart(int pos);
    int Bound(int rc);
    int Row(int col);
    int Null(short *ind);
    int Number(int col, short *ind, bool real, bool &present);
    void Release();
    int Note(int code, const char *why = nullptr);
    std::shared_ptr<detail::Impl> conn_;
    detail::Entry *entry_ = nullptr;
    unsigned long epoch_ = 0;
    long changes_ = 0;
};

}  // namespace zevdb
