// The pairing store: request heads saved under their match keys until the reply comes
// (outlink.h has the layout and the rules).
#include "outlink.h"

#include "kol.h"
#include "kolmem.h"
#include "kolsys.h"
#include "zevmatch.h"
#include "zevplat.h"
#include "zevsys.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>

namespace {

constexpr size_t kStoreSize = (size_t)iOUTCOMMSLOTS * sizeof(_HeadPack);  // 120800000
constexpr int kSemId = 6, kShmId = 7;
constexpr int kMaxBody = iMAXMSGLEN - iMSGHEADLEN;

_HeadPack *Slot(int n) { return reinterpret_cast<_HeadPack *>(ptrAsCommStart) + n; }

// The key of id under $ZEV_DIR/etc/ipckey/comm; -1 when the path does not fit or ftok fails.
key_t CommKey(int id) {
    char path[120];
    const char *dir = getenv("ZEV_DIR");
    int n = snprintf(path, sizeof path, "%s/etc/ipckey/comm", dir != nullptr ? dir : "");
    if (n < 0 || n >= (int)sizeof path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return ftok(path, id);
}

bool Attached(const char *who) {
    if (ptrAsCommStart != nullptr) return true;
    kolDebugerr("%s: 异步通讯存储区未连接 [%s:%d]", who, ZEV_FILE, __LINE__);
    return false;
}

// A key the store can hold: not empty, at most 99 characters. Never cut, so no two share one.
bool SoundKey(const char *sKey, const char *who) {
    size_t n = sKey != nullptr ? strnlen(sKey, iOUTCOMMKEYLEN) : 0;
    if (n > 0 && n < iOUTCOMMKEYLEN) return true;
    kolDebugerr("%s: 匹配键为空或超过%d个字符, 不配对 [%s:%d]", who, iOUTCOMMKEYLEN - 1, ZEV_FILE, __LINE__);
    return false;
}

bool Expired(const _HeadPack *s, long now) {
    long over = s->MsgHead.iStepOverTime > 0 ? s->MsgHead.iStepOverTime : 0;
    return s->MsgHead.Proc_begin + over + kOutCommExpiryMargin < now;
}

// With the semaphore held and no slot free: frees every slot whose step is long over; the lowest
// of them, or -1.
int FreeExpired() {
    long now = ZevClockNow();
    int first = -1, freed = 0;
    for (int i = 0; i < iOUTCOMMSLOTS; i++) {
        _HeadPack *s = Slot(i);
        if (s->cUsdFlag != '1' || !Expired(s, now)) continue;
        s->cUsdFlag = '0';
        freed++;
        if (first < 0) first = i;
    }
    if (freed > 0) kolDebug("异步通讯存储区释放[%d]个超时未回的报文头 [%s:%d]", freed, ZEV_FILE, __LINE__);
    return first;
}

}  // namespace

extern "C" int Init_OutComm(void) {
    key_t k = CommKey(kSemId);
    if (k == -1) {
        kolDebugerr("获得OutComm Key6出错 [%s:%d]", ZEV_FILE, __LINE__);
        return -1;
    }
    if (CreateSem(k, &pgAsCommSemid) != KOL_SUCCESS) {
        kolDebugerr("获得iPortSemid出错 [%s:%d]", ZEV_FILE, __LINE__);
        return -1;
    }
    k = CommKey(kShmId);
    if (k == -1) {
        kolDebugerr("获得OutComm Key7 出错 [%s:%d]", ZEV_FILE, __LINE__);
        return -1;
    }
    int shmid = -1;
    char *p = CreateShm(k, &shmid, kStoreSize);
    if (p == nullptr) {
        kolDebugerr("Create ptrAsCommStart error[%s] [%s:%d]", strerror(errno), ZEV_FILE, __LINE__);
        return -1;
    }
    ptrAsCommStart = p;
    for (int i = 0; i < iOUTCOMMSLOTS; i++) Slot(i)->cUsdFlag = '0';
    return 0;
}

extern "C" int Get_OutComm(void) {
    key_t ks = CommKey(kSemId);
    if (ks == -1) {
        kolDebugerr("获得OutCommKey出错 [%s:%d]", ZEV_FILE, __LINE__);
        return -1;
    }
    int semid = semget(ks, 0, 0);
    if (semid == -1) return -1;
    key_t km = CommKey(kShmId);
    if (km == -1) return -1;
    int shmid = shmget(km, 0, 0);
    if (shmid == -1) return -1;
    shmid_ds ds{};
    if (shmctl(shmid, IPC_STAT, &ds) == -1 || ds.shm_segsz < kStoreSize) {
        kolDebugerr("Get_OutComm: 共享内存大小[%zu]不是异步通讯存储区 [%s:%d]", (size_t)ds.shm_segsz, ZEV_FILE, __LINE__);
        return -1;
    }
    char *p = shmGet(km);
    if (p == nullptr) return -1;
    pgAsCommSemid = semid;
    ptrAsCommStart = p;
    return 0;
}

extern "C" int Del_OutComm(void) {
    key_t k = CommKey(kSemId);
    if (k == -1) {
        kolDebugerr("%s [%s:%d]", "获得OutCommKey出错", ZEV_FILE, __LINE__);
        return -1;
    }
    int semid = semget(k, 0, 0);
    if (semid == -1) {
        kolDebugerr("ERROR Del_OutComm semget error[%s]!\n", strerror(errno));
        return -1;
    }
    DeleteSem(semid);
    k = CommKey(kShmId);
    if (k == -1) {
        kolDebugerr("%s [%s:%d]", "获得OutCommKey出错", ZEV_FILE, __LINE__);
        return -1;
    }
    int shmid = shmget(k, 0, 0);
    if (shmid == -1) {
        kolDebugerr("ERROR Del_OutComm shmget error[%s]!\n", strerror(errno));
        return -1;
    }
    return DeleteShm(shmid) == KOL_SUCCESS ? 0 : -1;
}

extern "C" int _FunSaveHead(char *sKey, char *pCommArea) {
    if (igLogLevel > 1) {
        kolDebug("before record msghead");
        zevDebugmsghead(pCommArea);
    }
    if (!Attached("_FunSaveHead") || !SoundKey(sKey, "_FunSaveHead")) return -1;
    const MSGHEAD *h = reinterpret_cast<const MSGHEAD *>(pCommArea);
    if (h->iBodylen < 0 || h->iBodylen > kMaxBody) {
        kolDebugerr("_FunSaveHead: 报文头iBodylen[%d]超出0..%d [%s:%d]", h->iBodylen, kMaxBody, ZEV_FILE, __LINE__);
        return -1;
    }
    KOLP(pgAsCommSemid);
    int found = -1;
    for (int i = 0; i < iOUTCOMMSLOTS && found < 0; i++)
        if (Slot(i)->cUsdFlag == '0') found = i;
    if (found < 0) found = FreeExpired();
    if (found >= 0) {
        _HeadPack *s = Slot(found);
        memcpy(&s->MsgHead, pCommArea, iMSGHEADLEN);
        s->cUsdFlag = '1';
        memset(s->sKey, 0, sizeof s->sKey);
        memcpy(s->sKey, sKey, strlen(sKey));
    }
    KOLV(pgAsCommSemid);
    if (found < 0) {
        kolDebugerr("SaveHead pack error,error = [the disk is full]");
        return -1;
    }
    return 0;
}

extern "C" int _FunRestoreHead(char *sKey, char *pCommArea) {
    if (!Attached("_FunRestoreHead") || !SoundKey(sKey, "_FunRestoreHead")) return -1;
    size_t n = strlen(sKey) + 1;  // the NUL too: the key must match exactly
    KOLP(pgAsCommSemid);
    int found = -1;
    for (int i = 0; i < iOUTCOMMSLOTS && found < 0; i++) {
        _HeadPack *s = Slot(i);
        if (s->cUsdFlag == '1' && memcmp(s->sKey, sKey, n) == 0) found = i;
    }
    if (found >= 0) {
        memcpy(pCommArea, &Slot(found)->MsgHead, iMSGHEADLEN);
        Slot(found)->cUsdFlag = '0';
    }
    KOLV(pgAsCommSemid);
    if (found < 0) {
        kolDebug("RetoreHead didn't found the SaveHead");
        return -1;
    }
    return 0;
}

// The placeholder key of liboutlink. Programs link libpeerwire ahead of it; should one not, the
// listeners still get the real key instead of pairing nothing.
extern "C" int _FunGetKey(char commtype, char *sCommKey, char *sKey, char *pCommArea) {
    using KeyFn = int (*)(char, char *, char *, char *);
    static KeyFn real = reinterpret_cast<KeyFn>(dlsym(RTLD_DEFAULT, "ZevMatchKey"));
    if (real != nullptr) return real(commtype, sCommKey, sKey, pCommArea);
    sKey[0] = '\0';
    kolDebug("_FunGetKey begin. commtype =[%c]", commtype);
    return -1;
}
