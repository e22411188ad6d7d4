// What each server kind does beyond one request: kind '2' holds at most 16 connections, reuses their
// slots, closes idle ones and lets no peer hold them all; kinds '3' and '4' give one address a share
// of their children; kind '1' keeps its workers and gatekeeper alive, replaces and recycles workers
// and ends hung ones, gives a connection a short wait for its first byte outside the workers and
// drops a request that waited past the port's time-out; kind '5' writes answers whole, in the order
// they come, and counts only its own port's connections.
#include "frontnode.h"
#include "gate.h"
#include "holder.h"
#include "kolsys.h"
#include "zevplat.h"
#include "zevsock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using lbtest::FrontNode;
using Held = std::vector<std::unique_ptr<zevtest::Device>>;

double SecondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// n connections to the node's port, each served once (and so in the table), added to held; with
// distinct, each from an address of its own (127.0.0.10 on).
void HoldConnections(FrontNode &node, int n, Held &held, bool distinct = false) {
    for (int i = 0; i < n; ++i) {
        std::string from = "127.0.0." + std::to_string(10 + i);
        held.push_back(std::make_unique<zevtest::Device>(node.tcp(), '2', distinct ? from.c_str() : nullptr));
        ASSERT_EQ(held.back()->Transact("ECHO " + std::to_string(i), 10), "ANS:ECHO " + std::to_string(i))
            << node.Log();
    }
}

// ---- kind '2' ----

// Sixteen devices, each from an address of its own, hold every slot: a seventeenth is closed at once.
TEST(BalancedLongServer, TheConnectionAfterTheLastSlotIsClosedAndAFreedSlotIsReused) {
    FrontNode node(1, '2', '2');
    node.StartAp();
    node.Start(Bal_Tcp_Srv_SL);
    ASSERT_TRUE(node.Listening());
    // The probe of Listening() has come and gone; wait until its slot is free again.
    Held held;
    ASSERT_NO_FATAL_FAILURE(HoldConnections(node, TCP_BAL_CONN_MAX, held, true));
    zevtest::Device extra(node.tcp(), '2', "127.0.0.99");
    EXPECT_TRUE(extra.ClosedByServer(10000));
    EXPECT_TRUE(zevtest::WaitFor([&] { return node.Log().find("连接数超过上限") != std::string::npos; }, 5000, 5));
    // The 16 go on being served.
    EXPECT_EQ(held[3]->Transact("ECHO again", 10), "ANS:ECHO again");
    // A connection that ends frees its slot for a new device.
    held[5]->Close();
    bool served = zevtest::WaitFor(
        [&] {  // a device that comes before the server has seen the close is still refused: it tries again
            zevtest::Device late(node.tcp(), '2');
            return late.Transact("ECHO late", 10) == std::string("ANS:ECHO late");
        },
        10000, 50);
    EXPECT_TRUE(served) << node.Log();
}

// Sixteen connections of one address in a port's 16 slots (each saying says, then nothing), once the
// server listens. No probe connects before them: a slot still lent to a probe's child would leave the
// stranger one connection short of a slot, and that connection would come back as soon as it is
// closed (a stranger of more connections than slots).
void StartWithSixteenHeld(FrontNode &node, std::unique_ptr<zevtest::Holder> &held, const std::string &says = "") {
    node.Start(Bal_Tcp_Srv_SL);
    EXPECT_TRUE(zevtest::WaitFor([&] { return node.Log().find("Bal_Tcp_Srv_SL 建立监听端口") != std::string::npos; }, 10000, 10));
    held = std::make_unique<zevtest::Holder>(node.tcp(), TCP_BAL_CONN_MAX, "127.0.0.1", says);
    EXPECT_TRUE(held->WaitOpen(TCP_BAL_CONN_MAX));
}

// Until the connections a stranger just opened have had their turn to send a request (a second): only
// then may a newcomer of their own address take one's slot.
void WaitTheirTurn() {
    const auto opened = std::chrono::steady_clock::now();
    zevtest::WaitFor([&] { return SecondsSince(opened) > 1.1; }, 10000, 10);
}

// Sixteen silent connections of one peer, each opened again as soon as it is closed, take every
// slot of a kind-'2' port: a device that comes then, from the same address (once they have had their
// turn) or from another, is served all the same (it replaces the connection of that peer idle longest).
TEST(BalancedLongServer, SilentConnectionsOfOnePeerKeepNoDeviceOut) {
    for (const char *from : {"127.0.0.1", "127.0.0.2"}) {
        SCOPED_TRACE(from);
        FrontNode node(1, '2', '2');
        node.StartAp();
        std::unique_ptr<zevtest::Holder> silent;
        StartWithSixteenHeld(node, silent);
        WaitTheirTurn();
        zevtest::Device d(node.tcp(), '2', from);
        EXPECT_EQ(d.Transact("ECHO served", 10), "ANS:ECHO served") << node.Log();
    }
}

// Sixteen connections of one address, each of which sent the first byte of a request and then
// nothing (opened again as soon as they are closed), lend no connection to a child: a device of another
// address is served at once, and each of them is closed when its request is not whole within the
// port's TRNOVTM (3 seconds) of its first byte.
TEST(BalancedLongServer, BegunRequestsOfOneAddressHoldNoSlotAgainstADevice) {
    FrontNode node(1, '2', '2');
    node.StartAp();
    std::unique_ptr<zevtest::Holder> begun;
    StartWithSixteenHeld(node, begun, std::string(1, '\0'));
    const auto start = std::chrono::steady_clock::now();
    zevtest::Device d(node.tcp(), '2', "127.0.0.2");
    std::optional<std::string> a = d.Transact("ECHO served", 10);
    printf("a device beside 16 begun requests of one address: [%s] after %.3f s\n", a.value_or("no answer").c_str(),
           SecondsSince(start));
    EXPECT_EQ(a, "ANS:ECHO served") << node.Log();
    // With the device gone the stranger's sixteen fit again, and stay until their requests' time is up.
    d.Close();
    EXPECT_TRUE(zevtest::WaitFor([&] { return node.Log().find("请求未在[3000]毫秒内收完整,关闭连接") != std::string::npos; },
                                 10000, 10))
        << node.Log();
}

