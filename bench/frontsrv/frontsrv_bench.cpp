// Device transactions per second and their p50/p99 latency through a kind '2' (Bal_Tcp_Srv_SL) and a
// kind '1' (Bal_Tcp_Srv_SS) front server to a fake application node that answers at once, with 1 to 64
// devices at the same time (kind '2' holds 16 connections: up to 16 there), beside a bare echo server
// of the same framing on the same loopback in the same run. Each device is a thread with its own
// connection (kind '1': a new connection per transaction, as its devices do).
#include "cxx/zevdb.hpp"
#include "frontpeers.h"
#include "frontsrv.h"
#include "kolsys.h"
#include "lbserver.h"
#include "node.h"
#include "zevsock.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using zevtest::FreePort;

constexpr short kPortMb = 601, kApMb = 603;

// A bare echo of '2' frames, one forked process per connection.
void EchoServer(int port) {
    signal(SIGCHLD, SIG_IGN);
    int l = TCPServer(port);
    for (;;) {
        char ip[32];
        int fd = TCPAccept(l, ip);
        if (fd < 0) continue;
        if (fork() == 0) {
            close(l);
            std::vector<char> buf(iMSGBUFSIZE);
            short len;
            while (TCPRead('2', iMAXBODYLEN, fd, &len, buf.data(), 0) > 0) {
                std::string ans = "ANS:" + std::string(buf.data(), len);
                memcpy(buf.data(), ans.data(), ans.size());
                if (TCPWrite('2', fd, buf.data(), static_cast<short>(ans.size())) != 0) break;
            }
            _exit(0);
        }
        close(fd);
    }
}

struct Bench {
    std::unique_ptr<zevtest::Node> node;
    pid_t ap = -1;
    std::vector<pid_t> servers;
    int kind2 = 0, kind1 = 0, echo = 0;

    Bench() {
        node = std::make_unique<zevtest::Node>(zevtest::NodeOptions{
            .mailboxes = {{11, "WORKREV"}, {kPortMb, "PORT601"}, {602, "CHNL602"}, {kApMb, "AP603", 1, 20000}},
            .limits = {.max_mail = 20000, .max_app = 256},  // 64 workers and 16 children attached at once
            .databases = zevtest::Databases::Platform,
            .debug_file = "bench.debug",
            .env = {{"BRANCH_CODE", std::nullopt}, {"ZEV_COMBAL_ID", "3"}, {"AP_NODE_ID", "2"}}});
        std::filesystem::create_directories(node->home().path("etc/BalComm"));
        zevdb::Connection c;
        c.Open("zevdb");
        c.ExecScript(
            "INSERT INTO M02_ComBalance VALUES (3, NULL, '127.0.0.1', 7103);"
            "INSERT INTO M02_TcpSrv_PortCfg (DEV_PORT, MQ_ID, HOSTTYPE, CHNL_FLAG, PORT_CHNL, DEV_TYPE, COMHEADTYPE, "
            "PACKTYPE, MSG_TYPE, MSG_MAXLEN, PARANUM, TRNOVTM, BACK_PORT, ITRACEFLAG, ITRACEBTW, ITRACEBGTIME, COMMKEY) "
            "VALUES (9001, 601, 1, 1, 602, '2', '2', 1, 0, 8192, 64, 10, 9002, 0, 60, 0, '0'),"
            "(9003, 601, 1, 1, 602, '1', '2', 1, 0, 8192, 64, 10, 9004, 0, 60, 0, '0')");
        c.Commit();
        c.Close();
        if (Init_BalComm() != 0) abort();
        APCtrl &s = ptrApStruct->ApCfg[0];
        s = APCtrl{};
        s.ilUsdFlag = 1;
        s.ap_no = 2;
        s.ap_mq = kApMb;
        s.ap_MaxTrn = 30000;
        s.ap_weight = 1;
        s.ap_factor = 1;
        igLogLevel = igLogLevel_src = 0;
        ap = zevtest::StartApNode(kApMb, node->home().path("ap.log"));
        BalPortCfg *k2 = &ptrBalPortStruct->PortCfg[0], *k1 = &ptrBalPortStruct->PortCfg[1];
        k2->dev_port = static_cast<uint16_t>(kind2 = FreePort());
        k1->dev_port = static_cast<uint16_t>(kind1 = FreePort());
        echo = FreePort();
        servers.push_back(zevtest::Spawn([k2] { Bal_Tcp_Srv_SL(k2); return 0; }));
        servers.push_back(zevtest::Spawn([k1] { Bal_Tcp_Srv_SS(k1); return 0; }));
        int e = echo;
        servers.push_back(zevtest::Spawn([e] { EchoServer(e); return 0; }));
        for (int p : {kind2, kind1, echo})
            zevtest::WaitFor([p] { return zevtest::Device(p, '2').connected(); }, 10000, 10);
        sleep(1);  // the probes' connections are gone
    }
    ~Bench() {
        for (pid_t p : servers) {
            kill(p, SIGSTOP);
            auto below = zevtest::Descendants(p);
            for (pid_t d : below) kill(d, SIGSTOP);
            kill(p, SIGKILL);
            zevtest::WaitChild(p, 5000);
            for (pid_t d : below) kill(d, SIGKILL);
            for (pid_t d : below) waitpid(d, nullptr, 0);
        }
        zevtest::StopApNode(ap, kApMb);
        Del_BalComm();
    }
};

