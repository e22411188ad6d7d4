// FlowEngine run as a program on a whole node: the test plays the route engine (route queue 990) and
// the recovery worker (mailbox 11) around it.
#include "zevnode.h"

#include "globle_zev30.h"
#include "kol.h"
#include "wyn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <sys/stat.h>
#include <initializer_list>
#include <unistd.h>
#include <vector>

using namespace zevnode;

namespace {

constexpr const char *kLog = kFlowLog;

// The reversal of that step as the recovery worker sends it again from its stored copy.
Message Reversal(int trnid, const char *trncode, const Fields &fields) {
    Message m = BusinessStep(trnid, trncode, fields);
    m.head().iMsgClass = MSGCLASS_REVERSAL;
    m.head().iSrcMQ = iMBWORKREV;
    m.head().Proc_status = 4;
    return m;
}

Fields Booking(const char *acct, const char *amt) { return {{"AMT", amt}, {"sAccNo", acct}}; }

// Everything written before it has been handled once the alive test written after it is logged.
void Sync(AppNode &node) { ASSERT_TRUE(node.Sync(kFlow, kLog, "main():测试系统是否活跃状态!")); }

class Flow : public ::testing::Test {
protected:
    void SetUp() override {
        node_.AddAccount("ACC001");
        flow_ = node_.StartFlow();
        ASSERT_GT(flow_, 0);
    }
    void TearDown() override {
        if (flow_ > 0) {
            EXPECT_EQ(node_.Stop(flow_, kFlow), 0);
        }
    }
    // Starts the engine again on the test plug-in testflow_hold with a booking step of amount waiting
    // in its mailbox for each of trnids (their notices due to kLink); the step of marked carries the
    // field mark set to "1".
    void StartOnWaitingSteps(std::initializer_list<int> trnids, const char *amount, int marked, const char *mark) {
        node_.Stop(flow_, kFlow);
        node_.InstallLib("testflow_hold.so", "libflow991.so");
        for (int trnid : trnids) {
            Fields fields = Booking("ACC001", amount);
            if (trnid == marked) fields.emplace_back(mark, "1");
            Message step = BusinessStep(trnid, "BUSI01", fields);
            step.head().switch_mq = kLink;
            ASSERT_EQ(node_.Write(step, kFlow, 0, 0, trnid), 0);
        }
        flow_ = node_.StartFlow();
        ASSERT_GT(flow_, 0);
    }
    AppNode node_;
    pid_t flow_ = -1;
};

TEST_F(Flow, StepsAreAnsweredToTheirRouteQueueAndCommitted) {
    struct Case {
        int trnid;
        Fields fields;
        const char *resp;
        int rows;  // booked rows of the transaction afterwards
    } cases[] = {
        {201, Booking("ACC001", "100.00"), "000", 1},
        {201, Booking("ACC001", "100.00"), "P06", 1},  // the same step again: booked already
        {202, Booking("ACC001", "12.345"), "P03", 0},  // not an amount
        {203, Booking("ACC001", "0.00"), "P03", 0},
        {204, Booking("", "1.00"), "P10", 0},
        {205, Booking("ACC001", "7"), "000", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.trnid);
        // Selection values of the step travel back with the answer.
        ASSERT_EQ(node_.Write(BusinessStep(c.trnid, "BUSI01", c.fields), kFlow, 3, 4, 4711), 0);
        Message a = node_.Read(kRoute, 15);
        ASSERT_EQ(a.rc, 0);
        const MSGHEAD &h = a.head();
        EXPECT_EQ(h.iMsgClass, MSGCLASS_REQUEST);
        EXPECT_EQ(h.lCode, 0);
        EXPECT_EQ(h.iSrcMQ, kFlow);
        EXPECT_EQ(h.iDestMQ, kRoute);
        EXPECT_EQ(h.cBusiFlag, BUSIFLAG_BUSINESS);
        EXPECT_EQ(h.Proc_step, 2);
        EXPECT_EQ(a.pri, 3);
        EXPECT_EQ(a.cls, 4);
        EXPECT_EQ(a.type, 4711);
        EXPECT_EQ(a.field("sZevRespCode"), c.resp);
        EXPECT_EQ(a.field("AMT"), c.fields[0].second);
        EXPECT_EQ(node_.JournalRows(c.trnid, "B"), c.rows);
    }
    EXPECT_EQ(node_.Debug(kLog).find("SAMPLE_JOURNAL insert"), std::string::npos);  // -803 is no error line
}

TEST_F(Flow, ReversalsAreAnsweredToTheWorkLog) {
    ASSERT_EQ(node_.Write(BusinessStep(301, "BUSI01", Booking("ACC001", "50.00")), kFlow), 0);
    ASSERT_EQ(node_.Read(kRoute, 15).field("sZevRespCode"), "000");

    // The reversal marks the row; a repeat of it is a success too.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(node_.Write(Reversal(301, "BUSI01", Booking("ACC001", "50.00")), kFlow, 0, 0, 301), 0);
        Message a = node_.Read(iMBWORKREV, 15);
        ASSERT_EQ(a.rc, 0);
        EXPECT_EQ(a.head().iMsgClass, MSGCLASS_REVANSWER);
        EXPECT_EQ(a.head().lCode, 0);
        EXPECT_EQ(a.head().iSrcMQ, kFlow);
        EXPECT_EQ(a.head().iDestMQ, iMBWORKREV);
        EXPECT_EQ(a.type, 301);
        EXPECT_EQ(a.field("sZevRespCode"), "000");
        EXPECT_EQ(node_.JournalRows(301), 1);
        EXPECT_EQ(node_.JournalRows(301, "R"), 1);
    }