// A device of the same address as a stranger's silent connections, which sends its request a moment
// after it connected, is served: the stranger's connections, each opened again as soon as it is
// replaced, do not take the device's connection for idle before its request comes (the device's took
// the slot of one of them, which came back and took another's, and so on: their chain reached the
// device's connection within milliseconds).
TEST(BalancedLongServer, ADeviceBesideAStrangerOfItsAddressKeepsItsConnectionUntilItsRequest) {
    FrontNode node(1, '2', '2');
    node.StartAp();
    std::unique_ptr<zevtest::Holder> silent;
    StartWithSixteenHeld(node, silent);
    WaitTheirTurn();
    zevtest::Device d(node.tcp(), '2', "127.0.0.1");
    // The window itself is a time: the device takes a moment between its connect and its request.
    const auto connected = std::chrono::steady_clock::now();
    zevtest::WaitFor([&] { return SecondsSince(connected) > 0.3; }, 10000, 10);
    EXPECT_EQ(d.Transact("ECHO a moment later", 10), "ANS:ECHO a moment later")
        << silent->reopened() << " reopened\n" << node.Log();
}

// A connection without a request for the port's idle time is closed; one in use is not.
TEST(BalancedLongServer, AConnectionIdlePastItsTimeIsClosed) {
    zevtest::EnvVar idle("ZEV_DEVICE_IDLE_MS", "1000");
    FrontNode node(1, '2', '2');
    node.StartAp();
    node.Start(Bal_Tcp_Srv_SL);
    ASSERT_TRUE(node.Listening());
    zevtest::Device d(node.tcp(), '2');
    EXPECT_EQ(d.Transact("SLEEP1500 longer than the idle time", 10), "ANS:SLEEP1500 longer than the idle time");
    EXPECT_TRUE(d.ClosedByServer(10000));
    EXPECT_TRUE(zevtest::WaitFor([&] { return node.Log().find("毫秒内未发送请求,关闭连接") != std::string::npos; }, 5000, 5))
        << node.Log();
}

// ---- kind '1' ----

std::string Comm(pid_t pid) {
    std::string c = zevtest::ReadFile("/proc/" + std::to_string(pid) + "/comm");
    return c.substr(0, c.find('\n'));
}
// The monitor's processes: its workers, and the gatekeeper that hands them their connections.
std::vector<pid_t> Workers(pid_t monitor) {
    std::vector<pid_t> w;
    for (pid_t p : zevtest::Descendants(monitor))
        if (Comm(p) != "lbgatekeeper") w.push_back(p);
    return w;
}
pid_t Gatekeeper(pid_t monitor) {
    for (pid_t p : zevtest::Descendants(monitor))
        if (Comm(p) == "lbgatekeeper") return p;
    return -1;
}

TEST(BalancedPreforkedServer, WorkersStartAreReplacedAfterAKillAndAfterAnIdleDevice) {
    FrontNode node(1, '1', '2');
    node.port()->Paranum = 3;
    node.StartAp();
    pid_t monitor = node.Start(Bal_Tcp_Srv_SS);
    ASSERT_TRUE(zevtest::WaitFor([&] { return Workers(monitor).size() == 3; }, 10000, 10));
    // No lock file stays behind: the workers lock the open descriptor.
    char lock[64];
    snprintf(lock, sizeof lock, "run/lock.bal.%05d", node.tcp());
    EXPECT_FALSE(zevtest::FileExists(node.node().home().path(lock)));
    std::vector<pid_t> first = Workers(monitor);
    kill(first[0], SIGKILL);
    ASSERT_TRUE(zevtest::WaitFor(
        [&] {
            auto w = Workers(monitor);
            return w.size() == 3 && std::find(w.begin(), w.end(), first[0]) == w.end();
        },
        12000, 20));
    // A device that connects and sends nothing is closed after the wait for its first byte, one that
    // sends half a frame when its read gives up, one whose prefix announces more than a message holds
    // at once (the reason and the device in the log); none takes a worker down.
    std::vector<pid_t> before = Workers(monitor);
    zevtest::Device idle(node.tcp(), '2');
    EXPECT_TRUE(idle.ClosedByServer(10000));
    zevtest::Device half(node.tcp(), '2');
    ASSERT_EQ(write(half.fd(), "\x00\x10" "ECHO", 6), 6);  // 16 announced, 4 sent
    EXPECT_TRUE(half.ClosedByServer(10000));
    zevtest::Device huge(node.tcp(), '2');
    ASSERT_EQ(write(huge.fd(), "\xff\xff", 2), 2);
    EXPECT_TRUE(huge.ClosedByServer(10000));
    EXPECT_TRUE(zevtest::WaitFor(  // the line follows the close
        [&] { return node.Log().find("TCPRead socket[Message too long] error 设备[127.0.0.1]") != std::string::npos; },
        5000, 10))
        << node.Log();
    EXPECT_NE(node.Log().find("announces length [65535]: above the room"), std::string::npos);
    EXPECT_EQ(Workers(monitor), before);
    EXPECT_EQ(node.ApSeen().size(), 0u);  // nothing was forwarded
    zevtest::Device d(node.tcp(), '2');
    EXPECT_EQ(d.Transact("ECHO served", 10), "ANS:ECHO served") << node.Log();
    // A gatekeeper that ends is started again at once.
    pid_t gate = Gatekeeper(monitor);
    ASSERT_GT(gate, 0);
    kill(gate, SIGKILL);
    ASSERT_TRUE(zevtest::WaitFor([&] { return Gatekeeper(monitor) > 0 && Gatekeeper(monitor) != gate; }, 10000, 10));
    zevtest::Device again(node.tcp(), '2');
    EXPECT_EQ(again.Transact("ECHO again", 10), "ANS:ECHO again") << node.Log();
}

