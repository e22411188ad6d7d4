// Connections a stranger holds or throws at a port, for the attack tests: a forked child that keeps n
// connections open to 127.0.0.1:port (from a loopback address of its choice) and opens each again as
// soon as the other end closes it, and a stream of connections opened and closed at once.
//
//   zevtest::Holder idle(port, 55);               // 55 silent connections, each reopened when closed
//   ASSERT_TRUE(idle.WaitOpen(55));
//   ... a device's request meanwhile ...
//   printf("%ld reopened\n", idle.reopened());     // the holder ends with the object
//
//   zevtest::Holder stalls(port, 20, "127.0.0.1", std::string(1, '\0'), 500);  // one byte, then nothing;
//                                                 // a connection opened every 500 ms at most
//   zevtest::Holder bursts(port, 4, "127.0.0.1", "", 0, 1020);  // 4 new connections every 1020 ms
//
//   long refused = zevtest::ConnectClose(port, 3000, "127.0.0.2");   // 3000 in a row, each ended first
//
// The holder writes the bytes `says` on each connection once it is up (none: a silent one), then reads
// what the other end sends (a link's challenge) and never writes again. With pace_ms it opens at most
// one connection every pace_ms (a stream of them, as fast as the other end closes them); with
// burst_ms it opens n new connections every burst_ms, keeping the older ones until the other end
// closes them, and opens none again when one is closed. Its descriptor limit is raised to the hard
// limit, so hundreds of connections fit.
#pragma once

#include "zevtest.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <netinet/in.h>
#include <new>
#include <poll.h>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace zevtest {

// The descriptor limit raised as far as the hard limit allows.
inline void RaiseFileLimit() {
    rlimit r{};
    if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
        r.rlim_cur = r.rlim_max;
        setrlimit(RLIMIT_NOFILE, &r);
    }
}

// A socket to 127.0.0.1:port from the address from (port chosen at the connect), its connect begun
// (non-blocking when nonblock); -1 when it could not even begin.
inline int ConnectFrom(int port, const std::string &from, bool nonblock) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonblock ? SOCK_NONBLOCK : 0), 0);
    if (fd < 0) return -1;
    int on = 1;
    setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &a.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        (connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
        close(fd);
        return -1;
    }
    return fd;
}

// count connections to port from the address from, one after the other: each connected, its end
// of writing closed at once, and read until the other end closes it (so the stream goes at the
// server's pace and never overflows its queue). Answers how many the other end closed.
inline long ConnectClose(int port, long count, const std::string &from = "127.0.0.1") {
    long closed = 0;
    for (long i = 0; i < count; ++i) {
        int fd = ConnectFrom(port, from, false);
        if (fd < 0) continue;
        shutdown(fd, SHUT_WR);
        char buf[256];
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0) break;
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) {
                closed += 1;
                break;
            }
        }
        close(fd);
    }
    return closed;
}

class Holder {
public:
    Holder(int port, int n, std::string from = "127.0.0.1", std::string says = "", int pace_ms = 0, int burst_ms = 0) {
        void *m = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        shared_ = m == MAP_FAILED ? nullptr : new (m) Shared{};
        if (shared_ == nullptr) return;
        pid_ = Spawn([=, this] { return burst_ms > 0 ? Bursts(port, n, from, says, burst_ms) : Hold(port, n, from, says, pace_ms); });
    }
    ~Holder() {
        if (pid_ > 0) {
            EndTree(pid_);
            WaitChild(pid_, 5000);
        }
        if (shared_ != nullptr) munmap(shared_, sizeof(Shared));
    }
    Holder(const Holder &) = delete;
    Holder &operator=(const Holder &) = delete;

    // Connections open (their connect completed) right now.
    long open() const { return shared_ != nullptr ? shared_->open.load() : 0; }
    // Connections the other end closed and the holder opened again.
    long reopened() const { return shared_ != nullptr ? shared_->reopened.load() : 0; }
    // Connections begun so far (their connects started).
    long opened() const { return shared_ != nullptr ? shared_->opened.load() : 0; }
    // Until n connections are open at once.
    bool WaitOpen(long n, int ms = 30000) const {
        return WaitFor([&] { return open() >= n; }, ms, 10);
    }

private:
    struct Shared {
        std::atomic<long> open{0}, reopened{0}, opened{0};
    };