    // A reversal that overtakes its step leaves a marker: the step, arriving later, cannot book.
    ASSERT_EQ(node_.Write(Reversal(302, "BUSI01", Booking("ACC001", "9.00")), kFlow), 0);
    EXPECT_EQ(node_.Read(iMBWORKREV, 15).head().iMsgClass, MSGCLASS_REVANSWER);
    EXPECT_EQ(node_.JournalRows(302, "M"), 1);
    ASSERT_EQ(node_.Write(BusinessStep(302, "BUSI01", Booking("ACC001", "9.00")), kFlow), 0);
    EXPECT_EQ(node_.Read(kRoute, 15).field("sZevRespCode"), "P06");
    EXPECT_EQ(node_.JournalRows(302, "B"), 0);
}

// A flow engine killed after a step's commit and before its answer: the restarted one reads the step
// again and answers it as it was booked, without a second booking. A step repeated by its sender, not
// by the mailbox layer, is still refused.
TEST_F(Flow, AStepReadAgainAfterItsEngineDiedIsAnsweredAsItWasBooked) {
    node_.Stop(flow_, kFlow);
    node_.InstallLib("testflow_hold.so", "libflow991.so");
    flow_ = node_.StartFlow();
    ASSERT_GT(flow_, 0);
    Fields fields = Booking("ACC001", "20.00");
    fields.emplace_back("sHold", "1");
    ASSERT_EQ(node_.Write(BusinessStep(601, "BUSI01", fields), kFlow), 0);
    zevtest::WaitFor([&] { return node_.JournalRows(601, "B") != 0; }, 15000, 10);
    ASSERT_EQ(node_.JournalRows(601, "B"), 1);  // committed; the engine stops before its answer
    node_.Kill(flow_, SIGKILL);
    EXPECT_EQ(node_.Wait(flow_), 128 + SIGKILL);
    EXPECT_TRUE(node_.Drain(kRoute).empty());

    node_.InstallLib("libflow991.so", "libflow991.so");
    flow_ = node_.StartFlow();
    ASSERT_GT(flow_, 0);
    Message a = node_.Read(kRoute, 15);
    ASSERT_EQ(a.rc, 0);
    EXPECT_EQ(a.head().lTrnid, 601);
    EXPECT_EQ(a.head().iMsgClass, MSGCLASS_REQUEST);
    EXPECT_EQ(a.field("sZevRespCode"), "000");
    EXPECT_NE(a.field("sJournalRef").find("-601-2"), std::string::npos);
    EXPECT_EQ(node_.JournalRows(601), 1);
    EXPECT_EQ(node_.CountLog(kLog, "SAMPLE_JOURNAL trn[601] step[2] booked by an earlier delivery"), 1);

    // The same step written again is a new message: refused, still one row.
    ASSERT_EQ(node_.Write(BusinessStep(601, "BUSI01", Booking("ACC001", "20.00")), kFlow), 0);
    EXPECT_EQ(node_.Read(kRoute, 15).field("sZevRespCode"), "P06");
    EXPECT_EQ(node_.JournalRows(601), 1);
    Sync(node_);
    EXPECT_TRUE(node_.Drain(kRoute).empty());
}

