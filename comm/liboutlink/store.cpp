// The pairing store: request heads saved under their match keys and links until the reply comes
// (outlink.h has the layout, the index and the rules).
#include "outlink.h"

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

constexpr int kMaxBody = iMAXMSGLEN - iMSGHEADLEN;

static_assert(iOUTCOMMSTORESIZE == 124937056, "the pairing store's size");

OutCommLink g_link{};  // the process's link (OutCommSetLink); empty until set

_HeadPack *Slot(int n) { return reinterpret_cast<_HeadPack *>(ptrAsCommStart) + n; }
OutCommIndex *Ix() { return reinterpret_cast<OutCommIndex *>(ptrAsCommStart + iOUTCOMMINDEXAT); }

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

// FNV-1a over the key's characters and the link's bytes.
unsigned int Hash(const char *key, size_t n, const OutCommLink &link) {
    unsigned int h = 2166136261u;
    auto mix = [&h](const void *p, size_t len) {
        for (size_t i = 0; i < len; i++) h = (h ^ static_cast<const unsigned char *>(p)[i]) * 16777619u;
    };
    mix(key, n);
    mix(&link, sizeof link);
    return h;
}

unsigned int Bucket(unsigned int hash) { return hash & (iOUTCOMMBUCKETS - 1); }
static_assert((iOUTCOMMBUCKETS & (iOUTCOMMBUCKETS - 1)) == 0, "the bucket count is a power of two");

bool SameLink(const OutCommLink &a, const OutCommLink &b) { return memcmp(&a, &b, sizeof a) == 0; }

// ---- the free map: bit n of lFree[n / 64] set while slot n is free; bit w of lFreeSum while word w
// of lFree is not 0 ----

void MarkFree(OutCommIndex *x, int n) {
    x->lFree[n / 64] |= 1ULL << (n % 64);
    x->lFreeSum[n / 64 / 64] |= 1ULL << (n / 64 % 64);
}

void MarkUsed(OutCommIndex *x, int n) {
    unsigned long long &w = x->lFree[n / 64];
    w &= ~(1ULL << (n % 64));
    if (w == 0) x->lFreeSum[n / 64 / 64] &= ~(1ULL << (n / 64 % 64));
}

// The lowest free slot by the map, -1 when the map has none.
int LowestFree(const OutCommIndex *x) {
    for (int s = 0; s < iOUTCOMMSUMWORDS; s++) {
        if (x->lFreeSum[s] == 0) continue;
        int w = s * 64 + __builtin_ctzll(x->lFreeSum[s]);
        if (w >= iOUTCOMMMAPWORDS || x->lFree[w] == 0) return -2;  // the summary lies
        int n = w * 64 + __builtin_ctzll(x->lFree[w]);
        return n < iOUTCOMMSLOTS ? n : -2;
    }
    return -1;
}

// Makes the chains, the free map and the count anew from the slots and their link records, after a
// line naming why (none when why is NULL). The caller holds the semaphore.
void Rebuild(const char *why) {
    OutCommIndex *x = Ix();
    if (why != nullptr) kolDebugerr("异步通讯存储区索引%s, 按报文槽重建 [%s:%d]", why, ZEV_FILE, __LINE__);
    x->iChanging = static_cast<unsigned int>(getpid());
    memset(x->lFree, 0, sizeof x->lFree);
    memset(x->lFreeSum, 0, sizeof x->lFreeSum);
    memset(x->iBucket, 0xff, sizeof x->iBucket);
    unsigned int used = 0;
    // From the highest slot down, so that each chain runs in increasing slot order.
    for (int n = iOUTCOMMSLOTS - 1; n >= 0; n--) {
        _HeadPack *s = Slot(n);
        size_t len = strnlen(s->sKey, sizeof s->sKey);
        if (s->cUsdFlag != '1' || len == 0 || len >= sizeof s->sKey) {
            if (s->cUsdFlag != '0') s->cUsdFlag = '0';  // a slot no key can find is free
            MarkFree(x, n);
            continue;
        }
        OutCommEntry &e = x->Entry[n];
        e.iHash = Hash(s->sKey, len, e.Link);
        unsigned int b = Bucket(e.iHash);
        e.iNext = x->iBucket[b];
        x->iBucket[b] = n;
        used++;
    }
    x->iUsed = used;
    x->iChanging = 0;
}

// The index of an attached store whose head says it is one of this layout.
bool IndexHeadSound(const OutCommIndex *x) {
    return x->iMagic == kOutCommIndexMagic && x->iVersion == kOutCommIndexVersion && x->lSize == sizeof(OutCommIndex) &&
           x->iSlots == iOUTCOMMSLOTS && x->iBuckets == iOUTCOMMBUCKETS;
}

