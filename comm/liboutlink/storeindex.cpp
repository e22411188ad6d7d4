// The index of the pairing store (storeindex.h): every change marks the index as changing first and
// unmarks it when done, so a process killed inside one leaves the mark and the next user makes the
// index anew from the slots.
#include "storeindex.h"

#include "kolsys.h"
#include "zevplat.h"

#include <cstring>
#include <unistd.h>

namespace outcomm {
namespace {

static_assert((iOUTCOMMBUCKETS & (iOUTCOMMBUCKETS - 1)) == 0, "the bucket count is a power of two");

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

bool SameLink(const OutCommLink &a, const OutCommLink &b) { return memcmp(&a, &b, sizeof a) == 0; }

// A slot that a key can find: a saved head, one its worker still holds, or a reply's mark.
bool Held(char flag) { return flag == kOutCommSaved || flag == kOutCommHeld || flag == kOutCommAnswered; }

void Begin() { Ix()->iChanging = static_cast<unsigned int>(getpid()); }
void End() { Ix()->iChanging = 0; }

bool Expired(const _HeadPack *s, long now) {
    long over = s->MsgHead.iStepOverTime > 0 ? s->MsgHead.iStepOverTime : 0;
    return s->MsgHead.Proc_begin + over + kOutCommExpiryMargin < now;
}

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

// The lowest free slot by the map; -1 when the map has none, -2 when the map contradicts itself.
int LowestFree(const OutCommIndex *x) {
    for (int s = 0; s < iOUTCOMMSUMWORDS; s++) {
        if (x->lFreeSum[s] == 0) continue;
        int w = s * 64 + __builtin_ctzll(x->lFreeSum[s]);
        if (w >= iOUTCOMMMAPWORDS || x->lFree[w] == 0) return -2;
        int n = w * 64 + __builtin_ctzll(x->lFree[w]);
        return n < iOUTCOMMSLOTS ? n : -2;
    }
    return -1;
}

// Makes the chains, the free map and the count anew from the slots and their link records, after a
// line naming why (none when why is NULL).
void Rebuild(const char *why) {
    OutCommIndex *x = Ix();
    if (why != nullptr) KOL_DEBUGERR("异步通讯存储区索引%s, 按报文槽重建", why);
    Begin();
    memset(x->lFree, 0, sizeof x->lFree);
    memset(x->lFreeSum, 0, sizeof x->lFreeSum);
    memset(x->iBucket, 0xff, sizeof x->iBucket);
    unsigned int used = 0;
    // From the highest slot down, so that each chain runs in increasing slot order.
    for (int n = iOUTCOMMSLOTS - 1; n >= 0; n--) {
        _HeadPack *s = Slot(n);
        size_t len = strnlen(s->sKey, sizeof s->sKey);
        if (!Held(s->cUsdFlag) || len == 0 || len >= sizeof s->sKey) {
            if (s->cUsdFlag != kOutCommFree) s->cUsdFlag = kOutCommFree;  // a slot no key can find is free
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
    End();
}

// Find over the chain as it stands: -2 when the chain does not match its slots.
int Walk(const char *key, size_t n, const OutCommLink &link, const Want &want, int *prev) {
    OutCommIndex *x = Ix();
    unsigned int h = Hash(key, n, link);
    int found = -1, before = -1, last = -1, steps = 0;
    for (int i = x->iBucket[Bucket(h)]; i != -1; last = i, i = x->Entry[i].iNext) {
        if (i < 0 || i >= iOUTCOMMSLOTS || ++steps > iOUTCOMMSLOTS) return -2;
        const _HeadPack *s = Slot(i);
        if (!Held(s->cUsdFlag)) return -2;  // a free slot in a chain
        const OutCommEntry &e = x->Entry[i];
        if (e.iHash != h || !SameLink(e.Link, link) || memcmp(s->sKey, key, n + 1) != 0) continue;
        if (want && !want(i, *s)) continue;
        if (found == -1 || i < found) {
            found = i;
            before = last;
        }
    }
    *prev = before;
    return found;
}

// With no slot free: frees every slot whose step is long over; whether any was.
bool FreeExpired() {
    long now = ZevClockNow();
    int freed = 0;
    Begin();
    for (int i = 0; i < iOUTCOMMSLOTS; i++) {
        _HeadPack *s = Slot(i);
        if (!Held(s->cUsdFlag) || !Expired(s, now)) continue;
        s->cUsdFlag = kOutCommFree;
        freed++;
    }
    if (freed == 0) {
        End();
        return false;
    }
    KOL_DEBUG("异步通讯存储区释放[%d]个超时未回的报文头", freed);
    Rebuild(nullptr);
    return true;
}

// The lowest free slot, freeing abandoned ones when there is none; -1 when the store is full.
int TakeFree() {
    OutCommIndex *x = Ix();
    for (int attempt = 0; attempt < 3; attempt++) {
        int n = LowestFree(x);
        if (n >= 0 && Slot(n)->cUsdFlag == kOutCommFree) return n;
        if (n == -1 && x->iUsed >= iOUTCOMMSLOTS) {
            if (!FreeExpired()) return -1;
            continue;
        }
        Rebuild("的空闲表与报文槽不符");
    }
    return -1;
}

}  // namespace

_HeadPack *Slot(int n) { return reinterpret_cast<_HeadPack *>(ptrAsCommStart) + n; }
OutCommIndex *Ix() { return reinterpret_cast<OutCommIndex *>(ptrAsCommStart + iOUTCOMMINDEXAT); }

bool IndexHeadSound(const OutCommIndex *x) {
    return x->iMagic == kOutCommIndexMagic && x->iVersion == kOutCommIndexVersion && x->lSize == sizeof(OutCommIndex) &&
           x->iSlots == iOUTCOMMSLOTS && x->iBuckets == iOUTCOMMBUCKETS;
}

void FormatIndex() {
    OutCommIndex *x = Ix();
    Begin();
    memset(x->sReserved, 0, sizeof x->sReserved);
    memset(x->Entry, 0, sizeof x->Entry);
    for (int i = 0; i < iOUTCOMMSLOTS; i++) Slot(i)->cUsdFlag = kOutCommFree;
    Rebuild(nullptr);
    // The head last: a store shows as formatted (Get_OutComm, Init_OutComm) only once it is.
    x->lSize = sizeof(OutCommIndex);
    x->iSlots = iOUTCOMMSLOTS;
    x->iBuckets = iOUTCOMMBUCKETS;
    x->iVersion = kOutCommIndexVersion;
    x->iMagic = kOutCommIndexMagic;
}

void Settle() {
    if (Ix()->iChanging != 0) Rebuild("的上次修改未完成");
}

int Find(const char *key, size_t n, const OutCommLink &link, const Want &want, int *prev) {
    int found = Walk(key, n, link, want, prev);
    if (found != -2) return found;
    Rebuild("的散列链与报文槽不符");
    found = Walk(key, n, link, want, prev);
    return found < 0 ? -1 : found;
}

int Take(const char *key, size_t n, const OutCommLink &link, const char *head, char flag) {
    int found = TakeFree();
    if (found < 0) return -1;
    OutCommIndex *x = Ix();
    Begin();
    // The link record and the slot's content before its flag: a slot marked used is whole.
    OutCommEntry &e = x->Entry[found];
    e.Link = link;
    e.iHash = Hash(key, n, link);
    _HeadPack *s = Slot(found);
    memcpy(&s->MsgHead, head, iMSGHEADLEN);
    memset(s->sKey, 0, sizeof s->sKey);
    memcpy(s->sKey, key, n);
    s->cUsdFlag = flag;
    unsigned int b = Bucket(e.iHash);
    e.iNext = x->iBucket[b];
    x->iBucket[b] = found;
    MarkUsed(x, found);
    x->iUsed++;
    End();
    return found;
}

void Free(int n, int prev) {
    OutCommIndex *x = Ix();
    Begin();
    int next = x->Entry[n].iNext;
    if (prev == -1) x->iBucket[Bucket(x->Entry[n].iHash)] = next;
    else x->Entry[prev].iNext = next;
    Slot(n)->cUsdFlag = kOutCommFree;
    MarkFree(x, n);
    if (x->iUsed > 0) x->iUsed--;
    End();
}

}  // namespace outcomm
