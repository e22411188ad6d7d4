// ExtIngress: joins application nodes to an outbound node. Per connected node a connection process
// reads the node's frames (step and reversal requests for the outbound mailboxes, its sign-out) and
// a link process connects back to the node and sends it what the outbound side answers for it through
// mailbox 17 (read with class = the node's number), with a link status report every minute.
//
// The link is a trust boundary (nodelink.h): before any frame the node proves that it holds the
// secret of its pair with this outbound node, and this node proves it back; the link process proves
// the link back the same way before it sends anything. The node signs in only with the number it
// proved, from its configured address; every message from it is taken as this node's (its AP_node
// must be the number it signed in with), loses its aMemo1, names only an outbound mailbox of this
// node in iOutMQ and a plain file name as its log file; whatever it makes this program write to
// mailbox 17 carries its own number as the class, so one node can neither answer for nor stop another
// node's link process. A sign-in over a new link ends the node's older link (its connection process
// ends its link process), so one link process at a time reads the node's messages; a message the link
// process cannot hand to the node goes back into mailbox 17 and the node's link ends with it, so the
// node signs in anew and the message crosses then.
#include "zevdaemon.h"

#include "cardconv.h"
#include "globle_zev30.h"
#include "kol.h"
#include "kolpack.h"
#include "kolsys.h"
#include "linkcfg.h"
#include "linkmeter.h"
#include "nodelink.h"
#include "outlink.h"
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
#include <map>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

char p_name[33] = "";
char srv_apno[10] = "";
char *ptrAsCommStart = nullptr;
int pgAsCommSemid = -1;

