// The sweep of a synchronous port's mailbox: answers no server takes (their server's wait ended, or
// their server died) leave the mailbox only with their transaction's undelivered notice; what is still
// in its wait stays. And the kind-'1' worker killed between reading its answer and writing it to the
// device: its answer goes back into the mailbox, and the sweep reports it.
#include "frontnode.h"
#include "mailbox.h"
#include "wyn.h"
#include "zevplat.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

using lbtest::FrontNode;

// The port mailbox's depth, as the mailbox layer shows it.
unsigned Depth(short mq) {
    std::vector<Wyn_Mb_Info> rows(64);
    Wyn_Area_Info info{};
    if (Wyn_Area_Peek(&info, rows.data(), 64) != WYN_OK) return ~0u;
    for (unsigned i = 0; i < info.iMbCount && i < 64; ++i)
        if (rows[i].iMbId == mq) return rows[i].iDepth;
    return ~0u;
}

// An answer as LbIngress writes it to the port mailbox (iSrcMQ the node's mailbox), its request made
// `age` seconds ago.
zevtest::Message Answer(int trnid, long age, short endflag = ENDFLAG_FINAL) {
    zevtest::Message m;
    MSGHEAD &h = m.head();
    h.iMsgClass = MSGCLASS_STEP;
    h.lTrnid = trnid;
    h.lBegintime = h.lBalBegintime = time(nullptr) - age;
    h.iTrnOverTime = 3;
    h.iEndflag = endflag;
    h.iSrcMQ = lbtest::kApMb;
    h.iComMQ = lbtest::kPortMb;
    snprintf(h.aTrncode, sizeof h.aTrncode, "%s", "312600");
    m.set("RESP", "000");
    return m;
}

// Sweeps until something is removed (the sweep looks only at a mailbox whose oldest message has
// waited a second, and takes an answer only once its server's wait is over); the number removed.
int SweepSome(BalPortCfg *port, int ms = 5000) {
    int removed = 0;
    zevtest::WaitFor([&] { return (removed = Bal_Sweep_Port(port)) != 0; }, ms, 100);
    return removed;
}

// Port 601 (kind '1', Trnovtm 3): a server's wait is over 8 seconds after its request.
TEST(PortSweep, AnswersNobodyTakesLeaveWithTheirNoticeAndTheRestStays) {
    FrontNode node(1, '1', '2');
    struct Case {
        int trnid;
        long age;
        short endflag;
        bool removed;
        short notice;  // the notice's class at the node's mailbox, 0 none
    } cases[] = {
        {701, 30, ENDFLAG_FINAL, true, MSGCLASS_UNDELIVERED},  // its server's wait is long over
        {702, 30, ENDFLAG_NONE, true, MSGCLASS_UNDELIVERED},
        {703, 30, ENDFLAG_PARTIAL, true, 0},  // an answer while the transaction goes on: no notice
        {704, 1, ENDFLAG_FINAL, false, 0},    // its server may still take it
    };
    for (const Case &c : cases) ASSERT_EQ(node.node().Write(Answer(c.trnid, c.age, c.endflag), lbtest::kPortMb, 0, 3, c.trnid), 0);
    EXPECT_EQ(SweepSome(node.port()), 3);
    std::vector<zevtest::Message> notices = zevtest::Drain(lbtest::kApMb);
    ASSERT_EQ(notices.size(), 2u);
    for (const zevtest::Message &n : notices) {
        EXPECT_EQ(n.head().iMsgClass, MSGCLASS_UNDELIVERED);
        EXPECT_EQ(n.head().iBodylen, 0);
        EXPECT_EQ(n.type, n.head().lTrnid);  // the answer's selection values
        EXPECT_EQ(std::string(n.head().aTrncode), "312600");
        EXPECT_TRUE(n.head().lTrnid == 701 || n.head().lTrnid == 702);
    }
    EXPECT_EQ(Depth(lbtest::kPortMb), 1u);
    // The one that stayed is still there for its server, whole.
    zevtest::Message left = zevtest::Take(lbtest::kPortMb, 1);
    ASSERT_EQ(left.rc, 0);
    EXPECT_EQ(left.head().lTrnid, 704);
    EXPECT_EQ(left.type, 704);
    EXPECT_EQ(left.field("RESP"), "000");
    EXPECT_EQ(Bal_Sweep_Port(node.port()), 0);
    EXPECT_TRUE(zevtest::Drain(lbtest::kWorkLogMb).empty());
}

