// The start of the worker, before its processes run: pack-log files and rows are made to agree again
// after a kill (or a power loss) cut the worker's work short. Every store, move and claim writes its
// file first and commits its row after, so a cut leaves at most a temporary file, a file without its
// row, or a row whose work a process did not finish:
//   - a temporary file "<trn>.<step>.<pid>.tmp" of a process that is gone is deleted;
//   - a file without a row gets its row: the channel's answer of a claim (state 6, unless the
//     transaction has its answer already: then the file goes), a store-and-forward step (0), a step
//     of a transaction under reversal (4); a file of a closed row is deleted;
//   - an open row whose file is gone is given up (its sends can never be made), with an error line;
//   - the channel answers that processes claimed and did not write are written (6), and those whose
//     writer died while writing (7) are recorded as not known (14).
// And the operator's list of the node's unsettled work (RecoveryWorker -o).
#include "steptab.h"

#include "zevipc.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>
#include <vector>

namespace {

// A name of the pack-log folder: "<trn>.<step>" (pid -1) or "<trn>.<step>.<pid>.tmp".
struct Name {
    int trnid = 0;
    short step = 0;
    long pid = -1;
};

bool Number(const char *&p, long &v) {
    char *end = nullptr;
    errno = 0;
    v = strtol(p, &end, 10);
    if (end == p || errno != 0) return false;
    p = end;
    return true;
}

bool Parse(const char *name, Name &out) {
    const char *p = name;
    long trnid = 0, step = 0, pid = -1;
    if (!Number(p, trnid) || *p++ != '.' || !Number(p, step) || trnid < INT_MIN || trnid > INT_MAX || step < 0 ||
        step > SHRT_MAX)
        return false;
    if (*p == '.' && (++p, !Number(p, pid) || strcmp(p, ".tmp") != 0 || pid <= 0)) return false;
    if (pid < 0 && *p != '\0') return false;
    out = Name{static_cast<int>(trnid), static_cast<short>(step), pid};
    return true;
}

std::vector<Name> Files() {
    std::vector<Name> names;
    std::string dir = worklog::PackDir();
    DIR *d = dir.empty() ? nullptr : opendir(dir.c_str());
    if (d == nullptr) {
        KOL_DEBUGERR("打开报文现场目录[%s]失败: %s", dir.c_str(), strerror(errno));
        return names;
    }
    while (const dirent *e = readdir(d)) {
        Name n;
        if (Parse(e->d_name, n)) names.push_back(n);
    }
    closedir(d);
    return names;
}

void RemoveTemporary(const Name &n) {
    if (kill(static_cast<pid_t>(n.pid), 0) == 0 || errno != ESRCH) return;  // its writer may still be at it
    std::string path = worklog::PackDir() + "/" + std::to_string(n.trnid) + "." + std::to_string(n.step) + "." +
                       std::to_string(n.pid) + ".tmp";
    if (unlink(path.c_str()) == 0)
        KOL_DEBUG("删除已终止进程留下的临时文件[%s]", path.c_str());
}

// Inserts the row of a file that has none, in the unit of work the caller began; 0 (also when another
// process inserted it), or -1.
int InsertFromFile(const char *msg, short step, short state, short status, char revflag) {
    TrnProcLog rec{};
    worklog::RecordFromMessage(msg, &rec);
    rec.Proc_step = step;
    rec.iStoreState = state;
    rec.Proc_status = status;
    rec.cRevFlag = revflag;
    if (state == STORE_REVERSING) rec.Proc_begin = 0;
    TrnProcRow row;
    TransDbStruct(&rec, &row);
    int rc = steptab::InsertRow(row);
    if (rc != 0 && rc != -803) {
        KOL_DEBUGERR("按现场文件补记 M07_Trn_Proc_Log 交易[%d]步骤[%d]失败 SQLCODE[%d] %s", row.lTrnid, step, rc,
                     procdb::LastError());
        return -1;
    }
    KOL_DEBUGERR("交易[%d]步骤[%d]有现场文件而无记录, 已补记, 状态[%d]", row.lTrnid, step, state);
    return 0;
}

// Makes the file of (n.trnid, n.step) and its row agree.
void Settle(const Name &n) {
    static char msg[iMSGBUFSIZE];
    if (worklog::ReadPackAny(n.trnid, n.step, msg) != 0) {
        KOL_DEBUGERR("报文现场文件[%d.%d]不可读, 保留待查", n.trnid, n.step);
        return;
    }
    const MSGHEAD *h = worklog::Head(msg);
    const int begintime = static_cast<int>(h->lBegintime);
    short state = 0;
    int rc = procdb::StateOf(n.trnid, begintime, n.step, state);
    if (rc == 0) {
        // A row of its own: an open one keeps its file; a 7 is the answers' business (FinishAnswers).
        if (state == STORE_SAF_OPEN || state == STORE_REVERSING || state == STORE_CLAIMED || state == STORE_ANSWERING)
            return;
        DelFilePack(n.trnid, n.step);
        KOL_DEBUG("交易[%d]步骤[%d]已结束(状态[%d]), 删除其现场文件", n.trnid, n.step, state);
        return;
    }
    if (rc != 100) {
        KOL_DEBUGERR("SELECT M07_Trn_Proc_Log 交易[%d]步骤[%d] SQLCODE=[%d] %s", n.trnid, n.step, rc,
                     procdb::LastError());
        return;
    }
    bool answered = false;
    bool answer = n.step <= 1 && h->iMsgClass == MSGCLASS_REVERSAL && h->iEndflag == ENDFLAG_PARTIAL;
    procdb::Begin();  // the check and the row under the write lock, as a claim is made
    if (h->Proc_status == PROCSTAT_SAF && !answer) {
        InsertFromFile(msg, n.step, STORE_SAF_OPEN, PROCSTAT_SAF, '0');
        return;
    }
    if (procdb::Answered(n.trnid, begintime, answered) != 0) {
        procdb::Rollback();
        return;
    }
    if (answer && answered) {
        procdb::Rollback();
        DelFilePack(n.trnid, n.step);
        KOL_DEBUG("交易[%d]已有渠道返回记录, 删除多余的返回报文文件", n.trnid);
    } else if (answer) {
        InsertFromFile(msg, n.step, STORE_CLAIMED, PROCSTAT_RETURNED, '1');
    } else if (answered) {
        InsertFromFile(msg, n.step, STORE_REVERSING, PROCSTAT_MOVED, '0');
    } else {
        procdb::Rollback();
        KOL_DEBUGERR("交易[%d]步骤[%d]有现场文件而交易未回滚, 保留待查", n.trnid, n.step);
    }
}

// Open rows whose file is gone can never be sent: given up (a claimed answer: recorded as not written).
void CloseRowsWithoutFiles() {
    std::vector<procdb::Item> rows;
    const short open[4] = {STORE_SAF_OPEN, STORE_REVERSING, STORE_CLAIMED, -1};
    if (procdb::RowsIn(worklog::NodeId(), open, INT_MAX, rows) != 0) {
        KOL_DEBUGERR("SELECT M07_Trn_Proc_Log 未结束记录 SQLCODE %s", procdb::LastError());
        return;
    }
    for (const procdb::Item &r : rows) {
        std::string path = worklog::PackDir() + "/" + std::to_string(r.trnid) + "." + std::to_string(r.step);
        if (access(path.c_str(), F_OK) == 0) continue;
        if (r.state != STORE_CLAIMED) {
            worklog::GiveUp(r.trnid, r.step, "现场文件不存在", "UPDATE M07_Trn_Proc_Log err SQLCODE=[%d] [%s:%d]");
            continue;
        }
        procdb::Begin();
        int rc = procdb::Move(r.trnid, r.begintime, r.step, STORE_CLAIMED, STORE_ANSWER_LOST, worklog::NowSec());
        if (rc == 0) rc = procdb::Commit();
        if (rc != 0) procdb::Rollback();
        if (rc == 0)
            KOL_DEBUGERR("交易[%d]的渠道返回报文文件不存在, 无法返回渠道, 记录状态[%d]", r.trnid, STORE_ANSWER_LOST);
    }
}

const char *Meaning(short state) {
    switch (state) {
        case STORE_SAF_OPEN: return "store-and-forward step waiting for delivery";
        case STORE_REVERSING: return "step under reversal";
        case STORE_CLAIMED: return "channel answer claimed, not yet written";
        case STORE_ANSWERING: return "channel answer being written";
        case STORE_SAF_GIVENUP: return "store-and-forward step given up";
        case STORE_REV_GIVENUP: return "reversal given up: the step stands";
        case STORE_NOT_REVERSED: return "rolled back without reversal: the step stands";
        case STORE_ANSWER_LOST: return "channel answer not written, or not known to be";
        case STORE_UNDELIVERED: return "the device did not get the answer";
        default: return "";
    }
}

// The stored steps of the step table, when there is one (it is only looked at, under its semaphore).
int ListTable(FILE *out) {
    key_t key = ZevIpcKey(ZEV_IPC_STEP_TABLE, nullptr, 0);
    int shmid = key == -1 ? -1 : shmget(key, 0, 0);
    int semid = -1;
    if (shmid < 0 || (OpenSem(key, &semid) != KOL_SUCCESS && errno == ENOENT)) {
        fprintf(out, "stored steps: no step table\n");
        return 0;
    }
    if (semid < 0) {  // the line names the set
        fprintf(out, "stored steps: the step table's semaphore set is refused: %s (see the debug file)\n",
                strerror(errno));
        return 1;
    }
    void *at = shmat(shmid, nullptr, SHM_RDONLY);
    if (at == reinterpret_cast<void *>(-1)) {
        fprintf(out, "stored steps: the step table cannot be attached: %s\n", strerror(errno));
        return 1;
    }
    TrnProcHead *keep = pgProcTab;
    pgProcTab = static_cast<TrnProcHead *>(at);
    int n = 0;
    {
        kol::SemLock lock(semid);
        fprintf(out, "stored steps (step table):\n%10s %10s %4s %7s %-10s %11s %s\n", "trnid", "begintime", "step",
                "revmode", "trncode", "stored at", "sends");
        steptab::WalkUsed([&](int i) {
            const TrnProcLog *r = steptab::Rec(i);
            if (steptab::IsStep(r)) {
                fprintf(out, "%10d %10ld %4d %7d %-10.10s %11ld %d\n", r->lTrnid, r->lBegintime, r->Proc_step,
                        r->iTrnRevmode, r->aTrncode, r->Proc_begin, r->iSaf_num);
                ++n;
            }
            return false;
        });
    }
    fprintf(out, "%d stored step(s)\n", n);
    pgProcTab = keep;
    shmdt(at);
    return 0;
}

}  // namespace

