// Pack memory in one process: formatting, first fit and splitting, merging, and refused offsets.
#include "packfixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <sys/mman.h>

namespace {

using kolmemtest::BlockAt;
using kolmemtest::FreeList;
using kolmemtest::HeadOf;
using kolmemtest::Pack;
using kolmemtest::PutBlock;

using FreeBlocks = std::vector<std::pair<unsigned long, unsigned>>;

// Formatting lays a 16 byte PackHead at offset 0 and makes the rest one free block with a 32 byte
// MailPack header. The first block therefore starts at 16, and 4096 - 16 - 32 = 4048 bytes can
// hold messages. Most offsets and capacities expected in the later tests follow from these two
// sizes.
TEST(PackMemory, AFreshArea) {
    Pack pack(4096);
    EXPECT_EQ(pack.Check(), "");
    PackHead h = HeadOf(pack.area());
    EXPECT_EQ(h.iPackUnused, 16u);
    EXPECT_EQ(h.iUnusedStore, 4096u - 48);
    EXPECT_EQ(FreeList(pack.area()), (FreeBlocks{{16, 4048}}));
}

TEST(PackMemory, TheAreaOfThePlatformSegment) {
    constexpr unsigned long kSize = 245760000;
    // Untouched pages of an anonymous mapping cost nothing, so the full size is cheap to format.
    void *m = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(m, MAP_FAILED);
    char *area = static_cast<char *>(m);
    kolmemtest::IpcHome home;
    int sem = -1;
    // The area is mapped here by hand, without the Pack fixture, so the test makes its own lock
    // set and removes it at the end.
    ASSERT_EQ(CreateSem(home.key(3), &sem), KOL_SUCCESS);
    ASSERT_EQ(InitPackMem(area, kSize), KOL_SUCCESS);
    EXPECT_EQ(HeadOf(area).iUnusedStore, 245759952u);
    EXPECT_EQ(FreeList(area), (FreeBlocks{{16, 245759952}}));
    std::string msg(2000, 'x');
    unsigned long posi = 0;
    ASSERT_EQ(WritePackMem(area, sem, msg.data(), 2000, &posi), KOL_SUCCESS);
    EXPECT_EQ(posi, 16u);
    // The write cuts the single free block in two. The used part takes 32 + 2000 bytes from offset
    // 16, so the remainder starts at 2048 and loses 32 bytes of capacity to its own header.
    // Deleting the block gives that header back, and the list returns to one entry.
    EXPECT_EQ(FreeList(area), (FreeBlocks{{2048, 245759952u - 2000 - 32}}));
    EXPECT_EQ(kolmemtest::CheckArea(area, kSize), "");
    EXPECT_EQ(DelPackMem(area, sem, posi), KOL_SUCCESS);
    EXPECT_EQ(FreeList(area), (FreeBlocks{{16, 245759952}}));
    EXPECT_EQ(DeleteSem(sem), KOL_SUCCESS);
    munmap(m, kSize);
}

TEST(PackMemory, FormattingRefusesWhatCannotBeAnArea) {
    kolmemtest::IpcHome home;
    std::vector<char> mem(64, 'q');
    EXPECT_EQ(InitPackMem(nullptr, 64), KOL_NOARG);
    // 47 is one byte short of a PackHead plus one MailPack. The 48 accepted below is the smallest
    // area there is, holding a single block of capacity 0.
    EXPECT_EQ(InitPackMem(mem.data(), 47), KOL_FAIL);
    EXPECT_EQ(InitPackMem(mem.data(), 0x100000000ul), KOL_FAIL);  // iUnusedStore is 32 bits wide
    // A refused call must not touch the memory. The fill of 'q' would show any byte written before
    // the size check.
    EXPECT_EQ(mem, std::vector<char>(64, 'q'));
    EXPECT_EQ(InitPackMem(mem.data(), 48), KOL_SUCCESS);
    EXPECT_EQ(kolmemtest::CheckArea(mem.data(), 48), "");
}

// A remainder of up to 1024 bytes stays with the written block, and only a larger one becomes a
// free block of its own. That is why iLength, the capacity, can exceed iPackLength, the stored
// message length. Code that walks from block to block has to step by iLength.
TEST(PackMemory, SplitOnlyAboveTheThreshold) {
    // One free block of capacity 5000 (area 5048): what a write of m bytes leaves.
    struct Case {
        unsigned msg;
        unsigned capacity;   // capacity of the written block
        FreeBlocks free;     // free list afterwards
    } cases[] = {
        {5000, 5000, {}},                          // exact fit
        {3976, 5000, {}},                          // remainder 1024: used whole
        {4500, 5000, {}},                          // remainder 500: used whole
        {3975, 3975, {{16 + 32 + 3975, 993}}},     // remainder 1025: split (1025 - 32 header)
        {100, 100, {{148, 4868}}},
        {0, 0, {{48, 4968}}},
    };
    // Each case starts from a fresh area. The free at the end must bring back the single block
    // {16, 5000} whether or not the write split it, so neither a header nor an unused remainder
    // gets lost.
    for (const auto &c : cases) {
        Pack pack(5048);
        unsigned long posi = pack.Write(c.msg);
        EXPECT_EQ(posi, 16u) << c.msg;
        EXPECT_EQ(BlockAt(pack.area(), posi).iLength, c.capacity) << c.msg;
        EXPECT_EQ(BlockAt(pack.area(), posi).iPackLength, c.msg) << c.msg;
        EXPECT_EQ(FreeList(pack.area()), c.free) << c.msg;
        EXPECT_EQ(pack.Check(), "") << c.msg;
        EXPECT_EQ(pack.Free(posi), KOL_SUCCESS) << c.msg;
        EXPECT_EQ(FreeList(pack.area()), (FreeBlocks{{16, 5000}})) << c.msg;
    }
}

// The blocks lie at a = 16, b = 3048 and c = 3180. Both b and the last write stay in use, so the
// freed a and c can join neither each other nor the tail, and the list holds separate blocks of
// 3000 and 5000 bytes ahead of the tail.
TEST(PackMemory, FirstFitTakesTheLowestBlockLargeEnough) {
    Pack pack(20000);
    unsigned long a = pack.Write(3000), b = pack.Write(100), c = pack.Write(5000);
    pack.Write(100);
    ASSERT_EQ(pack.Free(a), KOL_SUCCESS);
    ASSERT_EQ(pack.Free(c), KOL_SUCCESS);
    (void)b;
    // c keeps its whole capacity here, because 5000 - 4000 leaves only 1000 bytes, under the split
    // threshold. The next write goes back to a, which shows that the search starts from the lowest
    // block and not from the last one used.
    EXPECT_EQ(pack.Write(4000), c) << "a is too small, c is the first that fits";
    EXPECT_EQ(pack.Write(1000), a);
    EXPECT_EQ(pack.Check(), "");
}

// Frees three neighbours A, B, C in every order, with each kind of neighbour below and above.
TEST(PackMemory, FreeingNeighboursInEveryOrderJoinsThem) {
    enum Below { kAreaStart, kUsedBelow, kFreeBelow };
    enum Above { kUsedAbove, kFreeTail, kFreeAbove };
    // Three kinds of lower neighbour, three kinds of upper neighbour and six orders of freeing
    // give 54 runs, each on a fresh area. The order array has to start sorted, since
    // next_permutation ends the loop when it wraps round to the sorted order.
    for (Below below : {kAreaStart, kUsedBelow, kFreeBelow}) {
        for (Above above : {kUsedAbove, kFreeTail, kFreeAbove}) {
            std::array<int, 3> order = {0, 1, 2};
            do {
                std::string name = "below " + std::to_string(below) + " above " + std::to_string(above) +
                                   " order " + std::to_string(order[0]) + std::to_string(order[1]) +
                                   std::to_string(order[2]);
                Pack pack(8192);
                // Offset 0 lies in the head and can't be a block, so it stands for "no such
                // neighbour" in p, d and e.
                unsigned long p = below == kAreaStart ? 0 : pack.Write(200, 'p');
                // Taken after p is written but before a, b and c, so it is comparable at the end
                // only where nothing else stays in use and p isn't freed.
                unsigned before = pack.Unused();
                std::array<unsigned long, 3> abc = {pack.Write(300, 'a'), pack.Write(400, 'b'), pack.Write(500, 'c')};
                unsigned long d = above == kFreeTail ? 0 : pack.Write(600, 'd');
                // When d is freed, e stays in use behind it. Without e, d would join the tail and
                // the case would be the same as kFreeTail.
                unsigned long e = above == kFreeAbove ? pack.Write(700, 'e') : 0;
                if (below == kFreeBelow) {
                    ASSERT_EQ(pack.Free(p), KOL_SUCCESS) << name;
                }
                if (above == kFreeAbove) {
                    ASSERT_EQ(pack.Free(d), KOL_SUCCESS) << name;
                }
                for (int i : order) {
                    ASSERT_EQ(pack.Free(abc[i]), KOL_SUCCESS) << name;
                    // Checked after each single free, so a half-joined state between the three
                    // frees must be sound too, not just the final one.
                    ASSERT_EQ(pack.Check(), "") << name;
                }
                unsigned long start = below == kFreeBelow ? p : abc[0];
                // The joined block must reach up to the next block in use, or to the end of the
                // area. With the area start below and d in use, a, b, c and d lie at 16, 348, 780
                // and 1312. The joined capacity is then 1312 - 16 - 32 = 1264, which is 300 + 400
                // + 500 plus the two headers swallowed.
                unsigned long end = above == kUsedAbove ? d : above == kFreeAbove ? e : pack.size();
                MailPack joined = BlockAt(pack.area(), start);
                EXPECT_EQ(start + 32 + joined.iLength, end) << name;
                FreeBlocks list = FreeList(pack.area());
                EXPECT_TRUE(std::find(list.begin(), list.end(), std::make_pair(start, joined.iLength)) != list.end())
                    << name;
                if (above == kFreeTail && below != kFreeBelow) {
                    EXPECT_EQ(pack.Unused(), before) << name << ": back to where it was before a, b, c";
                }
            } while (std::next_permutation(order.begin(), order.end()));
        }
    }
}

TEST(PackMemory, AWriteThatDoesNotFitLeavesTheAreaByteIdentical) {
    struct Case {
        const char *name;
        unsigned msg;
        void (*setup)(Pack &);
    } cases[] = {
        {"no free block", 1, [](Pack &p) { p.Write(8000 - 48); }},
        {"less free than asked", 7000, [](Pack &p) { p.Write(2000); }},
        {"enough free, but in pieces",
         1500,
         [](Pack &p) {
             std::vector<unsigned long> holes;
             for (int i = 0; i < 5; ++i) {
                 holes.push_back(p.Write(1100));
                 p.Write(100);
             }
             p.Write(p.Unused());  // the rest
             for (unsigned long h : holes) p.Free(h);
         }},
    };
    for (const auto &c : cases) {
        Pack pack(8000);
        c.setup(pack);
        ASSERT_EQ(pack.Check(), "") << c.name;
        auto snap = pack.Snapshot();
        std::string msg(c.msg, 'z');
        // An arbitrary start value: if it is still there afterwards, the failed write has not
        // stored an offset.
        unsigned long posi = 4711;
        EXPECT_EQ(WritePackMem(pack.area(), pack.sem(), msg.data(), static_cast<int>(c.msg), &posi), KOL_NOSPACE)
            << c.name;
        EXPECT_EQ(posi, 4711u) << c.name;
        EXPECT_TRUE(pack.Same(snap)) << c.name;
        EXPECT_EQ(kolmemtest::SemValue(pack.sem()), 1) << c.name << ": the lock is given back";
    }
}

TEST(PackMemory, OffsetsThatNameNoBlockInUseAreRefusedAndChangeNothing) {
    Pack pack(8192);
    // The blocks lie at p = 16, a = 248, b = 580, c = 1012 and d = 1544. The 100 byte block after
    // d keeps it from joining the tail, so freeing d and then c yields one block at 1012 with
    // capacity 500 + 32 + 600 = 1132.
    unsigned long p = pack.Write(200), a = pack.Write(300), b = pack.Write(400);
    unsigned long c = pack.Write(500), d = pack.Write(600);
    pack.Write(100);
    ASSERT_EQ(pack.Free(a), KOL_SUCCESS);  // stands alone on the list
    ASSERT_EQ(pack.Free(d), KOL_SUCCESS);
    ASSERT_EQ(pack.Free(c), KOL_SUCCESS);  // joined into the block that starts at c; d is inside it now
    ASSERT_EQ(pack.Check(), "");
    auto snap = pack.Snapshot();
    struct {
        const char *name;
        unsigned long posi;
    } bad[] = {
        {"zero", 0}, {"inside the head", 8}, {"just before the first block", 15},
        {"the end of the area", 8192}, {"a header crossing the end", 8192 - 16}, {"far outside", 1ul << 40},
        {"a block already free", a}, {"a freed block that was joined into its neighbour", d},
        {"inside a free block", a + 40}, {"inside a block in use", p + 40}, {"one byte into a block", b + 1},
    };
    struct {
        const char *name;
        int (*call)(Pack &, unsigned long);
    } calls[] = {
        {"DelPackMem", [](Pack &k, unsigned long x) { return DelPackMem(k.area(), k.sem(), x); }},
        {"DelPackMem_1", [](Pack &k, unsigned long x) { return DelPackMem_1(k.area(), k.sem(), x); }},
        {"ReadPackMem '0'",
         [](Pack &k, unsigned long x) {
             std::vector<char> buf(iPACKMAXMSG);
             int n = -1;
             return ReadPackMem(k.area(), k.sem(), buf.data(), '0', &n, x);
         }},
        {"ReadPackMem '1'",
         [](Pack &k, unsigned long x) {
             std::vector<char> buf(iPACKMAXMSG);
             int n = -1;
             return ReadPackMem(k.area(), k.sem(), buf.data(), '1', &n, x);
         }},
    };
    // One area and one snapshot serve every pairing of call and offset, because a refusal must
    // leave the bytes as they were. The first call that changes something shows up by name.
    for (const auto &call : calls) {
        for (const auto &x : bad) {
            EXPECT_EQ(call.call(pack, x.posi), KOL_FAIL) << call.name << ": " << x.name;
            EXPECT_TRUE(pack.Same(snap)) << call.name << ": " << x.name;
        }
    }
    EXPECT_TRUE(pack.home().logged("DelPackMem refused: offset [0] lies outside the pack memory of [8192] bytes"));
    EXPECT_TRUE(pack.home().logged("ReadPackMem refused: offset [" + std::to_string(a) +
                                   "] names no block in use (already free or not a block start)"));
    EXPECT_EQ(kolmemtest::SemValue(pack.sem()), 1);
    // The area still works.
    EXPECT_EQ(pack.Free(p), KOL_SUCCESS);
    // b lies between the free space of p and a and the block at c, so this free has to join on
    // both sides, right after all the refusals.
    EXPECT_EQ(pack.Free(b), KOL_SUCCESS);
    EXPECT_EQ(pack.Check(), "");
}

TEST(PackMemory, AStaleOffsetIntoReusedSpaceIsRefused) {
    Pack pack(8192);
    unsigned long a = pack.Write(1000), b = pack.Write(1000);
    pack.Write(100);
    ASSERT_EQ(pack.Free(a), KOL_SUCCESS);
    ASSERT_EQ(pack.Free(b), KOL_SUCCESS);  // joined with a: b's header is now free space
    // The joined block has a capacity of 2032 and is used whole. Its message covers offsets 48 to
    // 2047, so the old header of b at 1048 now reads as zeros, and a free through the stale offset
    // must not take message bytes for a block.
    unsigned long again = pack.Write(2000, '\0');  // a zero-filled message over b's old header
    ASSERT_EQ(again, a);
    auto snap = pack.Snapshot();
    EXPECT_EQ(pack.Free(b), KOL_FAIL);
    EXPECT_TRUE(pack.Same(snap));
    EXPECT_EQ(pack.Check(), "");
}

TEST(PackMemory, ReadCopiesTheMessageAndKeepsOrFreesTheBlock) {
    Pack pack(8192);
    std::string msg;
    // Multiples of 7 cut to one byte run through all 256 values, zero included, so a copy that
    // stopped at a zero byte would be caught.
    for (int i = 0; i < 1500; ++i) msg += static_cast<char>(i * 7);
    unsigned long posi = 0;
    ASSERT_EQ(WritePackMem(pack.area(), pack.sem(), msg.data(), 1500, &posi), KOL_SUCCESS);
    auto held = FreeList(pack.area());
    std::vector<char> buf(iPACKMAXMSG);
    int n = -1;
    ASSERT_EQ(ReadPackMem(pack.area(), pack.sem(), buf.data(), '1', &n, posi), KOL_SUCCESS);
    EXPECT_EQ(n, 1500);
    EXPECT_EQ(std::string(buf.data(), 1500), msg);
    EXPECT_EQ(FreeList(pack.area()), held) << "'1' keeps the block";
    // Reset so that the second read has to set the length itself rather than pass on the value
    // left by the first.
    n = -1;
    ASSERT_EQ(ReadPackMem(pack.area(), pack.sem(), buf.data(), '0', &n, posi), KOL_SUCCESS);
    EXPECT_EQ(n, 1500);
    EXPECT_EQ(FreeList(pack.area()), (FreeBlocks{{16, 8192 - 48}})) << "any other flag frees it";
    EXPECT_EQ(ReadPackMem(pack.area(), pack.sem(), buf.data(), '0', &n, posi), KOL_FAIL) << "freed twice";
    EXPECT_EQ(pack.Check(), "");
    EXPECT_EQ(kolmemtest::SemValue(pack.sem()), 1);
}

TEST(PackMemory, ReadNeverCopiesMoreThanTheCallersRoom) {
    Pack pack(48 + 33700);
    std::string msg(iPACKMAXMSG, 'r');
    unsigned long posi = 0;
    ASSERT_EQ(WritePackMem(pack.area(), pack.sem(), msg.data(), iPACKMAXMSG, &posi), KOL_SUCCESS);
    ASSERT_EQ(BlockAt(pack.area(), posi).iLength, 33700u);  // used whole: room to claim more
    MailPack h = BlockAt(pack.area(), posi);
    // 33000 still fits the block's capacity of 33700, so comparing the stored length with the
    // capacity alone would let it through. The read also has to hold it against the iPACKMAXMSG
    // bytes a caller provides.
    h.iPackLength = 33000;  // as a damaged or foreign header would claim
    kolmemtest::PutBlock(pack.area(), posi, h);
    std::vector<char> buf(iPACKMAXMSG);  // exactly the room: the sanitizer sees any byte beyond
    int n = -1;
    // Flag '0' would free the block after a successful read. The refusal must come before both the
    // copy and the free, leaving n and the header as they were.
    EXPECT_EQ(ReadPackMem(pack.area(), pack.sem(), buf.data(), '0', &n, posi), KOL_FAIL);
    EXPECT_EQ(n, -1);
    EXPECT_EQ(BlockAt(pack.area(), posi).iPackLength, 33000u) << "the block is not freed";
    EXPECT_TRUE(pack.home().logged("ReadPackMem refused: block [16] stores [33000] bytes"));
}

TEST(PackMemory, MissingArgumentsAndOversizedMessages) {
    Pack pack(8192);
    auto snap = pack.Snapshot();
    // One byte longer than the limit, so the oversized length passed below still describes real
    // memory and only the length check can be the reason for the refusal.
    std::vector<char> buf(iPACKMAXMSG + 1);
    unsigned long posi = 0;
    int n = 0;
    EXPECT_EQ(ReadPackMem(pack.area(), pack.sem(), nullptr, '0', &n, 16), KOL_NOARG);
    EXPECT_TRUE(pack.home().logged("ReadPackMem error! pCommArea==NULL"));
    EXPECT_EQ(ReadPackMem(pack.area(), pack.sem(), buf.data(), '0', nullptr, 16), KOL_NOARG);
    EXPECT_EQ(WritePackMem(pack.area(), pack.sem(), nullptr, 10, &posi), KOL_NOARG);
    EXPECT_EQ(WritePackMem(pack.area(), pack.sem(), buf.data(), 10, nullptr), KOL_NOARG);
    EXPECT_EQ(WritePackMem(pack.area(), pack.sem(), buf.data(), iPACKMAXMSG + 1, &posi), KOL_FAIL);
    EXPECT_EQ(WritePackMem(pack.area(), pack.sem(), buf.data(), -1, &posi), KOL_FAIL);
    // Unlike reading and writing, deleting with a null area reports success and leaves only a log
    // line, so the return code alone doesn't tell a caller that nothing was freed.
    EXPECT_EQ(DelPackMem(nullptr, pack.sem(), 16), KOL_SUCCESS);
    EXPECT_TRUE(pack.home().logged("DelPackMem ptrMemStore == NULL"));
    EXPECT_TRUE(pack.Same(snap));
}

TEST(PackMemory, AnUnformattedAreaStopsTheProcess) {
    struct Case {
        unsigned short mail, head;
        const char *condition;
    } cases[] = {
        {0, 0, "plPackHead->iPackHeadSize == sizeof(PackHead)"},
        {0, 16, "plPackHead->iMailPackSize == sizeof(MailPack)"},
    };
    for (const auto &c : cases) {
        Pack pack(4096);
        PackHead h = HeadOf(pack.area());
        h.iMailPackSize = c.mail;
        h.iPackHeadSize = c.head;
        memcpy(pack.area(), &h, sizeof h);
        for (int which = 0; which < 3; ++which) {
            // The failed check ends the calling process, so each call runs in a child. The child
            // returns 0 if the call comes back, which makes an exit code of 1 proof that it did
            // not.
            int rc = zevtest::RunInChild([&] {
                std::vector<char> buf(iPACKMAXMSG);
                unsigned long posi = 0;
                int n = 0;
                if (which == 0) WritePackMem(pack.area(), pack.sem(), buf.data(), 10, &posi);
                if (which == 1) ReadPackMem(pack.area(), pack.sem(), buf.data(), '0', &n, 16);
                if (which == 2) DelPackMem(pack.area(), pack.sem(), 16);
                return 0;
            });
            EXPECT_EQ(rc, 1) << c.condition << " call " << which;
        }
        EXPECT_TRUE(pack.home().logged(std::string("pack memory is not formatted, failed: ") + c.condition));
        // The processes that ended inside the calls must not leave the lock taken.
        EXPECT_EQ(kolmemtest::SemValue(pack.sem()), 1);
        // The variant without the head check refuses instead: nothing in the area is a block in use.
        EXPECT_EQ(DelPackMem_1(pack.area(), pack.sem(), 16), KOL_FAIL);
    }
}

}  // namespace

