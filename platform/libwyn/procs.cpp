// Process slots: attaching, detaching, and the sweep that clears what dead processes left behind.
#include "wynint.h"

#include "kolsys.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace wyn {

namespace {

constexpr int kOwnerDied = 0x40000000;  // the kernel's mark in a robust lock word whose holder died

bool OwnerDied(pthread_mutex_t *m) {
    return (__atomic_load_n(&m->__data.__lock, __ATOMIC_RELAXED) & kOwnerDied) != 0;
}

// Frees slot si, whose life lock the caller holds.
void ReleaseSlot(uint16_t si) {
    Slot &s = g.a.slot[si];
    s.pid = 0;
    s.mbIdx = s.procPosi = kNone16;
    __atomic_store_n(&s.state, kSlotFree, __ATOMIC_RELEASE);
    __atomic_add_fetch(&s.wake, 1, __ATOMIC_SEQ_CST);  // a stale sleeper on this word does not sleep on
    pthread_mutex_unlock(&s.life);
}

// Leaves the mailbox of slot si (waiter list, reader count); the caller holds the slot.
void LeaveMailbox(uint16_t si) {
    Slot &s = g.a.slot[si];
    uint32_t m = s.mbIdx;
    if (m >= g.a.h->nMb || !LockBox(m)) return;
    UnlinkWaiter(m, si);
    WakeForQueued(m);  // a mail it was woken for and never took goes to another reader
    if (__atomic_load_n(&s.state, __ATOMIC_ACQUIRE) == kSlotAttached && g.a.mb[m].iProcNum > 0) g.a.mb[m].iProcNum--;
    s.mbIdx = kNone16;
    __atomic_store_n(&s.state, kSlotDetaching, __ATOMIC_RELEASE);
    UnlockBox(m);
}

// Puts right what the dead process of slot si left; the caller holds the slot's life lock. Its lines
// are plain, not errors: they tell of a repair that worked, and the process that makes it (a daemon
// at its start, in its attach) has not failed; a start's error line must be the cause of its failure.
void RecoverSlot(uint16_t si) {
    Slot &s = g.a.slot[si];
    uint32_t st = __atomic_load_n(&s.state, __ATOMIC_ACQUIRE);
    if (st == kSlotFree) return;
    int pid = s.pid;
    uint32_t m = s.mbIdx;
    if (st != kSlotWriter)
        KOL_DEBUG("mailbox layer: process %d died attached to mailbox %d; its registration is cleared", pid,
                  m < g.a.h->nMb ? static_cast<int>(g.a.mb[m].iMbId) : -1);
    LeaveMailbox(si);
    uint32_t back = RequeueHeldBy(si);
    if (back > 0)
        KOL_DEBUG("mailbox layer: process %d died handling a message it read; %u message put back for another "
                  "reader", pid, back);
    uint32_t unfinished = FreeOwnedBy(si);
    if (unfinished > 0)
        KOL_DEBUG("mailbox layer: process %d died writing; %u unfinished messages dropped", pid, unfinished);
    if (MayBeRegistered(st)) ClearRegistration(si);
}

// Takes a free slot (or one whose process died, after recovering it); kNone16 when all are taken.
uint16_t ClaimSlot() {
    const uint32_t nProc = g.a.h->nProc;
    for (uint32_t i = 0; i < nProc; ++i) {
        Slot &s = g.a.slot[i];
        if (__atomic_load_n(&s.state, __ATOMIC_ACQUIRE) != kSlotFree && !OwnerDied(&s.life)) continue;
        g.busy = g.busy + 1;
        int rc = pthread_mutex_trylock(&s.life);
        if (rc == 0 || rc == EOWNERDEAD) {
            RecoverSlot(static_cast<uint16_t>(i));
            if (rc == EOWNERDEAD) pthread_mutex_consistent(&s.life);
            g.busy = g.busy - 1;
            return static_cast<uint16_t>(i);
        }
        g.busy = g.busy - 1;
    }
    return kNone16;
}

void AtExit() {
    if (g.busy != 0 || g.a.base == nullptr) return;
    if (g.attached) {
        Detach(false);
    } else if (g.slot != kNone16) {
        ReleaseSlot(g.slot);
        g.slot = kNone16;
    }
}

void AtExitOnce() {
    static bool set = false;
    if (!set) set = atexit(AtExit) == 0;
}

}  // namespace

