// The accept-and-fork loop of the daemons that listen on a socket, with the one policy for a failed
// accept (zevdaemon.h).
#include "internal.h"

#include "zevsock.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zevdaemon {

namespace {

AcceptFn g_accept = nullptr;

int AcceptOne(int ls, char *address) { return g_accept != nullptr ? g_accept(ls, address) : TCPAccept(ls, address); }

// The errors of one connection, not of the listener: Linux passes on from accept the network errors
// already pending on the new socket, and a connection may be reset before it is taken.
bool OfOneConnection(int e) {
    switch (e) {
        case ECONNABORTED:
        case EPROTO:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETDOWN:
        case ENETUNREACH:
        case EPERM:
        case ETIMEDOUT: return true;
        default: return false;
    }
}

// Waits ms milliseconds whatever signal comes.
void BackOff(int ms) {
    timespec left{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace

void SetAcceptForTest(AcceptFn fn) { g_accept = fn; }

void AcceptLoop(int ls, const Acceptor &a) {
    // Readiness comes from poll: a connection that goes before accept takes it must not block the
    // loop (an accepted socket does not take this flag over).
    int flags = fcntl(ls, F_GETFL);
    if (flags >= 0) fcntl(ls, F_SETFL, flags | O_NONBLOCK);
    const pid_t listener = getpid();
    std::map<pid_t, std::string> served;  // with a cap: connection process -> its peer address
    int burst = 0;                        // errno of the failures logged last; 0 after an accept
    for (;;) {
        for (pid_t pid; (pid = waitpid(-1, nullptr, WNOHANG)) > 0;) served.erase(pid);
        pollfd p{ls, POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0) continue;
        char address[32] = "";
        int fd = AcceptOne(ls, address);
        if (fd < 0) {
            int e = errno;
            if (e == EINTR || e == EAGAIN || e == EWOULDBLOCK) continue;
            if (e != burst) Log(a.accept_failed, {{"rc", fd}, {"errno", e}, {"error", strerror(e)}});
            burst = e;
            if (!OfOneConnection(e)) BackOff(kBackOffMs);
            continue;
        }
        burst = 0;
        if (a.admit != nullptr && !a.admit(address)) {
            close(fd);
            continue;
        }
        if (a.most_per_address > 0) {
            int held = 0;
            for (const auto &[pid, from] : served) held += from == address ? 1 : 0;
            if (held >= a.most_per_address) {
                Log(a.too_many, {{"address", address}, {"held", held}});
                close(fd);
                continue;
            }
        }
        pid_t pid = fork();
        if (pid == 0) {
            close(ls);
            if (a.end_with_listener) {
                prctl(PR_SET_PDEATHSIG, SIGTERM);
                if (getppid() != listener) exit(0);  // the listener ended before the line above
            }
            a.serve(fd, address);
            exit(0);
        }
        if (pid < 0) {
            int e = errno;
            Log(a.fork_failed, {{"errno", e}, {"error", strerror(e)}, {"address", address}});
            close(fd);
            BackOff(kBackOffMs);
            continue;
        }
        if (a.most_per_address > 0) served[pid] = address;
        close(fd);
    }
}

}  // namespace zevdaemon
