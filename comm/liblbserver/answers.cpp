// answers.cpp - the delivered-answer records of the front servers (answers.h).
//
// A place is claimed by one compare-and-swap of its owner word (0 to the server's pid), filled, and
// only then marked whole (state, with release order); the sweep reads the state with acquire order
// before anything else of the place. Clearing goes the other way round: the state first, then the
// owner. So a place the sweep finds whole is whole, and a place with an owner but not whole is being
// made or cleared, by a process that lives, or was left so by one that has ended (taken back).
#include "answers.h"

#include "frontsrv.h"
#include "kolmem.h"
#include "kolsys.h"
#include "lbserver.h"
#include "rules.h"
#include "zevplat.h"

#include <cerrno>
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
constexpr uint32_t kRecordWhole = 1;
constexpr long kFullLogSeconds = 60;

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

int32_t Owner(const AnswerSlot &s) { return __atomic_load_n(&s.owner, __ATOMIC_ACQUIRE); }
bool Whole(const AnswerSlot &s) { return __atomic_load_n(&s.state, __ATOMIC_ACQUIRE) == kRecordWhole; }
bool TakeOwner(AnswerSlot &s, int32_t from, int32_t to) {
    return __atomic_compare_exchange_n(&s.owner, &from, to, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED);
}
void Free(AnswerSlot &s) {
    __atomic_store_n(&s.state, 0u, __ATOMIC_RELEASE);
    __atomic_store_n(&s.owner, 0, __ATOMIC_RELEASE);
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
        if (__atomic_load_n(&s.owner, __ATOMIC_RELAXED) != 0 || !TakeOwner(s, 0, me)) continue;
        s.start = Me().start;
        s.since = ZevClockNow();
        s.mq = mq;
        s.to = reinterpret_cast<const MSGHEAD *>(notice)->iDestMQ;
        s.pri = pri;
        s.cls = cls;
        s.type = type;
        memcpy(s.notice, notice, iMSGHEADLEN);
        __atomic_store_n(&s.state, kRecordWhole, __ATOMIC_RELEASE);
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

void DeliveredAnswer::Clear() {
    if (slot_ < 0 || g_table == nullptr) {
        slot_ = -1;
        return;
    }
    AnswerSlot &s = g_table->slot[slot_];
    slot_ = -1;
    if (Owner(s) == Me().pid) Free(s);
}

PortRecords TakeRecords(short mq) {
    PortRecords r;
    AnswerTable *t = g_table;
    if (t == nullptr) return r;
    const int32_t me = -static_cast<int32_t>(Me().pid);
    for (int i = 0; i < kAnswerSlots; ++i) {
        AnswerSlot &s = t->slot[i];
        const int32_t owner = Owner(s);
        if (owner == 0) continue;
        const pid_t pid = owner > 0 ? owner : -owner;
        if (!Whole(s)) {  // being made or cleared: by a process that has ended, it is free again
            if (owner != me && !Alive(pid, 0) && TakeOwner(s, owner, 0))
                KOL_DEBUGERR("送达记录[%d]: 进程[%d]终止时未写完或未清除, 已收回", i, static_cast<int>(pid));
            continue;
        }
        if (owner == me) {
            if (s.mq == mq) r.taken.push_back(i);
            continue;
        }
        if (Alive(pid, owner > 0 ? s.start : 0)) {
            if (s.mq == mq) r.live.insert(s.type);
            continue;
        }
        if (s.mq != mq) {
            if (!SweptMailbox(s.mq) && TakeOwner(s, owner, me)) {
                KOL_DEBUGERR("送达记录[%d]: 端口队列[%d]已不是同步端口, 交易[%d]的送达通知无人发送, 已丢弃", i, s.mq,
                             s.type);
                Free(s);
            }
            continue;
        }
        if (TakeOwner(s, owner, me)) r.taken.push_back(i);
    }
    return r;
}

void FreeRecord(int slot) {
    if (g_table == nullptr || slot < 0 || slot >= kAnswerSlots) return;
    AnswerSlot &s = g_table->slot[slot];
    if (Owner(s) == -static_cast<int32_t>(Me().pid)) Free(s);
}

}  // namespace lbserver