bool SlotOwnerDied(uint16_t si) { return OwnerDied(&g.a.slot[si].life); }

void Sweep() {
    if (g.a.base == nullptr) return;
    const uint32_t nProc = g.a.h->nProc, nMb = g.a.h->nMb;
    for (uint32_t i = 0; i < nProc; ++i) {
        if (i == g.slot) continue;
        Slot &s = g.a.slot[i];
        if (__atomic_load_n(&s.state, __ATOMIC_ACQUIRE) == kSlotFree) continue;
        g.busy = g.busy + 1;
        int rc = pthread_mutex_trylock(&s.life);
        if (rc == 0 || rc == EOWNERDEAD) {
            RecoverSlot(static_cast<uint16_t>(i));
            if (rc == EOWNERDEAD) pthread_mutex_consistent(&s.life);
            ReleaseSlot(static_cast<uint16_t>(i));
        }
        g.busy = g.busy - 1;
    }
    // Locks whose holders died: taking them repairs what they guard and wakes the waiters.
    for (uint32_t m = 0; m < nMb; ++m) {
        if (OwnerDied(&g.a.box[m].lock) && LockBox(m)) UnlockBox(m);
    }
    if (OwnerDied(&g.a.h->storeLock) && LockStore()) UnlockStore();
}

uint16_t OwnSlot() {
    if (g.slot != kNone16) return g.slot;
    uint16_t si = ClaimSlot();
    if (si == kNone16) {
        KOL_DEBUGERR("mailbox layer: all %u process slots are taken (MaxApp)", g.a.h->nProc);
        return kNone16;
    }
    Slot &s = g.a.slot[si];
    s.pid = static_cast<int32_t>(getpid());
    s.mbIdx = s.procPosi = s.wnext = s.wprev = kNone16;
    s.waiting = 0;
    s.sleeping = 0;
    s.cpu = 0;
    PublishPlacement(si);
    __atomic_store_n(&s.state, kSlotWriter, __ATOMIC_RELEASE);
    g.slot = si;
    AtExitOnce();
    return si;
}

int Attach(uint16_t num) {
    Area &a = g.a;
    if (g.attached) {
        const Wyn_Mb_Tab &cur = a.mb[g.mbIdx];
        if (cur.iMbId == num && cur.iMbGrpId == g.group) return WYN_OK;
        Detach(false);
    }
    Sweep();
    uint32_t m = FindOwn(num);
    if (m >= a.h->nMb) return WYN_ENOMB;
    uint16_t si = OwnSlot();  // the slot it writes with, or a new one
    if (si == kNone16) return WYN_EFULL;
    Slot &s = a.slot[si];
    __atomic_store_n(&s.state, kSlotRegistering, __ATOMIC_RELEASE);
    unsigned short posi = kNone16;
    if (WriteProcdscSpace(program_invocation_short_name, s.pid, static_cast<unsigned short>(m), &posi) != MBOX_DONE ||
        posi >= a.h->nProc) {
        KOL_DEBUGERR("ZEVMBattach(%u): no free process descriptor", num);
        if (posi < a.h->nProc) {
            unsigned short x;
            DeleteProcdsc(s.pid, &x);
        }
        ReleaseSlot(si);
        g.slot = kNone16;
        return WYN_EFULL;
    }
    WYN_TP(kTpAttachRegistered);
    s.procPosi = posi;
    if (!LockBox(m)) {
        unsigned short x;
        DeleteProcdsc(s.pid, &x);
        ReleaseSlot(si);
        g.slot = kNone16;
        return WYN_EFAIL;
    }
    s.mbIdx = static_cast<uint16_t>(m);
    __atomic_store_n(&s.state, kSlotAttached, __ATOMIC_RELEASE);
    a.mb[m].iProcNum++;
    UnlockBox(m);
    g.slot = si;
    g.mbIdx = static_cast<uint16_t>(m);
    g.procPosi = posi;
    g.attached = 1;
    return WYN_OK;
}

