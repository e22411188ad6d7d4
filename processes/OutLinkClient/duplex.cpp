// The duplex long link (kind '5'): each worker keeps one connection, writes its requests on it and
// forks a reader on the same connection that pairs the replies with the saved heads. The worker
// judges the connection by its reader (the reader ends when the host closes or the read fails), never
// by the socket's readability, and gives a connection up by shutting it down, so that its reader ends
// too: one connection and one reader per worker at any time. Every new connection runs the sign-on
// key exchange before its reader exists, so the exchange's answer is never taken for a reply.
#include "olc.h"

#include "custfun30.h"
#include "globle_zev30.h"
#include "kolsys.h"
#include "outlink.h"
#include "wyn.h"
#include "zevsock.h"
#include "zevsys.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <unistd.h>

namespace olc {
namespace {

constexpr int kIdleCheckSeconds = 5;  // an idle connection is looked at this often

// Hex forms of address as /proc/net/tcp and /proc/net/tcp6 print it.
bool AddressForms(const char *address, std::string &v4, std::string &v6) {
    in_addr a{};
    if (inet_pton(AF_INET, address, &a) != 1) return false;
    char buf[16];
    snprintf(buf, sizeof buf, "%08X", a.s_addr);
    v4 = buf;
    v6 = "0000000000000000FFFF0000" + v4;
    return true;
}

}  // namespace

int CountConnections(const char *address) {
    std::string v4, v6;
    if (!AddressForms(address, v4, v6)) return -1;
    int n = 0;
    for (const char *file : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(file);
        std::string line;
        std::getline(in, line);  // the column titles
        while (std::getline(in, line)) {
            std::istringstream f(line);
            std::string slot, local, remote, state;
            if (!(f >> slot >> local >> remote >> state)) continue;
            if (state != "01") continue;  // ESTABLISHED
            const std::string &want = local.size() > 13 ? v6 : v4;
            auto host = [](const std::string &ep) { return ep.substr(0, ep.find(':')); };
            if (host(local) == want || host(remote) == want) n++;
        }
    }
    return n;
}

namespace {

// The worker's connection and the reader it forked on it. The worker keeps the read end of a pipe
// whose write end only the reader holds: when the reader ends, for whatever reason, the pipe reports
// its end, and the connection is given up. Readability of the socket says nothing here: the host's
// replies arrive on it and are the reader's to take.
struct Link {
    int fd = -1;
    int reader_end = -1;  // read end of the reader's pipe
};

bool ReaderGone(const Link &l) {
    if (l.reader_end < 0) return true;
    pollfd p{l.reader_end, POLLIN, 0};
    return poll(&p, 1, 0) != 0;  // the end of the pipe (or an error): the reader has ended
}

bool SocketFailed(int fd) {
    int err = 0;
    socklen_t len = sizeof err;
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0;
}

bool Broken(const Link &l) { return l.fd < 0 || ReaderGone(l) || SocketFailed(l.fd); }

// Gives the connection up: shut down, so that its reader's read ends and the reader with it.
void GiveUp(Link &l) {
    if (l.fd >= 0) shutdown(l.fd, SHUT_RDWR);
    CloseSock(l.fd);
    if (l.reader_end >= 0) close(l.reader_end);
    l.reader_end = -1;
}

// The connection step: count, connect (every 30 s until it succeeds), the sign-on key exchange on the
// new connection, then its reader. -1 when the reader cannot be forked.
int ConnectStep(const ClientCfgDef &row, Link &l) {
    GiveUp(l);
    for (;;) {
        int count = CountConnections(row.tcp_ip);
        kolDebug("cmd=[%s]", "/proc/net/tcp /proc/net/tcp6 ESTABLISHED");
        kolDebug("Connect Ip=[%s] Connetc Port=[%d] result=[%d]", row.tcp_ip, row.tcp_port, count);
        if (count < 0) {
            KOL_DEBUGERR("接出地址[%s]不是数字地址", row.tcp_ip);
            if (!Pause(kConnectRetrySeconds)) StopNow();
            continue;
        }
        l.fd = Connect(row);
        if (l.fd < 0) {
            if (Stopping()) StopNow();
            KOL_DEBUGERR("TCPConnect Error,Ret =[%d : %s]", errno, strerror(errno));
            if (!Pause(kConnectRetrySeconds)) StopNow();
            continue;
        }
        if (igLogLevel > 1) kolDebug("Connect Ip=[%s] Connetc Port=[%d] Success!", row.tcp_ip, row.tcp_port);
        // Every new connection signs on: the host keys a connection by its own exchange.
        if (count < 1) KOL_DEBUG("新建立第一条连接，需要签到交换密钥");
        else KOL_DEBUG("新建立连接，需要签到交换密钥");
        if (_FunKeyChange(row.comheadtype[0], l.fd) == -1) {
            // The exchange is tried again on a new connection; no request goes out before it.
            KOL_DEBUGERR("签到交换密钥失败,重新建立连接");
            GiveUp(l);
            if (!Pause(kConnectRetrySeconds)) StopNow();
            continue;
        }
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) {
            KOL_DEBUGERR("ProcessMessage_ADL():pipe[%d]出错!", errno);
            GiveUp(l);
            return -1;
        }
        pid_t pid = fork();
        if (pid < 0) {
            KOL_DEBUGERR("ProcessMessage_ADL():FORK[%d]出错!", errno);
            close(ends[0]);
            close(ends[1]);
            GiveUp(l);
            return -1;
        }
        if (pid == 0) {
            close(ends[0]);  // the write end stays open as long as the reader lives
            InstallChildSignals();
            std::string name = std::string(sgDebugFile) + ".Cli_ADL";
            snprintf(sgDebugFile, sizeof sgDebugFile, "%s", name.c_str());
            Process_Cli_Srv_AL(row, l.fd);
            if (!Stopping()) KOL_DEBUGERR("%s", "OutLinkClient异常结束,进程异常退出");
            _exit(0);
        }
        close(ends[1]);
        l.reader_end = ends[0];
        return 0;
    }
}

}  // namespace

