// Spinning before sleeping, only where it can pay.
//
// A reader that finds nothing to read may spin on its wake word a while before it sleeps in the
// kernel: when the writer runs on another CPU and answers within microseconds, the reader sees the
// wake-up without two system calls and a trip through the scheduler. A spin pays only when
//  - the writer can run somewhere else. The process that queued a mailbox's last mail is named in the
//    mailbox's queue record, and every slot shows the CPUs its process may run on (sched_getaffinity)
//    and the CPU it last wrote from. A writer that may run only on the reader's CPU, or that last wrote
//    from it, needs the very CPU the spinning reader holds: each half of a round trip would cost a
//    whole spin. Without a known writer, a reader that may run on one CPU only does not spin.
//  - the machine has a CPU to spare: with more runnable tasks than CPUs (/proc/loadavg) a spinning
//    reader takes another task's time. Affinity and load are looked at again every 100 ms, the count
//    of CPUs online every 100 looks.
//  - recent waits were short. Each reader keeps the smoothed length of its waits that a spin of at
//    most 30 us would have caught and spins four times that (2 to 30 us); a longer wait halves the
//    budget, and below 2 us the reader sleeps at once. Waits that slept are measured too, so a reader
//    whose waits grow short again spins again.
// A taker of a held lock spins only when its process may run on several CPUs and the machine has one
// to spare: otherwise the holder cannot be running elsewhere, or must share the CPU anyway.
#include "wynint.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace wyn {

namespace {

constexpr long kSpinMaxNs = 30000;  // several times a writer's answer from another CPU: a scheduler round trip
constexpr long kSpinMinNs = 2000;
constexpr long kLookEveryNs = 100000000;
constexpr int kOnlineEvery = 100;  // CPUs come and go rarely: their count is read again every 100 looks

// Runnable tasks right now ("running" of /proc/loadavg's "running/total"); -1 when unknown.
int RunnableNow() {
    int fd = open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char buf[128];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0) return -1;
    buf[n] = '\0';
    const char *p = buf;  // "0.52 0.58 0.59 3/467 12345"
    for (int field = 0; field < 3 && p != nullptr; ++field) {
        p = strchr(p, ' ');
        if (p != nullptr) ++p;
    }
    return p != nullptr ? atoi(p) : -1;
}

void LookWhenDue() {
    Placement &pl = g.place;
    long now = NowNs();
    if (pl.checkedAt != 0 && now - pl.checkedAt < kLookEveryNs) return;
    pl.checkedAt = now;
    cpu_set_t set;
    CPU_ZERO(&set);
    pl.mask = 0;
    pl.nAllowed = 0;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        pl.nAllowed = CPU_COUNT(&set);
        bool wide = false;
        for (int c = 0; c < CPU_SETSIZE; ++c) {
            if (!CPU_ISSET(c, &set)) continue;
            if (c < 64) pl.mask |= uint64_t{1} << c;
            else wide = true;
        }
        if (wide) pl.mask = 0;
    }
    if (pl.online <= 0 || ++pl.looks >= kOnlineEvery) {
        pl.online = sysconf(_SC_NPROCESSORS_ONLN);
        pl.looks = 0;
    }
    int running = RunnableNow();
    pl.overloaded = pl.online <= 1 || running > pl.online;
    if (g.slot != kNone16 && g.a.base != nullptr) __atomic_store_n(&g.a.slot[g.slot].cpuMask, pl.mask, __ATOMIC_RELAXED);
}

}  // namespace

void PublishPlacement(uint16_t si) {
    g.place.checkedAt = 0;  // look now: the slot is new or its owner may have been moved
    LookWhenDue();
    __atomic_store_n(&g.a.slot[si].cpuMask, g.place.mask, __ATOMIC_RELAXED);
}

void NoteWriterCpu(uint16_t si) {
    int c = sched_getcpu();
    __atomic_store_n(&g.a.slot[si].cpu, c >= 0 ? static_cast<uint32_t>(c) + 1 : 0u, __ATOMIC_RELAXED);
}

long SpinBudget(uint32_t m) {
    Placement &pl = g.place;
    if (pl.mode != kSpinAuto) return pl.mode == kSpinAlways ? kSpinMaxNs : 0;
    // A reader whose waits are long sleeps at once whatever the machine's state: no look (three
    // system calls and a file read, at every read of a reader that reads less often than the looks).
    if (pl.budget == 0) return 0;
    LookWhenDue();
    if (pl.overloaded) return 0;
    const uint32_t w = __atomic_load_n(&g.a.box[m].lastWriter, __ATOMIC_RELAXED);
    if (w == 0 || w - 1 >= g.a.h->nProc || w - 1 == g.slot) return pl.nAllowed > 1 ? pl.budget : 0;
    const Slot &ws = g.a.slot[w - 1];
    const uint64_t wmask = __atomic_load_n(&ws.cpuMask, __ATOMIC_RELAXED);
    const uint32_t wcpu = __atomic_load_n(&ws.cpu, __ATOMIC_RELAXED);
    const int me = sched_getcpu();
    if (me < 0) return pl.nAllowed > 1 ? pl.budget : 0;
    if (wcpu == static_cast<uint32_t>(me) + 1) return 0;  // it last wrote from this CPU
    if (me < 64 && wmask != 0 && (wmask & ~(uint64_t{1} << me)) == 0) return 0;  // it may run only here
    return pl.budget;
}

void SpinLearn(long waitedNs) {
    Placement &pl = g.place;
    if (waitedNs <= kSpinMaxNs) {
        pl.waitAvg = pl.waitAvg == 0 ? waitedNs : (3 * pl.waitAvg + waitedNs) / 4;
        pl.budget = std::clamp(4 * pl.waitAvg, kSpinMinNs, kSpinMaxNs);
    } else {
        pl.budget /= 2;
        if (pl.budget < kSpinMinNs) pl.budget = 0;
    }
}

bool LockSpinPays() {
    Placement &pl = g.place;
    if (pl.mode != kSpinAuto) return pl.mode == kSpinAlways;
    LookWhenDue();
    return !pl.overloaded && pl.nAllowed > 1;
}

}  // namespace wyn
