// The transaction step engine on a real platform segment and real mailboxes.
#include "trnnode.h"

#include "zevplat.h"
#include "zevtest.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/sem.h>

#include <atomic>
#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace trntest;

namespace {

using SwitchDealFn = int (*)(char *);

// The sample route plug-in, loaded the way RouteEngine loads its plug-in.
struct RoutePlugin {
    void *handle = nullptr;
    SwitchDealFn deal = nullptr;
    RoutePlugin() {
        handle = dlopen(zevtest::BuildPath("lib/libroute990.so").c_str(), RTLD_NOW);
        if (handle != nullptr) deal = reinterpret_cast<SwitchDealFn>(dlsym(handle, "SwitchDeal"));
    }
    ~RoutePlugin() {
        if (handle != nullptr) dlclose(handle);
    }
};

// The route engine's part between two steps: an accepted answer is marked and handed on.
int Answer(RoutePlugin &route, const Message &step, bool merge,
           const std::vector<std::pair<const char *, const char *>> &fields) {
    Load(step);
    for (const auto &f : fields) FmlSet(const_cast<char *>(f.first), const_cast<char *>(f.second), pgCommArea);
    MSGHEAD *h = Head();
    h->iMsgClass = MSGCLASS_REQUEST;
    h->iDestMQ = kRoute;
    h->iSrcMQ = step.head().iDestMQ;
    if (merge && ZEVFmlUnion(pgCommArea) != 0) return -99;
    h->cBusiFlag = BUSIFLAG_NEWREQ;
    return route.deal(pgCommArea);
}

TEST(StepEngine, MainRoadThroughTheRoutePlugin) {
    Node node;
    RoutePlugin route;
    ASSERT_NE(route.deal, nullptr) << dlerror();

    NewRequest(4711, "LINK01");
    ASSERT_EQ(route.deal(pgCommArea), 0);
    int slot = Head()->iTrnBlockId;
    EXPECT_EQ(slot, 0);
    EXPECT_EQ(Slot(slot)->iFlagUsed, 1);
    EXPECT_EQ(Slot(slot)->lTrnid, 4711);
    EXPECT_NE(Slot(slot)->iPackPosi, 0u);

    // The business step went to the flow mailbox, after its copy to the work log.
    Message busi = Take(kFlow);
    ASSERT_EQ(busi.rc, 0);
    const MSGHEAD &b = busi.head();
    EXPECT_EQ(b.iMsgClass, MSGCLASS_STEP);
    EXPECT_EQ(b.Proc_step, 2);
    EXPECT_EQ(b.cBusiFlag, BUSIFLAG_BUSINESS);
    EXPECT_EQ(b.iSaf_num, 3);
    EXPECT_EQ(b.iSrcMQ, kRoute);
    EXPECT_EQ(b.iDestMQ, kFlow);
    EXPECT_EQ(b.iProcChannel, kFlow);
    EXPECT_EQ(b.iStepRevmode, 1);
    EXPECT_EQ(b.iSwitch_num, 1);
    EXPECT_EQ(b.iTrn_status, 0);
    EXPECT_EQ(b.iTrnBlockId, slot);
    EXPECT_EQ(busi.field("AMT"), "100.00");

    // The flow answers with the whole message; the route engine takes it as it is.
    ASSERT_EQ(Answer(route, busi, false, {{"sZevRespCode", "000"}, {"FLOWOUT", "xyz"}}), 0);
    Message link = Take(kLink);
    ASSERT_EQ(link.rc, 0);
    const MSGHEAD &l = link.head();
    EXPECT_EQ(l.iMsgClass, MSGCLASS_STEP);
    EXPECT_EQ(l.Proc_step, 3);
    EXPECT_EQ(l.cBusiFlag, BUSIFLAG_LINK);
    EXPECT_EQ(l.iSaf_num, 3);
    EXPECT_EQ(l.iSrcMQ, kRoute);
    EXPECT_EQ(l.iDestMQ, kLink);
    EXPECT_EQ(link.field("FLOWOUT"), "xyz");

    // The host answers with its own fields only; they are merged into the saved context.
    ASSERT_EQ(Answer(route, link, true, {{"HOSTREF", "abc"}, {"AMT", "99.00"}}), 0);
    Message ans = Take(kChannel);
    ASSERT_EQ(ans.rc, 0);
    const MSGHEAD &a = ans.head();
    EXPECT_EQ(a.iEndflag, ENDFLAG_FINAL);
    EXPECT_EQ(a.iSrcMQ, kRoute);
    EXPECT_EQ(a.iDestMQ, kChannel);
    EXPECT_EQ(a.cBusiFlag, BUSIFLAG_POST);
    EXPECT_EQ(a.Proc_step, 4);
    EXPECT_EQ(ans.field("FLOWOUT"), "xyz");
    EXPECT_EQ(ans.field("HOSTREF"), "abc");
    EXPECT_EQ(ans.field("AMT"), "99.00");
    EXPECT_EQ(ans.field("sZevRespCode"), "000");

    // The work log saw the opening message, the business step before it went, the link step after.
    std::vector<Message> log = Drain(iMBWORKREV);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].head().cBusiFlag, BUSIFLAG_BEGIN);
    EXPECT_EQ(log[0].head().Proc_step, 1);
    EXPECT_EQ(log[0].head().iMsgClass, MSGCLASS_REQUEST);
    EXPECT_EQ(log[0].head().iTrn_status, 0);
    EXPECT_EQ(log[1].head().cBusiFlag, BUSIFLAG_BUSINESS);
    EXPECT_EQ(log[1].head().Proc_step, 2);
    EXPECT_EQ(log[2].head().cBusiFlag, BUSIFLAG_LINK);
    EXPECT_EQ(log[2].head().Proc_step, 3);

    EXPECT_EQ(Slot(slot)->iFlagUsed, 0);
    EXPECT_EQ(Slot(slot)->iPackPosi, 0u);
    EXPECT_TRUE(PackWhole());
    EXPECT_TRUE(Drain(kFlow).empty());
}

