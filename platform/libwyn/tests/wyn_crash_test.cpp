// Processes killed at any instant: the others go on, no half-written message is delivered, a read cut
// off is delivered again, and the dead process's registration is cleared.
#include "../wynint.h"
#include "mbox.h"
#include "wyn.h"
#include "wynnode.h"
#include "zevtest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using wyntest::Node;
using zevtest::Payload;
using zevtest::Whole;

int g_armed = 0;
void DieAt(int point) {
    if (point == g_armed) raise(SIGKILL);
}
void TermAt(int point) {
    if (point == g_armed) raise(SIGTERM);
}

// Reads the attached mailbox without waiting; 0 with the message's id, or the read's result.
int TakeNow(uint32_t *id) {
    std::vector<char> buf(32768);
    int len = 32767;
    short src = 0, pri = 0, cls = 0;
    int type = 0;
    int rc = ZEVMBreadnw(buf.data(), &len, &src, &pri, &cls, &type, 0);
    if (rc != 0) return rc;
    return Whole(buf.data(), len, id) ? 0 : -1;
}

// After every message is read: nothing held in the store, the process lists whole. A read that finds
// nothing has this process give back what it read.
void ExpectAreaSound(unsigned attached) {
    uint32_t id;
    if (attached > 0) {
        EXPECT_EQ(TakeNow(&id), WYN_TIMEOUT);
    }
    Wyn_Area_Info info;
    ASSERT_EQ(Wyn_Area_Stat(&info, nullptr, 0), WYN_OK);
    EXPECT_EQ(info.iMailUsed, 0u);
    EXPECT_EQ(info.iBlocksFree, info.iBlocksMax);
    EXPECT_EQ(info.iAttached, attached);
    unsigned used = 0, free = 0;
    for (uint32_t i = pgPubDsc->iFstUsdProc; i < pgPubDsc->iMaxAttachNum && used <= info.iProcMax;
         i = pgProcHead[i].iNextPosi)
        ++used;
    for (uint32_t i = pgPubDsc->iFstEmptyProc; i < pgPubDsc->iMaxAttachNum && free <= info.iProcMax;
         i = pgProcHead[i].iNextPosi)
        ++free;
    EXPECT_EQ(used, attached);
    EXPECT_EQ(used + free, info.iProcMax);
}

struct DeathCase {
    const char *name;
    int point;
    bool reading;      // the child reads a message the parent wrote, else it writes one
    bool sigterm;      // the child gets SIGTERM there (its handler detaches) instead of SIGKILL
    bool delivered;    // the message is read afterwards
};

