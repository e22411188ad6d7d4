// Steps leaving the step table for the database: a transaction moved for reversal, the answer to the
// channel claimed (once per transaction), the steps of a transaction without reversal mode at its
// roll back, and steps found late for their reversal by the scan.
//
// Every way out keeps one order, so that a kill at any point leaves either nothing or a complete
// record that a later pass finishes: the pack-log file first (written whole under a temporary name),
// then the row, committed; only then does the step leave memory. A move done twice finds the row and
// only frees the step.
#include "steptab.h"

#include "zevplat.h"

#include <algorithm>
#include <cstring>
#include <unistd.h>

using namespace steptab;
using worklog::Head;

namespace {

constexpr long kEndMarkLife = 120;  // seconds an end mark is kept: the time a late copy may take

// Turns buf (the stored first step, or the received message when current) into the channel's answer.
void MakeAnswer(char *buf, bool current) {
    MSGHEAD *h = Head(buf);
    h->iMsgClass = MSGCLASS_REVERSAL;
    h->iSrcMQ = iMBWORKREV;
    h->Proc_status = PROCSTAT_REVSENT;
    h->iDestMQ = h->iBegin_MQ_id;
    h->iEndflag = ENDFLAG_PARTIAL;
    if (!current) {
        h->Proc_begin = worklog::NowSec();
        h->iSaf_num = static_cast<short>(h->iSaf_num - 1);
    }
}

}  // namespace

extern "C" int MvProcAllDB(int lTrnid, short *piMaxStep) {
    short moved_max = 0;
    int rc = 0;
    {
        TabLock lock;
        WalkUsed([&](int i) {
            TrnProcLog *r = Rec(i);
            if (rc != 0 || r->lTrnid != lTrnid || !IsStep(r)) return false;
            // The opening request is never reversed: its copy only ever answers the channel.
            short state = 0;
            int had =
                r->Proc_step <= 1 ? 0 : procdb::StateOf(lTrnid, static_cast<int>(r->lBegintime), r->Proc_step, state);
            if (had != 0 && had != 100) {
                KOL_DEBUGERR("Select M07_Trn_Proc_Log iTrnId[%d] Proc_step[%d] error[%d] %s", lTrnid, r->Proc_step, had,
                             procdb::LastError());
                rc = -1;
                return false;
            }
            if (had == 0) return true;  // the first step, or a step moved before (its row is there)
            if (!ReadStored(r)) {  // its message is lost: it cannot be reversed, and it is no use keeping it
                KOL_DEBUGERR("步骤[%d.%d]的现场内存不可读, 无法冲正, 丢弃", lTrnid, r->Proc_step);
                r->lStorePosi = 0;  // whatever block it names is not its own to give back
                return true;
            }
            if (WriteFilePack(g_work) != 0) {
                KOL_DEBUGERR("保存冲正步骤现场文件失败 Trnid[%d] Proc_step[%d]", lTrnid, r->Proc_step);
                rc = -1;
                return false;
            }
            worklog::KillPoint("rw-move-file");
            TrnProcLog moved = *r;
            moved.Proc_begin = 0;
            moved.Proc_status = PROCSTAT_MOVED;
            moved.iStoreState = STORE_REVERSING;
            TrnProcRow row;
            TransDbStruct(&moved, &row);
            procdb::Begin();
            int sql = InsertRow(row);
            if (sql != 0 && sql != -803) {
                KOL_DEBUGERR("保存冲正第一步骤现场到数据库失败 SQLCODE[%d]\n%s", sql, procdb::LastError());
                DelFilePack(lTrnid, r->Proc_step);
                rc = -1;
                return false;
            }
            worklog::KillPoint("rw-move-row");
            moved_max = std::max(moved_max, r->Proc_step);
            *r = moved;
            return true;
        });
    }
    *piMaxStep = moved_max;
    if (rc != 0) return -1;
    // The step to send first is the highest one still under reversal (a move a killed process began
    // may have moved a higher one); its redo interval starts now. Nothing moved: the stamp finds no row.
    short first = 0;
    if (moved_max != 0 && procdb::MaxReversing(lTrnid, first) == 0 && first > 0) *piMaxStep = first;
    procdb::Begin();
    int sql = procdb::Stamp(lTrnid, *piMaxStep, worklog::NowSec());
    if (sql != 0) {
        KOL_DEBUGERR("UPDATE M07_Trn_Proc_Log SQLCODE=[%d]\n", sql);
        procdb::Rollback();
        return -1;
    }
    if ((sql = procdb::Commit()) != 0) {
        KOL_DEBUGERR("UPDATE M07_Trn_Proc_Log COMMIT SQLCODE=[%d]\n", sql);
        return -1;
    }
    return 0;
}

