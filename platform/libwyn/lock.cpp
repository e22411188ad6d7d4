// The area's locks and wake-ups: robust mutexes that their next taker repairs, futex sleeps.
#include "wynint.h"

#include "kolsys.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace wyn {

long NowNs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000L + ts.tv_nsec;
}

namespace {

// How long a taker spins on a held lock before it sleeps on it: critical sections are well under a
// microsecond, so a lock held by a running process comes free long before.
constexpr long kLockSpinNs = 10000;

// Spins until done() or for about ns nanoseconds (the clock is read every 64 rounds); done()'s result.
template <class Done>
bool SpinUntil(Done done, long ns) {
    long end = 0;
    for (unsigned i = 1;; ++i) {
        if (done()) return true;
        CpuRelax();
        if ((i & 63) == 0) {
            long now = NowNs();
            if (end == 0)
                end = now + ns;
            else if (now >= end)
                return false;
        }
    }
}

inline void BusyUp() { g.busy = g.busy + 1; }
inline void BusyDown() { g.busy = g.busy - 1; }

// Takes m. A holder that died leaves it owner-dead: repair() puts right what it guards first.
template <class Repair>
bool Take(pthread_mutex_t *m, Repair repair, const char *what) {
    BusyUp();
    int rc = pthread_mutex_trylock(m);
    if (rc == EBUSY && LockSpinPays()) {
        SpinUntil(
            [m, &rc] {
                if (__atomic_load_n(&m->__data.__lock, __ATOMIC_RELAXED) == 0) rc = pthread_mutex_trylock(m);
                return rc != EBUSY;
            },
            kLockSpinNs);
    }
    if (rc == EBUSY) rc = pthread_mutex_lock(m);
    if (rc == 0) return true;
    if (rc == EOWNERDEAD) {
        repair();
        pthread_mutex_consistent(m);
        return true;
    }
    BusyDown();
    KOL_DEBUGERR("pthread_mutex_lock(%s) failed: %s", what, strerror(rc));
    return false;
}

}  // namespace

bool LockBox(uint32_t m) {
    return Take(&g.a.box[m].lock, [m] { RepairBox(m); }, "mailbox lock");
}

void UnlockBox(uint32_t m) {
    pthread_mutex_unlock(&g.a.box[m].lock);
    BusyDown();
}

bool LockStore() {
    return Take(&g.a.h->storeLock, [] { RepairStore(); }, "store lock");
}

void UnlockStore() {
    pthread_mutex_unlock(&g.a.h->storeLock);
    BusyDown();
}

void FutexWake(uint32_t *word, int n) {
    syscall(SYS_futex, word, FUTEX_WAKE, n, nullptr, nullptr, 0);
}

// The reader's half of the wake-up: the writer advances s.wake and wakes the slot only when it sees
// s.sleeping set, so both sides use sequentially consistent order on the two words. How long to spin
// first is spin.cpp's choice.
bool WaitWake(Slot &s, uint32_t seen, const struct timespec *deadline, long spinNs) {
    if (spinNs > 0 && SpinUntil([&s, seen] { return __atomic_load_n(&s.wake, __ATOMIC_ACQUIRE) != seen; }, spinNs))
        return true;
    __atomic_store_n(&s.sleeping, 1, __ATOMIC_SEQ_CST);
    if (__atomic_load_n(&s.wake, __ATOMIC_SEQ_CST) == seen) {
        // A signal, a time-out or a spurious wake all end here the same way: the caller looks again.
        syscall(SYS_futex, &s.wake, FUTEX_WAIT_BITSET, seen, deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
    }
    __atomic_store_n(&s.sleeping, 0, __ATOMIC_RELAXED);
    return false;
}

}  // namespace wyn
