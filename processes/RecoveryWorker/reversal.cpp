// Reversal and store-and-forward: what a message process does when a transaction is rolled back
// (class 60) or its answer did not reach the device (class 80), and when the answer to a step it sent
// comes back (classes 21, 92, 93); and the resend that the scans share with it.
//
// A roll back answers the channel once (class 22, iEndflag 2), moves the transaction's stored steps to
// rows and pack-log files and sends the highest step again as a reversal request; each good answer
// closes its step and sends the next highest. Every send from a row takes one from the row's count of
// sends left (ISAF_NUM), whoever asks for it (a failed answer or the scan): a row with none left is
// given up, so no step is sent for ever. Each step has its own sends: giving one up (an error line,
// the row's final state 12 or 10) lets a reversal go on with its next step. A transaction without a
// reversal mode is not reversed: its stored steps become rows in state 13.
//
// Every handler is safe to run again on the same message (its reader may have died while handling
// it): the answer is claimed once, a move done twice only frees, an answer to a closed row changes
// nothing, and a store-and-forward delivery reported before its copy was stored is kept as a row.
#include "procdb.h"
#include "workint.h"

#include "kol.h"
#include "kolmem.h"
#include "zevplat.h"
#include "zevsys.h"

#include <cstring>
#include <vector>

using worklog::Head;

namespace {

void DumpSent(char *buf) {
    zevDebugmsghead(buf);
    kolDebugStr(buf + iMSGHEADLEN, Head(buf)->iBodylen);
}

// A store-and-forward step delivered (class 92) before its copy made its row: the delivery is kept as
// the step's row, final, so that the copy, when it comes, finds it and is not sent again. 0 kept, 1 the
// step has a row already (nothing to do), -803 its row came meanwhile (handle the answer again), -1.
int KeepEarlyDelivery(const char *msg) {
    const MSGHEAD *h = Head(msg);
    short state = 0;
    int rc = procdb::StateOf(h->lTrnid, static_cast<int>(h->lBegintime), h->Proc_step, state);
    if (rc == 0) return 1;
    if (rc != 100) return -1;
    TrnProcLog rec{};
    worklog::RecordFromMessage(msg, &rec);
    rec.Proc_status = PROCSTAT_SAF;
    rec.iStoreState = STORE_SAF_DONE;
    TrnProcRow row;
    TransDbStruct(&rec, &row);
    procdb::Begin();
    rc = procdb::Insert(row);
    if (rc == 0) rc = procdb::Commit();
    if (rc != 0) {
        procdb::Rollback();
        return rc == -803 ? -803 : -1;
    }
    KOL_DEBUG("存储转发步骤[%d.%d]在其副本保存之前已送达, 记为已送达", h->lTrnid, h->Proc_step);
    return 0;
}

}  // namespace

