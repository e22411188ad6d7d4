// The database server killed under a stream of withdrawals: the stack with two application nodes on
// its private PostgreSQL server, six devices sending withdrawals (DevLoad, every request in its request
// log), and the server killed with SIGKILL (its postmaster and every process below it) and started
// again, ZEV_PGKILL_KILLS times (2). No program of the nodes is restarted. Then, from the request log
// and the shared business database:
//   - every withdrawal answered 000000 has exactly one booking and its journal row says approved and
//     booked (TRAN_STA 0, ACC_COMP_FLAG 0);
//   - no booking stands for a request that was not answered 000000;
//   - each cash account's balance is its start less its bookings;
//   - after each restart both nodes served again (each sent an answer for its devices to the front
//     node) within ZEV_PGKILL_SERVE seconds (15; times the tests' time factor, zevtest.h).
// The figures go to standard output: kills, requests, answers by code, approvals, bookings, and per kill
// the seconds each node took to serve again after the server was back. scripts/pgkill.sh runs the long
// form (ZEV_PGKILL_KILLS, ZEV_PGKILL_UP: seconds up between kills, 5).
#include "scenario.h"

#include "stack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <sstream>
#include <thread>

namespace {

using zevtest::Stack;

int Setting(const char *name, int fallback) {
    const char *v = getenv(name);
    return v != nullptr && atoi(v) > 0 ? atoi(v) : fallback;
}

void Pause(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

double Since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// The answers each application node has sent its devices: what came into its mailbox of answers for
// the front node (206). A transaction the server's kill failed is answered by nobody, and the front
// node's time-out comes nowhere near it.
std::map<int, long> Served(const Stack &stack) {
    std::map<int, long> n;
    for (size_t i = 0; i < stack.AppHomes().size(); ++i) n[static_cast<int>(i + 1)] = stack.Mailboxes(stack.AppHomes()[i]).at(206).in;
    return n;
}

TEST(PgKill, ServerKilledUnderWithdrawals) {
    if (zevtest::PgServer::BinDir().empty()) GTEST_SKIP() << "the PostgreSQL server binaries are not installed";
    const int kills = Setting("ZEV_PGKILL_KILLS", 2), up = Setting("ZEV_PGKILL_UP", 5), limit = Setting("ZEV_PGKILL_SERVE", 15);
    const int down = 1, devices = 6;
    const long start = 100000000000L, amount = 50000;  // each device's cash account; DevLoad's withdrawal (500.00)
    // A withdrawal that the kill failed gets no answer from its node (the route's roll back of a
    // transaction without a reversal mode answers nobody): its device waits for the front node's
    // time-out (8 s here). The device port has 64 workers (the load runs' row), so those waits hold no
    // worker another device needs; after each restart two probe devices send withdrawals beside the
    // stream's devices that still wait, and reach both nodes (the front node gives a request to the
    // node with the fewest pending).
    zevtest::StackOptions o;
    o.pg = true;
    o.app_nodes = 2;
    o.rows = zevtest::ScenarioDir() + "/loadport.sql";
    o.max_app = 128;
    o.trnovtm = 8;
    Stack stack(o);
    // The devices KIL00001 to KIL00006 and the probes KIL00007 and KIL00008, in service, each with a
    // cash account in CNY (DevLoad sends the code 156, which books to CNY), and the BIN of DevLoad's
    // card as one of the bank's.
    std::ostringstream rows;
    rows << "INSERT INTO CARD_BIN (BIN, CARD_NAME) VALUES ('622202', 'kill test card');\n";
    for (int i = 1; i <= devices + 2; ++i) {
        char id[16];
        snprintf(id, sizeof id, "KIL%05d", i);
        rows << "INSERT INTO ATM_DEVICE (DEV_ID, BRANCH_ID, STATUS) VALUES ('" << id << "', '101', '0');\n"
             << "INSERT INTO CASH_ACCOUNT (UNIT_ID, CCY, BALANCE) VALUES ('" << id << "', 'CNY', " << start << ");\n";
    }
    stack.Script("app", "busidb", rows.str());

    const std::string work = stack.Home("host"), log = work + "/requests.log";
    const std::string address = "127.0.0.1:" + std::to_string(stack.ports().device), wait = std::to_string(o.trnovtm + 5);
    const int duration = 3 + kills * (down + up) + 10;
    const pid_t load = stack.Launch("host", "DevLoad",
                                    {"-a", address, "-n", std::to_string(devices), "-t", std::to_string(duration), "-f", "8", "-o",
                                     "-D", "KIL", "-i", "1", "-w", wait, "-L", log},
                                    work + "/devload.out");
    // Both nodes serve the devices before the first kill.
    zevtest::WaitFor(
        [&] {
            const std::map<int, long> served = Served(stack);
            return served.size() == 2 && std::all_of(served.begin(), served.end(), [](const auto &s) { return s.second > 0; });
        },
        15000, 100);
    for (const auto &[node, n] : Served(stack)) EXPECT_GT(n, 0) << "node " << node << " served no withdrawal before the first kill";
    ASSERT_EQ(Served(stack).size(), 2u);

    std::vector<std::string> times;
    std::vector<pid_t> probes;
    for (int k = 1; k <= kills; ++k) {
        ASSERT_FALSE(stack.Pg()->Kill().empty()) << "kill " << k << ": the server was not running";
        Pause(down);
        ASSERT_EQ(stack.Pg()->Restart(), "") << "kill " << k << ": the server did not start again";
        const auto back = std::chrono::steady_clock::now();
        const std::map<int, long> before = Served(stack);
        probes.push_back(stack.Launch("host", "DevLoad",
                                      {"-a", address, "-n", "2", "-c", "5", "-f", "8", "-o", "-D", "KIL", "-i",
                                       std::to_string(devices + 1), "-w", wait, "-L", log},
                                      work + "/probe.out"));
        std::map<int, double> took;
        zevtest::WaitFor(
            [&] {
                for (const auto &[node, n] : Served(stack))
                    if (took.count(node) == 0 && n > before.at(node)) took[node] = Since(back);
                return took.size() == before.size();
            },
            limit * 1000, 100);
        char line[128];
        snprintf(line, sizeof line, "kill %d: node 1 %s s, node 2 %s s", k,
                 took.count(1) ? std::to_string(took[1]).substr(0, 4).c_str() : "-",
                 took.count(2) ? std::to_string(took[2]).substr(0, 4).c_str() : "-");
        times.push_back(line);
        EXPECT_EQ(took.size(), 2u) << "kill " << k << ": a node did not serve again within " << zevtest::Scaled(limit * 1000) / 1000
                                   << " s (" << limit << " s scaled; " << line << ")";
        Pause(up);
    }
    zevtest::WaitChild(load, (duration + 60) * 1000);
    for (pid_t p : probes) zevtest::WaitChild(p, 60000);
    printf("%s", zevtest::ReadFile(work + "/devload.out").c_str());

    // The outcomes against the database: every request of the log, every booking and journal row of the
    // devices keyed by device and trace number, and their balances.
    std::map<std::string, std::string> code;  // device trace -> answer code, or the outcome
    std::map<std::string, int> by;
    int requests = 0;
    {
        std::istringstream in(zevtest::ReadFile(log));
        for (std::string line; std::getline(in, line);) {
            std::istringstream f(line);
            std::string dev, trace, outcome, answer;
            f >> dev >> trace >> outcome >> answer;
            ++requests;
            code[dev + " " + trace] = outcome == "answered" ? answer : outcome;
            ++by[outcome == "answered" ? answer : outcome];
        }
    }
    std::map<std::string, int> booked, per_device;
    for (const auto &r : stack.Query("app", "busidb", "SELECT UNIT_ID, DEV_TRACE FROM CASH_BOOKING WHERE UNIT_ID LIKE 'KIL%'")) {
        ++booked[r[0] + " " + r[1]];
        ++per_device[r[0]];
    }
    std::map<std::string, std::string> journal;
    for (const auto &r : stack.Query("app", "busidb",
                                     "SELECT DEV_ID, DEV_TRACE, TRAN_STA, ACC_COMP_FLAG FROM TRANREC_A WHERE DEV_ID LIKE 'KIL%' "
                                     "UNION ALL SELECT DEV_ID, DEV_TRACE, TRAN_STA, ACC_COMP_FLAG FROM TRANREC_B WHERE DEV_ID LIKE 'KIL%'"))
        journal[r[0] + " " + r[1]] = r[2] + "|" + r[3];
    int approved = 0, bookings = 0;
    for (const auto &[key, c] : code) {
        if (c != "000000") continue;
        ++approved;
        EXPECT_EQ(booked[key], 1) << "approved " << key << " has " << booked[key] << " bookings";
        EXPECT_EQ(journal[key], "0|0") << "approved " << key << " has the journal row [" << journal[key] << "]";
    }
    for (const auto &[key, n] : booked) {
        bookings += n;
        EXPECT_EQ(code[key], "000000") << "booking " << key << " stands for [" << code[key] << "]";
    }
    for (const auto &r : stack.Query("app", "busidb", "SELECT UNIT_ID, BALANCE FROM CASH_ACCOUNT WHERE UNIT_ID LIKE 'KIL%'"))
        EXPECT_EQ(atol(r[1].c_str()), start - amount * per_device[r[0]])
            << r[0] << " balance is not its start less its " << per_device[r[0]] << " bookings";
    printf("requests %d, approvals %d, bookings %d; answers:", requests, approved, bookings);
    for (const auto &[c, n] : by) printf(" %s %d", c.c_str(), n);
    printf("\nkills %d; time to serve again after the server was back:\n", kills);
    for (const auto &t : times) printf("  %s\n", t.c_str());
}

}  // namespace
