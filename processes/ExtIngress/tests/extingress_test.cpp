// ExtIngress as a daemon on a private node: sign-in, the link process connecting back, requests to
// the outbound mailbox, answers from mailbox 17, two nodes kept apart, sign-out, one live link per
// node, a link back that breaks, and the refusals of the link's trust boundary (the proof of the link
// secret first). The test plays the application nodes over real sockets, with their secrets.
#include "cardbody.h"
#include "linkpeer.h"
#include "node.h"
#include "zevipc.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using linkpeer::Receive;
using linkpeer::ReceiveNot40;
using linkpeer::Send;
using linkpeer::SignMessage;

constexpr short kReturn = 17, kHost = 201, kOther = 202, kIso = 406;  // 406: a channel with an ISO 8583 layout
constexpr const char *kSrv = "ExtIngress.debug.Srv_AL";

class ExtIngress : public ::testing::Test {
protected:
    ExtIngress()
        : node_({.mailboxes = {{kReturn, "RET17"}, {kHost, "HOST201"}, {kOther, "HOST202"}, {kIso, "ISO406"}, {16, "MON16"}},
                 .databases = zevtest::Databases::Platform,
                 .debug_file = "ext_test.debug",
                 .env = {{"BRANCH_CODE", std::nullopt}, {"ZEV_COMOUT_ID", "1"}, {"ZEV_LINK_PROOF_WAIT", "2"}}}) {
        for (short no : {3, 4, 5}) linkpeer::WriteLinkSecret(node_.home().dir(), NODELINK_OUT, 1, no);
        port_ = zevtest::FreePort();
        linkpeer::Sql("INSERT INTO M01_MQ (MQ_ID, MQ_NAME) VALUES (201, 'host link'), (406, 'card link');"
                      "INSERT INTO M02_ComOut VALUES (1, NULL, '127.0.0.1', " + std::to_string(port_) + ");" +
                      "INSERT INTO M02_TcpCli_PortCfg VALUES (201, 1, 1, NULL, '127.0.0.1', 7401, '1', 2, '1', 0, "
                      "4096, 7402, '0'), (406, 1, 1, NULL, '127.0.0.1', 7406, '1', 2, '1', 0, 4096, 7407, '0');" +
                      linkpeer::ApRows(3, 103, 7201, out3_.port()) + linkpeer::ApRows(4, 104, 7202, out4_.port()) +
                      linkpeer::ApRows(5, 105, 7203, 7303, "10.1.2.3"));
        pid_ = node_.Start("ExtIngress", {"-l", "2"}, "ExtIngress.debug");
        EXPECT_GT(pid_, 0);
        EXPECT_TRUE(node_.WaitLog(kSrv, "启动[" + std::to_string(port_) + "]端口进行侦听")) << node_.Debug(kSrv);
    }
    ~ExtIngress() override {
        node_.End(pid_);  // stopped first with every process below it (see zevtest::EndTree)
        EXPECT_EQ(node_.SanitizerReports(), "");
        zevtest::RemoveIpcObjects(node_.home().dir(), {ZEV_IPC_LINK_METER});
    }

    // Signs node no in (its secret proved first) and takes its link process's connection, proved too,
    // and first status report.
    zevtest::LocalSocket SignIn(short no, zevtest::LocalListener &out, zevtest::LocalSocket *link) {
        zevtest::LocalSocket s = zevtest::ConnectLocal(port_);
        EXPECT_TRUE(linkpeer::Prove(s.fd(), NODELINK_OUT, 1, no)) << node_.Debug(kSrv);
        zevtest::Message in = SignMessage(no);
        EXPECT_TRUE(Send(s.fd(), in));
        *link = linkpeer::AcceptLinkBack(out, NODELINK_OUT, 1, no);
        EXPECT_TRUE(link->valid()) << node_.Debug(kSrv) << node_.Debug("ExtIngress.debug.Cli_AL");
        zevtest::Message report = Receive(link->fd());
        EXPECT_EQ(report.rc, 0);
        EXPECT_EQ(report.head().iMsgClass, MSGCLASS_LINKSTATUS);
        EXPECT_EQ(report.head().AP_node, no);
        return s;
    }

    static zevtest::Message Request(short no, short out_mq, int trnid) {
        zevtest::Message m;
        m.head().iMsgClass = MSGCLASS_STEP;
        m.head().AP_node = no;
        m.head().iOutMQ = out_mq;
        m.head().ilClass = no;
        m.head().lTrnid = trnid;
        m.head().iLogFlag = 1;
        m.set("AMT", "5.00");
        return m;
    }

