// Reversal and store-and-forward on real mailboxes and a real database, one message process in this
// process: what is written where, the rows' states and the pack-log files after each message.
#include "rwnode.h"

#include "kol.h"
#include "zevplat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace rwtest;

namespace {

// Stores steps 1..n (as the step engine copies them) of a transaction; step k goes to dests[k-1].
void Store(int trnid, short revmode, const std::vector<short> &dests, short saf = 3) {
    Step s;
    s.trnid = trnid;
    s.revmode = revmode;
    s.saf = saf;
    for (size_t k = 0; k < dests.size(); ++k) {
        if (dests[k] == 0) continue;  // a step that was not stored
        s.step = static_cast<short>(k + 1);
        s.cls = k == 0 ? MSGCLASS_REQUEST : MSGCLASS_STEP;
        s.busiflag = k == 0 ? BUSIFLAG_BEGIN : BUSIFLAG_BUSINESS;
        s.dest = dests[k];
        std::string body = "<STEP>" + std::to_string(k + 1) + "</STEP><sBankno>1234</sBankno>";
        s.body = body.c_str();
        Handle(s);
    }
}

// The roll back of the route engine (class 60) or the undelivered answer (80), as of step `step`.
void RollBack(int trnid, short revmode, short step, short cls = MSGCLASS_ROLLBACK) {
    Step s;
    s.trnid = trnid;
    s.revmode = revmode;
    s.step = step;
    s.cls = cls;
    s.body = "<STEP>rollback</STEP>";
    Handle(s);
}

// The answer of the mailbox that received g.
void Answer(const Message &g, short cls, long lcode) {
    memcpy(pgCommArea, g.buf.data(), static_cast<size_t>(g.len) + 1);
    MSGHEAD *h = reinterpret_cast<MSGHEAD *>(pgCommArea);
    h->iMsgClass = cls;
    h->lCode = lcode;
    h->iSrcMQ = h->iDestMQ;
    h->iDestMQ = iMBWORKREV;
    ZEVWorkMsgOne();
}

void ExpectReversal(const Message &g, int trnid, short step, short saf_left) {
    ASSERT_EQ(g.rc, 0);
    EXPECT_EQ(g.head().iMsgClass, MSGCLASS_REVERSAL);
    EXPECT_EQ(g.head().lTrnid, trnid);
    EXPECT_EQ(g.head().Proc_step, step);
    EXPECT_EQ(g.head().Proc_status, PROCSTAT_REVSENT);
    EXPECT_EQ(g.head().iSrcMQ, iMBWORKREV);
    EXPECT_EQ(g.head().iSaf_num, saf_left);
    EXPECT_EQ(g.field("STEP"), std::to_string(step));
}

class Reversal : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(InitTable());
        ASSERT_EQ(OpenDb(), 0);
        SetClock(now_);
    }
    void Quiet() {
        for (short mb : {kChannel, kFlow, kLink, kPost, kRoute}) EXPECT_TRUE(Drain(mb).empty()) << "mailbox " << mb;
    }
    Node node_;
    long now_ = 1700001000;
};

}  // namespace

TEST_F(Reversal, WithoutReversalModeNothingHappens) {
    Store(10, 0, {kRoute, kFlow});
    RollBack(10, 0, 2);
    Quiet();
    EXPECT_TRUE(node_.Rows(10).empty());
    EXPECT_EQ(node_.PackFiles(), 0);
}

