// stacktool: the one-machine stack (tests/support/stack.h) for people and scripts.
//
//   stacktool scenario [--pg] [--keep]
//       scripts/run.sh: starts the stack, sends the scenario's device transactions and channel-210
//       requests (tests/scenario/scenario.h), prints a report (one row per case as soon as it ended:
//       what the device asked, the answer code and its meaning, what was booked; the balance before
//       and after) and stops the stack. --pg: the two application nodes on a private PostgreSQL
//       server. The homes (each program's stdout.log and debug files) are kept, with their folder
//       printed, when the stack does not come up or a case does not end as the scenario says, and
//       with --keep; the processes, the server and the IPC objects go in every case. While the stack
//       starts and while a case waits it says what for, at least every 3 s (scenario::Teller).
//       Ctrl-C (SIGTERM, SIGHUP) ends it at its next wait after the start: it says so, stops the
//       stack as at any end, says what it stopped, and exits with 128 + the signal.
//   stacktool up --env FILE [--pg] [--nodes N] [--rows FILE] [--max-app N] [--level L] [--trnovtm S]
//                [--durable] [--keep] [--bin DIR] [--lib DIR]
//       scripts/load.sh (through scripts/stack.sh): starts the stack, writes FILE (shell assignments:
//       STACK_ROOT, STACK_DEVICE_PORT, STACK_HOST_PORT, ...) once it is up, and keeps it until SIGTERM,
//       SIGINT or SIGHUP, or until its parent ends; then stops it.
//   stacktool killrun [--seconds S] [--devices N] [--every MS] [--seed N] [--pg] [--nodes N] [--only KINDS]
//                     [--show N] [--keep] [--rows FILE] [--max-app N] [--level L] [--bin DIR] [--lib DIR]
//       scripts/killrun.sh: a kill run. The stack (--pg: the application nodes on a private PostgreSQL
//       server, two of them unless --nodes 1), with N devices (ATM00001 on, each with a cash account)
//       sending withdrawals through DevLoad for S seconds (default 6 devices, 180 s), while every MS
//       milliseconds on average (default 1500) a kill drawn by weight from the kinds of the devices'
//       path (every program of the stack but those of channel 210 and the card network): a program
//       whole, all its processes at once with SIGKILL, and started again; or one process the front
//       server or the recovery worker forked (a worker serving a device, a message process), mostly
//       one at work, which the program must replace itself. --only KINDS draws from the kinds it
//       names alone, LABEL[/one|/whole][=WEIGHT],... ("LbFrontSrv/one", "FlowEngine 105,FlowEngine
//       106=2"), one process of the node links' programs too ("ExtIngress/one"). Once every request
//       has ended and the stack has settled,
//       the money check (moneycheck.h), from the devices' request log and the databases: each class
//       of findings with a line per offending request (at most --show N, default 20), then the
//       summary: kills per program, requests by what the device got, bookings, undelivered records
//       and reversals, and each rule with the requests that broke it, the cash accounts, the
//       mailboxes not empty, the slots in use and the programs short of processes at the end. Exit
//       code 1 when a rule is broken. --keep keeps the homes.
//   stacktool pids ROOT [NODE]
//       the pids of the processes running from the stack's homes (or one of them), one a line.
//   stacktool sweep ROOT
//       what the stack's guard does: ends every process of the stack at ROOT, its server, removes its
//       IPC objects and folders (for a stack whose guard was killed too); ROOT may be a test's home
//       (zevtest.*, zevtest::SweepHome: its IPC objects and its data folder under /dev/shm too).
//
// Whatever way stacktool ends, the stack's guard ends every process of the stack and removes its
// server, IPC objects and folders. Exit code 0; 1 when the stack did not start or a case did not end
// as the scenario says; 2 on a usage error.
#include "moneycheck.h"
#include "scenario.h"

#include "stack.h"
#include "stackguard.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <map>
#include <poll.h>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

const char kUsage[] =
    "usage: stacktool scenario [--pg] [--keep]\n"
    "       stacktool up --env FILE [--pg] [--nodes N] [--rows FILE] [--max-app N] [--level L] [--trnovtm S]\n"
    "                    [--durable] [--keep] [--bin DIR] [--lib DIR]\n"
    "       stacktool killrun [--seconds S] [--devices N] [--every MS] [--seed N] [--pg] [--nodes N] [--only KINDS]\n"
    "                         [--show N] [--keep] [--rows FILE] [--max-app N] [--level L] [--bin DIR] [--lib DIR]\n"
    "       stacktool pids ROOT [NODE]\n"
    "       stacktool sweep ROOT\n";

