// The daemon half of the skeleton: options and the debug file, signal rules, and the accept-and-fork
// loop's policy for failed accepts and its per-address cap. Each case runs in a child of its own.
#include "internal.h"

#include "holder.h"
#include "kol.h"
#include "zevplat.h"
#include "zevsock.h"
#include "zevtest.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using zevdaemon::On;

// ---- options and the debug file

bool OwnOption(int, const char *value) { return strcmp(value, "bad") != 0; }
bool g_complete = true;
bool Complete() { return g_complete; }
void Removed() { fputs("removed\n", stderr); }

TEST(DaemonOptions, CommonAndOwnOptionsNameTheDebugFileOrRefuse) {
    zevtest::TempHome home;
    struct Case {
        std::vector<std::string> args;
        const char *common;
        bool debug_option, strict_level, ignore_unknown, complete, remove;
        const char *debug_name;
        int code;           // exit code of Parse's refusal; 0: it returns
        const char *debug;  // then: the debug file
        short level;
        const char *name;
    } cases[] = {
        {{}, "d:l:n:h", true, false, false, true, false, "", 0, "prog.debug", 0, ""},  // named after the program
        {{}, "d:l:n:h", true, false, false, true, false, "own.debug", 0, "own.debug", 0, ""},
        {{"-d", "x.debug", "-l", "2", "-n", "pname"}, "d:l:n:h", true, false, false, true, false, "own.debug", 0,
         "x.debug", 2, "pname"},
        {{"-d", "x.debug"}, "d:l:n:h", false, false, false, true, false, "own.debug", 0, "own.debug", 0, ""},  // no effect
        {{"-l", "7"}, "d:l:n:h", true, false, false, true, false, "", 0, "prog.debug", 7, ""},
        {{"-l", "3"}, "d:l:h", true, true, false, true, false, "", 41, nullptr, 0, nullptr},  // strict: 0 to 2
        {{"-l", "x"}, "d:l:h", true, true, false, true, false, "", 41, nullptr, 0, nullptr},
        {{"-l", "2"}, "d:l:h", true, true, false, true, false, "", 0, "prog.debug", 2, ""},
        {{"-n", "x"}, "d:l:h", true, false, false, true, false, "", 41, nullptr, 0, nullptr},  // not its option
        {{"-d", "x"}, "l:h", true, false, false, true, false, "", 41, nullptr, 0, nullptr},
        {{"-h"}, "d:l:n:h", true, false, true, true, false, "", 41, nullptr, 0, nullptr},
        {{"-z"}, "d:l:n:h", true, false, false, true, false, "", 41, nullptr, 0, nullptr},
        {{"-z"}, "d:l:n:h", true, false, true, true, false, "", 0, "prog.debug", 0, ""},  // ignored
        {{"-o", "bad"}, "d:l:n:h", true, false, false, true, false, "", 41, nullptr, 0, nullptr},
        {{"-o", "good"}, "d:l:n:h", true, false, false, false, false, "", 42, nullptr, 0, nullptr},
        {{"-u"}, "d:l:n:h", true, false, false, true, false, "", 41, nullptr, 0, nullptr},  // no removal
        {{"-u", "-l", "1"}, "d:l:n:h", true, false, false, true, true, "", 0, nullptr, 0, nullptr},  // removes, ends
    };
    for (const Case &c : cases) {
        std::string args;
        for (const std::string &a : c.args) args += a + " ";
        SCOPED_TRACE(args + "/ " + c.common);
        std::string out = zevtest::CaptureOutput([&] {
            int rc = zevtest::RunInChild([&] {
                std::vector<std::string> words{"/some/where/prog"};
                words.insert(words.end(), c.args.begin(), c.args.end());
                std::vector<char *> argv;
                for (std::string &w : words) argv.push_back(w.data());
                argv.push_back(nullptr);
                zevdaemon::Daemon d;
                d.common = c.common;
                d.options = "o:";
                d.option = OwnOption;
                d.debug_option = c.debug_option;
                d.strict_level = c.strict_level;
                d.ignore_unknown_options = c.ignore_unknown;
                d.usage = {"usage text\n", 41};
                d.incomplete = {"incomplete text\n", 42};
                d.debug_name = c.debug_name;
                if (c.remove) d.remove = Removed;
                g_complete = c.complete;
                zevdaemon::Parse(d, static_cast<int>(argv.size() - 1), argv.data(), Complete);
                if (c.remove) return 2;  // -u ends the process
                bool ok = std::string(sgDebugFile) == c.debug && std::string(sgDebugFile_src) == c.debug &&
                          igLogLevel == c.level && igLogLevel_src == c.level &&
                          std::string(zevdaemon::NameOption()) == c.name && zevdaemon::DebugBase() == c.debug;
                return ok ? 0 : 1;
            });
            EXPECT_EQ(rc, c.code);
        });
        EXPECT_EQ(out, c.code == 41   ? "usage text\n"
                       : c.code == 42 ? "incomplete text\n"
                       : c.remove     ? "removed\n"
                                      : "");
    }
}

