// The accept-and-fork loop of the daemons that listen on a socket, with the one policy for a failed
// accept and the cap on connections that have not proved who they are (zevdaemon.h). A connection
// that finds its address at the cap, none of its unproven connections past its turn, is not refused:
// it waits, accepted, in this process, behind the other waiting connections of its address, and is
// served as soon as the oldest of them has had its turn (pushed out then) or another ends or proves.
// Each pass serves the waiting connections whose turn came, then takes every connection queued.
#include "internal.h"

#include "kolsys.h"
#include "zevplat.h"
#include "zevsock.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <map>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <set>
#include <string>
#include <vector>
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

// The connections the kernel holds ready for accept on the listening TCP socket ls (at least 1: the
// caller saw it readable).
int Queued(int ls) {
    tcp_info info{};
    socklen_t len = sizeof info;
    if (getsockopt(ls, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 || info.tcpi_state != TCP_LISTEN) return 1;
    return std::max(1, static_cast<int>(info.tcpi_unacked));  // a listener's count of ready connections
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

// A connection that waits, accepted and not yet served, for its turn.
struct Waiting {
    int fd = -1;
    long since = 0;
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

    // Room for one more unproven connection from address now: true when there is, or when the oldest
    // unproven one of that address, which has had its turn to prove, was pushed out for it.
    bool Room(const std::string &address) {
        int held = 0;
        auto oldest = Oldest(address, &held);
        if (held < a_.most_unproven_per_address) return true;
        if (oldest == served_.end() || ZevSockNowMs() - oldest->second.since < a_.proof_turn_ms) return false;
        // Nothing of the link has happened yet in that process: its peer has proved nothing.
        kill(oldest->first, SIGKILL);
        pushed_.insert(oldest->first);
        served_.erase(oldest);
        Refuse(a_.pushed_out, {{"address", address.c_str()}, {"held", held}});
        return true;
    }

    // A new connection from address that may not be served yet waits behind those of its address that
    // wait already; false when no more may wait (it is then refused).
    bool Wait(int fd, const std::string &address) {
        std::deque<Waiting> &line = waiting_[address];
        if (line.size() >= kWaitingPerAddress || waiting_count_ >= kWaitingMax) {
            if (line.empty()) waiting_.erase(address);
            int held = 0;
            Oldest(address, &held);
            Refuse(a_.too_many, {{"address", address.c_str()}, {"held", held}});
            return false;
        }
        line.push_back({fd, ZevSockNowMs()});
        ++waiting_count_;
        return true;
    }
    bool Waits(const std::string &address) const { return waiting_.count(address) != 0; }

    // The waiting connection that may be served now, the one of its address that has waited longest;
    // -1 when none may. *address names its address.
    int Next(std::string *address) {
        for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
            if (!Room(it->first)) continue;
            int fd = it->second.front().fd;
            *address = it->first;
            Remove(it, it->second.begin());
            return fd;
        }
        return -1;
    }

    // The waiting connections to watch (their peer closing), after what the loop itself watches.
    void Watch(std::vector<pollfd> &polls) const {
        for (const auto &[address, line] : waiting_)
            for (const Waiting &w : line) polls.push_back({w.fd, POLLRDHUP, 0});
    }
    // Closes the waiting connections whose peer went (polls from Watch, from first on).
    void Gone(const std::vector<pollfd> &polls, size_t first) {
        for (size_t i = first; i < polls.size(); ++i) {
            if (polls[i].revents == 0) continue;
            for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
                auto w = std::find_if(it->second.begin(), it->second.end(), [&](const Waiting &x) { return x.fd == polls[i].fd; });
                if (w == it->second.end()) continue;
                close(w->fd);
                Remove(it, w);
                break;
            }
        }
    }
    // Closes every waiting connection: in a connection process, they are its listener's.
    void CloseWaiting() const {
        for (const auto &[address, line] : waiting_)
            for (const Waiting &w : line) close(w.fd);
    }

    // Milliseconds until the oldest unproven connection of an address with connections waiting has
    // had its turn (at most max_ms).
    int NextTurn(int max_ms) {
        long t = max_ms;
        for (const auto &[address, line] : waiting_) {
            int held = 0;
            auto oldest = Oldest(address, &held);
            if (held < a_.most_unproven_per_address || oldest == served_.end()) return 0;
            t = std::min(t, oldest->second.since + a_.proof_turn_ms - ZevSockNowMs());
        }
        return static_cast<int>(std::max(t, 0L));
    }

private:
    // The unproven connection of address served longest, with *held their count.
    std::map<pid_t, Served>::iterator Oldest(const std::string &address, int *held) {
        *held = 0;
        auto oldest = served_.end();
        for (auto it = served_.begin(); it != served_.end(); ++it) {
            if (it->second.proven || it->second.address != address) continue;
            ++*held;
            if (oldest == served_.end() || it->second.since < oldest->second.since) oldest = it;
        }
        return oldest;
    }

    void Remove(std::map<std::string, std::deque<Waiting>>::iterator line, std::deque<Waiting>::iterator w) {
        line->second.erase(w);
        --waiting_count_;
        if (line->second.empty()) waiting_.erase(line);
    }

    static constexpr size_t kWaitingPerAddress = 64;
    static constexpr size_t kWaitingMax = 256;

    const Acceptor &a_;
    std::map<pid_t, Served> served_;
    std::set<pid_t> pushed_;  // pushed out, not yet reaped
    std::map<std::string, std::deque<Waiting>> waiting_;
    size_t waiting_count_ = 0;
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
    // Forks the connection's process; false when the fork failed (the connection is closed).
    auto serve = [&](int fd, const char *address) {
        pid_t pid = fork();
        if (pid == 0) {
            close(ls);
            served.CloseWaiting();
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
            return false;
        }
        if (capped) served.Add(pid, address);
        close(fd);
        return true;
    };
    int burst = 0;  // errno of the failures logged last; 0 after an accept
    std::vector<pollfd> polls;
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
        std::string next;
        for (int fd; (fd = served.Next(&next)) >= 0;)
            if (!serve(fd, next.c_str())) break;
        ZevSockRefusedFlush();
        polls.assign({{ls, POLLIN, 0}, {reports[0], POLLIN, 0}});
        served.Watch(polls);
        if (poll(polls.data(), polls.size(), served.NextTurn(1000)) <= 0) continue;
        served.Gone(polls, 2);
        if (!(polls[0].revents & POLLIN)) continue;
        // Every connection the kernel has queued is taken in this pass, not one: a stranger closed at
        // once or put in its line costs the next one in the queue nothing but its turn.
        for (int n = Queued(ls); n > 0; --n) {
            char address[32] = "";
            int fd = AcceptOne(ls, address);
            if (fd < 0) {
                int e = errno;
                if (e == EINTR || e == EAGAIN || e == EWOULDBLOCK) break;
                if (e != burst) Log(a.accept_failed, {{"rc", fd}, {"errno", e}, {"error", strerror(e)}});
                burst = e;
                if (!OfOneConnection(e)) {
                    BackOff(kBackOffMs);
                    break;
                }
                continue;
            }
            burst = 0;
            if (a.admit != nullptr && !a.admit(address)) {
                close(fd);
                continue;
            }
            if (capped) {
                TakeReports(reports[0], served);  // a process that proved a moment ago is not pushed out
                // It waits its turn behind its address's own waiting ones, or while there is no room.
                if (served.Waits(address) || !served.Room(address)) {
                    if (!served.Wait(fd, address)) close(fd);
                    continue;
                }
            }
            if (!serve(fd, address)) break;
        }
    }
}

}  // namespace zevdaemon
