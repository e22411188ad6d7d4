// balss.cpp - the balanced pre-forked server (kind '1'): the server process becomes a monitor that
// keeps Paranum workers and one gatekeeper alive. The workers take turns in accept under a lock on one
// open descriptor and each serves one short connection at a time, reporting busy and idle to the
// monitor in its own row of the monitor's table, a mapping shared with the monitor (a report is a
// store: none is lost, however fast they come). The monitor ends a worker whose row says it has been
// busy too long (SIGTERM, then SIGKILL), reaps every process that ends and starts a replacement on its
// next pass (a gatekeeper at once).
//
// An idle worker waits in an epoll set of its own that holds, with EPOLLEXCLUSIVE, the listener and
// the socket the gatekeeper hands connections over on, so that a new connection wakes one idle
// worker; then it takes a handed-over connection, or else the accept lock and accepts without waiting
// (the listener does not block); a worker that finds nothing (another took it) waits again. Were the
// idle workers all waiting for the lock itself, each release would wake them one after another, a
// chain of wake-ups for every connection, with 64 workers a dozen. A kernel without EPOLLEXCLUSIVE
// makes the wait a poll.
//
// A connection that says nothing never holds a worker. A device sends its request with its connect,
// and the kernel holds a connection back until its first data (TCP_DEFER_ACCEPT, about a second), so
// a worker serves what it accepts at once when the device has sent something already (behind a front
// proxy: its 16-byte head and a byte, read outside the lock); any other connection goes to the
// gatekeeper (gate.cpp), which waits for the first bytes of all of them at once, each wait
// (ZEV_DEVICE_FIRST_BYTE_MS, default 2000 ms) counted from the connection's arrival, and hands back
// the ones whose device sent something. So a device that sends its request at once is served within
// its time-out whatever number of silent connections wait beside it. A worker drops, unread, a
// request whose last byte arrived longer ago than the port's time-out (Trnovtm): its device has
// given up waiting, and booking it would only make an answer nobody takes. A request that the device
// itself spoiled (a read that fails, an empty frame) ends its connection, not the worker: broken
// connections cannot take the port's workers down.
#include "frontreq.h"
#include "gate.h"
#include "globle_zev30.h"
#include "kolsys.h"
#include "wyn.h"
#include "zevplat.h"
#include "zevsock.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <initializer_list>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace lbserver;

PROCINFO *g_procinfo = nullptr;
int g_procnum = 0;

namespace {

constexpr int kPassSeconds = 5;
constexpr int kReadSeconds = 5;
constexpr int kConnPerWorker = 1000;

pid_t g_monitor = 0;  // in a worker: the monitor that started it
PROCINFO *g_row = nullptr;  // in a worker: its row of the monitor's table, where it reports
Outcome g_outcome = Outcome::Answered;  // in a worker: how Bal_ProcMsg_SS's last request went

// Set by Bal_Tcp_Srv_SS before the monitor starts: the listening socket and the two sequenced-packet
// pairs between the workers and the gatekeeper, each [0] the gatekeeper's end and [1] the workers':
// hand, on which the gatekeeper hands back connections whose device has sent something, and intake,
// on which the workers pass it the connections that have said nothing yet.
int g_listener = -1;
int g_hand[2] = {-1, -1};
int g_intake[2] = {-1, -1};
// In the monitor: the gatekeeper's pid, 0 before it starts, -1 once it has ended (the SIGCHLD handler
// sets it, which also makes the monitor's sleep end, so that a new one starts at once), and when it
// started: one that ended within a second of its start is started again on the next pass only.
volatile sig_atomic_t g_gatekeeper = 0;
long g_gatekeeper_since = 0;

// Milliseconds since the last data of fd arrived, as the kernel saw it; -1 when it cannot tell.
long ArrivedAgoMs(int fd) {
    tcp_info ti{};
    socklen_t len = sizeof ti;
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &ti, &len) != 0) return -1;
    return static_cast<long>(ti.tcpi_last_data_recv);
}