TEST(DaemonOptions, SuffixesNameTheFilesOfForkedProcesses) {
    zevtest::TempHome home;
    EXPECT_EQ(zevtest::RunInChild([] {
                  char prog[] = "prog", d[] = "-d", name[] = "base.debug";
                  char *argv[] = {prog, d, name, nullptr};
                  zevdaemon::Daemon daemon;
                  zevdaemon::Parse(daemon, 3, argv);
                  zevdaemon::DebugFile(".In");
                  if (std::string(sgDebugFile) != "base.debug.In" || std::string(sgDebugFile_src) != "base.debug")
                      return 1;
                  igLogLevel = 2;
                  zevdaemon::DebugSuffix(".Out");
                  return std::string(sgDebugFile) == "base.debug.Out" &&
                                 std::string(sgDebugFile_src) == "base.debug.Out" && igLogLevel_src == 2
                             ? 0
                             : 2;
              }),
              0);
}

// A daemon started with its standard output and error closed that logs before its start, as the
// mailbox daemons do: its debug file is not one of those descriptors, so /dev/null put over them at
// ready leaves it alone, and the lines after ready are in it.
TEST(DaemonOptions, ADaemonStartedWithoutStandardOutputAndErrorKeepsItsDebugFile) {
    zevtest::TempHome home;
    EXPECT_EQ(zevtest::RunInChild([] {
                  close(STDOUT_FILENO);
                  close(STDERR_FILENO);
                  char prog[] = "prog", d[] = "-d", name[] = "closed.debug";
                  char *argv[] = {prog, d, name, nullptr};
                  zevdaemon::Daemon daemon;
                  daemon.pid_file = false;
                  zevdaemon::Parse(daemon, 3, argv);
                  kolDebug("starting");
                  zevdaemon::Start(daemon);
                  ZevStartReady();
                  kolDebug("served after ready");
                  return 0;
              }),
              0);
    const std::string log = home.debug("closed.debug");
    EXPECT_TRUE(zevtest::WaitFor([&] { return zevtest::ReadFile(log).find("served after ready") != std::string::npos; },
                                 10000))
        << zevtest::ReadFile(log);
}

// ---- signals

// What the process does on sig now: "default", "ignore" or "handler".
std::string Disposition(int sig) {
    struct sigaction sa;
    sigaction(sig, nullptr, &sa);
    if (sa.sa_handler == SIG_DFL) return "default";
    if (sa.sa_handler == SIG_IGN) return "ignore";
    return "handler";
}

TEST(DaemonSignals, RulesSetWhatEachSignalDoes) {
    EXPECT_EQ(zevtest::RunInChild([] {
                  Signal(SIGUSR2, SIG_IGN);
                  zevdaemon::Signals({{SIGHUP, On::Ignore},
                                      {SIGUSR2, On::Default},
                                      {SIGTERM, On::Stop},
                                      {SIGALRM, On::StopWaits},
                                      {SIGUSR1, On::Reload},
                                      {SIGQUIT, On::Quit, 7}});
                  if (Disposition(SIGHUP) != "ignore" || Disposition(SIGUSR2) != "default") return 1;
                  if (Disposition(SIGTERM) != "handler" || Disposition(SIGUSR1) != "handler") return 2;
                  if (zevdaemon::StopSignal() != 0 || zevdaemon::TakeReload()) return 3;
                  raise(SIGUSR1);
                  if (!zevdaemon::TakeReload() || zevdaemon::TakeReload() || !zevdaemon::TakeReloadNotice()) return 4;
                  errno = ERANGE;  // a handler leaves errno as it found it
                  raise(SIGALRM);
                  if (zevdaemon::StopSignal() != SIGALRM || errno != ERANGE) return 5;
                  raise(SIGTERM);
                  if (zevdaemon::StopSignal() != SIGTERM || errno != ERANGE) return 5;
                  raise(SIGQUIT);
                  return 6;
              }),
              7);
}

