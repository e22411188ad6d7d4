// EchoProbe on a front node: one request to mailbox 210 with a serial from the node's counter, its
// write type the serial's low 16 bits taken as a signed value, the fixed head and body.
#include "cxx/zevdb.hpp"
#include "lbserver.h"
#include "node.h"
#include "zevtest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace {

class EchoProbeTest : public ::testing::Test {
protected:
    // limit: how many mails mailbox 210 holds.
    explicit EchoProbeTest(int limit = 20000)
        : node_({.mailboxes = {{210, "ECHO210", 1, limit}, {610, "PORT610"}},
                 .databases = zevtest::Databases::Platform,
                 .debug_file = "test.debug",
                 .env = {{"ZEV_COMBAL_ID", "3"}}}) {
        std::filesystem::create_directories(node_.home().path("etc/BalComm"));
        zevdb::Connection c;
        EXPECT_EQ(c.Open("zevdb"), 0);
        EXPECT_EQ(c.ExecScript("INSERT INTO M02_ComBalance VALUES (3, NULL, '127.0.0.1', 7103)"), 0) << c.LastError();
        EXPECT_EQ(c.Commit(), 0);
        EXPECT_EQ(Init_BalComm(), 0);
    }
    ~EchoProbeTest() override { Del_BalComm(); }
    // Runs the probe and waits for its result line; its starter ends with status (the probe's).
    void Probe(int status = 0) {
        auto r = node_.Exec("EchoProbe", {"-l", "2"});
        EXPECT_EQ(r.status, status) << r.err;
        EXPECT_TRUE(node_.WaitLog("EchoProbe.debug", "发送信息到渠道[210]", 10000)) << node_.Debug("EchoProbe.debug");
    }
    zevtest::Node node_;
};

struct SerialCase {
    short node;
    int counter, serial, type, next;
};

TEST_F(EchoProbeTest, TheRequestCarriesTheNextSerialAndItsLow16BitsAsType) {
    const SerialCase cases[] = {
        {3, 300000005, 300000005, -23803, 300000006},
        {0, 1, 1, 1, 2},
        {3, 400000000, 300000001, -23807, 300000002},  // the end of the node's block starts it again
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.counter);
        ptrBalComm->ComBal_id = c.node;
        ptrBalComm->lTrnid = c.counter;
        Probe();
        auto m = node_.Read(210, 5);
        ASSERT_EQ(m.rc, 0);
        EXPECT_EQ(m.len, 1286);
        EXPECT_EQ(m.type, c.type);
        EXPECT_EQ(m.head().lTrnid, c.serial);
        EXPECT_EQ(ptrBalComm->lTrnid, c.next);
        std::filesystem::remove(node_.home().debug("EchoProbe.debug"));
    }
}

TEST_F(EchoProbeTest, TheHeadAndBodyAreTheFixedRequest) {
    Probe();
    auto m = node_.Read(210, 5);
    ASSERT_EQ(m.rc, 0);
    const MSGHEAD &h = m.head();
    EXPECT_STREQ(h.Dev_IP, "127.0.0.1");
    EXPECT_EQ(h.switch_mq, 810);
    EXPECT_EQ(h.iDestMQ, 210);
    EXPECT_EQ(h.iBegin_MQ_id, 210);
    EXPECT_EQ(h.iComMQ, 610);
    EXPECT_EQ(h.iSrcMQ, 610);
    EXPECT_EQ(h.iMsgClass, 11);
    EXPECT_EQ(h.AP_node, 1);
    EXPECT_EQ(h.BAL_node, 1);
    EXPECT_EQ(h.iTrnOverTime, 30);
    EXPECT_EQ(h.iBodylen, 182);
    EXPECT_EQ(h.cBusiFlag, '5');
    EXPECT_EQ(h.iMsgFormat, 2);
    EXPECT_NE(h.lBegintime, 0);
    EXPECT_EQ(h.lBegintime, h.lBalBegintime);
    std::string body(m.data() + iMSGHEADLEN, 182);
    std::string want = "BCLMALLDEVID27" + std::string(32, '0') + std::string(49, ' ') + "CNY" + std::string(84, '0');
    EXPECT_EQ(body, want);
}

TEST_F(EchoProbeTest, WithoutTheSharedStateNothingIsSentAndNoSerialIsDrawn) {
    int32_t before = ptrBalComm->lTrnid;
    Del_BalComm();
    auto r = node_.Exec("EchoProbe", {});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err.rfind("EchoProbe: ", 0), 0u) << r.err;  // the first error line of the start
    EXPECT_TRUE(node_.WaitLog("EchoProbe.debug", "取得共享内存失败! EXIT", 10000));
    EXPECT_NE(node_.Read(210, 1).rc, 0);
    EXPECT_EQ(ptrBalComm->lTrnid, before);
    EXPECT_EQ(Init_BalComm(), 0);
}

class FullChannelTest : public EchoProbeTest {
protected:
    FullChannelTest() : EchoProbeTest(1) {}
};

TEST_F(FullChannelTest, AWriteThatFailsIsLoggedAsAnError) {
    zevtest::Message first;
    first.head().lTrnid = 1;
    ASSERT_EQ(zevtest::Send(first, 210), 0);
    Probe(1);  // the start is told the send failed
    EXPECT_EQ(node_.CountLog("EchoProbe.debug", "发送信息到渠道[210]错误"), 1) << node_.Debug("EchoProbe.debug");
    EXPECT_EQ(node_.CountLog("EchoProbe.debug", "成功"), 0);
    auto m = node_.Read(210, 1);
    ASSERT_EQ(m.rc, 0);
    EXPECT_EQ(m.head().lTrnid, 1);  // only what was there before
    EXPECT_NE(node_.Read(210, 0).rc, 0);
}

}  // namespace
