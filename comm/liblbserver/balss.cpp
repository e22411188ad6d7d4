// balss.cpp - the balanced pre-forked server (kind '1'): the server process becomes a monitor that
// keeps Paranum workers alive; the workers take turns in accept under a lock on one open descriptor
// and each serves one short connection at a time, reporting busy and idle to the monitor with a
// queued SIGUSR1. The monitor ends a worker that stays busy too long (SIGTERM, then SIGKILL), reaps
// every worker that ends and starts a replacement on its next pass.
//
// An idle worker waits for a connection in an epoll set of its own that holds the listener with
// EPOLLEXCLUSIVE, so that a new connection wakes one idle worker; then it takes the accept lock and
// accepts without waiting (the listener does not block), and a worker that finds no connection there
// (another took it) gives the lock back and waits again. Were the idle workers all waiting for the
// lock itself, each release would wake them one after another, a chain of wake-ups for every
// connection, with 64 workers a dozen. A kernel without EPOLLEXCLUSIVE makes the wait a poll.
//
// Workers take connections one at a time, so what waits in the accept queue waits for them. A worker
// therefore gives a new connection a short wait for its first byte (ZEV_DEVICE_FIRST_BYTE_MS,
// default 2000 ms) and closes it when none came, going on with the next; it drops, unread, a request
// whose last byte arrived longer ago than the port's time-out (Trnovtm): its device has given up
// waiting, and booking it would only make an answer nobody takes. A request that the device itself
// spoiled (a read that fails, an empty frame) ends its connection, not the worker: idle, silent or
// broken connections cannot take the port's workers down.
#include "frontreq.h"
#include "globle_zev30.h"
#include "kolsys.h"
#include "wyn.h"
#include "zevplat.h"
#include "zevsock.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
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
constexpr int kFirstByteMsDefault = 2000;

pid_t g_monitor = 0;  // in a worker: the monitor that started it
Outcome g_outcome = Outcome::Answered;  // in a worker: how Bal_ProcMsg_SS's last request went

// ZEV_DEVICE_FIRST_BYTE_MS (100 to 30000): how long a worker waits for a new connection's first byte.
int FirstByteMs() {
    long v = 0;
    return ZevNumber(getenv("ZEV_DEVICE_FIRST_BYTE_MS"), 100, 30000, &v) ? static_cast<int>(v) : kFirstByteMsDefault;
}

// True when fd has a byte to read within ms; false after the wait, or when the device closed
// without sending anything.
bool FirstByte(int fd, int ms) {
    long end = ZevSockNowMs() + ms;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        long left = end - ZevSockNowMs();
        int r = poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
        if (r == 0) return false;
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return true;  // the read reports it
        char c;
        return recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) != 0;  // 0: closed without a byte
    }
}

// Milliseconds since the last data of fd arrived, as the kernel saw it; -1 when it cannot tell.
long ArrivedAgoMs(int fd) {
    tcp_info ti{};
    socklen_t len = sizeof ti;
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &ti, &len) != 0) return -1;
    return static_cast<long>(ti.tcpi_last_data_recv);
}

// Whether the connection fd from ip is worth a worker: a first byte within the wait, a request not
// older than the port's time-out. A connection that is not is closed here, with its line.
bool Worth(int fd, const BalPortCfg *port, const char *ip, int first_byte_ms) {
    if (!FirstByte(fd, first_byte_ms)) {
        KOL_DEBUGERR("设备[%s]连接后[%d]毫秒内未发送数据或已关闭,关闭连接", ip, first_byte_ms);
        close(fd);
        return false;
    }
    long ago = ArrivedAgoMs(fd);
    if (port->Trnovtm > 0 && ago > port->Trnovtm * 1000L) {
        KOL_DEBUGERR("设备[%s]的请求已等待[%ld]毫秒,超过端口超时[%d]秒,设备已不再等待应答,丢弃不处理", ip, ago,
                     port->Trnovtm);
        close(fd);
        return false;
    }
    return true;
}

