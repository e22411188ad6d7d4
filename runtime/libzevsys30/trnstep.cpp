// The transaction step engine: route scripts open a transaction, send its business, link and post
// steps, and end it; the route engine rolls it back and merges step answers into its saved context.
//
// Every open transaction owns one slot of the platform segment (its index travels in iTrnBlockId) and,
// from ZEVTrnBegin on, a saved copy of its message in the platform's pack memory (the context, at the
// slot's iPackPosi). A slot is touched only by the transaction that owns it: in use and holding the
// message's lTrnid, checked under iTrnSemid. Whoever needs both locks takes iTrnSemid first; the pack
// functions take iPackSemid themselves.
//
// Every step that may need reversing or resending is copied to mailbox 11, the work log of the
// recovery worker: the opening message (reversal mode not 0 or 5), reversible business steps before
// they are sent, reversible link steps after, post steps with attempts left, and roll-back notices.
#include "globle_zev30.h"
#include "kol.h"
#include "kolmem.h"
#include "wyn.h"
#include "zevplat.h"
#include "zevsys.h"

#include <cstdlib>
#include <cstring>

namespace {

MSGHEAD *head_of(char *buf) { return reinterpret_cast<MSGHEAD *>(buf); }
MSGHEAD *cur() { return head_of(pgCommArea); }

ZEVTrnLog *slot_at(int i) { return reinterpret_cast<ZEVTrnLog *>(ptrTrnStart) + i; }

bool slot_index_ok(const MSGHEAD *h) { return h->iTrnBlockId >= 0 && h->iTrnBlockId < MAXTRNLOG; }

// The slot of the message when it belongs to the message's transaction; nullptr otherwise.
ZEVTrnLog *owned_slot(const MSGHEAD *h) {
    if (!slot_index_ok(h)) return nullptr;
    ZEVTrnLog *s = slot_at(h->iTrnBlockId);
    return (s->iFlagUsed == 1 && s->lTrnid == h->lTrnid) ? s : nullptr;
}

// ZEV_REV_NUM as a number; unset or not a number reads as 0.
short rev_num() {
    const char *v = getenv("ZEV_REV_NUM");
    return static_cast<short>(v != nullptr ? atoi(v) : 0);
}


void dump_message(char *buf) {
    zevDebugmsghead(buf);
    kolDebugStr(buf + iMSGHEADLEN, head_of(buf)->iBodylen);
}

// The head fields every business and link step carries.
void set_step_head(short dest, short timeout, short revmode, short switch_num, char busiflag) {
    MSGHEAD *h = cur();
    h->iStepRevmode = revmode;
    if (revmode == 0) {
        h->iSaf_num = 0;
    } else {
        short n = rev_num();
        h->iSaf_num = (n >= 1 && n <= 5) ? n : 3;
    }
    h->iStepOverTime = timeout;
    h->Proc_step = static_cast<short>(h->Proc_step + 1);
    h->iMsgClass = MSGCLASS_STEP;
    h->iSrcMQ = igSwitch_mq;
    h->iDestMQ = dest;
    h->iProcChannel = dest;
    h->iSwitch_num = switch_num;
    h->cBusiFlag = busiflag;
}

// Frees the slot's context; the caller holds iTrnSemid.
int drop_context(ZEVTrnLog *s) {
    if (s->iPackPosi == 0) return 0;
    unsigned long posi = s->iPackPosi;
    s->iPackPosi = 0;
    return DelPackMem(ptrPackStart, pgShare->iPackSemid, posi) == KOL_SUCCESS ? 0 : -1;
}

void log_slot_mismatch(const char *first, const MSGHEAD *h) {
    kolDebugerr("%s", first);
    kolDebugerr("plMsgHead->lTrnid[%d], TrnBlockId[%lu] lBegintime[%ld] [%s:%d]", h->lTrnid,
                static_cast<unsigned long>(static_cast<unsigned short>(h->iTrnBlockId)), h->lBegintime, ZEV_FILE,
                __LINE__);
    if (slot_index_ok(h)) {
        const ZEVTrnLog *s = slot_at(h->iTrnBlockId);
        kolDebugerr("plTrnLog->iFlagUsed[%d], lTrnid[%d], iBlockId[%d], iPackPosi[%lu], lBegintime[%ld] [%s:%d]",
                    s->iFlagUsed, s->lTrnid, s->iBlockId, s->iPackPosi, s->lBegintime, ZEV_FILE, __LINE__);
    } else {
        kolDebugerr("TrnBlockId[%d] outside 0..%d [%s:%d]", h->iTrnBlockId, MAXTRNLOG - 1, ZEV_FILE, __LINE__);
    }
}

char g_context[iMSGBUFSIZE];  // the saved context while a step answer is merged into it

}  // namespace

