// RouteEngine: the route engine of one route queue on an application node.
//
//   RouteEngine -m <route queue> [-l 0|1|2] [-d name] [-n text] [-h]
//
// It reads every message of its queue, checks and merges step answers against the transaction's slot
// and saved context, and hands each accepted message to SwitchDeal of its route plug-in
// "libroute%03d.so" (found through the loader's search path), which takes the next step through the
// step engine. Debug file: "switch%03d.debug" in ZEV_DEBUG_PATH (-d and -n have no effect).
//
// Signals: SIGUSR1 reloads the plug-in after the next message has been read and before it is handled;
// SIGTERM and SIGINT stop the process between two messages (exit code 1); SIGCHLD and SIGHUP are
// ignored. Command 410003 ends it with 0.
// Exit codes: 0 on 410003; 1 on SIGTERM or SIGINT, a failed load or reload of the plug-in, and the
// usage text; 255 when the platform segment or the queue cannot be attached, and when a step answer
// cannot be copied to the work log.
#include "engineloop.h"
#include "route.h"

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

route::Engine g_engine;
engineloop::Plugin g_plugin;

int Usage() {
    fprintf(stderr, "Usage:程序名称 -m <队列号> -d <调试文件名> -l <日志级别 0/1/2> -h<help>\n");
    return 1;
}

// A mailbox number: 1 to 32767 in decimal digits.
bool ParseQueue(const char *text, short *queue) {
    if (text == nullptr || *text == '\0' || strlen(text) > 5) return false;
    for (const char *p = text; *p != '\0'; ++p)
        if (*p < '0' || *p > '9') return false;
    long v = strtol(text, nullptr, 10);
    if (v < 1 || v > 32767) return false;
    *queue = static_cast<short>(v);
    return true;
}

// Closes the plug-in that is loaded, opens "libroute%03d.so" again and finds SwitchDeal.
bool LoadPlugin() {
    char file[64];
    snprintf(file, sizeof file, "libroute%03d.so", g_engine.queue);
    kolDebug("路由队列[%03d]开始加载[%s]动态库 [%s:%d]", g_engine.queue, file, ZEV_FILE, __LINE__);
    g_engine.switch_deal = nullptr;
    if (g_plugin.Close() != 0) {
        kolDebugerr("路由队列关闭动态库失败[%s] [%s:%d]", g_plugin.Error(), ZEV_FILE, __LINE__);
        return false;
    }
    if (g_plugin.Open(file) != 0) {
        kolDebugerr("打开路由脚本动态库[%s]失败[%s] [%s:%d]", file, g_plugin.Error(), ZEV_FILE, __LINE__);
        return false;
    }
    auto deal = reinterpret_cast<route::SwitchDealFn>(g_plugin.Symbol("SwitchDeal"));
    if (deal == nullptr) {
        kolDebugerr("路由队列调用[SwitchDeal]失败[%s] [%s:%d]", g_plugin.Error(), ZEV_FILE, __LINE__);
        return false;
    }
    g_engine.switch_deal = deal;
    return true;
}

// SIGTERM or SIGINT arrived: detach and end with 1.
[[noreturn]] void ZEVQuitSwitch(int sig) {
    kolDebugerr("收到信号[%s]", engineloop::SignalName(sig));
    ZEVQuit(1);
}

