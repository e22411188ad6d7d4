// balsl.cpp - the balanced long-connection server (kind '2'): at most 16 device connections, the
// idle ones in one poll set, each one whose whole request is there lent to a forked child for that
// request and its answer. The child's exit status decides: 0 gives the connection back to the poll
// set, anything else closes it.
//
// A connection is lent only once its whole next request waits in its socket (the port's framing
// tells, TCPFrameSize): a request begun and not finished keeps its connection in the poll set, made
// readable again only once its socket can hold the rest (gate.h), and is closed with its line when it
// is not whole within RequestMs(TRNOVTM) of its first byte. So no child waits for a request, and a
// connection that sent a request's first bytes and then nothing is as idle as one that sent nothing.
//
// No peer can hold the 16 slots against the others: a connection that stays idle (no request) for
// ZEV_DEVICE_IDLE_MS (default 300000, 5 minutes) is closed, and when every slot is taken a new
// connection replaces an idle one (a begun request counts as idle): the one idle longest of its own
// address that has been idle a second (kTurnMs), else the one idle longest of the address that holds
// the most slots, when that is more than one and more than the new connection's address holds. The
// second is a connection's turn to send its request: a stranger whose connections come back as soon
// as they are replaced would otherwise walk through its address's slots in a moment and take the
// connection of a device of that address before the device's request came. The new connection is
// closed at once when no slot may be taken: 16 addresses hold one each, none is idle, or its own
// address holds the most and none of its connections has had its turn.
#include "frontreq.h"
#include "gate.h"
#include "kolsys.h"
#include "zevplat.h"
#include "zevsock.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

using namespace lbserver;

TCP_BAL_CONN  g_tcp_bal_conn[TCP_BAL_CONN_MAX];
struct pollfd g_poll_bal_fds[TCP_BAL_CONN_MAX + 1];

