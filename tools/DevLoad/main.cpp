// DevLoad: drives a front node's device port with N devices at once, each on its own long TCP
// connection in a process of its own, for a time or a count, and prints transactions per second and
// latency percentiles.
//
//   DevLoad -a host:port [-n devices] [-t seconds | -c count] [-f frame] [-r record-file] [-w wait]
//           [-D id-prefix] [-i first-id] [-s first-trace] [-o] [-L request-log]
//
// Each device sends a request record (the built-in withdrawal, or the records of -r in turn) in the
// port's framing (-f, a frame type of zevsock.h, default '2') and waits at most -w seconds (default 30)
// for its answer before it sends the next one: -c requests (default 1), or requests until -t seconds
// have passed. Device i has the id <prefix><first + i> (-D, default "ATM"; -i, default 1; 8 positions)
// and its requests the trace numbers -s, -s + 1, ... (default from the clock: ten per second of the
// day), so no request repeats another's key. An answer must carry the request's device id and trace
// number. A device keeps its connection from one request to the next (long-connection ports: kinds
// '2', '4', '5'); with -o it connects anew for every request (short-connection ports: kind '1'). A
// failed connection, write or read, a time-out or a wrong answer is one failed request; the device
// then connects anew for its next one, after a pause of 100 ms when the connection failed or was
// closed (a port that refuses more connections than it serves is not hammered).
// With -L every request sent is also written to the request log (appended, one line each, whole):
// "<device id> <trace number, 6 digits> <outcome> <answer code or -> <sent> <took>", the outcome one
// of answered, error, timeout, wrong, <sent> the wall-clock time of its first byte written in
// milliseconds since the epoch and <took> the milliseconds until its outcome; a checker matches them
// with the node's bookings and journal rows, and with what happened to the node meanwhile.
//
// While it runs, a progress line a second on standard error; at the end the report on standard output.
// Exit code: 0 every request answered, 1 a request failed (or a device process ended abnormally),
// 2 usage or a record file that cannot be used. SIGINT or SIGTERM ends the run at once, with the report
// of the requests finished by then; a device whose load program was killed ends with it.
#include "devload.h"

#include "kol.h"
#include "zev30.h"
#include "zevplat.h"
#include "zevsock.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/prctl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const char kUsage[] =
    "usage: DevLoad -a host:port [-n devices] [-t seconds | -c count] [-f frame] [-r record-file] [-w wait]\n"
    "               [-D id-prefix] [-i first-id] [-s first-trace] [-o] [-L request-log]\n";

struct Config {
    std::string host;
    int port = 0;
    int devices = 1;
    long seconds = 0;  // -t; 0: count mode
    long count = 1;    // -c, per device
    char frame = '2';
    int wait = 30;
    std::string prefix = "ATM";
    long first = 1;
    long trace = -1;   // -1: from the clock
    bool short_conn = false;  // -o
    std::string request_log;  // -L
    std::vector<std::string> records;
};

volatile sig_atomic_t g_stop = 0;

void OnStop(int) { g_stop = 1; }

long NowMs() { return ZevSockNowMs(); }

int64_t NowUs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

bool Number(const char *s, long lo, long hi, long &out) { return ZevNumber(s, lo, hi, &out) != 0; }

// The options into c: 0, or 2 after the reason and the usage text.
int Parse(int argc, char **argv, Config &c) {
    bool have_addr = false, have_t = false, have_c = false;
    std::string file;
    int opt;
    auto bad = [](const std::string &why) {
        fprintf(stderr, "DevLoad: %s\n%s", why.c_str(), kUsage);
        return 2;
    };
    while ((opt = getopt(argc, argv, "a:n:t:c:f:r:w:D:i:s:oL:")) != -1) {
        long v = 0;
        switch (opt) {
            case 'a': {
                std::string a = optarg;
                size_t colon = a.rfind(':');
                if (colon == std::string::npos || colon == 0 || !Number(a.c_str() + colon + 1, 1, 65535, v))
                    return bad("-a takes host:port");
                c.host = a.substr(0, colon);
                c.port = static_cast<int>(v);
                have_addr = true;
                break;
            }
            case 'n':
                if (!Number(optarg, 1, 1000, v)) return bad("-n takes 1 to 1000 devices");
                c.devices = static_cast<int>(v);
                break;
            case 't':
                if (!Number(optarg, 1, 86400, v)) return bad("-t takes 1 to 86400 seconds");
                c.seconds = v;
                have_t = true;
                break;
            case 'c':
                if (!Number(optarg, 1, 100000000, v)) return bad("-c takes a count of 1 or more");
                c.count = v;
                have_c = true;
                break;
            case 'f':
                if (strlen(optarg) != 1) return bad("-f takes one frame type character");
                c.frame = optarg[0];
                break;
            case 'r': file = optarg; break;
            case 'w':
                if (!Number(optarg, 1, 3600, v)) return bad("-w takes 1 to 3600 seconds");
                c.wait = static_cast<int>(v);
                break;
            case 'D': c.prefix = optarg; break;
            case 'i':
                if (!Number(optarg, 0, 99999999, v)) return bad("-i takes a device number");
                c.first = v;
                break;
            case 's':
                if (!Number(optarg, 0, 999999, v)) return bad("-s takes a trace number of 0 to 999999");
                c.trace = v;
                break;
            case 'o': c.short_conn = true; break;
            case 'L': c.request_log = optarg; break;
            default: return bad("unknown option");
        }
    }
    if (optind != argc) return bad("unexpected argument " + std::string(argv[optind]));
    if (!have_addr) return bad("-a is required");
    if (have_t && have_c) return bad("-t and -c exclude each other");
    if (devload::DeviceId(c.prefix, c.first, c.devices - 1).empty())
        return bad("device ids of -D and -i do not fit in 8 positions");
    if (file.empty()) {
        c.records.push_back(devload::SampleWithdrawal());
    } else {
        std::string why;
        if (!devload::ReadRecords(file, c.records, why)) {
            fprintf(stderr, "DevLoad: %s\n", why.c_str());
            return 2;
        }
    }
    if (c.trace < 0) {
        time_t now = time(nullptr);
        struct tm tm {};
        localtime_r(&now, &tm);
        c.trace = ((tm.tm_hour * 3600L + tm.tm_min * 60L + tm.tm_sec) * 10) % 1000000;
    }
    return 0;
}