volatile sig_atomic_t g_end = 0;  // the signal that asks the run to end
void OnEnd(int sig) { g_end = sig; }

int Scenario(bool pg, bool keep) {
    zevtest::StackOptions o;
    const std::string build = zevtest::BuildDir();
    o.bin = build + "/bin";
    o.lib = build + "/lib";
    // The homes stay when the stack does not come up or a case ends wrong (and with --keep); they go
    // when every case ended as the scenario says.
    o.keep = true;
    if (pg) {
        o.pg = true;
        o.app_nodes = 2;
    }
    // Ctrl-C (SIGTERM, SIGHUP) ends the run at its next wait: the stack is stopped and cleaned as at
    // any end, and the run says what it stopped.
    struct sigaction sa {};
    sa.sa_handler = OnEnd;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
    scenario::Teller t(
        [](const std::string &line) {
            printf("%s\n", line.c_str());
            fflush(stdout);
        },
        &g_end);
    t.Say(std::string("== starting the front, application") + (pg ? " (two)" : "") + " and outbound nodes and the host" +
          (pg ? ", on a private PostgreSQL server" : ""));
    // The start says what it waits for as a case's wait does; an interrupt is seen once it is up.
    o.waiting = [&t](const std::string &what) {
        try {
            t.Waiting(what);
        } catch (const scenario::Interrupted &) {
        }
    };
    const auto t0 = std::chrono::steady_clock::now();
    zevtest::Stack stack(o);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    printf("up in %.1f s; homes under %s; device port %d, host port %d\n", took, stack.root().c_str(), stack.ports().device,
           stack.ports().host);
    std::vector<std::string> nodes{"front"};
    nodes.insert(nodes.end(), stack.AppHomes().begin(), stack.AppHomes().end());
    nodes.insert(nodes.end(), {"out", "host"});
    for (const std::string &node : nodes) printf("  %-6s %zu processes\n", node.c_str(), stack.Pids(node).size());
    fflush(stdout);

    int wrong = 0;
    try {
        if (t.Interrupted()) throw scenario::Interrupted();
        wrong = scenario::Report(stack, t);
    } catch (const scenario::Interrupted &) {
        const int sig = g_end;
        const size_t processes = stack.Pids().size();
        printf("\n== interrupted (%s): stopping\n", sig == SIGINT ? "Ctrl-C" : strsignal(sig));
        fflush(stdout);
        stack.Keep(keep);
        stack.Stop();
        printf("its %zu processes%s ended, IPC objects %s\n", processes, pg ? " and the PostgreSQL server" : "",
               keep ? ("removed; the homes are kept under " + stack.root()).c_str() : "and homes removed");
        return 128 + sig;
    }
    printf("\n== stopping\n");
    fflush(stdout);
    const bool kept = keep || wrong != 0;
    stack.Keep(kept);
    stack.Stop();
    if (kept)
        printf("every process ended and IPC objects removed; the homes are kept under %s (docs/troubleshooting.md)\n",
               stack.root().c_str());
    else
        printf("every process ended, IPC objects and homes removed\n");
    if (wrong != 0) printf("%d result(s) not as the scenario says\n", wrong);
    return wrong == 0 ? 0 : 1;
}

// Shell assignments for scripts/stack.sh.
std::string EnvText(const zevtest::Stack &stack) {
    const auto &o = stack.options();
    std::string apps;
    for (const auto &a : stack.AppHomes()) apps += (apps.empty() ? "" : " ") + a;
    std::string t = "STACK_ROOT='" + stack.root() + "'\n";
    t += "STACK_DEVICE_PORT=" + std::to_string(stack.ports().device) + "\n";
    t += "STACK_HOST_PORT=" + std::to_string(stack.ports().host) + "\n";
    t += "STACK_CARD_PORT=" + std::to_string(stack.ports().card) + "\n";
    t += "STACK_TRNOVTM=" + std::to_string(o.trnovtm) + "\n";
    t += "STACK_REV_TIME=" + std::to_string(o.rev_time) + "\n";
    t += "STACK_LEVEL=" + std::to_string(o.level) + "\n";
    t += "STACK_APP_HOMES='" + apps + "'\n";
    t += std::string("STACK_APP2=") + (stack.AppHomes().size() > 1 ? "1" : "") + "\n";
    if (stack.Pg() != nullptr) {
        t += "STACK_PG_DIR='" + stack.Pg()->dir() + "'\n";
        t += "STACK_PG_PORT=" + std::to_string(stack.Pg()->port()) + "\n";
        t += "STACK_PG_USER=" + stack.Pg()->user() + "\n";
        t += "STACK_PG_BIN='" + zevtest::PgServer::BinDir() + "'\n";
    } else {
        t += "STACK_PG_DIR=\n";
    }
    return t;
}

