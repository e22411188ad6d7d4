// A front node, an application node and an outbound node, each its own daemon and process group on
// this machine, linked over loopback TCP with the secrets of their pairs: LbIngress, ApLink and
// ExtIngress. The test plays the front server, the node's route engine and the outbound link client at
// the mailboxes, and an outsider at ApLink's ports.
#include "holder.h"
#include "lbserver.h"
#include "linkmeter.h"
#include "linkpeer.h"
#include "node.h"
#include "zevipc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <ostream>
#include <poll.h>
#include <set>
#include <thread>
#include <vector>

namespace {

constexpr short kFrontPort = 101, kApMq = 102, kReturn = 17, kHost = 201;  // front and outbound side
constexpr short kRoute = 990, kToFront = 992, kToOut = 993;               // the application node's

class ThreeNodes : public ::testing::Test {
protected:
    explicit ThreeNodes(int route_limit = 20000)
        : node_({.mailboxes = {{kFrontPort, "PORT101"}, {kApMq, "AP102"}, {16, "MON16"}, {kReturn, "RET17"},
                               {kHost, "HOST201"}, {kRoute, "ROUTE990", 1, route_limit}, {kToFront, "FRONT992"},
                               {kToOut, "OUT993"}},
                 .databases = zevtest::Databases::Platform,
                 .debug_file = "three_test.debug",
                 .env = {{"BRANCH_CODE", std::nullopt}, {"ZEV_COMBAL_ID", "1"}, {"ZEV_COMOUT_ID", "1"},
                         {"ZEV_LINK_PROOF_WAIT", "2"}}}) {
        std::filesystem::create_directories(node_.home().path("etc/BalComm"));
        linkpeer::WriteLinkSecret(node_.home().dir(), NODELINK_FRONT, 1, 1);
        linkpeer::WriteLinkSecret(node_.home().dir(), NODELINK_OUT, 1, 1);
        int front = zevtest::FreePort(), out = zevtest::FreePort();
        front_port_ = front;
        ap_in = zevtest::FreePort();
        ap_out = zevtest::FreePort();
        out_port_ = out;
        linkpeer::Sql("INSERT INTO M02_ComBalance VALUES (1, NULL, '127.0.0.1', " + std::to_string(front) + ");" +
                      "INSERT INTO M02_TcpSrv_PortCfg (DEV_PORT, MQ_ID, HOSTTYPE, CHNL_FLAG, PORT_CHNL, DEV_TYPE, "
                      "COMHEADTYPE, PACKTYPE, MSG_TYPE, MSG_MAXLEN, PARANUM, TRNOVTM, BACK_PORT, ITRACEFLAG, ITRACEBTW, "
                      "ITRACEBGTIME, COMMKEY) VALUES (7001, 101, 1, 0, 0, '1', '1', 1, 0, 4096, 4, 60, 7002, 0, 60, 0, "
                      "'0');" +
                      "INSERT INTO M01_MQ (MQ_ID, MQ_NAME) VALUES (201, 'host link');" +
                      "INSERT INTO M02_ComOut VALUES (1, NULL, '127.0.0.1', " + std::to_string(out) + ");" +
                      "INSERT INTO M02_TcpCli_PortCfg VALUES (201, 1, 1, NULL, '127.0.0.1', 7401, '1', 2, '1', 0, "
                      "4096, 7402, '0');" +
                      linkpeer::ApRows(1, kApMq, ap_in, ap_out));
        EXPECT_EQ(node_.Exec("LinkMeter", {"-i"}).status, 0);
        lb_ = node_.Start("LbIngress", {"-l", "1"}, "LbIngress.debug");
        ext_ = node_.Start("ExtIngress", {"-l", "1"}, "ExtIngress.debug");
        EXPECT_TRUE(node_.WaitLog("LbIngress.debug.Srv_AL", "端口进行侦听"));
        EXPECT_TRUE(node_.WaitLog("ExtIngress.debug.Srv_AL", "端口进行侦听"));
        EXPECT_EQ(Get_BalComm(), 0);
    }
    ~ThreeNodes() override {
        // Each program's whole tree stopped at once, the front and outbound nodes first: were ApLink
        // ended first, their link servers would end on the lost links by themselves, and their
        // forwarders, handed to this process, would leave their programs' trees.
        for (pid_t p : {lb_, ext_, ap_})
            if (p > 0) node_.End(p);
        EXPECT_EQ(node_.SanitizerReports(), "");
        Del_BalComm();
        zevtest::RemoveIpcObjects(node_.home().dir(), {ZEV_IPC_LINK_METER});
    }