    int Connect(int port, const std::string &from) {
        int fd = ConnectFrom(port, from, true);
        if (fd >= 0) ++shared_->opened;
        return fd;
    }

    // A connection whose connect completed: it says its bytes (a write that fails ends it later).
    void Up(int fd, const std::string &says) {
        ++shared_->open;
        if (!says.empty() && send(fd, says.data(), says.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
        }
    }

    int Hold(int port, int n, const std::string &from, const std::string &says, int pace_ms) {
        RaiseFileLimit();
        struct Conn {
            int fd = -1;
            bool up = false;
            long retry_at = 0;  // a connect that failed is tried again a little later
        };
        std::vector<Conn> conns(static_cast<size_t>(n));
        std::vector<pollfd> polls(conns.size());
        long next_connect = 0;
        for (;;) {
            for (size_t i = 0; i < conns.size(); ++i) {
                Conn &c = conns[i];
                if (c.fd < 0 && NowMs() >= c.retry_at && NowMs() >= next_connect) {
                    c.fd = Connect(port, from);
                    if (pace_ms > 0) next_connect = NowMs() + pace_ms;
                }
                polls[i] = {c.fd, static_cast<short>(c.up ? POLLIN : POLLOUT), 0};
            }
            int wait = 100;
            if (pace_ms > 0) wait = static_cast<int>(std::max(1L, std::min(100L, next_connect - NowMs())));
            if (poll(polls.data(), polls.size(), wait) <= 0) continue;
            for (size_t i = 0; i < conns.size(); ++i) {
                Conn &c = conns[i];
                short ev = polls[i].revents;
                if (c.fd < 0 || ev == 0) continue;
                bool gone = (ev & (POLLERR | POLLHUP | POLLNVAL)) != 0;
                if (!gone && !c.up && (ev & POLLOUT)) {
                    c.up = true;
                    Up(c.fd, says);
                    continue;
                }
                if (!gone && (ev & POLLIN)) {
                    char buf[256];
                    ssize_t r = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
                    gone = r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR);
                }
                if (!gone) continue;
                bool was_up = c.up;
                if (was_up) {
                    --shared_->open;
                    ++shared_->reopened;
                }
                close(c.fd);
                c = Conn{};
                if (!was_up) c.retry_at = NowMs() + 50;
            }
        }
    }

    int Bursts(int port, int n, const std::string &from, const std::string &says, int burst_ms) {
        RaiseFileLimit();
        struct Conn {
            int fd;
            bool up;
        };
        std::vector<Conn> conns;
        for (long next = NowMs();;) {
            if (NowMs() >= next) {
                for (int i = 0; i < n; ++i) {
                    int fd = Connect(port, from);
                    if (fd >= 0) conns.push_back({fd, false});
                }
                next += burst_ms;
            }
            std::vector<pollfd> polls;
            for (const Conn &c : conns) polls.push_back({c.fd, static_cast<short>(c.up ? POLLIN : POLLOUT), 0});
            int wait = static_cast<int>(std::max(1L, next - NowMs()));
            if (poll(polls.data(), polls.size(), wait) <= 0) continue;
            std::vector<Conn> kept;
            for (size_t i = 0; i < conns.size(); ++i) {
                Conn c = conns[i];
                short ev = polls[i].revents;
                bool gone = (ev & (POLLERR | POLLHUP | POLLNVAL)) != 0;
                if (!gone && !c.up && (ev & POLLOUT)) {
                    c.up = true;
                    Up(c.fd, says);
                } else if (!gone && (ev & POLLIN)) {
                    char buf[256];
                    ssize_t r = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
                    gone = r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR);
                }
                if (!gone) {
                    kept.push_back(c);
                    continue;
                }
                if (c.up) --shared_->open;
                close(c.fd);
            }
            conns.swap(kept);
        }
    }

    static long NowMs() {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return ts.tv_sec * 1000L + ts.tv_nsec / 1000000;
    }

    Shared *shared_ = nullptr;
    pid_t pid_ = -1;
};

}  // namespace zevtest