int Up(int argc, char **argv) {
    zevtest::StackOptions o;
    std::string env;
    static const option longs[] = {{"env", required_argument, nullptr, 'e'},   {"pg", no_argument, nullptr, 'p'},
                                   {"nodes", required_argument, nullptr, 'n'}, {"rows", required_argument, nullptr, 'r'},
                                   {"max-app", required_argument, nullptr, 'm'}, {"level", required_argument, nullptr, 'l'},
                                   {"trnovtm", required_argument, nullptr, 't'}, {"durable", no_argument, nullptr, 'd'},
                                   {"keep", no_argument, nullptr, 'k'},        {"bin", required_argument, nullptr, 'b'},
                                   {"lib", required_argument, nullptr, 'L'},   {nullptr, 0, nullptr, 0}};
    int c;
    optind = 2;
    while ((c = getopt_long(argc, argv, "", longs, nullptr)) != -1) {
        switch (c) {
        case 'e': env = optarg; break;
        case 'p': o.pg = true; break;
        case 'n': o.app_nodes = atoi(optarg); break;
        case 'r': o.rows = optarg; break;
        case 'm': o.max_app = atoi(optarg); break;
        case 'l': o.level = atoi(optarg); break;
        case 't': o.trnovtm = atoi(optarg); break;
        case 'd': o.durable = true; break;
        case 'k': o.keep = true; break;
        case 'b': o.bin = optarg; break;
        case 'L': o.lib = optarg; break;
        default: fputs(kUsage, stderr); return 2;
        }
    }
    if (env.empty() || optind != argc || o.app_nodes < 1 || o.app_nodes > 2 || o.level < 0 || o.level > 2 || o.trnovtm <= 0 ||
        o.max_app <= 0) {
        fputs(kUsage, stderr);
        return 2;
    }
    // It ends with its parent (the script that started it), and on the usual signals.
    struct sigaction sa {};
    sa.sa_handler = OnEnd;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() == 1) g_end = 1;
    zevtest::Stack stack(o);
    const std::string text = EnvText(stack);
    zevtest::WriteFile(env + ".new", text, 0600);
    if (rename((env + ".new").c_str(), env.c_str()) != 0) throw std::runtime_error("rename to " + env + " failed");
    while (!g_end) poll(nullptr, 0, 200);  // a signal between the test and the wait waits 0.2 s at most
    stack.Stop();
    return 0;
}

// ---- the kill run ----

// A way to kill: a program of the devices' path whole (every process at once, started again as the
// stack starts it), or one process of a program of several (a front server's worker, a message
// process of the recovery worker, ...), which the program itself must replace; with its weight in the
// draw and the kills made.
struct KillKind {
    const zevtest::StackProgram *p;
    bool one;
    int weight;
    std::string label;  // "FlowEngine 105", "LbFrontSrv/one"
    int kills = 0;
};

// A kill made: when (ms since the epoch), of which kind.
struct Kill {
    long long at;
    size_t kind;
};

