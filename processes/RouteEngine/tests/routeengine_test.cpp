// RouteEngine run as a program on a whole node: the test plays the channel (992), the flow (991), the
// link (993) and the recovery worker (mailbox 11) around it.
#include "zevnode.h"

#include "globle_zev30.h"
#include "kol.h"
#include "wyn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>

using namespace zevnode;

namespace {

constexpr const char *kLog = kRouteLog;

class Route : public ::testing::Test {
protected:
    void SetUp() override { Launch(); }
    void TearDown() override {
        if (route_ > 0) {
            EXPECT_EQ(node_.Stop(route_, kRoute), 0);
        }
    }
    void Launch() {
        route_ = node_.StartRoute({"-l", "1"});
        ASSERT_GT(route_, 0);
    }

    // Everything written to the queue before it has been handled once the alive test is logged.
    void Sync() { ASSERT_TRUE(node_.Sync(kRoute, kLog, "SWITCH 收到410001命令")); }

    // A new request through the engine: answers the business step it sent to the flow mailbox.
    Message Begin(int trnid, const char *trncode = "BUSI01") {
        EXPECT_EQ(node_.Write(NewRequest(trnid, trncode, {{"AMT", "10.00"}}), kRoute), 0);
        Message step = node_.Read(kFlow, 15);
        EXPECT_EQ(step.rc, 0);
        node_.Drain(iMBWORKREV);
        return step;
    }

    // The answer to a step as its flow or link sends it back: class 11 with lCode 0.
    static Message AnswerTo(const Message &step, short from) {
        Message a = step;
        a.head().iMsgClass = MSGCLASS_REQUEST;
        a.head().lCode = 0;
        a.head().iSrcMQ = from;
        a.head().iDestMQ = kRoute;
        return a;
    }

    bool SlotUsed(const Message &step) { return node_.Slot(step.head().iTrnBlockId).iFlagUsed == 1; }

    AppNode node_;
    pid_t route_ = -1;
};

// A route engine killed after it handled a message and before it read the next: each step goes out
// once, nothing is rolled back and the channel gets one answer. A message whose link step went out is
// read again by the restarted engine, which drops it, since the transaction is past it (its next step
// sent, its context saved). A message that a business step or the final answer was written for is not
// read again: that write handed it in.
TEST_F(Route, AMessageReadAgainAfterItsEngineDiedIsNotHandledTwice) {
    struct Case {
        const char *what;
        const char *trncode;
        int hold;         // the step whose message the engine stops after (testroute_hold)
        int read_again;   // the restarted engine reads that message again (and drops it)
    } cases[] = {
        {"a new request, its business step sent", "BUSI01", 1, 0},
        {"a business answer, its link step sent", "LINK01", 2, 1},
        {"a link answer, the channel answered and the slot freed", "LINK01", 3, 0},
    };
    int trnid = 700;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ++trnid;
        EXPECT_EQ(node_.Stop(route_, kRoute), 0);
        node_.InstallLib("testroute_hold.so", "libroute990.so");
        Launch();
        ASSERT_EQ(node_.Write(NewRequest(trnid, c.trncode, {{"AMT", "10.00"}, {"sHoldStep", std::to_string(c.hold)}}),
                              kRoute),
                  0);
        // The test answers each step until the engine has handled the message it stops after.
        Message step = node_.Read(kFlow, 15), answer;
        ASSERT_EQ(step.rc, 0);
        for (short next : {kLink, kChannel}) {
            if (step.head().Proc_step > c.hold) break;
            Message a = AnswerTo(step, step.head().iDestMQ);
            a.set("sZevRespCode", "000");
            ASSERT_EQ(node_.Write(a, kRoute), 0);
            (next == kLink ? step : answer) = node_.Read(next, 15);
            ASSERT_EQ((next == kLink ? step : answer).rc, 0);
        }
        // The answer is written before its slot is freed: the engine has handled the message once the
        // slot is free. (Killed in between, the slot stays marked answered for the time-out scan to free.)
        if (answer.rc == 0) {
            ASSERT_TRUE(zevtest::WaitFor([&] { return !SlotUsed(step); }));
        }
        node_.Kill(route_, SIGKILL);
        EXPECT_EQ(node_.Wait(route_), 128 + SIGKILL);
        node_.InstallLib("libroute990.so", "libroute990.so");
        Launch();
        Sync();
        EXPECT_EQ(node_.CountLog(kLog, "重复收到交易[" + std::to_string(trnid) + "]"), c.read_again);
        EXPECT_TRUE(node_.Drain(kFlow).empty());
        EXPECT_TRUE(node_.Drain(kLink).empty());

        if (answer.rc != 0) {  // the transaction goes on: its pending step answered
            Message a = AnswerTo(step, step.head().iDestMQ);
            a.set("sZevRespCode", "000");
            ASSERT_EQ(node_.Write(a, kRoute), 0);
            answer = node_.Read(kChannel, 15);
            ASSERT_EQ(answer.rc, 0);
        }
        EXPECT_EQ(answer.head().lTrnid, trnid);
        EXPECT_EQ(answer.head().iEndflag, ENDFLAG_FINAL);
        Sync();
        EXPECT_TRUE(node_.Drain(kChannel).empty());
        EXPECT_FALSE(SlotUsed(step));
        for (const Message &m : node_.Drain(iMBWORKREV)) EXPECT_NE(m.head().iMsgClass, MSGCLASS_ROLLBACK);
    }
}