namespace worklog {

int GiveUp(int trnid, short step, const char *why, const char *what) {
    procdb::Begin();
    short state = 0, saf = 0;
    int rc = procdb::OpenRow(trnid, step, state, saf);
    short final_state = state == STORE_REVERSING ? STORE_REV_GIVENUP : STORE_SAF_GIVENUP;
    if (rc == 0) rc = procdb::SetState(trnid, step, final_state);
    if (rc == 0) rc = procdb::Commit();
    if (rc != 0) {
        kolDebugerr(what, rc, ZEV_FILE, __LINE__);
        procdb::Rollback();
        return rc == 100 ? 100 : -1;
    }
    DelFilePack(trnid, step);
    KOL_DEBUGERR("步骤[%d.%d]%s, 放弃, 记录状态[%d]", trnid, step, why, final_state);
    if (final_state == STORE_REV_GIVENUP) ReverseNext(trnid);
    return 0;
}

int ReverseNext(int trnid) {
    short next = 0;
    int rc = procdb::MaxReversing(trnid, next);
    if (rc == 100 || rc == -305) return 0;  // the reversal is complete
    if (rc != 0) {
        KOL_DEBUGERR("Select M07_Trn_Proc_Log iTrnId[%d] Max Proc_step error[%d]", trnid, rc);
        return -1;
    }
    if (next <= 0) return 0;
    if (igLogLevel > 1) kolDebug("MSGREVUNPACK MaxProc[%d]", next);
    if (FilePackSendRev(trnid, next, STORE_REVERSING) != 0) {
        KOL_DEBUGERR("现场冲正失败! Trnid[%d]", trnid);
        return -1;
    }
    return 0;
}

void SettleLate(const MSGHEAD *h) {
    KOL_DEBUG("交易[%d]已回滚, 迟到的步骤[%d]现在处理", h->lTrnid, h->Proc_step);
    if (h->iTrnRevmode == 0) {
        RollBackUnreversed(h);
        return;
    }
    const int trnid = h->lTrnid;
    const short step = h->Proc_step;
    short first = 0;
    // Sent at once when it is now the highest step under reversal; otherwise it waits its turn.
    if (MvProcAllDB(trnid, &first) == 0 && first == step && FilePackSendRev(trnid, step, STORE_REVERSING) != 0)
        KOL_DEBUGERR("现场冲正失败! Trnid[%d]", trnid);
}

}  // namespace worklog

extern "C" int DelOtherProc(int lTrnid, short iProcStep) {
    kolDebug("invoke DelOtherProc");
    std::vector<short> steps;
    int rc = procdb::OtherOpenSteps(lTrnid, iProcStep, steps);
    if (rc != 0) {
        KOL_DEBUGERR("OPEN OTHERLOG_CUR Error! SQLCODE=[%d]", rc);
        procdb::Rollback();
        return -1;
    }
    for (short s : steps) DelFilePack(lTrnid, s);
    if ((rc = procdb::CloseOthers(lTrnid, iProcStep)) != 0) {
        KOL_DEBUGERR("Update Other Proc at M07_Trn_Proc_Log err SQLCODE[%d]", rc);
        procdb::Rollback();
        return -1;
    }
    kolDebug("%s: %s", "DelOtherProc", "SUCCESS");
    return 0;
}

extern "C" int FilePackSendRev(int lTrnid, short iProcStep, short iState) {
    if (igLogLevel > 1) kolDebug("invoke FilePackSendRev");
    int now = worklog::NowSec();
    if (ReadFilePack(lTrnid, iProcStep, pgCommArea) != 0) {
        KOL_DEBUGERR("冲正取现场错误FilePackSendRev! mem.Trnid[%d] != table.Trnid[%d]", Head(pgCommArea)->lTrnid,
                     lTrnid);
        worklog::GiveUp(lTrnid, iProcStep, "现场文件不存在",
                        "FilePackSendRev UPDATE M07_Trn_Proc_Log MAX(Proc_step) SQLCODE=[%d] [%s:%d]");
        return -1;
    }
    // Take one send from the row before sending: a crash after this loses at most one send, never
    // makes the count endless.
    procdb::Begin();
    short left = 0;
    int rc = procdb::CountDown(lTrnid, iProcStep, now, left);
    if (rc == 100) {
        short state = iState, saf = 0;
        rc = procdb::OpenRow(lTrnid, iProcStep, state, saf);
        procdb::Rollback();
        if (rc == 0)
            worklog::GiveUp(lTrnid, iProcStep, "重发次数已用完",
                            "FilePackSendRev UPDATE M07_Trn_Proc_Log 放弃 SQLCODE=[%d] [%s:%d]");
        else
            KOL_DEBUGERR("步骤[%d.%d]已不在待发状态, 不再发送 SQLCODE=[%d]", lTrnid, iProcStep, rc);
        return -1;
    }
    if (rc == 0) rc = procdb::Commit();
    if (rc != 0) {
        KOL_DEBUGERR("FilePackSendRev UPDATE M07_Trn_Proc_Log saf_num SQLCODE=[%d] %s", rc, procdb::LastError());
        procdb::Rollback();
        return -1;
    }

    MSGHEAD *h = Head(pgCommArea);
    if (h->cBusiFlag != BUSIFLAG_POST) {  // a store-and-forward step keeps its class and mark
        h->iMsgClass = MSGCLASS_REVERSAL;
        h->Proc_status = PROCSTAT_REVSENT;
    }
    h->iSrcMQ = iMBWORKREV;
    h->Proc_begin = now;
    h->iSaf_num = left;
    if (igLogLevel > 1) kolDebug("begin Rev the max step now");
    rc = ZevMsgWrite(pgCommArea, h->iDestMQ);
    if (rc != 0) {
        KOL_DEBUGERR("FilePackSendRev 向队列[%d]发送报文出错!code=[%d]", h->iDestMQ, rc);
        return -1;
    }
    return 0;
}

