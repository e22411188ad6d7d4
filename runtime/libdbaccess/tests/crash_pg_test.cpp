// A PostgreSQL server that crashes while a COMMIT is on its way: the unit whose answer the crash
// swallowed is answered as the server kept it, once the server is back, from the mark the unit
// wrote; and the table of those marks, made beforehand for a login that may not make tables. The
// server here flushes its commits (fsync on), so that what it has not flushed is lost in the crash.
// The COMMIT is held inside the server by a lock the test holds (the table's deferred foreign key is
// checked at COMMIT, before the commit's record is written, and waits for the row the test holds), and
// the crash lands there.
#include "cxx/zevdb.hpp"
#include "zevtest.h"

#include <gtest/gtest.h>

#include "pgenv.h"

#include <csignal>
#include <string>
#include <unistd.h>

namespace {

using namespace zevdb;

class DurablePg : public ::testing::Environment {
public:
    void SetUp() override {
        if (zevtest::PgServer::BinDir().empty()) GTEST_SKIP() << "the PostgreSQL server binaries are not installed";
        std::string why = zevtest::StartPg(true);
        if (!why.empty()) FAIL() << why;
    }
    void TearDown() override { zevtest::StopPg(); }
};

const auto *const g_server = ::testing::AddGlobalTestEnvironment(new DurablePg);

std::string g_db;

int OpenDb(Connection &c, bool create = false, const Credentials &cred = zevtest::Pg()->credentials()) {
    OpenOptions o;
    o.create = create;
    o.busy_timeout_ms = 10000;
    return c.Open(g_db, o, &cred);
}

int Insert(Connection &c, long id) {
    Stmt st;
    int rc = c.Prepare(st, "INSERT INTO T (ID) VALUES (?)");
    if (rc == kOk) rc = st.Bind(1, id);
    return rc == kOk ? st.Exec() : rc;
}

long One(Connection &c, Sql sql) {
    Stmt st;
    long v = -1;
    if (c.Prepare(st, sql) != kOk || st.Fetch() != kOk || st.Get(1, v) != kOk) return -1;
    return v;
}

// Writes the numbers a child reports to its parent, and reads them there.
class Pipe {
public:
    Pipe() { EXPECT_EQ(pipe(fd_), 0); }
    ~Pipe() {
        close(fd_[0]);
        if (fd_[1] >= 0) close(fd_[1]);
    }
    void Put(long v) { EXPECT_EQ(write(fd_[1], &v, sizeof v), static_cast<ssize_t>(sizeof v)); }
    // In the reader, once the writer is forked: the writer's end ends the reads.
    void Forked() {
        close(fd_[1]);
        fd_[1] = -1;
    }
    long Get() {
        long v = -1;
        return read(fd_[0], &v, sizeof v) == static_cast<ssize_t>(sizeof v) ? v : -1;
    }

private:
    int fd_[2];
};

// A unit of work inserts row 1 and sends COMMIT; the server holds the commit (its foreign key check
// waits for the row the test holds) and is killed there, so the unit's records never reach the disk
// and the server, started again, hands the unit's transaction id to a transaction that inserts row 2
// and commits. The committer is stopped meanwhile; let go, it asks what became of its unit. Its commit
// must answer what the database holds: row 1 is not there, so the commit failed, whatever that reused
// id's transaction did.
TEST(ServerCrash, ACommitTheCrashSwallowedIsAnsweredAsTheServerKeptIt) {
    g_db = zevtest::PgDatabase("crash");
    {
        Connection c;
        ASSERT_EQ(OpenDb(c, true), kOk) << c.LastError();
        // The commit gate: every row of T refers to row 1 of G, checked at COMMIT (a deferred foreign
        // key), and the check waits while another unit holds that row for update.
        ASSERT_EQ(c.ExecScript("CREATE TABLE G (ID INTEGER NOT NULL PRIMARY KEY);"
                               "INSERT INTO G (ID) VALUES (1);"
                               "CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, GATE INTEGER DEFAULT 1 NOT NULL "
                               "REFERENCES G (ID) DEFERRABLE INITIALLY DEFERRED)"),
                  kOk)
            << c.LastError();
        ASSERT_EQ(c.Commit(), kOk);
    }
    Pipe from, go;
    const pid_t committer = zevtest::Spawn([&] {
        go.Forked();
        Connection c;
        if (OpenDb(c) != kOk) return 10;
        c.SetReopen([](Connection &again) { return OpenDb(again); });
        from.Put(1);
        if (go.Get() != 1) return 13;
        if (c.Begin() != kOk || Insert(c, 1) != kOk) return 12;
        from.Put(One(c, "SELECT txid_current()"));
        from.Put(c.Commit());
        return 0;
    });
    from.Forked();
    ASSERT_EQ(from.Get(), 1) << "the committer could not open (it ended with " << zevtest::WaitChild(committer) << ")";
    // The gate is held before the committer writes; and from then on nothing of the server writes its
    // log to the disk in the background (the processes that would are stopped until the crash): what
    // the unit wrote is lost with the crash, its transaction id too.
    Connection gate, watch;
    ASSERT_EQ(OpenDb(gate), kOk) << gate.LastError();
    ASSERT_EQ(OpenDb(watch), kOk) << watch.LastError();
    ASSERT_EQ(gate.Begin(), kOk) << gate.LastError();
    ASSERT_EQ(One(gate, "SELECT ID FROM G WHERE ID = 1 FOR UPDATE"), 1) << gate.LastError();
    {
        Stmt st;
        ASSERT_EQ(watch.Prepare(st, "SELECT pid FROM pg_stat_activity WHERE backend_type IN "
                                    "('walwriter', 'background writer', 'checkpointer', 'autovacuum launcher')"),
                  kOk)
            << watch.LastError();
        int stopped = 0;
        for (long pid = 0; st.Fetch() == kOk && st.Get(1, pid) == kOk; ++stopped) ASSERT_EQ(kill(static_cast<pid_t>(pid), SIGSTOP), 0);
        ASSERT_EQ(stopped, 4) << watch.LastError();
    }
    go.Put(1);
    const long xid = from.Get();
    ASSERT_GT(xid, 0) << "the committer could not write (it ended with " << zevtest::WaitChild(committer) << ")";
    ASSERT_TRUE(zevtest::WaitFor(
        [&] {
            return One(watch, "SELECT COUNT(*) FROM pg_stat_activity WHERE query = 'COMMIT' AND state = 'active' AND "
                              "wait_event_type = 'Lock'") == 1;
        },
        15000, 10))
        << "the COMMIT never came to wait at the gate";
    ASSERT_EQ(kill(committer, SIGSTOP), 0);
    ASSERT_FALSE(zevtest::Pg()->Kill().empty());
    ASSERT_EQ(zevtest::Pg()->Restart(), "");

    // The transaction ids the crash swallowed are handed out again (the gate's came before the unit's):
    // the one that gets the unit's inserts row 2 and commits.
    Connection next;
    ASSERT_EQ(OpenDb(next), kOk) << next.LastError();
    long reused = 0;
    for (;;) {
        ASSERT_EQ(next.Begin(), kOk);
        ASSERT_EQ(Insert(next, 2), kOk) << next.LastError();
        reused = One(next, "SELECT txid_current()");
        if (reused >= xid) break;
        ASSERT_EQ(next.Rollback(), kOk) << next.LastError();
    }
    ASSERT_EQ(next.Commit(), kOk) << next.LastError();
    ASSERT_EQ(reused, xid) << "the crash did not swallow the unit's transaction id: the server did not hand it out again";

    ASSERT_EQ(kill(committer, SIGCONT), 0);
    const long answered = from.Get();
    EXPECT_EQ(zevtest::WaitChild(committer), 0);
    const long kept = One(next, "SELECT COUNT(*) FROM T WHERE ID = 1");
    ASSERT_GE(kept, 0) << next.LastError();
    EXPECT_EQ(answered == kOk, kept == 1) << "the commit answered " << answered << "; row 1 is "
                                          << (kept == 1 ? "there" : "not there") << " (transaction " << xid
                                          << ", the next one after the restart " << reused << ")";
    EXPECT_EQ(One(next, "SELECT COUNT(*) FROM T WHERE ID = 2"), 1);
}

// The table of unit marks made beforehand (here by the database's owner, handed to the login): a
// login that may not create tables in the database opens it and commits its units with their marks.
TEST(ServerCrash, ALoginThatMayNotCreateTablesWritesItsMarksInATableMadeBeforehand) {
    g_db = zevtest::PgDatabase("marks");
    {
        Connection owner;
        ASSERT_EQ(OpenDb(owner, true), kOk) << owner.LastError();
        ASSERT_EQ(owner.ExecScript("CREATE ROLE zevteller LOGIN PASSWORD 'teller-pw';"
                                   "CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY);"
                                   "ALTER TABLE T OWNER TO zevteller;"
                                   "ALTER TABLE ZEV_UNIT_MARK OWNER TO zevteller"),
                  kOk)
            << owner.LastError();
        ASSERT_EQ(owner.Commit(), kOk) << owner.LastError();
    }
    Connection teller;
    ASSERT_EQ(OpenDb(teller, false, Credentials{"zevteller", "teller-pw"}), kOk) << teller.LastError();
    EXPECT_NE(teller.ExecScript("CREATE TABLE U (ID INTEGER)"), kOk) << "the login may create tables";
    ASSERT_EQ(teller.Rollback(), kOk);
    ASSERT_EQ(teller.Begin(), kOk);
    ASSERT_EQ(Insert(teller, 1), kOk) << teller.LastError();
    ASSERT_EQ(teller.Commit(), kOk) << teller.LastError();
    EXPECT_EQ(One(teller, "SELECT COUNT(*) FROM T"), 1);
    EXPECT_EQ(One(teller, "SELECT COUNT(*) FROM ZEV_UNIT_MARK"), 2) << "the owner's unit and the login's";
}

}  // namespace
