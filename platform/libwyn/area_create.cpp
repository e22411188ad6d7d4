// Creating the mailbox area (wynadmin -c): the server file's counts checked into a plan, the segment
// and its two semaphores made, every table formatted and the file's mailboxes made through the kernel
// units' WriteMbDsc. Anything that fails removes what was made (area.cpp tells the layout).
#include "wynint.h"

#include "kolsys.h"
#include "zevplat.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>
#include <vector>

namespace wyn {

namespace {

// The name is later read from beneath $WYN_DIR/etc, so a slash or a ".." anywhere in it is
// refused, and "a..b" fails along with "../a". Null and empty names fail before either search
// runs.
bool PlainName(const char *name) {
    return name != nullptr && *name != '\0' && strchr(name, '/') == nullptr && strstr(name, "..") == nullptr;
}

// What the server file asks for, checked.
struct Plan {
    // The counts have already been narrowed to the width of the area head's fields. nMb covers the
    // rows of the file plus the TmpMbNum spare descriptors, so it can exceed rows.size().
    uint32_t nMb = 0, nProc = 0, nMail = 0, nBlocks = 0, blockSize = 0;
    uint16_t nodeId = 0, defGroup = 0;
    int64_t logNum = 0;
    // Borrowed pointers into the mailboxcfg list. The list must stay loaded and unchanged until
    // Format has gone through them.
    std::vector<MAILBOXCFG *> rows;
};

// The result is false in every case, so a check can log and leave MakePlan in one return
// statement.
bool Refuse(const char *what, const char *value) {
    KOL_DEBUGERR("mailbox area: server file: %s [%s]", what, value);
    return false;
}

// Works on shacfg and mailboxcfg, which must be loaded first, and makes nothing in the system, so
// a refusal leaves nothing to undo. After a refusal p may be partly filled and must not be used.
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
    // The division drops a remainder too small for a block: 100 KB in blocks of 32768 bytes gives
    // 102400 / 32768 = 3 blocks, and 4096 bytes of the request are not used.
    uint64_t nBlocks = storeKb * 1024 / blockSize;
    // Tested on whole blocks, not on the kilobytes asked for: 33 KB in blocks of 20000 bytes
    // yields one block, which cannot hold the largest message although 33792 bytes were requested.
    if (nBlocks * blockSize < WYN_MAXMSG) return Refuse("MailShmSize must hold a 32767-byte message", shacfg.MailShmNum);
    // Block numbers are 32-bit links and the count itself serves as the end mark of a chain, so
    // the count must fit in 32 bits too.
    if (nBlocks >= 0xFFFFFFFFu) return Refuse("MailShmSize holds too many blocks", shacfg.MailShmNum);

