// ApLink: the application node's end of the node links. It signs the node in to a front node and to
// its outbound nodes and carries whole platform messages (node frame '9') between them and the
// node's own mailboxes:
//
//   front node  -> route queue (-r)    new requests (11), roll backs (60), end notices (70, 80);
//                                      a new request gets iBegin_MQ_id = -f, so its answer comes back
//   mailbox -f  -> front node          answers and notices for the front ports (12, 22, 70, 80)
//   mailbox -q  -> an outbound node    step and reversal requests (12, 22) for its outbound mailbox
//                                      iOutMQ; the node is the least loaded one that reported the
//                                      channel iOutMQ (700..799) up, else the first linked one
//   outbound    -> route queue (-r)    step and reversal answers (11, 21, 22), roll backs (60),
//                                      store-and-forward notices (92, 93)
//   outbound    -> link statistics     link status reports (40)
//
// Processes (forked by the starter, which becomes a daemon first): one sender per direction (front,
// outbound) reads its mailbox and writes to the links it opened and signed in over; one receiver per
// direction listens on the node's port (ap_InPort for the front node, ap_OutPort for the outbound
// nodes) and admits a connection only from a configured node's address; a message the route queue
// refuses because it is full waits for its room a while (ToRoute) rather than being dropped at once. The starter waits; SIGTERM or
// SIGINT to it ends the receivers and makes each sender sign out before it ends. A sender's handler
// notes the signal and ends its mailbox wait; the sender looks at it before every wait, so it is never
// lost and the sender is gone within a second.
//
// A node that restarts (or loses its link processes) closes the links; it knows nothing of this node
// until this node signs in again, and only then connects back. So a sender looks at each of its links
// before every mailbox wait and before every write: a link its node closed is closed here too and
// opened and signed in anew, tried again once a second while the node does not take it. Meanwhile
// the messages for that node stay in the mailbox (a message read for a link found closed is put back),
// to go out once it is signed in again.
//
// A link whose front node died may have taken answers into its end that the node never read. So the
// front sender keeps every answer it wrote (class 12 or 22 without iEndflag 2) until the front node's
// notice for it (70 delivered, 80 not) has come in through the front receiver, which notes the
// notices in a ring the processes share; when the link breaks, the answers still without a notice go
// back into the mailbox, ahead of the next link. The front node delivers such an answer if its device
// still waits and otherwise sends its undelivered notice; a second copy of an answer the device got
// is reported by the front node as undelivered after its class 70, which the node's work log ignores.
//
// Every link is proved before any frame crosses it (nodelink.h): a sender proves the secret of its
// pair with the front or outbound node and checks that node's proof before it signs in; a receiver's
// link process checks the proof of the node that connects back before it reads a frame, and ends a
// connection that proves nothing within ZEV_LINK_PROOF_WAIT seconds. A receiver keeps at most
// ZEV_LINK_BACK_MAX connections (default 4) from one peer address at a time that have not proved
// anything yet, so idle connections can hold neither processes nor memory; a link that proved no
// longer counts, and a new connection pushes out the oldest unproven one once that has had its turn
// (zevdaemon.h), so the real link back always gets its turn to prove.
//
// Every message from a link loses its aMemo1 and must be this node's (AP_node). Sign-in and sign-out
// carry lBalBegintime = lBegintime: a front node drops every message after the first whose
// lBalBegintime + iTrnOverTime lies in the past, a sign-out included.
#include "zevdaemon.h"

#include "globle_zev30.h"
#include "kol.h"
#include "kolsys.h"
#include "linkcfg.h"
#include "linkmeter.h"
#include "notices.h"
#include "nodelink.h"
#include "nodereg.h"
#include "wyn.h"
#include "zev30.h"
#include "zevplat.h"
#include "zevsock.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <tuple>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct Peer {
    char kind = NODELINK_FRONT;  // or NODELINK_OUT
    short id = 0;
    char ip[21] = "";
    uint16_t port = 0;
    int sock = -1;
    bool failing = false;  // the last attempt failed and was logged: the next failures are not
};

constexpr int kBackMaxDefault = 4;
constexpr int kRouteWaitMs = 5000;  // the longest a message from a link waits for room in the route queue