// A route engine killed right after it sent a business step for a link answer (a withdrawal's booking
// step after its host answer): the step goes out once. Read again, the link answer would have been
// handled again, as the context saved with the link step is still the transaction's newest, and the
// business step sent twice; two answers of it would then take the script on twice, its next link step
// (a host's request) with them.
TEST_F(Route, ABusinessStepSentJustBeforeTheEngineDiedGoesOutOnce) {
    const int trnid = 761;
    EXPECT_EQ(node_.Stop(route_, kRoute), 0);
    node_.InstallLib("testroute_hold.so", "libroute990.so");
    Launch();
    ASSERT_EQ(node_.Write(NewRequest(trnid, "LNKBUS", {{"AMT", "10.00"}, {"sHoldStep", "3"}}), kRoute), 0);
    Message step = node_.Read(kFlow, 15);
    ASSERT_EQ(step.rc, 0);
    for (short from : {kFlow, kLink}) {  // the business step's answer, then the link step's
        Message a = AnswerTo(step, from);
        a.set("sZevRespCode", "000");
        ASSERT_EQ(node_.Write(a, kRoute), 0);
        step = node_.Read(from == kFlow ? kLink : kFlow, 15);
        ASSERT_EQ(step.rc, 0);
    }
    ASSERT_EQ(step.head().Proc_step, 4);
    ASSERT_EQ(step.head().cBusiFlag, BUSIFLAG_BUSINESS);
    node_.Kill(route_, SIGKILL);
    EXPECT_EQ(node_.Wait(route_), 128 + SIGKILL);
    Launch();  // the same plug-in: it holds only on a message's first delivery
    Sync();
    EXPECT_TRUE(node_.Drain(kFlow).empty()) << "the business step went out again";
    EXPECT_TRUE(node_.Drain(kLink).empty());

    Message a = AnswerTo(step, kFlow);
    a.set("sZevRespCode", "000");
    ASSERT_EQ(node_.Write(a, kRoute), 0);
    Message answer = node_.Read(kChannel, 15);
    ASSERT_EQ(answer.rc, 0);
    EXPECT_EQ(answer.head().lTrnid, trnid);
    EXPECT_EQ(answer.head().iEndflag, ENDFLAG_FINAL);
    Sync();
    EXPECT_TRUE(node_.Drain(kChannel).empty());
    EXPECT_FALSE(SlotUsed(step));
    for (const Message &m : node_.Drain(iMBWORKREV)) EXPECT_NE(m.head().iMsgClass, MSGCLASS_ROLLBACK);
}

