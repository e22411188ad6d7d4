// Kill points: a message process of the worker is stopped at each point where a kill can cut its work
// short (the fault seams of worklog::KillPoint), killed there with SIGKILL, and RecoveryWorker started
// again as an operator does. Where the row says so, the message the killed process had read is put
// back into mailbox 11, as the mailbox does for a reader that died; the other rows show what the
// restart finishes from what is durable alone. This test plays the hosts: it answers every reversal
// and every store-and-forward send as delivered.
//
// Checked once the restart has finished: the channel has exactly one answer, or none and a row that
// says why (state 14); every reversible step was reversed (no booking stands for a failure answer);
// no file is left in log/trnlog; every row is final; RecoveryWorker -o lists nothing open and no
// stored step.
#include "rwnode.h"

#include "kol.h"
#include "wyn.h"
#include "zevplat.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <set>
#include <string>
#include <sys/wait.h>
#include <thread>

using namespace rwtest;

namespace {

enum class Work {
    kRollBack,  // steps 1, 2 and 3 stored; the killed process handles the roll back (class 60)
    kStore,     // steps 1 and 2 stored; the killed process stores step 3; the roll back comes after
    kSaf,       // the killed process stores a store-and-forward step
};

struct Point {
    const char *site;
    int nth;  // the nth time the process passes the site
    Work work;
    bool put_back;  // the read message comes back to mailbox 11 after the kill
    int answers;    // answers the channel receives
    int answer_state;
};

std::ostream &operator<<(std::ostream &os, const Point &p) {
    return os << p.site << "#" << p.nth << (p.put_back ? " put back" : " not put back");
}

constexpr int kTrn = 7100;

MSGHEAD *H() { return reinterpret_cast<MSGHEAD *>(pgCommArea); }

// The transaction's steps as the step engine copies them, their step time-out 0 (due 6 s after).
Step StepOf(short step) {
    Step s;
    s.trnid = kTrn;
    s.step = step;
    s.cls = step == 1 ? MSGCLASS_REQUEST : MSGCLASS_STEP;
    s.busiflag = step == 1 ? BUSIFLAG_BEGIN : step == 2 ? BUSIFLAG_BUSINESS : BUSIFLAG_LINK;
    s.dest = step == 1 ? kRoute : step == 2 ? kFlow : kLink;
    return s;
}

void StoreHere(short step) {
    Load(StepOf(step));
    H()->iStepOverTime = 0;
    ZEVWorkMsgOne();
}

void PostStep(const Step &s) {
    Load(s);
    H()->iStepOverTime = 0;
    ASSERT_EQ(ZEVMBwrite(pgCommArea, ZevMsgLen(pgCommArea), iMBWORKREV, 0, 0, 0), 0);
}

Step RollBack() {
    Step rb = StepOf(3);
    rb.cls = MSGCLASS_ROLLBACK;
    rb.body = "<STEP>rollback</STEP>";
    return rb;
}

Step SafStep() {
    Step s;
    s.trnid = kTrn;
    s.step = 4;
    s.status = PROCSTAT_SAF;
    s.busiflag = BUSIFLAG_POST;
    s.dest = kPost;
    s.saf = 3;
    return s;
}

// Runs a message process in a child with the site armed; it stops itself there. Answers true once the
// child has been killed at the point.
bool KillAt(const Point &p) {
    pid_t pid = zevtest::Spawn([&p] {
        ZevFaultArm(p.site, p.nth, 0);
        snprintf(sgDebugFile_src, sizeof sgDebugFile_src, "WorkLog.debug_MsgDeal");
        ZEVWorkMsgDeal();
        return 99;
    });
    int status = 0;
    pid_t r = 0;
    zevtest::WaitFor([&] { return (r = waitpid(pid, &status, WNOHANG | WUNTRACED)) == pid; }, 20000, 5);
    const bool stopped = r == pid && WIFSTOPPED(status);  // else it ended without reaching the point
    if (r != pid || stopped) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    return stopped;
}

bool Final(const Row &r) { return r.state == STORE_ANSWERED || r.state >= STORE_SAF_GIVENUP; }

// The host's answer to a message it got: a reversal answered (21), a store-and-forward step delivered
// (92), both good, to the work log.
void AnswerAsHost(Message &g, short cls) {
    MSGHEAD *h = reinterpret_cast<MSGHEAD *>(g.buf.data());
    h->iMsgClass = cls;
    h->lCode = 0;
    h->iSrcMQ = h->iDestMQ;
    h->iDestMQ = iMBWORKREV;
    ASSERT_EQ(ZEVMBwrite(g.buf.data(), g.len, iMBWORKREV, 0, 0, 0), 0);
}

class KillPoints : public ::testing::TestWithParam<Point> {};

std::string PointName(const ::testing::TestParamInfo<Point> &info) {
    static const char *const kWork[] = {"rollback", "store", "saf"};
    std::string name = std::string(kWork[static_cast<int>(info.param.work)]) + "_" + info.param.site + "_" +
                       std::to_string(info.param.nth) + (info.param.put_back ? "_put_back" : "_durable");
    for (char &c : name)
        if (c == '-') c = '_';
    return name;
}

}  // namespace