// Busy (1) or idle (0) to the monitor; nothing once the monitor is gone (the worker's parent is then
// another process, which a SIGUSR1 would end).
void Report(int busy) {
    if (getppid() != g_monitor) return;
    union sigval v;
    v.sival_int = busy;
    sigqueue(g_monitor, SIGUSR1, v);
}

// The address a proxy put in front of the connection: IPv4 dotted text, blanks or NULs behind it.
bool ProxyAddress(char *text) {
    char *end = text + strnlen(text, 16);
    while (end > text && (end[-1] == ' ' || end[-1] == '\0')) --end;
    *end = '\0';
    in_addr a{};
    return inet_pton(AF_INET, text, &a) == 1;
}

// Sleeps `seconds` with the monitor's signals let in; handlers run inside the wait.
void SleepWithSignals(int seconds, const sigset_t &in_wait) {
    long end = ZevSockNowMs() + seconds * 1000L;
    for (long left; (left = end - ZevSockNowMs()) > 0;) {
        timespec ts{left / 1000, (left % 1000) * 1000000L};
        ppoll(nullptr, 0, &ts, &in_wait);
    }
}

// The worker's wait for a connection: an epoll set holding the listener alone, with EPOLLEXCLUSIVE;
// -1 when the kernel offers none (the wait is then a poll).
int ConnectionWaiter(int listener) {
    int ep = epoll_create1(EPOLL_CLOEXEC);
    if (ep < 0) return -1;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLEXCLUSIVE;
    ev.data.fd = listener;
    if (epoll_ctl(ep, EPOLL_CTL_ADD, listener, &ev) != 0) {
        close(ep);
        return -1;
    }
    return ep;
}

// Until the listener has a connection to take (or a signal came).
void WaitForConnection(int ep, int listener) {
    if (ep >= 0) {
        epoll_event ev;
        epoll_wait(ep, &ev, 1, -1);
        return;
    }
    pollfd p{listener, POLLIN, 0};
    poll(&p, 1, -1);
}