// A port whose requests go to its own channel (host type 0) sends its notices to the work log, and
// an asynchronous port's mailbox is its answer clients' alone.
TEST(PortSweep, TheNoticeRuleOfThePortAndPortsNotSwept) {
    {
        FrontNode node(0, '1', '2');
        ASSERT_EQ(node.node().Write(Answer(711, 30), lbtest::kPortMb, 0, 0, 711), 0);
        EXPECT_EQ(SweepSome(node.port()), 1);
        std::vector<zevtest::Message> n = zevtest::Drain(lbtest::kWorkLogMb);
        ASSERT_EQ(n.size(), 1u);
        EXPECT_EQ(n[0].head().lTrnid, 711);
        EXPECT_TRUE(zevtest::Drain(lbtest::kApMb).empty());
    }
    {
        FrontNode node(1, '3', '2');
        ASSERT_EQ(node.node().Write(Answer(712, 30), lbtest::kPortMb, 0, 0, 712), 0);
        sleep(2);
        EXPECT_EQ(Bal_Sweep_Port(node.port()), 0);
        EXPECT_EQ(Depth(lbtest::kPortMb), 1u);
    }
}

// The worker reads its answer and is killed before it writes it to the device: the device's
// connection closes, the answer the worker held goes back into the port mailbox, and the sweep
// removes it with its undelivered notice once the worker's wait would be over. The mailbox is empty.
TEST(PortSweep, AWorkerKilledBetweenReadingItsAnswerAndWritingItLeavesTheNoticeBehind) {
    FrontNode node(1, '1', '2');
    node.StartAp();
    ZevFaultArm("front-answer-read", 1, 0);  // the workers forked from here stop at their first answer
    pid_t monitor = node.Start(Bal_Tcp_Srv_SS);
    ZevFaultReset();
    // Its two workers and the gatekeeper that hands them their connections.
    ASSERT_TRUE(zevtest::WaitFor([&] { return zevtest::Descendants(monitor).size() == 3; }, 10000, 10));
    zevtest::Device d(node.tcp(), '2');
    ASSERT_TRUE(d.Send("ECHO lost"));
    pid_t stopped = -1;
    ASSERT_TRUE(zevtest::WaitFor(
        [&] {
            for (pid_t w : zevtest::Descendants(monitor))
                if (zevtest::ReadFile("/proc/" + std::to_string(w) + "/stat").find(") T ") != std::string::npos)
                    stopped = w;
            return stopped > 0;
        },
        10000, 10))
        << node.Log();
    int trnid = 0;
    for (const zevtest::ApSeen &a : node.ApSeen())
        if (a.cls == MSGCLASS_REQUEST) trnid = a.trnid;
    ASSERT_NE(trnid, 0);
    kill(stopped, SIGKILL);
    EXPECT_TRUE(d.ClosedByServer(5000));
    EXPECT_TRUE(node.Notices().empty());  // no notice left with the worker
    ASSERT_EQ(SweepSome(node.port(), 15000), 1) << node.Log();
    ASSERT_TRUE(node.WaitNotices(1)) << node.Log();
    std::vector<zevtest::ApSeen> n = node.Notices();
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].cls, MSGCLASS_UNDELIVERED);
    EXPECT_EQ(n[0].trnid, trnid);
    EXPECT_EQ(Depth(lbtest::kPortMb), 0u);
}

}  // namespace
