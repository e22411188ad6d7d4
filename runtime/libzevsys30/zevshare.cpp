// The platform segment: 30000 transaction slots and the pack memory of the saved contexts, three
// semaphores, and the table-swap segment. Layout: zev30.h; keys and sizes: the node's IPC table
// (zevipc.h), ids 1 to 4 of "<ZEV_DIR>/etc/ipckey/trnlog".
//
// Init_Zev formats the segment in place, so it refuses while another process is attached to it or
// to the table-swap segment: their open transactions would be lost under them.
//
// The slots hold card data, so every object here must pass the node's owner rule (zevipc.h): Init_Zev
// checks what exists under the keys before it touches anything and each object again once it holds
// it (one made in between is refused before a transaction is written to it); Get_Zev checks each
// segment before it attaches it and the semaphores the segment's head names.
#include "globle_zev30.h"
#include "kol.h"
#include "kolmem.h"
#include "cxx/ipclog.hpp"
#include "zevipc.h"
#include "zevsys.h"

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>

namespace {

using zevipc::Failed;
using zevipc::kWhy;

ZEVTrnLog *slot(int i) { return reinterpret_cast<ZEVTrnLog *>(ptrTrnStart) + i; }

void set_segment_pointers(char *base) {
    ptrFile = base;
    pgShare = reinterpret_cast<ZEVShare *>(base);
    ptrTrnStart = base + ZEV_TRN_OFFSET;
    ptrPackStart = base + ZEV_PACK_OFFSET;
}


// False, after its log line (errno EBUSY), when a process other than this one is attached to segment
// obj, or (errno as it failed) when that cannot be told.
bool nobody_attached(int obj) {
    long others = ZevIpcAttachedByOthers(obj);
    if (others == 0) return true;
    int err = others < 0 ? errno : EBUSY;
    ZevIpcState st;
    ZevIpcStat(obj, &st);
    const ZevIpcObject *o = ZevIpcObjectOf(obj);
    if (others < 0)
        KOL_DEBUGERR("Init_Zev: %s segment (key=0x%08x) cannot be read: shmctl(IPC_STAT) failed: %s", o->sName,
                     static_cast<unsigned>(st.lKey), strerror(err));
    else
        KOL_DEBUGERR("Init_Zev: %s segment (shmid %d, key=0x%08x, size=%lu) has %ld attachment(s) by other processes; "
                     "stop them before formatting it",
                     o->sName, st.iIpcId, static_cast<unsigned>(st.lKey), st.lSize, others);
    errno = err;
    return false;
}

// True when object obj (id, or what its key holds when id is -1) passes the owner rule; else false
// after "<call>: <why> [file:line]", errno EACCES (or as the check failed).
bool owned(const char *call, int obj, int id, int line) { return zevipc::OwnedOrLog(call, obj, id, ZEV_FILE, line); }

// The owner rule for the three semaphores the head of the attached platform segment names.
bool semaphores_owned(const char *call, int line) {
    return owned(call, ZEV_IPC_SHARE_SEM, pgShare->iShareSemid, line) &&
           owned(call, ZEV_IPC_TRN_SEM, pgShare->iTrnSemid, line) &&
           owned(call, ZEV_IPC_PACK_SEM, pgShare->iPackSemid, line);
}

// Attaches segment obj for Get_Zev. It must be there, of the table's size and pass the owner rule
// before shmGet: nobody but this user can remove or replace a segment that passed, so shmGet attaches
// that one. nullptr after "<text>[<reason>] <detail> [file:line]".
char *attach_checked(int obj, key_t key, const char *text, int line) {
    const ZevIpcObject *o = ZevIpcObjectOf(obj);
    ZevIpcState st;
    bool read = ZevIpcStat(obj, &st) == 0;  // when it cannot be read, the owner check says why
    if (read && st.iIpcId < 0) {
        errno = ENOENT;
        Failed f("shmGet", obj, key);
        kolDebugerrAt(ZEV_FILE, line, "%s[%s] %s", text, strerror(ENOENT), f.text);
        return nullptr;
    }
    if (read && st.lSize != o->lSize) {
        // Another program's segment under our key, or one of another layout: never read it as ours.
        kolDebugerrAt(ZEV_FILE, line,
                      "%s[segment size %lu, expected %lu] shmGet(key=0x%08x): shmid %d has another size", text,
                      st.lSize, o->lSize, static_cast<unsigned>(key), st.iIpcId);
        errno = EINVAL;
        return nullptr;
    }
    char why[kWhy];
    if (ZevIpcCheckOwner(obj, read ? st.iIpcId : -1, why, sizeof why) != 0) {
        int err = errno;
        kolDebugerrAt(ZEV_FILE, line, "%s[%s] Get_Zev: %s", text, strerror(err), why);
        errno = err;
        return nullptr;
    }
    char *p = shmGet(key);
    if (p == nullptr) {
        Failed f("shmGet", obj, key);
        kolDebugerrAt(ZEV_FILE, line, "%s[%s] %s", text, strerror(errno), f.text);
    }
    return p;
}

}  // namespace

