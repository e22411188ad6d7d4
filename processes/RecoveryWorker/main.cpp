// RecoveryWorker: the work log of an application node. It keeps the reversible and store-and-forward
// steps copied to mailbox 11, answers the channel and reverses a transaction that failed, resends
// store-and-forward steps until they are delivered, and finds steps and transactions that have run
// out of time.
//
//   RecoveryWorker [-p processes] [-d debug-file] [-l level] [-n name]
//   RecoveryWorker -o          lists the node's unsettled work and ends (not in the usage text)
//
// It runs in the foreground as one scan process (the process started) and -p message processes, its
// children, which it keeps running: one that dies is started again, one that ends as it is told
// stays ended (keeper.cpp). Before it forks, it keeps (or repairs, or makes) the step table and
// reconciles the pack-log files with the rows of M07_Trn_Proc_Log, so that work a kill cut short is
// finished (reconcile.cpp). Each ends on SIGTERM or SIGINT with the signal's number as exit code (the
// handlers only note the signal; a process ends between two messages or passes); a message process
// also ends with 0 on the command 410003. Needs AP_NODE_ID, ZEV_DIR and ZEV_REV_TIME (default 30 seconds), the platform
// segment (ShareAdmin -i), the mailbox area, the database and the folder $ZEV_DIR/log/trnlog.
// Options, signals, the platform segment and the message processes' loop are the daemon skeleton's
// (engineloop.h; the message processes' description is in msgdeal.cpp).
// Exit codes: 255 for the usage text, without AP_NODE_ID or ZEV_DIR, when the platform segment cannot
// be attached or the step table made; 1 when a message process or the scan process cannot open the
// database or attach mailbox 11 (a fork that fails is tried again a second later); 0 for a message
// process on 410003; the signal's number on SIGTERM or SIGINT. -o: 0 listed, 1 the database cannot be
// read or the step table's semaphore set is refused.
#include "engineloop.h"
#include "workint.h"

#include "dbaccess.h"
#include "kol.h"
#include "zevplat.h"
#include "zevsys.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <signal.h>
#include <unistd.h>

namespace {

int g_procs = 1;       // -p
bool g_list = false;   // -o

bool Option(int letter, const char *value) {
    if (letter == 'o')
        g_list = true;
    else
        g_procs = atoi(value);
    return true;
}

// -o: the node's open rows, the rows an operator must look at and the step table's stored steps.
int List() {
    int rc = ZEVDbopen();
    if (rc != 0) {
        fprintf(stderr, "RecoveryWorker: the database cannot be opened, sqlcode=[%d]\n", rc);
        return 1;
    }
    rc = worklog::ListOpenWork(stdout);
    ZEVDbclose();
    return rc;
}

// Before the processes are made: finishes the work a kill cut short (the database is closed again, so
// that every process opens its own after the fork).
void Reconcile() {
    int rc = ZEVDbopen();
    if (rc != 0) {
        KOL_DEBUGERR("worklog open database error at start,sqlcode=[%d]", rc);
        return;
    }
    worklog::Reconcile();
    ZEVDbclose();
}

// The database layer's outage lines (a connection lost, open again) go to the debug file.
void DbOutage(const char *line) { KOL_DEBUGERR("%s", line); }

// Refuses to start without a setting the worker cannot do without: logged and on standard error.
int Refuse(const char *why) {
    KOL_DEBUGERR("RecoveryWorker 不能启动: %s", why);
    fprintf(stderr, "RecoveryWorker: %s\n", why);
    return 255;
}

bool NodeNumber(const char *v) {
    if (v == nullptr || *v == '\0') return false;
    char *end = nullptr;
    errno = 0;
    long n = strtol(v, &end, 10);
    return errno == 0 && *end == '\0' && n >= 0 && n <= 32767;
}

}  // namespace

int main(int argc, char **argv) {
    ZEVDbSetReporter(DbOutage);
    engineloop::Program program = worklog::MessageProgram();
    program.options = "p:o";
    program.option = Option;
    if (ZevNoCoreFiles() != 0) return Refuse("setrlimit(RLIMIT_CORE, 0) failed");
    // SIGTERM and SIGINT only note themselves (the loops end the process between two messages or
    // passes, with the signal's number); SIGCHLD, SIGQUIT, SIGTSTP and SIGHUP are ignored.
    program.signals.push_back({SIGQUIT, zevdaemon::On::Ignore});
    program.signals.push_back({SIGTSTP, zevdaemon::On::Ignore});
    engineloop::Parse(program, argc, argv);
    snprintf(p_name, sizeof p_name, "%s", engineloop::NameOption());
    int procs = g_procs > 0 ? g_procs : 1;

    const char *node = getenv("AP_NODE_ID");
    if (!NodeNumber(node)) return Refuse("AP_NODE_ID 未设置或不是节点号");
    snprintf(srv_apno, sizeof srv_apno, "%s", node);
    const char *home = getenv("ZEV_DIR");
    if (home == nullptr || *home == '\0') return Refuse("ZEV_DIR 未设置");
    if (g_list) return List();

    engineloop::AttachSegment(program);
    if (Init_WorkLogTab() != 0) {
        KOL_DEBUGERR(" init_WorkMem error!");
        return 255;
    }
    Reconcile();

    worklog::RunProcesses(procs);  // does not return
}
