// The mailbox layer between real processes: delivery, selection, sharing, waiting, limits, groups.
#include "mbox.h"
#include "wyn.h"
#include "wynnode.h"
#include "zevtest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using wyntest::Node;
using zevtest::Payload;
using zevtest::MailboxStat;
using zevtest::WaitForWaiters;
using zevtest::Whole;

// The outcome of one Read. rc starts at -1 and whole at false, so a result that was never filled
// in cannot pass for a message.
struct Got {
    int rc = -1;
    // One byte more than 32767, the default room and the longest message the layer accepts.
    std::vector<char> buf = std::vector<char>(32768);
    int len = 0;
    short src = 0, pri = 0, cls = 0;
    int type = 0;
    uint32_t id = 0;
    bool whole = false;
};

// One read of the attached mailbox with the given selection; wait < 0 blocks.
Got Read(short pri = 0, short cls = 0, int type = 0, int wait = 5, int room = 32767) {
    Got g;
    // These fields go both ways. Before the call len is the room and pri, cls and type are the
    // selection, where 0 asks for any value; after a successful read they hold the message's own
    // length and values.
    g.len = room;
    g.pri = pri;
    g.cls = cls;
    g.type = type;
    g.rc = wait < 0 ? ZEVMBread(g.buf.data(), &g.len, &g.src, &g.pri, &g.cls, &g.type)
                    : ZEVMBreadnw(g.buf.data(), &g.len, &g.src, &g.pri, &g.cls, &g.type, wait);
    // Payload and Whole are a pair: the id is recovered from the content, so this runs only for a
    // read that succeeded, and whole means nothing for a message not built by Payload.
    if (g.rc == 0) g.whole = Whole(g.buf.data(), g.len, &g.id);
    return g;
}

// Hands back the result of a single attempt, so a full mailbox shows up as WYN_EFULL instead of
// being waited out. The calling process need not be attached.
int Write(uint32_t id, size_t len, short mb, short pri = 0, short cls = 0, int type = 0) {
    std::string m = Payload(id, len);
    return ZEVMBwrite(m.data(), static_cast<int>(m.size()), mb, pri, cls, type);
}