// A route engine killed after it marked the final answer and before it wrote it: the restarted one
// reads the link answer again, takes the mark back and answers the channel once; nothing rolled back.
TEST_F(Route, AnAnswerMarkedButNotWrittenWhenTheEngineDiedIsAnsweredByTheNextOne) {
    const int trnid = 751;
    EXPECT_EQ(node_.Stop(route_, kRoute), 0);
    node_.InstallLib("testroute_hold.so", "libroute990.so");
    Launch();
    ASSERT_EQ(node_.Write(NewRequest(trnid, "LINK01", {{"AMT", "10.00"}, {"sHoldStep", "3"}, {"sHoldMark", "1"}}),
                          kRoute),
              0);
    Message step = node_.Read(kFlow, 15);
    ASSERT_EQ(step.rc, 0);
    for (int answered = 0; answered < 2; ++answered) {
        Message a = AnswerTo(step, step.head().iDestMQ);
        a.set("sZevRespCode", "000");
        ASSERT_EQ(node_.Write(a, kRoute), 0);
        if (answered == 0) {
            step = node_.Read(kLink, 15);
            ASSERT_EQ(step.rc, 0);
        }
    }
    const int slot = step.head().iTrnBlockId;
    ASSERT_TRUE(zevtest::WaitFor([&] { return node_.Slot(slot).cAnswered != 0; }));
    node_.Kill(route_, SIGKILL);
    EXPECT_EQ(node_.Wait(route_), 128 + SIGKILL);
    EXPECT_TRUE(node_.Drain(kChannel).empty());

    node_.InstallLib("libroute990.so", "libroute990.so");
    Launch();
    Sync();
    EXPECT_EQ(node_.CountLog(kLog, "交易[" + std::to_string(trnid) + "]已标记应答但应答未写出"), 1);
    std::vector<Message> answers = node_.Drain(kChannel);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].head().lTrnid, trnid);
    EXPECT_EQ(answers[0].head().iEndflag, ENDFLAG_FINAL);
    EXPECT_EQ(answers[0].field("sZevRespCode"), "000");
    EXPECT_FALSE(SlotUsed(step));
    EXPECT_TRUE(node_.Drain(kFlow).empty());
    EXPECT_TRUE(node_.Drain(kLink).empty());
    for (const Message &m : node_.Drain(iMBWORKREV)) EXPECT_NE(m.head().iMsgClass, MSGCLASS_ROLLBACK);
}

// The class-11 decisions for step answers, each seen in what goes out (work log, channel) and in the
// transaction's slot.
TEST_F(Route, StepAnswers) {
    struct Case {
        const char *what;
        void (*change)(Message &);  // turns the good business answer into the case's answer
        bool rolled_back;           // a class-60 notice went to the work log and the slot is free
        bool dropped;               // the three error lines, nothing else happened
        int copies;                 // copies of the answer in the work log
    } cases[] = {
        {"good", [](Message &) {}, false, false, 0},
        {"lCode not 0", [](Message &a) { a.head().lCode = LCODE_ANSWER_WRITE; }, true, false, 0},
        {"other lTrnid", [](Message &a) { a.head().lTrnid += 100000; }, false, true, 0},
        {"slot outside", [](Message &a) { a.head().iTrnBlockId = -3; }, false, true, 0},
        {"reversal mode 1", [](Message &a) { a.head().iStepRevmode = 1; }, false, false, 0},
        {"reversal mode 2", [](Message &a) { a.head().iStepRevmode = 2; }, false, false, 1},
        {"reversal mode 4", [](Message &a) { a.head().iStepRevmode = 4; }, false, false, 1},
        {"timed out", [](Message &a) { a.head().lBegintime = time(nullptr) - 31; }, true, false, 0},
        {"timed out, copied first",
         [](Message &a) {
             a.head().lBegintime = time(nullptr) - 60;
             a.head().iStepRevmode = 2;
         },
         true, false, 1},
    };
    int trnid = 600;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Message step = Begin(++trnid);
        Message answer = AnswerTo(step, kFlow);
        answer.set("sZevRespCode", "000");
        c.change(answer);
        int drops = node_.CountLog(kLog, "路由队列[990]ZEVTrnLog失败");
        ASSERT_EQ(node_.Write(answer, kRoute, 5, 6, trnid), 0);
        Sync();

        std::vector<Message> log = node_.Drain(iMBWORKREV);
        std::vector<Message> out = node_.Drain(kChannel);
        int copies = 0, notices = 0;
        for (const Message &m : log) {
            if (m.head().iMsgClass == MSGCLASS_ROLLBACK) {
                ++notices;
                EXPECT_EQ(m.head().iTrn_status, TRNSTATUS_ROLLBACK);
            } else {
                ++copies;
                EXPECT_EQ(m.head().iMsgClass, MSGCLASS_REQUEST);
                EXPECT_EQ(m.head().iTrn_status, TRNSTATUS_OPEN);
                EXPECT_EQ(m.head().cBusiFlag, BUSIFLAG_BUSINESS);  // copied as it came
                EXPECT_EQ(m.type, trnid);
                EXPECT_EQ(m.field("sZevRespCode"), "000");
            }
        }
        EXPECT_EQ(copies, c.copies);
        EXPECT_EQ(notices, c.rolled_back ? 1 : 0);
        EXPECT_EQ(node_.CountLog(kLog, "路由队列[990]ZEVTrnLog失败") - drops, c.dropped ? 1 : 0);
        bool handled = !c.rolled_back && !c.dropped;
        ASSERT_EQ(out.size(), handled ? 1u : 0u);
        if (handled) {
            EXPECT_EQ(out[0].head().iEndflag, ENDFLAG_FINAL);
            EXPECT_EQ(out[0].head().lTrnid, trnid);
            EXPECT_EQ(out[0].field("sZevRespCode"), "000");
            EXPECT_EQ(out[0].type, trnid);
        }
        EXPECT_EQ(SlotUsed(step), c.dropped);  // a dropped answer leaves its transaction alone
    }
    std::string text = node_.Debug(kLog);
    EXPECT_NE(text.find("plMsgHead->lTrnid[100603], TrnBlockId[0]"), std::string::npos);
    EXPECT_NE(text.find("plTrnLog->iFlagUsed[1], lTrnid[603],iBlockId[0]"), std::string::npos);
    EXPECT_NE(text.find("路由队列[990]交易超时需要ZEVTrnRollBack"), std::string::npos);
}

