// The message processes: each reads mailbox 11 through the daemon skeleton (engineloop.h) and
// handles every message by its class, one at a time, until a command 410003 or a stop signal ends it
// (between two messages: a read wakes every second). Every handler may see a message again (its first
// reader died while handling it, and the mailbox gave it to another): a repeat changes nothing that
// was done, and finishes what was not.
#include "engineloop.h"
#include "workint.h"

#include "cxx/zevdb.hpp"
#include "dbaccess.h"
#include "kol.h"
#include "zevsys.h"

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

// Class 80: the device did not get the transaction's answer. Recorded first (work log and journal),
// then reversed as a roll back is. A notice that comes after the transaction's class 70 (however long
// after: the delivered record) is about a second copy of an answer the device got (a link that sent
// it again after a break): nothing to do; so is one whose 70 another process handles while this one
// is between its first look and its record (the record looks again, under the transaction's lock).
void Undelivered() {
    const MSGHEAD *h = Head(pgCommArea);
    bool delivered = worklog::AnswerDelivered(h->lTrnid, h->lBegintime);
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

// Class 70: the transaction is finished, its delivery noted first.
void Finished() { worklog::Delivered(Head(pgCommArea)); }

}  // namespace

namespace worklog {

namespace {

engineloop::Program Describe() {
    engineloop::Program p;
    p.usage = {"Usage:RecoveryWorker  -d <调试文件名> -p <消息进程启动数量> -l <日志级别0/1/2 > -h<help>\n", 255};
    p.debug_name = "WorkLog.debug";
    p.mailbox = iMBWORKREV;
    p.database = {ZEVDbopen, ZEVDbclose, [] { return zevdb::ProcessConnection().LastError(); }};
    p.handlers = {{MSGCLASS_REQUEST, Store},      {MSGCLASS_STEP, Store},         {MSGCLASS_REVANSWER, Unpack},
                  {MSGCLASS_SAFSENT, Unpack},     {MSGCLASS_SAFFAILED, Unpack},   {MSGCLASS_ROLLBACK, Reverse},
                  {MSGCLASS_UNDELIVERED, Undelivered}, {MSGCLASS_FINISHED, Finished}};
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
