// NodeWatch on a node: what it stores from the monitor mailbox, what it skips, how it stops.
#include "cxx/zevdb.hpp"
#include "node.h"
#include "zevtest.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>

namespace {

// The mailbox that NodeWatch reads in these tests: the node registers it as MONSYS, and each
// message below is written to it.
constexpr short kMon = 16;

// Each test gets its own node with a platform database and a running NodeWatch. A test sends a
// message, calls Sync, then checks the outcome through Count on the tables and Lines on the log.
// Without the Sync in between, the checks would race with the daemon.
class NodeWatchTest : public ::testing::Test {
protected:
    NodeWatchTest()
        : node_({.mailboxes = {{kMon, "MONSYS"}, {11, "WORKREV"}},
                 .databases = zevtest::Databases::Platform,
                 .debug_file = "test.debug",
                 .env = {}}) {
        // Runs after node_ is built. The log file named here is the one Lines and Log read.
        pid_ = node_.Launch("NodeWatch", {"-d", "nw.debug", "-l", "2"});
    }
    // Waits until NodeWatch has handled everything sent before (an alive test behind it).
    void Sync() {
        ASSERT_EQ(node_.Command(kMon, 410001), 0);
        ++alive_;
        // The log keeps earlier answers, so the wait is for the running total: the second Sync
        // needs two lines, and the line of the first cannot satisfy it.
        ASSERT_TRUE(zevtest::WaitFor([&] { return Lines("测试系统是否活跃状态") >= alive_; }, 10000, 5)) << Log();
    }
    int Lines(const std::string &text) const { return node_.CountLog("nw.debug", text); }
    std::string Log() const { return node_.Debug("nw.debug"); }
    void Send(zevtest::Message &m) { ASSERT_EQ(zevtest::Send(m, kMon), 0); }
    // COUNT(*) of a query with text arguments, in a session of its own.
    long Count(zevdb::Sql sql, const std::vector<std::string> &args = {}) {
        zevdb::Connection c;
        // EXPECT, not ASSERT: the ASSERT macros return without a value and do not compile in a
        // function that returns long.
        EXPECT_EQ(c.Open("zevdb"), 0);
        zevdb::Stmt st;
        EXPECT_EQ(c.Prepare(st, sql), 0) << c.LastError();
        // SQL parameters count from 1, the vector from 0.
        for (size_t i = 0; i < args.size(); i++) st.Bind(static_cast<int>(i + 1), args[i]);
        // No COUNT(*) gives -1, so a count that was never read cannot pass for an empty table.
        long n = -1;
        EXPECT_EQ(st.Fetch(), 0) << c.LastError();
        st.Get(1, n);
        return n;
    }
    zevtest::Node node_;
    pid_t pid_ = -1;
    int alive_ = 0;
};

TEST_F(NodeWatchTest, TracesAreStoredOnlyWithTheTraceFlagAndNotFromTheWorkLog) {
    struct tm t {};
    // 2013-12-31 23:59:59 local time: years count from 1900, months from 0. With tm_isdst at -1
    // mktime works out daylight saving itself. The query at the end expects this time as
    // 20131231235959.
    t.tm_year = 113, t.tm_mon = 11, t.tm_mday = 31, t.tm_hour = 23, t.tm_min = 59, t.tm_sec = 59, t.tm_isdst = -1;
    const time_t at = mktime(&t);
    // A trace is the head of a message alone, as the ingress servers send it: its iBodylen still
    // gives the body the message had.
    struct Case {
        // rows and unknown_lines are running totals, not counts per case. Source 11 leaves the
        // rows at 1 and logs nothing; flag 0 also stores nothing but logs one unknown message; the
        // last case brings the rows to 2.
        short flag, src;
        long rows;
        int unknown_lines;
        bool head_only;
    } cases[] = {{1, 5, 1, 0, false}, {1, 11, 1, 0, false}, {0, 5, 1, 1, false}, {1, 6, 2, 1, true}};
    for (const auto &c : cases) {
        zevtest::Message m;
        m.head().iMsgClass = 94;
        m.head().iTraceFlag = c.flag;
        m.head().iSrcMQ = c.src;
        m.head().iDestMQ = 19;
        m.head().AP_node = 2;
        m.head().lTrnid = 4711;
        m.head().iInModuleTime = at;
        m.head().iInModulemmTime = 250;
        m.head().iCostTime = 1500;
        snprintf(m.head().aTrncode, sizeof m.head().aTrncode, "%s", "CWD001");
        if (c.head_only) {
            m.set("sZevRespCode", "00");
            // Makes sure the head announces a body; otherwise the short write below would be an
            // ordinary message without one.
            ASSERT_GT(m.head().iBodylen, 0);
            ASSERT_EQ(ZEVMBwrite(m.data(), iMSGHEADLEN, kMon, 0, 0, 0), 0);
        } else {
            Send(m);
        }
        Sync();
        EXPECT_EQ(Count("SELECT COUNT(*) FROM M09_Module_Time"), c.rows) << c.flag << "/" << c.src;
        EXPECT_EQ(Lines("不能识别的报文"), c.unknown_lines);
    }
    // Two rows are stored by now, alike but for their source. SRC_MQ = 5 picks that of the first
    // case, hence 1.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM M09_Module_Time WHERE IN_TIME = ? AND COST_USEC = 1500 AND IN_USEC = 250 "
                    "AND TRNID = 4711 AND TRNCODE = ? AND AP_NODE = 2 AND SRC_MQ = 5 AND DEST_MQ = 19",
                    {"20131231235959", "CWD001"}),
              1);
}