// Measured on the steady clock, which a change of the system time does not move.
double Seconds(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Writer and reader are separate processes that never overlap, so the three messages must outlive
// the one that wrote them. Source, priority, class, type and content all have to come back as they
// were given.
TEST(Mailbox, AMessageStaysAfterItsWriterExitedAndComesWithItsValues) {
    Node node;
    ASSERT_EQ(zevtest::RunInChild([] {
                  if (ZEVMBattach(610) != 0) return 1;
                  // The lengths are 100, 200 and 300 bytes and the types 1001 to 1003; the 600
                  // bytes expected in iOutBytes at the end are their sum.
                  for (uint32_t i = 1; i <= 3; ++i)
                      if (Write(i, 100 * i, 800, 1, 11, static_cast<int>(1000 + i)) != 0) return 2;
                  return 0;  // exits attached: the exit detaches
              }),
              0);
    EXPECT_EQ(MailboxStat(800).iDepth, 3u);
    EXPECT_EQ(zevtest::RunInChild([] {
                  if (ZEVMBattach(800) != 0) return 1;
                  for (uint32_t i = 1; i <= 3; ++i) {
                      Got g = Read();  // asks for any values and gets the message's own
                      if (g.rc != 0 || !g.whole || g.id != i) return 10 + static_cast<int>(i);
                      if (g.src != 610 || g.pri != 1 || g.cls != 11 || g.type != static_cast<int>(1000 + i)) return 20;
                  }
                  return ZEVMBdetach();  // done with the last one (ending without a detach would put it back)
              }),
              0);
    Wyn_Area_Info info;
    // Passing no rows is allowed because the maximum is 0; only the figures of the whole area are
    // wanted here.
    ASSERT_EQ(Wyn_Area_Stat(&info, nullptr, 0), WYN_OK);
    EXPECT_EQ(info.iAttached, 0u);
    EXPECT_EQ(info.iMailUsed, 0u);
    // With every block free again, neither the messages nor the two processes that have gone left
    // anything held in the store.
    EXPECT_EQ(info.iBlocksFree, info.iBlocksMax);
    Wyn_Mb_Info r = MailboxStat(800);
    EXPECT_EQ(r.iInNum, 3u);
    EXPECT_EQ(r.iOutNum, 3u);
    EXPECT_EQ(r.iOutBytes, 600u);
}

// Mailbox 17 is shared by the links of several application nodes, each reading its class; a front
// port's mailbox by the servers of several requests, each reading the type of its transaction.
TEST(Mailbox, ReadersSelectingByClassOrByTypeGetOnlyTheirOwnInOrder) {
    struct Case {
        short mb;
        bool byClass;
    };
    for (Case c : {Case{17, true}, Case{610, false}}) {
        SCOPED_TRACE(c.mb);
        // Declared inside the loop, so that each case starts on a node of its own and finds no
        // messages of the case before.
        Node node;
        const int kEach = 60;
        std::vector<pid_t> kids;
        for (int k = 1; k <= 3; ++k) {
            kids.push_back(zevtest::Spawn([c, k, kEach] {
                if (ZEVMBattach(c.mb) != 0) return 1;
                uint32_t last = 0;
                for (int n = 0; n < kEach; ++n) {
                    // Reader k sets one selector and leaves the others 0. For k = 2 that is class
                    // 2 in the first case and type 7002 in the second.
                    Got g = c.byClass ? Read(0, static_cast<short>(k), 0) : Read(0, 0, 7000 + k);
                    if (g.rc != 0 || !g.whole) return 2;
                    if (c.byClass ? g.cls != k : g.type != 7000 + k) return 3;
                    // Message i is written for reader i % 3 + 1, so reader 2 must see ids 1, 4, 7
                    // and so on, rising. The first read is exempt from the order check because
                    // reader 1 starts with id 0, which is not above the initial last.
                    if (static_cast<int>(g.id % 3) + 1 != k || (n > 0 && g.id <= last)) return 4;
                    last = g.id;
                }
                return 0;
            }));
        }
        // Writing does not wait for the readers to attach: what comes before them stays queued.
        // The 180 messages are interleaved, so each reader has to pass over those of the other
        // two.
        for (uint32_t i = 0; i < 3 * kEach; ++i) {
            short k = static_cast<short>(i % 3 + 1);
            // In the second case all messages share class 12, which leaves the type as the only
            // thing that can tell them apart.
            ASSERT_EQ(c.byClass ? Write(i, 200, c.mb, 0, k, 0) : Write(i, 200, c.mb, 0, 12, 7000 + k), 0);
        }
        for (pid_t p : kids) EXPECT_EQ(zevtest::WaitChild(p), 0);
    }
}

// Neither reader selects, so which of them gets a message is open. Each notes the ids it took in a
// file of its own, and the two files together must hold every id once.
TEST(Mailbox, TwoCompetingReadersShareTenThousandMessagesEachDeliveredOnce) {
    Node node;
    const uint32_t kCount = 10000;
    std::vector<pid_t> kids;
    for (int k = 0; k < 2; ++k) {
        std::string file = node.home.path("seen." + std::to_string(k));
        kids.push_back(zevtest::Spawn([file] {
            if (ZEVMBattach(11) != 0) return 1;
            FILE *f = fopen(file.c_str(), "w");
            for (;;) {
                Got g = Read(0, 0, 0, -1);
                if (g.rc != 0) return 2;
                // Checked before the id is recorded: the stop messages carry id 0 as well, and
                // noting them would look like a second delivery of message 0. A reader leaves at
                // its first stop, so the other one remains for its rival.
                if (g.cls == 50) break;  // one stop each
                if (!g.whole) return 3;
                fwrite(&g.id, sizeof g.id, 1, f);
            }
            fclose(f);
            return 0;
        }));
    }
    // Lengths run from 64 to 363 bytes. WriteWait is used because a plain write is refused at once
    // when the mailbox is full. The stops are queued after all of these, so they are reached last.
    for (uint32_t i = 0; i < kCount; ++i) ASSERT_EQ(zevtest::WriteWait(Payload(i, 64 + i % 300), 11, 0, 11, 0), 0);
    for (int k = 0; k < 2; ++k) ASSERT_EQ(zevtest::WriteWait(Payload(0, 8), 11, 0, 50, 0), 0);
    for (pid_t p : kids) ASSERT_EQ(zevtest::WaitChild(p), 0);
    std::vector<uint32_t> all;
    for (int k = 0; k < 2; ++k) {
        std::string s = zevtest::ReadFile(node.home.path("seen." + std::to_string(k)));
        // The file is a plain run of 4-byte ids as this machine stores them, hence the division by
        // 4.
        const auto *ids = reinterpret_cast<const uint32_t *>(s.data());
        all.insert(all.end(), ids, ids + s.size() / 4);
    }
    std::sort(all.begin(), all.end());
    // The count alone would miss one message lost and another delivered twice. Once sorted, all[i]
    // == i rules that out, as a repeat or a gap shifts an id off its index.
    ASSERT_EQ(all.size(), kCount);
    for (uint32_t i = 0; i < kCount; ++i) ASSERT_EQ(all[i], i);
}

// A writer wakes one of the readers waiting for its message, the one that went to wait last; when
// that one cannot take it, the message still reaches the reader that can.
TEST(Mailbox, AMessageReachesAWaitingReaderWhenTheOneWokenForItCannotTakeIt) {
    struct Case {
        const char *name;
        bool killed;  // the newest reader was killed while it waited
        int room;     // else it waits with this room, too small for the message
    };
    const Case cases[] = {
        {"killed while waiting", true, 32767},
        {"room too small for the message", false, 100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Node node;
        pid_t able = zevtest::Spawn([] {
            if (ZEVMBattach(800) != 0) return 1;
            Got g = Read(0, 0, 0, 10);
            return g.rc == 0 && g.whole && g.id == 7 ? 0 : 2;
        });
        // The second reader starts only once the first is waiting, which makes it the newest
        // waiter and so the one a write wakes first.
        ASSERT_TRUE(WaitForWaiters(800, 1));
        const int room = c.room;
        pid_t newest = zevtest::Spawn([room] {
            if (ZEVMBattach(800) != 0) return 1;
            Got g = Read(0, 0, 0, 10, room);  // the long message is left; the short one comes after
            return g.rc == 0 && g.whole && g.id == 8 ? 0 : 2;
        });
        ASSERT_TRUE(WaitForWaiters(800, 2));
        if (c.killed) {
            kill(newest, SIGKILL);
            // Collecting the child makes sure that it is dead before the message is written.
            zevtest::WaitChild(newest);
        }
        // Written from processes of their own: this one maps no area, a new one each case.
        auto write = [](uint32_t id, size_t len) {
            return zevtest::WaitChild(zevtest::Spawn([id, len] { return Write(id, len, 800) == 0 ? 0 : 1; }));
        };
        // 1000 bytes do not fit the room of 100, so in the second case the newest reader cannot
        // take this message and the older one must get it.
        ASSERT_EQ(write(7, 1000), 0);
        EXPECT_EQ(zevtest::WaitChild(able), 0);
        if (!c.killed) {
            // 50 bytes fit. The newest reader must still be in the same read, not ended by having
            // been woken for message 7.
            ASSERT_EQ(write(8, 50), 0);
            EXPECT_EQ(zevtest::WaitChild(newest), 0);
        }
    }
}

TEST(Mailbox, TimedReadReturnsTimeoutAfterItsWaitAndTakesAMessageThatComesInTime) {
    Node node;
    ASSERT_EQ(ZEVMBattach(800), 0);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Read(0, 0, 0, 1).rc, WYN_TIMEOUT);
    double waited = Seconds(t0);
    // The lower bound shows that the read really waited its second, with a little tolerance for
    // timing; the upper one is generous and goes through Scaled.
    EXPECT_GE(waited, 0.95);
    EXPECT_LT(waited, zevtest::Scaled(3000) / 1000.0);
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Read(0, 0, 0, 0).rc, WYN_TIMEOUT);  // no wait at all
    EXPECT_LT(Seconds(t0), zevtest::Scaled(500) / 1000.0);

    pid_t writer = zevtest::Spawn([] {
        // The delay gives the parent time to be waiting in its read before the message comes.
        usleep(200000);
        return Write(5, 300, 800) == 0 ? 0 : 1;
    });
    t0 = std::chrono::steady_clock::now();
    Got g = Read(0, 0, 0, 60);
    EXPECT_EQ(g.rc, 0);
    EXPECT_TRUE(g.whole);
    EXPECT_EQ(g.id, 5u);
    EXPECT_LT(Seconds(t0), zevtest::Scaled(5000) / 1000.0);  // woken by the write, not at the end of its wait
    EXPECT_EQ(zevtest::WaitChild(writer), 0);
}

