// The database layer: statements, rows and indicators, SQLCODE results, units of work, several
// processes on one database. The same cases run on each backend: this file is built once for SQLite
// (dblayer_test) and once, with ZEV_TEST_PG, for a private PostgreSQL server (dblayer_pg_test).
#include <algorithm>
#include "cxx/zevdb.hpp"
#include "zevplat.h"
#include "zevtest.h"

#include <gtest/gtest.h>
#ifdef ZEV_TEST_PG
#include "pgenv.h"
#else
#include <sqlite3.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <csignal>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace zevdb;

constexpr const char *kSchema = R"(
    CREATE TABLE ACCT (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20) NOT NULL,
                       BAL INTEGER CHECK (BAL >= 0), RATE REAL, MEMO VARCHAR(40));
    CREATE TABLE MOVE (ID INTEGER NOT NULL PRIMARY KEY, ACCT_ID INTEGER NOT NULL REFERENCES ACCT (ID),
                       AMT INTEGER NOT NULL);
    CREATE TABLE J_A (TRN INTEGER NOT NULL PRIMARY KEY);
    CREATE TABLE J_B (TRN INTEGER NOT NULL PRIMARY KEY);
)";

#ifdef ZEV_TEST_PG
const auto *const g_server = ::testing::AddGlobalTestEnvironment(new zevtest::PgEnvironment);
#endif

// The database of the running test and its login: "t" on SQLite; a database of its own on the server.
std::string g_db;
Credentials g_cred;

std::string NewDatabase(const char *base) {
#ifdef ZEV_TEST_PG
    g_cred = zevtest::Pg()->credentials();
    return zevtest::PgDatabase(base);
#else
    return base;
#endif
}

OpenOptions Options(bool create, int busy_ms = 10000) {
    OpenOptions o;
    o.create = create;
    o.busy_timeout_ms = busy_ms;
    return o;
}

// One pipe a process waits on until the other writes a byte.
class Gate {
public:
    Gate() { EXPECT_EQ(pipe(fd_), 0); }
    ~Gate() {
        close(fd_[0]);
        close(fd_[1]);
    }
    void Open() { EXPECT_EQ(write(fd_[1], "x", 1), 1); }
    bool Wait() {
        char c;
        return read(fd_[0], &c, 1) == 1;
    }

private:
    int fd_[2];
};

// Opens the test's database on c.
int OpenDb(Connection &c, const OpenOptions &o = {}) { return c.Open(g_db, o, &g_cred); }

class Db : public ::testing::Test {
protected:
    void SetUp() override {
        g_db = NewDatabase("t");
        ASSERT_EQ(OpenDb(db, Options(true)), kOk) << db.LastError();
        ASSERT_EQ(db.ExecScript(kSchema), kOk) << db.LastError();
        ASSERT_EQ(db.Commit(), kOk);
    }

    static int Insert(Connection &c, long id, const char *name, long bal) {
        Stmt st;
        int rc = c.Prepare(st, "INSERT INTO ACCT (ID, NAME, BAL) VALUES (?, ?, ?)");
        if (rc == kOk) rc = st.Bind(1, id);
        if (rc == kOk) rc = st.Bind(2, name);
        if (rc == kOk) rc = st.Bind(3, bal);
        return rc == kOk ? st.Exec() : rc;
    }

    // A writer of its own (a forked child) that inserts row 1 and keeps its unit of work open until
    // release opens, then commits: it ends with 0, 10 when it could not write, 11 when the commit
    // failed. Answers once the child holds the write lock (on SQLite every other writer waits for it;
    // on a server, a writer of row 1's key).
    static pid_t HoldTheWriteLock(Gate &release) {
        Gate holding;
        pid_t holder = zevtest::Spawn([&] {
            Connection c;
            if (OpenDb(c) != kOk || Insert(c, 1, "holder", 1) != kOk) return 10;
            holding.Open();
            release.Wait();
            return c.Commit() == kOk ? 0 : 11;
        });
        return holding.Wait() ? holder : -1;
    }

    // Rows of ACCT with id, or -1 on a failure.
    static long Count(Connection &c, long id) {
        Stmt st;
        long n = -1;
        if (c.Prepare(st, "SELECT COUNT(*) FROM ACCT WHERE ID = ?") != kOk || st.Bind(1, id) != kOk ||
            st.Fetch() != kOk || st.Get(1, n) != kOk)
            return -1;
        return n;
    }

    zevtest::TempHome home;
    Connection db;
};

