// The step table: the reversible steps of running transactions, each a record on the used list with its
// message in the step pack memory, until the transaction finishes (class 70: dropped), is reversed
// (moved to rows of M07_Trn_Proc_Log and pack-log files, stepmove.cpp) or its first step is returned
// to the channel. Store-and-forward steps never enter the table: they become a row and a pack-log file
// at once. This file attaches the table, stores and drops steps, keeps the end marks and builds rows.
//
// Storing is safe to repeat: a copy whose step is stored already, or whose store-and-forward row
// exists, changes nothing; a copy that arrives after its transaction's class 70 was handled (another
// process had it in hand) is dropped, and one that arrives after its roll back is told to the caller,
// which settles it at once.
#include "steptab.h"

#include "cxx/ipclog.hpp"
#include "zevipc.h"
#include "zevplat.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>

using namespace steptab;
using worklog::Head;

namespace steptab {

char g_work[iMSGBUFSIZE];

void BrokenList(int at) { KOL_DEBUGERR("步骤表已用链表损坏: 位置[%d]", at); }

void PushFree(int i) {
    TrnProcLog *r = Rec(i);
    r->lStorePosi = 0;
    r->iStoreState = 0;
    r->iNextPosi = pgProcTab->iFirstFree;
    pgProcTab->iFirstFree = i;
}

void Release(int i) {
    unsigned long posi = Rec(i)->lStorePosi;
    PushFree(i);
    if (posi != 0 && DelPackMem(pgWorkLogStart, iWorkLogSemid, posi) != KOL_SUCCESS)
        KOL_DEBUGERR("删除步骤现场内存数据失败！");
}

void Unlink(int i) {
    WalkUsed([&](int at) { return at == i; });
}

int TakeRecord() {
    int i = pgProcTab->iFirstFree;
    if (i != MAXTRNPROCLOG) {
        if (!InRange(i)) {
            KOL_DEBUGERR("步骤表空闲链表损坏: 位置[%d]", i);
            return MAXTRNPROCLOG;
        }
        pgProcTab->iFirstFree = Rec(i)->iNextPosi;
        return i;
    }
    // None free: the oldest end mark (the used list runs newest first) gives way.
    int oldest = MAXTRNPROCLOG;
    WalkUsed([&](int at) {
        if (IsEndMark(Rec(at))) oldest = at;
        return false;
    });
    if (oldest == MAXTRNPROCLOG) return MAXTRNPROCLOG;
    Unlink(oldest);
    pgProcTab->iFirstFree = Rec(oldest)->iNextPosi;
    return oldest;
}

void PushUsed(int i) {
    Rec(i)->iNextPosi = pgProcTab->iFirstUsed;
    pgProcTab->iFirstUsed = i;
}

bool ReadStored(const TrnProcLog *r) {
    int len = 0;
    if (ReadPackMem(pgWorkLogStart, iWorkLogSemid, g_work, '1', &len, r->lStorePosi) != KOL_SUCCESS ||
        ZevMsgAccept(g_work, len) != 0) {
        KOL_DEBUGERR("ZEVReadPackLog fail!");
        return false;
    }
    const MSGHEAD *h = Head(g_work);
    if (h->lTrnid != r->lTrnid || h->Proc_step != r->Proc_step) {
        KOL_DEBUGERR("步骤[%d.%d]的现场内存存的是步骤[%d.%d]", r->lTrnid, r->Proc_step, h->lTrnid, h->Proc_step);
        return false;
    }
    return true;
}

int InsertRow(const TrnProcRow &row) {
    int rc = procdb::Insert(row);
    if (rc == 0 || rc == -305) return procdb::Commit();
    procdb::Rollback();
    return rc;
}

int FindEndMark(int trnid, long begintime) {
    int found = MAXTRNPROCLOG;
    WalkUsed([&](int i) {
        if (found == MAXTRNPROCLOG && IsEndMark(Rec(i)) && SameTrn(Rec(i), trnid, begintime)) found = i;
        return false;
    });
    return found;
}

void MarkEnd(int trnid, long begintime, short kind, short revmode) {
    if (FindEndMark(trnid, begintime) != MAXTRNPROCLOG) return;
    int i = TakeRecord();
    if (i == MAXTRNPROCLOG) {
        KOL_DEBUGERR("步骤表已满, 交易[%d]的结束标记未能记下", trnid);
        return;
    }
    TrnProcLog *r = Rec(i);
    int self = r->iSelfPosi;
    memset(r, 0, sizeof *r);
    r->iSelfPosi = self;
    r->lTrnid = trnid;
    r->lBegintime = begintime;
    r->Proc_begin = ZevClockNow();
    r->Proc_status = kind;
    r->iTrnRevmode = revmode;
    r->iStoreState = STORE_ENDMARK;
    PushUsed(i);
}

void DropSteps(int trnid) {
    WalkUsed([&](int i) { return Rec(i)->lTrnid == trnid && IsStep(Rec(i)); });
}

int FindStep(int trnid, long begintime, short step) {
    int found = MAXTRNPROCLOG;
    WalkUsed([&](int i) {
        const TrnProcLog *r = Rec(i);
        if (found == MAXTRNPROCLOG && IsStep(r) && SameTrn(r, trnid, begintime) && r->Proc_step == step) found = i;
        return false;
    });
    return found;
}

void ExpireEndMarks(long now, long life) {
    WalkUsed([&](int i) { return IsEndMark(Rec(i)) && Rec(i)->Proc_begin + life < now; });
}

}  // namespace steptab

