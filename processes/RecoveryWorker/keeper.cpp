// The worker's processes: the scan process (the process started) forks the -p message processes
// itself and keeps them running.
//
// The message processes are forked before the scan process opens its database. Between its passes,
// at least once a second (KeepMessageProcesses), the scan process reaps those that ended and logs how
// each ended (its exit code or the signal that ended it, and the message it was handling then, if
// any). One that ended as it was told (exit code 0 after the command 410003, the number of SIGTERM or
// SIGINT after a stop signal) stays ended; any other is started again a second later, or, when it
// ended within kQuick of its start, twice as long after as the one before it (at most kMaxPause): a
// database that cannot be opened does not make the worker spin. The scan process closes its own
// database connection around each fork (a child forked while its parent holds a connection cannot
// open one of its own) and opens it again at once, or at its next look when that fails.
//
// Notes shared with the message processes (an anonymous shared mapping made before the first fork):
//   - one place per message process, in which it notes the message it is handling (the digest of its
//     bytes as read, its transaction, class and step) before it hands it to its handler, and clears
//     the note after: the scan process reads the place of a process that died;
//   - the messages that killed a process while it handled them (kKillers, the oldest giving way),
//     each with how many times, written by the scan process alone.
// A message process that is given a message again (Wyn_Redelivered: its reader died holding it) that
// has killed two processes while they handled it sets it aside instead of handling it: the message is
// written whole, as it was read, to "$ZEV_DIR/log/aside/<trnid>.<class>.<step>.<time>.<pid>" (0600;
// the folder is made 0700 when missing) and an error line names the transaction and the file. So a
// message whose handling kills its reader kills two, never every reader in turn, and stays for the
// operator.
#include "engineloop.h"
#include "workint.h"

#include "dbaccess.h"
#include "kol.h"
#include "wyn.h"
#include "zevplat.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr long kPause = 1000;      // ms from a process's end to its new start
constexpr long kQuick = 10000;     // ms: a process that ended sooner after its start waits longer
constexpr long kMaxPause = 16000;  // ms at most
constexpr int kKillers = 64;       // messages remembered that killed their reader
constexpr int kSetAside = 2;       // a message that killed this many readers is set aside

// What a message process is handling (busy) or handled last.
struct Place {
    std::atomic<uint32_t> busy;
    int32_t pid;
    std::atomic<uint64_t> digest;
    int32_t trnid;
    int16_t cls, step;
};

// A message that killed a process while it handled it.
struct Killer {
    std::atomic<uint64_t> digest;
    std::atomic<int32_t> deaths;
    int32_t trnid;
    int16_t cls, step;
};

// The notes: the killers, then one place per message process.
struct Notes {
    Killer killers[kKillers];
};

// The scan process's view of one message process.
struct Proc {
    pid_t pid = 0;     // 0: none running
    long started = 0;  // ms
    long due = 0;      // ms: when to start it (pid 0)
    long pause = kPause / 2;
};

Notes *g_notes = nullptr;    // made by the scan process before the first fork
std::vector<Proc> g_procs;   // the scan process's
int g_next_killer = 0;       // the scan process's: the entry the next new killer takes
bool g_db_closed = false;    // the scan process closed its connection for a fork and could not open it again
int g_place = -1;            // a message process's place
size_t g_place_count = 0;    // places in the notes
uint64_t g_read_digest = 0;  // a message process's: the digest of the message it read last

long NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

uint64_t Digest(const char *buf, int len) {
    uint64_t h = 0xcbf29ce484222325ULL;  // FNV-1a
    for (int i = 0; i < len; ++i) {
        h ^= static_cast<unsigned char>(buf[i]);
        h *= 0x100000001b3ULL;
    }
    return h;
}

Place *PlaceOf(size_t i) { return reinterpret_cast<Place *>(reinterpret_cast<char *>(g_notes) + sizeof(Notes)) + i; }
Place *MyPlace() { return g_notes != nullptr && g_place >= 0 ? PlaceOf(static_cast<size_t>(g_place)) : nullptr; }

std::string SignalText(int sig) {
    const char *abbrev = sigabbrev_np(sig);
    return "[" + std::to_string(sig) + "](" + (abbrev != nullptr ? std::string("SIG") + abbrev : std::string("?")) +
           ")";
}

