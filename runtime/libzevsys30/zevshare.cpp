// The platform segment: 30000 transaction slots and the pack memory of the saved contexts, three
// semaphores, and the table-swap segment.
//
// Keys come from ftok on "<ZEV_DIR>/etc/ipckey/trnlog": id 1 the segment and the share semaphore, 2 the
// transaction semaphore, 3 the pack semaphore, 4 the table-swap segment.
//
//   offset      size        content
//        0          12      ZEVShare (three semaphore ids)
//       12     1920000      ZEVTrnLog slots 0..29999, 64 bytes each
//  1920012   245760000      pack memory
#include "globle_zev30.h"
#include "kol.h"
#include "kolmem.h"
#include "zevsys.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>

namespace {

key_t trnlog_key(int id) {
    const char *dir = getenv("ZEV_DIR");
    if (dir == nullptr) return -1;
    std::string path = std::string(dir) + "/etc/ipckey/trnlog";
    return ftok(path.c_str(), id);
}

ZEVTrnLog *slot(int i) { return reinterpret_cast<ZEVTrnLog *>(ptrTrnStart) + i; }

void set_segment_pointers(char *base) {
    ptrFile = base;
    pgShare = reinterpret_cast<ZEVShare *>(base);
    ptrTrnStart = base + ZEV_TRN_OFFSET;
    ptrPackStart = base + ZEV_PACK_OFFSET;
}

// The size of the segment of key, or -1 when there is none.
long segment_size(key_t key) {
    int id = shmget(key, 0, 0);
    if (id < 0) return -1;
    struct shmid_ds ds;
    if (shmctl(id, IPC_STAT, &ds) < 0) return -1;
    return static_cast<long>(ds.shm_segsz);
}

}  // namespace

extern "C" int Init_Zev(void) {
    kolDebug("初始化ZEV平台");
    key_t share_key = trnlog_key(1);
    if (share_key == -1) {
        kolDebugerr("获得ShareKey出错,共享内存Key值生成失败 [%s:%d]", ZEV_FILE, __LINE__);
        return -1;
    }
    key_t trn_key = trnlog_key(2);
    if (trn_key == -1) {
        kolDebugerr("获得TrnKey出错,共享内存Key值生成失败 [%s:%d]", ZEV_FILE, __LINE__);
        return -1;
    }
    key_t pack_key = trnlog_key(3);
    if (pack_key == -1) {
        kolDebugerr("获得PackKey出错,共享内存Key值生成失败 [%s:%d]", ZEV_FILE, __LINE__);
        return -1;
    }

    int shmid = -1;
    char *base = CreateShm(share_key, &shmid, static_cast<size_t>(ZEV_SEG_SIZE));
    if (base == nullptr) {
        kolDebugerr("初始化共享内存失败[%s],共享内存建立不成功~! [%s:%d]", strerror(errno), ZEV_FILE, __LINE__);
        return -1;
    }
    set_segment_pointers(base);
    kolDebug("ZEV进行ZEVShare成功,继续初始化共享内存");

    for (int i = 0; i < MAXTRNLOG; ++i) {
        ZEVTrnLog *s = slot(i);
        s->iBlockId = static_cast<short>(i);
        s->iFlagUsed = 0;
        s->lBegintime = 0;
        s->iPackPosi = 0;
    }
    kolDebug("初始化ZEV_TRN_LOG成功MAXTRNLOG[%d] [%s:%d]", MAXTRNLOG, ZEV_FILE, __LINE__);

    InitPackMem(ptrPackStart, static_cast<unsigned long>(ZEV_PACK_SIZE));
    kolDebug("初始化ZEV_PACK_LOG成功");

    if (CreateSem(share_key, &pgShare->iShareSemid) != KOL_SUCCESS) {
        kolDebugerr("ZEV进行CreateSem获得iShareid出错 [%s:%d]", ZEV_FILE, __LINE__);
        return -1;
    }
    if (CreateSem(trn_key, &pgShare->iTrnSemid) != KOL_SUCCESS) {
        kolDebugerr("ZEV进行CreateSem获得iTrnid出错 [%s:%d]", ZEV_FILE, __LINE__);
        return -1;
    }
    if (CreateSem(pack_key, &pgShare->iPackSemid) != KOL_SUCCESS) {
        kolDebugerr("ZEV进行CreateSem获得iPackid出错 [%s:%d]", ZEV_FILE, __LINE__);
        return -1;
    }

    key_t swap_key = trnlog_key(4);
    if (swap_key == -1) {
        kolDebugerr("获得TableSwapKey出错,共享内存Key值生成失败 [%s:%d]", ZEV_FILE, __LINE__);
        return -1;
    }
    int swapid = -1;
    char *swap = CreateShm(swap_key, &swapid, sizeof(TABLE_SWAP));
    if (swap == nullptr) {
        kolDebugerr("初始化TABLE_SWAP共享内存失败[%s] [%s:%d]", strerror(errno), ZEV_FILE, __LINE__);
        return -1;
    }
    pgTableSwap = reinterpret_cast<TABLE_SWAP *>(swap);
    memset(pgTableSwap, 0, sizeof(TABLE_SWAP));
    kolDebug("ZEV所有初始化工作成功");
    return 0;
}

