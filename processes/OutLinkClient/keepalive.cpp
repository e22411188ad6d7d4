// The keep-alive worker of kind '4' (the keep-alive builds): the connection is kept and probed with
// "0000" after every connect and whenever no request came within the interval (CUPSTIMEOUT).
#include "olc.h"

#include "globle_zev30.h"
#include "kolsys.h"
#include "wyn.h"
#include "zevplat.h"
#include "zevsock.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace olc {
namespace {

constexpr int kDefaultInterval = 120;
constexpr int kMaxInterval = 240;
constexpr long kProbeGapMs = 1000;  // probes never follow each other closer than this

int Interval() {
    const char *v = getenv("CUPSTIMEOUT");
    if (v == nullptr || *v == '\0') return kDefaultInterval;
    int n = (short)atoi(v);
    // An interval of 0 or below would make the idle read return at once and probe without pause.
    if (n <= 0) return kDefaultInterval;
    return n > kMaxInterval ? kMaxInterval : n;
}

long g_last_probe = 0;

// The probe, rate-limited: a host that drops every connection at once gets at most one a second.
bool Probe(int fd) {
    long gap = ZevClockNowMs() - g_last_probe;
    if (g_last_probe != 0 && gap >= 0 && gap < kProbeGapMs) usleep((useconds_t)(kProbeGapMs - gap) * 1000);
    g_last_probe = ZevClockNowMs();
    char probe[16] = "0000";  // room for a prefix, though frame '0' puts none
    if (TCPWrite('0', fd, probe, 4) == 0) return true;
    KOL_DEBUGERR("%s", "TCPWrite error");
    return false;
}

// The connection step: connect (every 30 s until it succeeds), then the probe.
void ConnectStep(const ClientCfgDef &row, int &fd, int form) {
    for (;;) {
        CloseSock(fd);
        fd = Connect(row);
        if (fd < 0) {
            if (Stopping()) StopNow();
            KOL_DEBUGERR("TCPConnect Error,Ret =[%d : %s]", errno, strerror(errno));
            if (!Pause(kConnectRetrySeconds)) StopNow();
            continue;
        }
        if (igLogLevel > 1) kolDebug("Connect Ip=[%s] Connetc Port=[%d] iNewSocket=[%d]", row.tcp_ip, row.tcp_port, fd);
        if (form == 2 && !Pause(2)) StopNow();
        if (!Probe(fd)) continue;
        if (form == 2 && !Pause(3)) StopNow();
        return;
    }
}

}  // namespace

int ProcessMessage_AL_Keep(ClientCfgDef row, int form) {
    if (!Attach(row, "main():定位邮箱[%d]出错")) return -1;
    int interval = Interval();
    int fd = -1;
    ConnectStep(row, fd, form);
    for (;;) {
        if (Unusable(fd)) {
            if (form == 1) KOL_DEBUGERR("连接不正常，需要重新建立连接");
            ConnectStep(row, fd, form);
        }
        if (igLogLevel > 1) kolDebug("[%d]队列开始侦听信息。", row.MQ_id);
        Read r = ReadMessage(row, interval, "SA_SL 未读到邮箱数据,Continue.......", "SA_SL读取邮箱数据出错[%d]");
        if (r == Read::Request) {
            SendAsyncLong(row, fd);
            if (fd < 0) ConnectStep(row, fd, form);
        } else if (r == Read::Redelivered) {
            UnknownFate(row, true, Saf::Any, kHostWriteFailed);
        } else if (r == Read::Timeout) {
            if (igLogLevel > 1) KOL_DEBUG("%d秒内没有交易，需发链路检测报文,连接描述符[%d]", interval, fd);
            if (Unusable(fd)) {
                KOL_DEBUGERR("通讯链路异常断开，退出循环重新建立连接 [error:%s]", strerror(errno));
                ConnectStep(row, fd, form);
            } else if (!Probe(fd)) {
                ConnectStep(row, fd, form);
            }
        } else if (r == Read::Failed) {
            if (!Pause(1)) StopNow();
        }
    }
}

}  // namespace olc