long long EpochMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The default weights, for the windows the money rules have: a worker of the front server (one of 64
// at a time is rarely the one serving) six times, FlowEngine 105 and 106 (the journal's row and the
// booking) and a message process of the recovery worker three times, the front servers, the links to
// the application node, the route and the recovery worker whole twice, the rest once. One process of
// the node links' programs (LbIngress, ApLink, ExtIngress, OutLinkClient) is drawn only when --only
// names it: a link whose process is gone stays broken until its program is started again, and
// everything after it would be that one finding.
int DefaultWeight(const zevtest::StackProgram &p, bool one) {
    const std::string &n = p.program;
    if (n == "LbFrontSrv") return one ? 6 : 2;
    if (n == "RecoveryWorker") return one ? 3 : 2;
    if (one) return 0;
    if (n == "FlowEngine") return p.label.compare(0, 14, "FlowEngine 105") == 0 || p.label.compare(0, 14, "FlowEngine 106") == 0 ? 3 : 1;
    if (n == "LbIngress" || n == "ApLink" || n == "RouteEngine") return 2;
    return 1;
}

// The kinds of kill of the devices' path: every program of the stack but those of channel 210 and of
// the card network, whole, and one process of each that runs several; with their default weights (0:
// drawn only when --only names it).
std::vector<KillKind> PathKills(const zevtest::Stack &stack) {
    std::vector<KillKind> kinds;
    for (const zevtest::StackProgram &p : stack.Programs()) {
        bool aside = false;
        for (const char *other : {"107", "108", "111", "114", "810", "841", "407"})
            aside = aside || p.label.find(other) != std::string::npos;
        if (aside) continue;
        kinds.push_back({&p, false, DefaultWeight(p, false), p.label});
        if (stack.Pids(p).size() > 1) kinds.push_back({&p, true, DefaultWeight(p, true), p.label + "/one"});
    }
    return kinds;
}

// The kinds --only names: a comma-separated list of LABEL[/one|/whole][=WEIGHT], LABEL a program's
// label or its first words ("FlowEngine" is every flow engine, "ApLink" both nodes' links), without
// /one or /whole both forms; without WEIGHT the default one, 1 for a kind drawn only by name. Empty
// when an item names none.
std::vector<KillKind> OnlyKills(const std::vector<KillKind> &all, const std::string &only) {
    std::vector<KillKind> picked;
    std::istringstream in(only);
    for (std::string item; std::getline(in, item, ',');) {
        int weight = 0;
        if (size_t eq = item.find('='); eq != std::string::npos) {
            weight = atoi(item.c_str() + eq + 1);
            item.erase(eq);
            if (weight <= 0) return {};
        }
        int form = 0;  // 0 both, 1 whole, 2 one
        for (const auto &[suffix, f] : {std::pair<const char *, int>{"/one", 2}, {"/whole", 1}}) {
            const std::string s = suffix;
            if (item.size() > s.size() && item.compare(item.size() - s.size(), s.size(), s) == 0) {
                item.erase(item.size() - s.size());
                form = f;
            }
        }
        bool found = false;
        for (const KillKind &k : all) {
            const std::string &label = k.p->label;
            if (!(label == item || label.compare(0, item.size() + 1, item + " ") == 0)) continue;
            if ((form == 1 && k.one) || (form == 2 && !k.one)) continue;
            bool twice = false;
            for (const KillKind &had : picked) twice = twice || had.label == k.label;
            if (twice) continue;
            picked.push_back(k);
            if (weight > 0 || picked.back().weight == 0) picked.back().weight = std::max(weight, 1);
            found = true;
        }
        if (!found) return {};
    }
    return picked;
}

// A process waiting for its next connection, pass or signal, not serving anything: where the kernel
// holds it (its wchan, "do_sigtimedwait.isra.0" and the like) is such a wait.
bool Idle(pid_t pid) {
    const std::string wchan = zevtest::ReadFile("/proc/" + std::to_string(pid) + "/wchan");
    for (const std::string wait : {"ep_poll", "do_epoll_wait", "poll_schedule_timeout", "do_select", "core_sys_select",
                                   "hrtimer_nanosleep", "do_nanosleep", "do_sigtimedwait", "sigsuspend", "do_wait", "inet_csk_accept"})
        if (wchan.compare(0, wait.size(), wait) == 0 && (wchan.size() == wait.size() || wchan[wait.size()] == '.')) return true;
    return false;
}

// Kills every process of p at once (stopped first, so none forks away meanwhile) and starts it again;
// the processes killed, *at when the first of them stopped (a process stopped half way through its
// work is killed there). A start that fails is told and left to the end's count of processes.
size_t KillAndStart(zevtest::Stack &stack, const zevtest::StackProgram &p, long long *at) {
    std::vector<pid_t> pids = zevtest::StopEach([&] {
        std::vector<pid_t> found = stack.Pids(p);
        if (*at == 0) *at = EpochMs();
        return found;
    });
    for (pid_t pid : pids) kill(pid, SIGKILL);
    zevtest::WaitFor([&] {
        stack.Reap();
        return zevtest::Alive(pids) == 0;
    }, 10000, 10);
    try {
        stack.Start(p);
    } catch (const std::exception &e) {
        printf("%s did not start again: %s\n", p.label.c_str(), e.what());
    }
    return pids.size();
}

// When pid started (clock ticks since the boot; 0 when it is gone).
unsigned long long StartOf(pid_t pid) {
    const std::string stat = zevtest::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream f(stat.substr(close + 2));
    std::string field;
    for (int i = 3; i < 22 && f >> field; ++i) {
    }
    unsigned long long start = 0;
    f >> start;
    return start;
}

// Kills one process of p but the one at its root, its oldest, which nothing but its starter replaces
// (a process whose parent died stays a process of p): mostly one at work (three kills in four, when
// there is one), a worker serving a device, a message process of the recovery worker; the program
// replaces it, or not. The processes killed (1, or 0 when p runs none but its root), *at when.
size_t KillOne(zevtest::Stack &stack, const zevtest::StackProgram &p, std::mt19937 &rng, long long *at) {
    std::vector<pid_t> pids = stack.Pids(p), busy;
    std::vector<std::pair<unsigned long long, pid_t>> by_age;
    for (pid_t pid : pids) by_age.emplace_back(StartOf(pid), pid);
    std::sort(by_age.begin(), by_age.end());
    pids.clear();
    for (size_t i = 1; i < by_age.size(); ++i) {
        pids.push_back(by_age[i].second);
        if (!Idle(by_age[i].second)) busy.push_back(by_age[i].second);
    }
    if (!busy.empty() && std::uniform_int_distribution<int>(0, 3)(rng) != 0) pids = busy;
    if (pids.empty()) return 0;
    const pid_t pid = pids[std::uniform_int_distribution<size_t>(0, pids.size() - 1)(rng)];
    *at = EpochMs();
    kill(pid, SIGKILL);
    zevtest::WaitFor([&] {
        stack.Reap();
        return zevtest::Alive({pid}) == 0;
    }, 10000, 10);
    return 1;
}

// Every mailbox of every node: those not empty, "node mailbox: depth".
std::vector<std::string> FullMailboxes(const zevtest::Stack &stack) {
    std::vector<std::string> nodes{"front"};
    nodes.insert(nodes.end(), stack.AppHomes().begin(), stack.AppHomes().end());
    nodes.push_back("out");
    std::vector<std::string> full;
    for (const std::string &node : nodes)
        for (const auto &[mb, box] : stack.Mailboxes(node))
            if (box.depth != 0) full.push_back(node + " mailbox " + std::to_string(mb) + ": " + std::to_string(box.depth) + " message(s)");
    return full;
}

// The transaction slots in use on the application nodes, "node: trnid trncode".
std::vector<std::string> UsedSlots(const zevtest::Stack &stack) {
    std::vector<std::string> used;
    for (const std::string &app : stack.AppHomes())
        for (const zevtest::StackSlot &s : stack.UsedSlots(app)) used.push_back(app + ": transaction " + std::to_string(s.trnid) + " " + s.trncode);
    return used;
}

// One class of findings: its title, count and lines (at most show of them).
void PrintClass(const std::string &title, const std::vector<std::string> &lines, long show) {
    if (lines.empty()) return;
    printf("\n-- %s: %zu\n", title.c_str(), lines.size());
    for (size_t i = 0; i < lines.size() && static_cast<long>(i) < show; ++i) printf("%s\n", lines[i].c_str());
    if (static_cast<long>(lines.size()) > show) printf("... and %zu more (--show N prints more)\n", lines.size() - static_cast<size_t>(show));
}

// The programs running fewer processes than at the start, "label: n of its m processes".
std::vector<std::string> ShortPrograms(const zevtest::Stack &stack, const std::map<const zevtest::StackProgram *, size_t> &processes) {
    std::vector<std::string> out;
    for (const auto &[p, n] : processes) {
        const size_t now = stack.Pids(*p).size();
        if (now < n) out.push_back(p->label + ": " + std::to_string(now) + " of its " + std::to_string(n) + " processes");
    }
    return out;
}

// Every request ends: an answer nobody took waits out its server's wait and the sweep's grace, the
// time-out scan rolls back what was left in flight, the recovery worker makes its records, and a
// program replaces a process it lost on its next pass. Each wait is bounded: what does not settle is
// the check's to find.
void Settle(const zevtest::Stack &stack, const std::map<const zevtest::StackProgram *, size_t> &processes) {
    const zevtest::StackOptions &o = stack.options();
    printf("== settling\n");
    fflush(stdout);
    zevtest::WaitFor([&] { return FullMailboxes(stack).empty(); }, (o.trnovtm + 30) * 1000, 500);
    zevtest::WaitFor([&] { return UsedSlots(stack).empty(); }, (o.trnovtm + 4 * o.rev_time + 60) * 1000, 500);
    poll(nullptr, 0, (2 * o.rev_time + 2) * 1000);
    zevtest::WaitFor([&] { return FullMailboxes(stack).empty(); }, 10000, 500);
    zevtest::WaitFor([&] { return ShortPrograms(stack, processes).empty(); }, 15000, 500);
}

// The money check of a settled run (moneycheck.h) and the stack at rest: each class of findings with
// its lines (at most show each), then the summary table. The rules broken.
int Verdict(const zevtest::Stack &stack, const std::string &log, long long t0, long opening, const std::vector<KillKind> &kinds,
            const std::vector<Kill> &kills, const std::map<const zevtest::StackProgram *, size_t> &processes, long show,
            const std::string &caption) {
    const std::vector<moneycheck::Request> requests = moneycheck::Collect(stack, log, "ATM");
    std::vector<std::vector<std::string>> broken(moneycheck::kRuleCount);
    long sent = 0, approvals = 0, refusals = 0, repeats = 0, nothing = 0, bookings = 0, marks = 0, records = 0, reversals = 0,
         reconcile = 0;
    std::map<std::string, long> silent;  // the outcomes of the requests the device got nothing for
    for (const moneycheck::Request &r : requests) {
        if (r.Sent()) {
            ++sent;
            switch (r.got()) {
            case moneycheck::Got::kApproval: ++approvals; break;
            case moneycheck::Got::kRefusal: ++refusals; break;
            case moneycheck::Got::kRepeat: ++repeats; break;
            case moneycheck::Got::kNothing: ++nothing, ++silent[r.outcome]; break;
            }
        }
        bookings += static_cast<long>(r.bookings.size());
        marks += r.MarkedUndelivered() ? 1 : 0;
        records += r.LoggedUndelivered() ? 1 : 0;
        reversals += r.Reversed() ? 1 : 0;
        reconcile += r.Open() && r.got() == moneycheck::Got::kNothing && r.bookings.empty() ? 1 : 0;
        const std::vector<moneycheck::Rule> rules = moneycheck::Judge(r);
        if (rules.empty()) continue;
        // The line: when it was sent in the run, the request, and the kills around it.
        char when[32] = "";
        if (r.sent_ms != 0) snprintf(when, sizeof when, "+%.3f s ", static_cast<double>(r.sent_ms - t0) / 1000.0);
        std::string line = when + moneycheck::Describe(r);
        std::string around;
        int near = 0;
        for (const Kill &k : kills)
            if (r.sent_ms != 0 && k.at >= r.sent_ms - 1000 && k.at <= r.sent_ms + r.took_ms + 1000 && ++near <= 5) {
                char at[32];
                snprintf(at, sizeof at, " (%+.3f s)", static_cast<double>(k.at - r.sent_ms) / 1000.0);
                around += (around.empty() ? "" : ", ") + kinds[k.kind].label + at;
            }
        if (near > 5) around += ", " + std::to_string(near - 5) + " more";
        if (!around.empty()) line += "; kills around it: " + around;
        for (moneycheck::Rule rule : rules) broken[rule].push_back(line);
    }
    std::vector<std::string> accounts;
    for (const moneycheck::Account &a : moneycheck::Accounts(stack, "ATM"))
        if (a.balance != opening + a.moved)
            accounts.push_back(a.unit + ": balance " + moneycheck::Money(a.balance) + ", opening " + moneycheck::Money(opening) +
                               " moved by its bookings " + moneycheck::Money(a.moved));
    const std::vector<std::string> mailboxes = FullMailboxes(stack), slots = UsedSlots(stack),
                                   programs = ShortPrograms(stack, processes);
    struct Row {
        std::string title;
        const std::vector<std::string> *lines;
    };
    std::vector<Row> table;
    for (int rule = 0; rule < moneycheck::kRuleCount; ++rule)
        table.push_back({moneycheck::Title(static_cast<moneycheck::Rule>(rule)), &broken[rule]});
    table.push_back({"cash account not moved by exactly its bookings", &accounts});
    table.push_back({"mailbox not empty at the end", &mailboxes});
    table.push_back({"transaction slot in use at the end", &slots});
    table.push_back({"program short of processes at the end", &programs});
    printf("== findings (a request: when it was sent, device and trace, what the device got, its journal rows with\n"
           "   TRAN_STA, ACC_COMP_FLAG and ANS_FLAG, bookings, work-log rows; the kills from a second before it to a\n"
           "   second after its outcome)\n");
    for (const Row &row : table) PrintClass(row.title, *row.lines, show);

    printf("\n== summary: %s\n", caption.c_str());
    printf("%-44s %6s %12s\n", "kills", "whole", "one process");
    std::map<std::string, std::pair<int, int>> by_program;
    std::vector<std::string> order;
    for (const KillKind &k : kinds) {
        if (by_program.count(k.p->label) == 0) order.push_back(k.p->label);
        (k.one ? by_program[k.p->label].second : by_program[k.p->label].first) += k.kills;
    }
    for (const std::string &label : order)
        printf("  %-42s %6d %12d\n", label.c_str(), by_program[label].first, by_program[label].second);
    printf("  %-42s %6zu\n", "all", kills.size());
    std::string outcomes;
    for (const auto &[what, n] : silent) outcomes += (outcomes.empty() ? "" : ", ") + what + " " + std::to_string(n);
    printf("requests sent %ld: approvals %ld, refusals %ld, 000P06 %ld, nothing %ld%s\n", sent, approvals, refusals, repeats, nothing,
           outcomes.empty() ? "" : (" (" + outcomes + ")").c_str());
    printf("bookings %ld; recorded undelivered: %ld journal rows marked, %ld work-log rows of state 15; reversed %ld\n",
           bookings, marks, records, reversals);
    printf("journal rows left open for the reconciliation (the host's answer never reached the node, nothing booked): %ld\n",
           reconcile);
    printf("%-72s %6s\n", "rule", "broken");
    int failed = 0;
    for (const Row &row : table) {
        printf("  %-70s %6zu%s\n", row.title.c_str(), row.lines->size(), row.lines->empty() ? "" : "  <-");
        failed += row.lines->empty() ? 0 : 1;
    }
    if (failed == 0)
        printf("verdict: every rule kept\n");
    else
        printf("verdict: %d rule(s) broken (exit code 1)\n", failed);
    fflush(stdout);
    return failed;
}

int KillRun(int argc, char **argv) {
    zevtest::StackOptions o;
    long seconds = 180, devices = 6, every = 1500, show = 20;
    unsigned seed = static_cast<unsigned>(time(nullptr));
    std::string only;
    bool keep = false, nodes_given = false;
    static const option longs[] = {{"seconds", required_argument, nullptr, 's'}, {"devices", required_argument, nullptr, 'n'},
                                   {"every", required_argument, nullptr, 'e'},   {"seed", required_argument, nullptr, 'S'},
                                   {"rows", required_argument, nullptr, 'r'},    {"max-app", required_argument, nullptr, 'm'},
                                   {"level", required_argument, nullptr, 'l'},   {"bin", required_argument, nullptr, 'b'},
                                   {"lib", required_argument, nullptr, 'L'},     {"pg", no_argument, nullptr, 'p'},
                                   {"nodes", required_argument, nullptr, 'N'},   {"only", required_argument, nullptr, 'o'},
                                   {"show", required_argument, nullptr, 'w'},    {"keep", no_argument, nullptr, 'k'},
                                   {nullptr, 0, nullptr, 0}};
    int c;
    optind = 2;
    while ((c = getopt_long(argc, argv, "", longs, nullptr)) != -1) {
        switch (c) {
        case 's': seconds = atol(optarg); break;
        case 'n': devices = atol(optarg); break;
        case 'e': every = atol(optarg); break;
        case 'S': seed = static_cast<unsigned>(strtoul(optarg, nullptr, 10)); break;
        case 'r': o.rows = optarg; break;
        case 'm': o.max_app = atoi(optarg); break;
        case 'l': o.level = atoi(optarg); break;
        case 'b': o.bin = optarg; break;
        case 'L': o.lib = optarg; break;
        case 'p': o.pg = true; break;
        case 'N': o.app_nodes = atoi(optarg), nodes_given = true; break;
        case 'o': only = optarg; break;
        case 'w': show = atol(optarg); break;
        case 'k': keep = true; break;
        default: fputs(kUsage, stderr); return 2;
        }
    }
    // On the server the stack runs two application nodes unless told otherwise.
    if (o.pg && !nodes_given) o.app_nodes = 2;
    if (optind != argc || seconds < 1 || seconds > 86400 || devices < 1 || devices > 1000 || every < 100 || o.level < 0 ||
        o.level > 2 || o.max_app <= 0 || o.app_nodes < 1 || o.app_nodes > (o.pg ? 2 : 1) || show < 0) {
        fputs(kUsage, stderr);
        return 2;
    }
    const long opening = 100000000000000L;  // each device's cash account, in fen
    const std::string db = o.pg ? (o.app_nodes == 2 ? "PostgreSQL, two application nodes" : "PostgreSQL") : "SQLite";
    printf("== kill run: %ld devices for %ld s, a kill every %ld ms on average (seed %u), %s\n", devices, seconds, every,
           seed, db.c_str());
    fflush(stdout);
    // The start says what it waits for, as the scenario's does.
    scenario::Teller t([](const std::string &line) {
        printf("%s\n", line.c_str());
        fflush(stdout);
    });
    o.waiting = [&t](const std::string &what) { t.Waiting(what); };
    zevtest::Stack stack(o);
    std::string rows = "BEGIN;\nINSERT INTO CARD_BIN (BIN, CARD_NAME) VALUES ('622202', 'load test card');\n";
    for (long i = 1; i <= devices; ++i) {
        char id[16];
        snprintf(id, sizeof id, "ATM%05ld", i);
        rows += std::string("INSERT INTO ATM_DEVICE (DEV_ID, BRANCH_ID, STATUS) VALUES ('") + id + "', '101', '0');\n";
        rows += std::string("INSERT INTO CASH_ACCOUNT (UNIT_ID, CCY, BALANCE) VALUES ('") + id + "', 'CNY', " +
                std::to_string(opening) + ");\n";
    }
    stack.Script("app", "busidb", rows + "COMMIT;\n");

    std::vector<KillKind> kinds = PathKills(stack);
    kinds.erase(std::remove_if(kinds.begin(), kinds.end(), [](const KillKind &k) { return k.weight == 0; }), kinds.end());
    if (!only.empty()) {
        kinds = OnlyKills(PathKills(stack), only);
        if (kinds.empty()) {
            fprintf(stderr, "stacktool: --only %s names no program of the devices' path; they are:", only.c_str());
            for (const KillKind &k : PathKills(stack)) fprintf(stderr, " [%s]", k.label.c_str());
            fprintf(stderr, "\n");
            return 2;
        }
    }
    // What each program runs at the start: the count the end compares with.
    std::map<const zevtest::StackProgram *, size_t> processes;
    for (const KillKind &k : PathKills(stack)) processes[k.p] = stack.Pids(*k.p).size();
    printf("homes under %s; device port %d; kills drawn from:", stack.root().c_str(), stack.ports().device);
    for (const KillKind &k : kinds) printf(" %s (%d)", k.label.c_str(), k.weight);
    printf("\n");
    fflush(stdout);

    const std::string work = stack.Home("host"), log = work + "/requests.log";
    const long long t0 = EpochMs();
    const pid_t load = stack.Launch("host", "DevLoad",
                                    {"-a", "127.0.0.1:" + std::to_string(stack.ports().device), "-n", std::to_string(devices),
                                     "-t", std::to_string(seconds), "-f", "8", "-o", "-w", std::to_string(o.trnovtm + 5),
                                     "-L", log},
                                    work + "/devload.out");

    std::mt19937 rng(seed);
    std::uniform_int_distribution<long> pause(every / 2, every + every / 2);
    std::vector<int> weights;
    for (const KillKind &k : kinds) weights.push_back(k.weight);
    std::discrete_distribution<size_t> which(weights.begin(), weights.end());
    std::vector<Kill> kills;
    for (;;) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(pause(rng));
        while (!zevtest::ChildEnded(load) && std::chrono::steady_clock::now() < until) poll(nullptr, 0, 50);
        if (zevtest::ChildEnded(load)) break;
        const size_t k = which(rng);
        long long at = 0;
        const size_t n = kinds[k].one ? KillOne(stack, *kinds[k].p, rng, &at) : KillAndStart(stack, *kinds[k].p, &at);
        if (n == 0) {
            printf("(%s: nothing to kill)\n", kinds[k].label.c_str());
            continue;
        }
        ++kinds[k].kills;
        kills.push_back({at, k});
        printf("kill %zu at +%.1f s: %s (%zu process%s)%s\n", kills.size(), static_cast<double>(at - t0) / 1000.0,
               kinds[k].label.c_str(), n, n == 1 ? "" : "es", kinds[k].one ? "" : ", started again");
        fflush(stdout);
    }
    zevtest::WaitChild(load, 60000);
    const std::string report = zevtest::ReadFile(work + "/devload.out");  // progress lines, then the report
    const size_t from = report.rfind("\ndevices ");
    printf("%s", from == std::string::npos ? report.c_str() : report.c_str() + from + 1);

    Settle(stack, processes);
    const int failed = Verdict(stack, log, t0, opening, kinds, kills, processes, show,
                               "seed " + std::to_string(seed) + ", " + std::to_string(seconds) + " s, " + std::to_string(devices) +
                                   " devices, " + db);
    stack.Keep(keep);
    stack.Stop();
    if (keep) printf("the homes are kept under %s\n", stack.root().c_str());
    return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    try {
        if (what == "scenario") {
            bool pg = false, keep = false, usage = false;
            for (int i = 2; i < argc; ++i) {
                if (strcmp(argv[i], "--pg") == 0) pg = true;
                else if (strcmp(argv[i], "--keep") == 0) keep = true;
                else usage = true;
            }
            if (!usage) return Scenario(pg, keep);
        }
        if (what == "up") return Up(argc, argv);
        if (what == "killrun") return KillRun(argc, argv);
        if (what == "pids" && (argc == 3 || argc == 4)) {
            for (pid_t p : zevtest::ProcessesUnder(argc == 4 ? std::string(argv[2]) + "/" + argv[3] : argv[2])) printf("%d\n", p);
            return 0;
        }
        if (what == "sweep" && argc == 3) {
            zevtest::SweepStack(argv[2]);
            return 0;
        }
    } catch (const std::exception &e) {
        fprintf(stderr, "stacktool: %s\n", e.what());
        return 1;
    }
    fputs(kUsage, stderr);
    return 2;
}
