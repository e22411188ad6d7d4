// The mailbox layer: a node's message transport between its processes, in one shared area.
//
// AREA. One System V segment (mode 0600, key ftok("$WYN_DIR/etc/ipckey/wyn", 1)) made by wynadmin from
// the server file and laid out from the counts of [SHARECFG] and [MAILBOXCFG]; every table starts on a
// 64-byte boundary, blocks on a page:
//
//   AreaHead       256 bytes: magic "WYNMBOX\0", layout version, head size, area size, state, node
//                  number, default group, the counts, the offsets of every table below, the store lock
//                  and the free block list (wynint.h pins each byte)
//   Wyn_Pub_Tab    the public descriptor (pgPubDsc): limits, process lists, counters, file serial
//   Wyn_Mb_Tab     nMb mailbox descriptors (pgMbHead): number, group, name, limit, counters
//   Wyn_Proc_Tab   nProc process descriptors (pgProcHead): the registrations of attached processes
//   Box            nMb queue records: the mailbox's lock, first and last mail, commit number, waiters
//   Slot           nProc process slots: life lock, pid, attached mailbox, wait selection, wake word
//   Wyn_Mail_Tab   nMail mail descriptors: a message's values, length, first block, next mail, state
//   MailX          nMail: commit number, destination and owning slot of each mail descriptor
//   next           nBlocks block links (u32): the chain of a message's blocks, or the free list
//   blocks         nBlocks x blockSize bytes: the body store
//
// A process maps the area on its first call and refuses it unless the magic, the version, the sizes,
// every offset (recomputed from the counts), the owner (its own user) and the mode (0600) are right.
// The segment and its two semaphores outlive every process; only wynadmin -d removes them.
//
// TABLES AND CALLBACKS. The public, mailbox and process descriptors are the mailbox kernel's tables:
// the layer sets pgPubDsc, pgMbHead, pgProcHead and igBusId in each process and calls the process's
// own FindMbBynum, WriteProcdscSpace, AddSubProc and DeleteProcdsc (and WriteMbDsc when it builds the
// area). Those take the area's two semaphores iMailSemId and iPubSemId with undo, so they stay sound
// when a process dies inside them.
//
// LOCKS. Everything else is guarded by process-shared robust mutexes inside the area: one per mailbox
// (its queue, its waiters, its counters) and one for the store (the free lists of mail descriptors and
// blocks). A mailbox lock may be held while the store lock is taken, never the other way round, and
// no code holds two mailbox locks. A taker spins briefly on a held lock before it sleeps on it. A
// process that dies holding a lock leaves it to the next taker with EOWNERDEAD, which repairs what it
// guards (RepairBox, RepairStore) and marks it consistent; a repair cut off in turn is simply run again.
//
// MESSAGES. A mail descriptor's state changes in an order that keeps it true at every instant:
//   free -> writing     taken with its block chain under the store lock, owned by the writer's slot;
//                       the writer copies the message in with no lock held
//   writing -> queued   linked at the tail under the mailbox lock once the whole message is in
//   queued -> read      copied out and unlinked under the mailbox lock, owned by the reader's slot
//   read -> free        given back under the store lock, a batch at a time (at the latest when the
//                       reader finds nothing to read, so an idle reader holds nothing back)
// A repaired mailbox relinks its queued mails in commit order and nothing else; a repaired store
// rebuilds both free lists from the mails that are not free. Mails being written or read belong to the
// slot of their process: the recovery of a dead process frees them. So a half-written message is never
// delivered, a read cut off inside the mailbox lock leaves its message queued, and nothing leaks. (A
// reader that dies after the mail became read loses it, as if it had died just after its read returned.)
// A mail caught by a process that died inside a mailbox lock comes back when that lock is next taken:
// the next write, read or sweep that touches the mailbox.
//
// WAITING. A reader that finds no matching mail links its slot onto the mailbox's waiter list with its
// selection and reads its slot's wake word before it lets the mailbox lock go. A writer that queues a
// mail unlinks every waiter the mail matches, advances its wake word and, when the waiter said it
// sleeps, wakes it with FUTEX_WAKE. The reader spins a while (some 30 us, on a node with more than one
// CPU) on its wake word, then sleeps in FUTEX_WAIT on it; a signal or a spurious wake only sends it round
// again, so a read never ends with a false message. No syscall is made on a path that finds work.
//
// PROCESSES AND CRASHES. A process that attaches, or writes, owns a slot by holding its robust life
// lock for as long as it uses the area (an attached one is also registered through WriteProcdscSpace).
// When it dies the kernel marks the lock owner-dead; the next sweep (run by every attach, by every
// 1024th write of a process, when the store is full, and by wynadmin -s) takes such locks, takes the
// slot off its mailbox's waiter list, frees the mails the slot owned, clears the registration through
// DeleteProcdsc and frees the slot; it also takes every lock left owner-dead, which repairs it and
// wakes the mailbox's waiters. A process killed at any instant therefore never wedges the others.
//
// SIGNALS. Wyn_Detach and Wyn_Detach_Async may run in a handler: when the signal came while the
// process was inside one of the layer's locks or between taking a mail and queueing it, they touch
// nothing (the exit that follows hands everything to the recovery above); otherwise they detach
// normally. A forked child starts without its parent's slot and attachment (pthread_atfork) and keeps
// the mapping.
#include "wynint.h"