// Covers 0 and 32767 bytes, the two ends of the accepted range, and the lengths just outside it.
TEST(Mailbox, MessageLengthsFromEmptyToTheLargestArriveByteIdentical) {
    Node node;
    ASSERT_EQ(ZEVMBattach(800), 0);
    std::string big(32767, '\0');
    // A fixed seed gives the same bytes on each run. They do not come from Payload, so the content
    // is compared with memcmp and the whole flag is not looked at.
    std::mt19937 rng(7);
    for (char &c : big) c = static_cast<char>(rng());
    ASSERT_EQ(zevtest::RunInChild([&big] {
                  if (ZEVMBwrite(big.data(), 32767, 800, 0, 0, 1) != 0) return 1;
                  if (ZEVMBwrite("", 0, 800, 0, 0, 2) != 0) return 2;
                  return 0;
              }),
              0);
    Got g = Read(0, 0, 0, 0, 1000);  // too little room for the first: it is left for a reader with room
    EXPECT_EQ(g.rc, 0);
    EXPECT_EQ(g.len, 0);
    EXPECT_EQ(g.type, 2);
    g = Read();
    ASSERT_EQ(g.rc, 0);
    ASSERT_EQ(g.len, 32767);
    EXPECT_EQ(g.type, 1);
    EXPECT_EQ(memcmp(g.buf.data(), big.data(), big.size()), 0);

    // Refused for their arguments: one byte over the largest length, a negative length, and a null
    // pointer with a length that is not 0.
    EXPECT_EQ(ZEVMBwrite(big.data(), 32768, 800, 0, 0, 0), WYN_EARG);
    EXPECT_EQ(ZEVMBwrite(big.data(), -1, 800, 0, 0, 0), WYN_EARG);
    EXPECT_EQ(ZEVMBwrite(nullptr, 10, 800, 0, 0, 0), WYN_EARG);
}

