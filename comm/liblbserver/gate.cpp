// gate.cpp - the gatekeeper of a kind-'1' port (gate.h). It keeps the connections that have said
// nothing yet in one epoll set, each until its first byte (behind a front proxy: the proxy's 16-byte
// address head, within a second of the arrival, then the request's first byte) or the end of its
// wait, counted from its arrival; a connection that closes first is closed here too. A connection
// whose device has sent something goes to the workers over a sequenced-packet socket (the descriptor
// passed with it), where the first idle worker takes it.
//
// The workers pass it the connections they accepted before the device sent anything; and, at least
// every 100 ms, it looks at the kernel's queue of the port and takes what waits there, which happens
// only when every worker is busy: so silent connections can fill neither the workers nor the queue.
//
// It holds as many connections, waiting and ready, as the process may open (its limit raised to the
// hard one), less a margin; when it is full, the connection that has waited longest for its first
// byte is closed for the new one, else the oldest ready one. While every worker is busy, the
// connections that are ready wait here in arrival order (a worker drops one whose request is older
// than the port's time-out) up to a bound, beyond which the oldest is closed.
// Each connection closed here is a refusal line (ZevSockRefused): once per burst per cause and address.
#include "gate.h"

#include "frontreq.h"
#include "kolsys.h"
#include "zevplat.h"
#include "zevsock.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <netinet/in.h>
#include <poll.h>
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
constexpr long kLookMs = 100;          // how often the kernel's queue is looked at
constexpr int kAcceptsPerRound = 256;  // connections taken from the queue before the others are served
constexpr size_t kReadyMax = 1024;     // ready connections kept while the workers are all busy
constexpr long kPauseMs = 100;         // the queue rests this long when the process is out of descriptors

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

