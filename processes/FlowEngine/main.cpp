// FlowEngine: the flow engine of one business mailbox on an application node.
//
//   FlowEngine -q <mailbox digits> [-l 0|1|2] [-d name] [-n text] [-h]
//
// It loads the flow plug-in "libflow<q>.so" (through the loader's search path), attaches the mailbox
// its ZEVGetChnl names, opens the business database and lets TrnDealSpt run every business step
// (class 12) and reversal (class 22) inside one unit of work. A good step is answered to the route
// queue that sent it (class 11), a good reversal to the work log (class 21 to mailbox 11); a failed
// one gets a head-only class-60 notice instead (to the head's switch_mq, or to mailbox 11).
// Debug file: -d, or "bu%03d.debug" with the number of -q, in ZEV_DEBUG_PATH.
//
// -q must be 1 to 9 decimal digits: it becomes part of a file name, so nothing else may steer it.
// Signals (handlers installed before the options are read): SIGUSR1 reloads the plug-in after the
// next message has been read and before it is handled (the mailbox stays); SIGTERM and SIGINT stop
// the process between two messages (the database is closed, exit code 0); SIGCHLD, SIGHUP ignored.
// Exit codes: 0 on 410003, SIGTERM or SIGINT; 1 without a usable -q, when the plug-in cannot be
// loaded or reloaded, when the mailbox cannot be attached or the database opened; 255 for -h and when
// the platform segment cannot be attached.
#include "engineloop.h"

#include "dbaccess.h"
#include "globle_zev30.h"
#include "kol.h"
#include "wyn.h"
#include "zevplat.h"
#include "zevsys.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

using GetChnlFn = int (*)(void);
using TrnDealSptFn = int (*)(char *);

engineloop::Plugin g_plugin;
GetChnlFn g_get_chnl = nullptr;
TrnDealSptFn g_trn_deal = nullptr;
char g_file[64];   // "libflow<q>.so"
short g_mailbox = 0;

