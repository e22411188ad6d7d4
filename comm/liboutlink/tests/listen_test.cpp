// The reply listeners end to end: a node's mailboxes, the pairing store, a listener forked from the
// test and the host stand-in sending replies to its answer port over loopback.
#include "cardbody.h"
#include "globle_zev30.h"
#include "hostsim.h"
#include "kolsys.h"
#include "node.h"
#include "outlink.h"
#include "peer.h"
#include "zev30.h"
#include "zevipc.h"
#include "zevplat.h"
#include "zevsock.h"
#include "zevtest.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <set>
#include <string>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
char *ptrAsCommStart = nullptr;
int pgAsCommSemid = -1;
}

using namespace zevtest;

namespace {

constexpr short kMailClass = 3;  // AP_node of the saved heads: the answer's mailbox class
constexpr int kMailType = 4711;  // ilType: its mailbox type

// A connection to 127.0.0.1:port made from another loopback address.
LocalSocket ConnectFrom(const char *from, int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, from, &a.sin_addr);
    if (bind(fd, (sockaddr *)&a, sizeof a) != 0) return LocalSocket(-1);
    a.sin_port = htons((uint16_t)port);
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (connect(fd, (sockaddr *)&a, sizeof a) != 0) {
        close(fd);
        return LocalSocket(-1);
    }
    return LocalSocket(fd);
}

class Listeners : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(Init_OutComm(), 0);
        memset(&row, 0, sizeof row);
        row.MQ_id = kLink;
        strcpy(row.tcp_ip, "127.0.0.1");
        row.paranum = 2;
        row.msg_maxlen = 31662;
        row.ans_port = (uint16_t)FreePort();
        strcpy(row.MQ_name, "HOSTLINK");
    }
    void TearDown() override {
        StopListener();
        if (ptrAsCommStart != nullptr) {
            Del_OutComm();
            shmdt(ptrAsCommStart);
            ptrAsCommStart = nullptr;
        }
        RemoveIpcObjects(node.home().dir(), {ZEV_IPC_PAIR_SEM, ZEV_IPC_PAIR_STORE});
    }

    // Starts the listener of kind ('3', '4', 'F') with frame type and commkey, and waits until it
    // listens.
    void StartListener(char kind, char frame, const char *commkey, void (*before)() = nullptr) {
        row.commtype[0] = kind;
        row.comheadtype[0] = frame;
        memcpy(row.commkey, commkey, 2);
        // At level 0 only the short link's listener says that it listens.
        const char *listening = kind == 'F' ? "端口侦听服务成功" : kind == '3' ? "程序建立TCP监听服务成功" : "建立监听端口";
        // The port was free when chosen; should another socket take it first, the listener ends
        // (exit 0 after its log line) and the next try takes another port.
        for (int attempt = 0; attempt < 3; attempt++) {
            ClientCfgDef r = row;
            short level = level_;
            listener = Spawn([r, kind, before, level] {
                strcpy(sgDebugFile, "listen.debug");
                igLogLevel = level;
                if (before != nullptr) before();
                if (kind == '3') Tcp_Cli_Srv_AS(r);
                if (kind == '4') Tcp_Cli_Srv_AL(r);
                Tcp_Cli_Srv_F(r);
                return 0;
            });
            ASSERT_TRUE(WaitFor([&] { return node.Logged("listen.debug", listening) || ChildEnded(listener); }));
            if (node.Logged("listen.debug", listening)) return;
            WaitChild(listener);
            listener = -1;
            row.ans_port = (uint16_t)FreePort();
        }
        FAIL() << node.Debug("listen.debug");
    }
    // Ends the listener and its connection processes, by pid, all of them stopped first (EndTree): a
    // connection process that is ending by itself just now is not killed while its sanitizer checks it.
    void StopListener() {
        if (listener <= 0) return;
        EndTree(listener);
        listener = -1;
    }

    // Saves the head of a request of requester kChannel under key.
    void SaveRequest(const std::string &key, int trnid, short msgclass = MSGCLASS_STEP, long begin = ZevClockNow()) {
        Message m;
        m.head().lTrnid = trnid;
        m.head().iSrcMQ = kChannel;
        m.head().iDestMQ = kLink;
        m.head().iMsgClass = msgclass;
        m.head().AP_node = kMailClass;
        m.head().ilType = kMailType;
        m.head().Proc_begin = begin;
        m.head().iStepOverTime = 30;
        strcpy(m.head().aTrncode, "TRN1");
        OutCommSetLink(&row);  // saved as the row's workers save it
        ASSERT_EQ(_FunSaveHead((char *)key.c_str(), m.data()), 0);
    }
    int UsedSlots() {
        int n = 0;
        for (int i = 0; i < 64; i++) n += reinterpret_cast<_HeadPack *>(ptrAsCommStart)[i].cUsdFlag == '1';
        return n;
    }
    std::string HostRules(char frame, const std::string &lines, bool raw = true) {
        return "connect 127.0.0.1 " + std::to_string(row.ans_port) + "\nframe " + frame + "\n" +
               (raw ? "body raw\n" : "") + lines;
    }
    // Saves a request under key, has the host send one reply (frame '7', the body beginning with the
    // key) and checks that the reply reaches the requester; the host stays connected while it lives.
    std::unique_ptr<HostSim> ExpectDelivered(const std::string &key, int trnid, const std::string &body) {
        SaveRequest(key, trnid);
        auto host = std::make_unique<HostSim>(node.home(), "host", HostRules('7', "send body=" + body + "\n"));
        EXPECT_TRUE(host->ok());
        Message a = node.Read(kChannel, 10);
        EXPECT_EQ(a.rc, 0) << node.Debug("listen.debug");
        EXPECT_EQ(a.body(), body);
        return host;
    }
    int Failures() { return node.CountLog("listen.debug", "报文取异步通讯KEY失败!"); }

    static NodeOptions Options() {
        NodeOptions o;
        o.debug_file = "test.debug";
        return o;
    }
    Node node{Options()};
    ClientCfgDef row;
    pid_t listener = -1;
    short level_ = 1;  // the listener's log level
};

