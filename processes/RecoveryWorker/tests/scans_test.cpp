// The time-out scans on a clock the test drives: due steps, resends at the redo interval, giving up,
// transaction slots past their time-out, and steps that came late for their reversal.
#include "rwnode.h"
#include "workint.h"

#include "kol.h"
#include "cxx/zevdb.hpp"
#include "zevplat.h"
#include "zevsys.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

using namespace rwtest;

namespace {

const TrnProcLog *Rec(int i) {
    return reinterpret_cast<const TrnProcLog *>(reinterpret_cast<const char *>(pgProcTab) + sizeof(TrnProcHead)) + i;
}

MSGHEAD *H() { return reinterpret_cast<MSGHEAD *>(pgCommArea); }

class Scans : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(InitTable());
        ASSERT_EQ(OpenDb(), 0);
    }
    void At(long t) { SetClock(t); }
    void Pass(long t) {
        At(t);
        ZEVWorkLogPass();
    }
    Node node_;
    zevtest::EnvVar revtime_{"ZEV_REV_TIME", "30"};
};

}  // namespace

TEST(RedoInterval, FromTheEnvironment) {
    struct {
        const char *value;
        short interval;
    } cases[] = {{nullptr, 30}, {"700", 30}, {"-5", 30}, {"600", 600}, {"0", 0}, {"45", 45}, {"4x", 30}, {"", 30}};
    for (const auto &c : cases) {
        zevtest::EnvVar v("ZEV_REV_TIME", c.value);
        EXPECT_EQ(WorkRevTime(), c.interval) << (c.value != nullptr ? c.value : "unset");
    }
}

TEST_F(Scans, AStepIsDueAfterItsTimeOutAndFiveSeconds) {
    At(100);
    Step s;
    s.trnid = 1;
    s.status = 7;
    Load(s);
    H()->iStepOverTime = 30;
    ASSERT_EQ(InsertProcMem(pgCommArea), 0);
    const TrnProcLog *r = Rec(pgProcTab->iFirstUsed);
    EXPECT_EQ(r->Proc_begin, 100);  // the time it was stored
    At(135);
    FindTimeOutProcToRev();
    EXPECT_EQ(r->Proc_status, 7);
    At(136);
    FindTimeOutProcToRev();
    EXPECT_EQ(r->Proc_status, PROCSTAT_DUE);
    EXPECT_TRUE(node_.Rows(1).empty());  // the mark alone moves nothing
}

TEST_F(Scans, StoreAndForwardIsResentAtTheRedoIntervalUntilGivenUp) {
    At(1000);
    Step s;
    s.trnid = 70;
    s.step = 2;
    s.status = PROCSTAT_SAF;
    s.busiflag = BUSIFLAG_POST;
    s.dest = kPost;
    s.saf = 2;
    Load(s);
    H()->AP_node = 0;  // no front node chose a node: the step is still this node's
    ASSERT_EQ(InsertProcMem(pgCommArea), 0);
    {
        // A row of another node (sharing the database) is never this node's to send.
        zevdb::Connection c;
        ASSERT_EQ(c.Open("zevdb"), 0);
        ASSERT_EQ(c.ExecScript("INSERT INTO M07_Trn_Proc_Log SELECT 71, SBANKNO, 2, CREVFLAG, ICOMMQ, DEV_PORT, DEV_TYPE, "
                               "BACK_PORT, IBEGIN_MQ_ID, BUSINUM, ATRNCODE, AEXTCODE, LBEGINTIME, ITRNOVERTIME, "
                               "ISTORESTATE, ITRNREVMODE, PROC_STEP, PROC_BEGIN, ISTEPOVERTIME, IPROCCHANNEL, ISAF_NUM, "
                               "ISTEPREVMODE, PROC_STATUS, SLSTOREPOSI FROM M07_Trn_Proc_Log WHERE LTRNID = 70"),
                  0);
        ASSERT_EQ(c.Commit(), 0);
    }

    Pass(1030);
    EXPECT_TRUE(Drain(kPost).empty());
    Pass(1031);
    std::vector<Message> sent = Drain(kPost);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].head().lTrnid, 70);
    EXPECT_EQ(sent[0].head().iSaf_num, 1);
    EXPECT_EQ(sent[0].head().iMsgClass, MSGCLASS_STEP);
    EXPECT_EQ(node_.RowOf(70, 2).saf, 1);
    EXPECT_EQ(node_.RowOf(70, 2).proc_begin, 1031);
    Pass(1061);
    EXPECT_TRUE(Drain(kPost).empty());
    Pass(1062);
    ASSERT_EQ(Drain(kPost).size(), 1u);
    EXPECT_EQ(node_.RowOf(70, 2).saf, 0);
    Pass(1092);
    EXPECT_EQ(node_.RowOf(70, 2).state, STORE_SAF_OPEN);  // the last send's answer has its interval
    Pass(1093);
    EXPECT_TRUE(Drain(kPost).empty());
    EXPECT_EQ(node_.RowOf(70, 2).state, STORE_SAF_GIVENUP);
    EXPECT_FALSE(node_.HasPackFile(70, 2));
    EXPECT_EQ(node_.RowOf(71, 2).state, STORE_SAF_OPEN);
    EXPECT_EQ(node_.RowOf(71, 2).saf, 2);
}