#ifndef ZEV_TEST_PG
TEST_F(Db, DatabaseFileNamesAndModes) {
    Connection other;
    EXPECT_EQ(other.Open("missing"), kDatabaseNotFound);  // only the creating command makes files
    EXPECT_FALSE(zevtest::FileExists(home.path("data/missing.db")));
    for (const std::string &bad : {std::string(), std::string(".."), std::string("."), std::string("../t"),
                                   std::string("a/b"), std::string("a..b"), std::string(128, 'n'), std::string("a\nb"),
                                   std::string("t\0x", 3)})
        EXPECT_EQ(other.Open(bad, Options(true)), kDatabaseNotFound) << bad;
    EXPECT_EQ(other.Open(std::string(127, 'n'), Options(true)), kOk) << other.LastError();

    struct stat st {};
    ASSERT_EQ(stat(home.path("data/t.db").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(home.path("data/t.db-wal").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    sqlite3 *raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(home.path("data/t.db").c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt *q = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(raw, "PRAGMA journal_mode", -1, &q, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char *>(sqlite3_column_text(q, 0)), "wal");
    sqlite3_finalize(q);
    sqlite3_close(raw);
}
#else
// Names on the server: "<database>@<server>" with the server in the node's server file; the creating
// open makes a missing database, a plain open does not; a server the file does not name leaves the
// name to SQLite; a wrong login is refused as a settings fault and its reason holds no password.
TEST_F(Db, ServerDatabaseNamesAndLogins) {
    Connection other;
    std::string missing = zevtest::PgDatabase("missing");
    EXPECT_EQ(other.Open(missing, {}, &g_cred), kDatabaseNotFound) << other.LastError();
    EXPECT_EQ(other.Open("t@elsewhere", {}, &g_cred), kDatabaseNotFound);  // no server: a SQLite name, no file
    EXPECT_EQ(other.Open(missing, Options(true), &g_cred), kOk) << other.LastError();
    EXPECT_EQ(Count(other, 1), -1);  // a new database holds no table
    EXPECT_EQ(other.Close(), kOk);

    // A server that does not answer, and a server file that holds a login.
    std::string file = home.path("etc/pg_service.conf");
    zevtest::WriteFile(file, zevtest::Pg()->ServiceSection("zevtest") + "[down]\nhost=" + home.path("none") +
                                 "\nport=1\n[withlogin]\nhost=/tmp\npassword=" + zevtest::RandomHex(8) + "\n");
    {
        zevtest::EnvVar servers("ZEV_PGSERVICEFILE", file);
        EXPECT_EQ(other.Open("t@down", {}, &g_cred), kNoConnection);
        EXPECT_EQ(other.Open("t@withlogin", {}, &g_cred), kSettings);
        EXPECT_EQ(OpenDb(other), kOk) << other.LastError();
    }

    const std::string wrong = zevtest::RandomHex(20);
    Credentials bad_password{g_cred.user, wrong};
    EXPECT_EQ(other.Open(g_db, {}, &bad_password), kSettings);
    std::string why = other.LastError();
    EXPECT_NE(why.find("login refused"), std::string::npos) << why;
    EXPECT_EQ(why.find(wrong), std::string::npos) << why;
    EXPECT_EQ(why.find(g_cred.password), std::string::npos) << why;
    Credentials stranger{"nobody_here", g_cred.password};
    EXPECT_EQ(other.Open(g_db, {}, &stranger), kSettings);
    EXPECT_EQ(std::string(other.LastError()).find(g_cred.password), std::string::npos);
    EXPECT_EQ(OpenDb(other), kOk);
}
#endif

TEST_F(Db, RowsWithNullIndicators) {
    Stmt ins;
    ASSERT_EQ(db.Prepare(ins, "INSERT INTO ACCT (ID, NAME, BAL, RATE, MEMO) VALUES (?, ?, ?, ?, ?)"), kOk);
    ASSERT_EQ(ins.Bind(1, 1L), kOk);
#ifdef ZEV_TEST_PG
    const std::string alice = "alice";  // a server text holds no NUL byte: binding one is refused
    EXPECT_EQ(ins.Bind(2, std::string_view("alice\0x", 7)), kTypeMismatch);
#else
    const std::string alice("alice\0x", 7);
#endif
    ASSERT_EQ(ins.Bind(2, alice), kOk);
    ASSERT_EQ(ins.Bind(3, 2147483648L), kOk);
    ASSERT_EQ(ins.Bind(4, 0.25), kOk);
    ASSERT_EQ(ins.Bind(5, static_cast<const char *>(nullptr)), kOk);
    ASSERT_EQ(ins.Exec(), kOk) << db.LastError();
    EXPECT_EQ(ins.Changes(), 1);
    ASSERT_EQ(ins.Bind(1, 2), kOk);  // the other values stay bound
    ASSERT_EQ(ins.Bind(2, "bob"), kOk);
    ASSERT_EQ(ins.Bind(3, 7), kOk);
    ASSERT_EQ(ins.BindNull(4), kOk);
    ASSERT_EQ(ins.Bind(5, "memo"), kOk);
    ASSERT_EQ(ins.Exec(), kOk) << db.LastError();
    ASSERT_EQ(db.Commit(), kOk);

    Stmt sel;
    ASSERT_EQ(db.Prepare(sel, "SELECT ID, NAME, BAL, RATE, MEMO FROM ACCT ORDER BY ID"), kOk);
    ASSERT_EQ(sel.Fetch(), kOk);
    long id = 0, bal = 0;
    std::string name;
    double rate = 0;
    char memo[41] = "stale";
    short ind = 7;
    EXPECT_EQ(sel.Get(1, id), kOk);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(sel.Get(2, name), kOk);
    EXPECT_EQ(name, alice);
    EXPECT_EQ(sel.Get(3, bal, &ind), kOk);
    EXPECT_EQ(bal, 2147483648L);
    EXPECT_EQ(ind, 0);
    int narrow = 5;
    EXPECT_EQ(sel.Get(3, narrow), kOutOfRange);
    EXPECT_EQ(sel.Get(4, rate), kOk);
    EXPECT_EQ(rate, 0.25);
    EXPECT_EQ(sel.Get(5, memo, &ind), kOk);
    EXPECT_EQ(ind, -1);
    EXPECT_STREQ(memo, "");
    EXPECT_EQ(sel.Get(5, memo), kNullNoIndicator);
    EXPECT_EQ(db.LastCode(), kNullNoIndicator);
    EXPECT_NE(std::string(db.LastError()), "");

    ASSERT_EQ(sel.Fetch(), kOk);
    short small = 0;
    EXPECT_EQ(sel.Get(3, small), kOk);
    EXPECT_EQ(small, 7);
    EXPECT_EQ(sel.Get(4, rate), kNullNoIndicator);
    EXPECT_EQ(sel.Get(4, rate, &ind), kOk);
    EXPECT_EQ(ind, -1);
    char tiny[4];
    EXPECT_EQ(sel.Get(5, tiny, &ind), kValueTooLong);
    EXPECT_STREQ(tiny, "mem");
    EXPECT_EQ(ind, 4);
    EXPECT_EQ(sel.Get(5, memo), kOk);
    EXPECT_STREQ(memo, "memo");
    EXPECT_EQ(sel.Get(2, id), kTypeMismatch);  // a text column is not a number
    EXPECT_EQ(sel.Get(2, rate), kTypeMismatch);
    EXPECT_EQ(sel.Get(1, name), kOk);  // any column reads as text
    EXPECT_EQ(name, "2");
    EXPECT_EQ(sel.Get(0, id), kBadPosition);
    EXPECT_EQ(sel.Get(6, id), kBadPosition);

    EXPECT_EQ(sel.Fetch(), kNotFound);
    EXPECT_EQ(sel.Get(1, id), kNoCurrentRow);
    EXPECT_EQ(sel.Fetch(), kNotFound);  // stays at the end until run again
    EXPECT_EQ(sel.Reset(), kOk);
    EXPECT_EQ(sel.Fetch(), kOk);
}

// A fixed-width text reads as it was written on every backend (no padding blanks added).
TEST_F(Db, FixedWidthTextsReadAsWritten) {
    ASSERT_EQ(db.ExecScript("CREATE TABLE FIXED (ID INTEGER NOT NULL PRIMARY KEY, CODE CHAR(4))"), kOk) << db.LastError();
    Stmt ins;
    ASSERT_EQ(db.Prepare(ins, "INSERT INTO FIXED (ID, CODE) VALUES (?, ?)"), kOk);
    const char *codes[] = {"ab", "", "abcd"};
    for (long i = 0; i < 3; ++i) {
        ins.Bind(1, i);
        ins.Bind(2, codes[i]);
        ASSERT_EQ(ins.Exec(), kOk) << db.LastError();
    }
    ASSERT_EQ(db.Commit(), kOk);
    Stmt sel;
    ASSERT_EQ(db.Prepare(sel, "SELECT CODE FROM FIXED WHERE ID = ?"), kOk);
    for (long i = 0; i < 3; ++i) {
        sel.Bind(1, i);
        char code[5] = "zzzz";
        ASSERT_EQ(sel.Fetch(), kOk);
        EXPECT_EQ(sel.Get(1, code), kOk);
        EXPECT_STREQ(code, codes[i]);
    }
}

TEST_F(Db, MisusedStatementsAnswerTheirCodes) {
    Stmt never;
    long v = 0;
    EXPECT_EQ(never.Exec(), kNotPrepared);
    EXPECT_EQ(never.Fetch(), kNotPrepared);
    EXPECT_EQ(never.Get(1, v), kNotPrepared);
    EXPECT_FALSE(never.Prepared());

    Stmt sel, ins;
    ASSERT_EQ(db.Prepare(sel, "SELECT ID FROM ACCT WHERE ID = ?"), kOk);
    ASSERT_EQ(db.Prepare(ins, "INSERT INTO J_A (TRN) VALUES (?)"), kOk);
    EXPECT_EQ(sel.Exec(), kBadStatement);
    EXPECT_EQ(ins.Fetch(), kBadStatement);
    EXPECT_EQ(sel.Bind(0, 1), kBadPosition);
    EXPECT_EQ(sel.Bind(2, 1), kBadPosition);
    EXPECT_EQ(sel.Get(1, v), kNoCurrentRow);

    // Texts that are refused before they reach the engine, or that the engine cannot prepare.
    static constexpr Sql kRefused[] = {
        "BEGIN", "COMMIT", "ROLLBACK", "SAVEPOINT s", "PRAGMA synchronous=OFF", "ATTACH 'x.db' AS x",
        "VACUUM", "", "  -- a comment only", "SELECT 1; DELETE FROM ACCT", "SELEC 1", "SELECT * FROM NO_TABLE",
    };
    Stmt st;
    for (Sql text : kRefused) {
        EXPECT_EQ(db.Prepare(st, text), kBadStatement) << text.text();
        EXPECT_FALSE(st.Prepared());
    }
    EXPECT_EQ(Count(db, 1), 0);  // nothing ran
}

TEST_F(Db, ChangingNoRowAnswers100) {
    ASSERT_EQ(Insert(db, 1, "a", 10), kOk);
    ASSERT_EQ(Insert(db, 2, "b", 10), kOk);
    Stmt up;
    ASSERT_EQ(db.Prepare(up, "UPDATE ACCT SET BAL = BAL + ? WHERE ID >= ?"), kOk);
    up.Bind(1, 5);
    up.Bind(2, 1);
    EXPECT_EQ(up.Exec(), kOk);
    EXPECT_EQ(up.Changes(), 2);
    up.Bind(2, 9);
    EXPECT_EQ(up.Exec(), kNotFound);
    EXPECT_EQ(up.Changes(), 0);
    Stmt del;
    ASSERT_EQ(db.Prepare(del, "DELETE FROM ACCT WHERE ID = ?"), kOk);
    del.Bind(1, 9);
    EXPECT_EQ(del.Exec(), kNotFound);
    Stmt copy;
    ASSERT_EQ(db.Prepare(copy, "INSERT INTO J_A (TRN) SELECT ID FROM ACCT WHERE ID > 5"), kOk);
    EXPECT_EQ(copy.Exec(), kNotFound);
    EXPECT_EQ(db.Commit(), kOk);
}

TEST_F(Db, ConstraintFailuresAndTheirCodes) {
    ASSERT_EQ(Insert(db, 1, "a", 10), kOk);
    EXPECT_EQ(Insert(db, 1, "again", 10), kDuplicateKey);
    EXPECT_NE(std::string(db.LastError()).find("INSERT INTO ACCT"), std::string::npos);
    EXPECT_EQ(Insert(db, 2, nullptr, 10), kNotNullColumn);
    EXPECT_EQ(Insert(db, 3, "neg", -1), kCheckFailed);
    Stmt mv;
    ASSERT_EQ(db.Prepare(mv, "INSERT INTO MOVE (ID, ACCT_ID, AMT) VALUES (?, ?, ?)"), kOk);
    mv.Bind(1, 1);
    mv.Bind(2, 99);
    mv.Bind(3, 5);
    EXPECT_EQ(mv.Exec(), kForeignKey);
#ifdef ZEV_TEST_PG
    // The server refuses a text where a number goes (SQLite keeps it); its reason holds no value.
    Stmt bad;
    ASSERT_EQ(db.Prepare(bad, "INSERT INTO ACCT (ID, NAME, BAL) VALUES (?, ?, ?)"), kOk);
    bad.Bind(1, "card6222020000001234567");
    bad.Bind(2, "x");
    bad.Bind(3, 1);
    EXPECT_EQ(bad.Exec(), kTypeMismatch);
    EXPECT_EQ(std::string(db.LastError()).find("6222020000001234567"), std::string::npos) << db.LastError();
#endif
    // A failed statement undoes only itself: the unit of work goes on and commits the first row.
    EXPECT_TRUE(db.InWork());
    EXPECT_EQ(db.Commit(), kOk);
    EXPECT_EQ(Count(db, 1), 1);
    EXPECT_EQ(Count(db, 2), 0);
}

TEST_F(Db, CommitKeepsRollbackUndoesAndBothCloseCursors) {
    ASSERT_EQ(Insert(db, 1, "kept", 1), kOk);
    EXPECT_TRUE(db.InWork());
    ASSERT_EQ(db.Commit(), kOk);
    EXPECT_FALSE(db.InWork());
    ASSERT_EQ(Insert(db, 2, "undone", 1), kOk);
    ASSERT_EQ(db.Rollback(), kOk);
    EXPECT_EQ(Count(db, 1), 1);
    EXPECT_EQ(Count(db, 2), 0);
    EXPECT_FALSE(db.InWork());  // reads alone open no unit of work

    ASSERT_EQ(Insert(db, 3, "c", 1), kOk);
    ASSERT_EQ(db.Commit(), kOk);
    Stmt sel;
    ASSERT_EQ(db.Prepare(sel, "SELECT ID FROM ACCT ORDER BY ID"), kOk);
    ASSERT_EQ(sel.Fetch(), kOk);
    ASSERT_EQ(db.Commit(), kOk);
    EXPECT_EQ(sel.Fetch(), kCursorNotOpen);
    ASSERT_EQ(sel.Reset(), kOk);
    long id = 0;
    ASSERT_EQ(sel.Fetch(), kOk);
    ASSERT_EQ(sel.Get(1, id), kOk);
    EXPECT_EQ(id, 1);
    ASSERT_EQ(db.Rollback(), kOk);
    EXPECT_EQ(sel.Fetch(), kCursorNotOpen);
}

// A write while a read cursor runs outside a unit of work: the write opens the unit of work and the
// cursor goes on in it until the commit closes it.
TEST_F(Db, WriteWhileAReadCursorRuns) {
    for (long i = 1; i <= 3; ++i) ASSERT_EQ(Insert(db, i, "x", i), kOk);
    ASSERT_EQ(db.Commit(), kOk);
    Stmt sel;
    ASSERT_EQ(db.Prepare(sel, "SELECT ID FROM ACCT WHERE ID < 10 ORDER BY ID"), kOk);
    long id = 0, seen = 0;
    while (sel.Fetch() == kOk) {
        ASSERT_EQ(sel.Get(1, id), kOk);
        ASSERT_EQ(Insert(db, id + 10, "copy", 1), kOk) << db.LastError();
        ++seen;
    }
    EXPECT_EQ(seen, 3);
    ASSERT_EQ(db.Commit(), kOk);
    EXPECT_EQ(Count(db, 13), 1);
}

TEST_F(Db, SameTextTwiceGivesTwoCursors) {
    for (long i = 1; i <= 3; ++i) ASSERT_EQ(Insert(db, i, "x", i), kOk);
    ASSERT_EQ(db.Commit(), kOk);
    long pairs = 0;
    Stmt outer;
    ASSERT_EQ(db.Prepare(outer, "SELECT ID FROM ACCT ORDER BY ID"), kOk);
    while (outer.Fetch() == kOk) {
        Stmt inner;
        ASSERT_EQ(db.Prepare(inner, "SELECT ID FROM ACCT ORDER BY ID"), kOk);
        while (inner.Fetch() == kOk) ++pairs;
    }
    EXPECT_EQ(pairs, 9);
    // A statement handed back keeps no bound value for its next user.
    Stmt a;
    ASSERT_EQ(db.Prepare(a, "SELECT COUNT(*) FROM ACCT WHERE ID = ?"), kOk);
    a.Bind(1, 2);
    a = Stmt();
    Stmt b;
    ASSERT_EQ(db.Prepare(b, "SELECT COUNT(*) FROM ACCT WHERE ID = ?"), kOk);
    long n = -1;
    ASSERT_EQ(b.Fetch(), kOk);
    ASSERT_EQ(b.Get(1, n), kOk);
    EXPECT_EQ(n, 0);
}

TEST_F(Db, TableNamesOnlyFromTheList) {
    static constexpr const char *kJournal[] = {"J_A", "J_B"};
    for (const char *table : {"J_A", "J_B"}) {
        Stmt ins;
        ASSERT_EQ(db.PrepareFor(ins, "INSERT INTO {table} (TRN) VALUES (?)", kJournal, table), kOk) << db.LastError();
        ins.Bind(1, 42);
        EXPECT_EQ(ins.Exec(), kOk);
        Stmt cnt;
        ASSERT_EQ(db.PrepareFor(cnt, "SELECT COUNT(*) FROM {table} WHERE TRN = ?", kJournal, table), kOk);
        cnt.Bind(1, 42);
        long n = 0;
        ASSERT_EQ(cnt.Fetch(), kOk);
        cnt.Get(1, n);
        EXPECT_EQ(n, 1);
    }
    Stmt st;
    for (const char *bad : {"ACCT", "j_a", "J_A; DROP TABLE ACCT", ""})
        EXPECT_EQ(db.PrepareFor(st, "DELETE FROM {table}", kJournal, bad), kBadStatement) << bad;
    EXPECT_EQ(db.PrepareFor(st, "DELETE FROM J_A", kJournal, "J_A"), kBadStatement);  // no place for it
    EXPECT_EQ(db.Commit(), kOk);
}

TEST_F(Db, ClosingCommitsDestroyingRollsBack) {
    ASSERT_EQ(Insert(db, 1, "close", 1), kOk);
    Stmt stale;
    ASSERT_EQ(db.Prepare(stale, "SELECT ID FROM ACCT"), kOk);
    ASSERT_EQ(db.Close(), kOk);
    EXPECT_EQ(stale.Fetch(), kNoConnection);  // a statement outliving its connection
    EXPECT_EQ(db.Commit(), kNoConnection);
    {
        Connection scoped;
        ASSERT_EQ(OpenDb(scoped), kOk);
        EXPECT_EQ(Count(scoped, 1), 1);
        ASSERT_EQ(Insert(scoped, 2, "dropped", 1), kOk);
        ASSERT_EQ(scoped.Prepare(stale, "SELECT ID FROM ACCT"), kOk);
    }
    EXPECT_EQ(stale.Fetch(), kNoConnection);
    ASSERT_EQ(OpenDb(db), kOk);
    EXPECT_EQ(Count(db, 2), 0);
    // Connecting again inside a unit of work is refused; outside one it replaces the connection.
    ASSERT_EQ(Insert(db, 3, "open", 1), kOk);
    EXPECT_EQ(OpenDb(db), kInUnitOfWork);
    ASSERT_EQ(db.Commit(), kOk);
    EXPECT_EQ(OpenDb(db), kOk);
    EXPECT_EQ(Count(db, 3), 1);
}

TEST_F(Db, SchemaScriptsRunInTheUnitOfWork) {
    EXPECT_EQ(db.ExecScript("CREATE TABLE X1 (A INTEGER); INSERT INTO X1 (A) VALUES (1);"), kOk);
    ASSERT_EQ(db.Rollback(), kOk);
    Stmt st;
    EXPECT_EQ(db.Prepare(st, "SELECT A FROM X1"), kBadStatement);  // the table went with the roll back
    EXPECT_EQ(db.ExecScript("CREATE TABLE X2 (A INTEGER); COMMIT;"), kBadStatement);
    EXPECT_EQ(db.ExecScript("CREATE TABLE X3 (A INTEGER); PRAGMA foreign_keys=OFF;"), kBadStatement);
    EXPECT_EQ(db.ExecScript("CREATE TABLE X4 (A INTEGER); CREATE TABLE X4 (A INTEGER);"), kBadStatement);
    ASSERT_EQ(db.Rollback(), kOk);
    EXPECT_EQ(db.ExecScript("-- comments only\n/* and more */ ;"), kOk);
    EXPECT_EQ(db.Commit(), kOk);
}

// ---- several processes ------------------------------------------------------------------------------

TEST_F(Db, CommittedWorkIsSeenByAnotherProcessRolledBackIsNot) {
    ASSERT_EQ(Insert(db, 1, "committed", 1), kOk);
    ASSERT_EQ(db.Commit(), kOk);
    ASSERT_EQ(Insert(db, 2, "rolled back", 1), kOk);
    ASSERT_EQ(db.Rollback(), kOk);
    ASSERT_EQ(db.Close(), kOk);
    int rc = zevtest::RunInChild([] {
        Connection c;
        if (OpenDb(c) != kOk) return 10;
        if (Count(c, 1) != 1) return 11;
        if (Count(c, 2) != 0) return 12;
        return 0;
    });
    EXPECT_EQ(rc, 0);
}

TEST_F(Db, TwoProcessesWritingAtOnceBothSucceed) {
    ASSERT_EQ(db.Close(), kOk);
    constexpr long kRows = 40;
    Gate start;
    auto writer = [&start](long base) {
        return [&start, base] {
            Connection c;
            if (OpenDb(c) != kOk) return 10;
            if (!start.Wait()) return 11;
            for (long i = 0; i < kRows; ++i) {
                if (Insert(c, base + i, "w", i) != kOk) return 12;
                if (c.Commit() != kOk) return 13;
            }
            return 0;
        };
    };
    pid_t a = zevtest::Spawn(writer(1000)), b = zevtest::Spawn(writer(2000));
    start.Open();
    start.Open();
    EXPECT_EQ(zevtest::WaitChild(a), 0);
    EXPECT_EQ(zevtest::WaitChild(b), 0);
    ASSERT_EQ(OpenDb(db), kOk);
    Stmt st;
    long n = 0;
    ASSERT_EQ(db.Prepare(st, "SELECT COUNT(*) FROM ACCT"), kOk);
    ASSERT_EQ(st.Fetch(), kOk);
    st.Get(1, n);
    EXPECT_EQ(n, 2 * kRows);
}

// A writer holding what another one needs past the busy time-out: the other gets -911 with its unit
// of work rolled back, reads on meanwhile, and writes once the holder is done. The unit the time-out
// ended answers -911 to its later statements and to Commit, so that no part of it commits as a unit
// of its own. On SQLite the write lock is what every writer needs; on a server the writer waits for
// the key the holder inserted (row 1), and a unit that runs alone waits for every open one.
TEST_F(Db, LockTimeoutAnswers911AndRollsBack) {
    ASSERT_EQ(db.Close(), kOk);
    Gate release;
    pid_t holder = HoldTheWriteLock(release);
    ASSERT_GT(holder, 0);
    ASSERT_EQ(OpenDb(db, Options(false, 50)), kOk);
    EXPECT_EQ(Count(db, 1), 0);  // readers do not wait for the writer
    EXPECT_FALSE(db.InWork());
    EXPECT_EQ(Insert(db, 1, "waiter", 1), kLockTimeout);
    EXPECT_NE(std::string(db.LastError()), "");
    EXPECT_FALSE(db.InWork());
    EXPECT_EQ(Insert(db, 3, "after", 1), kLockTimeout);
    EXPECT_EQ(db.Commit(), kLockTimeout);
#ifndef ZEV_TEST_PG
    // begin_work's form: the unit of work takes the write lock at its first statement, even a read.
    ASSERT_EQ(db.Begin(), kOk);
#else
    // On a server only a unit that runs alone waits for the open ones, at its first statement, even a read.
    ASSERT_EQ(db.BeginAlone(), kOk);
#endif
    EXPECT_EQ(Count(db, 1), -1);
    EXPECT_EQ(db.LastCode(), kLockTimeout);
    EXPECT_FALSE(db.InWork());
    EXPECT_EQ(db.Rollback(), kOk);
    release.Open();
    EXPECT_EQ(zevtest::WaitChild(holder), 0);
    EXPECT_EQ(Insert(db, 2, "waiter", 1), kOk);
    ASSERT_EQ(db.Commit(), kOk);
    EXPECT_EQ(Count(db, 1), 1);
    EXPECT_EQ(Count(db, 2), 1);
    EXPECT_EQ(Count(db, 3), 0);
}

// A unit of work begun alone runs beside no other writer, on every backend: it waits for the units
// open on other connections, and writers that come while it runs wait for it (-911 past the busy
// time-out), whatever rows they write; readers wait for nobody. Begun inside an open unit it is
// refused.
TEST_F(Db, AUnitBegunAloneRunsBesideNoOtherWriter) {
    Connection alone, writer;
    ASSERT_EQ(OpenDb(alone, Options(false, 100)), kOk);
    ASSERT_EQ(OpenDb(writer, Options(false, 100)), kOk);
    ASSERT_EQ(Insert(db, 1, "open", 1), kOk);  // a unit of work open on db
    ASSERT_EQ(alone.BeginAlone(), kOk);
    EXPECT_EQ(Insert(alone, 10, "alone", 1), kLockTimeout);
    EXPECT_FALSE(alone.InWork());
    EXPECT_EQ(alone.Rollback(), kOk);
    ASSERT_EQ(db.Commit(), kOk);

    ASSERT_EQ(alone.BeginAlone(), kOk);
    ASSERT_EQ(Insert(alone, 10, "alone", 1), kOk) << alone.LastError();
    EXPECT_EQ(alone.BeginAlone(), kInUnitOfWork);
    EXPECT_EQ(Insert(writer, 20, "another row", 1), kLockTimeout);
    EXPECT_EQ(writer.Rollback(), kOk);
    EXPECT_EQ(Count(writer, 1), 1);  // a reader goes on
    EXPECT_EQ(Count(writer, 10), 0);
    ASSERT_EQ(alone.Commit(), kOk);

    // The next unit of the connection shares again: two writers of different rows side by side on a
    // server (on SQLite the second waits, here past its time-out).
    ASSERT_EQ(Insert(alone, 11, "shared", 1), kOk);
#ifdef ZEV_TEST_PG
    EXPECT_EQ(Insert(writer, 20, "beside it", 1), kOk) << writer.LastError();
    EXPECT_EQ(writer.Commit(), kOk);
#else
    EXPECT_EQ(Insert(writer, 20, "beside it", 1), kLockTimeout);
    EXPECT_EQ(writer.Rollback(), kOk);
#endif
    EXPECT_EQ(alone.Commit(), kOk);
    EXPECT_EQ(Count(db, 10), 1);
    EXPECT_EQ(Count(db, 11), 1);
}

// A claimed key is held until the unit of work that claimed it ends, on every backend: a unit of
// another connection that claims it waits (-911 past the busy time-out, its unit rolled back) and
// gets it once the first unit has ended. On a server another key is free meanwhile; on SQLite every
// claim is the write lock.
TEST_F(Db, AClaimedKeyIsHeldUntilItsUnitOfWorkEnds) {
    Connection other;
    ASSERT_EQ(OpenDb(other, Options(false, 100)), kOk);
    ASSERT_EQ(db.ClaimKey("request 1"), kOk) << db.LastError();
    EXPECT_TRUE(db.InWork());
    EXPECT_EQ(other.ClaimKey("request 1"), kLockTimeout);
    EXPECT_FALSE(other.InWork());
    EXPECT_EQ(other.Rollback(), kOk);
#ifdef ZEV_TEST_PG
    EXPECT_EQ(other.ClaimKey("request 2"), kOk) << other.LastError();
    EXPECT_EQ(other.Commit(), kOk);
#else
    EXPECT_EQ(other.ClaimKey("request 2"), kLockTimeout);
    EXPECT_EQ(other.Rollback(), kOk);
#endif
    ASSERT_EQ(db.Commit(), kOk);
    EXPECT_EQ(other.ClaimKey("request 1"), kOk) << other.LastError();
    EXPECT_EQ(other.Commit(), kOk);
}

// A claim opens the unit of work with its BEGIN or comes inside one that is open, alone or shared:
// either way it waits for the key, and a unit whose claim failed is rolled back whole (a row written
// before it is gone) and refuses every statement until the caller rolls it back; a unit begun alone
// keeps every other writer out from its claim on.
TEST_F(Db, AClaimThatFailsEndsItsUnitWhereverItCame) {
    Connection other;
    ASSERT_EQ(OpenDb(other, Options(false, 100)), kOk);
    ASSERT_EQ(db.ClaimKey("request 1"), kOk) << db.LastError();
    const struct {
        const char *name;
        bool write_first;  // the unit is open (a row written) before the claim
    } cases[] = {
        {"the claim opens the unit", false},
#ifdef ZEV_TEST_PG  // on SQLite the row's write waits for the claim already
        {"the claim comes in an open unit", true},
#endif
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.write_first) {
            ASSERT_EQ(Insert(other, 30, "before the claim", 1), kOk) << other.LastError();
        }
        EXPECT_EQ(other.ClaimKey("request 1"), kLockTimeout);
        EXPECT_FALSE(other.InWork());
        EXPECT_NE(Insert(other, 31, "after the claim", 1), kOk);
        EXPECT_EQ(other.Rollback(), kOk);
        EXPECT_EQ(Count(other, 30), 0);
        EXPECT_EQ(Count(other, 31), 0);
    }
    ASSERT_EQ(db.Commit(), kOk);

    ASSERT_EQ(db.BeginAlone(), kOk);
    ASSERT_EQ(db.ClaimKey("request 3"), kOk) << db.LastError();
    EXPECT_EQ(Insert(other, 32, "beside a unit alone", 1), kLockTimeout);
    EXPECT_EQ(other.Rollback(), kOk);
    ASSERT_EQ(Insert(db, 33, "alone", 1), kOk) << db.LastError();
    ASSERT_EQ(db.Commit(), kOk);
    EXPECT_EQ(Count(other, 33), 1);
    ASSERT_EQ(other.ClaimKey("request 3"), kOk) << other.LastError();
    ASSERT_EQ(Insert(other, 34, "after the claim", 1), kOk) << other.LastError();
    EXPECT_EQ(other.Commit(), kOk);
    EXPECT_EQ(Count(db, 34), 1);
}

// Writers side by side on one row keep what one writer at a time gave, when each changes the row
// before it reads it (the change holds the row until its unit ends) and a claim is a conditional
// change whose changed-row count says who won. Several processes at once:
// - each adds 1 to a balance and reads the result: every result is seen once, the last is the count;
// - each claims one row (state 'open' -> its own name): exactly one claim changes it.
TEST_F(Db, WritersOfOneRowTakeTurnsByTheRowItself) {
    ASSERT_EQ(Insert(db, 1, "open", 0), kOk);
    ASSERT_EQ(db.Commit(), kOk);
    ASSERT_EQ(db.Close(), kOk);
    constexpr int kProcs = 4, kRounds = 50;
    Gate start;
    std::vector<pid_t> procs;
    for (int p = 0; p < kProcs; ++p)
        procs.push_back(zevtest::Spawn([&start, p] {
            Connection c;
            if (OpenDb(c, Options(false, 30000)) != kOk) return 10;
            if (!start.Wait()) return 11;
            for (int i = 0; i < kRounds; ++i) {
                Stmt add, read, log;
                long bal = -1;
                if (c.Prepare(add, "UPDATE ACCT SET BAL = BAL + 1 WHERE ID = 1") != kOk || add.Exec() != kOk) return 12;
                if (c.Prepare(read, "SELECT BAL FROM ACCT WHERE ID = 1") != kOk || read.Fetch() != kOk ||
                    read.Get(1, bal) != kOk)
                    return 13;
                read.Reset();
                // The balance each change left, as the key of a row: a value read twice is refused.
                if (c.Prepare(log, "INSERT INTO MOVE (ID, ACCT_ID, AMT) VALUES (?, 1, 1)") != kOk ||
                    log.Bind(1, bal) != kOk || log.Exec() != kOk)
                    return 14;
                if (c.Commit() != kOk) return 15;
            }
            Stmt claim;
            const std::string mine = "claimed " + std::to_string(p);
            if (c.Prepare(claim, "UPDATE ACCT SET NAME = ? WHERE ID = 1 AND NAME = 'open'") != kOk ||
                claim.Bind(1, mine) != kOk)
                return 16;
            int rc = claim.Exec();
            if (rc != kOk && rc != kNotFound) return 17;
            if (c.Commit() != kOk) return 18;
            return rc == kOk ? 0 : 1;  // 0: this one won the claim
        }));
    for (int p = 0; p < kProcs; ++p) start.Open();
    int won = 0;
    for (pid_t pid : procs) {
        int rc = zevtest::WaitChild(pid);
        EXPECT_TRUE(rc == 0 || rc == 1) << rc;
        won += rc == 0 ? 1 : 0;
    }
    EXPECT_EQ(won, 1);
    ASSERT_EQ(OpenDb(db), kOk);
    Stmt st;
    long bal = -1, moves = -1, lowest = -1, highest = -1;
    ASSERT_EQ(db.Prepare(st, "SELECT BAL, (SELECT COUNT(*) FROM MOVE), (SELECT MIN(ID) FROM MOVE), "
                             "(SELECT MAX(ID) FROM MOVE) FROM ACCT WHERE ID = 1"),
              kOk);
    ASSERT_EQ(st.Fetch(), kOk);
    st.Get(1, bal);
    st.Get(2, moves);
    st.Get(3, lowest);
    st.Get(4, highest);
    EXPECT_EQ(bal, kProcs * kRounds);
    EXPECT_EQ(moves, kProcs * kRounds);
    EXPECT_EQ(lowest, 1);
    EXPECT_EQ(highest, kProcs * kRounds);
    EXPECT_EQ(Count(db, 1), 1);
}

// The outage lines the layer reports, in order.
std::vector<std::string> g_reported;
void Reported(const char *line) { g_reported.emplace_back(line); }

// A unit of work that a failure ended or clouded never commits, whichever statement met it: its later
// statements answer that failure without running, Commit rolls back and answers it, and the next unit
// of work runs (after a dropped connection, on a connection opened again, with one line when the loss
// was noticed and one when it was over). A refused statement (a duplicate key) leaves its unit as it was.
#ifndef ZEV_TEST_PG
// Whether pid sleeps in a futex wait (a process of one thread: the write gate's mutex).
bool WaitsInFutex(pid_t pid) {
    std::string call = zevtest::ReadFile("/proc/" + std::to_string(pid) + "/syscall");
    return call.compare(0, std::to_string(SYS_futex).size() + 1, std::to_string(SYS_futex) + " ") == 0;
}

// The write gate's protocol field (writegate.h): 1 when the kernel queues its waiters.
unsigned GateProtocol(const std::string &db_path) {
    std::string rec = zevtest::ReadFile(db_path + "-gate");
    unsigned protocol = 0;
    if (rec.size() >= 16) memcpy(&protocol, rec.data() + 12, sizeof protocol);
    return protocol;
}

// Writers that queue for the write lock each get it once the one holding it commits, and each holds
// it alone: every waiter saw the rows of exactly the waiters before it, whatever their order.
TEST_F(Db, WritersWaitingForTheWriteLockEachTakeItAlone) {
    ASSERT_EQ(db.Close(), kOk);
    Gate release;
    pid_t holder = HoldTheWriteLock(release);
    ASSERT_GT(holder, 0);
    constexpr int kWaiters = 4;
    std::vector<pid_t> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        // Each writes how many waiters wrote before it, read under the lock it holds.
        waiters.push_back(zevtest::Spawn([i] {
            Connection c;
            if (OpenDb(c, Options(false, 30000)) != kOk) return 10;
            if (c.Begin() != kOk) return 11;
            long before = -1;
            {
                Stmt st;
                if (c.Prepare(st, "SELECT COUNT(*) FROM ACCT WHERE ID >= 100") != kOk || st.Fetch() != kOk ||
                    st.Get(1, before) != kOk)
                    return 12;
            }
            if (Insert(c, 100 + i, "waiter", before) != kOk) return 13;
            return c.Commit() == kOk ? 0 : 14;
        }));
        ASSERT_TRUE(zevtest::WaitFor([&] { return WaitsInFutex(waiters.back()); })) << "waiter " << i;
    }
    release.Open();
    EXPECT_EQ(zevtest::WaitChild(holder), 0);
    for (pid_t w : waiters) EXPECT_EQ(zevtest::WaitChild(w), 0);
    ASSERT_EQ(OpenDb(db), kOk);
    std::vector<long> seen;
    for (long i = 0; i < kWaiters; ++i) {
        Stmt st;
        long bal = -1;
        ASSERT_EQ(db.Prepare(st, "SELECT BAL FROM ACCT WHERE ID = ?"), kOk);
        ASSERT_EQ(st.Bind(1, 100 + i), kOk);
        ASSERT_EQ(st.Fetch(), kOk) << "waiter " << i;
        st.Get(1, bal);
        seen.push_back(bal);
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<long>{0, 1, 2, 3}));
    EXPECT_EQ(GateProtocol(home.path("data/t.db")), 0u) << "a new gate is a plain mutex";
}

// begin_work only marks the unit of work: the write gate and SQLite's write lock are taken by its
// first statement (a read too) and held until the unit ends. So what a step does before its first
// statement, and a unit that runs none, keeps no other writer waiting.
TEST_F(Db, AUnitOfWorkTakesTheWriteLockAtItsFirstStatement) {
    // Another process (made before this one opens its connection again: no connection crosses a
    // fork) writes a row of its own and commits on each request, waiting at most 200 ms for the
    // lock; it answers 0 when it wrote, 1 when the lock stayed taken. Row id 0, or the end of the
    // request pipe, ends it.
    ASSERT_EQ(db.Close(), kOk);
    int ask[2], answer[2];
    ASSERT_EQ(pipe(ask), 0);
    ASSERT_EQ(pipe(answer), 0);
    pid_t other = zevtest::Spawn([&] {
        // Only the parent holds the other ends: when it ends, however it ends, this one reads the end.
        close(ask[1]);
        close(answer[0]);
        Connection c;
        if (OpenDb(c, Options(false, 200)) != kOk) return 10;
        long id = 0;
        while (read(ask[0], &id, sizeof id) == sizeof id && id != 0) {
            int rc = Insert(c, id, "other", 1);
            int said = rc == kLockTimeout ? 1 : rc == kOk && c.Commit() == kOk ? 0 : 11;
            if (rc != kOk) c.Rollback();
            if (write(answer[1], &said, sizeof said) != sizeof said) return 12;
        }
        return 0;
    });
    ASSERT_GT(other, 0);
    std::vector<long> written;
    long next = 100;
    auto other_writes = [&] {
        const long id = next++;
        int said = -1;
        if (write(ask[1], &id, sizeof id) != sizeof id || read(answer[0], &said, sizeof said) != sizeof said)
            return -1;
        if (said == 0) written.push_back(id);
        return said;
    };
    ASSERT_EQ(OpenDb(db), kOk);
    ASSERT_EQ(db.Begin(), kOk);
    EXPECT_FALSE(db.InWork());
    EXPECT_EQ(other_writes(), 0) << "begin_work took the lock";
    EXPECT_EQ(Count(db, 1), 0);  // the first statement
    EXPECT_TRUE(db.InWork());
    EXPECT_EQ(other_writes(), 1) << "the unit's first statement did not take the lock";
    ASSERT_EQ(Insert(db, 1, "mine", 1), kOk);
    EXPECT_EQ(other_writes(), 1);
    ASSERT_EQ(db.Commit(), kOk);
    EXPECT_EQ(other_writes(), 0) << "the commit left the lock taken";
    // A unit that runs no statement: nothing taken, nothing to commit or roll back.
    for (bool commit : {true, false}) {
        ASSERT_EQ(db.Begin(), kOk);
        EXPECT_EQ(other_writes(), 0);
        EXPECT_EQ(commit ? db.Commit() : db.Rollback(), kOk);
        EXPECT_FALSE(db.InWork());
    }
    const long end = 0;
    EXPECT_EQ(write(ask[1], &end, sizeof end), static_cast<ssize_t>(sizeof end));
    EXPECT_EQ(zevtest::WaitChild(other), 0);
    for (int fd : {ask[0], ask[1], answer[0], answer[1]}) close(fd);
    EXPECT_EQ(Count(db, 1), 1);
    for (long id : written) EXPECT_EQ(Count(db, id), 1) << id;
    EXPECT_EQ(written.size(), 4u);
}

// A writer killed inside its unit of work leaves neither SQLite's lock nor the gate held: the writer
// queued behind it goes on, and the killed unit left nothing.
TEST_F(Db, AWriterKilledInItsUnitLeavesTheLockFree) {
    ASSERT_EQ(db.Close(), kOk);
    Gate holding;
    pid_t holder = zevtest::Spawn([&] {
        Connection c;
        if (OpenDb(c) != kOk || Insert(c, 1, "killed", 1) != kOk) return 10;
        holding.Open();
        pause();
        return 11;
    });
    ASSERT_TRUE(holding.Wait());
    pid_t waiter = zevtest::Spawn([] {
        Connection c;
        if (OpenDb(c, Options(false, 30000)) != kOk || Insert(c, 2, "waiter", 1) != kOk) return 10;
        return c.Commit() == kOk ? 0 : 11;
    });
    ASSERT_TRUE(zevtest::WaitFor([&] { return WaitsInFutex(waiter); }));
    kill(holder, SIGKILL);
    EXPECT_EQ(zevtest::WaitChild(holder), 128 + SIGKILL);
    EXPECT_EQ(zevtest::WaitChild(waiter), 0);
    ASSERT_EQ(OpenDb(db, Options(false, 2000)), kOk);
    EXPECT_EQ(Insert(db, 3, "after", 1), kOk) << db.LastError();
    EXPECT_EQ(db.Commit(), kOk);
    EXPECT_EQ(Count(db, 1), 0);
    EXPECT_EQ(Count(db, 2), 1);
    EXPECT_EQ(Count(db, 3), 1);
}

// Two connections of one thread: the second's writer waits for the busy time-out and answers -911,
// as SQLite alone answers it, instead of waiting at a gate its own thread holds.
TEST_F(Db, ASecondConnectionOfTheHoldingThreadTimesOut) {
    Connection second;
    ASSERT_EQ(OpenDb(second, Options(false, 100)), kOk);
    ASSERT_EQ(Insert(db, 1, "first", 1), kOk);
    EXPECT_EQ(Insert(second, 2, "second", 1), kLockTimeout);
    EXPECT_EQ(second.Rollback(), kOk);
    ASSERT_EQ(db.Commit(), kOk);
    EXPECT_EQ(Insert(second, 2, "second", 1), kOk) << second.LastError();
    EXPECT_EQ(second.Commit(), kOk);
    EXPECT_EQ(Count(db, 2), 1);
}

// A VFS that is SQLite's own but for the flushes of write-ahead logs: it counts them, and holds the
// first while hold_next is set, until released. Made the default for the connections a test opens
// while it lives.
class HeldLogFlush {
public:
    HeldLogFlush() {
        unix_ = sqlite3_vfs_find("unix");
        vfs_ = *unix_;
        vfs_.zName = "heldlogflush";
        vfs_.xOpen = Open;
        self_ = this;
        sqlite3_vfs_register(&vfs_, 1);
    }
    ~HeldLogFlush() {
        Release();
        sqlite3_vfs_unregister(&vfs_);
        sqlite3_vfs_register(unix_, 1);
        self_ = nullptr;
    }
    std::atomic<int> flushes{0};
    std::atomic<bool> hold_next{false};
    std::atomic<bool> holding{false};
    void Release() {
        std::lock_guard<std::mutex> lock(m_);
        released_ = true;
        cv_.notify_all();
    }

private:
    static int Open(sqlite3_vfs *, const char *name, sqlite3_file *file, int flags, int *out) {
        int rc = self_->unix_->xOpen(self_->unix_, name, file, flags, out);
        if (rc == SQLITE_OK && (flags & SQLITE_OPEN_WAL) != 0 && file->pMethods != nullptr) {
            std::lock_guard<std::mutex> lock(self_->m_);
            if (self_->real_sync_ == nullptr) {
                self_->methods_ = *file->pMethods;
                self_->real_sync_ = file->pMethods->xSync;
                self_->methods_.xSync = Sync;
            }
            file->pMethods = &self_->methods_;
        }
        return rc;
    }
    static int Sync(sqlite3_file *file, int flags) {
        HeldLogFlush &me = *self_;
        if (me.hold_next.exchange(false)) {
            me.holding = true;
            std::unique_lock<std::mutex> lock(me.m_);
            me.cv_.wait(lock, [&] { return me.released_; });
        }
        ++me.flushes;
        return me.real_sync_(file, flags);
    }
    static HeldLogFlush *self_;
    sqlite3_vfs *unix_ = nullptr;
    sqlite3_vfs vfs_{};
    sqlite3_io_methods methods_{};
    int (*real_sync_)(sqlite3_file *, int) = nullptr;
    std::mutex m_;
    std::condition_variable cv_;
    bool released_ = false;
};
HeldLogFlush *HeldLogFlush::self_ = nullptr;

// A durable commit answers once its write-ahead log is flushed, but the flush waits for the disk
// after the write lock is free: another writer commits meanwhile and reads the unit still being
// flushed. A unit that changed nothing flushes nothing.
TEST_F(Db, ADurableCommitIsFlushedAfterItsWriteLockIsFree) {
    HeldLogFlush vfs;
    Connection a, b;
    ASSERT_EQ(OpenDb(a), kOk) << a.LastError();
    ASSERT_EQ(OpenDb(b, Options(false, 2000)), kOk) << b.LastError();
    vfs.hold_next = true;
    std::atomic<int> a_rc{-1};
    std::thread first([&] {
        if (Insert(a, 1, "first", 1) == kOk) a_rc = a.Commit();
    });
    if (!zevtest::WaitFor([&] { return vfs.holding.load(); })) {
        vfs.Release();
        first.join();
        FAIL() << "the first commit was not flushed: " << a_rc.load();
    }
    EXPECT_EQ(Insert(b, 2, "second", 1), kOk) << "the first unit's flush holds the write lock: " << b.LastError();
    EXPECT_EQ(b.Commit(), kOk) << b.LastError();
    EXPECT_EQ(Count(b, 1), 1);
    EXPECT_EQ(a_rc.load(), -1) << "the first commit answered before its flush";
    vfs.Release();
    first.join();
    EXPECT_EQ(a_rc.load(), kOk) << a.LastError();
    EXPECT_EQ(vfs.flushes.load(), 2);
    ASSERT_EQ(a.Begin(), kOk);
    EXPECT_EQ(Count(a, 2), 1);
    EXPECT_EQ(a.Commit(), kOk);
    EXPECT_EQ(vfs.flushes.load(), 2) << "a unit that only read was flushed";
}

// A caller that answers for several units at once asks for their flush later: each commit ends its
// unit (another connection reads it) without a flush, and one FlushOwed flushes them all. A unit that
// only read owes nothing; Close flushes what is owed; without the request each commit flushes again.
TEST_F(Db, UnitsCommittedForALaterFlushAreFlushedTogether) {
    HeldLogFlush vfs;
    Connection a, b;
    ASSERT_EQ(OpenDb(a), kOk) << a.LastError();
    ASSERT_EQ(OpenDb(b), kOk) << b.LastError();
    a.FlushLater(true);
    EXPECT_FALSE(a.OwesFlush());
    for (long id : {1, 2}) {
        ASSERT_EQ(Insert(a, id, "later", 1), kOk) << a.LastError();
        ASSERT_EQ(a.Commit(), kOk) << a.LastError();
    }
    EXPECT_TRUE(a.OwesFlush());
    EXPECT_EQ(vfs.flushes.load(), 0);
    EXPECT_EQ(Count(b, 1), 1);
    EXPECT_EQ(Count(b, 2), 1);
    ASSERT_EQ(a.Begin(), kOk);
    EXPECT_EQ(Count(a, 1), 1);
    EXPECT_EQ(a.Commit(), kOk);
    EXPECT_EQ(a.FlushOwed(), kOk) << a.LastError();
    EXPECT_EQ(vfs.flushes.load(), 1);
    EXPECT_FALSE(a.OwesFlush());
    EXPECT_EQ(a.FlushOwed(), kOk);
    EXPECT_EQ(vfs.flushes.load(), 1) << "flushed with nothing owed";

    ASSERT_EQ(Insert(a, 3, "later", 1), kOk);
    ASSERT_EQ(a.Commit(), kOk);
    EXPECT_EQ(vfs.flushes.load(), 1);
    EXPECT_EQ(a.Close(), kOk);
    EXPECT_EQ(vfs.flushes.load(), 2) << "closed with a flush owed";

    ASSERT_EQ(Insert(b, 4, "now", 1), kOk);
    ASSERT_EQ(b.Commit(), kOk);
    EXPECT_EQ(vfs.flushes.load(), 3);
    EXPECT_FALSE(b.OwesFlush());
}

// A flush asked for later that fails answers as a commit's own would: -901, the units in the
// database, writing stopped until the stop file is removed. So does it when the flush that failed was
// a later commit's, which served the units owed as well.
TEST_F(Db, AFlushAskedForLaterThatFailsStopsWritingAsACommitsWould) {
    const std::string stop = home.path("data/t.db-flushfail");
    for (bool by_commit : {false, true}) {
        SCOPED_TRACE(by_commit ? "the flush of a later commit failed" : "the flush asked for failed");
        const long id = by_commit ? 10 : 1;
        db.FlushLater(true);
        ASSERT_EQ(Insert(db, id, "later", 1), kOk);
        EXPECT_EQ(db.Commit(), kOk) << db.LastError();
        ZevFaultArm("db.flush", 1, EIO);
        if (by_commit) {
            db.FlushLater(false);
            ASSERT_EQ(Insert(db, id + 1, "now", 1), kOk);
            EXPECT_EQ(db.Commit(), kSystemError);
            EXPECT_TRUE(db.OwesFlush());
        }
        EXPECT_EQ(db.FlushOwed(), kSystemError);
        ZevFaultReset();
        EXPECT_NE(std::string(db.LastError()).find("could not be flushed"), std::string::npos) << db.LastError();
        EXPECT_FALSE(db.OwesFlush());
        EXPECT_EQ(db.FlushOwed(), kOk) << "the failure was answered once";
        struct stat st {};
        EXPECT_EQ(stat(stop.c_str(), &st), 0);
        EXPECT_EQ(Count(db, id), 1);
        EXPECT_EQ(Insert(db, id + 2, "stopped", 1), kSystemError);
        EXPECT_EQ(db.Rollback(), kOk);
        ASSERT_EQ(unlink(stop.c_str()), 0);
        db.FlushLater(false);
        EXPECT_EQ(Insert(db, id + 2, "again", 1), kOk) << db.LastError();
        EXPECT_EQ(db.Commit(), kOk) << db.LastError();
    }
}

// Units committed for a later flush whose connection goes before that flush (the file replaced and
// the connection opened again, the connection cut and opened again, the connection closed): the
// flush made as the old connection goes fails, and FlushOwed answers that failure (once), never 0.
TEST_F(Db, AFlushOwedThatFailsAsItsConnectionGoesIsStillAnswered) {
    const std::string path = home.path("data/t.db"), stop = path + "-flushfail";
    enum class Goes { kReplaced, kCut, kClosed };
    struct Case {
        const char *what;
        Goes goes;
    } cases[] = {
        {"the file replaced, the connection opened again", Goes::kReplaced},
        {"the connection cut and opened again", Goes::kCut},
        {"the connection closed", Goes::kClosed},
    };
    long id = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ++id;
        db.FlushLater(true);
        ASSERT_EQ(Insert(db, id, "owed", 1), kOk) << db.LastError();
        ASSERT_EQ(db.Commit(), kOk) << db.LastError();
        ASSERT_TRUE(db.OwesFlush());
        switch (c.goes) {
            case Goes::kReplaced: {
                {
                    Connection other;
                    ASSERT_EQ(other.Open("t2", Options(true)), kOk);
                    ASSERT_EQ(other.ExecScript(kSchema), kOk);
                    ASSERT_EQ(other.Commit(), kOk);
                }
                for (const char *suffix : {"", "-wal", "-shm"}) unlink((path + suffix).c_str());
                ASSERT_EQ(rename(home.path("data/t2.db").c_str(), path.c_str()), 0);
                ZevFaultArm("db.flush", 1, EIO);
                EXPECT_EQ(Count(db, id), 0) << db.LastError();  // on the new file
                break;
            }
            case Goes::kCut:
                ZevFaultArm("db.drop", 1, 1);
                EXPECT_EQ(Count(db, id), -1);
                ASSERT_TRUE(db.Lost());
                ZevFaultArm("db.flush", 1, EIO);
                EXPECT_EQ(Count(db, id), 1) << db.LastError();  // opened again
                break;
            case Goes::kClosed:
                ZevFaultArm("db.flush", 1, EIO);
                EXPECT_EQ(db.Close(), kSystemError);
                break;
        }
        ZevFaultReset();
        EXPECT_TRUE(db.OwesFlush());
        EXPECT_EQ(db.FlushOwed(), kSystemError);
        EXPECT_NE(std::string(db.LastError()).find("could not be flushed"), std::string::npos) << db.LastError();
        EXPECT_FALSE(db.OwesFlush());
        EXPECT_EQ(db.FlushOwed(), kOk) << "the failure was answered once";
        struct stat st {};
        EXPECT_EQ(stat(stop.c_str(), &st), 0) << "writing goes on after a flush that failed";
        unlink(stop.c_str());
        db.FlushLater(false);
        if (!db.IsOpen()) {
            ASSERT_EQ(OpenDb(db), kOk) << db.LastError();
        }
    }
}