// Idle connections ahead of a device hold no worker: the device is answered within its time-out (the
// port's 3 seconds), and each idle one is closed after its wait for a first byte (here 200 ms), the
// lines of the burst written once, with their count.
TEST(BalancedPreforkedServer, IdleConnectionsDoNotKeepADeviceFromItsAnswer) {
    zevtest::EnvVar wait("ZEV_DEVICE_FIRST_BYTE_MS", "200");
    FrontNode node(1, '1', '2');
    node.port()->Paranum = 2;
    node.StartAp();
    pid_t monitor = node.Start(Bal_Tcp_Srv_SS);
    ASSERT_TRUE(zevtest::WaitFor([&] { return Workers(monitor).size() == 2; }, 10000, 10));
    std::vector<std::unique_ptr<zevtest::Device>> idle;
    for (int i = 0; i < 10; ++i) idle.push_back(std::make_unique<zevtest::Device>(node.tcp(), '2'));
    zevtest::Device d(node.tcp(), '2');
    EXPECT_EQ(d.Transact("ECHO behind", 3), "ANS:ECHO behind") << node.Log();
    for (auto &i : idle) EXPECT_TRUE(i->ClosedByServer(5000));
    EXPECT_TRUE(zevtest::WaitFor([&] { return node.Log().find("同一拒绝又发生[9]次") != std::string::npos; }, 10000, 10))
        << node.Log();
    EXPECT_EQ(zevtest::Count(node.Log(), "毫秒内未发送数据或已关闭"), 2);
}

// Stalls of one address - connections, one every 500 ms, that send the beginning of a request and then
// nothing - hold no worker of a port with two: a device of another address is answered within its
// time-out (the port's 3 seconds) while they go on, and each stall is closed, with its line, when its
// request is not whole by its deadline.
TEST(BalancedPreforkedServer, StalledRequestsOfOneAddressKeepNoDeviceFromItsAnswer) {
    struct Case {
        const char *what;
        char type;
        std::string stall, head;  // what each stall sends; the device's proxy head ("" none)
    } cases[] = {
        {"one byte", '2', std::string(1, '\0'), ""},
        {"a frame less its last byte", '2', std::string("\x00\x10", 2) + std::string(15, 'x'), ""},
        {"a proxy head and one byte", 'B', "10.8.1.9        0", "10.8.1.7        "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FrontNode node(1, '1', c.type);
        node.port()->Paranum = 2;
        node.StartAp();
        pid_t monitor = node.Start(Bal_Tcp_Srv_SS);
        ASSERT_TRUE(zevtest::WaitFor([&] { return Workers(monitor).size() == 2 && Gatekeeper(monitor) > 0; }, 10000, 10));
        zevtest::Holder stalls(node.tcp(), 20, "127.0.0.1", c.stall, 500);
        // Ten have come: more than the two workers could hold, were each given its read's time.
        ASSERT_TRUE(zevtest::WaitFor([&] { return stalls.opened() >= 10; }, 20000, 10));
        zevtest::Device d(node.tcp(), c.type, "127.0.0.2");
        ASSERT_TRUE(d.connected());
        if (!c.head.empty()) {
            ASSERT_EQ(write(d.fd(), c.head.data(), c.head.size()), static_cast<ssize_t>(c.head.size()));
        }
        const auto start = std::chrono::steady_clock::now();
        std::optional<std::string> a = d.Transact("ECHO behind the stalls", 3);
        printf("%s: the device's answer [%s] after %.3f s\n", c.what, a.value_or("none").c_str(), SecondsSince(start));
        EXPECT_EQ(a, "ANS:ECHO behind the stalls") << node.Log();
        EXPECT_TRUE(zevtest::WaitFor([&] { return node.Log().find("毫秒内未发送完整请求,关闭连接") != std::string::npos; },
                                     15000, 10))
            << node.Log();
    }
}

// A device whose request comes in two pieces, the second a moment after the first, is served on
// either kind: a request that is not whole yet waits outside the workers (kind '1') and the children
// (kind '2') until it is.
TEST(FrontServers, ARequestInTwoPiecesIsServed) {
    struct Case {
        const char *what;
        char kind;
        void (*run)(BalPortCfg *);
    } cases[] = {
        {"kind 1", '1', Bal_Tcp_Srv_SS},
        {"kind 2", '2', Bal_Tcp_Srv_SL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FrontNode node(1, c.kind, '2');
        node.StartAp();
        node.Start(c.run);
        ASSERT_TRUE(node.Listening());
        zevtest::Device d(node.tcp(), '2');
        const std::string body = "ECHO in two pieces";
        const std::string frame = std::string(1, '\0') + static_cast<char>(body.size()) + body;
        ASSERT_EQ(write(d.fd(), frame.data(), 9), 9);
        // The window itself is a time: the rest follows a moment later.
        const auto first = std::chrono::steady_clock::now();
        zevtest::WaitFor([&] { return SecondsSince(first) > 0.3; }, 10000, 10);
        ASSERT_EQ(write(d.fd(), frame.data() + 9, frame.size() - 9), static_cast<ssize_t>(frame.size() - 9));
        EXPECT_EQ(d.Receive(10), "ANS:" + body) << node.Log();
    }
}

// A device of a port with frame type '0' sends its request and ends its writing: the request ends
// there. Its answer comes back on the half-closed connection, which the server closes after it (the
// device reads the answer up to that close), and the node hears that it was delivered. A request of
// nothing, or of more than the room, before the half-close is refused as any bad request is: its
// connection is closed, nothing reaches the node, and the server serves the next device.
TEST(FrontServers, AnUndelimitedRequestEndsWhereTheDeviceEndsItsWritingAndIsAnswered) {
    struct Case {
        const char *what;
        char kind;
        void (*run)(BalPortCfg *);
    } cases[] = {
        {"kind 1", '1', Bal_Tcp_Srv_SS},
        {"kind 2", '2', Bal_Tcp_Srv_SL},
        {"classic long", '2', Tcp_Srv_SL},
        {"classic short", '1', Tcp_Srv_SS},
    };
    const size_t room = iMAXMSGLEN - iMSGHEADLEN - 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FrontNode node(1, c.kind, '0');
        node.StartAp();
        node.Start(c.run);
        ASSERT_TRUE(node.Listening());
        EXPECT_EQ(zevtest::Device(node.tcp(), '0').Transact("ECHO zero", 10), std::string("ANS:ECHO zero"))
            << node.Log();
        for (size_t n : {size_t{0}, room + 1}) {
            SCOPED_TRACE(std::to_string(n) + " bytes");
            zevtest::Device d(node.tcp(), '0');
            const std::string bytes(n, 'x');
            ASSERT_EQ(ZevSockWriteFull(d.fd(), bytes.data(), static_cast<int>(n)), static_cast<int>(n));
            ASSERT_EQ(shutdown(d.fd(), SHUT_WR), 0);
            EXPECT_TRUE(d.ClosedByServer(10000)) << node.Log();
        }
        EXPECT_EQ(zevtest::Device(node.tcp(), '0').Transact("ECHO again", 10), std::string("ANS:ECHO again"))
            << node.Log();
        EXPECT_TRUE(node.WaitNotices(2)) << node.Log();
        for (const zevtest::ApSeen &n : node.Notices()) EXPECT_EQ(n.cls, 70);
        std::vector<std::string> requests;
        for (const zevtest::ApSeen &a : node.ApSeen())
            if (a.cls == 11) requests.push_back(a.body.size() > 64 ? std::to_string(a.body.size()) + " bytes" : a.body);
        EXPECT_EQ(requests, (std::vector<std::string>{"ECHO zero", "ECHO again"}));
        EXPECT_NE(node.Log().find("more than the room"), std::string::npos) << node.Log();
    }
}

// Behind a front proxy (frame 'B') the proxy's 16-byte head names the device: a request behind a
// sound head is served as that device's; a head that is no address, or that does not come whole
// within a second, closes the connection with its line, and no worker ever waits for one.
TEST(BalancedPreforkedServer, BehindAProxyTheAddressHeadComesFirst) {
    struct Case {
        const char *what;
        std::string head;
        bool request, served;
        const char *line;
    } cases[] = {
        {"a sound head", "10.8.1.9        ", true, true, "与[10.8.1.9]终端建立连接"},
        {"a head that is no address", "not an address!!", true, false,
         "proxy address [not an address!!] of connection [127.0.0.1] refused"},
        {"a head cut short", "10.8.1.9", false, false, "未发送完16字节地址头或已关闭"},
    };
    FrontNode node(1, '1', 'B');
    node.port()->Paranum = 1;
    node.StartAp();
    pid_t monitor = node.Start(Bal_Tcp_Srv_SS);
    ASSERT_TRUE(zevtest::WaitFor([&] { return Workers(monitor).size() == 1 && Gatekeeper(monitor) > 0; }, 10000, 10));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        zevtest::Device d(node.tcp(), 'B');
        ASSERT_EQ(write(d.fd(), c.head.data(), c.head.size()), static_cast<ssize_t>(c.head.size()));
        if (c.served) {
            EXPECT_EQ(d.Transact("ECHO via proxy", 10), "ANS:ECHO via proxy") << node.Log();
        } else {
            if (c.request) d.Send("ECHO refused");
            EXPECT_TRUE(d.ClosedByServer(10000));
        }
        EXPECT_TRUE(zevtest::WaitFor([&] { return node.Log().find(c.line) != std::string::npos; }, 5000, 5)) << node.Log();
    }
    for (auto &a : node.ApSeen()) EXPECT_EQ(a.body.find("refused"), std::string::npos) << a.body;
}

