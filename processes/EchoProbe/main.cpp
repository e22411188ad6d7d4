// EchoProbe: injects one fixed test request into the front node, as if a device had sent it to a
// front port: a new transaction with a serial from the node's counter, written to channel mailbox 210,
// naming route queue 810 and front-port mailbox 610 for the answer. It does not wait for the answer.
#include "zevdaemon.h"

#include "globle_zev30.h"
#include "kol.h"
#include "kolsys.h"
#include "lbserver.h"
#include "wyn.h"
#include "zev30.h"
#include "zevplat.h"
#include "zevsys.h"

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace {

constexpr short kChannelMq = 210;
constexpr short kRouteMq = 810;
constexpr short kPortMq = 610;
constexpr int kBodyLen = 182;

using zevdaemon::On;

// The daemon half (zevdaemon.h): -l and -h alone, no pid file; SIGTERM detaches and ends it with 0.
zevdaemon::Daemon g_daemon{.common = "l:h",
                           .usage = {"Usage:EchoProbe -l <日志级别 0:product 1:debug> -h<help>\n", -1},
                           .debug_name = "EchoProbe.debug",
                           .signals = {{SIGHUP, On::Ignore},
                                       {SIGCHLD, On::Ignore},
                                       {SIGINT, On::Ignore},
                                       {SIGALRM, On::Ignore},
                                       {SIGQUIT, On::Ignore},
                                       {SIGTERM, On::Quit, 0}},
                           .pid_file = false};

// The fixed body: device id, amounts of zeros, blanks and the currency.
void FillBody(char *body) {
    memcpy(body, "BCLMALLDEVID27", 14);
    memset(body + 14, '0', 32);
    memset(body + 46, ' ', 49);
    memcpy(body + 95, "CNY", 3);
    memset(body + 98, '0', 84);
    body[kBodyLen] = '\0';
}

// Builds the request in pgCommArea and sends it to the channel; the result of the write.
int _FunEchoProbe() {
    memset(pgCommArea, 0, iMAXMSGLEN);
    MSGHEAD *h = reinterpret_cast<MSGHEAD *>(pgCommArea);
    snprintf(h->Dev_IP, sizeof h->Dev_IP, "%s", "127.0.0.1");
    int serial = 0;
    if (ZEVGetSerno(&serial) != 0) return -1;  // no serial, no request
    h->lTrnid = serial;
    h->switch_mq = kRouteMq;
    long sec = 0, usec = 0;
    GetTimess(&sec, &usec);
    h->lBegintime = sec;
    h->lBalBegintime = sec;
    h->iDestMQ = kChannelMq;
    h->iBegin_MQ_id = kChannelMq;
    h->iComMQ = kPortMq;
    h->iSrcMQ = kPortMq;
    h->iMsgClass = 11;
    h->iHostType = 0;
    h->AP_node = 1;
    h->BAL_node = 1;
    h->iLogLevel = 2;
    h->iLogFlag = 1;
    h->iTrnOverTime = 30;
    h->iTrnRevmode = 0;
    h->Proc_step = 1;
    h->iSwitch_num = 1;
    h->iSecu_num = 0;
    h->iFlowPosi = 0;
    h->iMsgFormat = 2;
    h->iBodylen = kBodyLen;
    h->cBusiFlag = '5';
    h->lCode = 0;
    h->iCommEndFlag = 0;
    FillBody(pgCommArea + iMSGHEADLEN);
    zevDebugmsghead(pgCommArea);
    kolDebugStr(pgCommArea + iMSGHEADLEN, kBodyLen);
    int type = static_cast<int16_t>(static_cast<uint16_t>(h->lTrnid & 0xffff));
    return ZEVMBwrite(pgCommArea, iMSGHEADLEN + kBodyLen, kChannelMq, 0, 0, type);
}

}  // namespace

int main(int argc, char **argv) {
    zevdaemon::Parse(g_daemon, argc, argv);
    zevdaemon::Start(g_daemon);
    if (ZEVMBattach(kChannelMq) != 0) {
        kolDebugerr("绑定队列[%d]失败", kChannelMq);
        return -1;
    }
    if (igLogLevel >= 2) KOL_DEBUG("%s", "开始获取取得共享内存Get_BalComm");
    if (Get_BalComm() != 0) {
        KOL_DEBUGERR("%s", "取得共享内存失败! EXIT");
        ZEVMBdetach();
        exit(-1);
    }
    if (igLogLevel >= 2) KOL_DEBUG("发送ECHO探测报文开始");
    int rc = _FunEchoProbe();
    if (rc == 0) {
        kolDebug("发送信息到渠道[%d]成功", kChannelMq);
        ZevStartReady();  // its one request is sent: the run is done
    }
    else kolDebugerr("发送信息到渠道[%d]错误", kChannelMq);
    ZEVMBdetach();
    // A request that was not sent is a failed run.
    exit(rc == 0 ? 0 : 1);
}
