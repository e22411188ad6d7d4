// The SQLite backend: one file per database name, "$ZEV_DIR/data/<name>.db", shared by the processes
// of a node. Every connection runs in WAL mode (readers never wait for the writer) with foreign keys
// on and a busy time-out for the write lock. A unit of work that writes is one BEGIN IMMEDIATE
// transaction: it takes the write lock before its first statement, so two writers never deadlock and
// a commit never finds its snapshot stale; a claim of a key (ClaimKey) is that lock. Writers queue for that lock at the database's write gate
// (writegate.h), so it passes from holder to waiter as soon as it is freed instead of after a
// waiter's next busy-handler sleep.
//
// A durable commit (Durability::kFull) is on disk when Commit returns, but the disk's flush is not
// made under the write lock: SQLite writes the unit's frames to the write-ahead log and ends the
// transaction (synchronous=NORMAL), the gate is given back, and then the log is flushed (fdatasync)
// before Commit answers. The next writer runs its unit while this one waits for the disk. Other
// connections can read a unit from the end of its transaction, before its flush has returned; a
// crash in between takes the unit back, and with it only units whose commits have not returned
// either: the log is flushed whole, in order, so a commit that returned has every unit before it on
// disk. A flush that fails leaves a unit in the database that may not be on disk and frames behind
// it that a crash could cut off: the commit answers -901 and writes the stop file "<db>-flushfail"
// beside the database, and every writer of the database answers -901 until an operator has checked
// the disk and removed it. Caches and statistics (Durability::kNormal) commit without a flush. The
// log is copied back into the database (checkpointed) after the flush too, out of the write lock,
// once it holds 1000 pages.
//
// A caller that answers for several units at once (a flow engine with more steps waiting) may ask
// for the flush later (FlushLater): each commit then ends its transaction and owes the flush, and
// one FlushOwed makes every unit committed so far durable, before the caller answers for any of them.
//
// A file removed or replaced under a running node would leave the connection on the old file, where
// commits land that nobody reads: Alive compares the path's file with the one opened, so that the
// layer opens the path again. A full disk, an I/O error or a lock held beyond the busy time-out
// fail the statement (-901, -911); the layer fails the unit of work, and the next one tries again.
#include "backend.h"
#include "sqltext.h"
#include "writegate.h"
#include "zevplat.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zevdb::detail {

