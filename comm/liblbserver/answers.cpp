// answers.cpp - the delivered-answer records of the front servers (answers.h).
//
// A place's owner and state are one 64-bit word (the owner its low half, the state its high half: the
// two fields' bytes on this little-endian machine), read and changed in one atomic step. A place is
// claimed by one compare-and-swap of the word (free to the server's pid, state 0), filled, and only
// then marked whole (with release order); the sweep reads the word with acquire order before anything
// else of the place. Clearing sets the whole word back to 0. So a place the sweep finds whole is
// whole, and a place with an owner but not whole is being made or cleared, by a process that lives,
// or was left so by one that has ended (taken back). A sweep takes a dead owner's record by one
// compare-and-swap to its own pid and, in the state, its own start: no moment shows the one without
// the other, so a sweep that dies holding a record is known dead whoever gets its pid.
#include "answers.h"

#include "frontsrv.h"
#include "kolmem.h"
#include "kolsys.h"
#include "lbserver.h"
#include "rules.h"
#include "wyn.h"
#include "zevplat.h"

#include <bit>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace lbserver {
namespace {

constexpr char kAnswerMagic[8] = "ZEVANS1";
constexpr uint32_t kRecordWhole = 1;          // a server's whole record (or a sweep's of an older build)
constexpr uint32_t kSweptBit = 0x80000000u;   // a sweep's: this bit and the low 31 bits of its start
constexpr uint32_t kStartBits = 0x7fffffffu;
constexpr long kFullLogSeconds = 60;

// The owner and state of a place as one word.
static_assert(std::endian::native == std::endian::little, "owner and state are one word, the owner its low half");
static_assert(offsetof(AnswerSlot, owner) == 0 && offsetof(AnswerSlot, state) == 4 && sizeof(AnswerSlot) % 8 == 0 &&
                  offsetof(AnswerTable, slot) % 8 == 0,
              "every place's owner and state are one aligned word");
using Word = uint64_t __attribute__((may_alias));
Word *WordOf(AnswerSlot &s) { return reinterpret_cast<Word *>(&s.owner); }
uint64_t Pack(int32_t owner, uint32_t state) {
    return static_cast<uint64_t>(static_cast<uint32_t>(owner)) | static_cast<uint64_t>(state) << 32;
}
int32_t OwnerOf(uint64_t w) { return static_cast<int32_t>(static_cast<uint32_t>(w)); }
uint32_t StateOf(uint64_t w) { return static_cast<uint32_t>(w >> 32); }
uint64_t Load(AnswerSlot &s) { return __atomic_load_n(WordOf(s), __ATOMIC_ACQUIRE); }
bool Swap(AnswerSlot &s, uint64_t from, uint64_t to) {
    return __atomic_compare_exchange_n(WordOf(s), &from, to, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED);
}
void Free(AnswerSlot &s) { __atomic_store_n(WordOf(s), uint64_t{0}, __ATOMIC_RELEASE); }

AnswerTable *g_table = nullptr;

std::string TableFile() {
    const char *dir = getenv("ZEV_DIR");
    return dir == nullptr ? std::string() : std::string(dir) + "/etc/BalComm/shmAnswers";
}

// This process: its pid and its start, found once per process (a forked child forgets its parent's,
// pthread_atfork): a record costs a server no system call.
struct Self {
    pid_t pid = 0;
    int64_t start = 0;
};
Self g_self;
void ForgetSelf() { g_self = Self{}; }
const Self &Me() {
    static const bool registered = pthread_atfork(nullptr, nullptr, ForgetSelf) == 0;
    (void)registered;
    if (g_self.pid == 0) {
        g_self.pid = getpid();
        g_self.start = ProcessStart(g_self.pid);
    }
    return g_self;
}

// Whether process pid lives, and is the one that started at start (0: any).
bool Alive(pid_t pid, int64_t start) {
    if (pid <= 0) return false;
    int64_t s = ProcessStart(pid);
    return s != 0 && (start == 0 || s == start);
}

// This process as a sweep's owner and state.
uint64_t SweepWord() {
    return Pack(-static_cast<int32_t>(Me().pid), kSweptBit | (static_cast<uint32_t>(Me().start) & kStartBits));
}

// Whether the owner of a whole record (word w of place s) lives: a server, or a sweep, by its pid and
// its start; a sweep of an older build by its pid alone.
bool OwnerAlive(const AnswerSlot &s, uint64_t w) {
    const int32_t owner = OwnerOf(w);
    const uint32_t state = StateOf(w);
    if (owner > 0) return Alive(owner, s.start);
    if ((state & kSweptBit) == 0) return Alive(-owner, 0);
    const int64_t start = ProcessStart(-owner);
    return start != 0 && (static_cast<uint32_t>(start) & kStartBits) == (state & kStartBits);
}

// Whether a swept port of the port table has mailbox mq.
bool SweptMailbox(short mq) {
    if (ptrBalPortStruct == nullptr) return true;  // no table to tell: kept
    for (int i = 0, n = PortRows(*ptrBalPortStruct); i < n; ++i) {
        const BalPortCfg &p = ptrBalPortStruct->PortCfg[i];
        if (p.mq_id == mq && Bal_Port_Swept(&p) != 0) return true;
    }
    return false;
}

}  // namespace

