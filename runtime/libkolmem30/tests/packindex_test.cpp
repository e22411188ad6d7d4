// Pack memory's free-block index: under random work every write still lands where a walk of the free
// list puts it, and an index that no longer matches the list is made anew from it.
#include "packfixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

using kolmemtest::BlockAt;
using kolmemtest::FreeList;
using kolmemtest::Pack;

// The specified first fit, read off the free list: 0 when no block is large enough.
unsigned long ListFirstFit(const char *area, unsigned size) {
    for (const auto &[posi, cap] : FreeList(area))
        if (cap >= size) return posi;
    return 0;
}

// Sizes from every range the index treats apart: below 16 bytes (kept out of it), small, and large
// enough to split big blocks or find none.
unsigned RandomSize(std::mt19937 &rng) {
    switch (rng() % 4) {
        case 0: return rng() % 20;
        case 1: return 20 + rng() % 600;
        case 2: return 600 + rng() % 3000;
        default: return 3600 + rng() % 9000;
    }
}

TEST(PackIndex, RandomWorkPlacesEveryWriteWhereTheListWalkWould) {
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        Pack pack(96 * 1024);
        std::vector<unsigned long> live;
        std::vector<char> buf(iPACKMAXMSG);
        for (int step = 0; step < 3000; ++step) {
            if (live.empty() || rng() % 100 < 55) {
                unsigned size = RandomSize(rng);
                unsigned long want = ListFirstFit(pack.area(), size);
                std::string msg(size, static_cast<char>('a' + step % 26));
                unsigned long posi = 0;
                int rc = WritePackMem(pack.area(), pack.sem(), msg.data(), static_cast<int>(size), &posi);
                ASSERT_EQ(rc, want == 0 ? KOL_NOSPACE : KOL_SUCCESS) << "step " << step << " size " << size;
                if (rc == KOL_SUCCESS) {
                    ASSERT_EQ(posi, want) << "step " << step << " size " << size;
                    live.push_back(posi);
                }
            } else {
                size_t i = rng() % live.size();
                if (rng() % 2 == 0) {
                    ASSERT_EQ(pack.Free(live[i]), KOL_SUCCESS) << "step " << step;
                } else {
                    int n = 0;
                    ASSERT_EQ(ReadPackMem(pack.area(), pack.sem(), buf.data(), '0', &n, live[i]), KOL_SUCCESS);
                }
                live.erase(live.begin() + static_cast<long>(i));
            }
            ASSERT_EQ(pack.Check(), "") << "step " << step;
        }
        for (unsigned long posi : live) ASSERT_EQ(pack.Free(posi), KOL_SUCCESS);
        EXPECT_EQ(FreeList(pack.area()), (std::vector<std::pair<unsigned long, unsigned>>{{16, 96 * 1024 - 48}}));
        EXPECT_FALSE(pack.home().logged("made anew")) << "a sound index is never rebuilt";
    }
}

// The root word lies in the check word (bytes 28..31) of the first free block; a node in the first
// 16 bytes of a free block's data: left, right, largest capacity, heap order.
void SetRoot(char *area, uint32_t root) {
    unsigned long first = kolmemtest::HeadOf(area).iPackUnused;
    memcpy(area + first + offsetof(MailPack, iCheckWord), &root, sizeof root);
}
void SetNodeWord(char *area, unsigned long posi, int word, uint32_t v) {
    memcpy(area + posi + sizeof(MailPack) + 4 * word, &v, sizeof v);
}

TEST(PackIndex, AnIndexThatDoesNotMatchTheListIsMadeAnew) {
    // Free 3000 | used | free 5000 | used | free tail: the holes are in the index.
    struct Area {
        Pack pack{32768};
        unsigned long hole1, used1, hole2, used2;
        Area() {
            hole1 = pack.Write(3000);
            used1 = pack.Write(100);
            hole2 = pack.Write(5000);
            used2 = pack.Write(100);
            pack.Free(hole1);
            pack.Free(hole2);
        }
    };
    struct Case {
        const char *what;
        void (*damage)(Area &);
    } cases[] = {
        {"root outside the area", [](Area &x) { SetRoot(x.pack.area(), 1u << 30); }},
        {"root names a block in use", [](Area &x) { SetRoot(x.pack.area(), static_cast<uint32_t>(x.used1)); }},
        {"no root while blocks are free", [](Area &x) { SetRoot(x.pack.area(), 0); }},
        {"a child names a block in use",
         [](Area &x) {
             for (int w = 0; w < 2; ++w) SetNodeWord(x.pack.area(), x.hole1, w, static_cast<uint32_t>(x.used2));
             for (int w = 0; w < 2; ++w) SetNodeWord(x.pack.area(), x.hole2, w, static_cast<uint32_t>(x.used1));
         }},
        {"a child points back up",
         [](Area &x) {
             for (int w = 0; w < 2; ++w) SetNodeWord(x.pack.area(), x.hole1, w, static_cast<uint32_t>(x.hole1));
             for (int w = 0; w < 2; ++w) SetNodeWord(x.pack.area(), x.hole2, w, static_cast<uint32_t>(x.hole2));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        {
            Area x;
            c.damage(x);
            ASSERT_NE(x.pack.Check(), "") << "the checker sees the damage";
            EXPECT_EQ(x.pack.Write(4000), x.hole2) << "first fit as the list has it";
            EXPECT_TRUE(x.pack.home().logged("WritePackMem: pack memory index does not match the free list"));
            EXPECT_EQ(x.pack.Check(), "");
        }
        {
            Area x;
            c.damage(x);
            EXPECT_EQ(x.pack.Free(x.used1), KOL_SUCCESS);
            EXPECT_EQ(FreeList(x.pack.area()).front(),
                      std::make_pair(x.hole1, unsigned{3000 + 32 + 100 + 32 + 5000}))
                << "joined with both free neighbours";
            EXPECT_EQ(x.pack.Check(), "");
        }
    }
}

}  // namespace