// Opens a transaction (reversal mode 0: nothing goes to the work log).
int Begin(int trnid) {
    NewRequest(trnid, "BUSI01", 0);
    return ZEVTrnBegin();
}

TEST(StepEngine, PostTable) {
    struct Case {
        short dest, postnum, endflag;
        short to;             // where the step or answer goes (0: nowhere)
        short saf_there;      // its iSaf_num
        short endflag_there;  // its iEndflag
        int workrev;          // copies to mailbox 11 (with iSaf_num postnum - 1)
        bool open_after;
    } cases[] = {
        {kPost, 3, 0, kPost, 3, 0, 1, true},      {kPost, 1, 0, kPost, 1, 0, 0, true},
        {0, 0, 1, kChannel, 0, 1, 0, false},      {1, 0, 1, 0, 0, 0, 0, false},
        {kPost, 0, 1, kChannel, 0, 2, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("dest " + std::to_string(c.dest) + " post " + std::to_string(c.postnum) + " end " +
                     std::to_string(c.endflag));
        Node node;
        ASSERT_EQ(Begin(100), 0);
        int slot = Head()->iTrnBlockId;
        EXPECT_EQ(ZEVTrnPOST(c.dest, c.postnum, c.endflag, 7), 0);
        EXPECT_EQ(Head()->iEndflag, c.endflag == 0 ? 0 : (c.dest == 0 ? 1 : (c.dest == 1 ? c.endflag : 0)));
        EXPECT_EQ(Head()->Proc_status, 0);  // the mark stays with the post step
        if (c.to != 0) {
            Message g = Take(c.to);
            ASSERT_EQ(g.rc, 0);
            EXPECT_EQ(g.head().iSaf_num, c.saf_there);
            EXPECT_EQ(g.head().iEndflag, c.endflag_there);
            EXPECT_EQ(g.head().cBusiFlag, BUSIFLAG_POST);
            EXPECT_EQ(g.head().iSwitch_num, 7);
            EXPECT_EQ(g.head().iStepOverTime, 5);
            EXPECT_EQ(g.head().Proc_step, 2);
            // A post step is marked for the work log as a store-and-forward step; an answer is not.
            EXPECT_EQ(g.head().Proc_status, c.endflag == 0 ? 9 : 0);
        }
        std::vector<Message> log = Drain(iMBWORKREV);
        ASSERT_EQ(static_cast<int>(log.size()), c.workrev);
        if (c.workrev > 0) {
            EXPECT_EQ(log[0].head().iSaf_num, c.postnum - 1);
            EXPECT_EQ(log[0].head().Proc_status, 9);
        }
        EXPECT_EQ(Slot(slot)->iFlagUsed == 1, c.open_after);
        for (short mb : {kPost, kChannel}) EXPECT_TRUE(Drain(mb).empty());
    }
}

TEST(StepEngine, ResendCountTable) {
    struct {
        const char *rev_num;  // nullptr: unset
        short at_begin, at_step;
    } cases[] = {{nullptr, 0, 3}, {"9", 9, 3}, {"4", 4, 4}, {"1", 1, 1}, {"5", 5, 5}, {"0", 0, 3}, {"x", 0, 3}};
    Node node;
    int trnid = 1;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rev_num != nullptr ? c.rev_num : "unset");
        if (c.rev_num != nullptr)
            setenv("ZEV_REV_NUM", c.rev_num, 1);
        else
            unsetenv("ZEV_REV_NUM");
        ASSERT_EQ(Begin(trnid++), 0);
        EXPECT_EQ(Head()->iSaf_num, c.at_begin);
        ASSERT_EQ(ZEVTrnBusi(kFlow, 10, 1, 1), 0);
        EXPECT_EQ(Head()->iSaf_num, c.at_step);
        ASSERT_EQ(ZEVTrnBusi(kFlow, 10, 0, 1), 0);
        EXPECT_EQ(Head()->iSaf_num, 0);
        ZEVTrnPOST(1, 0, 1, 9);
    }
}

