// RecoveryWorker: the work log of an application node. It keeps the reversible and store-and-forward
// steps copied to mailbox 11, answers the channel and reverses a transaction that failed, resends
// store-and-forward steps until they are delivered, and finds steps and transactions that have run
// out of time.
//
//   RecoveryWorker [-p processes] [-d debug-file] [-l level] [-n name]
//
// It runs in the foreground as one scan process (the process started) and -p message processes, all
// made by fork: the first message process is the scan process's child and forks the others. Each
// ends on SIGTERM or SIGINT with the signal's number as exit code (the handlers only note the
// signal; a process ends between two messages or passes); a message process also ends with 0 on the
// command 410003. Needs AP_NODE_ID, ZEV_DIR and ZEV_REV_TIME (default 30 seconds), the platform
// segment (ShareAdmin -i), the mailbox area, the database and the folder $ZEV_DIR/log/trnlog.
#include "engineloop.h"
#include "workint.h"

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

int Usage() {
    fprintf(stderr, "Usage:RecoveryWorker  -d <调试文件名> -p <消息进程启动数量> -l <日志级别0/1/2 > -h<help>\n");
    return 255;
}

// Refuses to start without a setting the worker cannot do without: logged and on standard error.
int Refuse(const char *why) {
    kolDebugerr("RecoveryWorker 不能启动: %s [%s:%d]", why, ZEV_FILE, __LINE__);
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

void SetDebugFile(const char *base, const char *suffix, short level) {
    igLogLevel = igLogLevel_src = level;
    snprintf(sgDebugFile, sizeof sgDebugFile, "%s%s", base, suffix);
    snprintf(sgDebugFile_src, sizeof sgDebugFile_src, "%s", sgDebugFile);
}

}  // namespace

int main(int argc, char **argv) {
    char debug[200] = "WorkLog.debug";
    SetDebugFile(debug, "", 0);
    if (ZevNoCoreFiles() != 0) return Refuse("setrlimit(RLIMIT_CORE, 0) failed");
    short level = 0;
    int procs = 1;
    int opt;
    opterr = 0;
    while ((opt = getopt(argc, argv, "p:d:l:n:h")) != -1) {
        switch (opt) {
            case 'p':
                procs = atoi(optarg);
                break;
            case 'd':
                snprintf(debug, sizeof debug, "%s", optarg);
                break;
            case 'l':
                level = static_cast<short>(atoi(optarg));
                break;
            case 'n':
                snprintf(p_name, sizeof p_name, "%s", optarg);
                break;
            default:
                return Usage();
        }
    }
    if (procs <= 0) procs = 1;
    SetDebugFile(debug, "", level);

    // SIGTERM and SIGINT only note themselves (the loops end the process between two messages or
    // passes, with the signal's number); SIGCHLD, SIGQUIT, SIGTSTP and SIGHUP are ignored.
    engineloop::InstallSignals();
    Signal(SIGUSR1, SIG_DFL);  // the engines' plug-in reload: the worker has no plug-in
    for (int sig : {SIGQUIT, SIGTSTP}) Signal(sig, SIG_IGN);

    const char *node = getenv("AP_NODE_ID");
    if (!NodeNumber(node)) return Refuse("AP_NODE_ID 未设置或不是节点号");
    snprintf(srv_apno, sizeof srv_apno, "%s", node);
    const char *home = getenv("ZEV_DIR");
    if (home == nullptr || *home == '\0') return Refuse("ZEV_DIR 未设置");

    if (Get_Zev() != 0) {
        kolDebugerr("调用Get_Zev()失败 [%s:%d]", ZEV_FILE, __LINE__);
        return 255;
    }
    if (Init_WorkLogTab() != 0) {
        kolDebugerr(" init_WorkMem error! [%s:%d]", ZEV_FILE, __LINE__);
        return 255;
    }

    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        kolDebugerr("worklog FORK() error=[%d][%s] [%s:%d]", errno, strerror(errno), ZEV_FILE, __LINE__);
        return 1;
    }
    if (pid > 0) {
        SetDebugFile(debug, "_MbDeal", level);
        ZEVWorkLogDeal();  // does not return
        return 0;
    }
    SetDebugFile(debug, "_MsgDeal", level);
    // This process forks the others in a row; each new one (or this one, when a fork fails) stops
    // forking and reads mailbox 11.
    for (int i = 1; i < procs; ++i) {
        pid = fork();
        if (pid == 0) break;
        if (pid < 0) {
            kolDebugerr("worklog FORK() error=[%d][%s] [%s:%d]", errno, strerror(errno), ZEV_FILE, __LINE__);
            break;
        }
    }
    ZEVWorkMsgDeal();
    return 0;
}
