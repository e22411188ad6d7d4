// Pack memory: variable-size blocks in a shared area, named by offset.
//
// The free blocks form one list in increasing order of offset. A write takes the first free block
// large enough and splits off what remains behind the message when that is more than 1024 bytes; a
// free puts the block back in its place on the list and joins it with every free block it touches.
// Every change happens under the area's semaphore.
//
// The list is never walked from its start: an index over the free blocks (packindex.h) gives the
// first block that fits and the free block a freed one goes behind, so a write and a free cost the
// same with one free block or a hundred thousand. The list stays the truth: an index that does not
// match it is made anew from it (and logged).
//
// A caller's offset is checked before anything changes: it must lie inside the area and name a block
// in use (its check word matches, it lies inside no free block). An offset outside the area, a block
// freed twice, or one freed and since swallowed by a neighbour is refused with a log line, and the
// area is left exactly as it was.
#include "cxx/kolsem.hpp"
#include "kol.h"
#include "kolmem.h"
#include "packarea.h"
#include "packindex.h"
#include "zevplat.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

using kolmem::Area;
using kolmem::CheckWord;
using kolmem::Index;
using kolmem::kBlockHead;
using kolmem::kHeadSize;
using kolmem::kMinArea;
using kolmem::Node;
using kol::SemLock;

// The head must describe a formatted area; otherwise nothing in it can be trusted and the process
// stops (after giving the lock back) rather than change memory it does not understand. It stops as a
// process that dies does (_exit, as KOLP's failure): what it holds of a mailbox goes back to it.
void require_formatted(const Area &a, SemLock &lock, const char *fn) {
    const char *failed = nullptr;
    if (a.head_size() != sizeof(PackHead)) failed = "plPackHead->iPackHeadSize == sizeof(PackHead)";
    else if (a.mail_size() != sizeof(MailPack)) failed = "plPackHead->iMailPackSize == sizeof(MailPack)";
    else if (a.size() < kMinArea) failed = "iAreaSize >= 48 (set by InitPackMem)";
    if (failed == nullptr) return;
    KOL_DEBUGERR("%s: pack memory is not formatted, failed: %s; the process stops", fn, failed);
    fprintf(stderr, "%s: pack memory is not formatted, failed: %s\n", fn, failed);
    lock.unlock();  // _exit() runs no destructor
    fflush(nullptr);
    _exit(1);
}

// True when b names a block in use; otherwise logs why it is refused.
bool in_use(const Area &a, unsigned long b, const char *fn) {
    if (!a.holds(b)) {
        KOL_DEBUGERR("%s refused: offset [%lu] lies outside the pack memory of [%lu] bytes", fn, b, a.size());
        return false;
    }
    if (a.check(b) != CheckWord(b, a.len(b)) || a.next(b) != 0 || a.pre(b) != 0 || a.stored(b) > a.len(b) ||
        b == a.first()) {
        KOL_DEBUGERR("%s refused: offset [%lu] names no block in use (already free or not a block start)", fn, b);
        return false;
    }
    return true;
}

void log_broken(unsigned long p, unsigned long n, const char *fn) {
    KOL_DEBUGERR("%s: free list broken: block [%lu] names [%lu] as its next", fn, p, n);
}

// Makes the index anew after it failed to match the free list; false when the list is broken too.
bool renew(Index &ix, const char *fn) {
    KOL_DEBUGERR("%s: pack memory index does not match the free list; made anew from the list", fn);
    if (ix.rebuild()) return true;
    KOL_DEBUGERR("%s: free list broken: the index cannot be made from it", fn);
    return false;
}

// True when b is a free block on the list whose first block is first.
bool on_list(const Area &a, unsigned long b, unsigned long first) {
    if (!a.holds(b) || a.stored(b) != 0) return false;
    unsigned long p = a.pre(b);
    if (p == 0) return b == first;
    return p < b && a.holds(p) && a.next(p) == b;
}

