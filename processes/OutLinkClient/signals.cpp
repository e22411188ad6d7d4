// Signal dispositions of the processes of OutLinkClient (olc.h: a worker stops between requests).
#include "olc.h"

#include "kolsys.h"
#include "wyn.h"

#include <csignal>
#include <cstdlib>
#include <initializer_list>
#include <unistd.h>

namespace olc {
namespace {

volatile sig_atomic_t g_stop = 0;

void OnTerm(int) { g_stop = 1; }

// A listener or reader holds no request between two host replies it hands on: it may end at once.
void OnTermChild(int) {
    if (kBuild.plain_detach) Wyn_Detach();
    else Wyn_Detach_Async();
    _exit(0);
}

void Install(void (*term)(int)) {
    for (int s : {SIGHUP, SIGCHLD, SIGINT, SIGALRM, SIGQUIT}) signal(s, SIG_IGN);
    struct sigaction sa {};
    sa.sa_handler = term;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
}

}  // namespace

void InstallStartSignals() { Install(OnTerm); }
void InstallChildSignals() { Install(OnTermChild); }
bool Stopping() { return g_stop != 0; }

void StopNow() {
    kolDebug("[%s:%d] %s[%s]", ZEV_FILE, __LINE__, "收到信号", "SIGTERM");
    PutBack();
    if (kBuild.plain_detach) Wyn_Detach();
    else Wyn_Detach_Async();
    exit(0);
}

bool Pause(int seconds) {
    for (int i = 0; i < seconds && !Stopping(); i++) sleep(1);
    return !Stopping();
}

}  // namespace olc
