// FlowEngine: the flow engine of one business mailbox on an application node.
//
//   FlowEngine -q <mailbox digits> [-l 0|1|2] [-d name] [-n text] [-h]
//
// It loads the flow plug-in "libflow<q>.so" (through the loader's search path), attaches the mailbox
// its ZEVGetChnl names, opens the business database and lets TrnDealSpt run every business step
// (class 12) and reversal (class 22) inside one unit of work. A good step is answered to the route
// queue that sent it (class 11), a good reversal to the work log (class 21 to mailbox 11); a failed
// one gets a head-only class-60 notice instead (to the head's switch_mq, or to mailbox 11), its reason
// in lCode (the script's result, or the SQLCODE of the commit or flush that failed), and so does one
// whose body is not a run of tagged fields. On SQLite a unit that wrote is committed without
// waiting for the disk and its answer held (the step kept in the mailbox layer, read again should the
// engine die) while more steps wait: once the mailbox is found empty, 16 answers are held or anything
// else is to be done, one flush makes every held unit durable and the answers go, in order; a flush
// that fails gives each of them the class-60 notice instead, also when it failed as the connection
// was opened again in between (a database file replaced, a connection lost). The two codes whose
// scripts end their own units (504003, 504004) are flushed at their commit. A unit of work that the
// database ended underneath (a lost connection, a lock held beyond the wait, a disk or I/O failure)
// fails its commit, and so its step; a lost connection is opened again before the next step (one
// line in the debug file when the loss is noticed, one when it is open again).
// Debug file: -d, or "bu%03d.debug" with the number of -q, in ZEV_DEBUG_PATH.
// It runs through the daemon skeleton (engineloop.h); this file describes it.
//
// -q must be 1 to 9 decimal digits: it becomes part of a file name, so nothing else may steer it.
// Signals (handlers installed before the options are read): SIGUSR1 reloads the plug-in after the
// next message has been read and before it is handled (the mailbox stays); SIGTERM and SIGINT stop
// the process between two messages (the database is closed, exit code 0); SIGCHLD, SIGHUP ignored.
// Exit codes: 0 on 410003, SIGTERM or SIGINT; 1 without a usable -q, when the plug-in cannot be
// loaded or reloaded, when the mailbox cannot be attached or the database opened; 255 for -h and when
// the platform segment cannot be attached.
#include "engineloop.h"

#include "cxx/zevdb.hpp"
#include "dbaccess.h"
#include "globle_zev30.h"
#include "kol.h"
#include "wyn.h"
#include "zevsys.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using engineloop::Err;
using engineloop::Say;

using GetChnlFn = int (*)(void);
using TrnDealSptFn = int (*)(char *);

const char *g_queue = nullptr;  // -q
extern engineloop::Program g_program;

bool QueueOption(int, const char *text) {
    g_queue = text;
    return true;
}