int Detach(bool fromSignal) {
    if (!g.attached || g.a.base == nullptr) return WYN_ENOTATT;
    // In a handler that interrupted one of the layer's lock operations nothing may be touched: the exit
    // that follows leaves the slot's life lock owner-dead and the next sweep does the rest.
    if (fromSignal && g.busy > 0) return WYN_OK;
    if (__atomic_load_n(&g.a.h->state, __ATOMIC_ACQUIRE) != kAreaReady) {
        Unmap();  // the area and its semaphores are gone: nothing left to leave
        return WYN_OK;
    }
    const uint16_t si = g.slot;
    g.attached = 0;  // first: a read this detach interrupts stops instead of sleeping again
    ReleaseHeld();
    ReleaseKept();
    g.lastAgain = 0;
    FlushRead();
    LeaveMailbox(si);
    WYN_TP(kTpDetachHalf);
    unsigned short mbPosi = 0;
    DeleteProcdsc(g.a.slot[si].pid, &mbPosi);
    ReleaseSlot(si);
    g.slot = g.mbIdx = g.procPosi = kNone16;
    return WYN_OK;
}

void ResetAfterFork() {
    // The child keeps the mapping but not its parent's attachment: the life lock is the parent's.
    g.attached = 0;
    g.busy = 0;
    g.interrupted = 0;
    g.slot = g.mbIdx = g.procPosi = kNone16;
    g.ops = 0;
    g.nPending = g.pendingBlocks = 0;  // the parent's to give back
    g.held = kNoMail;                  // the parent's to release
    g.nKept = 0;
    g.lastAgain = 0;
}

}  // namespace wyn

using namespace wyn;

extern "C" int Wyn_Detach(void) { return Detach(true); }

extern "C" int Wyn_Detach_Async(void) { return Detach(true); }

extern "C" int Wyn_Interrupt(void) {
    const int saved = errno;  // a handler leaves errno as it found it
    g.interrupted = 1;
    if (g.attached && g.a.base != nullptr && g.slot != kNone16) {
        Slot &s = g.a.slot[g.slot];
        __atomic_add_fetch(&s.wake, 1, __ATOMIC_SEQ_CST);
        FutexWake(&s.wake, 1);
    }
    errno = saved;
    return WYN_OK;
}

extern "C" int Wyn_Ack(void) {
    if (!g.attached || g.a.base == nullptr) return WYN_ENOTATT;
    ReleaseHeld();
    return WYN_OK;
}

extern "C" int Wyn_Keep(void) {
    if (!g.attached || g.a.base == nullptr) return -1;
    const uint32_t d = HeldMail();
    if (d == kNoMail || g.nKept == sizeof g.kept / sizeof g.kept[0]) return -1;
    g.kept[g.nKept++] = d;
    g.held = kNoMail;  // the next read leaves it held
    return static_cast<int>(d);
}

extern "C" int Wyn_AckKept(int n) {
    if (!g.attached || g.a.base == nullptr) return WYN_ENOTATT;
    for (uint32_t i = 0; i < g.nKept; ++i) {
        if (g.kept[i] != static_cast<uint32_t>(n)) continue;
        const uint32_t d = g.kept[i];
        g.kept[i] = g.kept[--g.nKept];
        if (HeldByMe(d)) {
            RoomToRelease();
            MarkHandled(d);
        }
        return WYN_OK;
    }
    return WYN_EARG;
}

extern "C" int Wyn_Redelivered(void) { return g.lastAgain; }

extern "C" int Wyn_Put_Msg(const char *pBuf, int iLen, int iPutType, short iMbId, short iGrpId, short iPri,
                           short iClass, int iType, int iFlag) {
    (void)iFlag;
    if (iLen < 0 || iLen > WYN_MAXMSG || (iLen > 0 && pBuf == nullptr)) return WYN_EARG;
    if (!Map()) return WYN_EFAIL;
    unsigned short idx = 0;
    if (FindMbBynum(static_cast<unsigned short>(iMbId), static_cast<unsigned short>(iGrpId), &idx,
                    iPutType == 1 ? 1 : 0) != MBOX_DONE ||
        idx >= g.a.h->nMb)
        return WYN_ENOMB;
    int rc = WriteTo(idx, pBuf, iLen, static_cast<uint16_t>(iPri), static_cast<uint16_t>(iClass), iType);
    return rc == WYN_OK ? WYN_DELIVERED : rc;
}
