// RouteEngine: the route engine of one route queue on an application node.
//
//   RouteEngine -m <route queue> [-l 0|1|2] [-d name] [-n text] [-h]
//
// It reads every message of its queue, checks and merges step answers against the transaction's slot
// and saved context, and hands each accepted message to SwitchDeal of its route plug-in
// "libroute%03d.so" (found through the loader's search path), which takes the next step through the
// step engine. Debug file: "switch%03d.debug" in ZEV_DEBUG_PATH (-d and -n have no effect).
// It runs through the daemon skeleton (engineloop.h); this file describes it.
//
// Signals: SIGUSR1 reloads the plug-in after the next message has been read and before it is handled;
// SIGTERM and SIGINT stop the process between two messages (exit code 1); SIGCHLD and SIGHUP are
// ignored. Command 410003 ends it with 0.
// Exit codes: 0 on 410003; 1 on SIGTERM or SIGINT, a failed load or reload of the plug-in, and the
// usage text; 255 when the platform segment or the queue cannot be attached, and when a step answer
// cannot be copied to the work log (the answer goes back to the queue). A failed reload and a failed
// copy end it as a death does: the message in hand is read again by the next engine.
#include "engineloop.h"
#include "route.h"

#include "globle_zev30.h"
#include "zevplat.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using engineloop::Err;
using engineloop::Say;

route::Engine g_engine;

// -m: a mailbox number, 1 to 32767 in decimal digits.
bool QueueOption(int, const char *text) {
    long v = 0;
    if (!ZevNumber(text, 1, 32767, &v)) return false;
    g_engine.queue = static_cast<short>(v);
    return true;
}

bool Configure(engineloop::Program &p) {
    char name[64];
    igSwitch_mq = g_engine.queue;
    p.mailbox = g_engine.queue;
    snprintf(name, sizeof name, "switch%03d.debug", g_engine.queue);
    p.debug_name = name;
    snprintf(name, sizeof name, "libroute%03d.so", g_engine.queue);
    p.plugin = name;
    return true;
}

// Every class but the commands: requests, step answers, roll-back notices and the unknown ones.
void Handle() {
    g_engine.switch_deal = engineloop::Entry<route::SwitchDealFn>(0);
    route::Handle(g_engine);
}

void Malformed() { route::Malformed(g_engine); }

engineloop::Program Describe() {
    engineloop::Program p;
    p.options = "m:";
    p.option = QueueOption;
    p.debug_option = false;
    p.usage = {"Usage:程序名称 -m <队列号> -d <调试文件名> -l <日志级别 0/1/2> -h<help>\n", 1};
    p.configure = Configure;
    p.symbols = {"SwitchDeal"};
    p.other = Handle;
    p.malformed = Malformed;
    p.stop_code = 1;
    p.mailbox_code = 255;
    engineloop::Texts &t = p.text;
    t.starting = Say("正在启动路由队列[{mb:03}]..... {at}");
    t.plugin_init = Say("路由队列[{mb:03}]正在初始化动态库..... {at}");
    t.loading = Say("路由队列[{mb:03}]开始加载[{file}]动态库 {at}");
    t.close_failed = Err("路由队列关闭动态库失败[{err}] {at}");
    t.open_failed = Err("打开路由脚本动态库[{file}]失败[{err}] {at}");
    t.symbol_failed = Err("路由队列调用[{sym}]失败[{err}] {at}");
    t.plugin_failed = Err("路由队列[{mb:03}]加载动态库失败! 应用退出 EXIT {at}");
    t.plugin_loaded = Say("加载路由处理模块动态库成功");
    t.segment_attaching = Say("路由队列[{mb:03}]处理模块初始化内存映射文件 {at}");
    t.segment_failed = Err("路由队列[{mb:03}]初始化内存映射文件失败,应用退出 EXIT {at}");
    t.mailbox_failed = Err("路由队列定位队列[{mb}]失败 应用退出 EXIT {at} result [{rc}]");
    t.mailbox_attached = Say("路由队列[{mb}]建立成功..... {at}");
    t.started = Say("路由队列[{mb:03}]启动成功 {at}");
    t.reload_notice = Err("收到[SIGUSR1]信号,下一笔交易将会动态更新路由脚本动态库");
    t.read_failed = Err("从路由队列[{mb:03}]读消息失败返回[{rc}] {at}");
    t.received = Say("路由队列[{dest}]成功收到队列[{src}]的报文,prior[{pri}],class[{class}],type[{type}] {at}");
    t.reload_begin = Err("路由队列[{mb:03}]开始动态更新动态库!! {at}");
    t.reload_failed = Err("路由队列[{mb:03}]动态更新动态库失败 应用退出 EXIT {at}");
    t.reload_done = Err("路由队列[{mb:03}]动态更新动态库成功!! {at}");
    t.alive = Say("SWITCH 收到410001命令");
    t.unknown_command = Err("路由队列不能识别的命令！lCode[{code}] {at}");
    t.stop_signal = Err("收到信号[{sig}]");
    return p;
}

engineloop::Program g_program = Describe();

}  // namespace

int main(int argc, char **argv) { engineloop::Main(g_program, argc, argv); }
