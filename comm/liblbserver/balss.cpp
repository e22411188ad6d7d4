// balss.cpp - the balanced pre-forked server (kind '1'): the server process becomes a monitor that
// keeps Paranum workers and one gatekeeper alive. The gatekeeper (gate.cpp) accepts every connection
// and holds it until its device has sent something; then it hands the connection to the workers over
// a sequenced-packet socket, where the first idle worker takes it (one receive, one connection). Each
// worker serves one short connection at a time and reports busy and idle to the monitor with a queued
// SIGUSR1. The monitor ends a worker that stays busy too long (SIGTERM, then SIGKILL), reaps every
// process that ends and starts a replacement on its next pass (a gatekeeper at once).
//
// A connection that says nothing never reaches a worker: its wait for a first byte
// (ZEV_DEVICE_FIRST_BYTE_MS, default 2000 ms, counted from its arrival) runs beside every other one
// in the gatekeeper, so a device that sends its request at once goes to a worker at once, whatever
// number of silent connections wait beside it. A worker drops, unread, a request whose last byte
// arrived longer ago than the port's time-out (Trnovtm): its device has given up waiting, and booking
// it would only make an answer nobody takes. A request that the device itself spoiled (a read that
// fails, an empty frame) ends its connection, not the worker: broken connections cannot take the
// port's workers down.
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
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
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
Outcome g_outcome = Outcome::Answered;  // in a worker: how Bal_ProcMsg_SS's last request went

// Set by Bal_Tcp_Srv_SS before the monitor starts: the listening socket and the two ends of the
// hand-over socket (the gatekeeper's, the workers').
int g_listener = -1;
int g_hand[2] = {-1, -1};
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

// Busy (1) or idle (0) to the monitor; nothing once the monitor is gone (the worker's parent is then
// another process, which a SIGUSR1 would end).
void Report(int busy) {
    if (getppid() != g_monitor) return;
    union sigval v;
    v.sival_int = busy;
    sigqueue(g_monitor, SIGUSR1, v);
}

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

// In a process the monitor forked: the monitor's signals and records are not its own.
void LeaveMonitor(const sigset_t &in_wait) {
    signal(SIGUSR1, SIG_DFL);
    signal(SIGCHLD, SIG_DFL);
    sigprocmask(SIG_SETMASK, &in_wait, nullptr);
    free(g_procinfo);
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
        prctl(PR_SET_NAME, "lbgatekeeper");  // how ps and top name it beside the workers
        Gatekeeper(port, g_listener, g_hand[0]);
    }
    if (pid < 0) {  // tried again on the next pass
        kolDebugerr("%s(): error=[%d][%s]", "fork", errno, strerror(errno));
        g_gatekeeper = 0;
        return;
    }
    g_gatekeeper = pid;
    g_gatekeeper_since = ZevSockNowMs();
}

[[noreturn]] void Worker(BalPortCfg *port) {
    g_monitor = getppid();
    // A worker takes its connections from the gatekeeper only.
    close(g_listener);
    close(g_hand[0]);
    const int hand = g_hand[1];
    int rc = ZEVMBattach(port->mq_id);
    if (rc != 0) {
        KOL_DEBUGERR("[%s:%d] 连接队列[%d]出错: error=[%d]", ZEV_FILE, __LINE__, port->mq_id, rc);
        exit(1);
    }
    for (int count = 0;;) {
        HandOver h{};
        int fd = TakeHandOver(hand, &h);
        if (fd < 0) {
            if (errno == EINTR) continue;
            KOL_DEBUGERR("接收连接失败 [%d:%s]", errno, strerror(errno));
            exit(1);
        }
        if (!Fresh(fd, port, h.ip)) continue;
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
                LeaveMonitor(in_wait);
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
    // The gatekeeper accepts without waiting in accept; the workers take what it hands over, each
    // message one connection.
    NonBlocking(listener);
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, g_hand) != 0) {
        KOL_DEBUGERR("%s(): error=[%d][%s] EXIT", "socketpair", errno, strerror(errno));
        exit(1);
    }
    g_listener = listener;
    Bal_Tcp_Srv_SS_Monitor(plCurPort);
    Worker(plCurPort);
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
