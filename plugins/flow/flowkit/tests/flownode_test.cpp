// Each delivered flow plug-in in FlowEngine on a whole node: loaded with immediate binding (every user
// function it names is defined in FlowEngine), the mailbox it names attached, a step handled. The
// generated plug-ins are what FlowEngine loads; the hand-written reference ones (libflow<mailbox>_hand.so)
// are installed into the node under the loaded name.
#include "node.h"

#include "zev30.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

zevtest::Message Step(short mailbox, const char *code) {
    zevtest::Message m;
    MSGHEAD &h = m.head();
    h.lTrnid = 77;
    h.Proc_step = 2;
    h.iMsgClass = MSGCLASS_STEP;
    h.switch_mq = 806;
    h.iSrcMQ = 806;
    h.iDestMQ = mailbox;
    h.iSwitch_num = 1;
    snprintf(h.BusiNum, sizeof h.BusiNum, "10007");
    snprintf(h.aTrncode, sizeof h.aTrncode, "%s", code);
    return m;
}

// The parameter is the file-name suffix of the plug-ins under test: "" generated, "_hand" hand-written.
class FlowNode : public ::testing::TestWithParam<const char *> {};
INSTANTIATE_TEST_SUITE_P(GeneratedAndHandWritten, FlowNode, ::testing::Values("", "_hand"),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                             return std::string(i.param[0] == '\0' ? "Generated" : "HandWritten");
                         });

TEST_P(FlowNode, EachLoadsInFlowEngineAndServesItsMailbox) {
    zevtest::NodeOptions o;
    o.segment = zevtest::Segment::ShareAdmin;
    o.databases = zevtest::Databases::Both;
    o.mailboxes = {{zevtest::kWorkLog, "WORKREV"},
                   {806, "ROUTE806"},
                   {102, "BUSI102"},
                   {103, "BUSI103"},
                   {104, "BUSI104"},
                   {107, "BUSI107"},
                   {108, "BUSI108"}};
    zevtest::Node node(o);
    // A code of a row (nullptr: the plug-in has none): answered with lCode 0 whatever the user function
    // left in the body; an unknown code: rolled back and refused with the class-60 notice.
    struct Case {
        int mailbox;
        const char *row_code;
    } cases[] = {{102, "040903"}, {107, "312400"}, {108, "312400"}, {103, nullptr}, {104, nullptr}};
    for (const Case &c : cases) {
        const short mailbox = static_cast<short>(c.mailbox);
        SCOPED_TRACE(mailbox);
        std::string q = std::to_string(mailbox), debug = "bu" + q + ".debug";
        if (GetParam()[0] != '\0') node.InstallLib("libflow" + q + GetParam() + ".so", "libflow" + q + ".so");
        pid_t pid = node.Start("FlowEngine", {"-q", q, "-l", "1"}, debug, "事务处理模块启动成功");
        ASSERT_GT(pid, 0) << node.Debug(debug);
        for (const char *code : {c.row_code, "999999"}) {
            if (code == nullptr) continue;
            ASSERT_EQ(node.Write(Step(mailbox, code), mailbox), 0);
            zevtest::Message a = node.Read(806, 15);
            ASSERT_EQ(a.rc, 0);
            if (code == c.row_code) {
                EXPECT_EQ(a.head().iMsgClass, MSGCLASS_REQUEST);
                EXPECT_EQ(a.head().lCode, 0);
                EXPECT_EQ(a.head().iSrcMQ, mailbox);
                if (mailbox == 102) {
                    EXPECT_EQ(a.field("sFiller"), std::string(40, ' '));
                }
            } else {
                EXPECT_EQ(a.head().iMsgClass, MSGCLASS_ROLLBACK);
            }
        }
        EXPECT_EQ(node.Stop(pid, mailbox), 0);
    }
}

}  // namespace
