// The front servers' delivered-answer records (answers.h): a record lives from its server's write to
// the device until its notice is handed in, or until the sweep has sent the notice of a server that
// died; the table never grows past its places, and what a dead process left in it goes.
#include "answers.h"
#include "frontnode.h"
#include "frontreq.h"
#include "mailbox.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

using lbserver::AnswerSlot;
using lbserver::DeliveredAnswer;
using lbtest::FrontNode;

// A class-70 notice of transaction trnid from port mailbox 601 to the node's 603.
std::vector<char> Notice(int trnid) {
    std::vector<char> m(iMSGBUFSIZE);
    reinterpret_cast<MSGHEAD *>(m.data())->lTrnid = trnid;
    lbserver::MakeNotice(m.data(), MSGCLASS_FINISHED, lbtest::kApMb, lbtest::kPortMb);
    return m;
}

// The places in use.
int Used() {
    int n = 0;
    for (const AnswerSlot &s : lbserver::Answers()->slot) n += s.owner != 0;
    return n;
}

// A process that records an answer of mailbox mq and ends without clearing it (killed after its
// write): its pid, ended and reaped.
pid_t DiedHolding(short mq, int trnid) {
    pid_t p = zevtest::Spawn([mq, trnid] {
        DeliveredAnswer d;
        return d.Make(mq, 0, 3, trnid, Notice(trnid).data()) ? 0 : 1;
    });
    EXPECT_EQ(zevtest::WaitChild(p), 0);
    return p;
}

TEST(AnswerRecords, ARecordLivesFromTheWriteToTheNoticeAndTheTableNeverGrows) {
    FrontNode node(1, '1', '2');
    ASSERT_NE(lbserver::Answers(), nullptr);
    EXPECT_EQ(Used(), 0);
    // Every place taken: the next answer goes without a record, and says so once.
    std::vector<std::unique_ptr<DeliveredAnswer>> held;
    for (int i = 0; i < lbserver::kAnswerSlots; ++i) {
        held.push_back(std::make_unique<DeliveredAnswer>());
        ASSERT_TRUE(held.back()->Make(lbtest::kPortMb, 0, 3, 1000 + i, Notice(1000 + i).data())) << i;
    }
    EXPECT_EQ(Used(), lbserver::kAnswerSlots);
    DeliveredAnswer extra;
    EXPECT_FALSE(extra.Make(lbtest::kPortMb, 0, 3, 5000, Notice(5000).data()));
    EXPECT_FALSE(extra.Make(lbtest::kPortMb, 0, 3, 5001, Notice(5001).data()));
    EXPECT_EQ(zevtest::Count(node.Log(), "条已满"), 1) << node.Log();
    // Their server lives: the sweep holds their transactions and takes none.
    lbserver::PortRecords r = lbserver::TakeRecords(lbtest::kPortMb);
    EXPECT_TRUE(r.taken.empty());
    EXPECT_EQ(r.live.size(), static_cast<size_t>(lbserver::kAnswerSlots));
    EXPECT_EQ(r.live.count(1000), 1u);
    for (auto &d : held) d->Clear();
    EXPECT_EQ(Used(), 0);
    EXPECT_TRUE(lbserver::TakeRecords(lbtest::kPortMb).live.empty());
}

TEST(AnswerRecords, ADeadServersRecordIsTheSweepsAndWhatNobodyCanUseGoes) {
    FrontNode node(1, '1', '2');
    // Of this port: taken by the sweep, once; freed when it is settled.
    DiedHolding(lbtest::kPortMb, 701);
    lbserver::PortRecords r = lbserver::TakeRecords(lbtest::kPortMb);
    ASSERT_EQ(r.taken.size(), 1u);
    const AnswerSlot &s = lbserver::Answers()->slot[r.taken[0]];
    EXPECT_EQ(s.type, 701);
    EXPECT_EQ(s.to, lbtest::kApMb);
    EXPECT_EQ(s.cls, 3);
    EXPECT_EQ(reinterpret_cast<const MSGHEAD *>(s.notice)->iMsgClass, MSGCLASS_FINISHED);
    EXPECT_EQ(reinterpret_cast<const MSGHEAD *>(s.notice)->lTrnid, 701);
    EXPECT_TRUE(lbserver::TakeRecords(lbtest::kChnlMb).taken.empty());  // another port's sweep: not its own
    // Not settled in a pass (both mailboxes refused its notice): the same sweep takes it again.
    EXPECT_EQ(lbserver::TakeRecords(lbtest::kPortMb).taken, r.taken);
    lbserver::FreeRecord(r.taken[0]);
    EXPECT_EQ(Used(), 0);

    // Of a mailbox that no swept port has: dropped, with its line, by any port's sweep.
    DiedHolding(777, 702);
    EXPECT_TRUE(lbserver::TakeRecords(lbtest::kPortMb).taken.empty());
    EXPECT_EQ(Used(), 0);
    EXPECT_NE(node.Log().find("端口队列[777]已不是同步端口, 交易[702]"), std::string::npos) << node.Log();

    // Half made or half cleared by a process that ended: taken back.
    pid_t dead = DiedHolding(lbtest::kPortMb, 703);
    for (AnswerSlot &slot : lbserver::Answers()->slot)
        if (slot.owner == dead) slot.state = 0;
    EXPECT_EQ(Used(), 1);
    EXPECT_TRUE(lbserver::TakeRecords(lbtest::kPortMb).taken.empty());
    EXPECT_EQ(Used(), 0);
}

// A sweeper that died holding a dead server's record (LbIngress restarted in its pass) leaves it to
// the next sweep, which sends its 70, also when the dead sweeper's pid has gone to a process that
// lives on meanwhile.
TEST(AnswerRecords, ARecordADeadSweeperTookIsSettledAlsoWhileItsPidLivesAgain) {
    FrontNode node(1, '1', '2');
    DiedHolding(lbtest::kPortMb, 721);
    // The process that is given the dead sweeper's pid below (it lives on).
    pid_t other = zevtest::Spawn([] {
        pause();
        return 0;
    });
    struct End {
        pid_t pid;
        ~End() {
            kill(pid, SIGKILL);
            zevtest::WaitChild(pid);
        }
    } end{other};
    const int64_t other_start = lbserver::ProcessStart(other);
    ASSERT_NE(other_start, 0);
    // The sweeper takes the record and dies in its pass. One started in the same clock tick as the other
    // process (a pid given anew never is: its start would be alike) leaves it, and the next is tried.
    pid_t sweeper = -1;
    int took = -1;
    ASSERT_TRUE(zevtest::WaitFor(
        [&] {
            sweeper = zevtest::Spawn([other_start] {
                if (lbserver::ProcessStart(getpid()) == other_start) return 2;
                return lbserver::TakeRecords(lbtest::kPortMb).taken.size() == 1 ? 0 : 1;
            });
            return (took = zevtest::WaitChild(sweeper)) != 2;
        },
        5000, 1));
    ASSERT_EQ(took, 0);
    int moved = 0;
    for (AnswerSlot &slot : lbserver::Answers()->slot)
        if (slot.owner == -sweeper) {
            slot.owner = -other;  // the dead sweeper's pid, given to a live process
            ++moved;
        }
    ASSERT_EQ(moved, 1);
    EXPECT_EQ(Bal_Sweep_Port(node.port()), 1) << node.Log();
    std::vector<zevtest::Message> heard = zevtest::Drain(lbtest::kApMb);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].head().iMsgClass, MSGCLASS_FINISHED);
    EXPECT_EQ(heard[0].head().lTrnid, 721);
    EXPECT_EQ(Used(), 0);
}

}  // namespace