TEST_F(Reversal, AnsweredFromTheCurrentMessageThenHighestStepFirst) {
    Store(11, 5, {0, kFlow, kLink});
    RollBack(11, 5, 3);

    std::vector<Message> chan = Drain(kChannel);
    ASSERT_EQ(chan.size(), 1u);
    EXPECT_EQ(chan[0].head().iMsgClass, MSGCLASS_REVERSAL);
    EXPECT_EQ(chan[0].head().iEndflag, ENDFLAG_PARTIAL);
    EXPECT_EQ(chan[0].head().Proc_status, PROCSTAT_REVSENT);
    EXPECT_EQ(chan[0].head().iSrcMQ, iMBWORKREV);
    EXPECT_EQ(chan[0].field("STEP"), "rollback");  // the received message itself

    Message link = Take(kLink);
    ExpectReversal(link, 11, 3, 2);
    EXPECT_TRUE(Drain(kFlow).empty());  // step 2 waits for step 3's answer
    EXPECT_EQ(node_.RowOf(11, 2).state, STORE_REVERSING);
    EXPECT_EQ(node_.RowOf(11, 3).state, STORE_REVERSING);
    EXPECT_EQ(node_.RowOf(11, 3).saf, 2);
    EXPECT_EQ(node_.RowOf(11, 3).proc_begin, now_);
    EXPECT_EQ(node_.RowOf(11, 0).revflag, "1");  // the record that the channel was answered

    Answer(link, MSGCLASS_REVANSWER, 0);
    EXPECT_EQ(node_.RowOf(11, 3).state, STORE_ANSWERED);
    EXPECT_FALSE(node_.HasPackFile(11, 3));
    Message flow = Take(kFlow);
    ExpectReversal(flow, 11, 2, 2);

    Answer(flow, MSGCLASS_REVANSWER, 0);
    EXPECT_EQ(node_.RowOf(11, 2).state, STORE_ANSWERED);
    Quiet();
    EXPECT_EQ(node_.PackFiles(), 0);

    // The same good answer again changes nothing and sends nothing.
    Answer(flow, MSGCLASS_REVANSWER, 0);
    Quiet();
}

TEST_F(Reversal, AnsweredFromTheStoredFirstStep) {
    for (short cls : {MSGCLASS_ROLLBACK, MSGCLASS_UNDELIVERED}) {
        SCOPED_TRACE(cls);
        int trnid = 20 + cls;
        Store(trnid, 1, {kRoute, kFlow});
        RollBack(trnid, 1, 2, cls);
        std::vector<Message> chan = Drain(kChannel);
        ASSERT_EQ(chan.size(), 1u);
        EXPECT_EQ(chan[0].field("STEP"), "1");  // step 1's message, not the roll back
        EXPECT_EQ(chan[0].head().iEndflag, ENDFLAG_PARTIAL);
        EXPECT_EQ(chan[0].head().iMsgClass, MSGCLASS_REVERSAL);
        EXPECT_EQ(chan[0].head().iSaf_num, 2);
        Row one = node_.RowOf(trnid, 1);
        EXPECT_EQ(one.state, STORE_ANSWERED);
        EXPECT_EQ(one.status, PROCSTAT_RETURNED);
        EXPECT_EQ(one.revflag, "1");
        EXPECT_FALSE(node_.HasPackFile(trnid, 1));  // step 1 is never sent again
        Message flow = Take(kFlow);
        ExpectReversal(flow, trnid, 2, 2);
        Answer(flow, MSGCLASS_REVANSWER, 0);
        Quiet();
    }
}

TEST_F(Reversal, ASecondRollBackDoesNotAnswerTheChannelAgain) {
    for (short revmode : {1, 5}) {
        SCOPED_TRACE(revmode);
        int trnid = 30 + revmode;
        Store(trnid, revmode, {revmode == 5 ? short(0) : kRoute, kFlow});
        RollBack(trnid, revmode, 2);
        EXPECT_EQ(Drain(kChannel).size(), 1u);
        EXPECT_EQ(Drain(kFlow).size(), 1u);
        RollBack(trnid, revmode, 2, MSGCLASS_UNDELIVERED);  // e.g. the answer did not reach the device
        RollBack(trnid, revmode, 2);
        Quiet();
        EXPECT_NE(node_.Debug("rwtest.debug").find("可能其它渠道已经发起冲正"), std::string::npos);
    }
}

