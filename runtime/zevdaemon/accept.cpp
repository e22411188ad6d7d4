// The accept-and-fork loop of the daemons that listen on a socket, with the one policy for a failed
// accept and the cap on connections that have not proved who they are (zevdaemon.h).
#include "internal.h"

#include "kolsys.h"
#include "zevplat.h"
#include "zevsock.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <set>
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

// A refusal of a connection: written once per burst (ZevSockRefused).
void Refuse(const Line &line, std::initializer_list<Arg> args, std::source_location where = std::source_location::current()) {
    if (line.text == nullptr) return;
    char at[300];
    std::string_view file = where.file_name();
    if (size_t slash = file.rfind('/'); slash != std::string_view::npos) file.remove_prefix(slash + 1);
    snprintf(at, sizeof at, "[%.*s:%u]", static_cast<int>(file.size()), file.data(), static_cast<unsigned>(where.line()));
    ZevSockRefused("%s", Expand(line.text, args, at).c_str());
}

// The connection processes of a listener with a cap: who they serve, since when, and whether their
// peer has proved who it is.
struct Served {
    std::string address;
    long since = 0;
    bool proven = false;
};

class Connections {
public:
    explicit Connections(const Acceptor &a) : a_(a) {}

    void Add(pid_t pid, const char *address) { served_[pid] = {address, ZevSockNowMs(), false}; }
    // The connection process pid ended; true when the loop had pushed it out (it ended it itself).
    bool Ended(pid_t pid) {
        served_.erase(pid);
        return pushed_.erase(pid) > 0;
    }
    void Proven(pid_t pid) {
        auto it = served_.find(pid);
        if (it != served_.end()) it->second.proven = true;
    }

    // Room for one more unproven connection from address: true when there is, or when the oldest
    // unproven one of that address, which has had its turn to prove, was pushed out for it.
    bool Room(const char *address) {
        int held = 0;
        std::map<pid_t, Served>::iterator oldest = served_.end();
        for (auto it = served_.begin(); it != served_.end(); ++it) {
            if (it->second.proven || it->second.address != address) continue;
            ++held;
            if (oldest == served_.end() || it->second.since < oldest->second.since) oldest = it;
        }
        if (held < a_.most_unproven_per_address) return true;
        if (oldest != served_.end() && ZevSockNowMs() - oldest->second.since >= a_.proof_turn_ms) {
            // Nothing of the link has happened yet in that process: its peer has proved nothing.
            kill(oldest->first, SIGKILL);
            pushed_.insert(oldest->first);
            served_.erase(oldest);
            Refuse(a_.pushed_out, {{"address", address}, {"held", held}});
            return true;
        }
        Refuse(a_.too_many, {{"address", address}, {"held", held}});
        return false;
    }

private:
    const Acceptor &a_;
    std::map<pid_t, Served> served_;
    std::set<pid_t> pushed_;  // pushed out, not yet reaped
};

// The reports of the connection processes that came meanwhile.
void TakeReports(int fd, Connections &c) {
    if (fd < 0) return;
    int pid = 0;
    for (int kind; (kind = ZevSockReportTake(fd, &pid)) != 0;)
        if (kind == ZEVSOCK_REPORT_PROVEN) c.Proven(pid);
}

}  // namespace

void SetAcceptForTest(AcceptFn fn) { g_accept = fn; }

void AcceptLoop(int ls, const Acceptor &a) {
    // Readiness comes from poll: a connection that goes before accept takes it must not block the
    // loop (an accepted socket does not take this flag over).
    int flags = fcntl(ls, F_GETFL);
    if (flags >= 0) fcntl(ls, F_SETFL, flags | O_NONBLOCK);
    const pid_t listener = getpid();
    const bool capped = a.most_unproven_per_address > 0;
    // The connection processes report here: their refusals (written once per burst by this process)
    // and that their peer proved who it is.
    int reports[2] = {-1, -1};
    if (pipe2(reports, O_CLOEXEC | O_NONBLOCK) != 0) reports[0] = reports[1] = -1;
    // With a cap the loop may end a connection process by its pid: no process of it is reaped but by
    // the loop, so the pid is never another's. The program's own handling is the processes' again.
    struct sigaction program_chld {};
    if (capped) {
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        sigaction(SIGCHLD, &dfl, &program_chld);
    }
    Connections served(a);
    int burst = 0;  // errno of the failures logged last; 0 after an accept
    for (;;) {
        int status = 0;
        for (pid_t pid; (pid = waitpid(-1, &status, WNOHANG)) > 0;) {
            // A connection process that a signal ended, other than the loop's own push-out, crashed
            // or was killed: its line says how.
            if (!served.Ended(pid) && WIFSIGNALED(status)) {
                char how[64];
                KOL_DEBUGERR("连接进程[%d]异常结束: %s", static_cast<int>(pid), ZevEndText(status, how, sizeof how));
            }
        }
        TakeReports(reports[0], served);
        ZevSockRefusedFlush();
        pollfd p[2] = {{ls, POLLIN, 0}, {reports[0], POLLIN, 0}};
        if (poll(p, reports[0] >= 0 ? 2 : 1, 1000) <= 0 || !(p[0].revents & POLLIN)) continue;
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
        if (capped) {
            TakeReports(reports[0], served);  // a process that proved a moment ago is not pushed out
            if (!served.Room(address)) {
                close(fd);
                continue;
            }
        }
        pid_t pid = fork();
        if (pid == 0) {
            close(ls);
            if (reports[0] >= 0) close(reports[0]);
            ZevSockReportTo(reports[1]);
            if (capped) sigaction(SIGCHLD, &program_chld, nullptr);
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
        if (capped) served.Add(pid, address);
        close(fd);
    }
}

}  // namespace zevdaemon
