// TCP sockets of every link: listening, accepting (directly or behind a front proxy that sends the
// real client address first), connecting with a bounded wait, readiness tests, and the exact reads
// and writes the framings build on. Every wait is a poll against the monotonic clock, so no alarm is
// ever armed and no call changes a signal disposition; writes never raise SIGPIPE.
#include "zevsock.h"

#include "kolsys.h"
#include "zevplat.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr int kBacklog = 50;
constexpr int kConnectWaitMs = 10000;
constexpr int kProxyHeadLen = 16;
constexpr int kProxyWaitMs = 1000;

volatile sig_atomic_t alarm_seen = 0;
volatile sig_atomic_t g_interrupted = 0;  // ZevSockInterrupt came: every wait fails at once
volatile sig_atomic_t g_waiting_fd = -1;  // the descriptor a wait polls now, -1 when none

void LogPos(int line, const char *what) {
    kolDebugerr("%s:%d pid=%d %s %d %s", "libsock", line, (int)getpid(), "libsock", line, what);
}

// Milliseconds left before deadline_ms (0 = none: -1 for poll's "no limit"); 0 once it has passed.
int LeftMs(long deadline_ms) {
    if (deadline_ms == 0) return -1;
    long left = deadline_ms - ZevSockNowMs();
    return left > 0 ? (int)left : 0;
}

// Waits until fd shows events or the deadline passes: 1 ready, 0 time-out, -1 error (EINTR after
// ZevSockInterrupt). The descriptor is noted before the interrupt is looked at, so an interrupt that
// comes at any moment either is seen here or shuts the descriptor down, which ends the poll.
int WaitFd(int fd, short events, long deadline_ms) {
    struct Noted {
        explicit Noted(int fd) { g_waiting_fd = fd; }
        ~Noted() { g_waiting_fd = -1; }
    } noted(fd);
    for (;;) {
        if (g_interrupted) {
            errno = EINTR;
            return -1;
        }
        struct pollfd p = {fd, events, 0};
        int left = LeftMs(deadline_ms);
        if (left == 0 && deadline_ms != 0) {
            int r = poll(&p, 1, 0);
            return r < 0 && errno != EINTR ? -1 : (r > 0 ? 1 : 0);
        }
        int r = poll(&p, 1, left);
        if (r > 0) return 1;
        if (r == 0) return 0;
        if (errno != EINTR) return -1;
    }
}

// Every connected socket sends each write at once (TCP_NODELAY). A frame leaves whole anyway (its
// prefix waits for its body: ZevSockWriteMore), so holding a small segment back until the peer
// acknowledges the last one only delays it: on a link where messages follow one another and the
// peer acknowledges late (it sends nothing back on that connection), by up to its delayed
// acknowledgement, 40 ms on Linux.
void NoDelay(int fd) {
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void PeerText(const sockaddr_in &a, char *out) {
    if (!inet_ntop(AF_INET, &a.sin_addr, out, INET_ADDRSTRLEN)) out[0] = '\0';
}

}  // namespace

extern "C" {

void ZevSockInterrupt(void) {
    int saved = errno;  // a handler leaves errno as it found it
    g_interrupted = 1;
    int fd = g_waiting_fd;
    if (fd >= 0) shutdown(fd, SHUT_RDWR);
    errno = saved;
}

int ZevSockInterrupted(void) { return g_interrupted != 0; }

long ZevSockNowMs(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000 + 1;  // never 0, which means "no deadline"
}

int ZevSockReadFull(int fd, char *buf, int n, long deadline_ms) {
    int got = 0;
    bool wait = false;  // bytes already there are taken without a poll first
    while (got < n) {
        if (wait) {
            int w = WaitFd(fd, POLLIN, deadline_ms);
            if (w == 0) {
                errno = ETIMEDOUT;
                return -1;
            }
            if (w < 0) return -1;
        } else if (deadline_ms != 0 && ZevSockNowMs() >= deadline_ms) {
            errno = ETIMEDOUT;
            return -1;
        }
        ssize_t r = recv(fd, buf + got, (size_t)(n - got), MSG_DONTWAIT);
        if (r < 0 && errno == ENOTSOCK) {
            if (!wait) {
                wait = true;  // not a socket: poll, then a plain read
                continue;
            }
            r = read(fd, buf + got, (size_t)(n - got));
        }
        if (r < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                wait = true;
                continue;
            }
            return -1;
        }
        if (r == 0) break;
        got += (int)r;
        wait = true;
    }
    return got;
}

static int WriteAll(int fd, const char *buf, int n, int flags) {
    if (n <= 0) return n;
    return ZevSendAll(fd, buf, (size_t)n, flags) == 0 ? n : -1;
}

int ZevSockWriteFull(int fd, const char *buf, int n) { return WriteAll(fd, buf, n, 0); }

int ZevSockWriteMore(int fd, const char *buf, int n) { return WriteAll(fd, buf, n, MSG_MORE); }

