// Transactions through an application node: a new request of the sample business (BUSI01: one
// business step that inserts and commits a journal row, then the final answer) written to RouteEngine's
// queue by a channel stand-in that keeps a fixed number of transactions in flight, with one and with
// four FlowEngine processes on the business mailbox. A forked reader empties the work log (mailbox 11)
// as the recovery worker would.
//
// Beside it, in the same run, the physical limit of this path: a bare process (one, and four at once)
// doing the same database work in a loop: begin_work, the same user function (_P9901_samp_in, one
// INSERT), commit_work, on the same kind of connection (ZEVDbopenbusi).
//
// Durable: the database on disk, every commit flushed (synchronous=FULL). Non-durable: the database on
// tmpfs (/dev/shm), where the flush costs nothing: the platform's own ceiling. Server: both databases
// on a private PostgreSQL server started for the run (cluster under /tmp, fsync on, synchronous_commit
// on, its Unix socket), skipped when the server binaries are not installed.
//
// ZEV_BARE_PAUSE_US (0 to 1000000) makes the bare loop pause that long after each commit, so that its
// commits meet a disk as idle between them as a transaction's do at a slow pace (scripts/load.sh, one
// device): a flush after a pause costs more than one right after another.
//
// Each configuration runs three rounds, bare and node in turn, so that the drift of a shared disk
// falls on both; the summary at the end pools the rounds. Counters: tps (transactions or commits per
// second), p50_us and p99_us (latency from writing the request to reading its answer; for the bare
// loop, of one begin-insert-commit).
#include "zevnode.h"
#include "pgserver.h"

#include "dbaccess.h"
#include "globle_zev30.h"
#include "kol.h"
#include "txnsample.h"
#include "wyn.h"
#include "zevplat.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using zevnode::AppNode;

constexpr int kInFlight = 16;        // transactions the channel keeps under way
constexpr int kWarmup = 300;         // completions before the measurement starts
constexpr double kSeconds = 2.0;     // length of one measurement
constexpr int kRounds = 3;           // bare and node measured in turn, so that drift of the disk hits both

struct Figures {
    double seconds = 0;
    long done = 0;
    long failed = 0;
    std::vector<double> lat_us;
    double tps() const { return seconds > 0 ? done / seconds : 0; }
    double pct(double p) {
        if (lat_us.empty()) return 0;
        std::sort(lat_us.begin(), lat_us.end());
        return lat_us[std::min(lat_us.size() - 1, static_cast<size_t>(p * static_cast<double>(lat_us.size())))];
    }
};

double Us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Where the databases are: 'd' a disk, 'n' tmpfs, 's' the PostgreSQL server.
zevtest::NodeOptions NodeOptions(char where) {
    zevtest::NodeOptions o = zevnode::SampleOptions();
    o.data_on_tmpfs = where == 'n';
    o.on_server = where == 's';
    o.limits.store_kb = 65536;
    return o;
}

// The work log's reader: takes whatever the step engine copies to mailbox 11.
pid_t StartDrainer() {
    pid_t pid = fork();
    if (pid == 0) {
        ZEVMBattach(iMBWORKREV);
        static char buf[iMSGBUFSIZE];
        for (;;) {
            int len = iMAXMSGLEN, type = 0;
            short src, pri = 0, cls = 0;
            ZEVMBreadnw(buf, &len, &src, &pri, &cls, &type, 1);
        }
    }
    return pid;
}

