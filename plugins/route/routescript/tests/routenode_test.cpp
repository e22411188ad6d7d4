// The delivered route plug-ins in RouteEngine on a whole node: each is loaded (immediate binding, so
// every call it makes is defined in RouteEngine) and runs a transaction from the request to the
// answer to the channel, the test playing the channel and the business mailboxes.
#include "node.h"

#include "zev30.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr short kChannel = zevtest::kChannel;

zevtest::NodeOptions Options() {
    zevtest::NodeOptions o;
    o.segment = zevtest::Segment::ShareAdmin;
    o.mailboxes = {{zevtest::kWorkLog, "WORKREV"}, {810, "ROUTE810"}, {806, "ROUTE806"}, {800, "ROUTE800"},
                   {kChannel, "CHNL992"},          {101, "BUSI101"},  {102, "BUSI102"},  {103, "BUSI103"},
                   {104, "BUSI104"},               {111, "BUSI111"},  {114, "BUSI114"}};
    return o;
}

zevtest::Message Request(int trnid, short queue, const char *busi, const char *code) {
    zevtest::Message m;
    MSGHEAD &h = m.head();
    h.lTrnid = trnid;
    h.Proc_step = 1;
    h.iMsgClass = MSGCLASS_REQUEST;
    h.cBusiFlag = BUSIFLAG_NEWREQ;
    snprintf(h.BusiNum, sizeof h.BusiNum, "%s", busi);
    snprintf(h.aTrncode, sizeof h.aTrncode, "%s", code);
    snprintf(h.aExtCode, sizeof h.aExtCode, "%s", code);
    h.lBegintime = time(nullptr);
    h.iTrnOverTime = 30;
    h.iBegin_MQ_id = kChannel;
    h.switch_mq = queue;
    h.iSrcMQ = kChannel;
    h.iDestMQ = queue;
    m.set("sZevRespCode", "000");
    return m;
}

// A business step's answer as FlowEngine sends it back: class 11, lCode 0, the step's outcome.
zevtest::Message Answer(const zevtest::Message &step, short queue, const char *resp) {
    zevtest::Message a = step;
    a.head().iMsgClass = MSGCLASS_REQUEST;
    a.head().lCode = 0;
    a.head().iSrcMQ = step.head().iDestMQ;
    a.head().iDestMQ = queue;
    a.set("sZevRespCode", resp);
    return a;
}

struct Step {
    short mailbox;
    const char *answer;  // the answer's sZevRespCode
    short posi;          // the position the step carries
};

TEST(RouteNode, DeliveredPluginsRunTheirScriptsInRouteEngine) {
    struct Case {
        short queue;
        const char *busi, *code;
        std::vector<Step> steps;  // the steps the script sends, in order, then the answer to the channel
    } cases[] = {
        {810, "10002", "3005", {}},
        {810, "10002", "3004", {{111, "P12", 1}}},
        {806, "10007", "040900", {{101, "000", 1}, {102, "000", 2}}},
        {800, "10005", "2001", {{103, "P12", 1}}},
        {800, "10005", "1001", {{101, "000", 1}, {102, "P12", 2}}},
    };
    zevtest::Node node(Options());
    int trnid = 500;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.queue) + "/" + c.code);
        char log[32];
        snprintf(log, sizeof log, "switch%03d.debug", c.queue);
        pid_t route = node.Start("RouteEngine", {"-m", std::to_string(c.queue), "-l", "1"}, log, "启动成功");
        ASSERT_GT(route, 0);
        EXPECT_TRUE(node.Logged(log, "加载路由处理模块动态库成功"));

        ASSERT_EQ(node.Write(Request(++trnid, c.queue, c.busi, c.code), c.queue), 0);
        for (const Step &s : c.steps) {
            zevtest::Message step = node.Read(s.mailbox, 15);
            ASSERT_EQ(step.rc, 0);
            EXPECT_EQ(step.head().iMsgClass, MSGCLASS_STEP);
            EXPECT_EQ(step.head().cBusiFlag, BUSIFLAG_BUSINESS);
            EXPECT_EQ(step.head().iFlowPosi, s.posi);
            EXPECT_EQ(step.head().iSrcMQ, c.queue);
            EXPECT_EQ(step.head().iSwitch_num, 1);
            EXPECT_EQ(step.head().iStepOverTime, 5);
            ASSERT_EQ(node.Write(Answer(step, c.queue, s.answer), c.queue), 0);
        }
        zevtest::Message answer = node.Read(kChannel, 15);
        ASSERT_EQ(answer.rc, 0);
        EXPECT_EQ(answer.head().lTrnid, trnid);
        EXPECT_EQ(answer.head().iEndflag, ENDFLAG_FINAL);
        EXPECT_EQ(answer.field("sZevRespCode"), c.steps.empty() ? "000" : c.steps.back().answer);
        // The transaction ends just after its answer is written.
        const short slot = answer.head().iTrnBlockId;
        EXPECT_TRUE(zevtest::WaitFor([&] { return node.Slot(slot).iFlagUsed == 0; }));

        // A business number the plug-in does not hold: SwitchDeal fails, RouteEngine logs it.
        ASSERT_EQ(node.Write(Request(++trnid, c.queue, "10006", c.code), c.queue), 0);
        EXPECT_TRUE(node.WaitLog(log, "交易调用预编译函数[SwitchDeal]失败返回[-1]"));
        EXPECT_EQ(node.Stop(route, c.queue), 0);
        for (short mb : {kChannel, short(101), short(102), short(103), short(104), short(111), short(114)})
            EXPECT_TRUE(node.Drain(mb).empty()) << mb;
    }
    EXPECT_EQ(node.SanitizerReports(), "");
}

}  // namespace
