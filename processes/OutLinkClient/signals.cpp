// Signal dispositions of the processes of OutLinkClient (olc.h: SIGTERM wakes every wait, a worker
// ends at its next mailbox read).
#include "olc.h"

#include "kolsys.h"
#include "wyn.h"
#include "zevsock.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <initializer_list>
#include <unistd.h>

namespace olc {
namespace {

volatile sig_atomic_t g_stop = 0;

// Only async-signal-safe steps: the flag, and the wake-ups of the mailbox read and the host socket.
void OnTerm(int) {
    int saved = errno;
    g_stop = 1;
    Wyn_Interrupt();
    ZevSockInterrupt();
    errno = saved;
}

void Install() {
    for (int s : {SIGHUP, SIGCHLD, SIGINT, SIGALRM, SIGQUIT}) signal(s, SIG_IGN);
    struct sigaction sa {};
    sa.sa_handler = OnTerm;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no restart: a wait the signal interrupts returns
    sigaction(SIGTERM, &sa, nullptr);
}

}  // namespace

void InstallStartSignals() { Install(); }
void InstallChildSignals() { Install(); }
bool Stopping() { return g_stop != 0; }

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
