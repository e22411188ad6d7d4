// Reversal and store-and-forward on real mailboxes and a real database, one message process in this
// process: what is written where, the rows' states and the pack-log files after each message.
#include "rwnode.h"

#include "kol.h"
#include "zevplat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>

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

// Stored steps of the transaction in the step table.
int StoredSteps(int trnid) {
    const TrnProcLog *recs =
        reinterpret_cast<const TrnProcLog *>(reinterpret_cast<const char *>(pgProcTab) + sizeof(TrnProcHead));
    int n = 0;
    for (int i = pgProcTab->iFirstUsed; i != MAXTRNPROCLOG; i = recs[i].iNextPosi)
        if (recs[i].lTrnid == trnid && recs[i].lStorePosi != 0) ++n;
    return n;
}

int Count(const std::string &text, const std::string &what) {
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

std::string Field(const Message &g, const char *name) {
    char out[256] = {};
    FmlGetN(name, out, sizeof out, g.buf.data());
    return out;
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

// Without a reversal mode nothing is sent; the stored reversible step leaves the table as a row that
// says it stands unreversed (the opening request has no row of its own), with an error line. A second
// roll back changes nothing.
TEST_F(Reversal, WithoutReversalModeNothingIsSentAndTheStepIsRecordedAsNotReversed) {
    Store(10, 0, {kRoute, kFlow});
    for (int round = 0; round < 2; ++round) {
        RollBack(10, 0, 2);
        Quiet();
        std::vector<Row> rows = node_.Rows(10);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].step, 2);
        EXPECT_EQ(rows[0].state, STORE_NOT_REVERSED);
        EXPECT_EQ(StoredSteps(10), 0);
        EXPECT_EQ(node_.PackFiles(), 0);
    }
    EXPECT_EQ(Count(node_.Debug("rwtest.debug"), "交易[10]无冲正模式, 步骤[2]回滚而未冲正"), 1);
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
    // The answer's own count is not believed: the row has none left, so the step is given up (an error
    // line, state 12). Step 2 has sends of its own: its reversal goes out now.
    Message forged = again;
    reinterpret_cast<MSGHEAD *>(forged.buf.data())->iSaf_num = 9;
    Answer(forged, MSGCLASS_REVANSWER, 200509);
    EXPECT_EQ(node_.RowOf(40, 3).state, STORE_REV_GIVENUP);
    EXPECT_NE(node_.Debug("rwtest.debug").find("步骤[40.3]重发次数已用完, 放弃, 记录状态[12]"), std::string::npos);
    Message flow = Take(kFlow);
    ExpectReversal(flow, 40, 2, 1);
    Answer(flow, MSGCLASS_REVANSWER, 0);
    Quiet();
    EXPECT_EQ(node_.RowOf(40, 2).state, STORE_ANSWERED);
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

TEST_F(Reversal, AMissingFileGivesUpItsStepOnly) {
    Store(60, 5, {0, kFlow, kLink, kLink});
    RollBack(60, 5, 4);
    Drain(kChannel);
    Message four = Take(kLink);
    ExpectReversal(four, 60, 4, 2);
    ASSERT_EQ(unlink(node_.PackFile(60, 3).c_str()), 0);
    Answer(four, MSGCLASS_REVANSWER, 0);  // step 3 is next, but its file is gone
    EXPECT_EQ(node_.RowOf(60, 4).state, STORE_ANSWERED);
    EXPECT_EQ(node_.RowOf(60, 3).state, STORE_REV_GIVENUP);
    EXPECT_NE(node_.Debug("rwtest.debug").find("步骤[60.3]现场文件不存在, 放弃"), std::string::npos);
    Message two = Take(kFlow);  // step 2 is reversed all the same
    ExpectReversal(two, 60, 2, 2);
    Answer(two, MSGCLASS_REVANSWER, 0);
    Quiet();
    EXPECT_EQ(node_.RowOf(60, 2).state, STORE_ANSWERED);
    EXPECT_EQ(node_.PackFiles(), 0);
    EXPECT_EQ(FilePackSendRev(60, 3, STORE_REVERSING), -1);  // nothing open is sent
    Quiet();
}

// A delivery reported (class 92) before the step's copy made its row, when the link answered quicker
// than the work log stored the copy, is kept as the step's row: the copy then finds the step
// delivered, and no scan sends it again.
TEST_F(Reversal, ADeliveryReportedBeforeItsCopyIsKept) {
    Step s;
    s.trnid = 52;
    s.step = 4;
    s.status = PROCSTAT_SAF;
    s.busiflag = BUSIFLAG_POST;
    s.dest = kPost;
    s.saf = 2;
    Load(s);
    reinterpret_cast<MSGHEAD *>(pgCommArea)->iMsgClass = MSGCLASS_SAFSENT;
    ZEVWorkMsgOne();
    EXPECT_EQ(node_.RowOf(52, 4).state, STORE_SAF_DONE);
    Handle(s);  // the copy
    std::vector<Row> rows = node_.Rows(52);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].state, STORE_SAF_DONE);
    EXPECT_EQ(rows[0].status, PROCSTAT_SAF);
    EXPECT_EQ(node_.PackFiles(), 0);
    for (int pass = 1; pass <= 3; ++pass) {
        now_ += 40;
        SetClock(now_);
        ZEVWorkLogPass();
    }
    Quiet();
}

