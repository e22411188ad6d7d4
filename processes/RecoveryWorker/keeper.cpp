// The worker's processes: the scan process (the process started) and the message processes it forks.
#include "engineloop.h"
#include "workint.h"

#include "kol.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace worklog {

void RunProcesses(int procs) {
    OpenDeliveredRecord();  // shared by every process forked below
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        KOL_DEBUGERR("worklog FORK() error=[%d][%s]", errno, strerror(errno));
        exit(1);
    }
    if (pid > 0) {
        engineloop::DebugSuffix("_MbDeal");
        ZEVWorkLogDeal();  // does not return
        exit(0);
    }
    engineloop::DebugSuffix("_MsgDeal");
    // This process forks the others in a row; each new one (or this one, when a fork fails) stops
    // forking and reads mailbox 11.
    for (int i = 1; i < procs; ++i) {
        pid = fork();
        if (pid == 0) break;
        if (pid < 0) {
            KOL_DEBUGERR("worklog FORK() error=[%d][%s]", errno, strerror(errno));
            break;
        }
    }
    ZEVWorkMsgDeal();  // does not return
    exit(0);
}

}  // namespace worklog
