// The message processes: each reads mailbox 11 through the daemon skeleton (engineloop.h) and
// handles every message by its class, one at a time, until a command 410003 or a stop signal ends it
// (between two messages: a read wakes every second). Every handler may see a message again (its first
// reader died while handling it, and the mailbox gave it to another): a repeat changes nothing that
// was done, and finishes what was not.
//
// A class 80 of a transaction of which nothing is noted yet (neither its 70 nor an 80) waits kWaitFor70
// before it is recorded: a 70 that came into mailbox 11 before it, and that another message process
// took first but has not noted yet (held up, or killed and the 70 given out again), wins. The 80 is
// put aside, not waited for: the mailbox layer keeps it held for this process (Wyn_Keep) while the
// process reads on, and it is looked at again once its time is up, after a message handled or at a
// read that finds the mailbox empty (every second). A process that dies meanwhile has it given back
// to mailbox 11, so it is not lost. At most kMaxWaiting wait in one process: another makes the
// oldest be looked at again at once. A process that is told to stop writes those still waiting back
// into mailbox 11 first (or, when that fails, looks at them at once).
#include "engineloop.h"
#include "workint.h"

#include "cxx/zevdb.hpp"
#include "dbaccess.h"
#include "kol.h"
#include "wyn.h"
#include "zevplat.h"
#include "zevsys.h"

#include <cstring>
#include <deque>
#include <utility>
#include <vector>

using engineloop::Err;
using engineloop::Say;
using worklog::Head;