namespace {

// A store-and-forward step: its pack-log file, then its row; neither is left without the other (a
// kill between the two leaves a file that the next start makes the row of). A step that has its row
// already (a copy handled again, or one whose delivery was reported before it came) changes nothing.
int InsertSafStep(char *msg) {
    TrnProcLog rec{};
    worklog::RecordFromMessage(msg, &rec);
    rec.Proc_status = PROCSTAT_SAF;
    TrnProcRow row;
    TransDbStruct(&rec, &row);
    short state = 0;
    if (procdb::StateOf(row.lTrnid, row.lBegintime, row.Proc_step, state) == 0) {
        KOL_DEBUG("存储转发步骤[%d.%d]已有记录(状态[%d]), 不再保存", row.lTrnid, row.Proc_step, state);
        return 0;
    }
    if (WriteFilePack(msg) != 0) {
        KOL_DEBUGERR("保存存储转发步骤现场文件失败 Trnid[%d] Proc_step[%d]", row.lTrnid, row.Proc_step);
        return -1;
    }
    worklog::KillPoint("rw-saf-file");
    procdb::Begin();
    int rc = InsertRow(row);
    if (rc == -803) return 0;  // another process made the row meanwhile: the file is its file too
    if (rc != 0) {
        KOL_DEBUGERR("保存存储转发步骤现场到数据库失败 SQLCODE[%d]\n%s", rc, procdb::LastError());
        DelFilePack(row.lTrnid, row.Proc_step);
        return -1;
    }
    return 0;
}

// The steps hold card data: every object must pass the node's owner rule (zevipc.h), checked before
// anything is touched (id -1) and again once it is held (one made under its key in between is refused).
bool Owned(int obj, int id, int line) { return zevipc::OwnedOrLog("Init_WorkLogTab", obj, id, ZEV_FILE, line); }

// The id of the semaphore set of key: the existing one as it is (a live process of the worker may hold
// it) once its creator has set it free, or a new one set free (CreateSem). -1 after the log line, also
// when the set breaks the owner rule, or its creator never set it free (a start killed in between:
// CreateSem names the set, which the operator removes).
int OpenLock(key_t key, int obj, const char *what) {
    int id = -1;
    if (CreateSem(key, &id) != KOL_SUCCESS) {
        char why[zevipc::kWhy];
        KOL_DEBUGERR("%s %s", what, ZevIpcFailText(why, sizeof why, "CreateSem", obj, key, errno));
        return -1;
    }
    return Owned(obj, id, __LINE__) ? id : -1;
}

// Attaches the segment of obj, making it when it is not there; *made tells which. nullptr after the
// log line, also when the segment breaks the owner rule.
char *OpenSegment(int obj, long size, const char *keytext, const char *failtext, bool *made) {
    char why[zevipc::kWhy];
    key_t key = zevipc::KeyOrLog(obj, keytext, ZEV_FILE, __LINE__);
    if (key == -1) return nullptr;
    *made = shmget(key, 0, 0) < 0;
    int shmid = -1;
    char *p = CreateShm(key, &shmid, static_cast<size_t>(size));
    if (p == nullptr) {
        int err = errno;
        KOL_DEBUGERR("%s[%s] %s", failtext, strerror(err), ZevIpcFailText(why, sizeof why, "CreateShm", obj, key, err));
        return nullptr;
    }
    if (!Owned(obj, shmid, __LINE__)) {
        shmdt(p);
        return nullptr;
    }
    return p;
}

// What this process found missing and made is still as the system made it (zero where a format
// writes): a worker that started beside this one may have taken the lock first, formatted it and
// stored steps in it since.
bool Unformatted(bool tab_made, bool pack_made) {
    if (tab_made && (pgProcTab->iFirstUsed != 0 || pgProcTab->iFirstFree != 0)) return false;
    PackHead head;
    memcpy(&head, pgWorkLogStart, sizeof head);
    return !pack_made || head.iPackHeadSize == 0;
}

}  // namespace

