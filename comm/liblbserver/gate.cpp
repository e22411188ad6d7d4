// gate.cpp - the gatekeeper of a kind-'1' port (gate.h). One process accepts every connection as
// soon as it comes, so the kernel's queue never fills with silent ones, and keeps the new connections
// in one epoll set until their device has sent something: then the connection goes to the workers, at
// once, over a sequenced-packet socket (the descriptor passed with it), where the first idle worker
// takes it. A connection that sends nothing within its wait, counted from its arrival, is closed here;
// so is one that closes first. Behind a front proxy (frame 'B') the gatekeeper also reads the proxy's
// 16-byte address head (within a second of the arrival) before it waits for the request's first byte.
//
// The set holds as many connections as the process may open (its limit raised to the hard one), less
// a margin; when it is full, the connection that has waited longest is closed for the new one. When
// every worker is busy, the connections that are ready wait here in arrival order (a worker drops one
// whose request is older than the port's time-out) up to a bound, beyond which the oldest is closed.
// Each connection closed here is a refusal line (ZevSockRefused): once per burst per cause and address.
#include "gate.h"

#include "frontreq.h"
#include "kolsys.h"
#include "zevplat.h"
#include "zevsock.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <netinet/in.h>
#include <set>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace lbserver {

namespace {

constexpr int kFirstByteMsDefault = 2000;
constexpr int kProxyHeadLen = 16;
constexpr int kProxyWaitMs = 1000;
constexpr int kAcceptsPerRound = 256;  // connections taken before the waiting ones are looked at again
constexpr size_t kReadyMax = 1024;     // ready connections kept while the workers are all busy
constexpr long kPauseMs = 100;         // accept rests this long when the process is out of descriptors

// The address a proxy put in front of the connection: IPv4 dotted text, blanks or NULs behind it.
bool ProxyAddress(char *text) {
    char *end = text + strnlen(text, kProxyHeadLen);
    while (end > text && (end[-1] == ' ' || end[-1] == '\0')) --end;
    *end = '\0';
    in_addr a{};
    return inet_pton(AF_INET, text, &a) == 1;
}

// The descriptor limit raised to the hard one; answers the limit now in force.
long RaiseLimit() {
    rlimit r{};
    if (getrlimit(RLIMIT_NOFILE, &r) != 0) return 1024;
    if (r.rlim_cur < r.rlim_max) {
        rlimit want = r;
        want.rlim_cur = r.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &want) == 0) r = want;
    }
    return r.rlim_cur == RLIM_INFINITY ? 65536 : static_cast<long>(r.rlim_cur);
}

void Blocking(int fd) {
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
}

class Gate {
public:
    Gate(const BalPortCfg *port, int listener, int hand)
        : listener_(listener), hand_(hand), proxied_(port->Comheadtype == 'B'), first_byte_ms_(FirstByteMs()) {
        long limit = RaiseLimit();
        room_ = static_cast<size_t>(limit > 256 ? std::min(limit - 64, 65536L) : limit / 2);
        ep_ = epoll_create1(EPOLL_CLOEXEC);
        if (ep_ < 0 || Watch(listener_, EPOLLIN, EPOLL_CTL_ADD) != 0) {
            KOL_DEBUGERR("%s(): error=[%d][%s]", "epoll", errno, strerror(errno));
            exit(1);
        }
    }

    [[noreturn]] void Run() {
        epoll_event ev[64];
        for (;;) {
            long now = ZevSockNowMs();
            Expire(now);
            Resume(now);
            Flush();
            ZevSockRefusedFlush();
            int n = epoll_wait(ep_, ev, 64, Timeout(now));
            if (n < 0) {
                if (errno == EINTR) continue;
                KOL_DEBUGERR("%s(): error=[%d][%s]", "epoll_wait", errno, strerror(errno));
                exit(1);
            }
            now = ZevSockNowMs();
            bool accept = false;
            for (int i = 0; i < n; ++i) {
                int fd = ev[i].data.fd;
                if (fd == listener_) accept = true;
                else if (fd == hand_) Flush();
                else Readable(fd, now);
            }
            // After the events of the round: a descriptor closed and accepted anew in between cannot
            // meet an event of its former connection.
            if (accept) Accept(now);
        }
    }

private:
    struct Waiting {
        long arrived = 0, deadline = 0;
        HandOver h{};
        char head[kProxyHeadLen + 1] = "";
        int head_len = 0;
    };