// A stop that came while the signal was blocked (a parent blocks it before it forks) stops the
// process as soon as its rule is in place.
TEST(DaemonSignals, ARuleTakesTheSignalThatCameWhileBlocked) {
    EXPECT_EQ(zevtest::RunInChild([] {
                  sigset_t s;
                  sigemptyset(&s);
                  sigaddset(&s, SIGINT);
                  sigprocmask(SIG_BLOCK, &s, nullptr);
                  raise(SIGINT);
                  zevdaemon::Signals({{SIGINT, On::Stop}});
                  return zevdaemon::StopSignal() == SIGINT ? 0 : 1;
              }),
              0);
}

// A pause ends at once on a stop signal, also on one that came after the caller's look at the flag
// and before the pause began (here: pending while blocked as the pause begins), and leaves the mask as
// it found it; without one it lasts its time.
TEST(DaemonSignals, APauseEndsOnAStopThatCameBeforeIt) {
    struct {
        const char *what;
        bool blocked, raised;
        int ms;
        int answer;  // 1: the whole pause, 0: ended by the stop
    } cases[] = {
        {"no stop", false, false, 20, 1},
        {"a stop before the pause", false, true, 60000, 0},
        {"a stop pending as the pause begins", true, true, 60000, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(zevtest::RunInChild([&] {
                      zevdaemon::Signals({{SIGTERM, On::Stop}, {SIGUSR1, On::Reload}});
                      sigset_t term;
                      sigemptyset(&term);
                      sigaddset(&term, SIGTERM);
                      if (c.blocked) sigprocmask(SIG_BLOCK, &term, nullptr);
                      if (c.raised) raise(SIGTERM);
                      const bool whole = zevdaemon::PauseUnlessStopped(c.ms);
                      sigset_t now;
                      sigprocmask(SIG_SETMASK, nullptr, &now);
                      if (sigismember(&now, SIGTERM) != (c.blocked ? 1 : 0)) return 20;
                      if (!whole && zevdaemon::StopSignal() != SIGTERM) return 21;
                      return whole ? 1 : 0;
                  }),
                  c.answer);
    }
}

// ---- accept and fork

// A listening socket on a free loopback port.
int Listen(int *port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 128) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        return -1;
    *port = ntohs(a.sin_port);
    return fd;
}

// Connects to port and reads what the connection's process says ("" when it closed at once).
struct Client {
    int fd = -1;
    // wait_s: how long a read waits.
    explicit Client(int port, int wait_s = 10) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            close(fd);
            fd = -1;
        }
        timeval tv{wait_s, 0};
        if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~Client() {
        if (fd >= 0) close(fd);
    }
    bool Send(const char *text) { return fd >= 0 && write(fd, text, strlen(text)) == static_cast<ssize_t>(strlen(text)); }
    std::string Read() {
        char buf[16];
        ssize_t n = fd >= 0 ? read(fd, buf, sizeof buf) : -1;
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
    }
};

// The plan of the test's accept call, shared with the listener: the errno of each failing call in
// turn, then the real accept; the time of every call.
struct Plan {
    int fail[8];
    int failures;
    std::atomic<int> calls;
    timespec at[16];

    void Reset(const std::vector<int> &errors) {
        failures = 0;
        for (int e : errors) fail[failures++] = e;
        calls.store(0);
    }
};
Plan *g_plan = nullptr;

int PlannedAccept(int ls, char *address) {
    int i = g_plan->calls.fetch_add(1);
    if (i < 16) clock_gettime(CLOCK_MONOTONIC, &g_plan->at[i]);
    if (i < g_plan->failures) {
        errno = g_plan->fail[i];
        return -1;
    }
    return TCPAccept(ls, address);
}

// Says "ok", then holds the connection until the peer closes it. A peer that sends 'p' has proved
// who it is: the listener is told, and the peer hears "proven".
void SayOk(int fd, const char *) {
    if (write(fd, "ok", 2) != 2) return;
    char c;
    while (read(fd, &c, 1) > 0)
        if (c == 'p' && (ZevSockReportProven() != 0 || write(fd, "proven", 6) != 6)) return;
}

bool Refuse127(const char *address) { return strcmp(address, "127.0.0.1") != 0; }