TEST_F(Listeners, LongLinkPairsRepliesAndTurnsALateOneIntoOneNotice) {
    StartListener('4', '7', "wa");
    SaveRequest("K001", 101);
    SaveRequest("K002", 102, MSGCLASS_REVERSAL);
    SaveRequest("K003", 103, MSGCLASS_STEP, ZevClockNow() - 100);  // its step is over
    HostSim host(node.home(), "host",
                 HostRules('7', "send body=K001-first-answer\nsend body=K002-reversal-answer\n"
                                "send body=K003-late-answer\nsend body=K009-card-4111111111111111\n"
                                "send body=K003-late-answer-again\n"));
    ASSERT_TRUE(host.ok()) << host.Log();

    Message a = node.Read(kChannel, 10);
    ASSERT_EQ(a.rc, 0);
    EXPECT_EQ(a.body(), "K001-first-answer");
    EXPECT_EQ(a.head().lTrnid, 101) << "the request's head in front of the reply";
    EXPECT_EQ(a.head().iMsgClass, MSGCLASS_REQUEST);
    EXPECT_EQ(a.head().iDestMQ, kChannel);
    EXPECT_EQ(a.head().iSrcMQ, kLink);
    EXPECT_EQ(a.cls, kMailClass);
    EXPECT_EQ(a.type, kMailType);

    Message r = node.Read(kChannel, 10);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.body(), "K002-reversal-answer");
    EXPECT_EQ(r.head().iMsgClass, MSGCLASS_REVANSWER) << "a reversal's answer";

    Message late = node.Read(kChannel, 10);
    ASSERT_EQ(late.rc, 0);
    EXPECT_EQ(late.head().iMsgClass, MSGCLASS_ROLLBACK) << "a late reply is not delivered";
    EXPECT_EQ(late.head().lTrnid, 103);
    EXPECT_EQ(late.head().iBodylen, 0);

    ASSERT_TRUE(WaitFor([&] { return Failures() == 2; })) << node.Debug("listen.debug");
    EXPECT_EQ(node.Read(kChannel, 0).rc == 0, false) << "one notice only; unpaired replies are dropped";
    std::string log = node.Debug("listen.debug");
    EXPECT_EQ(Count(log, "发送解包报文到[992]队列失败!"), 1) << log;
    EXPECT_EQ(Count(log, "流水号103最后返回失败"), 1);
    EXPECT_NE(log.find("队列[993]发送报文到[992]队列成功!prior=[0],class[3],type=[4711]"), std::string::npos);
    EXPECT_NE(log.find("] K***-****-****************\n"), std::string::npos)
        << "an unpaired reply is dumped, no byte that can hold digits shown: " << log;
    EXPECT_EQ(log.find("4111111111111111"), std::string::npos);
    EXPECT_EQ(log.find("hex dump"), std::string::npos) << "as text, never as hex";
    EXPECT_EQ(UsedSlots(), 0);
}

