// The steps of a transaction: route scripts open it (ZEVTrnBegin) and send its business, link and post
// steps. Slots and saved contexts are in trnslot.cpp, merging answers into a context in trnunion.cpp,
// ending and rolling back in trnend.cpp.
//
// Every step that may need reversing or resending is copied to mailbox 11, the work log of the
// recovery worker: the opening message (reversal mode not 0 or 5), reversible business and link steps
// before they are sent (a step whose copy fails is not sent, so nothing reaches a host that the work
// log cannot reverse), post steps with attempts left, and roll-back notices.
//
// Steps, post steps and answers go out only for an open transaction (trnslot.h): a message whose slot
// no longer holds its transaction, or whose final answer is written, is refused with -1. The one
// exception is the answer to a request that never began (its ZEVTrnBegin was refused): it may be
// answered, and there is no slot to free.
#include "trnslot.h"

#include "cxx/kolsem.hpp"
#include "globle_zev30.h"
#include "kol.h"
#include "zevplat.h"
#include "zevsys.h"

#include <cstdlib>
#include <source_location>

using namespace trn;

namespace {

// ZEV_REV_NUM as a number; unset or not a number reads as 0.
short rev_num() {
    const char *v = getenv("ZEV_REV_NUM");
    return static_cast<short>(v != nullptr ? atoi(v) : 0);
}

void dump_message(char *buf) {
    zevDebugmsghead(buf);
    kolDebugStr(buf + iMSGHEADLEN, head_of(buf)->iBodylen);
}

// How a step write names its destination in its two log lines:
//   failed:  "路由队列[src]<to>[mailbox]<failed>返回[rc]"
//   sent:    "路由队列[src]<sent>[mailbox]成功!prior=[..],class[..],type=[..]", above log level `level`
struct StepWrite {
    const char *to;
    const char *failed;
    const char *sent;
    short level;
    bool fail_is_error;  // the failure goes out as an error line (the business step's as a trace line)
    bool hand_in = false;  // the write hands in the message the engine read (ZevMsgWriteAck)
};

constexpr StepWrite kToWorkLog{"向监控队列", "发送报文失败", "发送报文到监控队列", 1, true};
constexpr StepWrite kBusiToWorkLog{"向WORKREV队列", "发送失败", "发送报文到WORKREV队列", 1, true};
// A business step saves no context, so a route engine that read the message again could not tell that
// it was sent: its write hands that message in, in the same step (it is the last thing a script does).
constexpr StepWrite kBusiToFlow{"向数据处理队列", "发送失败", "发送报文到数据处理队列", 0, false, true};
constexpr StepWrite kLinkToChannel{"向渠道队列", "发送报文失败", "发送报文到渠道队列", 0, true};
constexpr StepWrite kPostToQueue{"POST交易监控队列", "失败", "POST到交易监控队列", 1, true};
constexpr StepWrite kPostToWorkLog{"POST监控队列", "失败", "POST到监控队列", 1, true};
constexpr StepWrite kAnswerToChannel{"发送报文到渠道队列", "失败", "发送报文到渠道队列", 0, true};
constexpr StepWrite kFinalAnswerToChannel{"发送报文到渠道队列", "失败", "发送报文到渠道队列", 0, true, true};

// Writes pgCommArea to mailbox and logs the outcome as w says, with the caller's line; the write's result.
int send_logged(short src, short mailbox, const StepWrite &w,
                std::source_location at = std::source_location::current()) {
    int rc = w.hand_in ? ZevMsgWriteAck(pgCommArea, mailbox) : ZevMsgWrite(pgCommArea, mailbox);
    const int line = static_cast<int>(at.line());
    if (rc != 0) {
        if (w.fail_is_error)
            kolDebugerrAt(ZEV_FILE, line, "路由队列[%d]%s[%d]%s返回[%d]", src, w.to, mailbox, w.failed, rc);
        else
            kolDebugAt(ZEV_FILE, line, "路由队列[%d]%s[%d]%s返回[%d]", src, w.to, mailbox, w.failed, rc);
    } else if (igLogLevel > w.level) {
        kolDebugAt(ZEV_FILE, line, "路由队列[%d]%s[%d]成功!prior=[%d],class[%d],type=[%d]", src, w.sent, mailbox, igPri,
                   igClass, igType);
    }
    return rc;
}

// The head fields every step carries: the next step number, class 12, where it goes and its time-out.
void set_next_step(short dest, short timeout, short switch_num, char busiflag) {
    MSGHEAD *h = cur();
    h->iStepOverTime = timeout;
    h->Proc_step = static_cast<short>(h->Proc_step + 1);
    h->iMsgClass = MSGCLASS_STEP;
    h->iDestMQ = dest;
    h->iProcChannel = dest;
    h->iSwitch_num = switch_num;
    h->cBusiFlag = busiflag;
}

// A business or link step adds its reversal mode, its resend count and the route queue as its source.
void set_step_head(short dest, short timeout, short revmode, short switch_num, char busiflag) {
    MSGHEAD *h = cur();
    set_next_step(dest, timeout, switch_num, busiflag);
    h->iStepRevmode = revmode;
    if (revmode == 0) {
        h->iSaf_num = 0;
    } else {
        short n = rev_num();
        h->iSaf_num = (n >= 1 && n <= 5) ? n : 3;
    }
    h->iSrcMQ = igSwitch_mq;
}

void log_all_done() {
    if (igLogLevel > 1) KOL_DEBUG("交易在路由中的所有处理都已经正常结束～～!");
}

}  // namespace