struct Config {
    short ap_no = 0;
    short front_mq = 0;  // -f
    short out_mq = 0;    // -q
    short route_mq = 0;  // -r
    bool front = false;
    Peer bal;
    std::vector<Peer> outs;
    APCtrl row{};
};

Config g;

MSGHEAD *Head(char *buf) { return reinterpret_cast<MSGHEAD *>(buf); }

bool IsAnswer(const MSGHEAD *h) {
    return (h->iMsgClass == MSGCLASS_STEP || h->iMsgClass == MSGCLASS_REVERSAL) && h->iEndflag != ENDFLAG_PARTIAL;
}

// Sends the sign-in (91) or sign-out (90) over sock; 0 or -1.
int SignMessage(int sock, bool in) {
    std::vector<char> buf(iMSGBUFSIZE, '\0');
    APCtrl row{};
    int rc = in ? APLoginPack(buf.data(), &row, g.ap_no) : APLogoutPack(buf.data(), &row, g.ap_no);
    if (rc != 0) {
        KOL_DEBUGERR("AP[%d]读取节点配置失败[%d]", g.ap_no, rc);
        return -1;
    }
    MSGHEAD *h = Head(buf.data());
    h->lBalBegintime = h->lBegintime;
    return TCPWrite('9', sock, buf.data(), static_cast<short>(iMSGHEADLEN + h->iBodylen));
}

// ZEV_LINK_BACK_MAX: the connections one peer address may hold at a receiver at a time.
int BackMax() {
    long v = 0;
    return ZevNumber(getenv("ZEV_LINK_BACK_MAX"), 1, 64, &v) ? static_cast<int>(v) : kBackMaxDefault;
}

// Connects to p, proves the pair's secret both ways and signs in. A failure is logged once until the
// link comes up again (the sender tries each second).
bool Open(Peer &p) {
    p.sock = TCPConnect(p.ip, p.port);
    if (p.sock < 0) return false;
    NodeLinkPair pair{p.kind, NODELINK_SIGNIN, p.id, g.ap_no};
    char why[256] = "";
    bool proved = NodeLinkProve(p.sock, &pair, why, sizeof why) == 0;
    if (!proved || SignMessage(p.sock, true) != 0) {
        if (!p.failing)
            KOL_DEBUGERR("AP[%d]签到到节点[%d][%s:%d]失败: %s", g.ap_no, p.id, p.ip, p.port,
                         proved ? "sign-in not sent" : why);
        p.failing = true;
        close(p.sock);
        p.sock = -1;
        return false;
    }
    p.failing = false;
    KOL_DEBUG("AP[%d]已签到到节点[%d][%s:%d]", g.ap_no, p.id, p.ip, p.port);
    return true;
}

[[noreturn]] void SignOutAndEnd(std::vector<Peer *> &peers) {
    for (Peer *p : peers) {
        if (p->sock < 0) continue;
        SignMessage(p->sock, false);
        KOL_DEBUG("AP[%d]已从节点[%d]签退", g.ap_no, p->id);
        close(p->sock);
    }
    ZEVMBdetach();
    exit(0);
}

// Closes the link of p when its node closed it; the sender opens and signs in anew on its next pass.
// True when it did.
bool DropClosed(Peer &p) {
    if (p.sock < 0 || !NodeLinkClosed(p.sock)) return false;
    KOL_DEBUGERR("节点[%d][%s:%d]关闭了链路,重新签到", p.id, p.ip, p.port);
    close(p.sock);
    p.sock = -1;
    return true;
}

Peer *Choose(std::vector<Peer *> &peers, const MSGHEAD *h) {
    if (peers.size() > 1 && h->iOutMQ >= LINKMETER_CHNL_BASE && h->iOutMQ < LINKMETER_CHNL_BASE + LINKMETER_CHNLS) {
        short best = LinkMeterSelectNode(h->iOutMQ);
        for (Peer *p : peers)
            if (p->id == best && p->sock >= 0) return p;
    }
    for (Peer *p : peers)
        if (p->sock >= 0) return p;
    return nullptr;
}

