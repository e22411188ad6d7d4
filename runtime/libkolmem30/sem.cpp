// Locks: one-semaphore System V sets, 1 = free, 0 = held, every operation with undo. An existing set is
// taken only when it is this user's and closed to others, and as it is: only the process that created
// a set sets it free, so that a process starting beside a holder never frees the holder's lock. One
// rule for every set a process opens and may not have made (CreateSem, OpenSem): it is waited for
// until its creator has set it free, and refused with a line naming it when that never comes.
//
// KOLP and KOLV never let a caller go on without the lock it asked for: an operation a signal
// interrupted is made again, any other failure ends the process with exit code 1. It ends as a process
// that dies does (_exit, no exit handlers): a mailbox reader's detach at exit would count the messages
// it holds (the one in hand, those it keeps for later) as handled, while its death gives them back to
// its mailbox for the next reader.
#include "kol.h"
#include "kolmem.h"
#include "owner.h"
#include "zevplat.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

namespace {

union semun {
    int val;
    struct semid_ds *buf;
    unsigned short *array;
};

int sem_op(int semid, struct sembuf *ops, size_t n) {
    if (ZEV_FAULT("semop") != 0) return -1;
    return semop(semid, ops, n);
}

// The lock operation of KOLP and KOLV: again after a signal, the end of the process on any other error.
int lock_op(int semid, short delta, const char *name) {
    struct sembuf op = {0, delta, SEM_UNDO};
    for (;;) {
        if (sem_op(semid, &op, 1) == 0) return KOL_SUCCESS;
        int err = errno;
        kolDebugerr("ERROR:%s Fail,errno=%s\n", name, strerror(err));
        if (err == EINTR) continue;
        KOL_DEBUGERR("semop(semid=%d, %+d, SEM_UNDO) cannot go on: the process ends with exit code 1", semid, delta);
        fflush(nullptr);
        _exit(1);
    }
}

// Creates the set of the key (exclusive, 0600) or opens the existing one into *semid; tells whether
// it was created. KOL_SUCCESS, or the failure code after the log line.
int create_or_open(key_t semkey, int *semid, const char *fn, bool *created) {
    if (semid == nullptr) {
        KOL_DEBUGERR("%s: no place for the id (semid == NULL)", fn);
        return KOL_NOARG;
    }
    *created = true;
    int id = ZEV_FAULT("semget") != 0 ? -1 : semget(semkey, 1, IPC_CREAT | IPC_EXCL | 0600);
    if (id < 0 && errno == EEXIST) {
        *created = false;
        id = semget(semkey, 1, 0600);
    }
    if (id < 0) {
        kolDebugerr("ERROR:CreateSem Fail errno=%s\n", strerror(errno));
        return KOL_FAIL;
    }
    // An existing set is taken (and its value touched) only when it passes the owner rule (owner.h):
    // another local user could otherwise hold the node's locks through it.
    if (!*created) {
        semid_ds ds{};
        union semun arg;
        arg.buf = &ds;
        bool read = semctl(id, 0, IPC_STAT, arg) == 0;
        if (!kolmem::OwnedHere(ds.sem_perm, read, fn, semkey, "semaphore set semid", id)) return KOL_FAIL;
    }
    *semid = id;
    return KOL_SUCCESS;
}

// A set another process created is ready once it has been set free (or operated on) at least once.
// Until then its creator is between its create and its first operation: wait, up to kReadyWaitMs; a
// set still untouched then belongs to a creator that ended in between and is refused (errno
// ETIMEDOUT), never set free here: its creator may yet come back to it, and the lock would then
// admit two.
constexpr int kReadyWaitMs = 5000;

bool Ready(int id, key_t key, const char *fn) {
    for (int waited = 0;; waited++) {
        semid_ds ds{};
        union semun arg;
        arg.buf = &ds;
        if (semctl(id, 0, IPC_STAT, arg) != 0) {
            kolDebugerr("ERROR:CreateSem Fail errno=%s\n", strerror(errno));
            return false;
        }
        if (ds.sem_otime != 0 || semctl(id, 0, GETVAL) != 0) return true;
        if (waited >= kReadyWaitMs) break;
        timespec ms = {0, 1000000};
        nanosleep(&ms, nullptr);
    }
    KOL_DEBUGERR("%s(key=0x%08x): semaphore set semid %d was made but never set free by its creator: refused "
                 "(remove it, ipcrm -s %d, once no process of the node runs)",
                 fn, static_cast<unsigned>(key), id, id);
    errno = ETIMEDOUT;
    return false;
}

}  // namespace