// A request that waited longer than the port's time-out (1 s here) before a worker could take it is
// dropped unread: its device has given up, and nothing of it reaches the application node. The one
// worker is held stopped while the request waits. The next one is served.
TEST(BalancedPreforkedServer, ARequestThatWaitedPastThePortTimeOutIsDroppedUnread) {
    FrontNode node(1, '1', '2');
    node.port()->Paranum = 1;
    node.port()->Trnovtm = 1;
    node.StartAp();
    pid_t monitor = node.Start(Bal_Tcp_Srv_SS);
    ASSERT_TRUE(zevtest::WaitFor([&] { return Workers(monitor).size() == 1 && Gatekeeper(monitor) > 0; }, 10000, 10));
    const pid_t worker = Workers(monitor)[0];
    ASSERT_EQ(kill(worker, SIGSTOP), 0);
    zevtest::Device late(node.tcp(), '2');
    ASSERT_TRUE(late.Send("ECHO late"));
    // The window itself is a time: the request grows older than the port's time-out meanwhile.
    const auto sent = std::chrono::steady_clock::now();
    zevtest::WaitFor([&] { return std::chrono::steady_clock::now() - sent > std::chrono::milliseconds(1500); }, 10000, 50);
    kill(worker, SIGCONT);
    EXPECT_TRUE(late.ClosedByServer(10000));
    EXPECT_TRUE(zevtest::WaitFor(
        [&] { return node.Log().find("超过端口超时[1]秒,设备已不再等待应答,丢弃不处理") != std::string::npos; }, 5000, 5))
        << node.Log();
    zevtest::Device next(node.tcp(), '2');
    EXPECT_EQ(next.Transact("ECHO next", 5), "ANS:ECHO next") << node.Log();
    for (auto &a : node.ApSeen()) EXPECT_EQ(a.body.find("late"), std::string::npos) << a.body;
}

TEST(BalancedPreforkedServer, AWorkerIsRecycledAfterItsConnections) {
    FrontNode node(1, '1', '2');
    node.port()->Paranum = 1;
    node.StartAp();
    pid_t monitor = node.Start(Bal_Tcp_Srv_SS);
    ASSERT_TRUE(zevtest::WaitFor([&] { return Workers(monitor).size() == 1; }, 10000, 10));
    pid_t worker = Workers(monitor)[0];
    for (int i = 0; i < 1001; ++i) {
        zevtest::Device d(node.tcp(), '2');
        ASSERT_EQ(d.Transact("ECHO x", 10), "ANS:ECHO x") << i;
    }
    // The 1001st connection was its last: it ends with 0 and a new worker takes the port.
    ASSERT_TRUE(zevtest::WaitFor(
        [&] {
            auto w = Workers(monitor);
            return w.size() == 1 && w[0] != worker;
        },
        12000, 20));
    zevtest::Device d(node.tcp(), '2');
    EXPECT_EQ(d.Transact("ECHO new", 10), "ANS:ECHO new");
}

