// The recovery worker on a whole application node: RouteEngine, FlowEngine and RecoveryWorker -p 2
// with the sample plug-ins; this test plays the channel (it writes each request with the selection
// type lTrnid, as a front server does, and reads its answer by that type) and the host behind link
// mailbox 993. Every request is LINK01: a reversible booking through FlowEngine (step 2), then a
// reversible link step to the host (step 3). One row per fault of the worker, each asserting what the
// channel receives, the journal, the work-log rows and their states, and that nothing is left: no
// pack-log file, no stored step, the transaction's slot free.
#include "rwhost.h"
#include "rwnode.h"
#include "zevnode.h"

#include "kol.h"
#include "wyn.h"
#include "zevplat.h"
#include "zevsys.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

namespace {

using zevnode::kChannel;
using zevnode::kFlow;
using zevnode::kLink;
using zevnode::kRoute;

// A row of the work log as the scenarios expect it.
struct Want {
    int step, state;
    const char *revflag;
};

bool Same(const std::vector<rwtest::Row> &got, const std::vector<Want> &want) {
    if (got.size() != want.size()) return false;
    for (size_t i = 0; i < got.size(); ++i)
        if (got[i].step != want[i].step || got[i].state != want[i].state || got[i].revflag != want[i].revflag)
            return false;
    return true;
}

std::string Show(const std::vector<rwtest::Row> &rows) {
    std::string s;
    for (const rwtest::Row &r : rows)
        s += "(" + std::to_string(r.step) + "," + std::to_string(r.state) + ",'" + r.revflag + "') ";
    return s;
}

// The channel's answers of trnid, read as a front server reads them: by type = lTrnid.
std::vector<zevnode::Message> Answers(int trnid) {
    std::vector<zevnode::Message> out;
    if (ZEVMBattach(kChannel) != 0) return out;
    for (;;) {
        zevnode::Message m;
        m.len = iMAXMSGLEN;
        m.type = trnid;
        m.rc = ZEVMBreadnw(m.buf.data(), &m.len, &m.src, &m.pri, &m.cls, &m.type, 0);
        if (m.rc != 0) break;
        ZevMsgAccept(m.buf.data(), m.len);
        out.push_back(std::move(m));
    }
    ZEVMBdetach();
    return out;
}


// Runs the time-out scan of the slots in this process with the clock past every time-out: a class 60
// to the route queue of every transaction still open.
void TimeOutScan(zevnode::AppNode &app) {
    app.Slot(0);  // the platform segment attached
    static long at_ms = 0;
    at_ms = (time(nullptr) + 1300) * 1000L;
    ZevClockSetHook([] { return at_ms; });
    FindTimeOutTrnlog();
    ZevClockSetHook(nullptr);
}

// A node with the recovery worker, started in the start order of docs/recovery.md.
class Node {
public:
    Node() {
        std::filesystem::create_directories(app.home().path("log/trnlog"));
        app.AddAccount("ACC001");
        StartEngines();
        StartWorker();
    }
    ~Node() {
        worker.reset();
        app.Stop(route, kRoute);
        app.Stop(flow, kFlow);
    }
    void StartEngines() {
        flow = app.StartFlow({"-l", "1"});
        route = app.StartRoute({"-l", "1"});
        ASSERT_GT(flow, 0);
        ASSERT_GT(route, 0);
    }
    void StartWorker() {
        worker.emplace(std::vector<std::string>{"-p", "2", "-l", "1"}, 2);
        ASSERT_TRUE(worker->started());
    }
    // Every process of the node killed at once (SIGKILL).
    void KillAll() {
        worker.reset();
        app.Kill(route, SIGKILL);
        app.Kill(flow, SIGKILL);
        EXPECT_EQ(app.Wait(route), 128 + SIGKILL);
        EXPECT_EQ(app.Wait(flow), 128 + SIGKILL);
    }
    // A request of LINK01 as a front server writes it; the link step it leads to, at the host.
    zevnode::Message Begin(int trnid, short revmode) {
        zevnode::Message req = zevnode::NewRequest(trnid, "LINK01", {{"AMT", "50.00"}, {"sAccNo", "ACC001"}});
        req.head().iTrnRevmode = revmode;
        req.head().ilType = trnid;
        EXPECT_EQ(app.Write(req, kRoute, 0, 0, trnid), 0);
        zevnode::Message link = app.Read(kLink, 15);
        EXPECT_EQ(link.rc, 0);
        EXPECT_EQ(link.head().Proc_step, 3);
        EXPECT_EQ(app.JournalRows(trnid, "B"), 1);
        return link;
    }