extern "C" int Get_Zev(void) {
    kolDebug("初始化内存映射文件");
    key_t share_key = trnlog_key(1);
    if (share_key == -1) {
        kolDebugerr("获得ShareKey出错,共享内存Key值生成失败 [%s:%d]", ZEV_FILE, __LINE__);
        return -1;
    }
    long size = segment_size(share_key);
    if (size >= 0 && size != ZEV_SEG_SIZE) {
        // Another program's segment under our key, or one of another layout: never read it as ours.
        kolDebugerr("创建共享内存获取文件指针shmGet出错[segment size %ld, expected %ld] [%s:%d]", size,
                    ZEV_SEG_SIZE, ZEV_FILE, __LINE__);
        return -1;
    }
    char *base = shmGet(share_key);
    if (base == nullptr) {
        kolDebugerr("创建共享内存获取文件指针shmGet出错[%s] [%s:%d]", strerror(errno), ZEV_FILE, __LINE__);
        return -1;
    }
    set_segment_pointers(base);

    key_t swap_key = trnlog_key(4);
    if (swap_key == -1) {
        kolDebugerr("获得TableSwapKey出错,共享内存Key值生成失败 [%s:%d]", ZEV_FILE, __LINE__);
        return -1;
    }
    char *swap = shmGet(swap_key);
    if (swap == nullptr) {
        kolDebugerr("获取TABLE_SWAP共享内存shmGet出错[%s] [%s:%d]", strerror(errno), ZEV_FILE, __LINE__);
        return -1;
    }
    pgTableSwap = reinterpret_cast<TABLE_SWAP *>(swap);
    kolDebug("初始化内存成功,成功获取映射文件指针!");
    return 0;
}

extern "C" int Del_Zev(void) {
    kolDebug("卸载ZEV平台共享内存");
    key_t share_key = trnlog_key(1);
    if (share_key == -1) {
        kolDebugerr("获得ShareKey出错,共享内存Key值生成失败 [%s:%d]", ZEV_FILE, __LINE__);
        return -1;
    }
    int shmid = shmget(share_key, 0, 0);
    if (shmid < 0) {
        kolDebugerr("ZEV卸载共享内存ilShareKey时shmget出错[%s]! [%s:%d]", strerror(errno), ZEV_FILE, __LINE__);
        return -1;
    }
    void *base = shmat(shmid, nullptr, 0);
    if (base == reinterpret_cast<void *>(-1)) {
        kolDebugerr("ZEV卸载共享内存ilShmId时shmat出错[%s]! [%s:%d]", strerror(errno), ZEV_FILE, __LINE__);
        return -1;
    }
    // The semaphores go by the ids their keys name now, pack first: an id read from a head that was
    // never formatted could name another program's set.
    for (int id : {3, 2, 1}) {
        key_t key = trnlog_key(id);
        int semid = key == -1 ? -1 : semget(key, 0, 0);
        if (semid >= 0) DeleteSem(semid);
    }
    shmdt(base);
    DeleteShm(shmid);

    key_t swap_key = trnlog_key(4);
    if (swap_key == -1) {
        kolDebugerr("获得TableSwapKey出错,共享内存Key值生成失败 [%s:%d]", ZEV_FILE, __LINE__);
        return -1;
    }
    int swapid = shmget(swap_key, 0, 0);
    if (swapid < 0) {
        kolDebugerr("ZEV卸载共享内存ilTableSwapKey时shmget出错[%s]! [%s:%d]", strerror(errno), ZEV_FILE, __LINE__);
        return -1;
    }
    DeleteShm(swapid);
    kolDebug("卸载ZEV平台共享内存全部成功");
    return 0;
}