// A flush that fails leaves the unit in the database without knowing it is on disk: the commit
// answers -901 (and does not claim a roll back), and every writer of the database answers -901 while
// the stop file is there; readers go on. Once it is removed, writing goes on.
TEST_F(Db, AFailedFlushStopsEveryWriterUntilTheStopFileIsRemoved) {
    const std::string stop = home.path("data/t.db-flushfail");
    ZevFaultArm("db.flush", 1, EIO);
    ASSERT_EQ(Insert(db, 1, "unflushed", 1), kOk);
    EXPECT_EQ(db.Commit(), kSystemError);
    ZevFaultReset();
    EXPECT_NE(std::string(db.LastError()).find("could not be flushed"), std::string::npos) << db.LastError();
    EXPECT_EQ(std::string(db.LastError()).find("rolled back"), std::string::npos) << db.LastError();
    struct stat st {};
    ASSERT_EQ(stat(stop.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(Count(db, 1), 1) << "the unit is in the database";
    EXPECT_EQ(db.Commit(), kOk);

    Connection other;
    ASSERT_EQ(OpenDb(other), kOk);
    EXPECT_EQ(Count(other, 1), 1);
    EXPECT_EQ(Insert(other, 2, "stopped", 1), kSystemError);
    EXPECT_NE(std::string(other.LastError()).find(stop), std::string::npos) << other.LastError();
    EXPECT_EQ(other.Rollback(), kOk);
    EXPECT_EQ(Insert(db, 3, "stopped", 1), kSystemError);
    EXPECT_EQ(db.Rollback(), kOk);

    ASSERT_EQ(unlink(stop.c_str()), 0);
    EXPECT_EQ(Insert(other, 2, "again", 1), kOk) << other.LastError();
    EXPECT_EQ(other.Commit(), kOk) << other.LastError();
    EXPECT_EQ(Count(db, 2), 1);
}
#endif

TEST_F(Db, AUnitOfWorkAFailureEndedNeverCommits) {
    db.SetReopen([](Connection &c) { return OpenDb(c); });
    SetReporter(Reported);
    struct Case {
        const char *name;
        const char *site;  // fault seam
        int nth;           // the statement (or commit) it fails
        int code;          // what Commit answers
    } cases[] = {
        {"engine failure of the 1st statement", "db.statement", 1, kSystemError},
        {"engine failure of the 2nd statement", "db.statement", 2, kSystemError},
        {"lock time-out of the 2nd statement", "db.statement", 2, kLockTimeout},
        {"connection gone at the 2nd statement", "db.statement", 2, kNoConnection},
        {"failed commit", "db.commit", 1, kSystemError},
        {"connection lost at commit", "db.commit", 1, kNoConnection},
        {"connection dropped under the 1st statement", "db.drop", 1, kNoConnection},
        {"connection dropped under the 3rd statement", "db.drop", 3, kNoConnection},
    };
    long id = 100;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_reported.clear();
        const long first = ++id, second = ++id, third = ++id;
        ZevFaultArm(c.site, c.nth, std::string(c.site) == "db.drop" ? 1 : -c.code);
        ASSERT_EQ(db.Begin(), kOk);
        int rc1 = Insert(db, first, "a", 1), rc2 = Insert(db, second, "b", 1), rc3 = Insert(db, third, "c", 1);
        const int commit = db.Commit();
        ZevFaultReset();
        EXPECT_EQ(commit, c.code) << db.LastError();
        if (std::string(c.site) != "db.commit") {
            const int failed = c.nth == 1 ? rc1 : c.nth == 2 ? rc2 : rc3;
            EXPECT_EQ(failed, c.code);
            EXPECT_EQ(rc3, c.code);  // the statements after the failure do not run
        }
        EXPECT_FALSE(db.InWork());
        // The next unit of work runs, and nothing of the failed one stands.
        ASSERT_EQ(db.Begin(), kOk);
        EXPECT_EQ(Insert(db, ++id, "next", 1), kOk) << db.LastError();
        EXPECT_EQ(db.Commit(), kOk) << db.LastError();
        EXPECT_FALSE(db.Lost());
        EXPECT_EQ(Count(db, first) + Count(db, second) + Count(db, third), 0);
        EXPECT_EQ(Count(db, id), 1);
        const bool lost = c.code == kNoConnection && std::string(c.site) != "db.statement" &&
                          std::string(c.site) != "db.commit";
        if (lost) {
            ASSERT_EQ(g_reported.size(), 2u);
            EXPECT_NE(g_reported[0].find("connection lost"), std::string::npos) << g_reported[0];
            EXPECT_NE(g_reported[1].find("opened again after"), std::string::npos) << g_reported[1];
        }
    }
    // A statement that was refused and undid itself alone leaves its unit as it was.
    ASSERT_EQ(db.Begin(), kOk);
    EXPECT_EQ(Insert(db, 1, "kept", 1), kOk);
    EXPECT_EQ(Insert(db, 1, "again", 1), kDuplicateKey);
    EXPECT_EQ(Insert(db, 2, "kept", 1), kOk);
    EXPECT_EQ(db.Commit(), kOk);
    EXPECT_EQ(Count(db, 1) + Count(db, 2), 2);
    SetReporter(nullptr);
}

// While the connection cannot be opened again, statements answer -1024 at once (the attempts spaced
// by the back-off), the outage is reported once, and the first statement after it is back runs.
TEST_F(Db, ALostConnectionIsOpenedAgainWithABackOff) {
    int attempts = 0;
    bool back = false;
    db.SetReopen([&](Connection &c) {
        ++attempts;
        return back ? OpenDb(c) : kNoConnection;
    });
    SetReporter(Reported);
    g_reported.clear();
    ZevFaultArm("db.drop", 1, 1);
    EXPECT_EQ(Count(db, 1), -1);
    EXPECT_EQ(db.LastCode(), kNoConnection);
    EXPECT_TRUE(db.Lost());
    const auto start = std::chrono::steady_clock::now();
    int failures = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(400)) {
        EXPECT_EQ(Count(db, 1), -1);
        EXPECT_EQ(db.LastCode(), kNoConnection);
        ++failures;
    }
    EXPECT_GT(failures, attempts * 10);  // most statements did not try to connect
    EXPECT_GE(attempts, 2);
    EXPECT_LE(attempts, 6);              // 0, 50, 100, 200 ms: the back-off grows
    EXPECT_EQ(g_reported.size(), 1u);
    back = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // past the longest back-off
    ASSERT_EQ(db.Begin(), kOk);
    EXPECT_EQ(Insert(db, 7, "back", 1), kOk) << db.LastError();
    EXPECT_EQ(db.Commit(), kOk);
    EXPECT_FALSE(db.Lost());
    ASSERT_EQ(g_reported.size(), 2u);
    EXPECT_NE(g_reported[1].find("opened again"), std::string::npos);
    SetReporter(nullptr);
}