    zevtest::Node node_;
    zevtest::LocalListener out3_, out4_;
    int port_ = 0;
    pid_t pid_ = -1;
};

TEST_F(ExtIngress, AFirstFrameThatIsNoSignInClosesTheLink) {
    zevtest::LocalSocket s = zevtest::ConnectLocal(port_);
    ASSERT_TRUE(linkpeer::Prove(s.fd(), NODELINK_OUT, 1, 3));
    zevtest::Message m = Request(3, kHost, 1);
    ASSERT_TRUE(Send(s.fd(), m));
    EXPECT_TRUE(zevtest::WaitPeerGone(s.fd()));
    EXPECT_TRUE(node_.WaitLog(kSrv, "收到的交易报文不是AP签到报文"));
    EXPECT_FALSE(out3_.Pending());
    EXPECT_TRUE(node_.Drain(kHost).empty());
}

TEST_F(ExtIngress, RequestReachesTheOutboundMailboxAndTheAnswerReturnsUntilSignOut) {
    zevtest::LocalSocket link;
    zevtest::LocalSocket s = SignIn(3, out3_, &link);

    zevtest::Message req = Request(3, kHost, 4711);
    snprintf(req.head().aMemo1, sizeof req.head().aMemo1, "%s", "../../etc/passwd");
    ASSERT_TRUE(Send(s.fd(), req));
    zevtest::Message got = node_.Read(kHost, 10);
    ASSERT_EQ(got.rc, 0) << node_.Debug(kSrv);
    EXPECT_EQ(got.head().lTrnid, 4711);
    EXPECT_EQ(got.head().iSrcMQ, kReturn);
    EXPECT_EQ(got.head().iDestMQ, kHost);
    EXPECT_EQ(got.cls, 3);
    EXPECT_EQ(got.field("AMT"), "5.00");
    EXPECT_EQ(std::string(got.head().aMemo1, strnlen(got.head().aMemo1, 30)), "");  // no file name crosses

    // An end notice (70) for the node is not its to get; the step answer (11) is.
    zevtest::Message end = got, answer = got;
    end.head().iMsgClass = MSGCLASS_FINISHED;
    answer.head().iMsgClass = MSGCLASS_REQUEST;
    answer.set("RESP", "000");
    ASSERT_EQ(node_.Write(end, kReturn, 0, 3, 0), 0);
    ASSERT_EQ(node_.Write(answer, kReturn, 0, 3, 0), 0);
    zevtest::Message back = ReceiveNot40(link.fd());
    ASSERT_EQ(back.rc, 0);
    EXPECT_EQ(back.head().iMsgClass, MSGCLASS_REQUEST);
    EXPECT_EQ(back.field("RESP"), "000");

    // The sign-out ends both processes of the link.
    zevtest::Message out = SignMessage(3, false);
    ASSERT_TRUE(Send(s.fd(), out));
    EXPECT_TRUE(zevtest::WaitPeerGone(s.fd()));
    EXPECT_TRUE(zevtest::WaitPeerGone(link.fd()));
    EXPECT_TRUE(node_.WaitLog(kSrv, "接出渠道收到AP的签退报文"));
    EXPECT_TRUE(node_.Drain(kReturn).empty());
}

TEST_F(ExtIngress, TwoNodesAreKeptApart) {
    zevtest::LocalSocket link3, link4;
    zevtest::LocalSocket s3 = SignIn(3, out3_, &link3);
    zevtest::LocalSocket s4 = SignIn(4, out4_, &link4);

    // An answer for node 4 reaches node 4 only.
    zevtest::Message answer = Request(4, kHost, 44);
    answer.head().iMsgClass = MSGCLASS_REQUEST;
    ASSERT_EQ(node_.Write(answer, kReturn, 0, 4, 0), 0);
    zevtest::Message got4 = ReceiveNot40(link4.fd());
    ASSERT_EQ(got4.rc, 0);
    EXPECT_EQ(got4.head().lTrnid, 44);

    // Node 3 can neither speak for node 4 nor send node 4 a roll back through a refused request:
    // its message as node 4 is dropped, and its request to a mailbox that is no outbound mailbox of
    // this node is rolled back to node 3 itself, whatever class it named.
    zevtest::Message forged = Request(4, kHost, 45);
    ASSERT_TRUE(Send(s3.fd(), forged));
    zevtest::Message refused = Request(3, kOther, 46);
    refused.head().ilClass = 4;
    ASSERT_TRUE(Send(s3.fd(), refused));
    zevtest::Message rollback = ReceiveNot40(link3.fd());
    ASSERT_EQ(rollback.rc, 0) << node_.Debug(kSrv);
    EXPECT_EQ(rollback.head().iMsgClass, MSGCLASS_ROLLBACK);
    EXPECT_EQ(rollback.head().lTrnid, 46);
    EXPECT_TRUE(node_.Logged(kSrv, "AP[3]的链路上收到AP[4]的报文,丢弃"));
    EXPECT_TRUE(node_.Logged(kSrv, "不是本节点的接出队列"));
    EXPECT_TRUE(node_.Drain(kHost).empty());
    EXPECT_TRUE(node_.Drain(kOther).empty());

    // Node 3's sign-out ends node 3's link alone.
    zevtest::Message out = SignMessage(3, false);
    out.head().ilClass = 4;
    ASSERT_TRUE(Send(s3.fd(), out));
    EXPECT_TRUE(zevtest::WaitPeerGone(link3.fd()));
    answer.head().lTrnid = 47;
    ASSERT_EQ(node_.Write(answer, kReturn, 0, 4, 0), 0);
    zevtest::Message again = ReceiveNot40(link4.fd());
    ASSERT_EQ(again.rc, 0);
    EXPECT_EQ(again.head().lTrnid, 47);
}