// The first free block with capacity >= size into *found: KOL_SUCCESS, KOL_NOSPACE, or KOL_FAIL when
// the list is broken. Blocks under 16 bytes are not in the index, so a message that small is placed
// along the list, which reaches a block in the index (large enough) behind at most those blocks.
int find_fit(Area &a, Index &ix, unsigned int size, unsigned long first, unsigned long *found, const char *fn) {
    if (!Index::indexed(size)) {
        unsigned long b = first;
        while (a.len(b) < size) {
            unsigned long n = a.next(b);
            if (n == 0) return KOL_NOSPACE;
            if (!a.hop_ok(b, n)) {
                log_broken(b, n, fn);
                return KOL_FAIL;
            }
            b = n;
        }
        *found = b;
        return KOL_SUCCESS;
    }
    for (int attempt = 0;; ++attempt) {
        unsigned long b = 0;
        // The first free block bounds the answer (when it fits it is the answer) and, when large
        // enough to be in the index, the root's largest capacity.
        if (ix.first_fit(size, &b) && (b == 0 || on_list(a, b, first)) && (a.len(first) < size || b == first) &&
            ix.covers(a.len(first))) {
            *found = b;
            return b == 0 ? KOL_NOSPACE : KOL_SUCCESS;
        }
        if (attempt > 0 || !renew(ix, fn)) return KOL_FAIL;
    }
}

// The free blocks *below and *above that block b goes between (0 for none): the index gives the
// nearest block of its own below b, the list the blocks under 16 bytes behind that one.
int neighbours(Area &a, Index &ix, unsigned long b, unsigned long first, unsigned long *below, unsigned long *above,
               const char *fn) {
    for (int attempt = 0;; ++attempt) {
        unsigned long p = 0, up = 0;
        if (ix.around(b, &p, &up) && (p == 0 || on_list(a, p, first))) {
            unsigned long n = p == 0 ? first : a.next(p);
            if (p != 0 && !a.hop_ok(p, n)) {
                log_broken(p, n, fn);
                return KOL_FAIL;
            }
            // Between p and b lie only blocks the index leaves out; the next one it holds is up.
            bool sound = true;
            while (sound && n != 0 && n < b) {
                sound = !Index::indexed(a.len(n));
                p = n;
                n = a.next(p);
                if (!a.hop_ok(p, n)) {
                    log_broken(p, n, fn);
                    return KOL_FAIL;
                }
            }
            if (sound && (n == 0 || !Index::indexed(a.len(n)) || n == up) && (up == 0 || (n != 0 && n <= up))) {
                *below = p;
                *above = n;
                return KOL_SUCCESS;
            }
        }
        if (attempt > 0 || !renew(ix, fn)) return KOL_FAIL;
    }
}