#ifdef ZEV_TEST_PG
// The server ends the connection (as a restart does): between units of work it is noticed before the
// next statement, which runs on a connection opened again; inside a unit of work the unit fails.
TEST_F(Db, TheServerEndingTheConnectionFailsOnlyTheUnitThatMetIt) {
    db.SetReopen([](Connection &c) { return OpenDb(c); });
    Connection admin;
    ASSERT_EQ(OpenDb(admin), kOk);
    auto end_connection = [&] {
        Stmt pid, kill;
        long backend = 0;
        ASSERT_EQ(db.Prepare(pid, "SELECT pg_backend_pid()"), kOk);
        ASSERT_EQ(pid.Fetch(), kOk);
        ASSERT_EQ(pid.Get(1, backend), kOk);
        pid.Reset();
        ASSERT_EQ(admin.Prepare(kill, "SELECT pg_terminate_backend(?)"), kOk);
        ASSERT_EQ(kill.Bind(1, backend), kOk);
        ASSERT_EQ(kill.Fetch(), kOk);
        kill.Reset();
        // The backend has ended (the server runs on this machine), and with it its end of the connection.
        ASSERT_TRUE(zevtest::WaitFor([&] { return zevtest::Alive({static_cast<pid_t>(backend)}) == 0; }));
    };
    end_connection();
    ASSERT_EQ(db.Begin(), kOk);
    EXPECT_EQ(Insert(db, 1, "after idle loss", 1), kOk) << db.LastError();
    EXPECT_EQ(db.Commit(), kOk) << db.LastError();
    ASSERT_EQ(db.Begin(), kOk);
    EXPECT_EQ(Insert(db, 2, "in the unit", 1), kOk);
    end_connection();  // read on the same connection, inside the unit
    EXPECT_EQ(Insert(db, 3, "met the loss", 1), kNoConnection);
    EXPECT_EQ(db.Commit(), kNoConnection);
    EXPECT_EQ(Count(db, 1), 1) << db.LastError();
    EXPECT_EQ(Count(db, 2) + Count(db, 3), 0);
}