extern "C" int ZEVTrnPackWrite(char *plCommArea, int flag) {
    MSGHEAD *h = head_of(plCommArea);
    int len = ZevMsgLen(plCommArea);
    if (len < 0) return -1;
    KOLP(pgShare->iTrnSemid);
    ZEVTrnLog *s = owned_slot(h);
    if (s == nullptr) {
        KOLV(pgShare->iTrnSemid);
        log_slot_mismatch("ZEVTrnPackWrite: 交易槽位不属于本交易", h);
        return -1;
    }
    if (flag == 1 && drop_context(s) != 0) {
        KOLV(pgShare->iTrnSemid);
        kolDebugerr("删除交易现场信息失败 [%s:%d]", ZEV_FILE, __LINE__);
        return -1;
    }
    unsigned long posi = 0;
    int rc = WritePackMem(ptrPackStart, pgShare->iPackSemid, plCommArea, len, &posi);
    if (rc != KOL_SUCCESS) {
        KOLV(pgShare->iTrnSemid);
        if (rc == KOL_NOSPACE)
            kolDebugerr("保存交易现场信息到现场表失败[BUFSMALL] flag[%d]iPackPosi[%lu] [%s:%d]", flag, s->iPackPosi,
                        ZEV_FILE, __LINE__);
        else
            kolDebugerr("保存交易现场信息到现场表失败[%d] flag[%d]iPackPosi[%lu] [%s:%d]", rc, flag, s->iPackPosi,
                        ZEV_FILE, __LINE__);
        return -1;
    }
    s->iPackPosi = posi;
    KOLV(pgShare->iTrnSemid);
    if (igLogLevel > 1) kolDebug("保存当前现场到现场表成功!");
    return 0;
}

extern "C" int ZEVTrnBegin(void) {
    MSGHEAD *h = cur();
    if (h->Proc_step != 1) {
        kolDebugerr("ZEVTrnBegin:开始步骤号不等于1! [%s:%d]", ZEV_FILE, __LINE__);
        return -1;
    }
    KOLP(pgShare->iTrnSemid);
    int found = -1;
    for (int i = 0; i < MAXTRNLOG; ++i) {
        if (slot_at(i)->iFlagUsed == 0) {
            found = i;
            break;
        }
    }
    if (found < 0) {
        KOLV(pgShare->iTrnSemid);
        kolDebugerr("交易超过最大并发数目MAXTRNLOG[%d] [%s:%d]", MAXTRNLOG, ZEV_FILE, __LINE__);
        return -1;
    }
    ZEVTrnLog *s = slot_at(found);
    s->InChnl_MQ = h->iBegin_MQ_id;
    ZevCopyText(s->BusiNum, h->BusiNum, sizeof s->BusiNum);
    ZevCopyText(s->aTrncode, h->aTrncode, sizeof s->aTrncode);
    ZevCopyText(s->aExtCode, h->aExtCode, sizeof s->aExtCode);
    s->lTrnid = h->lTrnid;
    s->lBegintime = h->lBegintime;
    s->iTrn_ovtm = h->iTrnOverTime;
    s->iBlockId = static_cast<short>(found);
    h->iTrnBlockId = static_cast<short>(found);
    h->cBusiFlag = BUSIFLAG_BEGIN;
    h->iStepOverTime = h->iTrnOverTime;
    h->iSaf_num = rev_num();
    s->iFlagUsed = 1;
    KOLV(pgShare->iTrnSemid);

    if (ZEVTrnPackWrite(pgCommArea, 0) != 0) {
        kolDebugerr("ZEVTrnBegin:保存现场信息出错 [%s:%d]", ZEV_FILE, __LINE__);
        return ZEV_CONTEXT_FAIL;
    }
    if (h->iTrnRevmode != 0 && h->iTrnRevmode != 5) {
        h->iTrn_status = TRNSTATUS_OPEN;
        int rc = ZevMsgWrite(pgCommArea, iMBWORKREV);
        if (rc != 0) {
            kolDebugerr("路由队列[%d]向监控队列[%d]发送报文失败返回[%d] [%s:%d]", h->iSrcMQ, iMBWORKREV, rc, ZEV_FILE,
                        __LINE__);
            return -1;
        }
        if (igLogLevel > 1)
            kolDebug("路由队列[%d]发送报文到监控队列[%d]成功!prior=[%d],class[%d],type=[%d] [%s:%d]", h->iSrcMQ,
                     iMBWORKREV, igPri, igClass, igType, ZEV_FILE, __LINE__);
    }
    h->iSwitch_num = 1;
    return 0;
}

