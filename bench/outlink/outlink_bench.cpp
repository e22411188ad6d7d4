// Link-step round trips: a requester writes a class-12 step to the outbound mailbox, a synchronous
// long-link worker of OutLinkClient (kind '2') sends it to the host stand-in, which answers at once,
// and the requester reads the answer from its mailbox; one step in flight. Beside it, in the same run,
// a bare TCP loop of the same bytes against the same stand-in: the framing's write, the answer's read.
// Counters: rt_per_s (round trips a second), p50_us and p99_us (from the write of the request to the
// read of its answer).
#include "cxx/zevdb.hpp"
#include "hostsim.h"
#include "node.h"
#include "zev30.h"
#include "zevsock.h"
#include "zevtest.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace zevtest;

const std::string kBody = "0200" + std::string(196, 'x');  // a 200-byte step body

struct Setup {
    std::unique_ptr<Node> node;
    std::unique_ptr<HostSim> host;
    std::vector<pid_t> workers;

    Setup() {
        NodeOptions o;
        o.databases = Databases::Platform;
        o.debug_file = "bench.debug";
        o.env = {{"BRANCH_CODE", std::nullopt}, {"ZEV_COMOUT_ID", "1"}};
        node = std::make_unique<Node>(o);
        host = std::make_unique<HostSim>(node->home(), "host", "listen 0\nframe 8\nbody raw\nrule * => copy type=0210\n");
        zevdb::Connection c;
        c.Open("zevdb");
        c.ExecScript("INSERT INTO M01_MQ VALUES (" + std::to_string(kLink) +
                     ", 'HOSTLINK'); INSERT INTO M02_TcpCli_PortCfg VALUES (" + std::to_string(kLink) +
                     ", 1, 1, NULL, '127.0.0.1', " + std::to_string(host->port()) + ", '2', 1, '8', 0, 31662, 0, 'wa');");
        c.Commit();
        c.Close();
        pid_t starter = node->Launch("OutLinkClient", {"-m", std::to_string(kLink), "-n", "bench"});
        node->Wait(starter, 30000);
        for (pid_t p : Descendants(getpid()))
            if (p != host->pid() && ReadFile("/proc/" + std::to_string(p) + "/comm").rfind("OutLinkClient", 0) == 0)
                workers.push_back(p);
    }
    ~Setup() {
        for (pid_t p : workers) kill(p, SIGTERM);
        for (pid_t p : workers) WaitChild(p, 10000);
    }
};

Setup &TheSetup() {
    static Setup s;
    return s;
}

void Report(benchmark::State &state, std::vector<double> &lat, double seconds) {
    std::sort(lat.begin(), lat.end());
    auto pct = [&](double p) { return lat.empty() ? 0 : lat[std::min(lat.size() - 1, (size_t)(p * (double)lat.size()))]; };
    state.counters["rt_per_s"] = seconds > 0 ? (double)lat.size() / seconds : 0;
    state.counters["p50_us"] = pct(0.50);
    state.counters["p99_us"] = pct(0.99);
}

void BM_OutLinkClient(benchmark::State &state) {
    Setup &s = TheSetup();
    Message m;
    m.SetBody(kBody);
    m.head().iMsgClass = MSGCLASS_STEP;
    m.head().iSrcMQ = kChannel;
    m.head().iDestMQ = kLink;
    m.head().switch_mq = kRoute;
    m.head().iStepOverTime = 10;
    std::vector<double> lat;
    auto begin = Clock::now();
    for (auto _ : state) {
        auto t0 = Clock::now();
        if (s.node->Write(m, kLink) != 0) state.SkipWithError("write");
        Message a = s.node->Read(kChannel, 10);
        if (a.rc != 0 || a.head().iMsgClass != MSGCLASS_REQUEST) state.SkipWithError("no answer");
        lat.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    Report(state, lat, std::chrono::duration<double>(Clock::now() - begin).count());
}

void BM_BareTcp(benchmark::State &state) {
    Setup &s = TheSetup();
    int fd = TCPConnect((char *)"127.0.0.1", s.host->port());
    static char buf[iMSGBUFSIZE];
    std::vector<double> lat;
    auto begin = Clock::now();
    for (auto _ : state) {
        auto t0 = Clock::now();
        memcpy(buf, kBody.data(), kBody.size());
        short len = 0;
        if (TCPWrite('8', fd, buf, (short)kBody.size()) != 0 || TCPRead('8', iMAXBODYLEN, fd, &len, buf, 10) == -1)
            state.SkipWithError("bare loop");
        lat.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    Report(state, lat, std::chrono::duration<double>(Clock::now() - begin).count());
    close(fd);
}

BENCHMARK(BM_BareTcp)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_OutLinkClient)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_BareTcp)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_OutLinkClient)->MinTime(2.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
