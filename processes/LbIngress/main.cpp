// LbIngress: joins a front node to its application nodes. It makes the front node's shared state at
// every start and listens on the node's port; per application node that signs in, a link server
// delivers what the node sends (answers and notices for the front ports) and a forwarder connects
// back to the node and sends it what the front servers put into the node's mailbox ap_mq.
//
// The link is a trust boundary (nodelink.h): before any frame the node proves that it holds the
// secret of its pair with this front node, and this node proves it back; the forwarder's link back
// is proved the same way before anything is sent over it. The node signs in only with the number it
// proved, from its configured address and with the configured numbers; every later message must be
// the node's own (AP_node), loses its aMemo1, may name only a front-port mailbox in iComMQ and only a
// plain file name as its log file, and is not delivered once its time limit (lBalBegintime +
// iTrnOverTime) has passed (below). A sign-out, like the loss of the link, signs the node out (unless the node signed in
// anew over a newer link meanwhile) and ends both processes of the link. A sign-in over a new link
// ends the node's older link (SIGTERM to its link server, which ends its forwarder): a node has one
// live link here. A message the forwarder cannot hand to the node (its link back closed or broken)
// goes back into the node's mailbox, for its next link, and the forwarder ends the node's own link
// with it: the node is signed out and signs in anew, instead of staying chosen with nobody to carry
// its requests.
//
// An answer of the node that cannot reach its device goes back to the node as the transaction's
// undelivered notice (class 80), never dropped in silence: one that comes after its time limit (the
// front server's wait is over), and one that the port mailbox refuses. The sweeper, a process of its
// own, removes from the synchronous ports' mailboxes the answers no server took (their server's wait
// ended or their server died) and sends their notices the same way (Bal_Sweep_Port); an answer for
// such a port that comes after its time limit goes there too, so that its notice follows any notice
// of the same transaction that a front server left there for the sweeper to send on.
//
// The forwarder keeps every notice it sent (roll backs, end notices, undelivered notices) for a while
// after the node's end took it (notices.h), since a link whose node died may have taken them without
// the node ever reading them. When the link back breaks or the link ends, a request at hand goes back
// into the mailbox and the notices (with one at hand) go on to the node's next link (its notice file),
// whose forwarder sends them before anything of the mailbox: they never take the room of the mailbox
// from the front servers. A forwarder whose node stopped reading waits for room in the link, not past
// its SIGTERM. A link that ends waits for its forwarder to have handed them on before it signs the node
// out, and a node's new link waits for its old one to have ended before it carries anything: a notice
// handed on is ahead of whatever the new link brings about, such as the undelivered notice of a second
// copy of an answer the device got.
#include "zevdaemon.h"

#include "globle_zev30.h"
#include "kol.h"
#include "kolsys.h"
#include "frontsrv.h"
#include "lbserver.h"
#include "nodelink.h"
#include "nodereg.h"
#include "notices.h"
#include "wyn.h"
#include "zev30.h"
#include "zevplat.h"
#include "zevsock.h"
#include "zevsys.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <poll.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

char p_name[33] = "";
char srv_apno[10] = "";

