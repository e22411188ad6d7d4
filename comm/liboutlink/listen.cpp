// The reply listeners of the asynchronous outbound links: one process per host connection reads
// replies, finds the head of each request in the pairing store by the match key and hands the
// answer to the requester's mailbox (outlink.h has the rules of admission and the time-outs).
//
// Every listener is a trust boundary: a connection is admitted only from the row's host address, and
// its replies pair only with heads saved on the row's own link (OutCommSetLink), so neither an
// outsider nor another host's connection answers a request by guessing its key. At most
// OutCommReplyConns() connection processes run at once; further connections of the host wait in the
// listening queue. The SIGCHLD handler only reaps and counts; the accept loop changes the count with
// SIGCHLD held off and writes the log lines; SIGCHLD and SIGTERM come in only while the loop waits.
#include "outlink.h"

#include "globle_zev30.h"
#include "kolsys.h"
#include "wyn.h"
#include "zevmatch.h"
#include "zevplat.h"
#include "zevsock.h"
#include "zevsys.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t g_conns = 0;      // connection processes running (raised at accept)
volatile sig_atomic_t g_reaped = 0;     // reaped by the handler, not logged yet
volatile sig_atomic_t g_reap_errno = 0; // errno of a reap that found no ended child, not logged yet

MSGHEAD *Head() { return reinterpret_cast<MSGHEAD *>(pgCommArea); }

std::string Text(const char *p, size_t n) { return std::string(p, strnlen(p, n)); }

// SIGCHLD and SIGTERM held off (outside the listener's wait), or let through again (a connection
// process, whose waits SIGTERM must end).
void HoldSignals(bool hold) {
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGCHLD);
    sigaddset(&s, SIGTERM);
    sigprocmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &s, nullptr);
}

// The lines of what the handler did since the last call. SIGCHLD is held off (outside the wait).
void ReportReaped() {
    int n = g_reaped, now = g_conns, err = g_reap_errno;
    g_reaped = 0;
    g_reap_errno = 0;
    for (int i = n - 1; i >= 0; i--) KOL_DEBUG("异步连接，子进程退出，计数器自减[%d]！", now + i);
    if (err != 0) KOL_DEBUG("接收子进程退出失败[%s]", strerror(err));
}

void IgnoreSignals() {
    for (int s : {SIGHUP, SIGINT, SIGALRM, SIGQUIT}) signal(s, SIG_IGN);
}