namespace {

constexpr long kIdleMsDefault = 300000;
constexpr long kTurnMs = 1000;  // how long a connection is safe from a newcomer of its own address

// When each slot's connection last became idle (accepted, or given back by its child), in
// ZevSockNowMs time; the SIGCHLD handler sets it for a connection that comes back.
long g_idle_since[TCP_BAL_CONN_MAX];
// When the slot's request began (0: none has), and the low mark its socket has (1: the system's own).
long g_begun_at[TCP_BAL_CONN_MAX];
int g_low_mark[TCP_BAL_CONN_MAX];

size_t Slot(const TCP_BAL_CONN *c) { return static_cast<size_t>(c - g_tcp_bal_conn); }

void FreeSlot(TCP_BAL_CONN *c) {
    c->pid = 0;
    c->fd = -1;
    std::memset(c->ip, 0, sizeof c->ip);
    g_begun_at[Slot(c)] = 0;
    g_low_mark[Slot(c)] = 1;
}

// ZEV_DEVICE_IDLE_MS (1000 to 86400000): how long a connection may stay without a request.
long IdleMs() {
    long v = 0;
    return ZevNumber(getenv("ZEV_DEVICE_IDLE_MS"), 1000, 86400000, &v) ? v : kIdleMsDefault;
}

bool Older(const TCP_BAL_CONN *a, const TCP_BAL_CONN *b) {
    return b == nullptr || g_idle_since[Slot(a)] < g_idle_since[Slot(b)];
}

// Slots the address ip holds, idle or lent.
int HeldBy(const char *ip) {
    int held = 0;
    for (const TCP_BAL_CONN &o : g_tcp_bal_conn) held += o.fd >= 0 && strcmp(o.ip, ip) == 0 ? 1 : 0;
    return held;
}

// The idle connection a new one from ip replaces when every slot is taken (a begun request counts as
// idle; a lent one is busy with its request): ip's own connection idle longest that has had its turn
// (idle kTurnMs); else the connection idle longest of the address that holds the most slots, when it
// holds more than one and more than ip does. nullptr when there is none.
TCP_BAL_CONN *Replaced(const char *ip, pid_t self, long now) {
    TCP_BAL_CONN *own = nullptr, *most = nullptr;
    int most_held = std::max(1, HeldBy(ip));
    for (TCP_BAL_CONN &c : g_tcp_bal_conn) {
        if (c.fd < 0 || c.pid != self) continue;
        if (strcmp(c.ip, ip) == 0) {
            if (now - g_idle_since[Slot(&c)] >= kTurnMs && Older(&c, own)) own = &c;
            continue;
        }
        int held = HeldBy(c.ip);
        if (held > most_held || (held == most_held && most != nullptr && Older(&c, most))) {
            most = &c;
            most_held = held;
        }
    }
    return own != nullptr ? own : most;
}

// Milliseconds until the first idle connection's time, or a begun request's, is up; at most a second
// (refusal counts are written then).
int NextIdleEnd(pid_t self, long idle_ms, long request_ms, long now) {
    long t = 1000;
    for (const TCP_BAL_CONN &c : g_tcp_bal_conn) {
        if (c.fd < 0 || c.pid != self) continue;
        t = std::min(t, g_idle_since[Slot(&c)] + idle_ms - now);
        if (g_begun_at[Slot(&c)] != 0) t = std::min(t, g_begun_at[Slot(&c)] + request_ms - now);
    }
    return static_cast<int>(std::max(t, 0L));
}

// Closes the idle connections whose time is up, and those whose request is not whole in its time.
void CloseIdle(pid_t self, long idle_ms, long request_ms, long now) {
    for (TCP_BAL_CONN &c : g_tcp_bal_conn) {
        if (c.fd < 0 || c.pid != self) continue;
        const long begun = g_begun_at[Slot(&c)];
        if (begun != 0 && now - begun >= request_ms)
            ZevSockRefused("设备[%s]的请求未在[%ld]毫秒内收完整,关闭连接", c.ip, request_ms);
        else if (now - g_idle_since[Slot(&c)] >= idle_ms)
            ZevSockRefused("设备[%s]的长连接[%ld]毫秒内未发送请求,关闭连接", c.ip, idle_ms);
        else
            continue;
        close(c.fd);
        FreeSlot(&c);
    }
}

// A slot for the new connection fd from ip: a free one, else one whose idle connection it replaces;
// nullptr, with the refusal's line, when none may be taken.
TCP_BAL_CONN *TakeSlot(int fd, const char *ip, pid_t self, long now) {
    TCP_BAL_CONN *c = TcpBalConnAddFd(g_tcp_bal_conn, TCP_BAL_CONN_MAX, self, fd);
    if (c != nullptr) return c;
    TCP_BAL_CONN *old = Replaced(ip, self, now);
    if (old == nullptr) {
        ZevSockRefused("%s(): %s: %d 设备[%s]", "TcpBalConnAddFd", "连接数超过上限", TCP_BAL_CONN_MAX, ip);
        return nullptr;
    }
    ZevSockRefused("连接数已满[%d],设备[%s]的新连接替换地址[%s]空闲最久的连接", TCP_BAL_CONN_MAX, ip, old->ip);
    close(old->fd);
    FreeSlot(old);
    return TcpBalConnAddFd(g_tcp_bal_conn, TCP_BAL_CONN_MAX, self, fd);
}

}  // namespace

extern "C" TCP_BAL_CONN *TcpBalConnAddFd(TCP_BAL_CONN *table, int n, pid_t pid, int fd) {
    for (int i = 0; i < n; ++i)
        if (table[i].fd == -1) {
            table[i].pid = pid;
            table[i].fd = fd;
            return &table[i];
        }
    return nullptr;
}

extern "C" TCP_BAL_CONN *TcpBalConnSetPid(TCP_BAL_CONN *table, int n, pid_t pid, int fd) {
    TCP_BAL_CONN *c = TcpBalConnFindByFd(table, n, fd);
    if (c) c->pid = pid;
    return c;
}

extern "C" TCP_BAL_CONN *TcpBalConnFindByPid(TCP_BAL_CONN *table, int n, pid_t pid) {
    for (int i = 0; i < n; ++i)
        if (table[i].pid == pid) return &table[i];
    return nullptr;
}