int64_t ProcessStart(pid_t pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE *f = fopen(path, "re");
    if (f == nullptr) return 0;
    char buf[1024];
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = '\0';
    // "pid (comm) state ppid ... starttime(22) ...": comm may hold anything, so from its last ')'.
    const char *p = strrchr(buf, ')');
    if (p == nullptr || p[1] != ' ') return 0;
    p += 2;
    if (*p == 'Z' || *p == 'X' || *p == 'x') return 0;
    for (int field = 3; field < 22; ++field) {
        p = strchr(p, ' ');
        if (p == nullptr) return 0;
        ++p;
    }
    return strtoll(p, nullptr, 10) + 1;  // never 0 for a live process
}

char *MapNodeFile(const std::string &path, size_t size, const char *text, int line) {
    if (path.empty()) {
        kolDebugerrAt(ZEV_FILE, line, "%s[%s] ZEV_DIR is not set", text, strerror(ENOENT));
        errno = ENOENT;
        return nullptr;
    }
    const int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = open(path.c_str(), flags);
    if (fd < 0 && errno == ENOENT) {  // made whole and 0600 by CreateMmapShm, then checked as any other
        char *made = CreateMmapShm(path.c_str(), nullptr, size);
        if (made != nullptr) munmap(made, size);
        fd = open(path.c_str(), flags);
    }
    if (fd < 0) {
        const int err = errno;
        kolDebugerrAt(ZEV_FILE, line, "%s[%s] %s", text, strerror(err), path.c_str());
        errno = err;
        return nullptr;
    }
    char why[160];
    if (ZevOwnFile(fd, why, sizeof why) == 0) {
        close(fd);
        kolDebugerrAt(ZEV_FILE, line, "%s[%s] %s refused: %s", text, strerror(EPERM), path.c_str(), why);
        errno = EPERM;
        return nullptr;
    }
    // Through the descriptor checked: a file put at the path meanwhile is not the one mapped.
    const std::string checked = "/proc/self/fd/" + std::to_string(fd);
    char *p = CreateMmapShm(checked.c_str(), nullptr, size);
    const int err = errno;
    close(fd);
    if (p == nullptr) {
        kolDebugerrAt(ZEV_FILE, line, "%s[%s] %s", text, strerror(err), path.c_str());
        errno = err;
    }
    return p;
}

int MapAnswerTable(const char *text, int line) {
    UnmapAnswerTable();
    std::string path = TableFile();
    char *p = MapNodeFile(path, sizeof(AnswerTable), text, line);
    if (p == nullptr) return -1;
    auto *t = reinterpret_cast<AnswerTable *>(p);
    static const char zero[sizeof t->magic] = {};
    if (memcmp(t->magic, zero, sizeof zero) == 0 && t->slots == 0) {  // made just now: zero-filled
        t->slots = kAnswerSlots;
        memcpy(t->magic, kAnswerMagic, sizeof kAnswerMagic);
    }
    if (memcmp(t->magic, kAnswerMagic, sizeof kAnswerMagic) != 0 || t->slots != kAnswerSlots) {
        kolDebugerrAt(ZEV_FILE, line, "%s[%s] %s is not a table of %d answer records of this version", text,
                      strerror(EINVAL), path.c_str(), kAnswerSlots);
        munmap(p, sizeof(AnswerTable));
        errno = EINVAL;
        return -1;
    }
    g_table = t;
    return 0;
}

void UnmapAnswerTable() {
    if (g_table != nullptr) munmap(g_table, sizeof(AnswerTable));
    g_table = nullptr;
}

AnswerTable *Answers() { return g_table; }