// Frees block b (the lock held): checks it, then inserts it in address order and merges it with the
// free blocks on either side. KOL_SUCCESS, or KOL_FAIL with the area unchanged.
int free_block(Area &a, unsigned long b, const char *fn) {
    if (!in_use(a, b, fn)) return KOL_FAIL;
    unsigned long first = a.first();
    if (first != 0 && !a.holds(first)) {
        log_broken(0, first, fn);
        return KOL_FAIL;
    }
    Index ix(a, first);
    unsigned long p = 0, n = 0;  // the free blocks b goes between
    int rc = neighbours(a, ix, b, first, &p, &n, fn);
    if (rc != KOL_SUCCESS) return rc;
    if ((p != 0 && b < a.end_of(p)) || (n != 0 && a.end_of(b) > n)) {
        KOL_DEBUGERR("%s refused: block [%lu] overlaps a free block", fn, b);
        return KOL_FAIL;
    }
    const bool lower = p != 0 && a.end_of(p) == b;
    const bool upper = n != 0 && a.end_of(b) == n;
    const bool p_indexed = p != 0 && Index::indexed(a.len(p));
    const bool n_indexed = n != 0 && Index::indexed(a.len(n));
    const Node n_node = n_indexed ? a.node(n) : Node{};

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
    if (lower) {
        a.set_len(p, a.len(p) + static_cast<unsigned int>(kBlockHead) + a.len(b));
        a.set_next(p, n);
        if (n != 0) a.set_pre(n, p);
        unused += kBlockHead;
        cur = p;
    }
    if (upper) {
        unsigned long after = a.next(n);
        a.set_len(cur, a.len(cur) + static_cast<unsigned int>(kBlockHead) + a.len(n));
        a.set_next(cur, after);
        if (after != 0) a.set_pre(after, cur);
        unused += kBlockHead;
    }
    a.set_unused(unused);

    // The index follows: the joined block takes the place of those it swallowed.
    bool ok;
    if (lower) ok = (!upper || !n_indexed || ix.erase(n)) && (p_indexed ? ix.grew(p) : ix.insert(p));
    else if (upper) ok = n_indexed ? ix.replace(n, n_node, b) : ix.insert(b);
    else ok = !Index::indexed(a.len(b)) || ix.insert(b);
    if (!ok) renew(ix, fn);
    if (p == 0 && first != 0 && !upper) a.set_check(first, 0);  // no longer the first: no root word
    ix.store(p == 0 ? b : first);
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
        KOL_DEBUGERR("InitPackMem error! ptrMemStore==NULL");
        return KOL_NOARG;
    }
    if (iStoreSize < kMinArea || iStoreSize > UINT_MAX) {
        KOL_DEBUGERR("InitPackMem error! iStoreSize=[%lu] outside %lu..%u", iStoreSize, kMinArea, UINT_MAX);
        return KOL_FAIL;
    }
    PackHead head = {kHeadSize, static_cast<unsigned int>(iStoreSize - kMinArea), sizeof(MailPack), sizeof(PackHead)};
    MailPack block = {static_cast<unsigned int>(iStoreSize - kMinArea), static_cast<unsigned int>(iStoreSize), 0, 0, 0, 0};
    memcpy(ptrMemStore, &head, sizeof head);
    memcpy(ptrMemStore + kHeadSize, &block, sizeof block);
    Area a(ptrMemStore);
    Index ix(a, 0);
    if (Index::indexed(block.iLength)) ix.insert(kHeadSize);
    ix.store(kHeadSize);
    return KOL_SUCCESS;
}

extern "C" int WritePackMem(char *ptrMemStore, int iPackSemId, const char *pCommArea, int iMsgSize,
                            unsigned long *lPackPosi) {
    if (ptrMemStore == nullptr || pCommArea == nullptr || lPackPosi == nullptr) {
        KOL_DEBUGERR("WritePackMem error! ptrMemStore, pCommArea or lPackPosi is NULL");
        return KOL_NOARG;
    }
    if (iMsgSize < 0 || iMsgSize > iPACKMAXMSG) {
        KOL_DEBUGERR("WritePackMem error! iMsgSize=[%d] outside 0..%d", iMsgSize, iPACKMAXMSG);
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
    Index ix(a, first);
    unsigned long b = 0;
    int rc = find_fit(a, ix, size, first, &b, "WritePackMem");
    if (rc != KOL_SUCCESS) return rc;
    const bool b_indexed = Index::indexed(a.len(b));
    const Node b_node = b_indexed ? a.node(b) : Node{};  // read before the split's header may cover it
    unsigned int unused = a.unused();
    unsigned long next = a.next(b);
    unsigned long rest = 0;
    if (a.len(b) - size > iPACKSPLIT) {
        // The remainder becomes a free block of its own, in b's place on the list behind b.
        rest = b + kBlockHead + size;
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
    // The index follows: the remainder takes b's place.
    bool ok;
    if (b_indexed) ok = rest != 0 ? ix.replace(b, b_node, rest) : ix.erase(b);
    else ok = rest == 0 || ix.insert(rest);
    if (!ok) renew(ix, "WritePackMem");
    ix.store(b == first ? next : first);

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
        KOL_DEBUGERR("ReadPackMem error! ptrMemStore or iMsgLen is NULL");
        return KOL_NOARG;
    }
    Area a(ptrMemStore);
    SemLock lock(iPackSemId);
    require_formatted(a, lock, "ReadPackMem");
    if (!in_use(a, lPackPosi, "ReadPackMem")) return KOL_FAIL;
    unsigned int n = a.stored(lPackPosi);
    if (n > iPACKMAXMSG) {
        KOL_DEBUGERR("ReadPackMem refused: block [%lu] stores [%u] bytes, more than the %d a message buffer holds",
                     lPackPosi, n, iPACKMAXMSG);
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