TEST(StepEngine, FailedWrites) {
    // Mailbox 11 takes two messages; then it is full and every copy to it fails.
    Node node(2);
    for (int i = 0; i < 2; ++i) {
        std::string junk(iMSGHEADLEN, 'j');
        ASSERT_EQ(ZEVMBwrite(junk.data(), iMSGHEADLEN, iMBWORKREV, 0, 0, 0), 0);
    }

    // A reversible business or link step whose copy to the work log fails is not sent: a host never
    // has a step that the work log cannot reverse.
    ASSERT_EQ(Begin(1), 0);
    EXPECT_EQ(ZEVTrnBusi(kFlow, 10, 1, 1), -1);
    EXPECT_EQ(Take(kFlow).rc, WYN_TIMEOUT);
    EXPECT_EQ(ZEVTrnLink(kLink, 10, 1, 2), -1);
    EXPECT_EQ(Take(kLink).rc, WYN_TIMEOUT);

    // A step to a mailbox that does not exist fails; nothing is undone.
    EXPECT_EQ(ZEVTrnBusi(4444, 10, 0, 1), -1);
    EXPECT_EQ(ZEVTrnLink(4444, 10, 0, 2), -1);

    // A post step whose first write fails goes on: the copy with the remaining attempts still counts,
    // here it fails too (-1); with one attempt the step is neither sent nor kept for resending (-1).
    EXPECT_EQ(ZEVTrnPOST(4444, 1, 0, 3), -1);
    EXPECT_EQ(ZEVTrnPOST(4444, 3, 0, 3), -1);

    // An answer that cannot be written keeps the transaction open.
    int slot = Head()->iTrnBlockId;
    Head()->iBegin_MQ_id = 4444;
    EXPECT_EQ(ZEVTrnPOST(0, 0, 1, 4), -1);
    EXPECT_EQ(Slot(slot)->iFlagUsed, 1);

    // A roll back whose notice cannot be written leaves the slot alone.
    EXPECT_EQ(ZEVTrnRollBack(pgCommArea), -1);
    EXPECT_EQ(Slot(slot)->iFlagUsed, 1);

    // Room again in the work log: the copy goes, then the step.
    Drain(iMBWORKREV);
    EXPECT_EQ(ZEVTrnBusi(kFlow, 10, 1, 1), 0);
    EXPECT_EQ(Take(kFlow).rc, 0);
    EXPECT_EQ(ZEVTrnLink(kLink, 10, 1, 2), 0);
    EXPECT_EQ(Take(kLink).rc, 0);
    EXPECT_EQ(Drain(iMBWORKREV).size(), 2u);
    // A post step whose first write fails but whose copy keeps it for resending: 0.
    EXPECT_EQ(ZEVTrnPOST(4444, 3, 0, 3), 0);
    std::vector<Message> kept = Drain(iMBWORKREV);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].head().iSaf_num, 2);
    EXPECT_EQ(ZEVTrnRollBack(pgCommArea), 0);
    EXPECT_EQ(Slot(slot)->iFlagUsed, 0);
    EXPECT_TRUE(PackWhole());
}