extern "C" int Init_WorkLogTab(void) {
    for (int obj : {ZEV_IPC_STEP_TABLE, ZEV_IPC_STEP_TABLE_SEM, ZEV_IPC_STEP_PACK, ZEV_IPC_STEP_PACK_SEM})
        if (!Owned(obj, -1, __LINE__)) return -1;
    bool tab_made = false, pack_made = false;
    char *tab =
        OpenSegment(ZEV_IPC_STEP_TABLE, WORKLOG_TAB_SIZE, "获得ShareKey出错", "Init_File shmCreate error", &tab_made);
    if (tab == nullptr) return -1;
    pgProcTab = pgWorkLogTab = reinterpret_cast<TrnProcHead *>(tab);
    int semid = OpenLock(ZevIpcKey(ZEV_IPC_STEP_TABLE_SEM, nullptr, 0), ZEV_IPC_STEP_TABLE_SEM, "获得iShareid出错");
    if (semid < 0) return -1;
    pgProcTab->iSemId = semid;

    pgWorkLogStart = OpenSegment(ZEV_IPC_STEP_PACK, WORKLOG_PACK_SIZE, "获得ilWorkLogKey出错",
                                 "CreateShm pgWorkLogStart error", &pack_made);
    if (pgWorkLogStart == nullptr) return -1;
    if (igLogLevel > 1) kolDebug("pgWorkLogStart pgWorkLogStart成功[%d]", MAXTRNPROCLOG);
    iWorkLogSemid = OpenLock(ZevIpcKey(ZEV_IPC_STEP_PACK_SEM, nullptr, 0), ZEV_IPC_STEP_PACK_SEM, "获得iWorkLogSemid出错");
    if (iWorkLogSemid < 0) return -1;

    worklog::KillPoint("rw-table-made");
    TabLock lock;
    KeepOrFormat((tab_made || pack_made) && Unformatted(tab_made, pack_made));
    return 0;
}