// A worker that ends is replaced at once, not on the monitor's next pass: workers ended right after
// a pass (killed here; recycled after their connections, workers started together end together) leave
// the port without a worker for a second at most, and a device's request sent meanwhile is answered
// within the port's time-out (3 s) instead of waiting for the pass 5 seconds later and being dropped
// as stale.
TEST(BalancedPreforkedServer, EndedWorkersAreReplacedBeforeADevicesRequestGoesStale) {
    FrontNode node(1, '1', '2');
    node.port()->Paranum = 2;
    node.port()->Trnovtm = 3;
    node.StartAp();
    pid_t monitor = node.Start(Bal_Tcp_Srv_SS);
    ASSERT_TRUE(zevtest::WaitFor([&] { return Workers(monitor).size() == 2 && Gatekeeper(monitor) > 0; }, 10000, 10));
    for (int round = 0; round < 2; ++round) {
        const std::vector<pid_t> before = Workers(monitor);
        for (pid_t w : before) kill(w, SIGKILL);
        if (round == 1) break;  // the second kill comes right after the pass that replaced the first
        ASSERT_TRUE(zevtest::WaitFor(
            [&] {
                auto w = Workers(monitor);
                return w.size() == 2 && std::find(w.begin(), w.end(), before[0]) == w.end() &&
                       std::find(w.begin(), w.end(), before[1]) == w.end();
            },
            12000, 5));
    }
    zevtest::Device d(node.tcp(), '2');
    EXPECT_EQ(d.Transact("ECHO soon", 10), "ANS:ECHO soon") << node.Log();
}

// A pass of a kind-'1' monitor as its rows show it in the port's debug file at log level 2 (one line
// per worker, "[ i]: pid[...] status[..] busy[ns]", busy -1 for an idle worker): when it began, and
// what each worker's row said, as the pass's check reads them.
struct MonitorPass {
    time_t at = 0;
    std::vector<long> busy;
};
std::vector<MonitorPass> MonitorPasses(const std::string &log, pid_t monitor) {
    std::vector<MonitorPass> passes;
    const std::string own = "][" + std::to_string(monitor) + "] [";  // its own lines, not its errors
    size_t from = 0;
    for (size_t nl; (nl = log.find('\n', from)) != std::string::npos; from = nl + 1) {
        const std::string line = log.substr(from, nl - from);
        const size_t at = line.find(own);
        int row = -1;
        long busy = 0;
        if (line.size() < 20 || line[0] != '[' || at == std::string::npos ||
            sscanf(line.c_str() + at + own.size() - 1, "[%d]: pid[%*d] status[%*d] busy[%lds]", &row, &busy) != 2)
            continue;
        if (row == 0) {
            tm t{};
            if (strptime(line.c_str() + 1, "%Y-%m-%d %H:%M:%S", &t) == nullptr) continue;
            t.tm_isdst = -1;
            passes.push_back({mktime(&t), {}});
        }
        if (!passes.empty()) passes.back().busy.push_back(busy);
    }
    return passes;
}

// Under a burst of short requests every report of the workers reaches the monitor (each worker writes
// its own word of the monitor's table: nothing is queued, nothing dropped), also while the monitor
// itself does not run (stopped here, as a loaded machine may leave it unscheduled): no worker that
// answers in milliseconds is taken for hung, neither during the burst nor in the monitor's passes
// after it. (The port's time-out is 3 s: a worker the monitor takes for busy 6 s gets SIGTERM, with
// the line "status[ 3]"; a report of idle lost in the burst shows so in the passes 11 s after it.)
// The burst is counted, 960 requests, so that no worker ends after its 1001 connections: workers
// ended while the monitor is stopped are replaced only when it runs again, and the requests waiting
// for them meanwhile would go stale.
TEST(BalancedPreforkedServer, NoWorkerIsTakenForHungAfterABurstOfShortRequests) {
    FrontNode node(1, '1', '2');
    node.port()->Paranum = 4;
    node.port()->Trnovtm = 3;
    node.StartAp();
    pid_t monitor = node.Start([](BalPortCfg *port) {
        igLogLevel = 2;  // the monitor writes its rows on every pass (a worker's requests log at the device's level)
        Bal_Tcp_Srv_SS(port);
    });
    ASSERT_TRUE(zevtest::WaitFor([&] { return Workers(monitor).size() == 4 && Gatekeeper(monitor) > 0; }, 10000, 10));
    std::vector<pid_t> workers = Workers(monitor);
    std::sort(workers.begin(), workers.end());
    std::atomic<int> answered{0}, failed{0};
    auto burst = [&](int each) {
        std::vector<std::thread> devices;
        for (int i = 0; i < 8; ++i)
            devices.emplace_back([&] {
                for (int n = 0; n < each; ++n) {
                    zevtest::Device d(node.tcp(), '2');
                    if (d.Transact("ECHO burst", 5) == std::optional<std::string>("ANS:ECHO burst"))
                        ++answered;
                    else
                        ++failed;
                }
            });
        for (std::thread &t : devices) t.join();
    };
    burst(60);
    ASSERT_EQ(kill(monitor, SIGSTOP), 0);
    burst(60);
    ASSERT_EQ(kill(monitor, SIGCONT), 0);
    EXPECT_EQ(answered.load(), 960);
    EXPECT_EQ(failed.load(), 0) << node.Log();
    // A pass of the monitor late enough that a report of idle lost in the burst would have its worker
    // busy past twice the time-out (SIGTERM, "status[ 3]"; a second of slack for the two clocks): its
    // rows say every worker is idle, and the passes before it took none for hung.
    const time_t late = time(nullptr) + 2L * node.port()->Trnovtm + 2;
    MonitorPass pass;
    ASSERT_TRUE(zevtest::WaitFor(
        [&] {
            for (const MonitorPass &p : MonitorPasses(node.Log(), monitor))
                if (p.at >= late && p.busy.size() == workers.size()) pass = p;
            return pass.at != 0;
        },
        15000, 100))
        << node.Log();
    EXPECT_EQ(pass.busy, std::vector<long>(workers.size(), -1));
    const std::string log = node.Log();
    for (const char *hung : {"status[ 3]", "status[ 4]", "status[ 5]"}) EXPECT_EQ(zevtest::Count(log, hung), 0) << hung << "\n" << log;
    std::vector<pid_t> after = Workers(monitor);
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, workers) << "a worker ended";
}

