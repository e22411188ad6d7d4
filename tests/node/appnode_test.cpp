// A whole application node: ShareAdmin -i, FlowEngine and RouteEngine with the sample plug-ins,
// real mailboxes and the embedded database, driven as a channel process drives it.
#include "zevnode.h"

#include "globle_zev30.h"
#include "kol.h"
#include "wyn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace zevnode;

namespace {

// Waits until the slot is free again (the route engine frees it right after its answer went out).
bool SlotFreed(AppNode &node, int slot) {
    return zevtest::WaitFor([&] { return node.Slot(slot).iFlagUsed == 0; }, 5000, 1);
}

// Reads the work log until a roll-back notice of trnid arrives; the messages before it in *before.
Message RollBackNotice(AppNode &node, int trnid, std::vector<Message> *before) {
    for (;;) {
        Message m = node.Read(iMBWORKREV, 15);
        if (m.rc != 0 || (m.head().iMsgClass == MSGCLASS_ROLLBACK && m.head().lTrnid == trnid)) return m;
        before->push_back(std::move(m));
    }
}

class Node : public ::testing::Test {
protected:
    void SetUp() override {
        node_.AddAccount("ACC001");
        flow_ = node_.StartFlow({"-l", "1"});
        route_ = node_.StartRoute({"-l", "1"});
        ASSERT_GT(flow_, 0);
        ASSERT_GT(route_, 0);
    }
    void TearDown() override {
        EXPECT_EQ(node_.Stop(route_, kRoute), 0);
        EXPECT_EQ(node_.Stop(flow_, kFlow), 0);
    }
    AppNode node_;
    pid_t flow_ = -1, route_ = -1;
};

// A core file of an engine would hold keys and card data: daemons run with a core-file limit of 0.
TEST_F(Node, EnginesRunWithoutCoreFiles) {
    EXPECT_EQ(zevtest::CoreFileLimits(flow_), "0 0");
    EXPECT_EQ(zevtest::CoreFileLimits(route_), "0 0");
}

TEST_F(Node, RequestIsAnsweredWithTheFlowsFieldAndItsRowCommitted) {
    ASSERT_EQ(node_.Write(NewRequest(101, "BUSI01", {{"AMT", "100.00"}, {"sAccNo", "ACC001"}}), kRoute), 0);
    Message answer = node_.Read(kChannel, 15);
    ASSERT_EQ(answer.rc, 0);
    const MSGHEAD &h = answer.head();
    EXPECT_EQ(h.lTrnid, 101);
    EXPECT_EQ(h.iEndflag, ENDFLAG_FINAL);
    EXPECT_EQ(h.iSrcMQ, kRoute);
    EXPECT_EQ(h.iDestMQ, kChannel);
    EXPECT_EQ(h.lCode, 0);
    EXPECT_EQ(answer.field("sZevRespCode"), "000");
    EXPECT_NE(answer.field("sJournalRef").find("-101-2"), std::string::npos);
    EXPECT_EQ(answer.field("AMT"), "100.00");

    EXPECT_TRUE(SlotFreed(node_, h.iTrnBlockId));
    EXPECT_EQ(node_.JournalRows(101, "B"), 1);

    // The work log holds the opening message and the business step, nothing else.
    std::vector<Message> log = node_.Drain(iMBWORKREV);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].head().cBusiFlag, BUSIFLAG_BEGIN);
    EXPECT_EQ(log[1].head().cBusiFlag, BUSIFLAG_BUSINESS);
}

// A failing script and a refused commit are rolled back in the database and in the node: the
// route engine gets the class-60 notice and asks the work log for the reversal; no answer goes out.
TEST_F(Node, FailedStepsRollBackTheTransaction) {
    struct {
        int trnid;
        const char *trncode;
        const char *acct;
    } cases[] = {{102, "FAIL01", "ACC001"}, {103, "BUSI01", "NOSUCH"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.trncode);
        ASSERT_EQ(node_.Write(NewRequest(c.trnid, c.trncode, {{"AMT", "5.00"}, {"sAccNo", c.acct}}), kRoute), 0);
        std::vector<Message> before;
        Message notice = RollBackNotice(node_, c.trnid, &before);
        ASSERT_EQ(notice.rc, 0);
        EXPECT_EQ(notice.head().iTrn_status, TRNSTATUS_ROLLBACK);
        EXPECT_EQ(before.size(), 2u);  // the opening message and the business step
        EXPECT_TRUE(SlotFreed(node_, notice.head().iTrnBlockId));
        EXPECT_EQ(node_.JournalRows(c.trnid), 0);
        EXPECT_EQ(node_.Read(kChannel, 0).rc, WYN_TIMEOUT);
    }
}

}  // namespace
