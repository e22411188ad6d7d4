// Device transactions through a front node to the sample application node and back, each program a
// process of its own on loopback: a device on a kind-'2' port of LbFrontSrv, LbIngress, the
// application node's ApLink, RouteEngine and FlowEngine with the sample plug-ins (the route script
// behind frontroute.c, which names the transaction of a device's request). For a request that is
// answered, one the node does not answer in time and one whose device leaves before its answer: what
// the device gets and which notice reaches the application node. And for an answer that cannot
// reach its device because it comes to the front node after its time limit, or because the front
// server waiting for it was killed: the application node's record of it (the work log's row).
#include "frontpath.h"
#include "frontpeers.h"
#include "mailbox.h"
#include "zevnode.h"

#include "cxx/zevdb.hpp"
#include "kol.h"

#include <csignal>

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
    o.env.push_back({"AP_NODE_ID", "1"});  // the recovery worker's node
    return o;
}

// Whether the application node's work log records that the device did not get the answer of trnid
// (its row of state 15), within timeout_ms.
bool RecordedUndelivered(int trnid, int timeout_ms = 15000) {
    return zevtest::WaitFor(
        [&] {
            zevdb::Connection db;
            zevdb::Stmt st;
            long n = 0;
            return db.Open("zevdb") == 0 &&
                   db.Prepare(st, "SELECT COUNT(*) FROM M07_Trn_Proc_Log WHERE LTRNID = ? AND ISTORESTATE = 15") == 0 &&
                   st.Bind(1, trnid) == 0 && st.Fetch() == 0 && st.Get(1, n) == 0 && n == 1;
        },
        timeout_ms, 50);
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
    // A LINK01 request sent on d, and the link step the node made of it (rc -1, after the failure,
    // when the request could not be sent).
    Message LinkRequest(Device &d) {
        if (!d.Send(Request("LINK01"))) {
            ADD_FAILURE() << "the request could not be sent";
            return Message();
        }
        return LinkStep();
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
    Message step = LinkRequest(d);  // the host never answers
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
        Message step = LinkRequest(d);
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

// ApLink hands the front node's notices to the route queue with no channel process in between. The
// delivered notice (70) of an answered transaction reaches the work log through the route engine, so
// the undelivered notice (80) of a second copy of the answer (ApLink sends such a copy when its link
// breaks before it saw the 70) records nothing and reverses nothing; a 70 that comes twice (a channel
// process that passes it on as well) changes nothing either.
TEST_F(FrontPathTest, ACopysUndeliveredNoticeAfterTheDeliveredOneRecordsNothing) {
    pid_t worker = node_.Launch("RecoveryWorker", {"-p", "1", "-l", "1"});
    ASSERT_GT(worker, 0);
    Device d(front_->port(), '2');
    Message step = LinkRequest(d);
    const int trnid = step.head().lTrnid;
    // ApLink holds still while the node answers, so that the test keeps a copy of the answer.
    std::vector<pid_t> link = zevtest::Descendants(front_->link());
    link.push_back(front_->link());
    for (pid_t p : link) kill(p, SIGSTOP);
    HostAnswers(step);
    Message answer = node_.Read(zevnode::kChannel, 15);
    const bool kept = answer.rc == 0 && node_.Write(answer, zevnode::kChannel, answer.pri, answer.cls, answer.type) == 0;
    for (pid_t p : link) kill(p, SIGCONT);
    ASSERT_TRUE(kept);
    std::optional<std::string> got = d.Receive(kAnswerWait + 5);
    ASSERT_TRUE(got.has_value()) << front_->Logs();
    EXPECT_EQ(Field(*got, "sZevRespCode"), "000");
    ASSERT_TRUE(NoticeArrived(70, trnid)) << front_->Logs();

    // The 70 once more, then the copy, sent again past its time limit: the front node reports it.
    Message again = answer;
    again.head().iMsgClass = MSGCLASS_FINISHED;
    again.head().iBodylen = 0;
    again.head().iSrcMQ = FrontPath::kPortMailbox;
    again.head().iDestMQ = kRoute;
    ASSERT_EQ(node_.Write(again, kRoute), 0);
    answer.head().lBalBegintime -= answer.head().iTrnOverTime + 60;
    ASSERT_EQ(node_.Write(answer, zevnode::kChannel, answer.pri, answer.cls, answer.type), 0);
    ASSERT_TRUE(NoticeArrived(80, trnid)) << front_->Logs();
    const std::string ignored = "交易[" + std::to_string(trnid) + "]的应答已送达(class 70), 其副本的未送达通知不再处理";
    zevtest::WaitFor([&] { return node_.Logged("WorkLog.debug_MsgDeal", ignored) || RecordedUndelivered(trnid, 0); },
                     15000, 50);
    EXPECT_FALSE(RecordedUndelivered(trnid, 0)) << node_.Debug(zevnode::kRouteLog);
    EXPECT_TRUE(node_.Logged("WorkLog.debug_MsgDeal", ignored)) << node_.Debug("WorkLog.debug_MsgDeal");
    EXPECT_EQ(node_.JournalRows(trnid, "B"), 1);  // the booking stands, not reversed
    EXPECT_EQ(node_.JournalRows(trnid, "R"), 0);
    EXPECT_TRUE(node_.Drain(kLink).empty());       // no reversal asked of the host
    node_.End(worker);
}

// The front node's programs stop reading while the node answers: the answer waits in the link until
// the front server's wait is over. When the front node reads it, it is past its time limit: it goes
// back as the undelivered notice, and the node records it.
TEST_F(FrontPathTest, AnAnswerThatComesToTheFrontNodeAfterItsTimeLimitIsRecordedAsNotDelivered) {
    pid_t worker = node_.Launch("RecoveryWorker", {"-p", "1", "-l", "1"});
    ASSERT_GT(worker, 0);
    Device d(front_->port(), '2');
    Message step = LinkRequest(d);
    int trnid = step.head().lTrnid;
    std::vector<pid_t> ingress = zevtest::Descendants(front_->ingress());
    ingress.push_back(front_->ingress());
    for (pid_t p : ingress) kill(p, SIGSTOP);
    HostAnswers(step);
    EXPECT_TRUE(node_.WaitLog("ApLink.debug.FrontOut", "class[12]流水号[" + std::to_string(trnid) + "]发送到节点"))
        << front_->Logs();
    EXPECT_EQ(d.Receive(kAnswerWait + 3), std::nullopt);  // the front server's wait is over
    for (pid_t p : ingress) kill(p, SIGCONT);
    EXPECT_TRUE(NoticeArrived(80, trnid)) << front_->Logs();
    EXPECT_TRUE(RecordedUndelivered(trnid)) << node_.Debug("WorkLog.debug_MsgDeal");
    EXPECT_FALSE(NoticeLogged(70, trnid));
    node_.End(worker);
}

// The front server waiting for the answer is killed: the answer comes to the port's mailbox, where
// nobody takes it. Once the server's wait would be over, LbIngress's sweeper removes it and sends its
// undelivered notice; the node records it, and the port's mailbox is empty.
TEST_F(FrontPathTest, AnAnswerWhoseFrontServerWasKilledIsRecordedAsNotDelivered) {
    pid_t worker = node_.Launch("RecoveryWorker", {"-p", "1", "-l", "1"});
    ASSERT_GT(worker, 0);
    Device d(front_->port(), '2');
    Message step = LinkRequest(d);
    int trnid = step.head().lTrnid;
    std::vector<pid_t> waiting;  // the server's child for this request
    for (pid_t server : front_->servers())
        for (pid_t child : zevtest::Descendants(server)) waiting.push_back(child);
    ASSERT_FALSE(waiting.empty());
    for (pid_t p : waiting) kill(p, SIGKILL);
    EXPECT_TRUE(d.ClosedByServer(5000));
    HostAnswers(step);
    ASSERT_TRUE(node_.WaitLog("ApLink.debug.FrontIn", "class[80]流水号[" + std::to_string(trnid) + "]", 30000))
        << front_->Logs();
    // The sweeper logs its notice once it is written, so the notice can cross before the line is there.
    EXPECT_TRUE(node_.WaitLog("LbIngress.debug.Sweep", "已清除并发未送达通知"));
    EXPECT_TRUE(RecordedUndelivered(trnid)) << node_.Debug("WorkLog.debug_MsgDeal");
    EXPECT_EQ(zevtest::MailboxStat(FrontPath::kPortMailbox).iDepth, 0u);
    node_.End(worker);
}

}  // namespace
