// What RouteEngine does with each message of its route queue.
//
// Class 11, a new request (Proc_step 1), goes to the route script (iTrnOverTime 0 becomes 30).
// Class 11, a step answer, is checked in this order:
//   1. Its transaction must be open: its slot in use with its lTrnid and its final answer not written
//      (ZEVTrnSlotCheck); a business answer (cBusiFlag '0') also needs the saved context. Otherwise
//      it is dropped (three error lines) whatever its lCode: a duplicate or late answer of a
//      transaction that was answered or rolled back changes nothing and notifies nobody.
//   2. lCode not 0: the transaction is rolled back.
//   3. A business answer becomes the current message as it is. Any other answer is merged into the
//      saved context (ZEVFmlUnion); a failed merge rolls back.
//   4. iStepRevmode 2 or 4: the answer is copied to the work log (mailbox 11); a failed copy ends the
//      process with 255 as a death does (engineloop::EndAsDeath): the answer goes back to the route
//      queue and the next engine handles it again, copy first (a copy the reversal needs is never
//      lost with it).
//   5. cBusiFlag becomes '5'.
//   6. lBegintime + iTrnOverTime earlier than now (seconds): rolled back. At that very second the
//      answer is still handled.
//   7. The route script (SwitchDeal) takes the next step; every non-zero result is logged.
// Class 60 rolls the transaction back while it is open (ZEVTrnRollBack). Class 80, an answer the
// channel could not deliver: an open transaction is rolled back as by class 60; after its final
// answer the notice goes on to the work log as it is, where it reverses the transaction's steps.
// Class 70, an answer the channel delivered: after the final answer it goes on to the work log as it
// is, as an 80 does, where it ends the transaction's record; so the work log hears of every delivery
// also when the route queue takes the channel's notices straight (ApLink -r), with no channel process
// in between that passes them on, and a later 80 of a second copy of the answer (a link that sent it
// again) changes nothing there. A 70 that comes twice (such a channel process passes it on as well)
// is the same to the work log. A 70 of an answer that went while the transaction goes on (iEndflag 2;
// an answer client sends one for every answer it delivers) says nothing of its end, and neither does
// a 70 of a transaction still open: the work log keeps its steps, and the final answer's own notice
// is still to come (were a partial answer's 70 taken for it, an 80 of the final answer would be taken
// for a copy's), so such a notice is dropped.
// A message read again (Wyn_Redelivered: the route engine that read it before ended while handling it)
// is first checked against what that engine did: a new request whose transaction holds its slot
// already (ZEVTrnFindOpen), a step answer whose transaction's saved context is at a later step already
// (ZEVTrnContextStep: the script took its next step), and a step answer whose transaction no longer
// holds its slot (it was answered or rolled back and freed) were handled and are dropped (logged); the
// time-out scan ends a transaction that the cut-off handling left without a step in flight. The final
// answer's write hands in the message being handled (ZevMsgWriteAck), so a message answered does not
// come again; one whose answer was marked and never written (the engine died in between) does, and
// is handled again with the mark taken back (ZEVTrnContextStep, ZEVTrnFindOpen). An engine that dies
// after the write and before freeing the slot leaves it marked answered: the time-out scan frees it.
#include "route.h"

#include "engineloop.h"

#include "globle_zev30.h"
#include "kol.h"
#include "wyn.h"
#include "zevplat.h"
#include "zevsys.h"