namespace worklog {

StoreResult StoreStep(char *msg) {
    if (msg == nullptr) return StoreResult::kFailed;
    MSGHEAD *h = Head(msg);
    int len = ZevMsgLen(msg);
    if (len < 0) return StoreResult::kFailed;
    if (h->iBodylen == 0) return StoreResult::kIgnored;
    if (h->Proc_status == PROCSTAT_SAF) return InsertSafStep(msg) == 0 ? StoreResult::kStored : StoreResult::kFailed;

    TabLock lock;
    // One walk: the transaction's end mark, and the step stored already.
    int end = MAXTRNPROCLOG;
    bool stored = false;
    WalkUsed([&](int i) {
        const TrnProcLog *r = Rec(i);
        if (!SameTrn(r, h->lTrnid, h->lBegintime)) return false;
        if (IsEndMark(r)) end = i;
        else if (IsStep(r) && r->Proc_step == h->Proc_step) stored = true;
        return false;
    });
    if (stored) {
        KOL_DEBUG("步骤[%d.%d]已保存, 重复的副本不再保存", h->lTrnid, h->Proc_step);
        return StoreResult::kIgnored;
    }
    bool after_rollback = false;
    if (end != MAXTRNPROCLOG) {
        if (Rec(end)->Proc_status == MSGCLASS_FINISHED) {
            KOL_DEBUGERR("交易[%d]已结束(70), 迟到的步骤[%d]副本不再保存", h->lTrnid, h->Proc_step);
            return StoreResult::kIgnored;
        }
        if (h->Proc_step <= 1) {  // the channel has been answered without it; it is never reversed
            KOL_DEBUG("交易[%d]已回滚, 迟到的第一步副本不再保存", h->lTrnid);
            return StoreResult::kIgnored;
        }
        after_rollback = true;
    }
    int i = TakeRecord();
    if (i == MAXTRNPROCLOG) {
        KOL_DEBUGERR("ERROR InsertProcMem:NO proc place!");
        return StoreResult::kFailed;
    }
    unsigned long posi = 0;
    int rc = WritePackMem(pgWorkLogStart, iWorkLogSemid, msg, len, &posi);
    if (rc != KOL_SUCCESS) {
        PushFree(i);
        if (rc == KOL_NOSPACE)
            KOL_DEBUGERR("WrokLog TrnPackWrite:WritePackMem:buffer small");
        else
            KOL_DEBUGERR("WrokLog TrnPackWrite:WritePackMem 失败[%d]", rc);
        return StoreResult::kFailed;
    }
    // The record goes on the used list whole, with its message.
    TrnProcLog *r = Rec(i);
    worklog::RecordFromMessage(msg, r);
    r->lStorePosi = posi;
    KillPoint("rw-store");
    PushUsed(i);
    return after_rollback ? StoreResult::kAfterRollBack : StoreResult::kStored;
}

void Finish(const MSGHEAD *h) {
    TabLock lock;
    DropSteps(h->lTrnid);
    MarkEnd(h->lTrnid, h->lBegintime, MSGCLASS_FINISHED, h->iTrnRevmode);
}

}  // namespace worklog

extern "C" int InsertProcMem(char *plCommArea) {
    return worklog::StoreStep(plCommArea) == worklog::StoreResult::kFailed ? -1 : 0;
}

extern "C" int DelAllProcMem(int lTrnid) {
    TabLock lock;
    DropSteps(lTrnid);
    return 0;
}

extern "C" void TransDbStruct(const TrnProcLog *r, TrnProcRow *w) {
    memset(w, 0, sizeof *w);
    w->lTrnid = r->lTrnid;
    ZevCopyText(w->sBankno, r->sBankno, sizeof w->sBankno);
    w->AP_node = r->AP_node;
    w->cRevFlag = r->cRevFlag;
    w->iComMQ = r->iComMQ;
    w->Dev_port = r->Dev_port;
    w->Dev_type = r->Dev_type;
    w->Back_port = r->Back_port;
    w->iBegin_MQ_id = r->iBegin_MQ_id;
    ZevCopyText(w->BusiNum, r->BusiNum, sizeof w->BusiNum);
    ZevCopyText(w->aTrncode, r->aTrncode, sizeof w->aTrncode);
    ZevCopyText(w->aExtCode, r->aExtCode, sizeof w->aExtCode);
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