// The answer to the channel goes out with the selection values the channel waits on (a front server
// reads its answer by type = lTrnid), which the request's head keeps, also when the roll back was
// read with none (the time-out scan writes its notice with zeros).
TEST_F(Reversal, TheChannelsAnswerCarriesTheSelectionValuesOfItsRequest) {
    for (short revmode : {1, 5}) {
        SCOPED_TRACE(revmode);
        const int trnid = 80 + revmode;
        auto selected = [trnid] {
            MSGHEAD *h = reinterpret_cast<MSGHEAD *>(pgCommArea);
            h->ilPri = 3;
            h->ilClass = 4;
            h->ilType = trnid;
        };
        Step s;
        s.trnid = trnid;
        s.revmode = revmode;
        for (short step : {1, 2}) {
            if (step == 1 && revmode == 5) continue;
            s.step = step;
            s.dest = step == 1 ? kRoute : kFlow;
            Load(s);
            selected();
            ZEVWorkMsgOne();
        }
        s.cls = MSGCLASS_ROLLBACK;
        Load(s);
        selected();
        igPri = igClass = 0;
        igType = 0;
        ZEVWorkMsgOne();
        ASSERT_EQ(ZEVMBattach(kChannel), 0);
        std::vector<char> buf(iMSGBUFSIZE);
        int len = iMAXMSGLEN, type = trnid;
        short src = 0, pri = 3, cls = 4;
        EXPECT_EQ(ZEVMBreadnw(buf.data(), &len, &src, &pri, &cls, &type, 0), 0);
        ZEVMBdetach();
        EXPECT_EQ(reinterpret_cast<MSGHEAD *>(buf.data())->iMsgClass, MSGCLASS_REVERSAL);
        Message flow = Take(kFlow);
        Answer(flow, MSGCLASS_REVANSWER, 0);
        Quiet();
    }
}

// The opening request (step 1) is the channel's answer, never a reversal. A roll back that another
// message process overtook while it was storing step 1 waits for it and answers from it; a copy of
// step 1 that comes after the roll back (too late for the answer) is dropped, never sent to the
// route queue as a reversal.
TEST_F(Reversal, TheOpeningRequestIsNeverReversed) {
    // Stored by another process 200 ms after the roll back came: the answer is made from it.
    Store(90, 1, {0, kFlow});
    pid_t other = zevtest::Spawn([] {
        usleep(200000);
        Store(90, 1, {kRoute});
        return 0;
    });
    RollBack(90, 1, 2);
    EXPECT_EQ(zevtest::WaitChild(other), 0);
    std::vector<Message> chan = Drain(kChannel);
    ASSERT_EQ(chan.size(), 1u);
    EXPECT_EQ(Field(chan[0], "STEP"), "1");
    EXPECT_EQ(node_.RowOf(90, 1).revflag, "1");
    Answer(Take(kFlow), MSGCLASS_REVANSWER, 0);

    // Stored after the roll back was handled: the answer was made from the roll back itself.
    Store(91, 1, {0, kFlow});
    RollBack(91, 1, 2);
    ASSERT_EQ(Drain(kChannel).size(), 1u);
    EXPECT_EQ(node_.RowOf(91, 0).revflag, "1");
    Message flow = Take(kFlow);
    ExpectReversal(flow, 91, 2, 2);
    Store(91, 1, {kRoute});
    EXPECT_EQ(StoredSteps(91), 0);
    EXPECT_EQ(node_.RowOf(91, 1).state, -1);
    Answer(flow, MSGCLASS_REVANSWER, 0);
    Quiet();  // nothing to the route queue
    EXPECT_EQ(node_.PackFiles(), 0);
}
