// The pairing store: request heads saved under their match keys and links until the reply comes
// (outlink.h has the layout, the index and the rules).
#include "outlink.h"
#include "storeindex.h"

#include "kol.h"
#include "kolmem.h"
#include "kolsys.h"
#include "zevipc.h"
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
#include <unistd.h>

namespace {

using outcomm::Ix;
using outcomm::Slot;

constexpr int kMaxBody = iMAXMSGLEN - iMSGHEADLEN;

static_assert(iOUTCOMMSTORESIZE == 124937056, "the pairing store's size");

OutCommLink g_link{};  // the process's link (OutCommSetLink); empty until set

// A store of another size (an earlier build's) under the node's key is left alone: the operator
// removes it, with the outbound node's programs stopped, and starts them again.
void RefuseOtherSize(int shmid, size_t size) {
    KOL_DEBUGERR("Init_OutComm: 共享内存[%d]大小[%zu]不是本版本异步通讯存储区的[%zu](旧版本所建), 不使用: "
                 "请停止本节点的接出程序, 执行 ExtIngress -u 删除后再启动",
                 shmid, size, (size_t)iOUTCOMMSTORESIZE);
}

bool Attached(const char *who) {
    if (ptrAsCommStart != nullptr) return true;
    KOL_DEBUGERR("%s: 异步通讯存储区未连接", who);
    return false;
}

// A key the store can hold: not empty, at most 99 characters. Never cut, so no two share one.
bool SoundKey(const char *sKey, const char *who) {
    size_t n = sKey != nullptr ? strnlen(sKey, iOUTCOMMKEYLEN) : 0;
    if (n > 0 && n < iOUTCOMMKEYLEN) return true;
    KOL_DEBUGERR("%s: 匹配键为空或超过%d个字符, 不配对", who, iOUTCOMMKEYLEN - 1);
    return false;
}

// Semaphore and segment of the store checked against the node's owner rule; false after the line.
bool OwnObjects(const char *who, int semid) {
    char why[512];
    if (ZevIpcCheckOwner(ZEV_IPC_PAIR_SEM, semid, why, sizeof why) != 0 ||
        ZevIpcCheckOwner(ZEV_IPC_PAIR_STORE, -1, why, sizeof why) != 0) {
        KOL_DEBUGERR("%s: %s", who, why);
        return false;
    }
    return true;
}

// Under the semaphore, with the index settled: the lowest slot holding key on the process's link
// whose saved head passes want, handed to act(slot, prev); the slot, or -1 when none (act not called).
template <typename Act>
int AtSlot(const char *sKey, const outcomm::Want &want, Act act) {
    if (ptrAsCommStart == nullptr || sKey == nullptr) return -1;
    size_t n = strnlen(sKey, iOUTCOMMKEYLEN);
    if (n == 0 || n >= iOUTCOMMKEYLEN) return -1;
    KOLP(pgAsCommSemid);
    outcomm::Settle();
    int prev = -1;
    int found = outcomm::Find(sKey, n, g_link, want, &prev);
    if (found >= 0) act(found, prev);
    KOLV(pgAsCommSemid);
    return found;
}

outcomm::Want Numbered(int iSlot) {
    return [iSlot](int slot, const _HeadPack &) { return slot == iSlot; };
}

}  // namespace

extern "C" void OutCommSetLink(const ClientCfgDef *row) {
    g_link = OutCommLink{};
    if (row == nullptr) return;
    g_link.iMqId = row->MQ_id;
    g_link.cKind = row->commtype[0];
    g_link.iPort = row->tcp_port;
    g_link.iAnsPort = row->ans_port;
    memcpy(g_link.sIp, row->tcp_ip, strnlen(row->tcp_ip, sizeof g_link.sIp));
}

extern "C" int OutCommReplyConns(void) {
    const char *v = getenv("ZEV_OUTLINK_REPLY_CONNS");
    long n = 0;
    return ZevNumber(v, 1, 4096, &n) ? static_cast<int>(n) : kOutLinkReplyConns;
}

