// sigact.cpp - handlers that get the sender's value (SA_SIGINFO), installed so that a call the signal
// interrupts fails with EINTR instead of being restarted.
#include "frontsrv.h"

#include <csignal>

extern "C" SigactionFunc Sigaction(int signo, SigactionFunc func, const sigset_t *mask) {
    struct sigaction act {}, old{};
    act.sa_sigaction = func;
    if (mask) act.sa_mask = *mask;
    else sigemptyset(&act.sa_mask);
    act.sa_flags = SA_SIGINFO;  // no SA_RESTART
    if (sigaction(signo, &act, &old) < 0) return reinterpret_cast<SigactionFunc>(-1);
    return old.sa_sigaction;
}

extern "C" SigactionFunc Sigaction0(int signo, SigactionFunc func) {
    sigset_t m;
    sigemptyset(&m);
    return Sigaction(signo, func, &m);
}

extern "C" SigactionFunc Sigaction1(int signo, SigactionFunc func, int sig1) {
    sigset_t m;
    sigemptyset(&m);
    sigaddset(&m, sig1);
    return Sigaction(signo, func, &m);
}

extern "C" SigactionFunc Sigaction2(int signo, SigactionFunc func, int sig1, int sig2) {
    sigset_t m;
    sigemptyset(&m);
    sigaddset(&m, sig1);
    sigaddset(&m, sig2);
    return Sigaction(signo, func, &m);
}