    int Watch(int fd, uint32_t events, int op) {
        epoll_event e{};
        e.events = events;
        e.data.fd = fd;
        return epoll_ctl(ep_, op, fd, &e);
    }

    // Milliseconds until the next thing to do; at most a second (refusal counts are written then).
    int Timeout(long now) const {
        long t = 1000;
        if (!by_deadline_.empty()) t = std::min(t, by_deadline_.begin()->first - now);
        if (!ready_.empty()) t = std::min(t, 100L);
        if (paused_until_ != 0) t = std::min(t, paused_until_ - now);
        return static_cast<int>(std::max(t, 0L));
    }

    void Schedule(int fd, Waiting &w, long deadline) {
        by_deadline_.erase({w.deadline, fd});
        w.deadline = deadline;
        by_deadline_.insert({deadline, fd});
    }

    // Closes a waiting connection with its refusal line.
    void Drop(int fd, bool pushed_out = false) {
        auto it = waiting_.find(fd);
        if (it == waiting_.end()) return;
        Waiting &w = it->second;
        if (pushed_out)
            ZevSockRefused("等待首字节的连接已满[%zu],关闭等待最久的设备[%s]的连接", waiting_.size(), w.h.ip);
        else if (proxied_ && w.head_len < kProxyHeadLen)
            ZevSockRefused("代理[%s]连接后[%d]毫秒内未发送完16字节地址头或已关闭,关闭连接", w.h.proxy, kProxyWaitMs);
        else
            ZevSockRefused("设备[%s]连接后[%d]毫秒内未发送数据或已关闭,关闭连接", w.h.ip, first_byte_ms_);
        Forget(fd, w);
        close(fd);
    }

    void Forget(int fd, const Waiting &w) {
        by_deadline_.erase({w.deadline, fd});
        epoll_ctl(ep_, EPOLL_CTL_DEL, fd, nullptr);
        waiting_.erase(fd);
    }

    void Expire(long now) {
        while (!by_deadline_.empty() && by_deadline_.begin()->first <= now) Drop(by_deadline_.begin()->second);
    }

    void Accept(long now) {
        if (paused_until_ != 0) return;
        for (int i = 0; i < kAcceptsPerRound; ++i) {
            sockaddr_in a{};
            socklen_t l = sizeof a;
            int fd = accept4(listener_, reinterpret_cast<sockaddr *>(&a), &l, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                int e = errno;
                if (e == EINTR || e == ECONNABORTED || e == EPROTO) continue;
                if (e == EAGAIN || e == EWOULDBLOCK) return;
                if (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM) {
                    // Out of descriptors: the set makes room, or accept rests a moment (the listener
                    // would report the waiting connection again at once).
                    if (!by_deadline_.empty()) {
                        Drop(by_deadline_.begin()->second, true);
                        continue;
                    }
                    ZevSockRefused("接收连接失败 [%d:%s],稍后再试", e, strerror(e));
                    paused_until_ = now + kPauseMs;
                    Watch(listener_, 0, EPOLL_CTL_MOD);
                    return;
                }
                KOL_DEBUGERR("接收连接失败 [%d:%s]", e, strerror(e));
                exit(1);
            }
            if (waiting_.size() >= room_ && !by_deadline_.empty()) Drop(by_deadline_.begin()->second, true);
            SetNoDelay(fd);
            Waiting &w = waiting_[fd];
            w = Waiting{};
            w.arrived = now;
            char peer[INET_ADDRSTRLEN] = "";
            inet_ntop(AF_INET, &a.sin_addr, peer, sizeof peer);
            snprintf(proxied_ ? w.h.proxy : w.h.ip, sizeof w.h.ip, "%s", peer);
            Schedule(fd, w, now + (proxied_ ? kProxyWaitMs : first_byte_ms_));
            if (Watch(fd, EPOLLIN | EPOLLRDHUP, EPOLL_CTL_ADD) != 0) Drop(fd);
        }
    }

    void Resume(long now) {
        if (paused_until_ == 0 || now < paused_until_) return;
        paused_until_ = 0;
        Watch(listener_, EPOLLIN, EPOLL_CTL_MOD);
    }