extern "C" int Init_OutComm(void) {
    char why[512];
    key_t k = ZevIpcKey(ZEV_IPC_PAIR_SEM, why, sizeof why);
    if (k == -1) {
        KOL_DEBUGERR("获得OutComm Key6出错 %s", why);
        return -1;
    }
    if (ZevIpcCheckOwner(ZEV_IPC_PAIR_SEM, -1, why, sizeof why) != 0 ||
        ZevIpcCheckOwner(ZEV_IPC_PAIR_STORE, -1, why, sizeof why) != 0) {
        KOL_DEBUGERR("Init_OutComm: %s", why);
        return -1;
    }
    if (CreateSem(k, &pgAsCommSemid) != KOL_SUCCESS) {
        KOL_DEBUGERR("获得iPortSemid出错");
        return -1;
    }
    k = ZevIpcKey(ZEV_IPC_PAIR_STORE, why, sizeof why);
    if (k == -1) {
        KOL_DEBUGERR("获得OutComm Key7 出错 %s", why);
        return -1;
    }
    int shmid = -1;
    char *p = CreateShm(k, &shmid, iOUTCOMMSTORESIZE);
    shmid_ds ds{};
    if (p == nullptr) {
        int err = errno, smaller = shmget(k, 0, 0);  // EINVAL: a smaller one is there
        if (err == EINVAL && smaller >= 0 && shmctl(smaller, IPC_STAT, &ds) == 0) RefuseOtherSize(smaller, ds.shm_segsz);
        else KOL_DEBUGERR("Create ptrAsCommStart error[%s]", strerror(err));
        return -1;
    }
    if (shmctl(shmid, IPC_STAT, &ds) != 0 || ds.shm_segsz != iOUTCOMMSTORESIZE) {
        RefuseOtherSize(shmid, ds.shm_segsz);
        shmdt(p);
        return -1;
    }
    ptrAsCommStart = p;
    // Formatted once, by whoever takes the lock first on a store whose index head is not written yet
    // (a new one is all zero): a process that starts beside others waits here until the format is
    // done and keeps the heads saved since.
    KOLP(pgAsCommSemid);
    if (!outcomm::IndexHeadSound(outcomm::Ix())) outcomm::FormatIndex();
    KOLV(pgAsCommSemid);
    return 0;
}

extern "C" int Get_OutComm(void) {
    key_t ks = ZevIpcKey(ZEV_IPC_PAIR_SEM, nullptr, 0);
    if (ks == -1) {
        KOL_DEBUGERR("获得OutCommKey出错");
        return -1;
    }
    int semid = semget(ks, 0, 0);
    if (semid == -1) return -1;
    key_t km = ZevIpcKey(ZEV_IPC_PAIR_STORE, nullptr, 0);
    if (km == -1) return -1;
    int shmid = shmget(km, 0, 0);
    if (shmid == -1) return -1;
    if (!OwnObjects("Get_OutComm", semid)) return -1;
    // The set as Init_OutComm's CreateSem takes an existing one: one its creator never set free is
    // refused with a line, never waited on for ever at the first lock.
    if (OpenSem(ks, &semid) != KOL_SUCCESS) return -1;
    shmid_ds ds{};
    if (shmctl(shmid, IPC_STAT, &ds) == -1 || ds.shm_segsz != iOUTCOMMSTORESIZE) {
        KOL_DEBUGERR("Get_OutComm: 共享内存大小[%zu]不是异步通讯存储区的[%zu]", (size_t)ds.shm_segsz,
                     (size_t)iOUTCOMMSTORESIZE);
        return -1;
    }
    char *p = shmGet(km);
    if (p == nullptr) return -1;
    if (!outcomm::IndexHeadSound(reinterpret_cast<OutCommIndex *>(p + iOUTCOMMINDEXAT))) {
        KOL_DEBUGERR("Get_OutComm: 索引头不是本版本的异步通讯存储区");
        shmdt(p);
        return -1;
    }
    pgAsCommSemid = semid;
    ptrAsCommStart = p;
    return 0;
}

extern "C" int Del_OutComm(void) {
    key_t k = ZevIpcKey(ZEV_IPC_PAIR_SEM, nullptr, 0);
    if (k == -1) {
        KOL_DEBUGERR("%s", "获得OutCommKey出错");
        return -1;
    }
    int semid = semget(k, 0, 0);
    if (semid == -1) {
        kolDebugerr("ERROR Del_OutComm semget error[%s]!\n", strerror(errno));
        return -1;
    }
    DeleteSem(semid);
    k = ZevIpcKey(ZEV_IPC_PAIR_STORE, nullptr, 0);
    if (k == -1) {
        KOL_DEBUGERR("%s", "获得OutCommKey出错");
        return -1;
    }
    int shmid = shmget(k, 0, 0);
    if (shmid == -1) {
        kolDebugerr("ERROR Del_OutComm shmget error[%s]!\n", strerror(errno));
        return -1;
    }
    return DeleteShm(shmid) == KOL_SUCCESS ? 0 : -1;
}