namespace {

// Class 11 or 12: a step to keep; one that came after its transaction's roll back is settled at once.
void Store() {
    switch (worklog::StoreStep(pgCommArea)) {
        case worklog::StoreResult::kFailed:
            KOL_DEBUGERR("InserProcMem Error");
            break;
        case worklog::StoreResult::kAfterRollBack:
            worklog::SettleLate(Head(pgCommArea));
            break;
        default:
            break;
    }
}

// Class 21, 92 or 93: the answer to a reversal or a store-and-forward step.
void Unpack() { DoMSGREVUNPACK(pgCommArea); }

// Class 60 (and 80, once recorded): the transaction is reversed.
void Reverse() {
    worklog::KillPoint("rw-read");
    if (DoMSGREVATONCEstep1(pgCommArea) == -1)
        KOL_DEBUGERR("处理第一步步骤有问题");
    else
        DoMSGREVATONCE(pgCommArea);
}

constexpr long kWaitFor70 = 5000;   // ms an 80 waits for its transaction's 70
constexpr size_t kMaxWaiting = 16;  // the mailbox layer keeps 16 messages of a process at most

// An 80 put aside: held for this process by the mailbox layer (Wyn_Keep number kept) until it has
// been handled, with its copy and the selection values of its read.
struct Waiting {
    long due = 0;  // ms, platform clock
    int kept = -1;
    short pri = 0, cls = 0;
    int type = 0;
    uint64_t digest = 0;
    std::vector<char> msg;
};

std::deque<Waiting> g_waiting;  // oldest first
bool g_just_read = false;       // pgCommArea holds the message this process has just read from mailbox 11

// The 80 in pgCommArea once its wait is over (or when it does not wait): recorded first (work log and
// journal), then reversed as a roll back is. A notice that comes after the transaction's class 70
// (however long after: the delivered record) is about a second copy of an answer the device got (a
// link that sent it again after a break): nothing to do; so is one whose 70 another process handles
// while this one is between its look and its record (the record looks again, under the
// transaction's lock).
void Record() {
    const MSGHEAD *h = Head(pgCommArea);
    bool delivered = worklog::NoticeOf(h->lTrnid, h->lBegintime) == MSGCLASS_FINISHED;
    if (!delivered) {
        worklog::KillPoint("rw-undelivered-checked");
        delivered = worklog::RecordUndelivered(pgCommArea) == 2;
    }
    if (delivered) {
        KOL_DEBUGERR("交易[%d]的应答已送达(class 70), 其副本的未送达通知不再处理", h->lTrnid);
        return;
    }
    Reverse();
}

// pgCommArea and the read's selection values as they were when w was read.
void Restore(const Waiting &w) {
    memcpy(pgCommArea, w.msg.data(), w.msg.size());
    pgCommArea[w.msg.size()] = '\0';
    igPri = w.pri;
    igClass = w.cls;
    igType = w.type;
    igTrnid = Head(pgCommArea)->lTrnid;
}

// The waiting 80 w is handled now, and handed in to the mailbox layer.
void HandleWaiting(const Waiting &w) {
    Restore(w);
    {
        worklog::Handling in_hand(pgCommArea, w.digest);
        Record();
    }
    Wyn_AckKept(w.kept);
}

// Looks again at the 80s whose wait is over (all: every one, at once).
void LookAgain(bool all) {
    while (!g_waiting.empty() && (all || g_waiting.front().due <= ZevClockNowMs())) {
        Waiting w = std::move(g_waiting.front());
        g_waiting.pop_front();
        HandleWaiting(w);
    }
}

// Puts the 80 just read (pgCommArea) aside to wait for its transaction's 70; false when it cannot be
// (it was not read here), and the caller records it now.
bool PutAside() {
    Waiting w;
    const MSGHEAD *h = Head(pgCommArea);
    w.due = ZevClockNowMs() + kWaitFor70;
    w.pri = igPri;
    w.cls = igClass;
    w.type = igType;
    w.digest = worklog::ReadDigest();
    w.msg.assign(pgCommArea, pgCommArea + iMSGHEADLEN + h->iBodylen);
    int kept = Wyn_Keep();
    if (kept < 0 && g_waiting.size() >= kMaxWaiting) {  // the oldest goes now, its wait cut short
        Waiting oldest = std::move(g_waiting.front());
        g_waiting.pop_front();
        HandleWaiting(oldest);
        Restore(w);
        kept = Wyn_Keep();
    }
    if (kept < 0) return false;
    w.kept = kept;
    KOL_DEBUG("交易[%d]的未送达通知(class 80)等待其送达通知(class 70)%ld毫秒", h->lTrnid, kWaitFor70);
    g_waiting.push_back(std::move(w));
    return true;
}

// Writes the 80s still waiting back into mailbox 11 for another process (or the next start), each in
// turn handed in; one that cannot be written is looked at now.
void PutBack() {
    while (!g_waiting.empty()) {
        Waiting w = std::move(g_waiting.front());
        g_waiting.pop_front();
        int rc = ZEVMBwrite(w.msg.data(), static_cast<int>(w.msg.size()), iMBWORKREV, w.pri, w.cls, w.type);
        if (rc == 0) {
            Wyn_AckKept(w.kept);
            KOL_DEBUG("交易[%d]的未送达通知(class 80)放回信箱[%d]", Head(w.msg.data())->lTrnid, iMBWORKREV);
        } else {
            KOL_DEBUGERR("交易[%d]的未送达通知(class 80)放回信箱[%d]失败[%d], 现在处理", Head(w.msg.data())->lTrnid,
                         iMBWORKREV, rc);
            HandleWaiting(w);
        }
    }
}

// Class 80: the device did not get the transaction's answer. One of a transaction whose 70 came is
// about a copy: nothing to do. One of a transaction of which nothing is noted waits for a 70 that
// may still come (see above); any other is recorded and reversed now.
void Undelivered() {
    const MSGHEAD *h = Head(pgCommArea);
    const int noted = worklog::NoticeOf(h->lTrnid, h->lBegintime);
    if (noted == MSGCLASS_FINISHED) {
        KOL_DEBUGERR("交易[%d]的应答已送达(class 70), 其副本的未送达通知不再处理", h->lTrnid);
        return;
    }
    if (noted == 0 && g_just_read && PutAside()) return;
    Record();
}

// Class 70: the transaction is finished, its delivery noted first.
void Finished() { worklog::Delivered(Head(pgCommArea)); }

// A message read: noted (for the scan process, should its handling kill this process) and set aside
// when it has killed two processes already; otherwise accepted as every engine accepts a message.
engineloop::Taken Accept(char *buf, int len) {
    g_just_read = true;
    worklog::NoteRead(buf, len);
    if (worklog::SetAsideIfDeadly(buf, len)) return engineloop::kDrop;
    if (ZevMsgAccept(buf, len) != 0) return engineloop::kDrop;
    return ZevMsgAcceptFml(buf, len) == 0 ? engineloop::kTake : engineloop::kMalformed;
}

// A class handler, with the message noted as in hand while it runs; then the 80s whose wait is over.
template <engineloop::Handler handle>
void Noted() {
    {
        worklog::Handling in_hand(pgCommArea);
        handle();
    }
    g_just_read = false;
    LookAgain(false);
}

// Before the process waits for a message (the mailbox found empty) or does anything but hand one to a
// class handler: the 80s whose wait is over; when it stops, every one.
void Settle() {
    g_just_read = false;
    if (engineloop::StopSignal() != 0)
        PutBack();
    else
        LookAgain(false);
}

// 410003: the 80s still waiting go back into mailbox 11 before the process ends.
void Quit() {
    PutBack();
    ZEVQuit(0);
}

}  // namespace