extern "C" int ZEVTrnBegin(void) {
    MSGHEAD *h = cur();
    if (h->Proc_step != 1) {
        KOL_DEBUGERR("ZEVTrnBegin:开始步骤号不等于1!");
        return -1;
    }
    {
        kol::SemLock lock(pgShare->iTrnSemid);
        const int first = ZEVTrnSlotFirstFree();
        if (first < 0) {
            KOL_DEBUGERR("交易超过最大并发数目MAXTRNLOG[%d]", MAXTRNLOG);
            return -1;
        }
        ZEVTrnLog *s = slot_at(first);
        const short found = static_cast<short>(first);
        s->InChnl_MQ = h->iBegin_MQ_id;
        ZevCopyText(s->BusiNum, h->BusiNum, sizeof s->BusiNum);
        ZevCopyText(s->aTrncode, h->aTrncode, sizeof s->aTrncode);
        ZevCopyText(s->aExtCode, h->aExtCode, sizeof s->aExtCode);
        s->lTrnid = h->lTrnid;
        s->lBegintime = h->lBegintime;
        s->iTrn_ovtm = h->iTrnOverTime;
        s->iBlockId = found;
        s->cAnswered = 0;
        h->iTrnBlockId = found;
        h->cBusiFlag = BUSIFLAG_BEGIN;
        h->iStepOverTime = h->iTrnOverTime;
        h->iSaf_num = rev_num();
        s->iFlagUsed = 1;
        ZEVTrnSlotTaken(first);
    }

    if (ZEVTrnPackWrite(pgCommArea, 0) != 0) {
        KOL_DEBUGERR("ZEVTrnBegin:保存现场信息出错");
        return ZEV_CONTEXT_FAIL;
    }
    if (h->iTrnRevmode != 0 && h->iTrnRevmode != 5) {
        h->iTrn_status = TRNSTATUS_OPEN;
        if (send_logged(h->iSrcMQ, iMBWORKREV, kToWorkLog) != 0) return -1;
    }
    h->iSwitch_num = 1;
    return 0;
}

extern "C" int ZEVTrnBusi(short iDestMbId, short iStepTimeOut, short ilRevMode, short iSwitch_num) {
    MSGHEAD *h = cur();
    if (!transaction_open("ZEVTrnBusi: 交易槽位不属于本交易或交易已应答, 步骤不发送", h)) return -1;
    set_step_head(iDestMbId, iStepTimeOut, ilRevMode, iSwitch_num, BUSIFLAG_BUSINESS);
    if (ilRevMode == STEPREV_LOGSTEP) {
        if (igLogLevel > 1)
            KOL_DEBUG("ZEVTrnBusi[%d] ilRevMode[REQREV] 具有冲正步骤", iDestMbId);
        h->iTrn_status = TRNSTATUS_OPEN;
        if (send_logged(igSwitch_mq, iMBWORKREV, kBusiToWorkLog) != 0) return -1;
    }
    return send_logged(igSwitch_mq, iDestMbId, kBusiToFlow) != 0 ? -1 : 0;
}