std::string DateNow() {
    time_t now = time(nullptr);
    struct tm tm {};
    localtime_r(&now, &tm);
    char d[16];
    strftime(d, sizeof d, "%Y%m%d%H", &tm);
    return d;
}

void Report(int out, int device, devload::Outcome o, int64_t us, const std::string &code) {
    devload::Event e{};
    e.device = device;
    e.outcome = o;
    e.micros = us;
    memcpy(e.code, code.data(), std::min(code.size(), sizeof e.code - 1));
    while (write(out, &e, sizeof e) < 0 && errno == EINTR) {
    }
}

void Pause(long ms) {
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR && !g_stop) {
    }
}

// The wall clock in milliseconds since the epoch: the request log's time of a request.
int64_t EpochMs() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// One line of the request log (-L) for a request sent at sent_ms (EpochMs) that took us microseconds:
// written whole, appended.
void Logged(int log, const std::string &id, long trace, devload::Outcome o, const std::string &code, int64_t sent_ms,
            int64_t us) {
    if (log < 0) return;
    static const char *const kNames[] = {"answered", "error", "timeout", "wrong"};
    char line[128];
    int n = snprintf(line, sizeof line, "%s %06ld %s %s %lld %lld\n", id.c_str(), trace % 1000000, kNames[o],
                     code.empty() ? "-" : code.c_str(), static_cast<long long>(sent_ms), static_cast<long long>(us / 1000));
    if (n > 0 && write(log, line, static_cast<size_t>(n)) < 0)
        KOL_DEBUGERR("DevLoad: write() of the request log failed: %s", strerror(errno));
}

// One device: its requests one after the other on one connection, each outcome to out.
int Device(const Config &c, int index, int out, long deadline_ms) {
    const std::string id = devload::DeviceId(c.prefix, c.first, index);
    static char answer[iMSGBUFSIZE];
    int fd = -1;
    int log = c.request_log.empty() ? -1 : open(c.request_log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    for (long k = 0; !g_stop; ++k) {
        if (deadline_ms != 0 ? NowMs() >= deadline_ms : k >= c.count) break;
        std::string req = devload::Stamp(c.records[static_cast<size_t>(k) % c.records.size()], id, c.trace + k, DateNow());
        if (fd < 0) {
            fd = TCPConnect(const_cast<char *>(c.host.c_str()), c.port);
            if (fd < 0) {
                Report(out, index, devload::kError, 0, "");
                Pause(100);
                continue;
            }
        }
        // The digit-prefixed frames ('6', '7', '8') get their prefix put in front of the body in the
        // buffer itself: TCPWrite gets a copy with room behind it, req stays as sent for the answer check.
        std::string frame = req + std::string(8, '\0');
        const int64_t sent_ms = EpochMs();
        int64_t t0 = NowUs();
        if (TCPWrite(c.frame, fd, frame.data(), static_cast<short>(req.size())) != 0) {
            Report(out, index, devload::kError, NowUs() - t0, "");
            Logged(log, id, c.trace + k, devload::kError, "", sent_ms, NowUs() - t0);
            close(fd);
            fd = -1;
            Pause(100);
            continue;
        }
        short len = 0;
        errno = 0;
        int rc = TCPRead(c.frame, static_cast<short>(req.size()), fd, &len, answer, static_cast<short>(c.wait));
        int64_t us = NowUs() - t0;
        if (rc < 0 || len <= 0) {
            bool timeout = rc < 0 && errno == ETIMEDOUT;
            Report(out, index, timeout ? devload::kTimeout : devload::kError, us, "");
            Logged(log, id, c.trace + k, timeout ? devload::kTimeout : devload::kError, "", sent_ms, us);
            close(fd);
            fd = -1;
            if (!timeout) Pause(100);
            continue;
        }
        std::string a(answer, static_cast<size_t>(len));
        devload::Outcome o = devload::CheckAnswer(req, a);
        Report(out, index, o, us, o == devload::kAnswered ? devload::AnswerCode(a) : "");
        Logged(log, id, c.trace + k, o, o == devload::kAnswered ? devload::AnswerCode(a) : "", sent_ms, us);
        if (o != devload::kAnswered || c.short_conn) {
            close(fd);
            fd = -1;
        }
    }
    if (fd >= 0) close(fd);
    if (log >= 0) close(log);
    return 0;
}

void Progress(long elapsed_s, const devload::Tally &t, long last_second) {
    fprintf(stderr, "DevLoad %4lds: answered %ld, errors %ld, time-outs %ld, wrong %ld; %ld/s\n", elapsed_s,
            t.answered, t.errors, t.timeouts, t.wrong, last_second);
}

}  // namespace

