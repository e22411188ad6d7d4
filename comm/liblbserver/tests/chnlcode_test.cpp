// The channel of a request chosen by the transaction code in its body, through the routing rules of
// the platform database.
#include "frontnode.h"
#include "globle_zev30.h"
#include "userflow.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

void Body(const std::string &text) {
    memset(pgCommArea, 0, sizeof pgCommArea);
    memcpy(pgCommArea + iMSGHEADLEN, text.data(), text.size());
}

TEST(ChannelByCode, TheFirstJydmElementNamesTheRule) {
    lbtest::FrontNode node(0, '1', '2');
    node.Rows("INSERT INTO M02_TranRule (BRANCH_F, TRNCODE, PORT_CHNL) VALUES "
              "('', '8000', 205), ('', '', 207), ('B1', '8001', 301), ('', '8001', 302)");
    UserflowReset();
    BalPortCfg *port = node.port();
    port->chnl_flag = 0;
    struct Case {
        const char *body;
        short chnl;
    } cases[] = {
        {"<req><jydm>8000</jydm></req>", 205},
        {"<jydm>9999</jydm>", 602},                  // no rule: the port's channel
        {"<jydm></jydm>", 207},                      // the empty code is looked up
        {"<jydm>8000", 602},                         // only the opening tag
        {"8000</jydm>", 602},                        // only the closing tag
        {"<jydm>8000</jydm><jydm>9999</jydm>", 205},  // the first element counts
        {"<jydm>12345678901</jydm>", 602},           // longer than a code can be
        {"</jydm>8000<jydm>", 602},                  // the tags the wrong way round
        {"<jydm>8001</jydm>", 302},                  // the rule of no particular branch
        {"<jydm> 8000</jydm>", 602},                 // the code is taken as it stands
    };
    for (const Case &c : cases) {
        Body(c.body);
        EXPECT_EQ(Bal_Get_Port_Chnl(port), c.chnl) << c.body;
    }
    // A port with chnl_flag set never looks at the body.
    port->chnl_flag = 1;
    Body("<jydm>8000</jydm>");
    EXPECT_EQ(Bal_Get_Port_Chnl(port), 602);
    char code[11] = "unchanged";
    Body("<jydm>8000");
    EXPECT_EQ(Bal_Get_TranInfo(code, nullptr), -1);
    EXPECT_STREQ(code, "unchanged");
    UserflowReset();
}

TEST(ChannelByCode, ThePreforkedServerSendsTheRequestToTheRuleChannel) {
    lbtest::FrontNode node(0, '1', '2');
    node.Rows("INSERT INTO M02_TranRule (BRANCH_F, TRNCODE, PORT_CHNL) VALUES ('', '8000', 603)");
    node.port()->chnl_flag = 0;
    node.StartAp();  // on 603: the rule's channel
    node.Start(Bal_Tcp_Srv_SS);
    ASSERT_TRUE(zevtest::WaitFor([&] { return zevtest::Device(node.tcp(), '2').connected(); }, 10000, 10));
    zevtest::Device d(node.tcp(), '2');
    EXPECT_EQ(d.Transact("<jydm>8000</jydm>", 10), "ANS:<jydm>8000</jydm>") << node.Log();
}

}  // namespace
