// Waiting readers: a reader that finds no matching mail links its slot onto the mailbox's waiter list
// with its selection; a writer unlinks and wakes a waiter its mail matches (the sleep on the wake word
// is in lock.cpp). Everything here runs under the mailbox's lock.
//
// A mail is taken by one reader, so a writer wakes one matching waiter: the one still awake (spinning
// before its sleep) when there is one, as it takes the mail without a trip through the kernel, else
// the one that went to wait last. The others sleep on; waking them all would only have them look,
// find nothing and sleep again, each wake-up a scheduler round trip and a spin. The woken reader is
// off the list until it looks again. Should it not take the mail (stopped, killed, interrupted or
// detached in between, or the mail too long for its room), the mail is not left to nobody:
//  - a reader that leaves the read or the mailbox without taking a mail, or skips one too long for
//    it, wakes every waiter a queued mail matches (WakeForQueued);
//  - a mail written while others are still queued wakes every matching waiter, as does the sweep that
//    clears a dead reader's slot;
//  - a waiter whose process died is never the one chosen.
#include "wynint.h"

namespace wyn {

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
void WakeSlot(uint32_t m, uint16_t si, uint16_t *later, int &nLater, int room) {
    Slot &s = g.a.slot[si];
    UnlinkWaiter(m, si);
    __atomic_add_fetch(&s.wake, 1, __ATOMIC_SEQ_CST);
    if (__atomic_load_n(&s.sleeping, __ATOMIC_SEQ_CST) != 0) {
        if (nLater < room)
            later[nLater++] = si;
        else
            FutexWake(&s.wake, 1);
    }
}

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

void WakeForMail(uint32_t m, const Wyn_Mail_Tab &x, uint16_t *later, int &nLater, int room) {
    Area &a = g.a;
    const uint32_t nProc = a.h->nProc;
    const bool queued = a.mb[m].iMailNum > 1;  // mails before this one that no reader took yet
    uint16_t pick = kNone16;
    uint16_t w = a.box[m].waitHead;
    for (uint32_t steps = 0; w < nProc && steps < nProc; ++steps) {
        const uint16_t nextWaiter = a.slot[w].wnext;
        const Slot &s = a.slot[w];
        if (Matches(s.wantPri, s.wantCls, s.wantType, x)) {
            if (queued) {
                WakeSlot(m, w, later, nLater, room);
            } else if (!SlotOwnerDied(w)) {
                if (pick == kNone16) pick = w;
                if (__atomic_load_n(&s.sleeping, __ATOMIC_SEQ_CST) == 0) {
                    pick = w;
                    break;
                }
            }
        }
        w = nextWaiter;
    }
    if (pick != kNone16) WakeSlot(m, pick, later, nLater, room);
}

void WakeForQueued(uint32_t m) {
    Area &a = g.a;
    const uint32_t nProc = a.h->nProc, nMail = a.h->nMail;
    uint16_t none[1];
    int n = 0;
    uint16_t w = a.box[m].waitHead;
    for (uint32_t steps = 0; w < nProc && steps < nProc; ++steps) {
        const uint16_t nextWaiter = a.slot[w].wnext;
        const Slot &s = a.slot[w];
        uint32_t d = a.box[m].head;
        for (uint32_t k = 0; d < nMail && k < nMail; ++k) {
            const Wyn_Mail_Tab &x = a.mail[d];
            if (StateOf(x) == kMailQueued && Matches(s.wantPri, s.wantCls, s.wantType, x)) {
                WakeSlot(m, w, none, n, 0);
                break;
            }
            d = x.iNextMail;
        }
        w = nextWaiter;
    }
}

void WakeAll(uint32_t m) {
    const uint32_t nProc = g.a.h->nProc;
    uint16_t none[1];
    int n = 0;
    for (uint32_t steps = 0; g.a.box[m].waitHead < nProc && steps <= nProc; ++steps)
        WakeSlot(m, g.a.box[m].waitHead, none, n, 0);
}

}  // namespace wyn
