/*
 * Gives the tests a throwaway home with its own random key, ciphered database settings and new
 * database, then feeds messages to the recovery worker there and reads back what it left. A
 * message is built in the shared buffer pgCommArea and handled either in this process (Handle) or
 * by started worker processes that read it from the mailbox (Post). Results are read from the
 * database rows, the pack-log directory and, for worker processes, /proc. The node comes first;
 * opening the step table and the database are separate calls. Buffer, selection values, table
 * pointers and clock are process-wide, so one node at a time.
 */
#include "rwnode.h"

#include "dbaccess.h"
#include "kol.h"
#include "wyn.h"
#include "cxx/zevdb.hpp"
#include "zevplat.h"
#include "zevsys.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <signal.h>
#include <stdexcept>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace rwtest {

namespace {

// The settings-file form of a clear value under key.
std::string Cipher(const std::string &key, const std::string &clear) {
    // The zero-filled block is the padding, so clear may have at most 16 bytes; the names and
    // passwords made in Node have 8 and at most 12. The 16 bytes become 32 hex digits, hence the
    // arrays of 33.
    unsigned char block[16] = {};
    memcpy(block, clear.data(), clear.size());
    char hex[33] = {}, out[33] = {};
    Hex2Asc(block, hex, 16);
    if (DataDES(key.c_str(), hex, out, '0') != 0) throw std::runtime_error("DataDES failed");
    return out;
}

// Removes the segment and the semaphore of one key of the step table, when they exist.
void RemoveIpc(const std::string &keyfile, int id) {
    // ftok needs the key file to exist; without it there is nothing to remove. Size 0 and flags 0
    // make shmget and semget look up only, so cleaning up never creates what it is meant to
    // delete.
    key_t key = ftok(keyfile.c_str(), id);
    if (key == -1) return;
    int shm = shmget(key, 0, 0);
    if (shm >= 0) shmctl(shm, IPC_RMID, nullptr);
    int sem = semget(key, 0, 0);
    if (sem >= 0) semctl(sem, 0, IPC_RMID);
}

long g_clock_ms = 0;
long Clock() { return g_clock_ms; }

}  // namespace

Node::Node() : area_(wyntest::ServerFile(trntest::Rows())) {
    const zevtest::TempHome &h = area_.home;
    // User and password are cut from the key itself: characters 0 to 5 follow "rw", the next 12
    // are the password. The settings must be on disk before DbCreate runs. When a step here
    // throws, ~Node does not run, only area_ is cleaned up.
    std::string key = dbtest::RandomKey();
    dbtest::WriteKey(h.path("etc/dbkey"), key);
    std::string user = "rw" + key.substr(0, 6), password = key.substr(6, 12);
    zevtest::WriteFile(h.path("etc/dbconfig.ini"),
                       "[CONFIG]\nusername=" + Cipher(key, user) + "\npassword=" + Cipher(key, password) + "\n");
    dbtest::Run r = dbtest::RunProgram(zevtest::BuildPath("bin/DbCreate"), {}, "");
    if (r.status != 0) throw std::runtime_error("DbCreate failed: " + r.out + r.err);
    std::filesystem::create_directories(h.path("log/trnlog"));
    // These globals outlive a test, so each node sets them again.
    igPri = igClass = 0;
    igType = 0;
    igLogLevel = igLogLevel_src = 2;
    snprintf(sgDebugFile, sizeof sgDebugFile, "rwtest.debug");
    snprintf(sgDebugFile_src, sizeof sgDebugFile_src, "rwtest.debug");
    if (Init_Zev() != 0) throw std::runtime_error("Init_Zev failed");
}

// The clock hook and armed faults go first, so that closing runs on real time and without injected
// errors. The step table's segments are removed in this body because area_, whose home holds the
// key file ftok needs, is destroyed only after it.
Node::~Node() {
    ResetClock();
    ZevFaultReset();
    ZEVDbclose();
    { WorkLogIpc removed(area_.home.path("etc/ipckey/trnlog")); }
    pgProcTab = pgWorkLogTab = nullptr;
    pgWorkLogStart = nullptr;
    Del_Zev();
}

std::string Node::PackFile(int trnid, int step) const {
    return area_.home.path("log/trnlog/" + std::to_string(trnid) + "." + std::to_string(step));
}

// Counts every entry, whatever its name, so a temporary file left by a failed write shows up too.
int Node::PackFiles() const {
    int n = 0;
    for (const auto &e : std::filesystem::directory_iterator(area_.home.path("log/trnlog"))) {
        (void)e;
        ++n;
    }
    return n;
}

std::vector<Row> Node::Rows(int trnid) { return RowsOf(trnid); }

OpenWork ListOpenWork() {
    OpenWork w;
    dbtest::Run r = dbtest::RunProgram(zevtest::BuildPath("bin/RecoveryWorker"), {"-o"}, "");
    w.status = r.status;
    w.out = r.out + r.err;
    size_t open = r.out.find("open rows of node");
    size_t rows = open == std::string::npos ? open : r.out.find(" row(s)\n", open);
    // The number starts after the last newline before the match: in "...\n3 row(s)\n" atoi reads
    // 3. If no newline precedes it, npos + 1 wraps to 0 and reading starts at the top of the
    // output. A count whose text is not found keeps its default.
    if (rows != std::string::npos) w.open_rows = atoi(r.out.c_str() + r.out.rfind('\n', rows) + 1);
    size_t steps = r.out.find(" stored step(s)\n");
    if (steps != std::string::npos) w.stored_steps = atoi(r.out.c_str() + r.out.rfind('\n', steps) + 1);
    return w;
}