    bool SignedIn() const {
        for (int i = 0; i < LBSERVER_AP_ROWS; i++)
            if (ptrApStruct->ApCfg[i].ilUsdFlag == 1 && ptrApStruct->ApCfg[i].ap_no == 1) return true;
        return false;
    }

    zevtest::Node node_;
    int ap_in = 0, ap_out = 0;  // ApLink's ports: the front node's and the outbound node's links back
    pid_t lb_ = -1, ext_ = -1, ap_ = -1;
    int out_port_ = 0;    // the outbound node's port for application nodes
    int front_port_ = 0;  // the front node's
};

// A sender killed right after writing a host step to the outbound node, before it handed the step in:
// the mailbox layer gives the step to the next ApLink, which never writes it again (the host could
// book it twice); the route queue learns that the step failed, as from a link whose write failed.
TEST_F(ThreeNodes, AStepOfASenderKilledAfterItsWriteNeverCrossesTwice) {
    std::string mark = node_.home().path("sender.died");
    const std::vector<std::string> args{"-a", "1", "-o", "1", "-q", "993", "-r", "990", "-l", "1"};
    {
        // The sender's first writes to the outbound node are its proof and its sign-in; it dies after
        // the third.
        zevtest::EnvVar preload("LD_PRELOAD", zevtest::BuildPath("lib/libolcdiesend.so"));
        zevtest::EnvVar port("OLC_DIE_AFTER_SEND_PORT", std::to_string(out_port_));
        zevtest::EnvVar skip("OLC_DIE_AFTER_SEND_SKIP", "2");
        zevtest::EnvVar marked("OLC_DIE_MARK", mark);
        zevtest::EnvVar asan("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0:exitcode=23");
        ap_ = node_.Start("ApLink", args, "ApLink.debug");
    }
    ASSERT_GT(ap_, 0);
    ASSERT_TRUE(node_.WaitLog("ExtIngress.debug.Cli_AL", "连接到AP[1]")) << node_.Debug("ApLink.debug.OutOut");
    zevtest::Message step;
    step.head().iMsgClass = MSGCLASS_STEP;
    step.head().AP_node = 1;
    step.head().lTrnid = 100000777;
    step.head().iOutMQ = kHost;
    step.head().switch_mq = kRoute;
    step.set("STEP", "1");
    ASSERT_EQ(node_.Write(step, kToOut), 0);
    zevtest::Message host = node_.Read(kHost, 15);
    ASSERT_EQ(host.rc, 0) << node_.Debug("ApLink.debug.OutOut");
    ASSERT_TRUE(zevtest::WaitFor([&] { return zevtest::FileExists(mark); })) << "the sender died after its write";

    node_.End(ap_);
    ap_ = node_.Start("ApLink", args, "ApLink.debug");
    ASSERT_GT(ap_, 0);
    zevtest::Message n = node_.Read(kRoute, 15);
    EXPECT_EQ(node_.Read(kHost, 2).rc == 0, false) << "the outbound node got it once";
    ASSERT_EQ(n.rc, 0) << node_.Debug("ApLink.debug.OutOut");
    EXPECT_EQ(n.head().iMsgClass, MSGCLASS_ROLLBACK);
    EXPECT_EQ(n.head().lCode, 200502);
    EXPECT_EQ(n.head().lTrnid, 100000777);
    EXPECT_EQ(n.head().iSrcMQ, kHost);
}

TEST_F(ThreeNodes, ATransactionCrossesFrontApplicationAndOutboundNodes) {
    // The outbound node has channel 750 up; its status report tells the application node so.
    ASSERT_EQ(LinkMeterGetShm(), 0);
    ASSERT_EQ(LinkMeterSetChnl(750, '1'), 0);
    ap_ = node_.Start("ApLink", {"-a", "1", "-b", "1", "-o", "1", "-f", "992", "-q", "993", "-r", "990", "-l", "1"},
                      "ApLink.debug");
    ASSERT_GT(ap_, 0);
    ASSERT_TRUE(node_.WaitLog("LbIngress.debug.Cli_AL", "连接到AP[1]")) << node_.Debug("ApLink.debug.FrontOut");
    ASSERT_TRUE(node_.WaitLog("ExtIngress.debug.Cli_AL", "连接到AP[1]")) << node_.Debug("ApLink.debug.OutOut");
    EXPECT_TRUE(SignedIn());
    // Three programs, three process groups.
    EXPECT_NE(getpgid(lb_), getpgid(ap_));
    EXPECT_NE(getpgid(ext_), getpgid(ap_));
    EXPECT_NE(getpgid(lb_), getpgid(ext_));

    // A front server hands a device request to the node's mailbox on the front node.
    zevtest::Message req;
    req.head().iMsgClass = MSGCLASS_REQUEST;
    req.head().AP_node = 1;
    req.head().BAL_node = 1;
    req.head().iComMQ = kFrontPort;
    req.head().lTrnid = 100000123;
    req.head().ilType = 100000123;
    req.head().lBalBegintime = time(nullptr);
    req.head().iTrnOverTime = 60;
    req.head().iLogFlag = 1;
    snprintf(req.head().aMemo1, sizeof req.head().aMemo1, "%s", "front.file");
    req.set("AMT", "5.00");
    ASSERT_EQ(node_.Write(req, kApMq), 0);

    // It reaches the application node's route queue, with ApLink as the transaction's channel.
    zevtest::Message in = node_.Read(kRoute, 15);
    ASSERT_EQ(in.rc, 0) << node_.Debug("ApLink.debug.FrontIn");
    EXPECT_EQ(in.head().lTrnid, 100000123);
    EXPECT_EQ(in.head().iBegin_MQ_id, kToFront);
    EXPECT_EQ(in.field("AMT"), "5.00");
    EXPECT_EQ(std::string(in.head().aMemo1, strnlen(in.head().aMemo1, 30)), "");

    // The route engine sends a step to an outbound host mailbox through the outbound node ...
    zevtest::Message step = in;
    step.head().iMsgClass = MSGCLASS_STEP;
    step.head().iOutMQ = kHost;
    step.head().switch_mq = kRoute;
    step.set("STEP", "1");
    ASSERT_EQ(node_.Write(step, kToOut), 0);
    zevtest::Message host = node_.Read(kHost, 15);
    ASSERT_EQ(host.rc, 0) << node_.Debug("ApLink.debug.OutOut") << node_.Debug("ExtIngress.debug.Srv_AL");
    EXPECT_EQ(host.head().AP_node, 1);
    EXPECT_EQ(host.field("STEP"), "1");

    // ... whose answer comes back through mailbox 17 to the route queue.
    zevtest::Message step_answer = host;
    step_answer.head().iMsgClass = MSGCLASS_REQUEST;
    step_answer.set("RESP", "00");
    ASSERT_EQ(node_.Write(step_answer, kReturn, 0, 1, 0), 0);
    zevtest::Message back = node_.Read(kRoute, 15);
    ASSERT_EQ(back.rc, 0) << node_.Debug("ApLink.debug.OutIn");
    EXPECT_EQ(back.field("RESP"), "00");

    // The final answer goes to the channel, ApLink, and on to the waiting front port.
    zevtest::Message answer = back;
    answer.head().iMsgClass = MSGCLASS_STEP;
    answer.set("RESULT", "000");
    ASSERT_EQ(node_.Write(answer, kToFront), 0);
    zevtest::Message front = node_.Read(kFrontPort, 15);
    ASSERT_EQ(front.rc, 0) << node_.Debug("ApLink.debug.FrontOut") << node_.Debug("LbIngress.debug.Srv_AL");
    EXPECT_EQ(front.type, 100000123);
    EXPECT_EQ(front.field("RESULT"), "000");

    // The outbound node's status report reached the application node's link statistics.
    for (int i = 0; i < 500 && out_chnl_info[50].chnl_nodes[0] != '1'; i++) usleep(20000);
    EXPECT_EQ(out_chnl_info[50].chnl_nodes[0], '1');
    EXPECT_EQ(out_chnl_info[49].chnl_nodes[0], '0');
    EXPECT_FALSE(node_.Logged("ApLink.debug.OutIn", "状态报告无效"));

    // Stopping the application node signs it out of both nodes.
    node_.Kill(ap_, SIGTERM);
    EXPECT_EQ(node_.Wait(ap_), 0);
    ap_ = -1;
    for (int i = 0; i < 500 && SignedIn(); i++) usleep(20000);
    EXPECT_FALSE(SignedIn());
    EXPECT_TRUE(node_.WaitLog("ExtIngress.debug.Srv_AL", "接出渠道收到AP的签退报文"));
}

// ApLink with both links up; the front node has linked back.
class Outsider : public ThreeNodes {
protected:
    // ApLink's proof wait for these tests: longer than a flood of connections can take to get in
    // (connects beyond the listen queue wait for the client's SYN retries, 1, 3, 7, 15 s), so that a
    // count of its processes never meets a held connection that is ending and a new one in its place.
    zevtest::EnvVar proof_wait_{"ZEV_LINK_PROOF_WAIT", "30"};
    void SetUp() override {
        ap_ = node_.Start("ApLink", {"-a", "1", "-b", "1", "-o", "1", "-f", "992", "-q", "993", "-r", "990", "-l", "1"},
                          "ApLink.debug");
        ASSERT_GT(ap_, 0);
        ASSERT_TRUE(node_.WaitLog("LbIngress.debug.Cli_AL", "连接到AP[1]")) << node_.Debug("ApLink.debug.FrontOut");
        ASSERT_TRUE(node_.WaitLog("ExtIngress.debug.Cli_AL", "连接到AP[1]")) << node_.Debug("ApLink.debug.OutOut");
        // Two senders, two receivers and a link process for each link back.
        ASSERT_TRUE(zevtest::WaitFor([&] { return zevtest::Programs(ap_).size() == 6; }, 10000, 20));
    }
    // A request of the front node to the node's route queue arrives: the real link back carries.
    ::testing::AssertionResult Carries(int trnid) {
        zevtest::Message req;
        req.head().iMsgClass = MSGCLASS_REQUEST;
        req.head().AP_node = 1;
        req.head().lTrnid = trnid;
        req.head().lBalBegintime = time(nullptr);
        req.head().iTrnOverTime = 60;
        req.head().iLogFlag = 1;
        if (node_.Write(req, kApMq) != 0) return ::testing::AssertionFailure() << "write";
        zevtest::Message in = node_.Read(kRoute, 15);
        if (in.rc != 0 || in.head().lTrnid != trnid)
            return ::testing::AssertionFailure() << node_.Debug("ApLink.debug.FrontIn");
        return ::testing::AssertionSuccess();
    }
};

// The captured-record attack: a frame that names this node, sent to a link-back port by someone who
// cannot prove the secret of the front or outbound node's pair, is refused and routes nothing.
TEST_F(Outsider, AFrameToALinkBackPortWithoutTheProofRoutesNothing) {
    struct Case {
        const char *what;
        int port;
        short cls;
        const char *log;
    } cases[] = {
        {"a new request to the front node's port", ap_in, MSGCLASS_REQUEST, "ApLink.debug.FrontIn"},
        {"a reversal request to the outbound node's port", ap_out, 22, "ApLink.debug.OutIn"},
        {"a roll back to the outbound node's port", ap_out, MSGCLASS_ROLLBACK, "ApLink.debug.OutIn"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        zevtest::LocalSocket s = zevtest::ConnectLocal(c.port);
        zevtest::Message m;
        m.head().AP_node = 1;
        m.head().iMsgClass = c.cls;
        m.head().cBusiFlag = '5';
        m.head().Proc_step = 1;
        m.head().iComMQ = m.head().iSrcMQ = 101;
        m.head().lTrnid = 123;
        m.set("AMOUNT", "2000.00");
        linkpeer::Send(s.fd(), m);
        EXPECT_TRUE(zevtest::WaitPeerGone(s.fd()));
        EXPECT_TRUE(node_.WaitLog(c.log, "的回连链路未通过链路密钥证明,拒绝")) << node_.Debug(c.log);
    }
    EXPECT_NE(node_.Read(kRoute, 1).rc, 0);
    EXPECT_TRUE(Carries(100000201));
}

// Idle connections to a link-back port: at most ZEV_LINK_BACK_MAX of them (4) from one address that
// have proved nothing hold a process at a time (the real link back, proven, is not one of them); the
// ones beyond wait in the listener for their turn, each served when the oldest held one has had its
// second to prove (that one is pushed out then), and each is closed when it has proved nothing within
// the proof's wait. The real link back carries throughout.
TEST_F(Outsider, IdleConnectionsHoldABoundedNumberOfProcessesForABoundedTime) {
    const size_t before = 6;
    std::vector<zevtest::LocalSocket> idle;
    for (int i = 0; i < 60; ++i) idle.push_back(zevtest::ConnectLocal(ap_in));
    // Four at a time are served, the others wait their turn: the held ones are pushed out for them.
    EXPECT_TRUE(node_.WaitLog("ApLink.debug.FrontIn", "已有[4]个未证明的回连链路(ZEV_LINK_BACK_MAX),关闭最早的一个"))
        << node_.Debug("ApLink.debug.FrontIn");
    EXPECT_LE(zevtest::Programs(ap_).size(), before + 4);
    for (auto &s : idle) EXPECT_TRUE(zevtest::WaitPeerGone(s.fd(), 40000));
    EXPECT_TRUE(zevtest::WaitFor([&] { return zevtest::Programs(ap_).size() == before; }, 5000, 20));
    EXPECT_TRUE(Carries(100000202));
}

// The front node's ingress or the application node's link program killed with SIGKILL, every process
// at once, and started again: the node signs in anew by itself and the front node connects back. A
// message that comes for the side that is down meanwhile is not written into the dead link and lost:
// it waits in its mailbox and crosses, once, when the link is back.
struct Restart {
    const char *killed;   // "LbIngress" or "ApLink"
    short cls;            // the message that comes while it is down ...
    short write_to;       // ... written here
    short arrives_at;     // ... and where it must arrive
};

void PrintTo(const Restart &r, std::ostream *os) { *os << r.killed << " killed"; }

// The application node's link program on top of the three nodes, and messages that cross.
class Links : public ThreeNodes {
protected:
    explicit Links(int route_limit = 20000) : ThreeNodes(route_limit) {}
    pid_t StartLink() {
        return node_.Start("ApLink", {"-a", "1", "-b", "1", "-f", "992", "-r", "990", "-l", "1"}, "ApLink.debug");
    }
    // The front node's link back to the node has started count times.
    bool LinkedBack(int count) {
        for (int i = 0; i < 1000; i++) {
            if (node_.CountLog("LbIngress.debug.Cli_AL", "连接到AP[1]") >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    static zevtest::Message Make(short cls, int trnid, const char *value) {
        zevtest::Message m;
        m.head().iMsgClass = cls;
        m.head().AP_node = 1;
        m.head().BAL_node = 1;
        m.head().iComMQ = kFrontPort;
        m.head().lTrnid = trnid;
        m.head().ilType = trnid;
        m.head().lBalBegintime = time(nullptr);
        m.head().iTrnOverTime = 60;
        m.head().iLogFlag = 1;
        m.set("VALUE", value);
        return m;
    }
    // Writes a message of class cls and answers whether it arrived exactly once.
    ::testing::AssertionResult Crosses(short cls, short to, short at, int trnid, const char *value) {
        if (node_.Write(Make(cls, trnid, value), to) != 0) return ::testing::AssertionFailure() << "write to " << to;
        return Arrives(at, trnid, value);
    }
    ::testing::AssertionResult Arrives(short at, int trnid, const char *value) {
        zevtest::Message got = node_.Read(at, 15);
        if (got.rc != 0)
            return ::testing::AssertionFailure() << "nothing came to " << at << "\n" << node_.Debug("ApLink.debug.FrontOut")
                                                 << node_.Debug("LbIngress.debug.Cli_AL");
        if (got.head().lTrnid != trnid || got.field("VALUE") != value)
            return ::testing::AssertionFailure() << "another message came to " << at << ": " << got.head().lTrnid;
        zevtest::Message again = node_.Read(at, 1);
        if (again.rc == 0) return ::testing::AssertionFailure() << "it came twice to " << at;
        return ::testing::AssertionSuccess();
    }
    // Stops (SIGSTOP) or goes on with (SIGCONT) every process of LbIngress.
    void SignalIngress(int sig) {
        std::vector<pid_t> all = zevtest::Descendants(lb_);
        all.push_back(lb_);
        for (pid_t p : all) kill(p, sig);
    }
};

class LinkRestart : public Links, public ::testing::WithParamInterface<Restart> {};

TEST_P(LinkRestart, TheLinkComesBackAndWhatCameMeanwhileCrossesOnce) {
    const Restart &c = GetParam();
    ap_ = StartLink();
    ASSERT_GT(ap_, 0);
    ASSERT_TRUE(LinkedBack(1)) << node_.Debug("ApLink.debug.FrontOut");
    ASSERT_TRUE(Crosses(MSGCLASS_REQUEST, kApMq, kRoute, 100000001, "before"));

    bool ingress = std::string(c.killed) == "LbIngress";
    pid_t &killed = ingress ? lb_ : ap_;
    node_.End(killed);
    killed = -1;
    ASSERT_EQ(node_.Write(Make(c.cls, 100000002, "meanwhile"), c.write_to), 0);
    killed = ingress ? node_.Start("LbIngress", {"-l", "1"}, "LbIngress.debug") : StartLink();
    ASSERT_GT(killed, 0);

    ASSERT_TRUE(LinkedBack(2)) << node_.Debug("ApLink.debug.FrontOut");
    EXPECT_TRUE(Arrives(c.arrives_at, 100000002, "meanwhile"));
    for (int i = 0; i < 500 && !SignedIn(); i++) usleep(20000);
    EXPECT_TRUE(SignedIn());
    // Both directions carry again.
    EXPECT_TRUE(Crosses(MSGCLASS_REQUEST, kApMq, kRoute, 100000003, "request"));
    EXPECT_TRUE(Crosses(MSGCLASS_STEP, kToFront, kFrontPort, 100000004, "answer"));
}

// The front node dies with an answer in its end of the link that it never read (it was stopped, then
// killed): the answer has no notice yet, so the node's link program sends it again over the next link,
// and it reaches the port mailbox once. An answer whose notice came back is not sent again.
TEST_F(Links, AnAnswerAFrontNodeDiedWithIsSentAgainOverTheNextLink) {
    ap_ = StartLink();
    ASSERT_GT(ap_, 0);
    ASSERT_TRUE(LinkedBack(1)) << node_.Debug("ApLink.debug.FrontOut");
    ASSERT_TRUE(Crosses(MSGCLASS_STEP, kToFront, kFrontPort, 100000011, "delivered"));
    ASSERT_TRUE(Crosses(MSGCLASS_FINISHED, kApMq, kRoute, 100000011, "delivered"));  // its notice, back

    SignalIngress(SIGSTOP);
    ASSERT_EQ(node_.Write(Make(MSGCLASS_STEP, 100000012, "swallowed"), kToFront), 0);
    ASSERT_TRUE(node_.WaitLog("ApLink.debug.FrontOut", "class[12]流水号[100000012]发送到节点"));
    SignalIngress(SIGKILL);
    node_.End(lb_);
    lb_ = node_.Start("LbIngress", {"-l", "1"}, "LbIngress.debug");
    ASSERT_GT(lb_, 0);
    ASSERT_TRUE(LinkedBack(2)) << node_.Debug("ApLink.debug.FrontOut");
    EXPECT_TRUE(Arrives(kFrontPort, 100000012, "swallowed")) << node_.Debug("ApLink.debug.FrontOut");
    EXPECT_TRUE(node_.Logged("ApLink.debug.FrontOut", "[1]个未收到前置通知的应答放回队列[992]"));
}

// The front node is gone, so the answer cannot be written and is put back into the mailbox; the link
// program is killed while it waits for the node to come back. The put-back and the hand-in of the
// answer it had read were one step: one copy is left, not the copy and the read one given back too.
TEST_F(Links, AnAnswerPutBackByALinkProgramKilledAfterwardsIsLeftOnce) {
    ap_ = StartLink();
    ASSERT_GT(ap_, 0);
    ASSERT_TRUE(LinkedBack(1)) << node_.Debug("ApLink.debug.FrontOut");
    SignalIngress(SIGKILL);
    node_.End(lb_);
    lb_ = -1;

    constexpr int kTrn = 100000031;
    ASSERT_EQ(node_.Write(Make(MSGCLASS_STEP, kTrn, "put back"), kToFront), 0);
    ASSERT_TRUE(node_.WaitLog("ApLink.debug.FrontOut", "报文放回队列[992]")) << node_.Debug("ApLink.debug.FrontOut");
    std::vector<pid_t> all = zevtest::Descendants(ap_);
    all.push_back(ap_);
    for (pid_t p : all) kill(p, SIGKILL);
    node_.End(ap_);
    ap_ = -1;
    ASSERT_EQ(node_.Exec("wynadmin", {"-s"}).status, 0);  // its sweep gives back what the dead held

    int copies = 0;
    for (zevtest::Message m; (m = node_.Read(kToFront, copies == 0 ? 5 : 1)).rc == 0;)
        if (m.head().lTrnid == kTrn) ++copies;
    EXPECT_EQ(copies, 1) << node_.Debug("ApLink.debug.FrontOut");
}

// The front node's end notice (class 70) of an answer its device got is lost in the link back: the
// node's receiving process had it in its end of the link unread and was killed. The node's link
// program has seen no notice, so once the link breaks it sends the answer again, now past its time
// limit, and the front node reports the copy as undelivered. The 70 comes to the node again, ahead of
// the copy's 80, so the node has recorded the delivery when it hears of the copy.
TEST_F(Links, AnEndNoticeLostInABrokenLinkBackComesAgainAheadOfItsCopysNotice) {
    ap_ = StartLink();
    ASSERT_GT(ap_, 0);
    ASSERT_TRUE(LinkedBack(1)) << node_.Debug("ApLink.debug.FrontOut");
    constexpr int kTrn = 100000021;
    zevtest::Message answer = Make(MSGCLASS_STEP, kTrn, "delivered");
    const long limit = time(nullptr) + 3;  // its request came nearly its time limit ago
    answer.head().lBalBegintime = limit - answer.head().iTrnOverTime;
    ASSERT_EQ(node_.Write(answer, kToFront), 0);
    ASSERT_EQ(node_.Read(kFrontPort, 15).rc, 0);  // the front server takes it to its device

    // The node's receiving process of the link back stops; the 70 goes into its end, and it is killed.
    std::vector<pid_t> receiving;
    for (pid_t receiver : zevtest::Children(ap_))
        for (pid_t link : zevtest::Children(receiver)) receiving.push_back(link);
    ASSERT_EQ(receiving.size(), 1u);
    kill(receiving[0], SIGSTOP);
    const int sent = node_.CountLog("LbIngress.debug.Cli_AL", "发送到AP[1]成功");
    zevtest::Message finished = Make(MSGCLASS_FINISHED, kTrn, "");
    ASSERT_EQ(node_.Write(finished, kApMq), 0);
    ASSERT_TRUE(zevtest::WaitFor([&] { return node_.CountLog("LbIngress.debug.Cli_AL", "发送到AP[1]成功") > sent; }));
    kill(receiving[0], SIGKILL);
    // Its end of the link is closed once it is gone (on a loaded machine a killed process takes a while).
    ASSERT_TRUE(zevtest::WaitFor([&] { return zevtest::Alive({receiving[0]}) == 0; }));

    // Past the answer's limit the next request finds the link back broken, and the links start anew.
    ASSERT_TRUE(zevtest::WaitFor([&] { return time(nullptr) > limit; }, 15000, 50));
    ASSERT_EQ(node_.Write(Make(MSGCLASS_REQUEST, kTrn + 1, "next"), kApMq), 0);
    std::vector<short> heard;  // the classes of kTrn at the node's route queue, in order
    for (zevtest::Message m; !(heard.size() >= 2 && heard.back() == MSGCLASS_UNDELIVERED) &&
                             (m = node_.Read(kRoute, 30)).rc == 0;)
        if (m.head().lTrnid == kTrn) heard.push_back(m.head().iMsgClass);
    EXPECT_EQ(heard, (std::vector<short>{MSGCLASS_FINISHED, MSGCLASS_UNDELIVERED}))
        << node_.Debug("LbIngress.debug.Cli_AL") << node_.Debug("ApLink.debug.FrontOut");
}

INSTANTIATE_TEST_SUITE_P(Killed, LinkRestart,
                         ::testing::Values(Restart{"LbIngress", MSGCLASS_STEP, kToFront, kFrontPort},
                                           Restart{"ApLink", MSGCLASS_REQUEST, kApMq, kRoute}),
                         [](const ::testing::TestParamInfo<Restart> &i) { return std::string(i.param.killed); });

// The node's route engine is behind (its queue of 10 full) when the front node sends a burst, as a new
// link does with the notices its old one kept: what the link program cannot hand on waits in it, and
// with it the link, until the route queue has room again; nothing is dropped.
class BehindRoute : public Links {
protected:
    BehindRoute() : Links(10) {}
};

TEST_F(BehindRoute, NoticesWaitForRoomInAFullRouteQueue) {
    constexpr int kBurst = 40, kFirst = 100000100;
    ap_ = StartLink();
    ASSERT_GT(ap_, 0);
    ASSERT_TRUE(LinkedBack(1)) << node_.Debug("ApLink.debug.FrontOut");
    for (int i = 0; i < kBurst; ++i) ASSERT_EQ(node_.Write(Make(MSGCLASS_FINISHED, kFirst + i, ""), kApMq), 0);
    // The front node sent them all (they fit into the link), the route queue is full.
    ASSERT_TRUE(zevtest::WaitFor([&] { return node_.CountLog("LbIngress.debug.Cli_AL", "发送到AP[1]成功") >= kBurst; }))
        << node_.Debug("LbIngress.debug.Cli_AL");
    ASSERT_TRUE(zevtest::WaitFor([&] { return zevtest::MailboxStat(kRoute).iDepth == 10; }));
    std::set<int> got;
    for (zevtest::Message m; got.size() < kBurst && (m = node_.Read(kRoute, 10)).rc == 0;) got.insert(m.head().lTrnid);
    EXPECT_EQ(got.size(), static_cast<size_t>(kBurst)) << node_.Debug("ApLink.debug.FrontIn");
    EXPECT_FALSE(node_.Logged("ApLink.debug.FrontIn", "队列失败")) << node_.Debug("ApLink.debug.FrontIn");
}

// The sign-in ports of the front and outbound nodes, which take application nodes only from the
// addresses their rows of M02_AP_Link name.
class SignInPorts : public ThreeNodes {
protected:
    struct Port {
        const char *what;
        int port;
        const char *listener;  // its debug file
    };
    std::vector<Port> Ports() const {
        return {{"the front node's sign-in port", front_port_, "LbIngress.debug.Srv_AL"},
                {"the outbound node's sign-in port", out_port_, "ExtIngress.debug.Srv_AL"}};
    }
};

// Connections from an address that is no node's are closed at once, before any process is forked for
// them or any of them waits for its turn: none hears the link's challenge, and the listener says why
// (once per burst). A node configured at that address while the listeners run is taken from then on.
TEST_F(SignInPorts, AStrangersConnectionsAreClosedAtOnce) {
    for (const Port &p : Ports()) {
        SCOPED_TRACE(p.what);
        std::vector<int> fds;
        for (int i = 0; i < 40; ++i) fds.push_back(zevtest::ConnectFrom(p.port, "127.0.0.2", false));
        int heard = 0;
        for (int fd : fds) {
            ASSERT_GE(fd, 0);
            EXPECT_TRUE(zevtest::WaitPeerGone(fd));
            char buf[64];
            if (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) ++heard;
            close(fd);
        }
        EXPECT_EQ(heard, 0) << "connections that heard the challenge";
        EXPECT_TRUE(node_.WaitLog(p.listener, "非配置节点地址[127.0.0.2]的连接,拒绝")) << node_.Debug(p.listener);
    }
    linkpeer::Sql(linkpeer::ApRows(2, 104, 7204, 7304, "127.0.0.2"));
    for (const Port &p : Ports()) {
        SCOPED_TRACE(p.what);
        EXPECT_TRUE(zevtest::WaitFor(
            [&] {
                int fd = zevtest::ConnectFrom(p.port, "127.0.0.2", false);
                pollfd in{fd, POLLIN, 0};
                char buf[64];
                bool heard = fd >= 0 && poll(&in, 1, 1000) == 1 && recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0;
                if (fd >= 0) close(fd);
                return heard;
            },
            10000, 100));
    }
}

// 40 addresses that are no node's, each keeping 72 connections open to a sign-in port and opening each
// again as soon as it is closed: the application node, started meanwhile, signs in on its first try,
// proved within its proof wait (ZEV_LINK_PROOF_WAIT, 5 s as a node runs it), and is linked back.
struct Flooded {
    const char *port;               // "front" or "out"
    std::vector<std::string> args;  // ApLink's link to that node alone
    const char *sender;             // ApLink's debug file that says how its sign-in went
    const char *linked;             // the node's debug file that says it linked back
};
void PrintTo(const Flooded &f, std::ostream *os) { *os << f.port; }

class StrangersFlood : public SignInPorts, public ::testing::WithParamInterface<Flooded> {};

TEST_P(StrangersFlood, ARealNodeSignsInOnItsFirstTry) {
    constexpr int kAddresses = 40, kHeld = 72;
    const Flooded &c = GetParam();
    const int port = std::string(c.port) == "front" ? front_port_ : out_port_;
    zevtest::EnvVar wait("ZEV_LINK_PROOF_WAIT", "5");  // ApLink's own
    std::vector<std::unique_ptr<zevtest::Holder>> strangers;
    for (int i = 0; i < kAddresses; ++i)
        strangers.push_back(std::make_unique<zevtest::Holder>(port, kHeld, "127.0.0." + std::to_string(2 + i)));
    // The attack is in force: every address has begun all its connections, and the listener has closed
    // some of them, which were opened again at once.
    auto least = [&] {
        long n = -1;
        for (const auto &s : strangers) n = n < 0 ? s->opened() : std::min(n, s->opened());
        return n;
    };
    auto reopened = [&] {
        long n = 0;
        for (const auto &s : strangers) n += s->reopened();
        return n;
    };
    ASSERT_TRUE(zevtest::WaitFor([&] { return least() >= kHeld && reopened() >= 2 * kAddresses; }, 15000, 20))
        << least() << " " << reopened();
    const int linked_before = node_.CountLog(c.linked, "连接到AP[1]");
    const auto start = std::chrono::steady_clock::now();
    ap_ = node_.Start("ApLink", c.args, "ApLink.debug");
    ASSERT_GT(ap_, 0);
    const bool linked = zevtest::WaitFor([&] { return node_.CountLog(c.linked, "连接到AP[1]") > linked_before; }, 15000, 20);
    printf("%s: linked %s after %.1f s; the strangers' connections were closed and opened again %ld times\n", c.port,
           linked ? "back" : "not", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
           reopened());
    EXPECT_TRUE(linked) << node_.Debug(c.sender);
    EXPECT_FALSE(node_.Logged(c.sender, "失败")) << node_.Debug(c.sender);
}

INSTANTIATE_TEST_SUITE_P(
    SignInPorts, StrangersFlood,
    ::testing::Values(Flooded{"front", {"-a", "1", "-b", "1", "-f", "992", "-r", "990", "-l", "1"}, "ApLink.debug.FrontOut",
                              "LbIngress.debug.Cli_AL"},
                      Flooded{"out", {"-a", "1", "-o", "1", "-q", "993", "-r", "990", "-l", "1"}, "ApLink.debug.OutOut",
                              "ExtIngress.debug.Cli_AL"}),
    [](const ::testing::TestParamInfo<Flooded> &i) { return std::string(i.param.port); });

}  // namespace
