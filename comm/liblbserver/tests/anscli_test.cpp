// The answer clients of the asynchronous ports: answers read from the port mailbox reach the device's
// answer port, followed by a class 70 or 80 notice; commands and messages of other classes; an answer
// whose client ended holding it goes to the next client.
#include "frontnode.h"
#include "mailbox.h"
#include "message.h"
#include "peer.h"
#include "zevplat.h"
#include "zevsock.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

namespace {

using lbtest::FrontNode;

zevtest::Message Answer(int back_port, const std::string &body, short host = 1, short cls = 12) {
    zevtest::Message m;
    m.head().iMsgClass = cls;
    strcpy(m.head().Dev_IP, "127.0.0.1");
    m.head().Back_port = static_cast<short>(back_port);
    m.head().iHostType = host;
    m.head().iSrcMQ = lbtest::kApMb;
    m.head().AP_node = lbtest::kApNo;
    m.head().lCode = 777;
    m.SetBody(body);
    return m;
}

std::string Frame(const zevtest::LocalSocket &s) {
    std::vector<char> buf(iMSGBUFSIZE);
    short len = 0;
    if (TCPRead('2', iMAXBODYLEN, s.fd(), &len, buf.data(), 5) < 0) return "<none>";
    return std::string(buf.data(), len);
}

class AnswerClientTest : public ::testing::Test {
protected:
    AnswerClientTest() : node_(1, '3', '2') { node_.StartAp(); }
    FrontNode node_;
};

TEST_F(AnswerClientTest, ShortClientDeliversEachAnswerOnItsOwnConnection) {
    pid_t cli = node_.Start([](BalPortCfg *p) { Tcp_Ans_Cli_AS(p); });
    zevtest::LocalListener dev;
    ASSERT_EQ(zevtest::Send(Answer(dev.port(), "ANS one"), lbtest::kPortMb), 0);
    zevtest::LocalSocket c = dev.Accept(10000);
    ASSERT_TRUE(c.valid()) << node_.Log();
    EXPECT_EQ(Frame(c), "ANS one");
    ASSERT_TRUE(node_.WaitNotices(1));
    EXPECT_EQ(node_.Notices()[0].cls, 70);
    EXPECT_EQ(node_.Notices()[0].code, 0);

    // Nobody listens: a class 80 notice with the client's own code.
    ASSERT_EQ(zevtest::Send(Answer(zevtest::FreePort(), "ANS two"), lbtest::kPortMb), 0);
    ASSERT_TRUE(node_.WaitNotices(2)) << node_.Log();
    EXPECT_EQ(node_.Notices()[1].cls, 80);
    EXPECT_EQ(node_.Notices()[1].code, 200603);

    // Host type 0: the notice goes to the work log.
    ASSERT_EQ(zevtest::Send(Answer(dev.port(), "ANS three", 0), lbtest::kPortMb), 0);
    zevtest::LocalSocket c3 = dev.Accept(10000);
    EXPECT_EQ(Frame(c3), "ANS three");
    zevtest::Message wl = zevtest::Take(lbtest::kWorkLogMb, 5);
    ASSERT_EQ(wl.rc, 0);
    EXPECT_EQ(wl.head().iMsgClass, 70);

    // A request (class 11) is refused; a status command only logged; the exit command ends it with 0.
    ASSERT_EQ(zevtest::Send(Answer(dev.port(), "REQ", 1, 11), lbtest::kPortMb), 0);
    ASSERT_EQ(zevtest::Command(lbtest::kPortMb, 410001), 0);
    ASSERT_EQ(zevtest::Command(lbtest::kPortMb, 410003), 0);
    EXPECT_EQ(zevtest::WaitChild(cli, 10000), 0);
    EXPECT_FALSE(dev.Pending());
    EXPECT_EQ(node_.Notices().size(), 2u);
    std::string log = node_.Log();
    EXPECT_NE(log.find("报文类型不匹配,Src_Chnl_MQ"), std::string::npos);
    EXPECT_NE(log.find("Receive Status Commmand,410001"), std::string::npos);
    EXPECT_NE(log.find("Receive Exit Commmand,410003"), std::string::npos);
}

TEST_F(AnswerClientTest, LongClientKeepsACleanConnectionForTheSameDevice) {
    node_.Start([](BalPortCfg *p) { Tcp_Ans_Cli_AL(p); });
    zevtest::LocalListener dev;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(zevtest::Send(Answer(dev.port(), "A" + std::to_string(i)), lbtest::kPortMb), 0);
    zevtest::LocalSocket c = dev.Accept(10000);
    ASSERT_TRUE(c.valid());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Frame(c), "A" + std::to_string(i));
    EXPECT_FALSE(dev.Accept(300).valid());  // one connection for all three
    ASSERT_TRUE(node_.WaitNotices(3));