// Two limits are reached in turn: the number of messages a mailbox may hold, and the blocks that
// all mailboxes of the area share.
TEST(Mailbox, AFullMailboxOrAFullStoreRefusesAWriteAtOnce) {
    zevtest::AreaLimits small;
    small.store_kb = 72;  // 72 blocks of 1024 bytes
    // The last number of each entry is its message limit: 5 for mailbox 800, 100 for 801. The low
    // one is hit with blocks to spare, the high one is never reached.
    Node node(zevtest::ServerFile({{800, "ROUTE800", 1, 5}, {801, "ROUTE801", 1, 100}}, small));
    ASSERT_EQ(ZEVMBattach(800), 0);
    for (uint32_t i = 0; i < 5; ++i) ASSERT_EQ(Write(i, 500, 800), 0);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Write(5, 500, 800), WYN_EFULL);
    EXPECT_LT(Seconds(t0), zevtest::Scaled(500) / 1000.0);
    // Taking the oldest message makes room in the mailbox straight away, so the write just refused
    // now succeeds.
    EXPECT_EQ(Read().id, 0u);
    EXPECT_EQ(Write(5, 500, 800), 0);

    ASSERT_EQ(Write(10, 32767, 801), 0);
    ASSERT_EQ(Write(11, 32767, 801), 0);  // 5 + 32 + 32 blocks taken: 3 left
    // The store refuses this one, not the mailbox: 801 holds two of its 100 messages, but a
    // message of 32767 bytes needs 32 blocks and two of them already take 64 of the 72.
    EXPECT_EQ(Write(12, 32767, 801), WYN_EFULL);
    EXPECT_EQ(Write(13, 100, 801), 0);  // small ones still fit
}

