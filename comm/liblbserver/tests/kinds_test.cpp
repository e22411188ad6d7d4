// What each server kind does beyond one request: kind '2' holds at most 16 connections and reuses
// their slots; kind '1' keeps its workers alive, replaces and recycles them and ends hung ones, gives
// a connection a short wait for its first byte and drops a request that waited past the port's
// time-out; kind '5' writes answers whole, in the order they come, and counts only its own port's
// connections.
#include "frontnode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using lbtest::FrontNode;
using Held = std::vector<std::unique_ptr<zevtest::Device>>;

// n connections to the node's port, each served once (and so in the table), added to held.
void HoldConnections(FrontNode &node, int n, Held &held) {
    for (int i = 0; i < n; ++i) {
        held.push_back(std::make_unique<zevtest::Device>(node.tcp(), '2'));
        ASSERT_EQ(held.back()->Transact("ECHO " + std::to_string(i), 10), "ANS:ECHO " + std::to_string(i))
            << node.Log();
    }
}

// ---- kind '2' ----

TEST(BalancedLongServer, TheConnectionAfterTheLastSlotIsClosedAndAFreedSlotIsReused) {
    FrontNode node(1, '2', '2');
    node.StartAp();
    node.Start(Bal_Tcp_Srv_SL);
    ASSERT_TRUE(node.Listening());
    // The probe of Listening() has come and gone; wait until its slot is free again.
    Held held;
    ASSERT_NO_FATAL_FAILURE(HoldConnections(node, TCP_BAL_CONN_MAX, held));
    zevtest::Device extra(node.tcp(), '2');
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

// ---- kind '1' ----

std::vector<pid_t> Workers(pid_t monitor) { return zevtest::Descendants(monitor); }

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
}

// Idle connections ahead of a device in the accept queue each hold a worker for the wait for a first
// byte only (here 200 ms), so a device behind many of them is still answered within its time-out
// (the port's 3 seconds); before, each held a worker for a 5-second read and then took it down.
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
    EXPECT_EQ(zevtest::Count(node.Log(), "毫秒内未发送数据或已关闭"), 10);
}

// A request that waited in the queue longer than the port's time-out (3 s) is dropped unread: its
// device has given up, and nothing of it reaches the application node. The next one is served.
TEST(BalancedPreforkedServer, ARequestThatWaitedPastThePortTimeOutIsDroppedUnread) {
    zevtest::EnvVar wait("ZEV_DEVICE_FIRST_BYTE_MS", "4000");
    FrontNode node(1, '1', '2');
    node.port()->Paranum = 1;
    node.StartAp();
    pid_t monitor = node.Start(Bal_Tcp_Srv_SS);
    ASSERT_TRUE(zevtest::WaitFor([&] { return Workers(monitor).size() == 1; }, 10000, 10));
    zevtest::Device idle(node.tcp(), '2');  // holds the one worker for its 4 seconds
    usleep(200000);
    zevtest::Device late(node.tcp(), '2');
    ASSERT_TRUE(late.Send("ECHO late"));
    EXPECT_TRUE(late.ClosedByServer(10000));
    EXPECT_TRUE(node.Log().find("超过端口超时[3]秒,设备已不再等待应答,丢弃不处理") != std::string::npos) << node.Log();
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
    PROCINFO idle[2] = {{getpid(), 0, 0, 0}, {getpid(), 0, 0, -1}};
    Bal_Tcp_Srv_SS_Check(idle, 2, now, T);
    EXPECT_EQ(idle[0].status, 0);
    EXPECT_EQ(idle[1].status, -1);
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