namespace route {

namespace {

MSGHEAD *Head() { return reinterpret_cast<MSGHEAD *>(pgCommArea); }

void RunScript(const Engine &e) {
    MSGHEAD *h = Head();
    if (igLogLevel > 1) zevDebugmsghead(pgCommArea);
    int rc = e.switch_deal(pgCommArea);
    if (rc != 0)
        KOL_DEBUGERR("路由队列[%d]处理[%.*s]交易调用预编译函数[SwitchDeal]失败返回[%d],需要ZEVTrnRollBack", e.queue,
                     static_cast<int>(sizeof h->aTrncode), h->aTrncode, rc);
}

// Whether the answer's transaction is open (ZEVTrnSlotCheck) and, when with_context, holds a context.
bool SlotHolds(const Engine &e, const MSGHEAD *h, bool with_context) {
    ZEVTrnLog s{};
    if (ZEVTrnSlotCheck(pgCommArea, &s) == 0 && (!with_context || s.iPackPosi != 0)) return true;
    KOL_DEBUGERR("路由队列[%d]ZEVTrnLog失败", e.queue);
    KOL_DEBUGERR("plMsgHead->lTrnid[%d], TrnBlockId[%d] lBegintime[%ld]", h->lTrnid, h->iTrnBlockId, h->lBegintime);
    if (h->iTrnBlockId < 0 || h->iTrnBlockId >= MAXTRNLOG)
        KOL_DEBUGERR("TrnBlockId[%d] outside 0..%d", h->iTrnBlockId, MAXTRNLOG - 1);
    else
        KOL_DEBUGERR("plTrnLog->iFlagUsed[%d], lTrnid[%d],iBlockId[%d], iPackPosi[%lu], lBegintime[%ld]", s.iFlagUsed,
                     s.lTrnid, s.iBlockId, s.iPackPosi, s.lBegintime);
    if (s.iFlagUsed == 1 && s.lTrnid == h->lTrnid && s.cAnswered != 0)
        KOL_DEBUGERR("路由队列[%d]交易[%d]的最终应答已发出, 应答丢弃", e.queue, h->lTrnid);
    return false;
}

void StepAnswer(const Engine &e) {
    MSGHEAD *h = Head();
    if (!SlotHolds(e, h, h->cBusiFlag == BUSIFLAG_BUSINESS)) return;  // dropped; nothing is rolled back
    if (h->lCode != 0) {
        ZEVTrnRollBack(pgCommArea);
        return;
    }
    if (h->cBusiFlag != BUSIFLAG_BUSINESS) {
        if (ZEVFmlUnion(pgCommArea) != 0) {
            KOL_DEBUGERR("路由队列[%d]取并集失败,准备ZEVTrnRollBack", e.queue);
            ZEVTrnRollBack(pgCommArea);
            return;
        }
        if (igLogLevel > 1) KOL_DEBUG("路由队列[%d]取并集成功!", e.queue);
    }

    if (h->iStepRevmode == STEPREV_LOGANSWER || h->iStepRevmode == STEPREV_LOGANSWER4) {
        h->iTrn_status = TRNSTATUS_OPEN;
        int rc = ZevMsgWrite(pgCommArea, iMBWORKREV);
        if (rc != 0) {
            KOL_DEBUGERR("路由队列[%d]发送报文监控队列到[%d]失败返回[%d]", h->iSrcMQ, iMBWORKREV, rc);
            engineloop::EndAsDeath(255);
        }
        if (igLogLevel > 0)
            KOL_DEBUG("路由队列[%d]发送报文监控队列到[%d]成功!prior=[%d],class[%d],type=[%d]", h->iSrcMQ, iMBWORKREV,
                      igPri, igClass, igType);
    }

    h->cBusiFlag = BUSIFLAG_NEWREQ;
    if (h->lBegintime + h->iTrnOverTime < ZevClockNow()) {
        KOL_DEBUGERR("路由队列[%d]交易超时需要ZEVTrnRollBack", e.queue);
        ZEVTrnRollBack(pgCommArea);
        return;
    }
    RunScript(e);
}

// A request or step answer read again that was handled before the engine reading it ended.
bool HandledBefore(const Engine &e, const MSGHEAD *h) {
    if (Wyn_Redelivered() == 0) return false;
    if (h->Proc_step == 1) {
        int slot = ZEVTrnFindOpen(pgCommArea);
        if (slot < 0) return false;
        KOL_DEBUGERR("路由队列[%d]重复收到交易[%d]的新请求: 交易已在槽位[%d]中处理, 不再重复处理", e.queue, h->lTrnid,
                     slot);
        return true;
    }
    int step = ZEVTrnContextStep(pgCommArea);
    if (step < 0) {
        KOL_DEBUGERR("路由队列[%d]重复收到交易[%d]步骤[%d]的应答: 交易已结束, 槽位已不属于它, 不再重复处理", e.queue,
                     h->lTrnid, h->Proc_step);
        return true;
    }
    if (step <= h->Proc_step) return false;
    KOL_DEBUGERR("路由队列[%d]重复收到交易[%d]步骤[%d]的应答: 交易已进行到步骤[%d], 不再重复处理", e.queue, h->lTrnid,
                 h->Proc_step, step);
    return true;
}

// Class 80: the channel could not deliver an answer of the transaction.
void Undelivered(const Engine &e) {
    MSGHEAD *h = Head();
    KOL_DEBUGERR("路由队列[%d]交易[%d]应答未送达渠道(class 80)", e.queue, h->lTrnid);
    if (ZEVTrnSlotCheck(pgCommArea, nullptr) == 0) {
        ZEVTrnRollBack(pgCommArea);
        return;
    }
    int rc = ZevMsgWrite(pgCommArea, iMBWORKREV);
    if (rc != 0)
        KOL_DEBUGERR("路由队列[%d]发送报文监控队列到[%d]失败返回[%d]", e.queue, iMBWORKREV, rc);
}

// Class 70: the channel delivered an answer of the transaction.
void Delivered(const Engine &e) {
    MSGHEAD *h = Head();
    if (h->iEndflag == ENDFLAG_PARTIAL || ZEVTrnSlotCheck(pgCommArea, nullptr) == 0) {
        if (igLogLevel > 0)
            KOL_DEBUG("路由队列[%d]交易[%d]未结束或为中间应答(iEndflag[%d]), 其送达通知(class 70)不转发", e.queue,
                      h->lTrnid, h->iEndflag);
        return;
    }
    int rc = ZevMsgWrite(pgCommArea, iMBWORKREV);
    if (rc != 0)
        KOL_DEBUGERR("路由队列[%d]发送报文监控队列到[%d]失败返回[%d]", e.queue, iMBWORKREV, rc);
    else if (igLogLevel > 0)
        KOL_DEBUG("路由队列[%d]交易[%d]应答已送达渠道(class 70), 转发到[%d]", e.queue, h->lTrnid, iMBWORKREV);
}

}  // namespace

void Handle(const Engine &e) {
    MSGHEAD *h = Head();
    switch (h->iMsgClass) {
        case MSGCLASS_ROLLBACK:
            KOL_DEBUGERR("开始处理及时冲正报文！");
            ZEVTrnRollBack(pgCommArea);
            break;
        case MSGCLASS_UNDELIVERED:
            Undelivered(e);
            break;
        case MSGCLASS_FINISHED:
            Delivered(e);
            break;
        case MSGCLASS_REQUEST:
            if (HandledBefore(e, h)) break;
            if (h->Proc_step == 1) {
                if (h->iTrnOverTime == 0) h->iTrnOverTime = 30;
                RunScript(e);
            } else {
                StepAnswer(e);
            }
            break;
        default:
            KOL_DEBUGERR("路由队列[%03d]接受到未知类型报文,iMsgClass[%d]", e.queue, h->iMsgClass);
            break;
    }
}

void Malformed(const Engine &e) {
    MSGHEAD *h = Head();
    if (h->iMsgClass != MSGCLASS_REQUEST || h->Proc_step == 1) return;
    KOL_DEBUGERR("路由队列[%d]交易[%d]步骤[%d]的应答报文体不合法,需要ZEVTrnRollBack", e.queue, h->lTrnid, h->Proc_step);
    h->iBodylen = 0;  // nothing of the broken body goes on
    pgCommArea[iMSGHEADLEN] = '\0';
    ZEVTrnRollBack(pgCommArea);
}

}  // namespace route