    // The device wrote on it: the next answer comes over a new connection.
    ASSERT_EQ(write(c.fd(), "x", 1), 1);
    ASSERT_EQ(zevtest::Send(Answer(dev.port(), "A3"), lbtest::kPortMb), 0);
    zevtest::LocalSocket c2 = dev.Accept(10000);
    ASSERT_TRUE(c2.valid());
    EXPECT_EQ(Frame(c2), "A3");

    // An answer for another device address (here: another answer port) is not written into it.
    zevtest::LocalListener other;
    ASSERT_EQ(zevtest::Send(Answer(other.port(), "B0"), lbtest::kPortMb), 0);
    zevtest::LocalSocket o = other.Accept(10000);
    ASSERT_TRUE(o.valid());
    EXPECT_EQ(Frame(o), "B0");

    ASSERT_EQ(zevtest::Send(Answer(zevtest::FreePort(), "C0"), lbtest::kPortMb), 0);
    ASSERT_TRUE(node_.WaitNotices(6)) << node_.Log();
    EXPECT_EQ(node_.Notices()[5].cls, 80);
    EXPECT_EQ(node_.Notices()[5].code, 200605);
}

// A process that ends through exit() from wherever it is (here at the fault point it stopped at).
void ExitOnUsr1(int) { exit(1); }

// An answer client that ends with an answer in hand (read, not yet written to its device) - stopped
// with SIGTERM, as LbFrontSrv's processes are, or through exit() - leaves it in the port's mailbox: the
// next answer client delivers it, once, and the node hears its 70, once.
TEST_F(AnswerClientTest, AClientThatEndsWithAnAnswerInHandLeavesItToTheNext) {
    struct Case {
        const char *what;
        int (*client)(BalPortCfg *);
        int sig;
    } cases[] = {
        {"short, stopped", Tcp_Ans_Cli_AS, SIGTERM},
        {"long, stopped", Tcp_Ans_Cli_AL, SIGTERM},
        {"short, exit()", Tcp_Ans_Cli_AS, SIGUSR1},
    };
    int trnid = 501;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto client = [run = c.client](BalPortCfg *p) {
            signal(SIGTERM, Bal_Front_Stop);  // LbFrontSrv's stop
            signal(SIGUSR1, ExitOnUsr1);
            run(p);
        };
        ZevFaultArm("front-answer-read", 1, 0);  // the client stops at its first answer
        pid_t first = node_.Start(client);
        ZevFaultReset();
        zevtest::LocalListener dev;
        zevtest::Message answer = Answer(dev.port(), "ANS in hand");
        answer.head().lTrnid = ++trnid;
        ASSERT_EQ(zevtest::Send(answer, lbtest::kPortMb), 0);
        auto state = [](pid_t p) { return zevtest::ReadFile("/proc/" + std::to_string(p) + "/stat"); };
        ASSERT_TRUE(zevtest::WaitFor([&] { return state(first).find(") T ") != std::string::npos; }, 10000, 10));
        kill(first, c.sig);  // taken as it goes on, at the fault point
        kill(first, SIGCONT);
        ASSERT_TRUE(zevtest::WaitFor([&] { return state(first).find(") Z ") != std::string::npos; }, 5000, 10));
        EXPECT_FALSE(dev.Pending()) << "written by the client that ended";

        pid_t next = node_.Start(client);
        zevtest::LocalSocket s = dev.Accept(10000);
        EXPECT_TRUE(s.valid()) << "the answer is lost\n" << node_.Log();
        if (s.valid()) {
            EXPECT_EQ(Frame(s), "ANS in hand");
        }
        ASSERT_EQ(zevtest::Command(lbtest::kPortMb, 410003), 0);
        EXPECT_EQ(zevtest::WaitChild(next, 10000), 0);
        EXPECT_FALSE(dev.Pending()) << "delivered twice";
        ASSERT_TRUE(node_.Caught());
        std::vector<int> heard;
        for (const zevtest::ApSeen &n : node_.Notices())
            if (n.trnid == trnid) heard.push_back(n.cls);
        EXPECT_EQ(heard, std::vector<int>{70});
    }
}

}  // namespace

