/*
 * Gives the recovery worker's tests a node, ways to feed the worker a message, and ways to see
 * what it did. A message is built in the global buffer pgCommArea and then either handled in the
 * test's own process or written to the work log mailbox for a worker process to read. Results are
 * read back from the process log table, the files under log/trnlog and the worker's own -o
 * listing. The last part starts real worker processes, waits for them to settle and ends them
 * without leaving any behind.
 */
#include "rwnode.h"

#include "dbaccess.h"
#include "kol.h"
#include "wyn.h"
#include "cxx/zevdb.hpp"
#include "zevplat.h"
#include "zevsys.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace rwtest {

namespace {

zevtest::NodeOptions WorkerOptions(zevtest::Databases databases) {
    zevtest::NodeOptions o;
    o.segment = zevtest::Segment::InProcess;
    o.databases = databases;
    o.debug_file = "rwtest.debug";
    o.env = {{"AP_NODE_ID", "1"}, {"ZEV_REV_TIME", std::nullopt}, {"ZEV_REV_NUM", std::nullopt}};
    return o;
}

// Kept at file scope because the hook is a plain function without arguments and has nowhere else
// to find the time.
long g_clock_ms = 0;
long Clock() { return g_clock_ms; }

}  // namespace

Node::Node(zevtest::Databases databases) : zevtest::Node(WorkerOptions(databases)) {
    igPri = igClass = 0;
    igType = 0;
    igLogLevel = igLogLevel_src = 2;
}

// This body runs before the base class's destructor, so the database is closed and the table
// pointers are cleared while the base node still stands, and no pointer is left to a node that is
// gone.
Node::~Node() {
    ResetClock();
    ZevFaultReset();
    ZEVDbclose();
    pgProcTab = pgWorkLogTab = nullptr;
    pgWorkLogStart = nullptr;
}

std::string Node::PackFile(int trnid, int step) const {
    return home().path("log/trnlog/" + std::to_string(trnid) + "." + std::to_string(step));
}

// Counts each entry of the folder whatever its name; a missing folder throws.
int Node::PackFiles() const {
    int n = 0;
    for (const auto &e : std::filesystem::directory_iterator(home().path("log/trnlog"))) {
        (void)e;
        ++n;
    }
    return n;
}

// Each count is read from the start of the line its label ends: for "3 row(s)" the search goes
// back to the line break before it and atoi reads 3. On the very first line rfind finds nothing,
// and npos + 1 wraps to 0, the start of the text. The row count is looked for only behind its
// heading, so an earlier one is not taken for it. A label that is missing leaves the field at its
// default.
OpenWork ListOpenWork() {
    OpenWork w;
    zevtest::Run r = zevtest::RunProgram(zevtest::BuildPath("bin/RecoveryWorker"), {"-o"}, "");
    w.status = r.status;
    w.out = r.out + r.err;
    size_t open = r.out.find("open rows of node");
    size_t rows = open == std::string::npos ? open : r.out.find(" row(s)\n", open);
    if (rows != std::string::npos) w.open_rows = atoi(r.out.c_str() + r.out.rfind('\n', rows) + 1);
    size_t steps = r.out.find(" stored step(s)\n");
    if (steps != std::string::npos) w.stored_steps = atoi(r.out.c_str() + r.out.rfind('\n', steps) + 1);
    return w;
}

// A database that does not open gives an empty list, just as a transaction without rows does. The
// numbers given to Get follow the order of the columns in the SELECT, so both change together.
std::vector<Row> ProcRows(int trnid) {
    zevdb::Connection c;
    std::vector<Row> rows;
    if (c.Open("zevdb") != 0) return rows;
    zevdb::Stmt st;
    c.Prepare(st, "SELECT PROC_STEP, ISTORESTATE, PROC_STATUS, ISAF_NUM, CREVFLAG, PROC_BEGIN "
                  "FROM M07_Trn_Proc_Log WHERE LTRNID = ? ORDER BY PROC_STEP");
    st.Bind(1, trnid);
    while (st.Fetch() == 0) {
        Row r;
        st.Get(1, r.step);
        st.Get(2, r.state);
        st.Get(3, r.status);
        st.Get(4, r.saf);
        st.Get(5, r.revflag);
        st.Get(6, r.proc_begin);
        rows.push_back(r);
    }
    return rows;
}

// A step without a row answers a default Row, not an error.
Row Node::RowOf(int trnid, int step) const {
    for (const Row &r : Rows(trnid))
        if (r.step == step) return r;
    return Row{};
}

bool InitTable() { return Init_WorkLogTab() == 0; }

int OpenDb() { return ZEVDbopen(); }

// The hook answers milliseconds: SetClock(5) makes it answer 5000 until the next SetClock or
// ResetClock. Time stands still in between.
void SetClock(long seconds) {
    g_clock_ms = seconds * 1000;
    ZevClockSetHook(Clock);
}

void ResetClock() { ZevClockSetHook(nullptr); }

