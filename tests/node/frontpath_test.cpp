// Device transactions through a front node to the sample application node and back, each program a
// process of its own on loopback: a device on a kind-'2' port of LbFrontSrv, LbIngress, the
// application node's ApLink, RouteEngine and FlowEngine with the sample plug-ins (the route script
// behind frontroute.c, which names the transaction of a device's request). For a request that is
// answered, one the node does not answer in time and one whose device leaves before its answer: what
// the device gets and which notice reaches the application node.
#include "frontpath.h"
#include "frontpeers.h"
#include "zevnode.h"

#include "kol.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

using zevnode::kLink;
using zevnode::kRoute;
using zevnode::Message;
using zevtest::Device;
using zevtest::FrontPath;

constexpr short kAnswerWait = 10;  // TRNOVTM of the port: seconds the front server waits

zevtest::NodeOptions Options() {
    zevtest::NodeOptions o = zevnode::SampleOptions();
    FrontPath::AddMailboxes(o.mailboxes);
    return o;
}

// A device's request of the sample business: tagged fields naming the business and the code.
std::string Request(const std::string &code) {
    return "<sBusiNum>990001</sBusiNum><sTrnCode>" + code + "</sTrnCode><sAccNo>ACC001</sAccNo><AMT>5.00</AMT>";
}

// A field of a tagged body; "" when it is missing.
std::string Field(const std::string &body, const std::string &name) {
    size_t a = body.find("<" + name + ">");
    size_t b = body.find("</" + name + ">");
    if (a == std::string::npos || b == std::string::npos) return "";
    a += name.size() + 2;
    return b >= a ? body.substr(a, b - a) : "";
}

class FrontPathTest : public ::testing::Test {
protected:
    FrontPathTest() : node_(Options()) {
        node_.InstallLib("frontroute.so", "libroute990.so");
        node_.AddAccount("ACC001");
        flow_ = node_.StartFlow({"-l", "1"});
        route_ = node_.StartRoute({"-l", "1"});
        front_ = std::make_unique<FrontPath>(node_, zevtest::FrontPathOptions{.timeout = kAnswerWait});
    }
    ~FrontPathTest() override {
        front_->Stop();
        EXPECT_EQ(node_.Stop(route_, kRoute), 0);
        EXPECT_EQ(node_.Stop(flow_, zevnode::kFlow), 0);
        std::vector<pid_t> left = zevtest::Descendants(getpid());
        EXPECT_TRUE(left.empty()) << left.size() << " processes left, the first "
                                  << zevtest::ReadFile("/proc/" + std::to_string(left[0]) + "/cmdline");
        for (pid_t p : left) zevtest::EndTree(p);
        EXPECT_EQ(node_.SanitizerReports(), "");
    }

    // Waits until a notice (class 70 or 80) of trnid has reached the route queue through ApLink.
    bool NoticeArrived(int cls, int trnid) {
        return node_.WaitLog("ApLink.debug.FrontIn",
                             "class[" + std::to_string(cls) + "]流水号[" + std::to_string(trnid) + "]发送到[" +
                                 std::to_string(kRoute) + "]");
    }
    bool NoticeLogged(int cls, int trnid) {
        return node_.Logged("ApLink.debug.FrontIn",
                            "class[" + std::to_string(cls) + "]流水号[" + std::to_string(trnid) + "]");
    }
    // The link step of a LINK01 request, which no host takes here: the test is the host.
    Message LinkStep() {
        Message m = node_.Read(kLink, 15);
        EXPECT_EQ(m.rc, 0) << front_->Logs();
        return m;
    }
    // Answers a link step as its host would, to the route queue that sent it.
    void HostAnswers(Message step) {
        step.head().iMsgClass = MSGCLASS_REQUEST;
        step.head().lCode = 0;
        step.head().iSrcMQ = kLink;
        step.head().iDestMQ = kRoute;
        step.set("sHostRef", "H1");
        ASSERT_EQ(node_.Write(step, kRoute), 0);
    }
    // A BUSI01 transaction on a connection of its own; its serial (from the journal reference).
    int Booked() {
        Device d(front_->port(), '2');
        std::optional<std::string> a = d.Transact(Request("BUSI01"), kAnswerWait + 5);
        EXPECT_TRUE(a.has_value()) << front_->Logs();
        if (!a) return 0;
        EXPECT_EQ(Field(*a, "sZevRespCode"), "000") << *a;
        std::string ref = Field(*a, "sJournalRef");  // date-serial-step
        return atoi(ref.substr(ref.find('-') + 1).c_str());
    }

    zevnode::AppNode node_;
    pid_t flow_ = -1, route_ = -1;
    std::unique_ptr<FrontPath> front_;
};

TEST_F(FrontPathTest, AnAnsweredRequestReachesTheDeviceAndTheNodeHearsItWasDelivered) {
    int trnid = Booked();
    ASSERT_GT(trnid, 100000000) << "a serial of front node 1";
    EXPECT_EQ(node_.JournalRows(trnid, "B"), 1);
    EXPECT_TRUE(NoticeArrived(70, trnid)) << front_->Logs();
    // The next device transaction gets the next serial of the front node.
    int next = Booked();
    EXPECT_EQ(next, trnid + 1);
    EXPECT_TRUE(NoticeArrived(70, next));
    EXPECT_FALSE(NoticeLogged(80, trnid));
}

TEST_F(FrontPathTest, WithoutAnAnswerInTimeTheDeviceIsClosedOnAndNoNoticeGoesOut) {
    Device d(front_->port(), '2');
    ASSERT_TRUE(d.Send(Request("LINK01")));
    Message step = LinkStep();  // the host never answers
    int trnid = step.head().lTrnid;
    EXPECT_EQ(d.Receive(kAnswerWait + 5), std::nullopt);
    EXPECT_TRUE(d.ClosedByServer(5000));
    EXPECT_TRUE(node_.Logged("LbFrontSrv.debug", "超时读通讯邮箱")) << front_->Logs();
    // The notices of one node travel in order: once the next transaction's has come, one of the
    // first would have come before it.
    int next = Booked();
    ASSERT_TRUE(NoticeArrived(70, next)) << front_->Logs();
    EXPECT_FALSE(NoticeLogged(70, trnid));
    EXPECT_FALSE(NoticeLogged(80, trnid));
}

TEST_F(FrontPathTest, ADeviceThatLeavesBeforeItsAnswerMakesTheNodeHearItWasNotDelivered) {
    int trnid = 0;
    {
        Device d(front_->port(), '2');
        ASSERT_TRUE(d.Send(Request("LINK01")));
        Message step = LinkStep();
        trnid = step.head().lTrnid;
        d.Close();
        HostAnswers(step);
    }
    // The answer went out from the node and came to the front server, which could not deliver it.
    ASSERT_TRUE(NoticeArrived(80, trnid)) << front_->Logs();
    EXPECT_FALSE(NoticeLogged(70, trnid));
    EXPECT_TRUE(node_.Logged("LbFrontSrv.debug", "返回失败"));
    // The route engine passes the notice of the answered transaction on to the work log, which
    // reverses its steps.
    bool logged = zevtest::WaitFor(
        [&] {
            for (const Message &m : node_.Drain(iMBWORKREV))
                if (m.head().iMsgClass == MSGCLASS_UNDELIVERED && m.head().lTrnid == trnid) return true;
            return false;
        },
        10000, 20);
    EXPECT_TRUE(logged) << node_.Debug(zevnode::kRouteLog);
    // And the port goes on serving.
    EXPECT_GT(Booked(), trnid);
}

}  // namespace