std::vector<Row> RowsOf(int trnid) {
    zevdb::Connection c;
    std::vector<Row> rows;
    // A failed open gives an empty list, which a caller cannot tell from a transaction without
    // rows.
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

Row Node::RowOf(int trnid, int step) {
    for (const Row &r : Rows(trnid))
        if (r.step == step) return r;
    // No such row gives the default Row, whose state the tests compare with -1.
    return Row{};
}

bool InitTable() { return Init_WorkLogTab() == 0; }

int OpenDb() { return ZEVDbopen(); }

void SetClock(long seconds) {
    // The hook delivers milliseconds while tests count in seconds: 1700001000 becomes
    // 1700001000000. Time stands still until the next call.
    g_clock_ms = seconds * 1000;
    ZevClockSetHook(Clock);
}

void ResetClock() { ZevClockSetHook(nullptr); }

void Load(const Step &s) {
    // Clears the head and one byte only; older bytes may remain further on. The NUL written after
    // the body ends the text and is not counted in iBodylen.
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
    snprintf(h->BusiNum, sizeof h->BusiNum, "990001");
    snprintf(h->aTrncode, sizeof h->aTrncode, "LINK01");
    snprintf(h->aExtCode, sizeof h->aExtCode, "EXTLINK01");
    size_t n = strlen(s.body);
    memcpy(pgCommArea + iMSGHEADLEN, s.body, n);
    h->iBodylen = static_cast<short>(n);
    pgCommArea[iMSGHEADLEN + n] = '\0';
}

void Handle(const Step &s) {
    Load(s);
    ZEVWorkMsgOne();
}

int Post(const Step &s) {
    Load(s);
    return ZEVMBwrite(pgCommArea, ZevMsgLen(pgCommArea), iMBWORKREV, 0, 0, 0);
}

std::vector<pid_t> Descendants(pid_t pid) {
    std::multimap<pid_t, pid_t> children;
    DIR *d = opendir("/proc");
    if (d == nullptr) return {};
    while (dirent *e = readdir(d)) {
        pid_t p = static_cast<pid_t>(atoi(e->d_name));
        if (p <= 0) continue;
        std::ifstream f("/proc/" + std::string(e->d_name) + "/stat");
        std::string stat;
        std::getline(f, stat);
        // The program name in parentheses may itself hold blanks or a ")", so parsing starts after
        // the last one: "12 (a) b) S 7" gives state S and parent 7. Zombies are skipped, as they
        // count as ended.
        size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2 || state == 'Z') continue;
        children.emplace(ppid, p);
    }
    closedir(d);
    // Walks down from pid, which is not itself in the result.
    std::vector<pid_t> out, todo{pid};
    while (!todo.empty()) {
        pid_t p = todo.back();
        todo.pop_back();
        auto [a, b] = children.equal_range(p);
        for (auto it = a; it != b; ++it) {
            out.push_back(it->second);
            todo.push_back(it->second);
        }
    }
    return out;
}

pid_t StartWorker(const std::vector<std::string> &args) {
    std::string path = zevtest::BuildPath("bin/RecoveryWorker");
    return zevtest::Spawn([&]() {
        std::vector<char *> argv{const_cast<char *>(path.c_str())};
        for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        // Reached only when execv fails; the child then ends with 127.
        return 127;
    });
}

bool WaitDescendants(pid_t pid, size_t n, int timeout_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        if (Descendants(pid).size() == n) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A last look after the deadline, for a change during the final sleep. The count must be
    // exactly n; more is no match.
    return Descendants(pid).size() == n;
}

size_t Alive(const std::vector<pid_t> &pids) {
    size_t n = 0;
    for (pid_t p : pids) {
        std::ifstream f("/proc/" + std::to_string(p) + "/stat");
        std::string stat;
        if (!std::getline(f, stat)) continue;
        size_t close = stat.rfind(')');
        // The state letter stands two places after the ")". A process with no stat file or in
        // state Z counts as gone.
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z') ++n;
    }
    return n;
}

bool WaitAlive(const std::vector<pid_t> &pids, size_t n, int timeout_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        if (Alive(pids) == n) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return Alive(pids) == n;
}

void StopAll(pid_t pid, const std::vector<pid_t> &also) {
    for (pid_t p : also)
        if (Alive({p}) == 1) kill(p, SIGKILL);
    // Listed before pid is killed, since its children then get another parent and can no longer be
    // found from it.
    std::vector<pid_t> ended = Descendants(pid);
    for (pid_t p : ended) kill(p, SIGKILL);
    kill(pid, SIGKILL);
    zevtest::WaitChild(pid, 10000);
    // A message process whose parent ended may have become a child of this process (a subreaper).
    ended.insert(ended.end(), also.begin(), also.end());
    // For a process that is not a child of this one waitpid fails at once, so duplicates and
    // strangers do no harm.
    for (pid_t p : ended) waitpid(p, nullptr, 0);
}

WorkLogIpc::~WorkLogIpc() {
    RemoveIpc(keyfile_, WORKLOG_TAB_ID);
    RemoveIpc(keyfile_, WORKLOG_PACK_ID);
}

Running::Running(const std::vector<std::string> &args, size_t n) : pid_(StartWorker(args)) {
    started_ = WaitDescendants(pid_, n);
    // Kept now, while the parent lives, so the destructor can still end these processes after the
    // parent has gone.
    msgs_ = Descendants(pid_);
}

Running::~Running() {
    // After Wait the parent is left alone, as its number may already belong to another process;
    // only the remembered descendants are ended and reaped.
    if (waited_) {
        for (pid_t p : msgs_)
            if (Alive({p}) == 1) kill(p, SIGKILL);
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
