// The mailbox layer between two processes, each pinned to a CPU (../benchpin.h), with every figure
// beside its reference in the same run and the same placement (both sides on one CPU, or on two):
//   a reader that sleeps at once     against the same ping-pong over a Unix-domain stream socket
//   a reader that spins first        against a ping-pong over a shared page whose sides spin
//   a reader left to the layer's own choice (it weighs placement, load and its recent waits)
// for 1104-byte and 4 KB messages; and one-way throughput into one mailbox with 1, 2 and 4 writers
// (the reader on the first CPU, the writers on the others) beside one writer streaming over a socket.
#include "../../platform/libwyn/wynint.h"
#include "../benchpin.h"
#include "kolsys.h"
#include "mbox.h"
#include "wyn.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <filesystem>
#include <sched.h>
#include <string>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr short kPing = 801, kPong = 802, kSink = 803;
constexpr short kStop = 50;

// A private node: its own WYN_DIR with a key file whose keys are free, a server file and the area.
class BenchNode {
public:
    BenchNode() {
        char tmpl[] = "/tmp/wynbench.XXXXXX";
        dir_ = mkdtemp(tmpl);
        std::filesystem::create_directories(dir_ + "/etc/ipckey");
        setenv("WYN_DIR", dir_.c_str(), 1);
        setenv("ZEV_DEBUG_PATH", dir_.c_str(), 1);
        snprintf(sgDebugFile, sizeof sgDebugFile, "bench.debug");
        std::string key = dir_ + "/etc/ipckey/wyn";
        for (int attempt = 0;; ++attempt) {
            Write(key, "wyn\n");
            if (KeysFree(key) || attempt > 50) break;
            std::filesystem::rename(key, key + ".clash" + std::to_string(attempt));
        }
        Write(dir_ + "/etc/wynsrv.cfg",
              "[SHARECFG]\nMaxMail = 20000\nMaxApp = 32\nTmpMbNum = 0\nMailShmSize = 65536\nBlockSize = 2048\n[END]\n"
              "[MAILBOXCFG]\n801 PING 1 1000 0 0 1 0 0\n802 PONG 1 1000 0 0 1 0 0\n803 SINK 1 1000 0 0 1 0 0\n"
              "[END]\n");
        ok_ = Wyn_Area_Create("wynsrv.cfg") == WYN_OK;
    }
    ~BenchNode() {
        ZEVMBdetach();
        Wyn_Area_Remove(1);
        std::filesystem::remove_all(dir_);
    }
    bool ok() const { return ok_; }

private:
    static void Write(const std::string &path, const std::string &text) {
        FILE *f = fopen(path.c_str(), "w");
        fputs(text.c_str(), f);
        fclose(f);
    }
    static bool KeysFree(const std::string &file) {
        for (int id : {1, 2, 3}) {
            key_t k = ftok(file.c_str(), id);
            if (k == -1 || shmget(k, 0, 0) != -1 || semget(k, 0, 0) != -1) return false;
        }
        return true;
    }
    std::string dir_;
    bool ok_ = false;
};

int ReadOne(std::vector<char> &buf, short *cls) {
    int len = 32767;
    short src = 0, pri = 0;
    int type = 0;
    *cls = 0;
    return ZEVMBread(buf.data(), &len, &src, &pri, cls, &type);
}

void Reap(pid_t pid) {
    int status;
    waitpid(pid, &status, 0);
}

// Pins the process to cpu or stops the benchmark.
bool PinOrSkip(benchmark::State &state, int cpu) {
    if (benchpin::Pin(cpu)) return true;
    state.SkipWithError("cannot pin to the CPUs of this placement");
    return false;
}