TEST_F(Scans, ReversalsAreResentHighestStepFirst) {
    At(2000);
    Step s;
    s.trnid = 80;
    s.revmode = 5;
    for (short step : {2, 3}) {
        s.step = step;
        s.dest = step == 2 ? kFlow : kLink;
        Handle(s);
    }
    Step rb = s;
    rb.cls = MSGCLASS_ROLLBACK;
    rb.body = "";
    Handle(rb);
    Drain(kChannel);
    ASSERT_EQ(Drain(kLink).size(), 1u);  // step 3; step 2 has Proc_begin 0 but waits for it
    Pass(2031);
    std::vector<Message> link = Drain(kLink);
    ASSERT_EQ(link.size(), 1u);
    EXPECT_EQ(link[0].head().Proc_step, 3);
    EXPECT_EQ(link[0].head().iSaf_num, 1);
    EXPECT_TRUE(Drain(kFlow).empty());
    Pass(2062);
    ASSERT_EQ(Drain(kLink).size(), 1u);
    EXPECT_EQ(node_.RowOf(80, 3).saf, 0);
    // Step 3's sends are spent: given up after its interval. Step 2 has its own sends: it goes now,
    // and is resent at its interval until its sends are spent too.
    Pass(2093);
    EXPECT_TRUE(Drain(kLink).empty());
    EXPECT_EQ(node_.RowOf(80, 3).state, STORE_REV_GIVENUP);
    std::vector<Message> flow = Drain(kFlow);
    ASSERT_EQ(flow.size(), 1u);
    EXPECT_EQ(flow[0].head().Proc_step, 2);
    EXPECT_EQ(flow[0].head().iSaf_num, 2);
    Pass(2124);
    Pass(2155);
    EXPECT_EQ(Drain(kFlow).size(), 2u);
    Pass(2186);
    EXPECT_TRUE(Drain(kFlow).empty());
    EXPECT_EQ(node_.RowOf(80, 2).state, STORE_REV_GIVENUP);
    EXPECT_EQ(node_.PackFiles(), 0);
}

TEST_F(Scans, TransactionSlotsPastTheirTimeOut) {
    const long t = 1700000000;
    struct {
        int trnid;
        short revmode;
    } trns[] = {{90, 0}, {91, 1}};
    for (const auto &c : trns) {
        Load(Step{});
        H()->lTrnid = c.trnid;
        H()->Proc_step = 1;
        H()->iTrnRevmode = c.revmode;
        H()->lBegintime = t;
        H()->iTrnOverTime = 30;
        ASSERT_EQ(ZEVTrnBegin(), 0);
    }
    Drain(iMBWORKREV);
    // A slot in use without a saved message (its begin could not save it) is only cleared.
    ZEVTrnLog *bare = reinterpret_cast<ZEVTrnLog *>(ptrTrnStart) + 500;
    bare->iFlagUsed = 1;
    bare->lTrnid = 92;
    bare->lBegintime = t;
    bare->iTrn_ovtm = 30;
    bare->iPackPosi = 0;

    At(t + 35);
    FindTimeOutTrnlog();
    EXPECT_TRUE(Drain(kRoute).empty());
    EXPECT_EQ(bare->iFlagUsed, 1);
    At(t + 36);
    FindTimeOutTrnlog();
    std::vector<Message> route = Drain(kRoute);
    ASSERT_EQ(route.size(), 1u);
    EXPECT_EQ(route[0].head().lTrnid, 90);
    EXPECT_EQ(route[0].head().iMsgClass, MSGCLASS_ROLLBACK);
    EXPECT_EQ(route[0].head().iSrcMQ, iMBWORKREV);
    EXPECT_EQ(route[0].head().iDestMQ, kRoute);
    EXPECT_EQ(bare->iFlagUsed, 0);
    EXPECT_EQ(reinterpret_cast<ZEVTrnLog *>(ptrTrnStart)[0].iFlagUsed, 1);  // the route engine frees it

    // A reversible transaction gets 1200 seconds more.
    At(t + 30 + 1200);
    FindTimeOutTrnlog();
    route = Drain(kRoute);
    ASSERT_EQ(route.size(), 1u);
    EXPECT_EQ(route[0].head().lTrnid, 90);  // sent again at every pass until rolled back
    At(t + 30 + 1201);
    FindTimeOutTrnlog();
    EXPECT_EQ(Drain(kRoute).size(), 2u);
    EXPECT_TRUE(Drain(kChannel).empty());
}

