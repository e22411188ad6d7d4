// Mailbox queues: writing and reading messages, waking readers, and the repairs a lock's next taker
// makes after a process died holding it (area.cpp tells the states these rest on).
#include "wynint.h"

#include "kolsys.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <sys/mman.h>

namespace wyn {

namespace {

// A wanted value of 0 matches every mail, so pri 0, cls 3, type 0 takes any mail of class 3. The
// reverse does not hold: a reader that wants priority 5 does not get a mail whose priority is 0.
// TakeMail and WriteTo share this test, so a writer wakes a reader by the same rule the reader
// then picks with.
inline bool Matches(uint16_t pri, uint16_t cls, int32_t type, const Wyn_Mail_Tab &x) {
    return (pri == 0 || pri == x.ipriority) && (cls == 0 || cls == x.iclass) && (type == 0 || type == x.iType);
}

// Acquire here pairs with the release in SetState: whoever sees a state also sees the fields
// written before it. Set a mail's fields first and its state last.
inline char StateOf(const Wyn_Mail_Tab &x) { return __atomic_load_n(&x.cStorageFlag, __ATOMIC_ACQUIRE); }
inline void SetState(Wyn_Mail_Tab &x, char st) { __atomic_store_n(&x.cStorageFlag, st, __ATOMIC_RELEASE); }

// Scratch memory for a repair, taken from the system directly (a repair may run in a signal handler's
// detach, where the heap is not safe to use).
template <class T>
struct Scratch {
    // Null when the mapping failed, so test it before use. Fresh anonymous pages read as zero, and
    // RepairStore relies on that for its marks.
    T *p = nullptr;
    size_t bytes = 0;
    explicit Scratch(size_t n) : bytes(n * sizeof(T)) {
        // mmap refuses a length of 0, so an empty request maps one byte; the destructor must unmap
        // by the same rule.
        void *m = mmap(nullptr, bytes == 0 ? 1 : bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        p = m == MAP_FAILED ? nullptr : static_cast<T *>(m);
    }
    ~Scratch() {
        if (p != nullptr) munmap(p, bytes == 0 ? 1 : bytes);
    }
    // A copy would unmap the same memory twice.
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
};

// Under the store lock: a mail descriptor with a chain of blocks for len bytes, bound for mailbox m,
// in state writing for slot owner; nMail when the store has no room.
uint32_t AllocMail(uint32_t m, uint32_t len, uint16_t owner) {
    Area &a = g.a;
    AreaHead *h = a.h;
    const uint32_t nMail = h->nMail, nBlocks = h->nBlocks;
    // Rounds up: with 256-byte blocks, 257 bytes need 2 blocks and 0 bytes need none.
    const uint32_t need = (len + h->blockSize - 1) / h->blockSize;
    // The second pass is for a retry after a rebuild of the free lists; if they are still unsound
    // then, the caller is told there is no room.
    for (int attempt = 0; attempt < 2; ++attempt) {
        uint32_t d = a.pub->iFstEmptyMH;
        if (d >= nMail || need > h->freeBlocks) return nMail;
        uint32_t first = h->freeBlockHead, last = first;
        bool sound = first < nBlocks || need == 0;
        for (uint32_t i = 1; sound && i < need; ++i) {
            if (i == need / 2) WYN_TP(kTpStoreAlloc);
            // The chain is simply the front of the free list with its links kept. For need 3 and a
            // free list 4, 7, 2, 9 the walk ends at last = 2; then 9 becomes the new head and
            // block 2 gets the end mark nBlocks. Nothing is changed until the whole walk has
            // proved sound.
            last = a.next[last];
            sound = last < nBlocks;
        }
        if (!sound || StateOf(a.mail[d]) != kMailFree) {
            kolDebugerr("mailbox store: free lists inconsistent; rebuilt [%s:%d]", ZEV_FILE, __LINE__);
            RepairStore();
            continue;
        }
        a.pub->iFstEmptyMH = a.mail[d].iNextMail;
        if (need > 0) {
            h->freeBlockHead = a.next[last];
            a.next[last] = nBlocks;
            h->freeBlocks -= need;
        } else {
            first = nBlocks;
        }
        Wyn_Mail_Tab &x = a.mail[d];
        x.iMailBeginPosi = first;
        x.iMailPosi = need;
        x.iMailSize = len;
        x.iNextMail = nMail;
        a.mailx[d].mbIdx = m;
        a.mailx[d].owner = owner;
        a.pub->iCurMailNum++;
        // Last, because until now the descriptor still counts as free: if the process dies before
        // this line, RepairStore puts both the descriptor and its blocks back on the free lists.
        SetState(x, kMailWriting);
        return d;
    }
    return nMail;
}

// Follows the chain without checks, so x must come fresh from AllocMail with the same len. With
// 256-byte blocks, 600 bytes go in as 256, 256 and 88. For len 0 nothing is touched, and buf may
// be null.
void CopyIn(const Wyn_Mail_Tab &x, const char *buf, uint32_t len) {
    const uint32_t bs = g.a.h->blockSize;
    uint32_t b = static_cast<uint32_t>(x.iMailBeginPosi);
    for (uint32_t off = 0; off < len; off += bs) {
        uint32_t n = std::min(bs, len - off);
        memcpy(g.a.blocks + uint64_t{b} * bs, buf + off, n);
        if (off == 0 && len > bs) WYN_TP(kTpWriteCopied);
        b = g.a.next[b];
    }
}

// Copies mail x out; false when its block chain is broken.
bool CopyOut(const Wyn_Mail_Tab &x, char *buf) {
    const uint32_t bs = g.a.h->blockSize, nBlocks = g.a.h->nBlocks, len = x.iMailSize;
    // A length above the limit counts as a broken mail too, before anything is written to buf.
    if (len > WYN_MAXMSG) return false;
    uint32_t b = static_cast<uint32_t>(x.iMailBeginPosi);
    for (uint32_t off = 0; off < len; off += bs) {
        // Checked before each block is read, so a false return can leave the front of buf already
        // overwritten.
        if (b >= nBlocks) return false;
        memcpy(buf + off, g.a.blocks + uint64_t{b} * bs, std::min(bs, len - off));
        b = g.a.next[b];
    }
    return true;
}

// Puts slot si at the head of the waiter list of m, under its box lock. The slot must not be
// linked already, or its old neighbours would keep pointing at it. The wanted values are stored in
// the slot so that a writer can test its mail against them without waking the reader.
void LinkWaiter(uint32_t m, uint16_t si, uint16_t pri, uint16_t cls, int32_t type) {
    Box &b = g.a.box[m];
    Slot &s = g.a.slot[si];
    s.wantPri = pri;
    s.wantCls = cls;
    s.wantType = type;
    s.wprev = kNone16;
    s.wnext = b.waitHead;
    if (b.waitHead < g.a.h->nProc) g.a.slot[b.waitHead].wprev = si;
    b.waitHead = si;
    b.nWait++;
    s.waiting = 1;
}

// Under the box lock of m: wakes slot si, which waits on m.
inline void WakeSlot(uint32_t m, uint16_t si, uint16_t *later, int &nLater, int room) {
    Slot &s = g.a.slot[si];
    UnlinkWaiter(m, si);
    // Raised before sleeping is looked at: ReadOwn notes the count under the box lock and hands it
    // to WaitWake, so a wake that comes between its unlock and its sleep shows as a changed value.
    __atomic_add_fetch(&s.wake, 1, __ATOMIC_SEQ_CST);
    if (__atomic_load_n(&s.sleeping, __ATOMIC_SEQ_CST) != 0) {
        // With room in later, the caller makes the system call after it has dropped the box lock;
        // with room 0, or a full array, the wake happens here.
        if (nLater < room)
            later[nLater++] = si;
        else
            FutexWake(&s.wake, 1);
    }
}

// Under the box lock of m: takes the oldest mail that matches and fits, into buf.
bool TakeMail(uint32_t m, uint16_t pri, uint16_t cls, int32_t type, int cap, char *buf, int *len, short *src,
              short *opri, short *ocls, int *otype) {
    Area &a = g.a;
    Box &b = a.box[m];
    Wyn_Mb_Tab &mb = a.mb[m];
    const uint32_t nMail = a.h->nMail;
    static uint64_t reported = 0;  // the last too-long mail logged, so a reader logs it once
    uint32_t prev = nMail, d = b.head;
    // The step limit ends the walk even if damaged links form a ring. A restart after a repair
    // uses up a step as well.
    for (uint32_t steps = 0; d < nMail && steps < nMail; ++steps) {
        Wyn_Mail_Tab &x = a.mail[d];
        // A mail in another state or of another mailbox cannot belong in this queue, so the links
        // are not followed further; the queue is rebuilt and the walk begins again at its new
        // head.
        if (StateOf(x) != kMailQueued || a.mailx[d].mbIdx != m) {
            kolDebugerr("mailbox %u: queue inconsistent at mail %u; rebuilt [%s:%d]", mb.iMbId, d, ZEV_FILE, __LINE__);
            RepairBox(m);
            prev = nMail;
            d = b.head;
            continue;
        }
        uint32_t nextMail = x.iNextMail;
        if (Matches(pri, cls, type, x)) {
            if (x.iMailSize > static_cast<uint32_t>(cap)) {
                // The key joins sequence number and mailbox, since each mailbox counts its own:
                // number 5 in mailbox 2 and number 5 in mailbox 3 give different keys.
                if (reported != a.mailx[d].seq + (uint64_t{m} << 48)) {
                    reported = a.mailx[d].seq + (uint64_t{m} << 48);
                    kolDebugerr("mailbox %u: a %u-byte message is longer than the reader's room %d; left for another "
                                "reader [%s:%d]", mb.iMbId, x.iMailSize, cap, ZEV_FILE, __LINE__);
                }
            } else {
                // Copied while still queued: if the process dies during the copy, the mail is
                // still there for another reader.
                bool whole = CopyOut(x, buf);
                if (whole) {
                    *len = static_cast<int>(x.iMailSize);
                    *src = static_cast<short>(x.iSrcMbId);
                    *opri = static_cast<short>(x.ipriority);
                    *ocls = static_cast<short>(x.iclass);
                    *otype = x.iType;
                    WYN_TP(kTpReadCopied);
                } else {
                    kolDebugerr("mailbox %u: mail %u has a broken block chain; dropped [%s:%d]", mb.iMbId, d, ZEV_FILE,
                                __LINE__);
                }
                // The queue is linked one way only, so the walk carries prev along; prev == nMail
                // means that d is the head.
                if (prev == nMail)
                    b.head = nextMail;
                else
                    a.mail[prev].iNextMail = nextMail;
                // When d was the only mail, prev is nMail, which leaves the tail marked empty just
                // like the head.
                if (b.tail == d) b.tail = prev;
                mb.iFstMail = b.head;
                mb.iMailNum = mb.iMailNum > 0 ? mb.iMailNum - 1 : 0;
                mb.iMailSize = mb.iMailSize >= x.iMailSize ? mb.iMailSize - x.iMailSize : 0;
                if (whole) {
                    mb.iSndMailNum++;
                    mb.iSndMailSize += x.iMailSize;
                }
                // Read: its blocks go back to the store later, in a batch, outside this lock.
                if (g.nPending == sizeof g.pending / sizeof g.pending[0]) FlushRead();
                // Owner before state: FreeOwnedBy finds the mails of a dead reader by these two,
                // not by the pending list, which lives in the reader's own memory. Until the state
                // changes, RepairBox would put the mail back in the queue.
                a.mailx[d].owner = g.slot;
                SetState(x, kMailRead);
                g.pending[g.nPending++] = d;
                g.pendingBlocks += x.iMailPosi;
                if (whole) return true;
                // A dropped mail is already unlinked, so prev stays where it is and the search
                // goes on behind it.
                d = nextMail;
                continue;
            }
        }
        prev = d;
        d = nextMail;
    }
    return false;
}

}  // namespace

// Needs the box lock of m. Does nothing for a slot that is not waiting, so a reader may call it
// without knowing whether a writer has already unlinked it.
void UnlinkWaiter(uint32_t m, uint16_t si) {
    Box &b = g.a.box[m];
    Slot &s = g.a.slot[si];
    const uint32_t nProc = g.a.h->nProc;
    if (s.waiting == 0) return;
    s.waiting = 0;
    if (s.wprev < nProc)
        g.a.slot[s.wprev].wnext = s.wnext;
    else
        b.waitHead = s.wnext;
    if (s.wnext < nProc) g.a.slot[s.wnext].wprev = s.wprev;
    s.wnext = s.wprev = kNone16;
    if (b.nWait > 0) b.nWait--;
}

// Each WakeSlot takes the head off the list, which moves the loop on; the step limit covers a
// damaged list. Room 0 makes every wake immediate, so the one-element array is never written.
void WakeAll(uint32_t m) {
    const uint32_t nProc = g.a.h->nProc;
    uint16_t none[1];
    int n = 0;
    for (uint32_t steps = 0; g.a.box[m].waitHead < nProc && steps <= nProc; ++steps)
        WakeSlot(m, g.a.box[m].waitHead, none, n, 0);
}

// Needs the store lock, and a caller that has checked state and owner: a second call for the same
// mail would put it on the free list twice.
void FreeMail(uint32_t d) {
    Area &a = g.a;
    AreaHead *h = a.h;
    Wyn_Mail_Tab &x = a.mail[d];
    // Set first, so that a RepairStore called below, or by the lock's next taker after a death,
    // counts this mail and its blocks as free.
    SetState(x, kMailFree);
    const uint32_t n = x.iMailPosi, nBlocks = h->nBlocks;
    if (n > 0) {
        uint32_t first = static_cast<uint32_t>(x.iMailBeginPosi), last = first;
        bool sound = n <= nBlocks && first < nBlocks;
        for (uint32_t i = 1; sound && i < n; ++i) {
            last = a.next[last];
            sound = last < nBlocks;
        }
        if (!sound) {
            RepairStore();  // rebuilds both free lists from the mails still in use, this one excluded
            return;
        }
        // Hangs the whole chain in front of the free list: chain 5, 8 and old head 3 give 5, 8, 3.
        a.next[last] = h->freeBlockHead;
        h->freeBlockHead = first;
        h->freeBlocks += n;
    }
    x.iNextMail = a.pub->iFstEmptyMH;
    a.pub->iFstEmptyMH = d;
    if (a.pub->iCurMailNum > 0) a.pub->iCurMailNum--;
}

void FlushRead() {
    if (g.nPending == 0 || g.slot == kNone16) return;
    if (LockStore()) {
        WYN_TP(kTpReadFreeing);
        for (uint32_t i = 0; i < g.nPending; ++i) {
            uint32_t d = g.pending[i];
            // State and owner are checked again under the lock, so an entry that has since been
            // freed or passed to another slot is left alone.
            if (d < g.a.h->nMail && StateOf(g.a.mail[d]) == kMailRead && g.a.mailx[d].owner == g.slot) FreeMail(d);
        }
        UnlockStore();
    }
    g.nPending = 0;
    g.pendingBlocks = 0;
}

// The first look at each mail is made without the lock, so a slot that owns nothing costs no
// locking. The first hit takes the store lock, which is then kept to the end, and the mail is
// checked again under it. Only mails in state writing are counted in the result; those in state
// read had already reached their reader.
uint32_t FreeOwnedBy(uint16_t si) {
    Area &a = g.a;
    const uint32_t nMail = a.h->nMail;
    uint32_t freed = 0;
    bool locked = false;
    for (uint32_t d = 0; d < nMail; ++d) {
        char st = StateOf(a.mail[d]);
        if ((st != kMailWriting && st != kMailRead) || a.mailx[d].owner != si) continue;
        if (!locked && !(locked = LockStore())) return freed;
        st = StateOf(a.mail[d]);
        if ((st == kMailWriting || st == kMailRead) && a.mailx[d].owner == si) {
            FreeMail(d);
            freed += st == kMailWriting;
        }
    }
    if (locked) UnlockStore();
    return freed;
}

// Trusts the state of each mail and ignores the old free lists: blocks reached from a mail in use
// are marked, and all others become free. The caller holds the store lock.
void RepairStore() {
    Area &a = g.a;
    AreaHead *h = a.h;
    const uint32_t nMail = h->nMail, nBlocks = h->nBlocks;
    kolDebugerr("mailbox store: a process died holding its lock; free lists rebuilt [%s:%d]", ZEV_FILE, __LINE__);
    Scratch<uint8_t> used(nBlocks);
    if (used.p == nullptr) {
        kolDebugerr("mailbox store: no memory for the repair [%s:%d]", ZEV_FILE, __LINE__);
        return;
    }
    uint32_t inUse = 0;
    for (uint32_t d = 0; d < nMail; ++d) {
        const Wyn_Mail_Tab &x = a.mail[d];
        if (StateOf(x) == kMailFree) continue;
        ++inUse;
        uint32_t b = static_cast<uint32_t>(x.iMailBeginPosi);
        // Stopping at a block already marked ends a chain that loops or runs into another one.
        for (uint32_t i = 0; i < x.iMailPosi && b < nBlocks && used.p[b] == 0; ++i) {
            used.p[b] = 1;
            b = a.next[b];
        }
    }
    uint32_t head = nBlocks, count = 0;
    // Going downwards gives a list in rising order. With 4 blocks and block 1 in use, the list
    // becomes 0, 2, 3 and the end mark 4, with a count of 3.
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

// Rebuilds queue, totals, waiter list and reader count of m under its box lock, from the states of
// mails and slots alone; the old links are not read.
void RepairBox(uint32_t m) {
    Area &a = g.a;
    Box &b = a.box[m];
    Wyn_Mb_Tab &mb = a.mb[m];
    const uint32_t nMail = a.h->nMail, nProc = a.h->nProc;
    kolDebugerr("mailbox %u: a process died holding its lock; queue rebuilt [%s:%d]", mb.iMbId, ZEV_FILE, __LINE__);
    Scratch<uint32_t> ids(nMail);
    if (ids.p == nullptr) {
        kolDebugerr("mailbox %u: no memory for the repair [%s:%d]", mb.iMbId, ZEV_FILE, __LINE__);
        return;
    }
    // Queued mails go back in commit order. Mails being written or read belong to their processes'
    // slots: a live one finishes them, the sweep frees those of a dead one.
    uint32_t queued = 0;
    // Starting from the old counter keeps sequence numbers from going back, so later mails still
    // sort behind the present ones.
    uint64_t bytes = 0, maxSeq = b.seq;
    for (uint32_t d = 0; d < nMail; ++d) {
        if (a.mailx[d].mbIdx != m || StateOf(a.mail[d]) != kMailQueued) continue;
        ids.p[queued++] = d;
        bytes += a.mail[d].iMailSize;
        maxSeq = std::max(maxSeq, a.mailx[d].seq);
    }
    std::sort(ids.p, ids.p + queued, [&a](uint32_t x, uint32_t y) { return a.mailx[x].seq < a.mailx[y].seq; });
    // If mail 4 has sequence 9 and mail 1 has sequence 7, the queue becomes 1, 4, nMail.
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
    // The dead process may have queued a mail without waking anyone. Every waiter looks for
    // itself, and ReadOwn links itself again if it finds nothing.
    WakeAll(m);
}

// Returns nMb when there is no such mailbox. The cache holds the index plus one, so 0 means not
// looked up yet, and a hit is checked against the table again because the entry may have changed
// since.
uint32_t FindOwn(uint16_t num) {
    Area &a = g.a;
    const uint32_t nMb = a.h->nMb;
    uint32_t c = g.cache[num];
    if (c != 0) {
        const Wyn_Mb_Tab &mb = a.mb[c - 1];
        if (mb.cMbDscFlag == 1 && mb.iMbId == num && mb.iMbGrpId == g.group) return c - 1;
    }
    unsigned short idx = 0;
    if (FindMbBynum(num, g.group, &idx, 0) != MBOX_DONE || idx >= nMb) return nMb;
    g.cache[num] = static_cast<uint16_t>(idx + 1);
    return idx;
}

int WriteTo(uint32_t m, const char *buf, int len, uint16_t pri, uint16_t cls, int32_t type) {
    Area &a = g.a;
    Box &b = a.box[m];
    Wyn_Mb_Tab &mb = a.mb[m];
    const uint32_t nMail = a.h->nMail;
    const uint32_t ulen = static_cast<uint32_t>(len);
    // An early look without the lock, to spare a full mailbox the copying; the test that counts is
    // made again under the box lock.
    if (__atomic_load_n(&mb.iMailNum, __ATOMIC_RELAXED) >= mb.iMaxMailNum) return WYN_EFULL;
    const uint16_t si = OwnSlot();
    if (si == kNone16) return WYN_EFULL;
    uint16_t later[16];
    int nLater = 0;
    uint32_t d = nMail;
    Busy busy;  // from taking the mail to queueing it, the mail is this slot's alone
    for (int attempt = 0; attempt < 2 && d >= nMail; ++attempt) {
        if (attempt > 0) Sweep();  // a dead process's mails may be waiting to be given back
        if (!LockStore()) return WYN_EFAIL;
        d = AllocMail(m, ulen, si);
        UnlockStore();
    }
    if (d >= nMail) return WYN_EFULL;

    Wyn_Mail_Tab &x = a.mail[d];
    const bool att = g.attached != 0 && g.mbIdx < a.h->nMb;
    // The fields and the text are filled in with no lock held, since state writing and the owner
    // mark keep the mail to this slot. A writer that is not attached gives 0 as its source
    // mailbox.
    x.iSrcMbId = att ? a.mb[g.mbIdx].iMbId : 0;
    x.iSrcGrpId = att ? a.mb[g.mbIdx].iMbGrpId : g.group;
    x.iDstMbId = mb.iMbId;
    x.iDstMbGrpId = mb.iMbGrpId;
    x.ipriority = pri;
    x.iclass = cls;
    x.iType = type;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    x.iMailInTime = now.tv_sec;
    x.iMailTimeOut = mb.iMailTimeOut;
    x.iDieMqId = mb.iDieMqId;
    CopyIn(x, buf, ulen);

    const bool locked = LockBox(m);
    // Other writers may have filled the mailbox during the copy. The box lock is dropped before
    // the store lock is taken to give the mail back.
    if (!locked || mb.iMailNum >= mb.iMaxMailNum) {
        if (locked) UnlockBox(m);
        if (LockStore()) {
            FreeMail(d);
            UnlockStore();
        }
        return locked ? WYN_EFULL : WYN_EFAIL;
    }
    // Commit: from here on the mail is whole and queued.
    uint64_t seq = ++b.seq;
    a.mailx[d].seq = seq;
    x.iMailNum = static_cast<uint32_t>(seq);
    x.iNextMail = nMail;
    // Once this is set, RepairBox finds the mail by its state even if the process dies before
    // linking it, so sequence, mailbox and size must be in place by now.
    SetState(x, kMailQueued);
    if (b.tail < nMail)
        a.mail[b.tail].iNextMail = d;
    else
        b.head = d;
    b.tail = d;
    mb.iFstMail = b.head;
    WYN_TP(kTpWriteLinked);
    mb.iMailNum++;
    mb.iMailSize += ulen;
    mb.iRcvMailNum++;
    mb.iRcvMailSize += ulen;

    const uint32_t nProc = a.h->nProc;
    uint16_t w = b.waitHead;
    for (uint32_t steps = 0; w < nProc && steps < nProc; ++steps) {
        // Read before WakeSlot, which unlinks the slot and clears its wnext. Every matching waiter
        // is woken, not just one; those that come too late wait again.
        uint16_t nextWaiter = a.slot[w].wnext;
        const Slot &s = a.slot[w];
        if (Matches(s.wantPri, s.wantCls, s.wantType, x)) WakeSlot(m, w, later, nLater, 16);
        w = nextWaiter;
    }
    UnlockBox(m);
    for (int i = 0; i < nLater; ++i) FutexWake(&a.slot[later[i]].wake, 1);
    // Every 1024th successful write of this process also clears up after dead ones.
    if ((++g.ops & 1023u) == 0) Sweep();
    return WYN_OK;
}

// len is the room on entry and the message length on return; pri, cls and type likewise turn from
// wanted values into those of the mail, so they are saved first. waitSec 0 tries once, a positive
// value sets a deadline, and a negative one waits without limit.
int ReadOwn(char *buf, int *len, short *src, short *pri, short *cls, int *type, int waitSec) {
    const uint16_t wp = static_cast<uint16_t>(*pri), wc = static_cast<uint16_t>(*cls);
    const int32_t wt = *type;
    const int cap = *len;
    struct timespec deadline;
    const struct timespec *dl = nullptr;
    if (waitSec > 0) {
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += waitSec;
        dl = &deadline;
    }
    const uint32_t m = g.mbIdx;
    const uint16_t si = g.slot;
    Slot &s = g.a.slot[si];
    bool blocked = false;
    int rc;
    for (;;) {
        // Tested on each round because a detach from a signal handler can clear it while this read
        // is waiting.
        if (!g.attached) {
            rc = WYN_ENOTATT;
            break;
        }
        if (!LockBox(m)) {
            rc = WYN_EFAIL;
            break;
        }
        if (TakeMail(m, wp, wc, wt, cap, buf, len, src, pri, cls, type)) {
            UnlinkWaiter(m, si);
            UnlockBox(m);
            if (g.nPending == sizeof g.pending / sizeof g.pending[0] || g.pendingBlocks >= 256) FlushRead();
            rc = WYN_OK;
            break;
        }
        // Decided only after TakeMail has failed, so a mail that arrives just at the deadline is
        // still delivered.
        bool expired = waitSec == 0;
        if (dl != nullptr) {
            struct timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            expired = now.tv_sec > dl->tv_sec || (now.tv_sec == dl->tv_sec && now.tv_nsec >= dl->tv_nsec);
        }
        if (expired) {
            UnlinkWaiter(m, si);
            UnlockBox(m);
            FlushRead();
            rc = WYN_TIMEOUT;
            break;
        }
        if (s.waiting == 0) LinkWaiter(m, si, wp, wc, wt);
        // Noted before the box lock is dropped: a writer can commit only after that, finds this
        // slot on the list and changes the count, so the wake is not lost.
        uint32_t seen = __atomic_load_n(&s.wake, __ATOMIC_SEQ_CST);
        UnlockBox(m);
        FlushRead();  // an idle reader holds nothing back
        if (!blocked) {
            // Done once per read, however often it wakes, and matched by the call with 0 after the
            // loop. That one is skipped after a detach, which has already given up g.procPosi.
            AddSubProc(g.procPosi, 1);
            blocked = true;
        }
        if (g.attached) WaitWake(s, seen, dl);
        if (__atomic_load_n(&g.a.h->state, __ATOMIC_ACQUIRE) != kAreaReady) {
            rc = WYN_EFAIL;
            break;
        }
    }
    if (blocked && g.attached) AddSubProc(g.procPosi, 0);
    return rc;
}

}  // namespace wyn