// Whether the request on fd from ip is still worth serving: not older than the port's time-out. One
// that is not is closed here, with its line.
bool Fresh(int fd, const BalPortCfg *port, const char *ip) {
    long ago = ArrivedAgoMs(fd);
    if (port->Trnovtm > 0 && ago > port->Trnovtm * 1000L) {
        KOL_DEBUGERR("设备[%s]的请求已等待[%ld]毫秒,超过端口超时[%d]秒,设备已不再等待应答,丢弃不处理", ip, ago,
                     port->Trnovtm);
        close(fd);
        return false;
    }
    return true;
}

// Seconds of the monotonic clock, what busy times are counted in (never 0: 0 marks an idle worker).
time_t Now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec > 0 ? ts.tv_sec : 1;
}

// Busy (1: from now) or idle (0) to the monitor: the worker's row of the monitor's shared table, which
// the monitor reads on each pass. The worker alone writes time0 (busy since, 0 idle) and time1.
void Report(int busy) {
    PROCINFO *row = g_row;
    if (row == nullptr) return;
    const time_t now = Now();
    if (busy) {
        __atomic_store_n(&row->time0, now, __ATOMIC_RELEASE);
    } else {
        __atomic_store_n(&row->time1, now, __ATOMIC_RELAXED);
        __atomic_store_n(&row->time0, static_cast<time_t>(0), __ATOMIC_RELEASE);
    }
}

// The size of the monitor's table of n workers.
size_t TableBytes(int n) { return sizeof(PROCINFO) * static_cast<size_t>(n > 0 ? n : 1); }

// Sleeps `seconds` with the monitor's signals let in; handlers run inside the wait. Ends early when
// the gatekeeper has ended, unless it ended within a second of its start.
void SleepWithSignals(int seconds, const sigset_t &in_wait) {
    long end = ZevSockNowMs() + seconds * 1000L;
    for (long left; (left = end - ZevSockNowMs()) > 0;) {
        if (g_gatekeeper == -1 && ZevSockNowMs() - g_gatekeeper_since >= 1000) return;
        timespec ts{left / 1000, (left % 1000) * 1000000L};
        ppoll(nullptr, 0, &ts, &in_wait);
    }
}

// In a process the monitor forked: the monitor's signals and records are not its own (a worker keeps
// its own row, g_row, of the shared table; the gatekeeper none).
void LeaveMonitor(const sigset_t &in_wait) {
    signal(SIGCHLD, SIG_DFL);
    sigprocmask(SIG_SETMASK, &in_wait, nullptr);
    if (g_row == nullptr && g_procinfo != nullptr) munmap(g_procinfo, TableBytes(g_procnum));
    g_procinfo = nullptr;
    g_procnum = 0;
}

// Forks the gatekeeper when it is not running (it was never started, or it ended).
void StartGatekeeper(BalPortCfg *port, const sigset_t &in_wait) {
    if (g_listener < 0 || g_gatekeeper > 0) return;
    pid_t pid = fork();
    if (pid == 0) {
        LeaveMonitor(in_wait);
        close(g_hand[1]);
        close(g_intake[1]);
        prctl(PR_SET_NAME, "lbgatekeeper");  // how ps and top name it beside the workers
        Gatekeeper(port, g_listener, g_intake[0], g_hand[0]);
    }
    if (pid < 0) {  // tried again on the next pass
        kolDebugerr("%s(): error=[%d][%s]", "fork", errno, strerror(errno));
        g_gatekeeper = 0;
        return;
    }
    g_gatekeeper = pid;
    g_gatekeeper_since = ZevSockNowMs();
}

// The worker's wait for a connection: an epoll set holding the listener and the hand-over socket, each
// with EPOLLEXCLUSIVE; -1 when the kernel offers none (the wait is then a poll).
int ConnectionWaiter() {
    int ep = epoll_create1(EPOLL_CLOEXEC);
    if (ep < 0) return -1;
    for (int fd : {g_listener, g_hand[1]}) {
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLEXCLUSIVE;
        ev.data.fd = fd;
        if (epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev) != 0) {
            close(ep);
            return -1;
        }
    }
    return ep;
}