// Steps waiting together are committed one after another and answered after one flush of their units:
// no answer leaves while the flush is owed. An engine killed before that flush has every step it had
// not answered read again, in order, each answered as it was booked and booked once.
TEST_F(Flow, StepsWaitingTogetherAreAnsweredAfterTheirFlushAndComeAgainWhenTheEngineDies) {
    ASSERT_NO_FATAL_FAILURE(StartOnWaitingSteps({701, 702, 703}, "5.00", 703, "sHold"));
    zevtest::WaitFor([&] { return node_.JournalRows(703, "B") != 0; }, 15000, 10);
    ASSERT_EQ(node_.JournalRows(703, "B"), 1);  // the three committed; the engine stops before the flush
    EXPECT_EQ(node_.JournalRows(701, "B"), 1);
    EXPECT_EQ(node_.JournalRows(702, "B"), 1);
    EXPECT_TRUE(node_.Drain(kRoute).empty()) << "an answer left before its unit was flushed";
    node_.Kill(flow_, SIGKILL);
    EXPECT_EQ(node_.Wait(flow_), 128 + SIGKILL);

    node_.InstallLib("libflow991.so", "libflow991.so");
    flow_ = node_.StartFlow();
    ASSERT_GT(flow_, 0);
    for (int trnid : {701, 702, 703}) {
        SCOPED_TRACE(trnid);
        Message a = node_.Read(kRoute, 15);
        ASSERT_EQ(a.rc, 0);
        EXPECT_EQ(a.head().lTrnid, trnid);
        EXPECT_EQ(a.type, trnid);
        EXPECT_EQ(a.field("sZevRespCode"), "000");
        EXPECT_EQ(node_.JournalRows(trnid), 1);
        EXPECT_EQ(node_.CountLog(kLog, "SAMPLE_JOURNAL trn[" + std::to_string(trnid) +
                                           "] step[2] booked by an earlier delivery"),
                  1);
    }
    Sync(node_);
    EXPECT_TRUE(node_.Drain(kRoute).empty());
}

// The flush of steps answered together fails: none of them is answered, each gets the class-60 notice
// of a step whose commit failed, and writing stops until the stop file is removed.
TEST_F(Flow, StepsWhoseSharedFlushFailsEachGetTheRollBackNotice) {
    ASSERT_NO_FATAL_FAILURE(StartOnWaitingSteps({711, 712}, "6.00", 712, "sFailFlush"));
    for (int trnid : {711, 712}) {
        SCOPED_TRACE(trnid);
        Message n = node_.Read(kLink, 15);
        ASSERT_EQ(n.rc, 0);
        EXPECT_EQ(n.len, iMSGHEADLEN);
        EXPECT_EQ(n.head().iMsgClass, MSGCLASS_ROLLBACK);
        EXPECT_EQ(n.head().iSrcMQ, kFlow);
        EXPECT_EQ(n.head().lTrnid, trnid);
        EXPECT_EQ(n.head().lCode, -901);  // the failed flush
        EXPECT_EQ(n.type, trnid);
    }
    EXPECT_EQ(node_.CountLog(kLog, "result [-901]"), 2);
    const std::string stop = node_.home().path("data/busidb.db-flushfail");
    EXPECT_EQ(access(stop.c_str(), F_OK), 0);
    ASSERT_EQ(node_.Write(BusinessStep(713, "BUSI01", Booking("ACC001", "1.00")), kFlow, 0, 0, 713), 0);
    EXPECT_EQ(node_.Read(kRoute, 15).head().iMsgClass, MSGCLASS_ROLLBACK) << "written while writing is stopped";
    EXPECT_EQ(node_.JournalRows(713), 0);
    ASSERT_EQ(unlink(stop.c_str()), 0);
    ASSERT_EQ(node_.Write(BusinessStep(714, "BUSI01", Booking("ACC001", "1.00")), kFlow, 0, 0, 714), 0);
    EXPECT_EQ(node_.Read(kRoute, 15).field("sZevRespCode"), "000");
    Sync(node_);
    EXPECT_TRUE(node_.Drain(kRoute).empty());
    EXPECT_TRUE(node_.Drain(kLink).empty());
}

