// Repairs made by the next taker of a lock whose holder died: the store's free lists rebuilt from the
// mails still in use, a mailbox's queue relinked in commit order with its waiters and counters.
#include "wynint.h"

#include "kolsys.h"

#include <algorithm>
#include <sys/mman.h>

namespace wyn {

namespace {

// Scratch memory for a repair, taken from the system directly (a repair may run in a signal handler's
// detach, where the heap is not safe to use).
template <class T>
struct Scratch {
    T *p = nullptr;
    size_t bytes = 0;
    explicit Scratch(size_t n) : bytes(n * sizeof(T)) {
        void *m = mmap(nullptr, bytes == 0 ? 1 : bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        p = m == MAP_FAILED ? nullptr : static_cast<T *>(m);
    }
    ~Scratch() {
        if (p != nullptr) munmap(p, bytes == 0 ? 1 : bytes);
    }
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
};

}  // namespace

void RepairStore() {
    Area &a = g.a;
    AreaHead *h = a.h;
    const uint32_t nMail = h->nMail, nBlocks = h->nBlocks;
    KOL_DEBUGERR("mailbox store: a process died holding its lock; free lists rebuilt");
    Scratch<uint8_t> used(nBlocks);
    if (used.p == nullptr) {
        KOL_DEBUGERR("mailbox store: no memory for the repair");
        return;
    }
    uint32_t inUse = 0;
    for (uint32_t d = 0; d < nMail; ++d) {
        const Wyn_Mail_Tab &x = a.mail[d];
        if (StateOf(x) == kMailFree) continue;
        ++inUse;
        uint32_t b = static_cast<uint32_t>(x.iMailBeginPosi);
        for (uint32_t i = 0; i < x.iMailPosi && b < nBlocks && used.p[b] == 0; ++i) {
            used.p[b] = 1;
            b = a.next[b];
        }
    }
    uint32_t head = nBlocks, count = 0;
    for (uint32_t b = nBlocks; b-- > 0;) {
        if (used.p[b] != 0) continue;
        a.next[b] = head;
        head = b;
        ++count;
    }
    h->freeBlockHead = head;
    h->freeBlocks = count;
    uint32_t mhead = nMail;
    for (uint32_t d = nMail; d-- > 0;) {
        if (StateOf(a.mail[d]) != kMailFree) continue;
        a.mail[d].iNextMail = mhead;
        mhead = d;
    }
    a.pub->iFstEmptyMH = mhead;
    a.pub->iCurMailNum = inUse;
}

void RepairBox(uint32_t m) {
    Area &a = g.a;
    Box &b = a.box[m];
    Wyn_Mb_Tab &mb = a.mb[m];
    const uint32_t nMail = a.h->nMail, nProc = a.h->nProc;
    KOL_DEBUGERR("mailbox %u: a process died holding its lock; queue rebuilt", mb.iMbId);
    Scratch<uint32_t> ids(nMail);
    if (ids.p == nullptr) {
        KOL_DEBUGERR("mailbox %u: no memory for the repair", mb.iMbId);
        return;
    }
    // Queued mails go back in commit order. Mails being written or read belong to their processes'
    // slots: a live one finishes them, the sweep frees those of a dead one.
    uint32_t queued = 0;
    uint64_t bytes = 0, maxSeq = b.seq;
    for (uint32_t d = 0; d < nMail; ++d) {
        if (a.mailx[d].mbIdx != m || StateOf(a.mail[d]) != kMailQueued) continue;
        ids.p[queued++] = d;
        bytes += a.mail[d].iMailSize;
        maxSeq = std::max(maxSeq, a.mailx[d].seq);
    }
    std::sort(ids.p, ids.p + queued, [&a](uint32_t x, uint32_t y) { return a.mailx[x].seq < a.mailx[y].seq; });
    for (uint32_t i = 0; i < queued; ++i) a.mail[ids.p[i]].iNextMail = i + 1 < queued ? ids.p[i + 1] : nMail;
    b.head = queued > 0 ? ids.p[0] : nMail;
    b.tail = queued > 0 ? ids.p[queued - 1] : nMail;
    b.seq = maxSeq;
    mb.iFstMail = b.head;
    mb.iMailNum = queued;
    mb.iMailSize = static_cast<uint32_t>(bytes);
    // Waiters and readers from the slots themselves.
    b.waitHead = kNone16;
    b.nWait = 0;
    uint16_t readers = 0;
    for (uint32_t i = 0; i < nProc; ++i) {
        Slot &s = a.slot[i];
        if (s.mbIdx != m) continue;
        if (__atomic_load_n(&s.state, __ATOMIC_ACQUIRE) == kSlotAttached) ++readers;
        if (s.waiting != 0) {
            s.waiting = 0;
            LinkWaiter(m, static_cast<uint16_t>(i), s.wantPri, s.wantCls, s.wantType);
        }
    }
    mb.iProcNum = readers;
    WakeAll(m);
}

}  // namespace wyn