// A step for a host that a sender killed before it handed the step in may have written to the
// outbound node: it is never written again (the host could book it twice). It is settled as a link
// whose write failed: lCode 200502 and, to the route queue, class 93 for a store-and-forward step,
// else 60, as the outbound node would answer. The notice and the hand-in of the step are one step.
void Unsent(char *msg) {
    MSGHEAD *h = Head(msg);
    KOL_DEBUGERR("队列[%d]的报文流水号[%d]由已终止的进程读取过,不知是否已发往接出节点,不再发送", g.out_mq, h->lTrnid);
    h->lCode = 200502;
    h->iMsgClass = h->cBusiFlag == '2' ? MSGCLASS_SAFFAILED : MSGCLASS_ROLLBACK;
    h->iBodylen = 0;
    h->iSrcMQ = h->iOutMQ;
    h->iDestMQ = g.route_mq;
    memset(h->aMemo1, 0, sizeof h->aMemo1);
    int rc = Wyn_Write_Ack(msg, iMSGHEADLEN, g.route_mq, 0, 0, 0);
    if (rc != 0) KOL_DEBUGERR("发送报文到[%d]队列失败[%d]", g.route_mq, rc);
}

// A sender: reads mailbox and writes each message to one of peers, signed in first. keep: the
// front sender, which keeps its answers until their notices come (KeptAnswers). SIGTERM and SIGINT
// stop it: the flag, and the end of its mailbox wait, so that it signs out and ends within a second,
// not after its wait (one that came while they were blocked is handled as they are unblocked).
[[noreturn]] void Sender(short mailbox, std::vector<Peer *> peers, const char *suffix, bool keep = false) {
    zevdaemon::DebugFile(suffix);
    zevdaemon::Signals({{SIGTERM, zevdaemon::On::Stop}, {SIGINT, zevdaemon::On::Stop}});
    int rc = ZEVMBattach(mailbox);
    if (rc != 0) {
        KOL_DEBUGERR("ZEVMBattach定位队列[%d]出错返回[%d]", mailbox, rc);
        exit(1);
    }
    // The link statistics choose among several outbound nodes; a single peer needs none.
    if (peers.size() > 1 && LinkMeterGetShm() != 0) exit(1);
    std::vector<char> buf(iMSGBUFSIZE, '\0');
    aplink::KeptAnswers kept;
    for (;;) {
        if (zevdaemon::StopSignal() != 0) SignOutAndEnd(peers);
        bool any = false;
        if (keep) kept.Settle();
        for (Peer *p : peers) {
            if (DropClosed(*p) && keep) kept.Requeue(mailbox);
            if (p->sock < 0 && !Open(*p)) continue;
            any = true;
        }
        if (!any) {
            zevdaemon::PauseUnlessStopped(1000);
            continue;
        }
        short src = 0, pri = 0, cls = 0;
        int type = 0, len = iMAXMSGLEN;
        rc = ZEVMBreadnw(buf.data(), &len, &src, &pri, &cls, &type, 1);
        if (rc == WYN_TIMEOUT) continue;
        if (rc != 0 || len < iMSGHEADLEN) {
            if (rc != 0) KOL_DEBUGERR("读取队列[%d]出错[%d]", mailbox, rc);
            continue;
        }
        MSGHEAD *h = Head(buf.data());
        h->AP_node = g.ap_no;
        if (mailbox == g.out_mq && Wyn_Redelivered() > 0 &&
            (h->iMsgClass == MSGCLASS_STEP || h->iMsgClass == MSGCLASS_REVERSAL)) {
            Unsent(buf.data());
            continue;
        }
        bool broke = false;
        for (Peer *q : peers) broke = DropClosed(*q) || broke;
        Peer *p = Choose(peers, h);
        // Kept before it is written: its notice may come back before the write returns here.
        const bool kept_one = keep && IsAnswer(h);
        if (kept_one) kept.Keep(buf.data(), iMSGHEADLEN + h->iBodylen, pri, cls, type);
        if (p == nullptr || TCPWrite('9', p->sock, buf.data(), static_cast<short>(iMSGHEADLEN + h->iBodylen)) != 0) {
            KOL_DEBUGERR("向节点[%d]发送报文失败,报文放回队列[%d]", p != nullptr ? p->id : 0, mailbox);
            if (p != nullptr) {
                close(p->sock);
                p->sock = -1;
                broke = true;
            }
            if (kept_one) kept.Forget(h);
            // One step with the hand-in of the message read: a kill cannot leave both copies.
            int back = Wyn_Write_Ack(buf.data(), len, mailbox, pri, cls, type);
            if (back != 0) KOL_DEBUGERR("报文放回队列[%d]失败[%d]", mailbox, back);
            if (keep && broke) kept.Requeue(mailbox);
            continue;
        }
        if (keep && broke) kept.Requeue(mailbox);
        Wyn_Ack();
        if (igLogLevel >= 1)
            KOL_DEBUG("队列[%d]的报文class[%d]流水号[%d]发送到节点[%d]成功", mailbox, h->iMsgClass, h->lTrnid, p->id);
    }
}