// Until there is a connection to take (or a signal came).
void WaitForConnection(int ep) {
    if (ep >= 0) {
        epoll_event ev;
        epoll_wait(ep, &ev, 1, -1);
        return;
    }
    pollfd p[2] = {{g_listener, POLLIN, 0}, {g_hand[1], POLLIN, 0}};
    poll(p, 2, -1);
}

// A connection from the kernel's queue, accepted under the lock: its descriptor, when its device has
// sent something already; -1 when there was none, or when it went to the gatekeeper to wait.
int Accept(const BalPortCfg *port, int lock, HandOver *h) {
    if (lock_fd(lock) != 0) exit(1);
    char ip[32] = {0};
    int fd;
    for (;;) {
        errno = 0;
        fd = TCPAccept(g_listener, ip);
        if (fd >= 0) break;
        if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;  // taken by another worker: wait again
        KOL_DEBUGERR("接收连接失败 [%d:%s]", errno, strerror(errno));
        exit(1);
    }
    if (unlock_fd(lock) != 0) exit(1);
    if (fd < 0) return -1;
    const bool proxied = port->Comheadtype == 'B';
    snprintf(proxied ? h->proxy : h->ip, sizeof h->ip, "%s", ip);
    h->arrived = ZevSockNowMs();
    int waiting = 0;
    if (ioctl(fd, FIONREAD, &waiting) != 0) waiting = 0;
    if (waiting <= (proxied ? 16 : 0)) {
        if (!PassConnection(g_intake[1], fd, *h))
            ZevSockRefused("设备[%s]的连接无法交给等待首字节的进程,关闭连接", proxied ? h->proxy : h->ip);
        return -1;
    }
    if (proxied) {  // the head is there already: no wait
        char head[17] = {0};
        if (recv(fd, head, 16, MSG_DONTWAIT) != 16 || !ProxyAddress(head)) {
            ZevSockRefused("proxy address [%.16s] of connection [%s] refused", head, h->proxy);
            close(fd);
            return -1;
        }
        snprintf(h->ip, sizeof h->ip, "%s", head);
    }
    return fd;
}

[[noreturn]] void Worker(BalPortCfg *port, int lock) {
    g_monitor = getppid();
    close(g_hand[0]);
    close(g_intake[0]);
    int rc = ZEVMBattach(port->mq_id);
    if (rc != 0) {
        KOL_DEBUGERR("[%s:%d] 连接队列[%d]出错: error=[%d]", ZEV_FILE, __LINE__, port->mq_id, rc);
        exit(1);
    }
    const int ep = ConnectionWaiter();
    for (int count = 0;;) {
        WaitForConnection(ep);
        // What the gatekeeper handed back has waited already: it goes first.
        HandOver h{};
        int fd = TakeConnection(g_hand[1], &h);
        if (fd < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            KOL_DEBUGERR("接收连接失败 [%d:%s]", errno, strerror(errno));
            exit(1);
        }
        if (fd < 0) fd = Accept(port, lock, &h);
        if (fd < 0 || !Fresh(fd, port, h.ip)) continue;
        ++count;
        Report(1);
        rc = Bal_ProcMsg_SS(fd, port, h.ip);
        Report(0);
        bool device_fault = g_outcome == Outcome::ReadFail || g_outcome == Outcome::EmptyFrame;
        if (rc == -1 && !device_fault) {
            ZEVMBdetach();
            exit(1);
        }
        if (count > kConnPerWorker) {
            ZEVMBdetach();
            exit(0);
        }
    }
}

}  // namespace

void lbserver::StillBusy() { Report(1); }

