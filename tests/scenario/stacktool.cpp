// stacktool: the one-machine stack (tests/support/stack.h) for people and scripts.
//
//   stacktool scenario [--pg] [--keep]
//       scripts/run.sh: starts the stack, sends the scenario's device transactions and channel-210
//       requests (tests/scenario/scenario.h), prints a report (one row per case as soon as it ended:
//       what the device asked, the answer code and its meaning, what was booked; the balance before
//       and after) and stops the stack. --pg: the two application nodes on a private PostgreSQL
//       server. The homes (each program's stdout.log and debug files) are kept, with their folder
//       printed, when the stack does not come up or a case does not end as the scenario says, and
//       with --keep; the processes, the server and the IPC objects go in every case. While a case
//       waits it says what for, at least every 3 s (scenario::Teller). Ctrl-C (SIGTERM, SIGHUP) ends
//       it at its next wait: it says so, stops the stack as at any end, says what it stopped, and
//       exits with 128 + the signal.
//   stacktool up --env FILE [--pg] [--nodes N] [--rows FILE] [--max-app N] [--level L] [--trnovtm S]
//                [--durable] [--keep] [--bin DIR] [--lib DIR]
//       scripts/load.sh (through scripts/stack.sh): starts the stack, writes FILE (shell assignments:
//       STACK_ROOT, STACK_DEVICE_PORT, STACK_HOST_PORT, ...) once it is up, and keeps it until SIGTERM,
//       SIGINT or SIGHUP, or until its parent ends; then stops it.
//   stacktool killrun [--seconds S] [--devices N] [--every MS] [--seed N] [--rows FILE] [--max-app N]
//                     [--level L] [--bin DIR] [--lib DIR]
//       scripts/killrun.sh: a kill run. The stack, with N devices (ATM00001 on, each with a cash
//       account) sending withdrawals through DevLoad for S seconds (default 6 devices, 120 s), while a
//       program of the device's path (every program of the stack but those of channel 210 and the card
//       network), chosen at random every MS milliseconds on average (default 3000), is killed with
//       SIGKILL, all its processes at once, and started again. Once every request has ended it prints
//       each answer other than an approval with its journal row and bookings, then the figures from
//       the device's request log and the application node's databases: kills,
//       requests, answers delivered, answers recorded undelivered (journal rows marked ANS_FLAG '1',
//       work-log rows of state 15), and those of them the device got. Exit code 1 when the device
//       got an answer recorded undelivered.
//   stacktool pids ROOT [NODE]
//       the pids of the processes running from the stack's homes (or one of them), one a line.
//   stacktool sweep ROOT
//       what the stack's guard does: ends every process of the stack at ROOT, its server, removes its
//       IPC objects and folders (for a stack whose guard was killed too).
//
// Whatever way stacktool ends, the stack's guard ends every process of the stack and removes its
// server, IPC objects and folders. Exit code 0; 1 when the stack did not start or a case did not end
// as the scenario says; 2 on a usage error.
#include "scenario.h"

#include "stack.h"
#include "stackguard.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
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
    "       stacktool killrun [--seconds S] [--devices N] [--every MS] [--seed N] [--rows FILE] [--max-app N]\n"
    "                         [--level L] [--bin DIR] [--lib DIR]\n"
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

// The programs a kill run kills: the device's path, not channel 210's or the card network's.
std::vector<const zevtest::StackProgram *> PathPrograms(const zevtest::Stack &stack) {
    std::vector<const zevtest::StackProgram *> path;
    for (const zevtest::StackProgram &p : stack.Programs()) {
        bool aside = false;
        for (const char *other : {"107", "108", "111", "114", "810", "841", "407"})
            aside = aside || p.label.find(other) != std::string::npos;
        if (!aside) path.push_back(&p);
    }
    return path;
}

// Kills every process of p at once (stopped first, so none forks away meanwhile) and starts it again;
// the processes killed.
size_t KillAndStart(zevtest::Stack &stack, const zevtest::StackProgram &p) {
    std::vector<pid_t> pids = zevtest::StopEach([&] { return stack.Pids(p); });
    for (pid_t pid : pids) kill(pid, SIGKILL);
    zevtest::WaitFor([&] {
        stack.Reap();
        return zevtest::Alive(pids) == 0;
    }, 10000, 10);
    stack.Start(p);
    return pids.size();
}