// Writes msg (len bytes) to the route queue. While the queue is full (the node's route engine is
// behind: a burst, such as the notices a front node's new link sends first) the message waits here,
// and with it the link, whose node's sender waits in its write, at most kRouteWaitMs: a message is
// not dropped while the engine is only slow. *full: the queue was full at the last write; the start
// and the end of a full queue are said once. The write's result.
int ToRoute(const char *msg, int len, bool *full) {
    int rc = ZEVMBwrite(msg, len, g.route_mq, 0, 0, 0);
    if (rc != WYN_EFULL) {
        if (rc == 0 && *full) KOL_DEBUGERR("路由队列[%d]又有空位", g.route_mq);
        if (rc == 0) *full = false;
        return rc;
    }
    if (!*full) KOL_DEBUGERR("路由队列[%d]已满, 报文等待其空位(每个至多[%d]毫秒)", g.route_mq, kRouteWaitMs);
    *full = true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRouteWaitMs);
    while (rc == WYN_EFULL && std::chrono::steady_clock::now() < until) {
        usleep(5000);
        rc = ZEVMBwrite(msg, len, g.route_mq, 0, 0, 0);
    }
    return rc;
}

// One connection of a receiver: every frame of the node goes where its class says.
void Receive(int sock, const char *address, bool front) {
    std::vector<char> buf(iMSGBUFSIZE, '\0');
    bool full = false;  // the route queue was full at the last write
    for (;;) {
        short len = 0;
        int rc = TCPRead('9', 32767, sock, &len, buf.data(), 0);
        if (rc < 0) {
            KOL_DEBUG("节点[%s]的链路结束", address);
            return;
        }
        if (rc == 0) continue;
        MSGHEAD *h = Head(buf.data());
        NodeLinkScrub(buf.data());
        short cls = h->iMsgClass;
        if (h->AP_node != g.ap_no) {
            KOL_DEBUGERR("收到发给AP[%d]的报文,本节点为AP[%d],丢弃", h->AP_node, g.ap_no);
            continue;
        }
        bool route = front ? (cls == 11 || cls == 60 || cls == 70 || cls == 80)
                           : (cls == 11 || cls == 21 || cls == 22 || cls == 60 || cls == 92 || cls == 93);
        if (!front && cls == MSGCLASS_LINKSTATUS) {
            if (LinkMeterUnpack(buf.data()) != 0) KOL_DEBUGERR("节点[%s]的状态报告无效", address);
            continue;
        }
        if (!route) {
            KOL_DEBUGERR("非法报文类型[%d]", cls);
            continue;
        }
        if (front && cls == MSGCLASS_REQUEST) h->iBegin_MQ_id = g.front_mq;
        if (front && (cls == MSGCLASS_FINISHED || cls == MSGCLASS_UNDELIVERED)) aplink::NoteNotice(h);
        rc = ToRoute(buf.data(), iMSGHEADLEN + h->iBodylen, &full);
        if (rc != 0) KOL_DEBUGERR("发送报文到[%d]队列失败[%d]", g.route_mq, rc);
        else if (igLogLevel >= 1)
            KOL_DEBUG("节点[%s]的报文class[%d]流水号[%d]发送到[%d]队列成功", address, cls, h->lTrnid, g.route_mq);
    }
}

// What a receiver serves: its peers, and whether they are the front node (else the outbound nodes).
std::vector<Peer> g_peers;
bool g_front = false;

