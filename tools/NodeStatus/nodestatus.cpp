// NodeStatus: what a running application node holds right now, for its operator: the depth of every
// mailbox with the age of its oldest message, the open transactions (slots in use in the platform
// segment) with their ages, the steps under reversal and the store-and-forward steps waiting (open
// rows of the work log M07_Trn_Proc_Log), the answers the devices did not get (the work log's rows of
// state 15, newest first) and the steps the recovery worker keeps (its step table), with their ages.
// Ages are seconds on the platform clock. A mailbox whose registered readers died shows them as
// dead, with the program and pid of one of them; the readers column counts live processes only.
//
//   NodeStatus            with the node's WYN_DIR, ZEV_DIR, AP_NODE_ID, BASESERV (as its programs run)
//
// It changes nothing: the segments are attached read-only, the mailbox area is looked at without the
// clearing of dead processes that an attach does (Wyn_Area_Peek), the database is only read, and a
// semaphore is held only while a table is copied (the slots under iTrnSemid, the step table under its
// own); everything is printed from the copies. An object that is not the node's own (zevipc.h) is not
// attached. Exit code 0 when every part was shown, 1 when a part could not be read (no mailbox area, no
// platform segment, a database that cannot be read, an object refused; the reason in its part), 2 for
// the usage text. Library lines go to $ZEV_DEBUG_PATH/NodeStatus.debug.
#include "dbaccess.h"
#include "globle_zev30.h"
#include "kol.h"
#include "procdb.h"
#include "worklogtab.h"
#include "wyn.h"
#include "zev30.h"
#include "zevipc.h"
#include "zevplat.h"

#include "cxx/kolsem.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/sem.h>
#include <sys/shm.h>
#include <tuple>
#include <vector>

namespace {

// A segment of the node's table attached read-only for the life of the object.
class ReadOnlySegment {
public:
    // Attaches object obj when it exists, is of size bytes and is the node's own. absent() tells
    // that nothing is under its key; otherwise why() holds the reason of a failure.
    ReadOnlySegment(int obj, unsigned long size) {
        key_t key = ZevIpcKey(obj, why_, sizeof why_);
        if (key == -1) return;
        int id = shmget(key, 0, 0);
        if (id < 0) {
            absent_ = errno == ENOENT;
            snprintf(why_, sizeof why_, "shmget(key=0x%x) failed: %s", static_cast<unsigned>(key), strerror(errno));
            return;
        }
        if (ZevIpcCheckOwner(obj, id, why_, sizeof why_) != 0) return;
        struct shmid_ds ds {};
        if (shmctl(id, IPC_STAT, &ds) != 0 || ds.shm_segsz != size) {
            snprintf(why_, sizeof why_, "segment (shmid %d, key=0x%x) is not %lu bytes: not the node's", id,
                     static_cast<unsigned>(key), size);
            return;
        }
        void *at = shmat(id, nullptr, SHM_RDONLY);
        if (at == reinterpret_cast<void *>(-1)) {
            snprintf(why_, sizeof why_, "shmat(shmid %d, SHM_RDONLY) failed: %s", id, strerror(errno));
            return;
        }
        at_ = static_cast<const char *>(at);
    }
    ~ReadOnlySegment() {
        if (at_ != nullptr) shmdt(at_);
    }
    ReadOnlySegment(const ReadOnlySegment &) = delete;
    ReadOnlySegment &operator=(const ReadOnlySegment &) = delete;