// range: bytes, placement (benchpin), wait (0 sleep at once, 1 spin first, 2 the layer's choice).
void BM_MailboxRoundTrip(benchmark::State &state) {
    const int size = static_cast<int>(state.range(0));
    const long placement = state.range(1);
    static const int modes[] = {wyn::kSpinNever, wyn::kSpinAlways, wyn::kSpinAuto};
    const int mode = wyn::g.place.mode;
    wyn::g.place.mode = modes[state.range(2)];
    state.SetLabel(benchpin::PlacementName(placement));
    BenchNode node;
    if (!node.ok()) return state.SkipWithError("no mailbox area");
    if (!PinOrSkip(state, benchpin::Cpu(0)) || benchpin::PeerCpu(placement) < 0) return;
    pid_t echo = fork();
    if (echo == 0) {
        std::vector<char> buf(32768);
        if (!benchpin::Pin(benchpin::PeerCpu(placement)) || ZEVMBattach(kPong) != 0) _exit(1);
        for (short cls;;) {
            if (ReadOne(buf, &cls) != 0 || cls == kStop) _exit(0);
            int len = size;
            ZEVMBwrite(buf.data(), len, kPing, 0, cls, 0);
        }
    }
    std::vector<char> msg(32768, 'm'), buf(32768);
    ZEVMBattach(kPing);
    for (auto _ : state) {
        ZEVMBwrite(msg.data(), size, kPong, 0, 12, 0);
        short cls;
        ReadOne(buf, &cls);
    }
    ZEVMBwrite(msg.data(), 8, kPong, 0, kStop, 0);
    Reap(echo);
    wyn::g.place.mode = mode;
    state.SetBytesProcessed(state.iterations() * size * 2);
}

bool FullIo(int fd, char *buf, int n, bool out) {
    for (int done = 0; done < n;) {
        ssize_t k = out ? write(fd, buf + done, n - done) : read(fd, buf + done, n - done);
        if (k <= 0) return false;
        done += static_cast<int>(k);
    }
    return true;
}

// range: bytes, placement. Each side sleeps in read until the other has written.
void BM_SocketRoundTrip(benchmark::State &state) {
    const int size = static_cast<int>(state.range(0));
    const long placement = state.range(1);
    state.SetLabel(benchpin::PlacementName(placement));
    if (!PinOrSkip(state, benchpin::Cpu(0)) || benchpin::PeerCpu(placement) < 0) return;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return state.SkipWithError("socketpair");
    pid_t echo = fork();
    if (echo == 0) {
        if (!benchpin::Pin(benchpin::PeerCpu(placement))) _exit(1);
        close(sv[0]);
        std::vector<char> buf(32768);
        while (FullIo(sv[1], buf.data(), size, false) && FullIo(sv[1], buf.data(), size, true)) {
        }
        _exit(0);
    }
    close(sv[1]);
    std::vector<char> msg(32768, 'm'), buf(32768);
    for (auto _ : state) {
        FullIo(sv[0], msg.data(), size, true);
        FullIo(sv[0], buf.data(), size, false);
    }
    close(sv[0]);
    Reap(echo);
    state.SetBytesProcessed(state.iterations() * size * 2);
}

// The spinning reference: a shared page with a sequence word each way; each side copies the message
// in and out, as the mailbox does, and spins until the other's word moves.
struct SpinPage {
    alignas(64) std::atomic<uint64_t> ping{0};
    alignas(64) std::atomic<uint64_t> pong{0};
    alignas(64) char to[32768];
    alignas(64) char back[32768];
};