// A link process of a receiver: the node at address proves the secret of its pair before a frame is
// read; it must be one of the receiver's peers and connect from that peer's address.
[[noreturn]] void Admit(int fd, const char *address) {
    const std::vector<Peer> &peers = g_peers;
    const bool front = g_front;
    NodeLinkPair want{front ? NODELINK_FRONT : NODELINK_OUT, NODELINK_BACK, front ? peers.front().id : short(0),
                      g.ap_no},
        got{};
    char why[256] = "";
    bool ok = NodeLinkCheck(fd, &want, &got, why, sizeof why) == 0;
    if (ok) {
        ok = false;
        for (const Peer &p : peers) ok = ok || (p.id == got.node && strcmp(p.ip, address) == 0);
        if (!ok) snprintf(why, sizeof why, "node [%d] does not link from [%s]", got.node, address);
    }
    if (!ok) {
        ZevSockRefused("来自[%s]的回连链路未通过链路密钥证明,拒绝: %s", address, why);
        close(fd);
        exit(1);
    }
    ZevSockReportProven();  // the link no longer counts among its address's unproven connections
    if (!front && LinkMeterGetShm() != 0) exit(1);
    Receive(fd, address, front);
    close(fd);
    exit(0);
}

// Before a receiver forks: a connection from an address that is not one of its peers' is refused.
std::vector<const char *> g_peer_ips;
bool KnownAddress(const char *address) {
    return NodeLinkKnownAddress(address, g_peer_ips.data(), static_cast<int>(g_peer_ips.size())) != 0;
}

// A receiver: accepts the links of peers on port, one process per link (ended with the receiver), at
// most BackMax() unproven ones at a time from one address. SIGTERM's default action ends it.
[[noreturn]] void Receiver(int ls, std::vector<Peer> peers, bool front, const char *suffix) {
    zevdaemon::DebugFile(suffix);
    zevdaemon::Signals(
        {{SIGTERM, zevdaemon::On::Default}, {SIGINT, zevdaemon::On::Default}, {SIGCHLD, zevdaemon::On::Default}});
    g_peers = std::move(peers);
    g_front = front;
    for (const Peer &peer : g_peers) g_peer_ips.push_back(peer.ip);
    zevdaemon::Acceptor a;
    a.admit = KnownAddress;
    a.serve = Admit;
    a.most_unproven_per_address = BackMax();
    a.end_with_listener = true;
    a.fork_failed = zevdaemon::Err("fork出错[{errno}:{error}],拒绝来自[{address}]的连接 {at}");
    a.too_many = zevdaemon::Err("节点地址[{address}]已有[{held}]个未证明的回连链路(ZEV_LINK_BACK_MAX),拒绝新连接 {at}");
    a.pushed_out =
        zevdaemon::Err("节点地址[{address}]已有[{held}]个未证明的回连链路(ZEV_LINK_BACK_MAX),关闭最早的一个 {at}");
    zevdaemon::AcceptLoop(ls, a);
}

short g_bal = 0;              // -b
std::vector<short> g_outs;    // -o

bool Option(int letter, const char *text) {
    long v = 0;
    switch (letter) {
        case 'a': return ZevNumber(text, 1, 32767, &v) && (g.ap_no = static_cast<short>(v)) > 0;
        case 'b': return ZevNumber(text, 0, 32767, &v) && ((g_bal = static_cast<short>(v)), (g.front = true));
        case 'o': return ZevNumber(text, 1, LINKMETER_NODES, &v) && (g_outs.push_back(static_cast<short>(v)), true);
        case 'f': return ZevNumber(text, 1, 32767, &v) && (g.front_mq = static_cast<short>(v)) > 0;
        case 'q': return ZevNumber(text, 1, 32767, &v) && (g.out_mq = static_cast<short>(v)) > 0;
        case 'r': return ZevNumber(text, 1, 32767, &v) && (g.route_mq = static_cast<short>(v)) > 0;
        default: return false;
    }
}

bool Complete() {
    return g.ap_no > 0 && g.route_mq > 0 && (!g.front || g.front_mq > 0) && (g_outs.empty() || g.out_mq > 0) &&
           (g.front || !g_outs.empty());
}

constexpr zevdaemon::Usage kUsage{"Usage:ApLink -a <节点号> -b <前置节点> -o <接出节点>... -f <前置应答队列> "
                                  "-q <接出请求队列> -r <路由队列> -d <debug文件> -l <日志级别>\n",
                                  1};

// The daemon half (zevdaemon.h): no -n, -l 0, 1 or 2 only.
zevdaemon::Daemon g_daemon{.common = "d:l:h",
                           .options = "a:b:o:f:q:r:",
                           .option = Option,
                           .strict_level = true,
                           .usage = kUsage,
                           .incomplete = kUsage,
                           .debug_name = "ApLink.debug"};

}  // namespace

