// The relay hand-off with the scripted relay client: what goes out, what comes back, and failures
// that leave the request in place.
#include "globle_zev30.h"
#include "kolsys.h"
#include "tuxbridge.h"
#include "zev30.h"
#include "zevtest.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

// Byte i is base + i % 23, so 'a' gives only a to w and 'A' only A to W: a request and a reply
// never share a byte, and a stale body can't pass for the new one.
std::string Pattern(int n, char base) {
    std::string s(n, '\0');
    for (int i = 0; i < n; i++) s[i] = (char)(base + i % 23);
    return s;
}

// A view onto pgCommArea itself, so writing a field here changes the buffer the call reads.
MSGHEAD &Head() { return *reinterpret_cast<MSGHEAD *>(pgCommArea); }

TEST(TuxBridge, RepliesAndFailures) {
    zevtest::TempHome home;
    strcpy(sgDebugFile, "tux.debug");
    struct Case {
        const char *what;
        int result;       // what the relay answers
        int reply;        // reply bytes it puts back
        int rc;
        bool replaced;    // the body is the reply afterwards
    } cases[] = {
        {"a reply of 0 bytes", 0, 0, 0, true},
        {"a 500-byte reply to a 200-byte request", 500, 500, 0, true},
        {"the largest reply that fits", 31662, 31662, 0, true},
        {"an error of the relay", -3, 0, -1, false},
        {"a reply longer than the room behind the head", 31663, 31663, -1, false},
        {"a length that is negative as 16 bits", 40000, 0, -1, false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the previous case's body, which could otherwise satisfy this case's checks.
        memset(pgCommArea, 0, iMSGBUFSIZE);
        std::string request = Pattern(200, 'a'), reply = Pattern(c.reply, 'A');
        Head().iBodylen = 200;
        Head().lTrnid = 4711;
        memcpy(pgCommArea + iMSGHEADLEN, request.data(), request.size());
        // Taken after both fields are set, so the nonzero lTrnid shows whether the call disturbs
        // the head.
        std::string head_before(pgCommArea, iMSGHEADLEN);
        strcpy(szMsgType, "left over");
        AgentRpcScript(c.result, reply.data(), (int)reply.size());

        EXPECT_EQ(ZEV_Tuxedo_Call(200), c.rc);
        int sent = 0;
        const char *req = AgentRpcLastRequest(&sent);
        ASSERT_NE(req, nullptr);
        EXPECT_EQ(std::string(req, sent), request) << "the body went out";
        EXPECT_STREQ(szMsgType, "");
        if (c.replaced) {
            EXPECT_EQ(Head().iBodylen, c.reply);
            EXPECT_EQ(std::string(pgCommArea + iMSGHEADLEN, c.reply), reply);
            // With the 0-byte reply this NUL replaces the first 'a' of the request.
            EXPECT_EQ(pgCommArea[iMSGHEADLEN + c.reply], '\0');
        } else {
            EXPECT_EQ(Head().iBodylen, 200);
            EXPECT_EQ(std::string(pgCommArea + iMSGHEADLEN, 200), request) << "the request stays";
        }
        Head().iBodylen = 200;  // the only head field the call may change
        EXPECT_EQ(std::string(pgCommArea, iMSGHEADLEN), head_before) << "the head is not touched";
    }
    // The log gathers all cases, but only one yields -3; the other failures log 31663 and -25536.
    std::string log = zevtest::ReadFile(home.debug("tux.debug"));
    EXPECT_EQ(zevtest::Count(log, "发送接收报文出错, ret=[-3]"), 2) << log;  // the flow line and the error line
    EXPECT_EQ(zevtest::Count(log, "出错处理, ret=[-3]"), 1);
}

TEST(TuxBridge, RefusesAnUnsoundBodyLength) {
    memset(pgCommArea, 0, iMSGBUFSIZE);
    Head().iBodylen = -1;
    // A good reply is ready, so the -1 can only come from the length check: had the call gone
    // through, it would return 0 and set iBodylen to 5.
    AgentRpcScript(5, "hello", 5);
    EXPECT_EQ(ZEV_Tuxedo_Call(-1), -1);
    EXPECT_EQ(Head().iBodylen, -1);
}

TEST(TuxBridge, AgencyTablesStartAsSpecified) {
    EXPECT_EQ(cMac, 'n');
    EXPECT_EQ(cList_Separator, '\0');
    // Count times record size: a changed field or padding in a record alters the total, here 7000
    // bytes.
    EXPECT_EQ(sizeof sgAgentCompany, 200 * 35u);
    EXPECT_EQ(sizeof sgAgentTranCode, 100 * 77u);
    EXPECT_EQ(sizeof sgAgentRespcode, 500 * 25u);
    EXPECT_EQ(sizeof sgAgentTranItem, 500 * 32u);
    EXPECT_EQ(sizeof szCfgFileName, 121u);
}

}  // namespace