// Connections beyond the bound of reply connections wait in the listening queue, not closed with
// their replies unread: each is taken as soon as one before it ends.
TEST_F(Listeners, ConnectionsBeyondTheBoundWaitTheirTurn) {
    EnvVar bound("ZEV_OUTLINK_REPLY_CONNS", "2");
    StartListener('4', '7', "wa");
    LocalSocket one = ConnectLocal(row.ans_port), two = ConnectLocal(row.ans_port);
    ASSERT_TRUE(WaitFor([&] { return Descendants(listener).size() == 2; }));
    SaveRequest("K004", 104);
    LocalSocket three = ConnectLocal(row.ans_port);
    const std::string reply = "00000020K004-waited-its-turn";
    ASSERT_EQ(send(three.fd(), reply.data(), reply.size(), MSG_NOSIGNAL), (ssize_t)reply.size());
    ASSERT_TRUE(node.WaitLog("listen.debug", "应答连接已达上限[2]"));
    EXPECT_EQ(Descendants(listener).size(), 2u) << "the third waits";

    one.Close();
    ASSERT_TRUE(node.WaitLog("listen.debug", "异步连接，子进程退出，计数器自减[1]！")) << "its connection process was reaped";
    Message a = node.Read(kChannel, 10);
    ASSERT_EQ(a.rc, 0) << node.Debug("listen.debug");
    EXPECT_EQ(a.body(), "K004-waited-its-turn");
    EXPECT_EQ(a.head().lTrnid, 104);

    // Two connection processes that end at once lower the count by two.
    two.Close();
    three.Close();
    ASSERT_TRUE(WaitFor([&] { return node.CountLog("listen.debug", "计数器自减[0]") == 1; })) << node.Debug("listen.debug");
    EXPECT_EQ(node.CountLog("listen.debug", "非法IP"), 0) << "none refused";
}

// A host that answers each request on a short connection of its own, many at once: more connections
// than the link has workers, every reply paired and delivered.
TEST_F(Listeners, ABurstOfShortReplyConnectionsIsPairedWhole) {
    row.paranum = 1;
    StartListener('3', '7', "wa");
    constexpr int kBurst = 24;
    std::vector<LocalSocket> conns;
    for (int i = 0; i < kBurst; i++) {
        char key[8];
        snprintf(key, sizeof key, "B%03d", i);
        SaveRequest(key, 500 + i);
    }
    for (int i = 0; i < kBurst; i++) {
        conns.push_back(ConnectLocal(row.ans_port));
        ASSERT_TRUE(conns.back().valid());
    }
    for (int i = 0; i < kBurst; i++) {
        char frame[32];
        snprintf(frame, sizeof frame, "%08dB%03d-reply", 10, i);
        ASSERT_EQ(send(conns[(size_t)i].fd(), frame, strlen(frame), MSG_NOSIGNAL), (ssize_t)strlen(frame));
    }
    std::set<int> got;
    for (int i = 0; i < kBurst; i++) {
        Message a = node.Read(kChannel, 15);
        ASSERT_EQ(a.rc, 0) << i << node.Debug("listen.debug");
        EXPECT_EQ(a.body().substr(4), "-reply");
        EXPECT_EQ(a.body().substr(0, 4), "B" + std::to_string(1000 + a.head().lTrnid - 500).substr(1));
        got.insert(a.head().lTrnid);
    }
    EXPECT_EQ(got.size(), (size_t)kBurst);
    EXPECT_EQ(Failures(), 0);
    EXPECT_EQ(UsedSlots(), 0);
}