TEST_P(KillPoints, TheRestartFinishesTheWork) {
    const Point &p = GetParam();
    Node node;
    zevtest::EnvVar revtime("ZEV_REV_TIME", "0");
    ASSERT_TRUE(InitTable());
    Step again;  // what the killed process had read
    switch (p.work) {
        case Work::kRollBack:
            for (short step : {1, 2, 3}) StoreHere(step);
            again = RollBack();
            break;
        case Work::kStore:
            for (short step : {1, 2}) StoreHere(step);
            again = StepOf(3);
            break;
        case Work::kSaf:
            again = SafStep();
            break;
    }
    PostStep(again);
    ASSERT_TRUE(KillAt(p)) << "the process did not reach " << p.site;

    Running rw({"-p", "2", "-l", "1"}, 2);
    ASSERT_TRUE(rw.started());
    if (p.put_back) PostStep(again);
    if (p.work == Work::kStore) PostStep(RollBack());

    // Play the hosts until every row is final and no file is left.
    std::set<int> reversed;
    int answers = 0, delivered = 0;
    auto settled = [&] {
        std::vector<Row> rows = node.Rows(kTrn);
        size_t want = p.work == Work::kSaf ? 1 : 3;
        if (rows.size() != want || node.PackFiles() != 0) return false;
        for (const Row &r : rows)
            if (!Final(r)) return false;
        return true;
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(zevtest::Scaled(60000));
    while (!settled() && std::chrono::steady_clock::now() < deadline) {
        for (short mb : {kFlow, kLink}) {
            for (Message &g : Drain(mb)) {
                EXPECT_EQ(g.head().iMsgClass, MSGCLASS_REVERSAL);
                reversed.insert(g.head().Proc_step);
                AnswerAsHost(g, MSGCLASS_REVANSWER);
            }
        }
        for (Message &g : Drain(kPost)) {
            ++delivered;
            AnswerAsHost(g, MSGCLASS_SAFSENT);
        }
        for (const Message &g : Drain(kChannel)) {
            EXPECT_EQ(g.head().iMsgClass, MSGCLASS_REVERSAL);
            EXPECT_EQ(g.head().iEndflag, ENDFLAG_PARTIAL);
            ++answers;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(settled()) << node.Debug("WorkLog.debug_MsgDeal") << node.Debug("WorkLog.debug_MbDeal");
    // Whatever the message processes still had in hand is out once both are back in their read.
    EXPECT_TRUE(WorkLogIdle(2));
    answers += static_cast<int>(Drain(kChannel).size());

    std::vector<Row> rows = node.Rows(kTrn);
    if (p.work == Work::kSaf) {
        EXPECT_EQ(rows[0].state, STORE_SAF_DONE);
        EXPECT_GE(delivered, 1);
        EXPECT_EQ(answers, 0);
    } else {
        // The channel's answer (from the stored first step), and both reversible steps reversed.
        EXPECT_EQ(answers, p.answers);
        EXPECT_EQ(rows[0].step, 1);
        EXPECT_EQ(rows[0].revflag, "1");
        EXPECT_EQ(rows[0].state, p.answer_state);
        EXPECT_EQ(rows[1].state, STORE_ANSWERED);
        EXPECT_EQ(rows[2].state, STORE_ANSWERED);
        EXPECT_EQ(reversed, (std::set<int>{2, 3}));
        if (p.answer_state == STORE_ANSWER_LOST) {
            EXPECT_NE(node.Debug("WorkLog.debug").find("记录状态[14]"), std::string::npos);
        }
    }
    // Nothing open, nothing left in the step table.
    OpenWork work = ListOpenWork();
    EXPECT_EQ(work.status, 0) << work.out;
    EXPECT_EQ(work.open_rows, 0) << work.out;
    EXPECT_EQ(work.stored_steps, 0) << work.out;
}

INSTANTIATE_TEST_SUITE_P(
    Worker, KillPoints,
    ::testing::Values(
        // The roll back, its message put back: every point.
        Point{"rw-read", 1, Work::kRollBack, true, 1, STORE_ANSWERED},
        Point{"rw-tmp", 1, Work::kRollBack, true, 1, STORE_ANSWERED},  // inside the answer's temporary file
        Point{"rw-claim-file", 1, Work::kRollBack, true, 1, STORE_ANSWERED},
        Point{"rw-claimed", 1, Work::kRollBack, true, 1, STORE_ANSWERED},
        Point{"rw-answer-writing", 1, Work::kRollBack, true, 0, STORE_ANSWER_LOST},
        Point{"rw-answered", 1, Work::kRollBack, true, 1, STORE_ANSWER_LOST},
        Point{"rw-tmp", 2, Work::kRollBack, true, 1, STORE_ANSWERED},  // inside the first moved step's file
        Point{"rw-move-file", 1, Work::kRollBack, true, 1, STORE_ANSWERED},
        Point{"rw-move-row", 1, Work::kRollBack, true, 1, STORE_ANSWERED},
        Point{"rw-move-file", 2, Work::kRollBack, true, 1, STORE_ANSWERED},
        Point{"rw-moved", 1, Work::kRollBack, true, 1, STORE_ANSWERED},
        // Not put back: what is durable once the claim is made is enough.
        Point{"rw-claim-file", 1, Work::kRollBack, false, 1, STORE_ANSWERED},
        Point{"rw-claimed", 1, Work::kRollBack, false, 1, STORE_ANSWERED},
        Point{"rw-move-file", 1, Work::kRollBack, false, 1, STORE_ANSWERED},
        Point{"rw-moved", 1, Work::kRollBack, false, 1, STORE_ANSWERED},
        // A step half stored in the table; a store-and-forward step between its file and its row.
        Point{"rw-store", 1, Work::kStore, false, 1, STORE_ANSWERED},
        Point{"rw-tmp", 1, Work::kSaf, true, 0, 0},
        Point{"rw-saf-file", 1, Work::kSaf, false, 0, 0}),
    PointName);