[[noreturn]] void Listen(const ClientCfgDef &row, char kind, int (*serve)(ClientCfgDef, int)) {
    IgnoreSignals();
    Signal(SIGCHLD, sig_child_al);
    g_conns = 0;
    int ls = TCPServer(row.ans_port);
    if (ls < 0) {
        if (kind == 'F') KOL_DEBUGERR("Tcp_Cli_Srv_AL程序建立TCP监听服务失败");
        else kolDebugerr("%s程序建立TCP监听服务失败", kind == '3' ? "Tcp_Cli_Srv_AS" : "Tcp_Cli_Srv_AL");
        exit(0);
    }
    std::string name = Text(row.MQ_name, sizeof row.MQ_name), host = Text(row.tcp_ip, sizeof row.tcp_ip);
    if (kind == '3') kolDebug("Tcp_Cli_Srv_AS程序建立TCP监听服务成功");
    if (igLogLevel > 0) {
        if (kind == '4') kolDebug("建立监听端口[%d] Server套接字=[%d] 并发数=[%d]", row.ans_port, ls, row.paranum);
        if (kind == '3') kolDebug("建立监听端口[%d] Server套接字=[%d] 并发数=【%d】", row.ans_port, ls, row.paranum);
        if (kind == 'F')
            kolDebug("[%s]启动[%d]端口侦听服务成功 Server套接字=[%d] 并发数=[%d]", name.c_str(), row.ans_port, ls, row.paranum);
    }
    // Every reply of the host is taken: the bound of connection processes at once is a setting of
    // its own, far above the worker count, and a connection beyond it waits in the listening queue
    // until one ends, instead of being closed with its reply unread.
    const int cap = OutCommReplyConns();
    // SIGCHLD and SIGTERM are let through only while the loop waits (ppoll unblocks them and waits in
    // one step), so a connection process that ends at any moment is reaped and logged at once, and a
    // SIGTERM that comes after the look at the stop flag ends the wait instead of being lost before it:
    // the listener then ends, its connection processes hand on what they hold.
    fcntl(ls, F_SETFL, fcntl(ls, F_GETFL) | O_NONBLOCK);
    sigset_t in_wait;
    HoldSignals(true);
    sigprocmask(SIG_SETMASK, nullptr, &in_wait);
    sigdelset(&in_wait, SIGCHLD);
    sigdelset(&in_wait, SIGTERM);
    bool full_logged = false;
    for (;;) {
        ReportReaped();
        if (ZevSockInterrupted()) {
            close(ls);
            exit(0);
        }
        if (ZEV_FAULT("outlink-listen-wait") != 0) raise(SIGSTOP);  // a test holds the window open
        bool full = g_conns >= cap;
        if (full && !full_logged) KOL_DEBUG("应答连接已达上限[%d],新连接在侦听队列中等待", cap);
        full_logged = full;
        pollfd waiting{full ? -1 : ls, POLLIN, 0};
        if (ppoll(&waiting, 1, nullptr, &in_wait) < 0) {
            if (errno == EINTR) continue;
            KOL_DEBUGERR("ppoll failed [%s]", strerror(errno));
            exit(0);
        }
        char peer[64] = "";
        int fd = TCPAccept(ls, peer);
        int err = errno;
        if (fd < 0) {
            // A signal, or a connection the peer gave up before it was taken: the listener goes on.
            if (err == EINTR || err == ECONNABORTED || err == EPROTO || err == EAGAIN || err == EWOULDBLOCK) continue;
            if (kind == 'F') KOL_DEBUGERR("接收连接失败,返回[%d]", fd);
            else if (kind == '4') KOL_DEBUGERR("接收连接失败 Accept返回值：%d", fd);
            else kolDebugerr("接收连接失败 Accept返回值：%d", fd);
            exit(0);
        }
        if (host != peer) {
            KOL_DEBUGERR("非法IP[%s]连接ULVO或[%d]超过最大连接数，连接中断", peer, (int)g_conns + 1);
            close(fd);
            continue;
        }
        g_conns = g_conns + 1;
        if (kind == 'F') kolDebug("ULVO与[%s:%s]建立连接成功", name.c_str(), peer);
        else if (igLogLevel > 1) {
            if (kind == '4') KOL_DEBUG("和IP[%s]建立连接成功", peer);
            else kolDebug("和IP[%s]建立连接成功", peer);
        }
        pid_t pid = fork();
        if (pid < 0) {
            close(fd);
            close(ls);
            if (kind == 'F') KOL_DEBUGERR("fork进程失败，准备关闭Socket链接");
            else kolDebugerr("fork failed\n");
            exit(0);
        }
        if (pid == 0) {
            close(ls);
            HoldSignals(false);
            serve(row, fd);
            close(fd);
            exit(0);
        }
        close(fd);
    }
}

