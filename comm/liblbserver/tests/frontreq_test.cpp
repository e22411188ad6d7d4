// The request steps of every front server over a socket pair: the head of a new request, the
// per-device log switch, the trace sampling, and the answer, "NOT DATA !", time-out and iEndflag 2
// paths with their notices.
#include "frontnode.h"
#include "frontreq.h"
#include "kolsys.h"
#include "mailbox.h"
#include "wyn.h"
#include "zevsock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <ctime>
#include <sys/socket.h>

namespace {

using lbtest::FrontNode;
using lbserver::Outcome;
using lbserver::ReqSettings;

// A connected socket pair standing in for a device connection: the tests write and read at fd[0]
// as the device and hand fd[1] to ServeRequest. Both ends start at -1, so the destructor closes
// only what socketpair really opened.
struct Pair {
    Pair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd), 0); }
    ~Pair() {
        for (int f : fd)
            if (f >= 0) close(f);
    }
    bool Send(const std::string &body) {
        // The sixteen zero bytes lie behind the body in the buffer and are not counted in the
        // length passed to TCPWrite.
        std::string buf = body + std::string(16, '\0');
        return TCPWrite('2', fd[0], buf.data(), static_cast<short>(body.size())) == 0;
    }
    std::string Receive() {
        std::vector<char> buf(iMSGBUFSIZE);
        short len = 0;
        if (TCPRead('2', iMAXBODYLEN, fd[0], &len, buf.data(), 2) < 0) return "<none>";
        return std::string(buf.data(), len);
    }
    int fd[2] = {-1, -1};
};

// Settings for a request that is only forwarded: ServeRequest returns Forwarded without an answer,
// and the test itself takes the message out of the mailbox.
ReqSettings Async() {
    ReqSettings s;
    s.sync = false;
    s.notice = false;
    return s;
}

// Without a balanced node the request lands in the channel's mailbox, and the head is checked
// field by field as a receiver would find it there.
TEST(FrontRequest, TheNewHeadOfAChannelPort) {
    FrontNode node(0, '4', '2');
    Pair p;
    ASSERT_TRUE(p.Send("REQ one"));
    lbserver::Request r;
    long before = time(nullptr);
    ASSERT_EQ(lbserver::ServeRequest(p.fd[1], node.port(), "10.8.1.7", Async(), r), Outcome::Forwarded);
    zevtest::Message m = zevtest::Take(lbtest::kChnlMb, 5);
    ASSERT_EQ(m.rc, 0);
    const MSGHEAD &h = m.head();
    EXPECT_EQ(m.body(), "REQ one");
    EXPECT_EQ(m.cls, 0);
    // The mailbox type, the head's ilType and the serial must agree.
    EXPECT_EQ(m.type, h.lTrnid);
    EXPECT_EQ(h.lTrnid, 300000001);
    EXPECT_EQ(h.ilPri, 0);
    EXPECT_EQ(h.ilClass, 0);
    EXPECT_EQ(h.ilType, h.lTrnid);
    EXPECT_EQ(h.switch_mq, 0);
    EXPECT_EQ(h.iHostType, 0);
    EXPECT_EQ(h.AP_node, lbtest::kApNo);  // AP_NODE_ID
    EXPECT_EQ(h.BAL_node, 3);
    EXPECT_EQ(h.iTrn_status, 0);
    EXPECT_STREQ(h.Dev_IP, "10.8.1.7");
    EXPECT_EQ(h.Dev_port, static_cast<short>(node.tcp()));
    EXPECT_EQ(h.Dev_type, '4');
    EXPECT_EQ(h.Back_port, 9002);
    // The clock may tick between the two readings, so the start time has only a lower bound; the
    // next check ties the second start time to it exactly.
    EXPECT_GE(h.lBegintime, before);
    EXPECT_EQ(h.lBalBegintime, h.lBegintime);
    EXPECT_EQ(h.iTrnOverTime, 3);
    EXPECT_EQ(h.iComMQ, lbtest::kPortMb);
    EXPECT_EQ(h.iBegin_MQ_id, lbtest::kChnlMb);
    EXPECT_EQ(h.iSrcMQ, lbtest::kPortMb);
    EXPECT_EQ(h.iDestMQ, lbtest::kChnlMb);
    EXPECT_EQ(h.iTraceFlag, 0);
    EXPECT_EQ(h.Proc_step, 1);
    EXPECT_EQ(h.iMsgClass, 11);
    EXPECT_EQ(h.iMsgFormat, 1);
    // "REQ one" is 7 bytes; the head is not counted.
    EXPECT_EQ(h.iBodylen, 7);
    EXPECT_EQ(h.cBusiFlag, '5');
    EXPECT_EQ(h.lCode, 0);
    EXPECT_EQ(h.iCommEndFlag, 0);
}