    zevtest::EnvVar node_id{"AP_NODE_ID", "1"};
    zevtest::EnvVar rev_num{"ZEV_REV_NUM", "2"};
    zevtest::EnvVar rev_time{"ZEV_REV_TIME", "30"};
    zevnode::AppNode app;
    pid_t flow = -1, route = -1;
    std::optional<rwtest::Running> worker;
};

// Plays the host until the transaction's rows are `want` and no pack-log file is left: reversals of
// step 3 fail `fail_link_reversals` times, every other one is answered good (FlowEngine answers those
// of step 2 itself). The channel's answers in *answers.
bool Settle(Node &node, int trnid, const std::vector<Want> &want, int fail_link_reversals,
            std::vector<zevnode::Message> *answers) {
    auto done = [&] {
        return Same(rwtest::ProcRows(trnid), want) &&
               std::filesystem::is_empty(node.app.home().path("log/trnlog"));
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(zevtest::Scaled(60000));
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        for (zevnode::Message &m : node.app.Drain(kLink)) {
            EXPECT_EQ(m.head().iMsgClass, MSGCLASS_REVERSAL);
            EXPECT_EQ(
                rwtest::HostAnswers(node.app, m, MSGCLASS_REVANSWER, fail_link_reversals-- > 0 ? LCODE_HOST_READ : 0),
                0);
        }
        for (zevnode::Message &m : Answers(trnid)) answers->push_back(std::move(m));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // What the worker still had in hand is out once both its message processes are back in their read.
    rwtest::WorkLogIdle(2);
    for (zevnode::Message &m : Answers(trnid)) answers->push_back(std::move(m));
    return done();
}

// Nothing of the transaction is left: its slot is free, RecoveryWorker -o lists nothing open and no
// stored step, and the channel has nothing else.
void NothingLeft(Node &node, int block) {
    EXPECT_EQ(node.app.Slot(block).iFlagUsed, 0);
    rwtest::OpenWork work = rwtest::ListOpenWork();
    EXPECT_EQ(work.open_rows, 0) << work.out;
    EXPECT_EQ(work.stored_steps, 0) << work.out;
    EXPECT_TRUE(node.app.Drain(kChannel).empty());
}

void OneAnswer(const std::vector<zevnode::Message> &answers) {
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].head().iMsgClass, MSGCLASS_REVERSAL);
    EXPECT_EQ(answers[0].head().iEndflag, ENDFLAG_PARTIAL);
    EXPECT_EQ(answers[0].head().Proc_step, 1);  // made from the stored opening request
}

// The transaction is answered once, from its opening request, and its booking and link step are
// reversed; every reversal is answered good.
void AnsweredAndReversed(Node &node, int trnid) {
    std::vector<zevnode::Message> answers;
    EXPECT_TRUE(Settle(node, trnid, {{1, STORE_ANSWERED, "1"}, {2, STORE_ANSWERED, "0"}, {3, STORE_ANSWERED, "0"}}, 0,
                       &answers))
        << Show(rwtest::ProcRows(trnid));
    OneAnswer(answers);
    EXPECT_EQ(node.app.JournalRows(trnid, "R"), 1);
    EXPECT_EQ(node.app.JournalRows(trnid, "B"), 0);
}

// What happens while the transaction's link step is at the host.
enum class Then {
    kHostFails,           // the host answers it with a failure: RouteEngine rolls the transaction back
    kWorkerRestarted,     // the worker is killed and started again, then the host fails it
    kTimeOutScan,         // the host never answers: the slots' time-out scan rolls it back (its notice
                          // to the route queue carries no selection values)
};

struct Scenario {
    const char *name;
    int trnid;
    short revmode;
    Then then;
    int failed_reversals;  // reversals of step 3 the host fails
    std::vector<Want> rows;
    int answers;  // the channel's answers, read by type = lTrnid
    const char *booking;  // the journal's row of the booking: "R" reversed, "B" standing
    const char *debug_file, *line;  // an expected line ("" none)
};

std::ostream &operator<<(std::ostream &os, const Scenario &s) { return os << s.name; }

class RecoveryFaults : public ::testing::TestWithParam<Scenario> {};

}  // namespace

TEST_P(RecoveryFaults, OneAnswerAndEveryStepSettled) {
    const Scenario &c = GetParam();
    Node node;
    zevnode::Message link = node.Begin(c.trnid, c.revmode);
    ASSERT_TRUE(rwtest::WorkLogIdle(2));  // the worker has stored the copies
    if (c.then == Then::kWorkerRestarted) {
        node.worker.reset();
        node.StartWorker();
    }
    if (c.then == Then::kTimeOutScan)
        TimeOutScan(node.app);
    else
        ASSERT_EQ(rwtest::HostAnswers(node.app, link, MSGCLASS_REQUEST, LCODE_HOST_READ), 0);
    std::vector<zevnode::Message> answers;
    EXPECT_TRUE(Settle(node, c.trnid, c.rows, c.failed_reversals, &answers)) << Show(rwtest::ProcRows(c.trnid));
    if (c.answers == 1)
        OneAnswer(answers);
    else
        EXPECT_TRUE(answers.empty());
    EXPECT_EQ(node.app.JournalRows(c.trnid, c.booking), 1);
    EXPECT_EQ(node.app.JournalRows(c.trnid), 1);
    if (*c.line != '\0') {
        EXPECT_NE(node.app.Debug(c.debug_file).find(c.line), std::string::npos) << c.line;
    }
    NothingLeft(node, link.head().iTrnBlockId);
}

