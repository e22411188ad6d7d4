// The step table: the reversible steps of running transactions, each a record on the used list with its
// message in the step pack memory, until the transaction finishes (class 70: dropped), is reversed
// (moved to rows of M07_Trn_Proc_Log and pack-log files) or its first step is returned to the channel.
// Store-and-forward steps never enter the table: they become a row and a pack-log file at once.
//
// Both lists run through iNextPosi and end with MAXTRNPROCLOG; every record is on exactly one of them;
// a record is put on the used list only whole, its message stored, and lStorePosi is 0 exactly when
// the record is free. All list work is done under the step-table semaphore. A step leaves memory only
// after its row (and file) are committed, so a failure on the way leaves it where it was.
#include "procdb.h"
#include "workint.h"

#include "kol.h"
#include "kolmem.h"
#include "zevplat.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/ipc.h>

using worklog::CopyText;
using worklog::Head;

namespace {

char g_work[iMSGBUFSIZE];  // a step's message on its way out of the step pack memory

TrnProcLog *Rec(int i) {
    return reinterpret_cast<TrnProcLog *>(reinterpret_cast<char *>(pgProcTab) + sizeof(TrnProcHead)) + i;
}

bool InRange(int i) { return i >= 0 && i < MAXTRNPROCLOG; }

// Holds the step-table semaphore for its life.
class TabLock {
public:
    TabLock() { KOLP(pgProcTab->iSemId); }
    ~TabLock() { KOLV(pgProcTab->iSemId); }
    TabLock(const TabLock &) = delete;
    TabLock &operator=(const TabLock &) = delete;
};

// Walks the used list; fn(index, previous index or MAXTRNPROCLOG) answers true when it took the
// record off the list (it has put it on the free list; the walk goes on behind it). A list that does not end within MAXTRNPROCLOG steps or
// leaves the table is broken: logged, and the walk stops. The caller holds the semaphore.
template <typename Fn>
void WalkUsed(Fn fn) {
    int prev = MAXTRNPROCLOG, i = pgProcTab->iFirstUsed;
    for (int steps = 0; i != MAXTRNPROCLOG; ++steps) {
        if (!InRange(i) || steps >= MAXTRNPROCLOG) {
            kolDebugerr("步骤表已用链表损坏: 位置[%d] [%s:%d]", i, ZEV_FILE, __LINE__);
            return;
        }
        int next = Rec(i)->iNextPosi;
        if (fn(i, prev)) {
            if (prev == MAXTRNPROCLOG)
                pgProcTab->iFirstUsed = next;
            else
                Rec(prev)->iNextPosi = next;
        } else {
            prev = i;
        }
        i = next;
    }
}

// Puts a record taken off the used list on the free list.
void PushFree(int i) {
    TrnProcLog *r = Rec(i);
    r->lStorePosi = 0;
    r->iNextPosi = pgProcTab->iFirstFree;
    pgProcTab->iFirstFree = i;
}

// Copies the stored message of a record into g_work, keeping it in the step pack memory.
bool ReadStored(const TrnProcLog *r) {
    int len = 0;
    if (ReadPackMem(pgWorkLogStart, iWorkLogSemid, g_work, '1', &len, r->lStorePosi) != KOL_SUCCESS ||
        ZevMsgAccept(g_work, len) != 0) {
        kolDebugerr("ZEVReadPackLog fail! [%s:%d]", ZEV_FILE, __LINE__);
        return false;
    }
    return true;
}

// Frees a record's message once its row is committed (a failure is only logged: the row holds the step).
void FreeStored(const TrnProcLog *r) {
    if (DelPackMem(pgWorkLogStart, iWorkLogSemid, r->lStorePosi) != KOL_SUCCESS)
        kolDebugerr("删除步骤现场内存数据失败！ [%s:%d]", ZEV_FILE, __LINE__);
}

int InsertRow(const TrnProcRow &row) {
    int rc = procdb::Insert(row);
    if (rc == 0 || rc == -305) rc = procdb::Commit();
    return rc;
}

// A store-and-forward step: its pack-log file, then its row; neither is left without the other.
int InsertSafStep(char *msg) {
    TrnProcLog rec{};
    worklog::RecordFromMessage(msg, &rec);
    rec.Proc_status = PROCSTAT_SAF;
    TrnProcRow row;
    TransDbStruct(&rec, &row);
    if (WriteFilePack(msg) != 0) {
        kolDebugerr("保存存储转发步骤现场文件失败 Trnid[%d] Proc_step[%d] [%s:%d]", row.lTrnid, row.Proc_step, ZEV_FILE,
                    __LINE__);
        return -1;
    }
    procdb::Begin();
    int rc = InsertRow(row);
    if (rc != 0 && rc != -305) {
        kolDebugerr("保存存储转发步骤现场到数据库失败 SQLCODE[%d]\n%s [%s:%d]", rc, procdb::LastError(), ZEV_FILE, __LINE__);
        procdb::Rollback();
        DelFilePack(row.lTrnid, row.Proc_step);
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" int Init_WorkLogTab(void) {
    const char *home = getenv("ZEV_DIR");
    char path[512];
    snprintf(path, sizeof path, "%s/etc/ipckey/trnlog", home != nullptr ? home : "");
    key_t key = ftok(path, WORKLOG_TAB_ID);
    if (key == -1) {
        kolDebugerr("获得ShareKey出错 ftok(%s, %d): %s [%s:%d]", path, WORKLOG_TAB_ID, strerror(errno), ZEV_FILE, __LINE__);
        return -1;
    }
    int shmid = -1;
    char *tab = CreateShm(key, &shmid, WORKLOG_TAB_SIZE);
    if (tab == nullptr) {
        kolDebugerr("Init_File shmCreate error[%s] [%s:%d]", strerror(errno), ZEV_FILE, __LINE__);
        return -1;
    }
    pgProcTab = pgWorkLogTab = reinterpret_cast<TrnProcHead *>(tab);
    for (int i = 0; i < MAXTRNPROCLOG; ++i) {
        TrnProcLog *r = Rec(i);
        r->iSelfPosi = i;
        r->iNextPosi = i + 1;
        r->lStorePosi = 0;
    }
    pgProcTab->iFirstUsed = MAXTRNPROCLOG;
    pgProcTab->iFirstFree = 0;
    if (igLogLevel > 1) kolDebug("初始化ZEV_TRN_LOG成功[%d]", MAXTRNPROCLOG);
    if (CreateSem(key, &pgProcTab->iSemId) != KOL_SUCCESS) {
        kolDebugerr("获得iShareid出错 [%s:%d]", ZEV_FILE, __LINE__);
        return -1;
    }

    key = ftok(path, WORKLOG_PACK_ID);
    if (key == -1) {
        kolDebugerr("获得ilWorkLogKey出错 ftok(%s, %d): %s [%s:%d]", path, WORKLOG_PACK_ID, strerror(errno), ZEV_FILE,
                    __LINE__);
        return -1;
    }
    pgWorkLogStart = CreateShm(key, &shmid, WORKLOG_PACK_SIZE);
    if (pgWorkLogStart == nullptr) {
        kolDebugerr("CreateShm pgWorkLogStart error[%s] [%s:%d]", strerror(errno), ZEV_FILE, __LINE__);
        return -1;
    }
    if (igLogLevel > 1) kolDebug("pgWorkLogStart pgWorkLogStart成功[%d]", MAXTRNPROCLOG);
    InitPackMem(pgWorkLogStart, WORKLOG_PACK_SIZE);
    if (igLogLevel > 1) kolDebug("初始化pgWorkLogStart成功");
    if (CreateSem(key, &iWorkLogSemid) != KOL_SUCCESS) {
        kolDebugerr("获得iWorkLogSemid出错 [%s:%d]", ZEV_FILE, __LINE__);
        return -1;
    }
    return 0;
}

extern "C" int InsertProcMem(char *plCommArea) {
    if (plCommArea == nullptr) return -1;
    MSGHEAD *h = Head(plCommArea);
    int len = ZevMsgLen(plCommArea);
    if (len < 0) return -1;
    if (h->iBodylen == 0) return 0;
    if (h->Proc_status == PROCSTAT_SAF) return InsertSafStep(plCommArea);

    TabLock lock;
    int i = pgProcTab->iFirstFree;
    if (i == MAXTRNPROCLOG) {
        kolDebugerr("ERROR InsertProcMem:NO proc place! [%s:%d]", ZEV_FILE, __LINE__);
        return -1;
    }
    if (!InRange(i)) {
        kolDebugerr("步骤表空闲链表损坏: 位置[%d] [%s:%d]", i, ZEV_FILE, __LINE__);
        return -1;
    }
    unsigned long posi = 0;
    int rc = WritePackMem(pgWorkLogStart, iWorkLogSemid, plCommArea, len, &posi);
    if (rc != KOL_SUCCESS) {
        if (rc == KOL_NOSPACE)
            kolDebugerr("WrokLog TrnPackWrite:WritePackMem:buffer small [%s:%d]", ZEV_FILE, __LINE__);
        else
            kolDebugerr("WrokLog TrnPackWrite:WritePackMem 失败[%d] [%s:%d]", rc, ZEV_FILE, __LINE__);
        return -1;
    }
    // The record goes on the used list whole, with its message.
    TrnProcLog *r = Rec(i);
    pgProcTab->iFirstFree = r->iNextPosi;
    worklog::RecordFromMessage(plCommArea, r);
    r->lStorePosi = posi;
    r->iNextPosi = pgProcTab->iFirstUsed;
    pgProcTab->iFirstUsed = i;
    return 0;
}

extern "C" int DelAllProcMem(int lTrnid) {
    TabLock lock;
    int rc = 0;
    WalkUsed([&](int i, int) {
        TrnProcLog *r = Rec(i);
        if (rc != 0 || r->lTrnid != lTrnid || r->lStorePosi == 0) return false;
        if (DelPackMem(pgWorkLogStart, iWorkLogSemid, r->lStorePosi) != KOL_SUCCESS) {
            kolDebugerr("删除步骤现场内存数据失败！ [%s:%d]", ZEV_FILE, __LINE__);
            rc = -1;
            return false;
        }
        PushFree(i);
        return true;
    });
    return rc;
}

extern "C" void TransDbStruct(const TrnProcLog *r, TrnProcRow *w) {
    memset(w, 0, sizeof *w);
    w->lTrnid = r->lTrnid;
    CopyText(w->sBankno, r->sBankno, sizeof w->sBankno);
    w->AP_node = r->AP_node;
    w->cRevFlag = r->cRevFlag;
    w->iComMQ = r->iComMQ;
    w->Dev_port = r->Dev_port;
    w->Dev_type = r->Dev_type;
    w->Back_port = r->Back_port;
    w->iBegin_MQ_id = r->iBegin_MQ_id;
    CopyText(w->BusiNum, r->BusiNum, sizeof w->BusiNum);
    CopyText(w->aTrncode, r->aTrncode, sizeof w->aTrncode);
    CopyText(w->aExtCode, r->aExtCode, sizeof w->aExtCode);
    w->lBegintime = static_cast<int>(r->lBegintime);
    w->iTrnOverTime = r->iTrnOverTime;
    w->iStoreState = r->iStoreState;
    w->iTrnRevmode = r->iTrnRevmode;
    w->Proc_step = r->Proc_step;
    w->Proc_begin = static_cast<int>(r->Proc_begin);
    w->iStepOverTime = r->iStepOverTime;
    w->iProcChannel = r->iProcChannel;
    w->iSaf_num = r->iSaf_num;
    w->iStepRevmode = r->iStepRevmode;
    w->Proc_status = r->Proc_status;
    snprintf(w->slStorePosi, sizeof w->slStorePosi, "0");
}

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