// The message goes to the application node's mailbox instead of the channel's, while iBegin_MQ_id
// still names the channel's.
TEST(FrontRequest, ABalancedPortWritesToTheChosenNodeWithItsOwnClass) {
    FrontNode node(1, '2', '2');
    Pair p;
    ASSERT_TRUE(p.Send("REQ two"));
    lbserver::Request r;
    ASSERT_EQ(lbserver::ServeRequest(p.fd[1], node.port(), "10.8.1.7", Async(), r), Outcome::Forwarded);
    zevtest::Message m = zevtest::Take(lbtest::kApMb, 5);
    ASSERT_EQ(m.rc, 0);
    EXPECT_EQ(m.cls, 3);  // ComBal_id
    EXPECT_EQ(m.head().ilClass, 3);
    EXPECT_EQ(m.head().AP_node, lbtest::kApNo);
    EXPECT_EQ(m.head().iDestMQ, lbtest::kApMb);
    EXPECT_EQ(m.head().iBegin_MQ_id, lbtest::kChnlMb);
    // Nobody answers this request, so the place it took at the node stays taken.
    EXPECT_EQ(ptrApStruct->ApCfg[0].pend_num, 1);
    // With class value 0 always (kind '4'), the same port writes class 0.
    ReqSettings s = Async();
    s.class_always0 = true;
    ASSERT_TRUE(p.Send("REQ three"));
    ASSERT_EQ(lbserver::ServeRequest(p.fd[1], node.port(), "10.8.1.7", s, r), Outcome::Forwarded);
    EXPECT_EQ(zevtest::Take(lbtest::kApMb, 5).cls, 0);
}

TEST(FrontRequest, TheLogSwitchFollowsTheDevice) {
    FrontNode node(0, '4', '2');
    node.Rows("INSERT INTO M02_Debug_Config VALUES ('10.9.0.1', 1, 1)");
    ASSERT_EQ(Init_BalComm(), 0);  // the log-level table again, with the new row
    node.port()->dev_port = static_cast<uint16_t>(node.tcp());
    struct Case {
        const char *ip;
        short level, flag;
        const char *file;
    } cases[] = {
        {"10.8.1.7", 2, 0, "10_8_1_7"},  // DbgSep 0: its own file
        {"10.9.0.1", 1, 1, ""},          // DbgSep 1: the process's file
        {"192.168.3.4", 0, 0, ""},       // no row: logging off
    };
    for (const Case &c : cases) {
        // A fresh pair for each address, so no bytes of one case can reach the next.
        Pair p;
        ASSERT_TRUE(p.Send("REQ"));
        lbserver::Request r;
        ASSERT_EQ(lbserver::ServeRequest(p.fd[1], node.port(), c.ip, Async(), r), Outcome::Forwarded);
        zevtest::Message m = zevtest::Take(lbtest::kChnlMb, 5);
        ASSERT_EQ(m.rc, 0) << c.ip;
        EXPECT_EQ(m.head().iLogLevel, c.level) << c.ip;
        EXPECT_EQ(m.head().iLogFlag, c.flag) << c.ip;
        EXPECT_STREQ(m.head().sLogFileName, c.file) << c.ip;
    }
    // The log level and file name are globals of the process and ServeRequest runs inside it, so
    // they are put back for the tests that follow.
    igLogLevel = igLogLevel_src;
    memcpy(sgDebugFile, sgDebugFile_src, sizeof sgDebugFile);
}