TEST_F(NodeWatchTest, ASystemReportUpdatesItsRowOrMakesIt) {
    // Only value2 differs between calls, so the second report meets the row the first one made.
    auto report = [&](const std::string &value2) {
        zevtest::Message m;
        m.head().iMsgClass = 95;
        m.head().lCode = 90001;
        m.set("ip", "10.1.2.3").set("big_cat_id", "7").set("small_cat_id", "disk").set("rec_time", "20260101120000");
        m.set("value1", "0.5").set("value2", value2);
        Send(m);
        Sync();
    };
    report("first");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM M09_System_Report WHERE VALUE2 = ?", {"first"}), 1);
    report("second");
    // Still one row: the second report replaced the value and added nothing.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM M09_System_Report"), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM M09_System_Report WHERE VALUE2 = ? AND IP = ? AND BIG_CAT_ID = 7 AND VALUE1 = 0.5",
                    {"second", "10.1.2.3"}),
              1);
    EXPECT_EQ(Lines("保存到数据库失败"), 0) << Log();
}

TEST_F(NodeWatchTest, AQueueReportIsCommittedWithTheNodeOfItsHead) {
    zevtest::Message m;
    m.head().iMsgClass = 95;
    m.head().lCode = 90003;
    m.head().AP_node = 3;
    m.set("branch_code", "0100000001234").set("mq_id", "603").set("report_datetime", "20260101120000");
    m.set("report_duration", "60").set("trans_pend", "2").set("trans_recv", "40").set("trans_sent", "38");
    Send(m);
    Sync();
    // The branch code is sent with 13 characters, and the row is found under the first nine:
    // 0100000001234 becomes 010000000. The node, 3, is set only in the head.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM M09_Mq_Report WHERE BRANCH_CODE = ? AND AP_NODE = 3 AND MQ_ID = 603 AND "
                    "REPORT_DURATION = 60 AND TRANS_PEND = 2 AND TRANS_RECV = 40 AND TRANS_SENT = 38",
                    {"010000000"}),
              1)
        << Log();
}

TEST_F(NodeWatchTest, OtherMessagesAreSkipped) {
    struct Case {
        short cls;
        long code;
        const char *line;  // "" none
    } cases[] = {
        {12, 0, ""},
        {95, 90002, "不能识别的命令！lCode[90002]"},
        {50, 410009, "不能识别的lcode命令！lCode[410009]"},
        {50, 410005, ""},
    };
    for (const auto &c : cases) {
        zevtest::Message m;
        m.head().iMsgClass = c.cls;
        m.head().lCode = c.code;
        Send(m);
        Sync();
        if (*c.line) {
            EXPECT_EQ(Lines(c.line), 1) << Log();
        }
    }
    // This command has its body fields written to the log, one line each, and stores nothing.
    zevtest::Message m;
    m.head().iMsgClass = 50;
    m.head().lCode = 410006;
    m.set("proc_id", "12345").set("proc_prid", "1");
    Send(m);
    Sync();
    EXPECT_EQ(Lines("410006 proc_id = 12345"), 1);
    EXPECT_EQ(Lines("410006 proc_prid = 1"), 1);
    // A Sync followed every message, so a row stored by mistake would be visible by now.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM M09_Module_Time"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM M09_System_Report"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM M09_Mq_Report"), 0);
    EXPECT_EQ(Lines("ERROR"), 0) << Log();
}

TEST_F(NodeWatchTest, TheStopCommandAndSigtermEndItWithZero) {
    EXPECT_EQ(node_.Stop(pid_, kMon), 0) << Log();
    pid_t second = node_.Launch("NodeWatch", {"-d", "nw.debug"});
    // Besides counting an answer, this shows that the second NodeWatch is up and reading its
    // mailbox. A SIGTERM during its start could arrive before it is ready to log the signal and
    // end with 0.
    Sync();
    node_.Kill(second, SIGTERM);
    EXPECT_EQ(node_.Wait(second), 0);
    EXPECT_EQ(Lines("收到信号[SIGTERM] [NodeWatch:"), 1) << Log();
}

TEST_F(NodeWatchTest, HelpPrintsTheUsage) {
    auto r = node_.Exec("NodeWatch", {"-h"});
    // An exit code of -1 reaches the parent as 255, its low eight bits.
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Usage:NodeWatch  -d<调试文件名> -l <日志级别0/1/2 > -h<help>\n");
}

}  // namespace
