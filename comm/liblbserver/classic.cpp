// classic.cpp - the classic front servers: one forked child per device connection, at most
// LBSERVER_MAX_CHILDREN at once. Kinds '4' (Tcp_Srv_AL, long) and '3' (Tcp_Srv_AS, short) forward
// their requests and leave the answers to the answer clients; Tcp_Srv_SL and Tcp_Srv_SS wait for
// each answer and write it back on the same connection.
#include "frontreq.h"
#include "globle_zev30.h"
#include "kolsys.h"
#include "wyn.h"
#include "zevplat.h"
#include "zevsock.h"

#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

using namespace lbserver;

namespace {

// The connections served, one child each, with the device's address: written by the loop while
// SIGCHLD is held and by its handler, which runs only while the loop waits.
struct Served {
    // 0 marks a free slot. ReapChildren and Note rely on that, and HeldBy skips such slots, so the
    // stale address left in a freed one does no harm.
    pid_t pid;
    char ip[16];
};
Served g_served[LBSERVER_MAX_CHILDREN];
// Number of slots with a pid other than 0. Note and ReapChildren change it together with the slot,
// so a count below LBSERVER_MAX_CHILDREN means that a slot is free.
volatile sig_atomic_t g_children = 0;

void ReapChildren(int) {
    // waitpid changes errno, at the latest when no child is left (ECHILD). The interrupted loop
    // reads errno after its wait, so the handler must leave it as it found it.
    int saved = errno;
    // Several children that end close together can raise a single SIGCHLD, so one run collects all
    // that have ended. WNOHANG gives 0 while the remaining ones still run and -1 when there are
    // none, and both end the loop.
    for (pid_t pid; (pid = waitpid(-1, nullptr, WNOHANG)) > 0;)
        for (Served &s : g_served)
            if (s.pid == pid) {
                s.pid = 0;
                g_children = g_children - 1;
                break;
            }
    errno = saved;
}

// Connections of the address ip served now.
int HeldBy(const char *ip) {
    int n = 0;
    for (const Served &s : g_served) n += s.pid > 0 && strcmp(s.ip, ip) == 0 ? 1 : 0;
    return n;
}

// Takes the first free slot. Serve has checked g_children against the maximum before the fork, and
// the handler can only free slots, so one is found.
void Note(pid_t pid, const char *ip) {
    for (Served &s : g_served)
        if (s.pid == 0) {
            s.pid = pid;
            snprintf(s.ip, sizeof s.ip, "%s", ip);
            g_children = g_children + 1;
            return;
        }
}

// Within Serve this selects the wording and level of the log lines and what a failed fork leads
// to. How a connection is served depends on the ChildFn alone.
enum class Variant { AL, AS, SL, SS };

using ChildFn = int (*)(int, BalPortCfg *, char *);

[[noreturn]] void Serve(BalPortCfg *port, ChildFn child, Variant v) {
    // Ended children are reaped by the handler, which runs only while the loop waits for a connection.
    sigset_t chld, in_wait;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    Signal(SIGCHLD, ReapChildren);
    HoldSignals(chld, &in_wait);
    int listener = TCPServer(port->dev_port);
    if (listener < 0) {
        if (v == Variant::AL) KOL_DEBUGERR("后台程序建立TCP监听服务失败");
        else kolDebugerr("%s", "后台程序建立TCP监听服务失败");
        exit(0);
    }
    NonBlocking(listener);
    if (v == Variant::AL) {
        if (igLogLevel >= 1)
            kolDebug("BAL建立监听端口[%d] Server套接字=[%d] 并发数=[%d]", port->dev_port, listener, port->Paranum);
    } else if (igLogLevel == 0) {
        kolDebug("建立监听端口[%d] Server套接字=[%d] 并发数=【%d】", port->dev_port, listener, 5);
    }
    ZevStartReady();
    for (;;) {
        // The wait below ends after a second at the latest, so refusals gathered during a burst
        // are also written when no further connection comes.
        ZevSockRefusedFlush();
        int w = WaitReadable(listener, in_wait);
        if (w == 0) continue;
        char ip[30] = {0};
        int fd = w < 0 ? -1 : TCPAccept(listener, ip);
        if (fd < 0) {
            // These errors concern one connection that went away, or a signal, and not the
            // listener, so the loop goes on. With w below 0 the wait itself failed, and the server
            // ends whatever errno says.
            if (w > 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED ||
                          errno == EPROTO))
                continue;
            if (v == Variant::AL) KOL_DEBUGERR("接收连接失败Accept返回[%d]", fd);
            else kolDebugerr("接收连接失败 Accept返回值：%d", fd);
            exit(0);
        }
        if (g_children >= LBSERVER_MAX_CHILDREN) {
            close(fd);
            ZevSockRefused("connection of [%s] refused: [%d] connections served already", ip, LBSERVER_MAX_CHILDREN);
            continue;
        }
        // Only living children count: an address that has reached its limit is accepted again as
        // soon as one of its children has been reaped.
        if (HeldBy(ip) >= LBSERVER_MAX_PER_ADDRESS) {
            close(fd);
            ZevSockRefused("connection of [%s] refused: that address holds [%d] connections already", ip,
                           LBSERVER_MAX_PER_ADDRESS);
            continue;
        }
        pid_t pid = fork();
        if (pid == 0) {
            // The child inherits the blocked SIGCHLD and the reaping handler across the fork, and
            // must drop both before it serves.
            ChildSignals();
            // A child that kept the listener would hold the port open even after the server itself
            // had ended.
            close(listener);
            child(fd, port, ip);
            // Whatever the child function returns, the process must end here, or it would run on
            // into the accept loop of its parent.
            exit(0);
        }
        if (pid < 0) {
            // Saved first, because close may change errno before the line is logged.
            int e = errno;
            close(fd);
            // A short synchronous server drops this one connection, rests a second and goes on.
            // The other three kinds close the listener and end.
            if (v == Variant::SS) {
                kolDebugerr("%s(): error[%d][%s]\n", "fork", e, strerror(e));
                sleep(1);
                continue;
            }
            close(listener);
            if (v == Variant::AL) KOL_DEBUGERR("fork进程失败返回[%d]", pid);
            else kolDebugerr("%s", "fork failed\n");
            exit(0);
        }
        // If SIGCHLD could arrive between fork and this call, a child that ended quickly would be
        // reaped before it had a slot, and the slot then filled for it would never be freed.
        Note(pid, ip);  // SIGCHLD is held here
        // The child has its own copy. While this one stayed open, the device would not see the
        // connection end when the child closes it.
        close(fd);
    }
}