extern "C" int ZEVTrnLink(short iDestMbId, short iTimeOut, short iRevMode, short iSwitch_num) {
    MSGHEAD *h = cur();
    if (!transaction_open("ZEVTrnLink: 交易槽位不属于本交易或交易已应答, 步骤不发送", h)) return -1;
    set_step_head(iDestMbId, iTimeOut, iRevMode, iSwitch_num, BUSIFLAG_LINK);
    if (ZEVTrnPackWrite(pgCommArea, 1) != 0) {
        KOL_DEBUGERR("ZEVTrnLink:保存现场信息出错");
        return ZEV_CONTEXT_FAIL;
    }
    if (igLogLevel > 1) dump_message(pgCommArea);
    // The copy to the work log first, as for a business step: a step the host has must be reversible.
    if (iRevMode == STEPREV_LOGSTEP) {
        if (igLogLevel > 1)
            KOL_DEBUG("ZEVTrnLink[%d] ilRevMode=REQREV 具有冲正步骤", iDestMbId);
        h->iTrn_status = TRNSTATUS_OPEN;
        if (send_logged(igSwitch_mq, iMBWORKREV, kToWorkLog) != 0) return -1;
    }
    return send_logged(igSwitch_mq, iDestMbId, kLinkToChannel) != 0 ? -1 : 0;
}

namespace {

// A post (store-and-forward) step: sent to dest, and copied to the work log with the attempts left
// when there are any. The step and its copy carry the mark 9, by which the work log keeps it for
// resending; later steps of the transaction do not carry it. A failed first write is only logged
// while the copy keeps the step for resending; a step neither sent nor kept fails (-1), as does a
// failed copy.
int post_step(short dest, short post_num) {
    MSGHEAD *h = cur();
    short status = h->Proc_status;
    h->Proc_status = 9;
    h->iSrcMQ = igSwitch_mq;
    if (igLogLevel > 1) dump_message(pgCommArea);
    bool sent = send_logged(igSwitch_mq, dest, kPostToQueue) == 0;
    int rc = 0;
    if (post_num > 1) {
        h->iSaf_num = static_cast<short>(post_num - 1);
        rc = send_logged(igSwitch_mq, iMBWORKREV, kPostToWorkLog) != 0 ? -1 : 0;
    } else if (!sent) {
        KOL_DEBUGERR("路由队列[%d]POST步骤[%d]未能发送, 也没有重发次数", igSwitch_mq, dest);
        rc = -1;
    }
    h->Proc_status = status;
    return rc;
}

}  // namespace

extern "C" int ZEVTrnPOST(short iDestMbId, short iPostNum, short iEndFlag, short iSwitch_num) {
    MSGHEAD *h = cur();
    const bool end = iEndFlag != 0;
    const bool final_answer = end && iDestMbId == 0;
    const bool answer = end && iDestMbId != 1;
    // The final answer marks its slot before it is written (mark_answer also checks the transaction is
    // open): should the process die after the write, the time-out scan frees the slot instead of rolling
    // back an answered transaction. The write hands in the message the engine read in the same step
    // (ZevMsgWriteAck), so that message comes again only when the answer was not written: should the
    // process die between the mark and the write, the next engine finds the mark with the message read
    // again, takes it back and answers (ZEVTrnContextStep, ZEVTrnFindOpen).
    const bool open = final_answer ? mark_answer(h) : ZEVTrnSlotCheck(pgCommArea, nullptr) == 0;
    const bool unbegun = !open && answer && h->Proc_step == 1;
    if (!open && !unbegun) {
        transaction_open("ZEVTrnPOST: 交易槽位不属于本交易或交易已应答, 不发送", h);  // the lines why
        return -1;
    }
    set_next_step(iDestMbId, 5, iSwitch_num, BUSIFLAG_POST);
    h->iSaf_num = iPostNum;
    h->iEndflag = iEndFlag;

    if (!end) return post_step(iDestMbId, iPostNum);

    if (iDestMbId == 1) {  // end without an answer
        if (igLogLevel > 1) dump_message(pgCommArea);
        ZEVEndTran(pgCommArea);
        log_all_done();
        return 0;
    }

    // The answer to the channel: final (destination 0) or while the transaction goes on.
    h->iSrcMQ = igSwitch_mq;
    h->iDestMQ = h->iBegin_MQ_id;
    h->iEndflag = final_answer ? ENDFLAG_FINAL : ENDFLAG_PARTIAL;
    if (igLogLevel > 1) dump_message(pgCommArea);
    int rc = send_logged(igSwitch_mq, h->iBegin_MQ_id, final_answer ? kFinalAnswerToChannel : kAnswerToChannel);
    if (!final_answer) h->iEndflag = 0;
    if (rc != 0) {
        if (final_answer && open) unmark_answer(h);  // not written: the transaction stays open
        return -1;
    }
    if (final_answer && open) ZEVEndTran(pgCommArea);
    if (unbegun && igLogLevel > 0)
        KOL_DEBUG("交易[%d]未开始, 已应答, 无槽位可释放", h->lTrnid);
    log_all_done();
    return 0;
}