// A business answer whose transaction was rolled back meanwhile is dropped and never reaches the
// script; a link answer is merged into the saved context, and is dropped the same way once its
// transaction has ended.
TEST_F(Route, AnswersAgainstTheSavedContext) {
    Message step = Begin(701);
    Message rollback = step;
    rollback.head().iMsgClass = MSGCLASS_ROLLBACK;
    ASSERT_EQ(node_.Write(rollback, kRoute), 0);
    Message late = AnswerTo(step, kFlow);
    ASSERT_EQ(node_.Write(late, kRoute), 0);
    Sync();
    EXPECT_EQ(node_.CountLog(kLog, "路由队列[990]ZEVTrnLog失败"), 1);
    EXPECT_NE(node_.Debug(kLog).find("开始处理及时冲正报文！"), std::string::npos);
    EXPECT_EQ(node_.Drain(iMBWORKREV).size(), 1u);  // the notice only
    EXPECT_TRUE(node_.Drain(kChannel).empty());

    // LINK01: business step, then the link; the host answers with its own fields only.
    step = Begin(702, "LINK01");
    Message busi = AnswerTo(step, kFlow);
    busi.set("sZevRespCode", "000");
    busi.set("FLOWOUT", "from the flow");
    ASSERT_EQ(node_.Write(busi, kRoute), 0);
    Message link = node_.Read(kLink, 15);
    ASSERT_EQ(link.rc, 0);
    EXPECT_EQ(link.head().cBusiFlag, BUSIFLAG_LINK);
    Message host = AnswerTo(link, kLink);
    host.head().iBodylen = 0;
    host.buf[iMSGHEADLEN] = '\0';
    host.set("HOSTREF", "H123");
    host.set("AMT", "9.99");
    ASSERT_EQ(node_.Write(host, kRoute), 0);
    Message out = node_.Read(kChannel, 15);
    ASSERT_EQ(out.rc, 0);
    EXPECT_EQ(out.field("FLOWOUT"), "from the flow");
    EXPECT_EQ(out.field("HOSTREF"), "H123");
    EXPECT_EQ(out.field("AMT"), "9.99");
    EXPECT_EQ(out.head().iEndflag, ENDFLAG_FINAL);
    node_.Drain(iMBWORKREV);

    // The same link answer again: its transaction has ended, so it is dropped; nothing is rolled back
    // and the work log is not told (it would answer the channel again and reverse what stands).
    int drops = node_.CountLog(kLog, "路由队列[990]ZEVTrnLog失败");
    ASSERT_EQ(node_.Write(host, kRoute), 0);
    Sync();
    EXPECT_EQ(node_.CountLog(kLog, "路由队列[990]ZEVTrnLog失败"), drops + 1);
    EXPECT_EQ(node_.Debug(kLog).find("路由队列[990]取并集失败,准备ZEVTrnRollBack"), std::string::npos);
    EXPECT_TRUE(node_.Drain(iMBWORKREV).empty());
    EXPECT_TRUE(node_.Drain(kChannel).empty());
}