bool DigitsOnly(const char *text, size_t max) {
    size_t n = strlen(text);
    if (n == 0 || n > max) return false;
    for (size_t i = 0; i < n; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

// Closes the plug-in that is loaded, opens the file again and finds ZEVGetChnl and TrnDealSpt.
bool LoadPlugin() {
    g_get_chnl = nullptr;
    g_trn_deal = nullptr;
    if (g_plugin.Close() != 0) {
        kolDebugerr("数据处理关闭数据库失败[%s] [%s:%d]", g_plugin.Error(), ZEV_FILE, __LINE__);
        return false;
    }
    if (g_plugin.Open(g_file) != 0) {
        kolDebugerr("数据处理动态库[%s]打开失败,返回[%s] [%s:%d]", g_file, g_plugin.Error(), ZEV_FILE, __LINE__);
        return false;
    }
    auto chnl = reinterpret_cast<GetChnlFn>(g_plugin.Symbol("ZEVGetChnl"));
    if (chnl == nullptr) {
        kolDebugerr("数据处理打开ZEVGetChnl失败[%s] [%s:%d]", g_plugin.Error(), ZEV_FILE, __LINE__);
        return false;
    }
    auto deal = reinterpret_cast<TrnDealSptFn>(g_plugin.Symbol("TrnDealSpt"));
    if (deal == nullptr) {
        kolDebugerr("数据处理打开TrnDealSpt失败[%s] [%s:%d]", g_plugin.Error(), ZEV_FILE, __LINE__);
        return false;
    }
    g_get_chnl = chnl;
    g_trn_deal = deal;
    return true;
}

// SIGTERM or SIGINT arrived: detach, close the database and end with 0.
[[noreturn]] void ZEVQuitBusi() {
    ZEVMBdetach();
    ZEVDbclose();
    kolDebug("ZEVQuitBusi(): finished ZEVQuitBusi!!!");
    exit(0);
}

void Start() {
    kolDebug("正在启动事务处理模块");
    if (daemon_init() != 0) {
        kolDebugerr("daemon_init failed [%s:%d]", ZEV_FILE, __LINE__);
        exit(1);
    }
    engineloop::ReportPid();
    kolDebug("正在初始化事务处理模块动态库");
    if (!LoadPlugin()) {
        kolDebugerr("加载事务处理模块动态库失败! [%s:%d]", ZEV_FILE, __LINE__);
        exit(1);
    }
    kolDebug("加载事务处理模块动态库成功!");

    int mailbox = g_get_chnl();
    kolDebug("事务处理模块[%03d]连接共享内存开始 [%s:%d]", mailbox, ZEV_FILE, __LINE__);
    if (Get_Zev() != 0) {
        kolDebugerr("事务处理模块[%03d]连接共享内存失败 [%s:%d]", mailbox, ZEV_FILE, __LINE__);
        exit(255);
    }
    kolDebug("事务处理模块[%03d]连接共享内存成功 [%s:%d]", mailbox, ZEV_FILE, __LINE__);

    int rc = mailbox >= 1 && mailbox <= 32767 ? ZEVMBattach(static_cast<short>(mailbox)) : WYN_EARG;
    if (rc != 0) {
        kolDebugerr("事务处理模块定位队列[%d]失败 [%s:%d] result [%d]", mailbox, ZEV_FILE, __LINE__, rc);
        exit(1);
    }
    g_mailbox = static_cast<short>(mailbox);
    kolDebug("事务处理模块定位队列[%d]成功", mailbox);

    rc = ZEVDbopenbusi();
    if (rc != 0) {
        kolDebugerr("事务处理模块打开数据库失败[%d] [%s:%d]", rc, ZEV_FILE, __LINE__);
        ZEVQuit(1);
    }
    kolDebug("事务处理模块打开数据库成功");
    kolDebug("事务处理模块启动成功");
    igLogLevel_src = igLogLevel;
    snprintf(sgDebugFile_src, sizeof sgDebugFile_src, "%s", sgDebugFile);
}

// A business step (class 12) or a reversal (class 22): the plug-in runs its script in one unit of
// work; the answer goes back, or a class-60 notice when the script failed.
void Step() {
    MSGHEAD *h = reinterpret_cast<MSGHEAD *>(pgCommArea);
    // The addresses as read: the answer and the notice go by them whatever the script did.
    const short cls = h->iMsgClass, src = h->iSrcMQ, dest = h->iDestMQ, route_queue = h->switch_mq;
    int rc = g_trn_deal(pgCommArea);
    int len = rc == 0 ? ZevMsgLen(pgCommArea) : -1;
    if (rc != 0 || len < 0) {
        kolDebugerr("事务处理处理失败 侦听邮箱号[%d] [%s:%d] result [%d]", g_mailbox, ZEV_FILE, __LINE__, rc);
        if (cls == MSGCLASS_STEP)
            TrnEndSend(MSGCLASS_ROLLBACK, route_queue, dest);
        else
            TrnEndSend(MSGCLASS_ROLLBACK, iMBWORKREV, dest);
        return;
    }
    h->lCode = 0;
    short to;
    if (cls == MSGCLASS_STEP) {
        h->iMsgClass = MSGCLASS_REQUEST;
        h->iDestMQ = src;
        h->iSrcMQ = g_mailbox;
        to = src;
    } else {
        h->iMsgClass = MSGCLASS_REVANSWER;
        h->iSrcMQ = dest;
        h->iDestMQ = iMBWORKREV;
        to = iMBWORKREV;
    }
    rc = ZEVMBwrite(pgCommArea, len, to, igPri, igClass, igType);
    if (rc != 0) {
        if (cls == MSGCLASS_STEP)
            kolDebugerr("事务处理模块向路由邮箱发送报文出错!code = [%d] [%s:%d]", rc, ZEV_FILE, __LINE__);
        else
            kolDebugerr("busi main():向监控事务邮箱发送报文出错!code = [%d] [%s:%d]", rc, ZEV_FILE, __LINE__);
        return;
    }
    if (igLogLevel > 0)
        kolDebug("队列[%d]发送报文到[%d]队列成功!prior=[%d],class[%d],type=[%d] [%s:%d]", h->iSrcMQ, to, igPri, igClass,
                 igType, ZEV_FILE, __LINE__);
}

[[noreturn]] void Loop() {
    const MSGHEAD *h = reinterpret_cast<const MSGHEAD *>(pgCommArea);
    for (;;) {
        if (engineloop::StopSignal() != 0) ZEVQuitBusi();
        if (engineloop::TakeReloadNotice()) kolDebug("SIGUSR1 Received.");

        short src = 0;
        int len = 0;
        int rc = engineloop::ReadNext(&src, &len);
        if (rc == engineloop::kTick || rc == engineloop::kRefused) continue;
        if (rc != engineloop::kRead) {
            kolDebugerr("事务处理模块从邮箱中读消息出错!code = [%d] [%s:%d]", rc, ZEV_FILE, __LINE__);
            continue;
        }
        igTrnid = h->lTrnid;
        if (igLogLevel > 0)
            kolDebug("队列[%d]成功收到[%d]队列的报文,prior[%d],class[%d],type[%d] [%s:%d]", h->iDestMQ, src, igPri, igClass,
                     igType, ZEV_FILE, __LINE__);
        if (igLogLevel > 1) {
            zevDebugmsghead(pgCommArea);
            kolDebugStr(pgCommArea + iMSGHEADLEN, h->iBodylen);
        }
        if (engineloop::TakeReload()) {
            kolDebug("开始更新事务处理动态库[%s]!!", g_file);
            if (!LoadPlugin()) {
                kolDebugerr("更新事务处理模块动态库[%s]失败 [%s:%d]", g_file, ZEV_FILE, __LINE__);
                ZEVQuit(1);
            }
            kolDebug("更新事务处理动态库[%s]成功!!", g_file);
        }

        switch (h->iMsgClass) {
            case MSGCLASS_STEP:
            case MSGCLASS_REVERSAL:
                Step();
                break;
            case MSGCLASS_COMMAND:
                if (h->lCode == CMD_ALIVE)
                    kolDebug("main():测试系统是否活跃状态!\n");
                else if (h->lCode == CMD_EXIT)
                    ZEVQuit(0);
                else
                    kolDebugerr("事务处理模块不能识别的命令！lCode[%ld] [%s:%d]", h->lCode, ZEV_FILE, __LINE__);
                break;
            default:
                kolDebugerr("事务处理模块[%d]收到不可识别报文 [%s:%d]", g_mailbox, ZEV_FILE, __LINE__);
                break;
        }
    }
}

}  // namespace

int main(int argc, char **argv) {
    engineloop::InstallSignals();

    const char *queue = nullptr;
    const char *debug_file = nullptr;
    int opt;
    opterr = 0;
    while ((opt = getopt(argc, argv, "l:d:n:q:h")) != -1) {
        switch (opt) {
            case 'q': queue = optarg; break;
            case 'l': igLogLevel = static_cast<short>(atoi(optarg)); break;
            case 'd': debug_file = optarg; break;
            case 'n': break;  // accepted, without effect
            case 'h':
                fprintf(stderr, "Usage:程序名称 -l <日志级别0/1/2> -d <调试文件名> -q <渠道号> -h<帮助> \n");
                return 255;
            default: break;  // other options are ignored
        }
    }
    if (queue == nullptr || !DigitsOnly(queue, 9)) {
        fprintf(stderr, "Usage:程序名称 -d <debug文件> -l <日志级别 0/1/2> -q <渠道号> -h<help>\n");
        return 1;
    }
    snprintf(g_file, sizeof g_file, "libflow%s.so", queue);
    if (debug_file != nullptr)
        snprintf(sgDebugFile, sizeof sgDebugFile, "%s", debug_file);
    else
        snprintf(sgDebugFile, sizeof sgDebugFile, "bu%03d.debug", atoi(queue));
    Start();
    Loop();
}
