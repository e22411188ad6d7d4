// A transaction gets exactly one outcome: one scenario table over a whole application node (RouteEngine,
// FlowEngine and RecoveryWorker -p 1 with the sample business), one row per way a transaction could get
// a second answer, a reversed success, a step without its record or a failure reported as success.
// The test plays the channel (992) and the host behind link mailbox 993, and drives the time-out scan
// in its own process on a clock of its own. Every row ends with the same checks: what the channel
// received (exactly one answer, its class, end flag and response code), the journal rows, the
// work-log rows and their states, the transaction's slot, and a position on every error line of the
// route engine's debug file.
#include "rwnode.h"
#include "zevnode.h"

#include "globle_zev30.h"
#include "kol.h"
#include "kolmem.h"
#include "wyn.h"
#include "zevipc.h"
#include "zevplat.h"
#include "zevsys.h"
#include "cxx/kolsem.hpp"
#include "cxx/zevdb.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <sys/sem.h>
#include <thread>

namespace {

using zevnode::AppNode;
using zevnode::kChannel;
using zevnode::kFlow;
using zevnode::kLink;
using zevnode::kRoute;
using zevnode::Message;
using Options = zevtest::NodeOptions;

constexpr const char *kRouteLog = "switch990.debug";
constexpr const char *kWorkerLog = "WorkLog.debug_MsgDeal";
constexpr const char *kFlowLog = "bu991.debug";
constexpr const char *kAlive = "main():测试系统是否活跃状态!";

// ---- what the node holds ----

// The transaction's rows of M07_Trn_Proc_Log as "step/state/revflag" in step order, space-separated.
std::string WorkLogRows(int trnid) {
    zevdb::Connection c;
    std::string rows;
    zevdb::Stmt st;
    if (c.Open("zevdb") != 0 ||
        c.Prepare(st, "SELECT PROC_STEP, ISTORESTATE, CREVFLAG FROM M07_Trn_Proc_Log WHERE LTRNID = ? "
                      "ORDER BY PROC_STEP") != 0 ||
        st.Bind(1, trnid) != 0)
        return "(unreadable)";
    while (st.Fetch() == 0) {
        int step = 0, state = 0;
        std::string flag;
        st.Get(1, step);
        st.Get(2, state);
        st.Get(3, flag);
        rows += (rows.empty() ? "" : " ") + std::to_string(step) + "/" + std::to_string(state) + "/" + flag;
    }
    return rows;
}

// Error lines of a debug file that do not end with their source position "[file.c(pp):line]".
std::string LinesWithoutPosition(const std::string &log) {
    static const std::regex position(R"(\[[^\[\]:]+\.(c|cpp):[0-9]+\]\s*$)");
    std::istringstream in(log);
    std::string line, bad;
    while (std::getline(in, line))
        if (line.find("ERROR: ") != std::string::npos && !std::regex_search(line, position)) bad += line + "\n";
    return bad;
}

long g_clock_ms = 0;
long FakeClock() { return g_clock_ms; }

// ---- the node of one row ----

class Scenario {
public:
    explicit Scenario(const Options &options) : node(options) {
        std::filesystem::create_directories(node.home().path("log/trnlog"));
        node.AddAccount("ACC001");
        node.Slot(0);  // attaches the platform segment in this process
    }
    ~Scenario() {
        if (route > 0) node.Stop(route, kRoute);
        if (flow > 0) node.Stop(flow, kFlow);
        worker_.reset();
    }

    void StartRoute() { ASSERT_GT(route = node.StartRoute({"-l", "1"}), 0); }
    void StartFlow() { ASSERT_GT(flow = node.StartFlow({"-l", "1"}), 0); }
    void StartWorker() {
        worker_ = std::make_unique<rwtest::Running>(std::vector<std::string>{"-p", "1", "-l", "1"}, 1);
        ASSERT_TRUE(worker_->started());
    }
    void StartAll() {
        StartWorker();
        StartFlow();
        StartRoute();
    }
    void StopRoute() {
        ASSERT_EQ(node.Stop(route, kRoute), 0);
        route = -1;
    }