extern "C" int DoMSGREVATONCEstep1(char *plCommArea) {
    kolDebug("取款冲正先给设备返回取款失败的信息，且标志为iREVING的步骤先冲");
    MSGHEAD *h = Head(plCommArea);
    if (h->iTrnRevmode == 0) return worklog::RollBackUnreversed(h);
    bool current = h->iTrnRevmode == 5;  // answered from the message itself, not from its first step
    const int trnid = h->lTrnid;
    const int begintime = static_cast<int>(h->lBegintime);
    if (!current) worklog::WaitForFirstStep(trnid, h->lBegintime);
    short step = 0;
    int claim = ClaimChannelAnswer(plCommArea, current ? 0 : 1, &step);
    if (claim < 0) {
        KOL_DEBUGERR("冲正取现场错误DelProcStepOne[%d]!\n", trnid);
        return -1;
    }
    if (claim == 1) {
        KOL_DEBUG("交易[%d]已在冲正中, 渠道已返回, 不再重复返回", trnid);
        // Unless the process that claimed the answer died before it wrote it.
        short state = 0;
        if (procdb::AnswerRow(trnid, begintime, step, state) == 0 && state == STORE_CLAIMED)
            worklog::SendAnswer(trnid, begintime, step, nullptr);
        return 0;
    }
    worklog::KillPoint("rw-claimed");
    h = Head(plCommArea);  // the answer: made from the stored first step, when there was one
    if (current) {
        if (igLogLevel >= 1) {
            kolDebug("ZEVMBwrite():向目标邮箱[%d]发送的报文", h->iBegin_MQ_id);
            DumpSent(plCommArea);
        }
    } else if (igLogLevel > 1) {
        kolDebug("冲正到C端，修改目标邮箱为iBegin_MQ_id");
    }
    // A failed write leaves the answer recorded as not written (row state 14); the reversal goes on.
    int rc = worklog::SendAnswer(trnid, begintime, step, plCommArea);
    if (rc != 0 && rc != 1) {
        if (current)
            KOL_DEBUGERR("worklog REVATONCEstep1 ZEVTrnPOST: 向目标邮箱[%d]发送报文出错!code = [%d]", h->iBegin_MQ_id,
                         rc);
        else
            KOL_DEBUGERR("worklog revstep1 向队列[%d]发送报文出错!code=[%d]", h->iBegin_MQ_id, rc);
        return 0;
    }
    if (current && igLogLevel >= 1) kolDebug("交易按照当前现场让接入渠道按照当前现场已返回!");
    return 0;
}

extern "C" int DoMSGREVATONCE(char *plCommArea) {
    kolDebug("invoke DoMSGREVATONCE");
    if (plCommArea == nullptr) return -1;
    const MSGHEAD *h = Head(plCommArea);
    if (h->iTrnRevmode == 0) return 0;
    int trnid = h->lTrnid;
    short first = 0;
    if (MvProcAllDB(trnid, &first) != 0) {
        KOL_DEBUGERR("可能其它渠道已经发起冲正");
        return -1;
    }
    worklog::KillPoint("rw-moved");
    if (FilePackSendRev(trnid, first, STORE_REVERSING) != 0)
        KOL_DEBUGERR("现场冲正失败!DoMSGREVATONCE Trnid[%d]", trnid);
    return 0;
}