namespace {

constexpr short kMonitorMq = 16;  // trace copies
constexpr short kTraceDest = 19;
constexpr short kSignInWait = 50; // seconds a new link has to sign in
constexpr int kSweepPass = 2;     // seconds between two sweeps of the front ports' mailboxes
constexpr int kEndWaitMs = 5000;  // a link's end waits this long at most for its forwarder, a new link for the old one

MSGHEAD *Head() { return reinterpret_cast<MSGHEAD *>(pgCommArea); }
int MsgLen() { return iMSGHEADLEN + Head()->iBodylen; }

int g_link = -1;    // in a forwarder: the node's own link (never read here), ended with the link back
short g_group = -1; // WYN_GROUP_ID, -1 when unset: trace copies then go to the own group

// The head, and the body when it is a run of tagged fields: a device's own record (a new request of a
// front port) has no field names to mask a PIN block or a key by, so only its length is shown.
void Dump() {
    zevDebugmsghead(pgCommArea);
    zevDebugbody(pgCommArea, 0);
}

// The front port of this node whose mailbox mailbox is, nullptr when none.
const BalPortCfg *PortOf(short mailbox) {
    int rows = ptrBalPortStruct->rownum;
    if (rows < 0 || rows > LINKCFG_PORT_ROWS) rows = LINKCFG_PORT_ROWS;
    for (int i = 0; i < rows; i++)
        if (mailbox > 0 && ptrBalPortStruct->PortCfg[i].mq_id == mailbox) return &ptrBalPortStruct->PortCfg[i];
    return nullptr;
}

// Waits until the process pid has ended, at most ms milliseconds; true when it has.
bool WaitGone(pid_t pid, int ms) {
    for (int waited = 0; kill(pid, 0) == 0 || errno != ESRCH; waited += 10) {
        if (waited >= ms) return false;
        usleep(10000);
    }
    return true;
}

// An answer of the node: class 12 or 22 without iEndflag 2, what a front server sends a notice for.
bool IsAnswer(const MSGHEAD *h) {
    return (h->iMsgClass == MSGCLASS_STEP || h->iMsgClass == MSGCLASS_REVERSAL) && h->iEndflag != ENDFLAG_PARTIAL;
}

// The node's answer in pgCommArea cannot reach its device: it goes back as the transaction's
// undelivered notice (class 80, the head alone) through the node's mailbox, which the forwarder passes
// on; written with the answer's own selection values, as a front server's notice is.
void NotDelivered(short ap_mq, const char *why) {
    MSGHEAD *h = Head();
    char code[sizeof h->aTrncode + 1] = {0};
    memcpy(code, h->aTrncode, sizeof h->aTrncode);
    KOL_DEBUGERR("交易[%d]交易码[%s]的应答无法送达设备(%s), 向AP发未送达通知", h->lTrnid, code, why);
    igPri = h->ilPri;
    igClass = h->ilClass;
    igType = h->ilType;
    TrnEndSend(MSGCLASS_UNDELIVERED, ap_mq, ap_mq);
}

// The node's answer in pgCommArea came after its time limit: for a port whose mailbox the sweeper
// looks at, it goes there as a timely one does (the sweeper reports it); true when it went.
bool ToSweeper(short ap_mq) {
    MSGHEAD *h = Head();
    const BalPortCfg *port = PortOf(h->iComMQ);
    if (Bal_Port_Swept(port) == 0) return false;
    h->iSrcMQ = ap_mq;
    h->iDestMQ = h->iComMQ;
    return ZEVMBwrite(pgCommArea, MsgLen(), h->iComMQ, h->ilPri, h->ilClass, h->ilType) == 0;
}

// The link ends: the message in pgCommArea (len bytes, read from the mailbox; 0 none) did not go out.
// A notice goes on to the node's next link with the notices the node may not have read (NoticeKeep;
// handed in once it is there: a kill in between leaves a second copy, which the node takes without
// harm), anything else back into the mailbox, in one step with its hand-in.
void HandBack(const APCtrl &node, int len, lbingress::NoticeKeep &keep) {
    if (len > 0 && lbingress::IsNotice(Head())) {
        keep.Unsent(pgCommArea, len, igPri, igClass, igType);
        keep.HandOn();
        Wyn_Ack();
        return;
    }
    if (len > 0) {
        int back = Wyn_Write_Ack(pgCommArea, len, node.ap_mq, igPri, igClass, igType);  // one step: never two copies
        if (back != 0) KOL_DEBUGERR("报文放回队列[%d]失败[%d]", node.ap_mq, back);
        else KOL_DEBUGERR("报文放回队列[%d]", node.ap_mq);
    }
    keep.HandOn();
}

// The link back to the node broke (gone: its node closed it): what did not go out goes back
// (HandBack), and the node's own link ends too, so that its link server signs it out and the node
// signs in anew instead of staying chosen with nobody to carry its requests.
[[noreturn]] void LinkBackBroken(int sock, const APCtrl &node, const char *address, bool gone, int len,
                                 lbingress::NoticeKeep &keep) {
    if (gone) KOL_DEBUGERR("AP[%d]已关闭链路[%s]", node.ap_no, address);
    else KOL_DEBUGERR("TCPWrite出错返回[%d] socket[%d] Type[%d]\n", -1, sock, igType);
    Dump();
    HandBack(node, len, keep);
    if (g_link >= 0) shutdown(g_link, SHUT_RDWR);
    close(sock);
    ZEVMBdetach();
    exit(0);
}

// SIGTERM came to the forwarder (the end of the link): what did not go out goes back (HandBack).
[[noreturn]] void EndAsked(int sock, const APCtrl &node, int len, lbingress::NoticeKeep &keep) {
    KOL_DEBUG("%s[%s]", "收到信号", "SIGTERM");
    HandBack(node, len, keep);
    close(sock);
    Wyn_Detach();
    exit(0);
}

// The forwarder: sends the node what the front servers put into its mailbox ap_mq.
int LbIngress_Cli_AL(const char *address, APCtrl node) {
    NodeLinkWatchTerm();
    KOL_DEBUG("BAL[%d]连接到AP[%d][%s]的[%d]端口", ptrBalComm->ComBal_id, node.ap_no, address, node.ap_InPort);
    int rc = ZEVMBattach(node.ap_mq);
    if (rc != 0) {
        KOL_DEBUGERR("ZEVMBattach定位队列[%d]出错返回[%d]", node.ap_mq, rc);
        return -1;
    }
    int sock = TCPConnect(const_cast<char *>(address), node.ap_InPort);
    if (sock < 0) {
        KOL_DEBUGERR("BAL连接到AP[%s]的[%d]端口失败[%d : %s]请检查BAL的配置", address, node.ap_InPort, errno,
                     strerror(errno));
        ZEVMBdetach();
        return -1;
    }
    // Nothing goes to an end that does not prove the pair's secret. The node's own link ends with
    // it: the node signs in anew, instead of staying chosen with nobody to carry its requests.
    NodeLinkPair pair{NODELINK_FRONT, NODELINK_BACK, ptrBalComm->ComBal_id, node.ap_no};
    char why[256];
    if (NodeLinkProve(sock, &pair, why, sizeof why) != 0) {
        KOL_DEBUGERR("AP[%d][%s]的[%d]端口未通过链路密钥证明,结束链路: %s", node.ap_no, address, node.ap_InPort, why);
        if (g_link >= 0) shutdown(g_link, SHUT_RDWR);
        close(sock);
        ZEVMBdetach();
        exit(0);
    }
    lbingress::NoticeKeep keep(node.ap_no, node.ap_mq, g_group);
    bool waiting = false;
    for (;;) {
        if (NodeLinkTermAsked()) EndAsked(sock, node, 0, keep);
        keep.Look(sock);
        // What earlier links of the node handed on goes out first, ahead of anything of the mailbox.
        keep.TakeOver();
        if (keep.HasTaken()) {
            const lbingress::Notice &n = keep.NextTaken();
            const int len = static_cast<int>(n.msg.size());
            memcpy(pgCommArea, n.msg.data(), n.msg.size());
            igPri = n.pri;
            igClass = n.cls;
            igType = n.type;
            bool gone = NodeLinkClosed(sock) != 0;
            if (!gone && !NodeLinkWaitRoom(sock)) EndAsked(sock, node, 0, keep);
            if (gone || TCPWrite('9', sock, pgCommArea, static_cast<short>(len)) != 0)
                LinkBackBroken(sock, node, address, gone, 0, keep);
            keep.SentTaken(len);
            continue;
        }
        if (igLogLevel >= 2 && !waiting) KOL_DEBUG("BAL开始侦听[%d]队列的信息。", node.ap_mq);
        waiting = true;
        igPri = 0;
        igClass = 0;
        igType = 0;
        short src = 0;
        int len = iMAXMSGLEN;
        rc = ZEVMBreadnw(pgCommArea, &len, &src, &igPri, &igClass, &igType, 1);
        if (rc == WYN_TIMEOUT) continue;
        waiting = false;
        if (rc != 0) {
            KOL_DEBUGERR("SA_SL读取队列数据出错[%d]", rc);
            sleep(1);
            continue;
        }
        if (len < iMSGHEADLEN) {
            KOL_DEBUG("%s", "LBINGRESS Client 未读到队列数据,Continue.......");
            continue;
        }
        MSGHEAD *h = Head();
        igTrnid = h->lTrnid;
        if (igLogLevel >= 1)
            KOL_DEBUG("队列[%d]成功收到[%d]队列的报文,prior[%d],class[%d],type[%d]", node.ap_mq, src, igPri, igClass,
                      igType);
        if (igLogLevel >= 2) Dump();
        short cls = h->iMsgClass;
        if (cls == 90) continue;
        if (cls != 11 && cls != 60 && cls != 70 && cls != 80) {
            KOL_DEBUGERR("报文类型不对!mb_src=[%d]", h->iSrcMQ);
            continue;
        }
        // A node that went away (its link program killed or restarted) has closed the link back; the
        // first write into it would still succeed and the message be lost. The message goes back into
        // the mailbox, for this node's next link once it signs in again.
        bool gone = NodeLinkClosed(sock) != 0;
        if (!gone && !NodeLinkWaitRoom(sock)) EndAsked(sock, node, len, keep);
        if (gone || TCPWrite('9', sock, pgCommArea, static_cast<short>(MsgLen())) != 0)
            LinkBackBroken(sock, node, address, gone, len, keep);
        Wyn_Ack();
        keep.Wrote(pgCommArea, MsgLen(), igPri, igClass, igType);
        short ap_node = h->AP_node;
        if (igLogLevel >= 1) KOL_DEBUG("队列[%d]发送报文到[%d]队列成功", h->iDestMQ, kTraceDest);
        if (h->iTraceFlag == 1) {
            long sec = 0, usec = 0;
            GetTimess(&sec, &usec);
            h->iSrcMQ = h->iDestMQ;
            h->iDestMQ = kTraceDest;
            h->iMsgClass = 94;
            h->iCostTime = static_cast<int>(static_cast<uint32_t>((sec - h->iInModuleTime) * 1000000 + (usec - h->iInModulemmTime)));
            int prc = g_group >= 0
                          ? Wyn_Put_Msg(pgCommArea, iMSGHEADLEN, 2, kMonitorMq, g_group, igPri, igClass, igType, 0)
                          : (ZEVMBwrite(pgCommArea, iMSGHEADLEN, kMonitorMq, igPri, igClass, igType) == 0 ? WYN_DELIVERED : -1);
            if (prc != WYN_DELIVERED) KOL_DEBUGERR("Wyn_Put_Msg到[%d]队列出错返回[%d]", kMonitorMq, prc);
        }
        if (igLogLevel >= 1)
            KOL_DEBUG("交易报文从BAL[%d]发送到AP[%d]成功!", ptrBalComm->ComBal_id, ap_node);
    }
}

// The node's current link: which link server signed the node in last (nodelink.h), in a file beside
// the front node's control block. Sign-in and sign-out run under its lock, so a link's end signs its
// node out only while it is still the node's current link, and a sign-in over a new link ends the
// node's older one. Without the file (no ZEV_DIR, say) every end signs the node out.
class CurrentLink {
public:
    CurrentLink() : fd_(NodeLinkCurrentOpen(Path().empty() ? nullptr : Path().c_str())) {}
    ~CurrentLink() { NodeLinkCurrentClose(fd_); }
    CurrentLink(const CurrentLink &) = delete;
    CurrentLink &operator=(const CurrentLink &) = delete;