// A COMMIT that went out whole and whose answer the loss of the connection swallowed is neither sent
// again nor taken as failed: the connection opened again asks the server, which carried it out.
TEST_F(Db, ACommitWhoseAnswerWasLostIsAskedAfter) {
    db.SetReopen([](Connection &c) { return OpenDb(c); });
    SetReporter(Reported);
    g_reported.clear();
    ASSERT_EQ(db.Begin(), kOk);
    ASSERT_EQ(Insert(db, 1, "committed", 1), kOk);
    ZevFaultArm("db.commit.answer", 1, 1);
    EXPECT_EQ(db.Commit(), kOk) << db.LastError();
    ZevFaultReset();
    EXPECT_EQ(Count(db, 1), 1);
    ASSERT_FALSE(g_reported.empty());
    EXPECT_NE(g_reported.back().find("it was committed"), std::string::npos) << g_reported.back();
    SetReporter(nullptr);
}
#else
// The database file removed or replaced under a running connection: the connection follows the path
// at the next unit of work (never writing on into a file nobody reads), and answers -1024 while no
// file is there.
TEST_F(Db, ARemovedOrReplacedFileIsOpenedAgainAtTheNextUnitOfWork) {
    const std::string path = home.path("data/t.db");
    ASSERT_EQ(Insert(db, 1, "old file", 1), kOk);
    ASSERT_EQ(db.Commit(), kOk);
    // Replaced: a copy made meanwhile (another row in it) renamed over the path.
    {
        Connection other;
        ASSERT_EQ(other.Open("t2", Options(true)), kOk);
        ASSERT_EQ(other.ExecScript(kSchema), kOk);
        ASSERT_EQ(Insert(other, 2, "new file", 1), kOk);
        ASSERT_EQ(other.Commit(), kOk);
    }
    for (const char *suffix : {"", "-wal", "-shm"}) unlink((path + suffix).c_str());
    ASSERT_EQ(rename(home.path("data/t2.db").c_str(), path.c_str()), 0);
    EXPECT_EQ(Count(db, 2), 1) << db.LastError();
    EXPECT_EQ(Count(db, 1), 0);
    // Removed: -1024 while it is missing, then the file that comes back.
    ASSERT_EQ(rename(path.c_str(), (path + ".away").c_str()), 0);
    ASSERT_EQ(db.Begin(), kOk);
    EXPECT_EQ(Insert(db, 3, "nowhere", 1), kNoConnection);
    EXPECT_EQ(db.Commit(), kNoConnection);
    ASSERT_EQ(rename((path + ".away").c_str(), path.c_str()), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // past the longest back-off
    ASSERT_EQ(db.Begin(), kOk);
    EXPECT_EQ(Insert(db, 3, "back", 1), kOk) << db.LastError();
    EXPECT_EQ(db.Commit(), kOk);
    EXPECT_EQ(Count(db, 3), 1);
}
#endif

// A child must not use the connection it inherited, nor open one while it carries the parent's.
TEST_F(Db, ForkedChildCannotUseOrShadowTheParentsConnection) {
    Stmt st;
    ASSERT_EQ(db.Prepare(st, "SELECT COUNT(*) FROM ACCT"), kOk);
    int rc = zevtest::RunInChild([&] {
        if (st.Fetch() != kNoConnection) return 10;
        if (db.IsOpen() || db.Commit() != kNoConnection) return 11;
        Connection mine;
        if (OpenDb(mine) != kForkedConnection) return 12;
        return 0;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(st.Fetch(), kOk);
    EXPECT_EQ(Insert(db, 5, "parent", 1), kOk);
    EXPECT_EQ(db.Commit(), kOk);
}

}  // namespace