extern "C" int ZEVTrnBusi(short iDestMbId, short iStepTimeOut, short ilRevMode, short iSwitch_num) {
    MSGHEAD *h = cur();
    set_step_head(iDestMbId, iStepTimeOut, ilRevMode, iSwitch_num, BUSIFLAG_BUSINESS);
    if (ilRevMode == STEPREV_LOGSTEP) {
        if (igLogLevel > 1)
            kolDebug("ZEVTrnBusi[%d] ilRevMode[REQREV] 具有冲正步骤 [%s:%d]", iDestMbId, ZEV_FILE, __LINE__);
        h->iTrn_status = TRNSTATUS_OPEN;
        int rc = ZevMsgWrite(pgCommArea, iMBWORKREV);
        if (rc != 0) {
            kolDebugerr("路由队列[%d]向WORKREV队列[%d]发送失败返回[%d] [%s:%d]", igSwitch_mq, iMBWORKREV, rc, ZEV_FILE,
                        __LINE__);
            return -1;
        }
        if (igLogLevel > 1)
            kolDebug("路由队列[%d]发送报文到WORKREV队列[%d]成功!prior=[%d],class[%d],type=[%d] [%s:%d]", igSwitch_mq,
                     iMBWORKREV, igPri, igClass, igType, ZEV_FILE, __LINE__);
    }
    int rc = ZevMsgWrite(pgCommArea, iDestMbId);
    if (rc != 0) {
        kolDebug("路由队列[%d]向数据处理队列[%d]发送失败返回[%d] [%s:%d]", igSwitch_mq, iDestMbId, rc, ZEV_FILE, __LINE__);
        return -1;
    }
    if (igLogLevel > 0)
        kolDebug("路由队列[%d]发送报文到数据处理队列[%d]成功!prior=[%d],class[%d],type=[%d] [%s:%d]", igSwitch_mq,
                 iDestMbId, igPri, igClass, igType, ZEV_FILE, __LINE__);
    return 0;
}