// range: bytes, placement (two CPUs only: a spinning side on the other's CPU waits out its time slice).
void BM_SharedPageSpinRoundTrip(benchmark::State &state) {
    const size_t size = static_cast<size_t>(state.range(0));
    const long placement = state.range(1);
    state.SetLabel(benchpin::PlacementName(placement));
    if (!PinOrSkip(state, benchpin::Cpu(0)) || benchpin::PeerCpu(placement) < 0) return;
    void *m = mmap(nullptr, sizeof(SpinPage), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return state.SkipWithError("mmap");
    auto *page = new (m) SpinPage();
    pid_t echo = fork();
    if (echo == 0) {
        if (!benchpin::Pin(benchpin::PeerCpu(placement))) _exit(1);
        std::vector<char> buf(32768);
        for (uint64_t seen = 0;;) {
            uint64_t v;
            while ((v = page->ping.load(std::memory_order_acquire)) == seen) wyn::CpuRelax();
            if (v == UINT64_MAX) _exit(0);
            memcpy(buf.data(), page->to, size);
            memcpy(page->back, buf.data(), size);
            page->pong.store(v, std::memory_order_release);
            seen = v;
        }
    }
    std::vector<char> msg(32768, 'm'), buf(32768);
    uint64_t n = 0;
    for (auto _ : state) {
        memcpy(page->to, msg.data(), size);
        page->ping.store(++n, std::memory_order_release);
        while (page->pong.load(std::memory_order_acquire) != n) wyn::CpuRelax();
        memcpy(buf.data(), page->back, size);
    }
    page->ping.store(UINT64_MAX, std::memory_order_release);
    Reap(echo);
    munmap(m, sizeof(SpinPage));
    state.SetBytesProcessed(state.iterations() * static_cast<long>(size) * 2);
}

void BM_MailboxOneWay(benchmark::State &state) {
    const int writers = static_cast<int>(state.range(0));
    const size_t nCpus = benchpin::Cpus().size();
    BenchNode node;
    if (!node.ok()) return state.SkipWithError("no mailbox area");
    if (!PinOrSkip(state, benchpin::Cpu(0))) return;
    ZEVMBattach(kSink);
    std::vector<pid_t> kids;
    for (int w = 0; w < writers; ++w) {
        pid_t p = fork();
        if (p == 0) {
            if (!benchpin::Pin(benchpin::Cpu(nCpus > 1 ? 1 + static_cast<size_t>(w) % (nCpus - 1) : 0))) _exit(1);
            std::vector<char> msg(1104, 'w');
            for (;;) {
                int rc = ZEVMBwrite(msg.data(), 1104, kSink, 0, 12, w + 1);
                if (rc == WYN_EFULL) usleep(50);  // a full mailbox refuses at once: come back a little later
                else if (rc != 0) _exit(1);
            }
        }
        kids.push_back(p);
    }
    std::vector<char> buf(32768);
    for (auto _ : state) {
        short cls;
        ReadOne(buf, &cls);
    }
    for (pid_t p : kids) kill(p, SIGKILL);
    for (pid_t p : kids) Reap(p);
    state.SetItemsProcessed(state.iterations());
}

void BM_SocketOneWay(benchmark::State &state) {
    if (!PinOrSkip(state, benchpin::Cpu(0))) return;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return state.SkipWithError("socketpair");
    pid_t writer = fork();
    if (writer == 0) {
        if (!benchpin::Pin(benchpin::Cpu(benchpin::Cpus().size() > 1 ? 1 : 0))) _exit(1);
        close(sv[0]);
        std::vector<char> msg(1104, 'w');
        while (FullIo(sv[1], msg.data(), 1104, true)) {
        }
        _exit(0);
    }
    close(sv[1]);
    std::vector<char> buf(1104);
    for (auto _ : state) FullIo(sv[0], buf.data(), 1104, false);
    close(sv[0]);
    kill(writer, SIGKILL);
    Reap(writer);
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_MailboxRoundTrip)
    ->ArgsProduct({{1104, 4096}, {benchpin::kSameCpu, benchpin::kTwoCpus}, {0, 1, 2}})
    ->ArgNames({"bytes", "cpus", "wait"})
    ->UseRealTime();
BENCHMARK(BM_SocketRoundTrip)
    ->ArgsProduct({{1104, 4096}, {benchpin::kSameCpu, benchpin::kTwoCpus}})
    ->ArgNames({"bytes", "cpus"})
    ->UseRealTime();
BENCHMARK(BM_SharedPageSpinRoundTrip)
    ->ArgsProduct({{1104, 4096}, {benchpin::kTwoCpus}})
    ->ArgNames({"bytes", "cpus"})
    ->UseRealTime();
BENCHMARK(BM_MailboxOneWay)->Arg(1)->Arg(2)->Arg(4)->UseRealTime();
BENCHMARK(BM_SocketOneWay)->UseRealTime();

BENCHMARK_MAIN();