// An area kept from an earlier run is sound as long as every change was whole; what a process killed
// half way through a write or a free leaves is found (the worker then rebuilds its area).
TEST(PackMemory, TheSoundnessCheckFindsWhatAKilledChangeLeft) {
    struct {
        const char *what;
        void (*cut)(Pack &, unsigned long kept, unsigned long freed);
        bool sound;
    } cases[] = {
        {"whole changes", [](Pack &, unsigned long, unsigned long) {}, true},
        {"a block half given back: marked free, not on the list",
         [](Pack &p, unsigned long kept, unsigned long) {
             // iLength stays intact, so stepping from block to block still works. The damage shows
             // only when the blocks marked free are compared with those on the free list.
             MailPack m = BlockAt(p.area(), kept);
             m.iCheckWord = 0;
             m.iPackLength = 0;
             PutBlock(p.area(), kept, m);
         },
         false},
        {"a free block whose back link was not made",
         [](Pack &p, unsigned long, unsigned long freed) {
             // With freed at 2048, its successor on the list is the tail at 6612, whose lPrePosi
             // should be 2048. Clearing it leaves the forward links whole, so the check has to
             // follow the links in both directions.
             MailPack m = BlockAt(p.area(), BlockAt(p.area(), freed).lNextPosi);
             m.lPrePosi = 0;
             PutBlock(p.area(), BlockAt(p.area(), freed).lNextPosi, m);
         },
         false},
        {"the head's free sum not brought up to date",
         [](Pack &p, unsigned long, unsigned long) {
             PackHead h = HeadOf(p.area());
             h.iUnusedStore -= 1;
             memcpy(p.area(), &h, sizeof h);
         },
         false},
        {"a block taken, its header half written",
         [](Pack &p, unsigned long kept, unsigned long) {
             MailPack m = BlockAt(p.area(), kept);
             // The capacity grows from 2000 to 2008, so the next header would be looked for at
             // 2056 instead of 2048.
             m.iLength += 8;
             PutBlock(p.area(), kept, m);
         },
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Pack p(64 * 1024);
        unsigned long kept = p.Write(2000), freed = p.Write(3000);
        // Stays in use between freed and the tail, so the free list has two entries and the back
        // link case has a second block to damage.
        p.Write(1500);
        ASSERT_EQ(p.Free(freed), KOL_SUCCESS);
        c.cut(p, kept, freed);
        unsigned long used = 0;
        EXPECT_EQ(CheckPackMem(p.area(), p.sem(), p.size(), &used), c.sound ? KOL_SUCCESS : KOL_FAIL);
        if (c.sound) {
            // The two blocks in use are kept and the 1500 byte one; freed and the tail are not
            // counted.
            EXPECT_EQ(used, 2u);
        }
    }
    Pack p(4096);
    EXPECT_EQ(CheckPackMem(p.area(), p.sem(), 8192, nullptr), KOL_FAIL);  // formatted for another size
    EXPECT_EQ(CheckPackMem(nullptr, p.sem(), 4096, nullptr), KOL_NOARG);
}