extern "C" TCP_BAL_CONN *TcpBalConnFindByFd(TCP_BAL_CONN *table, int n, int fd) {
    for (int i = 0; i < n; ++i)
        if (table[i].fd == fd) return &table[i];
    return nullptr;
}

extern "C" int TcpBalConnAddToPollFds(struct pollfd *pfds, int nfds, TCP_BAL_CONN *table, int n, short events) {
    pid_t self = getpid();
    int k = 0;
    for (int i = 0; i < n && k < nfds; ++i)
        if (table[i].fd >= 0 && table[i].pid == self) pfds[k++] = {table[i].fd, events, 0};
    return k;
}

extern "C" int TcpBalConnAddToPollFdsForRead(struct pollfd *pfds, int nfds, TCP_BAL_CONN *table, int n) {
    return TcpBalConnAddToPollFds(pfds, nfds, table, n, POLLIN);
}

extern "C" void sig_chld_waitall(void) {
    int saved = errno;
    pid_t self = getpid();
    int st = 0;
    pid_t pid;
    while ((pid = waitpid(-1, &st, WNOHANG)) > 0) {
        TCP_BAL_CONN *c = TcpBalConnFindByPid(g_tcp_bal_conn, TCP_BAL_CONN_MAX, pid);
        if (c == nullptr) continue;
        if (WIFEXITED(st) && WEXITSTATUS(st) == 0) {
            c->pid = self;
            g_idle_since[Slot(c)] = ZevSockNowMs();
        } else {
            close(c->fd);
            FreeSlot(c);
        }
    }
    errno = saved;
}

extern "C" void sig_chld_handler(int signo) {
    (void)signo;
    sig_chld_waitall();
}

extern "C" void Bal_ProcMsg_SL(int iChldSocket, BalPortCfg *plPortCur, char *slClientIp) {
    SetNoDelay(iChldSocket);
    ReqSettings s;
    s.who = "ProcessData_SS";
    s.read_timeout = plPortCur->Trnovtm;
    s.clear = Clear::AfterRead;
    s.attach = true;
    Request r;
    Outcome o = ServeRequest(iChldSocket, plPortCur, slClientIp, s, r);
    switch (o) {
        case Outcome::ReadFail: KOL_DEBUGERR("read socket[%s] error", strerror(errno)); break;
        case Outcome::EmptyFrame: kolDebugerr("read socket[%d] Msglen = 0", iChldSocket); break;
        case Outcome::Answered:
            close(iChldSocket);
            if (igLogLevel >= 1) {
                KOL_DEBUG("队列[%d]发送报文到[%d]队列成功", plPortCur->mq_id, r.dest);
                KOL_DEBUG("交易正常结束 交易成功发送给IP[%s]", slClientIp);
            }
            // A '0' request ended where its device ended its writing: nothing more comes on the
            // connection, and its answer ends where the connection does (any status but 0 closes it).
            exit(plPortCur->Comheadtype == '0' ? 1 : 0);
        default: break;
    }
    close(iChldSocket);
    exit(1);
}