// Steps answered together whose connection is opened again before their flush: the connection is cut
// under the second step (which fails), the third opens it again, and the flush the old connection owed
// for the first fails as it goes (writing is stopped, so the third fails too). None of the steps is
// answered: each gets the class-60 notice with its reason, the first that of the failed flush.
TEST_F(Flow, StepsHeldAcrossAConnectionOpenedAgainAreNotAnsweredWhenTheOldFlushFails) {
    ASSERT_NO_FATAL_FAILURE(StartOnWaitingSteps({721, 722, 723}, "2.00", 722, "sCut"));
    struct Notice {
        int trnid;
        long code;
    } notices[] = {{722, -1024}, {723, -901}, {721, -901}};
    for (const Notice &want : notices) {
        SCOPED_TRACE(want.trnid);
        Message n = node_.Read(kLink, 15);
        ASSERT_EQ(n.rc, 0);
        EXPECT_EQ(n.len, iMSGHEADLEN);
        EXPECT_EQ(n.head().iMsgClass, MSGCLASS_ROLLBACK);
        EXPECT_EQ(n.head().lTrnid, want.trnid);
        EXPECT_EQ(n.head().lCode, want.code);
    }
    Sync(node_);
    EXPECT_TRUE(node_.Drain(kRoute).empty()) << "a step was answered whose flush failed";
    EXPECT_TRUE(node_.Drain(kLink).empty());
    EXPECT_EQ(unlink(node_.home().path("data/busidb.db-flushfail").c_str()), 0);
}

// A step that fails gets exactly one head-only class-60 notice, its reason in lCode, and no answer,
// and its unit of work is rolled back: a failing script, a script not found, and a commit the
// database refuses.
TEST_F(Flow, FailedStepsSendOneRollBackNoticeAndLeaveNoRow) {
    struct Case {
        int trnid;
        const char *trncode;
        const char *acct;
        const char *log;
        long code;
    } cases[] = {
        {401, "FAIL01", "ACC001", "事务处理处理失败 侦听邮箱号[991]", -1},
        {402, "NOPE01", "ACC001", "doFunTrn notfound aExtCode[NOPE01]BusiNum[990001]iSwitch_num[1]iMsgClass[12]", 302006},
        {403, "BUSI01", "NOSUCH", "commit_work failed SQLCODE[-530]", -530},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.trncode);
        Message step = BusinessStep(c.trnid, c.trncode, Booking(c.acct, "3.00"));
        step.head().switch_mq = kLink;  // the notice goes to the head's route queue, not to iSrcMQ
        ASSERT_EQ(node_.Write(step, kFlow, 1, 2, c.trnid), 0);
        Message n = node_.Read(kLink, 15);
        ASSERT_EQ(n.rc, 0);
        EXPECT_EQ(n.len, iMSGHEADLEN);
        EXPECT_EQ(n.head().iBodylen, 0);
        EXPECT_EQ(n.head().iMsgClass, MSGCLASS_ROLLBACK);
        EXPECT_EQ(n.head().iSrcMQ, kFlow);
        EXPECT_EQ(n.head().iDestMQ, kLink);
        EXPECT_EQ(n.head().lTrnid, c.trnid);
        EXPECT_EQ(n.head().lCode, c.code);
        EXPECT_EQ(n.type, c.trnid);
        Sync(node_);
        EXPECT_TRUE(node_.Drain(kLink).empty());
        EXPECT_TRUE(node_.Drain(kRoute).empty());
        EXPECT_EQ(node_.JournalRows(c.trnid), 0);
        EXPECT_NE(node_.Debug(kLog).find(c.log), std::string::npos);
    }
    EXPECT_NE(node_.Debug(kLog).find("ZEVMsgsend code=[302006]"), std::string::npos);

    // A reversal that fails sends its notice to the work log.
    ASSERT_EQ(node_.Write(Reversal(404, "NOPE01", Booking("ACC001", "1.00")), kFlow), 0);
    Message n = node_.Read(iMBWORKREV, 15);
    ASSERT_EQ(n.rc, 0);
    EXPECT_EQ(n.len, iMSGHEADLEN);
    EXPECT_EQ(n.head().iMsgClass, MSGCLASS_ROLLBACK);
    EXPECT_EQ(n.head().iSrcMQ, kFlow);
}