    // Everything written to the engine's mailbox before has been handled.
    void SyncRoute() { ASSERT_TRUE(node.Sync(kRoute, kRouteLog, "SWITCH 收到410001命令")); }
    void SyncWorker() { ASSERT_TRUE(node.Sync(iMBWORKREV, kWorkerLog, kAlive)); }
    void SyncFlow() { ASSERT_TRUE(node.Sync(kFlow, kFlowLog, kAlive)); }
    // Each engine in the order messages travel between them, twice: whatever one of them still had to
    // send has been sent and handled.
    void Settle() {
        for (int round = 0; round < 2; ++round) {
            if (route > 0) SyncRoute();
            if (worker_) SyncWorker();
            if (flow > 0) SyncFlow();
        }
    }

    // One pass of the recovery worker's slot scan, in this process, at second `at`.
    void TimeOutScan(long at) {
        g_clock_ms = at * 1000;
        ZevClockSetHook(FakeClock);
        FindTimeOutTrnlog();
        ZevClockSetHook(nullptr);
    }

    ZEVTrnLog *Slots() { return reinterpret_cast<ZEVTrnLog *>(ptrTrnStart); }
    int SlotOf(int trnid) {
        for (int i = 0; i < MAXTRNLOG; ++i)
            if (Slots()[i].iFlagUsed == 1 && Slots()[i].lTrnid == trnid) return i;
        return -1;
    }