int main(int argc, char **argv) {
    snprintf(sgDebugFile, sizeof sgDebugFile, "DevLoad.debug");
    snprintf(sgDebugFile_src, sizeof sgDebugFile_src, "DevLoad.debug");
    igLogLevel = igLogLevel_src = 0;
    Config c;
    if (int rc = Parse(argc, argv, c); rc != 0) return rc;

    struct sigaction sa {};
    sa.sa_handler = OnStop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    int pipefd[2];
    if (pipe(pipefd) != 0) {
        fprintf(stderr, "DevLoad: pipe() failed: %s\n", strerror(errno));
        return 1;
    }
    const long start = NowMs();
    const long deadline = c.seconds > 0 ? start + c.seconds * 1000 : 0;
    std::vector<pid_t> pids;
    const pid_t parent = getpid();
    fflush(nullptr);
    for (int i = 0; i < c.devices; ++i) {
        pid_t p = fork();
        if (p == 0) {
            close(pipefd[0]);
            // The parent alone decides when the run ends: its SIGTERM (or its death) ends a device at once.
            signal(SIGINT, SIG_IGN);
            signal(SIGTERM, SIG_DFL);
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) _exit(0);
            _exit(Device(c, i, pipefd[1], deadline));
        }
        if (p < 0) {
            fprintf(stderr, "DevLoad: fork() of device %d failed: %s\n", i, strerror(errno));
            g_stop = 1;
            break;
        }
        pids.push_back(p);
    }
    close(pipefd[1]);

    devload::Tally t;
    char buf[sizeof(devload::Event) * 256];
    size_t have = 0;
    long next = start + 1000, last_answered = 0;
    bool stop_sent = false;
    for (;;) {
        if (g_stop && !stop_sent) {
            for (pid_t p : pids) kill(p, SIGTERM);
            stop_sent = true;
        }
        struct pollfd p = {pipefd[0], POLLIN, 0};
        long now = NowMs();
        int r = poll(&p, 1, static_cast<int>(next > now ? next - now : 0));
        if (r > 0) {
            ssize_t n = read(pipefd[0], buf + have, sizeof buf - have);
            if (n == 0) break;  // every device has ended
            if (n > 0) {
                have += static_cast<size_t>(n);
                size_t whole = have / sizeof(devload::Event);
                for (size_t i = 0; i < whole; ++i) {
                    devload::Event e;
                    memcpy(&e, buf + i * sizeof e, sizeof e);
                    t.Add(e);
                }
                memmove(buf, buf + whole * sizeof(devload::Event), have - whole * sizeof(devload::Event));
                have -= whole * sizeof(devload::Event);
            } else if (errno != EINTR) {
                fprintf(stderr, "DevLoad: read() of the devices' pipe failed: %s\n", strerror(errno));
                break;
            }
        }
        now = NowMs();
        if (now >= next) {
            Progress((now - start) / 1000, t, t.answered - last_answered);
            last_answered = t.answered;
            next += 1000;
        }
    }
    const long end = NowMs();
    close(pipefd[0]);
    bool abnormal = false;
    for (pid_t p : pids) {
        int st = 0;
        while (waitpid(p, &st, 0) < 0 && errno == EINTR) {
        }
        bool stopped = stop_sent && WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM;  // ended by this program
        if (!stopped && (!WIFEXITED(st) || WEXITSTATUS(st) != 0)) {
            fprintf(stderr, "DevLoad: device process %d ended abnormally (status %d)\n", static_cast<int>(p), st);
            abnormal = true;
        }
    }
    fputs(devload::Report(t, c.devices, static_cast<double>(end - start) / 1000.0).c_str(), stdout);
    fflush(stdout);
    return t.Failed() != 0 || abnormal ? 1 : 0;
}