namespace {

int Save(char *sKey, char *pCommArea, int *piSlot, char flag) {
    if (piSlot != nullptr) *piSlot = -1;
    if (igLogLevel > 1) {
        kolDebug("before record msghead");
        zevDebugmsghead(pCommArea);
    }
    if (!Attached("_FunSaveHead") || !SoundKey(sKey, "_FunSaveHead")) return -1;
    const MSGHEAD *h = reinterpret_cast<const MSGHEAD *>(pCommArea);
    if (h->iBodylen < 0 || h->iBodylen > kMaxBody) {
        KOL_DEBUGERR("_FunSaveHead: 报文头iBodylen[%d]超出0..%d", h->iBodylen, kMaxBody);
        return -1;
    }
    KOLP(pgAsCommSemid);
    outcomm::Settle();
    int found = outcomm::Take(sKey, strlen(sKey), g_link, pCommArea, flag);
    KOLV(pgAsCommSemid);
    if (found < 0) {
        kolDebugerr("SaveHead pack error,error = [the disk is full]");
        return -1;
    }
    if (piSlot != nullptr) *piSlot = found;
    return 0;
}

}  // namespace

extern "C" int OutCommSave(char *sKey, char *pCommArea, int *piSlot) {
    return Save(sKey, pCommArea, piSlot, kOutCommHeld);
}

extern "C" int _FunSaveHead(char *sKey, char *pCommArea) { return Save(sKey, pCommArea, nullptr, kOutCommSaved); }

extern "C" int OutCommHanded(int iSlot, const char *sKey) {
    if (iSlot < 0 || iSlot >= iOUTCOMMSLOTS) return -1;
    int found = AtSlot(sKey, Numbered(iSlot), [](int slot, int prev) {
        _HeadPack *s = Slot(slot);
        if (s->cUsdFlag == kOutCommAnswered) outcomm::Free(slot, prev);
        else if (s->cUsdFlag == kOutCommHeld) s->cUsdFlag = kOutCommSaved;
    });
    return found >= 0 ? 0 : -1;
}

extern "C" int _FunRestoreHead(char *sKey, char *pCommArea) {
    if (!Attached("_FunRestoreHead") || !SoundKey(sKey, "_FunRestoreHead")) return -1;
    // A mark an earlier reply left is no head to pair with.
    int found = AtSlot(
        sKey, [](int, const _HeadPack &saved) { return saved.cUsdFlag != kOutCommAnswered; },
        [pCommArea](int slot, int prev) {
            _HeadPack *s = Slot(slot);
            memcpy(pCommArea, &s->MsgHead, iMSGHEADLEN);
            // Its worker still holds the request: the mark tells a worker that gets the request
            // again (this one having died) that the reply came.
            if (s->cUsdFlag == kOutCommHeld) s->cUsdFlag = kOutCommAnswered;
            else outcomm::Free(slot, prev);
        });
    if (found < 0) {
        kolDebug("RetoreHead didn't found the SaveHead");
        return -1;
    }
    return 0;
}

extern "C" int OutCommDrop(int iSlot, const char *sKey) {
    if (iSlot < 0 || iSlot >= iOUTCOMMSLOTS) return -1;
    return AtSlot(sKey, Numbered(iSlot), outcomm::Free) >= 0 ? 0 : -1;
}

extern "C" int OutCommFate(const char *sKey, const char *pCommArea) {
    if (pCommArea == nullptr) return -1;
    const MSGHEAD *want = reinterpret_cast<const MSGHEAD *>(pCommArea);
    char flag = kOutCommFree;
    int found = AtSlot(
        sKey,
        [want](int, const _HeadPack &saved) {
            return saved.MsgHead.lTrnid == want->lTrnid && saved.MsgHead.Proc_step == want->Proc_step;
        },
        [&flag](int slot, int prev) {
            flag = Slot(slot)->cUsdFlag;
            outcomm::Free(slot, prev);
        });
    return found < 0 ? -1 : flag == kOutCommAnswered ? 1 : 0;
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