extern "C" int KOLP(int ilsemid) { return lock_op(ilsemid, -1, "KOLP"); }

extern "C" int KOLV(int ilsemid) { return lock_op(ilsemid, +1, "KOLV"); }

extern "C" int CreateSem(key_t semkey, int *semid) {
    int id = -1;
    bool created = false;
    int rc = create_or_open(semkey, semid == nullptr ? nullptr : &id, "CreateSem", &created);
    if (rc != KOL_SUCCESS) return rc;
    if (created) {
        // Set free by an operation without undo (not SETVAL): it stamps the set's operation time,
        // which tells a process that opens the set meanwhile that it is ready.
        struct sembuf op = {0, +1, 0};
        if (ZEV_FAULT("semctl") != 0 || semop(id, &op, 1) < 0) {
            kolDebugerr("ERROR:semctl Fail errno=%s\n", strerror(errno));
            semctl(id, 0, IPC_RMID);  // a new set nobody could take is of no use
            return KOL_FAIL;
        }
    } else if (!Ready(id, semkey, "CreateSem")) {
        return KOL_FAIL;
    }
    *semid = id;
    return KOL_SUCCESS;
}

extern "C" int OpenSem(key_t semkey, int *semid) {
    if (semid == nullptr) {
        KOL_DEBUGERR("OpenSem: no place for the id (semid == NULL)");
        return KOL_NOARG;
    }
    int id = semget(semkey, 0, 0);
    if (id < 0) return KOL_FAIL;  // none (errno ENOENT): the caller says what that means
    semid_ds ds{};
    union semun arg;
    arg.buf = &ds;
    bool read = semctl(id, 0, IPC_STAT, arg) == 0;
    if (!kolmem::OwnedHere(ds.sem_perm, read, "OpenSem", semkey, "semaphore set semid", id)) return KOL_FAIL;
    if (!Ready(id, semkey, "OpenSem")) return KOL_FAIL;
    *semid = id;
    return KOL_SUCCESS;
}

extern "C" int CreateSemReset(key_t semkey, int *semid) {
    int id = -1;
    bool created = false;
    int rc = create_or_open(semkey, semid == nullptr ? nullptr : &id, "CreateSem", &created);
    if (rc != KOL_SUCCESS) return rc;
    union semun arg;
    arg.val = 1;
    if (ZEV_FAULT("semctl") != 0 || semctl(id, 0, SETVAL, arg) < 0) {
        kolDebugerr("ERROR:semctl Fail errno=%s\n", strerror(errno));
        if (created) semctl(id, 0, IPC_RMID);
        return KOL_FAIL;
    }
    *semid = id;
    return KOL_SUCCESS;
}

extern "C" int DeleteSem(int semid) {
    if (semctl(semid, 0, IPC_RMID) < 0) {
        kolDebugerr("ERROR:DeleteSem Fail errno=%s\n", strerror(errno));
        return KOL_FAIL;
    }
    return KOL_SUCCESS;
}

extern "C" int CreateSem_0(key_t semkey, int *semid) {
    bool created = false;
    return create_or_open(semkey, semid, "CreateSem_0", &created);
}

extern "C" int KOLP_0(int ilsemid) {
    struct sembuf ops[2] = {{0, 0, 0}, {0, 1, SEM_UNDO}};  // wait for 0, then raise to 1, in one step
    if (sem_op(ilsemid, ops, 2) < 0) {
        kolDebug("ERROR:KOLP Fail,errno=%s\n", strerror(errno));
        return KOL_FAIL;
    }
    return KOL_SUCCESS;
}

extern "C" int KOLV_0(int ilsemid) {
    struct sembuf op = {0, -1, SEM_UNDO};
    if (sem_op(ilsemid, &op, 1) < 0) {
        kolDebug("ERROR:KOLV Fail,errno=%s\n", strerror(errno));
        return KOL_FAIL;
    }
    return KOL_SUCCESS;
}
