// Pack memory: variable-size blocks in a shared area, named by offset.
//
// The free blocks form one list in increasing order of offset. A write takes the first free block
// large enough and splits off what remains behind the message when that is more than 1024 bytes; a
// free puts the block back in its place on the list and joins it with every free block it touches.
// Every change happens under the area's semaphore.
//
// A caller's offset is checked before anything changes: it must lie inside the area and name a block
// in use (its check word matches, it lies inside no free block). An offset outside the area, a block
// freed twice, or one freed and since swallowed by a neighbour is refused with a log line, and the
// area is left exactly as it was.
#include "cxx/kolsem.hpp"
#include "kol.h"
#include "kolmem.h"
#include "packarea.h"
#include "zevplat.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using kolmem::Area;
using kolmem::CheckWord;
using kolmem::kBlockHead;
using kolmem::kHeadSize;
using kolmem::kMinArea;
using kol::SemLock;

// The head must describe a formatted area; otherwise nothing in it can be trusted and the process
// stops (after giving the lock back) rather than change memory it does not understand.
void require_formatted(const Area &a, SemLock &lock, const char *fn) {
    const char *failed = nullptr;
    if (a.head_size() != sizeof(PackHead)) failed = "plPackHead->iPackHeadSize == sizeof(PackHead)";
    else if (a.mail_size() != sizeof(MailPack)) failed = "plPackHead->iMailPackSize == sizeof(MailPack)";
    else if (a.size() < kMinArea) failed = "iAreaSize >= 48 (set by InitPackMem)";
    if (failed == nullptr) return;
    kolDebugerr("%s: pack memory is not formatted, failed: %s; the process stops [%s:%d]", fn, failed, ZEV_FILE,
                __LINE__);
    fprintf(stderr, "%s: pack memory is not formatted, failed: %s\n", fn, failed);
    lock.unlock();  // exit() runs no destructor
    exit(1);
}

// True when b names a block in use; otherwise logs why it is refused.
bool in_use(const Area &a, unsigned long b, const char *fn) {
    if (!a.holds(b)) {
        kolDebugerr("%s refused: offset [%lu] lies outside the pack memory of [%lu] bytes [%s:%d]", fn, b, a.size(),
                    ZEV_FILE, __LINE__);
        return false;
    }
    if (a.check(b) != CheckWord(b, a.len(b)) || a.next(b) != 0 || a.pre(b) != 0 || a.stored(b) > a.len(b)) {
        kolDebugerr("%s refused: offset [%lu] names no block in use (already free or not a block start) [%s:%d]", fn,
                    b, ZEV_FILE, __LINE__);
        return false;
    }
    return true;
}

void log_broken(unsigned long p, unsigned long n, const char *fn) {
    kolDebugerr("%s: free list broken: block [%lu] names [%lu] as its next [%s:%d]", fn, p, n, ZEV_FILE, __LINE__);
}

// Frees block b (the lock held): checks it, then inserts it in address order and merges it with the
// free blocks on either side. KOL_SUCCESS, or KOL_FAIL with the area unchanged.
int free_block(Area &a, unsigned long b, const char *fn) {
    if (!in_use(a, b, fn)) return KOL_FAIL;
    unsigned long first = a.first();
    unsigned long p = 0;  // the free block b goes behind, 0 when b becomes the first
    if (first != 0 && first < b) {
        p = first;
        for (unsigned long n = a.next(p); n != 0 && n < b; n = a.next(p)) {
            if (!a.hop_ok(p, n)) {
                log_broken(p, n, fn);
                return KOL_FAIL;
            }
            p = n;
        }
    }
    unsigned long n = p == 0 ? first : a.next(p);
    if ((p != 0 && b < a.end_of(p)) || (n != 0 && a.end_of(b) > n)) {
        kolDebugerr("%s refused: block [%lu] overlaps a free block [%s:%d]", fn, b, ZEV_FILE, __LINE__);
        return KOL_FAIL;
    }

    a.set_stored(b, 0);
    a.set_check(b, 0);
    unsigned int unused = a.unused() + a.len(b);
    // Insert between p and n.
    a.set_pre(b, p);
    a.set_next(b, n);
    if (n != 0) a.set_pre(n, b);
    if (p != 0) a.set_next(p, b);
    else a.set_first(b);
    // Join with the block below, then with the block above.
    unsigned long cur = b;
    if (p != 0 && a.end_of(p) == b) {
        a.set_len(p, a.len(p) + static_cast<unsigned int>(kBlockHead) + a.len(b));
        a.set_next(p, n);
        if (n != 0) a.set_pre(n, p);
        unused += kBlockHead;
        cur = p;
    }
    if (n != 0 && a.end_of(cur) == n) {
        unsigned long after = a.next(n);
        a.set_len(cur, a.len(cur) + static_cast<unsigned int>(kBlockHead) + a.len(n));
        a.set_next(cur, after);
        if (after != 0) a.set_pre(after, cur);
        unused += kBlockHead;
    }
    a.set_unused(unused);
    return KOL_SUCCESS;
}

int del_pack(char *ptrMemStore, int iPackSemId, unsigned long lPackPosi, bool check_head, const char *fn) {
    if (ptrMemStore == nullptr) {
        kolDebugerr("%s ptrMemStore == NULL", fn);
        return KOL_SUCCESS;
    }
    Area a(ptrMemStore);
    SemLock lock(iPackSemId);
    if (check_head) require_formatted(a, lock, fn);
    return free_block(a, lPackPosi, fn);
}

}  // namespace

