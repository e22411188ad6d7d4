// Reading a message: the oldest queued mail that matches the reader's selection and fits its room,
// copied out and unlinked under the mailbox's lock; without one the reader waits (queue_wait.cpp).
// The mail read is held by its reader until the reader's next read, detach or acknowledgement; the
// sweep puts the mail a dead reader held back into its mailbox (RequeueHeldBy).
#include "wynint.h"

#include "kolsys.h"

#include <algorithm>
#include <cstring>
#include <ctime>

namespace wyn {

namespace {

// Copies mail x out; false when its block chain is broken.
bool CopyOut(const Wyn_Mail_Tab &x, char *buf) {
    const uint32_t bs = g.a.h->blockSize, nBlocks = g.a.h->nBlocks, len = x.iMailSize;
    if (len > WYN_MAXMSG) return false;
    uint32_t b = static_cast<uint32_t>(x.iMailBeginPosi);
    for (uint32_t off = 0; off < len; off += bs) {
        if (b >= nBlocks) return false;
        memcpy(buf + off, g.a.blocks + uint64_t{b} * bs, std::min(bs, len - off));
        b = g.a.next[b];
    }
    return true;
}

// Under the box lock of m: takes the oldest mail that matches and fits, into buf. passOn: a matching
// mail too long for this reader was met for the first time, which another reader may take.
bool TakeMail(uint32_t m, uint16_t pri, uint16_t cls, int32_t type, int cap, char *buf, int *len, short *src,
              short *opri, short *ocls, int *otype, bool *passOn) {
    Area &a = g.a;
    Box &b = a.box[m];
    Wyn_Mb_Tab &mb = a.mb[m];
    const uint32_t nMail = a.h->nMail;
    static uint64_t reported = 0;  // the last too-long mail logged, so a reader logs it once
    uint32_t prev = nMail, d = b.head;
    for (uint32_t steps = 0; d < nMail && steps < nMail; ++steps) {
        Wyn_Mail_Tab &x = a.mail[d];
        if (StateOf(x) != kMailQueued || a.mailx[d].mbIdx != m) {
            KOL_DEBUGERR("mailbox %u: queue inconsistent at mail %u; rebuilt", mb.iMbId, d);
            RepairBox(m);
            prev = nMail;
            d = b.head;
            continue;
        }
        uint32_t nextMail = x.iNextMail;
        if (Matches(pri, cls, type, x)) {
            if (x.iMailSize > static_cast<uint32_t>(cap)) {
                if (reported != a.mailx[d].seq + (uint64_t{m} << 48)) {
                    reported = a.mailx[d].seq + (uint64_t{m} << 48);
                    *passOn = true;
                    KOL_DEBUGERR("mailbox %u: a %u-byte message is longer than the reader's room %d; left for another "
                                 "reader", mb.iMbId, x.iMailSize, cap);
                }
            } else {
                bool whole = CopyOut(x, buf);
                if (whole) {
                    *len = static_cast<int>(x.iMailSize);
                    *src = static_cast<short>(x.iSrcMbId);
                    *opri = static_cast<short>(x.ipriority);
                    *ocls = static_cast<short>(x.iclass);
                    *otype = x.iType;
                    WYN_TP(kTpReadCopied);
                } else {
                    KOL_DEBUGERR("mailbox %u: mail %u has a broken block chain; dropped", mb.iMbId, d);
                }
                if (prev == nMail)
                    b.head = nextMail;
                else
                    a.mail[prev].iNextMail = nextMail;
                if (b.tail == d) b.tail = prev;
                mb.iFstMail = b.head;
                mb.iMailNum = mb.iMailNum > 0 ? mb.iMailNum - 1 : 0;
                mb.iMailSize = mb.iMailSize >= x.iMailSize ? mb.iMailSize - x.iMailSize : 0;
                if (whole) {
                    mb.iSndMailNum++;
                    mb.iSndMailSize += x.iMailSize;
                }
                a.mailx[d].owner = g.slot;
                if (whole) {
                    // Held: it stays this reader's until its next read; a sweep after its death puts it back.
                    SetState(x, kMailHeld);
                    g.held = d;
                    g.lastAgain = a.mailx[d].again;
                    WYN_TP(kTpReadHeld);
                    return true;
                }
                // Dropped: its blocks go back to the store later, in a batch, outside this lock.
                if (g.nPending == sizeof g.pending / sizeof g.pending[0]) FlushRead();
                SetState(x, kMailRead);
                g.pending[g.nPending++] = d;
                g.pendingBlocks += x.iMailPosi;
                d = nextMail;
                continue;
            }
        }
        prev = d;
        d = nextMail;
    }
    return false;
}

// Under the box lock of m: links held mail d back into the queue at its place in commit order (the
// head, unless older mails no reader took are still queued) and wakes the mailbox's waiters.
void PutBack(uint32_t m, uint32_t d) {
    Area &a = g.a;
    Box &b = a.box[m];
    Wyn_Mb_Tab &mb = a.mb[m];
    Wyn_Mail_Tab &x = a.mail[d];
    const uint32_t nMail = a.h->nMail;
    const uint64_t seq = a.mailx[d].seq;
    uint32_t prev = nMail, cur = b.head;
    for (uint32_t steps = 0; cur < nMail && steps < nMail && a.mailx[cur].seq < seq; ++steps) {
        prev = cur;
        cur = a.mail[cur].iNextMail;
    }
    x.iNextMail = cur;
    if (prev == nMail)
        b.head = d;
    else
        a.mail[prev].iNextMail = d;
    if (cur >= nMail) b.tail = d;
    if (a.mailx[d].again < 0xFFFF) a.mailx[d].again++;
    WYN_TP(kTpPutBack);
    // Queued before it is nobody's: a sweep cut off before this leaves it held by the dead slot, whose
    // next recovery puts it back again; one cut off after leaves it queued.
    SetState(x, kMailQueued);
    a.mailx[d].owner = kNone16;
    mb.iFstMail = b.head;
    mb.iMailNum++;
    mb.iMailSize += x.iMailSize;
    // It counts as read out once more when it is read again.
    mb.iSndMailNum = mb.iSndMailNum > 0 ? mb.iSndMailNum - 1 : 0;
    mb.iSndMailSize = mb.iSndMailSize >= x.iMailSize ? mb.iSndMailSize - x.iMailSize : 0;
    WakeAll(m);
}

}  // namespace

uint32_t HeldMail() { return HeldByMe(g.held) ? g.held : kNoMail; }

void RoomToRelease() {
    if (g.nPending == sizeof g.pending / sizeof g.pending[0]) FlushRead();
}

void MarkHandled(uint32_t d) {
    Wyn_Mail_Tab &x = g.a.mail[d];
    SetState(x, kMailRead);
    g.pending[g.nPending++] = d;
    g.pendingBlocks += x.iMailPosi;
    if (g.held == d) g.held = kNoMail;
}

bool HeldByMe(uint32_t d) {
    return d < g.a.h->nMail && g.slot != kNone16 && StateOf(g.a.mail[d]) == kMailHeld && g.a.mailx[d].owner == g.slot;
}

void ReleaseKept() {
    for (uint32_t i = 0; i < g.nKept; ++i) {
        if (!HeldByMe(g.kept[i])) continue;
        RoomToRelease();
        MarkHandled(g.kept[i]);
    }
    g.nKept = 0;
}

void ReleaseHeld() {
    const uint32_t d = HeldMail();
    g.held = kNoMail;
    if (d == kNoMail) return;
    RoomToRelease();
    MarkHandled(d);
}

uint32_t RequeueHeldBy(uint16_t si) {
    Area &a = g.a;
    const uint32_t nMail = a.h->nMail, nMb = a.h->nMb;
    uint32_t back = 0;
    for (uint32_t d = 0; d < nMail; ++d) {
        if (StateOf(a.mail[d]) != kMailHeld || a.mailx[d].owner != si) continue;
        const uint32_t m = a.mailx[d].mbIdx;
        if (m >= nMb || !LockBox(m)) continue;  // left held: FreeOwnedBy gives it back to the store
        if (StateOf(a.mail[d]) == kMailHeld && a.mailx[d].owner == si) {
            PutBack(m, d);
            ++back;
        }
        UnlockBox(m);
    }
    return back;
}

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
    ReleaseHeld();  // the reader is back: the message it read last is handled
    g.lastAgain = 0;
    int rc;
    for (;;) {
        if (!g.attached) {
            rc = WYN_ENOTATT;
            break;
        }
        if (!LockBox(m)) {
            rc = WYN_EFAIL;
            break;
        }
        if (g.interrupted) {  // a process that is stopping takes no more mail
            UnlinkWaiter(m, si);
            WakeForQueued(m);  // one it may have been woken for
            UnlockBox(m);
            FlushRead();
            rc = WYN_TIMEOUT;
            break;
        }
        bool passOn = false;
        if (TakeMail(m, wp, wc, wt, cap, buf, len, src, pri, cls, type, &passOn)) {
            UnlinkWaiter(m, si);
            UnlockBox(m);
            if (g.nPending == sizeof g.pending / sizeof g.pending[0] || g.pendingBlocks >= 256) FlushRead();
            rc = WYN_OK;
            break;
        }
        bool expired = waitSec == 0;
        if (dl != nullptr) {
            struct timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            expired = now.tv_sec > dl->tv_sec || (now.tv_sec == dl->tv_sec && now.tv_nsec >= dl->tv_nsec);
        }
        if (passOn) {
            UnlinkWaiter(m, si);
            WakeForQueued(m);  // the mail it cannot take goes to a reader with more room
        }
        if (expired) {
            UnlinkWaiter(m, si);
            UnlockBox(m);
            FlushRead();
            rc = WYN_TIMEOUT;
            break;
        }
        if (s.waiting == 0) LinkWaiter(m, si, wp, wc, wt);
        uint32_t seen = __atomic_load_n(&s.wake, __ATOMIC_SEQ_CST);
        // Wyn_Interrupt sets the flag, then advances the wake word: one that came before the word was
        // read is seen here, one that came after makes the sleep below return at once.
        if (g.interrupted) {
            UnlinkWaiter(m, si);
            WakeForQueued(m);
            UnlockBox(m);
            FlushRead();
            rc = WYN_TIMEOUT;
            break;
        }
        UnlockBox(m);
        FlushRead();  // an idle reader holds nothing back
        if (!blocked) {
            AddSubProc(g.procPosi, 1);
            blocked = true;
        }
        if (g.attached) {
            const long start = NowNs();
            WaitWake(s, seen, dl, SpinBudget(m));
            SpinLearn(NowNs() - start);
        }
        if (__atomic_load_n(&g.a.h->state, __ATOMIC_ACQUIRE) != kAreaReady) {
            rc = WYN_EFAIL;
            break;
        }
    }
    if (blocked && g.attached) AddSubProc(g.procPosi, 0);
    return rc;
}

}  // namespace wyn
