// Shared-memory segments keyed by ftok keys, created 0600; an existing one is taken only when it is this
// user's and closed to others.
#include "kol.h"
#include "kolmem.h"
#include "owner.h"
#include "zevplat.h"

#include <cerrno>
#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

namespace {

// An existing segment may be taken only when it passes the owner rule (owner.h). False (errno set)
// after the line when it does not.
bool Own(int shmid, key_t key, const char *call) {
    shmid_ds ds{};
    if (shmctl(shmid, IPC_STAT, &ds) != 0) {
        kolDebugerr("%s(key=0x%08x): shmctl(%d, IPC_STAT) failed: %s", call, static_cast<unsigned>(key), shmid,
                    strerror(errno));
        return false;
    }
    return kolmem::OwnedHere(ds.shm_perm, true, call, key, "segment shmid", shmid);
}

// shmat through its fault seam; nullptr on failure (errno set).
char *attach(int shmid) {
    if (ZEV_FAULT("shmat") != 0) return nullptr;
    void *p = shmat(shmid, nullptr, 0);
    return p == reinterpret_cast<void *>(-1) ? nullptr : static_cast<char *>(p);
}

}  // namespace

extern "C" char *CreateShm(key_t shmkey, int *shmid, size_t shmsize) {
    bool created = true;
    int id = shmget(shmkey, shmsize, IPC_CREAT | IPC_EXCL | 0600);
    if (id < 0 && errno == EEXIST) {
        created = false;
        id = shmget(shmkey, shmsize, 0600);  // fails when the existing segment is smaller
    }
    if (id < 0) {
        kolDebugerr("ERROR:CreateShm Fail,errno=%s\n", strerror(errno));
        return nullptr;
    }
    if (!created && !Own(id, shmkey, "CreateShm")) return nullptr;
    char *p = attach(id);
    if (p == nullptr) {
        int err = errno;
        kolDebugerr("CreateShm:shmat error[%s]", strerror(err));
        if (created) shmctl(id, IPC_RMID, nullptr);  // leave nothing behind that nobody can use
        return nullptr;
    }
    if (shmid != nullptr) *shmid = id;
    return p;
}

extern "C" char *shmGet(key_t iShmKey) {
    if (iShmKey == -1) {
        kolDebugerr("ERROR:shmGet error,iShmKey == -1");
        return nullptr;
    }
    int id = shmget(iShmKey, 0, 0);
    if (id < 0) {
        kolDebugerr("ERROR:shmGet shmget error:[%s]", strerror(errno));
        return nullptr;
    }
    if (!Own(id, iShmKey, "shmGet")) return nullptr;
    char *p = attach(id);
    if (p == nullptr) kolDebugerr("ERROR:shmGet error:[%s]", strerror(errno));
    return p;
}

extern "C" int DeleteShm(int shmid) {
    if (shmctl(shmid, IPC_RMID, nullptr) < 0) {
        kolDebugerr("ERROR:DeleteShm Fail,errno=%s\n", strerror(errno));
        return KOL_FAIL;
    }
    return KOL_SUCCESS;
}