[[noreturn]] void Worker(BalPortCfg *port, int listener, int lock) {
    g_monitor = getppid();
    const int first_byte_ms = FirstByteMs();
    int rc = ZEVMBattach(port->mq_id);
    if (rc != 0) {
        KOL_DEBUGERR("[%s:%d] 连接队列[%d]出错: error=[%d]", ZEV_FILE, __LINE__, port->mq_id, rc);
        exit(1);
    }
    const int ep = ConnectionWaiter(listener);
    for (int count = 0;;) {
        WaitForConnection(ep, listener);
        if (lock_fd(lock) != 0) exit(1);
        char ip[32] = {0}, proxy[32] = {0};
        int fd;
        for (;;) {
            errno = 0;
            fd = port->Comheadtype == 'B' ? TCPAccept_16(listener, ip, proxy) : TCPAccept(listener, ip);
            if (fd >= 0) break;
            if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;  // taken by another worker: wait again
            // A proxy head that did not come whole in time: that connection is dropped, the next taken.
            if (port->Comheadtype == 'B' && (errno == 0 || errno == ETIMEDOUT || errno == ECONNRESET)) continue;
            KOL_DEBUGERR("接收连接失败 [%d:%s]", errno, strerror(errno));
            exit(1);
        }
        if (unlock_fd(lock) != 0) exit(1);
        if (fd < 0) continue;
        if (port->Comheadtype == 'B' && !ProxyAddress(ip)) {
            KOL_DEBUGERR("proxy address [%.16s] of connection [%s] refused", ip, proxy);
            close(fd);
            continue;
        }
        if (!Worth(fd, port, ip, first_byte_ms)) continue;
        ++count;
        Report(1);
        rc = Bal_ProcMsg_SS(fd, port, ip);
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

extern "C" int Bal_Tcp_Srv_SS_PrtProcInfo(PROCINFO *proc, int num, int flag) {
    char t0[16] = {0}, t1[16] = {0};
    struct tm tm {};
    time_t a = proc[num].time0, b = proc[num].time1;
    strftime(t0, sizeof t0, "%H:%M:%S", localtime_r(&a, &tm));
    strftime(t1, sizeof t1, "%H:%M:%S", localtime_r(&b, &tm));
    if (flag)
        kolDebugerr("[%2d]: pid[%8d] status[%2d] time0[%s] time1[%s]", num, static_cast<int>(proc[num].pid),
                    proc[num].status, t0, t1);
    else
        kolDebug("[%2d]: pid[%8d] status[%2d] time0[%s] time1[%s]", num, static_cast<int>(proc[num].pid),
                 proc[num].status, t0, t1);
    return 0;
}

extern "C" void sig_user1_ss(int signo, siginfo_t *info, void *context) {
    (void)signo;
    (void)context;
    for (int i = 0; i < g_procnum; ++i) {
        PROCINFO &p = g_procinfo[i];
        if (p.pid != info->si_pid || p.status == -1) continue;
        p.status = info->si_value.sival_int;
        if (p.status == 1) p.time0 = time(nullptr);
        if (p.status == 0) p.time1 = time(nullptr);
        return;
    }
}

extern "C" void sig_child_ss(int signo, siginfo_t *info, void *context) {
    (void)signo;
    (void)info;
    (void)context;
    int saved = errno;
    pid_t pid;
    int st;
    while ((pid = waitpid(-1, &st, WNOHANG)) > 0)
        for (int i = 0; i < g_procnum; ++i)
            if (g_procinfo[i].pid == pid) g_procinfo[i].status = -1;
    errno = saved;
}

extern "C" void Bal_Tcp_Srv_SS_Check(PROCINFO *proc, int n, time_t now, int T) {
    for (int i = 0; i < n; ++i) {
        PROCINFO &p = proc[i];
        if (p.pid <= 0 || p.status <= 0) continue;
        long d = now - p.time0;
        // A worker busy past 3 T is killed on every pass until it is reaped, also when the first pass
        // that sees it comes later than 4 T: a hung worker always ends.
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
        } else if (d > T) {
            p.status = 2;
        }
    }
}

extern "C" int Bal_Tcp_Srv_SS_Monitor(BalPortCfg *plCurPort) {
    sigset_t both, in_wait;
    sigemptyset(&both);
    sigaddset(&both, SIGUSR1);
    sigaddset(&both, SIGCHLD);
    HoldSignals(both, &in_wait);
    Sigaction1(SIGUSR1, sig_user1_ss, SIGCHLD);
    Sigaction1(SIGCHLD, sig_child_ss, SIGUSR1);
    int T = plCurPort->Trnovtm;
    g_procnum = plCurPort->Paranum > 0 ? plCurPort->Paranum : 0;
    g_procinfo = static_cast<PROCINFO *>(calloc(g_procnum > 0 ? g_procnum : 1, sizeof(PROCINFO)));
    if (g_procinfo == nullptr) exit(1);
    for (;;) {
        if (igLogLevel >= 2)
            for (int i = 0; i < g_procnum; ++i) Bal_Tcp_Srv_SS_PrtProcInfo(g_procinfo, i, 0);
        Bal_Tcp_Srv_SS_Check(g_procinfo, g_procnum, time(nullptr), T);
        for (int i = 0; i < g_procnum; ++i) {
            PROCINFO &p = g_procinfo[i];
            if (p.pid != 0 && p.status >= 0) continue;
            if (igLogLevel >= 2 && p.status < 0) Bal_Tcp_Srv_SS_PrtProcInfo(g_procinfo, i, 1);
            pid_t pid = fork();
            if (pid == 0) {
                signal(SIGUSR1, SIG_DFL);
                signal(SIGCHLD, SIG_DFL);
                sigprocmask(SIG_SETMASK, &in_wait, nullptr);
                free(g_procinfo);
                g_procinfo = nullptr;
                g_procnum = 0;
                return 0;
            }
            if (pid < 0) {  // tried again on the next pass
                kolDebugerr("%s(): error=[%d][%s]", "fork", errno, strerror(errno));
                break;
            }
            p.pid = pid;
            p.status = 0;
            p.time0 = p.time1 = 0;
        }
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
    Bal_Tcp_Srv_SS_Monitor(plCurPort);
    Worker(plCurPort, listener, lock);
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