    // mailboxcfg is only the list's anchor; the rows start at its next pointer.
    for (MAILBOXCFG *r = mailboxcfg.next; r != nullptr; r = r->next) p.rows.push_back(r);
    if (p.rows.empty()) return Refuse("[MAILBOXCFG] holds no mailbox", "");
    // Ten rows with a TmpMbNum of 5 need 15 descriptors, and it is this sum that has to stay
    // within the limit.
    if (p.rows.size() + tmpMb > kMaxMb) return Refuse("too many mailboxes", shacfg.TmpMbNum);
    for (size_t i = 0; i < p.rows.size(); ++i) {
        const MAILBOXCFG *r = p.rows[i];
        uint64_t id, grp, max, tmo, die;
        if (!ParseNum(r->MailBoxId, 65535, &id) || id == 0) return Refuse("MailBoxId must be 1 to 65535", r->MailBoxId);
        if (!ParseNum(r->MbGrpId, 65535, &grp)) return Refuse("MbGrpId must be 0 to 65535", r->MbGrpId);
        // Each mailbox is held to the area's total on its own. The limits are not added up, so
        // several mailboxes may together allow more mails than there are descriptors.
        if (!ParseNum(r->MaxMail, maxMail, &max) || max == 0)
            return Refuse("a mailbox's MaxMail must be 1 to the MaxMail of [SHARECFG]", r->MaxMail);
        if (!ParseNum(r->MailTimeOut, 999999, &tmo)) return Refuse("MailTimeOut must be a number", r->MailTimeOut);
        if (!ParseNum(r->DieMqId, 65535, &die)) return Refuse("DieMqId must be 0 to 65535", r->DieMqId);
        if (r->MailBoxName[0] == '\0') return Refuse("MailBoxName is empty", r->MailBoxId);
        for (size_t j = 0; j < i; ++j) {
            // A mailbox is identified by number and group together, so the same number may appear
            // again in another group.
            if (strcmp(p.rows[j]->MailBoxId, r->MailBoxId) == 0 && strcmp(p.rows[j]->MbGrpId, r->MbGrpId) == 0)
                return Refuse("mailbox listed twice in its group", r->MailBoxId);
        }
        // The first row of the file decides the area's default group, so reordering rows can
        // change it.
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
    // The sum is made in 64 bits, so it cannot wrap before the comparison. The bound also keeps
    // the table offsets within the signed 32-bit fields that Format fills in the public
    // descriptor.
    if (ComputeLayout(p.nMb, p.nProc, p.nMail, p.nBlocks, p.blockSize).total > kMaxArea)
        return Refuse("the area would exceed 2 GiB; lower MailShmSize or MaxMail", shacfg.MailShmNum);
    return true;
}

// The shared attribute lets processes lock a mutex that lies in the segment. The robust one makes
// the next taker get EOWNERDEAD when a holder dies; without it that taker would wait forever.
void InitRobust(pthread_mutex_t *m) {
    pthread_mutexattr_t at;
    pthread_mutexattr_init(&at);
    pthread_mutexattr_setpshared(&at, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&at, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(m, &at);
    pthread_mutexattr_destroy(&at);
}

// Fills a new area: every table formatted, the mailboxes of the server file made through WriteMbDsc.
bool Format(char *base, int shmId, int pubSem, int mailSem, const Plan &p, const Layout &l) {
    // The kernel hands out a new segment filled with zeros, so fields not set below start at 0.
    auto *h = reinterpret_cast<AreaHead *>(base);
    memcpy(h->magic, kMagic, sizeof h->magic);
    h->version = kVersion;
    h->headSize = sizeof(AreaHead);
    h->areaSize = l.total;
    // The segment can be found by its key from the moment it exists, so this state makes Unusable
    // turn away a process that maps it before the tables are ready.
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
    // nProc is one past the last descriptor and stands for the end of a list: no process
    // descriptor is in use yet, while the free list starts at 0.
    pub->iFstUsdProc = p.nProc;
    pub->iLogNum = p.logNum;

    for (uint32_t i = 0; i < p.nProc; ++i) {
        a.proc[i].iSeriNo = static_cast<int32_t>(i);
        // Chains all descriptors into the free list. The last link equals nProc, the end mark,
        // which fits in 16 bits because MaxApp is at most 65534.
        a.proc[i].iNextPosi = static_cast<uint16_t>(i + 1);
        Slot &s = a.slot[i];
        InitRobust(&s.life);
        s.state = kSlotFree;
        s.mbIdx = s.procPosi = s.wnext = s.wprev = kNone16;
    }
    for (uint32_t i = 0; i < p.nMb; ++i) {
        InitRobust(&a.box[i].lock);
        // An index of nMail names no mail, so head and tail both holding it means an empty queue.
        // Zero would not do, as it is a valid mail.
        a.box[i].head = a.box[i].tail = p.nMail;
        a.box[i].waitHead = kNone16;
    }
    // With three mails the links become 1, 2 and 3, where 3 is the end mark. The block links on
    // the next line follow the same scheme.
    for (uint32_t i = 0; i < p.nMail; ++i) a.mail[i].iNextMail = i + 1;
    for (uint32_t i = 0; i < p.nBlocks; ++i) a.next[i] = i + 1;

    // WriteMbDsc gets no area argument and finds its tables through these globals, so they must
    // point into the new area before the first call.
    pgPubDsc = a.pub;
    pgMbHead = a.mb;
    pgProcHead = a.proc;
    bool ok = true;
    for (MAILBOXCFG *r : p.rows) {
        unsigned short idx = 0;
        // The returned index is checked as well as the result code, so a descriptor outside the
        // table counts as a failure.
        if (WriteMbDsc(r, &idx) != MBOX_DONE || idx >= p.nMb) {
            KOL_DEBUGERR("mailbox area: mailbox [%s] could not be made", r->MailBoxId);
            ok = false;
            break;
        }
    }
    // The caller detaches the segment right after Format, on success or failure, so the globals
    // must not keep pointing into it.
    pgPubDsc = nullptr;
    pgMbHead = nullptr;
    pgProcHead = nullptr;
    // Must stay the last write: the release order pairs with the acquire load in Unusable, so a
    // process that sees the ready state also sees the finished tables.
    if (ok) __atomic_store_n(&h->state, kAreaReady, __ATOMIC_RELEASE);
    return ok;
}

// ftok needs an existing file and derives the key from its identity. A file already there is
// therefore kept, since a replaced one could give another key and hide an existing area.
int MakeKeyFile(const char *path) {
    if (access(path, F_OK) == 0) return 0;
    std::string dir(path);
    dir.resize(dir.rfind('/'));
    if (mkdir_p(dir.c_str()) != 0) return -1;
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
    // Another process may create the file between the access test and this open; its file serves
    // just as well.
    if (fd < 0) return errno == EEXIST ? 0 : -1;
    ssize_t n = write(fd, "wyn\n", 4);
    close(fd);
    return n == 4 ? 0 : -1;
}

}  // namespace

}  // namespace wyn

using namespace wyn;

// Everything that can be refused is checked before the segment is made, and from then on each
// failure goes through the one cleanup block. Exceptions end here because callers may be C code.
extern "C" int Wyn_Area_Create(const char *sFileName) {
    try {
        if (!KernelUnitsPresent()) {
            KOL_DEBUGERR("mailbox area: the program does not carry the mailbox kernel units");
            return WYN_EFAIL;
        }
        if (!PlainName(sFileName)) {
            KOL_DEBUGERR("mailbox area: server file name [%s] must be a plain name under $WYN_DIR/etc",
                         sFileName != nullptr ? sFileName : "");
            return WYN_EARG;
        }
        char path[512];
        if (KeyPath(path, sizeof path) != 0) {
            KOL_DEBUGERR("mailbox area: WYN_DIR is not set");
            return WYN_EFAIL;
        }
        Init();
        if (Wyn_SrvCfg_Load(sFileName, &shacfg, &mailboxcfg) != 1) {
            KOL_DEBUGERR("mailbox area: cannot read server file %s/etc/%s", getenv("WYN_DIR"), sFileName);
            return WYN_EFAIL;
        }
        Plan plan;
        if (!MakePlan(plan)) return WYN_EARG;
        Layout l = ComputeLayout(plan.nMb, plan.nProc, plan.nMail, plan.nBlocks, plan.blockSize);

        if (MakeKeyFile(path) != 0) {
            KOL_DEBUGERR("mailbox area: cannot make key file %s: %s", path, strerror(errno));
            return WYN_EFAIL;
        }
        key_t kArea = ftok(path, kIdArea), kPub = ftok(path, kIdPubSem), kMail = ftok(path, kIdMailSem);
        if (kArea == -1 || kPub == -1 || kMail == -1) {
            KOL_DEBUGERR("ftok(%s) failed: %s", path, strerror(errno));
            return WYN_EFAIL;
        }
        // IPC_EXCL lets a single creator win. The loser returns before it touches the semaphores,
        // so it cannot remove those of an existing area.
        int shmId = shmget(kArea, l.total, IPC_CREAT | IPC_EXCL | 0600);
        if (shmId < 0) {
            int e = errno;
            KOL_DEBUGERR("shmget(key=0x%x, size=%llu, 0600) failed: %s%s", static_cast<unsigned>(kArea),
                         static_cast<unsigned long long>(l.total), strerror(e),
                         e == EEXIST ? "; the node's mailbox area exists (wynadmin -d removes it)" : "");
            return e == EEXIST ? WYN_EBUSY : WYN_EFAIL;
        }
        // An id of -1 marks a semaphore this call did not make, and the cleanup skips it.
        int sems[2] = {-1, -1};
        key_t semKeys[2] = {kPub, kMail};
        bool ok = true;
        for (int i = 0; i < 2 && ok; ++i) {
            sems[i] = semget(semKeys[i], 1, IPC_CREAT | IPC_EXCL | 0600);
            // A value of 1 leaves the semaphore free for its first taker; one left at 0 would
            // block it.
            if (sems[i] < 0 || semctl(sems[i], 0, SETVAL, 1) != 0) {
                KOL_DEBUGERR("semget(key=0x%x, 1, 0600) failed: %s", static_cast<unsigned>(semKeys[i]),
                             strerror(errno));
                ok = false;
            }
        }
        void *p = ok ? shmat(shmId, nullptr, 0) : reinterpret_cast<void *>(-1);
        if (ok && p == reinterpret_cast<void *>(-1)) {
            KOL_DEBUGERR("shmat(%d) failed: %s", shmId, strerror(errno));
            ok = false;
        }
        if (ok) {
            ok = Format(static_cast<char *>(p), shmId, sems[0], sems[1], plan, l);
            // Detaching does not remove the segment. The creator keeps no mapping and has to go
            // through Map like any other process.
            shmdt(p);
        }
        if (!ok) {
            for (int s : sems)
                if (s >= 0) semctl(s, 0, IPC_RMID);
            shmctl(shmId, IPC_RMID, nullptr);
            return WYN_EFAIL;
        }
        KOL_DEBUG("mailbox area %d made: %u mailboxes, %u processes, %u mails, %u blocks of %u bytes", shmId,
                  static_cast<unsigned>(plan.rows.size()), plan.nProc, plan.nMail, plan.nBlocks, plan.blockSize);
        return WYN_OK;
    } catch (...) {
        KOL_DEBUGERR("mailbox area: out of memory");
        return WYN_EFAIL;
    }
}
