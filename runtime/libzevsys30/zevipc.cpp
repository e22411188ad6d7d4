// The node's IPC table (zevipc.h): every System V object of a node, its key, and what the system holds
// under that key now. Every program that makes, attaches or removes one of them takes its key and
// size from here; nothing else derives a key for these objects.
#include "zevipc.h"

#include "kol.h"
#include "lbserver.h"
#include "linkmeter.h"
#include "outlink.h"
#include "worklogtab.h"
#include "zev30.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

namespace {

// The rows of zevipc.h, sizes and all.
#define ZEV_IPC_ROW(e, name, file, id, kind, size, by) {name, file, id, kind, size, by},
// ZevIpcObjectOf indexes this array with the object number, so a row's position is its identity.
// The assertion below checks how many rows there are, not their order.
constexpr ZevIpcObject kTable[] = {ZEV_IPC_TABLE(ZEV_IPC_ROW)};
#undef ZEV_IPC_ROW
static_assert(sizeof kTable / sizeof kTable[0] == ZEV_IPC_COUNT, "one row per object");

// Every segment and set under one key is one object of each kind at most.
constexpr bool KeysUnique() {
    // The kind is part of the comparison, so a segment and a semaphore set may share a key file
    // and id, as the platform segment and its share semaphore do. string_view compares the file
    // names by content and works at compile time.
    for (int i = 0; i < ZEV_IPC_COUNT; ++i)
        for (int j = i + 1; j < ZEV_IPC_COUNT; ++j)
            if (kTable[i].iFtokId == kTable[j].iFtokId && kTable[i].iKind == kTable[j].iKind &&
                std::string_view(kTable[i].sKeyFile) == std::string_view(kTable[j].sKeyFile))
                return false;
    return true;
}
static_assert(KeysUnique(), "two objects of one kind under one key");

void Say(char *out, size_t room, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void Say(char *out, size_t room, const char *fmt, ...) {
    // A null buffer or zero room makes this a no-op, which lets callers that want no reason pass
    // nullptr and 0. Longer text is cut to fit and still ends in a NUL.
    if (out == nullptr || room == 0) return;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(out, room, fmt, ap);
    va_end(ap);
}

// The id of what exists under key (shmget or semget without flags); -1 when there is none.
int Lookup(const ZevIpcObject &o, key_t key) {
    // With size 0 the call finds an object of whatever size, so a wrong size is left for the
    // callers to compare instead of failing here.
    return o.iKind == ZEV_IPC_SHM ? shmget(key, 0, 0) : semget(key, 0, 0);
}

const char *KindOf(const ZevIpcObject &o) { return o.iKind == ZEV_IPC_SHM ? "segment" : "semaphore set"; }

// What the system holds as id for o: size, attachments, owner, creator and mode into *st (its key is
// left as it is). 0, or -1 with errno of IPC_STAT.
int StatId(const ZevIpcObject &o, int id, ZevIpcState *st) {
    struct ipc_perm perm;
    if (o.iKind == ZEV_IPC_SHM) {
        struct shmid_ds ds;
        if (shmctl(id, IPC_STAT, &ds) != 0) return -1;
        st->lSize = ds.shm_segsz;
        st->lAttached = static_cast<long>(ds.shm_nattch);
        perm = ds.shm_perm;
    } else {
        struct semid_ds ds;
        union {
            int val;
            struct semid_ds *buf;
        } arg;  // semctl's fourth argument (union semun)
        arg.buf = &ds;
        if (semctl(id, 0, IPC_STAT, arg) != 0) return -1;
        st->lSize = ds.sem_nsems;
        // Semaphore sets have no attachment count.
        st->lAttached = 0;
        perm = ds.sem_perm;
    }
    st->iIpcId = id;
    st->lUid = perm.uid;
    st->lCuid = perm.cuid;
    // Linux keeps state flags for a segment above the permission bits, such as marked for removal;
    // the mask drops them so that only permissions are compared and printed.
    st->iMode = perm.mode & 0777;
    return 0;
}

// Attachments of segment shmid made by this process: the mappings of /proc/self/maps that start a
// System V segment (offset 0) whose inode is the segment's id.
long OwnAttachments(int shmid) {
    // If the maps cannot be read the answer is 0, so this process's own attachments then count as
    // foreign in ZevIpcAttachedByOthers.
    FILE *f = fopen("/proc/self/maps", "re");
    if (f == nullptr) return 0;
    long n = 0;
    char line[512];
    while (fgets(line, sizeof line, f) != nullptr) {
        unsigned long long offset = 0, inode = 0;
        char path[256] = "";
        // Skipped fields do not count, so 3 means offset, inode and path were all read; an
        // anonymous mapping has no path and gives 2. For example, offset 00000000, inode 32769 and
        // a path starting /SYSV count for shmid 32769. Requiring offset 0 keeps an attachment
        // split into several mappings from counting twice.
        if (sscanf(line, "%*x-%*x %*s %llx %*x:%*x %llu %255s", &offset, &inode, path) == 3 && offset == 0 &&
            inode == static_cast<unsigned long long>(shmid) && strncmp(path, "/SYSV", 5) == 0)
            ++n;
        if (strchr(line, '\n') == nullptr) {  // a longer line: skip its rest
            int c;
            while ((c = fgetc(f)) != EOF && c != '\n') {
            }
        }
    }
    fclose(f);
    return n;
}

}  // namespace

extern "C" const ZevIpcObject *ZevIpcObjectOf(int iObj) {
    return iObj >= 0 && iObj < ZEV_IPC_COUNT ? &kTable[iObj] : nullptr;
}

extern "C" int ZevIpcKeyFile(int iObj, char *sPath, size_t iRoom) {
    const ZevIpcObject *o = ZevIpcObjectOf(iObj);
    if (sPath != nullptr && iRoom > 0) sPath[0] = '\0';
    if (o == nullptr || sPath == nullptr) {
        errno = EINVAL;
        return -1;
    }
    const char *dir = getenv("ZEV_DIR");
    int n = snprintf(sPath, iRoom, "%s/etc/ipckey/%s", dir != nullptr ? dir : "", o->sKeyFile);
    if (dir == nullptr) {
        errno = ENOENT;
        return -1;
    }
    // snprintf returns the length without the NUL, so a result equal to iRoom is already cut. With
    // ZEV_DIR "/app" and file "trnlog" the path has 22 characters and needs room for 23.
    if (n < 0 || static_cast<size_t>(n) >= iRoom) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return 0;
}

extern "C" key_t ZevIpcKey(int iObj, char *sWhy, size_t iRoom) {
    const ZevIpcObject *o = ZevIpcObjectOf(iObj);
    if (o == nullptr) {
        Say(sWhy, iRoom, "no IPC object %d in the node's table", iObj);
        errno = EINVAL;
        return -1;
    }
    char path[1024];
    if (ZevIpcKeyFile(iObj, path, sizeof path) != 0) {
        int err = errno;
        // ENOENT can only mean that ZEV_DIR is unset, because ZevIpcKeyFile does not look for the
        // file itself. A missing key file shows up at ftok below.
        if (err == ENOENT)
            Say(sWhy, iRoom, "ftok($ZEV_DIR/etc/ipckey/%s, %d) failed: ZEV_DIR is not set", o->sKeyFile, o->iFtokId);
        else
            Say(sWhy, iRoom, "ftok(%s/etc/ipckey/%s, %d) failed: the path is too long", getenv("ZEV_DIR"),
                o->sKeyFile, o->iFtokId);
        errno = err;
        return -1;
    }
    // ftok takes the key from the file's inode and device as well as the id, so the file must
    // exist, and replacing it can change the key and lose sight of objects made under the old one.
    key_t key = ftok(path, o->iFtokId);
    if (key == -1) {
        int err = errno;
        Say(sWhy, iRoom, "ftok(%s, %d) failed: %s", path, o->iFtokId, strerror(err));
        errno = err;
    }
    return key;
}

// The size printed is the table's, not that of an existing object. Returning out lets the call
// stand directly as an argument of a log call.
extern "C" char *ZevIpcFailText(char *out, size_t room, const char *call, int iObj, key_t key, int err) {
    const ZevIpcObject *o = ZevIpcObjectOf(iObj);
    unsigned long size = o != nullptr ? o->lSize : 0;
    bool set = o != nullptr && o->iKind == ZEV_IPC_SEM;
    Say(out, room, "%s(key=0x%08x, %s=%lu, 0600) failed: %s", call, static_cast<unsigned>(key), set ? "nsems" : "size",
        size, strerror(err));
    return out;
}

// Returning 0 does not mean the object exists: callers must also look at iIpcId, which stays -1
// when nothing is under the key. The key is filled in either way. An object removed between Lookup
// and StatId gives -1.
extern "C" int ZevIpcStat(int iObj, ZevIpcState *pState) {
    const ZevIpcObject *o = ZevIpcObjectOf(iObj);
    if (o == nullptr || pState == nullptr) {
        errno = EINVAL;
        return -1;
    }
    *pState = ZevIpcState{-1, -1, 0, 0, 0, 0, 0};
    pState->lKey = ZevIpcKey(iObj, nullptr, 0);
    if (pState->lKey == -1) return -1;
    int id = Lookup(*o, pState->lKey);
    if (id < 0) return errno == ENOENT ? 0 : -1;
    return StatId(*o, id, pState);
}

extern "C" int ZevIpcCheckOwner(int iObj, int iIpcId, char *sWhy, size_t iRoom) {
    const ZevIpcObject *o = ZevIpcObjectOf(iObj);
    if (o == nullptr) {
        Say(sWhy, iRoom, "no IPC object %d in the node's table", iObj);
        errno = EINVAL;
        return -1;
    }
    bool shm = o->iKind == ZEV_IPC_SHM;
    ZevIpcState st{-1, -1, 0, 0, 0, 0, 0};
    // When the caller gives an id, the key serves only the messages, so failing to derive it is
    // neither reported nor fatal. With a negative id the key is needed for the lookup, and its
    // failure text goes to sWhy.
    st.lKey = ZevIpcKey(iObj, iIpcId < 0 ? sWhy : nullptr, iRoom);
    if (iIpcId < 0) {
        if (st.lKey == -1) return -1;
        iIpcId = Lookup(*o, st.lKey);
        if (iIpcId < 0) {
            // Nothing under the key passes, since there is no owner to object to.
            if (errno == ENOENT) return 0;
            int err = errno;
            Say(sWhy, iRoom, "%s %s (key=0x%08x) cannot be found: %s(key=0x%08x, 0, 0) failed: %s", o->sName, KindOf(*o),
                static_cast<unsigned>(st.lKey), shm ? "shmget" : "semget", static_cast<unsigned>(st.lKey), strerror(err));
            errno = err;
            return -1;
        }
    }
    if (StatId(*o, iIpcId, &st) != 0) {
        int err = errno;
        Say(sWhy, iRoom, "%s %s (%s %d, key=0x%08x) cannot be read: %s(%d, IPC_STAT) failed: %s", o->sName, KindOf(*o),
            shm ? "shmid" : "semid", iIpcId, static_cast<unsigned>(st.lKey), shm ? "shmctl" : "semctl", iIpcId,
            strerror(err));
        errno = err;
        return -1;
    }
    uid_t me = geteuid();
    // The creator is checked too, because System V lets it change or remove the object just as the
    // owner can. Mode 0600 masked with 077 gives 0 and passes; 0640 leaves 040 and is refused.
    // Root gets no exception for another user's objects.
    if (st.lUid == me && st.lCuid == me && (st.iMode & 077) == 0) return 0;
    Say(sWhy, iRoom,
        "%s %s (%s %d, key=0x%08x) is owned by uid %u (creator uid %u) with mode %04o; the node's objects must be "
        "this user's (uid %u) and closed to group and others (0600)",
        o->sName, KindOf(*o), shm ? "shmid" : "semid", iIpcId, static_cast<unsigned>(st.lKey),
        static_cast<unsigned>(st.lUid), static_cast<unsigned>(st.lCuid), st.iMode, static_cast<unsigned>(me));
    errno = EACCES;
    return -1;
}

extern "C" long ZevIpcAttachedByOthers(int iObj) {
    ZevIpcState st;
    if (ZevIpcStat(iObj, &st) != 0) return -1;
    if (st.iIpcId < 0 || kTable[iObj].iKind != ZEV_IPC_SHM) return 0;
    // With 3 attachments in all and 1 of them ours, the answer is 2. The two counts are taken at
    // different moments, so the difference may fall below zero and is then reported as 0.
    long others = st.lAttached - OwnAttachments(st.iIpcId);
    return others > 0 ? others : 0;
}

extern "C" int ZevIpcRemove(int iObj, char *sWhy, size_t iRoom) {
    // The reason is built in a local buffer so that the log line has it even when the caller
    // passes no buffer.
    char why[1200] = "";
    key_t key = ZevIpcKey(iObj, why, sizeof why);
    const ZevIpcObject *o = ZevIpcObjectOf(iObj);  // NULL only when the key failed
    const char *name = o != nullptr ? o->sName : "IPC";
    const char *kind = o == nullptr ? "object" : KindOf(*o);
    // The reason of a refusal, in the debug file and for the caller; errno as err.
    auto fail = [&](int err) {
        KOL_DEBUGERR("%s %s not removed: %s", name, kind, why);
        Say(sWhy, iRoom, "%s", why);
        errno = err;
        return -1;
    };
    // errno is read as the argument, before the logging inside fail can change it.
    if (key == -1) return fail(errno);
    ZevIpcState st;
    if (ZevIpcStat(iObj, &st) != 0) {
        int err = errno;
        Say(why, sizeof why, "%s(key=0x%08x, IPC_STAT) failed: %s", o->iKind == ZEV_IPC_SHM ? "shmctl" : "semctl",
            static_cast<unsigned>(key), strerror(err));
        return fail(err);
    }
    // Nothing to remove counts as success, so removal can be repeated.
    if (st.iIpcId < 0) return 0;
    // ftok keys can collide, so a size that differs from the table is taken as a sign of another
    // program's object.
    if (st.lSize != o->lSize) {
        Say(why, sizeof why, "%s %d under key 0x%08x has %lu %s where the table has %lu: not the node's, left alone",
            kind, st.iIpcId, static_cast<unsigned>(key), st.lSize, o->iKind == ZEV_IPC_SHM ? "bytes" : "semaphores",
            o->lSize);
        return fail(EEXIST);
    }
    // A removed segment lives on until its last attachment goes, while a semaphore set vanishes at
    // once and its waiters fail with EIDRM. Attachments are not looked at here.
    int rc = o->iKind == ZEV_IPC_SHM ? shmctl(st.iIpcId, IPC_RMID, nullptr) : semctl(st.iIpcId, 0, IPC_RMID);
    if (rc != 0) {
        int err = errno;
        Say(why, sizeof why, "%s(%d, IPC_RMID) (key=0x%08x) failed: %s", o->iKind == ZEV_IPC_SHM ? "shmctl" : "semctl",
            st.iIpcId, static_cast<unsigned>(key), strerror(err));
        return fail(err);
    }
    KOL_DEBUG("%s %s removed: id %d, key 0x%08x", o->sName, kind, st.iIpcId, static_cast<unsigned>(key));
    return 0;
}