extern "C" int Init_Zev(void) {
    kolDebug("初始化ZEV平台");
    key_t share_key = zevipc::KeyOrLog(ZEV_IPC_PLATFORM, "获得ShareKey出错,共享内存Key值生成失败", ZEV_FILE, __LINE__);
    if (share_key == -1) return -1;
    key_t trn_key = zevipc::KeyOrLog(ZEV_IPC_TRN_SEM, "获得TrnKey出错,共享内存Key值生成失败", ZEV_FILE, __LINE__);
    if (trn_key == -1) return -1;
    key_t pack_key = zevipc::KeyOrLog(ZEV_IPC_PACK_SEM, "获得PackKey出错,共享内存Key值生成失败", ZEV_FILE, __LINE__);
    if (pack_key == -1) return -1;
    // Before anything is touched: a refusal leaves the segments as they are.
    for (int obj : {ZEV_IPC_PLATFORM, ZEV_IPC_SHARE_SEM, ZEV_IPC_TRN_SEM, ZEV_IPC_PACK_SEM, ZEV_IPC_TABLE_SWAP})
        if (!owned("Init_Zev", obj, -1, __LINE__)) return -1;
    if (!nobody_attached(ZEV_IPC_PLATFORM) || !nobody_attached(ZEV_IPC_TABLE_SWAP)) return -1;

    int shmid = -1;
    char *base = CreateShm(share_key, &shmid, static_cast<size_t>(ZEV_SEG_SIZE));
    if (base == nullptr) {
        Failed f("CreateShm", ZEV_IPC_PLATFORM, share_key);
        KOL_DEBUGERR("初始化共享内存失败[%s],共享内存建立不成功~! %s", strerror(errno), f.text);
        return -1;
    }
    if (!owned("Init_Zev", ZEV_IPC_PLATFORM, shmid, __LINE__)) {
        shmdt(base);
        return -1;
    }
    set_segment_pointers(base);
    kolDebug("ZEV进行ZEVShare成功,继续初始化共享内存");

    for (int i = 0; i < MAXTRNLOG; ++i) {
        ZEVTrnLog *s = slot(i);
        s->iBlockId = static_cast<short>(i);
        s->iFlagUsed = 0;
        s->cAnswered = 0;
        s->iFreeFrom = 0;
        s->lBegintime = 0;
        s->iPackPosi = 0;
    }
    KOL_DEBUG("初始化ZEV_TRN_LOG成功MAXTRNLOG[%d]", MAXTRNLOG);

    InitPackMem(ptrPackStart, static_cast<unsigned long>(ZEV_PACK_SIZE));
    kolDebug("初始化ZEV_PACK_LOG成功");

    // The format frees the locks as well: none can be held by a live process of the node, as nobody
    // is attached to the segment whose slots they guard.
    if (CreateSemReset(share_key, &pgShare->iShareSemid) != KOL_SUCCESS) {
        Failed f("CreateSem", ZEV_IPC_SHARE_SEM, share_key);
        KOL_DEBUGERR("ZEV进行CreateSem获得iShareid出错 %s", f.text);
        return -1;
    }
    if (CreateSemReset(trn_key, &pgShare->iTrnSemid) != KOL_SUCCESS) {
        Failed f("CreateSem", ZEV_IPC_TRN_SEM, trn_key);
        KOL_DEBUGERR("ZEV进行CreateSem获得iTrnid出错 %s", f.text);
        return -1;
    }
    if (CreateSemReset(pack_key, &pgShare->iPackSemid) != KOL_SUCCESS) {
        Failed f("CreateSem", ZEV_IPC_PACK_SEM, pack_key);
        KOL_DEBUGERR("ZEV进行CreateSem获得iPackid出错 %s", f.text);
        return -1;
    }
    if (!semaphores_owned("Init_Zev", __LINE__)) return -1;

    key_t swap_key = zevipc::KeyOrLog(ZEV_IPC_TABLE_SWAP, "获得TableSwapKey出错,共享内存Key值生成失败", ZEV_FILE, __LINE__);
    if (swap_key == -1) return -1;
    int swapid = -1;
    char *swap = CreateShm(swap_key, &swapid, sizeof(TABLE_SWAP));
    if (swap == nullptr) {
        Failed f("CreateShm", ZEV_IPC_TABLE_SWAP, swap_key);
        KOL_DEBUGERR("初始化TABLE_SWAP共享内存失败[%s] %s", strerror(errno), f.text);
        return -1;
    }
    if (!owned("Init_Zev", ZEV_IPC_TABLE_SWAP, swapid, __LINE__)) {
        shmdt(swap);
        return -1;
    }
    pgTableSwap = reinterpret_cast<TABLE_SWAP *>(swap);
    memset(pgTableSwap, 0, sizeof(TABLE_SWAP));
    kolDebug("ZEV所有初始化工作成功");
    return 0;
}

