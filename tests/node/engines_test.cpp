// What FlowEngine and RouteEngine do alike, one table over both engines on a whole node: the plug-in
// reload on SIGUSR1 and the stop signals.
#include "zevnode.h"

#include "globle_zev30.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ostream>

using namespace zevnode;

namespace {

struct Engine {
    const char *name;
    pid_t (AppNode::*start)(const std::vector<std::string> &);
    std::vector<std::string> args;
    short queue;
    const char *log;
    Message (*message)(int trnid);  // a message the engine hands to its plug-in

    // The reload: the plug-in file, a test plug-in that answers every message itself (setting
    // alt_field to "alt") and one without the engine's entry point.
    const char *plugin, *alt, *broken;
    const char *noted;      // logged when SIGUSR1 came
    const char *reloading;  // logged once the reload begins
    const char *reloaded;
    const char *failed[2];  // logged when the new file lacks the entry point (the engine ends with 1)
    short answers_to;       // where an answered message goes
    short handled_to;       // where the sample plug-in sends what it makes of the message
    const char *alt_field;
    const char *absent_field;  // a field only the sample plug-in sets (nullptr: none)
    short untouched;           // a mailbox the test plug-in leaves empty (0: none)

    // The stop signals: the exit code, and a line logged for SIGTERM and for SIGINT with the times it
    // is in the log after that signal.
    int stop_code;
    struct {
        int sig;
        const char *line;
        int times;
    } stops[2];
};

// A failed case names its engine, not the bytes of its row.
void PrintTo(const Engine &e, std::ostream *os) { *os << e.name; }

const Engine kEngines[] = {
    {"Flow", &AppNode::StartFlow, {}, kFlow, kFlowLog,
     [](int trnid) { return BusinessStep(trnid, "BUSI01", {{"AMT", "1.00"}, {"sAccNo", "ACC001"}}); },
     "libflow991.so", "testflow_alt.so", "testflow_notrn.so", "SIGUSR1 Received.", "开始更新事务处理动态库",
     "更新事务处理动态库[libflow991.so]成功!!",
     {"数据处理打开TrnDealSpt失败[", "更新事务处理模块动态库[libflow991.so]失败"}, kRoute, kRoute, "sFlowPlugin",
     "sZevRespCode", 0, 0,
     {{SIGTERM, "ZEVQuitBusi(): finished ZEVQuitBusi!!!", 1}, {SIGINT, "ZEVQuitBusi(): finished ZEVQuitBusi!!!", 2}}},
    {"Route", &AppNode::StartRoute, {"-l", "1"}, kRoute, kRouteLog,
     [](int trnid) { return NewRequest(trnid, "BUSI01"); }, "libroute990.so", "testroute_alt.so",
     "testroute_nodeal.so", "收到[SIGUSR1]信号,下一笔交易将会动态更新路由脚本动态库", "开始动态更新动态库",
     "路由队列[990]动态更新动态库成功!!", {"路由队列调用[SwitchDeal]失败[", "路由队列[990]动态更新动态库失败 应用退出 EXIT"},
     kChannel, kFlow, "sRoutePlugin", nullptr, kFlow, 1, {{SIGTERM, "收到信号[SIGTERM]", 1}, {SIGINT, "收到信号[SIGINT]", 1}}},
};

class Engines : public ::testing::TestWithParam<Engine> {
protected:
    void SetUp() override {
        node_.AddAccount("ACC001");
        Launch();
    }
    void TearDown() override {
        if (pid_ > 0) {
            EXPECT_EQ(node_.Stop(pid_, GetParam().queue), 0);
        }
    }
    void Launch() {
        pid_ = (node_.*GetParam().start)(GetParam().args);
        ASSERT_GT(pid_, 0);
    }
    // Sends SIGUSR1 and waits until the engine has noted it.
    void Reload() {
        const Engine &e = GetParam();
        int before = node_.CountLog(e.log, e.noted);
        node_.Kill(pid_, SIGUSR1);
        ASSERT_TRUE(zevtest::WaitFor([&] { return node_.CountLog(e.log, e.noted) > before; }));
    }
    AppNode node_;
    pid_t pid_ = -1;
};

// SIGUSR1 on an idle engine changes nothing until the next message arrives; that message runs the
// new plug-in. A new file without the entry point ends the engine with 1, and the message it was
// read for goes back to the mailbox unhandled: the engine started with a sound file handles it.
TEST_P(Engines, ReloadOnSigusr1) {
    const Engine &e = GetParam();
    Reload();
    node_.InstallLib(e.alt, e.plugin);
    EXPECT_FALSE(node_.Logged(e.log, e.reloading));
    ASSERT_EQ(node_.Write(e.message(1001), e.queue), 0);
    Message a = node_.Read(e.answers_to, 15);
    ASSERT_EQ(a.rc, 0);
    EXPECT_EQ(a.field(e.alt_field), "alt");
    if (e.absent_field != nullptr) {
        EXPECT_FALSE(a.has(e.absent_field));
    }
    if (e.untouched != 0) {
        EXPECT_TRUE(node_.Drain(e.untouched).empty());
    }
    EXPECT_TRUE(node_.Logged(e.log, e.reloaded));

    node_.InstallLib(e.broken, e.plugin);
    Reload();
    ASSERT_EQ(node_.Write(e.message(1002), e.queue), 0);
    EXPECT_EQ(node_.Wait(pid_), 1);
    pid_ = -1;
    for (const char *line : e.failed) EXPECT_TRUE(node_.Logged(e.log, line)) << line;
    EXPECT_TRUE(node_.Drain(e.answers_to).empty());
    EXPECT_EQ(zevtest::MailboxStat(e.queue).iDepth, 1u) << "the message is not back in the mailbox";

    node_.InstallLib(e.plugin, e.plugin);
    Launch();
    Message handled = node_.Read(e.handled_to, 15);
    ASSERT_EQ(handled.rc, 0) << node_.Debug(e.log);
    EXPECT_EQ(handled.head().lTrnid, 1002);
    EXPECT_FALSE(handled.has(e.alt_field));
}

TEST_P(Engines, StopSignals) {
    const Engine &e = GetParam();
    for (const auto &stop : e.stops) {
        SCOPED_TRACE(stop.sig);
        if (pid_ < 0) Launch();
        node_.Kill(pid_, stop.sig);
        EXPECT_EQ(node_.Wait(pid_), e.stop_code);
        pid_ = -1;
        EXPECT_EQ(node_.CountLog(e.log, stop.line), stop.times);
    }
}

INSTANTIATE_TEST_SUITE_P(Both, Engines, ::testing::ValuesIn(kEngines),
                         [](const ::testing::TestParamInfo<Engine> &info) { return std::string(info.param.name); });

}  // namespace