// With the semaphore held: the index made anew when a change was cut short.
void Settle() {
    OutCommIndex *x = Ix();
    if (x->iChanging != 0) Rebuild("的上次修改未完成");
}

// The slot holding sKey on link (lowest-numbered), and the slot before it in its chain (-1 when it is
// first). -1 when none; -2 when the chain does not match its slots.
int Find(const char *sKey, size_t n, const OutCommLink &link, int *prev) {
    OutCommIndex *x = Ix();
    unsigned int h = Hash(sKey, n, link);
    int found = -1, before = -1, last = -1, steps = 0;
    for (int i = x->iBucket[Bucket(h)]; i != -1; last = i, i = x->Entry[i].iNext) {
        if (i < 0 || i >= iOUTCOMMSLOTS || ++steps > iOUTCOMMSLOTS) return -2;
        const _HeadPack *s = Slot(i);
        if (s->cUsdFlag != '1') return -2;  // a free slot in a chain
        const OutCommEntry &e = x->Entry[i];
        if (e.iHash != h || !SameLink(e.Link, link) || memcmp(s->sKey, sKey, n + 1) != 0) continue;
        if (found == -1 || i < found) {
            found = i;
            before = last;
        }
    }
    *prev = before;
    return found;
}

// Slot n when it is in the chain of sKey on link and holds them, and the slot before it (-1 when it
// is first). -1 when it is not; -2 when the chain does not match its slots.
int FindSlot(int n, const char *sKey, size_t len, const OutCommLink &link, int *prev) {
    OutCommIndex *x = Ix();
    unsigned int h = Hash(sKey, len, link);
    int last = -1, steps = 0;
    for (int i = x->iBucket[Bucket(h)]; i != -1; last = i, i = x->Entry[i].iNext) {
        if (i < 0 || i >= iOUTCOMMSLOTS || ++steps > iOUTCOMMSLOTS) return -2;
        if (Slot(i)->cUsdFlag != '1') return -2;
        if (i != n) continue;
        const OutCommEntry &e = x->Entry[i];
        if (e.iHash != h || !SameLink(e.Link, link) || memcmp(Slot(i)->sKey, sKey, len + 1) != 0) return -1;
        *prev = last;
        return i;
    }
    return -1;
}

// Takes slot n out of its chain (prev the slot before it, -1 when first) and frees it.
void Free(int n, int prev) {
    OutCommIndex *x = Ix();
    x->iChanging = static_cast<unsigned int>(getpid());
    int next = x->Entry[n].iNext;
    if (prev == -1) x->iBucket[Bucket(x->Entry[n].iHash)] = next;
    else x->Entry[prev].iNext = next;
    Slot(n)->cUsdFlag = '0';
    MarkFree(x, n);
    if (x->iUsed > 0) x->iUsed--;
    x->iChanging = 0;
}

// With the semaphore held and no slot free: frees every slot whose step is long over; whether any was.
bool FreeExpired() {
    long now = ZevClockNow();
    int freed = 0;
    Ix()->iChanging = static_cast<unsigned int>(getpid());
    for (int i = 0; i < iOUTCOMMSLOTS; i++) {
        _HeadPack *s = Slot(i);
        if (s->cUsdFlag != '1' || !Expired(s, now)) continue;
        s->cUsdFlag = '0';
        freed++;
    }
    if (freed == 0) {
        Ix()->iChanging = 0;
        return false;
    }
    kolDebug("异步通讯存储区释放[%d]个超时未回的报文头 [%s:%d]", freed, ZEV_FILE, __LINE__);
    Rebuild(nullptr);
    return true;
}

// The lowest free slot, freeing abandoned ones when there is none; -1 when the store is full.
int TakeFree() {
    OutCommIndex *x = Ix();
    for (int attempt = 0; attempt < 3; attempt++) {
        int n = LowestFree(x);
        if (n >= 0 && Slot(n)->cUsdFlag == '0') return n;
        if (n == -1 && x->iUsed >= iOUTCOMMSLOTS) {
            if (!FreeExpired()) return -1;
            continue;
        }
        Rebuild("的空闲表与报文槽不符");
    }
    return -1;
}

// Semaphore and segment of the store checked against the node's owner rule; false after the line.
bool OwnObjects(const char *who, int semid) {
    char why[512];
    if (ZevIpcCheckOwner(ZEV_IPC_PAIR_SEM, semid, why, sizeof why) != 0 ||
        ZevIpcCheckOwner(ZEV_IPC_PAIR_STORE, -1, why, sizeof why) != 0) {
        kolDebugerr("%s: %s [%s:%d]", who, why, ZEV_FILE, __LINE__);
        return false;
    }
    return true;
}

