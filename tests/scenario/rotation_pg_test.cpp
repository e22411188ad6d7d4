// The same withdrawal twice across a journal rotation, on the stack with two application nodes on its
// private PostgreSQL server: a device that sent its request again while the first copy waited in a
// busy node. The timing is forced:
//   1. node 1's FlowEngine 105 (the withdrawal's recording step) is stopped (SIGSTOP);
//   2. the first copy goes to node 1, takes its first step (its journal table: the current one) and
//      waits at FlowEngine 105;
//   3. JournalRotate makes the other table current;
//   4. a connection of the test holds both journal tables (LOCK TABLE ... IN EXCLUSIVE MODE: reads
//      pass, writes wait), so the copies' recording units of work cannot end before both have begun;
//   5. the second copy goes to node 2 (the front node gives it to the node with fewer pending), takes
//      its first step (the new current table) and its recording step, which waits on the server;
//   6. node 1's FlowEngine 105 goes on (SIGCONT); its recording step waits on the server too;
//   7. the tables are let go.
// Then, from the devices' answers, the shared business database and the host's record: one approval
// (the other copy answered as a repeat), one journal row, one booking, one request to the host, and
// the rotations after it each succeed. The figures go to standard output.
#include "scenario.h"

#include "stack.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <sstream>

namespace {

using zevtest::Stack;

// Requests of the business database's connections that wait for a lock.
long Waiting(const Stack &stack) {
    return atol(stack.Value("app", "busidb",
                            "SELECT COUNT(*) FROM pg_locks WHERE NOT granted AND database = "
                            "(SELECT oid FROM pg_database WHERE datname = current_database())")
                    .c_str());
}

// The requests of the core host's record that carry trace.
int HostRequests(const Stack &stack, const std::string &trace) {
    int n = 0;
    std::istringstream in(zevtest::ReadFile(stack.Home("host") + "/host406.log"));
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, 5, "recv ") == 0 && line.find("<sDevTraceNum>" + trace + "</sDevTraceNum>") != std::string::npos)
            ++n;
    return n;
}

void Signal(const Stack &stack, const zevtest::StackProgram &p, int sig) {
    const std::vector<pid_t> pids = stack.Pids(p);
    ASSERT_FALSE(pids.empty()) << p.label << " is not running";
    for (pid_t pid : pids) ASSERT_EQ(kill(pid, sig), 0) << p.label;
}

TEST(JournalRotation, TheSameRequestOnBothSidesOfARotationIsApprovedOnce) {
    if (zevtest::PgServer::BinDir().empty()) GTEST_SKIP() << "the PostgreSQL server binaries are not installed";
    zevtest::StackOptions o;
    o.pg = true;
    o.app_nodes = 2;
    o.trnovtm = 60;  // the front node waits for the copies held below without giving up on them
    Stack stack(o);
    const std::string trace = "000301";
    const std::string request = "TCWD00:sDevTraceNum=" + trace +
                                ":sAccNo=6222000000000000001:sTrack2=" + scenario::kTrack + ":sPinBlock=" + scenario::kPin +
                                ":sTranAmt=000000010000:sCurrency=CNY";
    const std::string work = stack.Home("host");
    auto send = [&](const std::string &label) {
        return stack.Launch("host", "devicepeer", scenario::DeviceArgs(stack, label, request), work + "/answer." + label);
    };
    auto rotate = [&] {
        zevtest::Run r = stack.Exec("app", "JournalRotate", {});
        return r.status == 0 && r.out.find("切换至表") != std::string::npos ? std::string("done")
                                                                          : "failed (" + std::to_string(r.status) + "): " + r.out;
    };
    const zevtest::StackProgram &recording = stack.Program("FlowEngine 105");  // node 1's

    ASSERT_NO_FATAL_FAILURE(Signal(stack, recording, SIGSTOP));
    const pid_t first = send("first");
    ASSERT_TRUE(zevtest::WaitFor([&] { return stack.Mailboxes("app").at(105).depth == 1; }, 60000, 20))
        << "the first copy did not reach node 1's recording step";
    ASSERT_EQ(rotate(), "done");
    auto held = stack.HoldOnServer("busidb", "LOCK TABLE TRANREC_A, TRANREC_B IN EXCLUSIVE MODE");
    const pid_t second = send("second");
    EXPECT_TRUE(zevtest::WaitFor([&] { return Waiting(stack) >= 1; }, 60000, 20))
        << "the second copy's recording step did not reach the journal";
    ASSERT_NO_FATAL_FAILURE(Signal(stack, recording, SIGCONT));
    EXPECT_TRUE(zevtest::WaitFor([&] { return Waiting(stack) >= 2; }, 60000, 20))
        << "the first copy's recording step did not reach the journal";
    held->Release();
    zevtest::WaitChild(first, (o.trnovtm + 60) * 1000);
    zevtest::WaitChild(second, (o.trnovtm + 60) * 1000);

    std::map<std::string, int> answers;
    for (const char *label : {"first", "second"}) {
        const scenario::Answer a = scenario::ParseAnswer(zevtest::ReadFile(work + "/answer." + label));
        ++answers[a.answered ? scenario::AnswerCode(a.record) : "no answer (" + a.why + ")"];
    }
    const zevtest::StackRows rows = stack.Query(
        "app", "busidb",
        "SELECT 'TRANREC_A', TRAN_STA, ACC_COMP_FLAG FROM TRANREC_A WHERE DEV_ID = ? AND DEV_TRACE = ? UNION ALL "
        "SELECT 'TRANREC_B', TRAN_STA, ACC_COMP_FLAG FROM TRANREC_B WHERE DEV_ID = ? AND DEV_TRACE = ?",
        {scenario::kDevice, trace, scenario::kDevice, trace});
    const std::string bookings = stack.Value("app", "busidb",
                                             "SELECT COUNT(*) FROM CASH_BOOKING WHERE UNIT_ID = ? AND DEV_TRACE = ?",
                                             {scenario::kDevice, trace});
    const std::string balance =
        stack.Value("app", "busidb", "SELECT BALANCE FROM CASH_ACCOUNT WHERE UNIT_ID = ? AND CCY = 'CNY'", {scenario::kDevice});
    const int host = HostRequests(stack, trace);
    std::vector<std::string> rotations;
    for (int i = 0; i < 3; ++i) rotations.push_back(rotate());
    const std::string archived = stack.Value("app", "busidb",
                                             "SELECT COUNT(*) FROM TRANREC_HISTROY WHERE DEV_ID = ? AND DEV_TRACE = ?",
                                             {scenario::kDevice, trace});

    printf("answers:");
    for (const auto &[code, n] : answers) printf(" %s x%d", code.c_str(), n);
    printf("\njournal rows:");
    for (const auto &r : rows) printf(" %s (TRAN_STA %s, ACC_COMP_FLAG %s)", r[0].c_str(), r[1].c_str(), r[2].c_str());
    printf("\nbookings %s, balance %s, host requests %d, archived rows %s\nrotations after:", bookings.c_str(),
           balance.c_str(), host, archived.c_str());
    for (const auto &r : rotations) printf(" %s;", r.c_str());
    printf("\n");

    EXPECT_EQ(answers, (std::map<std::string, int>{{"000000", 1}, {"000P06", 1}}));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][1] + "|" + rows[0][2], "0|0");
    EXPECT_EQ(bookings, "1");
    EXPECT_EQ(balance, std::to_string(scenario::kOpening - 10000));
    EXPECT_EQ(host, 1);
    for (const auto &r : rotations) EXPECT_EQ(r, "done");
    EXPECT_EQ(archived, "1");
}

}  // namespace
