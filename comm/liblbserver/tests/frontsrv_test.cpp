// The front servers end to end: a fake device on loopback, the server in forked processes, a fake
// application node on the node's mailboxes. Every synchronous kind is run through the same cases:
// the answer reaches the device; no answer in time; an empty answer; a device that leaves before its
// answer; every application node saturated; no serial to be drawn.
#include "frontnode.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace {

using lbtest::FrontNode;

struct Kind {
    const char *name;
    char kind;
    void (*run)(BalPortCfg *);
    bool empty_notice;  // an empty answer sends the class 80 notice
    int holders;        // processes that hold one device connection (kind '5': Paranum + 1)
};

void PrintTo(const Kind &k, std::ostream *os) { *os << k.name; }

const Kind kKinds[] = {
    {"BalancedLong", '2', Bal_Tcp_Srv_SL, true, 1},
    {"BalancedPreforked", '1', Bal_Tcp_Srv_SS, true, 1},
    {"ConnectionLimited", '5', Tcp_Srv_AL_ReadWare, true, 3},
    {"ClassicLong", '2', Tcp_Srv_SL, false, 1},
    {"ClassicShort", '1', Tcp_Srv_SS, false, 1},
};

class FrontKindTest : public ::testing::TestWithParam<Kind> {
protected:
    FrontKindTest() : node_(1, GetParam().kind, '2') {}
    void Start(short trnovtm = 3) {
        node_.port()->Trnovtm = trnovtm;
        node_.StartAp();
        node_.Start(GetParam().run);
        ASSERT_TRUE(node_.Listening()) << node_.Log();
    }
    std::optional<std::string> OneTransaction(const std::string &body, int timeout = 10) {
        zevtest::Device d(node_.tcp(), '2');
        return d.Transact(body, timeout);
    }
    FrontNode node_;
};

TEST_P(FrontKindTest, TheAnswerReachesTheDeviceAndTheNodeHearsOfIt) {
    Start();
    EXPECT_EQ(OneTransaction("ECHO first"), "ANS:ECHO first") << node_.Log();
    EXPECT_EQ(OneTransaction("ECHO second"), "ANS:ECHO second") << node_.Log();
    ASSERT_TRUE(node_.WaitNotices(2)) << node_.Log();
    auto seen = node_.ApSeen();
    std::vector<int> requests;
    for (auto &a : seen)
        if (a.cls == 11) requests.push_back(a.trnid);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0] + 1, requests[1]);  // serials of the node, drawn in order
    for (auto &n : node_.Notices()) {
        EXPECT_EQ(n.cls, 70);
        EXPECT_EQ(n.code, 0);
    }
    // An answer that carries iEndflag 2 is delivered without a notice.
    EXPECT_EQ(OneTransaction("END2 third"), "ANS:END2 third");
    EXPECT_EQ(OneTransaction("ECHO fourth"), "ANS:ECHO fourth");
    ASSERT_TRUE(node_.WaitNotices(3));
    EXPECT_EQ(node_.Notices().size(), 3u);
}

TEST_P(FrontKindTest, NoAnswerInTimeLeavesTheDeviceWithoutOneAndTheServerServing) {
    Start(1);
    zevtest::Device d(node_.tcp(), '2');
    ASSERT_TRUE(d.Send("NONE"));
    EXPECT_EQ(d.Receive(3), std::nullopt);
    EXPECT_EQ(OneTransaction("ECHO after"), "ANS:ECHO after") << node_.Log();
    // The server gives up on its own clock, which a loaded machine can put behind the device's wait:
    // wait for its line before counting the notices.
    EXPECT_TRUE(zevtest::WaitFor([&] { return node_.Log().find("超时") != std::string::npos; }, 10000, 10))
        << node_.Log();
    ASSERT_TRUE(node_.WaitNotices(1));
    // No notice for the request that timed out: only the answered one's.
    EXPECT_EQ(node_.Notices().size(), 1u);
}

TEST_P(FrontKindTest, AnEmptyAnswerIsNotData) {
    Start();
    EXPECT_EQ(OneTransaction("EMPTY"), "NOT DATA !") << node_.Log();
    EXPECT_EQ(OneTransaction("ECHO next"), "ANS:ECHO next");
    ASSERT_TRUE(node_.WaitNotices(GetParam().empty_notice ? 2 : 1));
    auto n = node_.Notices();
    if (GetParam().empty_notice) {
        ASSERT_EQ(n.size(), 2u);
        EXPECT_EQ(n[0].cls, 80);
        EXPECT_EQ(n[0].code, 200602);
        EXPECT_EQ(n[1].cls, 70);
    } else {
        ASSERT_EQ(n.size(), 1u);
        EXPECT_EQ(n[0].cls, 70);
    }
    EXPECT_NE(node_.Log().find("NOT DATA !"), std::string::npos);
}

TEST_P(FrontKindTest, ADeviceThatLeavesBeforeItsAnswerGetsAClass80AndTheServerGoesOn) {
    Start();
    {
        zevtest::Device d(node_.tcp(), '2');
        ASSERT_TRUE(d.Send("SLEEP400 gone"));
        ASSERT_TRUE(zevtest::WaitFor([&] { return !node_.ApSeen().empty(); }, 10000, 5));
    }  // closed while the node takes its time
    ASSERT_TRUE(node_.WaitNotices(1)) << node_.Log();
    auto n = node_.Notices();
    EXPECT_EQ(n[0].cls, 80);
    EXPECT_NE(node_.Log().find("返回失败"), std::string::npos) << node_.Log();
    EXPECT_EQ(OneTransaction("ECHO still"), "ANS:ECHO still") << node_.Log();
}

TEST_P(FrontKindTest, ASaturatedNodeClosesTheConnectionWithoutASerial) {
    node_.SignIn(0, lbtest::kApNo, lbtest::kApMb, 0);  // no room at all
    Start();
    int before = ptrBalComm->lTrnid;
    zevtest::Device d(node_.tcp(), '2');
    // Each process that holds the connection ends with its refused request; the last one closes it.
    for (int i = 0; i < GetParam().holders; ++i) ASSERT_TRUE(d.Send("ECHO refused"));
    EXPECT_TRUE(d.ClosedByServer(10000));
    EXPECT_EQ(ptrBalComm->lTrnid, before);
    EXPECT_TRUE(node_.ApSeen().empty());
    EXPECT_NE(node_.Log().find("No AP available"), std::string::npos);
}

// A serial that cannot be drawn (here: the control block names no front node's id) refuses the
// request as a node without room does: nothing forwarded, no answer, the connection closed; the node
// it had chosen gets its room back. A request sent with a serial shared by every such request could
// pose as another transaction's step.
TEST_P(FrontKindTest, ARequestWithoutASerialIsRefusedAndTheConnectionClosed) {
    Start();
    ptrBalComm->ComBal_id = LBSERVER_MAX_NODE_ID + 1;
    zevtest::Device d(node_.tcp(), '2');
    for (int i = 0; i < GetParam().holders; ++i) ASSERT_TRUE(d.Send("ECHO refused"));
    EXPECT_TRUE(d.ClosedByServer(10000));
    EXPECT_TRUE(node_.ApSeen().empty());
    EXPECT_EQ(ptrApStruct->ApCfg[0].pend_num, 0);
    EXPECT_NE(node_.Log().find("no serial"), std::string::npos) << node_.Log();
}

INSTANTIATE_TEST_SUITE_P(Kinds, FrontKindTest, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind> &i) { return std::string(i.param.name); });

}  // namespace