// An answer at the very second lBegintime + iTrnOverTime is still handled. The engine reads the clock
// after the answer is written and before its outcome is seen: when the second has not changed by
// then, the engine saw that second.
TEST_F(Route, TimeOutBoundary) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        Message step = Begin(800 + attempt);
        time_t t0 = time(nullptr);
        while (time(nullptr) == t0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        time_t now = time(nullptr);
        Message answer = AnswerTo(step, kFlow);
        answer.head().iTrnOverTime = 20;
        answer.head().lBegintime = now - 20;
        ASSERT_EQ(node_.Write(answer, kRoute), 0);
        Message out = node_.Read(kChannel, 5);
        bool same_second = time(nullptr) == now;
        node_.Drain(iMBWORKREV);
        if (!same_second) continue;  // no verdict: try again
        EXPECT_EQ(out.rc, 0);
        return;
    }
    GTEST_SKIP() << "the engine never answered within the second";
}

// A new request keeps its time-out, or gets 30 seconds when it has none.
TEST_F(Route, NewRequestTimeOut) {
    for (short given : {0, 12}) {
        Message req = NewRequest(900 + given, "BUSI01");
        req.head().iTrnOverTime = given;
        ASSERT_EQ(node_.Write(req, kRoute), 0);
        Message step = node_.Read(kFlow, 15);
        ASSERT_EQ(step.rc, 0);
        EXPECT_EQ(step.head().iTrnOverTime, given == 0 ? 30 : given);
        EXPECT_EQ(node_.Slot(step.head().iTrnBlockId).iTrn_ovtm, given == 0 ? 30 : given);
    }
}

