// The stop and reload flags the signal handlers set, the pid file, and the timed read of the next
// message.
#include "internal.h"

#include "globle_zev30.h"
#include "kolsys.h"
#include "wyn.h"
#include "zevplat.h"

#include <cerrno>
#include <csignal>
#include <cstring>

namespace engineloop {

namespace {

volatile sig_atomic_t g_stop = 0;
volatile sig_atomic_t g_reload = 0;
volatile sig_atomic_t g_reload_notices = 0;

// Handlers only set flags: the loop acts on them between two messages. A stop also ends the mailbox
// wait at once (Wyn_Interrupt), so the process is gone within a second, not after its tick.
void OnStop(int sig) {
    g_stop = sig;
    Wyn_Interrupt();
}
void OnReload(int) {
    g_reload = 1;
    g_reload_notices = 1;
}

constexpr int kTickSeconds = 1;

}  // namespace

void InstallSignals() {
    Signal(SIGUSR1, OnReload);
    Signal(SIGTERM, OnStop);
    Signal(SIGINT, OnStop);
    Signal(SIGCHLD, SIG_IGN);
    Signal(SIGHUP, SIG_IGN);
}

int StopSignal() { return g_stop; }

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
        kolDebugerr("ZevWritePidFile(%s) failed: %s [%s:%d]", name.c_str(), strerror(errno), ZEV_FILE, __LINE__);
}

int ReadNext(short *src, int *len) {
    igPri = 0;
    igClass = 0;
    igType = 0;
    *len = iMAXMSGLEN;
    *src = 0;
    int rc = ZEVMBreadnw(pgCommArea, len, src, &igPri, &igClass, &igType, kTickSeconds);
    if (rc == WYN_TIMEOUT) return kTick;
    if (rc != WYN_OK) return rc;
    if (*len == 0) return kTick;  // an empty message is skipped
    if (ZevMsgAccept(pgCommArea, *len) != 0) return kRefused;
    return ZevMsgAcceptFml(pgCommArea, *len) == 0 ? kRead : kMalformed;
}

}  // namespace engineloop