    // A waiting connection has something to read (or has ended).
    void Readable(int fd, long now) {
        auto it = waiting_.find(fd);
        if (it == waiting_.end()) return;
        Waiting &w = it->second;
        if (proxied_ && w.head_len < kProxyHeadLen) {
            ssize_t n = recv(fd, w.head + w.head_len, static_cast<size_t>(kProxyHeadLen - w.head_len), MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
            if (n <= 0) return Drop(fd);
            w.head_len += static_cast<int>(n);
            if (w.head_len < kProxyHeadLen) return;
            w.head[kProxyHeadLen] = '\0';
            memcpy(w.h.ip, w.head, sizeof w.head);
            if (!ProxyAddress(w.h.ip)) {
                ZevSockRefused("proxy address [%.16s] of connection [%s] refused", w.head, w.h.proxy);
                Forget(fd, w);
                close(fd);
                return;
            }
            Schedule(fd, w, std::max(w.arrived + first_byte_ms_, now));
        }
        char c;
        ssize_t n = recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        if (n <= 0) return Drop(fd);
        HandOver h = w.h;
        Forget(fd, w);
        Blocking(fd);
        ready_.emplace_back(fd, h);
        while (ready_.size() > kReadyMax) {
            ZevSockRefused("工作进程均忙,待处理的连接已满[%zu],关闭设备[%s]的连接", kReadyMax, ready_.front().second.ip);
            close(ready_.front().first);
            ready_.pop_front();
        }
        Flush();
    }

    // Hands the ready connections to the workers while their queue takes them.
    void Flush() {
        while (!ready_.empty()) {
            auto &[fd, h] = ready_.front();
            char control[CMSG_SPACE(sizeof(int))] = {};
            iovec iov{&h, sizeof h};
            msghdr m{};
            m.msg_iov = &iov;
            m.msg_iovlen = 1;
            m.msg_control = control;
            m.msg_controllen = sizeof control;
            cmsghdr *c = CMSG_FIRSTHDR(&m);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int));
            memcpy(CMSG_DATA(c), &fd, sizeof fd);
            ssize_t r = sendmsg(hand_, &m, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) {
                // The queue is full (or the kernel holds too many descriptors in flight): the next
                // round tries again, and a writable queue wakes the loop.
                if (!hand_watched_ && Watch(hand_, EPOLLOUT, EPOLL_CTL_ADD) == 0) hand_watched_ = true;
                return;
            }
            close(fd);
            ready_.pop_front();
        }
        if (hand_watched_) {
            epoll_ctl(ep_, EPOLL_CTL_DEL, hand_, nullptr);
            hand_watched_ = false;
        }
    }

    const int listener_, hand_;
    const bool proxied_;
    const int first_byte_ms_;
    int ep_ = -1;
    size_t room_ = 0;
    long paused_until_ = 0;
    bool hand_watched_ = false;
    std::map<int, Waiting> waiting_;
    std::set<std::pair<long, int>> by_deadline_;
    std::deque<std::pair<int, HandOver>> ready_;
};

}  // namespace

int FirstByteMs() {
    long v = 0;
    return ZevNumber(getenv("ZEV_DEVICE_FIRST_BYTE_MS"), 100, 30000, &v) ? static_cast<int>(v) : kFirstByteMsDefault;
}

void Gatekeeper(const BalPortCfg *port, int listener, int hand) { Gate(port, listener, hand).Run(); }

int TakeHandOver(int hand, HandOver *h) {
    char control[CMSG_SPACE(sizeof(int))] = {};
    iovec iov{h, sizeof *h};
    msghdr m{};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    ssize_t r = recvmsg(hand, &m, MSG_CMSG_CLOEXEC);
    if (r < 0) return -1;
    int fd = -1;
    for (cmsghdr *c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(sizeof(int)))
            memcpy(&fd, CMSG_DATA(c), sizeof fd);
    if (r != static_cast<ssize_t>(sizeof *h) || fd < 0) {
        if (fd >= 0) close(fd);
        errno = r == 0 ? EPIPE : EBADMSG;
        return -1;
    }
    h->ip[sizeof h->ip - 1] = '\0';
    h->proxy[sizeof h->proxy - 1] = '\0';
    return fd;
}

}  // namespace lbserver
