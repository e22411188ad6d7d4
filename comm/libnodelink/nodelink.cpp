// The checks of the node-link listeners: who may sign in, what a message from a link may carry.
#include "nodelink.h"

#include "kolsys.h"
#include "nodereg.h"
#include "wyn.h"
#include "zevplat.h"
#include "zevsock.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <array>
#include <poll.h>
#include <vector>

namespace {

volatile sig_atomic_t g_term = 0;

void OnTerm(int) {
    g_term = 1;
    Wyn_Interrupt();  // a sender's mailbox wait ends at once
}

// Waits until sock is ready for events (or has its end or an error, for the next call to report) or
// SIGTERM was asked: 1 ready, 0 asked to end. SIGTERM is blocked from the look at the flag to the wait
// and let in by the wait itself: one that comes in between ends the wait at once instead of after its
// second.
int WaitFor(int sock, short events) {
    sigset_t term, outside;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, &outside);
    sigset_t in_wait = outside;
    sigdelset(&in_wait, SIGTERM);
    int ready = 0;
    while (g_term == 0) {
        pollfd p{sock, events, 0};
        const timespec second{1, 0};
        int r = ppoll(&p, 1, &second, &in_wait);
        if (r > 0 || (r < 0 && errno != EINTR)) {
            ready = 1;
            break;
        }
    }
    sigprocmask(SIG_SETMASK, &outside, nullptr);
    return ready;
}

// The addresses of M02_AP_Link as a sign-in port last read them, and when (-1: never).
constexpr int kNodeAddresses = 4096;
constexpr long kReloadMs = 1000;
using Ip = std::array<char, 16>;
static_assert(sizeof(Ip) == 16);
std::vector<Ip> g_node_ips;
std::vector<const char *> g_node_known;
long g_node_loaded_ms = -1;

bool Among(const char *address, const char *const *known, int n) {
    for (int i = 0; i < n; ++i)
        if (strcmp(known[i], address) == 0) return true;
    return false;
}

void LoadNodeAddresses() {
    std::vector<Ip> ips(kNodeAddresses);
    int n = 0;
    g_node_loaded_ms = ZevSockNowMs();
    // logged; the addresses read before hold
    if (LoadAPAddrs(reinterpret_cast<char(*)[16]>(ips.data()), kNodeAddresses, &n) != 0) return;
    ips.resize(static_cast<size_t>(n));
    g_node_ips.swap(ips);
    g_node_known.clear();
    for (const Ip &ip : g_node_ips) g_node_known.push_back(ip.data());
}

}  // namespace

extern "C" {

int NodeLinkKnownAddress(const char *address, const char *const *known, int n) {
    if (Among(address, known, n)) return 1;
    ZevSockRefused("非配置节点地址[%s]的连接,拒绝", address);
    return 0;
}

int NodeLinkKnownNode(const char *address) {
    const bool stale = g_node_loaded_ms < 0 || ZevSockNowMs() - g_node_loaded_ms >= kReloadMs;
    if (stale && !Among(address, g_node_known.data(), static_cast<int>(g_node_known.size()))) LoadNodeAddresses();
    return NodeLinkKnownAddress(address, g_node_known.data(), static_cast<int>(g_node_known.size()));
}

int NodeLinkAdmit(char *msg, const char *peer, APCtrl *row) {
    const MSGHEAD *h = reinterpret_cast<const MSGHEAD *>(msg);
    APCtrl claimed{};
    APNodeGet(msg, &claimed);
    if (claimed.ap_no != h->AP_node) {
        KOL_DEBUGERR("签到报文节点号[%d]与报文头AP_node[%d]不符,拒绝签到", claimed.ap_no, h->AP_node);
        return -1;
    }
    APCtrl conf{};
    if (claimed.ap_no <= 0 || GetAPInfo(&conf, claimed.ap_no) != 0) {
        KOL_DEBUGERR("AP[%d]未配置,拒绝来自[%s]的签到", claimed.ap_no, peer);
        return -1;
    }
    char ip[16] = "";
    if (GetAPAddr(claimed.ap_no, ip) != 0 || strcmp(ip, peer) != 0) {
        KOL_DEBUGERR("AP[%d]只能从配置地址[%s]签到,拒绝来自[%s]的签到", claimed.ap_no, ip, peer);
        return -1;
    }
    if (claimed.ap_mq != conf.ap_mq || claimed.ap_InPort != conf.ap_InPort || claimed.ap_OutPort != conf.ap_OutPort ||
        claimed.ap_MaxTrn != conf.ap_MaxTrn) {
        KOL_DEBUGERR("AP[%d]签到的队列[%d]端口[%d:%d]最大交易数[%d]与配置[%d][%d:%d][%d]不符,拒绝签到", claimed.ap_no,
                     claimed.ap_mq, claimed.ap_InPort, claimed.ap_OutPort, claimed.ap_MaxTrn, conf.ap_mq,
                     conf.ap_InPort, conf.ap_OutPort, conf.ap_MaxTrn);
        return -1;
    }
    conf.ap_value = claimed.ap_value;
    *row = conf;
    return 0;
}

int NodeLinkProven(int sock, const char *address, const NodeLinkPair *want, NodeLinkPair *proven) {
    char why[256];
    if (NodeLinkCheck(sock, want, proven, why, sizeof why) == 0) {
        ZevSockReportProven();  // to the listener: this link no longer counts among the unproven
        return 0;
    }
    ZevSockRefused("来自[%s]的链路未通过链路密钥证明,拒绝: %s", address, why);
    return -1;
}

int NodeLinkSignIn(char *msg, const char *address, const NodeLinkPair *proven, APCtrl *row, const char *ending) {
    NodeLinkScrub(msg);
    if (NodeLinkAdmit(msg, address, row) != 0) {
        KOL_DEBUGERR("来自[%s]的签到被拒绝,%s", address, ending);
        return -1;
    }
    if (row->ap_no != proven->ap_no) {
        KOL_DEBUGERR("来自[%s]的链路证明的是AP[%d]的密钥,拒绝AP[%d]的签到", address, proven->ap_no, row->ap_no);
        return -1;
    }
    return 0;
}

void NodeLinkScrub(char *msg) {
    MSGHEAD *h = reinterpret_cast<MSGHEAD *>(msg);
    memset(h->aMemo1, 0, sizeof h->aMemo1);
}

int NodeLinkLogFile(const MSGHEAD *head, const char *own) {
    char name[sizeof head->sLogFileName + 1];
    size_t n = strnlen(head->sLogFileName, sizeof head->sLogFileName);
    memcpy(name, head->sLogFileName, n);
    name[n] = '\0';
    bool plain = n < sizeof head->sLogFileName && ZevPlainName(name);
    snprintf(sgDebugFile, sizeof sgDebugFile, "%s", plain ? name : own);
    if (plain || n == 0) return 0;
    KOL_DEBUGERR("报文头日志文件名[%s]不是文件名,仍记入本进程日志", name);
    return -1;
}

void NodeLinkWatchTerm(void) {
    g_term = 0;
    Signal(SIGTERM, OnTerm);
}

int NodeLinkTermAsked(void) { return g_term != 0; }

int NodeLinkWaitFrame(int sock) { return WaitFor(sock, POLLIN); }

int NodeLinkWaitRoom(int sock) { return WaitFor(sock, POLLOUT); }

int NodeLinkClosed(int sock) {
    pollfd p{sock, POLLRDHUP, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0 ? 1 : 0;
}

}  // extern "C"