bool DeliveredAnswer::Make(short mq, short pri, short cls, int type, const char *notice) {
    Clear();
    AnswerTable *t = g_table;
    if (t == nullptr) return false;
    const pid_t me = Me().pid;
    // From the place the process's pid falls on: a worker takes the same place request after request
    // (it frees it each time), so it touches one page of the table, not a new one each request (every
    // first write of a process to a page of the mapped file is a page fault the file system serves).
    const uint32_t first = (static_cast<uint32_t>(me) * 2654435761u) % kAnswerSlots;
    for (uint32_t k = 0; k < kAnswerSlots; ++k) {
        const int i = static_cast<int>((first + k) % kAnswerSlots);
        AnswerSlot &s = t->slot[i];
        const uint64_t w = __atomic_load_n(WordOf(s), __ATOMIC_RELAXED);
        if (OwnerOf(w) != 0 || !Swap(s, w, Pack(me, 0))) continue;
        s.start = Me().start;
        s.since = ZevClockNow();
        s.mq = mq;
        s.to = reinterpret_cast<const MSGHEAD *>(notice)->iDestMQ;
        s.pri = pri;
        s.cls = cls;
        s.type = type;
        memcpy(s.notice, notice, iMSGHEADLEN);
        __atomic_store_n(&s.handing, 0u, __ATOMIC_RELAXED);
        __atomic_store_n(WordOf(s), Pack(me, kRecordWhole), __ATOMIC_RELEASE);
        slot_ = i;
        return true;
    }
    static long logged = 0;
    const long now = ZevClockNow();
    if (now - logged >= kFullLogSeconds) {
        logged = now;
        KOL_DEBUGERR("送达记录表[%d]条已满: 交易[%d]的应答已写给设备, 无记录 (若本进程此时终止, 将被报告为未送达)",
                     kAnswerSlots, type);
    }
    return false;
}

int DeliveredAnswer::HandIn(const char *msg, int len, short to, short pri, short cls, int type) {
    if (slot_ < 0 || g_table == nullptr) return Wyn_Write_Ack(msg, len, to, pri, cls, type);
    AnswerSlot &s = g_table->slot[slot_];
    sigset_t all, before;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &before);
    __atomic_store_n(&s.handing, 1u, __ATOMIC_SEQ_CST);
    const int rc = Wyn_Write_Ack(msg, len, to, pri, cls, type);
    if (rc == 0) {
        if (ZEV_FAULT("front-notice-handed") != 0) raise(SIGSTOP);  // a kill point, for the tests
        Clear();
    } else {
        __atomic_store_n(&s.handing, 0u, __ATOMIC_SEQ_CST);
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return rc;
}

void DeliveredAnswer::Clear() {
    if (slot_ < 0 || g_table == nullptr) {
        slot_ = -1;
        return;
    }
    AnswerSlot &s = g_table->slot[slot_];
    slot_ = -1;
    if (OwnerOf(Load(s)) == Me().pid) Free(s);
}

PortRecords TakeRecords(short mq) {
    PortRecords r;
    AnswerTable *t = g_table;
    if (t == nullptr) return r;
    const uint64_t mine = SweepWord();
    const int32_t me = OwnerOf(mine);
    for (int i = 0; i < kAnswerSlots; ++i) {
        AnswerSlot &s = t->slot[i];
        const uint64_t w = Load(s);
        const int32_t owner = OwnerOf(w);
        const uint32_t state = StateOf(w);
        if (owner == 0) continue;
        const pid_t pid = owner > 0 ? owner : -owner;
        if (state != kRecordWhole && (state & kSweptBit) == 0) {  // being made or cleared: free again once
            if (owner != me && !Alive(pid, 0) && Swap(s, w, 0))     // its process has ended
                KOL_DEBUGERR("送达记录[%d]: 进程[%d]终止时未写完或未清除, 已收回", i, static_cast<int>(pid));
            continue;
        }
        // This sweep's own, or one an older build's sweep with this pid took.
        if (w == mine || (owner == me && state == kRecordWhole)) {
            if (s.mq == mq && (w == mine || Swap(s, w, mine))) r.taken.push_back(i);
            continue;
        }
        if (OwnerAlive(s, w)) {
            if (s.mq == mq) r.live.insert(s.type);
            continue;
        }
        if (s.mq != mq) {
            if (!SweptMailbox(s.mq) && Swap(s, w, mine)) {
                KOL_DEBUGERR("送达记录[%d]: 端口队列[%d]已不是同步端口, 交易[%d]的送达通知无人发送, 已丢弃", i, s.mq,
                             s.type);
                Free(s);
            }
            continue;
        }
        if (Swap(s, w, mine)) r.taken.push_back(i);
    }
    return r;
}

void FreeRecord(int slot) {
    if (g_table == nullptr || slot < 0 || slot >= kAnswerSlots) return;
    AnswerSlot &s = g_table->slot[slot];
    if (Load(s) == SweepWord()) Free(s);
}

}  // namespace lbserver