namespace {

// Pages in the write-ahead log past which a durable commit copies it back into the database (SQLite's
// own default for its automatic checkpoint).
constexpr int kCheckpointPages = 1000;

int MapCode(int rc) {
    switch (rc) {
        case SQLITE_CONSTRAINT_PRIMARYKEY:
        case SQLITE_CONSTRAINT_UNIQUE: return kDuplicateKey;
        case SQLITE_CONSTRAINT_NOTNULL: return kNotNullColumn;
        case SQLITE_CONSTRAINT_FOREIGNKEY: return kForeignKey;
        case SQLITE_CONSTRAINT_CHECK: return kCheckFailed;
        default: break;
    }
    switch (rc & 0xff) {
        case SQLITE_OK:
        case SQLITE_ROW:
        case SQLITE_DONE: return kOk;
        case SQLITE_BUSY:
        case SQLITE_LOCKED: return kLockTimeout;
        case SQLITE_RANGE: return kBadPosition;
        case SQLITE_TOOBIG: return kValueTooLong;
        case SQLITE_MISMATCH: return kTypeMismatch;
        case SQLITE_CANTOPEN: return kDatabaseNotFound;
        default: return kSystemError;
    }
}

// A failed prepare is a fault of the text unless the engine says otherwise (busy, out of memory).
int MapPrepare(int rc) { return (rc & 0xff) == SQLITE_ERROR ? kBadStatement : MapCode(rc); }

class SqliteBackend;

class SqliteStmt final : public BackendStmt {
public:
    SqliteStmt(SqliteBackend *owner, sqlite3_stmt *st) : owner_(owner), st_(st) {}
    ~SqliteStmt() override { sqlite3_finalize(st_); }
    int Params() const override { return sqlite3_bind_parameter_count(st_); }
    int Columns() const override { return sqlite3_column_count(st_); }
    bool ReadOnly() const override { return sqlite3_stmt_readonly(st_) != 0; }
    int BindNull(int pos) override { return Bound(sqlite3_bind_null(st_, pos)); }
    int BindLong(int pos, long v) override { return Bound(sqlite3_bind_int64(st_, pos, v)); }
    int BindDouble(int pos, double v) override { return Bound(sqlite3_bind_double(st_, pos, v)); }
    int BindText(int pos, std::string_view v) override {
        return Bound(sqlite3_bind_text64(st_, pos, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
    }
    void ClearBindings() override { sqlite3_clear_bindings(st_); }
    int Step(bool *row) override;
    void Reset() override { sqlite3_reset(st_); }
    ColumnType Type(int col) override {
        switch (sqlite3_column_type(st_, col)) {
            case SQLITE_INTEGER: return ColumnType::kInteger;
            case SQLITE_FLOAT: return ColumnType::kFloat;
            case SQLITE_TEXT: return ColumnType::kText;
            case SQLITE_BLOB: return ColumnType::kBlob;
            default: return ColumnType::kNull;
        }
    }
    long Long(int col) override { return sqlite3_column_int64(st_, col); }
    double Double(int col) override { return sqlite3_column_double(st_, col); }
    std::string_view Text(int col) override {
        const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(st_, col));
        int n = sqlite3_column_bytes(st_, col);
        return p != nullptr ? std::string_view(p, static_cast<std::size_t>(n)) : std::string_view();
    }
    long Changes() override { return sqlite3_changes64(sqlite3_db_handle(st_)); }

private:
    int Bound(int rc);
    SqliteBackend *owner_;
    sqlite3_stmt *st_;
};

class SqliteBackend final : public Backend {
public:
    ~SqliteBackend() override { Close(); }

    int Open(const std::string &name, const OpenOptions &options, const Credentials *) override {
        const char *home = getenv("ZEV_DIR");
        if (home == nullptr || *home == '\0') return Fail(kDatabaseNotFound, "ZEV_DIR is not set");
        std::string dir = std::string(home) + "/data";
        std::string path = dir + "/" + name + ".db";
        if (options.create) {
            if (mkdir_p(dir.c_str()) != 0)
                return Fail(kSystemError, "mkdir_p(" + dir + ") failed: " + strerror(errno));
            // Made here so that the database and its -wal and -shm files are the owner's alone.
            int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (fd < 0) return Fail(kSystemError, "open(" + path + ", O_CREAT, 0600) failed: " + strerror(errno));
            close(fd);
        }
        int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc != SQLITE_OK) {
            std::string why = "sqlite3_open_v2(" + path + ") failed: " + sqlite3_errstr(rc);
            Close();
            return Fail((rc & 0xff) == SQLITE_CANTOPEN ? kDatabaseNotFound : MapCode(rc), why);
        }
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) {
            std::string why = "stat(" + path + ") failed: " + strerror(errno);
            Close();
            return Fail(kDatabaseNotFound, why);
        }
        path_ = path;
        dev_ = st.st_dev;
        ino_ = st.st_ino;
        severed_ = false;
        sqlite3_extended_result_codes(db_, 1);
        sqlite3_busy_timeout(db_, options.busy_timeout_ms);
        busy_timeout_ms_ = options.busy_timeout_ms;
        // Durable or not, SQLite itself never flushes at a commit: a durable one is flushed by Commit.
        flush_ = options.durability == Durability::kFull;
        std::string mode;
        int code = Pragma("PRAGMA journal_mode=WAL", &mode);
        if (code == kOk && mode != "wal") code = Fail(kSystemError, "journal_mode WAL refused (mode " + mode + ") for " + path);
        if (code == kOk) code = Pragma("PRAGMA synchronous=NORMAL", nullptr);
        if (code == kOk) code = Pragma("PRAGMA foreign_keys=ON", nullptr);
        if (code == kOk) code = PrepareControl("BEGIN IMMEDIATE", &begin_);
        if (code == kOk) code = PrepareControl("COMMIT", &commit_);
        if (code == kOk) code = PrepareControl("ROLLBACK", &rollback_);
        if (code != kOk) {
            std::string why = error_ + " (" + path + ")";
            Close();
            return Fail(code, why);
        }
        // Without its gate (it could not be made or mapped) the connection waits in SQLite's busy
        // handler alone, as every writer did before the gate.
        std::string gate_why;
        static_cast<void>(gate_.Open(path, &gate_why));
        // The hook replaces SQLite's automatic checkpoint: Commit checkpoints after its flush.
        if (flush_) sqlite3_wal_hook(db_, &SqliteBackend::OnCommitted, this);
        return kOk;
    }