INSTANTIATE_TEST_SUITE_P(
    Worker, RecoveryFaults,
    ::testing::Values(
        // Step 3's reversal is given up after its own two sends (an error line, row 12); the booking
        // (step 2) is reversed all the same.
        Scenario{"AStepWhoseReversalIsGivenUpDoesNotStopTheOthers", 5101, 1, Then::kHostFails, 100,
                 {{1, STORE_ANSWERED, "1"}, {2, STORE_ANSWERED, "0"}, {3, STORE_REV_GIVENUP, "0"}}, 1, "R",
                 "WorkLog.debug_MsgDeal", "步骤[5101.3]重发次数已用完, 放弃, 记录状态[12]"},
        // The steps the worker stored are kept across its restart: the channel is answered from the
        // opening request and both steps are reversed.
        Scenario{"AWorkerRestartKeepsTheStepsOfOpenTransactions", 5102, 1, Then::kWorkerRestarted, 0,
                 {{1, STORE_ANSWERED, "1"}, {2, STORE_ANSWERED, "0"}, {3, STORE_ANSWERED, "0"}}, 1, "R",
                 "WorkLog.debug", "步骤表保留: 步骤[3]个"},
        // No reversal mode: nothing is reversed and the worker does not answer, but the stored steps
        // become rows in state 13, so the booking left standing is on record (with an error line).
        Scenario{"ARollBackWithoutReversalModeRecordsTheStepsLeftStanding", 5103, 0, Then::kHostFails, 0,
                 {{2, STORE_NOT_REVERSED, "0"}, {3, STORE_NOT_REVERSED, "0"}}, 0, "B", "WorkLog.debug_MsgDeal",
                 "交易[5103]无冲正模式, 步骤[2]回滚而未冲正"},
        // The answer of a transaction the time-out scan rolled back reaches the reader that waits
        // for its type.
        Scenario{"TheAnswerOfATimedOutTransactionReachesItsWaitingReader", 5104, 1, Then::kTimeOutScan, 0,
                 {{1, STORE_ANSWERED, "1"}, {2, STORE_ANSWERED, "0"}, {3, STORE_ANSWERED, "0"}}, 1, "R", "", ""}),
    [](const ::testing::TestParamInfo<Scenario> &info) { return std::string(info.param.name); });

// The whole node is killed with two transactions at the host and started again in its start order
// (the mailbox area and the platform segment stay). One host answer comes late and fails; the other
// never comes and the time-out scan rolls it back. Each is answered once and reversed from what
// survived: the slots and the worker's step table.
TEST(NodeRestart, AWholeNodeKillAnswersOrReversesWhatWasInFlight) {
    Node node;
    zevnode::Message late = node.Begin(5105, 1);
    zevnode::Message never = node.Begin(5106, 1);
    ASSERT_TRUE(rwtest::WorkLogIdle(2));  // the worker has stored the copies
    node.KillAll();
    node.StartEngines();
    node.StartWorker();
    ASSERT_EQ(rwtest::HostAnswers(node.app, late, MSGCLASS_REQUEST, LCODE_HOST_READ), 0);
    for (const zevnode::Message *m : {&late, &never}) {
        const int trnid = m->head().lTrnid;
        SCOPED_TRACE(trnid);
        if (m == &never) TimeOutScan(node.app);
        AnsweredAndReversed(node, trnid);
        EXPECT_EQ(node.app.Slot(m->head().iTrnBlockId).iFlagUsed, 0);
    }
    NothingLeft(node, never.head().iTrnBlockId);
}

// The same, but the operator formats the platform segment (ShareAdmin -i) before starting the node
// again: the transaction at the host lost its slot and can never be rolled back. Its steps are kept
// by the worker, and RecoveryWorker -o lists them for the operator.
TEST(NodeRestart, AfterAFormattedSegmentTheOperatorSeesWhatIsLeft) {
    Node node;
    node.Begin(5107, 1);
    ASSERT_TRUE(rwtest::WorkLogIdle(2));  // the worker has stored the copies
    node.KillAll();
    ASSERT_EQ(node.app.Exec("ShareAdmin", {"-i"}).status, 0);
    node.StartEngines();
    node.StartWorker();
    TimeOutScan(node.app);  // no slot: nothing to roll back
    ASSERT_TRUE(rwtest::WorkLogIdle(2));
    rwtest::OpenWork work = rwtest::ListOpenWork();
    EXPECT_EQ(work.status, 0);
    EXPECT_EQ(work.stored_steps, 3) << work.out;
    EXPECT_NE(work.out.find("      5107 "), std::string::npos) << work.out;
    EXPECT_EQ(node.app.JournalRows(5107, "B"), 1);
}
