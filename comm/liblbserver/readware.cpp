// readware.cpp - the connection-limited long server (kind '5'): three acceptors share the listener
// and refuse a connection when more than 20 are established on the port; each connection gets a group
// of Paranum + 1 processes that take turns reading one request each (under a read lock) and then
// handle their requests in parallel. Their answers go out whole, one at a time, under a write lock.
#include "frontreq.h"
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
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

using namespace lbserver;

namespace {

constexpr int kAcceptors = 3;

// An open, already unlinked file under $HOME/run whose descriptor the group shares as a lock.
int LockFile(const char *home, int port, int pid, const char *suffix) {
    char path[4096];
    snprintf(path, sizeof path, "%s/run/lock.bal.%05d.%d%s", home, port, pid, suffix);
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        kolDebugerr("%s(): error=[%d][%s]", "open", errno, strerror(errno));
        return -1;
    }
    unlink(path);
    return fd;
}

int Unlock(void *ctx) { return unlock_fd(*static_cast<int *>(ctx)); }

// lockf(fd, cmd, 0) again after a signal: 0, or -1 after the error line.
int Lockf(int fd, int cmd) {
    while (lockf(fd, cmd, 0) != 0) {
        if (errno == EINTR) continue;
        kolDebugerr("%s(): error=[%d][%s]", "lockf", errno, strerror(errno));
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" int lock_fd(int lockfd) { return Lockf(lockfd, F_LOCK); }

extern "C" int unlock_fd(int lockfd) { return Lockf(lockfd, F_ULOCK); }

extern "C" void Tcp_Srv_AL_ReadWare(BalPortCfg *plCurPort) {
    if (UndelimitedRefused(plCurPort, '5')) exit(1);
    Signal(SIGCHLD, SIG_IGN);  // ended groups are reaped by the system
    signal(SIGQUIT, SIG_IGN);
    signal(SIGTSTP, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
    int listener = TCPServer(plCurPort->dev_port);
    if (listener < 0) {
        kolDebugerr("%s", "后台程序建立TCP监听服务失败");
        exit(0);
    }
    ZevStartReady();
    for (int i = 1; i < kAcceptors; ++i) {
        pid_t p = fork();
        if (p == 0) break;
        if (p < 0) break;
    }
    // The acceptors wake at least once a second (refusal counts are written then) and never wait in
    // accept for a connection another acceptor took.
    NonBlocking(listener);
    for (;;) {
        ZevSockRefusedFlush();
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0) continue;
        char ip[30] = {0};
        int fd = TCPAccept(listener, ip);
        if (fd < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED || errno == EPROTO)
                continue;
            kolDebugerr("接收连接失败 Accept返回值：%d", fd);
            exit(0);
        }
        int n = LbCountEstablished(nullptr, plCurPort->dev_port);
        if (n > LBSERVER_RW_MAX_CONN) {
            close(fd);
            ZevSockRefused("error:长连接个数超过20限制 slClientIp=[%s]", ip);
            continue;
        }
        pid_t pid = fork();
        if (pid == 0) {
            close(listener);
            ProcessData_AL_ReadWare(fd, plCurPort, ip);
            exit(0);
        }
        close(fd);
        if (pid < 0) {
            close(listener);
            kolDebugerr("%s", "fork failed\n");
            exit(0);
        }
    }
}

extern "C" int ProcessData_AL_ReadWare(int iChldSocket, BalPortCfg *plPortCur, char *slClientIp) {
    const char *home = getenv("HOME");
    if (home == nullptr) home = "";
    char dir[4096];
    snprintf(dir, sizeof dir, "%s/run", home);
    mkdir_p(dir);
    int first = getpid();
    int rlock = LockFile(home, plPortCur->dev_port, first, "");
    if (rlock < 0) exit(1);
    int wlock = LockFile(home, plPortCur->dev_port, first, ".w");
    if (wlock < 0) exit(1);
    for (int i = 0; i < plPortCur->Paranum; ++i) {
        pid_t p = fork();
        if (p <= 0) break;
    }
    int rc = ZEVMBattach(plPortCur->mq_id);
    if (rc != 0) {
        kolDebugerr("子进程 pid=%d:定位通讯邮箱[%d]出错 ret =[%d]!", static_cast<int>(getpid()), plPortCur->mq_id, rc);
        close(iChldSocket);
        exit(-1);
    }
    ReqSettings s;
    s.who = "ProcessData_AL_ReadWare";
    s.read_timeout = 0;
    s.clear = Clear::BeforeRead;
    s.balance_host2 = false;
    s.notice_host2 = false;
    s.switch_num = 1;
    s.after_read = Unlock;
    s.ctx = &rlock;
    s.write_lock = wlock;
    for (;;) {
        if (lock_fd(rlock) != 0) {
            close(iChldSocket);
            ZEVMBdetach();
            exit(-1);
        }
        Request r;
        Outcome o = ServeRequest(iChldSocket, plPortCur, slClientIp, s, r);
        switch (o) {
            case Outcome::Answered:
                if (igLogLevel >= 1) kolDebug("TCPwrite return = [%d],交易正常结束", 0);
                continue;
            case Outcome::ReadFail:
                if (igLogLevel >= 2) kolDebug("ProcessData_AL_ReadWare read socket[%s] error", strerror(errno));
                ZEVMBdetach();
                close(iChldSocket);
                return -1;
            case Outcome::EmptyFrame:
                kolDebugerr("pid=%d,read socket[%d]", static_cast<int>(getpid()), iChldSocket);
                ZEVMBdetach();
                close(iChldSocket);
                return -1;
            default:  // this member ends; the others go on with the connection
                ZEVMBdetach();
                close(iChldSocket);
                exit(-1);
        }
    }
}