TEST(Mailbox, ASignalDuringABlockingReadDoesNotEndItWithAFalseMessage) {
    Node node;
    // Static, because a handler without captures can reach nothing else. The child counts in its
    // own copy after the fork.
    static volatile sig_atomic_t hits = 0;
    pid_t reader = zevtest::Spawn([] {
        struct sigaction sa = {};
        sa.sa_handler = [](int) { hits = hits + 1; };
        sigaction(SIGUSR1, &sa, nullptr);  // no SA_RESTART: the wait is interrupted for real
        if (ZEVMBattach(800) != 0) return 1;
        Got g = Read(0, 0, 0, -1);
        if (g.rc != 0 || !g.whole || g.id != 42) return 2;
        // Exit code 3 keeps the test from passing when no signal arrived during the wait.
        return hits > 0 ? 0 : 3;
    });
    ASSERT_TRUE(WaitForWaiters(800, 1));
    for (int i = 0; i < 3; ++i) {
        kill(reader, SIGUSR1);
        // Signals of the same number that are still pending merge into one; the pause lets each be
        // handled and the read go back to waiting.
        usleep(20000);
    }
    ASSERT_EQ(Write(42, 1104, 800), 0);
    EXPECT_EQ(zevtest::WaitChild(reader), 0);
}

TEST(Mailbox, PutMsgDeliversToTheMailboxOfTheNamedGroupWithoutAttaching) {
    // Mailbox 16 exists twice, in group 1 and in group 2, so the number alone does not say which
    // one is meant.
    Node node(zevtest::ServerFile({{800, "ROUTE800", 1, 100}, {16, "MONSYS", 1, 100}, {16, "MONSYS2", 2, 100}}));
    // Each child maps the area itself, so its own WYN_GROUP_ID counts.
    auto reader = [](const char *group, int expectCls) {
        return zevtest::Spawn([group, expectCls] {
            if (group != nullptr) setenv("WYN_GROUP_ID", group, 1);
            if (ZEVMBattach(16) != 0) return 1;
            Got g = Read(0, 0, 0, 10);
            if (g.rc != 0 || g.cls != expectCls) return 2;
            // A second read that finds nothing shows that the message for the other group did not
            // arrive here as well.
            return Read(0, 0, 0, 0).rc == WYN_TIMEOUT ? 0 : 3;
        });
    };
    pid_t inGroup2 = reader("2", 94);
    pid_t inGroup1 = reader(nullptr, 11);
    std::string head = Payload(1, 1104);
    // The fourth argument is the mailbox, the fifth its group and the seventh the class, which is
    // how the reader in group 2 recognises it. Group 3 below has no mailbox 16, hence WYN_ENOMB.
    EXPECT_EQ(Wyn_Put_Msg(head.data(), 1104, 2, 16, 2, 0, 94, 0, 0), WYN_DELIVERED);
    EXPECT_EQ(ZEVMBwrite(head.data(), 1104, 16, 0, 11, 0), WYN_OK);  // the writer's own group: 1
    EXPECT_EQ(Wyn_Put_Msg(head.data(), 1104, 2, 16, 3, 0, 94, 0, 0), WYN_ENOMB);
    EXPECT_EQ(Wyn_Put_Msg(head.data(), 1104, 1, 800, 1, 0, 94, 0, 0), WYN_ENOMB);  // real time: nobody attached
    EXPECT_EQ(zevtest::WaitChild(inGroup2), 0);
    EXPECT_EQ(zevtest::WaitChild(inGroup1), 0);
}

