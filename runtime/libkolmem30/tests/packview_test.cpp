// The console views: exact lines on standard error, key presses read from standard input.
#include "packfixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <unistd.h>

namespace {

using kolmemtest::Pack;

struct ViewRun {
    std::string shown;  // standard error
    std::string left;   // what the view left unread on standard input
};

// Runs view in a child with standard input read from keys and standard error kept.
ViewRun RunView(const Pack &pack, const std::string &keys, const std::function<void()> &view) {
    std::string in = pack.home().path("keys"), err = pack.home().path("shown"), left = pack.home().path("left");
    zevtest::WriteFile(in, keys);
    int rc = zevtest::RunInChild([&] {
        if (freopen(in.c_str(), "r", stdin) == nullptr || freopen(err.c_str(), "w", stderr) == nullptr) return 2;
        view();
        fflush(stderr);  // the child ends with _exit
        std::string rest;
        for (int c; (c = getchar()) != EOF;) rest += static_cast<char>(c);
        zevtest::WriteFile(left, rest);
        return 0;
    });
    EXPECT_EQ(rc, 0);
    return {zevtest::ReadFile(err), zevtest::ReadFile(left)};
}

std::string Row(long posi, int len, long next, long pre, int stored) {
    char line[128];
    snprintf(line, sizeof line, "[%10ld] [%6d] [%10ld]  [%10ld] [%6d]\n", posi, len, next, pre, stored);
    return line;
}

TEST(PackViews, TheFreeListWaitsForKeysAfterRows1And11AndAtTheEnd) {
    Pack pack(8192);
    std::vector<unsigned long> blocks;
    for (int i = 0; i < 25; ++i) blocks.push_back(pack.Write(100));  // 132 bytes apart from 16
    for (int i = 0; i < 25; i += 2) ASSERT_EQ(pack.Free(blocks[i]), KOL_SUCCESS);  // 13 free blocks, no two touch
    // Freeing block 24 joined it with the tail: 12 free blocks of 100 bytes, then the tail.
    long pre = 0;
    std::string rows;
    for (const auto &f : kolmemtest::FreeList(pack.area())) {
        EXPECT_EQ(f.first, 16 + (f.first - 16) / 264 * 264) << "the even blocks, 264 bytes apart";
        long next = static_cast<long>(kolmemtest::BlockAt(pack.area(), f.first).lNextPosi);
        rows += Row(static_cast<long>(f.first), static_cast<int>(f.second), next, pre, 0);
        pre = static_cast<long>(f.first);
    }
    ASSERT_EQ(kolmemtest::FreeList(pack.area()).size(), 13u);
    std::string want = "iUnusedStore = [" + std::to_string(pack.Unused()) +
           "] iPackUnused =[16] iHEADSIZE=[16] iPACKSIZE =[32]\n"
           " lPosi       iLength     lNextPosi     lPrePosi     iPackLength\n" +
           rows;

    ViewRun run = RunView(pack, "abcdefghij", [&] { DisUnUsedPackMem(pack.area()); });
    EXPECT_EQ(run.shown, want);
    EXPECT_EQ(run.left, "ghij") << "two keys after row 1, two after row 11, two at the end";

    run = RunView(pack, "", [&] { DisUnUsedPackMem(pack.area()); });
    EXPECT_EQ(run.shown, want) << "the end of input lets the view go on";
}

TEST(PackViews, AnEmptyFreeListShowsTheHeadOnly) {
    Pack pack(1048);
    pack.Write(1000);
    ViewRun run = RunView(pack, "xyz", [&] { DisUnUsedPackMem(pack.area()); });
    EXPECT_EQ(run.shown,
              "iUnusedStore = [0] iPackUnused =[0] iHEADSIZE=[16] iPACKSIZE =[32]\n"
              " lPosi       iLength     lNextPosi     lPrePosi     iPackLength\n");
    EXPECT_EQ(run.left, "z");
}

TEST(PackViews, TheDetailOfOneBlock) {
    Pack pack(8192);
    const char msg[] = "\x00\x1f\x20\x21" "Az~\x7f\x80\xff" "0123456789";
    unsigned long posi = 0;
    ASSERT_EQ(WritePackMem(pack.area(), pack.sem(), msg, 20, &posi), KOL_SUCCESS);
    ViewRun run = RunView(pack, "", [&] { DisPackDetail(pack.area(), posi); });
    EXPECT_EQ(run.shown,
              "Posi[16] iLength[20] iPackLength[20] lPre[0] lNext[0]\n"
              "*** 十六进制报文(开始) ***\n"
              "M(000000)=< 00 1f 20 21 41 7a 7e 7f 80 ff 30 31 32 33 34 35 > ...!Az~\x7f**012345\n"
              "M(000016)=< 36 37 38 39                                     > 6789\n"
              "                    *** 十六进制报文(结束) ***\n");
    run = RunView(pack, "", [&] { EXPECT_EQ(DisPackDetail(pack.area(), 1ul << 40), KOL_FAIL); });
    EXPECT_EQ(run.shown, "Posi[1099511627776] names no block of this pack memory\n");
}

// A block holds a message: the view masks it as the debug log masks a dump.
TEST(PackViews, TheDetailOfABlockIsMasked) {
    Pack pack(8192);
    const char msg[] = "<f52>1A2B</f52>6222077777777779";
    unsigned long posi = 0;
    ASSERT_EQ(WritePackMem(pack.area(), pack.sem(), msg, 31, &posi), KOL_SUCCESS);
    ViewRun run = RunView(pack, "", [&] { DisPackDetail(pack.area(), posi); });
    EXPECT_NE(run.shown.find("> <f52>****</f52>6\n"), std::string::npos) << run.shown;
    EXPECT_NE(run.shown.find("> 22207******7779\n"), std::string::npos) << run.shown;
    EXPECT_EQ(run.shown.find("31 41 32 42"), std::string::npos) << run.shown;  // nor in the hex columns
}

}  // namespace