class AcceptLoop : public ::testing::Test {
protected:
    AcceptLoop() {
        void *m = mmap(nullptr, sizeof(Plan), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        plan_ = new (m) Plan{};
        snprintf(sgDebugFile, sizeof sgDebugFile, "listener.debug");
        acceptor_.serve = SayOk;
        acceptor_.accept_failed = zevdaemon::Err("accept failed [{errno}]");
        acceptor_.too_many = zevdaemon::Err("too many from [{address}]: [{held}]");
        acceptor_.pushed_out = zevdaemon::Err("pushed out from [{address}]: [{held}]");
    }
    ~AcceptLoop() override {
        if (listener_ > 0) zevtest::EndTree(listener_);
        if (listener_ > 0) zevtest::WaitChild(listener_, 5000);
        if (ls_ >= 0) close(ls_);
        munmap(plan_, sizeof(Plan));
    }
    void StartListener() {
        ls_ = Listen(&port_);
        ASSERT_GE(ls_, 0);
        g_plan = plan_;
        listener_ = zevtest::Spawn([this]() -> int {
            zevdaemon::SetAcceptForTest(PlannedAccept);
            zevdaemon::AcceptLoop(ls_, acceptor_);
        });
    }
    void StopListener() {
        zevtest::EndTree(listener_);
        zevtest::WaitChild(listener_, 5000);
        listener_ = -1;
        close(ls_);
        ls_ = -1;
    }
    std::string Log() const { return zevtest::ReadFile(home_.debug("listener.debug")); }
    double Seconds(int from, int to) const {
        return static_cast<double>(plan_->at[to].tv_sec - plan_->at[from].tv_sec) +
               static_cast<double>(plan_->at[to].tv_nsec - plan_->at[from].tv_nsec) / 1e9;
    }

    zevtest::TempHome home_;
    Plan *plan_ = nullptr;
    zevdaemon::Acceptor acceptor_;
    int ls_ = -1, port_ = 0;
    pid_t listener_ = -1;
};

// The failures of one errno in a row are one burst, logged once; an error of one connection is tried
// again at once, a listener out of resources waits before it tries again; the connection waiting
// meanwhile is served in the end.
TEST_F(AcceptLoop, FailedAcceptsAreLoggedOncePerBurstAndResourceErrorsBackOff) {
    struct Case {
        std::vector<int> fail;
        int lines;
    } cases[] = {
        {{EINTR, EAGAIN}, 0},
        {{ECONNABORTED, ECONNABORTED, EPROTO, EPROTO}, 2},
        {{EMFILE, EMFILE}, 1},
        {{ECONNABORTED, ENFILE}, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fail.front());
        plan_->Reset(c.fail);
        unlink(home_.debug("listener.debug").c_str());
        StartListener();
        {
            Client client(port_);
            EXPECT_EQ(client.Read(), "ok");
        }
        EXPECT_EQ(plan_->calls.load(), plan_->failures + 1);
        EXPECT_EQ(zevtest::Count(Log(), "accept failed ["), c.lines) << Log();
        for (size_t i = 0; i < c.fail.size(); ++i) {
            bool resources = c.fail[i] == EMFILE || c.fail[i] == ENFILE;
            // A back-off lasts its time at least; a retry at once has no lower bound to check.
            if (resources) {
                EXPECT_GE(Seconds(static_cast<int>(i), static_cast<int>(i) + 1), 0.9) << i;
            }
        }
        StopListener();
    }
}

// One peer address holds at most most_unproven_per_address connections that have not proved who
// they are. One more waits, accepted and not served, while the oldest is within its turn to prove, and
// is served once that one proves; after its turn, the oldest is pushed out for it. A connection that
// proved no longer counts. At most 64 of an address wait: one more is refused.
TEST_F(AcceptLoop, UnprovenConnectionsOfAnAddressAreCappedAndTheOldestMakesRoom) {
    struct Case {
        const char *what;
        int turn_ms;
        bool first_proves;
        bool second_waits;     // the second hears nothing until the first proves
        bool first_served;     // the first is still served afterwards
        const char *line;      // "" none
    } cases[] = {
        {"within the first one's turn", 60000, false, true, true, ""},
        {"after the first one's turn", 0, false, false, false, "pushed out from [127.0.0.1]: [1]"},
        {"the first one proved", 60000, true, false, true, ""},
    };
    acceptor_.most_unproven_per_address = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        acceptor_.proof_turn_ms = c.turn_ms;
        unlink(home_.debug("listener.debug").c_str());
        StartListener();
        Client first(port_);
        ASSERT_EQ(first.Read(), "ok");
        if (c.first_proves) {
            ASSERT_TRUE(first.Send("p"));
            ASSERT_EQ(first.Read(), "proven");
        }
        {
            Client second(port_);
            if (c.second_waits) {
                // The window itself is a time: nothing comes while the first is within its turn.
                pollfd p{second.fd, POLLIN, 0};
                EXPECT_EQ(poll(&p, 1, 300), 0);
                ASSERT_TRUE(first.Send("p"));
                ASSERT_EQ(first.Read(), "proven");
            }
            EXPECT_EQ(second.Read(), "ok");
        }
        if (c.first_served) {
            EXPECT_TRUE(first.Send("p"));
            EXPECT_EQ(first.Read(), "proven");
        } else {
            EXPECT_EQ(first.Read(), "");
        }
        if (*c.line != '\0') {
            EXPECT_TRUE(zevtest::WaitFor([&] { return zevtest::Count(Log(), c.line) == 1; }, 5000)) << Log();
        }
        StopListener();
    }
    // One served, 64 waiting, and those beyond refused (each opened again at once).
    acceptor_.proof_turn_ms = 60000;
    unlink(home_.debug("listener.debug").c_str());
    StartListener();
    zevtest::Holder many(port_, 70);
    EXPECT_TRUE(zevtest::WaitFor([&] { return Log().find("too many from [127.0.0.1]: [1]") != std::string::npos; }, 10000))
        << Log();
    EXPECT_GE(many.open(), 65);
    StopListener();
}

