// Insert-and-commit of a journal-sized row on a node's SQLite file, one process and four at once,
// through the database layer; beside the same work on the raw SQLite API (same pragmas, statement
// prepared once) and the floor under both: one write and fdatasync of a row-sized record. The
// InsertOnly pair shows the statement's own cost (no commit per row), where the layer's overhead is
// not hidden by the disk.
//
// The database lives in a temporary ZEV_DIR under /tmp (a disk here, so fsync is real). Every commit
// is durable (WAL, synchronous=FULL) unless the name says NORMAL.
//
// The *Pg benchmarks run the same work on a private PostgreSQL server started for the run (its cluster
// under /tmp, fsync on, reached through its Unix socket; synchronous_commit on unless NORMAL), beside
// the raw libpq reference (statement prepared once, BEGIN .. COMMIT around the row). They are skipped
// when the server binaries are not installed.
#include "cxx/zevdb.hpp"

#include "pgserver.h"

#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const char *kJournal = R"(
    CREATE TABLE JOURNAL (
        TRN_ID BIGINT NOT NULL, STEP INTEGER NOT NULL, TRN_DATE CHAR(8) NOT NULL, TRN_TIME CHAR(6) NOT NULL,
        DEV_ID VARCHAR(16) NOT NULL, DEV_IP VARCHAR(20), CHANNEL INTEGER, TRN_CODE VARCHAR(10) NOT NULL,
        EXT_CODE VARCHAR(10), CARD_NO VARCHAR(19), ACCT_NO VARCHAR(32), AMOUNT BIGINT NOT NULL, FEE BIGINT,
        CURRENCY CHAR(3), HOST_SERIAL VARCHAR(20), HOST_DATE CHAR(8), RESP_CODE CHAR(3), AUTH_CODE CHAR(6),
        STATUS CHAR(1) NOT NULL, MEMO VARCHAR(120), PRIMARY KEY (TRN_ID, STEP)))";

constexpr zevdb::Sql kInsert =
    "INSERT INTO JOURNAL (TRN_ID, STEP, TRN_DATE, TRN_TIME, DEV_ID, DEV_IP, CHANNEL, TRN_CODE, EXT_CODE, "
    "CARD_NO, ACCT_NO, AMOUNT, FEE, CURRENCY, HOST_SERIAL, HOST_DATE, RESP_CODE, AUTH_CODE, STATUS, MEMO) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

const char *const kText[] = {
    nullptr, nullptr, "20240615", "134501", "ATM00012345", "10.20.30.40", nullptr, "0409", "2010",
    "6222020000001234567", "6222020000001234567000000", nullptr, nullptr, "156", "HS202406150000123",
    "20240615", "000", "A1B2C3", "1", "withdrawal at branch 0012, device ATM00012345, settled to host",
};

// The private home of the run: ZEV_DIR, with the journal database made once.
struct Home {
    std::string dir;
    Home() {
        char tmpl[] = "/tmp/zevdbbench.XXXXXX";
        dir = mkdtemp(tmpl);
        setenv("ZEV_DIR", dir.c_str(), 1);
        zevdb::Connection db;
        zevdb::OpenOptions create;
        create.create = true;
        if (db.Open("bench", create) != 0 || db.ExecScript(kJournal) != 0 || db.Commit() != 0) {
            fprintf(stderr, "bench database: %s\n", db.LastError());
            exit(1);
        }
    }
    ~Home() { std::filesystem::remove_all(dir); }
};

Home &TheHome() {
    static Home home;
    return home;
}

long g_next_id = 1;  // the parent's: each writer gets its own range of TRN_ID

// One row through the layer: the statement from the cache, 20 values bound, run; committed when commit.
int LayerRow(zevdb::Connection &db, long id, bool commit = true) {
    zevdb::Stmt st;
    int rc = db.Prepare(st, kInsert);
    for (int i = 1; rc == 0 && i <= 20; ++i) {
        switch (i) {
            case 1: rc = st.Bind(i, id); break;
            case 2: rc = st.Bind(i, 1); break;
            case 7: rc = st.Bind(i, 205); break;
            case 12: rc = st.Bind(i, 250000L); break;
            case 13: rc = st.Bind(i, 200L); break;
            default: rc = st.Bind(i, kText[i - 1]); break;
        }
    }
    if (rc == 0) rc = st.Exec();
    return rc == 0 && commit ? db.Commit() : rc;
}

