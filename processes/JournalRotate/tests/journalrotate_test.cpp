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

// A node's business database with rows in the journal tables: a rows in TRANREC_A (trace numbers
// from 1), b in TRANREC_B (from 100), and the control row naming current (nullptr: no control row).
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
            int rc = i < a ? db.Prepare(st,
                                        "INSERT INTO TRANREC_A VALUES ('ATM00001', '20261216', ?, '312600', "
                                        "'101010', '20261216', '101011', '000000000001', '6222020200112233', "
                                        "'CNY', 500, 'T00001', '0', '0', '00', '00', '20261216', 'H0000001', "
                                        "'000000990000', '1', 1797416071)")
                           : db.Prepare(st,
                                        "INSERT INTO TRANREC_B VALUES ('ATM00002', '20261215', ?, '140902', "
                                        "'090909', '20261215', '090910', '000000000002', '', 'CNY', 700, '', "
                                        "'9', ' ', 'P04', '', '', '', '', ' ', 1797325749)");
            if (rc == 0) rc = st.Bind(1, std::to_string(i < a ? i + 1 : 100 + i));
            if (rc == 0) rc = st.Exec();
            EXPECT_EQ(rc, 0) << db.LastError();
        }
        zevdb::Stmt st;
        int rc = current == nullptr ? db.Prepare(st, "DELETE FROM TRANREC_CURRENT")
                                    : db.Prepare(st, "UPDATE TRANREC_CURRENT SET TABLE_NAME = ? WHERE CTL_ID = 1");
        if (rc == 0 && current != nullptr) rc = st.Bind(1, current);
        if (rc == 0) rc = st.Exec();
        EXPECT_EQ(rc, 0) << db.LastError();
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

// The archive copies whole rows by position: the three tables have the same columns in the same
// order with the same types and key, and an archived row reads as it was written.
TEST(JournalRotate, HistoryHasTheJournalsShape) {
    Journal j(1, 0, "TRANREC_B");
    zevdb::Connection db;
    ASSERT_EQ(db.Open("busidb"), 0);
    auto shape = [&db](const char *table) {
        zevdb::Stmt st;
        std::string s = "(none)";
        int rc = db.Prepare(st,
                            "SELECT group_concat(name || ' ' || type || ' ' || \"notnull\" || ' ' || pk, ', ') "
                            "FROM pragma_table_info(?)");
        if (rc == 0) rc = st.Bind(1, table);
        if (rc == 0 && st.Fetch() == 0) st.Get(1, s);
        return s;
    };
    const std::string a = shape("TRANREC_A");
    EXPECT_NE(a.find("DEV_ID VARCHAR(8) 1 1, DEV_DATE VARCHAR(10) 1 2, DEV_TRACE VARCHAR(12) 1 3, "
                     "TRN_CODE VARCHAR(10) 1 4, DEV_TIME VARCHAR(6) 1 0"),
              std::string::npos)
        << a;
    EXPECT_EQ(shape("TRANREC_B"), a);
    EXPECT_EQ(shape("TRANREC_HISTROY"), a);

    ASSERT_EQ(j.Rotate().status, 0);
    EXPECT_EQ(State(), "A=0 B=0 H=1 cur=TRANREC_A");
    zevdb::Stmt st;
    std::string row;
    ASSERT_EQ(db.Prepare(st,
                         "SELECT DEV_ID || '|' || DEV_DATE || '|' || DEV_TRACE || '|' || TRN_CODE || '|' || "
                         "DEV_TIME || '|' || ZEV_DATE || '|' || ZEV_TIME || '|' || ZEV_TRACE || '|' || ACC_NO || "
                         "'|' || CCY || '|' || TRAN_AMT || '|' || TELLER || '|' || TRAN_STA || '|' || "
                         "ACC_COMP_FLAG || '|' || ZEV_RESP || '|' || HOST_RESP || '|' || HOST_DATE || '|' || "
                         "HOST_TRACE || '|' || AVAIL_BAL || '|' || ANS_FLAG || '|' || BEGIN_TIME FROM TRANREC_HISTROY"),
              0);
    ASSERT_EQ(st.Fetch(), 0);
    ASSERT_EQ(st.Get(1, row), 0);
    EXPECT_EQ(row,
              "ATM00001|20261216|1|312600|101010|20261216|101011|000000000001|6222020200112233|CNY|500|"
              "T00001|0|0|00|00|20261216|H0000001|000000990000|1|1797416071");  // the marks and begin time go along
}

TEST(JournalRotate, WithoutAControlRowArchivesTableA) {
    Journal j(2, 1, nullptr);
    zevtest::Run r = j.Rotate();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out,
              "START:开始切表......\n\tERROR：当前流水表中没有数据,SQLCODE=[100]\n"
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
        ASSERT_EQ(db.Prepare(st, "INSERT INTO TRANREC_HISTROY SELECT * FROM TRANREC_A WHERE DEV_TRACE = '2'"), 0);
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