TEST_F(Reversal, FailedAnswersSpendTheSendsThenGiveUp) {
    Store(40, 1, {kRoute, kFlow, kLink}, 2);
    RollBack(40, 1, 3);
    Drain(kChannel);
    Message link = Take(kLink);
    ExpectReversal(link, 40, 3, 1);
    now_ += 7;
    SetClock(now_);
    Answer(link, MSGCLASS_REVANSWER, 200509);
    Message again = Take(kLink);
    ExpectReversal(again, 40, 3, 0);
    EXPECT_EQ(node_.RowOf(40, 3).saf, 0);
    EXPECT_EQ(node_.RowOf(40, 3).proc_begin, now_);
    // The answer's own count is not believed: the row has none left, so the step is given up with the
    // transaction's other open step.
    Message forged = again;
    reinterpret_cast<MSGHEAD *>(forged.buf.data())->iSaf_num = 9;
    Answer(forged, MSGCLASS_REVANSWER, 200509);
    Quiet();
    EXPECT_EQ(node_.RowOf(40, 3).state, STORE_REV_GIVENUP);
    EXPECT_EQ(node_.RowOf(40, 2).state, STORE_REV_GIVENUP);
    EXPECT_EQ(node_.PackFiles(), 0);
}

TEST_F(Reversal, StoreAndForward) {
    Step s;
    s.trnid = 50;
    s.step = 4;
    s.status = PROCSTAT_SAF;
    s.busiflag = BUSIFLAG_POST;
    s.dest = kPost;
    s.saf = 2;
    Handle(s);
    Quiet();  // stored, not sent: the route engine sent the first attempt

    // Not delivered with sends left: resent as stored, its class kept, one send less.
    now_ += 20;
    SetClock(now_);
    Load(s);
    reinterpret_cast<MSGHEAD *>(pgCommArea)->iMsgClass = MSGCLASS_SAFFAILED;
    reinterpret_cast<MSGHEAD *>(pgCommArea)->lCode = 200508;
    ZEVWorkMsgOne();
    Message post = Take(kPost);
    ASSERT_EQ(post.rc, 0);
    EXPECT_EQ(post.head().iMsgClass, MSGCLASS_STEP);
    EXPECT_EQ(post.head().Proc_status, PROCSTAT_SAF);
    EXPECT_EQ(post.head().iSaf_num, 1);
    EXPECT_EQ(post.head().Proc_begin, now_);
    EXPECT_EQ(post.head().iSrcMQ, iMBWORKREV);
    EXPECT_EQ(node_.RowOf(50, 4).saf, 1);

    // Delivered: done, the file goes.
    Answer(post, MSGCLASS_SAFSENT, 0);
    EXPECT_EQ(node_.RowOf(50, 4).state, STORE_SAF_DONE);
    EXPECT_FALSE(node_.HasPackFile(50, 4));

    // Another one that is never delivered: given up when the row has no send left.
    s.trnid = 51;
    s.saf = 1;
    Handle(s);
    Load(s);
    reinterpret_cast<MSGHEAD *>(pgCommArea)->iMsgClass = MSGCLASS_SAFFAILED;
    reinterpret_cast<MSGHEAD *>(pgCommArea)->lCode = 200508;
    ZEVWorkMsgOne();
    Message last = Take(kPost);
    ASSERT_EQ(last.rc, 0);
    EXPECT_EQ(last.head().iSaf_num, 0);
    Answer(last, MSGCLASS_SAFFAILED, 200508);
    EXPECT_EQ(node_.RowOf(51, 4).state, STORE_SAF_GIVENUP);
    EXPECT_FALSE(node_.HasPackFile(51, 4));
    Quiet();
}

TEST_F(Reversal, AMissingFileClosesTheStep) {
    Store(60, 5, {0, kFlow, kLink, kLink});
    RollBack(60, 5, 4);
    Drain(kChannel);
    Message four = Take(kLink);
    ExpectReversal(four, 60, 4, 2);
    ASSERT_EQ(unlink(node_.PackFile(60, 3).c_str()), 0);
    Answer(four, MSGCLASS_REVANSWER, 0);  // step 3 is next, but its file is gone
    Quiet();
    EXPECT_EQ(node_.RowOf(60, 4).state, STORE_ANSWERED);
    EXPECT_EQ(node_.RowOf(60, 3).state, STORE_REV_GIVENUP);
    EXPECT_EQ(node_.RowOf(60, 2).state, STORE_REV_GIVENUP);  // closed with it
    EXPECT_EQ(node_.PackFiles(), 0);
    EXPECT_EQ(FilePackSendRev(60, 3, STORE_REVERSING), -1);  // nothing open is sent
    Quiet();
}
