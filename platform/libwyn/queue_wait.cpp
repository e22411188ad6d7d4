// Waiting readers: a reader that finds no matching mail links its slot onto the mailbox's waiter list
// with its selection; a writer unlinks and wakes the waiters its mail matches (the sleep on the wake
// word is in lock.cpp). Everything here runs under the mailbox's lock.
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

void WakeAll(uint32_t m) {
    const uint32_t nProc = g.a.h->nProc;
    uint16_t none[1];
    int n = 0;
    for (uint32_t steps = 0; g.a.box[m].waitHead < nProc && steps <= nProc; ++steps)
        WakeSlot(m, g.a.box[m].waitHead, none, n, 0);
}

}  // namespace wyn