// The match key alone never pairs: a reply that comes on another link of the same host (another row,
// its own reply port) finds no head of this link's requests, whatever key it carries.
TEST_F(Listeners, AReplyPairsOnlyWithARequestOfItsOwnLink) {
    ClientCfgDef other = row;
    other.MQ_id = kLink - 1;
    other.commtype[0] = '4';
    other.comheadtype[0] = '7';
    memcpy(other.commkey, "wa", 2);
    OutCommSetLink(&other);
    Message m;
    m.head().lTrnid = 600;
    m.head().iSrcMQ = kChannel;
    m.head().Proc_begin = ZevClockNow();
    m.head().iStepOverTime = 30;
    ASSERT_EQ(_FunSaveHead((char *)"K006", m.data()), 0);
    StartListener('4', '7', "wa");
    HostSim host(node.home(), "host", HostRules('7', "send body=K006-on-the-wrong-link\n"));
    ASSERT_TRUE(host.ok());
    ASSERT_TRUE(WaitFor([&] { return Failures() == 1; })) << node.Debug("listen.debug");
    EXPECT_EQ(node.Read(kChannel, 0).rc == 0, false) << "nothing delivered";
    EXPECT_EQ(UsedSlots(), 1) << "the other link's head waits for its own reply";
    ExpectDelivered("K006", 601, "K006-on-its-own-link");
    EXPECT_EQ(UsedSlots(), 1);
}

