// A daemon's start, reported to whoever started it (the shell, a script, a test).
//
// daemon_init forks twice, as daemons do (a new session whose leader ends, so the daemon can never
// take a terminal again), but the process that was started - the starter - does not end at once: it
// keeps one end of a channel, and waits until the daemon serves or has failed:
//
//   exit 0       the daemon serves (it called ZevStartReady)
//   exit n       it did not: the exit code it ended with, 128 + the signal that ended it, or 1 (it
//                ended with 0, how it ended is not known, or it was not ready within the wait)
//
// A failure comes with one line on standard error, "<program>: " and the first error line the daemon
// wrote into its debug file during its start (the debug log hands each error line to ZevStartNote),
// else how it ended. The wait is bounded: a start that hangs is reported with the daemon's pid, and
// the daemon is left as it is.
//
// In the daemon the start is pending from daemon_init to ZevStartReady. Its standard input is
// /dev/null at once; its standard output and error stay the starter's until it is ready, so that what
// a library prints on a refusal reaches whoever started it, then go to /dev/null as well. Any of the
// three that the program was started without is /dev/null before the channel is made
// (ZevStandardFiles): neither the channel nor a file opened later can be one of them.
//
// A process the daemon forks while its start is pending is no part of the start: it closes its copy of
// the channel and its standard output and error go to /dev/null (a fork handler does it). Unless the
// daemon hands its start over (ZevStartHandOver): then the next process it forks holds the start, and
// the daemon's own process ends after it (LbFrontSrv, whose port is served by the processes it
// starts); the starter waits for its end as well.
//
// The starter is a child subreaper while it waits, so the daemon - and a process that holds the start
// after a hand-over, once its parent ended - comes to it and how it ended can be read.
//
// The channel is a local socket pair of records (SOCK_SEQPACKET): each line is one record, so lines of
// two processes never mix, and a line sent after the starter gave up fails without a SIGPIPE: "P<pid>" the process that holds the start, "E<text>" an error line,
// "H<pid>" that process hands its start over and ends, "R" the start is done.
#include "zevplat.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

int g_channel = -1;        // in the daemon: its end of the channel while the start is pending
bool g_hand_over = false;  // the next process forked takes the start over