void FormatIndex() {
    OutCommIndex *x = Ix();
    x->iChanging = static_cast<unsigned int>(getpid());
    x->iMagic = kOutCommIndexMagic;
    x->iVersion = kOutCommIndexVersion;
    x->lSize = sizeof(OutCommIndex);
    x->iSlots = iOUTCOMMSLOTS;
    x->iBuckets = iOUTCOMMBUCKETS;
    memset(x->sReserved, 0, sizeof x->sReserved);
    memset(x->Entry, 0, sizeof x->Entry);
    for (int i = 0; i < iOUTCOMMSLOTS; i++) Slot(i)->cUsdFlag = '0';
    Rebuild(nullptr);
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
    if (v == nullptr || *v == '\0') return kOutLinkReplyConns;
    char *end = nullptr;
    long n = strtol(v, &end, 10);
    if (*end != '\0' || n < 1 || n > 4096) return kOutLinkReplyConns;
    return static_cast<int>(n);
}

extern "C" int Init_OutComm(void) {
    char why[512];
    key_t k = ZevIpcKey(ZEV_IPC_PAIR_SEM, why, sizeof why);
    if (k == -1) {
        kolDebugerr("获得OutComm Key6出错 %s [%s:%d]", why, ZEV_FILE, __LINE__);
        return -1;
    }
    if (ZevIpcCheckOwner(ZEV_IPC_PAIR_SEM, -1, why, sizeof why) != 0 ||
        ZevIpcCheckOwner(ZEV_IPC_PAIR_STORE, -1, why, sizeof why) != 0) {
        kolDebugerr("Init_OutComm: %s [%s:%d]", why, ZEV_FILE, __LINE__);
        return -1;
    }
    if (CreateSem(k, &pgAsCommSemid) != KOL_SUCCESS) {
        kolDebugerr("获得iPortSemid出错 [%s:%d]", ZEV_FILE, __LINE__);
        return -1;
    }
    k = ZevIpcKey(ZEV_IPC_PAIR_STORE, why, sizeof why);
    if (k == -1) {
        kolDebugerr("获得OutComm Key7 出错 %s [%s:%d]", why, ZEV_FILE, __LINE__);
        return -1;
    }
    int shmid = -1;
    char *p = CreateShm(k, &shmid, iOUTCOMMSTORESIZE);
    if (p == nullptr) {
        kolDebugerr("Create ptrAsCommStart error[%s] [%s:%d]", strerror(errno), ZEV_FILE, __LINE__);
        return -1;
    }
    shmid_ds ds{};
    if (shmctl(shmid, IPC_STAT, &ds) != 0 || ds.shm_segsz != iOUTCOMMSTORESIZE) {
        kolDebugerr("Init_OutComm: 共享内存[%d]大小[%zu]不是[%zu], 不是本版本的异步通讯存储区(请先删除) [%s:%d]", shmid,
                    (size_t)ds.shm_segsz, (size_t)iOUTCOMMSTORESIZE, ZEV_FILE, __LINE__);
        shmdt(p);
        return -1;
    }
    ptrAsCommStart = p;
    KOLP(pgAsCommSemid);
    FormatIndex();
    KOLV(pgAsCommSemid);
    return 0;
}