TEST(MailboxCrash, AProcessDyingAtEachCriticalPointLeavesTheOthersSound) {
    const DeathCase cases[] = {
        {"half-way through copying a write", wyn::kTpWriteCopied, false, false, false},
        {"holding the store lock in a write", wyn::kTpStoreAlloc, false, false, false},
        {"after linking a whole message", wyn::kTpWriteLinked, false, false, true},
        {"SIGTERM inside the mailbox lock of a write", wyn::kTpWriteLinked, false, true, true},
        {"after copying out a read", wyn::kTpReadCopied, true, false, true},
        {"holding a read message inside the mailbox lock", wyn::kTpReadHeld, true, false, true},
        {"giving a read message's blocks back", wyn::kTpReadFreeing, true, false, false},
        {"registered but not yet attached", wyn::kTpAttachRegistered, false, false, false},
        {"half-way through a detach", wyn::kTpDetachHalf, false, false, false},
    };
    for (const DeathCase &c : cases) {
        SCOPED_TRACE(c.name);
        Node node;
        const bool attaching = c.point == wyn::kTpAttachRegistered || c.point == wyn::kTpDetachHalf;
        if (c.reading) {
            ASSERT_EQ(ZEVMBwrite(Payload(7, 3000).data(), 3000, 800, 0, 0, 0), 0);
        }
        pid_t kid = zevtest::Spawn([&c, attaching] {
            g_armed = c.point;
            wyn_test_point = c.sigterm ? TermAt : DieAt;
            signal(SIGTERM, [](int) {
                Wyn_Detach();
                _exit(0);
            });
            if (ZEVMBattach(attaching ? 610 : 800) != 0) return 1;
            if (c.point == wyn::kTpDetachHalf) return ZEVMBdetach() == 0 ? 2 : 3;
            if (c.reading) {
                uint32_t id;
                TakeNow(&id);
                TakeNow(&id);  // finds nothing, so gives the first one's blocks back
                return 4;
            }
            std::string m = Payload(7, 3000);  // three blocks
            ZEVMBwrite(m.data(), 3000, 800, 0, 0, 0);
            return 5;
        });
        int rc = zevtest::WaitChild(kid, 10000);
        EXPECT_EQ(rc, c.sigterm ? 0 : 128 + SIGKILL);

        // The others go on: attaching sweeps up after the dead process and repairs what it held.
        ASSERT_EQ(ZEVMBattach(800), 0);
        uint32_t id = 0;
        if (c.delivered) {
            EXPECT_EQ(TakeNow(&id), 0);
            EXPECT_EQ(id, 7u);
        }
        EXPECT_EQ(TakeNow(&id), WYN_TIMEOUT);
        ASSERT_EQ(ZEVMBwrite(Payload(8, 5000).data(), 5000, 800, 0, 0, 0), 0);
        EXPECT_EQ(TakeNow(&id), 0);
        EXPECT_EQ(id, 8u);
        ExpectAreaSound(1);
        EXPECT_EQ(ZEVMBdetach(), 0);
    }
}

// A process killed inside its registration, after its process descriptor was linked into the used
// list and before its pid was written in, leaves a descriptor carrying its last owner's pid: 0 when
// that one was removed from the head of the list, -1 when from further down. The sweep removes it.
TEST(MailboxCrash, AProcessKilledBeforeItsDescriptorCarriesItsPidLeavesNoRegistrationBehind) {
    static int32_t stale = 0;
    for (int32_t last : {0, -1}) {
        SCOPED_TRACE(last);
        stale = last;
        Node node;
        // Another process registered and gone again: the descriptor the child takes has been used.
        ASSERT_EQ(ZEVMBattach(610), 0);
        ASSERT_EQ(ZEVMBdetach(), 0);
        pid_t kid = zevtest::Spawn([] {
            wyn_test_point = [](int point) {
                if (point != wyn::kTpAttachRegistered) return;
                pgProcHead[pgPubDsc->iFstUsdProc].iUserPid = stale;  // the child's, at the head of the list
                raise(SIGKILL);
            };
            ZEVMBattach(610);
            return 1;
        });
        EXPECT_EQ(zevtest::WaitChild(kid, 10000), 128 + SIGKILL);
        ASSERT_EQ(ZEVMBattach(800), 0);  // sweeps up after the dead process
        ExpectAreaSound(1);
        EXPECT_EQ(zevtest::MailboxStat(610).iReaders, 0u);
        EXPECT_EQ(ZEVMBdetach(), 0);
    }
}