// A step whose copy reached the table after its transaction's roll back had moved it (another message
// process had the copy in hand) is moved at once, while the roll back's end mark is kept; one that
// comes later than that (the end mark has served its time) is moved by the scan once it is due.
TEST_F(Scans, AStepThatCameLateForItsReversalIsMovedAndSent) {
    struct {
        int trnid;
        long arrives;  // seconds after the roll back
    } cases[] = {{95, 1}, {96, 200}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.trnid);
        const long t = 3000 + 1000 * (c.trnid - 95);
        At(t);
        Step s;
        s.trnid = c.trnid;
        s.revmode = 5;
        s.step = 2;
        Handle(s);
        Step rb = s;
        rb.cls = MSGCLASS_ROLLBACK;
        rb.step = 3;
        rb.body = "";
        Handle(rb);  // step 3's copy has not been stored yet (another message process has it)
        Drain(kChannel);
        Message two = Take(kFlow);
        ASSERT_EQ(two.rc, 0);
        Pass(t + c.arrives - 1);
        const long late = t + c.arrives;
        At(late);
        s.step = 3;
        s.dest = kLink;
        Handle(s);
        if (c.arrives < 120) {
            // Moved and, the highest step now, sent at once.
            EXPECT_EQ(node_.RowOf(c.trnid, 3).state, STORE_REVERSING);
            std::vector<Message> link = Drain(kLink);
            ASSERT_EQ(link.size(), 1u);
            EXPECT_EQ(link[0].head().Proc_step, 3);
            EXPECT_EQ(link[0].head().iMsgClass, MSGCLASS_REVERSAL);
            continue;
        }
        EXPECT_EQ(node_.RowOf(c.trnid, 3).state, -1);  // in memory, after the move
        Pass(late + 10 + 5);                             // not yet past its step time-out
        EXPECT_EQ(node_.RowOf(c.trnid, 3).state, -1);
        Pass(late + 10 + 6);
        EXPECT_EQ(node_.RowOf(c.trnid, 3).state, STORE_REVERSING);
        EXPECT_EQ(node_.RowOf(c.trnid, 3).proc_begin, late + 16);
        auto mine = [&] {  // the other case's reversals are resent meanwhile
            std::vector<Message> all = Drain(kLink), out;
            for (Message &g : all)
                if (g.head().lTrnid == c.trnid) out.push_back(std::move(g));
            return out;
        };
        EXPECT_TRUE(mine().empty());
        Pass(late + 16 + 31);
        std::vector<Message> link = mine();
        ASSERT_EQ(link.size(), 1u);
        EXPECT_EQ(link[0].head().Proc_step, 3);
        EXPECT_EQ(link[0].head().iMsgClass, MSGCLASS_REVERSAL);
    }
}

// A step whose copy another message process stored after the transaction's class 70 was handled is
// dropped: it is never left in the table for good.
TEST_F(Scans, AStepThatCameAfterItsTransactionFinishedIsDropped) {
    At(5000);
    Step s;
    s.trnid = 97;
    Handle(s);
    Step fin = s;
    fin.cls = MSGCLASS_FINISHED;
    fin.body = "";
    Handle(fin);
    s.step = 3;
    Handle(s);  // late
    int stored = 0;
    const TrnProcLog *recs =
        reinterpret_cast<const TrnProcLog *>(reinterpret_cast<const char *>(pgProcTab) + sizeof(TrnProcHead));
    for (int i = pgProcTab->iFirstUsed; i != MAXTRNPROCLOG; i = recs[i].iNextPosi)
        if (recs[i].lStorePosi != 0) ++stored;
    EXPECT_EQ(stored, 0);
    EXPECT_NE(node_.Debug("rwtest.debug").find("交易[97]已结束(70), 迟到的步骤[3]副本不再保存"), std::string::npos);
    EXPECT_TRUE(node_.Rows(97).empty());
}