// A device's own record has no field names to mask a PIN block by: at level 2 the server writes its
// length, never its bytes (neither as text nor in hex).
TEST(FrontRequest, ADevicesRecordIsNotDumpedAtLevelTwo) {
    // These locals hide the names of the same spelling used in the test above; they are filled
    // before the node is built and restored at the end.
    const int igLogLevel_src = igLogLevel;
    char sgDebugFile_src[sizeof sgDebugFile];
    memcpy(sgDebugFile_src, sgDebugFile, sizeof sgDebugFile);
    FrontNode node(0, '4', '2');
    const std::string pinblock = "9F3A61C07E25B4D8";
    Pair p;
    // "TPIN" and the 16 characters of the block make 20 bytes, the length the log line below must
    // show.
    ASSERT_TRUE(p.Send("TPIN" + pinblock));
    lbserver::Request r;
    ASSERT_EQ(lbserver::ServeRequest(p.fd[1], node.port(), "10.8.1.7", Async(), r), Outcome::Forwarded);
    ASSERT_EQ(zevtest::Take(lbtest::kChnlMb, 5).rc, 0);
    std::string all;
    // Every file of the debug directory is searched, so the result doesn't depend on which file
    // the server wrote to.
    for (const auto &e : std::filesystem::directory_iterator(node.node().home().debug("")))
        all += zevtest::ReadFile(e.path().string());
    // Without this check the test would also pass if nothing had been logged at all.
    EXPECT_NE(all.find("recive form"), std::string::npos) << "the device's level 2 was not reached";
    EXPECT_NE(all.find("报文体[20]字节"), std::string::npos) << all;
    // Blanks are dropped and letters raised, so a dump such as "39 46 33 41" is found as
    // "39463341" in either case.
    std::string packed;
    for (char c : all)
        if (c != ' ') packed += static_cast<char>(toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(packed.find("9F3A61C0"), std::string::npos) << all;
    // 39 46 33 41 are the ASCII codes of "9F3A", the start of the block.
    EXPECT_EQ(packed.find("39463341"), std::string::npos) << all;
    igLogLevel = igLogLevel_src;
    memcpy(sgDebugFile, sgDebugFile_src, sizeof sgDebugFile);
}

TEST(FrontRequest, OneRequestPerTraceIntervalCarriesTheFlag) {
    FrontNode node(0, '4', '2');
    node.port()->iTraceFlag = 1;
    node.port()->iTracebtw = 60;
    // Counted from 0, the 60 second interval is long over, so the first request is flagged; the
    // second follows at once and falls inside the new interval.
    node.port()->iTraceBgTime = 0;
    Pair p;
    int flags[2];
    for (int &f : flags) {
        ASSERT_TRUE(p.Send("REQ"));
        lbserver::Request r;
        ASSERT_EQ(lbserver::ServeRequest(p.fd[1], node.port(), "1.2.3.4", Async(), r), Outcome::Forwarded);
        zevtest::Message m = zevtest::Take(lbtest::kChnlMb, 5);
        f = m.head().iTraceFlag;
        if (f) {
            // The flagged request also moves the port's interval start, and its head carries that
            // same time.
            EXPECT_EQ(m.head().iInModuleTime, node.port()->iTraceBgTime);
        }
    }
    EXPECT_EQ(flags[0], 1);
    EXPECT_EQ(flags[1], 0);
}

TEST(FrontRequest, TheAnswerPathsAndTheirNotices) {
    FrontNode node(1, '2', '2');
    // The NONE case runs into this limit; the SLEEP300 cases must be answered within it, as they
    // expect AnswerFail and not Timeout.
    node.port()->Trnovtm = 1;
    node.StartAp();
    // ServeRequest runs in the test process here, not in a started server, so the test attaches to
    // the port's mailbox itself and detaches at the end.
    ASSERT_EQ(ZEVMBattach(lbtest::kPortMb), 0);
    struct Case {
        const char *body;
        bool leave;  // the device closes before its answer
        Outcome outcome;
        const char *device_gets;
        int notice;  // 0: none
        long code;
    } cases[] = {
        {"ECHO a", false, Outcome::Answered, "ANS:ECHO a", 70, 0},
        {"EMPTY", false, Outcome::NotData, "NOT DATA !", 80, 200602},
        {"NONE", false, Outcome::Timeout, "<none>", 0, 0},
        {"END2 b", false, Outcome::Answered, "ANS:END2 b", 0, 0},
        {"SLEEP300 c", true, Outcome::AnswerFail, "", 80, 0},
        {"SLEEP300 END2", true, Outcome::AnswerFail, "", 0, 0},
    };
    ReqSettings s;
    s.read_timeout = 2;
    // Running total over the cases: waiting for exactly one more makes the last notice in the list
    // the one of the current case.
    size_t notices = 0;
    for (const Case &c : cases) {
        Pair p;
        ASSERT_TRUE(p.Send(c.body));
        // The request is already queued and can still be read, but the later write of the answer
        // fails. The descriptor stays open until the pair is destroyed.
        if (c.leave) shutdown(p.fd[0], SHUT_RDWR);
        lbserver::Request r;
        EXPECT_EQ(lbserver::ServeRequest(p.fd[1], node.port(), "1.2.3.4", s, r), c.outcome) << c.body;
        if (!c.leave) {
            EXPECT_EQ(p.Receive(), c.device_gets) << c.body;
        }
        if (c.notice) {
            ASSERT_TRUE(node.WaitNotices(++notices)) << c.body;
            auto n = node.Notices().back();
            EXPECT_EQ(n.cls, c.notice) << c.body;
            EXPECT_EQ(n.code, c.code) << c.body;
            EXPECT_EQ(n.trnid, r.trnid) << c.body;
        }
        // Every request gave the node its place back.
        EXPECT_EQ(ptrApStruct->ApCfg[0].pend_num, 0) << c.body;
    }
    // The time-out and the iEndflag 2 answers left no notice behind.
    ASSERT_TRUE(node.Caught());
    // Three cases expect a notice: "ECHO a", "EMPTY" and "SLEEP300 c". One sent wrongly by another
    // case would raise the count above 3.
    EXPECT_EQ(node.Notices().size(), notices);
    ZEVMBdetach();
}

}  // namespace