Bench &Setup() {
    static Bench *b = new Bench;
    static bool registered = [] {
        // Only the benchmark's own process takes the node down: the servers' forked children end
        // through exit as well, and run the handlers they inherited.
        static const pid_t owner = getpid();
        atexit([] {
            if (getpid() == owner) delete b;
        });
        return true;
    }();
    (void)registered;
    return *b;
}

void Run(benchmark::State &state, int port, bool per_transaction) {
    static bool ready = (Setup(), true);
    (void)ready;
    // A long-connection device keeps its connection from run to run (kind '2' holds 16 in all).
    static std::unique_ptr<zevtest::Device> kept[2][64];
    std::unique_ptr<zevtest::Device> own;
    std::unique_ptr<zevtest::Device> &d = per_transaction ? own : kept[port == Setup().kind2][state.thread_index()];
    std::vector<double> lat;
    const std::string body = "ECHO <jydm>8000</jydm> a device request of some length";
    const std::string want = "ANS:" + body;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        if (!d || per_transaction) d = std::make_unique<zevtest::Device>(port, '2');
        auto a = d->Transact(body, 10);
        if (!a || *a != want) {
            fprintf(stderr, "thread %d: %s\n", state.thread_index(), a ? a->c_str() : "(none)");
            state.SkipWithError("no answer");
            break;
        }
        lat.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    state.SetItemsProcessed(state.iterations());
    if (!lat.empty()) {
        std::sort(lat.begin(), lat.end());
        state.counters["p50_us"] = benchmark::Counter(lat[lat.size() / 2], benchmark::Counter::kAvgThreads);
        state.counters["p99_us"] = benchmark::Counter(lat[lat.size() * 99 / 100], benchmark::Counter::kAvgThreads);
    }
}

void BM_EchoLong(benchmark::State &s) { Run(s, Setup().echo, false); }
void BM_EchoShort(benchmark::State &s) { Run(s, Setup().echo, true); }
void BM_Kind2(benchmark::State &s) { Run(s, Setup().kind2, false); }
void BM_Kind1(benchmark::State &s) { Run(s, Setup().kind1, true); }

BENCHMARK(BM_EchoLong)->ThreadRange(1, 16)->UseRealTime();
BENCHMARK(BM_Kind2)->ThreadRange(1, 16)->UseRealTime();
BENCHMARK(BM_EchoShort)->ThreadRange(1, 64)->UseRealTime();
BENCHMARK(BM_Kind1)->ThreadRange(1, 64)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