// Once a transaction is not open - its slot freed or taken by another transaction, its final answer
// written, or no slot at all - no step, post step, answer, merge or roll-back notice goes out for it,
// and its head and the slot stay as they were.
TEST(StepEngine, NothingGoesOutForATransactionThatIsNotOpen) {
    struct Case {
        const char *what;
        void (*make)(MSGHEAD *h);  // from an open transaction past its first step, in slot 0
    } cases[] = {
        {"slot freed", [](MSGHEAD *h) { ASSERT_EQ(ZEVEndTran(reinterpret_cast<char *>(h)), 0); }},
        {"slot taken by another transaction", [](MSGHEAD *) { Slot(0)->lTrnid = 77; }},
        {"final answer written", [](MSGHEAD *) { Slot(0)->cAnswered = 1; }},
        {"slot outside the table", [](MSGHEAD *h) { h->iTrnBlockId = MAXTRNLOG; }},
    };
    using Call = int (*)();
    const std::pair<const char *, Call> calls[] = {
        {"business step", [] { return ZEVTrnBusi(kFlow, 10, 1, 2); }},
        {"link step", [] { return ZEVTrnLink(kLink, 10, 1, 2); }},
        {"post step", [] { return ZEVTrnPOST(kPost, 3, 0, 2); }},
        {"final answer", [] { return ZEVTrnPOST(0, 0, 1, 2); }},
        {"answer on the way", [] { return ZEVTrnPOST(kPost, 0, 1, 2); }},
        {"end without answer", [] { return ZEVTrnPOST(1, 0, 1, 2); }},
        {"merge", [] { return ZEVFmlUnion(pgCommArea); }},
        {"context save", [] { return ZEVTrnPackWrite(pgCommArea, 1); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Node node;
        ASSERT_EQ(Begin(41), 0);
        ASSERT_EQ(ZEVTrnBusi(kFlow, 10, 0, 1), 0);  // Proc_step 2
        Drain(kFlow);
        c.make(Head());
        const ZEVTrnLog slot = *Slot(0);
        const std::string head(pgCommArea, iMSGHEADLEN);
        for (const auto &[what, call] : calls) {
            SCOPED_TRACE(what);
            EXPECT_EQ(call(), -1);
            EXPECT_EQ(std::string(pgCommArea, iMSGHEADLEN), head);
        }
        EXPECT_EQ(ZEVTrnRollBack(pgCommArea), 0);  // logged and dropped
        EXPECT_EQ(ZEVTrnSlotCheck(pgCommArea, nullptr), -1);
        EXPECT_EQ(memcmp(Slot(0), &slot, sizeof slot), 0);
        for (short mb : {short{iMBWORKREV}, kFlow, kLink, kPost, kChannel}) EXPECT_TRUE(Drain(mb).empty()) << mb;
        EXPECT_NE(node.debug().find("ZEVTrnBusi: 交易槽位不属于本交易或交易已应答, 步骤不发送 [trnstep.cpp:"),
                  std::string::npos);
    }
}

// A begin the node refuses leaves the transaction without a slot: the sample route script answers it
// at once with "P20" and sends no step. Where the begin took a slot before it failed (its copy to the
// work log failed), the answer frees it.
TEST(StepEngine, ARefusedBeginIsAnsweredOnceAndSendsNothing) {
    struct Case {
        const char *what;
        bool all_slots_taken;  // else the work log is full
    } cases[] = {{"no free slot", true}, {"copy to the work log failed", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Node node(1);
        RoutePlugin route;
        ASSERT_NE(route.deal, nullptr) << dlerror();
        if (c.all_slots_taken) {
            for (int i = 0; i < MAXTRNLOG; ++i) {
                Slot(i)->iFlagUsed = 1;
                Slot(i)->lTrnid = 900000 + i;
            }
        } else {
            std::string junk(iMSGHEADLEN, 'j');
            ASSERT_EQ(ZEVMBwrite(junk.data(), iMSGHEADLEN, iMBWORKREV, 0, 0, 0), 0);
        }
        NewRequest(4712, "BUSI01");
        EXPECT_EQ(route.deal(pgCommArea), 0);
        std::vector<Message> answers = Drain(kChannel);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].head().iEndflag, ENDFLAG_FINAL);
        EXPECT_EQ(answers[0].head().lTrnid, 4712);
        EXPECT_EQ(answers[0].field("sZevRespCode"), "P20");
        EXPECT_TRUE(Drain(kFlow).empty());
        if (c.all_slots_taken) {
            for (int i = 0; i < MAXTRNLOG; ++i) ASSERT_EQ(Slot(i)->lTrnid, 900000 + i);
            EXPECT_TRUE(PackWhole());
        } else {
            EXPECT_EQ(Slot(0)->iFlagUsed, 0);
            EXPECT_TRUE(PackWhole());
            EXPECT_EQ(Drain(iMBWORKREV).size(), 1u);  // the junk only
        }
    }
}

// The final answer marks its slot before it is written. An engine that dies after the write and before
// the slot is freed leaves the mark: the transaction takes no merge and no roll back, and the slot can
// only be freed. A write that fails takes the mark back and leaves the transaction open.
TEST(StepEngine, AFinalAnswerClosesTheTransactionBeforeItIsWritten) {
    Node node;
    ASSERT_EQ(Begin(51), 0);
    ASSERT_EQ(ZEVTrnBusi(kFlow, 10, 0, 1), 0);
    Drain(kFlow);

    const short channel = Head()->iBegin_MQ_id;
    Head()->iBegin_MQ_id = 4444;
    EXPECT_EQ(ZEVTrnPOST(0, 0, 1, 2), -1);
    EXPECT_EQ(Slot(0)->cAnswered, 0);
    EXPECT_EQ(ZEVTrnSlotCheck(pgCommArea, nullptr), 0);
    Head()->iBegin_MQ_id = channel;
    Head()->Proc_step = 2;

    // The engine dies on its next lock after the write: the mark and its lock, then ZEVEndTran's.
    int code = zevtest::RunInChild([] {
        ZevFaultArm("semop", 3, EINVAL);
        ZEVTrnPOST(0, 0, 1, 2);
        return 0;
    });
    EXPECT_EQ(code, 1);
    Message answer = Take(kChannel);
    ASSERT_EQ(answer.rc, 0);
    EXPECT_EQ(answer.head().iEndflag, ENDFLAG_FINAL);
    EXPECT_EQ(Slot(0)->iFlagUsed, 1);
    EXPECT_EQ(Slot(0)->cAnswered, 1);
    EXPECT_EQ(semctl(pgShare->iTrnSemid, 0, GETVAL), 1);

    EXPECT_EQ(ZEVTrnSlotCheck(pgCommArea, nullptr), -1);
    EXPECT_EQ(ZEVFmlUnion(pgCommArea), -1);
    EXPECT_EQ(ZEVTrnRollBack(pgCommArea), 0);
    EXPECT_TRUE(Drain(iMBWORKREV).empty());
    EXPECT_EQ(ZEVTrnPOST(0, 0, 1, 2), -1);
    EXPECT_TRUE(Drain(kChannel).empty());
    EXPECT_NE(node.debug().find("交易[51]的最终应答已发出, 交易已结束"), std::string::npos);
    EXPECT_EQ(ZEVEndTran(pgCommArea), 0);
    EXPECT_EQ(Slot(0)->iFlagUsed, 0);
    EXPECT_EQ(Slot(0)->cAnswered, 0);
    EXPECT_TRUE(PackWhole());

    // The next transaction in the slot starts unmarked.
    ASSERT_EQ(Begin(52), 0);
    EXPECT_EQ(Slot(0)->cAnswered, 0);
    EXPECT_EQ(ZEVTrnSlotCheck(pgCommArea, nullptr), 0);
}

// An engine that dies between marking the final answer and writing it leaves the mark with nothing
// written; the message it read comes again (the answer's write would have handed it in), and the next
// engine takes the mark back and answers: a step answer through its saved context, a new request as
// a new one.
TEST(StepEngine, AnAnswerMarkedButNeverWrittenIsAnsweredWhenItsMessageComesAgain) {
    Node node;
    auto die_after_the_mark = [] {
        return zevtest::RunInChild([] {
            ZevFaultArm("semop", 2, EINVAL);  // the mark's unlock: the mark is made, nothing written
            ZEVTrnPOST(0, 0, 1, 2);
            return 0;
        });
    };

    ASSERT_EQ(Begin(53), 0);
    ASSERT_EQ(ZEVTrnBusi(kFlow, 10, 0, 1), 0);
    Drain(kFlow);
    Head()->Proc_step = 2;  // the business answer the engine read
    EXPECT_EQ(die_after_the_mark(), 1);
    EXPECT_TRUE(Drain(kChannel).empty());
    EXPECT_EQ(Slot(0)->cAnswered, 1);
    EXPECT_EQ(semctl(pgShare->iTrnSemid, 0, GETVAL), 1);

    EXPECT_EQ(ZEVTrnContextStep(pgCommArea), 1);  // the step the saved context holds
    EXPECT_EQ(Slot(0)->cAnswered, 0);
    EXPECT_NE(node.debug().find("交易[53]已标记应答但应答未写出, 重新处理步骤[2]的应答"), std::string::npos);
    ASSERT_EQ(ZEVTrnPOST(0, 0, 1, 2), 0);
    std::vector<Message> answers = Drain(kChannel);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].head().lTrnid, 53);
    EXPECT_EQ(answers[0].head().iEndflag, ENDFLAG_FINAL);
    EXPECT_EQ(Slot(0)->iFlagUsed, 0);

    // A new request whose script answered at once: its slot is freed and the request begins anew.
    ASSERT_EQ(Begin(54), 0);
    const std::string request(pgCommArea, iMSGHEADLEN + Head()->iBodylen);
    EXPECT_EQ(die_after_the_mark(), 1);
    EXPECT_EQ(Slot(0)->cAnswered, 1);
    memcpy(pgCommArea, request.data(), request.size());
    EXPECT_EQ(ZEVTrnFindOpen(pgCommArea), -1);
    EXPECT_EQ(Slot(0)->iFlagUsed, 0);
    EXPECT_NE(node.debug().find("交易[54]已标记应答但应答未写出, 释放槽位[0]重新处理"), std::string::npos);
    EXPECT_TRUE(PackWhole());
}