int CloseConnection(void *ctx) {
    close(*static_cast<int *>(ctx));
    return 0;
}

}  // namespace

bool lbserver::UndelimitedRefused(const BalPortCfg *port, char kind) {
    if (port->Comheadtype != '0') return false;
    KOL_DEBUGERR("端口[%d]类型[%c]的连接承载多个请求,不能用报文头类型[0](请求以设备结束发送为界),拒绝启动",
                 port->dev_port, kind);
    return true;
}

// Answers 1 when the port can be served. Kind '4' with Comheadtype '0' gives 0 and an error line;
// kind '3' with the same framing gives 1 and logs nothing, as the kind is tested first.
extern "C" int Bal_Port_Serves(const BalPortCfg *plPort) {
    const char kind = plPort->dev_type;
    return (kind == '4' || kind == '5') && UndelimitedRefused(plPort, kind) ? 0 : 1;
}

extern "C" void Tcp_Srv_AL(BalPortCfg *plCurPort) {
    if (UndelimitedRefused(plCurPort, '4')) exit(1);
    Serve(plCurPort, ProcessData_AL, Variant::AL);
}
extern "C" void Tcp_Srv_AS(BalPortCfg *plCurPort) { Serve(plCurPort, ProcessData_AS, Variant::AS); }
extern "C" void Tcp_Srv_SL(BalPortCfg *plCurPort) { Serve(plCurPort, ProcessData_SL, Variant::SL); }
extern "C" void Tcp_Srv_SS(BalPortCfg *plCurPort) { Serve(plCurPort, ProcessData_SS, Variant::SS); }

extern "C" int ProcessData_AL(int iChldSocket, BalPortCfg *plPortCur, char *slClientIp) {
    int rc = ZEVMBattach(plPortCur->mq_id);
    if (rc != 0) {
        KOL_DEBUGERR("ProcessData_AL 定位通讯邮箱[%d]出错[%d]", plPortCur->mq_id, rc);
        return -1;
    }
    // read_timeout keeps its default 0, so a long connection may stay idle between requests
    // without limit.
    ReqSettings s;
    s.who = "ProcessData_AL";
    s.clear = Clear::Never;
    s.class_always0 = true;
    s.sync = false;
    s.notice = false;
    for (;;) {
        Request r;
        switch (ServeRequest(iChldSocket, plPortCur, slClientIp, s, r)) {
            case Outcome::EmptyFrame:
                KOL_DEBUGERR("ProcessData_AL读返回长度为[0][%d]", iChldSocket);
                // Continues the for loop, not the switch: an empty frame costs the device nothing
                // but a log line.
                continue;
            case Outcome::ReadFail:
                KOL_DEBUGERR("ProcessData_AL读socket出错[%s]", strerror(errno));
                ZEVMBdetach();
                close(iChldSocket);
                return -1;
            case Outcome::NoAp:
            case Outcome::NoSerial:
                ZEVMBdetach();
                close(iChldSocket);
                return -1;
            default: continue;  // forwarded, or the write failed and was logged: the next request
        }
    }
}