extern "C" int Bal_Tcp_Srv_SS_PrtProcInfo(PROCINFO *proc, int num, int flag) {
    const PROCINFO &p = proc[num];
    const time_t since = __atomic_load_n(&p.time0, __ATOMIC_ACQUIRE);
    const long busy = since != 0 ? static_cast<long>(Now() - since) : -1;
    if (flag)
        kolDebugerr("[%2d]: pid[%8d] status[%2d] busy[%lds]", num, static_cast<int>(p.pid), p.status, busy);
    else
        kolDebug("[%2d]: pid[%8d] status[%2d] busy[%lds]", num, static_cast<int>(p.pid), p.status, busy);
    return 0;
}

extern "C" void sig_child_ss(int signo, siginfo_t *info, void *context) {
    (void)signo;
    (void)info;
    (void)context;
    int saved = errno;
    pid_t pid;
    int st;
    while ((pid = waitpid(-1, &st, WNOHANG)) > 0) {
        if (pid == g_gatekeeper) g_gatekeeper = -1;
        for (int i = 0; i < g_procnum; ++i)
            if (g_procinfo[i].pid == pid) g_procinfo[i].status = -1;
    }
    errno = saved;
}

extern "C" void Bal_Tcp_Srv_SS_Check(PROCINFO *proc, int n, time_t now, int T) {
    for (int i = 0; i < n; ++i) {
        PROCINFO &p = proc[i];
        if (p.pid <= 0 || p.status < 0) continue;
        const time_t since = __atomic_load_n(&p.time0, __ATOMIC_ACQUIRE);
        if (since == 0) {  // idle, whatever an earlier pass saw
            p.status = 0;
            continue;
        }
        // Busy for d seconds without a break, by the worker's own word: a worker busy past 3 T is
        // killed on every pass until it is reaped, also when the first pass that sees it comes later
        // than 4 T: a hung worker always ends.
        long d = now - since;
        if (d > 4L * T) {
            p.status = 5;
            Bal_Tcp_Srv_SS_PrtProcInfo(proc, i, 1);
            kill(p.pid, SIGKILL);
        } else if (d > 3L * T) {
            p.status = 4;
            Bal_Tcp_Srv_SS_PrtProcInfo(proc, i, 1);
            kill(p.pid, SIGKILL);
        } else if (d > 2L * T) {
            p.status = 3;
            Bal_Tcp_Srv_SS_PrtProcInfo(proc, i, 1);
            kill(p.pid, SIGTERM);
        } else {
            p.status = d > T ? 2 : 1;
        }
    }
}