// Sends fd with h over channel without waiting: 0, or -1 (errno) with fd still open here.
int Send(int channel, int fd, const HandOver &h) {
    char control[CMSG_SPACE(sizeof(int))] = {};
    iovec iov{const_cast<HandOver *>(&h), sizeof h};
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
    for (;;) {
        ssize_t r = sendmsg(channel, &m, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (r == static_cast<ssize_t>(sizeof h)) return 0;
        if (r < 0 && errno == EINTR) continue;
        return -1;
    }
}

class Gate {
public:
    Gate(const BalPortCfg *port, int listener, int intake, int hand)
        : listener_(listener), intake_(intake), hand_(hand), proxied_(port->Comheadtype == 'B'),
          first_byte_ms_(FirstByteMs()) {
        long limit = RaiseLimit();
        room_ = static_cast<size_t>(limit > 256 ? std::min(limit - 64, 65536L) : limit / 2);
        ep_ = epoll_create1(EPOLL_CLOEXEC);
        if (ep_ < 0 || Watch(intake_, EPOLLIN, EPOLL_CTL_ADD) != 0) {
            KOL_DEBUGERR("%s(): error=[%d][%s]", "epoll", errno, strerror(errno));
            exit(1);
        }
    }

    [[noreturn]] void Run() {
        epoll_event ev[64];
        for (;;) {
            long now = ZevSockNowMs();
            Expire(now);
            Flush();
            ZevSockRefusedFlush();
            int n = epoll_wait(ep_, ev, 64, Timeout(now));
            if (n < 0 && errno != EINTR) {
                KOL_DEBUGERR("%s(): error=[%d][%s]", "epoll_wait", errno, strerror(errno));
                exit(1);
            }
            now = ZevSockNowMs();
            bool intake = false;
            for (int i = 0; i < n; ++i) {
                int fd = ev[i].data.fd;
                if (fd == intake_) intake = true;
                else if (fd == hand_) Flush();
                else Readable(fd, now);
            }
            // New connections only after the events of the round: a descriptor closed and received
            // anew in between cannot meet an event of its former connection.
            if (intake) TakeIntake(now);
            if (now >= next_look_) {
                next_look_ = now + kLookMs;
                Accept(now);
            }
        }
    }

private:
    struct Waiting {
        long deadline = 0;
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

    // Milliseconds until the next thing to do.
    int Timeout(long now) const {
        long t = next_look_ - now;
        if (!by_deadline_.empty()) t = std::min(t, by_deadline_.begin()->first - now);
        if (!ready_.empty()) t = std::min(t, kLookMs);
        return static_cast<int>(std::max(t, 0L));
    }

    void Schedule(int fd, Waiting &w, long deadline) {
        by_deadline_.erase({w.deadline, fd});
        w.deadline = deadline;
        by_deadline_.insert({deadline, fd});
    }

    void Forget(int fd, const Waiting &w) {
        by_deadline_.erase({w.deadline, fd});
        epoll_ctl(ep_, EPOLL_CTL_DEL, fd, nullptr);
        waiting_.erase(fd);
    }

    // Closes a waiting connection with its refusal line.
    void Drop(int fd, bool pushed_out = false) {
        auto it = waiting_.find(fd);
        if (it == waiting_.end()) return;
        Waiting &w = it->second;
        if (pushed_out)
            ZevSockRefused("等待首字节的连接已满[%zu],关闭等待最久的设备[%s]的连接", waiting_.size(),
                           proxied_ ? w.h.proxy : w.h.ip);
        else if (proxied_ && w.head_len < kProxyHeadLen)
            ZevSockRefused("代理[%s]连接后[%d]毫秒内未发送完16字节地址头或已关闭,关闭连接", w.h.proxy, kProxyWaitMs);
        else
            ZevSockRefused("设备[%s]连接后[%d]毫秒内未发送数据或已关闭,关闭连接", w.h.ip, first_byte_ms_);
        Forget(fd, w);
        close(fd);
    }

    void Expire(long now) {
        while (!by_deadline_.empty() && by_deadline_.begin()->first <= now) Drop(by_deadline_.begin()->second);
    }

    // Makes room for one more connection: what it holds, waiting and ready, stays within room_. The
    // connection that has waited longest for its first byte goes first, else the oldest ready one.
    void MakeRoom() {
        if (waiting_.size() + ready_.size() < room_) return;
        if (!by_deadline_.empty()) return Drop(by_deadline_.begin()->second, true);
        if (!ready_.empty()) CloseOldestReady();
    }

    void CloseOldestReady() {
        ZevSockRefused("工作进程均忙,待处理的连接已满[%zu],关闭设备[%s]的连接", ready_.size(), ready_.front().second.ip);
        close(ready_.front().first);
        ready_.pop_front();
    }

    // A new connection joins the wait (and goes on at once when its device has sent already).
    void Admit(int fd, const HandOver &h, long now) {
        MakeRoom();
        Waiting &w = waiting_[fd];
        w = Waiting{};
        w.h = h;
        Schedule(fd, w, h.arrived + (proxied_ ? kProxyWaitMs : first_byte_ms_));
        if (Watch(fd, EPOLLIN | EPOLLRDHUP, EPOLL_CTL_ADD) != 0) return Drop(fd);
        Readable(fd, now);
    }

    // The connections the workers passed on.
    void TakeIntake(long now) {
        for (;;) {
            HandOver h{};
            int fd = TakeConnection(intake_, &h);
            if (fd >= 0) {
                Admit(fd, h, now);
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
            if (errno == EBADMSG) {
                // Its descriptor did not come with it (none was free here): that connection is lost,
                // the others go on.
                ZevSockRefused("工作进程转来的连接未能接收(无可用描述符),该连接丢失");
                continue;
            }
            KOL_DEBUGERR("%s(): error=[%d][%s]", "recvmsg", errno, strerror(errno));
            exit(1);
        }
    }

    // What waits in the kernel's queue: taken only when no worker took it.
    void Accept(long now) {
        if (now < paused_until_) return;
        pollfd p{listener_, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) return;
        for (int i = 0; i < kAcceptsPerRound; ++i) {
            sockaddr_in a{};
            socklen_t l = sizeof a;
            int fd = accept4(listener_, reinterpret_cast<sockaddr *>(&a), &l, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                int e = errno;
                if (e == EINTR || e == ECONNABORTED || e == EPROTO) continue;
                if (e == EAGAIN || e == EWOULDBLOCK) return;
                if (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM) {
                    // Out of descriptors: the set makes room, or the queue rests a moment.
                    if (!by_deadline_.empty()) {
                        Drop(by_deadline_.begin()->second, true);
                        continue;
                    }
                    ZevSockRefused("接收连接失败 [%d:%s],稍后再试", e, strerror(e));
                    paused_until_ = now + kPauseMs;
                    return;
                }
                KOL_DEBUGERR("接收连接失败 [%d:%s]", e, strerror(e));
                exit(1);
            }
            SetNoDelay(fd);
            HandOver h{};
            h.arrived = now;
            char peer[INET_ADDRSTRLEN] = "";
            inet_ntop(AF_INET, &a.sin_addr, peer, sizeof peer);
            snprintf(proxied_ ? h.proxy : h.ip, sizeof h.ip, "%s", peer);
            Admit(fd, h, now);
        }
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
            memcpy(w.h.ip, w.head, sizeof w.head);
            if (!ProxyAddress(w.h.ip)) {
                ZevSockRefused("proxy address [%.16s] of connection [%s] refused", w.head, w.h.proxy);
                Forget(fd, w);
                close(fd);
                return;
            }
            Schedule(fd, w, std::max(w.h.arrived + first_byte_ms_, now));
        }
        char c;
        ssize_t n = recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        if (n <= 0) return Drop(fd);
        HandOver h = w.h;
        Forget(fd, w);
        Blocking(fd);
        ready_.emplace_back(fd, h);
        while (ready_.size() > kReadyMax) CloseOldestReady();
        Flush();
    }

    // Hands the ready connections to the workers while their queue takes them; a full queue wakes
    // the loop when it has room again.
    void Flush() {
        while (!ready_.empty()) {
            if (Send(hand_, ready_.front().first, ready_.front().second) != 0) {
                if (!hand_watched_ && Watch(hand_, EPOLLOUT, EPOLL_CTL_ADD) == 0) hand_watched_ = true;
                return;
            }
            close(ready_.front().first);
            ready_.pop_front();
        }
        if (hand_watched_) {
            epoll_ctl(ep_, EPOLL_CTL_DEL, hand_, nullptr);
            hand_watched_ = false;
        }
    }

    const int listener_, intake_, hand_;
    const bool proxied_;
    const int first_byte_ms_;
    int ep_ = -1;
    size_t room_ = 0;
    long next_look_ = 0, paused_until_ = 0;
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

bool ProxyAddress(char *text) {
    char *end = text + strnlen(text, kProxyHeadLen);
    while (end > text && (end[-1] == ' ' || end[-1] == '\0')) --end;
    *end = '\0';
    in_addr a{};
    return inet_pton(AF_INET, text, &a) == 1;
}

void Gatekeeper(const BalPortCfg *port, int listener, int intake, int hand) {
    Gate(port, listener, intake, hand).Run();
}

bool PassConnection(int channel, int fd, const HandOver &h) {
    bool sent = Send(channel, fd, h) == 0;
    close(fd);
    return sent;
}

int TakeConnection(int channel, HandOver *h) {
    char control[CMSG_SPACE(sizeof(int))] = {};
    iovec iov{h, sizeof *h};
    msghdr m{};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    ssize_t r = recvmsg(channel, &m, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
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