// A stranger on the peer's own address that renews its unproven connections - a burst as large as the
// cap every second, or twice the cap held, each opened again as soon as it is closed - cannot keep the
// peer from its turn: the peer, which tries once a second, waits for the listener's first word at most
// 5 seconds (a link's proof wait) and proves at once, is in within a few seconds.
TEST_F(AcceptLoop, AStrangerOfThePeersAddressCannotKeepThePeerFromItsTurn) {
    struct Case {
        const char *what;
        int n, burst_ms;
    } cases[] = {
        {"a burst of 4 every 1020 ms", 4, 1020},
        {"8 held, each opened again as soon as it is closed", 8, 0},
    };
    acceptor_.most_unproven_per_address = 4;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        StartListener();
        zevtest::Holder stranger(port_, c.n, "127.0.0.1", "", 0, c.burst_ms);
        // The attack is in force: the cap is full, and it has been renewed (or held beyond it) once.
        ASSERT_TRUE(zevtest::WaitFor([&] { return stranger.opened() >= 8; }, 10000));
        // The window itself is a time: the peer comes half a period after a burst, when the burst's
        // connections are all within their turn, and tries again at the bursts' pace.
        const auto start = std::chrono::steady_clock::now();
        if (c.burst_ms > 0) {
            zevtest::WaitFor([&] { return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(c.burst_ms / 2); },
                             10000, 10);
        }
        int tries = 0;
        bool in = zevtest::WaitFor(
            [&] {
                ++tries;
                Client peer(port_, 5);
                return peer.Read() == "ok" && peer.Send("p") && peer.Read() == "proven";
            },
            10000, c.burst_ms > 0 ? c.burst_ms : 1000);
        printf("%s: the peer %s after %d tries, %.1f s; the stranger opened %ld connections\n", c.what,
               in ? "proved" : "was kept out", tries,
               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), stranger.opened());
        EXPECT_TRUE(in) << Log();
        StopListener();
    }
}

// The refusals of a stream of connections, the connection processes' own among them, are written
// once per burst, with their count when the burst is over.
TEST_F(AcceptLoop, RefusalsAreWrittenOncePerBurst) {
    acceptor_.serve = [](int fd, const char *address) {
        ZevSockRefused("refused [%s] in its own process", address);
        close(fd);
    };
    StartListener();
    for (int i = 0; i < 50; ++i) EXPECT_EQ(Client(port_).Read(), "");
    EXPECT_TRUE(zevtest::WaitFor([&] { return Log().find("同一拒绝又发生[49]次") != std::string::npos; }, 10000)) << Log();
    EXPECT_EQ(zevtest::Count(Log(), "refused [127.0.0.1] in its own process"), 2) << Log();
}

// The program's admit check closes a connection before a process is forked for it.
TEST_F(AcceptLoop, AConnectionTheProgramRefusesIsClosed) {
    acceptor_.admit = Refuse127;
    StartListener();
    Client c(port_);
    EXPECT_EQ(c.Read(), "");
    EXPECT_EQ(zevtest::Children(listener_).size(), 0u);
}

// A connection's process that ends with its listener is gone once the listener is.
TEST_F(AcceptLoop, ConnectionProcessesEndWithTheirListenerWhenAsked) {
    acceptor_.end_with_listener = true;
    StartListener();
    Client c(port_);
    ASSERT_EQ(c.Read(), "ok");
    std::vector<pid_t> served = zevtest::Children(listener_);
    ASSERT_EQ(served.size(), 1u);
    kill(listener_, SIGKILL);
    zevtest::WaitChild(listener_, 5000);
    listener_ = -1;
    EXPECT_TRUE(zevtest::WaitFor([&] { return zevtest::Alive(served) == 0; }, 10000)) << "still served";
    EXPECT_EQ(c.Read(), "");
}

}  // namespace