bool DigitsOnly(const char *text, size_t max) {
    size_t n = strlen(text);
    if (n == 0 || n > max) return false;
    for (size_t i = 0; i < n; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

bool Configure(engineloop::Program &p) {
    if (g_queue == nullptr || !DigitsOnly(g_queue, 9)) return false;
    char name[64];
    snprintf(name, sizeof name, "libflow%s.so", g_queue);
    p.plugin = name;
    snprintf(name, sizeof name, "bu%03d.debug", atoi(g_queue));
    p.debug_name = name;
    return true;
}

int AskMailbox() { return engineloop::Entry<GetChnlFn>(0)(); }

// An answer held back: its unit is committed but not yet flushed (SQLite), and more steps were waiting
// when it was made, so one flush serves them all (Settle). The message it answers stays held in the
// mailbox layer (Wyn_Keep) until it is answered: an engine that dies first has it read again.
struct Held {
    std::vector<char> msg;  // the answer, head and body
    short to;               // where it goes
    short notice_to;        // where the class-60 notice goes should the flush fail
    short dest;             // the step's mailbox as the request named it (the notice's source)
    short pri, msgclass;    // the selection values of its read
    int type;
    long trnid;
    int kept;               // Wyn_Keep's number
};
std::vector<Held> g_held;

// The two transaction codes whose scripts end their units of work themselves: they may act on a
// commit at once, so their commits are flushed at once.
bool OwnUnit(const MSGHEAD *h) {
    return strncmp(h->aTrncode, "504003", sizeof h->aTrncode) == 0 ||
           strncmp(h->aTrncode, "504004", sizeof h->aTrncode) == 0;
}

// Writes the answer msg (a step's class 11, a reversal's class 21) to mailbox to with the selection
// values of its read; a failed write is logged and not repeated.
void SendAnswer(const char *msg, short to) {
    const MSGHEAD *h = reinterpret_cast<const MSGHEAD *>(msg);
    int rc = ZevMsgWrite(msg, to);
    if (rc != 0) {
        if (h->iMsgClass == MSGCLASS_REQUEST)
            KOL_DEBUGERR("事务处理模块向路由邮箱发送报文出错!code = [%d]", rc);
        else
            KOL_DEBUGERR("busi main():向监控事务邮箱发送报文出错!code = [%d]", rc);
        return;
    }
    if (igLogLevel > 0)
        KOL_DEBUG("队列[%d]发送报文到[%d]队列成功!prior=[%d],class[%d],type=[%d]", h->iSrcMQ, to, igPri, igClass,
                  igType);
}

// The class-60 notice of a step or reversal that failed, its reason (a script's result, the SQLCODE
// of a commit or flush that failed) in lCode, from the message in pgCommArea.
void RollBackNotice(int why, short to, short dest) {
    kolDebugerr("事务处理处理失败 侦听邮箱号[%d] [%s:%d] result [%d]", g_program.mailbox, ZEV_FILE, __LINE__, why);
    reinterpret_cast<MSGHEAD *>(pgCommArea)->lCode = why;
    TrnEndSend(MSGCLASS_ROLLBACK, to, dest);
}

// Makes the held answers' units durable with one flush and sends them, in the order they were made;
// when the flush fails, each gets the class-60 notice a step whose commit failed gets. The message in
// pgCommArea and the selection values of the last read are left as they were.
void Settle() {
    if (g_held.empty() && ZEVDbOwesFlush() == 0) return;
    const int rc = ZEVDbFlushOwed();
    const short pri = igPri, msgclass = igClass;
    const int type = igType;
    const long trnid = igTrnid;
    std::vector<char> current;
    for (Held &a : g_held) {
        igPri = a.pri;
        igClass = a.msgclass;
        igType = a.type;
        igTrnid = a.trnid;
        if (rc == 0) {
            SendAnswer(a.msg.data(), a.to);
        } else {
            if (current.empty()) current.assign(pgCommArea, pgCommArea + iMAXMSGLEN);
            memcpy(pgCommArea, a.msg.data(), a.msg.size());
            RollBackNotice(rc, a.notice_to, a.dest);
        }
        if (a.kept >= 0) Wyn_AckKept(a.kept);
    }
    g_held.clear();
    if (!current.empty()) memcpy(pgCommArea, current.data(), current.size());
    igPri = pri;
    igClass = msgclass;
    igType = type;
    igTrnid = trnid;
}

// A business step (class 12) or a reversal (class 22): the plug-in runs its script in one unit of
// work; the answer goes back, or a class-60 notice when the script failed. A unit that wrote on SQLite
// is committed without waiting for the disk: its answer is held until the flush that makes it durable,
// which the read loop asks for (Settle) once no further step waits or anything else is to be done.
void Step() {
    MSGHEAD *h = reinterpret_cast<MSGHEAD *>(pgCommArea);
    const short mailbox = static_cast<short>(g_program.mailbox);
    // The addresses as read: the answer and the notice go by them whatever the script did.
    const short cls = h->iMsgClass, src = h->iSrcMQ, dest = h->iDestMQ, route_queue = h->switch_mq;
    const short notice_to = cls == MSGCLASS_STEP ? route_queue : iMBWORKREV;
    ZEVDbFlushLater(OwnUnit(h) ? 0 : 1);
    int rc = engineloop::Entry<TrnDealSptFn>(1)(pgCommArea);
    ZEVDbFlushLater(0);
    int len = rc == 0 ? ZevMsgLen(pgCommArea) : -1;
    if (rc != 0 || len < 0) {
        RollBackNotice(rc != 0 ? rc : -1, notice_to, dest);
        return;
    }
    h->lCode = 0;
    short to;
    if (cls == MSGCLASS_STEP) {
        h->iMsgClass = MSGCLASS_REQUEST;
        h->iDestMQ = src;
        h->iSrcMQ = mailbox;
        to = src;
    } else {
        h->iMsgClass = MSGCLASS_REVANSWER;
        h->iSrcMQ = dest;
        h->iDestMQ = iMBWORKREV;
        to = iMBWORKREV;
    }
    // An answer goes after every answer held before it.
    if (ZEVDbOwesFlush() != 0 || !g_held.empty()) {
        g_held.push_back({std::vector<char>(pgCommArea, pgCommArea + len), to, notice_to, dest, igPri, igClass, igType,
                          igTrnid, Wyn_Keep()});
        if (g_held.back().kept < 0) Settle();  // as many kept as the layer keeps: flushed now
        return;
    }
    SendAnswer(pgCommArea, to);
}

// A step or reversal whose body is not a run of tagged fields cannot run: it fails as a step whose
// script failed does, with the head-only class-60 notice (its body is not sent on).
void Malformed() {
    MSGHEAD *h = reinterpret_cast<MSGHEAD *>(pgCommArea);
    const short cls = h->iMsgClass;
    if (cls != MSGCLASS_STEP && cls != MSGCLASS_REVERSAL) return;
    kolDebugerr("事务处理处理失败 侦听邮箱号[%d] [%s:%d] result [%d]", g_program.mailbox, ZEV_FILE, __LINE__, -1);
    TrnEndSend(MSGCLASS_ROLLBACK, cls == MSGCLASS_STEP ? h->switch_mq : iMBWORKREV, h->iDestMQ);
}

engineloop::Program Describe() {
    engineloop::Program p;
    p.options = "q:";
    p.option = QueueOption;
    p.ignore_unknown_options = true;
    p.usage = {"Usage:程序名称 -l <日志级别0/1/2> -d <调试文件名> -q <渠道号> -h<帮助> \n", 255};
    p.incomplete = {"Usage:程序名称 -d <debug文件> -l <日志级别 0/1/2> -q <渠道号> -h<help>\n", 1};
    p.configure = Configure;
    p.symbols = {"ZEVGetChnl", "TrnDealSpt"};
    p.ask_mailbox = AskMailbox;
    p.database = {ZEVDbopenbusi, ZEVDbclose, [] { return zevdb::ProcessConnection().LastError(); }};
    p.handlers = {{MSGCLASS_STEP, Step}, {MSGCLASS_REVERSAL, Step}};
    p.malformed = Malformed;
    p.settle = Settle;
    p.stop_code = 0;
    p.mailbox_code = 1;
    engineloop::Texts &t = p.text;
    t.starting = Say("正在启动事务处理模块");
    t.plugin_init = Say("正在初始化事务处理模块动态库");
    t.close_failed = Err("数据处理关闭数据库失败[{err}] {at}");
    t.open_failed = Err("数据处理动态库[{file}]打开失败,返回[{err}] {at}");
    t.symbol_failed = Err("数据处理打开{sym}失败[{err}] {at}");
    t.plugin_failed = Err("加载事务处理模块动态库失败! {at}");
    t.plugin_loaded = Say("加载事务处理模块动态库成功!");
    t.segment_attaching = Say("事务处理模块[{mb:03}]连接共享内存开始 {at}");
    t.segment_failed = Err("事务处理模块[{mb:03}]连接共享内存失败 {at}");
    t.segment_attached = Say("事务处理模块[{mb:03}]连接共享内存成功 {at}");
    t.mailbox_failed = Err("事务处理模块定位队列[{mb}]失败 {at} result [{rc}]");
    t.mailbox_attached = Say("事务处理模块定位队列[{mb}]成功");
    t.database_failed = Err("事务处理模块打开数据库失败[{rc}] {at}");
    t.database_opened = Say("事务处理模块打开数据库成功");
    t.started = Say("事务处理模块启动成功");
    t.reload_notice = Say("SIGUSR1 Received.");
    t.read_failed = Err("事务处理模块从邮箱中读消息出错!code = [{rc}] {at}");
    t.received = Say("队列[{dest}]成功收到[{src}]队列的报文,prior[{pri}],class[{class}],type[{type}] {at}");
    t.reload_begin = Say("开始更新事务处理动态库[{file}]!!");
    t.reload_failed = Err("更新事务处理模块动态库[{file}]失败 {at}");
    t.reload_done = Say("更新事务处理动态库[{file}]成功!!");
    t.alive = Say("main():测试系统是否活跃状态!\n");
    t.unknown_command = Err("事务处理模块不能识别的命令！lCode[{code}] {at}");
    t.unknown_class = Err("事务处理模块[{mb}]收到不可识别报文 {at}");
    t.stopped = Say("ZEVQuitBusi(): finished ZEVQuitBusi!!!");
    return p;
}

engineloop::Program g_program = Describe();

// The database layer's outage lines (a connection lost, open again) go to the debug file.
void DbOutage(const char *line) { KOL_DEBUGERR("%s", line); }

}  // namespace

int main(int argc, char **argv) {
    ZEVDbSetReporter(DbOutage);
    engineloop::Main(g_program, argc, argv);
}
