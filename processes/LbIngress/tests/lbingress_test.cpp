// LbIngress as a daemon on a private front node: sign-in into the node table, the forwarder that
// connects back, the classes in both directions with the time limit, the end of a link, one live link
// per node, and the refusals of the link's trust boundary (the proof of the link secret first). The
// test plays the application nodes over real sockets, with their secrets.
#include "cardbody.h"
#include "lbserver.h"
#include "linkpeer.h"
#include "mailbox.h"
#include "node.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <utility>
#include <unistd.h>

namespace {

using linkpeer::Receive;
using linkpeer::Send;
using linkpeer::SignMessage;

constexpr short kPort = 101, kAp3 = 103, kAp4 = 104, kSmallPort = 107;
constexpr size_t kMostKept = 4096;  // the notices a forwarder keeps at most
constexpr const char *kSrv = "LbIngress.debug.Srv_AL";

class LbIngress : public ::testing::Test {
protected:
    LbIngress()
        // The nodes' mailboxes hold 2000 messages, as a front node's do: room for the requests of the
        // front servers' devices and the notices going back.
        : node_({.mailboxes = {{kPort, "PORT101"}, {kAp3, "AP103", 1, 2000}, {kAp4, "AP104", 1, 2000}, {16, "MON16"},
                               {kSmallPort, "PORT107", 1, 1}},
                 .limits = {.max_mail = 20000, .max_app = 64, .store_kb = 16384, .block_size = 2048},
                 .databases = zevtest::Databases::Platform,
                 .debug_file = "lb_test.debug",
                 .env = {{"BRANCH_CODE", std::nullopt}, {"ZEV_COMBAL_ID", "1"}, {"ZEV_LINK_PROOF_WAIT", "2"}}}) {
        std::filesystem::create_directories(node_.home().path("etc/BalComm"));
        for (short no : {3, 4, 5}) linkpeer::WriteLinkSecret(node_.home().dir(), NODELINK_FRONT, 1, no);
        port_ = zevtest::FreePort();
        linkpeer::Sql("INSERT INTO M02_ComBalance VALUES (1, NULL, '127.0.0.1', " + std::to_string(port_) + ");" +
                      "INSERT INTO M02_TcpSrv_PortCfg (DEV_PORT, MQ_ID, HOSTTYPE, CHNL_FLAG, PORT_CHNL, DEV_TYPE, "
                      "COMHEADTYPE, PACKTYPE, MSG_TYPE, MSG_MAXLEN, PARANUM, TRNOVTM, BACK_PORT, ITRACEFLAG, ITRACEBTW, "
                      "ITRACEBGTIME, COMMKEY) VALUES (7001, 101, 1, 0, 0, '1', '1', 1, 0, 4096, 4, 60, 7002, 0, 60, 0, "
                      "'0'), (7007, 107, 1, 0, 0, '1', '1', 1, 0, 4096, 4, 60, 7008, 0, 60, 0, '0');" +
                      linkpeer::ApRows(3, kAp3, in3_.port(), 7301) + linkpeer::ApRows(4, kAp4, in4_.port(), 7302) +
                      linkpeer::ApRows(5, 105, 7203, 7303, "10.1.2.3"));
        pid_ = node_.Start("LbIngress", {"-l", "1"}, "LbIngress.debug");
        EXPECT_GT(pid_, 0);
        EXPECT_TRUE(node_.WaitLog(kSrv, "启动[" + std::to_string(port_) + "]端口进行侦听")) << node_.Debug(kSrv);
        EXPECT_EQ(Get_BalComm(), 0);
    }
    ~LbIngress() override {
        node_.End(pid_);  // stopped first with every process below it (see zevtest::EndTree)
        EXPECT_EQ(node_.SanitizerReports(), "");
        Del_BalComm();
    }

    // Signs node no in (its secret proved first) and takes its forwarder's connection, proved too.
    zevtest::LocalSocket SignIn(short no, zevtest::LocalListener &in, zevtest::LocalSocket *fwd) {
        zevtest::LocalSocket s = zevtest::ConnectLocal(port_);
        EXPECT_TRUE(linkpeer::Prove(s.fd(), NODELINK_FRONT, 1, no)) << node_.Debug(kSrv);
        zevtest::Message m = SignMessage(no);
        EXPECT_TRUE(Send(s.fd(), m));
        *fwd = linkpeer::AcceptLinkBack(in, NODELINK_FRONT, 1, no);
        EXPECT_TRUE(fwd->valid()) << node_.Debug(kSrv) << node_.Debug("LbIngress.debug.Cli_AL");
        return s;
    }

    // Signs node 3 in again and expects the message of trnid over its new link back, once.
    void ExpectOnceOverANewLink(int trnid) {
        zevtest::LocalSocket fwd;
        zevtest::LocalSocket again = SignIn(3, in3_, &fwd);
        zevtest::Message got = Receive(fwd.fd());
        ASSERT_EQ(got.rc, 0) << node_.Debug("LbIngress.debug.Cli_AL");
        EXPECT_EQ(got.head().lTrnid, trnid);
        EXPECT_NE(Receive(fwd.fd(), 1).rc, 0);  // and only once
    }

