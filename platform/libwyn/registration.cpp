// What a dead process's registration leaves in the process descriptors, cleared by its recovery.
//
// The kernel's callbacks change the two process lists (free from iFstEmptyProc, used from iFstUsdProc)
// under the mail semaphore, in steps: a process killed part-way leaves a descriptor on neither list
// (taken from one, not yet on the other) and the attached count off by one, or a registered
// descriptor that does not yet carry its pid (it is linked into the used list before its pid is
// written in, and carries its last owner's: 0 or -1). Every descriptor of the area is registered by
// an attach for its slot, under the pid of the slot, while the slot is registering, attached or
// detaching. So under the mail semaphore, where no change is half-way but a dead process's, each such
// slot owns at most one used descriptor of its pid, every other used descriptor is left over, and
// every descriptor belongs to one list.
#include "wynint.h"

#include "kolsys.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sys/sem.h>
#include <vector>

namespace wyn {

namespace {

// One of the area's semaphores, taken as the kernel's callbacks take it (with undo).
bool TakeSem(int semId) {
    sembuf op{0, -1, SEM_UNDO};
    while (semop(semId, &op, 1) != 0) {
        if (errno != EINTR) {
            KOL_DEBUGERR("semop(%d, -1, SEM_UNDO) failed: %s", semId, strerror(errno));
            return false;
        }
    }
    return true;
}

void GiveSem(int semId) {
    sembuf op{0, 1, SEM_UNDO};
    while (semop(semId, &op, 1) != 0 && errno == EINTR) {
    }
}

// Under the mail semaphore: the used list (each descriptor once), every descriptor on neither list put
// back on the free list and the attached count set to the used list's length.
std::vector<uint32_t> MendLists() {
    Area &a = g.a;
    Wyn_Pub_Tab &p = *a.pub;
    const uint32_t end = std::min<uint32_t>(p.iMaxAttachNum, a.h->nProc);
    std::vector<uint8_t> on(end, 0);
    std::vector<uint32_t> used;
    for (uint32_t i = p.iFstUsdProc; i < end && on[i] == 0; i = a.proc[i].iNextPosi) {
        on[i] = 1;
        used.push_back(i);
    }
    for (uint32_t i = p.iFstEmptyProc; i < end && on[i] == 0; i = a.proc[i].iNextPosi) on[i] = 1;
    const bool lost = std::find(on.begin(), on.end(), 0) != on.end();
    if (!lost && p.iCurAttachNum == used.size()) return used;
    if (!TakeSem(p.iPubSemId)) return used;
    for (uint32_t i = 0; i < end; ++i) {
        if (on[i] != 0) continue;
        KOL_DEBUGERR("mailbox layer: process descriptor %u was on neither list; it is free again", i);
        Wyn_Proc_Tab &d = a.proc[i];
        d.iUserPid = -1;
        d.iMbIdPosi = 65535;
        d.iProcBlockFlag = 0;
        d.iNextPosi = static_cast<uint16_t>(std::min<uint32_t>(p.iFstEmptyProc, end));
        p.iFstEmptyProc = i;
    }
    if (p.iCurAttachNum != used.size()) {
        KOL_DEBUGERR("mailbox layer: %u processes counted attached, %zu registered; count mended",
                     static_cast<unsigned>(p.iCurAttachNum), used.size());
        p.iCurAttachNum = static_cast<uint16_t>(used.size());
    }
    GiveSem(p.iPubSemId);
    return used;
}

}  // namespace

// Removes the dead process's own descriptor and every used one no process owns, each under a pid no
// process has, through DeleteProcdsc (which finds a descriptor by pid alone).
void ClearRegistration(uint16_t si) {
    Area &a = g.a;
    const int semId = a.pub->iMailSemId;
    const int32_t pid = a.slot[si].pid;
    if (!TakeSem(semId)) {
        KOL_DEBUGERR("mailbox layer: the registration of process %d stays", static_cast<int>(pid));
        return;
    }
    std::vector<uint32_t> used = MendLists();
    std::vector<int32_t> owners;  // pids of the other slots that may own a descriptor
    for (uint32_t j = 0; j < a.h->nProc; ++j) {
        if (j != si && MayBeRegistered(__atomic_load_n(&a.slot[j].state, __ATOMIC_ACQUIRE)))
            owners.push_back(a.slot[j].pid);
    }
    std::sort(owners.begin(), owners.end());
    // Its own descriptor, when it got as far as noting it, goes first: a live process with the same
    // (reused) pid keeps its own.
    const uint32_t own = a.slot[si].procPosi;
    auto at = std::find(used.begin(), used.end(), own);
    const bool ownThere = at != used.end() && a.proc[own].iUserPid == pid;
    if (ownThere) std::rotate(used.begin(), at, at + 1);
    std::vector<int32_t> marks;
    for (uint32_t i : used) {
        Wyn_Proc_Tab &d = a.proc[i];
        if (!(ownThere && i == own)) {
            auto o = std::lower_bound(owners.begin(), owners.end(), d.iUserPid);
            if (o != owners.end() && *o == d.iUserPid) {
                owners.erase(o);  // one descriptor per owner
                continue;
            }
            if (d.iUserPid != pid)
                KOL_DEBUGERR("mailbox layer: process descriptor %u (pid %d) belongs to no process; it is removed",
                             i, d.iUserPid);
        }
        d.iUserPid = INT32_MIN + static_cast<int32_t>(i);  // no process has a negative pid
        marks.push_back(d.iUserPid);
    }
    GiveSem(semId);
    for (int32_t mark : marks) {
        unsigned short mbPosi = 0;
        DeleteProcdsc(mark, &mbPosi);
    }
}

}  // namespace wyn