// True when the peer of fd has closed its end (an empty read is waiting).
bool PeerClosed(int fd) {
    char c;
    return recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

enum class Outcome { Delivered, Failed };

// The reply in pgCommArea has its head restored: addresses it to the requester and writes it there,
// or sends the class-60 notice when the step's time is over or the write fails.
Outcome Deliver(const ClientCfgDef &row, char kind, int len) {
    MSGHEAD *h = Head();
    if (igLogLevel > 0) KOL_DEBUG("队列[%d]成功收到[%d]队列的报文", row.MQ_id, h->iDestMQ);
    if (kind == 'F') igTrnid = h->lTrnid;
    h->iBodylen = (short)len;
    short requester = h->iSrcMQ;
    h->iDestMQ = requester;
    h->iSrcMQ = row.MQ_id;
    int type = h->ilType;
    short cls = h->AP_node;
    h->iMsgClass = h->iMsgClass == MSGCLASS_REVERSAL ? MSGCLASS_REVANSWER : MSGCLASS_REQUEST;
    if (igLogLevel > 1) {
        zevDebugmsghead(pgCommArea);
        ZevLinkDump(pgCommArea + iMSGHEADLEN, len, 0);
    }
    auto give_up = [&](int rc, bool late) {
        if (kind == '4' && !late) KOL_DEBUGERR("发送解包报文到[%d]队列失败[%d]!", requester, rc);
        else if (kind == '4') KOL_DEBUGERR("发送解包报文到[%d]队列失败!", requester);
        else kolDebugerr("发送解包报文到[%d]队列失败!", requester);
        long begin = h->lBegintime;
        short src = h->iSrcMQ;
        int trnid = h->lTrnid;
        std::string trncode = Text(h->aTrncode, sizeof h->aTrncode);
        TrnEndSend(MSGCLASS_ROLLBACK, requester, row.MQ_id);
        if (kind == '4')
            KOL_DEBUGERR("时间%ld,渠道%d,交易码%s,流水号%d最后返回失败", begin, src, trncode.c_str(), trnid);
        else
            kolDebugerr("时间%ld,渠道%d,交易码%s,流水号%d最后返回失败", begin, src, trncode.c_str(), trnid);
        return Outcome::Failed;
    };
    if (ZevClockNow() - h->Proc_begin > h->iStepOverTime) return give_up(0, true);
    int rc = ZEVMBwrite(pgCommArea, iMSGHEADLEN + len, requester, igPri, cls, type);
    if (rc != 0) return give_up(rc, false);
    if (igLogLevel > 0)
        KOL_DEBUG("队列[%d]发送报文到[%d]队列成功!prior=[%d],class[%d],type=[%d]", row.MQ_id, requester, igPri, cls,
                  type);
    return Outcome::Delivered;
}

// A reply of kind 'F' that pairs with no request: the outside card system's own key-reset command,
// handed to the link's own mailbox as a request on a fresh head (never the last reply's).
void KeyReset(const ClientCfgDef &row, int len) {
    kolDebug("外卡系统主动发送的重置密钥命令!");
    memset(pgCommArea, 0, iMSGHEADLEN);
    MSGHEAD *h = Head();
    h->iBodylen = (short)len;
    h->iDestMQ = row.MQ_id;
    h->iSrcMQ = row.MQ_id;
    h->iMsgClass = MSGCLASS_STEP;
    int rc = ZEVMBwrite(pgCommArea, iMSGHEADLEN + len, row.MQ_id, igPri, h->AP_node, h->ilType);
    if (rc != 0) kolDebugerr("发送打包报文到[%d]队列失败!", row.MQ_id);
    else if (igLogLevel > 0)
        KOL_DEBUG("队列[%d]发送报文到[%d]队列成功!prior=[%d],class[%d],type=[%d]", row.MQ_id, row.MQ_id, igPri,
                  h->AP_node, h->ilType);
}

// Serves one host connection of kind '3' (one reply), '4' or 'F' (replies until the host closes).
int Serve(const ClientCfgDef &row, int fd, char kind) {
    for (int s : {SIGHUP, SIGCHLD, SIGINT, SIGALRM, SIGQUIT}) signal(s, SIG_IGN);
    OutCommSetLink(&row);  // replies pair with heads saved on this row's link only
    std::string name = Text(row.MQ_name, sizeof row.MQ_name);
    int rc = ZEVMBattach(row.MQ_id);
    if (rc != 0) {
        if (kind == 'F') kolDebugerr("[%s]接出渠道客户端定位[%d]队列出错", name.c_str(), row.MQ_id);
        else kolDebugerr("Tcp_Cli_Srv_AL():定位通讯队列[%d]出错 ret =[%d]!", row.MQ_id, rc);
        return -1;
    }
    char frame = row.comheadtype[0];
    char keykind = kind == 'F' ? row.commtype[0] : frame;
    char commkey[sizeof row.commkey + 1] = {};
    memcpy(commkey, row.commkey, sizeof row.commkey);
    int result = -1;
    for (;;) {
        short len = 0;
        short wait = kind == '3' ? kOutLinkShortWait : kOutLinkIdleSeconds;
        memset(pgCommArea, 0, iMSGHEADLEN);  // no reply is ever read behind another's head
        if (TCPRead(frame, row.msg_maxlen, fd, &len, pgCommArea + iMSGHEADLEN, wait) == -1 || len < 0) {
            if (kind != '3' && !ZevSockInterrupted()) kolDebugerr("read socket[%s] error", strerror(errno));
            break;
        }
        if (len == 0) {
            if (kind == '3' || frame == '0' || PeerClosed(fd)) break;
            if (kind == '4') kolDebug("read socket[%d] Msglen = 0", fd);
            continue;
        }
        pgCommArea[iMSGHEADLEN + len] = '\0';
        Head()->iBodylen = len;
        if (kind == 'F') {
            if (igLogLevel > 0) kolDebug("Process_Cli_Srv_F 读取到长度为[%d]的报文", len);
            if (igLogLevel > 1) ZevLinkDump(pgCommArea + iMSGHEADLEN, len, 0);
            memcpy(pgNewCommArea, pgCommArea, (size_t)iMSGHEADLEN + len + 1);  // the tagged key reads it there
        }
        char key[kZevMatchKeyRoom] = "";
        int k = _FunGetKey(keykind, commkey, key, pgCommArea);
        if (kind == 'F' && k != -1) kolDebug("报文取异步通讯KEY[%s]!", key);
        bool paired = k != -1 && _FunRestoreHead(key, pgCommArea) == 0;
        if (!paired) {
            kolDebugerr("报文取异步通讯KEY失败!");
            ZevLinkDump(pgCommArea + iMSGHEADLEN, len, 0);
            if (kind == 'F' && k != -1) KeyReset(row, len);
            if (kind == '3' || frame == '0') break;
            continue;
        }
        Outcome o = Deliver(row, kind, len);
        if (kind == '3' || frame == '0') {
            result = o == Outcome::Delivered ? 0 : -1;
            break;
        }
    }
    ZEVMBdetach();  // the caller closes the connection
    return result;
}

}  // namespace