namespace worklog {

namespace {

engineloop::Program Describe() {
    engineloop::Program p;
    p.usage = {"Usage:RecoveryWorker  -d <调试文件名> -p <消息进程启动数量> -l <日志级别0/1/2 > -h<help>\n", 255};
    p.debug_name = "WorkLog.debug";
    p.mailbox = iMBWORKREV;
    p.database = {ZEVDbopen, ZEVDbclose, [] { return zevdb::ProcessConnection().LastError(); }};
    p.accept = Accept;
    p.settle = Settle;
    p.commands = {{CMD_EXIT, Quit}};
    p.handlers = {{MSGCLASS_REQUEST, Noted<Store>},           {MSGCLASS_STEP, Noted<Store>},
                  {MSGCLASS_REVANSWER, Noted<Unpack>},        {MSGCLASS_SAFSENT, Noted<Unpack>},
                  {MSGCLASS_SAFFAILED, Noted<Unpack>},        {MSGCLASS_ROLLBACK, Noted<Reverse>},
                  {MSGCLASS_UNDELIVERED, Noted<Undelivered>}, {MSGCLASS_FINISHED, Noted<Finished>}};
    p.dump = engineloop::Dump::Hex;
    p.stop_code = engineloop::kExitWithSignal;
    p.mailbox_code = 1;
    engineloop::Texts &t = p.text;
    t.segment_failed = Err("调用Get_Zev()失败 {at}");
    t.mailbox_failed = Err("worklog msgdeal ZEVMBattach():attach iMBWORKREV mailbox err [{rc}] {at}");
    t.database_failed = Err("worklog msgdeal open database error,sqlcode=[{rc}] {at}");
    t.read_failed = Err("worklog msgdeal main():从邮箱中读消息出错!code = [{rc}] {at}");
    t.dumped[0] = Say("ZEVMBread():收到信箱[{src}]发来的报文BodyLen[{body}]");
    t.dumped[1] = Say("ZEVMBread():ilMsglen[{len}]");
    t.alive = Say("main():测试系统是否活跃状态!\n");
    t.unknown_command = Err("不能识别的命令！lCode[{code}]\n {at}");
    t.unknown_class = Err("worklog模块[{mb}]收到不可识别报文\n {at}");
    return p;
}

}  // namespace

const engineloop::Program &MessageProgram() {
    static const engineloop::Program program = Describe();
    return program;
}

}  // namespace worklog

extern "C" void ZEVWorkMsgOne(void) { engineloop::Dispatch(worklog::MessageProgram()); }

extern "C" int ZEVWorkMsgDeal(void) {
    engineloop::Program program = worklog::MessageProgram();
    engineloop::Serve(program);
}