extern "C" int ClaimChannelAnswer(char *pcBuf, int iWithStepOne, short *piRowStep) {
    const MSGHEAD *h = Head(pcBuf);
    const int trnid = h->lTrnid;
    const long begintime = h->lBegintime;
    const short cls = h->iMsgClass, revmode = h->iTrnRevmode;
    TabLock lock;
    procdb::Begin();  // the check and the record in one unit of work, under the write lock
    bool answered = false;
    int sql = procdb::Answered(trnid, static_cast<int>(begintime), answered);
    if (sql != 0) {
        KOL_DEBUGERR("Select M07_Trn_Proc_Log iTrnId[%d] 冲正返回记录 error[%d] %s", trnid, sql, procdb::LastError());
        procdb::Rollback();
        return -1;
    }
    if (answered) {
        procdb::Rollback();
        MarkEnd(trnid, begintime, cls, revmode);
        return 1;
    }

    int first = iWithStepOne ? FindStep(trnid, begintime, 1) : MAXTRNPROCLOG;
    TrnProcLog rec{};
    if (first != MAXTRNPROCLOG) {
        if (!ReadStored(Rec(first))) {
            procdb::Rollback();
            return -1;
        }
        rec = *Rec(first);
        memcpy(pcBuf, g_work, static_cast<size_t>(ZevMsgLen(g_work)) + 1);
    } else {
        // No stored first step: the answer is recorded as step 0, made from the message itself.
        worklog::RecordFromMessage(pcBuf, &rec);
        rec.Proc_step = 0;
    }
    MakeAnswer(pcBuf, iWithStepOne == 0);
    rec.Proc_status = PROCSTAT_RETURNED;
    rec.iStoreState = STORE_CLAIMED;
    rec.cRevFlag = '1';
    rec.Proc_begin = worklog::NowSec();
    TrnProcRow row;
    TransDbStruct(&rec, &row);
    if (worklog::WritePackAs(pcBuf, trnid, rec.Proc_step) != 0) {
        KOL_DEBUGERR("保存渠道返回报文文件失败 Trnid[%d]", trnid);
        procdb::Rollback();
        return -1;
    }
    worklog::KillPoint("rw-claim-file");
    sql = InsertRow(row);
    if (sql == -803) return 1;  // claimed by another process meanwhile
    if (sql != 0) {
        KOL_DEBUGERR("保存冲正第一步骤现场到数据库失败 SQLCODE[%d]\n%s", sql, procdb::LastError());
        DelFilePack(trnid, rec.Proc_step);
        return -1;
    }
    if (first != MAXTRNPROCLOG) Unlink(first);
    MarkEnd(trnid, begintime, cls, revmode);
    if (piRowStep != nullptr) *piRowStep = rec.Proc_step;
    return 0;
}

namespace worklog {

int RollBackUnreversed(const MSGHEAD *h) {
    const int trnid = h->lTrnid;
    TabLock lock;
    int rc = 0;
    WalkUsed([&](int i) {
        TrnProcLog *r = Rec(i);
        if (rc != 0 || r->lTrnid != trnid || !IsStep(r)) return false;
        if (r->Proc_step > 1) {  // the opening request is no step of its own
            TrnProcLog rec = *r;
            rec.iStoreState = STORE_NOT_REVERSED;
            rec.Proc_begin = NowSec();
            TrnProcRow row;
            TransDbStruct(&rec, &row);
            procdb::Begin();
            int sql = InsertRow(row);
            if (sql != 0 && sql != -803) {
                KOL_DEBUGERR("保存未冲正步骤到数据库失败 SQLCODE[%d]\n%s", sql, procdb::LastError());
                rc = -1;
                return false;
            }
            if (sql == 0)
                KOL_DEBUGERR("交易[%d]无冲正模式, 步骤[%d]回滚而未冲正, 记录状态[%d]", trnid, r->Proc_step,
                             STORE_NOT_REVERSED);
        }
        return true;
    });
    MarkEnd(trnid, h->lBegintime, h->iMsgClass, 0);
    return rc;
}

void WaitForFirstStep(int trnid, long begintime) {
    constexpr int kWaitMs = 1000, kPollMs = 10;
    bool answered = false;
    if (procdb::Answered(trnid, static_cast<int>(begintime), answered) != 0 || answered) return;
    for (int waited = 0;; waited += kPollMs) {
        {
            TabLock lock;
            if (FindStep(trnid, begintime, 1) != MAXTRNPROCLOG) return;
        }
        if (waited >= kWaitMs) break;
        usleep(kPollMs * 1000);
    }
    KOL_DEBUG("交易[%d]的第一步未保存, 按收到的报文返回渠道", trnid);
}

void MarkDue(long now, std::vector<std::pair<int, long>> &due) {
    {
        TabLock lock;
        ExpireEndMarks(now, kEndMarkLife);
        WalkUsed([&](int i) {
            TrnProcLog *r = Rec(i);
            if (IsStep(r) && r->Proc_begin + r->iStepOverTime + 5 < now) {
                r->Proc_status = PROCSTAT_DUE;
                due.emplace_back(int{r->lTrnid}, long{r->lBegintime});
            }
            return false;
        });
    }
    std::sort(due.begin(), due.end());
    due.erase(std::unique(due.begin(), due.end()), due.end());
}

int MoveLateSteps(int trnid) {
    short max_step = 0;
    int rc = MvProcAllDB(trnid, &max_step);
    return (rc != 0 && max_step != 0) ? -1 : 0;
}

}  // namespace worklog
