// Mapping the mailbox area into a process: the checks it must pass before it is used, the tables
// handed to the kernel units, the process's own state (g) and its reset in a forked child.
#include "wynint.h"

#include "kolsys.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

namespace wyn {

// A null g.a.base means that no area is mapped; Map and Unmap both decide by it.
Local g;

namespace {

// Why the segment of segSize bytes at base is not a usable area, or nullptr when it is.
const char *Unusable(const char *base, uint64_t segSize) {
    // The size comes from the kernel and is tested first, because reading the head of a smaller
    // segment would run past its end.
    if (segSize < sizeof(AreaHead)) return "segment smaller than an area head";
    const auto *h = reinterpret_cast<const AreaHead *>(base);
    if (memcmp(h->magic, kMagic, sizeof h->magic) != 0) return "not a mailbox area";
    if (h->version != kVersion) return "area of another layout version";
    if (h->headSize != sizeof(AreaHead) || h->areaSize != segSize) return "area size does not match its head";
    uint32_t st = __atomic_load_n(&h->state, __ATOMIC_ACQUIRE);
    if (st == kAreaBuilding) return "area is still being created";
    if (st != kAreaReady) return "area has been removed";
    // The counts are bounded before the layout is computed from them, which keeps its 64-bit
    // products far from overflow.
    if (h->nMb == 0 || h->nMb > kMaxMb || h->nProc == 0 || h->nProc > kMaxProc || h->nMail == 0 ||
        h->nMail > kMaxMail || h->nBlocks == 0 || h->blockSize < kMinBlock || h->blockSize > kMaxBlock)
        return "area counts out of range";
    Layout l = ComputeLayout(h->nMb, h->nProc, h->nMail, h->nBlocks, h->blockSize);
    // ViewOf turns the stored offsets into pointers without a check, so each must equal the
    // recomputed one here.
    if (l.total != segSize || l.offPub != h->offPub || l.offMb != h->offMb || l.offProc != h->offProc ||
        l.offBox != h->offBox || l.offSlot != h->offSlot || l.offMail != h->offMail || l.offMailX != h->offMailX ||
        l.offNext != h->offNext || l.offBlocks != h->offBlocks)
        return "area tables do not lie where its counts put them";
    const auto *pub = reinterpret_cast<const Wyn_Pub_Tab *>(base + h->offPub);
    // The same counts are stored in the head and in the public descriptor; a difference would give
    // the layer and the kernel units different table limits.
    if (pub->iMaxMbNum != h->nMb || pub->iMaxAttachNum != h->nProc || pub->iMaxMailNum != h->nMail ||
        pub->iMaxStoreNum != h->nBlocks || pub->iBlockSize != h->blockSize)
        return "public descriptor does not match the area head";
    return nullptr;
}

void AtForkChild() { ResetAfterFork(); }

struct ForkHook {
    // Runs while the program's static objects are set up, so the handler is registered without any
    // call from the program.
    ForkHook() {
        pthread_atfork(nullptr, nullptr, AtForkChild);
    }
};
ForkHook g_fork_hook;

// An unset or empty variable selects the area's default group silently; text such as "65536" or
// "7a" is logged first and then does the same.
uint16_t GroupOf(const AreaHead *h) {
    const char *env = getenv("WYN_GROUP_ID");
    uint64_t v;
    if (env != nullptr && *env != '\0') {
        if (ParseNum(env, 65535, &v)) return static_cast<uint16_t>(v);
        KOL_DEBUGERR("WYN_GROUP_ID [%s] is not a group number; the area's group %u is used", env, h->defGroup);
    }
    return h->defGroup;
}

}  // namespace

// Once mapped, a call costs one atomic load. If the area was removed, the old mapping is dropped
// and the search starts afresh, so an area created since then can be mapped by the same call.
bool Map() {
    if (g.a.base != nullptr) {
        if (__atomic_load_n(&g.a.h->state, __ATOMIC_ACQUIRE) == kAreaReady) return true;
        KOL_DEBUGERR("mailbox area has been removed; the process is no longer attached");
        Unmap();
    }
    if (!KernelUnitsPresent()) {
        KOL_DEBUGERR("mailbox layer: the program does not carry the mailbox kernel units");
        return false;
    }
    char path[512];
    if (KeyPath(path, sizeof path) != 0) {
        KOL_DEBUGERR("mailbox layer: WYN_DIR is not set");
        return false;
    }
    key_t key = ftok(path, kIdArea);
    if (key == -1) {
        KOL_DEBUGERR("ftok(%s, %d) failed: %s; no mailbox area (wynadmin -c)", path, kIdArea, strerror(errno));
        return false;
    }
    // Size 0 and no flags only look up an existing segment; nothing is created here.
    int id = shmget(key, 0, 0);
    if (id < 0) {
        KOL_DEBUGERR("shmget(key=0x%x) failed: %s; no mailbox area (wynadmin -c)", static_cast<unsigned>(key),
                     strerror(errno));
        return false;
    }
    struct shmid_ds ds;
    if (shmctl(id, IPC_STAT, &ds) != 0) {
        KOL_DEBUGERR("shmctl(%d, IPC_STAT) failed: %s", id, strerror(errno));
        return false;
    }
    // The mask 077 picks the group and other bits: 0600 leaves 0 and passes, while 0640 leaves 040
    // and is refused. This comes before shmat, so a foreign segment is never mapped.
    if (ds.shm_perm.uid != geteuid() || (ds.shm_perm.mode & 077) != 0) {
        KOL_DEBUGERR("mailbox area %d refused: owned by uid %u with mode %o, not by this user with 0600", id,
                     static_cast<unsigned>(ds.shm_perm.uid), static_cast<unsigned>(ds.shm_perm.mode & 0777));
        return false;
    }
    void *p = shmat(id, nullptr, 0);
    if (p == reinterpret_cast<void *>(-1)) {
        KOL_DEBUGERR("shmat(%d) failed: %s", id, strerror(errno));
        return false;
    }
    const char *why = Unusable(static_cast<const char *>(p), ds.shm_segsz);
    if (why != nullptr) {
        KOL_DEBUGERR("mailbox area %d refused: %s", id, why);
        shmdt(p);
        return false;
    }
    // From here the process counts as mapped, so this must follow the last check that can fail.
    g.a = ViewOf(static_cast<char *>(p));
    g.group = GroupOf(g.a.h);
    memset(g.cache, 0, sizeof g.cache);
    pgPubDsc = g.a.pub;
    pgMbHead = g.a.mb;
    pgProcHead = g.a.proc;
    igBusId = static_cast<short>(g.a.h->nodeId);
    return true;
}

// Calling it with nothing mapped does nothing. It frees the slot but does not undo a registration
// or unlink a waiter.
void Unmap() {
    if (g.a.base == nullptr) return;
    if (g.slot != kNone16) {
        // The segment stays attached until shmdt, so the life lock can still leave the robust list.
        Slot &s = g.a.slot[g.slot];
        // The state is set while the life lock is still held. After the unlock another process may
        // own the slot, and a late store would overwrite its state.
        __atomic_store_n(&s.state, kSlotFree, __ATOMIC_RELEASE);
        pthread_mutex_unlock(&s.life);
    }
    g.attached = 0;
    g.slot = g.mbIdx = g.procPosi = kNone16;
    g.held = kNoMail;
    shmdt(g.a.base);
    // Clearing the view after shmdt sends the next Map down the full path instead of through stale
    // pointers.
    g.a = Area{};
    pgPubDsc = nullptr;
    pgMbHead = nullptr;
    pgProcHead = nullptr;
}

}  // namespace wyn
