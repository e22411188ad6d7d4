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