namespace {

// The request side of the asynchronous ports: kind '3' closes the device's connection as soon as its
// frame is read; kind '4' keeps it and forwards every request, each with a serial of its own.
TEST(AsyncFrontServer, ShortConnectionsAreClosedAtOnceAndLongOnesCarryManyRequests) {
    {
        FrontNode node(1, '3', '2');
        node.Start(Tcp_Srv_AS);
        ASSERT_TRUE(node.Listening());
        zevtest::Device d(node.tcp(), '2');
        ASSERT_TRUE(d.Send("REQ short"));
        EXPECT_TRUE(d.ClosedByServer(10000));
        zevtest::Message m = zevtest::Take(lbtest::kApMb, 10);
        ASSERT_EQ(m.rc, 0) << node.Log();
        EXPECT_EQ(m.body(), "REQ short");
        EXPECT_EQ(m.cls, 3);  // ComBal_id on kind '3'
    }
    {
        FrontNode node(1, '4', '2');
        node.Start(Tcp_Srv_AL);
        ASSERT_TRUE(node.Listening());
        zevtest::Device d(node.tcp(), '2');
        int last = 0;
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(d.Send("REQ " + std::to_string(i)));
            zevtest::Message m = zevtest::Take(lbtest::kApMb, 10);
            ASSERT_EQ(m.rc, 0) << node.Log();
            EXPECT_EQ(m.body(), "REQ " + std::to_string(i));
            EXPECT_EQ(m.cls, 0);  // class 0 always on kind '4'
            EXPECT_GT(m.head().lTrnid, last);
            last = m.head().lTrnid;
        }
        EXPECT_FALSE(d.ClosedByServer(200));
    }
}

// A serial that cannot be drawn (the control block names no front node's id) refuses the request on
// the asynchronous ports as a node without room does: nothing forwarded (no request shares the serial
// 0 with every other one so refused), the long connection closed.
TEST(AsyncFrontServer, ARequestWithoutASerialIsNotForwarded) {
    struct Case {
        char kind;
        void (*run)(BalPortCfg *);
    } cases[] = {{'3', Tcp_Srv_AS}, {'4', Tcp_Srv_AL}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        FrontNode node(1, c.kind, '2');
        node.Start(c.run);
        ASSERT_TRUE(node.Listening());
        ptrBalComm->ComBal_id = LBSERVER_MAX_NODE_ID + 1;
        zevtest::Device d(node.tcp(), '2');
        ASSERT_TRUE(d.Send("REQ refused"));
        EXPECT_TRUE(zevtest::WaitFor([&] { return node.Log().find("no serial") != std::string::npos; }, 10000))
            << node.Log();
        EXPECT_TRUE(d.ClosedByServer(10000));
        EXPECT_NE(zevtest::Take(lbtest::kApMb).rc, 0) << "forwarded without a serial";
    }
}

}  // namespace