int TCPServer(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        LogPos(__LINE__, "create socket fail");
        return -1;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons((uint16_t)port);
    for (int opt : {SO_REUSEADDR, SO_KEEPALIVE}) {
        int v = 0;
        socklen_t l = sizeof v;
        if (getsockopt(fd, SOL_SOCKET, opt, &v, &l) < 0) printf(" get socket error \n");
        v = 1;
        if (setsockopt(fd, SOL_SOCKET, opt, &v, sizeof v) < 0) printf(" set socket error \n");
    }
    if (bind(fd, (sockaddr *)&a, sizeof a) < 0) {
        int e = errno;
        kolDebugerr("%s:%d pid=%d %s %d %s port[%d] [%d][%s]", "libsock", __LINE__, (int)getpid(), "libsock", __LINE__,
                    "bind socket fail", port, e, strerror(e));
        if (e == EADDRINUSE)
            kolDebugerr("%s:%d pid=%d %s", "libsock", __LINE__, (int)getpid(), "Address already in use");
        close(fd);
        errno = e;
        return -1;
    }
    if (listen(fd, kBacklog) < 0) {
        int e = errno;
        LogPos(__LINE__, "listen socket fail");
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

int TCPAccept(int sockfd, char *client_ip) {
    sockaddr_in a{};
    socklen_t l = sizeof a;
    int fd = accept4(sockfd, (sockaddr *)&a, &l, SOCK_CLOEXEC);
    if (fd < 0) return -1;
    NoDelay(fd);
    PeerText(a, client_ip);
    return fd;
}

int TCPAccept_16(int sockfd, char *client_ip, char *proxy_ip) {
    int fd = TCPAccept(sockfd, proxy_ip);
    if (fd < 0) return -1;
    // The proxy's head: exactly 16 bytes of address text, within one second.
    int r = ZevSockReadFull(fd, client_ip, kProxyHeadLen, ZevSockNowMs() + kProxyWaitMs);
    if (r != kProxyHeadLen) {
        if (r < 0 && errno == ETIMEDOUT) kolDebugerr("%s:%d pid=%d %s", "libsock", __LINE__, (int)getpid(), "Time out");
        client_ip[r > 0 ? r : 0] = '\0';
        close(fd);
        return -1;
    }
    client_ip[kProxyHeadLen] = '\0';
    return fd;
}

int TCPConnect(char *host_ip, int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        int e = errno;
        kolDebugerr(" init socket failed [%d %s]", __LINE__, "libsock");
        errno = e;
        return -1;
    }
    struct linger lg {};
    socklen_t l = sizeof lg;
    if (getsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, &l) < 0) {
        int e = errno;
        kolDebugerr("getsockopt 失败 [%d %s]", __LINE__, "libsock");
        close(fd);
        errno = e;
        return -1;
    }
    // No lingering close: close() returns at once and the kernel delivers what is still unsent. A
    // linger of 1 s would only make close() wait for the peer's acknowledgement and, when it does
    // not come within the second (a peer that stopped reading), reset the connection and drop the
    // unsent bytes.
    lg.l_onoff = 0;
    lg.l_linger = 0;
    if (setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg) < 0) {
        int e = errno;
        kolDebugerr("setsockopt 失败 [%d %s]", __LINE__, "libsock");
        close(fd);
        errno = e;
        return -1;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    int e = 0;
    if (!host_ip || inet_pton(AF_INET, host_ip, &a.sin_addr) != 1) {
        e = EINVAL;
    } else {
        // A non-blocking connect bounded by a poll of 10 seconds; the socket is blocking again after.
        int fl = fcntl(fd, F_GETFL);
        fcntl(fd, F_SETFL, fl | O_NONBLOCK);
        if (connect(fd, (sockaddr *)&a, sizeof a) < 0) {
            e = errno;
            if (e == EINPROGRESS || e == EINTR) {
                int w = WaitFd(fd, POLLOUT, ZevSockNowMs() + kConnectWaitMs);
                if (w == 0) {
                    e = ETIMEDOUT;
                } else if (w < 0) {
                    e = errno;
                } else {
                    socklen_t el = sizeof e;
                    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &el) < 0) e = errno;
                }
            }
        }
        fcntl(fd, F_SETFL, fl);
    }
    if (e != 0) {
        KOL_DEBUGERR("与主机[%s : %d]连接失败,错误码[%d]", host_ip ? host_ip : "", port, e);
        close(fd);
        errno = e;
        return -1;
    }
    NoDelay(fd);
    return fd;
}

int TCPReady(int fd) {
    fd_set s;
    FD_ZERO(&s);
    if (fd < 0 || fd >= FD_SETSIZE) return -1;
    FD_SET(fd, &s);
    struct timeval tv = {0, 0};
    return select(fd + 1, &s, nullptr, nullptr, &tv);
}

int TCPSelect(int max_fd, fd_set *Save_set, int timeout) {
    fd_set keep = *Save_set;
    long deadline = timeout < 0 ? 0 : ZevSockNowMs() + (long)timeout * 1000;
    for (;;) {
        *Save_set = keep;
        struct timeval tv {
        }, *ptv = nullptr;
        if (timeout >= 0) {
            long left = deadline - ZevSockNowMs();
            if (left < 0) left = 0;
            tv.tv_sec = left / 1000;
            tv.tv_usec = (left % 1000) * 1000;
            ptv = &tv;
        }
        int r = select(max_fd + 1, Save_set, nullptr, nullptr, ptv);
        if (r >= 0 || errno != EINTR) return r;
    }
}

// Kept for the programs that install it for SIGALRM: it only notes that the alarm came, so that a
// call the alarm interrupted fails with EINTR. Nothing in this library arms an alarm.
void catch_alarm(int sig) {
    (void)sig;
    alarm_seen = 1;
}

}  // extern "C"
