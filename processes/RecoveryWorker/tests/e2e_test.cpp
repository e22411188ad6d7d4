// End to end on a whole application node: RouteEngine, FlowEngine and RecoveryWorker -p 2 with the
// sample plug-ins; this test plays the channel and the host behind link mailbox 993.
#include "rwhost.h"
#include "rwnode.h"
#include "zevnode.h"

#include "kol.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>

namespace {

using zevnode::kChannel;
using zevnode::kFlow;
using zevnode::kLink;
using zevnode::kRoute;
using rwtest::HostAnswers;

struct RowState {
    int step, state;
    std::string revflag;
    bool operator==(const RowState &o) const { return step == o.step && state == o.state && revflag == o.revflag; }
};

// Waits until the transaction's rows are as expected.
bool RowsBecome(int trnid, const std::vector<RowState> &want) {
    return zevtest::WaitFor(
        [&] {
            std::vector<RowState> now;
            for (const rwtest::Row &r : rwtest::ProcRows(trnid)) now.push_back({r.step, r.state, r.revflag});
            return now == want;
        },
        10000, 10);
}


}  // namespace

TEST(EndToEnd, ASecondStepThatFailsIsRolledBackAndReversed) {
    zevtest::NodeOptions options = zevnode::SampleOptions();
    options.env = {{"AP_NODE_ID", "1"}};
    zevnode::AppNode node(options);
    node.AddAccount("ACC001");
    pid_t flow = node.StartFlow({"-l", "1"});
    pid_t route = node.StartRoute({"-l", "1"});
    ASSERT_GT(flow, 0);
    ASSERT_GT(route, 0);
    rwtest::Running rw({"-p", "2", "-l", "1"}, 2);
    ASSERT_TRUE(rw.started());

    // The business step books; the link step goes to the host, which fails it.
    const int trnid = 4242;
    ASSERT_EQ(node.Write(zevnode::NewRequest(trnid, "LINK01", {{"AMT", "50.00"}, {"sAccNo", "ACC001"}}), kRoute), 0);
    zevnode::Message link = node.Read(kLink, 15);
    ASSERT_EQ(link.rc, 0);
    EXPECT_EQ(link.head().Proc_step, 3);
    EXPECT_EQ(node.JournalRows(trnid, "B"), 1);
    // Its copy (written to mailbox 11 after the step went out) is stored before the host answers: the
    // route engine has handled what came before its alive test, and the work log is idle.
    ASSERT_TRUE(node.Sync(kRoute, zevnode::kRouteLog, "SWITCH 收到410001命令"));
    ASSERT_TRUE(rwtest::WorkLogIdle(2));
    ASSERT_EQ(HostAnswers(node, link, MSGCLASS_REQUEST, LCODE_HOST_READ), 0);

    // The roll back: the channel is answered once, from the stored first step; the link step is
    // reversed first, then the business step through FlowEngine.
    zevnode::Message answer = node.Read(kChannel, 15);
    ASSERT_EQ(answer.rc, 0);
    EXPECT_EQ(answer.head().iMsgClass, MSGCLASS_REVERSAL);
    EXPECT_EQ(answer.head().iEndflag, ENDFLAG_PARTIAL);
    EXPECT_EQ(answer.head().Proc_step, 1);
    zevnode::Message rev = node.Read(kLink, 15);
    ASSERT_EQ(rev.rc, 0);
    EXPECT_EQ(rev.head().iMsgClass, MSGCLASS_REVERSAL);
    EXPECT_EQ(rev.head().Proc_step, 3);
    EXPECT_EQ(rev.head().iSrcMQ, iMBWORKREV);
    ASSERT_EQ(HostAnswers(node, rev, MSGCLASS_REVANSWER, 0), 0);

    EXPECT_TRUE(RowsBecome(trnid, {{1, STORE_ANSWERED, "1"}, {2, STORE_ANSWERED, "0"}, {3, STORE_ANSWERED, "0"}}));
    EXPECT_EQ(node.JournalRows(trnid, "R"), 1);  // FlowEngine reversed the booking (class 22, answered 21)
    EXPECT_EQ(node.JournalRows(trnid, "B"), 0);
    // Each answered row's file goes after its row is committed.
    EXPECT_TRUE(zevtest::WaitFor([&] { return std::filesystem::is_empty(node.home().path("log/trnlog")); }, 10000, 10));
    EXPECT_TRUE(node.Drain(kChannel).empty());  // one answer only
    EXPECT_TRUE(node.Drain(kLink).empty());
    EXPECT_TRUE(node.Drain(iMBWORKREV).empty());

    EXPECT_EQ(node.Stop(route, kRoute), 0);
    EXPECT_EQ(node.Stop(flow, kFlow), 0);
}

// LeakSanitizer looks at a program when it ends through exit, so a leak per message shows only after
// a long run and a normal stop: a few hundred transactions (every third one fails its step and is
// rolled back, its step reversed by the worker through FlowEngine) pass every program of the node,
// each program is stopped as in production, and none of them reports anything to its sanitizers.
TEST(EndToEnd, HundredsOfTransactionsThenANormalStopLeaveNoSanitizerReport) {
    zevtest::EnvVar node_id("AP_NODE_ID", "1");
    zevnode::AppNode node;
    std::filesystem::create_directories(node.home().path("log/trnlog"));
    node.AddAccount("ACC001");
    pid_t flow = node.StartFlow();
    pid_t route = node.StartRoute();
    ASSERT_GT(flow, 0);
    ASSERT_GT(route, 0);
    rwtest::Running rw({"-p", "1"}, 1);
    ASSERT_TRUE(rw.started());

    constexpr int kTransactions = 300;  // the last one fails
    for (int trnid = 1; trnid <= kTransactions; ++trnid) {
        const bool fails = trnid % 3 == 0;
        zevnode::Message request =
            zevnode::NewRequest(trnid, fails ? "FAIL01" : "BUSI01", {{"AMT", "1.00"}, {"sAccNo", "ACC001"}});
        ASSERT_EQ(node.Write(request, kRoute), 0);
        zevnode::Message answer = node.Read(kChannel, 15);
        ASSERT_EQ(answer.rc, 0) << "transaction " << trnid;
        EXPECT_EQ(answer.head().lTrnid, trnid);
        EXPECT_EQ(answer.head().iEndflag, fails ? ENDFLAG_PARTIAL : ENDFLAG_FINAL) << "transaction " << trnid;
    }
    EXPECT_TRUE(RowsBecome(kTransactions, {{1, STORE_ANSWERED, "1"}, {2, STORE_ANSWERED, "0"}}));

    EXPECT_EQ(node.Stop(route, kRoute), 0);
    EXPECT_EQ(node.Stop(flow, kFlow), 0);
    ASSERT_EQ(node.Command(iMBWORKREV, CMD_EXIT), 0);  // the message process ends with 0
    EXPECT_TRUE(rwtest::WaitAlive(rw.messages(), 0));
    kill(rw.pid(), SIGTERM);
    EXPECT_EQ(rw.Wait(), SIGTERM);
    std::string reports = node.SanitizerReports();
    EXPECT_TRUE(reports.empty()) << reports;
}
