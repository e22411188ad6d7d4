// A whole application node on a PostgreSQL server: RouteEngine, two FlowEngines reading one business
// mailbox and sharing one business database, and RecoveryWorker, with the login of dbconfig.ini.
// Every request is answered once and booked exactly once.
#include "rwnode.h"
#include "zevnode.h"

#include "pgenv.h"  // after kol.h (through rwnode.h): it brings gtest, whose FAIL kol.h would redefine

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>

using namespace zevnode;

namespace {

const auto *const g_server = ::testing::AddGlobalTestEnvironment(new zevtest::PgEnvironment);

zevtest::NodeOptions OnServer() {
    zevtest::NodeOptions o = SampleOptions();
    o.on_server = true;
    o.env.push_back({"AP_NODE_ID", "1"});
    return o;
}

TEST(NodeOnServer, TwoFlowEnginesOnOneBusinessDatabaseBookEveryRequestOnce) {
    AppNode node(OnServer());
    std::filesystem::create_directories(node.home().path("log/trnlog"));
    node.AddAccount("ACC001");
    node.CloseBusiness();
    pid_t flow_a = node.StartFlow({"-l", "1"});
    pid_t flow_b = node.Start("FlowEngine", {"-q", std::to_string(kFlow), "-d", "bu991b.debug", "-l", "1"},
                              "bu991b.debug", "事务处理模块启动成功");
    pid_t route = node.StartRoute({"-l", "1"});
    ASSERT_GT(flow_a, 0);
    ASSERT_GT(flow_b, 0);
    ASSERT_GT(route, 0);
    std::optional<rwtest::Running> worker;
    worker.emplace(std::vector<std::string>{"-p", "2", "-l", "1"}, 2);
    ASSERT_TRUE(worker->started());

    constexpr int kRequests = 40, kFirst = 501;
    for (int t = kFirst; t < kFirst + kRequests; ++t)
        ASSERT_EQ(node.Write(NewRequest(t, "BUSI01", {{"AMT", "1.00"}, {"sAccNo", "ACC001"}}), kRoute), 0);
    std::map<long, int> answers;
    for (int i = 0; i < kRequests; ++i) {
        Message answer = node.Read(kChannel, 30);
        ASSERT_EQ(answer.rc, 0) << "answers so far: " << i;
        EXPECT_EQ(answer.field("sZevRespCode"), "000") << answer.head().lTrnid;
        ++answers[answer.head().lTrnid];
    }
    EXPECT_EQ(node.Read(kChannel, 0).rc, WYN_TIMEOUT);  // no second answer
    for (int t = kFirst; t < kFirst + kRequests; ++t) {
        EXPECT_EQ(answers[t], 1) << t;
        EXPECT_EQ(node.JournalRows(t), 1) << t;
        EXPECT_EQ(node.JournalRows(t, "B"), 1) << t;
    }
    // The login is in no program's arguments (the node's nor the server's) and in no debug file.
    const std::string password = zevtest::Pg()->password();
    std::vector<pid_t> pids = {flow_a, flow_b, route, worker->pid(), zevtest::Pg()->pid()};
    for (pid_t p : zevtest::Descendants(zevtest::Pg()->pid())) pids.push_back(p);
    for (pid_t p : pids) {
        std::string args = zevtest::ReadFile("/proc/" + std::to_string(p) + "/cmdline");
        EXPECT_EQ(args.find(password), std::string::npos) << p;
    }
    for (const auto &f : std::filesystem::directory_iterator(node.home().path("debug")))
        EXPECT_EQ(zevtest::ReadFile(f.path()).find(password), std::string::npos) << f.path();
    node.CloseBusiness();
    worker.reset();
    EXPECT_EQ(node.Stop(route, kRoute), 0);
    for (int rc : node.Stop({flow_a, flow_b}, kFlow)) EXPECT_EQ(rc, 0);
    EXPECT_EQ(node.SanitizerReports(), "");
}

}  // namespace