// A worker that really is stuck in a request (stopped right after reading its answer) is found by the
// monitor and ended (past 3 times the port's time-out, SIGKILL: a stopped process takes no SIGTERM), and
// a new worker takes its place; the other workers, idle, are left alone.
TEST(BalancedPreforkedServer, AWorkerStoppedInARequestIsEnded) {
    FrontNode node(1, '1', '2');
    node.port()->Paranum = 2;
    node.port()->Trnovtm = 1;
    node.StartAp();
    ZevFaultArm("front-answer-read", 1, 0);  // each worker stops at its first answer
    pid_t monitor = node.Start(Bal_Tcp_Srv_SS);
    ZevFaultReset();
    ASSERT_TRUE(zevtest::WaitFor([&] { return Workers(monitor).size() == 2 && Gatekeeper(monitor) > 0; }, 10000, 10));
    const std::vector<pid_t> before = Workers(monitor);
    zevtest::Device d(node.tcp(), '2');
    ASSERT_TRUE(d.Send("ECHO stuck"));
    pid_t stuck = -1;
    ASSERT_TRUE(zevtest::WaitFor(
        [&] {
            for (pid_t w : Workers(monitor))
                if (zevtest::ReadFile("/proc/" + std::to_string(w) + "/stat").find(") T ") != std::string::npos) stuck = w;
            return stuck > 0;
        },
        10000, 10));
    EXPECT_TRUE(d.ClosedByServer(30000)) << node.Log();
    EXPECT_TRUE(zevtest::WaitFor(
        [&] {
            auto w = Workers(monitor);
            return w.size() == 2 && std::find(w.begin(), w.end(), stuck) == w.end();
        },
        15000, 20))
        << node.Log();
    const std::string log = node.Log();
    char killed[2][64];
    for (int i = 0; i < 2; ++i) snprintf(killed[i], sizeof killed[i], "pid[%8d] status[ %d]", static_cast<int>(stuck), 4 + i);
    EXPECT_TRUE(log.find(killed[0]) != std::string::npos || log.find(killed[1]) != std::string::npos) << log;
    for (pid_t w : before) {
        if (w == stuck) continue;
        EXPECT_FALSE(zevtest::ReadFile("/proc/" + std::to_string(w) + "/stat").empty()) << "idle worker " << w << " ended";
    }
}

TEST(BalancedPreforkedServer, AHungWorkerIsEndedWithAnEscalatingSignal) {
    // Real processes stand in for workers: one ignores SIGTERM, as a hung worker may.
    auto sleeper = [](bool ignore_term) {
        return zevtest::Spawn([ignore_term] {
            if (ignore_term) signal(SIGTERM, SIG_IGN);
            for (;;) pause();
            return 0;
        });
    };
    const int T = 10;
    const time_t now = 100000;
    struct Case {
        long busy_for;
        int status_after;
        int ended_by;  // 0: still running
    } cases[] = {
        {5, 1, 0},                  // within T: untouched
        {15, 2, 0},                 // past T: marked only
        {25, 3, 128 + SIGTERM},     // past 2T: SIGTERM
        {35, 4, 128 + SIGKILL},     // past 3T: SIGKILL
        {45, 5, 128 + SIGKILL},     // first seen past 4T: still killed
    };
    for (const Case &c : cases) {
        PROCINFO p{};
        p.pid = sleeper(c.ended_by == 128 + SIGKILL);
        p.status = 1;
        p.time0 = now - c.busy_for;
        Bal_Tcp_Srv_SS_Check(&p, 1, now, T);
        EXPECT_EQ(p.status, c.status_after) << c.busy_for;
        if (c.ended_by) {
            EXPECT_EQ(zevtest::WaitChild(p.pid, 5000), c.ended_by) << c.busy_for;
        } else {
            EXPECT_EQ(zevtest::WaitChildFor(p.pid, 100), -1) << c.busy_for;
            kill(p.pid, SIGKILL);
            zevtest::WaitChild(p.pid, 5000);
        }
    }
    // An idle worker and one already ended are left alone.
    PROCINFO idle[2] = {{getpid(), 0, 0, 0, 0}, {getpid(), 0, 0, -1, 0}};
    Bal_Tcp_Srv_SS_Check(idle, 2, now, T);
    EXPECT_EQ(idle[0].status, 0);
    EXPECT_EQ(idle[1].status, -1);
}

// ---- kinds '3' and '4' ----

// A classic port serves one address at most LBSERVER_MAX_PER_ADDRESS connections at once: one more
// from it is closed at once, with its line, while a device from another address is served.
TEST(ClassicServer, OneAddressHoldsAtMostItsShare) {
    FrontNode node(1, '3', '2');
    node.port()->Trnovtm = 60;  // the silent ones stay for the whole test
    node.StartAp();
    pid_t server = node.Start(Tcp_Srv_AS);
    ASSERT_TRUE(node.Listening());
    zevtest::Holder silent(node.tcp(), LBSERVER_MAX_PER_ADDRESS);
    ASSERT_TRUE(zevtest::WaitFor(
        [&] {
            return silent.open() == LBSERVER_MAX_PER_ADDRESS &&
                   zevtest::Descendants(server).size() == static_cast<size_t>(LBSERVER_MAX_PER_ADDRESS);
        },
        30000, 20));
    zevtest::Device extra(node.tcp(), '2');
    EXPECT_TRUE(extra.ClosedByServer(10000));
    EXPECT_TRUE(zevtest::WaitFor(
        [&] { return node.Log().find("that address holds [64] connections already") != std::string::npos; }, 5000, 5))
        << node.Log();
    zevtest::Device other(node.tcp(), '2', "127.0.0.2");
    ASSERT_TRUE(other.Send("ECHO other"));
    EXPECT_TRUE(zevtest::WaitFor(
        [&] {
            for (const auto &a : node.ApSeen())
                if (a.body == "ECHO other") return true;
            return false;
        },
        10000, 10))
        << node.Log();
}