void EndChild(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// ---- the node ----

Figures RunNode(int flows, char where) {
    Figures f;
    AppNode node(NodeOptions(where));
    node.AddAccount("ACC001");
    node.CloseBusiness();
    pid_t drainer = StartDrainer();
    std::vector<pid_t> engines;
    for (int i = 0; i < flows; ++i) {
        std::string log = "bu991_" + std::to_string(i) + ".debug";
        engines.push_back(node.Start("FlowEngine", {"-q", "991", "-d", log}, log, "事务处理模块启动成功"));
    }
    pid_t route = node.StartRoute();
    for (pid_t p : engines)
        if (p <= 0 || route <= 0) {
            fprintf(stderr, "an engine did not start in %s\n", node.home().dir().c_str());
            exit(1);
        }

    ZEVMBattach(zevnode::kChannel);
    zevnode::Message req = zevnode::NewRequest(0, "BUSI01", {{"AMT", "12.34"}, {"sAccNo", "ACC001"}});
    static char answer[iMSGBUFSIZE];
    std::map<int, Clock::time_point> sent;
    int next = 1, inflight = 0;
    long completed = 0;
    Clock::time_point start{}, deadline = Clock::time_point::max();
    for (;;) {
        while (inflight < kInFlight && Clock::now() < deadline) {
            req.head().lTrnid = next;
            req.head().lBegintime = time(nullptr);
            sent[next] = Clock::now();
            if (node.Write(req, zevnode::kRoute) != 0) {
                fprintf(stderr, "request %d not written\n", next);
                exit(1);
            }
            ++next;
            ++inflight;
        }
        if (inflight == 0) break;
        int len = iMAXMSGLEN, type = 0;
        short src, pri = 0, cls = 0;
        if (ZEVMBreadnw(answer, &len, &src, &pri, &cls, &type, 10) != 0) {
            fprintf(stderr, "no answer within 10 s (%d in flight) in %s\n", inflight, node.home().dir().c_str());
            exit(1);
        }
        Clock::time_point now = Clock::now();
        const MSGHEAD *h = reinterpret_cast<const MSGHEAD *>(answer);
        answer[iMSGHEADLEN + h->iBodylen] = '\0';
        --inflight;
        ++completed;
        auto it = sent.find(h->lTrnid);
        if (it == sent.end()) continue;
        if (completed == kWarmup) {
            start = now;
            deadline = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kSeconds));
        } else if (completed > kWarmup && now <= deadline) {
            ++f.done;
            f.lat_us.push_back(Us(now - it->second));
            char code[8];
            if (FmlGetN("sZevRespCode", code, sizeof code, answer) != 0 || strcmp(code, "000") != 0) ++f.failed;
        }
        sent.erase(it);
    }
    f.seconds = Us(deadline - start) / 1e6;
    ZEVMBdetach();
    node.Stop(route, zevnode::kRoute);
    node.Stop(engines, zevnode::kFlow);
    EndChild(drainer);
    return f;
}

// ---- the bare loop ----

// One process: begin, the sample booking, commit, until deadline; the latencies of the commits that
// end inside [start, deadline] go into file. All processes share one window, so that a process held
// back by the others' locks cannot measure alone after them.
int BareLoop(int base, Clock::time_point start, Clock::time_point deadline, const std::string &file) {
    snprintf(sgDebugFile, sizeof sgDebugFile, "bare.debug");
    if (ZEVDbopenbusi() != 0) return 2;
    zevnode::Message req = zevnode::NewRequest(0, "BUSI01", {{"AMT", "12.34"}, {"sAccNo", "ACC001"}});
    req.head().Proc_step = 2;
    std::vector<double> lat;
    long failed = 0;
    long pause_us = 0;
    if (const char *v = getenv("ZEV_BARE_PAUSE_US"); v != nullptr && !ZevNumber(v, 0, 1000000, &pause_us)) return 3;
    for (int i = 0;; ++i) {
        if (pause_us > 0 && i > 0) usleep(static_cast<useconds_t>(pause_us));
        memcpy(pgCommArea, req.buf.data(), iMSGHEADLEN + req.head().iBodylen + 1);
        auto *h = reinterpret_cast<MSGHEAD *>(pgCommArea);
        h->lTrnid = base + i;
        h->lBegintime = time(nullptr);
        Clock::time_point t0 = Clock::now();
        begin_work();
        _P9901_samp_in();
        int rc = commit_work();
        Clock::time_point t1 = Clock::now();
        if (t1 > deadline) break;
        if (t1 < start) continue;
        char code[8];
        if (rc != 0 || FmlGetN("sZevRespCode", code, sizeof code, pgCommArea) != 0 || strcmp(code, "000") != 0)
            ++failed;
        lat.push_back(Us(t1 - t0));
    }
    ZEVDbclose();
    std::ofstream out(file);
    out << failed << "\n";
    for (double v : lat) out << v << "\n";
    return 0;
}