extern "C" void sig_child_al(int) {
    int saved = errno;
    int n = 0;
    pid_t p;
    while ((p = waitpid(-1, nullptr, WNOHANG)) > 0) {
        g_conns = g_conns - 1;
        n++;
    }
    if (n > 0) g_reaped = g_reaped + n;
    else g_reap_errno = p < 0 ? errno : ECHILD;
    errno = saved;
}

extern "C" int Process_Cli_Srv_AS(ClientCfgDef row, int sockfd) { return Serve(row, sockfd, '3'); }
extern "C" int Process_Cli_Srv_AL(ClientCfgDef row, int sockfd) { return Serve(row, sockfd, '4'); }
extern "C" int Process_Cli_Srv_F(ClientCfgDef row, int sockfd) { return Serve(row, sockfd, 'F'); }

extern "C" void Tcp_Cli_Srv_AS(ClientCfgDef row) { Listen(row, '3', Process_Cli_Srv_AS); }
extern "C" void Tcp_Cli_Srv_AL(ClientCfgDef row) { Listen(row, '4', Process_Cli_Srv_AL); }
extern "C" void Tcp_Cli_Srv_F(ClientCfgDef row) {
    if (ptrAsCommStart == nullptr) {
        KOL_DEBUGERR("Tcp_Cli_Srv_F: 异步通讯存储区未连接");
        exit(0);
    }
    Listen(row, 'F', Process_Cli_Srv_F);
}