    zevtest::EnvVar node_id{"AP_NODE_ID", "1"};
    zevtest::EnvVar rev_num{"ZEV_REV_NUM", "3"};
    AppNode node;
    pid_t route = -1, flow = -1;

private:
    std::unique_ptr<rwtest::Running> worker_;
};

Message Booking(int trnid, const char *trncode) {
    return zevnode::NewRequest(trnid, trncode, {{"AMT", "25.00"}, {"sAccNo", "ACC001"}});
}

// The answer to a message the test got as the host: to the route queue for a step (class 11), to the
// work log for a reversal (class 21).
Message HostAnswer(Message m, short cls, long lcode) {
    MSGHEAD &h = m.head();
    h.iMsgClass = cls;
    h.lCode = lcode;
    h.iSrcMQ = kLink;
    h.iDestMQ = cls == MSGCLASS_REQUEST ? kRoute : iMBWORKREV;
    return m;
}

// The host answers the reversal of the link step the work log sends it.
void HostReverses(Scenario &s) {
    Message rev = s.node.Read(kLink, 15);
    ASSERT_EQ(rev.rc, 0);
    ASSERT_EQ(rev.head().iMsgClass, MSGCLASS_REVERSAL);
    ASSERT_EQ(s.node.Write(HostAnswer(rev, MSGCLASS_REVANSWER, 0), iMBWORKREV), 0);
}

// The time at which the slot scan rolls back a reversible transaction begun at begun.
long PastReversibleTimeOut(long begun) { return begun + 30 + 1200 + 1; }

// A BUSI01 transaction up to its business step, with the route engine and the work log running and
// the flow not yet: the step read from 991 (kept by the test) and written back for the flow.
Message UpToTheBusinessStep(Scenario &s, int trnid) {
    s.StartWorker();
    s.StartRoute();
    EXPECT_EQ(s.node.Write(Booking(trnid, "BUSI01"), kRoute), 0);
    Message step = s.node.Read(kFlow, 15);
    EXPECT_EQ(step.rc, 0);
    EXPECT_EQ(s.node.Write(step, kFlow), 0);
    return step;
}

// A LINK01 transaction up to its link step at the host: booked, the link step read from 993.
Message UpToTheLinkStep(Scenario &s, int trnid) {
    Message link;
    EXPECT_EQ(s.node.Write(Booking(trnid, "LINK01"), kRoute), 0);
    link = s.node.Read(kLink, 15);
    EXPECT_EQ(link.rc, 0);
    EXPECT_EQ(link.head().cBusiFlag, BUSIFLAG_LINK);
    return link;
}

// ---- the rows ----

struct Outcome {
    int trnid = 0;
    int slot = -1;  // the transaction's slot, free afterwards (-1: it never had one)
};

struct Want {
    short cls;         // of the one answer the channel receives
    short endflag;
    const char *resp;  // its sZevRespCode; nullptr: not checked
    int booked, reversed;  // SAMPLE_JOURNAL rows of the transaction with status B and R
    const char *rows;      // its work-log rows (WorkLogRows)
};

constexpr short kAnswered = MSGCLASS_STEP;      // the route script's own answer
constexpr short kFailed = MSGCLASS_REVERSAL;    // the work log's answer to a roll back
// The work log answered the channel from the first step and reversed the others (state 5 each).
constexpr const char *kBusiReversed = "1/5/1 2/5/0";
constexpr const char *kLinkReversed = "1/5/1 2/5/0 3/5/0";

// A begin refused for want of a slot sends no step: answered "P20" at once, nothing booked.
void RefusedBegin(Scenario &s, Outcome &o) {
    s.StartAll();
    {
        // Every slot taken by another transaction, under the slot lock as a begin takes one; never past
        // its time-out for the worker's own scan.
        kol::SemLock lock(pgShare->iTrnSemid);
        const long later = time(nullptr) + 100000;
        for (int i = 0; i < MAXTRNLOG; ++i) {
            ZEVTrnLog &slot = s.Slots()[i];
            slot.lTrnid = 900000 + i;
            slot.lBegintime = later;
            slot.iTrn_ovtm = 30;
            slot.iFlagUsed = 1;
        }
    }
    o.trnid = 5101;
    ASSERT_EQ(s.node.Write(Booking(o.trnid, "BUSI01"), kRoute), 0);
    s.Settle();
    EXPECT_NE(s.node.Debug(kRouteLog).find("交易超过最大并发数目MAXTRNLOG[30000]"), std::string::npos);
    kol::SemLock lock(pgShare->iTrnSemid);
    for (int i = 0; i < MAXTRNLOG; ++i) {
        ASSERT_EQ(s.Slots()[i].lTrnid, 900000 + i) << i;
        ASSERT_EQ(s.Slots()[i].iFlagUsed, 1) << i;
        ZEVTrnSlotFree(i);
    }
}

// A second copy of the host's good answer after the success answer is dropped: no roll back.
void DuplicateHostAnswer(Scenario &s, Outcome &o) {
    s.StartAll();
    o.trnid = 5201;
    Message link = UpToTheLinkStep(s, o.trnid);
    o.slot = link.head().iTrnBlockId;
    Message answer = HostAnswer(link, MSGCLASS_REQUEST, 0);
    ASSERT_EQ(s.node.Write(answer, kRoute), 0);
    s.SyncRoute();
    ASSERT_EQ(s.node.Slot(o.slot).iFlagUsed, 0);  // answered and freed
    ASSERT_EQ(s.node.Write(answer, kRoute), 0);
}

// An error-coded copy of the business answer after the success answer is dropped: no roll back.
void ErrorCodedBusinessCopy(Scenario &s, Outcome &o) {
    o.trnid = 5202;
    Message step = UpToTheBusinessStep(s, o.trnid);
    o.slot = step.head().iTrnBlockId;
    s.StartFlow();
    zevtest::WaitFor([&] { return s.node.Slot(o.slot).iFlagUsed != 1; }, 15000, 10);
    ASSERT_EQ(s.node.Slot(o.slot).iFlagUsed, 0);  // answered and freed
    Message copy = step;
    copy.head().iMsgClass = MSGCLASS_REQUEST;
    copy.head().lCode = LCODE_ANSWER_WRITE;
    copy.head().iSrcMQ = kFlow;
    copy.head().iDestMQ = kRoute;
    copy.set("sZevRespCode", "000");
    ASSERT_EQ(s.node.Write(copy, kRoute), 0);
}

// After the time-out scan's roll back (the work log answered and reverses), a late good host answer
// gives no second answer.
void LateAnswerAfterTimeOut(Scenario &s, Outcome &o) {
    s.StartAll();
    o.trnid = 5301;
    Message link = UpToTheLinkStep(s, o.trnid);
    o.slot = link.head().iTrnBlockId;
    s.TimeOutScan(PastReversibleTimeOut(link.head().lBegintime));
    s.SyncRoute();
    ASSERT_EQ(s.node.Slot(o.slot).iFlagUsed, 0);  // rolled back
    ASSERT_EQ(s.node.Write(HostAnswer(link, MSGCLASS_REQUEST, 0), kRoute), 0);
    s.SyncRoute();
    HostReverses(s);
}

// An answer the channel could not deliver (class 80 to the route queue) rolls the open transaction
// back; a late good host answer then gives no second answer.
void LateAnswerAfterUndelivered(Scenario &s, Outcome &o) {
    s.StartAll();
    o.trnid = 5302;
    Message link = UpToTheLinkStep(s, o.trnid);
    o.slot = link.head().iTrnBlockId;
    Message notice = link;  // the head alone, as TrnEndSend writes it
    notice.head().iMsgClass = MSGCLASS_UNDELIVERED;
    notice.head().lCode = LCODE_NOT_DATA;
    notice.head().iBodylen = 0;
    notice.buf[iMSGHEADLEN] = '\0';
    notice.head().iSrcMQ = kChannel;
    notice.head().iDestMQ = kRoute;
    ASSERT_EQ(s.node.Write(notice, kRoute), 0);
    s.SyncRoute();
    ASSERT_EQ(s.node.Slot(o.slot).iFlagUsed, 0);  // rolled back
    ASSERT_EQ(s.node.Write(HostAnswer(link, MSGCLASS_REQUEST, 0), kRoute), 0);
    s.SyncRoute();
    HostReverses(s);
}

// A booking whose route script fails (-1) after its business step; the slot it keeps open.
int ScriptFails(Scenario &s, const Message &req) {
    EXPECT_EQ(s.node.Write(req, kRoute), 0);
    const std::string code(req.head().aTrncode);
    EXPECT_TRUE(s.node.WaitLog(kRouteLog, "处理[" + code + "]交易调用预编译函数[SwitchDeal]失败返回[-1]"));
    return s.SlotOf(req.head().lTrnid);
}

// A reversible link step whose copy to the work log fails is never sent; the transaction is rolled
// back later and its booking reversed. (The work log takes 6 messages: 4 fillers, then room for the
// opening message and the business step.)
void LinkCopyFails(Scenario &s, Outcome &o) {
    constexpr const char *kFiller = "不能识别的命令！lCode[999999]";
    for (int i = 0; i < 4; ++i) ASSERT_EQ(s.node.Command(iMBWORKREV, 999999), 0);
    s.StartFlow();
    s.StartRoute();
    o.trnid = 5501;
    Message req = Booking(o.trnid, "LINK01");
    ASSERT_GE(o.slot = ScriptFails(s, req), 0);
    EXPECT_NE(s.node.Debug(kRouteLog).find("路由队列[990]向监控队列[11]发送报文失败返回"), std::string::npos);
    EXPECT_EQ(s.node.Read(kLink, 0).rc, WYN_TIMEOUT);  // the host got nothing
    s.StartWorker();
    zevtest::WaitFor([&] { return s.node.CountLog(kWorkerLog, kFiller) >= 4; }, 15000, 10);
    ASSERT_EQ(s.node.CountLog(kWorkerLog, kFiller), 4);
    s.SyncWorker();  // the work log has room again for the roll-back notice
    s.TimeOutScan(PastReversibleTimeOut(req.head().lBegintime));
}

// A post step neither sent nor kept for resending fails its script: no success answer; the
// transaction is rolled back later and its booking reversed. (The link mailbox takes one message,
// a filler.)
void PostNeitherSentNorKept(Scenario &s, Outcome &o) {
    ASSERT_EQ(s.node.Command(kLink, 999999), 0);
    s.StartAll();
    o.trnid = 5601;
    Message req = Booking(o.trnid, "POST01");
    ASSERT_GE(o.slot = ScriptFails(s, req), 0);
    s.TimeOutScan(PastReversibleTimeOut(req.head().lBegintime));
}

// Breaks a message's body: a stray closing tag after its first field.
void BreakBody(Message &m) {
    std::string body(m.buf.data() + iMSGHEADLEN, m.head().iBodylen);
    body.insert(body.find('>', body.find("</")) + 1, "</AMT>");
    memcpy(m.buf.data() + iMSGHEADLEN, body.data(), body.size());
    m.head().iBodylen = static_cast<short>(body.size());
    m.buf[iMSGHEADLEN + body.size()] = '\0';
}

// A business answer whose body arrives broken is refused with a line, never read as "field missing";
// the transaction is rolled back at once (not left to the time-out scan) and its booking reversed.
void BrokenBusinessAnswer(Scenario &s, Outcome &o) {
    o.trnid = 5701;
    Message step = UpToTheBusinessStep(s, o.trnid);
    o.slot = step.head().iTrnBlockId;
    s.StopRoute();  // the flow's answer waits for the test in the route queue
    s.StartFlow();
    Message answer = s.node.Read(kRoute, 15);
    ASSERT_EQ(answer.rc, 0);
    ASSERT_EQ(answer.field("sZevRespCode"), "000");
    ASSERT_EQ(answer.head().lCode, 0);
    BreakBody(answer);
    ASSERT_EQ(s.node.Write(answer, kRoute), 0);
    s.StartRoute();
    ASSERT_TRUE(s.node.WaitLog(kRouteLog, "message refused: body malformed at byte ["));
}

// A business step whose body arrives broken at the flow engine fails as a step whose script failed:
// its class-60 notice goes to the route queue, which rolls the transaction back at once.
void BrokenBusinessStep(Scenario &s, Outcome &o) {
    o.trnid = 5702;
    s.StartWorker();
    s.StartRoute();
    ASSERT_EQ(s.node.Write(Booking(o.trnid, "BUSI01"), kRoute), 0);
    Message step = s.node.Read(kFlow, 15);
    ASSERT_EQ(step.rc, 0);
    o.slot = step.head().iTrnBlockId;
    BreakBody(step);
    ASSERT_EQ(s.node.Write(step, kFlow), 0);
    s.StartFlow();
    ASSERT_TRUE(s.node.WaitLog(kFlowLog, "message refused: body malformed at byte ["));
}

// The route engine dies after it wrote the final answer and before it freed the slot (here: its pack
// semaphore is gone when ZEVEndTran frees the context); the time-out scan frees the slot and does not
// roll the answered transaction back.
void EngineDiesAfterTheFinalAnswer(Scenario &s, Outcome &o) {
    o.trnid = 5801;
    Message step = UpToTheBusinessStep(s, o.trnid);
    o.slot = step.head().iTrnBlockId;
    // FlowEngine starts while the segment is whole (a process refuses to attach a segment whose
    // semaphores are gone); the step waits for it until the semaphore is removed.
    ASSERT_EQ(s.node.Read(kFlow, 15).rc, 0);
    s.StartFlow();
    ASSERT_EQ(semctl(pgShare->iPackSemid, 0, IPC_RMID), 0);
    ASSERT_EQ(s.node.Write(step, kFlow), 0);
    EXPECT_EQ(s.node.Wait(s.route), 1);
    s.route = -1;
    EXPECT_EQ(s.node.Slot(o.slot).iFlagUsed, 1);
    EXPECT_EQ(s.node.Slot(o.slot).cAnswered, 1);
    int semid = -1;
    ASSERT_EQ(CreateSem(ZevIpcKey(ZEV_IPC_PACK_SEM, nullptr, 0), &semid), KOL_SUCCESS);
    pgShare->iPackSemid = semid;
    s.StartRoute();  // the operator's restart
    s.TimeOutScan(PastReversibleTimeOut(step.head().lBegintime));
    s.SyncRoute();
}

struct Row {
    const char *name;
    void (*drive)(Scenario &, Outcome &);
    Want want;
    bool positions = true;  // every error line of the route engine names its source position
    short small_mailbox = 0;  // a mailbox of the sample node that takes only small_limit messages
    int small_limit = 0;
};

const Row kRows[] = {
    {"RefusedBegin", RefusedBegin, {kAnswered, ENDFLAG_FINAL, "P20", 0, 0, ""}},
    {"DuplicateHostAnswer", DuplicateHostAnswer, {kAnswered, ENDFLAG_FINAL, "000", 1, 0, ""}},
    {"ErrorCodedBusinessCopy", ErrorCodedBusinessCopy, {kAnswered, ENDFLAG_FINAL, "000", 1, 0, ""}},
    {"LateAnswerAfterTimeOut", LateAnswerAfterTimeOut, {kFailed, ENDFLAG_PARTIAL, nullptr, 0, 1, kLinkReversed}},
    {"LateAnswerAfterUndelivered", LateAnswerAfterUndelivered,
     {kFailed, ENDFLAG_PARTIAL, nullptr, 0, 1, kLinkReversed}},
    {"LinkCopyFails", LinkCopyFails, {kFailed, ENDFLAG_PARTIAL, nullptr, 0, 1, kBusiReversed}, true, iMBWORKREV, 6},
    {"PostNeitherSentNorKept", PostNeitherSentNorKept, {kFailed, ENDFLAG_PARTIAL, nullptr, 0, 1, kBusiReversed}, true,
     kLink, 1},
    {"BrokenBusinessAnswer", BrokenBusinessAnswer, {kFailed, ENDFLAG_PARTIAL, nullptr, 0, 1, kBusiReversed}},
    {"BrokenBusinessStep", BrokenBusinessStep, {kFailed, ENDFLAG_PARTIAL, nullptr, 0, 0, kBusiReversed}},
    {"EngineDiesAfterTheFinalAnswer", EngineDiesAfterTheFinalAnswer,
     {kAnswered, ENDFLAG_FINAL, "000", 1, 0, ""}, false},
};

void PrintTo(const Row &r, std::ostream *os) { *os << r.name; }

class StepFaults : public ::testing::TestWithParam<Row> {};

TEST_P(StepFaults, OneOutcome) {
    const Row &r = GetParam();
    Options options = zevnode::SampleOptions();
    for (zevtest::MailboxRow &m : options.mailboxes)
        if (m.id == r.small_mailbox) m.limit = r.small_limit;
    Scenario s(options);
    Outcome o;
    r.drive(s, o);
    if (HasFatalFailure()) return;

    // The work log and the journal come to their final states (reversals run on their own).
    const Want &w = r.want;
    const bool settled = zevtest::WaitFor(
        [&] {
            return WorkLogRows(o.trnid) == w.rows && s.node.JournalRows(o.trnid, "B") == w.booked &&
                   s.node.JournalRows(o.trnid, "R") == w.reversed;
        },
        20000, 10);
    EXPECT_TRUE(settled) << "rows [" << WorkLogRows(o.trnid) << "] booked " << s.node.JournalRows(o.trnid, "B")
                         << " reversed " << s.node.JournalRows(o.trnid, "R");
    s.Settle();
    if (HasFatalFailure()) return;
    EXPECT_EQ(WorkLogRows(o.trnid), w.rows);
    EXPECT_EQ(s.node.JournalRows(o.trnid, "B"), w.booked);
    EXPECT_EQ(s.node.JournalRows(o.trnid, "R"), w.reversed);

    std::vector<Message> answers = s.node.Drain(kChannel);
    ASSERT_EQ(answers.size(), 1u) << "the channel gets exactly one answer";
    const MSGHEAD &a = answers[0].head();
    EXPECT_EQ(a.lTrnid, o.trnid);
    EXPECT_EQ(a.iMsgClass, w.cls);
    EXPECT_EQ(a.iEndflag, w.endflag);
    if (w.resp != nullptr) {
        EXPECT_EQ(answers[0].field("sZevRespCode"), w.resp);
    }

    if (o.slot >= 0) {
        EXPECT_EQ(s.node.Slot(o.slot).iFlagUsed, 0);
        EXPECT_EQ(s.node.Slot(o.slot).iPackPosi, 0u);
    }
    EXPECT_EQ(s.SlotOf(o.trnid), -1);
    if (r.positions) {
        EXPECT_EQ(LinesWithoutPosition(s.node.Debug(kRouteLog)), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Table, StepFaults, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row> &info) { return std::string(info.param.name); });

}  // namespace
