// The message head layout and the read and write rules of a message.
#include "globle_zev30.h"
#include "kol.h"
#include "zev30.h"
#include "message.h"
#include "zevtest.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

namespace {

// Pins the binary layout of the message head and the length rules for taking in and sending a
// message. The layout test compares offsets and sizes with fixed numbers, because code reads heads
// by casting raw buffers. The rule tests build messages in memory, set iBodylen and call the
// ZevMsg functions at and just past each limit. No mailbox is involved.
TEST(MsgHead, EveryFieldAtItsOffset) {
    struct {
        const char *field;
        size_t offset;
        size_t want;
        size_t size;
        size_t want_size;
    } cases[] = {
#define F(name, off, sz) {#name, offsetof(MSGHEAD, name), off, sizeof(MSGHEAD::name), sz}
        F(ilPri, 0, 2), F(ilClass, 2, 2), F(ilType, 4, 4), F(switch_mq, 8, 2), F(iHostType, 10, 2),
        F(AP_node, 12, 2), F(BAL_node, 14, 2), F(iLogLevel, 16, 2), F(iLogFlag, 18, 2),
        F(sLogFileName, 20, 100), F(iTrnBlockId, 120, 2), F(lTrnid, 124, 4), F(iTrn_status, 128, 2),
        F(Dev_IP, 130, 20), F(Dev_port, 150, 2), F(Dev_type, 152, 1), F(Back_port, 154, 2),
        F(lBegintime, 160, 8), F(lBalBegintime, 168, 8), F(iTrnOverTime, 176, 2), F(iTrnRevmode, 178, 2),
        F(iTrnRevType, 180, 2), F(iComMQ, 182, 2), F(iOutMQ, 184, 2), F(iBegin_MQ_id, 186, 2),
        F(iProcChannel, 188, 2), F(iSrcMQ, 190, 2), F(iDestMQ, 192, 2), F(iTraceFlag, 194, 2),
        F(iInModuleTime, 200, 8), F(iInModulemmTime, 208, 8), F(iCostTime, 216, 4), F(BusiNum, 220, 7),
        F(aTrncode, 227, 11), F(aExtCode, 238, 11), F(Proc_step, 250, 2), F(iStepOverTime, 252, 2),
        F(Proc_begin, 256, 8), F(Proc_MQ, 264, 2), F(Proc_RevMode, 266, 2), F(Proc_status, 268, 2),
        F(iStepRevmode, 270, 2), F(iMsgClass, 272, 2), F(iMsgFormat, 274, 2), F(iFlowPosi, 276, 2),
        F(iBodylen, 278, 2), F(iEndflag, 280, 2), F(iSaf_num, 282, 2), F(iSwitch_num, 284, 2),
        F(iSecu_num, 286, 2), F(cBusiFlag, 288, 1), F(lCode, 296, 8), F(iCommEndFlag, 304, 2),
        F(aMemo1, 306, 30), F(aMemo2, 336, 768),
#undef F
    };
    for (const auto &c : cases) {
        // Both sides are checked because alignment leaves gaps: iTrnBlockId ends at 122 but lTrnid
        // starts at 124. A field that grew into such a gap would move no later offset, and only
        // the size check would notice.
        EXPECT_EQ(c.offset, c.want) << c.field;
        EXPECT_EQ(c.size, c.want_size) << c.field;
    }
    EXPECT_EQ(sizeof(MSGHEAD), 1104u);
    EXPECT_EQ(sizeof(ZEVShare), 12u);
    EXPECT_EQ(sizeof(ZEVTrnLog), 64u);
    EXPECT_EQ(sizeof(TABLE_SWAP), 266u);
    // One byte more than the longest message of 32767, which leaves room for the NUL that
    // ZevMsgAccept writes behind a full body.
    EXPECT_EQ(sizeof pgCommArea, 32768u);
    EXPECT_EQ(sizeof pgNewCommArea, 32768u);
    // The 64 is the size of ZEVTrnLog checked above: pack memory starts right behind the slot
    // table, so a slot of another size would break this sum.
    EXPECT_EQ(ZEV_PACK_OFFSET, ZEV_TRN_OFFSET + MAXTRNLOG * 64L);
    EXPECT_EQ(ZEV_SEG_SIZE, ZEV_PACK_OFFSET + ZEV_PACK_SIZE);
}

TEST(MsgRules, AcceptTable) {
    zevtest::TempHome home;
    struct {
        const char *what;
        int len;
        short bodylen;
        int rc;
    } cases[] = {
        {"head only", 1104, 0, 0},
        {"full 32767", 32767, 32767 - 1104, 0},
        {"body shorter than read", 2000, 100, 0},
        {"short of a head", 1103, 0, -1},
        {"longer than a message", 32768, 0, -1},
        {"body longer than read", 1200, 97, -1},
        {"negative body", 1200, -1, -1},
        {"zero length", 0, 0, -1},
    };
    for (const auto &c : cases) {
        zevtest::Message m;
        // The filling is not zero, so the NUL found after the call must have been written by it.
        memset(m.data(), 'b', m.size());
        m.head().iBodylen = c.bodylen;
        // With 1200 bytes read, 1200 - 1104 = 96 is the longest body that fits, so 97 is refused.
        // A body of 100 in 2000 bytes passes, and the NUL goes to index 1204, ahead of the surplus
        // bytes.
        EXPECT_EQ(ZevMsgAccept(m.data(), c.len), c.rc) << c.what;
        if (c.rc == 0) {
            EXPECT_EQ(m[static_cast<size_t>(iMSGHEADLEN + c.bodylen)], '\0') << c.what;
        }
    }
}

// The engines take tagged fields only: a body broken on its way in is refused with a line naming where
// it breaks, never read as fields missing. Raw bodies stay acceptable to ZevMsgAccept alone.
TEST(MsgRules, AcceptFmlRefusesABrokenBody) {
    zevtest::TempHome home;
    snprintf(sgDebugFile, sizeof sgDebugFile, "rules.debug");
    struct {
        const char *body;
        int rc;
    } cases[] = {{"", 0}, {"<A>1</A><sZevRespCode>000</sZevRespCode>", 0}, {"<A>1</A>junk<B>2</B>", -1},
                 {"<A>1</A><B>2", -1}, {"raw peer bytes", -1}};
    for (const auto &c : cases) {
        zevtest::Message m;
        const int n = static_cast<int>(strlen(c.body));
        memcpy(m.data() + iMSGHEADLEN, c.body, static_cast<size_t>(n));
        reinterpret_cast<MSGHEAD *>(m.data())->iBodylen = static_cast<short>(n);
        // The same bytes pass the plain check first, so a -1 on the next line can come only from
        // the tagged-field check.
        EXPECT_EQ(ZevMsgAccept(m.data(), iMSGHEADLEN + n), 0) << c.body;
        EXPECT_EQ(ZevMsgAcceptFml(m.data(), iMSGHEADLEN + n), c.rc) << c.body;
    }
    zevtest::Message m;
    // One byte short of a head.
    EXPECT_EQ(ZevMsgAcceptFml(m.data(), 1103), -1);  // the length rules first
    std::string log = zevtest::ReadFile(home.debug("rules.debug"));
    // The first field <A>1</A> takes bytes 0 to 7, so junk begins at byte 8; the whole body is 8 +
    // 4 + 8 = 20 bytes.
    EXPECT_NE(log.find("message refused: body malformed at byte [8] of [20]"), std::string::npos) << log;
}

TEST(MsgRules, HeadOnlyAndFullMessages) {
    zevtest::Message m;
    MSGHEAD *h = &m.head();
    h->iBodylen = 0;
    EXPECT_EQ(ZevMsgLen(m.data()), 1104);
    ASSERT_EQ(ZevMsgAccept(m.data(), 1104), 0);
    EXPECT_STREQ(m.data() + iMSGHEADLEN, "");
    h->iBodylen = iMAXBODYLEN;
    // Fills one byte past the longest body, index 32767, so the NUL expected there below has to
    // come from ZevMsgAccept.
    memset(m.data() + iMSGHEADLEN, 'z', iMAXBODYLEN + 1);
    EXPECT_EQ(ZevMsgLen(m.data()), 32767);
    ASSERT_EQ(ZevMsgAccept(m.data(), 32767), 0);
    EXPECT_EQ(m[32767], '\0');
    // One above the limit still fits the two-byte iBodylen, so the refusal comes from the upper
    // bound and not from a value that wrapped to negative.
    h->iBodylen = iMAXBODYLEN + 1;
    zevtest::TempHome home;
    EXPECT_EQ(ZevMsgLen(m.data()), -1);
}

}  // namespace