// Counts a death of a process that was handling the message of digest.
void CountKiller(uint64_t digest) {
    for (Killer &k : g_notes->killers)
        if (k.deaths.load(std::memory_order_acquire) > 0 && k.digest.load(std::memory_order_relaxed) == digest) {
            k.deaths.fetch_add(1, std::memory_order_acq_rel);
            return;
        }
    Killer &k = g_notes->killers[g_next_killer];
    g_next_killer = (g_next_killer + 1) % kKillers;
    k.deaths.store(0, std::memory_order_release);  // no reader takes it for its former message meanwhile
    k.digest.store(digest, std::memory_order_release);
    k.deaths.store(1, std::memory_order_release);
}

// The message process of place i ended with status: logged, and its new start planned.
void Ended(size_t i, int status) {
    Proc &pr = g_procs[i];
    const long now = NowMs();
    const bool told = WIFEXITED(status) &&
                      (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == SIGTERM || WEXITSTATUS(status) == SIGINT);
    std::string what;
    if (g_notes != nullptr) {
        Place &p = *PlaceOf(i);
        if (p.busy.load(std::memory_order_acquire) != 0 && p.pid == pr.pid) {
            char text[128];
            snprintf(text, sizeof text, "在处理交易[%d]的报文(class %d, 步骤 %d)时", p.trnid, p.cls, p.step);
            what = text;
            // The death moves from the place to the killers: a reader that counts both meanwhile
            // counts it once or not at all, never twice.
            p.busy.store(0, std::memory_order_release);
            if (!told) CountKiller(p.digest.load(std::memory_order_relaxed));
        }
    }
    const std::string how = WIFSIGNALED(status) ? "被信号" + SignalText(WTERMSIG(status)) + "终止"
                                                : "已结束, 退出码[" + std::to_string(WEXITSTATUS(status)) + "]";
    if (told) {
        KOL_DEBUGERR("消息进程[%d]%s%s, 不再启动", pr.pid, what.c_str(), how.c_str());
        pr = Proc{};
        pr.due = -1;  // never
        return;
    }
    pr.pause = now - pr.started < kQuick ? std::min(pr.pause * 2, kMaxPause) : kPause;
    KOL_DEBUGERR("消息进程[%d]%s%s, %ld秒后重新启动", pr.pid, what.c_str(), how.c_str(), (pr.pause + 999) / 1000);
    pr.pid = 0;
    pr.due = now + pr.pause;
}

// Forks the message process of place i: it reads mailbox 11 and does not return here. false (logged)
// when the fork failed: it is tried again a second later.
bool Start(size_t i) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        KOL_DEBUGERR("worklog FORK() error=[%d][%s]", errno, strerror(errno));
        g_procs[i].due = NowMs() + kPause;
        return false;
    }
    if (pid == 0) {
        signal(SIGCHLD, SIG_IGN);  // as the program's rules have it: a message process forks nothing
        g_procs.clear();
        g_place = static_cast<int>(i);
        if (Place *p = MyPlace()) {
            p->busy.store(0, std::memory_order_relaxed);
            p->pid = getpid();
        }
        engineloop::DebugSuffix("_MsgDeal");
        ZEVWorkMsgDeal();  // does not return
        exit(0);
    }
    g_procs[i].pid = pid;
    g_procs[i].started = NowMs();
    return true;
}

std::string AsideDir() {
    const char *home = getenv("ZEV_DIR");
    return std::string(home != nullptr ? home : "") + "/log/aside";
}

// Writes the message to its file in the aside folder, whole or not at all; its path, or "" with why.
std::string WriteAside(const char *buf, int len, const MSGHEAD *h, std::string &why) {
    const std::string dir = AsideDir();
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        why = "mkdir(" + dir + ", 0700): " + strerror(errno);
        return "";
    }
    char name[128];
    snprintf(name, sizeof name, "/%d.%d.%d.%ld.%d", h->lTrnid, h->iMsgClass, h->Proc_step,
             static_cast<long>(time(nullptr)), static_cast<int>(getpid()));
    const std::string path = dir + name, tmp = path + ".tmp";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        why = "open(" + tmp + ", O_CREAT, 0600): " + strerror(errno);
        return "";
    }
    bool ok = ZevWriteAll(fd, buf, static_cast<size_t>(len)) == 0 && fsync(fd) == 0;
    if (!ok) why = "write(" + tmp + "): " + strerror(errno);
    close(fd);
    if (ok && rename(tmp.c_str(), path.c_str()) != 0) {
        why = "rename(" + tmp + ", " + path + "): " + strerror(errno);
        ok = false;
    }
    if (!ok) unlink(tmp.c_str());
    return ok ? path : "";
}

}  // namespace