extern "C" int Bal_Tcp_Srv_SS_Monitor(BalPortCfg *plCurPort) {
    sigset_t chld, in_wait;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    HoldSignals(chld, &in_wait);
    Sigaction0(SIGCHLD, sig_child_ss);
    int T = plCurPort->Trnovtm;
    g_procnum = plCurPort->Paranum > 0 ? plCurPort->Paranum : 0;
    // The table the workers report in: zero-filled, shared with every worker forked from here.
    void *table = mmap(nullptr, TableBytes(g_procnum), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (table == MAP_FAILED) {
        KOL_DEBUGERR("%s(): error=[%d][%s] EXIT", "mmap", errno, strerror(errno));
        exit(1);
    }
    g_procinfo = static_cast<PROCINFO *>(table);
    for (;;) {
        if (igLogLevel >= 2)
            for (int i = 0; i < g_procnum; ++i) Bal_Tcp_Srv_SS_PrtProcInfo(g_procinfo, i, 0);
        Bal_Tcp_Srv_SS_Check(g_procinfo, g_procnum, Now(), T);
        for (int i = 0; i < g_procnum; ++i) {
            PROCINFO &p = g_procinfo[i];
            if (p.pid != 0 && p.status >= 0) continue;
            if (igLogLevel >= 2 && p.status < 0) Bal_Tcp_Srv_SS_PrtProcInfo(g_procinfo, i, 1);
            // The row starts idle: what the worker before left in it ended with that worker.
            __atomic_store_n(&p.time0, static_cast<time_t>(0), __ATOMIC_RELEASE);
            p.time1 = 0;
            pid_t pid = fork();
            if (pid == 0) {
                g_row = &p;
                LeaveMonitor(in_wait);
                return 0;
            }
            if (pid < 0) {  // tried again on the next pass
                kolDebugerr("%s(): error=[%d][%s]", "fork", errno, strerror(errno));
                break;
            }
            p.pid = pid;
            p.status = 0;
        }
        StartGatekeeper(plCurPort, in_wait);
        SleepWithSignals(kPassSeconds, in_wait);
    }
}

extern "C" void Bal_Tcp_Srv_SS(BalPortCfg *plCurPort) {
    Signal(SIGCHLD, SIG_IGN);
    int listener = TCPServer(plCurPort->dev_port);
    if (listener < 0) {
        KOL_DEBUGERR("%s", "Bal_Tcp_Srv_SS 程序建立TCP监听服务失败 退出 EXIT");
        exit(1);
    }
    KOL_DEBUG("Bal_Tcp_Srv_SS 建立监听端口[%d] Server套接字=[%d] 并发数=[%d]", plCurPort->dev_port, listener,
              plCurPort->Paranum);
    const char *home = getenv("HOME");
    if (home == nullptr) home = "";
    char dir[4096], path[4096];
    snprintf(dir, sizeof dir, "%s/run", home);
    snprintf(path, sizeof path, "%s/run/lock.bal.%05d", home, plCurPort->dev_port);
    mkdir_p(dir);
    int lock = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0) {
        KOL_DEBUGERR("%s(%s): error=[%d][%s] EXIT", "open", path, errno, strerror(errno));
        exit(1);
    }
    unlink(path);
    NonBlocking(listener);  // a worker accepts only when it was told of a connection, and never waits in it
    // The kernel holds a new connection back until its first data (or about a second): a device's
    // request is then there when a worker accepts it, and goes on without the gatekeeper.
    int defer = 1;
    setsockopt(listener, IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer, sizeof defer);
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, g_hand) != 0 ||
        socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, g_intake) != 0) {
        KOL_DEBUGERR("%s(): error=[%d][%s] EXIT", "socketpair", errno, strerror(errno));
        exit(1);
    }
    g_listener = listener;
    Bal_Tcp_Srv_SS_Monitor(plCurPort);
    Worker(plCurPort, lock);
}

extern "C" int Bal_ProcMsg_SS(int iChldSocket, BalPortCfg *plPortCur, char *slClientIp) {
    igTrnid = 0;
    KOL_DEBUG("Bal_ProcMsg_SS 与[%s]终端建立连接，开始处理交易!", slClientIp);
    errno = 0;
    ReqSettings s;
    s.who = "Bal_ProcMsg_SS";
    s.read_timeout = kReadSeconds;
    s.chnl_by_code = true;
    Request r;
    Outcome o = ServeRequest(iChldSocket, plPortCur, slClientIp, s, r);
    int read_errno = errno;
    g_outcome = o;
    close(iChldSocket);
    switch (o) {
        case Outcome::ReadFail:
            if (read_errno != 0)
                KOL_DEBUGERR("Bal_ProcMsg_SS TCPRead socket[%s] error 设备[%s]", strerror(read_errno), slClientIp);
            break;
        case Outcome::EmptyFrame:
            KOL_DEBUGERR("read socket[%d] Msglen = 0 设备[%s]", iChldSocket, slClientIp);
            break;
        case Outcome::Answered:
            if (igLogLevel >= 1) KOL_DEBUG("交易正常结束, 交易成功发送给IP[%s]", slClientIp);
            std::memcpy(sgDebugFile, sgDebugFile_src, sizeof sgDebugFile);
            return 0;
        default: break;
    }
    std::memcpy(sgDebugFile, sgDebugFile_src, sizeof sgDebugFile);
    return -1;
}