TEST_F(Listeners, EveryKindRefusesAnotherPeerAndDeliversFromTheHost) {
    struct Case {
        char kind, frame;
        const char *commkey;
        std::string key, send, body;
        bool raw;
    } cases[] = {
        {'3', '7', "wa", "S001", "send body=S001-short-link\n", "S001-short-link", true},
        {'4', '7', "wa", "L001", "send body=L001-long-link\n", "L001-long-link", true},
        {'F', '8', "  ", "6222000042", "send sPriacno=6222 sTermtrace=000042\n",
         "<sPriacno>6222</sPriacno><sTermtrace>000042</sTermtrace>", false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(std::string("kind ") + c.kind);
        StartListener(c.kind, c.frame, c.commkey);
        LocalSocket stranger = ConnectFrom("127.0.0.2", row.ans_port);
        ASSERT_TRUE(stranger.valid());
        EXPECT_TRUE(WaitPeerGone(stranger.fd())) << "not the link's host";
        EXPECT_TRUE(node.WaitLog("listen.debug", "非法IP[127.0.0.2]连接ULVO"));

        SaveRequest(c.key, 200);
        HostSim host(node.home(), "host", HostRules(c.frame, c.send, c.raw));
        ASSERT_TRUE(host.ok());
        Message a = node.Read(kChannel, 10);
        ASSERT_EQ(a.rc, 0) << node.Debug("listen.debug");
        EXPECT_EQ(a.body(), c.body);
        EXPECT_EQ(a.head().lTrnid, 200);
        EXPECT_EQ(a.head().iMsgClass, MSGCLASS_REQUEST);
        if (c.kind == '3') {
            EXPECT_EQ(host.Wait(), 0) << "one reply per connection: the listener closed it";
        }
        StopListener();
        unlink(node.home().debug("listen.debug").c_str());
    }
}

// Replies that pair with no request are dumped at every level, as bodies no layout walks: of the
// kit's bodies whose card data no layout names, each sent as a reply on a short-link connection of
// its own behind a match key no request has, the debug file shows no 8 characters in a row of a card
// number, a track or a key in any form.
TEST_F(Listeners, UnpairedRepliesShowNoCardDataAtAnyLevel) {
    const std::vector<OpaqueBody> &bodies = OpaqueBodies();
    for (short level : {0, 1, 2}) {
        SCOPED_TRACE("level " + std::to_string(level));
        level_ = level;
        StartListener('3', '7', "wa");
        for (const OpaqueBody &b : bodies) {
            LocalSocket host = ConnectLocal(row.ans_port);
            ASSERT_TRUE(host.valid());
            char prefix[16];
            snprintf(prefix, sizeof prefix, "%08zuQ%03zu", 4 + b.body.size(), static_cast<size_t>(&b - bodies.data()));
            const std::string frame = prefix + b.body;
            ASSERT_EQ(send(host.fd(), frame.data(), frame.size(), MSG_NOSIGNAL), (ssize_t)frame.size());
            EXPECT_TRUE(WaitPeerGone(host.fd())) << "one reply a connection";
        }
        ASSERT_TRUE(WaitFor([&] { return Failures() == (int)bodies.size(); })) << node.Debug("listen.debug");
        const std::string log = node.Debug("listen.debug");
        EXPECT_EQ(Count(log, "] 报文长度["), (int)bodies.size()) << log;
        for (const OpaqueBody &b : bodies) EXPECT_EQ(ShownRun(log, b.secrets), "") << b.what << "\n" << log;
        EXPECT_NE(log.find("<sData>**************************</sData><AMT>1.00</AMT>"), std::string::npos) << log;
        EXPECT_EQ(node.Read(kChannel, 0).rc == 0, false) << "nothing delivered";
        StopListener();
        unlink(node.home().debug("listen.debug").c_str());
    }
}

TEST_F(Listeners, CardSystemResetCommandGoesToTheLinkOnAFreshHead) {
    StartListener('F', '8', "  ");
    SaveRequest("6222000042", 300);
    HostSim host(node.home(), "host",
                 HostRules('8', "send sPriacno=6222 sTermtrace=000042\nsend sPriacno=9999 sMsgType=0800\n", false));
    ASSERT_TRUE(host.ok());
    Message a = node.Read(kChannel, 10);
    ASSERT_EQ(a.rc, 0) << node.Debug("listen.debug");
    EXPECT_EQ(a.head().lTrnid, 300);

    Message reset = node.Read(kLink, 10);
    ASSERT_EQ(reset.rc, 0) << node.Debug("listen.debug");
    EXPECT_EQ(reset.body(), "<sPriacno>9999</sPriacno><sMsgType>0800</sMsgType>");
    EXPECT_EQ(reset.head().iMsgClass, MSGCLASS_STEP);
    EXPECT_EQ(reset.head().iDestMQ, kLink);
    EXPECT_EQ(reset.head().iSrcMQ, kLink);
    EXPECT_EQ(reset.head().lTrnid, 0) << "never the head of the reply before";
    EXPECT_EQ(reset.head().Proc_begin, 0);
    EXPECT_TRUE(node.Logged("listen.debug", "外卡系统主动发送的重置密钥命令!"));
}

// SIGTERM ends a listener whatever instant it lands, also between the listener's look at its stop
// flag and its wait for the next connection (the window held open: the listener stops itself there,
// and gets the signal while stopped).
TEST_F(Listeners, SigtermBetweenTheStopCheckAndTheWaitEndsTheListener) {
    StartListener('4', '7', "wa", [] {
        struct sigaction sa {};
        sa.sa_handler = [](int) { ZevSockInterrupt(); };  // as the programs' stop handler does
        sigaction(SIGTERM, &sa, nullptr);
        ZevFaultArm("outlink-listen-wait", 1, 0);
    });
    ASSERT_TRUE(WaitFor([&] { return Halted(listener); })) << "stopped in the window";
    kill(listener, SIGTERM);
    kill(listener, SIGCONT);
    EXPECT_EQ(WaitChild(listener, 20000), 0) << node.Debug("listen.debug");
    listener = -1;
}

TEST_F(Listeners, AbortedConnectionsDoNotEndTheListener) {
    StartListener('4', '7', "wa");
    for (int i = 0; i < 5; i++) {
        LocalSocket s = ConnectLocal(row.ans_port);
        ASSERT_TRUE(s.valid());
        s.Reset();
    }
    // The listener logs each connection process it reaped; at 0 every reset connection was served.
    ASSERT_TRUE(node.WaitLog("listen.debug", "计数器自减[0]")) << node.Debug("listen.debug");
    ExpectDelivered("K005", 105, "K005-still-served");
    EXPECT_FALSE(ChildEnded(listener));
}

}  // namespace
