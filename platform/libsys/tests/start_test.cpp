// A daemon's start as whoever started it sees it: the starter's exit code and its one line on
// standard error, for a daemon that serves, fails with a logged error, dies on a fatal signal, ends
// silently, hangs in its start, or hands its start over to a process it forks.
#include "kolsys.h"
#include "zevplat.h"
#include "zevtest.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Started {
    int status;       // the starter's exit code (128 + signal)
    std::string err;  // what it wrote on standard error
    std::string log;  // the daemon's debug file
};

// Runs the starter in a child with standard error to a file (then the descriptors closed closed):
// daemon_init with a wait of wait_ms, then daemon() in the daemon, which must end by itself. With
// logged, the debug file is read once it holds that text (a line the daemon writes after its start),
// or after 10 seconds.
Started Start(const std::function<void()> &daemon, int wait_ms = 20000, const std::vector<int> &closed = {},
              const std::string &logged = "") {
    zevtest::TempHome home;
    const std::string err = home.path("starter.err");
    int status = zevtest::RunInChild([&] {
        int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) return 90;
        close(fd);
        for (int c : closed) close(c);
        snprintf(sgDebugFile, sizeof sgDebugFile, "start.debug");
        kolFatalSignals();
        if (ZevDaemonStart(wait_ms) != 0) return 91;
        alarm(20);  // a daemon the case leaves waiting ends all the same
        daemon();
        _exit(0);
    });
    const std::string log = home.debug("start.debug");
    if (!logged.empty()) zevtest::WaitFor([&] { return zevtest::ReadFile(log).find(logged) != std::string::npos; }, 10000);
    return {status, zevtest::ReadFile(err), zevtest::ReadFile(log)};
}

const std::string kSelf = program_invocation_short_name;

TEST(DaemonStart, TheStarterEndsAsTheStartEnded) {
    struct Case {
        const char *what;
        std::function<void()> daemon;
        int status;
        const char *err;  // after "<program>: "; "" for none at all
    } cases[] = {
        {"ready", [] { ZevStartReady(); }, 0, ""},
        {"a logged failure",
         [] {
             kolDebug("starting");
             kolDebugerr("bind socket fail [98][Address already in use]");
             exit(3);
         },
         3, "bind socket fail [98][Address already in use]\n"},
        {"the first error line of several",
         [] {
             kolDebugerr("first");
             kolDebugerr("second");
             exit(255);
         },
         255, "first\n"},
        {"a silent end", [] { exit(0); }, 1, "ended before it was ready (exit code 0); see its debug file\n"},
        {"a killed daemon", [] { raise(SIGKILL); }, 128 + SIGKILL,
         "ended before it was ready (signal 9 (SIGKILL)); see its debug file\n"},
        {"an error after the start is its own",
         [] {
             ZevStartReady();
             kolDebugerr("later");
         },
         0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Started s = Start(c.daemon);
        EXPECT_EQ(s.status, c.status) << s.err;
        EXPECT_EQ(s.err, *c.err != '\0' ? kSelf + ": " + c.err : "");
        if (*c.err != '\0' && strstr(c.err, "ended before") == nullptr) {
            EXPECT_NE(s.log.find(std::string("ERROR: ") + c.err), std::string::npos) << "the same line: " << s.log;
        }
    }
}

// A daemon started with its standard output and error closed: neither its debug file nor the start's
// channel may take their descriptors, or the debug file goes to /dev/null at ready (every line after
// it lost) and a library's line on standard error is read as the channel's record ("R": ready).
TEST(DaemonStart, ClosedStandardDescriptorsAreNeitherTheDebugFileNorTheChannel) {
    struct Case {
        const char *what;
        std::vector<int> closed;
        std::function<void()> daemon;
        int status;
    } cases[] = {
        {"output and error closed: lines after ready", {STDOUT_FILENO, STDERR_FILENO},
         [] {
             kolDebug("starting");
             ZevStartReady();
             kolDebug("served after ready");
         },
         0},
        {"input, output and error closed: lines after ready", {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO},
         [] {
             kolDebug("starting");
             ZevStartReady();
             kolDebug("served after ready");
         },
         0},
        {"output and error closed: a library's line before a failure", {STDOUT_FILENO, STDERR_FILENO},
         [] {
             fputs("Refused by the library\n", stderr);
             fflush(stderr);
             kolDebugerr("bind socket fail");
             exit(3);
         },
         3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Started s = Start(c.daemon, 20000, c.closed, c.status == 0 ? "served after ready" : "");
        EXPECT_EQ(s.status, c.status) << s.log;
        if (c.status == 0) {
            EXPECT_NE(s.log.find("served after ready"), std::string::npos) << s.log;
        }
    }
}

// A daemon that dies of a fatal signal before it serves: one line naming the signal, in its debug
// file and as the starter's line; the starter's code is the daemon's. The signal then goes to the
// handling it had before: the default action (128 + the signal), or in the sanitizer build the
// sanitizer's report (written to standard error first, its exit code) for SIGBUS, SIGSEGV and SIGFPE.
TEST(DaemonStart, AFatalSignalIsNamedInTheDebugFileAndToTheStarter) {
    for (int sig : {SIGBUS, SIGSEGV, SIGFPE, SIGABRT}) {
        const std::string name = std::string("SIG") + sigabbrev_np(sig);
        SCOPED_TRACE(name);
        Started s = Start([sig] {
            kolDebug("starting");
            raise(sig);
        });
        const std::string line = "fatal signal " + std::to_string(sig) + " (" + name + "): the process ends";
        EXPECT_TRUE(s.status == 128 + sig || (sig != SIGABRT && s.status != 0)) << s.status;
        EXPECT_TRUE(s.err.ends_with(kSelf + ": " + line + "\n")) << s.err;
        EXPECT_NE(s.log.find("ERROR: " + line + "\n"), std::string::npos) << s.log;
    }
}

// A start that hangs is reported after the wait, with the pid that runs on (ended here).
TEST(DaemonStart, AStartThatHangsIsReportedAfterTheWait) {
    Started s = Start([] { pause(); }, 300);
    EXPECT_EQ(s.status, 1);
    const std::string head = kSelf + ": not ready after 300 ms; pid ";
    ASSERT_EQ(s.err.compare(0, head.size(), head), 0) << s.err;
    pid_t pid = atoi(s.err.c_str() + head.size());
    ASSERT_GT(pid, 1);
    EXPECT_NE(s.err.find(" runs on\n"), std::string::npos) << s.err;
    kill(pid, SIGKILL);
}

// A daemon that hands its start over to a process it forks (LbFrontSrv): the starter waits for that
// process's word and for the daemon's end.
TEST(DaemonStart, AStartHandedOverIsReportedByTheProcessThatTookIt) {
    struct Case {
        const char *what;
        bool ready;
        int status;
        const char *err;
    } cases[] = {{"it serves", true, 0, ""}, {"it fails", false, 255, "listen failed\n"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Started s = Start([&c] {
            ZevStartHandOver();
            pid_t pid = fork();
            if (pid == 0) {
                if (!c.ready) {
                    kolDebugerr("listen failed");
                    exit(255);
                }
                ZevStartReady();
                _exit(0);
            }
            exit(1);  // the daemon's own process ends: not its start's result
        });
        EXPECT_EQ(s.status, c.status) << s.err;
        EXPECT_EQ(s.err, *c.err != '\0' ? kSelf + ": " + c.err : "");
    }
}

}  // namespace