int main(int argc, char **argv) {
    long v = 0;
    if (ZevNumber(getenv("AP_NODE_ID"), 1, 32767, &v)) g.ap_no = static_cast<short>(v);
    zevdaemon::Parse(g_daemon, argc, argv, Complete);
    zevdaemon::Start(g_daemon);
    if (GetAPInfo(&g.row, g.ap_no) != 0) {
        KOL_DEBUGERR("AP[%d]未配置,ApLink退出", g.ap_no);
        return 1;
    }
    if (g.front) {
        BalDefStruct list{};
        bool found = false;
        if (LoadBalDef(&list) == 0)
            for (int i = 0; i < list.rownum && i < LINKCFG_BAL_ROWS; i++)
                if (list.BalDef[i].ComBal_id == g_bal) {
                    g.bal.id = g_bal;
                    snprintf(g.bal.ip, sizeof g.bal.ip, "%s", list.BalDef[i].ComBal_ip);
                    g.bal.port = list.BalDef[i].ComBal_port;
                    found = true;
                }
        if (!found) {
            KOL_DEBUGERR("前置节点[%d]未配置,ApLink退出", g_bal);
            return 1;
        }
    }
    for (short id : g_outs) {
        OutCommDef row{};
        if (Get_OutDef(id, &row) != 0) {
            KOL_DEBUGERR("接出节点[%d]未配置,ApLink退出", id);
            return 1;
        }
        Peer p;
        p.kind = NODELINK_OUT;
        p.id = id;
        snprintf(p.ip, sizeof p.ip, "%s", row.ComOut_ip);
        p.port = row.ComOut_port;
        g.outs.push_back(p);
    }
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGCHLD);
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    // Both ports listen before anything signs in: a node that signed in connects back at once.
    int front_ls = -1, out_ls = -1;
    for (auto [want, port, ls] : {std::tuple{g.front, g.row.ap_InPort, &front_ls},
                                  std::tuple{!g.outs.empty(), g.row.ap_OutPort, &out_ls}}) {
        if (!want) continue;
        *ls = TCPServer(port);
        if (*ls < 0) {
            KOL_DEBUGERR("TCPServer启动侦听[%d]端口失败[%d][%s]", port, errno, strerror(errno));
            return 1;
        }
    }
    // The ring of the front node's notices, shared by the front receivers and the front sender.
    if (!aplink::MakeRing()) return 1;
    std::vector<pid_t> kids;
    auto spawn = [&](auto role) {
        pid_t pid = fork();
        if (pid == 0) role();
        if (pid > 0) kids.push_back(pid);
    };
    std::vector<Peer *> outp;
    for (Peer &p : g.outs) outp.push_back(&p);
    if (g.front) {
        spawn([&] { close(out_ls); Receiver(front_ls, {g.bal}, true, ".FrontIn"); });
        spawn([&] { close(front_ls); close(out_ls); std::vector<Peer *> one{&g.bal}; Sender(g.front_mq, one, ".FrontOut", true); });
    }
    if (!g.outs.empty()) {
        spawn([&] { close(front_ls); Receiver(out_ls, g.outs, false, ".OutIn"); });
        spawn([&] { close(front_ls); close(out_ls); Sender(g.out_mq, outp, ".OutOut"); });
    }
    if (front_ls >= 0) close(front_ls);
    if (out_ls >= 0) close(out_ls);
    KOL_DEBUG("ApLink AP[%d]启动成功", g.ap_no);
    ZevStartReady();
    for (;;) {
        int sig = sigwaitinfo(&stop, nullptr);
        if (sig == SIGCHLD) {
            int status = 0;
            for (pid_t pid; (pid = waitpid(-1, &status, WNOHANG)) > 0;) {
                char how[64];
                KOL_DEBUGERR("ApLink子进程[%d]结束: %s", pid, ZevEndText(status, how, sizeof how));
            }
            continue;
        }
        if (sig != SIGTERM && sig != SIGINT) continue;
        for (pid_t pid : kids) kill(pid, SIGTERM);
        for (pid_t pid : kids) waitpid(pid, nullptr, 0);
        KOL_DEBUG("ApLink AP[%d]结束", g.ap_no);
        return 0;
    }
}