// Decimal digits of v into out (room 24), for code that may run in a signal handler.
size_t Digits(long v, char *out) {
    char tmp[24];
    size_t n = 0;
    unsigned long u = v < 0 ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
    do {
        tmp[n++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u != 0);
    size_t k = 0;
    if (v < 0) out[k++] = '-';
    while (n > 0) out[k++] = tmp[--n];
    return k;
}

// One line on the channel: kind, text (line ends become blanks, cut to the room), '\n'. Only write():
// safe in a signal handler.
void Send(char kind, const char *text, size_t n) {
    int fd = g_channel;
    if (fd < 0) return;
    char line[1024];
    const size_t room = sizeof line - 2;
    if (n > room) n = room;
    line[0] = kind;
    for (size_t i = 0; i < n; ++i) line[1 + i] = text[i] == '\n' || text[i] == '\r' ? ' ' : text[i];
    line[1 + n] = '\n';
    // A starter that gave up waiting has closed its end: no SIGPIPE, the start is no one's to hear.
    const int saved = errno;
    ssize_t w;
    while ((w = send(fd, line, n + 2, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    if (w < 0 && errno == EPIPE) {
        close(fd);
        g_channel = -1;
    }
    errno = saved;
}

void SendPid(char kind, pid_t pid) {
    char text[24];
    Send(kind, text, Digits(pid, text));
}

// Standard output and error to /dev/null (what was printed before goes out first).
void Quiet() {
    fflush(stdout);
    fflush(stderr);
    int fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    dup2(fd, STDOUT_FILENO);
    dup2(fd, STDERR_FILENO);
    close(fd);
}

void Close() {
    if (g_channel >= 0) close(g_channel);
    g_channel = -1;
}

// After a fork in the daemon while its start is pending. The parent keeps the channel even when it
// handed its start over: it ends soon after (its end closes it), and what it logs until then - a fork
// that failed - still reaches the starter.
void ForkedParent() { g_hand_over = false; }
void ForkedChild() {
    if (g_channel < 0) return;
    if (g_hand_over) {
        g_hand_over = false;
        SendPid('P', getpid());
        return;
    }
    Close();
    Quiet();
}

long NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// How the processes of the start ended, as this process reaps them (they are its children, or come to
// it as their parents end).
class Ends {
public:
    // Waits at most ms for pid to end; true with its wait status when it has.
    bool Of(pid_t pid, int ms, int *status) {
        if (pid <= 0) return false;
        const long until = NowMs() + ms;
        for (;;) {
            Reap();
            for (const auto &[p, st] : ended_)
                if (p == pid) {
                    *status = st;
                    return true;
                }
            if (NowMs() >= until) return false;
            usleep(5000);
        }
    }
    void Reap() {
        int st = 0;
        for (pid_t p; (p = waitpid(-1, &st, WNOHANG)) > 0;) ended_.emplace_back(p, st);
    }

private:
    std::vector<std::pair<pid_t, int>> ended_;
};

// The starter: waits for the daemon's word on the channel rd and ends the way the shell should see.
[[noreturn]] void Starter(int rd, pid_t middle, int wait_ms) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) signal(sig, SIG_DFL);  // the wait ends, the daemon runs on
    const long deadline = NowMs() + wait_ms;
    pid_t holder = middle;      // who holds the start: the second fork's parent until the daemon says
    std::vector<pid_t> ending;  // processes that handed their start over and end
    std::string first_error, pending;
    bool ready = false, closed = false;
    while (!ready && !closed) {
        long left = deadline - NowMs();
        if (left <= 0) break;
        pollfd p{rd, POLLIN, 0};
        int n = poll(&p, 1, static_cast<int>(left));
        if (n < 0 && errno != EINTR) break;
        if (n <= 0) continue;
        char buf[4096];
        ssize_t got = read(rd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            closed = true;
            break;
        }
        pending.append(buf, static_cast<size_t>(got));
        for (size_t nl; !ready && (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
            const std::string line = pending.substr(0, nl);
            if (line.empty()) continue;
            const char kind = line[0];
            const std::string text = line.substr(1);
            if (kind == 'R') ready = true;
            else if (kind == 'P') holder = static_cast<pid_t>(atol(text.c_str()));
            else if (kind == 'H') ending.push_back(static_cast<pid_t>(atol(text.c_str())));
            else if (kind == 'E' && first_error.empty()) first_error = text;
        }
    }
    Ends ends;
    int first = 0, status = 0;
    ends.Of(middle, 2000, &first);  // the second fork's parent ends at once: the daemon is this process's child
    // A process that handed its start over ends after the fork: it is waited for either way.
    const long after = ready || closed ? std::max(deadline - NowMs(), 2000L) : 0;
    for (pid_t p : ending)
        if (p != middle) ends.Of(p, static_cast<int>(after), &status);
    if (ready) {
        ends.Reap();
        _exit(0);
    }
    const char *self = program_invocation_short_name;
    int code = 1;
    std::string how;
    if (closed && holder != middle && ends.Of(holder, 2000, &status)) {
        char text[64];
        how = ZevEndText(status, text, sizeof text);
        if (WIFEXITED(status) && WEXITSTATUS(status) != 0) code = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) code = 128 + WTERMSIG(status);
    } else if (closed && holder == middle && WIFEXITED(first) && WEXITSTATUS(first) != 0) {
        code = WEXITSTATUS(first);  // daemon_init itself failed in the new session
        how = "exit code " + std::to_string(code);
    }
    ends.Reap();
    std::string out;
    if (!closed) {
        const std::string wait =
            wait_ms % 1000 == 0 ? std::to_string(wait_ms / 1000) + " s" : std::to_string(wait_ms) + " ms";
        out = std::string(self) + ": not ready after " + wait + "; pid " +
              std::to_string(holder) + " runs on" + (first_error.empty() ? "" : ": " + first_error) + "\n";
    } else if (!first_error.empty()) {
        out = std::string(self) + ": " + first_error + "\n";
    } else {
        out = std::string(self) + ": ended before it was ready" + (how.empty() ? "" : " (" + how + ")") +
              "; see its debug file\n";
    }
    ZevWriteAll(STDERR_FILENO, out.data(), out.size());
    _exit(code);
}

}  // namespace

extern "C" int ZevStandardFiles(void) {
    for (;;) {
        int fd = open("/dev/null", O_RDWR);
        if (fd < 0) return -1;
        if (fd > STDERR_FILENO) {
            close(fd);
            return 0;
        }
    }
}

extern "C" int ZevDaemonStart(int wait_ms) {
    if (ZevStandardFiles() != 0 || ZevNoCoreFiles() != 0) return -1;
    int ch[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ch) != 0) return -1;
    // The starter reads how its children ended: SIGCHLD must not be ignored there. The daemon gets the
    // program's own handling back.
    struct sigaction dfl {}, program {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGCHLD, &dfl, &program);
    fflush(nullptr);
    int reaper = 0;
    prctl(PR_GET_CHILD_SUBREAPER, &reaper);
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    pid_t pid = fork();
    if (pid < 0) {
        int e = errno;
        if (reaper == 0) prctl(PR_SET_CHILD_SUBREAPER, 0);
        sigaction(SIGCHLD, &program, nullptr);
        close(ch[0]);
        close(ch[1]);
        errno = e;
        return -1;
    }
    if (pid > 0) {
        close(ch[1]);
        Starter(ch[0], pid, wait_ms);
    }
    close(ch[0]);
    sigaction(SIGCHLD, &program, nullptr);
    g_channel = ch[1];  // a failure from here on is reported to the starter too
    static const bool handlers = pthread_atfork(nullptr, ForkedParent, ForkedChild) == 0;
    (void)handlers;
    if (setsid() < 0) return -1;
    Signal(SIGHUP, SIG_IGN);
    g_hand_over = true;  // the second fork's child is the daemon
    pid = fork();
    if (pid < 0) {
        g_hand_over = false;
        return -1;
    }
    if (pid > 0) _exit(0);
    umask(077);
    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        dup2(fd, STDIN_FILENO);
        if (fd != STDIN_FILENO) close(fd);
    }
    return 0;
}

extern "C" int daemon_init(void) { return ZevDaemonStart(ZEV_START_WAIT_MS); }

extern "C" void ZevStartReady(void) {
    if (g_channel < 0) return;
    Send('R', "", 0);
    Close();
    Quiet();
}

extern "C" int ZevStartPending(void) { return g_channel >= 0; }

extern "C" void ZevStartNote(const char *text, size_t len) {
    if (text == nullptr) return;
    while (len > 0 && text[len - 1] == '\n') --len;
    Send('E', text, len);
}

extern "C" void ZevStartHandOver(void) {
    if (g_channel < 0) return;
    SendPid('H', getpid());
    g_hand_over = true;
}

extern "C" const char *ZevEndText(int status, char *out, size_t room) {
    if (out == nullptr || room == 0) return "";
    if (WIFEXITED(status)) {
        snprintf(out, room, "exit code %d", WEXITSTATUS(status));
    } else if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        const char *name = sigabbrev_np(sig);
        snprintf(out, room, "signal %d (SIG%s)%s", sig, name != nullptr ? name : "?",
                 WCOREDUMP(status) ? ", core dumped" : "");
    } else {
        snprintf(out, room, "status 0x%x", static_cast<unsigned>(status));
    }
    return out;
}