    void Close() override {
        // A unit committed without its flush is made durable before the connection goes. The layer
        // asks for that flush first (FlushOwed) and keeps its failure; nothing is owed here then.
        if (owed_) static_cast<void>(FlushNow());
        for (sqlite3_stmt **s : {&begin_, &commit_, &rollback_}) {
            sqlite3_finalize(*s);
            *s = nullptr;
        }
        if (db_ != nullptr) sqlite3_close_v2(db_);
        db_ = nullptr;
        gate_.Close();  // after the close, which rolled back what was open
    }

    int Prepare(std::string_view sql, std::unique_ptr<BackendStmt> *out) override {
        sqlite3_stmt *st = nullptr;
        const char *tail = nullptr;
        int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &st, &tail);
        if (rc != SQLITE_OK) return Fail(MapPrepare(rc), std::string("prepare failed: ") + sqlite3_errmsg(db_));
        if (st == nullptr) return Fail(kBadStatement, "empty statement");
        if (!OnlyBlanks(std::string_view(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail)))) {
            sqlite3_finalize(st);
            return Fail(kBadStatement, "one statement per text");
        }
        *out = std::make_unique<SqliteStmt>(this, st);
        return kOk;
    }

    // The gate first, then SQLite's lock (free by then unless a writer without the gate holds it).
    // A wait past the busy time-out at the gate answers as SQLite's own would (-911). Every writer
    // runs alone here.
    int BeginWrite(bool) override {
        if (int rc = Stopped(); rc != kOk) return rc;
        if (gate_.Take(busy_timeout_ms_) == 0)
            return Fail(kLockTimeout, "BEGIN IMMEDIATE: database is locked (the write gate was not free within " +
                                          std::to_string(busy_timeout_ms_) + " ms)");
        int rc = Control(begin_, "BEGIN IMMEDIATE");
        if (rc != kOk) gate_.Give();
        return rc;
    }
    int Commit() override {
        log_pages_ = 0;
        unflushed_ = false;
        int rc = Control(commit_, "COMMIT");
        if (!InTransaction()) gate_.Give();
        // log_pages_ is set only when the commit wrote to the log: a unit that changed nothing is not
        // flushed.
        if (rc != kOk || log_pages_ == 0) return rc;
        owed_pages_ = log_pages_;
        owed_ = true;
        if (later_) {
            owed_later_ = true;
            return kOk;
        }
        // This flush serves the units committed for a later flush as well: when it fails, so does
        // the FlushOwed their caller asks for.
        const bool serves_later = owed_later_;
        rc = FlushNow();
        if (rc != kOk && serves_later) lost_later_ = error_;
        return rc;
    }
    bool CommittedUnflushed() const override { return unflushed_; }
    void FlushLater(bool later) override { later_ = later; }
    bool OwesFlush() const override { return owed_ || !lost_later_.empty(); }
    int FlushOwed() override {
        if (!lost_later_.empty()) {
            std::string why = std::move(lost_later_);
            lost_later_.clear();
            if (owed_) static_cast<void>(FlushNow());
            return Fail(kSystemError, why);
        }
        return FlushNow();
    }
    int Rollback() override {
        int rc = InTransaction() ? Control(rollback_, "ROLLBACK") : kOk;
        gate_.Give();
        return rc;
    }
    bool InTransaction() override { return db_ != nullptr && sqlite3_get_autocommit(db_) == 0; }

    bool Alive() override {
        // Between units of work: a gate still held after a transaction the engine ended by itself.
        if (gate_.Held() && !InTransaction()) gate_.Give();
        if (db_ == nullptr || severed_) return Fail(kNoConnection, "the connection was cut") == kOk;
        struct stat st {};
        if (stat(path_.c_str(), &st) != 0)
            return Fail(kNoConnection, "the database file " + path_ + " is gone: " + strerror(errno)) == kOk;
        if (st.st_dev != dev_ || st.st_ino != ino_)
            return Fail(kNoConnection, "the database file " + path_ + " was replaced") == kOk;
        return true;
    }

    void Sever() override { severed_ = true; }
    bool Severed() const { return severed_; }

    int ExecScript(std::string_view script) override {
        const char *p = script.data(), *end = p + script.size();
        for (int n = 1; p < end; ++n) {
            sqlite3_stmt *st = nullptr;
            const char *tail = nullptr;
            int rc = sqlite3_prepare_v2(db_, p, static_cast<int>(end - p), &st, &tail);
            if (rc != SQLITE_OK)
                return Fail(MapPrepare(rc), "statement " + std::to_string(n) + ": " + sqlite3_errmsg(db_));
            if (st == nullptr) break;  // only blanks and comments are left
            if (KindOf(std::string_view(p, static_cast<std::size_t>(tail - p))) == Kind::kRefused) {
                sqlite3_finalize(st);
                return Fail(kBadStatement, "statement " + std::to_string(n) +
                                               ": only SELECT, INSERT, UPDATE, DELETE, WITH, CREATE, DROP and ALTER may run");
            }
            while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            }
            sqlite3_finalize(st);
            if (rc != SQLITE_DONE) return Fail(MapCode(rc), "statement " + std::to_string(n) + ": " + sqlite3_errmsg(db_));
            p = tail;
        }
        return kOk;
    }

    const std::string &Error() const override { return error_; }

    int Fail(int code, std::string why) {
        error_ = std::move(why);
        return code;
    }
    int FailEngine(int rc) { return Fail(MapCode(rc), sqlite3_errmsg(db_)); }

