// The application-node registry: the sign-in and sign-out messages built from the node's database row
// and read back, the registry's rules over plain tables, and sign-in and sign-out on the shared table.
#include "cxx/zevdb.hpp"
#include "kol.h"
#include "lbserver.h"
#include "node.h"
#include "nodereg.h"
#include "registry.h"
#include "startline.h"
#include "zev30.h"
#include "zevplat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using nodereg::Register;
using nodereg::SignIn;
using nodereg::Unregister;

constexpr const char *kLog = "nodereg.debug";

class NodeReg : public ::testing::Test {
protected:
    NodeReg()
        : node_({.mailboxes = {},
                 .databases = zevtest::Databases::Platform,
                 .debug_file = kLog,
                 .env = {{"BRANCH_CODE", std::nullopt}, {"ZEV_COMBAL_ID", "1"}}}) {
        zevdb::Connection c;
        EXPECT_EQ(c.Open("zevdb"), 0) << c.LastError();
        EXPECT_EQ(c.ExecScript("INSERT INTO M02_ComBalance VALUES (1, NULL, '127.0.0.1', 7101);"
                               "INSERT INTO M02_AP_InFo VALUES (3, NULL, 70000, 2, 7202, 2, 103, 50, 12.75);"
                               "INSERT INTO M02_AP_InFo VALUES (4, NULL, 7301, 2, 7302, 2, 104, 0, -3.5)"),
                  0)
            << c.LastError();
        EXPECT_EQ(c.Commit(), 0);
        std::filesystem::create_directories(node_.home().path("etc/BalComm"));
    }
    ~NodeReg() override { Del_BalComm(); }  // when a test made the state
    std::string Log() const { return node_.Debug(kLog); }

    std::vector<char> msg_ = std::vector<char>(32768, 'x');
    zevtest::Node node_;
};

TEST_F(NodeReg, SignInAndSignOutMessagesRoundTrip) {
    APCtrl row;
    memset(&row, 0, sizeof row);
    ASSERT_EQ(APLoginPack(msg_.data(), &row, 3), 0) << Log();
    const MSGHEAD *h = reinterpret_cast<const MSGHEAD *>(msg_.data());
    EXPECT_EQ(h->AP_node, 3);
    EXPECT_EQ(h->iMsgClass, 91);
    EXPECT_EQ(h->cBusiFlag, '0');
    EXPECT_EQ(h->iLogFlag, 1);
    EXPECT_EQ(h->iTrnOverTime, 30);
    EXPECT_LE(std::labs(h->lBegintime - ZevClockNow()), 2);
    EXPECT_EQ(h->lBalBegintime, 0);  // every other head field is cleared
    EXPECT_EQ(h->BAL_node, 0);
    std::string body(msg_.data() + iMSGHEADLEN, static_cast<size_t>(h->iBodylen));
    EXPECT_EQ(body, "<ap_no>3</ap_no><ap_mq>103</ap_mq><ap_InPort>4464</ap_InPort><ap_OutPort>7202</ap_OutPort>"
                    "<ap_MaxTrn>50</ap_MaxTrn><ap_value>12</ap_value>");
    EXPECT_EQ(row.ap_MaxTrn, 50);

    // The front node reads the numbers back; nothing else of the record changes.
    APCtrl got;
    memset(&got, 0x11, sizeof got);
    APCtrl before = got;
    ASSERT_EQ(APNodeGet(msg_.data(), &got), 0);
    EXPECT_EQ(got.ap_no, 3);
    EXPECT_EQ(got.ap_mq, 103);
    EXPECT_EQ(got.ap_InPort, 4464);
    EXPECT_EQ(got.ap_OutPort, 7202);
    EXPECT_EQ(got.ap_MaxTrn, 50);
    EXPECT_FLOAT_EQ(got.ap_value, 12.0f);
    EXPECT_EQ(got.pend_num, before.pend_num);
    EXPECT_EQ(got.ilUsdFlag, before.ilUsdFlag);

    ASSERT_EQ(APLogoutPack(msg_.data(), &row, 4), 0);
    EXPECT_EQ(h->iMsgClass, 90);
    EXPECT_EQ(h->AP_node, 4);
    EXPECT_EQ(std::string(msg_.data() + iMSGHEADLEN, static_cast<size_t>(h->iBodylen)), "<ap_no>4</ap_no>");

    // A node without a row: GetAPInfo's result, the buffer untouched.
    std::vector<char> untouched = msg_;
    EXPECT_NE(APLoginPack(msg_.data(), &row, 9), 0);
    EXPECT_EQ(msg_, untouched);
}

SignIn In(int16_t no, int16_t maxtrn, int16_t mq = 100) { return SignIn{no, mq, maxtrn, 7201, 7202}; }

ApStruct Empty() {
    ApStruct t;
    memset(&t, 0, sizeof t);
    t.rownum = LBSERVER_AP_ROWS;
    return t;
}

