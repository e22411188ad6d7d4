// Removing the mailbox area (wynadmin -d): refused while processes are attached unless forced; every
// process sees the area gone at its next call and sleeping readers are woken to see it.
#include "wynint.h"

#include "kolsys.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

namespace wyn {

namespace {

key_t KeyOf(int id) {
    char path[512];
    if (KeyPath(path, sizeof path) != 0) return -1;
    return ftok(path, id);
}

}  // namespace

}  // namespace wyn

using namespace wyn;

extern "C" int Wyn_Area_Remove(int iForce) {
    key_t kArea = KeyOf(kIdArea);
    int shmId = kArea == -1 ? -1 : shmget(kArea, 0, 0);
    if (shmId < 0) {
        KOL_DEBUGERR("no mailbox area to remove (WYN_DIR=%s)", getenv("WYN_DIR") != nullptr ? getenv("WYN_DIR") : "");
        return WYN_EFAIL;
    }
    if (Map()) {
        Sweep();
        unsigned live = 0;
        for (uint32_t i = 0; i < g.a.h->nProc; ++i)
            if (i != g.slot && __atomic_load_n(&g.a.slot[i].state, __ATOMIC_ACQUIRE) != kSlotFree) ++live;
        if (live > 0 && !iForce) {
            KOL_DEBUGERR("mailbox area: %u processes are still attached; stop them first or force", live);
            return WYN_EBUSY;
        }
        // Every process sees the area gone at its next call; sleeping readers wake to see it.
        __atomic_store_n(&g.a.h->state, kAreaRemoved, __ATOMIC_RELEASE);
        for (uint32_t i = 0; i < g.a.h->nProc; ++i) {
            __atomic_add_fetch(&g.a.slot[i].wake, 1, __ATOMIC_SEQ_CST);
            FutexWake(&g.a.slot[i].wake, 1 << 30);
        }
        Unmap();
    } else if (!iForce) {
        KOL_DEBUGERR("mailbox area: segment %d is not a usable mailbox area; force removes it", shmId);
        return WYN_EFAIL;
    } else {
        struct shmid_ds ds;
        if (shmctl(shmId, IPC_STAT, &ds) != 0 || ds.shm_perm.uid != geteuid()) {
            KOL_DEBUGERR("mailbox area: segment %d is not this user's; left alone", shmId);
            return WYN_EFAIL;
        }
    }
    for (int id : {kIdPubSem, kIdMailSem}) {
        key_t k = KeyOf(id);
        int sem = k == -1 ? -1 : semget(k, 0, 0);
        if (sem >= 0 && semctl(sem, 0, IPC_RMID) != 0)
            KOL_DEBUGERR("semctl(%d, IPC_RMID) failed: %s", sem, strerror(errno));
    }
    if (shmctl(shmId, IPC_RMID, nullptr) != 0) {
        KOL_DEBUGERR("shmctl(%d, IPC_RMID) failed: %s", shmId, strerror(errno));
        return WYN_EFAIL;
    }
    KOL_DEBUG("mailbox area %d removed", shmId);
    return WYN_OK;
}