extern "C" int Get_Zev(void) {
    kolDebug("初始化内存映射文件");
    key_t share_key = zevipc::KeyOrLog(ZEV_IPC_PLATFORM, "获得ShareKey出错,共享内存Key值生成失败", ZEV_FILE, __LINE__);
    if (share_key == -1) return -1;
    char *base = attach_checked(ZEV_IPC_PLATFORM, share_key, "创建共享内存获取文件指针shmGet出错", __LINE__);
    if (base == nullptr) return -1;
    set_segment_pointers(base);
    if (!semaphores_owned("Get_Zev", __LINE__)) return -1;

    key_t swap_key = zevipc::KeyOrLog(ZEV_IPC_TABLE_SWAP, "获得TableSwapKey出错,共享内存Key值生成失败", ZEV_FILE, __LINE__);
    if (swap_key == -1) return -1;
    char *swap = attach_checked(ZEV_IPC_TABLE_SWAP, swap_key, "获取TABLE_SWAP共享内存shmGet出错", __LINE__);
    if (swap == nullptr) return -1;
    pgTableSwap = reinterpret_cast<TABLE_SWAP *>(swap);
    kolDebug("初始化内存成功,成功获取映射文件指针!");
    return 0;
}

extern "C" int Del_Zev(void) {
    kolDebug("卸载ZEV平台共享内存");
    key_t share_key = zevipc::KeyOrLog(ZEV_IPC_PLATFORM, "获得ShareKey出错,共享内存Key值生成失败", ZEV_FILE, __LINE__);
    if (share_key == -1) return -1;
    int shmid = shmget(share_key, 0, 0);
    if (shmid < 0) {
        KOL_DEBUGERR("ZEV卸载共享内存ilShareKey时shmget出错[%s]! shmget(key=0x%08x, size=0, 0) failed: %s",
                     strerror(errno), static_cast<unsigned>(share_key), strerror(errno));
        return -1;
    }
    void *base = shmat(shmid, nullptr, 0);
    if (base == reinterpret_cast<void *>(-1)) {
        KOL_DEBUGERR("ZEV卸载共享内存ilShmId时shmat出错[%s]! shmat(shmid=%d, key=0x%08x) failed: %s", strerror(errno),
                     shmid, static_cast<unsigned>(share_key), strerror(errno));
        return -1;
    }
    // The semaphores go by the ids their keys name now, pack first: an id read from a head that was
    // never formatted could name another program's set.
    for (int obj : {ZEV_IPC_PACK_SEM, ZEV_IPC_TRN_SEM, ZEV_IPC_SHARE_SEM}) {
        key_t key = ZevIpcKey(obj, nullptr, 0);
        int semid = key == -1 ? -1 : semget(key, 0, 0);
        if (semid >= 0) DeleteSem(semid);
    }
    shmdt(base);
    DeleteShm(shmid);

    key_t swap_key = zevipc::KeyOrLog(ZEV_IPC_TABLE_SWAP, "获得TableSwapKey出错,共享内存Key值生成失败", ZEV_FILE, __LINE__);
    if (swap_key == -1) return -1;
    int swapid = shmget(swap_key, 0, 0);
    if (swapid < 0) {
        KOL_DEBUGERR("ZEV卸载共享内存ilTableSwapKey时shmget出错[%s]! shmget(key=0x%08x, size=0, 0) failed: %s",
                     strerror(errno), static_cast<unsigned>(swap_key), strerror(errno));
        return -1;
    }
    DeleteShm(swapid);
    kolDebug("卸载ZEV平台共享内存全部成功");
    return 0;
}
