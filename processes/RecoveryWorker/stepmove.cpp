// Steps leaving the step table for the database: a transaction moved for reversal, the first step
// returned to the channel (once per transaction), and steps found late for their reversal by the
// scan. A step leaves memory only after its row (and file) are committed, so a failure on the way
// leaves it where it was.
#include "steptab.h"

#include "zevplat.h"

#include <algorithm>
#include <cstring>

using namespace steptab;
using worklog::Head;

extern "C" int MvProcAllDB(int lTrnid, short *piMaxStep) {
    short max_step = 0;
    int rc = 0;
    {
        TabLock lock;
        WalkUsed([&](int i, int) {
            TrnProcLog *r = Rec(i);
            if (rc != 0 || r->lTrnid != lTrnid || r->lStorePosi == 0) return false;
            if (!ReadStored(r)) {
                rc = -1;
                return false;
            }
            // The file first, then the row; the step leaves memory only when both are there.
            if (WriteFilePack(g_work) != 0) {
                kolDebugerr("保存冲正步骤现场文件失败 Trnid[%d] Proc_step[%d] [%s:%d]", lTrnid, r->Proc_step, ZEV_FILE,
                            __LINE__);
                rc = -1;
                return false;
            }
            TrnProcLog moved = *r;
            moved.Proc_begin = 0;
            moved.Proc_status = PROCSTAT_MOVED;
            moved.iStoreState = STORE_REVERSING;
            TrnProcRow row;
            TransDbStruct(&moved, &row);
            procdb::Begin();
            int sql = InsertRow(row);
            if (sql != 0 && sql != -305) {
                kolDebugerr("保存冲正第一步骤现场到数据库失败 SQLCODE[%d]\n%s [%s:%d]", sql, procdb::LastError(), ZEV_FILE,
                            __LINE__);
                procdb::Rollback();
                DelFilePack(lTrnid, r->Proc_step);
                rc = -1;
                return false;
            }
            if (r->Proc_step > max_step) max_step = r->Proc_step;
            FreeStored(r);
            *r = moved;
            PushFree(i);
            return true;
        });
    }
    *piMaxStep = max_step;
    if (rc != 0) return -1;
    // The highest step's redo interval starts now.
    procdb::Begin();
    int sql = procdb::Stamp(lTrnid, max_step, worklog::NowSec());
    if (sql != 0) {
        kolDebugerr("UPDATE M07_Trn_Proc_Log SQLCODE=[%d]\n [%s:%d]", sql, ZEV_FILE, __LINE__);
        procdb::Rollback();
        return -1;
    }
    if ((sql = procdb::Commit()) != 0) {
        kolDebugerr("UPDATE M07_Trn_Proc_Log COMMIT SQLCODE=[%d]\n [%s:%d]", sql, ZEV_FILE, __LINE__);
        return -1;
    }
    return 0;
}

extern "C" int ClaimChannelAnswer(char *pcBuf, int iWithStepOne) {
    MSGHEAD *h = Head(pcBuf);
    int trnid = h->lTrnid;
    TabLock lock;
    procdb::Begin();  // the check and the record in one unit of work, under the write lock
    bool answered = false;
    int sql = procdb::Answered(trnid, static_cast<int>(h->lBegintime), answered);
    if (sql != 0) {
        kolDebugerr("Select M07_Trn_Proc_Log iTrnId[%d] 冲正返回记录 error[%d] %s [%s:%d]", trnid, sql,
                    procdb::LastError(), ZEV_FILE, __LINE__);
        procdb::Rollback();
        return -1;
    }
    if (answered) {
        procdb::Rollback();
        return 1;
    }

    int first = MAXTRNPROCLOG;
    if (iWithStepOne) {
        WalkUsed([&](int i, int) {
            const TrnProcLog *r = Rec(i);
            if (first == MAXTRNPROCLOG && r->lTrnid == trnid && r->Proc_step == 1 && r->lStorePosi != 0) first = i;
            return false;
        });
    }
    TrnProcLog rec{};
    if (first != MAXTRNPROCLOG) {
        if (!ReadStored(Rec(first))) {
            procdb::Rollback();
            return -1;
        }
        rec = *Rec(first);
    } else {
        // No stored first step: the answer is recorded as step 0, made from the message itself.
        worklog::RecordFromMessage(pcBuf, &rec);
        rec.Proc_step = 0;
    }
    rec.Proc_status = PROCSTAT_RETURNED;
    rec.iStoreState = STORE_ANSWERED;
    rec.cRevFlag = '1';
    TrnProcRow row;
    TransDbStruct(&rec, &row);
    sql = InsertRow(row);
    if (sql != 0 && sql != -305) {
        kolDebugerr("保存冲正第一步骤现场到数据库失败 SQLCODE[%d]\n%s [%s:%d]", sql, procdb::LastError(), ZEV_FILE, __LINE__);
        procdb::Rollback();
        return -1;
    }
    if (first != MAXTRNPROCLOG) {
        TrnProcLog *r = Rec(first);
        FreeStored(r);
        *r = rec;
        WalkUsed([&](int i, int) {
            if (i != first) return false;
            PushFree(i);
            return true;
        });
        memcpy(pcBuf, g_work, static_cast<size_t>(ZevMsgLen(g_work)) + 1);
    }
    return 0;
}

namespace worklog {

void MarkDue(long now, std::vector<std::pair<int, long>> &due) {
    {
        TabLock lock;
        WalkUsed([&](int i, int) {
            TrnProcLog *r = Rec(i);
            if (r->lStorePosi != 0 && r->Proc_begin + r->iStepOverTime + 5 < now) {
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
    {
        TabLock lock;
        WalkUsed([&](int i, int) {
            TrnProcLog *r = Rec(i);
            if (r->lTrnid != trnid || r->Proc_step != 1 || r->lStorePosi == 0) return false;
            FreeStored(r);
            PushFree(i);
            return true;
        });
    }
    short max_step = 0;
    int rc = MvProcAllDB(trnid, &max_step);
    return (rc != 0 && max_step != 0) ? -1 : 0;
}

}  // namespace worklog