extern "C" int ZEVTrnLink(short iDestMbId, short iTimeOut, short iRevMode, short iSwitch_num) {
    MSGHEAD *h = cur();
    set_step_head(iDestMbId, iTimeOut, iRevMode, iSwitch_num, BUSIFLAG_LINK);
    if (ZEVTrnPackWrite(pgCommArea, 1) != 0) {
        kolDebugerr("ZEVTrnLink:保存现场信息出错 [%s:%d]", ZEV_FILE, __LINE__);
        return ZEV_CONTEXT_FAIL;
    }
    if (igLogLevel > 1) dump_message(pgCommArea);
    int rc = ZevMsgWrite(pgCommArea, iDestMbId);
    if (rc != 0) {
        kolDebugerr("路由队列[%d]向渠道队列[%d]发送报文失败返回[%d] [%s:%d]", igSwitch_mq, iDestMbId, rc, ZEV_FILE,
                    __LINE__);
        return -1;
    }
    if (igLogLevel > 0)
        kolDebug("路由队列[%d]发送报文到渠道队列[%d]成功!prior=[%d],class[%d],type=[%d] [%s:%d]", igSwitch_mq, iDestMbId,
                 igPri, igClass, igType, ZEV_FILE, __LINE__);
    if (iRevMode == STEPREV_LOGSTEP) {
        if (igLogLevel > 1)
            kolDebug("ZEVTrnLink[%d] ilRevMode=REQREV 具有冲正步骤 [%s:%d]", iDestMbId, ZEV_FILE, __LINE__);
        h->iTrn_status = TRNSTATUS_OPEN;
        rc = ZevMsgWrite(pgCommArea, iMBWORKREV);
        if (rc != 0) {
            kolDebugerr("路由队列[%d]向监控队列[%d]发送报文失败返回[%d] [%s:%d]", igSwitch_mq, iMBWORKREV, rc, ZEV_FILE,
                        __LINE__);
            return -1;
        }
        if (igLogLevel > 1)
            kolDebug("路由队列[%d]发送报文到监控队列[%d]成功!prior=[%d],class[%d],type=[%d] [%s:%d]", igSwitch_mq,
                     iMBWORKREV, igPri, igClass, igType, ZEV_FILE, __LINE__);
    }
    return 0;
}

extern "C" int ZEVTrnPOST(short iDestMbId, short iPostNum, short iEndFlag, short iSwitch_num) {
    MSGHEAD *h = cur();
    h->iDestMQ = iDestMbId;
    h->iProcChannel = iDestMbId;
    h->iSwitch_num = iSwitch_num;
    h->iSaf_num = iPostNum;
    h->cBusiFlag = BUSIFLAG_POST;
    h->iEndflag = iEndFlag;
    h->iStepOverTime = 5;
    h->iMsgClass = MSGCLASS_STEP;
    h->Proc_step = static_cast<short>(h->Proc_step + 1);

    if (iEndFlag == 0) {
        // A post step is a store-and-forward step: the step and its copy to the work log carry the mark 9,
        // by which the work log keeps it for resending. Later steps of the transaction do not carry it.
        short status = h->Proc_status;
        h->Proc_status = 9;
        h->iSrcMQ = igSwitch_mq;
        if (igLogLevel > 1) dump_message(pgCommArea);
        int rc = ZevMsgWrite(pgCommArea, iDestMbId);
        if (rc != 0)
            kolDebugerr("路由队列[%d]POST交易监控队列[%d]失败返回[%d] [%s:%d]", igSwitch_mq, iDestMbId, rc, ZEV_FILE,
                        __LINE__);
        else if (igLogLevel > 1)
            kolDebug("路由队列[%d]POST到交易监控队列[%d]成功!prior=[%d],class[%d],type=[%d] [%s:%d]", igSwitch_mq,
                     iDestMbId, igPri, igClass, igType, ZEV_FILE, __LINE__);
        if (iPostNum > 1) {
            h->iSaf_num = static_cast<short>(iPostNum - 1);
            rc = ZevMsgWrite(pgCommArea, iMBWORKREV);
            if (rc != 0) {
                h->Proc_status = status;
                kolDebugerr("路由队列[%d]POST监控队列[%d]失败返回[%d] [%s:%d]", igSwitch_mq, iMBWORKREV, rc, ZEV_FILE,
                            __LINE__);
                return -1;
            }
            if (igLogLevel > 1)
                kolDebug("路由队列[%d]POST到监控队列[%d]成功!prior=[%d],class[%d],type=[%d] [%s:%d]", igSwitch_mq,
                         iMBWORKREV, igPri, igClass, igType, ZEV_FILE, __LINE__);
        }
        h->Proc_status = status;
        return 0;
    }

    if (iDestMbId == 1) {  // end without an answer
        if (igLogLevel > 1) dump_message(pgCommArea);
        ZEVEndTran(pgCommArea);
        if (igLogLevel > 1) kolDebug("交易在路由中的所有处理都已经正常结束～～! [%s:%d]", ZEV_FILE, __LINE__);
        return 0;
    }

    // The answer to the channel: final (destination 0) or while the transaction goes on.
    bool final_answer = iDestMbId == 0;
    h->iSrcMQ = igSwitch_mq;
    h->iDestMQ = h->iBegin_MQ_id;
    h->iEndflag = final_answer ? ENDFLAG_FINAL : ENDFLAG_PARTIAL;
    if (igLogLevel > 1) dump_message(pgCommArea);
    int rc = ZevMsgWrite(pgCommArea, h->iBegin_MQ_id);
    if (!final_answer) h->iEndflag = 0;
    if (rc != 0) {
        kolDebugerr("路由队列[%d]发送报文到渠道队列[%d]失败返回[%d] [%s:%d]", igSwitch_mq, h->iBegin_MQ_id, rc, ZEV_FILE,
                    __LINE__);
        return -1;
    }
    if (igLogLevel > 0)
        kolDebug("路由队列[%d]发送报文到渠道队列[%d]成功!prior=[%d],class[%d],type=[%d] [%s:%d]", igSwitch_mq,
                 h->iBegin_MQ_id, igPri, igClass, igType, ZEV_FILE, __LINE__);
    if (final_answer) ZEVEndTran(pgCommArea);
    if (igLogLevel > 1) kolDebug("交易在路由中的所有处理都已经正常结束～～! [%s:%d]", ZEV_FILE, __LINE__);
    return 0;
}

