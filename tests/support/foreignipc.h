// Objects under a node's keys that break the owner rule (zevipc.h), as another local user could
// leave them there before the node starts: open to others, owned by another uid, or made by one.
// The test that makes one removes it (the node's removal of its objects does).
#pragma once

#include "zevipc.h"
#include "zevtest.h"

#include <cstdio>
#include <string>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

namespace ipctest {

constexpr uid_t kOtherUid = 4242;  // a user that is not this one

enum class Foreign {
    kOpen,          // this user's, mode 0666
    kOtherOwner,    // mode 0600, then given to kOtherUid (IPC_SET): needs root
    kOtherCreator,  // made by kOtherUid with mode 0600, then given to this user: needs root
};

inline const char *NameOf(Foreign how) {
    return how == Foreign::kOpen ? "open to others" : how == Foreign::kOtherOwner ? "another owner" : "another creator";
}

// Whether this run can make objects of another uid.
inline bool CanMake(Foreign how) { return how == Foreign::kOpen || geteuid() == 0; }

// Changes owner uid and mode of object obj with id.
inline bool SetOwner(int obj, int id, uid_t uid, unsigned mode) {
    if (ZevIpcObjectOf(obj)->iKind == ZEV_IPC_SHM) {
        struct shmid_ds ds;
        if (shmctl(id, IPC_STAT, &ds) != 0) return false;
        ds.shm_perm.uid = uid;
        ds.shm_perm.mode = mode;
        return shmctl(id, IPC_SET, &ds) == 0;
    }
    struct semid_ds ds;
    if (semctl(id, 0, IPC_STAT, &ds) != 0) return false;
    ds.sem_perm.uid = uid;
    ds.sem_perm.mode = mode;
    return semctl(id, 0, IPC_SET, &ds) == 0;
}

// Makes object obj of the node's table (of the table's size) under its key as how says; its id, or -1.
inline int MakeForeign(int obj, Foreign how) {
    const ZevIpcObject *o = ZevIpcObjectOf(obj);
    key_t key = ZevIpcKey(obj, nullptr, 0);
    if (key == -1) return -1;
    auto make = [o, key](int mode) {
        return o->iKind == ZEV_IPC_SHM ? shmget(key, o->lSize, IPC_CREAT | IPC_EXCL | mode)
                                       : semget(key, static_cast<int>(o->lSize), IPC_CREAT | IPC_EXCL | mode);
    };
    if (how == Foreign::kOpen) return make(0666);
    if (geteuid() != 0) return -1;
    if (how == Foreign::kOtherOwner) {
        int id = make(0600);
        return id >= 0 && SetOwner(obj, id, kOtherUid, 0600) ? id : -1;
    }
    if (zevtest::RunInChild([&] { return setresuid(kOtherUid, kOtherUid, kOtherUid) == 0 && make(0600) >= 0 ? 0 : 1; }) != 0)
        return -1;
    int id = o->iKind == ZEV_IPC_SHM ? shmget(key, 0, 0) : semget(key, 0, 0);
    return id >= 0 && SetOwner(obj, id, geteuid(), 0600) ? id : -1;
}

// The reason a refusal of the object id made by MakeForeign(obj, how) gives.
inline std::string Refusal(int obj, int id, Foreign how) {
    const ZevIpcObject *o = ZevIpcObjectOf(obj);
    bool shm = o->iKind == ZEV_IPC_SHM;
    unsigned me = geteuid();
    unsigned uid = how == Foreign::kOtherOwner ? kOtherUid : me;
    unsigned cuid = how == Foreign::kOtherCreator ? kOtherUid : me;
    char text[256];
    snprintf(text, sizeof text, "%s %s (%s %d, key=0x%08x) is owned by uid %u (creator uid %u) with mode %s", o->sName,
             shm ? "segment" : "semaphore set", shm ? "shmid" : "semid", id,
             static_cast<unsigned>(ZevIpcKey(obj, nullptr, 0)), uid, cuid, how == Foreign::kOpen ? "0666" : "0600");
    return text;
}

}  // namespace ipctest