int KillRun(int argc, char **argv) {
    zevtest::StackOptions o;
    long seconds = 120, devices = 6, every = 3000;
    unsigned seed = static_cast<unsigned>(time(nullptr));
    static const option longs[] = {{"seconds", required_argument, nullptr, 's'}, {"devices", required_argument, nullptr, 'n'},
                                   {"every", required_argument, nullptr, 'e'},   {"seed", required_argument, nullptr, 'S'},
                                   {"rows", required_argument, nullptr, 'r'},    {"max-app", required_argument, nullptr, 'm'},
                                   {"level", required_argument, nullptr, 'l'},   {"bin", required_argument, nullptr, 'b'},
                                   {"lib", required_argument, nullptr, 'L'},     {nullptr, 0, nullptr, 0}};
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
        default: fputs(kUsage, stderr); return 2;
        }
    }
    if (optind != argc || seconds < 1 || seconds > 86400 || devices < 1 || devices > 1000 || every < 100 || o.level < 0 ||
        o.level > 2 || o.max_app <= 0) {
        fputs(kUsage, stderr);
        return 2;
    }
    printf("== kill run: %ld devices for %ld s, a kill every %ld ms on average (seed %u)\n", devices, seconds, every, seed);
    fflush(stdout);
    zevtest::Stack stack(o);
    std::string rows = "BEGIN;\nINSERT INTO CARD_BIN (BIN, CARD_NAME) VALUES ('622202', 'load test card');\n";
    for (long i = 1; i <= devices; ++i) {
        char id[16];
        snprintf(id, sizeof id, "ATM%05ld", i);
        rows += std::string("INSERT INTO ATM_DEVICE (DEV_ID, BRANCH_ID, STATUS) VALUES ('") + id + "', '101', '0');\n";
        rows += std::string("INSERT INTO CASH_ACCOUNT (UNIT_ID, CCY, BALANCE) VALUES ('") + id + "', 'CNY', 100000000000000);\n";
    }
    stack.Script("app", "busidb", rows + "COMMIT;\n");
    const std::string work = stack.Home("host"), log = work + "/requests.log";
    printf("homes under %s; device port %d\n", stack.root().c_str(), stack.ports().device);
    fflush(stdout);
    const pid_t load = stack.Launch("host", "DevLoad",
                                    {"-a", "127.0.0.1:" + std::to_string(stack.ports().device), "-n", std::to_string(devices),
                                     "-t", std::to_string(seconds), "-f", "8", "-o", "-w", std::to_string(o.trnovtm + 5),
                                     "-L", log},
                                    work + "/devload.out");

    const std::vector<const zevtest::StackProgram *> path = PathPrograms(stack);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<long> pause(every / 2, every + every / 2);
    std::uniform_int_distribution<size_t> which(0, path.size() - 1);
    int kills = 0;
    for (;;) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(pause(rng));
        while (!zevtest::ChildEnded(load) && std::chrono::steady_clock::now() < until) poll(nullptr, 0, 50);
        if (zevtest::ChildEnded(load)) break;
        const zevtest::StackProgram &p = *path[which(rng)];
        size_t n = KillAndStart(stack, p);
        printf("kill %d: %s (%zu processes), started again\n", ++kills, p.label.c_str(), n);
        fflush(stdout);
    }
    zevtest::WaitChild(load, 60000);
    const std::string report = zevtest::ReadFile(work + "/devload.out");  // progress lines, then the report
    const size_t from = report.rfind("\ndevices ");
    printf("%s", from == std::string::npos ? report.c_str() : report.c_str() + from + 1);

    // Every request ends: an answer nobody took waits out its server's wait and the sweep's grace, and
    // the time-out scan rolls back what was left in flight.
    printf("== settling\n");
    fflush(stdout);
    zevtest::WaitFor([&] { return stack.Mailboxes("front").at(101).depth == 0; }, (o.trnovtm + 30) * 1000, 500);
    zevtest::WaitFor([&] { return stack.UsedSlots("app").empty(); }, (o.trnovtm + 4 * o.rev_time + 60) * 1000, 500);
    poll(nullptr, 0, (2 * o.rev_time + 2) * 1000);

    // The figures: the request log against the journal's undelivered marks.
    std::set<std::pair<std::string, std::string>> delivered;
    long requests = 0;
    {
        std::istringstream in(zevtest::ReadFile(log));
        for (std::string line; std::getline(in, line);) {
            std::istringstream f(line);
            std::string dev, trace, outcome, code;
            if (!(f >> dev >> trace >> outcome >> code)) continue;
            ++requests;
            if (outcome != "answered") continue;
            delivered.insert({dev, trace});
            if (code == "000000") continue;
            // An answer other than an approval: what its journal row and the cash account say.
            std::string row;
            for (const char *table : {"TRANREC_A", "TRANREC_B"})
                for (const auto &r : stack.Query("app", "busidb", std::string("SELECT TRAN_STA, ANS_FLAG FROM ") + table +
                                                                     " WHERE DEV_ID = ? AND DEV_TRACE = ?", {dev, trace}))
                    row += (row.empty() ? "" : ", ") + r[0] + "/" + r[1];
            const std::string booked = stack.Value("app", "busidb", "SELECT COUNT(*) FROM CASH_BOOKING WHERE UNIT_ID = ? AND DEV_TRACE = ?",
                                                   {dev, trace});
            printf("%s %s answered %s: journal (status/undelivered) %s, bookings %s\n", dev.c_str(), trace.c_str(), code.c_str(),
                   row.empty() ? "none" : row.c_str(), booked.c_str());
        }
    }
    long marked = 0, falsely = 0;
    for (const char *table : {"TRANREC_A", "TRANREC_B"})
        for (const auto &row : stack.Query("app", "busidb", std::string("SELECT DEV_ID, DEV_TRACE FROM ") + table + " WHERE ANS_FLAG = '1'")) {
            ++marked;
            if (delivered.count({row[0], row[1]}) != 0) {
                ++falsely;
                printf("the device got the answer of %s %s, recorded undelivered\n", row[0].c_str(), row[1].c_str());
            }
        }
    const std::string worklog = stack.Value("app", "zevdb", "SELECT COUNT(*) FROM M07_Trn_Proc_Log WHERE ISTORESTATE = 15");
    printf("%d kills, %ld requests, %zu delivered, %ld recorded undelivered (journal; %s in the work log), %ld falsely "
           "recorded undelivered\n",
           kills, requests, delivered.size(), marked, worklog.c_str(), falsely);
    fflush(stdout);
    stack.Stop();
    return falsely == 0 ? 0 : 1;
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