    const char *at() const { return at_; }
    bool absent() const { return absent_; }
    const char *why() const { return why_; }

private:
    const char *at_ = nullptr;
    bool absent_ = false;
    char why_[512] = "";
};

// The semaphore set of obj with id semid when it is the node's own; -1 with why filled otherwise.
int OwnSemaphore(int obj, int semid, char *why, size_t room) {
    if (semid < 0) {
        snprintf(why, room, "no semaphore");
        return -1;
    }
    return ZevIpcCheckOwner(obj, semid, why, room) == 0 ? semid : -1;
}

std::string Text(const char *p, size_t width) { return std::string(p, strnlen(p, width)); }

long Age(long now, long then) { return then > 0 && now >= then ? now - then : 0; }

// ---- mailboxes ----

int Mailboxes() {
    Wyn_Area_Info info;
    int rc = Wyn_Area_Peek(&info, nullptr, 0);
    std::vector<Wyn_Mb_Info> rows(rc == WYN_OK ? info.iMbCount : 0);
    if (rc == WYN_OK) rc = Wyn_Area_Peek(&info, rows.data(), static_cast<int>(rows.size()));
    if (rc != WYN_OK) {
        printf("mailboxes: no mailbox area can be read (result %d; WYN_DIR %s)\n", rc,
               getenv("WYN_DIR") ? getenv("WYN_DIR") : "not set");
        return 1;
    }
    rows.resize(std::min<size_t>(rows.size(), info.iMbCount));
    unsigned waiting = 0;
    for (const Wyn_Mb_Info &r : rows) waiting += r.iDepth;
    printf("mailboxes: %u, %u message(s) waiting, %u process(es) attached", info.iMbCount, waiting,
           info.iAttached - std::min(info.iDead, info.iAttached));
    if (info.iDead > 0) printf(", %u dead process(es) still registered", info.iDead);
    printf("\n");
    printf("%7s %5s %-10s %7s %7s %7s %7s %10s\n", "mailbox", "group", "name", "depth", "limit", "readers", "waiting",
           "oldest(s)");
    // Readers and waiting count live processes only; a reader that died is named after its row until
    // the next process that attaches clears its registration.
    for (const Wyn_Mb_Info &r : rows) {
        char oldest[24] = "-";
        if (r.lOldest >= 0) snprintf(oldest, sizeof oldest, "%ld", r.lOldest);
        printf("%7u %5u %-10s %7u %7u %7u %7u %10s", r.iMbId, r.iGrpId, Text(r.sName, sizeof r.sName).c_str(),
               r.iDepth, r.iMaxMail, r.iReaders, r.iWaiting, oldest);
        if (r.iDead > 0)
            printf(" DEAD: %u reader(s) gone, %s pid %d%s", r.iDead, Text(r.sDeadProg, sizeof r.sDeadProg).c_str(),
                   r.iDeadPid, r.iDead > 1 ? " and others" : "");
        printf("\n");
    }
    return 0;
}

// ---- open transactions ----

int Slots(long now) {
    ReadOnlySegment seg(ZEV_IPC_PLATFORM, static_cast<unsigned long>(ZEV_SEG_SIZE));
    if (seg.at() == nullptr) {
        printf("open transactions: %s\n", seg.absent() ? "no platform segment (ShareAdmin -i)" : seg.why());
        return 1;
    }
    char why[512] = "";
    const ZEVShare *head = reinterpret_cast<const ZEVShare *>(seg.at());
    int semid = OwnSemaphore(ZEV_IPC_TRN_SEM, head->iTrnSemid, why, sizeof why);
    if (semid < 0) {
        printf("open transactions: the slots' semaphore is refused: %s\n", why);
        return 1;
    }
    std::vector<ZEVTrnLog> slots(MAXTRNLOG);
    {
        kol::SemLock lock(semid);
        memcpy(slots.data(), seg.at() + ZEV_TRN_OFFSET, MAXTRNLOG * sizeof(ZEVTrnLog));
    }
    std::vector<const ZEVTrnLog *> used;
    for (const ZEVTrnLog &s : slots)
        if (s.iFlagUsed != 0) used.push_back(&s);
    std::stable_sort(used.begin(), used.end(),
                     [](const ZEVTrnLog *a, const ZEVTrnLog *b) { return a->lBegintime < b->lBegintime; });
    printf("open transactions: %zu of %d slots in use\n", used.size(), MAXTRNLOG);
    if (used.empty()) return 0;
    printf("%6s %10s %7s %-7s %-11s %-11s %7s %7s\n", "slot", "trnid", "channel", "busi", "trncode", "extcode",
           "age(s)", "limit");
    for (const ZEVTrnLog *s : used) {
        long age = Age(now, s->lBegintime);
        const char *note = s->cAnswered != 0 ? "answered" : (age > s->iTrn_ovtm ? "past its time-out" : "");
        printf("%6d %10d %7d %-7s %-11s %-11s %7ld %7d %s\n", static_cast<int>(s - slots.data()), s->lTrnid,
               s->InChnl_MQ, Text(s->BusiNum, sizeof s->BusiNum).c_str(), Text(s->aTrncode, sizeof s->aTrncode).c_str(),
               Text(s->aExtCode, sizeof s->aExtCode).c_str(), age, s->iTrn_ovtm, note);
    }
    return 0;
}

// ---- the recovery worker's work ----

const char *Meaning(short state) {
    switch (state) {
        case STORE_SAF_OPEN: return "store-and-forward waiting";
        case STORE_REVERSING: return "under reversal";
        case STORE_CLAIMED: return "channel answer claimed";
        case STORE_ANSWERING: return "channel answer being written";
        default: return "";
    }
}

// The answers the devices did not get (rows of state 15), newest first: each a transaction the node
// finished, whose journal row says so too; the newest kUndeliveredShown of them are listed.
void Undelivered(long now, short node, std::vector<procdb::Item> rows) {
    constexpr size_t kUndeliveredShown = 20;
    printf("answers the devices did not get (work log of node %d, state %d): %zu\n", node, STORE_UNDELIVERED, rows.size());
    if (rows.empty()) return;
    std::stable_sort(rows.begin(), rows.end(),
                     [](const procdb::Item &a, const procdb::Item &b) { return a.proc_begin > b.proc_begin; });
    if (rows.size() > kUndeliveredShown) rows.resize(kUndeliveredShown);
    printf("%10s %-10s %7s %11s\n", "trnid", "trncode", "age(s)", "noticed(s)");
    for (const procdb::Item &r : rows)
        printf("%10d %-10.10s %7ld %11ld\n", r.trnid, r.trncode, Age(now, r.begintime), Age(now, r.proc_begin));
    printf("\n");
}

int WorkRows(long now) {
    short node = 0;
    if (const char *v = getenv("AP_NODE_ID")) node = static_cast<short>(strtol(v, nullptr, 10));
    int rc = ZEVDbopen();
    if (rc != 0) {
        printf("work log: the database cannot be opened, sqlcode=[%d]\n", rc);
        return 1;
    }
    const short states[4] = {STORE_REVERSING, STORE_SAF_OPEN, STORE_CLAIMED, STORE_ANSWERING};
    const short undelivered_state[4] = {STORE_UNDELIVERED, -1, -1, -1};
    std::vector<procdb::Item> rows, undelivered;
    rc = procdb::RowsIn(node, states, INT_MAX, rows);
    if (rc == 0) rc = procdb::RowsIn(node, undelivered_state, INT_MAX, undelivered);
    if (rc != 0) printf("work log: M07_Trn_Proc_Log cannot be read: %s\n", procdb::LastError());
    ZEVDbclose();
    if (rc != 0) return 1;
    Undelivered(now, node, undelivered);
    printf("work log of node %d:", node);
    for (short state : states) {
        long n = std::count_if(rows.begin(), rows.end(), [&](const procdb::Item &r) { return r.state == state; });
        printf("%s %ld %s", state == states[0] ? "" : ",", n, Meaning(state));
    }
    printf("\n");
    if (rows.empty()) return 0;
    std::stable_sort(rows.begin(), rows.end(),
                     [](const procdb::Item &a, const procdb::Item &b) { return a.begintime < b.begintime; });
    printf("%10s %4s %5s %5s %-10s %7s %12s\n", "trnid", "step", "state", "sends", "trncode", "age(s)",
           "last send(s)");
    for (const procdb::Item &r : rows)
        printf("%10d %4d %5d %5d %-10.10s %7ld %12ld %s\n", r.trnid, r.step, r.state, r.saf, r.trncode,
               Age(now, r.begintime), Age(now, r.proc_begin), Meaning(r.state));
    return 0;
}

int StepTable(long now) {
    ReadOnlySegment seg(ZEV_IPC_STEP_TABLE, static_cast<unsigned long>(WORKLOG_TAB_SIZE));
    if (seg.at() == nullptr) {
        if (seg.absent()) {
            printf("step table: none (the recovery worker has not run)\n");
            return 0;
        }
        printf("step table: %s\n", seg.why());
        return 1;
    }
    char why[512] = "";
    key_t key = ZevIpcKey(ZEV_IPC_STEP_TABLE_SEM, why, sizeof why);
    int semid = OwnSemaphore(ZEV_IPC_STEP_TABLE_SEM, key == -1 ? -1 : semget(key, 0, 0), why, sizeof why);
    if (semid < 0) {
        printf("step table: its semaphore is refused: %s\n", why);
        return 1;
    }
    // A set its creator never set free (a start of the worker killed in between) would hold the lock
    // below for ever: waited for a moment, then refused (the line in NodeStatus.debug names it).
    if (OpenSem(key, &semid) != KOL_SUCCESS) {
        printf("step table: its semaphore is refused: %s (see NodeStatus.debug)\n",
               errno == ETIMEDOUT ? "made but never set free by its creator" : strerror(errno));
        return 1;
    }
    std::vector<char> copy(static_cast<size_t>(WORKLOG_TAB_SIZE));
    {
        kol::SemLock lock(semid);
        memcpy(copy.data(), seg.at(), copy.size());
    }
    const TrnProcHead *head = reinterpret_cast<const TrnProcHead *>(copy.data());
    const TrnProcLog *recs = reinterpret_cast<const TrnProcLog *>(copy.data() + sizeof(TrnProcHead));
    std::vector<const TrnProcLog *> steps;
    int i = head->iFirstUsed, walked = 0;
    for (; i >= 0 && i < MAXTRNPROCLOG && walked < MAXTRNPROCLOG; ++walked, i = recs[i].iNextPosi)
        if (recs[i].lStorePosi != 0) steps.push_back(&recs[i]);
    bool broken = i != MAXTRNPROCLOG;
    std::stable_sort(steps.begin(), steps.end(),
                     [](const TrnProcLog *a, const TrnProcLog *b) {
                         return std::make_tuple(a->lBegintime, a->lTrnid, a->Proc_step) <
                                std::make_tuple(b->lBegintime, b->lTrnid, b->Proc_step);
                     });
    printf("step table: %zu stored step(s)%s\n", steps.size(),
           broken ? " (its used list is broken: the recovery worker repairs it at its next start)" : "");
    if (steps.empty()) return 0;
    printf("%10s %4s %7s %-10s %7s %9s %5s\n", "trnid", "step", "revmode", "trncode", "age(s)", "stored(s)", "sends");
    for (const TrnProcLog *r : steps)
        printf("%10d %4d %7d %-10s %7ld %9ld %5d\n", r->lTrnid, r->Proc_step, r->iTrnRevmode,
               Text(r->aTrncode, sizeof r->aTrncode).c_str(), Age(now, r->lBegintime), Age(now, r->Proc_begin),
               r->iSaf_num);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    (void)argv;
    ZevNoCoreFiles();
    snprintf(sgDebugFile, sizeof sgDebugFile, "NodeStatus.debug");
    snprintf(sgDebugFile_src, sizeof sgDebugFile_src, "NodeStatus.debug");
    igLogLevel = igLogLevel_src = 0;
    if (argc != 1) {
        fprintf(stderr, "usage: NodeStatus\n");
        return 2;
    }
    long now = ZevClockNow();
    time_t t = static_cast<time_t>(now);
    struct tm tm {};
    localtime_r(&t, &tm);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    printf("node status at %s\n\n", stamp);
    int failed = Mailboxes();
    printf("\n");
    failed |= Slots(now);
    printf("\n");
    failed |= WorkRows(now);
    printf("\n");
    failed |= StepTable(now);
    fflush(stdout);
    return failed != 0 ? 1 : 0;
}