// A link step replaces the saved context. An engine that dies at any lock on the way (the semop that
// fails ends the process, as a kill there would) leaves the transaction open with a whole context:
// the earlier one, and then the link step has not gone out, so the business answer read again runs
// it again; or the new one, and the time-out scan's roll back reverses the steps. Never a slot without
// a context, which the scan would free with nothing reversed while the business step stands.
TEST(StepEngine, ALinkStepCutOffWhileItSavesItsContextLeavesTheTransactionAWholeContext) {
    Node node;
    // The locks of ZEVTrnLink: the open check (lock, unlock), then the save of the context under the
    // slot lock (lock, two pack-memory operations of a lock and an unlock each, unlock); 9: none fails.
    for (int nth = 1; nth <= 9; ++nth) {
        SCOPED_TRACE("semop " + std::to_string(nth));
        const int trnid = 600 + nth;
        NewRequest(trnid, "LINK01", 0);
        ASSERT_EQ(ZEVTrnBegin(), 0);
        ASSERT_EQ(ZEVTrnBusi(kFlow, 10, 0, 1), 0);
        ASSERT_EQ(Take(kFlow).rc, 0);
        const int slot = Head()->iTrnBlockId;

        int code = zevtest::RunInChild([nth] {
            ZevFaultArm("semop", nth, EINVAL);
            return ZEVTrnLink(kLink, 10, 0, 2) == 0 ? 0 : 2;
        });
        EXPECT_EQ(code, nth <= 8 ? 1 : 0);
        const bool sent = !Drain(kLink).empty();
        EXPECT_EQ(sent, nth == 9);
        EXPECT_EQ(semctl(pgShare->iTrnSemid, 0, GETVAL), 1);
        EXPECT_EQ(semctl(pgShare->iPackSemid, 0, GETVAL), 1);

        // pgCommArea holds the business answer (step 2) the engine had read.
        EXPECT_EQ(Slot(slot)->iFlagUsed, 1);
        EXPECT_NE(Slot(slot)->iPackPosi, 0u);
        EXPECT_EQ(ZEVTrnSlotCheck(pgCommArea, nullptr), 0);
        const int context = ZEVTrnContextStep(pgCommArea);
        EXPECT_TRUE(context == 1 || context == 3) << context;
        if (sent) {
            EXPECT_EQ(context, 3);
        }

        ASSERT_EQ(ZEVTrnRollBack(pgCommArea), 0);
        EXPECT_EQ(Slot(slot)->iFlagUsed, 0);
        std::vector<Message> notice = Drain(iMBWORKREV);
        ASSERT_EQ(notice.size(), 1u);
        EXPECT_EQ(notice[0].head().iMsgClass, MSGCLASS_ROLLBACK);
    }
}

