// gate.cpp - the gatekeeper of a kind-'1' port (gate.h). It keeps the connections whose request is not
// whole yet in one epoll set, each until its request is all there: behind a front proxy the proxy's
// 16-byte address head first, within a second of the arrival; then the request's first byte, within
// the first-byte wait; then the rest of it, within kRequestMsMax of the arrival (or the first-byte
// wait, when that is longer). A connection whose wait is over, or that closes first, is closed here.
// Whether a request is whole the port's framing tells (TCPFrameSize); a connection whose request has
// begun is made readable only once its socket holds the bytes that can make it whole (its low mark),
// so that its bytes wake the gatekeeper once, not at every segment. A connection whose request is
// whole goes to the workers over a sequenced-packet socket (the descriptor passed with it), where the
// first idle worker takes it.
//
// The workers pass it the connections they accepted before the request was whole; and, at least
// every 100 ms, it looks at the kernel's queue of the port and takes what waits there, which happens
// only when every worker is busy: so such connections can fill neither the workers nor the queue.
//
// It holds as many connections, waiting and ready, as the process may open (its limit raised to the
// hard one), less a margin; while every worker is busy, the connections whose request is whole wait
// here in the order they became whole, at most kReadyMax of them. At either bound the connection
// pushed out is of the address that holds the most: its connection that has waited longest for its
// request, else its oldest whole one; when every address holds one, the connection that is nearest the
// end of its wait (its request is not whole), never the whole request of an address that holds one:
// with none such the newcomer is closed. A stranger's connections thus push out only their own.
// Each connection closed here is a refusal line (ZevSockRefused): once per burst per cause and address.
#include "gate.h"

#include "frontreq.h"
#include "kolsys.h"
#include "zev30.h"
#include "zevplat.h"
#include "zevsock.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <string>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <tuple>
#include <unistd.h>
#include <utility>