void Start() {
    kolDebug("正在启动路由队列[%03d]..... [%s:%d]", g_engine.queue, ZEV_FILE, __LINE__);
    if (daemon_init() != 0) {
        kolDebugerr("daemon_init failed [%s:%d]", ZEV_FILE, __LINE__);
        exit(1);
    }
    engineloop::ReportPid();
    engineloop::InstallSignals();

    kolDebug("路由队列[%03d]正在初始化动态库..... [%s:%d]", g_engine.queue, ZEV_FILE, __LINE__);
    if (!LoadPlugin()) {
        kolDebugerr("路由队列[%03d]加载动态库失败! 应用退出 EXIT [%s:%d]", g_engine.queue, ZEV_FILE, __LINE__);
        exit(1);
    }
    kolDebug("加载路由处理模块动态库成功");

    const char *home = getenv("ZEV_DIR");
    snprintf(sgZevPath, sizeof sgZevPath, "%s", home != nullptr ? home : "");
    kolDebug("路由队列[%03d]处理模块初始化内存映射文件 [%s:%d]", g_engine.queue, ZEV_FILE, __LINE__);
    if (Get_Zev() != 0) {
        kolDebugerr("路由队列[%03d]初始化内存映射文件失败,应用退出 EXIT [%s:%d]", g_engine.queue, ZEV_FILE, __LINE__);
        exit(255);
    }

    int rc = ZEVMBattach(g_engine.queue);
    if (rc != 0) {
        kolDebugerr("路由队列定位队列[%d]失败 应用退出 EXIT [%s:%d] result [%d]", g_engine.queue, ZEV_FILE, __LINE__, rc);
        exit(255);
    }
    kolDebug("路由队列[%d]建立成功..... [%s:%d]", g_engine.queue, ZEV_FILE, __LINE__);
    igLogLevel_src = igLogLevel;
    snprintf(sgDebugFile_src, sizeof sgDebugFile_src, "%s", sgDebugFile);
    kolDebug("路由队列[%03d]启动成功 [%s:%d]", g_engine.queue, ZEV_FILE, __LINE__);
}

[[noreturn]] void Loop() {
    const MSGHEAD *h = reinterpret_cast<const MSGHEAD *>(pgCommArea);
    for (;;) {
        if (int sig = engineloop::StopSignal()) ZEVQuitSwitch(sig);
        if (engineloop::TakeReloadNotice())
            kolDebugerr("收到[SIGUSR1]信号,下一笔交易将会动态更新路由脚本动态库");

        short src = 0;
        int len = 0;
        int rc = engineloop::ReadNext(&src, &len);
        if (rc == engineloop::kTick || rc == engineloop::kRefused) continue;
        if (rc != engineloop::kRead) {
            kolDebugerr("从路由队列[%03d]读消息失败返回[%d] [%s:%d]", g_engine.queue, rc, ZEV_FILE, __LINE__);
            continue;
        }
        igTrnid = h->lTrnid;
        if (igLogLevel > 0)
            kolDebug("路由队列[%d]成功收到队列[%d]的报文,prior[%d],class[%d],type[%d] [%s:%d]", h->iDestMQ, src, igPri,
                     igClass, igType, ZEV_FILE, __LINE__);
        if (igLogLevel > 1) {
            zevDebugmsghead(pgCommArea);
            kolDebugStr(pgCommArea + iMSGHEADLEN, h->iBodylen);
        }
        if (engineloop::TakeReload()) {
            kolDebugerr("路由队列[%03d]开始动态更新动态库!! [%s:%d]", g_engine.queue, ZEV_FILE, __LINE__);
            if (!LoadPlugin()) {
                kolDebugerr("路由队列[%03d]动态更新动态库失败 应用退出 EXIT [%s:%d]", g_engine.queue, ZEV_FILE, __LINE__);
                ZEVQuit(1);
            }
            kolDebugerr("路由队列[%03d]动态更新动态库成功!! [%s:%d]", g_engine.queue, ZEV_FILE, __LINE__);
        }
        route::Handle(g_engine);
    }
}

}  // namespace

int main(int argc, char **argv) {
    int opt;
    opterr = 0;
    while ((opt = getopt(argc, argv, "d:l:m:n:h")) != -1) {
        switch (opt) {
            case 'm':
                if (!ParseQueue(optarg, &g_engine.queue)) return Usage();
                break;
            case 'l':
                igLogLevel = static_cast<short>(atoi(optarg));
                break;
            case 'd':
            case 'n':
                break;  // accepted, without effect
            default:
                return Usage();
        }
    }
    igSwitch_mq = g_engine.queue;
    snprintf(sgDebugFile, sizeof sgDebugFile, "switch%03d.debug", g_engine.queue);
    Start();
    Loop();
}