TEST(StepEngine, BeginRefusesAStepOtherThanOne) {
    Node node;
    NewRequest(5, "BUSI01");
    Head()->Proc_step = 2;
    auto before = std::string(pgCommArea, iMSGHEADLEN);
    EXPECT_EQ(ZEVTrnBegin(), -1);
    EXPECT_EQ(std::string(pgCommArea, iMSGHEADLEN), before);
    EXPECT_EQ(Slot(0)->iFlagUsed, 0);
}

TEST(StepEngine, SlotExhaustionAndReuseOfTheFirstFreedSlot) {
    Node node;
    for (int i = 0; i < MAXTRNLOG; ++i) {  // every slot taken by another transaction
        Slot(i)->iFlagUsed = 1;
        Slot(i)->lTrnid = 900000 + i;
    }
    EXPECT_EQ(Begin(1), -1);
    EXPECT_NE(node.debug().find("交易超过最大并发数目MAXTRNLOG[30000]"), std::string::npos);
    ZEVTrnSlotFree(29999);
    ZEVTrnSlotFree(17);
    ASSERT_EQ(Begin(2), 0);
    EXPECT_EQ(Head()->iTrnBlockId, 17);
    ASSERT_EQ(Begin(3), 0);
    EXPECT_EQ(Head()->iTrnBlockId, 29999);
    EXPECT_EQ(Begin(4), -1);
}

// Slots are handed out first-free whatever order transactions end in: the search starts where every
// slot below is known to be in use, and a freed slot below that point is found again.
TEST(StepEngine, EveryBeginTakesTheLowestFreeSlot) {
    Node node;
    std::mt19937 rng(20261216);
    std::map<int, std::vector<char>> open;  // slot -> the transaction's message
    int trnid = 1;
    for (int op = 0; op < 4000; ++op) {
        const bool begin = open.empty() || (open.size() < 400 && rng() % 3 != 0);
        if (begin) {
            int lowest = 0;
            while (Slot(lowest)->iFlagUsed != 0) ++lowest;
            ASSERT_EQ(Begin(trnid++), 0) << op;
            ASSERT_EQ(Head()->iTrnBlockId, lowest) << op;
            open[lowest].assign(pgCommArea, pgCommArea + iMSGBUFSIZE);
        } else {
            auto it = std::next(open.begin(), static_cast<long>(rng() % open.size()));
            std::copy(it->second.begin(), it->second.end(), pgCommArea);
            ASSERT_EQ(ZEVEndTran(pgCommArea), 0) << op;
            open.erase(it);
        }
    }
    for (auto &[slot, msg] : open) {
        std::copy(msg.begin(), msg.end(), pgCommArea);
        ASSERT_EQ(ZEVEndTran(pgCommArea), 0);
    }
    for (int i = 0; i < MAXTRNLOG; ++i) ASSERT_EQ(Slot(i)->iFlagUsed, 0) << i;
    EXPECT_TRUE(PackWhole());
}