TEST(Mailbox, DetachFromASigtermHandlerClearsTheRegistrationAtOnce) {
    Node node;
    pid_t reader = zevtest::Spawn([] {
        signal(SIGTERM, [](int) {
            Wyn_Detach_Async();
            // _exit runs no exit handlers, so the registration can only have been cleared by the
            // call before it.
            _exit(0);
        });
        if (ZEVMBattach(800) != 0) return 1;
        Read(0, 0, 0, -1);
        return 2;
    });
    ASSERT_TRUE(WaitForWaiters(800, 1));
    EXPECT_EQ(pgPubDsc->iCurAttachNum, 1);
    kill(reader, SIGTERM);
    EXPECT_EQ(zevtest::WaitChild(reader), 0);
    // Read straight from the tables: no sweep has run since.
    EXPECT_EQ(pgPubDsc->iCurAttachNum, 0);
    // An index equal to iMaxAttachNum ends a process list; as the head it means that the used list
    // is empty.
    EXPECT_EQ(pgPubDsc->iFstUsdProc, pgPubDsc->iMaxAttachNum);
    EXPECT_EQ(MailboxStat(800).iReaders, 0u);
}

TEST(Mailbox, CallsOutsideTheirConditionsGetTheirResults) {
    {
        // The inner block bounds the node's life: the calls after it run without an area and must
        // fail with WYN_EFAIL.
        Node node;
        EXPECT_EQ(ZEVMBattach(999), WYN_ENOMB);
        Got g = Read();
        EXPECT_EQ(g.rc, WYN_ENOTATT);
        EXPECT_EQ(ZEVMBdetach(), WYN_ENOTATT);
        // A missing mailbox is reported even though this process is not attached, as writing needs
        // no attachment.
        EXPECT_EQ(Write(1, 10, 999), WYN_ENOMB);
        ASSERT_EQ(ZEVMBattach(800), 0);
        EXPECT_EQ(ZEVMBattach(800), 0);  // the same mailbox again: still one registration
        EXPECT_EQ(pgPubDsc->iCurAttachNum, 1);
        EXPECT_EQ(ZEVMBattach(610), 0);  // another mailbox replaces it
        EXPECT_EQ(pgPubDsc->iCurAttachNum, 1);
        EXPECT_EQ(MailboxStat(800).iReaders, 0u);
        EXPECT_EQ(MailboxStat(610).iReaders, 1u);
        // A negative room. The process is attached to 610 at this point, so WYN_EARG is about the
        // length and not about a missing attachment.
        int len = -1;
        short s = 0, p = 0, c = 0;
        int t = 0;
        char buf[16];
        EXPECT_EQ(ZEVMBread(buf, &len, &s, &p, &c, &t), WYN_EARG);
        EXPECT_EQ(ZEVMBdetach(), WYN_OK);
        EXPECT_EQ(pgPubDsc->iCurAttachNum, 0);
    }
    // The area is gone now.
    EXPECT_EQ(ZEVMBattach(800), WYN_EFAIL);
    EXPECT_EQ(Write(1, 10, 800), WYN_EFAIL);
}

TEST(Mailbox, AForkedChildDoesNotInheritItsParentsAttachment) {
    Node node;
    ASSERT_EQ(ZEVMBattach(800), 0);
    EXPECT_EQ(zevtest::RunInChild([] {
                  // The parent's attachment to 800 must not be usable here, or the child could
                  // take messages in its parent's name.
                  if (Read(0, 0, 0, 0).rc != WYN_ENOTATT) return 1;
                  if (ZEVMBattach(610) != 0) return 2;
                  if (Write(3, 50, 800) != 0) return 3;  // its source is its own mailbox
                  return ZEVMBdetach() == 0 ? 0 : 4;
              }),
              0);
    Got g = Read();
    EXPECT_EQ(g.rc, 0);
    EXPECT_EQ(g.src, 610);
    // The child's own attach and detach have come and gone; the one registration left is the
    // parent's, which the read above has just used.
    EXPECT_EQ(pgPubDsc->iCurAttachNum, 1);
    EXPECT_EQ(MailboxStat(800).iReaders, 1u);
}

}  // namespace
