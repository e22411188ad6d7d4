// A whole application node with its link to the host: RouteEngine, FlowEngine, RecoveryWorker and
// OutLinkClient (a synchronous long link on mailbox 993) with the host stand-in on loopback, driven as
// a channel process drives it.
#include "zevnode.h"

#include "cxx/zevdb.hpp"
#include "hostsim.h"
#include "peer.h"
#include "rwnode.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

using namespace zevnode;

namespace {

class LinkNode : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(node.home().path("log/trnlog"));
        node.AddAccount("ACC001");
        worker = std::make_unique<rwtest::Running>(std::vector<std::string>{"-p", "1", "-l", "1"}, 1);
        ASSERT_TRUE(worker->started());
        ASSERT_GT(flow = node.StartFlow({"-l", "1"}), 0);
        ASSERT_GT(route = node.StartRoute({"-l", "1"}), 0);
    }
    void TearDown() override {
        for (pid_t p : links) kill(p, SIGTERM);
        for (pid_t p : links) zevtest::WaitChild(p, 10000);
        if (route > 0) node.Stop(route, kRoute);
        if (flow > 0) node.Stop(flow, kFlow);
        worker.reset();
    }
    // The link of mailbox 993 to port, one synchronous long-link worker.
    void StartLink(int port) {
        zevdb::Connection c;
        ASSERT_EQ(c.Open("zevdb"), 0);
        ASSERT_EQ(c.ExecScript("INSERT INTO M01_MQ VALUES (993, 'HOSTLINK'); INSERT INTO M02_TcpCli_PortCfg VALUES "
                               "(993, 1, 1, NULL, '127.0.0.1', " + std::to_string(port) + ", '2', 1, '8', 0, 31662, 0, 'wa');"),
                  0)
            << c.LastError();
        ASSERT_EQ(c.Commit(), 0);
        c.Close();
        pid_t starter = node.Launch("OutLinkClient", {"-m", "993", "-n", "link993", "-l", "1"});
        ASSERT_EQ(node.Wait(starter, 30000), 1) << node.Debug("OutLinkClient.debug_993");
        for (pid_t p : zevtest::Descendants(getpid())) {
            std::ifstream comm("/proc/" + std::to_string(p) + "/comm");
            std::string name;
            std::getline(comm, name);
            if (name == "OutLinkClient") links.push_back(p);
        }
        ASSERT_EQ(links.size(), 1u);
    }

    zevtest::EnvVar node_id{"AP_NODE_ID", "1"};
    zevtest::EnvVar rev_num{"ZEV_REV_NUM", "3"};
    zevtest::EnvVar rev_time{"ZEV_REV_TIME", "1"};  // a reversal that failed is sent again at the next pass
    zevtest::EnvVar comout{"ZEV_COMOUT_ID", "1"};
    zevtest::EnvVar branch{"BRANCH_CODE", nullptr};
    AppNode node;
    std::unique_ptr<rwtest::Running> worker;
    pid_t flow = -1, route = -1;
    std::vector<pid_t> links;
};

Message LinkRequest(int trnid) { return NewRequest(trnid, "LINK01", {{"AMT", "25.00"}, {"sAccNo", "ACC001"}}); }

TEST_F(LinkNode, TheAnswerCarriesTheHostsFields) {
    zevtest::HostSim host(node.home(), "host", "listen 0\nframe 8\nrule * => copy sHostRef=H7001 sHostResp=00\n");
    ASSERT_TRUE(host.ok());
    StartLink(host.port());
    ASSERT_EQ(node.Write(LinkRequest(7001), kRoute), 0);
    Message a = node.Read(kChannel, 20);
    ASSERT_EQ(a.rc, 0) << node.Debug("OutLinkClient.debug_993") << node.Debug(kRouteLog);
    EXPECT_EQ(a.head().lTrnid, 7001);
    EXPECT_EQ(a.field("sHostRef"), "H7001");
    EXPECT_EQ(a.field("sHostResp"), "00");
    EXPECT_EQ(a.field("sAccNo"), "ACC001");
    EXPECT_EQ(zevtest::Count(host.Log(), "recv "), 1);
    EXPECT_EQ(node.JournalRows(7001, "B"), 1);
    EXPECT_EQ(node.Read(kChannel, 2).rc == 0, false) << "one answer";
}

// With the host down the link step fails at the connect: the route queue gets the roll-back notice and
// the channel its failure answer once. The work log reverses the steps, the link step first: once the
// host is back it gets that reversal, and the business step is reversed after it.
TEST_F(LinkNode, HostDownAnswersTheFailureOnceAndReversesTheBusinessStep) {
    int port;
    {
        zevtest::LocalListener l;
        port = l.port();
    }
    StartLink(port);
    ASSERT_EQ(node.Write(LinkRequest(7002), kRoute), 0);
    Message a = node.Read(kChannel, 30);
    ASSERT_EQ(a.rc, 0) << node.Debug("OutLinkClient.debug_993") << node.Debug(kRouteLog);
    EXPECT_EQ(a.head().lTrnid, 7002);
    EXPECT_TRUE(node.Logged("OutLinkClient.debug_993", "TCPConnect Error"));
    EXPECT_EQ(node.JournalRows(7002, "B"), 1);
    zevtest::HostSim host(node.home(), "host", "listen " + std::to_string(port) + "\nframe 8\nrule * => copy\n");
    ASSERT_TRUE(host.ok());
    ASSERT_TRUE(zevtest::WaitFor([&] { return node.JournalRows(7002, "R") == 1; }, 90000))
        << node.Debug("WorkLog.debug_MsgDeal") << host.Log();
    EXPECT_GE(zevtest::Count(host.Log(), "recv "), 1) << "the link step's reversal";
    EXPECT_EQ(node.Read(kChannel, 3).rc == 0, false) << "the failure is answered once";
}

}  // namespace