extern "C" void Bal_Tcp_Srv_SL(BalPortCfg *plCurPort) {
    sigset_t chld, in_wait;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    Signal(SIGCHLD, sig_chld_handler);
    int listener = TCPServer(plCurPort->dev_port);
    if (listener < 0) {
        kolDebugerr("%s", "Bal_Tcp_Srv_SL 后台程序建立TCP监听服务失败");
        exit(0);
    }
    NonBlocking(listener);
    KOL_DEBUG("Bal_Tcp_Srv_SL 建立监听端口[%d] Server套接字=[%d] 并发数=[%d]", plCurPort->dev_port, listener, 5);
    ZevStartReady();
    for (auto &c : g_tcp_bal_conn) FreeSlot(&c);
    HoldSignals(chld, &in_wait);
    pid_t self = getpid();
    const long idle_ms = IdleMs(), request_ms = RequestMs(plCurPort->Trnovtm);
    for (;;) {
        ZevSockRefusedFlush();
        g_poll_bal_fds[0] = {listener, POLLIN, 0};
        int count = 1 + TcpBalConnAddToPollFds(&g_poll_bal_fds[1], TCP_BAL_CONN_MAX, g_tcp_bal_conn, TCP_BAL_CONN_MAX,
                                               POLLIN | POLLRDHUP);
        int wait = NextIdleEnd(self, idle_ms, request_ms, ZevSockNowMs());
        timespec ts{wait / 1000, (wait % 1000) * 1000000L};
        // SIGCHLD comes in only here: the table changes only while the loop waits.
        if (ppoll(g_poll_bal_fds, count, &ts, &in_wait) < 0) {
            if (errno == EINTR) continue;
            kolDebugerr("%s(): error=[%d][%s]", "poll", errno, strerror(errno));
            exit(1);
        }
        // First the requests, then the idle connections' time, then a new connection: one that
        // replaces an idle connection closes a descriptor this pass's entries no longer name.
        const long now = ZevSockNowMs();
        for (int i = 1; i < count; ++i) {
            const pollfd &p = g_poll_bal_fds[i];
            TCP_BAL_CONN *c = TcpBalConnFindByFd(g_tcp_bal_conn, TCP_BAL_CONN_MAX, p.fd);
            if (c == nullptr) continue;
            if (!(p.revents & POLLIN)) {
                // An entry with an error alone (no data, no orderly close) is never going to carry a
                // request: drop the connection.
                if (p.revents & (POLLERR | POLLNVAL)) {
                    close(c->fd);
                    FreeSlot(c);
                }
                continue;
            }
            // A request begun and not whole stays here, readable again once it can be whole; one that
            // is whole, or whose device closed (its read ends at once), goes to a child.
            const size_t slot = Slot(c);
            RequestLook look = LookAtRequest(c->fd, plCurPort, false);
            if (!look.whole && !(p.revents & (POLLRDHUP | POLLHUP))) {
                if (look.have > 0 && g_begun_at[slot] == 0) g_begun_at[slot] = now;
                if (look.have > 0 && look.need != g_low_mark[slot]) {
                    ReadableAt(c->fd, look.need);
                    g_low_mark[slot] = look.need;
                }
                continue;
            }
            if (g_low_mark[slot] != 1) ReadableAt(c->fd, 1);
            g_low_mark[slot] = 1;
            g_begun_at[slot] = 0;
            pid_t pid = fork();
            if (pid == 0) {
                ChildSignals();
                close(listener);
                int fd = c->fd;
                char ip[16];
                std::memcpy(ip, c->ip, sizeof ip);
                for (auto &o : g_tcp_bal_conn)  // the other devices' connections are not this child's
                    if (o.fd >= 0 && o.fd != fd) close(o.fd);
                Bal_ProcMsg_SL(fd, plCurPort, ip);
                exit(1);
            }
            if (pid < 0) {
                kolDebugerr("%s(): error=[%d][%s]", "fork", errno, strerror(errno));
                close(c->fd);
                close(listener);
                exit(1);
            }
            TcpBalConnSetPid(g_tcp_bal_conn, TCP_BAL_CONN_MAX, pid, c->fd);
        }
        CloseIdle(self, idle_ms, request_ms, ZevSockNowMs());
        if (g_poll_bal_fds[0].revents & POLLIN) {
            char ip[30] = {0};
            int fd = TCPAccept(listener, ip);
            if (fd < 0) {
                if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNABORTED &&
                    errno != EPROTO) {
                    kolDebugerr("%s(): error=[%d][%s]", "accept", errno, strerror(errno));
                    exit(1);
                }
            } else {
                TCP_BAL_CONN *c = TakeSlot(fd, ip, self, ZevSockNowMs());
                if (c == nullptr) {
                    close(fd);
                } else {
                    std::memset(c->ip, 0, sizeof c->ip);
                    std::memcpy(c->ip, ip, strnlen(ip, sizeof c->ip - 1));
                    g_idle_since[Slot(c)] = ZevSockNowMs();
                }
            }
        }
    }
}