namespace {

constexpr short kReturnMq = 17;   // the outbound side's shared return mailbox
constexpr short kMonitorMq = 16;  // trace copies
constexpr short kTraceDest = 18;
constexpr int kStatusEvery = 59;  // seconds between two status reports (more than)

MSGHEAD *Head() { return reinterpret_cast<MSGHEAD *>(pgCommArea); }
int MsgLen() { return iMSGHEADLEN + Head()->iBodylen; }

int g_link = -1;      // in a link process: the node's own link (never read there), ended with the link back
short g_node_id = 0;  // ZEV_COMOUT_ID
short g_group = -1;   // WYN_GROUP_ID, -1 when unset: trace copies then go to the own group

// The head, and the body as far as it can be masked: tagged fields by name and by value, an ISO 8583
// message through the field table of its channel (the outbound mailbox it goes to or comes from: the
// protected fields replaced, what the table cannot measure hidden), anything else as its length alone.
void Dump(short channel, bool hex = true) {
    zevDebugmsghead(pgCommArea);
    if (FmlCheck(pgCommArea, nullptr) == 0 || _FunFMT8583Dump(channel, pgCommArea) == -1) zevDebugbody(pgCommArea, hex);
}

// The file of the nodes' current links (nodelink.h); empty without ZEV_DIR.
std::string LinksFile() {
    const char *dir = getenv("ZEV_DIR");
    return dir != nullptr && *dir != '\0' ? std::string(dir) + "/etc/OutLinks" : std::string();
}

// Runs change on the node-link file, held open and locked, when the node has one.
template <class Change>
void WithLinks(Change change) {
    std::string path = LinksFile();
    if (path.empty()) return;
    int fd = NodeLinkCurrentOpen(path.c_str());
    change(fd);
    NodeLinkCurrentClose(fd);
}

// Makes this connection process the node's current link: the node's older link, if any, ends.
void TakeLink(short ap_no) {
    WithLinks([ap_no](int fd) { NodeLinkCurrentTake(fd, ap_no); });
}

void DropLink(short ap_no) {
    WithLinks([ap_no](int fd) { NodeLinkCurrentDrop(fd, ap_no); });
}

// True when mailbox is an outbound mailbox of this node (a link row of M02_TcpCli_PortCfg); the
// answers are kept for the life of the connection process.
bool OutboundMailbox(short mailbox) {
    static std::map<short, bool> known;
    auto it = known.find(mailbox);
    if (it != known.end()) return it->second;
    ClientCfgStruct rows{};
    bool ok = mailbox > 0 && Get_CliCfg(&rows, mailbox, g_node_id) == 0 && rows.rownum > 0;
    known[mailbox] = ok;
    return ok;
}

void sig_term_line() {
    KOL_DEBUG("%s[%s]", "收到信号", "SIGTERM");
    Wyn_Detach();
    exit(0);
}

void Trace(short pri, short cls, int type) {
    MSGHEAD *h = Head();
    long sec = 0, usec = 0;
    GetTimess(&sec, &usec);
    h->iMsgClass = 94;
    h->iSrcMQ = kReturnMq;
    h->iDestMQ = kTraceDest;
    h->iCostTime = static_cast<int>(static_cast<uint32_t>((sec - h->iInModuleTime) * 1000000 + (usec - h->iInModulemmTime)));
    int rc = g_group >= 0 ? Wyn_Put_Msg(pgCommArea, iMSGHEADLEN, 2, kMonitorMq, g_group, pri, cls, type, 0)
                          : (ZEVMBwrite(pgCommArea, iMSGHEADLEN, kMonitorMq, pri, cls, type) == 0 ? WYN_DELIVERED : -1);
    if (rc != WYN_DELIVERED) KOL_DEBUGERR("Wyn_Put_Msg发送到失败返回[%d]", rc);
}

// The link process: sends the node what mailbox 17 holds for it, and a status report each minute.
int ExtIngress_Cli_AL(const char *address, APCtrl ap) {
    NodeLinkWatchTerm();
    KOL_DEBUG("OUT连接到AP[%d][%s]的[%d]端口", ap.ap_no, address, ap.ap_OutPort);
    int rc = ZEVMBattach(kReturnMq);
    if (rc != 0) {
        KOL_DEBUGERR("OUT[%d]定位队列[%d]出错! [%s:%d]", kReturnMq, rc, ZEV_FILE, __LINE__);
        return -1;
    }
    int sock = TCPConnect(const_cast<char *>(address), ap.ap_OutPort);
    if (sock < 0) {
        KOL_DEBUGERR("OUT连接到AP[%s:%d]失败返回[%d:%s]", address, ap.ap_OutPort, errno, strerror(errno));
        ZEVMBdetach();
        return -1;
    }
    // Nothing goes to an end that does not prove the pair's secret; the node's own link ends with it,
    // so that the node signs in anew.
    NodeLinkPair pair{NODELINK_OUT, NODELINK_BACK, g_node_id, ap.ap_no};
    char why[256];
    if (NodeLinkProve(sock, &pair, why, sizeof why) != 0) {
        KOL_DEBUGERR("AP[%d][%s:%d]未通过链路密钥证明,结束链路: %s", ap.ap_no, address, ap.ap_OutPort, why);
        if (g_link >= 0) shutdown(g_link, SHUT_RDWR);
        close(sock);
        ZEVMBdetach();
        exit(0);
    }
    if (LinkMeterGetShm() != 0) {  // logged; no report can be built without the segment
        close(sock);
        ZEVMBdetach();
        return -1;
    }
    time_t last = 0;
    long waited = 0;  // seconds of the current mailbox wait, read in one-second slices
    for (;;) {
        if (NodeLinkTermAsked()) {
            close(sock);
            sig_term_line();
        }
        time_t now = time(nullptr);
        if (now - last > kStatusEvery) {
            LinkMeterSend(sock, ap.ap_no, pgCommArea);
            last = now;
            waited = 0;
        }
        short pri = 0, cls = ap.ap_no, src = 0;
        int type = 0, len = iMAXMSGLEN;
        if (igLogLevel >= 2 && waited == 0) KOL_DEBUG("OUT侦听AP发送到[%d]队列的信息.", kReturnMq);
        rc = ZEVMBreadnw(pgCommArea, &len, &src, &pri, &cls, &type, 1);
        if (rc == WYN_TIMEOUT) {
            if (++waited >= 60) waited = 0;
            continue;
        }
        waited = 0;
        if (rc != 0) {
            KOL_DEBUGERR("OUT读取[%d]队列数据出错", kReturnMq);
            sleep(1);
            continue;
        }
        if (len == 0 || len < iMSGHEADLEN) {
            KOL_DEBUGERR("OUT读取[%d]队列数据长度为[0]", kReturnMq);
            continue;
        }
        igTrnid = Head()->lTrnid;
        if (igLogLevel >= 1)
            KOL_DEBUG("队列[%d]成功收到[%d]队列的报文,prior[%d],class[%d],type[%d]", Head()->iDestMQ, src, pri, cls,
                      type);
        if (igLogLevel >= 2) Dump(Head()->iSrcMQ);
        switch (Head()->iMsgClass) {
            case 11: case 21: case 22: case 60: case 92: case 93: {
                // A node that went away has closed the link back, and the first write into it would
                // still succeed. A message that cannot be handed over goes back into mailbox 17 under
                // the node's number, and the node's own link ends: it signs in anew and the message
                // crosses over its next link.
                bool gone = NodeLinkClosed(sock) != 0;
                if (gone || TCPWrite('9', sock, pgCommArea, static_cast<short>(len)) != 0) {
                    if (gone) KOL_DEBUGERR("AP[%d]已关闭链路[%s]", ap.ap_no, address);
                    else
                        KOL_DEBUGERR("接出渠道向AP发送报文失败返回[%d],错误信息[%d:%s] 进程异常退出", -1, errno,
                                     strerror(errno));
                    Dump(Head()->iSrcMQ);
                    int back = Wyn_Write_Ack(pgCommArea, len, kReturnMq, pri, cls, type);  // one step: never two copies
                    if (back != 0) KOL_DEBUGERR("报文放回队列[%d]失败[%d]", kReturnMq, back);
                    else KOL_DEBUGERR("报文放回队列[%d]", kReturnMq);
                    if (g_link >= 0) shutdown(g_link, SHUT_RDWR);
                    close(sock);
                    ZEVMBdetach();
                    exit(0);
                }
                Wyn_Ack();
                short node = Head()->AP_node;
                if (Head()->iTraceFlag == 1) Trace(pri, cls, type);
                if (igLogLevel >= 1)
                    KOL_DEBUG("OUT队列[%d]发送信息到AP[%d]队列[%d]成功", kReturnMq, node, kTraceDest);
                break;
            }
            case 90:
                KOL_DEBUG("%s", "program:118006,ECHO/TEST PACK 进程异常退出");
                close(sock);
                ZEVMBdetach();
                exit(0);
            default: break;
        }
    }
}

// The connection process: the node's sign-in, then its frames until the link breaks or it signs out.
int ExtIngress_Srv(int sock, const char *address) {
    NodeLinkWatchTerm();  // SIGTERM (a newer link of the node, or the end of the program) ends the link
    // First the proof of the pair's secret, within a few seconds: a connection that proves nothing is
    // closed before a frame is read.
    NodeLinkPair want{NODELINK_OUT, NODELINK_SIGNIN, g_node_id, 0}, proven{};
    if (NodeLinkProven(sock, address, &want, &proven) != 0) {
        close(sock);
        exit(1);
    }
    short len = 0;
    int rc = TCPRead('9', 32767, sock, &len, pgCommArea, 50);
    if (rc == -1) {
        KOL_DEBUGERR("从客户端[%s]读取报文失败返回[%d],系统错误信息[%d:%s]", address, rc, errno, strerror(errno));
        close(sock);
        return -1;
    }
    if (igLogLevel >= 2) {
        KOL_DEBUG("ExtIngress收到长度为[%d]的签到报文", len);
        Dump(0, false);
    }
    if (rc == 0 || Head()->iMsgClass != 91) {
        close(sock);
        KOL_DEBUGERR("%s", "收到的交易报文不是AP签到报文,子进程异常退出");
        exit(1);
    }
    APCtrl ap{};
    if (NodeLinkSignIn(pgCommArea, address, &proven, &ap, "子进程退出") != 0) {
        close(sock);
        exit(1);
    }
    TakeLink(ap.ap_no);
    zevdaemon::DebugFile("");
    pid_t link = fork();
    if (link == 0) {
        g_link = sock;  // kept (never read here) to end the node's link when the link back fails
        zevdaemon::DebugSuffix(".Cli_AL");
        ExtIngress_Cli_AL(address, ap);
        KOL_DEBUGERR("%s", "ExtIngress_Cli_AL与AP链接的长链接异常结束,子进程异常退出");
        exit(1);
    }
    if (link < 0) {
        KOL_DEBUGERR("fork进程异常出错[%d:%s],子进程异常退出", errno, strerror(errno));
        exit(0);
    }
    zevdaemon::DebugSuffix(".Srv_AL");
    char own[sizeof sgDebugFile];
    snprintf(own, sizeof own, "%s", sgDebugFile);
    rc = ZEVMBattach(kReturnMq);
    if (rc != 0) {
        KOL_DEBUGERR("ZEVMBattach定位通讯队列[%d]出错 ret =[%d]", kReturnMq, rc);
        close(sock);
        kill(link, SIGTERM);
        DropLink(ap.ap_no);
        return -1;
    }
    for (;;) {
        if (NodeLinkWaitFrame(sock) == 0) {
            snprintf(sgDebugFile, sizeof sgDebugFile, "%s", own);
            KOL_DEBUG("%s[%s],AP[%d]的链路结束", "收到信号", "SIGTERM", ap.ap_no);
            ZEVMBdetach();
            shutdown(sock, SHUT_RDWR);  // the link process holds the link too, until its SIGTERM
            close(sock);
            kill(link, SIGTERM);
            DropLink(ap.ap_no);
            return -1;
        }
        rc = TCPRead('9', 32767, sock, &len, pgCommArea, 0);
        if (rc == -1) {
            snprintf(sgDebugFile, sizeof sgDebugFile, "%s", own);
            KOL_DEBUGERR("从AP上读取报文失败返回[%d],错误信息[%d:%s] 对端[%s]", rc, errno, strerror(errno), address);
            ZEVMBdetach();
            shutdown(sock, SHUT_RDWR);
            close(sock);
            kill(link, SIGTERM);
            DropLink(ap.ap_no);
            return -1;
        }
        MSGHEAD *h = Head();
        NodeLinkScrub(pgCommArea);
        igTrnid = h->lTrnid;
        igLogLevel = h->iLogLevel;
        if (h->iLogFlag != 1) NodeLinkLogFile(h, own);
        else snprintf(sgDebugFile, sizeof sgDebugFile, "%s", own);
        if (h->iTraceFlag == 1) GetTimess(&h->iInModuleTime, &h->iInModulemmTime);
        if (rc == 0) {
            KOL_DEBUG("从[%s]AP读取报文的长度为[0]的交易报文", address);
            continue;
        }
        if (igLogLevel >= 1)
            KOL_DEBUG("接出渠道[%d]队列成功收到AP[%d]队列[%d]发送的报文", kReturnMq, h->AP_node, h->iDestMQ);
        if (igLogLevel >= 2) Dump(h->iOutMQ);
        if (h->AP_node != ap.ap_no) {
            KOL_DEBUGERR("AP[%d]的链路上收到AP[%d]的报文,丢弃", ap.ap_no, h->AP_node);
            continue;
        }
        if (h->iMsgClass == 12 || h->iMsgClass == 22) {
            igType = h->ilType;
            igClass = h->ilClass;
            igPri = h->ilPri;
            h->iSrcMQ = kReturnMq;
            h->iDestMQ = h->iOutMQ;
            int wrc = -1;
            if (!OutboundMailbox(h->iOutMQ)) {
                KOL_DEBUGERR("AP[%d]请求的接出队列[%d]不是本节点的接出队列,拒绝", ap.ap_no, h->iOutMQ);
            } else {
                wrc = ZEVMBwrite(pgCommArea, MsgLen(), h->iDestMQ, igPri, igClass, igType);
            }
            if (wrc == 0) {
                if (igLogLevel >= 1)
                    KOL_DEBUG("队列[%d]发送报文到[%d]队列成功!prior=[%d],class[%d],type=[%d]", kReturnMq, h->iDestMQ,
                              igPri, igClass, igType);
                continue;
            }
            KOL_DEBUGERR("发送解包报文到[%d]队列失败[%d]", h->iDestMQ, wrc);
            // The roll back goes to this link's node whatever class the node put into its head.
            igClass = ap.ap_no;
            TrnEndSend(60, kReturnMq, kReturnMq);
            KOL_DEBUGERR("时间%ld,渠道%d,交易码%s,流水号%d最后返回失败", h->lBegintime, kReturnMq, h->aTrncode,
                         h->lTrnid);
            continue;
        }
        if (h->iMsgClass == 90) {
            igType = h->ilType;
            igClass = ap.ap_no;  // the sign-out ends this node's link process and no other
            igPri = h->ilPri;
            h->iSrcMQ = kReturnMq;
            h->iDestMQ = kReturnMq;
            KOL_DEBUG("%s", "接出渠道收到AP的签退报文,子进程准备退出");
            int wrc = ZEVMBwrite(pgCommArea, MsgLen(), kReturnMq, igPri, igClass, igType);
            if (wrc != 0) KOL_DEBUGERR("发送命令报文到对应子进程失败[%d]", wrc);
            else KOL_DEBUG("%s", "发送AP Logout命令报文到对应子进程成功!");
            ZEVMBdetach();
            close(sock);
            DropLink(ap.ap_no);
            exit(0);
        }
    }
}

void Serve(int fd, const char *address) {
    ExtIngress_Srv(fd, address);
    close(fd);
    KOL_DEBUGERR("%s", "ExtIngress_Srv异常退出，进程异常退出");
}

void Remove() {
    Del_OutComm();
    KOL_DEBUG("%s", "ExtIngress -u父进程清除共享内存后退出");
}

// The daemon half (zevdaemon.h): -u removes the pairing store.
zevdaemon::Daemon g_daemon{.usage = {"Usage:程序名称  -d <debug文件> -l <日志级别> -h<help>\n", 1},
                           .remove = Remove,
                           .signals = {{SIGCHLD, zevdaemon::On::Ignore}, {SIGALRM, zevdaemon::On::Ignore}}};

// A connection process per connection from a node's address (a stranger's is closed at once); an
// address holds a few that have not proved who they are.
const zevdaemon::Acceptor kListener{.admit = [](const char *address) { return NodeLinkKnownNode(address) != 0; },
                                    .serve = Serve,
                                    .most_unproven_per_address = zevdaemon::kUnprovenPerAddress,
                                    .fork_failed = zevdaemon::Err("fork出错, 资源不足[{errno}：{error}],休眠1秒再尝试 {at}")};

}  // namespace