TEST(StepEngine, ASlotOfAnotherTransactionIsNeverTouched) {
    Node node;
    ASSERT_EQ(Begin(1), 0);  // transaction 1 in slot 0
    std::vector<char> stale(pgCommArea, pgCommArea + iMSGBUFSIZE);
    ASSERT_EQ(ZEVTrnRollBack(pgCommArea), 0);
    Drain(iMBWORKREV);
    ASSERT_EQ(Begin(2), 0);  // transaction 2 takes slot 0 again
    ASSERT_EQ(Head()->iTrnBlockId, 0);
    FmlSet((char *)"OWNER", (char *)"two", pgCommArea);
    ASSERT_EQ(ZEVTrnPackWrite(pgCommArea, 1), 0);
    unsigned long context = Slot(0)->iPackPosi;

    // A stale answer of transaction 1 arrives.
    memcpy(pgCommArea, stale.data(), stale.size());
    EXPECT_EQ(ZEVFmlUnion(pgCommArea), -1);
    EXPECT_EQ(ZEVTrnPackWrite(pgCommArea, 1), -1);
    EXPECT_EQ(ZEVEndTran(pgCommArea), -1);
    EXPECT_EQ(ZEVTrnRollBack(pgCommArea), 0);  // logged and dropped: no notice, the slot stays
    std::string log = node.debug();
    EXPECT_NE(log.find("ZEVTrnRollBack 查找[Trnlog]失败"), std::string::npos);
    EXPECT_NE(log.find("plMsgHead->lTrnid[1], TrnBlockId[0]"), std::string::npos);
    EXPECT_NE(log.find("plTrnLog->iFlagUsed[1], lTrnid[2]"), std::string::npos);
    EXPECT_EQ(Slot(0)->iFlagUsed, 1);
    EXPECT_EQ(Slot(0)->lTrnid, 2);
    EXPECT_EQ(Slot(0)->iPackPosi, context);
    EXPECT_EQ(Take(iMBWORKREV).rc, WYN_TIMEOUT);

    // Slot numbers from outside are checked.
    for (short bad : {static_cast<short>(-1), static_cast<short>(MAXTRNLOG), static_cast<short>(32767)}) {
        Head()->iTrnBlockId = bad;
        EXPECT_EQ(ZEVFmlUnion(pgCommArea), -1);
        EXPECT_EQ(ZEVEndTran(pgCommArea), -1);
        EXPECT_EQ(ZEVTrnPackWrite(pgCommArea, 1), -1);
        EXPECT_EQ(ZEVTrnRollBack(pgCommArea), 0);
    }

    // Transaction 2 still finds its own context.
    NewRequest(2, "BUSI01");
    Head()->iTrnBlockId = 0;
    Head()->Proc_step = 2;
    ASSERT_EQ(ZEVFmlUnion(pgCommArea), 0);
    char owner[16];
    FmlGet((char *)"OWNER", owner, pgCommArea);
    EXPECT_STREQ(owner, "two");
}

