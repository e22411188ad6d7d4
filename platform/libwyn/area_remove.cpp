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
        kolDebugerr("no mailbox area to remove (WYN_DIR=%s) [%s:%d]",
                    getenv("WYN_DIR") != nullptr ? getenv("WYN_DIR") : "", ZEV_FILE, __LINE__);
        return WYN_EFAIL;
    }
    if (Map()) {
        Sweep();
        unsigned live = 0;
        for (uint32_t i = 0; i < g.a.h->nProc; ++i)
            if (i != g.slot && __atomic_load_n(&g.a.slot[i].state, __ATOMIC_ACQUIRE) != kSlotFree) ++live;
        if (live > 0 && !iForce) {
            kolDebugerr("mailbox area: %u processes are still attached; stop them first or force [%s:%d]", live, ZEV_FILE,
                        __LINE__);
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
        kolDebugerr("mailbox area: segment %d is not a usable mailbox area; force removes it [%s:%d]", shmId, ZEV_FILE,
                    __LINE__);
        return WYN_EFAIL;
    } else {
        struct shmid_ds ds;
        if (shmctl(shmId, IPC_STAT, &ds) != 0 || ds.shm_perm.uid != geteuid()) {
            kolDebugerr("mailbox area: segment %d is not this user's; left alone [%s:%d]", shmId, ZEV_FILE, __LINE__);
            return WYN_EFAIL;
        }
    }
    for (int id : {kIdPubSem, kIdMailSem}) {
        key_t k = KeyOf(id);
        int sem = k == -1 ? -1 : semget(k, 0, 0);
        if (sem >= 0 && semctl(sem, 0, IPC_RMID) != 0)
            kolDebugerr("semctl(%d, IPC_RMID) failed: %s [%s:%d]", sem, strerror(errno), ZEV_FILE, __LINE__);
    }
    if (shmctl(shmId, IPC_RMID, nullptr) != 0) {
        kolDebugerr("shmctl(%d, IPC_RMID) failed: %s [%s:%d]", shmId, strerror(errno), ZEV_FILE, __LINE__);
        return WYN_EFAIL;
    }
    kolDebug("mailbox area %d removed [%s:%d]", shmId, ZEV_FILE, __LINE__);
    return WYN_OK;
}
