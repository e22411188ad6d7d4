// The debug log: one line written by kolDebug (kolDebugAt for a line that ends in its source
// position), as the layouts' field traces ("tmpstr = [%s]"), the flow lines
// ("队列[%d]成功收到[%d]队列的报文,...") and an error line with a card number write them, each beside
// its plain reference in the same run: the same text made by snprintf (a fixed head in place of the
// time and pid) and written with one write() to a file of its own. Lines go to a temporary folder on
// the disk the nodes' debug files are on (TMPDIR, else /tmp), which is removed at the end. The
// process runs pinned to one CPU (../benchpin.h).
#include "kolsys.h"
#include "../benchpin.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

struct Folder {
    std::string dir;
    Folder() {
        const char *tmp = getenv("TMPDIR");
        dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kolsys_bench.XXXXXX";
        if (mkdtemp(dir.data()) == nullptr) abort();
        setenv("ZEV_DEBUG_PATH", dir.c_str(), 1);
        snprintf(sgDebugFile, sizeof sgDebugFile, "bench.debug");
        snprintf(sgDebugFile_src, sizeof sgDebugFile_src, "bench.debug");
    }
    ~Folder() {
        unlink((dir + "/bench.debug").c_str());
        unlink((dir + "/reference.debug").c_str());
        rmdir(dir.c_str());
    }
};

Folder &folder() {
    static Folder f;
    return f;
}

// The reference: the line's text by snprintf behind a fixed head, one write.
template <typename... A>
void Plain(benchmark::State &state, const char *fmt, A... args) {
    benchpin::Pin(benchpin::Cpu(0));
    int fd = open((folder().dir + "/reference.debug").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) abort();
    std::string head_fmt = std::string("[2026-12-17 04:29:43.960081][2978] ") + fmt + "\n";
    char line[512];
    for (auto _ : state) {
        int n = snprintf(line, sizeof line, head_fmt.c_str(), args...);
        benchmark::DoNotOptimize(write(fd, line, static_cast<size_t>(n)));
    }
    close(fd);
}

template <typename... A>
void Logged(benchmark::State &state, bool error, const char *fmt, A... args) {
    benchpin::Pin(benchpin::Cpu(0));
    folder();
    for (auto _ : state) {
        if (error) benchmark::DoNotOptimize(kolDebugerr(fmt, args...));
        else benchmark::DoNotOptimize(kolDebug(fmt, args...));
    }
}

// Trace and error lines with their source position, which the logging call adds (KOL_DEBUG).
template <typename... A>
void LoggedAt(benchmark::State &state, bool error, const char *file, int line, const char *fmt, A... args) {
    benchpin::Pin(benchpin::Cpu(0));
    folder();
    for (auto _ : state) {
        if (error) benchmark::DoNotOptimize(kolDebugerrAt(file, line, fmt, args...));
        else benchmark::DoNotOptimize(kolDebugAt(file, line, fmt, args...));
    }
}

const char kField[] = "tmpstr = [%s]";
const char kFlow[] = "队列[%d]成功收到[%d]队列的报文,prior[%d],class[%d],type[%d]";
const char kFlowPlain[] = "队列[%d]成功收到[%d]队列的报文,prior[%d],class[%d],type[%d] [%s:%d]";
const char kCard[] = "card [%s] declined";
const char kCardPlain[] = "card [%s] declined [%s:%d]";

#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
void BM_FieldLine(benchmark::State &s) { Logged(s, false, kField, "000000050000"); }
void BM_FieldLine_plain(benchmark::State &s) { Plain(s, kField, "000000050000"); }
void BM_FlowLine(benchmark::State &s) { LoggedAt(s, false, "serve.cpp", 31, kFlow, 105, 806, 0, 0, 0); }
void BM_FlowLine_plain(benchmark::State &s) { Plain(s, kFlowPlain, 105, 806, 0, 0, 0, "serve.cpp", 31); }
void BM_CardErrorLine(benchmark::State &s) { LoggedAt(s, true, "main.cpp", 88, kCard, "6222021234567890123"); }
void BM_CardErrorLine_plain(benchmark::State &s) { Plain(s, kCardPlain, "6222021234567890123", "main.cpp", 88); }

BENCHMARK(BM_FieldLine);
BENCHMARK(BM_FieldLine_plain);
BENCHMARK(BM_FlowLine);
BENCHMARK(BM_FlowLine_plain);
BENCHMARK(BM_CardErrorLine);
BENCHMARK(BM_CardErrorLine_plain);

}  // namespace

BENCHMARK_MAIN();
