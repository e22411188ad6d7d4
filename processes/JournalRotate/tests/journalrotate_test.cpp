// JournalRotate on a node's business database: what a rotation moves, its messages and exit codes,
// and a rotation killed between its statements that the next run finishes without losing or
// archiving a row twice.
#include "cxx/zevdb.hpp"
#include "node.h"
#include "rotate.h"
#include "zevplat.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

// Rows of the three tables and the current name, as one text: "A=2 B=3 H=0 cur=TRANREC_A".
std::string State() {
    zevdb::Connection db;
    if (db.Open("busidb") != 0) return "no database";
    std::string s;
    for (const char *t : {"A", "B", "H"}) {
        zevdb::Stmt st;
        int rc = *t == 'A'   ? db.Prepare(st, "SELECT COUNT(*) FROM TRANREC_A")
                 : *t == 'B' ? db.Prepare(st, "SELECT COUNT(*) FROM TRANREC_B")
                             : db.Prepare(st, "SELECT COUNT(*) FROM TRANREC_HISTROY");
        long n = -1;
        if (rc == 0 && st.Fetch() == 0) st.Get(1, n);
        s += std::string(t) + "=" + std::to_string(n) + " ";
    }
    zevdb::Stmt cur;
    std::string name = "(none)";
    if (db.Prepare(cur, "SELECT TABLE_NAME FROM TRANREC_CURRENT") == 0 && cur.Fetch() == 0) cur.Get(1, name);
    return s + "cur=" + name;
}

// A node's business database with rows in the journal tables: a rows in TRANREC_A (ids from 1),
// b in TRANREC_B (ids from 100), and the control row naming current ("" for none).
zevtest::NodeOptions BusinessDatabase() {
    zevtest::NodeOptions o;
    o.mailboxes.clear();
    o.databases = zevtest::Databases::Both;
    return o;
}

struct Journal {
    zevtest::Node node{BusinessDatabase()};
    Journal(int a, int b, const char *current) {
        zevdb::Connection db;
        EXPECT_EQ(db.Open("busidb"), 0);
        for (int i = 0; i < a + b; ++i) {
            zevdb::Stmt st;
            int rc = i < a ? db.Prepare(st, "INSERT INTO TRANREC_A VALUES ('20261216', ?, 1, '000001', '1001', "
                                            "'ACC1', 500, 'B', '20261216101010')")
                           : db.Prepare(st, "INSERT INTO TRANREC_B VALUES ('20261215', ?, 2, '000001', '1001', "
                                            "NULL, 700, 'B', NULL)");
            if (rc == 0) rc = st.Bind(1, i < a ? i + 1 : 100 + i);
            if (rc == 0) rc = st.Exec();
            EXPECT_EQ(rc, 0) << db.LastError();
        }
        if (current != nullptr) {
            zevdb::Stmt st;
            int rc = db.Prepare(st, "INSERT INTO TRANREC_CURRENT VALUES (1, ?)");
            if (rc == 0) rc = st.Bind(1, current);
            if (rc == 0) rc = st.Exec();
            EXPECT_EQ(rc, 0) << db.LastError();
        }
        EXPECT_EQ(db.Commit(), 0);
    }
    zevtest::Run Rotate() const { return node.Exec("JournalRotate", {}); }
};

std::string Done(const char *was, const char *archived, bool moved) {
    std::string s = std::string("START:开始切表......\n\tSHOW:当前表为【") + was + "】\n";
    if (moved) s += std::string("\tSHOW:由表【") + archived + "】转移数据至表【TRANREC_HISTORY】\n";
    return s + "\tSUCCESS:切换表完成,切换至表【" + archived + "】\nEND:切表结束!\n";
}