extern "C" int InitPackMem(char *ptrMemStore, unsigned long iStoreSize) {
    if (ptrMemStore == nullptr) {
        kolDebugerr("InitPackMem error! ptrMemStore==NULL [%s:%d]", ZEV_FILE, __LINE__);
        return KOL_NOARG;
    }
    if (iStoreSize < kMinArea || iStoreSize > UINT_MAX) {
        kolDebugerr("InitPackMem error! iStoreSize=[%lu] outside %lu..%u [%s:%d]", iStoreSize, kMinArea, UINT_MAX,
                    ZEV_FILE, __LINE__);
        return KOL_FAIL;
    }
    PackHead head = {kHeadSize, static_cast<unsigned int>(iStoreSize - kMinArea), sizeof(MailPack), sizeof(PackHead)};
    MailPack block = {static_cast<unsigned int>(iStoreSize - kMinArea), static_cast<unsigned int>(iStoreSize), 0, 0, 0, 0};
    memcpy(ptrMemStore, &head, sizeof head);
    memcpy(ptrMemStore + kHeadSize, &block, sizeof block);
    return KOL_SUCCESS;
}

extern "C" int WritePackMem(char *ptrMemStore, int iPackSemId, const char *pCommArea, int iMsgSize,
                            unsigned long *lPackPosi) {
    if (ptrMemStore == nullptr || pCommArea == nullptr || lPackPosi == nullptr) {
        kolDebugerr("WritePackMem error! ptrMemStore, pCommArea or lPackPosi is NULL [%s:%d]", ZEV_FILE, __LINE__);
        return KOL_NOARG;
    }
    if (iMsgSize < 0 || iMsgSize > iPACKMAXMSG) {
        kolDebugerr("WritePackMem error! iMsgSize=[%d] outside 0..%d [%s:%d]", iMsgSize, iPACKMAXMSG, ZEV_FILE,
                    __LINE__);
        return KOL_FAIL;
    }
    const unsigned int size = static_cast<unsigned int>(iMsgSize);
    Area a(ptrMemStore);
    SemLock lock(iPackSemId);
    require_formatted(a, lock, "WritePackMem");
    unsigned long first = a.first();
    if (first == 0 || a.unused() < size) return KOL_NOSPACE;
    if (!a.holds(first)) {
        log_broken(0, first, "WritePackMem");
        return KOL_FAIL;
    }
    // First fit.
    unsigned long b = first;
    while (a.len(b) < size) {
        unsigned long n = a.next(b);
        if (n == 0) return KOL_NOSPACE;
        if (!a.hop_ok(b, n)) {
            log_broken(b, n, "WritePackMem");
            return KOL_FAIL;
        }
        b = n;
    }
    unsigned int unused = a.unused();
    unsigned long next = a.next(b);
    if (a.len(b) - size > iPACKSPLIT) {
        // The remainder becomes a free block of its own, in b's place on the list behind b.
        unsigned long rest = b + kBlockHead + size;
        MailPack h = {a.len(b) - size - static_cast<unsigned int>(kBlockHead), 0, next, b, 0, 0};
        memcpy(ptrMemStore + rest, &h, sizeof h);
        if (next != 0) a.set_pre(next, rest);
        a.set_next(b, rest);
        a.set_len(b, size);
        unused -= kBlockHead;
        next = rest;
    }
    // Unlink b.
    unsigned long prev = a.pre(b);
    if (b == first) a.set_first(next);
    else a.set_next(prev, next);
    if (next != 0) a.set_pre(next, b == first ? 0 : prev);

    memcpy(a.data(b), pCommArea, size);
    a.set_next(b, 0);
    a.set_pre(b, 0);
    a.set_stored(b, size);
    a.set_check(b, CheckWord(b, a.len(b)));
    a.set_unused(unused - a.len(b));
    *lPackPosi = b;
    return KOL_SUCCESS;
}

extern "C" int ReadPackMem(char *ptrMemStore, int iPackSemId, char *pCommArea, char cFlag, int *iMsgLen,
                           unsigned long lPackPosi) {
    if (pCommArea == nullptr) {
        kolDebugerr("ReadPackMem error! pCommArea==NULL");
        return KOL_NOARG;
    }
    if (ptrMemStore == nullptr || iMsgLen == nullptr) {
        kolDebugerr("ReadPackMem error! ptrMemStore or iMsgLen is NULL [%s:%d]", ZEV_FILE, __LINE__);
        return KOL_NOARG;
    }
    Area a(ptrMemStore);
    SemLock lock(iPackSemId);
    require_formatted(a, lock, "ReadPackMem");
    if (!in_use(a, lPackPosi, "ReadPackMem")) return KOL_FAIL;
    unsigned int n = a.stored(lPackPosi);
    if (n > iPACKMAXMSG) {
        kolDebugerr("ReadPackMem refused: block [%lu] stores [%u] bytes, more than the %d a message buffer holds [%s:%d]",
                    lPackPosi, n, iPACKMAXMSG, ZEV_FILE, __LINE__);
        return KOL_FAIL;
    }
    memcpy(pCommArea, a.data(lPackPosi), n);
    *iMsgLen = static_cast<int>(n);
    if (cFlag == '1') return KOL_SUCCESS;
    return free_block(a, lPackPosi, "ReadPackMem");
}

extern "C" int DelPackMem(char *ptrMemStore, int iPackSemId, unsigned long lPackPosi) {
    return del_pack(ptrMemStore, iPackSemId, lPackPosi, true, "DelPackMem");
}

extern "C" int DelPackMem_1(char *ptrMemStore, int iPackSemId, unsigned long lPackPosi) {
    return del_pack(ptrMemStore, iPackSemId, lPackPosi, false, "DelPackMem_1");
}