// The attack of a captured frame: whoever cannot prove the secret of a node's pair gets no frame to
// the outbound mailboxes, neither as a sign-in nor without one.
TEST_F(ExtIngress, AConnectionThatDoesNotProveTheSecretRoutesNothing) {
    linkpeer::SecretsDir elsewhere;
    linkpeer::WriteLinkSecret(elsewhere.dir(), NODELINK_OUT, 1, 3);
    struct Case {
        const char *what;
        bool prove;  // with another secret
        const char *log;
    } cases[] = {
        {"frames without a proof", false, "no link record of this platform"},
        {"a proof with another secret", true, "wrong proof for out1-ap3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        zevtest::LocalSocket s = zevtest::ConnectLocal(port_);
        if (c.prove) {
            zevtest::EnvVar dir("ZEV_DIR", elsewhere.dir());
            NodeLinkPair pair{NODELINK_OUT, NODELINK_SIGNIN, 1, 3};
            char why[256];
            EXPECT_EQ(NodeLinkProve(s.fd(), &pair, why, sizeof why), -1);
        }
        zevtest::Message in = SignMessage(3), req = Request(3, kHost, 9);
        Send(s.fd(), in);
        Send(s.fd(), req);
        EXPECT_TRUE(zevtest::WaitPeerGone(s.fd()));
        EXPECT_TRUE(node_.WaitLog(kSrv, c.log)) << node_.Debug(kSrv);
    }
    EXPECT_FALSE(out3_.Pending());
    EXPECT_TRUE(node_.Drain(kHost).empty());
}

// A node that signs in over a new link while its old one is up: the old link and its link process
// end, so that one link process reads the node's messages from mailbox 17; the new link carries.
TEST_F(ExtIngress, ASecondSignInEndsTheOldLink) {
    zevtest::LocalSocket old_back, new_back;
    zevtest::LocalSocket old_link = SignIn(3, out3_, &old_back);
    zevtest::LocalSocket new_link = SignIn(3, out3_, &new_back);
    EXPECT_TRUE(zevtest::WaitPeerGone(old_link.fd())) << node_.Debug(kSrv);
    EXPECT_TRUE(zevtest::WaitPeerGone(old_back.fd()));
    EXPECT_TRUE(node_.WaitLog(kSrv, "AP[3]在新链路上签到,结束其旧链路进程"));
    for (int trnid : {61, 62, 63}) {
        zevtest::Message answer = Request(3, kHost, trnid);
        answer.head().iMsgClass = MSGCLASS_REQUEST;
        ASSERT_EQ(node_.Write(answer, kReturn, 0, 3, 0), 0);
        zevtest::Message got = ReceiveNot40(new_back.fd());
        ASSERT_EQ(got.rc, 0) << node_.Debug("ExtIngress.debug.Cli_AL");
        EXPECT_EQ(got.head().lTrnid, trnid);
    }
    zevtest::Message req = Request(3, kHost, 64);
    ASSERT_TRUE(Send(new_link.fd(), req));
    EXPECT_EQ(node_.Read(kHost, 10).head().lTrnid, 64);
}

// The node's link back breaks (its link program gone) while an answer is on its way: the answer goes
// back into mailbox 17, the node's own link ends so that it signs in anew, and the answer reaches it,
// once, over the next link. Once also when the link process is killed between putting the answer
// back and its end: the answer it had read must not come back beside the copy it put back.
TEST_F(ExtIngress, AnAnswerForALinkBackThatBrokeCrossesOnceAfterTheLinkReturns) {
    const struct {
        const char *what;
        bool killed;
    } cases[] = {{"the link process ends", false}, {"the link process is killed after its put-back", true}};
    int trnid = 70;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ++trnid;
        const std::string mark = node_.home().path("killed.pid");
        if (c.killed) {  // ExtIngress again, with the shim that kills the first process to shut a link down
            node_.End(pid_);
            linkpeer::KillAtShutdown shim(mark);
            pid_ = node_.Start("ExtIngress", {"-l", "2"}, "ExtIngress.debug");
            ASSERT_GT(pid_, 0);
            ASSERT_TRUE(zevtest::WaitFor([&] { return node_.CountLog(kSrv, "端口进行侦听") == 2; }, 10000));
        }
        zevtest::LocalSocket back;
        zevtest::LocalSocket s = SignIn(3, out3_, &back);
        back.Reset();
        zevtest::Message answer = Request(3, kHost, trnid);
        answer.head().iMsgClass = MSGCLASS_REQUEST;
        answer.set("RESP", "000");
        ASSERT_EQ(node_.Write(answer, kReturn, 0, 3, 0), 0);
        if (c.killed) {
            ASSERT_TRUE(linkpeer::KillAtShutdown::Killed(mark)) << node_.Debug("ExtIngress.debug.Cli_AL");
            s.Close();  // the node finds its link silent and ends it
        } else {
            EXPECT_TRUE(zevtest::WaitPeerGone(s.fd())) << node_.Debug("ExtIngress.debug.Cli_AL");
        }
        EXPECT_TRUE(node_.Logged("ExtIngress.debug.Cli_AL", "报文放回队列[17]"));

        zevtest::LocalSocket again_back;
        zevtest::LocalSocket again = SignIn(3, out3_, &again_back);
        zevtest::Message got = ReceiveNot40(again_back.fd());
        ASSERT_EQ(got.rc, 0) << node_.Debug("ExtIngress.debug.Cli_AL");
        EXPECT_EQ(got.head().lTrnid, trnid);
        EXPECT_EQ(got.field("RESP"), "000");
        EXPECT_NE(ReceiveNot40(again_back.fd(), 1).rc, 0);  // and only once
    }
}