extern "C" int Get_OutComm(void) {
    key_t ks = ZevIpcKey(ZEV_IPC_PAIR_SEM, nullptr, 0);
    if (ks == -1) {
        kolDebugerr("获得OutCommKey出错 [%s:%d]", ZEV_FILE, __LINE__);
        return -1;
    }
    int semid = semget(ks, 0, 0);
    if (semid == -1) return -1;
    key_t km = ZevIpcKey(ZEV_IPC_PAIR_STORE, nullptr, 0);
    if (km == -1) return -1;
    int shmid = shmget(km, 0, 0);
    if (shmid == -1) return -1;
    if (!OwnObjects("Get_OutComm", semid)) return -1;
    shmid_ds ds{};
    if (shmctl(shmid, IPC_STAT, &ds) == -1 || ds.shm_segsz != iOUTCOMMSTORESIZE) {
        kolDebugerr("Get_OutComm: 共享内存大小[%zu]不是异步通讯存储区的[%zu] [%s:%d]", (size_t)ds.shm_segsz,
                    (size_t)iOUTCOMMSTORESIZE, ZEV_FILE, __LINE__);
        return -1;
    }
    char *p = shmGet(km);
    if (p == nullptr) return -1;
    if (!IndexHeadSound(reinterpret_cast<OutCommIndex *>(p + iOUTCOMMINDEXAT))) {
        kolDebugerr("Get_OutComm: 索引头不是本版本的异步通讯存储区 [%s:%d]", ZEV_FILE, __LINE__);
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
        kolDebugerr("%s [%s:%d]", "获得OutCommKey出错", ZEV_FILE, __LINE__);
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

extern "C" int OutCommSave(char *sKey, char *pCommArea, int *piSlot) {
    if (piSlot != nullptr) *piSlot = -1;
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
    size_t n = strlen(sKey);
    KOLP(pgAsCommSemid);
    Settle();
    int found = TakeFree();
    if (found >= 0) {
        OutCommIndex *x = Ix();
        x->iChanging = static_cast<unsigned int>(getpid());
        // The link record and the slot's content before its flag: a slot marked used is whole.
        OutCommEntry &e = x->Entry[found];
        e.Link = g_link;
        e.iHash = Hash(sKey, n, g_link);
        _HeadPack *s = Slot(found);
        memcpy(&s->MsgHead, pCommArea, iMSGHEADLEN);
        memset(s->sKey, 0, sizeof s->sKey);
        memcpy(s->sKey, sKey, n);
        s->cUsdFlag = '1';
        unsigned int b = Bucket(e.iHash);
        e.iNext = x->iBucket[b];
        x->iBucket[b] = found;
        MarkUsed(x, found);
        x->iUsed++;
        x->iChanging = 0;
    }
    KOLV(pgAsCommSemid);
    if (found < 0) {
        kolDebugerr("SaveHead pack error,error = [the disk is full]");
        return -1;
    }
    if (piSlot != nullptr) *piSlot = found;
    return 0;
}

extern "C" int _FunSaveHead(char *sKey, char *pCommArea) { return OutCommSave(sKey, pCommArea, nullptr); }

extern "C" int _FunRestoreHead(char *sKey, char *pCommArea) {
    if (!Attached("_FunRestoreHead") || !SoundKey(sKey, "_FunRestoreHead")) return -1;
    size_t n = strlen(sKey);
    KOLP(pgAsCommSemid);
    Settle();
    int prev = -1;
    int found = Find(sKey, n, g_link, &prev);
    if (found == -2) {
        Rebuild("的散列链与报文槽不符");
        found = Find(sKey, n, g_link, &prev);
    }
    if (found >= 0) {
        memcpy(pCommArea, &Slot(found)->MsgHead, iMSGHEADLEN);
        Free(found, prev);
    }
    KOLV(pgAsCommSemid);
    if (found < 0) {
        kolDebug("RetoreHead didn't found the SaveHead");
        return -1;
    }
    return 0;
}

extern "C" int OutCommDrop(int iSlot, const char *sKey) {
    if (ptrAsCommStart == nullptr || iSlot < 0 || iSlot >= iOUTCOMMSLOTS || sKey == nullptr) return -1;
    size_t n = strnlen(sKey, iOUTCOMMKEYLEN);
    if (n == 0 || n >= iOUTCOMMKEYLEN) return -1;
    KOLP(pgAsCommSemid);
    Settle();
    int prev = -1;
    int found = FindSlot(iSlot, sKey, n, g_link, &prev);
    if (found == -2) {
        Rebuild("的散列链与报文槽不符");
        found = FindSlot(iSlot, sKey, n, g_link, &prev);
    }
    if (found >= 0) Free(found, prev);
    KOLV(pgAsCommSemid);
    return found >= 0 ? 0 : -1;
}

extern "C" int OutCommDropStep(const char *sKey, const char *pCommArea) {
    if (ptrAsCommStart == nullptr || sKey == nullptr || pCommArea == nullptr) return -1;
    size_t n = strnlen(sKey, iOUTCOMMKEYLEN);
    if (n == 0 || n >= iOUTCOMMKEYLEN) return -1;
    const MSGHEAD *want = reinterpret_cast<const MSGHEAD *>(pCommArea);
    KOLP(pgAsCommSemid);
    Settle();
    int found = -1, prev = -1;
    for (int attempt = 0; attempt < 2 && found < 0; attempt++) {
        OutCommIndex *x = Ix();
        unsigned int h = Hash(sKey, n, g_link);
        int last = -1, steps = 0;
        bool broken = false;
        for (int i = x->iBucket[Bucket(h)]; i != -1; last = i, i = x->Entry[i].iNext) {
            if (i < 0 || i >= iOUTCOMMSLOTS || ++steps > iOUTCOMMSLOTS || Slot(i)->cUsdFlag != '1') {
                broken = true;
                break;
            }
            const OutCommEntry &e = x->Entry[i];
            const MSGHEAD &saved = Slot(i)->MsgHead;
            if (e.iHash != h || !SameLink(e.Link, g_link) || memcmp(Slot(i)->sKey, sKey, n + 1) != 0 ||
                saved.lTrnid != want->lTrnid || saved.Proc_step != want->Proc_step)
                continue;
            if (found == -1 || i < found) {
                found = i;
                prev = last;
            }
        }
        if (!broken) break;
        found = -1;
        Rebuild("的散列链与报文槽不符");
    }
    if (found >= 0) Free(found, prev);
    KOLV(pgAsCommSemid);
    return found >= 0 ? 0 : -1;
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