// The same row on the raw API: statement prepared once, BEGIN IMMEDIATE .. COMMIT around it.
struct Raw {
    sqlite3 *db = nullptr;
    sqlite3_stmt *ins = nullptr, *begin = nullptr, *commit = nullptr;
    explicit Raw(const char *sync) {
        std::string path = TheHome().dir + "/data/bench.db";
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        sqlite3_busy_timeout(db, 10000);
        sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
        sqlite3_exec(db, sync, nullptr, nullptr, nullptr);
        sqlite3_exec(db, "PRAGMA foreign_keys=ON", nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(db, kInsert.text().data(), -1, &ins, nullptr);
        sqlite3_prepare_v2(db, "BEGIN IMMEDIATE", -1, &begin, nullptr);
        sqlite3_prepare_v2(db, "COMMIT", -1, &commit, nullptr);
    }
    ~Raw() {
        for (sqlite3_stmt *s : {ins, begin, commit}) sqlite3_finalize(s);
        sqlite3_close(db);
    }
    int Row(long id, bool commit = true) {
        if (sqlite3_get_autocommit(db)) {
            sqlite3_step(begin);
            sqlite3_reset(begin);
        }
        for (int i = 1; i <= 20; ++i) {
            switch (i) {
                case 1: sqlite3_bind_int64(ins, i, id); break;
                case 2: sqlite3_bind_int64(ins, i, 1); break;
                case 7: sqlite3_bind_int64(ins, i, 205); break;
                case 12: sqlite3_bind_int64(ins, i, 250000); break;
                case 13: sqlite3_bind_int64(ins, i, 200); break;
                default: sqlite3_bind_text(ins, i, kText[i - 1], -1, SQLITE_TRANSIENT); break;
            }
        }
        int rc = sqlite3_step(ins);
        sqlite3_reset(ins);
        int rc2 = SQLITE_DONE;
        if (commit) {
            rc2 = sqlite3_step(this->commit);
            sqlite3_reset(this->commit);
        }
        return rc == SQLITE_DONE && rc2 == SQLITE_DONE ? 0 : -1;
    }
};

// One row and its commit per iteration, through the layer on db.
void LayerInsertCommit(benchmark::State &state, zevdb::Connection &db) {
    for (auto _ : state)
        if (LayerRow(db, g_next_id++) != 0) state.SkipWithError(db.LastError());
    state.SetItemsProcessed(state.iterations());
}

// One row per iteration through the layer on db, inside one unit of work committed every 1000 rows.
void LayerInsertOnly(benchmark::State &state, zevdb::Connection &db) {
    long n = 0;
    for (auto _ : state) {
        if (LayerRow(db, g_next_id++, false) != 0) state.SkipWithError(db.LastError());
        if (++n % 1000 == 0) db.Commit();
    }
    db.Commit();
    state.SetItemsProcessed(state.iterations());
}

void BM_LayerInsertCommit(benchmark::State &state) {
    TheHome();
    zevdb::Connection db;
    zevdb::OpenOptions o;
    o.durability = state.range(0) == 0 ? zevdb::Durability::kFull : zevdb::Durability::kNormal;
    if (db.Open("bench", o) != 0) state.SkipWithError(db.LastError());
    LayerInsertCommit(state, db);
}

void BM_RawSqliteInsertCommit(benchmark::State &state) {
    TheHome();
    Raw raw(state.range(0) == 0 ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL");
    for (auto _ : state)
        if (raw.Row(g_next_id++) != 0) state.SkipWithError(sqlite3_errmsg(raw.db));
    state.SetItemsProcessed(state.iterations());
}

// The cost of the statement alone, without the disk: rows inside one unit of work committed every 1000.
void BM_LayerInsertOnly(benchmark::State &state) {
    TheHome();
    zevdb::Connection db;
    if (db.Open("bench") != 0) state.SkipWithError(db.LastError());
    LayerInsertOnly(state, db);
}

void BM_RawSqliteInsertOnly(benchmark::State &state) {
    TheHome();
    Raw raw("PRAGMA synchronous=FULL");
    long n = 0;
    for (auto _ : state) {
        if (raw.Row(g_next_id++, ++n % 1000 == 0) != 0) state.SkipWithError(sqlite3_errmsg(raw.db));
    }
    sqlite3_step(raw.commit);
    sqlite3_reset(raw.commit);
    state.SetItemsProcessed(state.iterations());
}

// Four writer processes at once, each given state.range(0) ids of its own from base on: write(base,
// rows) is the child's body, with its own connection, and ends the child with _exit (nonzero when a
// row failed).
template <class Write>
void FourWriters(benchmark::State &state, Write write) {
    constexpr int kProcs = 4;
    const long rows = state.range(0);
    for (auto _ : state) {
        pid_t pids[kProcs];
        for (int p = 0; p < kProcs; ++p) {
            long base = g_next_id;
            g_next_id += rows;
            fflush(nullptr);
            pids[p] = fork();
            if (pids[p] == 0) {
                write(base, rows);
                _exit(1);  // not reached: write ends the child
            }
        }
        for (pid_t pid : pids) {
            int status = 0;
            waitpid(pid, &status, 0);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("a writer failed");
        }
    }
    state.SetItemsProcessed(state.iterations() * kProcs * rows);
}

// Four processes at once, each with its own connection, each committing kRows rows one by one.
template <bool kLayer>
void BM_FourProcesses(benchmark::State &state) {
    TheHome();
    FourWriters(state, [](long base, long rows) {
        int bad = 0;
        if constexpr (kLayer) {
            zevdb::Connection db;
            bad = db.Open("bench") != 0;
            for (long i = 0; i < rows && !bad; ++i) bad = LayerRow(db, base + i) != 0;
        } else {
            Raw raw("PRAGMA synchronous=FULL");
            for (long i = 0; i < rows && !bad; ++i) bad = raw.Row(base + i) != 0;
        }
        _exit(bad);
    });
}

// The floor: one row-sized append made durable.
void BM_WriteFdatasync(benchmark::State &state) {
    std::string path = TheHome().dir + "/floor";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    char row[300] = {};
    for (auto _ : state) {
        if (write(fd, row, sizeof row) != static_cast<ssize_t>(sizeof row) || fdatasync(fd) != 0)
            state.SkipWithError("write or fdatasync failed");
    }
    close(fd);
    state.SetItemsProcessed(state.iterations());
}

// ---- the same on a PostgreSQL server ----

// The run's server, its database made once: "" or why there is none.
const std::string &Server() {
    static std::string why = [] {
        TheHome();
        if (zevtest::PgServer::BinDir().empty()) return std::string("no PostgreSQL server binaries");
        std::string w = zevtest::StartPg(true);
        if (!w.empty()) return w;
        atexit(zevtest::StopPg);
        zevdb::Connection db;
        zevdb::OpenOptions create;
        create.create = true;
        zevdb::Credentials cred = zevtest::Pg()->credentials();
        if (db.Open("bench@zevtest", create, &cred) != 0 || db.ExecScript(kJournal) != 0 || db.Commit() != 0)
            return std::string("bench database: ") + db.LastError();
        return std::string();
    }();
    return why;
}

int OpenPg(zevdb::Connection &db, zevdb::Durability d = zevdb::Durability::kFull) {
    zevdb::OpenOptions o;
    o.durability = d;
    zevdb::Credentials cred = zevtest::Pg()->credentials();
    return db.Open("bench@zevtest", o, &cred);
}

void BM_LayerInsertCommitPg(benchmark::State &state) {
    if (!Server().empty()) return state.SkipWithError(Server().c_str());
    zevdb::Connection db;
    if (OpenPg(db, state.range(0) == 0 ? zevdb::Durability::kFull : zevdb::Durability::kNormal) != 0)
        return state.SkipWithError(db.LastError());
    LayerInsertCommit(state, db);
}

void BM_LayerInsertOnlyPg(benchmark::State &state) {
    if (!Server().empty()) return state.SkipWithError(Server().c_str());
    zevdb::Connection db;
    if (OpenPg(db) != 0) return state.SkipWithError(db.LastError());
    LayerInsertOnly(state, db);
}

// The raw libpq reference: the insert prepared once, BEGIN and COMMIT around each row when commit.
struct RawPg {
    PGconn *conn = nullptr;
    explicit RawPg(bool durable) {
        const zevtest::PgServer &s = *zevtest::Pg();
        std::string port = std::to_string(s.port());
        const char *keys[] = {"host", "port", "dbname", "user", "password", "options", nullptr};
        const char *values[] = {s.dir().c_str(), port.c_str(), "bench", s.user().c_str(), s.password().c_str(),
                                durable ? "-c synchronous_commit=on" : "-c synchronous_commit=off", nullptr};
        conn = PQconnectdbParams(keys, values, 0);
        std::string text;
        int n = 0;
        for (char c : kInsert.text()) {
            if (c != '?') {
                text += c;
                continue;
            }
            text += '$';
            text += std::to_string(++n);
        }
        PQclear(PQprepare(conn, "ins", text.c_str(), 0, nullptr));
    }
    ~RawPg() { PQfinish(conn); }
    bool Exec(const char *sql) {
        PGresult *r = PQexec(conn, sql);
        bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
        return ok;
    }
    int Row(long id, bool commit = true) {
        if (PQtransactionStatus(conn) == PQTRANS_IDLE && !Exec("BEGIN")) return -1;
        std::string n[20];
        const char *v[20];
        for (int i = 1; i <= 20; ++i) {
            switch (i) {
                case 1: n[0] = std::to_string(id); v[0] = n[0].c_str(); break;
                case 2: v[1] = "1"; break;
                case 7: v[6] = "205"; break;
                case 12: v[11] = "250000"; break;
                case 13: v[12] = "200"; break;
                default: v[i - 1] = kText[i - 1]; break;
            }
        }
        PGresult *r = PQexecPrepared(conn, "ins", 20, v, nullptr, nullptr, 0);
        bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
        if (ok && commit) ok = Exec("COMMIT");
        return ok ? 0 : -1;
    }
};

void BM_RawPgInsertCommit(benchmark::State &state) {
    if (!Server().empty()) return state.SkipWithError(Server().c_str());
    RawPg raw(state.range(0) == 0);
    for (auto _ : state)
        if (raw.Row(g_next_id++) != 0) state.SkipWithError(PQerrorMessage(raw.conn));
    state.SetItemsProcessed(state.iterations());
}

void BM_RawPgInsertOnly(benchmark::State &state) {
    if (!Server().empty()) return state.SkipWithError(Server().c_str());
    RawPg raw(true);
    long n = 0;
    for (auto _ : state)
        if (raw.Row(g_next_id++, ++n % 1000 == 0) != 0) state.SkipWithError(PQerrorMessage(raw.conn));
    if (PQtransactionStatus(raw.conn) != PQTRANS_IDLE) raw.Exec("COMMIT");
    state.SetItemsProcessed(state.iterations());
}

// Four processes at once on the server, each committing kRows rows one by one through the layer.
void BM_FourProcessesPg(benchmark::State &state) {
    if (!Server().empty()) return state.SkipWithError(Server().c_str());
    FourWriters(state, [](long base, long rows) {
        zevdb::Connection db;
        int bad = OpenPg(db) != 0;
        for (long i = 0; i < rows && !bad; ++i) bad = LayerRow(db, base + i) != 0;
        _exit(bad);
    });
}

// Real time throughout: a commit's time is mostly waiting for the disk.
BENCHMARK(BM_LayerInsertCommit)->Arg(0)->Arg(1)->ArgName("normal")->UseRealTime();
BENCHMARK(BM_RawSqliteInsertCommit)->Arg(0)->Arg(1)->ArgName("normal")->UseRealTime();
BENCHMARK(BM_LayerInsertOnly);
BENCHMARK(BM_RawSqliteInsertOnly);
BENCHMARK_TEMPLATE(BM_FourProcesses, true)->Arg(200)->ArgName("rows_each")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_FourProcesses, false)->Arg(200)->ArgName("rows_each")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteFdatasync)->UseRealTime();
BENCHMARK(BM_LayerInsertCommitPg)->Arg(0)->Arg(1)->ArgName("normal")->UseRealTime();
BENCHMARK(BM_RawPgInsertCommit)->Arg(0)->Arg(1)->ArgName("normal")->UseRealTime();
BENCHMARK(BM_LayerInsertOnlyPg)->UseRealTime();
BENCHMARK(BM_RawPgInsertOnly)->UseRealTime();
BENCHMARK(BM_FourProcessesPg)->Arg(200)->ArgName("rows_each")->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