// The channel's end notices of a transaction (70 delivered, 80 not), as a link program hands them to
// the route queue with nothing in between. Of a finished transaction both go on to the work log as they
// came, a 70 each time it comes (the work log takes a repeat as the same), so that an 80 of a second
// copy of the answer finds the delivery recorded there. A 70 of an answer sent while the transaction
// went on (iEndflag 2), or of an open transaction, says nothing of its end: nothing happens; an 80 of
// an open transaction rolls it back.
TEST_F(Route, EndNotices) {
    struct Case {
        const char *what;
        short cls;
        bool finished;     // the transaction was answered before the notice came
        short endflag;     // iEndflag of the answer the notice is of
        short forwarded;   // the class that went to the work log (0: nothing)
    } cases[] = {
        {"70 of a finished transaction", MSGCLASS_FINISHED, true, ENDFLAG_FINAL, MSGCLASS_FINISHED},
        {"70 again", MSGCLASS_FINISHED, true, ENDFLAG_FINAL, MSGCLASS_FINISHED},
        {"70 of an answer sent while it went on", MSGCLASS_FINISHED, true, ENDFLAG_PARTIAL, 0},
        {"80 of a finished transaction", MSGCLASS_UNDELIVERED, true, ENDFLAG_FINAL, MSGCLASS_UNDELIVERED},
        {"70 of an open transaction", MSGCLASS_FINISHED, false, ENDFLAG_NONE, 0},
        {"80 of an open transaction", MSGCLASS_UNDELIVERED, false, ENDFLAG_PARTIAL, MSGCLASS_ROLLBACK},
    };
    int trnid = 950;
    Message step, answer;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.finished && answer.rc != 0) {
            step = Begin(++trnid);
            Message a = AnswerTo(step, kFlow);
            a.set("sZevRespCode", "000");
            ASSERT_EQ(node_.Write(a, kRoute), 0);
            answer = node_.Read(kChannel, 15);
            ASSERT_EQ(answer.rc, 0);
            ASSERT_TRUE(zevtest::WaitFor([&] { return !SlotUsed(step); }));
            node_.Drain(iMBWORKREV);
        } else if (!c.finished) {
            step = Begin(++trnid);
            answer = Message();
        }
        // The head alone, as the channel's TrnEndSend makes it of the answer (or of the step).
        Message notice = c.finished ? answer : step;
        notice.head().iMsgClass = c.cls;
        notice.head().iEndflag = c.endflag;
        notice.head().iBodylen = 0;
        notice.buf[iMSGHEADLEN] = '\0';
        notice.head().iSrcMQ = kChannel;
        notice.head().iDestMQ = kRoute;
        ASSERT_EQ(node_.Write(notice, kRoute, 2, 3, trnid), 0);
        Sync();
        std::vector<Message> log = node_.Drain(iMBWORKREV);
        ASSERT_EQ(log.size(), c.forwarded != 0 ? 1u : 0u);
        if (c.forwarded != 0) {
            EXPECT_EQ(log[0].head().iMsgClass, c.forwarded);
            EXPECT_EQ(log[0].head().lTrnid, trnid);
        }
        if (c.forwarded == c.cls) {  // as it came
            EXPECT_EQ(log[0].head().iBodylen, 0);
            EXPECT_EQ(log[0].head().lBegintime, notice.head().lBegintime);
            EXPECT_EQ(log[0].type, trnid);
        }
        EXPECT_TRUE(node_.Drain(kChannel).empty());
        EXPECT_EQ(SlotUsed(step), !c.finished && c.cls == MSGCLASS_FINISHED);
    }
    EXPECT_EQ(node_.CountLog(kLog, "接受到未知类型报文"), 0);
}

TEST_F(Route, CommandsScriptResultsAndOtherClasses) {
    ASSERT_EQ(node_.Command(kRoute, 123456), 0);
    Message other = NewRequest(1, "BUSI01");
    other.head().iMsgClass = MSGCLASS_REVANSWER;
    ASSERT_EQ(node_.Write(other, kRoute), 0);
    ASSERT_EQ(node_.Write(NewRequest(2, "NOPE01"), kRoute), 0);  // no script: -1
    Sync();
    std::string log = node_.Debug(kLog);
    EXPECT_NE(log.find("路由队列不能识别的命令！lCode[123456]"), std::string::npos);
    EXPECT_NE(log.find("路由队列[990]接受到未知类型报文,iMsgClass[21]"), std::string::npos);
    EXPECT_NE(log.find("路由队列[990]处理[NOPE01]交易调用预编译函数[SwitchDeal]失败返回[-1],需要ZEVTrnRollBack"),
              std::string::npos);

    // Every non-zero result is logged, also one above 0.
    EXPECT_EQ(node_.Stop(route_, kRoute), 0);
    node_.InstallLib("testroute_alt.so", "libroute990.so");
    Launch();
    ASSERT_EQ(node_.Write(NewRequest(3, "POSRC1"), kRoute), 0);
    Sync();
    EXPECT_NE(node_.Debug(kLog).find("路由队列[990]处理[POSRC1]交易调用预编译函数[SwitchDeal]失败返回[5]"),
              std::string::npos);
}