namespace worklog {

void RunProcesses(int procs) {
    OpenDeliveredRecord();  // shared by every process forked below
    const size_t n = static_cast<size_t>(procs > 0 ? procs : 1);
    const size_t size = sizeof(Notes) + n * sizeof(Place);
    void *at = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED)  // the processes are kept all the same; a deadly message is not set aside
        KOL_DEBUGERR("mmap(%zu, MAP_SHARED|MAP_ANONYMOUS) failed: %s; 反复使消息进程终止的报文不能搁置", size,
                     strerror(errno));
    else
        g_notes = static_cast<Notes *>(at);  // zero: no note, no killer
    g_place_count = g_notes != nullptr ? n : 0;
    signal(SIGCHLD, SIG_DFL);  // reaped here, with how each ended
    engineloop::DebugSuffix("_MbDeal");
    g_procs.assign(n, Proc{});
    for (size_t i = 0; i < n; ++i) Start(i);
    ZEVWorkLogDeal();  // does not return
    exit(0);
}

void KeepMessageProcesses() {
    if (g_procs.empty()) return;
    int status = 0;
    for (pid_t pid; (pid = waitpid(-1, &status, WNOHANG)) > 0;)
        for (size_t i = 0; i < g_procs.size(); ++i)
            if (g_procs[i].pid == pid) Ended(i, status);
    const long now = NowMs();
    for (size_t i = 0; i < g_procs.size() && engineloop::StopSignal() == 0; ++i) {
        const Proc &p = g_procs[i];
        if (p.pid != 0 || p.due < 0 || p.due > now) continue;
        if (!g_db_closed) ZEVDbclose();
        g_db_closed = true;
        Start(i);
    }
    if (g_db_closed) {
        int rc = ZEVDbopen();
        if (rc == 0)
            g_db_closed = false;
        else
            KOL_DEBUGERR("worklog logdeal open database error,sqlcode=[%d]", rc);
    }
}

void NoteRead(const char *buf, int len) { g_read_digest = Digest(buf, len); }

bool SetAsideIfDeadly(const char *buf, int len) {
    const int again = g_notes != nullptr && len >= iMSGHEADLEN ? Wyn_Redelivered() : 0;
    if (again < kSetAside) return false;
    // The processes that died handling it: those the scan process has reaped, and those whose place
    // still says they were handling it (dead, as the mailbox gives it out again, and not reaped yet).
    int handled = 0;
    for (const Killer &k : g_notes->killers)
        if (k.digest.load(std::memory_order_acquire) == g_read_digest)
            handled += k.deaths.load(std::memory_order_acquire);
    for (size_t i = 0; i < g_place_count; ++i) {
        const Place &p = *PlaceOf(i);
        if (static_cast<int>(i) != g_place && p.busy.load(std::memory_order_acquire) != 0 &&
            p.digest.load(std::memory_order_relaxed) == g_read_digest)
            ++handled;
    }
    // Killed while handling it twice: the mailbox counts the deaths of those who held it, the notes
    // those who were handling it (a process may hold a message it keeps for later, and die of another).
    const int deaths = std::min(again, handled);
    if (deaths < kSetAside) return false;
    const MSGHEAD *h = Head(buf);
    std::string why, path = WriteAside(buf, len, h, why);
    if (!path.empty())
        KOL_DEBUGERR("交易[%d]的报文(class %d, 步骤 %d)已使%d个消息进程终止, 不再处理, 存放在[%s]", h->lTrnid,
                     h->iMsgClass, h->Proc_step, deaths, path.c_str());
    else
        KOL_DEBUGERR("交易[%d]的报文(class %d, 步骤 %d)已使%d个消息进程终止, 不再处理; 未能存放(%s), 报文丢弃",
                     h->lTrnid, h->iMsgClass, h->Proc_step, deaths, why.c_str());
    return true;
}

Handling::Handling(const char *msg, uint64_t digest) {
    Place *p = MyPlace();
    if (p == nullptr) return;
    const MSGHEAD *h = Head(msg);
    p->digest.store(digest, std::memory_order_relaxed);
    p->trnid = h->lTrnid;
    p->cls = h->iMsgClass;
    p->step = h->Proc_step;
    p->busy.store(1, std::memory_order_release);
}

Handling::Handling(const char *msg) : Handling(msg, g_read_digest) {}

Handling::~Handling() {
    if (Place *p = MyPlace()) p->busy.store(0, std::memory_order_release);
}

uint64_t ReadDigest() { return g_read_digest; }

}  // namespace worklog