#include "kolsys.h"
#include "zevplat.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern "C" {
void (*wyn_test_point)(int point) = nullptr;
}

namespace wyn {

Local g;

namespace {

constexpr int kIdArea = 1, kIdPubSem = 2, kIdMailSem = 3;

uint64_t Align(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

// Strict decimal text of at most max; false for anything else.
bool ParseNum(const char *s, uint64_t max, uint64_t *out) {
    if (s == nullptr || *s == '\0') return false;
    uint64_t v = 0;
    for (const char *p = s; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + static_cast<uint64_t>(*p - '0');
        if (v > max) return false;
    }
    *out = v;
    return true;
}

bool PlainName(const char *name) {
    return name != nullptr && *name != '\0' && strchr(name, '/') == nullptr && strstr(name, "..") == nullptr;
}

// What the server file asks for, checked.
struct Plan {
    uint32_t nMb = 0, nProc = 0, nMail = 0, nBlocks = 0, blockSize = 0;
    uint16_t nodeId = 0, defGroup = 0;
    int64_t logNum = 0;
    std::vector<MAILBOXCFG *> rows;
};

bool Refuse(const char *what, const char *value) {
    kolDebugerr("mailbox area: server file: %s [%s] [%s:%d]", what, value, ZEV_FILE, __LINE__);
    return false;
}

bool MakePlan(Plan &p) {
    uint64_t maxMail, maxApp, tmpMb, storeKb, blockSize, logNum = 0;
    if (!ParseNum(shacfg.MaxMail, kMaxMail, &maxMail) || maxMail == 0)
        return Refuse("MaxMail must be 1 to 4000000", shacfg.MaxMail);
    if (!ParseNum(shacfg.MaxApp, kMaxProc, &maxApp) || maxApp == 0)
        return Refuse("MaxApp must be 1 to 65534", shacfg.MaxApp);
    if (!ParseNum(shacfg.TmpMbNum, kMaxMb, &tmpMb)) return Refuse("TmpMbNum must be 0 to 65534", shacfg.TmpMbNum);
    if (!ParseNum(shacfg.MailShmNum, 9999999, &storeKb) || storeKb == 0)
        return Refuse("MailShmSize (kilobytes) must be 1 to 9999999", shacfg.MailShmNum);
    if (!ParseNum(shacfg.BlockSize, kMaxBlock, &blockSize) || blockSize < kMinBlock || blockSize % 8 != 0)
        return Refuse("BlockSize must be 64 to 32768 and a multiple of 8", shacfg.BlockSize);
    if (shacfg.LogNum[0] != '\0' && !ParseNum(shacfg.LogNum, 9999, &logNum))
        return Refuse("LogNum must be a number", shacfg.LogNum);
    uint64_t nBlocks = storeKb * 1024 / blockSize;
    if (nBlocks * blockSize < WYN_MAXMSG) return Refuse("MailShmSize must hold a 32767-byte message", shacfg.MailShmNum);
    if (nBlocks >= 0xFFFFFFFFu) return Refuse("MailShmSize holds too many blocks", shacfg.MailShmNum);

    for (MAILBOXCFG *r = mailboxcfg.next; r != nullptr; r = r->next) p.rows.push_back(r);
    if (p.rows.empty()) return Refuse("[MAILBOXCFG] holds no mailbox", "");
    if (p.rows.size() + tmpMb > kMaxMb) return Refuse("too many mailboxes", shacfg.TmpMbNum);
    for (size_t i = 0; i < p.rows.size(); ++i) {
        const MAILBOXCFG *r = p.rows[i];
        uint64_t id, grp, max, tmo, die;
        if (!ParseNum(r->MailBoxId, 65535, &id) || id == 0) return Refuse("MailBoxId must be 1 to 65535", r->MailBoxId);
        if (!ParseNum(r->MbGrpId, 65535, &grp)) return Refuse("MbGrpId must be 0 to 65535", r->MbGrpId);
        if (!ParseNum(r->MaxMail, maxMail, &max) || max == 0)
            return Refuse("a mailbox's MaxMail must be 1 to the MaxMail of [SHARECFG]", r->MaxMail);
        if (!ParseNum(r->MailTimeOut, 999999, &tmo)) return Refuse("MailTimeOut must be a number", r->MailTimeOut);
        if (!ParseNum(r->DieMqId, 65535, &die)) return Refuse("DieMqId must be 0 to 65535", r->DieMqId);
        if (r->MailBoxName[0] == '\0') return Refuse("MailBoxName is empty", r->MailBoxId);
        for (size_t j = 0; j < i; ++j) {
            if (strcmp(p.rows[j]->MailBoxId, r->MailBoxId) == 0 && strcmp(p.rows[j]->MbGrpId, r->MbGrpId) == 0)
                return Refuse("mailbox listed twice in its group", r->MailBoxId);
        }
        if (i == 0) p.defGroup = static_cast<uint16_t>(grp);
    }
    const char *node = getenv("AP_NODE_ID");
    uint64_t nodeId = 0;
    if (node != nullptr && *node != '\0' && !ParseNum(node, 4, &nodeId))
        return Refuse("AP_NODE_ID must be a node number of 0 to 4", node);

    p.nMb = static_cast<uint32_t>(p.rows.size() + tmpMb);
    p.nProc = static_cast<uint32_t>(maxApp);
    p.nMail = static_cast<uint32_t>(maxMail);
    p.nBlocks = static_cast<uint32_t>(nBlocks);
    p.blockSize = static_cast<uint32_t>(blockSize);
    p.nodeId = static_cast<uint16_t>(nodeId);
    p.logNum = static_cast<int64_t>(logNum);
    if (ComputeLayout(p.nMb, p.nProc, p.nMail, p.nBlocks, p.blockSize).total > kMaxArea)
        return Refuse("the area would exceed 2 GiB; lower MailShmSize or MaxMail", shacfg.MailShmNum);
    return true;
}

void InitRobust(pthread_mutex_t *m) {
    pthread_mutexattr_t at;
    pthread_mutexattr_init(&at);
    pthread_mutexattr_setpshared(&at, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&at, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(m, &at);
    pthread_mutexattr_destroy(&at);
}

Area ViewOf(char *base) {
    Area a;
    a.base = base;
    a.h = reinterpret_cast<AreaHead *>(base);
    a.pub = reinterpret_cast<Wyn_Pub_Tab *>(base + a.h->offPub);
    a.mb = reinterpret_cast<Wyn_Mb_Tab *>(base + a.h->offMb);
    a.proc = reinterpret_cast<Wyn_Proc_Tab *>(base + a.h->offProc);
    a.box = reinterpret_cast<Box *>(base + a.h->offBox);
    a.slot = reinterpret_cast<Slot *>(base + a.h->offSlot);
    a.mail = reinterpret_cast<Wyn_Mail_Tab *>(base + a.h->offMail);
    a.mailx = reinterpret_cast<MailX *>(base + a.h->offMailX);
    a.next = reinterpret_cast<uint32_t *>(base + a.h->offNext);
    a.blocks = base + a.h->offBlocks;
    return a;
}

// Fills a new area: every table formatted, the mailboxes of the server file made through WriteMbDsc.
bool Format(char *base, int shmId, int pubSem, int mailSem, const Plan &p, const Layout &l) {
    auto *h = reinterpret_cast<AreaHead *>(base);
    memcpy(h->magic, kMagic, sizeof h->magic);
    h->version = kVersion;
    h->headSize = sizeof(AreaHead);
    h->areaSize = l.total;
    h->state = kAreaBuilding;
    h->nodeId = p.nodeId;
    h->defGroup = p.defGroup;
    h->nMb = p.nMb;
    h->nProc = p.nProc;
    h->nMail = p.nMail;
    h->nBlocks = p.nBlocks;
    h->blockSize = p.blockSize;
    h->shmId = shmId;
    h->pubSemId = pubSem;
    h->mailSemId = mailSem;
    h->offPub = l.offPub;
    h->offMb = l.offMb;
    h->offProc = l.offProc;
    h->offBox = l.offBox;
    h->offSlot = l.offSlot;
    h->offMail = l.offMail;
    h->offMailX = l.offMailX;
    h->offNext = l.offNext;
    h->offBlocks = l.offBlocks;
    h->created = time(nullptr);
    InitRobust(&h->storeLock);
    h->freeBlockHead = 0;
    h->freeBlocks = p.nBlocks;

    Area a = ViewOf(base);
    Wyn_Pub_Tab *pub = a.pub;
    pub->iMaxStoreNum = p.nBlocks;
    pub->iBlockSize = p.blockSize;
    pub->iMaxMbNum = p.nMb;
    pub->iMaxMailNum = p.nMail;
    pub->iMaxAttachNum = static_cast<uint16_t>(p.nProc);
    pub->iPubShmId = shmId;
    pub->iPubSemId = pubSem;
    pub->iMailShmId = shmId;
    pub->iMailSemId = mailSem;
    pub->iBodySemId = -1;  // the store is guarded by the store lock of the area head
    pub->iToProc = static_cast<int32_t>(l.offProc);
    pub->iToMailHead = static_cast<int32_t>(l.offMail);
    pub->iToMailBody = static_cast<int32_t>(l.offBlocks);
    pub->iInQueId = -1;
    pub->iOutQueId = -1;
    pub->iFstEmptyMH = 0;
    pub->iFstEmptyProc = 0;
    pub->iFstUsdProc = p.nProc;
    pub->iLogNum = p.logNum;

    for (uint32_t i = 0; i < p.nProc; ++i) {
        a.proc[i].iSeriNo = static_cast<int32_t>(i);
        a.proc[i].iNextPosi = static_cast<uint16_t>(i + 1);
        Slot &s = a.slot[i];
        InitRobust(&s.life);
        s.state = kSlotFree;
        s.mbIdx = s.procPosi = s.wnext = s.wprev = kNone16;
    }
    for (uint32_t i = 0; i < p.nMb; ++i) {
        InitRobust(&a.box[i].lock);
        a.box[i].head = a.box[i].tail = p.nMail;
        a.box[i].waitHead = kNone16;
    }
    for (uint32_t i = 0; i < p.nMail; ++i) a.mail[i].iNextMail = i + 1;
    for (uint32_t i = 0; i < p.nBlocks; ++i) a.next[i] = i + 1;

    pgPubDsc = a.pub;
    pgMbHead = a.mb;
    pgProcHead = a.proc;
    bool ok = true;
    for (MAILBOXCFG *r : p.rows) {
        unsigned short idx = 0;
        if (WriteMbDsc(r, &idx) != MBOX_DONE || idx >= p.nMb) {
            kolDebugerr("mailbox area: mailbox [%s] could not be made [%s:%d]", r->MailBoxId, ZEV_FILE, __LINE__);
            ok = false;
            break;
        }
    }
    pgPubDsc = nullptr;
    pgMbHead = nullptr;
    pgProcHead = nullptr;
    if (ok) __atomic_store_n(&h->state, kAreaReady, __ATOMIC_RELEASE);
    return ok;
}

int MakeKeyFile(const char *path) {
    if (access(path, F_OK) == 0) return 0;
    std::string dir(path);
    dir.resize(dir.rfind('/'));
    if (mkdir_p(dir.c_str()) != 0) return -1;
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return errno == EEXIST ? 0 : -1;
    ssize_t n = write(fd, "wyn\n", 4);
    close(fd);
    return n == 4 ? 0 : -1;
}

key_t KeyOf(int id) {
    char path[512];
    if (KeyPath(path, sizeof path) != 0) return -1;
    return ftok(path, id);
}

}  // namespace

Layout ComputeLayout(uint32_t nMb, uint32_t nProc, uint32_t nMail, uint32_t nBlocks, uint32_t blockSize) {
    Layout l{};
    uint64_t o = sizeof(AreaHead);
    l.offPub = o;
    o = Align(o + sizeof(Wyn_Pub_Tab), 64);
    l.offMb = o;
    o = Align(o + uint64_t{nMb} * sizeof(Wyn_Mb_Tab), 64);
    l.offProc = o;
    o = Align(o + uint64_t{nProc} * sizeof(Wyn_Proc_Tab), 64);
    l.offBox = o;
    o = Align(o + uint64_t{nMb} * sizeof(Box), 64);
    l.offSlot = o;
    o = Align(o + uint64_t{nProc} * sizeof(Slot), 64);
    l.offMail = o;
    o = Align(o + uint64_t{nMail} * sizeof(Wyn_Mail_Tab), 64);
    l.offMailX = o;
    o = Align(o + uint64_t{nMail} * sizeof(MailX), 64);
    l.offNext = o;
    o = Align(o + uint64_t{nBlocks} * sizeof(uint32_t), 4096);
    l.offBlocks = o;
    l.total = o + uint64_t{nBlocks} * blockSize;
    return l;
}

int KeyPath(char *out, size_t room) {
    const char *dir = getenv("WYN_DIR");
    if (dir == nullptr || *dir == '\0') return -1;
    int n = snprintf(out, room, "%s/etc/ipckey/wyn", dir);
    return n > 0 && static_cast<size_t>(n) < room ? 0 : -1;
}

bool KernelUnitsPresent() {
    return &FindMbBynum != nullptr && &WriteProcdscSpace != nullptr && &AddSubProc != nullptr &&
           &DeleteProcdsc != nullptr && &WriteMbDsc != nullptr && &Init != nullptr && &Wyn_SrvCfg_Load != nullptr &&
           &pgPubDsc != nullptr && &pgMbHead != nullptr && &pgProcHead != nullptr && &igBusId != nullptr &&
           &mailboxcfg != nullptr && &shacfg != nullptr;
}

namespace {

// Why the segment of segSize bytes at base is not a usable area, or nullptr when it is.
const char *Unusable(const char *base, uint64_t segSize) {
    if (segSize < sizeof(AreaHead)) return "segment smaller than an area head";
    const auto *h = reinterpret_cast<const AreaHead *>(base);
    if (memcmp(h->magic, kMagic, sizeof h->magic) != 0) return "not a mailbox area";
    if (h->version != kVersion) return "area of another layout version";
    if (h->headSize != sizeof(AreaHead) || h->areaSize != segSize) return "area size does not match its head";
    uint32_t st = __atomic_load_n(&h->state, __ATOMIC_ACQUIRE);
    if (st == kAreaBuilding) return "area is still being created";
    if (st != kAreaReady) return "area has been removed";
    if (h->nMb == 0 || h->nMb > kMaxMb || h->nProc == 0 || h->nProc > kMaxProc || h->nMail == 0 ||
        h->nMail > kMaxMail || h->nBlocks == 0 || h->blockSize < kMinBlock || h->blockSize > kMaxBlock)
        return "area counts out of range";
    Layout l = ComputeLayout(h->nMb, h->nProc, h->nMail, h->nBlocks, h->blockSize);
    if (l.total != segSize || l.offPub != h->offPub || l.offMb != h->offMb || l.offProc != h->offProc ||
        l.offBox != h->offBox || l.offSlot != h->offSlot || l.offMail != h->offMail || l.offMailX != h->offMailX ||
        l.offNext != h->offNext || l.offBlocks != h->offBlocks)
        return "area tables do not lie where its counts put them";
    const auto *pub = reinterpret_cast<const Wyn_Pub_Tab *>(base + h->offPub);
    if (pub->iMaxMbNum != h->nMb || pub->iMaxAttachNum != h->nProc || pub->iMaxMailNum != h->nMail ||
        pub->iMaxStoreNum != h->nBlocks || pub->iBlockSize != h->blockSize)
        return "public descriptor does not match the area head";
    return nullptr;
}

void AtForkChild() { ResetAfterFork(); }

struct ForkHook {
    ForkHook() {
        pthread_atfork(nullptr, nullptr, AtForkChild);
        g.spin = sysconf(_SC_NPROCESSORS_ONLN) > 1;
    }
};
ForkHook g_fork_hook;

uint16_t GroupOf(const AreaHead *h) {
    const char *env = getenv("WYN_GROUP_ID");
    uint64_t v;
    if (env != nullptr && *env != '\0') {
        if (ParseNum(env, 65535, &v)) return static_cast<uint16_t>(v);
        kolDebugerr("WYN_GROUP_ID [%s] is not a group number; the area's group %u is used [%s:%d]", env,
                    h->defGroup, ZEV_FILE, __LINE__);
    }
    return h->defGroup;
}

}  // namespace

bool Map() {
    if (g.a.base != nullptr) {
        if (__atomic_load_n(&g.a.h->state, __ATOMIC_ACQUIRE) == kAreaReady) return true;
        kolDebugerr("mailbox area has been removed; the process is no longer attached [%s:%d]", ZEV_FILE, __LINE__);
        Unmap();
    }
    if (!KernelUnitsPresent()) {
        kolDebugerr("mailbox layer: the program does not carry the mailbox kernel units [%s:%d]", ZEV_FILE, __LINE__);
        return false;
    }
    char path[512];
    if (KeyPath(path, sizeof path) != 0) {
        kolDebugerr("mailbox layer: WYN_DIR is not set [%s:%d]", ZEV_FILE, __LINE__);
        return false;
    }
    key_t key = ftok(path, kIdArea);
    if (key == -1) {
        kolDebugerr("ftok(%s, %d) failed: %s; no mailbox area (wynadmin -c) [%s:%d]", path, kIdArea, strerror(errno),
                    ZEV_FILE, __LINE__);
        return false;
    }
    int id = shmget(key, 0, 0);
    if (id < 0) {
        kolDebugerr("shmget(key=0x%x) failed: %s; no mailbox area (wynadmin -c) [%s:%d]", static_cast<unsigned>(key),
                    strerror(errno), ZEV_FILE, __LINE__);
        return false;
    }
    struct shmid_ds ds;
    if (shmctl(id, IPC_STAT, &ds) != 0) {
        kolDebugerr("shmctl(%d, IPC_STAT) failed: %s [%s:%d]", id, strerror(errno), ZEV_FILE, __LINE__);
        return false;
    }
    if (ds.shm_perm.uid != geteuid() || (ds.shm_perm.mode & 077) != 0) {
        kolDebugerr("mailbox area %d refused: owned by uid %u with mode %o, not by this user with 0600 [%s:%d]", id,
                    static_cast<unsigned>(ds.shm_perm.uid), static_cast<unsigned>(ds.shm_perm.mode & 0777), ZEV_FILE,
                    __LINE__);
        return false;
    }
    void *p = shmat(id, nullptr, 0);
    if (p == reinterpret_cast<void *>(-1)) {
        kolDebugerr("shmat(%d) failed: %s [%s:%d]", id, strerror(errno), ZEV_FILE, __LINE__);
        return false;
    }
    const char *why = Unusable(static_cast<const char *>(p), ds.shm_segsz);
    if (why != nullptr) {
        kolDebugerr("mailbox area %d refused: %s [%s:%d]", id, why, ZEV_FILE, __LINE__);
        shmdt(p);
        return false;
    }
    g.a = ViewOf(static_cast<char *>(p));
    g.group = GroupOf(g.a.h);
    memset(g.cache, 0, sizeof g.cache);
    pgPubDsc = g.a.pub;
    pgMbHead = g.a.mb;
    pgProcHead = g.a.proc;
    igBusId = static_cast<short>(g.a.h->nodeId);
    return true;
}

void Unmap() {
    if (g.a.base == nullptr) return;
    if (g.slot != kNone16) {
        // The segment stays attached until shmdt, so the life lock can still leave the robust list.
        Slot &s = g.a.slot[g.slot];
        __atomic_store_n(&s.state, kSlotFree, __ATOMIC_RELEASE);
        pthread_mutex_unlock(&s.life);
    }
    g.attached = 0;
    g.slot = g.mbIdx = g.procPosi = kNone16;
    shmdt(g.a.base);
    g.a = Area{};
    pgPubDsc = nullptr;
    pgMbHead = nullptr;
    pgProcHead = nullptr;
}

}  // namespace wyn

using namespace wyn;

extern "C" int Wyn_Area_Create(const char *sFileName) {
    try {
        if (!KernelUnitsPresent()) {
            kolDebugerr("mailbox area: the program does not carry the mailbox kernel units [%s:%d]", ZEV_FILE, __LINE__);
            return WYN_EFAIL;
        }
        if (!PlainName(sFileName)) {
            kolDebugerr("mailbox area: server file name [%s] must be a plain name under $WYN_DIR/etc [%s:%d]",
                        sFileName != nullptr ? sFileName : "", ZEV_FILE, __LINE__);
            return WYN_EARG;
        }
        char path[512];
        if (KeyPath(path, sizeof path) != 0) {
            kolDebugerr("mailbox area: WYN_DIR is not set [%s:%d]", ZEV_FILE, __LINE__);
            return WYN_EFAIL;
        }
        Init();
        if (Wyn_SrvCfg_Load(sFileName, &shacfg, &mailboxcfg) != 1) {
            kolDebugerr("mailbox area: cannot read server file %s/etc/%s [%s:%d]", getenv("WYN_DIR"), sFileName, ZEV_FILE,
                        __LINE__);
            return WYN_EFAIL;
        }
        Plan plan;
        if (!MakePlan(plan)) return WYN_EARG;
        Layout l = ComputeLayout(plan.nMb, plan.nProc, plan.nMail, plan.nBlocks, plan.blockSize);

        if (MakeKeyFile(path) != 0) {
            kolDebugerr("mailbox area: cannot make key file %s: %s [%s:%d]", path, strerror(errno), ZEV_FILE, __LINE__);
            return WYN_EFAIL;
        }
        key_t kArea = ftok(path, kIdArea), kPub = ftok(path, kIdPubSem), kMail = ftok(path, kIdMailSem);
        if (kArea == -1 || kPub == -1 || kMail == -1) {
            kolDebugerr("ftok(%s) failed: %s [%s:%d]", path, strerror(errno), ZEV_FILE, __LINE__);
            return WYN_EFAIL;
        }
        int shmId = shmget(kArea, l.total, IPC_CREAT | IPC_EXCL | 0600);
        if (shmId < 0) {
            int e = errno;
            kolDebugerr("shmget(key=0x%x, size=%llu, 0600) failed: %s%s [%s:%d]", static_cast<unsigned>(kArea),
                        static_cast<unsigned long long>(l.total), strerror(e),
                        e == EEXIST ? "; the node's mailbox area exists (wynadmin -d removes it)" : "", ZEV_FILE,
                        __LINE__);
            return e == EEXIST ? WYN_EBUSY : WYN_EFAIL;
        }
        int sems[2] = {-1, -1};
        key_t semKeys[2] = {kPub, kMail};
        bool ok = true;
        for (int i = 0; i < 2 && ok; ++i) {
            sems[i] = semget(semKeys[i], 1, IPC_CREAT | IPC_EXCL | 0600);
            if (sems[i] < 0 || semctl(sems[i], 0, SETVAL, 1) != 0) {
                kolDebugerr("semget(key=0x%x, 1, 0600) failed: %s [%s:%d]", static_cast<unsigned>(semKeys[i]),
                            strerror(errno), ZEV_FILE, __LINE__);
                ok = false;
            }
        }
        void *p = ok ? shmat(shmId, nullptr, 0) : reinterpret_cast<void *>(-1);
        if (ok && p == reinterpret_cast<void *>(-1)) {
            kolDebugerr("shmat(%d) failed: %s [%s:%d]", shmId, strerror(errno), ZEV_FILE, __LINE__);
            ok = false;
        }
        if (ok) {
            ok = Format(static_cast<char *>(p), shmId, sems[0], sems[1], plan, l);
            shmdt(p);
        }
        if (!ok) {
            for (int s : sems)
                if (s >= 0) semctl(s, 0, IPC_RMID);
            shmctl(shmId, IPC_RMID, nullptr);
            return WYN_EFAIL;
        }
        kolDebug("mailbox area %d made: %u mailboxes, %u processes, %u mails, %u blocks of %u bytes [%s:%d]",
                 shmId, static_cast<unsigned>(plan.rows.size()), plan.nProc, plan.nMail, plan.nBlocks, plan.blockSize,
                 ZEV_FILE, __LINE__);
        return WYN_OK;
    } catch (...) {
        kolDebugerr("mailbox area: out of memory [%s:%d]", ZEV_FILE, __LINE__);
        return WYN_EFAIL;
    }
}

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