    bool Mine(short ap_no) const { return NodeLinkCurrentMine(fd_, ap_no) != 0; }
    pid_t Take(short ap_no) const { return NodeLinkCurrentTake(fd_, ap_no); }
    void Drop(short ap_no) const { NodeLinkCurrentDrop(fd_, ap_no); }
    static std::string Path() {
        const char *dir = getenv("ZEV_DIR");
        return dir != nullptr ? std::string(dir) + "/etc/BalComm/ApLinks" : std::string();
    }

private:
    int fd_;
};

// Registers the node of the sign-in in msg and makes this link its current one; APNodeLogin's result.
// *older: the node's older link server that this sign-in ends (0 none).
int LinkLogin(char *msg, APCtrl *node, pid_t *older = nullptr) {
    CurrentLink link;
    int rc = APNodeLogin(msg, node);
    pid_t old = rc == 0 ? link.Take(reinterpret_cast<const MSGHEAD *>(msg)->AP_node) : 0;
    if (older != nullptr) *older = old;
    return rc;
}

// Signs the node out, unless a newer link of the node signed it in since this one did.
void LinkLogout(short ap_no) {
    CurrentLink link;
    if (link.Mine(ap_no)) {
        APNodeLogout(ap_no);
        link.Drop(ap_no);
    } else {
        KOL_DEBUG("AP[%d]已由新链路签到,本链路结束不签退", ap_no);
    }
}

// Ends the link: the forwarder stopped (it hands the notices it kept on to the node's next link), then
// the node signed out (while this is its current link), the mailbox detached, the socket closed.
void EndLink(int sock, short ap_no, pid_t forwarder) {
    shutdown(sock, SHUT_RDWR);  // the forwarder holds the link too, until its SIGTERM
    kill(forwarder, SIGTERM);
    if (!WaitGone(forwarder, kEndWaitMs)) KOL_DEBUGERR("AP[%d]链路的转发进程[%d]未及时结束", ap_no, forwarder);
    LinkLogout(ap_no);
    ZEVMBdetach();
    close(sock);
}

// The link server of one application node.
int LbIngress_Srv(int sock, const char *address) {
    NodeLinkWatchTerm();  // SIGTERM (a newer link of the node, or the end of the program) ends the link
    // First the proof of the pair's secret, within a few seconds: a connection that proves nothing is
    // closed before a frame is read, and the table is not touched.
    NodeLinkPair want{NODELINK_FRONT, NODELINK_SIGNIN, ptrBalComm->ComBal_id, 0}, proven{};
    if (NodeLinkProven(sock, address, &want, &proven) != 0) {
        close(sock);
        exit(1);
    }
    short len = 0;
    // A link that does not sign in within its time is closed: nobody holds a process for nothing.
    int rc = TCPRead('9', 32767, sock, &len, pgCommArea, kSignInWait);
    if (rc == -1) {
        KOL_DEBUGERR("TCPRead出错返回[%d]错误信息[%d:%s] 对端[%s]", rc, errno, strerror(errno), address);
        close(sock);
        return -1;
    }
    if (igLogLevel >= 2) Dump();
    if (rc == 0 || Head()->iMsgClass != 91) {
        close(sock);
        KOL_DEBUGERR("APNodeLogin报文类型[%d]不正确,进程退出", rc == 0 ? 0 : Head()->iMsgClass);
        exit(1);
    }
    APCtrl conf{}, node{};
    if (NodeLinkSignIn(pgCommArea, address, &proven, &conf, "进程退出") != 0) {
        close(sock);
        exit(1);
    }
    pid_t older = 0;
    if (LinkLogin(pgCommArea, &node, &older) != 0) {
        close(sock);
        KOL_DEBUGERR("AP[%d]签到失败,节点表已满,进程退出", conf.ap_no);
        exit(1);
    }
    KOL_DEBUG("Bal[%d]接收到AP[%d]发送的签到报文", ptrBalComm->ComBal_id, node.ap_no);
    // The older link's forwarder hands what it kept on first (to this link's forwarder).
    if (older > 0 && !WaitGone(older, 2 * kEndWaitMs))
        KOL_DEBUGERR("AP[%d]的旧链路进程[%d]未及时结束", node.ap_no, older);
    zevdaemon::DebugFile("");
    pid_t forwarder = fork();
    if (forwarder == 0) {
        g_link = sock;
        zevdaemon::DebugFile(".Cli_AL");
        LbIngress_Cli_AL(address, node);
        KOL_DEBUGERR("%s", "LbIngress_Cli_AL异常退出,进程退出");
        exit(1);
    }
    if (forwarder < 0) {
        KOL_DEBUGERR("LbIngress_Srv,Fork进程出错[%d:%s]", errno, strerror(errno));
        LinkLogout(node.ap_no);
        exit(1);
    }
    zevdaemon::DebugSuffix(".Srv_AL");
    char own[sizeof sgDebugFile];
    snprintf(own, sizeof own, "%s", sgDebugFile);
    rc = ZEVMBattach(node.ap_mq);
    if (rc != 0) {
        KOL_DEBUGERR("Tcp_Cli_Srv_AL定位通讯队列[%d]出错返回[%d]!", node.ap_mq, rc);
        EndLink(sock, node.ap_no, forwarder);
        return -1;
    }
    for (;;) {
        if (NodeLinkWaitFrame(sock) == 0) {
            snprintf(sgDebugFile, sizeof sgDebugFile, "%s", own);
            KOL_DEBUG("%s[%s],AP[%d]的链路结束", "收到信号", "SIGTERM", node.ap_no);
            EndLink(sock, node.ap_no, forwarder);
            return -1;
        }
        rc = TCPRead('9', 32767, sock, &len, pgCommArea, 0);
        if (rc == -1) {
            snprintf(sgDebugFile, sizeof sgDebugFile, "%s", own);
            KOL_DEBUGERR("TCPRead出错返回[%d]错误信息[%d:%s] 对端[%s]", rc, errno, strerror(errno), address);
            EndLink(sock, node.ap_no, forwarder);
            return -1;
        }
        if (rc == 0) {
            KOL_DEBUG("[%s]TCPRead长度为0", "LbIngress_Srv");
            continue;
        }
        MSGHEAD *h = Head();
        NodeLinkScrub(pgCommArea);
        igTrnid = h->lTrnid;
        igSwitch_mq = h->switch_mq;
        igLogLevel = h->iLogLevel;
        short cls = h->iMsgClass;
        if (h->iLogFlag == 1 || cls == 91 || cls == 90 || cls == 10 || cls == 50) snprintf(sgDebugFile, sizeof sgDebugFile, "%s", own);
        else NodeLinkLogFile(h, own);
        KOL_DEBUG("BAL[%d]队列[%d]接收到AP[%d]队列[%d]发送的信息", ptrBalComm->ComBal_id, node.ap_mq, h->AP_node,
                  h->iDestMQ);
        if (h->AP_node != node.ap_no) {
            KOL_DEBUGERR("AP[%d]的链路上收到AP[%d]的报文,丢弃", node.ap_no, h->AP_node);
            continue;
        }
        if (h->lBalBegintime + h->iTrnOverTime < time(nullptr)) {
            KOL_DEBUGERR("BAL[%d]接收到AP[%d]发送的信息时交易已经超时", ptrBalComm->ComBal_id, h->AP_node);
            Dump();
            // The front server's wait is over: its device will never get this answer. The sweeper
            // reports one for a swept port, behind any notice of its transaction waiting there.
            if (IsAnswer(h) && !ToSweeper(node.ap_mq)) NotDelivered(node.ap_mq, "超时");
            continue;
        }
        if (igLogLevel >= 2) zevDebugbody(pgCommArea, 0);
        if (h->iTraceFlag == 1) GetTimess(&h->iInModuleTime, &h->iInModulemmTime);
        switch (cls) {
            case 12: case 22: case 70: case 80: {
                igPri = h->ilPri;
                igClass = h->ilClass;
                igType = h->ilType;
                h->iSrcMQ = node.ap_mq;
                h->iDestMQ = h->iComMQ;
                if (igLogLevel == 2) {
                    KOL_DEBUG("test for");
                    Dump();
                }
                int wrc = -1;
                if (PortOf(h->iDestMQ) != nullptr) wrc = ZEVMBwrite(pgCommArea, MsgLen(), h->iDestMQ, igPri, igClass, igType);
                else KOL_DEBUGERR("AP[%d]报文的前置队列[%d]不是本节点的端口队列,拒绝", node.ap_no, h->iDestMQ);
                if (wrc != 0) {
                    KOL_DEBUGERR("发送解包报文到[%d]队列失败[%d]", h->iDestMQ, wrc);
                    // A finished transaction's answer cannot be rolled back any more: the node hears
                    // that its device did not get it. Anything else is rolled back.
                    if (IsAnswer(h)) NotDelivered(node.ap_mq, "端口队列拒收");
                    else TrnEndSend(60, node.ap_mq, node.ap_mq);
                    KOL_DEBUGERR("时间%ld,渠道%d,交易码%s,流水号%d最后返回失败", h->lBegintime, h->iSrcMQ, h->aTrncode,
                                 h->lTrnid);
                } else {
                    KOL_DEBUG("队列[%d]发送报文到[%d]队列成功!prior=[%d],class[%d],type=[%d]", node.ap_mq, h->iDestMQ,
                              igPri, igClass, igType);
                }
                break;
            }
            case 91: {
                KOL_DEBUG("Bal[%d]接收到AP的签到报文 ilClass=[%d]", ptrBalComm->ComBal_id, h->ilClass);
                APCtrl again{};
                if (NodeLinkAdmit(pgCommArea, address, &again) == 0) LinkLogin(pgCommArea, nullptr);
                break;
            }
            case 90:
                KOL_DEBUG("Bal[%d]接收到AP的签到报文 ilClass=[%d]", ptrBalComm->ComBal_id, h->ilClass);
                KOL_DEBUG("AP[%d]签退,链路结束", node.ap_no);
                EndLink(sock, node.ap_no, forwarder);
                exit(0);
            case 50: break;
            default: KOL_DEBUGERR("非法报文类型[%d]", cls); break;
        }
    }
}

// The sweeper: a process of its own that sweeps the front ports' mailboxes every kSweepPass seconds
// (Bal_Sweep_Port) and ends with the program.
void StartSweeper() {
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) KOL_DEBUGERR("LbIngress,清理进程fork出错[%d][%s]", errno, strerror(errno));
    if (pid != 0) return;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) exit(0);
    zevdaemon::DebugSuffix(".Sweep");
    KOL_DEBUG("BAL[%d]端口队列清理进程启动", ptrBalComm->ComBal_id);
    for (;;) {
        int rows = ptrBalPortStruct->rownum;
        if (rows < 0 || rows > LINKCFG_PORT_ROWS) rows = LINKCFG_PORT_ROWS;
        for (int i = 0; i < rows; i++) Bal_Sweep_Port(&ptrBalPortStruct->PortCfg[i]);
        sleep(kSweepPass);
    }
}