extern "C" int ProcessData_AS(int iChldSocket, BalPortCfg *plPortCur, char *slClientIp) {
    ReqSettings s;
    s.who = "ProcessData_AS";
    s.read_timeout = plPortCur->Trnovtm;
    s.clear = Clear::Never;
    s.sync = false;
    s.notice = false;
    s.attach = true;
    // The answer comes over a new connection: this one is closed as soon as the frame is read.
    s.after_read = CloseConnection;
    // The hook gets the address of this parameter, which outlives the ServeRequest call. It
    // returns 0, so the request goes on after the close, and no branch below closes the socket
    // again.
    s.ctx = &iChldSocket;
    Request r;
    switch (ServeRequest(iChldSocket, plPortCur, slClientIp, s, r)) {
        case Outcome::Forwarded: return 0;
        case Outcome::ReadFail: kolDebugerr("read socket[%s] error", strerror(errno)); return -1;
        case Outcome::EmptyFrame: kolDebugerr("read socket[%d] Msglen = 0", iChldSocket); return -1;
        default: return -1;
    }
}

extern "C" int ProcessData_SL(int iChldSocket, BalPortCfg *plPortCur, char *slClientIp) {
    SetNoDelay(iChldSocket);
    int rc = ZEVMBattach(plPortCur->mq_id);
    if (rc != 0) {
        kolDebugerr("ProcessData_SL():定位通讯邮箱[%d]出错 ret =[%d]!", plPortCur->mq_id, rc);
        close(iChldSocket);
        return -1;
    }
    ReqSettings s;
    s.who = "ProcessData_SL";
    s.read_timeout = plPortCur->Trnovtm;
    s.notice_host2 = false;
    s.notice_empty = false;
    // A '0' request ends where its device ends its writing: it is the connection's last.
    const bool last = plPortCur->Comheadtype == '0';
    for (;;) {
        Request r;
        switch (ServeRequest(iChldSocket, plPortCur, slClientIp, s, r)) {
            case Outcome::EmptyFrame:
                kolDebugerr("read socket[%d] Msglen = 0", iChldSocket);
                // This break leaves only the switch and so reaches the close and detach below,
                // while continue reads the next frame on the same connection.
                if (last) break;
                continue;
            case Outcome::Timeout:  // no answer for this request; the device may send the next
            case Outcome::Answered:
                if (last) break;
                continue;
            case Outcome::ReadFail: kolDebugerr("read socket[%s] error", strerror(errno)); break;
            default: break;
        }
        // The one way out of the loop, for a regular end as well as a failure; hence the result is
        // -1 in both cases, and Serve ignores it.
        close(iChldSocket);
        ZEVMBdetach();
        return -1;
    }
}

extern "C" int ProcessData_SS(int iChldSocket, BalPortCfg *plPortCur, char *slClientIp) {
    ReqSettings s;
    s.who = "ProcessData_SS";
    s.read_timeout = plPortCur->Trnovtm;
    s.notice_host2 = false;
    s.notice_empty = false;
    // ServeRequest attaches and detaches the mailbox itself, so the socket is all that is left to
    // release here.
    s.attach = true;
    Request r;
    Outcome o = ServeRequest(iChldSocket, plPortCur, slClientIp, s, r);
    close(iChldSocket);
    switch (o) {
        case Outcome::Answered:
            if (igLogLevel >= 1) {
                KOL_DEBUG("队列[%d]发送报文到[%d]队列成功", plPortCur->mq_id, r.dest);
                kolDebug("交易正常结束 交易成功发送给IP[%s]", slClientIp);
            }
            return 0;
        case Outcome::ReadFail: kolDebugerr("read socket[%s] error", strerror(errno)); return -1;
        case Outcome::EmptyFrame: kolDebugerr("read socket[%d] Msglen = 0", iChldSocket); return -1;
        default: return -1;
    }
}