TEST_F(Flow, CommandsAndOtherClasses) {
    ASSERT_EQ(node_.Command(kFlow, 123456), 0);
    Message other = NewRequest(1, "BUSI01");
    other.head().iMsgClass = MSGCLASS_FINISHED;
    ASSERT_EQ(node_.Write(other, kFlow), 0);
    Sync(node_);
    std::string log = node_.Debug(kLog);
    EXPECT_NE(log.find("main():测试系统是否活跃状态!"), std::string::npos);
    EXPECT_NE(log.find("事务处理模块不能识别的命令！lCode[123456]"), std::string::npos);
    EXPECT_NE(log.find("事务处理模块[991]收到不可识别报文"), std::string::npos);
    EXPECT_TRUE(node_.Drain(kRoute).empty());
}

// Options and start-up failures, each with its exit code.
TEST(FlowStart, OptionsAndFailures) {
    AppNode node;
    struct {
        std::vector<std::string> args;
        int status;
        const char *err;
    } usage[] = {
        {{}, 1, "Usage:程序名称 -d <debug文件> -l <日志级别 0/1/2> -q <渠道号> -h<help>\n"},
        {{"-q", "../../tmp/x"}, 1, "Usage:程序名称 -d <debug文件>"},  // -q cannot steer the plug-in path
        {{"-q", "99x"}, 1, "Usage:程序名称 -d <debug文件>"},
        {{"-q", "1234567890"}, 1, "Usage:程序名称 -d <debug文件>"},
        {{"-q", "991", "-h"}, 255, "Usage:程序名称 -l <日志级别0/1/2> -d <调试文件名> -q <渠道号> -h<帮助> \n"},
    };
    for (const auto &u : usage) {
        zevnode::Run r = node.Exec("FlowEngine", u.args);
        EXPECT_EQ(r.status, u.status);
        EXPECT_NE(r.err.find(u.err), std::string::npos) << r.err;
    }

    // No plug-in for the text: exit 1, told by the starter.
    int status = -1;
    EXPECT_EQ(node.Start("FlowEngine", {"-q", "998", "-x"}, "bu998.debug", "", &status), -1);  // unknown options are ignored
    EXPECT_EQ(status, 1);
    EXPECT_NE(node.Debug("bu998.debug").find("加载事务处理模块动态库失败!"), std::string::npos);
    EXPECT_NE(node.Debug("bu998.debug").find("数据处理动态库[libflow998.so]打开失败,返回["), std::string::npos);

    // -d names the debug file.
    pid_t p = node.Start("FlowEngine", {"-q", "991", "-d", "myflow.debug", "-n", "x"}, "myflow.debug", "事务处理模块启动成功");
    ASSERT_GT(p, 0);
    EXPECT_EQ(node.Stop(p, kFlow), 0);
    EXPECT_NE(node.Debug("myflow.debug").find("事务处理模块定位队列[991]成功"), std::string::npos);
}