// ISO 8583 card messages through both processes of a link at levels 0 to 2: a request to an outbound
// mailbox whose channel has an ISO 8583 layout (406) and to one without (201), an answer from each,
// and an answer whose link back broke (dumped at every level). No debug file shows the card number,
// the track or the PIN block in any form: the ISO 8583 bodies are dumped through their channel's field
// table, the others as their length alone.
TEST_F(ExtIngress, CardMessagesShowNoCardDataInAnyDebugFileAtAnyLevel) {
    const zevtest::CardBody card = zevtest::IsoCardBody(), reply = zevtest::IsoCardBody("0210");
    int trnid = 800, starts = 1;
    for (int level : {0, 1, 2}) {
        SCOPED_TRACE("level " + std::to_string(level));
        node_.End(pid_);  // the link process keeps the level the program started with
        pid_ = node_.Start("ExtIngress", {"-l", std::to_string(level)}, "ExtIngress.debug");
        ASSERT_GT(pid_, 0);
        ++starts;
        ASSERT_TRUE(zevtest::WaitFor([&] { return node_.CountLog(kSrv, "端口进行侦听") == starts; }, 10000));
        zevtest::LocalSocket back;
        zevtest::LocalSocket s = SignIn(3, out3_, &back);
        zevtest::Message answer;
        for (short mailbox : {kIso, kHost}) {
            zevtest::Message req = Request(3, mailbox, ++trnid);
            req.SetBody(card.body);
            req.head().iLogLevel = static_cast<short>(level);
            ASSERT_TRUE(Send(s.fd(), req));
            zevtest::Message got = node_.Read(mailbox, 10);
            ASSERT_EQ(got.rc, 0) << node_.Debug(kSrv);
            EXPECT_EQ(got.body(), card.body);
            answer = got;
            answer.head().iMsgClass = MSGCLASS_REQUEST;
            answer.head().iSrcMQ = mailbox;  // as OutLinkClient answers: its outbound mailbox
            answer.SetBody(reply.body);
            ASSERT_EQ(node_.Write(answer, kReturn, 0, 3, 0), 0);
            zevtest::Message back_got = ReceiveNot40(back.fd());
            ASSERT_EQ(back_got.rc, 0) << node_.Debug("ExtIngress.debug.Cli_AL");
            EXPECT_EQ(back_got.body(), reply.body);
        }
        back.Reset();  // an answer the link process cannot hand over is dumped whatever the level
        answer.head().iSrcMQ = kIso;
        ASSERT_EQ(node_.Write(answer, kReturn, 0, 3, 0), 0);
        EXPECT_TRUE(zevtest::WaitPeerGone(s.fd())) << node_.Debug("ExtIngress.debug.Cli_AL");
        zevtest::LocalSocket again_back;
        zevtest::LocalSocket again = SignIn(3, out3_, &again_back);
        EXPECT_EQ(ReceiveNot40(again_back.fd()).body(), reply.body);

        for (const auto &f : std::filesystem::directory_iterator(node_.home().path("debug"))) {
            const std::string log = zevtest::ReadFile(f.path());
            EXPECT_EQ(zevtest::ShownSecret(log, card.secrets), "") << f.path() << "\n" << log;
        }
        if (level == 2) {  // dumped, masked: through the field table of 406, and 201's as its length
            for (const char *file : {kSrv, "ExtIngress.debug.Cli_AL"}) {
                EXPECT_TRUE(node_.Logged(file, "hex dump, length [" + std::to_string(card.body.size()) + "]")) << file;
                EXPECT_TRUE(node_.Logged(file, "报文体[" + std::to_string(card.body.size()) + "]字节,不是标签字段,不显示"))
                    << file;
            }
        }
    }
}