// Overwrites the one shared buffer, so a message lasts only until the next Load, Handle or Post.
void Load(const Step &s) {
    // Only the header and one byte behind it are cleared; older body bytes may remain further on.
    // The terminator written last cuts them off: body "ABC" gives iBodylen 3 and a zero at
    // iMSGHEADLEN + 3. The body must fit the buffer and a short.
    memset(pgCommArea, 0, iMSGHEADLEN + 1);
    MSGHEAD *h = reinterpret_cast<MSGHEAD *>(pgCommArea);
    h->lTrnid = s.trnid;
    h->Proc_step = s.step;
    h->iMsgClass = s.cls;
    h->iTrnRevmode = s.revmode;
    h->iDestMQ = s.dest;
    h->iProcChannel = s.dest;
    h->iSrcMQ = kRoute;
    h->switch_mq = kRoute;
    h->iBegin_MQ_id = kChannel;
    h->AP_node = kNode;
    h->iSaf_num = s.saf;
    h->Proc_status = s.status;
    h->cBusiFlag = s.busiflag;
    h->lCode = s.lcode;
    h->lBegintime = 1700000000;
    h->iTrnOverTime = 30;
    h->iStepOverTime = 10;
    h->iStepRevmode = 1;
    snprintf(h->BusiNum, sizeof h->BusiNum, "%s", zevtest::kBusiNum);
    snprintf(h->aTrncode, sizeof h->aTrncode, "LINK01");
    snprintf(h->aExtCode, sizeof h->aExtCode, "EXTLINK01");
    size_t n = strlen(s.body);
    memcpy(pgCommArea + iMSGHEADLEN, s.body, n);
    h->iBodylen = static_cast<short>(n);
    pgCommArea[iMSGHEADLEN + n] = '\0';
}

// Goes past the mailbox: the worker's code runs here, in the calling process, and is done with the
// message on return.
void Handle(const Step &s) {
    Load(s);
    ZEVWorkMsgOne();
}

// Load comes first because the length is worked out from the message in the buffer. A process
// reading the work log handles it later; WorkLogIdle tells when.
int Post(const Step &s) {
    Load(s);
    return ZEVMBwrite(pgCommArea, ZevMsgLen(pgCommArea), iMBWORKREV, 0, 0, 0);
}

// An empty mailbox alone is not enough, since a reader that just took the last message is still
// working on it. With two readers, depth 0 and one waiting means the other is busy; only 0 and 2
// together end the wait.
bool WorkLogIdle(unsigned readers, int timeout_ms) {
    return zevtest::WaitFor(
        [readers] {
            Wyn_Mb_Info row = zevtest::MailboxStat(iMBWORKREV);
            return row.iDepth == 0 && row.iWaiting == readers;
        },
        timeout_ms);
}

pid_t StartWorker(const std::vector<std::string> &args) {
    std::string path = zevtest::BuildPath("bin/RecoveryWorker");
    return zevtest::Spawn([&]() {
        std::vector<char *> argv{const_cast<char *>(path.c_str())};
        for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        // Reached only when execv failed, since a successful one does not return; 127 is the
        // shell's status for a command that was not found.
        return 127;
    });
}

// At least n is enough here, while WaitAlive wants exactly n, so that n = 0 there waits until all
// of them are gone.
bool WaitDescendants(pid_t pid, size_t n, int timeout_ms) {
    return zevtest::WaitFor([&] { return zevtest::Programs(pid).size() >= n; }, timeout_ms, 20);
}

bool WaitAlive(const std::vector<pid_t> &pids, size_t n, int timeout_ms) {
    return zevtest::WaitFor([&] { return zevtest::Alive(pids) == n; }, timeout_ms, 20);
}

void StopAll(pid_t pid, const std::vector<pid_t> &also) {
    // The scan process and everything below it first, stopped top down before any is killed: a scan
    // process that saw a message process end would start another (keeper.cpp).
    zevtest::EndTree(pid);
    for (pid_t p : also)
        if (zevtest::Alive({p}) == 1) kill(p, SIGKILL);
    // A message process whose parent ended may have become a child of this process (a subreaper).
    for (pid_t p : also) waitpid(p, nullptr, 0);
}

Running::Running(const std::vector<std::string> &args, size_t n) : pid_(StartWorker(args)) {
    // Started: n message processes there and each waiting in its read of mailbox 11 (whatever else
    // appears for a moment below the worker, such as a sanitizer's helper).
    started_ = zevtest::WaitFor(
        [&] { return zevtest::Programs(pid_).size() >= n && zevtest::MailboxStat(iMBWORKREV).iWaiting >= n; }, 10000, 20);
    // Noted now because once the worker has ended its children are no longer found below pid_. The
    // list is taken even when the wait ran out; started_ tells the two apart.
    msgs_ = zevtest::Programs(pid_);
}

Running::~Running() {
    // After Wait the worker's pid may already have been reaped and given to another process, so
    // only the message processes noted at the start are ended.
    if (waited_) {
        for (pid_t p : msgs_)
            if (zevtest::Alive({p}) == 1) kill(p, SIGKILL);
        for (pid_t p : msgs_) waitpid(p, nullptr, 0);
        return;
    }
    StopAll(pid_, msgs_);
}

int Running::Wait(int timeout_ms) {
    waited_ = true;
    return zevtest::WaitChild(pid_, timeout_ms);
}

}  // namespace rwtest