// A start that fails is told to whoever started the engine: its exit code, and one line on standard
// error that is the debug file's error line. Before, the starter ended with 0 and said nothing. The
// line is the cause of the failure also when the engine's attach first cleared what a killed reader of
// its mailbox left (its registration, the message it held): that repair is no error of the start.
TEST(FlowStart, NodeWithoutItsPartsFailsTheStartWithItsReason) {
    struct Case {
        const char *what;
        zevtest::NodeOptions options;
        const char *login_mode;  // the mode of $HOME/etc/dbconfig.ini; nullptr: as made
        int status;
        const char *line;   // in the starter's line and in the debug file
        const char *log;    // the engine's own line after it
        bool reader_killed = false;  // a reader of mailbox 991 was killed before, holding a message
    } cases[] = {
        {"segment", [] { auto o = SampleOptions(); o.segment = zevtest::Segment::None; return o; }(), nullptr, 255,
         "shmGet(key=", "事务处理模块[991]连接共享内存失败"},
        {"database", [] { auto o = SampleOptions(); o.databases = zevtest::Databases::None; return o; }(), nullptr, 1,
         "database open failed [-1]: ", "事务处理模块打开数据库失败[-1]"},
        {"login file others may write", SampleOptions(), "0620", 1,
         "database open failed [-1]: settings file=[", "refused: group or others may write it (chmod 600)"},
        {"login file others may write, after the mailbox's reader was killed", SampleOptions(), "0620", 1,
         "database open failed [-1]: settings file=[", "refused: group or others may write it (chmod 600)", true},
        {"mailbox",
         [] {
             auto o = SampleOptions();
             o.mailboxes = {{kWorkLog, "WORKREV"}, {kRoute, "ROUTE990"}};
             return o;
         }(),
         nullptr, 1, "mbid don't find: mailbox [991]", "事务处理模块定位队列[991]失败"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        AppNode node(c.options);
        if (c.login_mode != nullptr) {
            ASSERT_EQ(chmod(node.home().path("etc/dbconfig.ini").c_str(), strtol(c.login_mode, nullptr, 8)), 0);
        }
        if (c.reader_killed) {
            ASSERT_EQ(node.Write(BusinessStep(1, "BUSI01", Booking("ACC001", "1.00")), kFlow), 0);
            pid_t reader = zevtest::Spawn([] {
                std::vector<char> buf(iMAXMSGLEN + 1);
                int len = iMAXMSGLEN, type = 0;
                short src = 0, pri = 0, cls = 0;
                if (ZEVMBattach(kFlow) != 0 || ZEVMBread(buf.data(), &len, &src, &pri, &cls, &type) != 0) return 1;
                kill(getpid(), SIGKILL);  // dies attached, holding the step
                return 2;
            });
            ASSERT_EQ(zevtest::WaitChild(reader, 10000), 128 + SIGKILL);
        }
        int status = -1;
        EXPECT_EQ(node.Start("FlowEngine", {"-q", std::to_string(kFlow)}, kLog, "", &status), -1);
        EXPECT_EQ(status, c.status);
        const std::string err = zevtest::ReadFile(node.home().path("run/FlowEngine.err"));
        const std::string head = "FlowEngine: ";
        ASSERT_EQ(err.compare(0, head.size(), head), 0) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "one line: " << err;
        EXPECT_NE(err.find(c.line), std::string::npos) << err;
        const std::string log = node.Debug(kLog);
        EXPECT_NE(log.find("ERROR: " + err.substr(head.size())), std::string::npos) << "the same line: " << log;
        EXPECT_NE(log.find(c.log), std::string::npos) << log;
    }
}

// An engine that a fatal signal ends names it in its debug file (the exit status stays the signal's).
// Before, nothing was written: the file ended with the engine's last ordinary line.
TEST_F(Flow, AFatalSignalIsNamedInTheDebugFile) {
    kill(flow_, SIGABRT);
    EXPECT_EQ(node_.Wait(flow_), 128 + SIGABRT);
    flow_ = -1;
    EXPECT_NE(node_.Debug(kLog).find("ERROR: fatal signal 6 (SIGABRT): the process ends\n"), std::string::npos)
        << node_.Debug(kLog);
}

}  // namespace