// The gatekeeper out of descriptors (its limit low, the workers' channel full, so the connections whose
// request is whole stay with it, beside those whose request has begun): it keeps what it holds within its limit by closing the connections
// that waited longest, and a connection a worker passes to it then costs that connection alone. The
// gatekeeper stays, and hands the next device on once the workers take connections again.
TEST(Gatekeeper, OutOfDescriptorsItClosesConnectionsAndStaysUp) {
    FrontNode node(1, '1', '2');
    zevtest::EnvVar first_byte("ZEV_DEVICE_FIRST_BYTE_MS", "200");
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t at_len = sizeof at;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&at), sizeof at), 0);
    ASSERT_EQ(listen(listener, 512), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&at), &at_len), 0);
    int intake[2], hand[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, intake), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, hand), 0);
    lbserver::HandOver filler{};
    while (send(hand[0], &filler, sizeof filler, MSG_DONTWAIT) > 0) {
    }
    // A connection that sent the first byte of a request, or (whole) a request of one byte.
    auto connect_one = [&](bool whole) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const char *says = whole ? "\x00\x01x" : "\x00";
        const size_t n = whole ? 3 : 1;
        if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) == 0 && send(fd, says, n, 0) == static_cast<ssize_t>(n))
            return fd;
        if (fd >= 0) close(fd);
        return -1;
    };
    auto closed_by_gate = [](int fd) {
        pollfd p{fd, POLLRDHUP, 0};
        return poll(&p, 1, 0) == 1;
    };

    pid_t gate = zevtest::Spawn([&]() -> int {
        rlimit r{128, 128};
        if (setrlimit(RLIMIT_NOFILE, &r) != 0) return 2;
        lbserver::Gatekeeper(node.port(), listener, intake[1], hand[0]);
    });
    ASSERT_GT(gate, 0);
    std::vector<int> devices;
    for (int i = 0; i < 200; ++i) {
        int fd = connect_one(i % 2 == 0);
        ASSERT_GE(fd, 0);
        devices.push_back(fd);
    }
    // The oldest are closed to make room: the gatekeeper holds no more than its limit allows.
    EXPECT_TRUE(zevtest::WaitFor([&] { return closed_by_gate(devices.front()); }, 15000, 20));

    // A connection a worker accepted before its device spoke, passed on.
    int passed_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in pa = at;
    pa.sin_port = 0;
    socklen_t pa_len = sizeof pa;
    ASSERT_EQ(bind(passed_listener, reinterpret_cast<sockaddr *>(&pa), sizeof pa), 0);
    ASSERT_EQ(listen(passed_listener, 4), 0);
    ASSERT_EQ(getsockname(passed_listener, reinterpret_cast<sockaddr *>(&pa), &pa_len), 0);
    int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr *>(&pa), sizeof pa), 0);
    int accepted = accept4(passed_listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);
    lbserver::HandOver h{};
    snprintf(h.ip, sizeof h.ip, "%s", "127.0.0.1");
    h.arrived = ZevSockNowMs();
    ASSERT_TRUE(lbserver::PassConnection(intake[0], accepted, h));
    // Closed by the gatekeeper (out of room, or silent past its wait), or by its end.
    EXPECT_TRUE(zevtest::WaitFor([&] { return closed_by_gate(client); }, 15000, 20));
    EXPECT_FALSE(zevtest::ChildEnded(gate)) << "the gatekeeper ended\n" << node.Log();

    // The workers take again: the next device that speaks is handed on.
    for (lbserver::HandOver got{}; recv(hand[1], &got, sizeof got, MSG_DONTWAIT) > 0;) {
    }
    int next = connect_one(true);
    ASSERT_GE(next, 0);
    bool handed = zevtest::WaitFor(
        [&] {
            lbserver::HandOver got{};
            int fd = lbserver::TakeConnection(hand[1], &got);
            if (fd < 0) return false;
            close(fd);
            return true;
        },
        15000, 20);
    EXPECT_TRUE(handed) << node.Log();

    kill(gate, SIGKILL);
    zevtest::WaitChild(gate);
    for (int fd : devices) close(fd);
    for (int fd : {listener, intake[0], intake[1], hand[0], hand[1], passed_listener, client, next}) close(fd);
}

// The gatekeeper full (its limit low: room for 64 connections; the workers' channel full): a stream
// of stalls from one address pushes out that address's own connections, never the whole request of a
// device of another address, which is handed on once the workers take connections again.
TEST(Gatekeeper, FullItPushesOutTheAddressThatHoldsTheMost) {
    FrontNode node(1, '1', '2');
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t at_len = sizeof at;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&at), sizeof at), 0);
    ASSERT_EQ(listen(listener, 512), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&at), &at_len), 0);
    int intake[2], hand[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, intake), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, hand), 0);
    lbserver::HandOver filler{};
    int fillers = 0;
    while (send(hand[0], &filler, sizeof filler, MSG_DONTWAIT) > 0) ++fillers;
    pid_t gate = zevtest::Spawn([&]() -> int {
        rlimit r{128, 128};
        if (setrlimit(RLIMIT_NOFILE, &r) != 0) return 2;
        lbserver::Gatekeeper(node.port(), listener, intake[1], hand[0]);
    });
    ASSERT_GT(gate, 0);
    zevtest::Device device(ntohs(at.sin_port), '2', "127.0.0.2");
    ASSERT_TRUE(device.Send("whole"));
    zevtest::Holder stalls(ntohs(at.sin_port), 150, "127.0.0.1", std::string(1, '\0'));
    ASSERT_TRUE(zevtest::WaitFor([&] { return stalls.reopened() >= 100; }, 30000, 10)) << "no stall was pushed out";
    EXPECT_FALSE(device.ClosedByServer(0)) << node.Log();
    // The workers take again: the device's connection is handed on, whole.
    for (int i = 0; i < fillers; ++i) {
        lbserver::HandOver got{};
        ASSERT_GT(recv(hand[1], &got, sizeof got, MSG_DONTWAIT), 0);
    }
    bool handed = zevtest::WaitFor(
        [&] {
            lbserver::HandOver got{};
            int fd = lbserver::TakeConnection(hand[1], &got);
            if (fd < 0) return false;
            char frame[16];
            bool mine = strcmp(got.ip, "127.0.0.2") == 0 && recv(fd, frame, sizeof frame, MSG_DONTWAIT) == 7;
            close(fd);
            return mine;
        },
        15000, 20);
    EXPECT_TRUE(handed) << node.Log();
    EXPECT_FALSE(zevtest::ChildEnded(gate)) << "the gatekeeper ended\n" << node.Log();
    kill(gate, SIGKILL);
    zevtest::WaitChild(gate);
    for (int fd : {listener, intake[0], intake[1], hand[0], hand[1]}) close(fd);
}

