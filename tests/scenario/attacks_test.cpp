// A stranger on the one-machine stack's ports (loopback only): connections that say nothing, held and
// opened again as soon as they are closed, and stalls that send one byte of a request, on the device
// port (kind '1'); connections held (as many as the cap, or twice as many) or renewed every second on
// the application node's link-back port from the front node's own address while the front node's
// link is made again, and on the sign-in ports from the application node's address while it signs in
// again; and a stream of connections that are refused, on every port of every node. After each attack a device's request is
// answered (000000) within its time-out, and the refusals grow the debug files by a bounded amount.
// Each attack prints its figure.
#include "holder.h"
#include "scenario.h"
#include "stack.h"
#include "stackguard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using zevtest::Stack;
using zevtest::StackPorts;
using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

class Attacks : public ::testing::Test {
protected:
    static void SetUpTestSuite() { stack_ = new Stack(zevtest::StackOptions{}); }
    static void TearDownTestSuite() {
        delete stack_;
        stack_ = nullptr;
    }

    struct Reply {
        std::string code, why;  // the answer code, "" without an answer (why: refused, closed, timeout)
        double seconds = 0;
    };
    // A key request as the device, which waits at most seconds for its answer.
    static Reply Device(int seconds) {
        static int trace = 300;
        const std::string label = "attack-" + std::to_string(trace);
        const std::string request = "TRQK00:sDevTraceNum=000" + std::to_string(trace++) + ":SInfoCode=101";
        const auto start = Clock::now();
        zevtest::Run r = zevtest::RunProgram(
            stack_->Bin("devicepeer"),
            {"-p", std::to_string(stack_->ports().device), "-t", std::to_string(seconds), "-w", label + ":" + request}, "",
            (seconds + 30) * 1000);
        Reply reply;
        reply.seconds = Since(start);
        scenario::Answer a = scenario::ParseAnswer(r.out);
        if (a.answered) reply.code = scenario::AnswerCode(a.record);
        else reply.why = a.why;
        return reply;
    }
    // The bytes of every debug file of the stack's nodes.
    static long DebugBytes() {
        long n = 0;
        for (const char *node : {"front", "app", "out"})
            for (const auto &f : std::filesystem::directory_iterator(stack_->Home(node) + "/debug"))
                if (f.is_regular_file()) n += static_cast<long>(f.file_size());
        return n;
    }
    static void Restart(const std::string &label) {
        const zevtest::StackProgram &p = stack_->Program(label);
        std::vector<pid_t> pids = zevtest::StopEach([&] { return stack_->Pids(p); });
        for (pid_t pid : pids) kill(pid, SIGKILL);
        zevtest::WaitFor(
            [&] {
                stack_->Reap();
                return zevtest::Alive(pids) == 0;
            },
            10000, 10);
        stack_->Start(p);
    }

    static Stack *stack_;
};
Stack *Attacks::stack_ = nullptr;

