// The withdrawal's recording step on the one-machine stack, its flow engine killed after the step's
// unit of work committed and before its answer went (the window is held open by the test's plug-in
// libflow0105, flowhold.c: the engine stops there). The engine is started again as the stack starts
// it; the mailbox layer gives it the step again. From the device's answer, the business database and
// the host's record: the withdrawal is approved ("000000"), its journal row says approved and booked,
// it is booked once and the host got its request once. The same request sent again afterwards (a new
// transaction under the same device trace number) is still refused as a repeat ("000P06") and changes
// nothing.
#include "scenario.h"

#include "stack.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sstream>
#include <unistd.h>

namespace {

using zevtest::Stack;
using zevtest::StackProgram;

// The requests of the core host's record that carry trace.
int HostRequests(const Stack &stack, const std::string &trace) {
    int n = 0;
    std::istringstream in(zevtest::ReadFile(stack.Home("host") + "/host406.log"));
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, 5, "recv ") == 0 && line.find("<sDevTraceNum>" + trace + "</sDevTraceNum>") != std::string::npos)
            ++n;
    return n;
}

// Ends every process of p with sig and waits until they are gone.
void End(const Stack &stack, const StackProgram &p, int sig) {
    const std::vector<pid_t> pids = stack.Pids(p);
    ASSERT_FALSE(pids.empty()) << p.label << " is not running";
    for (pid_t pid : pids) kill(pid, sig);
    ASSERT_TRUE(zevtest::WaitFor(
        [&] {
            stack.Reap();
            return zevtest::Alive(pids) == 0;
        },
        10000, 10))
        << p.label << " did not end";
}

TEST(FlowKill, AWithdrawalWhoseRecordingEngineDiedAfterItsCommitIsApprovedOnce) {
    zevtest::StackOptions o;
    o.trnovtm = 60;  // the device waits through the kill and the start
    Stack stack(o);
    const std::string trace = "000401";
    const std::string request = "TCWD00:sDevTraceNum=" + trace + ":sAccNo=6222000000000000001:sTrack2=" + scenario::kTrack +
                                ":sPinBlock=" + scenario::kPin + ":sTranAmt=000000010000:sCurrency=CNY";
    const std::string work = stack.Home("host"), app = stack.Home("app");

    // The withdrawal's recording engine (mailbox 105) on the plug-in that holds the window open.
    const StackProgram &recording = stack.Program("FlowEngine 105");
    const StackProgram held{"FlowEngine 105 (held)", "app", "FlowEngine", {"-q", "0105", "-l", "2"}, true,
                            {{"app/debug/bu105.debug", "事务处理模块启动成功"}}, 0};
    ASSERT_NO_FATAL_FAILURE(End(stack, recording, SIGTERM));
    ASSERT_NO_THROW(stack.Start(held));
    zevtest::WriteFile(app + "/hold105", "");

    const pid_t device = stack.Launch("host", "devicepeer", scenario::DeviceArgs(stack, "first", request), work + "/answer.first");
    auto journal = [&] {
        return stack.Query("app", "busidb",
                           "SELECT TRAN_STA, ACC_COMP_FLAG, ZEV_RESP FROM TRANREC_A WHERE DEV_ID = ? AND DEV_TRACE = ?",
                           {scenario::kDevice, trace});
    };
    // Committed (its row is there) and stopped before the answer (it took the file away first).
    ASSERT_TRUE(zevtest::WaitFor([&] { return !zevtest::FileExists(app + "/hold105") && journal().size() == 1; }, 60000, 20))
        << stack.Tails({"app/debug/bu105.debug"});
    EXPECT_EQ(HostRequests(stack, trace), 0) << "the host was asked before the step's answer went";
    ASSERT_NO_FATAL_FAILURE(End(stack, held, SIGKILL));
    ASSERT_NO_THROW(stack.Start(recording));

    zevtest::WaitChild(device, (o.trnovtm + 60) * 1000);
    const scenario::Answer first = scenario::ParseAnswer(zevtest::ReadFile(work + "/answer.first"));
    ASSERT_TRUE(first.answered) << first.why << "\n" << stack.Tails({"app/debug/bu105.debug", "app/debug/switch806.debug"});
    EXPECT_EQ(scenario::AnswerCode(first.record), "000000");

    // The same request again: a new transaction, refused as a repeat.
    const scenario::Answer again = scenario::ParseAnswer(
        zevtest::RunProgram(stack.Bin("devicepeer"), scenario::DeviceArgs(stack, "again", request), "", (o.trnovtm + 30) * 1000)
            .out);
    ASSERT_TRUE(again.answered) << again.why;
    EXPECT_EQ(scenario::AnswerCode(again.record), "000P06");

    const zevtest::StackRows rows = journal();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0] + "|" + rows[0][1] + "|" + rows[0][2], "0|0|00");
    EXPECT_EQ(stack.Value("app", "busidb", "SELECT COUNT(*) FROM CASH_BOOKING WHERE UNIT_ID = ? AND DEV_TRACE = ?",
                          {scenario::kDevice, trace}),
              "1");
    EXPECT_EQ(stack.Value("app", "busidb", "SELECT BALANCE FROM CASH_ACCOUNT WHERE UNIT_ID = ? AND CCY = 'CNY'",
                          {scenario::kDevice}),
              std::to_string(scenario::kOpening - 10000));
    EXPECT_EQ(HostRequests(stack, trace), 1);
}

}  // namespace
