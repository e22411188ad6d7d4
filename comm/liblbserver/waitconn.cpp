// waitconn.cpp - how a front server waits for connections: the signals it reaps with are held at all
// times and let in only inside ppoll, so none is lost while the loop is busy and none cuts into it.
#include "frontreq.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>

namespace lbserver {

void HoldSignals(const sigset_t &set, sigset_t *in_wait) {
    sigset_t old;
    sigprocmask(SIG_BLOCK, &set, &old);
    *in_wait = old;
    for (int s = 1; s < NSIG; ++s)
        if (sigismember(&set, s) == 1) sigdelset(in_wait, s);
}

int WaitReadable(int fd, const sigset_t &in_wait) {
    pollfd p{fd, POLLIN, 0};
    const timespec second{1, 0};  // the caller looks at its refusal counts at least once a second
    int r = ppoll(&p, 1, &second, &in_wait);
    if (r < 0) return errno == EINTR ? 0 : -1;
    return r > 0 ? 1 : 0;
}

void NonBlocking(int fd) {
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0) fcntl(fd, F_SETFL, fl | O_NONBLOCK);
}

void ChildSignals() {
    signal(SIGCHLD, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace lbserver