TEST_F(ExtIngress, SignInsThatAreRefused) {
    linkpeer::WriteLinkSecret(node_.home().dir(), NODELINK_OUT, 1, 9);
    struct Case {
        const char *what;
        short no;
        const char *set_field, *value;
        const char *log;
    } cases[] = {
        {"a node number that is not configured", 9, "ap_no", "9", "AP[9]未配置"},
        {"a node from another address than its configured one", 5, nullptr, nullptr, "只能从配置地址[10.1.2.3]签到"},
        {"a node that claims other ports than its configured ones", 3, "ap_OutPort", "7999", "与配置"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        zevtest::LocalSocket s = zevtest::ConnectLocal(port_);
        ASSERT_TRUE(linkpeer::Prove(s.fd(), NODELINK_OUT, 1, c.no));
        zevtest::Message in = SignMessage(c.no == 9 ? 3 : c.no);
        if (c.set_field != nullptr) in.set(c.set_field, c.value);
        in.head().AP_node = c.no;
        ASSERT_TRUE(Send(s.fd(), in));
        EXPECT_TRUE(zevtest::WaitPeerGone(s.fd()));
        EXPECT_TRUE(node_.WaitLog(kSrv, c.log)) << node_.Debug(kSrv);
    }
    EXPECT_FALSE(out3_.Pending());
}

TEST_F(ExtIngress, ALogNameFromTheLinkMustBeAPlainName) {
    zevtest::LocalSocket link;
    zevtest::LocalSocket s = SignIn(3, out3_, &link);
    zevtest::Message req = Request(3, kHost, 51);
    req.head().iLogFlag = 0;
    req.head().iLogLevel = 1;
    snprintf(req.head().sLogFileName, sizeof req.head().sLogFileName, "%s", "../x");
    ASSERT_TRUE(Send(s.fd(), req));
    zevtest::Message got = node_.Read(kHost, 10);
    ASSERT_EQ(got.rc, 0);
    EXPECT_TRUE(node_.Logged(kSrv, "报文头日志文件名[../x]不是文件名"));
    EXPECT_FALSE(std::filesystem::exists(node_.home().path("x")));

    // A plain name is taken: the device's own file.
    req.head().lTrnid = 52;
    snprintf(req.head().sLogFileName, sizeof req.head().sLogFileName, "%s", "127_0_0_9");
    ASSERT_TRUE(Send(s.fd(), req));
    ASSERT_EQ(node_.Read(kHost, 10).rc, 0);
    EXPECT_TRUE(node_.WaitLog("127_0_0_9", "接出渠道[17]队列成功收到AP[3]"));
}

}  // namespace

namespace {

TEST_F(ExtIngress, OptionsUsageAndRemovalOfAMissingPairingStore) {
    zevtest::Run usage = node_.Exec("ExtIngress", {"-h"});
    EXPECT_EQ(usage.status, 1);
    EXPECT_NE(usage.err.find("Usage:程序名称  -d <debug文件> -l <日志级别> -h<help>"), std::string::npos);
    // -u with no pairing store: the lookup fails and is logged, the exit code is still 0.
    EXPECT_EQ(node_.Exec("ExtIngress", {"-u", "-d", "ext_u.debug"}).status, 0);
    EXPECT_TRUE(node_.Logged("ext_u.debug", "ExtIngress -u父进程清除共享内存后退出"));
}

}  // namespace
