// The step table: the reversible steps of running transactions, each a record on the used list with its
// message in the step pack memory, until the transaction finishes (class 70: dropped), is reversed
// (moved to rows of M07_Trn_Proc_Log and pack-log files, stepmove.cpp) or its first step is returned
// to the channel. Store-and-forward steps never enter the table: they become a row and a pack-log file
// at once. This file formats the table, stores and drops steps and builds rows.
#include "steptab.h"

#include "zevipc.h"
#include "zevplat.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>

using namespace steptab;
using worklog::Head;

namespace steptab {

char g_work[iMSGBUFSIZE];

void BrokenList(int at) { kolDebugerr("步骤表已用链表损坏: 位置[%d] [%s:%d]", at, ZEV_FILE, __LINE__); }

void PushFree(int i) {
    TrnProcLog *r = Rec(i);
    r->lStorePosi = 0;
    r->iNextPosi = pgProcTab->iFirstFree;
    pgProcTab->iFirstFree = i;
}

bool ReadStored(const TrnProcLog *r) {
    int len = 0;
    if (ReadPackMem(pgWorkLogStart, iWorkLogSemid, g_work, '1', &len, r->lStorePosi) != KOL_SUCCESS ||
        ZevMsgAccept(g_work, len) != 0) {
        kolDebugerr("ZEVReadPackLog fail! [%s:%d]", ZEV_FILE, __LINE__);
        return false;
    }
    return true;
}

void FreeStored(const TrnProcLog *r) {
    if (DelPackMem(pgWorkLogStart, iWorkLogSemid, r->lStorePosi) != KOL_SUCCESS)
        kolDebugerr("删除步骤现场内存数据失败！ [%s:%d]", ZEV_FILE, __LINE__);
}

int InsertRow(const TrnProcRow &row) {
    int rc = procdb::Insert(row);
    if (rc == 0 || rc == -305) rc = procdb::Commit();
    return rc;
}

}  // namespace steptab

namespace {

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
    char why[1200];
    // The steps hold card data: every object must pass the node's owner rule (zevipc.h), checked before
    // anything is touched and again once it is held (one made under its key in between is refused).
    auto owned = [&why](int obj, int id, int line) {
        if (ZevIpcCheckOwner(obj, id, why, sizeof why) == 0) return true;
        kolDebugerr("Init_WorkLogTab: %s [%s:%d]", why, ZEV_FILE, line);
        return false;
    };
    for (int obj : {ZEV_IPC_STEP_TABLE, ZEV_IPC_STEP_TABLE_SEM, ZEV_IPC_STEP_PACK, ZEV_IPC_STEP_PACK_SEM})
        if (!owned(obj, -1, __LINE__)) return -1;

    key_t key = ZevIpcKey(ZEV_IPC_STEP_TABLE, why, sizeof why);
    if (key == -1) {
        kolDebugerr("获得ShareKey出错 %s [%s:%d]", why, ZEV_FILE, __LINE__);
        return -1;
    }
    int shmid = -1;
    char *tab = CreateShm(key, &shmid, WORKLOG_TAB_SIZE);
    if (tab == nullptr) {
        int err = errno;
        kolDebugerr("Init_File shmCreate error[%s] %s [%s:%d]", strerror(err),
                    ZevIpcFailText(why, sizeof why, "CreateShm", ZEV_IPC_STEP_TABLE, key, err), ZEV_FILE, __LINE__);
        return -1;
    }
    if (!owned(ZEV_IPC_STEP_TABLE, shmid, __LINE__)) {
        shmdt(tab);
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
        kolDebugerr("获得iShareid出错 %s [%s:%d]",
                    ZevIpcFailText(why, sizeof why, "CreateSem", ZEV_IPC_STEP_TABLE_SEM, key, errno), ZEV_FILE, __LINE__);
        return -1;
    }
    if (!owned(ZEV_IPC_STEP_TABLE_SEM, pgProcTab->iSemId, __LINE__)) return -1;

    key = ZevIpcKey(ZEV_IPC_STEP_PACK, why, sizeof why);
    if (key == -1) {
        kolDebugerr("获得ilWorkLogKey出错 %s [%s:%d]", why, ZEV_FILE, __LINE__);
        return -1;
    }
    char *pack = CreateShm(key, &shmid, WORKLOG_PACK_SIZE);
    if (pack == nullptr) {
        int err = errno;
        kolDebugerr("CreateShm pgWorkLogStart error[%s] %s [%s:%d]", strerror(err),
                    ZevIpcFailText(why, sizeof why, "CreateShm", ZEV_IPC_STEP_PACK, key, err), ZEV_FILE, __LINE__);
        return -1;
    }
    if (!owned(ZEV_IPC_STEP_PACK, shmid, __LINE__)) {
        shmdt(pack);
        return -1;
    }
    pgWorkLogStart = pack;
    if (igLogLevel > 1) kolDebug("pgWorkLogStart pgWorkLogStart成功[%d]", MAXTRNPROCLOG);
    InitPackMem(pgWorkLogStart, WORKLOG_PACK_SIZE);
    if (igLogLevel > 1) kolDebug("初始化pgWorkLogStart成功");
    if (CreateSem(key, &iWorkLogSemid) != KOL_SUCCESS) {
        kolDebugerr("获得iWorkLogSemid出错 %s [%s:%d]",
                    ZevIpcFailText(why, sizeof why, "CreateSem", ZEV_IPC_STEP_PACK_SEM, key, errno), ZEV_FILE, __LINE__);
        return -1;
    }
    return owned(ZEV_IPC_STEP_PACK_SEM, iWorkLogSemid, __LINE__) ? 0 : -1;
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