namespace lbserver {

namespace {

constexpr int kFirstByteMsDefault = 2000;
constexpr int kProxyHeadLen = 16;
constexpr int kProxyWaitMs = 1000;
constexpr int kRequestSeconds = 5;     // the workers' read of a request (Bal_ProcMsg_SS)
constexpr long kLookMs = 100;          // how often the kernel's queue is looked at
constexpr int kAcceptsPerRound = 256;  // connections taken from the queue before the others are served
constexpr size_t kReadyMax = 1024;     // whole requests kept while the workers are all busy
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
        : port_(port), listener_(listener), intake_(intake), hand_(hand), proxied_(port->Comheadtype == 'B'),
          first_byte_ms_(FirstByteMs()), request_ms_(std::max(RequestMs(kRequestSeconds), first_byte_ms_)) {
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
                else Readable(fd, ev[i].events, now);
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
    // A connection held: waiting for its request (place 0), or whole and ready for a worker.
    struct Conn {
        HandOver h{};
        std::string from;  // the address it counts for: the device's; behind a proxy the proxy's until the head is read
        long deadline = 0;
        char head[kProxyHeadLen + 1] = "";
        int head_len = 0;
        int low_mark = 1;
        bool begun = false;  // some of its request is there
        long place = 0;      // among the ready ones, in the order they became whole
    };
    // The connections of one address: the waiting ones by arrival, the ready ones by place.
    struct Held {
        std::set<std::pair<long, int>> waiting, ready;
    };
    enum class Why { Expired, Closed, PushedOut };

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

    // ---- what is held, by address

    // The counts of from leave the rankings before its connections change, and come back after.
    void Unrank(const std::string &from) {
        auto it = by_address_.find(from);
        if (it == by_address_.end()) return;
        most_.erase({it->second.waiting.size() + it->second.ready.size(), from});
        most_ready_.erase({it->second.ready.size(), from});
    }
    void Rank(const std::string &from) {
        auto it = by_address_.find(from);
        if (it == by_address_.end()) return;
        size_t all = it->second.waiting.size() + it->second.ready.size();
        if (all == 0) {
            by_address_.erase(it);
            return;
        }
        most_.insert({all, from});
        if (!it->second.ready.empty()) most_ready_.insert({it->second.ready.size(), from});
    }
    size_t HeldBy(const std::string &from) const {
        auto it = by_address_.find(from);
        return it == by_address_.end() ? 0 : it->second.waiting.size() + it->second.ready.size();
    }
    size_t ReadyOf(const std::string &from) const {
        auto it = by_address_.find(from);
        return it == by_address_.end() ? 0 : it->second.ready.size();
    }

    void Index(int fd, const Conn &c, bool in) {
        Unrank(c.from);
        Held &held = by_address_[c.from];
        if (c.place == 0) {
            if (in) {
                held.waiting.insert({c.h.arrived, fd});
                by_deadline_.insert({c.deadline, fd});
            } else {
                held.waiting.erase({c.h.arrived, fd});
                by_deadline_.erase({c.deadline, fd});
            }
        } else if (in) {
            held.ready.insert({c.place, fd});
            ready_[c.place] = fd;
        } else {
            held.ready.erase({c.place, fd});
            ready_.erase(c.place);
        }
        Rank(c.from);
    }

    void Schedule(int fd, Conn &c, long deadline) {
        by_deadline_.erase({c.deadline, fd});
        c.deadline = deadline;
        by_deadline_.insert({deadline, fd});
    }

    // Lets go of a connection held (its descriptor stays open).
    void Forget(int fd) {
        auto it = conns_.find(fd);
        if (it == conns_.end()) return;
        if (it->second.place == 0) epoll_ctl(ep_, EPOLL_CTL_DEL, fd, nullptr);
        Index(fd, it->second, false);
        conns_.erase(it);
    }

    // The connection to push out so that one more fits, the newcomer from `from` counted (its own
    // address may be the one that holds the most): of the address that holds the most, more than one,
    // its connection that has waited longest for its request, else (ready only) its oldest whole one;
    // when every address holds one, the connection nearest the end of its wait (its request is not
    // whole). -1 when there is none: every connection held is the whole request of an address that
    // holds one.
    int Victim(const std::string &from, bool ready_only) const {
        std::string most;
        size_t count = 0;
        const auto &ranking = ready_only ? most_ready_ : most_;
        if (!ranking.empty()) std::tie(count, most) = *ranking.rbegin();
        size_t own = (ready_only ? ReadyOf(from) : HeldBy(from)) + 1;
        if (own > count && own > 1) {
            most = from;
            count = own;
        }
        if (count > 1) {
            const Held &held = by_address_.at(most);
            if (!ready_only && !held.waiting.empty()) return held.waiting.begin()->second;
            return held.ready.begin()->second;
        }
        if (!ready_only && !by_deadline_.empty()) return by_deadline_.begin()->second;
        return -1;
    }

    // ---- closing

    // Closes a held connection with its refusal line.
    void Drop(int fd, Why why) {
        auto it = conns_.find(fd);
        if (it == conns_.end()) return;
        const Conn &c = it->second;
        const char *who = c.from.c_str();
        if (why == Why::PushedOut && c.place != 0)
            ZevSockRefused("工作进程均忙,待处理的连接已满,关闭占用最多的地址[%s]最早的请求", who);
        else if (why == Why::PushedOut)
            ZevSockRefused("等待完整请求的连接已满[%zu],关闭占用最多的地址[%s]等待最久的连接", room_, who);
        else if (proxied_ && c.head_len < kProxyHeadLen)
            ZevSockRefused("代理[%s]连接后[%d]毫秒内未发送完16字节地址头或已关闭,关闭连接", who, kProxyWaitMs);
        else if (!c.begun)
            ZevSockRefused("设备[%s]连接后[%d]毫秒内未发送数据或已关闭,关闭连接", who, first_byte_ms_);
        else if (why == Why::Closed)
            ZevSockRefused("设备[%s]未发送完整请求即关闭连接", who);
        else
            ZevSockRefused("设备[%s]连接后[%d]毫秒内未发送完整请求,关闭连接", who, request_ms_);
        Forget(fd);
        close(fd);
    }

    void Expire(long now) {
        while (!by_deadline_.empty() && by_deadline_.begin()->first <= now) Drop(by_deadline_.begin()->second, Why::Expired);
    }

    // Room for one more connection from `from`: what it holds, waiting and ready, stays within room_.
    // False when none can be made.
    bool MakeRoom(const std::string &from) {
        if (conns_.size() < room_) return true;
        int victim = Victim(from, false);
        if (victim < 0) return false;
        Drop(victim, Why::PushedOut);
        return true;
    }

    // ---- taking connections

    // A new connection joins the wait (and goes on at once when its request is there already).
    void Admit(int fd, const HandOver &h, long now) {
        std::string from = proxied_ ? h.proxy : h.ip;
        if (!MakeRoom(from)) {
            ZevSockRefused("连接已满[%zu],各地址只占一个且请求均已完整,关闭设备[%s]的新连接", room_, from.c_str());
            close(fd);
            return;
        }
        Conn &c = conns_[fd];
        c = Conn{};
        c.h = h;
        c.from = from;
        c.deadline = h.arrived + (proxied_ ? kProxyWaitMs : first_byte_ms_);
        Index(fd, c, true);
        if (Watch(fd, EPOLLIN | EPOLLRDHUP, EPOLL_CTL_ADD) != 0) return Drop(fd, Why::Closed);
        Readable(fd, 0, now);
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
                    if (int victim = Victim("", false); victim >= 0) {
                        Drop(victim, Why::PushedOut);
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

    // ---- waiting

    // A waiting connection has something to read, or has ended (events: what epoll told of it).
    void Readable(int fd, uint32_t events, long now) {
        auto it = conns_.find(fd);
        if (it == conns_.end() || it->second.place != 0) return;
        Conn &c = it->second;
        if (proxied_ && c.head_len < kProxyHeadLen) {
            ssize_t n = recv(fd, c.head + c.head_len, static_cast<size_t>(kProxyHeadLen - c.head_len), MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
            if (n <= 0) return Drop(fd, Why::Closed);
            c.head_len += static_cast<int>(n);
            if (c.head_len < kProxyHeadLen) return;
            memcpy(c.h.ip, c.head, sizeof c.head);
            if (!ProxyAddress(c.h.ip)) {
                ZevSockRefused("proxy address [%.16s] of connection [%s] refused", c.head, c.h.proxy);
                Forget(fd);
                close(fd);
                return;
            }
            // From now on it counts for the device the head names.
            Index(fd, c, false);
            c.from = c.h.ip;
            c.deadline = std::max(c.h.arrived + first_byte_ms_, now);
            Index(fd, c, true);
        }
        RequestLook look = LookAtRequest(fd, port_, false);
        if (look.whole) return Ready(fd);
        if (look.have == 0) {
            char b;
            ssize_t n = recv(fd, &b, 1, MSG_PEEK | MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return Drop(fd, Why::Closed);
            return;  // nothing yet: it waits for its first byte
        }
        if (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) return Drop(fd, Why::Closed);
        if (!c.begun) {
            c.begun = true;
            Schedule(fd, c, c.h.arrived + request_ms_);
        }
        if (look.need != c.low_mark) {
            ReadableAt(fd, look.need);
            c.low_mark = look.need;
        }
    }

    // A connection whose request is whole joins the ready ones (within kReadyMax) and goes to the
    // workers as soon as one takes it.
    void Ready(int fd) {
        Conn &c = conns_[fd];
        if (c.low_mark != 1) ReadableAt(fd, 1);
        c.low_mark = 1;
        if (ready_.size() >= kReadyMax) {
            int victim = Victim(c.from, true);
            if (victim < 0) {
                ZevSockRefused("工作进程均忙,待处理的连接已满且各属一个地址,关闭设备[%s]的请求", c.from.c_str());
                Forget(fd);
                close(fd);
                return;
            }
            Drop(victim, Why::PushedOut);
        }
        epoll_ctl(ep_, EPOLL_CTL_DEL, fd, nullptr);
        Index(fd, c, false);
        c.place = next_place_++;
        Index(fd, c, true);
        Blocking(fd);
        Flush();
    }

    // Hands the ready connections to the workers while their queue takes them; a full queue wakes
    // the loop when it has room again.
    void Flush() {
        while (!ready_.empty()) {
            int fd = ready_.begin()->second;
            if (Send(hand_, fd, conns_[fd].h) != 0) {
                if (!hand_watched_ && Watch(hand_, EPOLLOUT, EPOLL_CTL_ADD) == 0) hand_watched_ = true;
                return;
            }
            Forget(fd);
            close(fd);
        }
        if (hand_watched_) {
            epoll_ctl(ep_, EPOLL_CTL_DEL, hand_, nullptr);
            hand_watched_ = false;
        }
    }

    const BalPortCfg *port_;
    const int listener_, intake_, hand_;
    const bool proxied_;
    const int first_byte_ms_, request_ms_;
    int ep_ = -1;
    size_t room_ = 0;
    long next_look_ = 0, paused_until_ = 0, next_place_ = 1;
    bool hand_watched_ = false;
    std::map<int, Conn> conns_;
    std::set<std::pair<long, int>> by_deadline_;         // the waiting ones, by the end of their wait
    std::map<long, int> ready_;                          // the ready ones, by place
    std::map<std::string, Held> by_address_;
    std::set<std::pair<size_t, std::string>> most_, most_ready_;  // addresses by what they hold, and hold ready
};

}  // namespace

int FirstByteMs() {
    long v = 0;
    return ZevNumber(getenv("ZEV_DEVICE_FIRST_BYTE_MS"), 100, 30000, &v) ? static_cast<int>(v) : kFirstByteMsDefault;
}

int RequestMs(int read_s) { return read_s > 0 ? std::min(read_s * 1000, kRequestMsMax) : kRequestMsMax; }

bool ProxyAddress(char *text) {
    char *end = text + strnlen(text, kProxyHeadLen);
    while (end > text && (end[-1] == ' ' || end[-1] == '\0')) --end;
    *end = '\0';
    in_addr a{};
    return inet_pton(AF_INET, text, &a) == 1;
}

RequestLook LookAtRequest(int fd, const BalPortCfg *port, bool head) {
    RequestLook look;
    const int skip = head ? kProxyHeadLen : 0;
    int waiting = 0;
    if (ioctl(fd, FIONREAD, &waiting) != 0) {
        look.whole = true;  // its read finds out what is wrong
        return look;
    }
    look.have = waiting;
    // A '0' request has no size: it ends where its device ends its writing, and is whole once the device
    // has done so behind some bytes (a connection that ends with none brings no request).
    if (port->Comheadtype == '0' && !head && waiting > 0 && WritingEnded(fd)) {
        look.whole = true;
        return look;
    }
    // The bytes the framing needs to tell the request's size are looked at, no more: a prefix of a
    // few bytes (a '9' frame's head is the longest).
    char bytes[kProxyHeadLen + iMSGHEADLEN];
    int got = 0;
    for (int want = skip;;) {
        long size = 0;
        int told = got >= skip ? TCPFrameSize(port->Comheadtype, port->msg_maxlen, bytes + skip, got - skip, &size) : 0;
        if (told < 0 || (told == 1 && waiting - skip >= size)) {
            look.whole = true;
            return look;
        }
        if (got >= skip) want = skip + static_cast<int>(size);
        if (told == 1 || waiting < want) {
            look.need = std::max(want, skip + 1);
            return look;
        }
        if (recv(fd, bytes, static_cast<size_t>(want), MSG_PEEK | MSG_DONTWAIT) != want) {
            look.whole = true;
            return look;
        }
        got = want;
    }
}

bool WritingEnded(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void ReadableAt(int fd, int bytes) { setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes); }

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