TEST(Registry, Rows) {
    ApStruct t = Empty();
    ASSERT_EQ(Register(t, In(3, 50, 103), 1234), 0);
    const APCtrl &r = t.ApCfg[0];
    EXPECT_EQ(r.ilUsdFlag, 1);
    EXPECT_EQ(r.ap_no, 3);
    EXPECT_EQ(r.ap_mq, 103);
    EXPECT_EQ(r.ap_InPort, 7201);
    EXPECT_EQ(r.ap_OutPort, 7202);
    EXPECT_FLOAT_EQ(r.ap_weight, 10.0f);
    EXPECT_FLOAT_EQ(r.ap_factor, 1.0f);
    EXPECT_FLOAT_EQ(r.ap_value, 0.0f);
    EXPECT_EQ(r.ap_status, 1);
    EXPECT_EQ(r.last_utime, 1234);

    // Signed in already: unchanged, whatever the new sign-in says.
    ApStruct before = t;
    EXPECT_EQ(Register(t, In(3, 80, 999), 5678), 0);
    EXPECT_EQ(memcmp(&t, &before, sizeof t), 0);

    // A row marked 2 counts as registered, and a sign-out frees it.
    t.ApCfg[0].ilUsdFlag = 2;
    EXPECT_EQ(Register(t, In(3, 50), 1), 0);
    EXPECT_EQ(t.ApCfg[0].ilUsdFlag, 2);
    EXPECT_EQ(Unregister(t, 3), 0);
    EXPECT_EQ(t.ApCfg[0].ilUsdFlag, 0);
    EXPECT_EQ(Unregister(t, 3), -1);  // not registered

    // A node in a reused row starts without the counts of the node that left it.
    t.ApCfg[0].pend_num = 40;
    t.ApCfg[0].snd_num = 41;
    ASSERT_EQ(Register(t, In(5, 10), 2), 0);
    EXPECT_EQ(t.ApCfg[0].pend_num, 0);
    EXPECT_EQ(t.ApCfg[0].snd_num, 0);

    // Limit 0: an infinite weight; selection never chooses it.
    ASSERT_EQ(Register(t, In(6, 0), 2), 1);
    EXPECT_TRUE(std::isinf(t.ApCfg[1].ap_weight));

    // The first free row after a freed one; a full table refuses and changes nothing.
    ApStruct full = Empty();
    for (int16_t n = 0; n < LBSERVER_AP_ROWS; ++n) ASSERT_EQ(Register(full, In(100 + n, 10), 1), n);
    before = full;
    EXPECT_EQ(Register(full, In(7, 10), 1), -1);
    EXPECT_EQ(memcmp(&full, &before, sizeof full), 0);
    EXPECT_EQ(Unregister(full, 105), 5);
    EXPECT_EQ(Register(full, In(7, 10), 1), 5);
}

// Sign-in and sign-out on the table of a started front node.
TEST_F(NodeReg, SignInAndOutOnTheSharedTable) {
    ASSERT_EQ(Init_BalComm(), 0) << Log();
    APCtrl row;
    ASSERT_EQ(APLoginPack(msg_.data(), &row, 3), 0);
    APCtrl got;
    memset(&got, 0, sizeof got);
    ASSERT_EQ(APNodeLogin(msg_.data(), &got), 0);
    EXPECT_EQ(got.ap_no, 3);
    EXPECT_EQ(got.ap_mq, 103);
    EXPECT_EQ(memcmp(&got, &ptrApStruct->ApCfg[0], sizeof got), 0);
    EXPECT_EQ(APNodeLogin(msg_.data(), nullptr), 0);  // again: the same row
    EXPECT_EQ(ptrApStruct->ApCfg[1].ilUsdFlag, 0);

    short mq = 0, apno = 0;
    ASSERT_EQ(APSelect(&mq, &apno), 0);
    EXPECT_EQ(mq, 103);
    EXPECT_EQ(apno, 3);

    ASSERT_EQ(APLogoutPack(msg_.data(), &row, 3), 0);
    EXPECT_EQ(APNodeLogout(3), 0);
    EXPECT_EQ(APNodeLogout(3), -1);
    EXPECT_EQ(APSelect(&mq, &apno), -1);

    for (int16_t n = 0; n < LBSERVER_AP_ROWS; ++n) {
        char *m = msg_.data();
        memset(m, 0, iMSGHEADLEN + 1);
        ASSERT_EQ(FmlSet((char *)"ap_no", const_cast<char *>(std::to_string(200 + n).c_str()), m), 0);
        ASSERT_EQ(FmlSet((char *)"ap_MaxTrn", (char *)"10", m), 0);
        ASSERT_EQ(APNodeLogin(m, nullptr), 0);
    }
    ASSERT_EQ(APLoginPack(msg_.data(), &row, 3), 0);
    EXPECT_EQ(APNodeLogin(msg_.data(), &got), -1);
    EXPECT_NE(Log().find("APNodeLogin: no free row for application node [3]"), std::string::npos);
}

// Link processes of one node signing in at once (a node that reconnects quickly) get one row.
TEST_F(NodeReg, ConcurrentSignInsOfOneNodeTakeOneRow) {
    ASSERT_EQ(Init_BalComm(), 0) << Log();
    APCtrl row;
    ASSERT_EQ(APLoginPack(msg_.data(), &row, 3), 0);
    lbtest::StartLine start;
    std::vector<pid_t> pids;
    for (int p = 0; p < 6; ++p)
        pids.push_back(zevtest::Spawn([this, &start] {
            if (Get_BalComm() != 0) return 2;
            start.Wait();
            for (int r = 0; r < 200; ++r) {
                if (APNodeLogin(msg_.data(), nullptr) != 0) return 3;
                if (r % 2 == 1) APNodeLogout(3);  // 0, or -1 when another link was quicker
            }
            return APNodeLogin(msg_.data(), nullptr) == 0 ? 0 : 5;
        }));
    start.Go();
    for (pid_t pid : pids) EXPECT_EQ(zevtest::WaitChild(pid), 0);
    int rows = 0;
    for (const APCtrl &r : ptrApStruct->ApCfg) rows += r.ilUsdFlag != 0 && r.ap_no == 3;
    EXPECT_EQ(rows, 1);
}

}  // namespace
