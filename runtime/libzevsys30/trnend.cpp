// The end of a transaction: freeing its slot and context, rolling it back (the class-60 notice to the
// work log first), the head-only message that tells a process to clear its context, and leaving.
#include "trnslot.h"

#include "cxx/kolsem.hpp"
#include "globle_zev30.h"
#include "kol.h"
#include "kolmem.h"
#include "wyn.h"
#include "zevsys.h"

#include <cstdlib>
#include <cstring>

using namespace trn;

extern "C" int ZEVEndTran(char *plCommArea) {
    MSGHEAD *h = head_of(plCommArea);
    kol::SemLock lock(pgShare->iTrnSemid);
    ZEVTrnLog *s = owned_slot(h);  // also a transaction whose final answer is written: this frees it
    if (s == nullptr) {
        log_slot_mismatch("ZEVEndTran: 交易槽位不属于本交易, 不释放", h);
        return -1;
    }
    if (free_slot(s) != 0) {
        KOL_DEBUGERR("ZEVTrnRollBack:调用DelPackMem清除当前现场信息失败!!");
        return -1;
    }
    return 0;
}

// Only an open transaction is rolled back. A roll back asked for a transaction that was answered,
// rolled back or freed already (a duplicate or late answer, a repeated notice) sends no notice: the
// work log would otherwise answer the channel a second time and reverse steps that stand.
extern "C" int ZEVTrnRollBack(char *plCommArea) {
    MSGHEAD *h = head_of(plCommArea);
    if (!transaction_open("ZEVTrnRollBack 查找[Trnlog]失败", h)) {
        KOL_DEBUGERR("ZEVTrnRollBack: 交易[%d]已结束或槽位不属于本交易, 不发冲正通知", h->lTrnid);
        return 0;
    }
    h->iMsgClass = MSGCLASS_ROLLBACK;
    h->iTrn_status = TRNSTATUS_ROLLBACK;
    int rc = ZevMsgWrite(plCommArea, iMBWORKREV);
    if (rc != 0) {
        KOL_DEBUGERR("路由队列向监控队列[%d]发送报文失败返回[%d]", iMBWORKREV, rc);
        return -1;
    }
    {
        kol::SemLock lock(pgShare->iTrnSemid);
        ZEVTrnLog *s = open_slot(h);
        if (s == nullptr) {
            log_slot_mismatch("ZEVTrnRollBack 查找[Trnlog]失败", h);
        } else {
            if (s->iPackPosi != 0 && igLogLevel > 1)
                KOL_DEBUG("ZEVTrnRollBack DelPackMem plTrnLog->iPackPosi[%lu]", s->iPackPosi);
            if (free_slot(s) != 0) {
                KOL_DEBUGERR("ZEVTrnRollBack:调用DelPackMem清除当前现场信息失败!!");
                return -1;
            }
        }
    }
    if (igLogLevel > 1) kolDebug("冲正清除当前现场到现场表!");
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
        KOL_DEBUGERR("交易结束向[%d]队列发送清理现场报文失败返回[%d]iMsgClass[%d]", iDestMQ, rc, iMsgClass);
        return -1;
    }
    if (igLogLevel > 0) {
        kolDebug("交易成功，向AP发送消息清理现场");
        KOL_DEBUG("队列[%d]发送报文到[%d]队列成功!prior=[%d],class[%d],type=[%d]", iSrcMQ, iDestMQ, igPri, igClass,
                  igType);
    }
    return 0;
}

extern "C" void ZEVQuit(int SorF) {
    ZEVMBdetach();
    exit(SorF);
}