// The kernel takes a process's descriptor off the used list and puts it on the free list in steps; a
// process killed in between leaves the descriptor on neither list and the attached count one too
// high. The sweep puts it on the free list and mends the count.
TEST(MailboxCrash, AProcessKilledWhileItsDescriptorIsBetweenTheListsLeavesThemWhole) {
    struct Case {
        const char *name;
        bool further;  // its descriptor is further down the used list (another registered after it)
    };
    const Case cases[] = {
        {"taken off the head of the used list", false},
        {"taken out from further down the used list", true},
    };
    static bool further = false;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        further = c.further;
        Node node;
        if (!c.further) {
            ASSERT_EQ(ZEVMBattach(800), 0);
        }
        pid_t kid = zevtest::Spawn([] {
            wyn_test_point = [](int point) {
                if (point != wyn::kTpDetachHalf) return;
                const uint32_t own = wyn::g.procPosi;  // off the used list, not yet on the free one
                if (pgPubDsc->iFstUsdProc == own) {
                    pgPubDsc->iFstUsdProc = pgProcHead[own].iNextPosi;
                } else {
                    for (uint32_t i = pgPubDsc->iFstUsdProc; i < pgPubDsc->iMaxAttachNum; i = pgProcHead[i].iNextPosi)
                        if (pgProcHead[i].iNextPosi == own) {
                            pgProcHead[i].iNextPosi = pgProcHead[own].iNextPosi;
                            break;
                        }
                }
                raise(SIGKILL);
            };
            if (ZEVMBattach(610) != 0) return 1;
            if (further) zevtest::WaitFor([] { return pgPubDsc->iCurAttachNum >= 2; }, 10000);
            ZEVMBdetach();
            return 2;
        });
        if (c.further) {
            EXPECT_TRUE(zevtest::WaitFor([] { return zevtest::MailboxStat(610).iReaders == 1; }));
            EXPECT_EQ(ZEVMBattach(800), 0);  // registered after the child: the child's is further down
        }
        EXPECT_EQ(zevtest::WaitChild(kid, 15000), 128 + SIGKILL);
        ExpectAreaSound(1);  // its status sweeps up after the dead process
        EXPECT_EQ(zevtest::MailboxStat(610).iReaders, 0u);
        EXPECT_EQ(ZEVMBdetach(), 0);
    }
}

// Reads the attached mailbox without waiting: the message's id, and how many times it had been put back.
struct Taken {
    int rc = -1;
    uint32_t id = 0;
    int again = -1;
};
Taken TakeAgain(short cls = 0) {
    std::vector<char> buf(32768);
    int len = 32767;
    short src = 0, pri = 0, c = cls;
    int type = 0;
    Taken t;
    t.rc = ZEVMBreadnw(buf.data(), &len, &src, &pri, &c, &type, 0);
    if (t.rc == 0 && !Whole(buf.data(), len, &t.id)) t.rc = -1;
    t.again = Wyn_Redelivered();
    return t;
}

// Queues messages 1..n of 1500 bytes in mailbox 800.
void QueueInOrder(uint32_t n) {
    for (uint32_t id = 1; id <= n; ++id) ASSERT_EQ(ZEVMBwrite(Payload(id, 1500).data(), 1500, 800, 0, 0, 0), 0);
}

// The start of a reader killed on its way: it dies by SIGKILL at point, attaches to mailbox 800 and
// reads message 1 for the first time. 0, else the reader's exit code (1: no attach, 2: another read).
int ArmAndReadTheFirst(int point) {
    g_armed = point;
    wyn_test_point = DieAt;
    if (ZEVMBattach(800) != 0) return 1;
    Taken t = TakeAgain();
    if (t.rc != 0 || t.id != 1 || t.again != 0) return 2;
    return 0;
}