int main(int argc, char **argv) {
    zevdaemon::Parse(g_daemon, argc, argv);
    snprintf(p_name, sizeof p_name, "%s", zevdaemon::NameOption());
    zevdaemon::Start(g_daemon);
    zevdaemon::DebugFile(".Srv_AL");
    const char *ap = getenv("AP_NODE_ID");
    snprintf(srv_apno, sizeof srv_apno, "%.9s", ap != nullptr ? ap : "");
    long v = 0;
    OutCommDef row{};
    if (!ZevNumber(getenv("ZEV_COMOUT_ID"), 1, 32767, &v)) {
        KOL_DEBUGERR("ZEV_COMOUT_ID未设置或不是节点号");
        KOL_DEBUGERR("%s", "获取OUT节点信息出错,ExtIngress父进程准备退出");
        return -1;
    }
    g_node_id = static_cast<short>(v);
    if (ZevNumber(getenv("WYN_GROUP_ID"), 0, 32767, &v)) g_group = static_cast<short>(v);
    if (Get_OutDef(g_node_id, &row) != 0) {
        KOL_DEBUGERR("%s", "获取OUT节点信息出错,ExtIngress父进程准备退出");
        return -1;
    }
    if (!LinksFile().empty()) NodeLinkCurrentReset(LinksFile().c_str());  // no link is current at a start
    KOL_DEBUG("OUT[%d]正在启动进程[%s],进程日志级别为[%d]", g_node_id, p_name, igLogLevel);
    KOL_DEBUG("OUT[%d]获取节点信息成功,启动[%d]端口进行侦听", g_node_id, row.ComOut_port);
    int ls = TCPServer(row.ComOut_port);
    if (ls < 0) {
        KOL_DEBUGERR("建立TCPServer[%d]端口失败[%d:%s],进程异常退出", row.ComOut_port, errno, strerror(errno));
        return 1;
    }
    ZevStartReady();
    zevdaemon::AcceptLoop(ls, kListener);
}
