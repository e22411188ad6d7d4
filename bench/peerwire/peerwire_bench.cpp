// Framing over loopback TCP: a round trip of a 1104-byte '2' frame through TCPWrite/TCPRead beside a
// bare read/write loop of the same 1106 bytes in the same run, and '2' frames per second one way.
// The echoing side is a forked process; each side is pinned (../benchpin.h).
#include "../benchpin.h"
#include "zevsock.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <csignal>
#include <cstring>
#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kBody = 1104;
char buf[32768], got[32768];

// A loopback connection whose other end runs peer(fd) in a child pinned by placement.
struct Link {
    int fd = -1;
    pid_t child = -1;
    Link(long placement, const std::function<void(int)> &peer) {
        int srv = TCPServer(0);
        sockaddr_in a{};
        socklen_t l = sizeof a;
        getsockname(srv, (sockaddr *)&a, &l);
        child = fork();
        if (child == 0) {
            benchpin::Pin(benchpin::PeerCpu(placement));
            char host[] = "127.0.0.1";
            int c = TCPConnect(host, ntohs(a.sin_port));
            peer(c);
            _exit(0);
        }
        benchpin::Pin(benchpin::Cpu(0));
        char ip[16];
        fd = TCPAccept(srv, ip);
        close(srv);
    }
    ~Link() {
        close(fd);
        int st;
        waitpid(child, &st, 0);
    }
};

void FramedEcho(int fd) {
    short len;
    while (TCPRead('2', 0, fd, &len, got, 10) > 0)
        if (TCPWrite('2', fd, got, len) != 0) break;
}

// Plain blocking read and write of n bytes.
bool ReadN(int fd, char *p, int n) {
    for (int at = 0; at < n;) {
        ssize_t r = read(fd, p + at, (size_t)(n - at));
        if (r <= 0) return false;
        at += (int)r;
    }
    return true;
}
bool WriteN(int fd, const char *p, int n) {
    for (int at = 0; at < n;) {
        ssize_t r = write(fd, p + at, (size_t)(n - at));
        if (r <= 0) return false;
        at += (int)r;
    }
    return true;
}

void BareEcho(int fd) {
    while (ReadN(fd, got, kBody + 2))
        if (!WriteN(fd, got, kBody + 2)) break;
}

void BM_FramedRoundTrip(benchmark::State &state) {
    Link link(state.range(0), FramedEcho);
    memset(buf, 'm', kBody);
    short len;
    for (auto _ : state) {
        if (TCPWrite('2', link.fd, buf, kBody) != 0 || TCPRead('2', 0, link.fd, &len, buf, 10) != kBody)
            state.SkipWithError("framing failed");
    }
    state.SetLabel(benchpin::PlacementName(state.range(0)));
}

void BM_BareRoundTrip(benchmark::State &state) {
    Link link(state.range(0), BareEcho);
    memset(buf, 'm', kBody + 2);
    for (auto _ : state) {
        if (!WriteN(link.fd, buf, kBody + 2) || !ReadN(link.fd, buf, kBody + 2))
            state.SkipWithError("read/write failed");
    }
    state.SetLabel(benchpin::PlacementName(state.range(0)));
}

void BM_FramedOneWay(benchmark::State &state) {
    Link link(state.range(0), [](int fd) {
        short len;
        while (TCPRead('2', 0, fd, &len, got, 10) > 0) {
        }
        ZevSockWriteFull(fd, "k", 1);
    });
    memset(buf, 'm', kBody);
    for (auto _ : state)
        if (TCPWrite('2', link.fd, buf, kBody) != 0) state.SkipWithError("write failed");
    shutdown(link.fd, SHUT_WR);
    char ack;
    ZevSockReadFull(link.fd, &ack, 1, 0);  // every frame has been read
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(benchpin::PlacementName(state.range(0)));
}

BENCHMARK(BM_FramedRoundTrip)->Arg(benchpin::kSameCpu)->Arg(benchpin::kTwoCpus)->UseRealTime();
BENCHMARK(BM_BareRoundTrip)->Arg(benchpin::kSameCpu)->Arg(benchpin::kTwoCpus)->UseRealTime();
BENCHMARK(BM_FramedOneWay)->Arg(benchpin::kSameCpu)->Arg(benchpin::kTwoCpus)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