extern "C" int DoMSGREVUNPACK(char *plCommArea) {
    if (igLogLevel > 1) kolDebug("invoke DoMSGREVUNPACK");
    if (plCommArea == nullptr) return -1;
    const MSGHEAD *h = Head(plCommArea);
    int trnid = h->lTrnid;
    short step = h->Proc_step;
    short state = 0, saf = 0;

    if (h->lCode != 0) {
        // The step failed: send it again while the row has sends left, otherwise give it up.
        int rc = procdb::OpenRow(trnid, step, state, saf);
        if (rc != 0) {
            KOL_DEBUGERR("DoMsgRevUnpack UPDATE M07_Trn_Proc_Log TrnId[%d] Proc_step[%d] err SQLCODE=[%d]", trnid, step,
                         rc);
            return -1;
        }
        if (saf <= 0)
            return worklog::GiveUp(trnid, step, "重发次数已用完",
                                   "DoMsgRevUnpack UPDATE M07_Trn_Proc_Log MAX(Proc_step) err SQLCODE=[%d] [%s:%d]") == 0
                       ? 0
                       : -1;
        if (FilePackSendRev(trnid, step, state) != 0)
            KOL_DEBUGERR("DoMsgRevUnpack 现场冲正失败! mem.Trnid[%d] != table.Trnid[%d]", trnid, trnid);
        return 0;
    }

    // The step succeeded: close its row (only an open row: a second answer changes nothing). A
    // store-and-forward delivery that came before its row is kept as the row.
    int rc = 0;
    for (int round = 0; round < 2; ++round) {
        procdb::Begin();
        rc = procdb::OpenRow(trnid, step, state, saf);
        if (rc == 100 && h->iMsgClass == MSGCLASS_SAFSENT) {
            procdb::Rollback();
            int kept = KeepEarlyDelivery(plCommArea);
            if (kept == -803) continue;
            return kept < 0 ? -1 : 0;
        }
        break;
    }
    if (rc == 0) rc = procdb::SetState(trnid, step, state == STORE_SAF_OPEN ? STORE_SAF_DONE : STORE_ANSWERED);
    if (rc == 0) rc = procdb::Commit();
    if (rc != 0) {
        KOL_DEBUGERR("DoMSGREVUNPACK UPDATE M07_Trn_Proc_Log Trind[%d] Proc_step[%d] SQLCODE=[%d]", trnid, step, rc);
        procdb::Rollback();
        return -1;
    }
    DelFilePack(trnid, step);
    if (state == STORE_SAF_OPEN) return 0;
    return worklog::ReverseNext(trnid);
}

extern "C" int SendRevToSW(int lTrnid, unsigned long lPosi) {
    int len = 0;
    if (ReadPackMem(pgWorkLogStart, iWorkLogSemid, pgCommArea, '1', &len, lPosi) != KOL_SUCCESS ||
        ZevMsgAccept(pgCommArea, len) != 0) {
        KOL_DEBUGERR("ZEVReadPackLog fail!");
        return -1;
    }
    MSGHEAD *h = Head(pgCommArea);
    if (h->lTrnid != lTrnid) {
        KOL_DEBUGERR("现场读取错误:mem.lTrnid =[%d] lTrnid =[%d]", h->lTrnid, lTrnid);
        return -1;
    }
    h->iMsgClass = MSGCLASS_ROLLBACK;
    h->iSrcMQ = iMBWORKREV;
    h->iDestMQ = h->switch_mq;
    int rc = ZevMsgWrite(pgCommArea, h->switch_mq);
    if (rc != 0) {
        KOL_DEBUGERR("SendRevToSW 向队列[%d]发送报文出错!code=[%d]", h->switch_mq, rc);
        return -1;
    }
    return 0;
}