extern "C" int ZEVEndTran(char *plCommArea) {
    MSGHEAD *h = head_of(plCommArea);
    KOLP(pgShare->iTrnSemid);
    ZEVTrnLog *s = owned_slot(h);
    if (s == nullptr) {
        KOLV(pgShare->iTrnSemid);
        log_slot_mismatch("ZEVEndTran: 交易槽位不属于本交易, 不释放", h);
        return -1;
    }
    s->iFlagUsed = 0;
    int rc = drop_context(s);
    KOLV(pgShare->iTrnSemid);
    if (rc != 0) {
        kolDebugerr("ZEVTrnRollBack:调用DelPackMem清除当前现场信息失败!! [%s:%d]", ZEV_FILE, __LINE__);
        return -1;
    }
    return 0;
}

extern "C" int ZEVTrnRollBack(char *plCommArea) {
    MSGHEAD *h = head_of(plCommArea);
    h->iMsgClass = MSGCLASS_ROLLBACK;
    h->iTrn_status = TRNSTATUS_ROLLBACK;
    int rc = ZevMsgWrite(plCommArea, iMBWORKREV);
    if (rc != 0) {
        kolDebugerr("路由队列向监控队列[%d]发送报文失败返回[%d] [%s:%d]", iMBWORKREV, rc, ZEV_FILE, __LINE__);
        return -1;
    }
    KOLP(pgShare->iTrnSemid);
    ZEVTrnLog *s = owned_slot(h);
    if (s != nullptr) {
        if (s->iPackPosi != 0 && igLogLevel > 1)
            kolDebug("ZEVTrnRollBack DelPackMem plTrnLog->iPackPosi[%lu] [%s:%d]", s->iPackPosi, ZEV_FILE, __LINE__);
        if (drop_context(s) != 0) {
            KOLV(pgShare->iTrnSemid);
            kolDebugerr("ZEVTrnRollBack:调用DelPackMem清除当前现场信息失败!! [%s:%d]", ZEV_FILE, __LINE__);
            return -1;
        }
        s->iFlagUsed = 0;
        KOLV(pgShare->iTrnSemid);
    } else {
        KOLV(pgShare->iTrnSemid);
        log_slot_mismatch("ZEVTrnRollBack 查找[Trnlog]失败", h);
    }
    if (igLogLevel > 1) kolDebug("冲正清除当前现场到现场表!");
    return 0;
}