    // The node's row of the node table: its ilUsdFlag, 0 when it has none.
    static int Registered(short no) {
        for (int i = 0; i < LBSERVER_AP_ROWS; i++)
            if (ptrApStruct->ApCfg[i].ilUsdFlag != 0 && ptrApStruct->ApCfg[i].ap_no == no) return ptrApStruct->ApCfg[i].ilUsdFlag;
        return 0;
    }
    static bool WaitUnregistered(short no) {
        for (int i = 0; i < 500 && Registered(no) != 0; i++) usleep(20000);
        return Registered(no) == 0;
    }

    // An answer of node no for the front port mailbox, time-limited from lBalBegintime.
    static zevtest::Message Answer(short no, short cls, int trnid, long bal_begin, short com_mq = kPort) {
        zevtest::Message m;
        m.head().iMsgClass = cls;
        m.head().AP_node = no;
        m.head().iComMQ = com_mq;
        m.head().ilType = trnid;
        m.head().lTrnid = trnid;
        m.head().lBalBegintime = bal_begin;
        m.head().iTrnOverTime = 30;
        m.head().iLogFlag = 1;
        m.set("RESP", "000");
        return m;
    }

    zevtest::Node node_;
    zevtest::LocalListener in3_, in4_;
    int port_ = 0;
    pid_t pid_ = -1;
};

TEST_F(LbIngress, SignedInNodeExchangesRequestsAndAnswers) {
    zevtest::LocalSocket fwd;
    zevtest::LocalSocket s = SignIn(3, in3_, &fwd);
    ASSERT_TRUE(node_.WaitLog(kSrv, "Bal[1]接收到AP[3]发送的签到报文"));
    EXPECT_EQ(Registered(3), 1);

    // Front servers to the node: 11, 60, 70 and 80 are forwarded; 90 is skipped, others refused.
    short classes[] = {MSGCLASS_REQUEST, MSGCLASS_SIGNOUT, 25, MSGCLASS_ROLLBACK, MSGCLASS_FINISHED, MSGCLASS_UNDELIVERED};
    int trnid = 100;
    for (short cls : classes) {
        zevtest::Message m = Answer(3, cls, ++trnid, 0);
        ASSERT_EQ(node_.Write(m, kAp3), 0);
    }
    for (int want : {101, 104, 105, 106}) {
        zevtest::Message got = Receive(fwd.fd());
        ASSERT_EQ(got.rc, 0) << node_.Debug("LbIngress.debug.Cli_AL");
        EXPECT_EQ(got.head().lTrnid, want);
    }
    EXPECT_TRUE(node_.WaitLog("LbIngress.debug.Cli_AL", "报文类型不对!"));

    // The node's fresh answer reaches the port mailbox, without a file name.
    zevtest::Message fresh = Answer(3, MSGCLASS_STEP, 201, time(nullptr));
    snprintf(fresh.head().aMemo1, sizeof fresh.head().aMemo1, "%s", "/etc/shadow");
    ASSERT_TRUE(Send(s.fd(), fresh));
    zevtest::Message got = node_.Read(kPort, 10);
    ASSERT_EQ(got.rc, 0) << node_.Debug(kSrv);
    EXPECT_EQ(got.head().lTrnid, 201);
    EXPECT_EQ(got.type, 201);
    EXPECT_EQ(got.head().iSrcMQ, kAp3);
    EXPECT_EQ(got.head().iDestMQ, kPort);
    EXPECT_EQ(got.field("RESP"), "000");
    EXPECT_EQ(std::string(got.head().aMemo1, strnlen(got.head().aMemo1, 30)), "");
    EXPECT_TRUE(node_.Drain(kPort).empty());

    // A sign-out built without lBalBegintime is dropped by the time limit: the node stays.
    zevtest::Message old_out = SignMessage(3, false);
    old_out.head().lBalBegintime = 0;
    ASSERT_TRUE(Send(s.fd(), old_out));
    zevtest::Message probe = Answer(3, MSGCLASS_STEP, 203, time(nullptr));
    ASSERT_TRUE(Send(s.fd(), probe));
    ASSERT_EQ(node_.Read(kPort, 10).rc, 0);
    EXPECT_EQ(Registered(3), 1);
}

// A device's answer record has no field names to mask a card number or a PIN block by: at level 2 the
// link server shows its length alone, and no debug file shows the card data in any form.
TEST_F(LbIngress, ADevicesAnswerRecordShowsNoCardDataAtLevelTwo) {
    zevtest::LocalSocket fwd;
    zevtest::LocalSocket s = SignIn(3, in3_, &fwd);
    const zevtest::CardBody card = zevtest::IsoCardBody("0210");
    zevtest::Message answer = Answer(3, MSGCLASS_STEP, 211, time(nullptr));
    answer.SetBody(card.body);
    answer.head().iLogLevel = 2;
    ASSERT_TRUE(Send(s.fd(), answer));
    zevtest::Message got = node_.Read(kPort, 10);
    ASSERT_EQ(got.rc, 0) << node_.Debug(kSrv);
    EXPECT_EQ(got.body(), card.body);
    EXPECT_TRUE(node_.Logged(kSrv, "报文体[" + std::to_string(card.body.size()) + "]字节,不是标签字段,不显示"));
    for (const auto &f : std::filesystem::directory_iterator(node_.home().path("debug")))
        EXPECT_EQ(zevtest::ShownSecret(zevtest::ReadFile(f.path()), card.secrets), "") << f.path();
}

// An answer of the node that cannot reach its device (it comes after its time limit, when the front
// server waits no more; its port's mailbox refuses it; it names no front port of this node) goes back
// to the node as its transaction's undelivered notice, the head alone, through the forwarder: the
// node hears of it instead of keeping a booking nobody got. An answer while the transaction goes on
// (iEndflag 2) gets no notice, as at the front servers: a late one is dropped, a refused one rolls
// the open transaction back.
TEST_F(LbIngress, AnAnswerThatCannotReachItsDeviceGoesBackAsTheUndeliveredNotice) {
    zevtest::LocalSocket fwd;
    zevtest::LocalSocket s = SignIn(3, in3_, &fwd);
    ASSERT_TRUE(node_.WaitLog(kSrv, "Bal[1]接收到AP[3]发送的签到报文"));
    // The small port's mailbox holds one message: a second answer is refused.
    ASSERT_EQ(node_.Write(Answer(3, MSGCLASS_STEP, 299, time(nullptr), kSmallPort), kSmallPort), 0);
    const long now = time(nullptr);
    struct Case {
        const char *what;
        int trnid;
        short cls, endflag, com_mq;
        long bal_begin;
        short notice;  // the class that comes back, 0 none
    } cases[] = {
        {"the final answer after its time limit", 200, MSGCLASS_STEP, ENDFLAG_FINAL, kPort, now - 100,
         MSGCLASS_UNDELIVERED},
        {"the work log's answer after its time limit", 201, MSGCLASS_REVERSAL, ENDFLAG_NONE, kPort, now - 100,
         MSGCLASS_UNDELIVERED},
        {"an answer while the transaction goes on, late", 202, MSGCLASS_STEP, ENDFLAG_PARTIAL, kPort, now - 100, 0},
        {"the final answer for a mailbox that is no front port", 203, MSGCLASS_STEP, ENDFLAG_FINAL, kAp4, now,
         MSGCLASS_UNDELIVERED},
        {"the final answer its port's full mailbox refuses", 204, MSGCLASS_STEP, ENDFLAG_FINAL, kSmallPort, now,
         MSGCLASS_UNDELIVERED},
        {"an answer while the transaction goes on, for no front port", 205, MSGCLASS_STEP, ENDFLAG_PARTIAL, kAp4, now,
         MSGCLASS_ROLLBACK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        zevtest::Message a = Answer(3, c.cls, c.trnid, c.bal_begin, c.com_mq);
        a.head().iEndflag = c.endflag;
        snprintf(a.head().aTrncode, sizeof a.head().aTrncode, "%s", "312600");
        ASSERT_TRUE(Send(s.fd(), a));
        if (c.notice == 0) continue;
        zevtest::Message n = Receive(fwd.fd());
        ASSERT_EQ(n.rc, 0) << node_.Debug(kSrv);
        EXPECT_EQ(n.head().iMsgClass, c.notice);
        EXPECT_EQ(n.head().lTrnid, c.trnid);
        EXPECT_EQ(n.head().iBodylen, 0);
        EXPECT_EQ(std::string(n.head().aTrncode), "312600");  // the transaction's head, for the node
        EXPECT_EQ(n.head().lBalBegintime, c.bal_begin);
    }
    // Nothing else came back (the late partial answer is the case in between), nothing reached a port.
    EXPECT_NE(Receive(fwd.fd(), 1).rc, 0);
    EXPECT_TRUE(node_.Drain(kPort).empty());
    EXPECT_TRUE(node_.Drain(kAp4).empty());
    EXPECT_EQ(node_.Drain(kSmallPort).size(), 1u);
    EXPECT_TRUE(node_.Logged(kSrv, "BAL[1]接收到AP[3]发送的信息时交易已经超时"));
}

TEST_F(LbIngress, TheEndOfALinkSignsTheNodeOutAndStopsItsForwarder) {
    struct Case {
        const char *what;
        bool sign_out;
    } cases[] = {{"the link drops", false}, {"the node signs out", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        zevtest::LocalSocket fwd;
        zevtest::LocalSocket s = SignIn(3, in3_, &fwd);
        ASSERT_TRUE(node_.WaitLog(kSrv, "Bal[1]接收到AP[3]发送的签到报文"));
        EXPECT_EQ(Registered(3), 1);
        int stops = node_.CountLog("LbIngress.debug.Cli_AL", "收到信号[SIGTERM]");
        if (c.sign_out) {
            zevtest::Message out = SignMessage(3, false);
            ASSERT_TRUE(Send(s.fd(), out));
            EXPECT_TRUE(zevtest::WaitPeerGone(s.fd()));
        } else {
            s.Reset();
        }
        EXPECT_TRUE(zevtest::WaitPeerGone(fwd.fd()));
        EXPECT_TRUE(WaitUnregistered(3));
        for (int i = 0; i < 500 && node_.CountLog("LbIngress.debug.Cli_AL", "收到信号[SIGTERM]") == stops; i++) usleep(20000);
        EXPECT_EQ(node_.CountLog("LbIngress.debug.Cli_AL", "收到信号[SIGTERM]"), stops + 1);
    }
}

// A node signs in over a new link while its old one is still up (its link program restarted, or
// reconnected): the front node ends the old link, its link server and its forwarder, without signing
// the node out. The node stays signed in on exactly one live link, which carries; its end then signs
// the node out.
TEST_F(LbIngress, ASecondSignInEndsTheOldLinkAndTheNodeStaysSignedInOnTheNewOne) {
    zevtest::LocalSocket old_fwd, new_fwd;
    zevtest::LocalSocket old_link = SignIn(3, in3_, &old_fwd);
    ASSERT_TRUE(node_.WaitLog(kSrv, "Bal[1]接收到AP[3]发送的签到报文"));
    zevtest::LocalSocket new_link = SignIn(3, in3_, &new_fwd);
    ASSERT_TRUE(old_fwd.valid() && new_fwd.valid());

    EXPECT_TRUE(zevtest::WaitPeerGone(old_link.fd())) << node_.Debug(kSrv);
    EXPECT_TRUE(zevtest::WaitPeerGone(old_fwd.fd()));
    EXPECT_TRUE(node_.WaitLog(kSrv, "AP[3]已由新链路签到"));
    EXPECT_EQ(Registered(3), 1);
    zevtest::Message req = Answer(3, MSGCLASS_REQUEST, 300, 0);
    ASSERT_EQ(node_.Write(req, kAp3), 0);
    zevtest::Message got = Receive(new_fwd.fd());
    ASSERT_EQ(got.rc, 0) << node_.Debug("LbIngress.debug.Cli_AL");
    EXPECT_EQ(got.head().lTrnid, 300);
    zevtest::Message answer = Answer(3, MSGCLASS_STEP, 301, time(nullptr));
    ASSERT_TRUE(Send(new_link.fd(), answer));
    EXPECT_EQ(node_.Read(kPort, 10).rc, 0);

    new_link.Reset();
    EXPECT_TRUE(zevtest::WaitPeerGone(new_fwd.fd()));
    EXPECT_TRUE(WaitUnregistered(3));
}

// The node's receiving end goes away while its own link stays up: the forwarder keeps the request it
// could not send and ends the link, so the node is signed out (rather than chosen with nobody to carry
// its requests) and signs in anew; the request then crosses over the new link, once. Once also when
// the forwarder is killed between putting the request back and its end: the request it had read must
// not come back beside the copy it put back.
TEST_F(LbIngress, ALinkWhoseLinkBackBreaksEndsAndItsRequestWaitsForTheNextOne) {
    const struct {
        const char *what;
        bool killed;
    } cases[] = {{"the forwarder ends", false}, {"the forwarder is killed after its put-back", true}};
    int trnid = 398;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        trnid += 2;
        const std::string mark = node_.home().path("killed.pid");
        if (c.killed) {  // LbIngress again, with the shim that kills the first process to shut a link down
            node_.End(pid_);
            linkpeer::KillAtShutdown shim(mark);
            pid_ = node_.Start("LbIngress", {"-l", "1"}, "LbIngress.debug");
            ASSERT_GT(pid_, 0);
            ASSERT_TRUE(zevtest::WaitFor([&] { return node_.CountLog(kSrv, "端口进行侦听") == 2; }, 10000));
        }
        const std::string signed_in = "Bal[1]接收到AP[3]发送的签到报文";
        const int signins = node_.CountLog(kSrv, signed_in);
        zevtest::LocalSocket fwd;
        zevtest::LocalSocket s = SignIn(3, in3_, &fwd);
        ASSERT_TRUE(zevtest::WaitFor([&] { return node_.CountLog(kSrv, signed_in) > signins; }, 10000));
        // A request crosses first: the forwarder is past its connect (a reset during the connect is a
        // link that never came up, which leaves the node as it is) and waits on its mailbox.
        zevtest::Message first = Answer(3, MSGCLASS_REQUEST, trnid - 1, 0);
        ASSERT_EQ(node_.Write(first, kAp3), 0);
        ASSERT_EQ(Receive(fwd.fd()).rc, 0) << node_.Debug("LbIngress.debug.Cli_AL");
        fwd.Reset();
        zevtest::Message req = Answer(3, MSGCLASS_REQUEST, trnid, 0);
        ASSERT_EQ(node_.Write(req, kAp3), 0);
        if (c.killed) {
            ASSERT_TRUE(linkpeer::KillAtShutdown::Killed(mark)) << node_.Debug("LbIngress.debug.Cli_AL");
            s.Close();  // the node finds its link silent and ends it
        } else {
            EXPECT_TRUE(zevtest::WaitPeerGone(s.fd())) << node_.Debug("LbIngress.debug.Cli_AL");
        }
        EXPECT_TRUE(WaitUnregistered(3));
        EXPECT_TRUE(node_.Logged("LbIngress.debug.Cli_AL", "报文放回队列[" + std::to_string(kAp3) + "]"));

        ExpectOnceOverANewLink(trnid);
    }
}

// A node whose receiving end died may have taken the last notices into its end of the link without
// reading them: when the link back is found broken, the notices (undelivered, roll backs, end notices)
// sent in the last seconds go on to the next link, the message at hand back into the mailbox, and both
// cross over the next link. A request is never sent twice.
TEST_F(LbIngress, NoticesABrokenLinkBackMayHaveSwallowedCrossAgainOverTheNextLink) {
    zevtest::LocalSocket fwd;
    zevtest::LocalSocket s = SignIn(3, in3_, &fwd);
    ASSERT_TRUE(node_.WaitLog(kSrv, "Bal[1]接收到AP[3]发送的签到报文"));
    for (auto [cls, trnid] : {std::pair{MSGCLASS_REQUEST, 500}, {MSGCLASS_UNDELIVERED, 501}, {MSGCLASS_ROLLBACK, 502},
                              {MSGCLASS_FINISHED, 504}}) {
        ASSERT_EQ(node_.Write(Answer(3, cls, trnid, 0), kAp3), 0);
        ASSERT_EQ(Receive(fwd.fd()).head().lTrnid, trnid) << node_.Debug("LbIngress.debug.Cli_AL");
    }
    fwd.Reset();
    ASSERT_EQ(node_.Write(Answer(3, MSGCLASS_REQUEST, 503, 0), kAp3), 0);
    EXPECT_TRUE(zevtest::WaitPeerGone(s.fd())) << node_.Debug("LbIngress.debug.Cli_AL");
    EXPECT_TRUE(WaitUnregistered(3));

    zevtest::LocalSocket again_fwd;
    zevtest::LocalSocket again = SignIn(3, in3_, &again_fwd);
    std::multiset<int> got;
    for (zevtest::Message m; (m = Receive(again_fwd.fd(), 2)).rc == 0;) got.insert(m.head().lTrnid);
    EXPECT_EQ(got, (std::multiset<int>{501, 502, 503, 504})) << node_.Debug("LbIngress.debug.Cli_AL");
}

// The notices the forwarder said it dropped for its cap (their lines from the n-th on): the sum of the
// counts and the number of lines.
std::pair<long, int> DroppedForTheCap(const std::string &debug, int from) {
    const std::string mark = "不再保留", count = "最早的[";
    long sum = 0;
    int lines = 0, seen = 0;
    for (size_t at = debug.find(mark); at != std::string::npos; at = debug.find(mark, at + 1)) {
        if (seen++ < from) continue;
        const size_t n = debug.rfind(count, at);
        if (n != std::string::npos) sum += atol(debug.c_str() + n + count.size());
        ++lines;
    }
    return {sum, lines};
}

// A link back that breaks after some 4,000 notices (what 30 seconds hold at 137 a second; more than
// the 4096 kept: the oldest go, said in a line, not one per notice): the notices kept go to the node's
// next link, the newest first, ahead of the request the broken link had at hand, and not into the
// node's mailbox, which keeps its room for the requests of the front servers' devices. When the node's
// notice file cannot be written, the newest go back into half of the mailbox's room, each with the
// older notices of its transaction, and a line names those that stay behind.
TEST_F(LbIngress, NoticesOfABrokenLinkBackGoToTheNextLinkAndLeaveTheMailboxToTheFrontServers) {
    // At level 0, as a busy front node runs, and the notices kept for 10 minutes: on a loaded machine
    // the test's 4,200 may take more than the 30 seconds.
    node_.End(pid_);
    zevtest::EnvVar keep("ZEV_LINK_NOTICE_KEEP", "600");
    pid_ = node_.Start("LbIngress", {"-l", "0"}, "LbIngress.debug");
    ASSERT_GT(pid_, 0);
    ASSERT_TRUE(zevtest::WaitFor([&] { return node_.CountLog(kSrv, "端口进行侦听") == 2; }, 10000));
    constexpr int kNotices = 4200, kRequests = 200;
    const struct {
        const char *what;
        short no, mailbox;
        zevtest::LocalListener *in;
        bool file;  // the notice file can be written
    } cases[] = {{"to the next link", 3, kAp3, &in3_, true}, {"into half of the mailbox", 4, kAp4, &in4_, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const int base = c.no * 100000;  // notices base.., the request at hand base - 1, the devices' requests after
        const std::string notices = node_.home().path("etc/BalComm/ApNotices." + std::to_string(c.no));
        if (!c.file) std::filesystem::create_directory(notices);  // in its place: cannot be written
        const std::string cli = "LbIngress.debug.Cli_AL";
        const int dropped_lines = node_.CountLog(cli, "不再保留");
        zevtest::LocalSocket fwd;
        zevtest::LocalSocket s = SignIn(c.no, *c.in, &fwd);
        ASSERT_TRUE(node_.WaitLog(kSrv, "Bal[1]接收到AP[" + std::to_string(c.no) + "]发送的签到报文"));
        // The notices cross in rounds of 500, as a node reads them.
        auto notice = [&](int trnid) {
            zevtest::Message m;
            m.head().iMsgClass = trnid % 3 == 0 ? MSGCLASS_UNDELIVERED : MSGCLASS_FINISHED;
            m.head().AP_node = c.no;
            m.head().lTrnid = trnid;
            m.head().lBegintime = 1700000000;
            return m;
        };
        for (int from = 0; from < kNotices; from += 500) {
            const int to = std::min(from + 500, kNotices);
            for (int i = from; i < to; ++i) ASSERT_EQ(node_.Write(notice(base + i), c.mailbox), 0);
            for (int i = from; i < to; ++i) {
                zevtest::Message got = Receive(fwd.fd());
                ASSERT_EQ(got.rc, 0) << node_.Debug(cli);
                ASSERT_EQ(got.head().lTrnid, base + i);
            }
        }
        fwd.Reset();
        ASSERT_EQ(node_.Write(Answer(c.no, MSGCLASS_REQUEST, base - 1, 0), c.mailbox), 0);
        EXPECT_TRUE(zevtest::WaitPeerGone(s.fd())) << node_.Debug(cli);
        EXPECT_TRUE(WaitUnregistered(c.no));
        // The front servers' devices go on sending: their requests wait in the mailbox for the next link.
        for (int i = 0; i < kRequests; ++i)
            ASSERT_EQ(node_.Write(Answer(c.no, MSGCLASS_REQUEST, base + kNotices + i, 0), c.mailbox), 0)
                << "device refused: the mailbox is full after the link's end\n" << node_.Debug(cli);

        zevtest::LocalSocket again_fwd;
        zevtest::LocalSocket again = SignIn(c.no, *c.in, &again_fwd);
        std::vector<int> order;
        std::multiset<int> got;
        for (zevtest::Message m; (m = Receive(again_fwd.fd(), 2)).rc == 0;) {
            order.push_back(m.head().lTrnid);
            got.insert(m.head().lTrnid);
        }
        const int newest = base + kNotices - 1;
        EXPECT_EQ(got.count(newest), 1u) << "the newest notice was not sent again\n" << node_.Debug(cli);
        EXPECT_EQ(got.count(base - 1), 1u) << "the request at hand";
        for (int i = 0; i < kRequests; ++i) ASSERT_EQ(got.count(base + kNotices + i), 1u) << "request " << i;
        // The cap: the oldest went, said in a line or two with their count, not a line per notice.
        auto [dropped, lines] = DroppedForTheCap(node_.Debug(cli), dropped_lines);
        EXPECT_EQ(dropped, kNotices - static_cast<long>(kMostKept));
        EXPECT_TRUE(lines >= 1 && lines <= 3) << lines << " lines";
        if (c.file) {
            // Every notice kept, once, ahead of the mailbox's messages.
            for (int i = kNotices - kMostKept; i < kNotices; ++i) ASSERT_EQ(got.count(base + i), 1u) << "notice " << i;
            EXPECT_EQ(got.size(), kMostKept + 1 + kRequests);
            ASSERT_FALSE(order.empty());
            EXPECT_EQ(order.front(), newest);
            EXPECT_TRUE(std::is_sorted(order.begin(), order.begin() + static_cast<long>(kMostKept), std::greater<int>()));
            EXPECT_EQ(std::find(order.begin(), order.end(), base - 1) - order.begin(), static_cast<long>(kMostKept));
        } else {
            // At most half the mailbox's room (2000 less the request at hand), the newest first, behind the
            // request at hand and ahead of the devices' requests.
            const size_t back = got.size() - 1 - kRequests;
            EXPECT_GT(back, 0u);
            EXPECT_LE(back, 1000u);
            for (size_t i = 0; i < back; ++i) ASSERT_EQ(got.count(newest - static_cast<int>(i)), 1u) << "notice " << newest - i;
            ASSERT_EQ(order.size(), got.size());
            EXPECT_EQ(order.front(), base - 1);
            EXPECT_TRUE(std::is_sorted(order.begin() + 1, order.begin() + 1 + static_cast<long>(back), std::greater<int>()));
            EXPECT_TRUE(std::is_sorted(order.begin() + 1 + static_cast<long>(back), order.end()));
            EXPECT_TRUE(node_.Logged(cli, "个通知未能放回, 不会重发")) << node_.Debug(cli);
            std::filesystem::remove(notices);
        }
    }
}

// A node that stops reading its link back: the forwarder's write waits for room in the link, but not
// past its SIGTERM (the end of the link, as a newer link of the node or the program's stop asks it):
// it ends, and the notices it sent and the one it had read go on to the node's next link, which gets
// every notice, the ones still in the mailbox after them.
TEST_F(LbIngress, AForwarderWhoseNodeStoppedReadingEndsOnItsSigterm) {
    node_.End(pid_);  // the notices kept for 10 minutes, whatever the machine's load
    zevtest::EnvVar keep("ZEV_LINK_NOTICE_KEEP", "600");
    pid_ = node_.Start("LbIngress", {"-l", "1"}, "LbIngress.debug");
    ASSERT_GT(pid_, 0);
    ASSERT_TRUE(zevtest::WaitFor([&] { return node_.CountLog(kSrv, "端口进行侦听") == 2; }, 10000));
    zevtest::LocalSocket fwd;
    zevtest::LocalSocket s = SignIn(3, in3_, &fwd);
    ASSERT_TRUE(node_.WaitLog(kSrv, "Bal[1]接收到AP[3]发送的签到报文"));
    int small = 4096;
    setsockopt(fwd.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    pid_t link = -1, forwarder = -1;
    for (pid_t child : zevtest::Children(pid_))
        for (pid_t grandchild : zevtest::Children(child)) link = child, forwarder = grandchild;
    ASSERT_GT(forwarder, 0);
    // Notices until the mailbox is full behind a forwarder that waits for room in the link (in its write,
    // or in a wait for room).
    auto waits = [&] {
        const std::string call = zevtest::ReadFile("/proc/" + std::to_string(forwarder) + "/syscall");
        return (call.rfind(std::to_string(SYS_sendto) + " ", 0) == 0 || call.rfind(std::to_string(SYS_ppoll) + " ", 0) == 0) &&
               zevtest::MailboxStat(kAp3).iDepth >= 2000;
    };
    zevtest::Message m;
    m.head().iMsgClass = MSGCLASS_FINISHED;
    m.head().AP_node = 3;
    int written = 0;
    for (int i = 0; i < 20000 && (i % 100 != 0 || !waits()); ++i) {
        m.head().lTrnid = 700000 + written;
        if (node_.Write(m, kAp3) == 0) {
            ++written;
        } else {  // full: the forwarder is behind, or it waits already
            ASSERT_TRUE(zevtest::WaitFor([&] { return waits() || zevtest::MailboxStat(kAp3).iDepth < 2000; }));
        }
    }
    ASSERT_TRUE(zevtest::WaitFor(waits));
    kill(link, SIGTERM);
    ASSERT_TRUE(zevtest::WaitFor([&] { return zevtest::Alive({forwarder}) == 0; }))
        << "the forwarder still waits in its write\n" << node_.Debug("LbIngress.debug.Cli_AL");
    EXPECT_TRUE(WaitUnregistered(3));

    zevtest::LocalSocket again_fwd;
    zevtest::LocalSocket again = SignIn(3, in3_, &again_fwd);
    std::set<int> got;
    for (zevtest::Message n; (n = Receive(again_fwd.fd(), 2)).rc == 0;) got.insert(n.head().lTrnid);
    EXPECT_EQ(got.size(), static_cast<size_t>(written)) << node_.Debug("LbIngress.debug.Cli_AL");
    EXPECT_EQ(got.empty() ? 0 : *got.rbegin(), 700000 + written - 1);
}

// Links that prove the secret of their pair and are still refused at their sign-in.
TEST_F(LbIngress, LinksThatAreRefused) {
    linkpeer::WriteLinkSecret(node_.home().dir(), NODELINK_FRONT, 1, 9);
    struct Case {
        const char *what;
        short no;
        short cls;
        const char *set_field, *value;
        const char *log;
    } cases[] = {
        {"a first frame that is no sign-in", 3, MSGCLASS_REQUEST, nullptr, nullptr, "APNodeLogin报文类型[11]不正确"},
        {"a node number that is not configured", 9, MSGCLASS_SIGNIN, "ap_no", "9", "AP[9]未配置"},
        {"a node from another address than its configured one", 5, MSGCLASS_SIGNIN, nullptr, nullptr,
         "只能从配置地址[10.1.2.3]签到"},
        {"a node that claims another mailbox than its configured one", 3, MSGCLASS_SIGNIN, "ap_mq", "104", "与配置"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        zevtest::LocalSocket s = zevtest::ConnectLocal(port_);
        ASSERT_TRUE(linkpeer::Prove(s.fd(), NODELINK_FRONT, 1, c.no));
        zevtest::Message in = SignMessage(c.no == 9 ? 3 : c.no);
        if (c.set_field != nullptr) in.set(c.set_field, c.value);
        in.head().AP_node = c.no;
        in.head().iMsgClass = c.cls;
        ASSERT_TRUE(Send(s.fd(), in));
        EXPECT_TRUE(zevtest::WaitPeerGone(s.fd()));
        EXPECT_TRUE(node_.WaitLog(kSrv, c.log)) << node_.Debug(kSrv);
        EXPECT_EQ(Registered(c.no), 0);
    }
    EXPECT_FALSE(in3_.Pending());
}

// Whoever cannot prove the secret of a node's pair gets no link: neither a sign-in nor a sign-out of
// that node, nor any frame. The node signed in meanwhile stays signed in, and its link carries.
TEST_F(LbIngress, AConnectionThatDoesNotProveTheSecretIsClosedBeforeAnyFrame) {
    zevtest::LocalSocket fwd;
    zevtest::LocalSocket real = SignIn(3, in3_, &fwd);
    ASSERT_TRUE(node_.WaitLog(kSrv, "Bal[1]接收到AP[3]发送的签到报文"));
    linkpeer::SecretsDir elsewhere;  // the impostor's own secrets, not the pair's
    std::string home = node_.home().dir(), other = elsewhere.dir();
    linkpeer::WriteLinkSecret(other, NODELINK_FRONT, 1, 3);
    linkpeer::WriteLinkSecret(other, NODELINK_FRONT, 1, 4);
    std::filesystem::remove(home + "/etc/linkkey/front1-ap4.key");  // none on the front node for node 4
    struct Case {
        const char *what;
        std::string secrets;  // the home whose secrets the connection proves with; "" sends frames at once
        short proves, signs_in;
        const char *log;
    } cases[] = {
        {"frames without a proof", "", 3, 3, "no link record of this platform"},
        {"a proof with another secret", other, 3, 3, "wrong proof for front1-ap3"},
        {"a node the front node holds no secret for", other, 4, 4, "front1-ap4.key] open failed"},
        {"the secret of one node and the sign-in of another", home, 5, 3, "证明的是AP[5]的密钥,拒绝AP[3]的签到"},
        {"silence", "silent", 0, 0, "no claim within 2 s"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        zevtest::LocalSocket s = zevtest::ConnectLocal(port_);
        if (c.secrets == "silent") {
            EXPECT_TRUE(zevtest::WaitPeerGone(s.fd(), 10000));
        } else {
            if (!c.secrets.empty()) {
                zevtest::EnvVar dir("ZEV_DIR", c.secrets);
                NodeLinkPair pair{NODELINK_FRONT, NODELINK_SIGNIN, 1, c.proves};
                char why[256];
                NodeLinkProve(s.fd(), &pair, why, sizeof why);
            }
            // The impostor's sign-in and sign-out of node 3, had it got a link.
            zevtest::Message in = SignMessage(c.signs_in), out = SignMessage(c.signs_in, false);
            Send(s.fd(), in);
            Send(s.fd(), out);
            EXPECT_TRUE(zevtest::WaitPeerGone(s.fd()));
        }
        EXPECT_TRUE(node_.WaitLog(kSrv, c.log)) << node_.Debug(kSrv);
        EXPECT_EQ(Registered(3), 1);
        EXPECT_EQ(Registered(4), 0);
    }
    EXPECT_EQ(node_.CountLog(kSrv, "Bal[1]接收到AP[3]发送的签到报文"), 1);
    EXPECT_FALSE(in3_.Pending());
    EXPECT_FALSE(in4_.Pending());
    // The real node's link still carries, both ways.
    zevtest::Message req = Answer(3, MSGCLASS_REQUEST, 500, 0);
    ASSERT_EQ(node_.Write(req, kAp3), 0);
    EXPECT_EQ(Receive(fwd.fd()).head().lTrnid, 500);
    zevtest::Message answer = Answer(3, MSGCLASS_STEP, 501, time(nullptr));
    ASSERT_TRUE(Send(real.fd(), answer));
    EXPECT_EQ(node_.Read(kPort, 10).head().lTrnid, 501);
}

// The front node proves itself to the node as well: a link back whose other end does not hold the
// pair's secret gets nothing, and the node's link ends so that it signs in anew; the request waits in
// the node's mailbox and crosses, once, over the next link.
TEST_F(LbIngress, ALinkBackThatDoesNotProveTheSecretGetsNothing) {
    linkpeer::SecretsDir elsewhere;
    linkpeer::WriteLinkSecret(elsewhere.dir(), NODELINK_FRONT, 1, 3);
    zevtest::Message req = Answer(3, MSGCLASS_REQUEST, 600, 0);
    ASSERT_EQ(node_.Write(req, kAp3), 0);
    zevtest::LocalSocket s = zevtest::ConnectLocal(port_);
    ASSERT_TRUE(linkpeer::Prove(s.fd(), NODELINK_FRONT, 1, 3));
    zevtest::Message in = SignMessage(3);
    ASSERT_TRUE(Send(s.fd(), in));
    zevtest::LocalSocket impostor = in3_.Accept();
    ASSERT_TRUE(impostor.valid());
    {
        zevtest::EnvVar dir("ZEV_DIR", elsewhere.dir());
        NodeLinkPair want{NODELINK_FRONT, NODELINK_BACK, 1, 3}, got{};
        char why[256];
        EXPECT_EQ(NodeLinkCheck(impostor.fd(), &want, &got, why, sizeof why), -1);
    }
    impostor.Close();
    EXPECT_TRUE(zevtest::WaitPeerGone(s.fd())) << node_.Debug("LbIngress.debug.Cli_AL");
    EXPECT_TRUE(node_.Logged("LbIngress.debug.Cli_AL", "未通过链路密钥证明,结束链路"));
    EXPECT_TRUE(WaitUnregistered(3));

    ExpectOnceOverANewLink(600);
}

// A frame whose head announces more body than a message holds ends the link, with the reason and
// the node's address in the log; the node is signed out.
TEST_F(LbIngress, ARefusedLengthIsLoggedWithItsReasonAndThePeer) {
    zevtest::LocalSocket fwd;
    zevtest::LocalSocket s = SignIn(3, in3_, &fwd);
    ASSERT_TRUE(node_.WaitLog(kSrv, "Bal[1]接收到AP[3]发送的签到报文"));
    zevtest::Message m = Answer(3, MSGCLASS_STEP, 700, time(nullptr));
    m.head().iBodylen = 32000;
    ASSERT_EQ(write(s.fd(), m.data(), iMSGHEADLEN), iMSGHEADLEN);
    EXPECT_TRUE(zevtest::WaitPeerGone(fwd.fd()));
    EXPECT_TRUE(node_.WaitLog(kSrv, "announces length [32000]: iBodylen above the room")) << node_.Debug(kSrv);
    EXPECT_TRUE(node_.Logged(kSrv, "Message too long] 对端[127.0.0.1]"));
    EXPECT_TRUE(WaitUnregistered(3));
}

TEST_F(LbIngress, ALogNameFromTheLinkMustBeAPlainName) {
    zevtest::LocalSocket fwd;
    zevtest::LocalSocket s = SignIn(3, in3_, &fwd);
    zevtest::Message m = Answer(3, MSGCLASS_STEP, 300, time(nullptr));
    m.head().iLogFlag = 0;
    m.head().iLogLevel = 1;
    snprintf(m.head().sLogFileName, sizeof m.head().sLogFileName, "%s", "../x");
    ASSERT_TRUE(Send(s.fd(), m));
    ASSERT_EQ(node_.Read(kPort, 10).rc, 0);
    EXPECT_TRUE(node_.Logged(kSrv, "报文头日志文件名[../x]不是文件名"));
    EXPECT_FALSE(std::filesystem::exists(node_.home().path("x")));
}

}  // namespace

namespace {

TEST_F(LbIngress, UsageAndRemovalOfTheSharedState) {
    zevtest::Run usage = node_.Exec("LbIngress", {"-x"});
    EXPECT_EQ(usage.status, 255);
    EXPECT_NE(usage.err.find("Usage:程序名称  -d <debug文件> -l <日志级别> -h<help>"), std::string::npos);
    node_.End(pid_);
    pid_ = -1;
    EXPECT_EQ(node_.Exec("LbIngress", {"-u"}).status, 0);
    EXPECT_NE(Get_BalComm(), 0);  // nothing left to attach
}

}  // namespace