// The start finishes what a kill left between a file and its row: the temporary file of a process
// that is gone goes (one of a live process stays), a file without its row gets it, the file of a
// closed row goes, and an open row whose file is gone is given up, its reversal going on with the
// next step; a claimed answer is written to the channel.
TEST_F(Scans, TheStartMakesFilesAndRowsAgree) {
    At(6000);
    // Rows: a reversal of 110 (steps 2, 3) whose step 3 lost its file; a delivered store-and-forward
    // step 111 whose file stayed; a claimed answer of 113.
    Step s;
    s.trnid = 110;
    s.revmode = 5;
    for (short step : {2, 3}) {
        s.step = step;
        Handle(s);
    }
    Step rb = s;
    rb.cls = MSGCLASS_ROLLBACK;
    Handle(rb);
    Drain(kChannel);
    ASSERT_EQ(Drain(kFlow).size(), 1u);  // step 3's reversal
    ASSERT_EQ(unlink(node_.PackFile(110, 3).c_str()), 0);
    Step saf;
    saf.trnid = 111;
    saf.step = 4;
    saf.status = PROCSTAT_SAF;
    saf.busiflag = BUSIFLAG_POST;
    saf.dest = kPost;
    Handle(saf);
    Load(saf);
    std::string copy(pgCommArea, static_cast<size_t>(ZevMsgLen(pgCommArea)));
    H()->iMsgClass = MSGCLASS_SAFSENT;
    ZEVWorkMsgOne();
    ASSERT_FALSE(node_.HasPackFile(111, 4));
    zevtest::WriteFile(node_.PackFile(111, 4), copy);
    // Files without rows: a store-and-forward step 112 and the claimed answer of 113 (a claim cut between
    // its file and its row). Temporary files: of a process that is gone, and of this one.
    saf.trnid = 112;
    Load(saf);
    zevtest::WriteFile(node_.PackFile(112, 4), std::string(pgCommArea, static_cast<size_t>(ZevMsgLen(pgCommArea))));
    Step answer;
    answer.trnid = 113;
    answer.step = 3;
    answer.cls = MSGCLASS_REVERSAL;
    Load(answer);
    H()->iEndflag = ENDFLAG_PARTIAL;
    zevtest::WriteFile(node_.PackFile(113, 0), std::string(pgCommArea, static_cast<size_t>(ZevMsgLen(pgCommArea))));
    pid_t gone = zevtest::Spawn([] { return 0; });
    zevtest::WaitChild(gone);
    std::string dead = node_.PackFile(114, 2) + "." + std::to_string(gone) + ".tmp";
    std::string live = node_.PackFile(114, 2) + "." + std::to_string(getpid()) + ".tmp";
    zevtest::WriteFile(dead, "half");
    zevtest::WriteFile(live, "half");

    At(6100);
    worklog::Reconcile();
    EXPECT_FALSE(zevtest::FileExists(dead));
    EXPECT_TRUE(zevtest::FileExists(live));
    unlink(live.c_str());
    EXPECT_EQ(node_.RowOf(110, 3).state, STORE_REV_GIVENUP);
    EXPECT_NE(node_.Debug("rwtest.debug").find("步骤[110.3]现场文件不存在, 放弃"), std::string::npos);
    std::vector<Message> flow = Drain(kFlow);  // step 2's reversal goes on
    ASSERT_EQ(flow.size(), 1u);
    EXPECT_EQ(flow[0].head().Proc_step, 2);
    EXPECT_FALSE(node_.HasPackFile(111, 4));
    EXPECT_EQ(node_.RowOf(111, 4).state, STORE_SAF_DONE);
    EXPECT_EQ(node_.RowOf(112, 4).state, STORE_SAF_OPEN);
    EXPECT_TRUE(node_.HasPackFile(112, 4));
    Row claimed = node_.RowOf(113, 0);
    EXPECT_EQ(claimed.state, STORE_ANSWERED);
    EXPECT_EQ(claimed.revflag, "1");
    std::vector<Message> chan = Drain(kChannel);
    ASSERT_EQ(chan.size(), 1u);
    EXPECT_EQ(chan[0].head().lTrnid, 113);
    EXPECT_FALSE(node_.HasPackFile(113, 0));
}