Figures RunBare(int procs, char where) {
    AppNode node(NodeOptions(where));
    node.AddAccount("ACC001");
    node.CloseBusiness();
    // The warm-up: the first 300 ms after the processes are made.
    Clock::time_point start = Clock::now() + std::chrono::milliseconds(300);
    Clock::time_point deadline =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kSeconds));
    std::vector<pid_t> kids;
    for (int p = 0; p < procs; ++p) {
        std::string file = node.home().path("run/bare" + std::to_string(p));
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) _exit(BareLoop((p + 1) * 10000000, start, deadline, file));
        kids.push_back(pid);
    }
    Figures f;
    f.seconds = kSeconds;
    for (int p = 0; p < procs; ++p) {
        int status = 0;
        waitpid(kids[static_cast<size_t>(p)], &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            fprintf(stderr, "bare loop %d failed (status %d)\n", p, status);
            exit(1);
        }
        std::ifstream in(node.home().path("run/bare" + std::to_string(p)));
        long failed;
        in >> failed;
        f.failed += failed;
        for (double v; in >> v;) f.lat_us.push_back(v);
    }
    f.done = static_cast<long>(f.lat_us.size());
    return f;
}

// Every round of a configuration, pooled for the summary.
std::map<std::string, Figures> g_pooled;

void Report(benchmark::State &state, Figures &f, const std::string &key) {
    state.SetIterationTime(f.seconds);
    state.counters["tps"] = f.tps();
    state.counters["p50_us"] = f.pct(0.50);
    state.counters["p99_us"] = f.pct(0.99);
    state.counters["failed"] = static_cast<double>(f.failed);
    Figures &all = g_pooled[key];
    all.seconds += f.seconds;
    all.done += f.done;
    all.failed += f.failed;
    all.lat_us.insert(all.lat_us.end(), f.lat_us.begin(), f.lat_us.end());
}

void Node(benchmark::State &state, int flows, char where) {
    Figures f;
    for (auto _ : state) f = RunNode(flows, where);
    Report(state, f, std::string("node ") + where + std::to_string(flows));
}

void Bare(benchmark::State &state, int procs, char where) {
    Figures f;
    for (auto _ : state) f = RunBare(procs, where);
    Report(state, f, std::string("bare ") + where + std::to_string(procs));
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    std::string no_server = zevtest::PgServer::BinDir().empty() ? "no PostgreSQL server binaries" : zevtest::StartPg(true);
    if (!no_server.empty()) fprintf(stderr, "server rounds skipped: %s\n", no_server.c_str());
    for (char where : {'d', 'n', 's'}) {
        if (where == 's' && !no_server.empty()) continue;
        const std::string kind = where == 'd' ? "durable" : where == 'n' ? "nondurable" : "server";
        for (int n : {1, 4})
            for (int round = 1; round <= kRounds; ++round) {
                std::string tail = std::to_string(n) + "/" + kind + "/round:" + std::to_string(round);
                benchmark::RegisterBenchmark(("Bare/procs:" + tail).c_str(), Bare, n, where)
                    ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
                benchmark::RegisterBenchmark(("Node/flows:" + tail).c_str(), Node, n, where)
                    ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
            }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    printf("\nAll rounds pooled (%d in flight; node: request written to answer read, bare: begin-insert-commit):\n",
           kInFlight);
    printf("  %-11s %-5s %10s %9s %9s %10s %9s %9s %8s\n", "commit", "procs", "node tps", "p50 us", "p99 us",
           "bare tps", "p50 us", "p99 us", "node/bare");
    for (const char *kind : {"d", "n", "s"})
        for (int n : {1, 4}) {
            std::string tail = std::string(kind) + std::to_string(n);
            if (g_pooled.count("node " + tail) == 0 || g_pooled.count("bare " + tail) == 0) continue;
            Figures &node = g_pooled["node " + tail];
            Figures &bare = g_pooled["bare " + tail];
            printf("  %-11s %-5d %10.0f %9.0f %9.0f %10.0f %9.0f %9.0f %7.1f%%\n",
                   *kind == 'd' ? "durable" : *kind == 'n' ? "non-durable" : "server", n, node.tps(), node.pct(0.5), node.pct(0.99), bare.tps(), bare.pct(0.5), bare.pct(0.99),
                   bare.tps() > 0 ? 100.0 * node.tps() / bare.tps() : 0.0);
        }
    zevtest::StopPg();
    return 0;
}