// ---- kind '5' ----

TEST(ConnectionLimitedServer, AnswersArriveWholeInTheOrderTheyAreReady) {
    FrontNode node(1, '5', '2');
    node.port()->Paranum = 2;
    node.port()->Trnovtm = 20;
    node.Start(Tcp_Srv_AL_ReadWare);
    ASSERT_TRUE(node.Listening());
    zevtest::Device d(node.tcp(), '2');
    ASSERT_TRUE(d.Send("first"));
    ASSERT_TRUE(d.Send("second"));
    // This test is the application node: it takes both requests and answers the second one first.
    zevtest::Message req[2];
    for (auto &r : req) {
        r = zevtest::Take(lbtest::kApMb, 10);
        ASSERT_EQ(r.rc, 0) << node.Log();
    }
    if (req[0].body() != "first") std::swap(req[0], req[1]);
    ASSERT_EQ(req[0].body(), "first");
    auto answer = [&](zevtest::Message &r) {
        zevtest::Message a = r;
        a.head().iMsgClass = 12;
        a.SetBody("ANS:" + r.body());
        return zevtest::Send(a, lbtest::kPortMb, r.pri, r.cls, r.type);
    };
    ASSERT_EQ(answer(req[1]), 0);
    EXPECT_EQ(d.Receive(10), "ANS:second");
    ASSERT_EQ(answer(req[0]), 0);
    EXPECT_EQ(d.Receive(10), "ANS:first");
}

TEST(ConnectionLimitedServer, FiftyAnswersOnOneConnectionAllParse) {
    FrontNode node(1, '5', '2');
    node.port()->Paranum = 9;
    node.StartAp();
    node.Start(Tcp_Srv_AL_ReadWare);
    ASSERT_TRUE(node.Listening());
    zevtest::Device d(node.tcp(), '2');
    std::set<std::string> want, got;
    std::string pad(3000, 'p');  // answers large enough to leave in more than one piece
    for (int i = 0; i < 50; ++i) {
        std::string body = "ECHO " + std::to_string(i) + " " + pad;
        want.insert("ANS:" + body);
        ASSERT_TRUE(d.Send(body));
    }
    for (int i = 0; i < 50; ++i) {
        auto a = d.Receive(20);
        ASSERT_TRUE(a.has_value()) << i << node.Log();
        got.insert(*a);
    }
    EXPECT_EQ(got, want);
}

TEST(ConnectionLimitedServer, TheCountTakesOnlyEstablishedConnectionsOfThisPort) {
    zevtest::TempHome home;
    // Port 8080 is 1F90; 18080 is 46A0 and 80 is 0050: neither counts for 8080. State 01 is ESTABLISHED,
    // 0A LISTEN. A remote port of 8080 is the other end's, not this port's. Row 6 repeats row 1, as a
    // reading of a table that changed meanwhile can: one connection, counted once.
    zevtest::WriteFile(home.path("tcp"),
                       "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid\n"
                       "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000 0\n"
                       "   1: 0100007F:1F90 0100007F:9C40 01 00000000:00000000 00:00000000 00000000 0\n"
                       "   2: 0100007F:46A0 0100007F:9C41 01 00000000:00000000 00:00000000 00000000 0\n"
                       "   3: 0100007F:9C42 0100007F:1F90 01 00000000:00000000 00:00000000 00000000 0\n"
                       "   4: 0100007F:0050 0100007F:9C43 01 00000000:00000000 00:00000000 00000000 0\n"
                       "   5: 0100007F:1F90 0100007F:9C44 06 00000000:00000000 00:00000000 00000000 0\n"
                       "   6: 0100007F:1F90 0100007F:9C40 01 00000000:00000000 00:00000000 00000000 0\n");
    zevtest::WriteFile(home.path("tcp6"),
                       "  sl  local_address                         remote_address                        st\n"
                       "   0: 00000000000000000000000001000000:1F90 00000000000000000000000001000000:9C45 01 0\n");
    EXPECT_EQ(LbCountEstablished(home.dir().c_str(), 8080), 2);
    EXPECT_EQ(LbCountEstablished(home.dir().c_str(), 18080), 1);
    EXPECT_EQ(LbCountEstablished(home.path("none").c_str(), 8080), -1);
}

TEST(ConnectionLimitedServer, TheTwentyFirstConnectionIsRefused) {
    FrontNode node(1, '5', '2');
    node.port()->Paranum = 0;
    node.StartAp();
    node.Start(Tcp_Srv_AL_ReadWare);
    ASSERT_TRUE(node.Listening());
    Held held;
    ASSERT_NO_FATAL_FAILURE(HoldConnections(node, LBSERVER_RW_MAX_CONN, held));
    zevtest::Device extra(node.tcp(), '2');
    EXPECT_TRUE(extra.ClosedByServer(10000));
    EXPECT_TRUE(zevtest::WaitFor([&] { return node.Log().find("超过20限制") != std::string::npos; }, 5000, 5));
    EXPECT_EQ(held[0]->Transact("ECHO on", 10), "ANS:ECHO on");
}

}  // namespace
