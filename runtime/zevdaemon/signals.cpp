// The signal rules: the handlers (each sets a flag, or ends the process with async-signal-safe calls
// alone), the stop and reload flags, and the pid file.
#include "internal.h"

#include "globle_zev30.h"
#include "kolsys.h"
#include "wyn.h"
#include "zevplat.h"
#include "zevsock.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <unistd.h>

namespace zevdaemon {

namespace {

volatile sig_atomic_t g_stop = 0;
volatile sig_atomic_t g_reload = 0;
volatile sig_atomic_t g_reload_notices = 0;
volatile sig_atomic_t g_quit_code[NSIG];  // the exit code of each signal with a Quit rule
sigset_t g_stop_signals;                  // the signals with a Stop or StopWaits rule
bool g_stop_signals_made = false;

// The loop acts on the flag between two messages; the mailbox wait ends at once (Wyn_Interrupt), so
// the process is gone within a second, not after its tick.
void OnStop(int sig) {
    int saved = errno;  // a handler leaves errno as it found it
    g_stop = sig;
    Wyn_Interrupt();
    errno = saved;
}
void OnStopWaits(int sig) {
    int saved = errno;
    g_stop = sig;
    Wyn_Interrupt();
    ZevSockInterrupt();
    errno = saved;
}
void OnReload(int) {
    g_reload = 1;
    g_reload_notices = 1;
}
// Logging is not safe inside a handler: it only detaches and exits.
void OnQuit(int sig) {
    Wyn_Detach_Async();
    _exit(g_quit_code[sig]);
}

ZevSigHandler HandlerOf(const SignalRule &r) {
    switch (r.on) {
        case On::Ignore: return SIG_IGN;
        case On::Stop: return OnStop;
        case On::StopWaits: return OnStopWaits;
        case On::Reload: return OnReload;
        case On::Quit: return OnQuit;
        case On::Default: break;
    }
    return SIG_DFL;
}

}  // namespace

void Signals(const std::vector<SignalRule> &rules) {
    sigset_t unblock;
    sigemptyset(&unblock);
    if (!g_stop_signals_made) {
        sigemptyset(&g_stop_signals);
        g_stop_signals_made = true;
    }
    for (const SignalRule &r : rules) {
        if (r.sig <= 0 || r.sig >= NSIG) continue;
        if (r.on == On::Quit) g_quit_code[r.sig] = r.code;
        Signal(r.sig, HandlerOf(r));
        sigaddset(&unblock, r.sig);
        if (r.on == On::Stop || r.on == On::StopWaits)
            sigaddset(&g_stop_signals, r.sig);
        else
            sigdelset(&g_stop_signals, r.sig);
    }
    sigprocmask(SIG_UNBLOCK, &unblock, nullptr);  // one that came while blocked is handled now
}

int StopSignal() { return g_stop; }

bool PauseUnlessStopped(int ms) {
    if (!g_stop_signals_made) sigemptyset(&g_stop_signals);
    g_stop_signals_made = true;
    // Blocked from the look at the flag to the wait, a Stop signal stays pending until ppoll lets it in:
    // its handler then runs and the wait ends at once.
    sigset_t outside, in_wait;
    sigprocmask(SIG_BLOCK, &g_stop_signals, &outside);
    in_wait = outside;
    for (int sig = 1; sig < NSIG; ++sig)
        if (sigismember(&g_stop_signals, sig) == 1) sigdelset(&in_wait, sig);
    timespec end;
    clock_gettime(CLOCK_MONOTONIC, &end);
    end.tv_sec += ms / 1000;
    end.tv_nsec += (ms % 1000) * 1000000L;
    if (end.tv_nsec >= 1000000000L) {
        end.tv_sec += 1;
        end.tv_nsec -= 1000000000L;
    }
    bool whole = false;
    while (g_stop == 0) {  // another signal's handler ends the wait early: it goes on
        timespec now, left;
        clock_gettime(CLOCK_MONOTONIC, &now);
        left.tv_sec = end.tv_sec - now.tv_sec;
        left.tv_nsec = end.tv_nsec - now.tv_nsec;
        if (left.tv_nsec < 0) {
            left.tv_sec -= 1;
            left.tv_nsec += 1000000000L;
        }
        if (left.tv_sec < 0) {
            whole = true;
            break;
        }
        int r = ppoll(nullptr, 0, &left, &in_wait);
        if (r == 0) {
            whole = true;
            break;
        }
        if (r < 0 && errno != EINTR) break;
    }
    sigprocmask(SIG_SETMASK, &outside, nullptr);
    return whole && g_stop == 0;
}

bool TakeReloadNotice() {
    if (g_reload_notices == 0) return false;
    g_reload_notices = 0;
    return true;
}

bool TakeReload() {
    if (g_reload == 0) return false;
    g_reload = 0;
    return true;
}

const char *SignalName(int sig) { return sig == SIGINT ? "SIGINT" : "SIGTERM"; }

void ReportPid() {
    std::string name = sgDebugFile;
    constexpr std::string_view kSuffix = ".debug";
    if (name.size() > kSuffix.size() && name.ends_with(kSuffix)) name.resize(name.size() - kSuffix.size());
    if (ZevWritePidFile(name.c_str()) != 0)
        KOL_DEBUGERR("ZevWritePidFile(%s) failed: %s", name.c_str(), strerror(errno));
}

}  // namespace zevdaemon