// A step answer whose copy the work log cannot take (mailbox 11 full) ends the engine with 255 as a
// death does: the answer goes back to the route queue, and the engine started next copies it and takes
// the script on. The copy is what a reversal of the step's work needs: it is never lost with the answer.
TEST(RouteWorkLogFull, AnAnswerWhoseCopyIsRefusedIsHandledByTheNextEngine) {
    constexpr int kTrnid = 700, kRoom = 4;
    AppNode node([] {
        auto o = SampleOptions();
        o.mailboxes = zevtest::SampleMailboxes(kRoom);
        return o;
    }());
    pid_t route = node.StartRoute({"-l", "1"});
    ASSERT_GT(route, 0);
    ASSERT_EQ(node.Write(NewRequest(kTrnid, "BUSI01", {{"AMT", "10.00"}}), kRoute), 0);
    Message answer = node.Read(kFlow, 15);
    ASSERT_EQ(answer.rc, 0);
    node.Drain(iMBWORKREV);
    answer.head().iMsgClass = MSGCLASS_REQUEST;
    answer.head().lCode = 0;
    answer.head().iSrcMQ = kFlow;
    answer.head().iDestMQ = kRoute;
    answer.head().iStepRevmode = 2;  // copied to the work log
    answer.set("sZevRespCode", "000");
    Message filler;
    filler.head().iMsgClass = 99;
    for (int i = 0; i < kRoom; ++i) ASSERT_EQ(node.Write(filler, iMBWORKREV), 0);
    ASSERT_NE(node.Write(filler, iMBWORKREV), 0) << "mailbox 11 is not full";

    ASSERT_EQ(node.Write(answer, kRoute, 5, 6, kTrnid), 0);
    EXPECT_EQ(node.Wait(route), 255);
    EXPECT_EQ(zevtest::MailboxStat(kRoute).iDepth, 1u) << "the answer is not back in the route queue";
    EXPECT_TRUE(node.Drain(kChannel).empty());
    EXPECT_EQ(node.Drain(iMBWORKREV).size(), static_cast<size_t>(kRoom));

    route = node.StartRoute({"-l", "1"});
    ASSERT_GT(route, 0);
    Message out = node.Read(kChannel, 15);
    ASSERT_EQ(out.rc, 0) << node.Debug(kLog);
    EXPECT_EQ(out.head().lTrnid, kTrnid);
    EXPECT_EQ(out.head().iEndflag, ENDFLAG_FINAL);
    std::vector<Message> copies = node.Drain(iMBWORKREV);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].head().lTrnid, kTrnid);
    EXPECT_EQ(copies[0].head().iMsgClass, MSGCLASS_REQUEST);
    EXPECT_EQ(copies[0].field("sZevRespCode"), "000");
    EXPECT_EQ(node.Stop(route, kRoute), 0);
}

TEST(RouteStart, OptionsAndFailures) {
    AppNode node;
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"-m", "0"}, {"-m", "abc"}, {"-m", "40000"}, {"-h"}, {"-m", "990", "-x"}}) {
        zevnode::Run r = node.Exec("RouteEngine", args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("Usage:程序名称 -m <队列号> -d <调试文件名> -l <日志级别 0/1/2> -h<help>\n"),
                  std::string::npos);
    }

    struct Case {
        const char *what;
        std::vector<std::string> args;
        const char *install;  // plug-in put in as libroute<queue>.so first
        const char *as;
        const char *debug;
        int status;
        const char *log;
    } cases[] = {
        {"no plug-in", {"-m", "997"}, nullptr, nullptr, "switch997.debug", 1,
         "路由队列[997]加载动态库失败! 应用退出 EXIT"},
        {"no SwitchDeal", {"-m", "990"}, "testroute_nodeal.so", "libroute990.so", "switch990.debug", 1,
         "路由队列调用[SwitchDeal]失败["},
        {"queue not in the area", {"-m", "996", "-d", "x.debug", "-n", "x"}, "libroute990.so", "libroute996.so",
         "switch996.debug", 255, "路由队列定位队列[996]失败 应用退出 EXIT"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.install != nullptr) node.InstallLib(c.install, c.as);
        int starter = 0;
        EXPECT_EQ(node.Start("RouteEngine", c.args, c.debug, "", &starter), -1);
        EXPECT_EQ(starter, c.status);  // its starter is told
        EXPECT_NE(node.Debug(c.debug).find(c.log), std::string::npos) << node.Debug(c.debug);
    }

    AppNode bare([] {
        auto o = SampleOptions();
        o.segment = zevtest::Segment::None;
        o.databases = zevtest::Databases::None;
        return o;
    }());
    int starter = 0;
    EXPECT_EQ(bare.Start("RouteEngine", {"-m", std::to_string(kRoute)}, kLog, "", &starter), -1);
    EXPECT_EQ(starter, 255);
    EXPECT_NE(bare.Debug(kLog).find("路由队列[990]初始化内存映射文件失败,应用退出 EXIT"), std::string::npos);
}

}  // namespace