int ProcessMessage_ADL(ClientCfgDef row) {
    kolDebug("启动通信时会在此报错误信息，但后续初始化后正常");
    if (Get_OutComm() != 0 && Init_OutComm() != 0) {
        KOL_DEBUGERR("[%s]接出渠道[%d]队列初始化异步报文头共享内存出错", row.MQ_name, row.MQ_id);
        return -1;
    }
    kolDebug("ZEVMBattach[%d],begin...", row.MQ_id);
    if (!Attach(row, "main():定位邮箱[%d]出错")) return -1;
    Link link;
    if (ConnectStep(row, link) != 0) return -1;
    for (;;) {
        if (igLogLevel > 1) kolDebug("[%d]队列开始侦听信息。", row.MQ_id);
        Read r = ReadMessage(row, kIdleCheckSeconds, "ADL 未读到邮箱数据,Continue.......", "SA_SL读取邮箱数据出错[%d]");
        if (r == Read::Redelivered) {
            UnknownFate(row, true, Saf::Any, kHostWriteFailed);
            continue;
        }
        if (r == Read::Timeout) {
            if (!Broken(link)) continue;
            kolDebugerr("连接已断开[%d]", link.fd);
            if (ConnectStep(row, link) != 0) return -1;
            continue;
        }
        if (r != Read::Request) continue;
        MSGHEAD *h = Head();
        SaveHead(row);  // first: a worker killed from here on leaves the head to tell what became of it
        // A connection whose reader ended takes a write or two before it fails: the request waits for
        // a new connection instead of going nowhere. A worker that cannot have one ends, but settles
        // the request first: its end would release it unsent.
        if (Broken(link)) {
            kolDebugerr("连接已断开[%d]", link.fd);
            if (ConnectStep(row, link) != 0) {
                DropSavedHead();
                h->lCode = kConnectFailed;
                Notice(SafStep() ? MSGCLASS_SAFFAILED : MSGCLASS_ROLLBACK, h->iSrcMQ, row);
                LogFailure("无法建立连接,按发送失败处理");
                return -1;
            }
        }
        if (igLogLevel > 1) kolDebug("ConnectType=[%c] DevSrvSocketID=[%d]", row.commtype[0], link.fd);
        if (igLogLevel > 1) kolDebug("Begin to send Mid Msg to Host......");
        if (WriteHost(row, link.fd) != 0) {
            KOL_DEBUGERR("Client write socket[%d] error", link.fd);
            DumpRequest();
            DropSavedHead();  // the reply to a resend of the step pairs with the resend's head
            h->lCode = kHostWriteFailed;
            Notice(SafStep() ? MSGCLASS_SAFFAILED : MSGCLASS_ROLLBACK, h->iSrcMQ, row);
            if (ConnectStep(row, link) != 0) return -1;
            continue;
        }
        Handed();
        if (igLogLevel > 1) kolDebug("TCP write ret=[%d]\nBegin FunTranEnd", 0);
        h->lCode = 0;
        if (SafStep()) Notice(MSGCLASS_SAFSENT, h->iSrcMQ, row);
    }
}

}  // namespace olc