// A stranger's connections on a port - silent ones held, each opened again as soon as the other end
// closes it; stalls that send one byte of a request, one every 250 ms; or a burst of as many as the
// port's cap every 1.1 s - with a program started again meanwhile (its links made anew), from the
// moment it starts. A device that sends its request at once is answered within its time-out: the
// port's (TRNOVTM) or, where a link has to be made again first, 15 seconds.
TEST_F(Attacks, HeldConnectionsKeepNoDeviceFromItsAnswer) {
    struct Case {
        const char *what;
        int (*port)(const StackPorts &);
        int held;
        const char *restart;    // "" none
        int within;             // seconds; 0: the port's time-out
        const char *says = "";  // what each connection sends, then nothing
        int pace_ms = 0, burst_ms = 0;
    } cases[] = {
        {"55 silent connections on the device port", [](const StackPorts &p) { return p.device; }, 55, "", 0},
        {"500 silent connections on the device port", [](const StackPorts &p) { return p.device; }, 500, "", 0},
        // Four workers, each held 5 seconds by a stall before the whole request was waited for.
        {"one-byte stalls on the device port, one every 250 ms", [](const StackPorts &p) { return p.device; }, 40, "", 0,
         "0", 250},
        {"the link-back port held from the front node's address while its link is made again",
         [](const StackPorts &p) { return p.ap_in[0]; }, 4, "LbIngress", 15},
        // Its cap is 4 (ZEV_LINK_BACK_MAX): four more, opened again at once whenever refused.
        {"the link-back port held by twice its cap from the front node's address while its link is made again",
         [](const StackPorts &p) { return p.ap_in[0]; }, 8, "LbIngress", 15},
        {"the link-back port renewed by 4 every 1.1 s from the front node's address while its link is made again",
         [](const StackPorts &p) { return p.ap_in[0]; }, 4, "LbIngress", 15, "", 0, 1100},
        // The sign-in ports keep 8 unproven connections of an address.
        {"the front node's sign-in port held from the application node's address while it signs in again",
         [](const StackPorts &p) { return p.front_node; }, 8, "ApLink", 15},
        {"the outbound node's sign-in port held from the application node's address while it signs in again",
         [](const StackPorts &p) { return p.out_node; }, 8, "ApLink", 15},
        {"the front node's sign-in port held by twice its cap from the application node's address while it signs in "
         "again",
         [](const StackPorts &p) { return p.front_node; }, 16, "ApLink", 15},
        {"the outbound node's sign-in port renewed by 8 every 1.1 s from the application node's address while it "
         "signs in again",
         [](const StackPorts &p) { return p.out_node; }, 8, "ApLink", 15, "", 0, 1100},
    };
    ASSERT_EQ(Device(stack_->options().trnovtm).code, "000000") << "before any attack";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        zevtest::Holder held(c.port(stack_->ports()), c.held, "127.0.0.1", c.says, c.pace_ms, c.burst_ms);
        if (c.pace_ms > 0 || c.burst_ms > 0) {
            // The attack is in force: twenty stalls have come, or two bursts.
            ASSERT_TRUE(zevtest::WaitFor([&] { return held.opened() >= (c.pace_ms > 0 ? 20 : 2L * c.held); }, 20000, 10));
        } else {
            held.WaitOpen(c.held, 10000);  // as many as the port lets in
            ASSERT_GE(held.open(), std::min(c.held, 40));
        }
        const long open = held.open();
        const auto start = Clock::now();
        if (*c.restart != '\0') {
            ASSERT_NO_THROW(Restart(c.restart));
        }
        const int within = c.within != 0 ? c.within : stack_->options().trnovtm;
        Reply r;
        // Where the path is being made again, a request that finds it not yet whole is turned away at
        // once: the device asks again within the same bound.
        zevtest::WaitFor(
            [&] {
                int left = within - static_cast<int>(Since(start));
                if (left <= 0) return true;
                r = Device(left);
                return !r.code.empty() || r.why == "timeout";
            },
            (within + 30) * 1000, 100);
        printf("%s: %ld held open; answer [%s%s] after %.1f s (%.1f s since the attack began), %ld connections reopened\n",
               c.what, open, r.code.c_str(), r.why.c_str(), r.seconds, Since(start), held.reopened());
        EXPECT_EQ(r.code, "000000") << r.why << " after " << r.seconds << " s";
    }
}

// 20,000 connections that are refused, as fast as the nodes take them: on the device port (silent),
// the sign-in ports of the front and outbound nodes and the application node's two link-back ports
// (they prove nothing), and the front node's link-back port from an address that is no node's. The
// debug files grow by at most 2 MB, each stream's refusals counted in its log, and a device is still
// answered.
TEST_F(Attacks, RefusedConnectionsGrowTheDebugFilesByABoundedAmount) {
    struct Case {
        const char *what;
        int (*port)(const StackPorts &);
        const char *from;
        long count;
        const char *log;  // the debug file that counts its refusals
    } cases[] = {
        {"device port", [](const StackPorts &p) { return p.device; }, "127.0.0.1", 6000, "front/debug/LbFrontSrv.debug"},
        {"front node's sign-in port", [](const StackPorts &p) { return p.front_node; }, "127.0.0.1", 2000,
         "front/debug/LbIngress.debug.Srv_AL"},
        {"outbound node's sign-in port", [](const StackPorts &p) { return p.out_node; }, "127.0.0.1", 2000,
         "out/debug/ExtIngress.debug.Srv_AL"},
        {"front node's link-back port", [](const StackPorts &p) { return p.ap_in[0]; }, "127.0.0.1", 2000,
         "app/debug/ApLink.debug.FrontIn"},
        {"outbound node's link-back port", [](const StackPorts &p) { return p.ap_out[0]; }, "127.0.0.1", 2000,
         "app/debug/ApLink.debug.OutIn"},
        {"front node's link-back port from no node's address", [](const StackPorts &p) { return p.ap_in[0]; },
         "127.0.0.2", 6000, "app/debug/ApLink.debug.FrontIn"},
    };
    const long before = DebugBytes();
    const auto start = Clock::now();
    std::vector<pid_t> streams;
    long total = 0;
    for (const Case &c : cases) {
        const int port = c.port(stack_->ports());
        streams.push_back(zevtest::Spawn([&c, port] { return zevtest::ConnectClose(port, c.count, c.from) > 0 ? 0 : 1; }));
        total += c.count;
    }
    for (pid_t s : streams) EXPECT_EQ(zevtest::WaitChild(s, 600000), 0);
    const double flood = Since(start);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string log = stack_->root() + "/" + c.log;
        EXPECT_TRUE(zevtest::WaitFor([&] { return zevtest::ReadFile(log).find("同一拒绝又发生[") != std::string::npos; },
                                     15000, 100))
            << "no count of the refusals in " << c.log;
    }
    const long grown = DebugBytes() - before;
    printf("%ld refused connections in %.1f s: the debug files grew by %ld bytes\n", total, flood, grown);
    EXPECT_LE(grown, 2L * 1024 * 1024);
    Reply r = Device(stack_->options().trnovtm);
    EXPECT_EQ(r.code, "000000") << r.why;
}

}  // namespace