void Serve(int fd, const char *address) {
    LbIngress_Srv(fd, address);
    close(fd);
    KOL_DEBUG("%s", "LbIngress_Srv子进程异常退出");
}

// The daemon half (zevdaemon.h): -u removes the front node's shared state.
zevdaemon::Daemon g_daemon{.usage = {"Usage:程序名称  -d <debug文件> -l <日志级别> -h<help>\n", -1},
                           .remove = [] { Del_BalComm(); },
                           .signals = {{SIGCHLD, zevdaemon::On::Ignore}, {SIGALRM, zevdaemon::On::Ignore}}};

// A link server per connection from a node's address (a stranger's is closed at once); an address holds
// a few that have not proved who they are.
const zevdaemon::Acceptor kListener{
    .admit = [](const char *address) { return NodeLinkKnownNode(address) != 0; },
    .serve = Serve,
    .most_unproven_per_address = zevdaemon::kUnprovenPerAddress,
    .accept_failed = zevdaemon::Err("Bal TCPAccept Ret[{rc}] error[{errno}][{error}] {at}"),
    .fork_failed = zevdaemon::Err("LbIngress,fork出错, 资源不足[{errno}][{error}] {at}")};

}  // namespace

int main(int argc, char **argv) {
    zevdaemon::Parse(g_daemon, argc, argv);
    snprintf(p_name, sizeof p_name, "%s", zevdaemon::NameOption());
    zevdaemon::Start(g_daemon);
    const char *ap = getenv("AP_NODE_ID");
    snprintf(srv_apno, sizeof srv_apno, "%.9s", ap != nullptr ? ap : "");
    const char *group = getenv("WYN_GROUP_ID");
    if (group != nullptr && *group != '\0') g_group = static_cast<short>(atoi(group));
    zevdaemon::DebugFile(".Srv_AL");
    KOL_DEBUG("BAL正在启动Init_BalComm信息");
    if (Init_BalComm() != 0) {
        KOL_DEBUGERR("%s", "获得BAL对应共享内存出错");
        return -1;
    }
    if (!CurrentLink::Path().empty())  // the node table is empty again: every node signs in anew
        NodeLinkCurrentReset(CurrentLink::Path().c_str());
    KOL_DEBUG("BAL[%d]正在启动进程[%s],进程日志级别为[%d]", ptrBalComm->ComBal_id, zevdaemon::DebugBase().c_str(),
              igLogLevel);
    KOL_DEBUG("BAL[%d]获取共享内存成功过,启动[%d]端口进行侦听", ptrBalComm->ComBal_id, ptrBalComm->ComBal_port);
    int ls = TCPServer(ptrBalComm->ComBal_port);
    if (ls < 0) {
        KOL_DEBUGERR("TCPServer启动侦听[%d]端口失败[%d][%s]", ptrBalComm->ComBal_port, errno, strerror(errno));
        return 1;
    }
    StartSweeper();
    ZevStartReady();
    zevdaemon::AcceptLoop(ls, kListener);
}