// The ownership check other programs call: the answer follows the slot's owner, the copy is the slot
// as it stood under the lock, and the lock is free again afterwards (a held one would stall every step).
TEST(StepEngine, SlotCheckFollowsTheOwner) {
    Node node;
    ASSERT_EQ(Begin(31), 0);  // transaction 31 in slot 0
    const std::vector<char> own(pgCommArea, pgCommArea + iMSGBUFSIZE);
    struct Case {
        const char *what;
        int trnid;
        short block;
        bool free_first;  // the transaction ends before the check
        int rc;
        bool copied;
    } cases[] = {
        {"owner", 31, 0, false, 0, true},
        {"another transaction", 32, 0, false, -1, true},
        {"a free slot", 31, 0, true, -1, true},
        {"below the table", 31, -1, false, -1, false},
        {"past the table", 31, MAXTRNLOG, false, -1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        memcpy(pgCommArea, own.data(), own.size());
        if (c.free_first) {
            ASSERT_EQ(ZEVEndTran(pgCommArea), 0);
        }
        Head()->lTrnid = c.trnid;
        Head()->iTrnBlockId = c.block;
        ZEVTrnLog copy;
        memset(&copy, 0x5a, sizeof copy);
        EXPECT_EQ(ZEVTrnSlotCheck(pgCommArea, &copy), c.rc);
        EXPECT_EQ(ZEVTrnSlotCheck(pgCommArea, nullptr), c.rc);
        if (c.copied) {
            EXPECT_EQ(memcmp(&copy, Slot(0), sizeof copy), 0);
        } else {
            EXPECT_EQ(copy.lTrnid, 0x5a5a5a5a) << "an index outside the table leaves the copy alone";
        }
        EXPECT_EQ(semctl(pgShare->iTrnSemid, 0, GETVAL), 1);
    }
    EXPECT_EQ(ZEVTrnSlotCheck(nullptr, nullptr), -1);
    EXPECT_EQ(Slot(0)->iFlagUsed, 0);
    EXPECT_TRUE(PackWhole());
}

TEST(StepEngine, MergeRules) {
    Node node;
    ASSERT_EQ(Begin(8), 0);  // context: AMT
    FmlSet((char *)"KEEP", (char *)"k", pgCommArea);
    FmlSet((char *)"B", (char *)"old", pgCommArea);
    ASSERT_EQ(ZEVTrnPackWrite(pgCommArea, 1), 0);
    // The answer: a head of its own, B changed, C new, a value holding a tag.
    MSGHEAD saved = *Head();
    memset(pgCommArea + iMSGHEADLEN, 0, 64);
    Head()->iBodylen = 0;
    Head()->lCode = 0;
    Head()->iMsgClass = MSGCLASS_REQUEST;
    FmlSet((char *)"B", (char *)"new", pgCommArea);
    FmlSet((char *)"C", (char *)"<KEEP>x</KEEP>", pgCommArea);
    ASSERT_EQ(ZEVFmlUnion(pgCommArea), 0);
    EXPECT_EQ(std::string(pgCommArea + iMSGHEADLEN, Head()->iBodylen),
              "<AMT>100.00</AMT><KEEP>k</KEEP><B>new</B><C><KEEP>x</KEEP></C>");
    EXPECT_EQ(Head()->lTrnid, saved.lTrnid);
    EXPECT_EQ(Head()->iMsgClass, MSGCLASS_REQUEST);

    // A field that does not fit the context is skipped and logged; the others still merge.
    FmlSet((char *)"CTX", std::string(20000, 'c').data(), pgCommArea);
    ASSERT_EQ(ZEVTrnPackWrite(pgCommArea, 1), 0);
    Head()->iBodylen = 0;
    FmlSet((char *)"HUGE", std::string(15000, 'h').data(), pgCommArea);
    FmlSet((char *)"SMALL", (char *)"s", pgCommArea);
    ASSERT_EQ(ZEVFmlUnion(pgCommArea), 0);
    EXPECT_NE(node.debug().find("ZEVFmlUnion: 字段[HUGE]长度[15000]无法并入现场"), std::string::npos);
    char out[iMSGBUFSIZE];
    EXPECT_EQ(FmlGet((char *)"SMALL", out, pgCommArea), 0);
    EXPECT_EQ(FmlGet((char *)"HUGE", out, pgCommArea), -1);
    EXPECT_EQ(FmlGet((char *)"CTX", out, pgCommArea), 0);
}

TEST(StepEngine, EndSendWritesTheHeadAlone) {
    Node node;
    NewRequest(9, "BUSI01");
    snprintf(Head()->aMemo1, sizeof Head()->aMemo1, "memo");
    ASSERT_EQ(TrnEndSend(MSGCLASS_ROLLBACK, kRoute, kFlow), 0);
    EXPECT_EQ(Head()->iBodylen, 0);
    Message g = Take(kRoute);
    ASSERT_EQ(g.rc, 0);
    EXPECT_EQ(g.len, iMSGHEADLEN);
    EXPECT_EQ(g.head().iMsgClass, MSGCLASS_ROLLBACK);
    EXPECT_EQ(g.head().iSrcMQ, kFlow);
    EXPECT_EQ(g.head().iDestMQ, kRoute);
    EXPECT_STREQ(g.head().aMemo1, "");
    EXPECT_EQ(TrnEndSend(MSGCLASS_ROLLBACK, 4444, kFlow), -1);
}

TEST(StepEngine, ForkedProcessesNeverShareASlot) {
    Node node;
    const int kProcs = 4, kCycles = 2000;
    // owner[i]: the transaction holding slot i, as the workers see it.
    auto *owner = static_cast<std::atomic<int> *>(
        mmap(nullptr, sizeof(std::atomic<int>) * MAXTRNLOG, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(owner, MAP_FAILED);
    std::vector<pid_t> kids;
    for (int p = 0; p < kProcs; ++p) {
        kids.push_back(zevtest::Spawn([p, owner] {
            for (int i = 0; i < kCycles; ++i) {
                int trnid = (p + 1) * 100000 + i;
                if (Begin(trnid) != 0) return 2;
                int slot = Head()->iTrnBlockId;
                int none = 0;
                if (!owner[slot].compare_exchange_strong(none, trnid)) return 3;  // given twice
                owner[slot].store(0);
                if (ZEVEndTran(pgCommArea) != 0) return 4;
            }
            return 0;
        }));
    }
    for (pid_t k : kids) EXPECT_EQ(zevtest::WaitChild(k, 120000), 0);
    for (int i = 0; i < MAXTRNLOG; ++i) ASSERT_EQ(Slot(i)->iFlagUsed, 0) << i;
    EXPECT_TRUE(PackWhole());
    munmap(owner, sizeof(std::atomic<int>) * MAXTRNLOG);
}

}  // namespace