namespace worklog {

void Reconcile() {
    std::vector<Name> names = Files();
    for (const Name &n : names)
        if (n.pid > 0) RemoveTemporary(n);
    for (const Name &n : names)
        if (n.pid < 0) Settle(n);
    CloseRowsWithoutFiles();
    FinishAnswers(INT_MAX);
}

int ListOpenWork(FILE *out) {
    struct {
        const char *title;
        short states[4];
    } parts[] = {
        {"open rows", {STORE_SAF_OPEN, STORE_REVERSING, STORE_CLAIMED, STORE_ANSWERING}},
        {"rows closed without their work done",
         {STORE_SAF_GIVENUP, STORE_REV_GIVENUP, STORE_NOT_REVERSED, STORE_ANSWER_LOST}},
        {"answers the device did not get", {STORE_UNDELIVERED, -1, -1, -1}},
    };
    for (const auto &part : parts) {
        std::vector<procdb::Item> rows;
        if (procdb::RowsIn(NodeId(), part.states, INT_MAX, rows) != 0) {
            fprintf(stderr, "RecoveryWorker: M07_Trn_Proc_Log cannot be read: %s\n", procdb::LastError());
            return 1;
        }
        fprintf(out, "%s of node %d (M07_Trn_Proc_Log):\n%10s %10s %4s %5s %5s %10s %-10s %s\n", part.title, NodeId(),
                "trnid", "begintime", "step", "state", "sends", "since", "trncode", "meaning");
        for (const procdb::Item &r : rows)
            fprintf(out, "%10d %10d %4d %5d %5d %10d %-10.10s %s%s\n", r.trnid, r.begintime, r.step, r.state, r.saf,
                    r.proc_begin, r.trncode, Meaning(r.state), r.revflag == '1' ? " (the channel's answer)" : "");
        fprintf(out, "%zu row(s)\n", rows.size());
    }
    return ListTable(out);
}

}  // namespace worklog