// A message read stays its reader's until the reader reads again, detaches or acknowledges it. A
// reader that ends before then, however, has it put back at its place for the next reader, which is
// told that it is a repeat; one that got that far never sees its message again.
TEST(MailboxCrash, AMessageComesAgainOnlyWhenItsReaderEndsBeforeItsNextReadOrAcknowledgement) {
    struct Case {
        const char *name;
        int point;            // the child is killed at this point of its read (0: none)
        int (*after)();       // then does this with message 1 read (it does not come back)
        bool waits;           // it ends up waiting in a read: it is killed there
        bool again;           // message 1 is read again, as a repeat
    };
    const Case cases[] = {
        {"killed right after its read", 0, [] { return raise(SIGKILL); }, false, true},
        {"killed inside its read, holding the message and the mailbox lock", wyn::kTpReadHeld, nullptr, false, true},
        {"ended without detaching", 0, [] { return 0; }, false, true},
        {"killed in its next read", 0,
         [] {
             short cls = 9;  // nothing of class 9 comes: the reader waits, message 2 and 3 stay queued
             std::vector<char> buf(32768);
             int len = 32767, type = 0;
             short src = 0, pri = 0;
             return ZEVMBread(buf.data(), &len, &src, &pri, &cls, &type);
         },
         true, false},
        {"killed after acknowledging it", 0, [] { return Wyn_Ack() == WYN_OK ? raise(SIGKILL) : 7; }, false, false},
        {"killed after detaching", 0, [] { return ZEVMBdetach() == WYN_OK ? raise(SIGKILL) : 7; }, false, false},
        {"ended by exit, whose exit handler detaches", 0, []() -> int { exit(0); }, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Node node;
        ASSERT_NO_FATAL_FAILURE(QueueInOrder(3));
        pid_t kid = zevtest::Spawn([&c] {
            if (int rc = ArmAndReadTheFirst(c.point); rc != 0) return rc;
            return c.after != nullptr ? c.after() : 3;
        });
        if (c.waits) {
            ASSERT_TRUE(zevtest::WaitForWaiters(800, 1));
            kill(kid, SIGKILL);
        }
        int rc = zevtest::WaitChild(kid, 10000);
        EXPECT_TRUE(rc == 0 || rc == 128 + SIGKILL) << rc;
        ASSERT_EQ(ZEVMBattach(800), 0);  // sweeps up after the dead reader
        std::vector<std::pair<uint32_t, int>> got;
        for (Taken t; (t = TakeAgain()).rc == 0;) got.emplace_back(t.id, t.again);
        std::vector<std::pair<uint32_t, int>> want = {{2, 0}, {3, 0}};
        if (c.again) want.insert(want.begin(), {1, 1});
        EXPECT_EQ(got, want);
        Wyn_Mb_Info row = zevtest::MailboxStat(800);
        EXPECT_EQ(row.iInNum, 3u);
        EXPECT_EQ(row.iOutNum, 3u);  // a message put back is counted out once, when it is read for good
        ExpectAreaSound(1);
        EXPECT_EQ(ZEVMBdetach(), 0);
    }
}

// A reader that keeps what it read (Wyn_Keep) holds it past its next reads: killed, it has every
// kept message put back in order with the one it read last; a kept message it acknowledged
// (Wyn_AckKept) or let go with its detach or exit does not come again.
TEST(MailboxCrash, AKeptMessageStaysHeldPastTheNextReadsUntilItIsAcknowledged) {
    struct Case {
        const char *name;
        int (*after)(int first, int second);  // with 1 and 2 read and kept, 3 read
        std::vector<std::pair<uint32_t, int>> want;  // read after the reader ended: id, repeats
    };
    const Case cases[] = {
        {"killed", [](int, int) { return raise(SIGKILL); }, {{1, 1}, {2, 1}, {3, 1}, {4, 0}}},
        {"killed after acknowledging the first", [](int first, int) { return Wyn_AckKept(first) == WYN_OK ? raise(SIGKILL) : 7; },
         {{2, 1}, {3, 1}, {4, 0}}},
        {"killed after acknowledging the second and the one read last",
         [](int, int second) { return Wyn_AckKept(second) == WYN_OK && Wyn_Ack() == WYN_OK ? raise(SIGKILL) : 7; },
         {{1, 1}, {4, 0}}},
        {"killed after detaching", [](int, int) { return ZEVMBdetach() == WYN_OK ? raise(SIGKILL) : 7; }, {{4, 0}}},
        {"ended by exit, whose exit handler detaches", [](int, int) -> int { exit(0); }, {{4, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Node node;
        ASSERT_NO_FATAL_FAILURE(QueueInOrder(4));
        pid_t kid = zevtest::Spawn([&c] {
            if (ZEVMBattach(800) != 0) return 1;
            if (Wyn_Keep() != -1) return 2;  // nothing read yet
            int kept[2];
            for (uint32_t id = 1; id <= 2; ++id) {
                Taken t = TakeAgain();
                if (t.rc != 0 || t.id != id) return 3;
                kept[id - 1] = Wyn_Keep();
                if (kept[id - 1] < 0 || Wyn_Keep() != -1) return 4;  // kept once; nothing held behind it
            }
            if (Wyn_AckKept(kept[0] + kept[1] + 1) != WYN_EARG) return 5;
            Taken t = TakeAgain();
            if (t.rc != 0 || t.id != 3) return 6;
            return c.after(kept[0], kept[1]);
        });
        int rc = zevtest::WaitChild(kid, 10000);
        EXPECT_TRUE(rc == 0 || rc == 128 + SIGKILL) << rc;
        ASSERT_EQ(ZEVMBattach(800), 0);  // sweeps up after the dead reader
        std::vector<std::pair<uint32_t, int>> got;
        for (Taken t; (t = TakeAgain()).rc == 0;) got.emplace_back(t.id, t.again);
        EXPECT_EQ(got, c.want);
        ExpectAreaSound(1);
        EXPECT_EQ(ZEVMBdetach(), 0);
    }
}

// A reader that answers with Wyn_Write_Ack and dies: its answer queued and the message it answered
// handled, or neither, never one without the other; a plain write leaves the message to come again
// beside the answer.
TEST(MailboxCrash, AWriteThatAcknowledgesQueuesTheAnswerAndHandsInTheReadMessageTogether) {
    struct Case {
        const char *name;
        int point;     // the child is killed at this point of its write (0: right after the write)
        bool ack;      // Wyn_Write_Ack, else ZEVMBwrite
        short to;      // where the answer goes
        bool answered; // the answer is queued in 900
        bool again;    // message 1 is read again, as a repeat
    };
    const Case cases[] = {
        {"killed after the write", 0, true, 900, true, false},
        {"killed half-way through copying the answer", wyn::kTpWriteCopied, true, 900, false, true},
        {"killed inside the mailbox lock, the answer linked", wyn::kTpWriteLinked, true, 900, true, false},
        {"killed after a write that failed", 0, true, 999, false, true},
        {"killed after a plain write", 0, false, 900, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Node node;
        ASSERT_NO_FATAL_FAILURE(QueueInOrder(2));
        pid_t kid = zevtest::Spawn([&c] {
            if (int rc = ArmAndReadTheFirst(c.point); rc != 0) return rc;
            std::string answer = Payload(9, 3000);  // three blocks
            int rc = c.ack ? Wyn_Write_Ack(answer.data(), 3000, c.to, 0, 0, 0)
                           : ZEVMBwrite(answer.data(), 3000, c.to, 0, 0, 0);
            if ((rc == WYN_OK) != (c.to == 900)) return 3;
            return raise(SIGKILL);
        });
        EXPECT_EQ(zevtest::WaitChild(kid, 10000), 128 + SIGKILL);
        ASSERT_EQ(ZEVMBattach(900), 0);  // sweeps up after the dead reader
        std::vector<uint32_t> answers;
        for (Taken t; (t = TakeAgain()).rc == 0;) answers.push_back(t.id);
        EXPECT_EQ(answers, c.answered ? std::vector<uint32_t>{9} : std::vector<uint32_t>{});
        ASSERT_EQ(ZEVMBattach(800), 0);
        std::vector<std::pair<uint32_t, int>> got;
        for (Taken t; (t = TakeAgain()).rc == 0;) got.emplace_back(t.id, t.again);
        std::vector<std::pair<uint32_t, int>> want = {{2, 0}};
        if (c.again) want.insert(want.begin(), {1, 1});
        EXPECT_EQ(got, want);
        ExpectAreaSound(1);
        EXPECT_EQ(ZEVMBdetach(), 0);
    }
}

// Put back where its commit order puts it (behind an older message its reader did not select), and
// counted once more when its next reader dies in turn; a reader waiting meanwhile is woken for it.
TEST(MailboxCrash, AMessagePutBackKeepsItsOrderCountsItsRepeatsAndWakesAWaitingReader) {
    Node node;
    ASSERT_EQ(ZEVMBwrite(Payload(1, 100).data(), 100, 800, 0, 2, 0), 0);
    ASSERT_EQ(ZEVMBwrite(Payload(2, 100).data(), 100, 800, 0, 1, 0), 0);
    ASSERT_EQ(ZEVMBwrite(Payload(3, 100).data(), 100, 800, 0, 1, 0), 0);
    auto dies_holding = [](short cls, int again) {
        return zevtest::RunInChild([cls, again] {
            if (ZEVMBattach(800) != 0) return 1;
            Taken t = TakeAgain(cls);
            return t.rc == 0 && t.id == 2 && t.again == again ? raise(SIGKILL) : 2;
        });
    };
    EXPECT_EQ(dies_holding(1, 0), 128 + SIGKILL);  // takes message 2, the first of class 1
    EXPECT_EQ(dies_holding(1, 1), 128 + SIGKILL);  // gets it again, and dies too
    ASSERT_EQ(ZEVMBattach(800), 0);
    std::vector<std::pair<uint32_t, int>> got;
    for (Taken t; (t = TakeAgain()).rc == 0;) got.emplace_back(t.id, t.again);
    EXPECT_EQ(got, (std::vector<std::pair<uint32_t, int>>{{1, 0}, {2, 2}, {3, 0}}));
    ExpectAreaSound(1);
    ASSERT_EQ(ZEVMBdetach(), 0);

    // A reader holds message 4 and sleeps; another waits in a read on the empty mailbox. When the
    // first is killed, the next sweep (here wynadmin -s) puts message 4 back and wakes the waiter.
    ASSERT_EQ(ZEVMBwrite(Payload(4, 100).data(), 100, 800, 0, 0, 0), 0);
    pid_t holder = zevtest::Spawn([] {
        if (ZEVMBattach(800) != 0 || TakeAgain().id != 4) return 1;
        pause();
        return 2;
    });
    zevtest::WaitFor([] { return zevtest::MailboxStat(800).iDepth == 0; }, 10000);
    pid_t waiter = zevtest::Spawn([] {
        if (ZEVMBattach(800) != 0) return 1;
        std::vector<char> buf(32768);
        int len = 32767, type = 0;
        short src = 0, pri = 0, cls = 0;
        if (ZEVMBread(buf.data(), &len, &src, &pri, &cls, &type) != 0) return 2;
        uint32_t id = 0;
        return Whole(buf.data(), len, &id) && id == 4 && Wyn_Redelivered() == 1 ? 0 : 3;
    });
    ASSERT_TRUE(zevtest::WaitForWaiters(800, 1));
    kill(holder, SIGKILL);
    EXPECT_EQ(zevtest::WaitChild(holder), 128 + SIGKILL);
    zevtest::MailboxStat(800);
    EXPECT_EQ(zevtest::WaitChild(waiter, 10000), 0);
}

// A sweep killed while it puts a dead reader's message back leaves the message to the next sweep,
// which puts it back in turn.
TEST(MailboxCrash, ASweepKilledPuttingAMessageBackLeavesItToTheNextSweep) {
    Node node;
    ASSERT_NO_FATAL_FAILURE(QueueInOrder(2));
    EXPECT_EQ(zevtest::RunInChild([] {
                  if (ZEVMBattach(800) != 0 || TakeAgain().id != 1) return 1;
                  return raise(SIGKILL);  // dies holding message 1
              }),
              128 + SIGKILL);
    EXPECT_EQ(zevtest::RunInChild([] {
                  g_armed = wyn::kTpPutBack;
                  wyn_test_point = DieAt;
                  ZEVMBattach(800);  // its sweep dies putting message 1 back
                  return 1;
              }),
              128 + SIGKILL);
    ASSERT_EQ(ZEVMBattach(800), 0);
    std::vector<uint32_t> got;
    for (Taken t; (t = TakeAgain()).rc == 0;) {
        got.push_back(t.id);
        EXPECT_GE(t.again, t.id == 1 ? 1 : 0);
    }
    EXPECT_EQ(got, (std::vector<uint32_t>{1, 2}));
    ExpectAreaSound(1);
    EXPECT_EQ(ZEVMBdetach(), 0);
}

TEST(MailboxCrash, AReaderKilledWhileWaitingIsClearedAndItsMailboxStillWorks) {
    Node node;
    pid_t kid = zevtest::Spawn([] {
        if (ZEVMBattach(800) != 0) return 1;
        std::vector<char> buf(32768);
        int len = 32767;
        short s = 0, p = 0, c = 0;
        int t = 0;
        ZEVMBread(buf.data(), &len, &s, &p, &c, &t);
        return 2;
    });
    ASSERT_TRUE(zevtest::WaitForWaiters(800, 1));
    kill(kid, SIGKILL);
    EXPECT_EQ(zevtest::WaitChild(kid), 128 + SIGKILL);
    ASSERT_EQ(ZEVMBwrite(Payload(9, 100).data(), 100, 800, 0, 0, 0), 0);
    Wyn_Mb_Info row = zevtest::MailboxStat(800);  // the sweep clears the dead reader's registration and wait
    EXPECT_EQ(row.iReaders, 0u);
    EXPECT_EQ(row.iWaiting, 0u);
    EXPECT_EQ(row.iDepth, 1u);
    EXPECT_EQ(pgPubDsc->iCurAttachNum, 0);
    ASSERT_EQ(ZEVMBattach(800), 0);
    uint32_t id = 0;
    EXPECT_EQ(TakeNow(&id), 0);
    EXPECT_EQ(id, 9u);
    ExpectAreaSound(1);
}

// A status view peeks: a reader that died holding a message stays registered and the message held,
// with the depths and counters as they were, the reader counted dead and not among the readers; the
// next sweep puts the message back.
TEST(MailboxCrash, APeekLeavesADeadReadersHoldAsItIs) {
    Node node;
    ASSERT_EQ(ZEVMBwrite(Payload(4, 100).data(), 100, 800, 0, 0, 0), 0);
    ASSERT_EQ(ZEVMBwrite(Payload(5, 100).data(), 100, 800, 0, 0, 0), 0);
    EXPECT_EQ(zevtest::RunInChild([] {
                  if (ZEVMBattach(800) != 0) return 1;
                  uint32_t id = 0;
                  if (TakeNow(&id) != 0 || id != 4) return 2;
                  raise(SIGKILL);  // dies holding message 4
                  return 3;
              }),
              128 + SIGKILL);
    auto peek = [](Wyn_Area_Info &info) {
        std::vector<Wyn_Mb_Info> rows(64);
        EXPECT_EQ(Wyn_Area_Peek(&info, rows.data(), static_cast<int>(rows.size())), WYN_OK);
        for (unsigned r = 0; r < info.iMbCount && r < rows.size(); ++r)
            if (rows[r].iMbId == 800) return rows[r];
        return Wyn_Mb_Info{};
    };
    Wyn_Area_Info info;
    for (int twice = 0; twice < 2; ++twice) {
        Wyn_Mb_Info row = peek(info);
        EXPECT_EQ(info.iAttached, 1u);
        EXPECT_EQ(info.iDead, 1u);
        EXPECT_EQ(row.iReaders, 0u);
        EXPECT_EQ(row.iDead, 1u);
        EXPECT_EQ(row.iDepth, 1u);
        EXPECT_EQ(row.iOutNum, 1u);
        EXPECT_GE(row.lOldest, 0);
    }
    Wyn_Mb_Info swept = zevtest::MailboxStat(800);
    EXPECT_EQ(swept.iReaders, 0u);
    EXPECT_EQ(swept.iDepth, 2u);
    ASSERT_EQ(ZEVMBattach(800), 0);
    uint32_t id = 0;
    EXPECT_EQ(TakeNow(&id), 0);
    EXPECT_EQ(id, 4u);
}

// Writers and readers killed at random instants, many times over, while the rest go on.
TEST(MailboxCrash, ChildrenKilledAtRandomManyTimesNeverWedgeTheRestNorDeliverAPart) {
    zevtest::AreaLimits lim;
    lim.store_kb = 2048;
    Node node(zevtest::ServerFile({{800, "ROUTE800", 1, 3000}}, lim));
    const std::string corrupt = node.home.path("corrupt");
    auto writer = [](int seed) {
        return zevtest::Spawn([seed] {
            std::mt19937 rng(static_cast<unsigned>(seed));
            for (uint32_t id = static_cast<uint32_t>(seed) << 16;; ++id) {
                std::string m = Payload(id, 8 + rng() % 6000);
                zevtest::WriteWait(m, 800);
            }
            return 0;
        });
    };
    auto reader = [&corrupt]() {
        return zevtest::Spawn([corrupt] {
            if (ZEVMBattach(800) != 0) return 1;
            std::vector<char> buf(32768);
            for (;;) {
                int len = 32767;
                short s = 0, p = 0, c = 0;
                int t = 0;
                if (ZEVMBread(buf.data(), &len, &s, &p, &c, &t) != 0) continue;
                uint32_t id;
                if (!Whole(buf.data(), len, &id)) {
                    zevtest::WriteFile(corrupt, "corrupt");
                    return 3;
                }
            }
            return 0;
        });
    };
    std::vector<pid_t> writers, readers;
    int seed = 1;
    for (int i = 0; i < 3; ++i) writers.push_back(writer(seed++));
    for (int i = 0; i < 3; ++i) readers.push_back(reader());

    std::mt19937 rng(99);
    int kills = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // At least 40 kills however slow the machine is; more while the three seconds last.
    while (kills < 40 || (kills < 200 && std::chrono::steady_clock::now() < until)) {
        usleep(rng() % 1500);
        bool w = rng() % 2 == 0;
        std::vector<pid_t> &pool = w ? writers : readers;
        pid_t &victim = pool[rng() % pool.size()];
        kill(victim, SIGKILL);
        EXPECT_EQ(zevtest::WaitChild(victim), 128 + SIGKILL);  // anything else: it stopped on its own
        victim = w ? writer(seed++) : reader();
        ++kills;
    }
    for (pid_t p : writers) kill(p, SIGKILL);
    for (pid_t p : readers) kill(p, SIGKILL);
    for (pid_t p : writers) zevtest::WaitChild(p);
    for (pid_t p : readers) zevtest::WaitChild(p);
    EXPECT_FALSE(zevtest::FileExists(corrupt));

    // Everything left is whole, the mailbox takes and gives, and nothing is held back.
    ASSERT_EQ(ZEVMBattach(800), 0);
    uint32_t id;
    int left = 0, rc;
    while ((rc = TakeNow(&id)) == 0) ++left;
    EXPECT_EQ(rc, WYN_TIMEOUT);
    ASSERT_EQ(ZEVMBwrite(Payload(1, 20000).data(), 20000, 800, 0, 0, 0), 0);
    EXPECT_EQ(TakeNow(&id), 0);
    ExpectAreaSound(1);
    RecordProperty("kills", kills);
    RecordProperty("left", left);
}

}  // namespace