private:
    // SQLite's commit hook of a WAL database: the pages the log holds after a commit that wrote to it.
    static int OnCommitted(void *self, sqlite3 *, const char *, int pages) {
        static_cast<SqliteBackend *>(self)->log_pages_ = pages;
        return SQLITE_OK;
    }

    std::string StopFile() const { return path_ + "-flushfail"; }

    // Writing stops while the stop file of a failed flush is there.
    int Stopped() {
        struct stat st {};
        if (stat(StopFile().c_str(), &st) != 0) return kOk;
        return Fail(kSystemError, "writing is stopped: the write-ahead log of " + path_ +
                                      " could not be flushed to disk (see " + StopFile() +
                                      "); check the disk, then remove that file");
    }

    // Flushes what is owed, then checkpoints once the log is long.
    int FlushNow() {
        if (!owed_) return kOk;
        owed_ = owed_later_ = false;
        unflushed_ = false;
        int rc = Flush();
        if (rc == kOk && owed_pages_ >= kCheckpointPages)
            sqlite3_wal_checkpoint_v2(db_, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        return rc;
    }

    // Flushes the write-ahead log (every frame written to it so far, this unit's last).
    int Flush() {
        sqlite3_file *log = nullptr;
        int rc = ZEV_FAULT("db.flush") != 0 ? SQLITE_IOERR_FSYNC
                                            : sqlite3_file_control(db_, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log);
        if (rc == SQLITE_OK && (log == nullptr || log->pMethods == nullptr)) rc = SQLITE_IOERR;
        if (rc == SQLITE_OK) rc = log->pMethods->xSync(log, SQLITE_SYNC_NORMAL);
        if (rc == SQLITE_OK) return kOk;
        unflushed_ = true;
        std::string why = std::string("COMMIT: the unit of work is in the database, but its write-ahead log could not be "
                                      "flushed to disk (") + sqlite3_errstr(rc) + "); writing is stopped";
        // The stop file tells every writer of the database; its text is for the operator.
        int fd = open(StopFile().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            std::string text = "the write-ahead log of " + path_ + " could not be flushed to disk (" +
                               sqlite3_errstr(rc) + ") by process " + std::to_string(getpid()) + " at " +
                               std::to_string(time(nullptr)) +
                               " (seconds since 1970). Check the disk, then remove this file: the node's "
                               "writers answer -901 while it is here.\n";
            static_cast<void>(ZevWriteAll(fd, text.data(), text.size()));
            fsync(fd);
            close(fd);
            why += " until " + StopFile() + " is removed";
        } else {
            why += "; the stop file " + StopFile() + " could not be made: " + strerror(errno);
        }
        return Fail(kSystemError, why);
    }

    int Pragma(const char *sql, std::string *result) {
        sqlite3_stmt *st = nullptr;
        int rc = sqlite3_prepare_v2(db_, sql, -1, &st, nullptr);
        if (rc == SQLITE_OK) {
            while ((rc = sqlite3_step(st)) == SQLITE_ROW)
                if (result != nullptr) {
                    const auto *t = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
                    *result = t != nullptr ? t : "";
                }
        }
        sqlite3_finalize(st);
        if (rc != SQLITE_OK && rc != SQLITE_DONE) return Fail(MapCode(rc), std::string(sql) + ": " + sqlite3_errmsg(db_));
        return kOk;
    }

    int PrepareControl(const char *sql, sqlite3_stmt **st) {
        int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, st, nullptr);
        return rc == SQLITE_OK ? kOk : Fail(MapCode(rc), std::string(sql) + ": " + sqlite3_errmsg(db_));
    }

    int Control(sqlite3_stmt *st, const char *what) {
        if (st == nullptr || (severed_ && st != rollback_)) return Fail(kNoConnection, "no connection");
        int rc = sqlite3_step(st);
        sqlite3_reset(st);
        if (rc == SQLITE_DONE) return kOk;
        return Fail(MapCode(rc), std::string(what) + ": " + sqlite3_errmsg(db_));
    }

    sqlite3 *db_ = nullptr;
    sqlite3_stmt *begin_ = nullptr, *commit_ = nullptr, *rollback_ = nullptr;
    std::string error_;
    std::string path_;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    int busy_timeout_ms_ = 0;
    bool flush_ = false;      // durable: Commit flushes the log
    int log_pages_ = 0;       // set by OnCommitted during a COMMIT
    bool unflushed_ = false;  // the last Commit's flush failed
    bool later_ = false;      // FlushLater: commits owe their flush
    bool owed_ = false;       // a unit committed and not yet flushed
    bool owed_later_ = false;  // one of them committed for a later flush
    std::string lost_later_;  // the failure of a commit's flush that served such units, for FlushOwed
    int owed_pages_ = 0;      // the log's pages after the last of them
    WriteGate gate_;        // held from BeginWrite to the end of the transaction
    bool severed_ = false;  // cut by the fault seam: every call answers -1024 until it is opened again
};

int SqliteStmt::Step(bool *row) {
    *row = false;
    if (owner_->Severed()) return owner_->Fail(kNoConnection, "the connection was cut");
    int rc = sqlite3_step(st_);
    *row = rc == SQLITE_ROW;
    if (rc == SQLITE_ROW || rc == SQLITE_DONE) return kOk;
    return owner_->FailEngine(rc);
}

int SqliteStmt::Bound(int rc) { return rc == SQLITE_OK ? kOk : owner_->FailEngine(rc); }

}  // namespace

std::unique_ptr<Backend> NewSqliteBackend() { return std::make_unique<SqliteBackend>(); }

}  // namespace zevdb::detail
