// An application node for the recovery worker's tests (zevtest::Node): the sample mailboxes, the
// platform segment made and attached in this process, the platform database with its schema and
// credentials, the pack-log folder and AP_NODE_ID 1; all removed again when the test ends (the
// segments and semaphores of the step table too).
#pragma once

#include "node.h"
#include "trnnode.h"

#include "globle_zev30.h"
#include "worklog.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace rwtest {

constexpr short kNode = 1;
using trntest::kChannel;
using trntest::kFlow;
using trntest::kLink;
using trntest::kPost;
using trntest::kRoute;
using zevtest::Drain;
using zevtest::Message;
using zevtest::Take;

// One row of M07_Trn_Proc_Log as the tests look at it.
struct Row {
    int step = 0;
    int state = -1;
    int status = -1;
    int saf = -1;
    std::string revflag;
    long proc_begin = 0;
};

// The rows of a transaction by step, read on a connection of the test's own (BASESERV).
std::vector<Row> ProcRows(int trnid);

// The output of RecoveryWorker -o: the open rows and the stored steps it counted (-1: not listed).
struct OpenWork {
    int status = -1;
    int open_rows = -1, stored_steps = -1;
    std::string out;
};
OpenWork ListOpenWork();

class Node : public zevtest::Node {
public:
    // databases: Platform, or Both for the business journal beside it.
    explicit Node(zevtest::Databases databases = zevtest::Databases::Platform);
    ~Node();

    std::string PackFile(int trnid, int step) const;
    bool HasPackFile(int trnid, int step) const { return zevtest::FileExists(PackFile(trnid, step)); }
    // Pack-log files left in the folder.
    int PackFiles() const;

    std::vector<Row> Rows(int trnid) const { return ProcRows(trnid); }
    Row RowOf(int trnid, int step) const;
};

// The step table and its pack memory of this process, made by Init_WorkLogTab (the test's own).
bool InitTable();

// Opens the process connection (ZEVDbopen), as a worker process does; closed by the Node.
int OpenDb();

// The platform clock of this process, driven by the test (seconds); ResetClock gives the real one.
void SetClock(long seconds);
void ResetClock();

// A step message in pgCommArea, as the step engine copies it to mailbox 11.
struct Step {
    int trnid = 100;
    short step = 2;
    short cls = MSGCLASS_STEP;
    short revmode = 1;          // iTrnRevmode
    short dest = kFlow;         // iDestMQ
    short saf = 3;              // iSaf_num
    short status = 0;           // Proc_status
    char busiflag = BUSIFLAG_BUSINESS;
    long lcode = 0;
    const char *body = "<AMT>100.00</AMT><sBankno>1234</sBankno>";
};
void Load(const Step &s);
// Loads s and hands it to the message handling, as a message process does after reading it.
void Handle(const Step &s);
// Writes s to mailbox 11.
int Post(const Step &s);

// True once mailbox 11 holds nothing and `readers` message processes wait in a read (within
// timeout_ms): every message written to it before has been handled.
bool WorkLogIdle(unsigned readers, int timeout_ms = 15000);

// Starts RecoveryWorker with args in the foreground; its pid (the scan process).
pid_t StartWorker(const std::vector<std::string> &args);
// Waits until pid has n descendants or more, the sanitizer's leak-check tracer not counted (at most
// timeout_ms, scaled); true when it has.
bool WaitDescendants(pid_t pid, size_t n, int timeout_ms = 10000);
// Waits until n of pids are alive (at most timeout_ms); true when they are.
bool WaitAlive(const std::vector<pid_t> &pids, size_t n, int timeout_ms = 10000);
// Ends pid, its descendants and the processes in also, by their pids (SIGKILL), and waits for pid.
// The scan process pid is stopped before any message process is killed: it starts a new one in place
// of one that died. (A message process whose parent ended is no longer pid's descendant: keep its pid
// in also.)
void StopAll(pid_t pid, const std::vector<pid_t> &also = {});

// RecoveryWorker started with args, running until the object ends: then the scan process and every
// message process seen are ended by their pids. Declare it after the node.
class Running {
public:
    // Starts it and waits until its n message processes are there, each waiting in its read of
    // mailbox 11 (started() tells whether they were, within 10 s scaled).
    Running(const std::vector<std::string> &args, size_t n);
    ~Running();
    Running(const Running &) = delete;
    Running &operator=(const Running &) = delete;
    pid_t pid() const { return pid_; }
    bool started() const { return started_; }
    // The message processes seen at the start.
    const std::vector<pid_t> &messages() const { return msgs_; }
    // Waits for the scan process's exit code (it is then not ended again).
    int Wait(int timeout_ms = 20000);

private:
    pid_t pid_;
    bool started_ = false, waited_ = false;
    std::vector<pid_t> msgs_;
};

}  // namespace rwtest