TEST(JournalRotate, RotationsInARow) {
    Journal j(2, 3, "TRANREC_A");
    ASSERT_EQ(State(), "A=2 B=3 H=0 cur=TRANREC_A");
    struct Step {
        std::string out, state;
    } steps[] = {
        {Done("TRANREC_A", "TRANREC_B", true), "A=2 B=0 H=3 cur=TRANREC_B"},
        {Done("TRANREC_B", "TRANREC_A", true), "A=0 B=0 H=5 cur=TRANREC_A"},
        // Nothing to archive: the empty table passes the copy and is made current.
        {Done("TRANREC_A", "TRANREC_B", false), "A=0 B=0 H=5 cur=TRANREC_B"},
    };
    for (const Step &s : steps) {
        zevtest::Run r = j.Rotate();
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out, s.out);
        EXPECT_EQ(State(), s.state);
    }
}

TEST(JournalRotate, WithoutAControlRowArchivesTableA) {
    Journal j(2, 1, nullptr);
    zevtest::Run r = j.Rotate();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "START:开始切表......\n\tERROR：当前流水表中没有数据,SQLCODE=[100]\n"
                     "\tSHOW:当前表为【】\n\tSHOW:由表【TRANREC_A】转移数据至表【TRANREC_HISTORY】\n"
                     "\tSUCCESS:切换表完成,切换至表【TRANREC_A】\nEND:切表结束!\n");
    EXPECT_EQ(State(), "A=0 B=1 H=2 cur=TRANREC_A");
}

TEST(JournalRotate, FailuresEndNonZeroAndChangeNothing) {
    Journal j(2, 3, "TRANREC_B");
    // A row of the table to archive is in the history already: the copy fails, the run changes nothing.
    {
        zevdb::Connection db;
        ASSERT_EQ(db.Open("busidb"), 0);
        zevdb::Stmt st;
        ASSERT_EQ(db.Prepare(st, "INSERT INTO TRANREC_HISTROY SELECT * FROM TRANREC_A WHERE TRN_ID = 2"), 0);
        ASSERT_EQ(st.Exec(), 0);
        ASSERT_EQ(db.Commit(), 0);
    }
    zevtest::Run r = j.Rotate();
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find("\tERROR:切换原表数据失败:SQLCODE=[-803],sql=[INSERT INTO TRANREC_HISTROY  SELECT * FROM "
                         "TRANREC_A ]\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("SUCCESS"), std::string::npos);
    EXPECT_EQ(State(), "A=2 B=3 H=1 cur=TRANREC_B");

    // No connection: the credentials cannot be read.
    std::string ini = zevtest::ReadFile(j.node.home().path("etc/dbconfig.ini"));
    unlink(j.node.home().path("etc/dbconfig.ini").c_str());
    r = j.Rotate();
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find("START:开始切表......\n"), std::string::npos);
    EXPECT_NE(r.out.find("\t错误：数据库连接错误! \n"), std::string::npos) << r.out;
    zevtest::WriteFile(j.node.home().path("etc/dbconfig.ini"), ini, 0600);
    EXPECT_EQ(State(), "A=2 B=3 H=1 cur=TRANREC_B");
}

// A rotation killed at each point between its statements leaves the tables as they were; the next
// run archives every row once.
TEST(JournalRotate, KilledHalfWayThenRunAgain) {
    for (const char *site : {"journal-copied", "journal-emptied", "journal-switched"}) {
        Journal j(2, 3, "TRANREC_A");
        int code = zevtest::RunInChild([site] {
            FILE *out = fopen("/dev/null", "w");
            ZevFaultArm(site, 1, EIO);
            return journal::Rotate(out);
        });
        EXPECT_EQ(code, 128 + SIGKILL) << site;
        EXPECT_EQ(State(), "A=2 B=3 H=0 cur=TRANREC_A") << site;
        zevtest::Run r = j.Rotate();
        EXPECT_EQ(r.status, 0) << site << r.out;
        EXPECT_EQ(State(), "A=2 B=0 H=3 cur=TRANREC_B") << site;
    }
}

}  // namespace
