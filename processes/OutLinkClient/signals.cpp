// Signal dispositions of the processes of OutLinkClient (olc.h: SIGTERM wakes every wait, a worker
// ends at its next mailbox read).
#include "olc.h"
#include "zevdaemon.h"

#include "kolsys.h"
#include "wyn.h"

#include <csignal>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace olc {

// SIGTERM sets the stop flag and wakes the mailbox read and the host socket (the skeleton's StopWaits
// rule: only async-signal-safe steps); the others are ignored.
const std::vector<zevdaemon::SignalRule> kSignals = {
    {SIGHUP, zevdaemon::On::Ignore},  {SIGCHLD, zevdaemon::On::Ignore}, {SIGINT, zevdaemon::On::Ignore},
    {SIGALRM, zevdaemon::On::Ignore}, {SIGQUIT, zevdaemon::On::Ignore}, {SIGTERM, zevdaemon::On::StopWaits},
};

void InstallChildSignals() { zevdaemon::Signals(kSignals); }
bool Stopping() { return zevdaemon::StopSignal() != 0; }

void StopNow() {
    kolDebug("[%s:%d] %s[%s]", ZEV_FILE, __LINE__, "收到信号", "SIGTERM");
    PutBack();
    if (kBuild.plain_detach) Wyn_Detach();
    else Wyn_Detach_Async();
    exit(0);
}

bool Pause(int seconds) {
    // A second at a time in steps of 100 ms, so that a stop is seen at once.
    for (int i = 0; i < seconds * 10 && !Stopping(); i++) usleep(100000);
    return !Stopping();
}

}  // namespace olc