extern "C" int ZEVFmlUnion(char *plCommArea) {
    MSGHEAD *h = head_of(plCommArea);
    if (ZevMsgLen(plCommArea) < 0) return -1;
    // Read the context under the transaction lock: the slot cannot change owner while it is read.
    KOLP(pgShare->iTrnSemid);
    ZEVTrnLog *s = slot_index_ok(h) ? slot_at(h->iTrnBlockId) : nullptr;
    if (s == nullptr || s->iFlagUsed != 1 || s->iPackPosi == 0) {
        KOLV(pgShare->iTrnSemid);
        kolDebugerr("Trn ROLLBACK FmlUnion FAIL [%s:%d]", ZEV_FILE, __LINE__);
        return -1;
    }
    if (s->lTrnid != h->lTrnid) {
        KOLV(pgShare->iTrnSemid);
        kolDebugerr("plTrnLog流水号与报文头流水号不一致 [%s:%d]", ZEV_FILE, __LINE__);
        return -1;
    }
    int len = 0;
    int rc = ReadPackMem(ptrPackStart, pgShare->iPackSemid, g_context, '1', &len, s->iPackPosi);
    KOLV(pgShare->iTrnSemid);
    if (rc != KOL_SUCCESS || ZevMsgAccept(g_context, len) != 0) {
        kolDebugerr("调用[ReadPackMem]读现场信息失败! [%s:%d]", ZEV_FILE, __LINE__);
        return -1;
    }
    MSGHEAD *ctx = head_of(g_context);
    if (ctx->lTrnid != h->lTrnid) {
        kolDebugerr("现场读取错误:frm.lTrnid =[%d] to.lTrnid =[%d] [%s:%d]", ctx->lTrnid, h->lTrnid, ZEV_FILE, __LINE__);
        return -1;
    }

    const char *name;
    const char *value;
    int nl, vl, pos = 0;
    while (FmlNext(plCommArea, &pos, &name, &nl, &value, &vl) == 0) {
        char field[iFMLNAMEMAX + 1];
        memcpy(field, name, static_cast<size_t>(nl));
        field[nl] = '\0';
        if (FmlSetN(field, value, vl, g_context) != 0)
            kolDebugerr("ZEVFmlUnion: 字段[%s]长度[%d]无法并入现场,跳过 [%s:%d]", field, vl, ZEV_FILE, __LINE__);
    }
    memcpy(plCommArea + iMSGHEADLEN, g_context + iMSGHEADLEN, static_cast<size_t>(ctx->iBodylen));
    h->iBodylen = ctx->iBodylen;
    plCommArea[iMSGHEADLEN + h->iBodylen] = '\0';
    return 0;
}

extern "C" int TrnEndSend(short iMsgClass, short iDestMQ, short iSrcMQ) {
    MSGHEAD *h = cur();
    h->iMsgClass = iMsgClass;
    h->iBodylen = 0;
    h->iDestMQ = iDestMQ;
    h->iSrcMQ = iSrcMQ;
    memset(h->aMemo1, 0, sizeof h->aMemo1);
    pgCommArea[iMSGHEADLEN] = '\0';
    int rc = ZEVMBwrite(pgCommArea, iMSGHEADLEN, iDestMQ, igPri, igClass, igType);
    if (rc != 0) {
        kolDebugerr("交易结束向[%d]队列发送清理现场报文失败返回[%d]iMsgClass[%d] [%s:%d]", iDestMQ, rc, iMsgClass,
                    ZEV_FILE, __LINE__);
        return -1;
    }
    if (igLogLevel > 0) {
        kolDebug("交易成功，向AP发送消息清理现场");
        kolDebug("队列[%d]发送报文到[%d]队列成功!prior=[%d],class[%d],type=[%d] [%s:%d]", iSrcMQ, iDestMQ, igPri, igClass,
                 igType, ZEV_FILE, __LINE__);
    }
    return 0;
}

extern "C" void ZEVQuit(int SorF) {
    ZEVMBdetach();
    exit(SorF);
}
