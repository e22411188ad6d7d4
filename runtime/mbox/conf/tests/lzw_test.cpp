// The LZW coder of mailbox messages: byte vectors, round trips, the table-full rule, hostile streams.
#include "mboxlzw.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

Bytes Compress(const Bytes &in) {
    Bytes out(in.size() * 3 / 2 + 64, 0);
    short n = CompressData(in.data(), out.data(), static_cast<short>(in.size()));
    EXPECT_GE(n, 0);
    out.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return out;
}

Bytes Uncompress(const Bytes &in, size_t room = 32767) {
    Bytes out(room, 0);
    short n = UnCompressData(in.data(), out.data(), static_cast<short>(in.size()));
    EXPECT_GE(n, 0);
    out.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return out;
}

Bytes Random(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto &c : b) c = static_cast<unsigned char>(rng());
    return b;
}

// One code of a stream as a reader that follows the width rule sees it.
struct Code {
    int value;
    long bit;     // offset of its first bit
    int width;
    long outpos;  // bytes of output before its string
};

// Splits a stream into its codes (up to and including EOI), tracking widths and string lengths.
std::vector<Code> Trace(const Bytes &s) {
    std::vector<Code> codes;
    std::vector<int> len(4096, 1);
    int width = 9, limit = 512, next = 258, prev = -1;
    long bit = 0, outpos = 0;
    while (bit + width <= static_cast<long>(s.size()) * 8) {
        int v = 0;
        for (int i = 0; i < width; ++i)
            if (s[(bit + i) / 8] & (1 << ((bit + i) % 8))) v |= 1 << i;
        codes.push_back({v, bit, width, outpos});
        bit += width;
        if (v == 257) break;
        if (v == 256) {
            width = 9, limit = 512, next = 258, prev = -1;
            continue;
        }
        if (prev >= 0 && next <= 4095) {
            len[next] = len[prev] + 1;
            if (++next == limit && width <= 11) ++width, limit *= 2;
        }
        outpos += len[v];
        prev = v;
    }
    return codes;
}

std::vector<int> Values(const Bytes &s) {
    std::vector<int> v;
    for (const Code &c : Trace(s)) v.push_back(c.value);
    return v;
}

// Packs codes least significant bit first with the given widths.
Bytes Pack(const std::vector<std::pair<int, int>> &codes) {
    Bytes out;
    uint64_t acc = 0;
    int n = 0;
    for (auto [v, w] : codes) {
        acc |= static_cast<uint64_t>(v) << n;
        n += w;
        while (n >= 8) out.push_back(static_cast<unsigned char>(acc & 0xFF)), acc >>= 8, n -= 8;
    }
    if (n > 0) out.push_back(static_cast<unsigned char>(acc));
    return out;
}

TEST(Lzw, TwoBytesGiveTheKnownStream) {
    Bytes in{65, 65};
    Bytes z = Compress(in);
    EXPECT_EQ(z, (Bytes{0x41, 0x82, 0x04, 0x04}));
    EXPECT_EQ(Uncompress(z), in);
}

TEST(Lzw, CodeTraces) {
    struct {
        Bytes in;
        std::vector<int> codes;
    } cases[] = {
        {{65, 65, 65}, {65, 258, 257}},             // 258 read through the not-yet-defined rule
        {{'a', 'b', 'a', 'b', 'a', 'b'}, {'a', 'b', 258, 258, 257}},
        {{'a', 'b', 'a', 'b', 'a'}, {'a', 'b', 258, 'a', 257}},
        {{'a', 'b', 'a', 'b', 'a', 'b', 'a'}, {'a', 'b', 258, 260, 257}},
        {{7}, {7, 257}},
    };
    for (const auto &c : cases) {
        Bytes z = Compress(c.in);
        EXPECT_EQ(Values(z), c.codes);
        EXPECT_EQ(Uncompress(z), c.in);
    }
}

TEST(Lzw, RoundTrips) {
    std::string text;
    for (int i = 0; text.size() < 30000; ++i)
        text += "<TrnCode>" + std::to_string(i % 97) + "</TrnCode><Amount>" + std::to_string(i * 31) + "</Amount>";
    text.resize(30000);
    std::vector<Bytes> inputs = {
        Bytes(text.begin(), text.end()),
        Bytes(32767, 'A'),  // one run: the longest strings the table makes
        Random(1, 1),
        Random(200, 2),
        Random(12000, 3),  // fills the table more than once
    };
    Bytes allbytes;
    for (int r = 0; r < 40; ++r)
        for (int c = 0; c < 256; ++c) allbytes.push_back(static_cast<unsigned char>(c ^ r));
    inputs.push_back(allbytes);
    for (const Bytes &in : inputs) {
        Bytes z = Compress(in);
        EXPECT_EQ(Uncompress(z), in) << "input of " << in.size() << " bytes";
    }
    EXPECT_LT(Compress(inputs[1]).size(), 400u);
}

TEST(Lzw, EmptyInputIsOnlyTheEndCode) {
    Bytes z = Compress({});
    EXPECT_EQ(Values(z), std::vector<int>{257});
    EXPECT_TRUE(Uncompress(z).empty());
}

// After entry 4095 the stream carries the code of the byte in hand, then CLEAR, then 9-bit codes.
TEST(Lzw, TableFullClearsAndStartsAgainAtNineBits) {
    Bytes in = Random(9000, 4);
    Bytes z = Compress(in);
    std::vector<Code> t = Trace(z);
    size_t clear = 0;
    while (clear < t.size() && t[clear].value != 256) ++clear;
    ASSERT_LT(clear + 2, t.size());
    // 255 codes of 9 bits, 512 of 10, 1024 of 11, 2047 of 12, then the byte in hand.
    EXPECT_EQ(clear, 3839u);
    EXPECT_EQ(t[clear].bit, 255 * 9 + 512 * 10 + 1024 * 11 + 2048 * 12);
    EXPECT_EQ(t[clear].width, 12);
    const Code &hand = t[clear - 1];
    ASSERT_LT(hand.value, 256);
    EXPECT_EQ(hand.value, in[hand.outpos]);
    EXPECT_EQ(t[clear + 1].width, 9);
    EXPECT_EQ(t[clear + 2].bit - t[clear + 1].bit, 9);
    EXPECT_EQ(t[clear + 1].value, in[hand.outpos + 1]);
    EXPECT_EQ(Uncompress(z), in);

    // Input that ends on the byte that filled the table: nothing but EOI follows CLEAR.
    Bytes cut(in.begin(), in.begin() + hand.outpos + 1);
    Bytes zc = Compress(cut);
    std::vector<int> v = Values(zc);
    ASSERT_GE(v.size(), 3u);
    EXPECT_EQ(v[v.size() - 2], 256);
    EXPECT_EQ(v.back(), 257);
    EXPECT_EQ(Uncompress(zc), cut);
}

TEST(Lzw, OutputThatWouldPass32767BytesIsRefused) {
    Bytes in = Random(30000, 5);  // random bytes grow under LZW
    Bytes out(65536, 0xEE);
    EXPECT_EQ(CompressData(in.data(), out.data(), static_cast<short>(in.size())), -1);
    for (size_t i = 32767; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << i;
    EXPECT_EQ(CompressData(in.data(), out.data(), -1), -1);
}

TEST(Lzw, HostileStreams) {
    // Codes 65, 258, 259, ... each the entry made by itself: strings of 1, 2, 3 ... bytes, 32896 in all.
    std::vector<std::pair<int, int>> growing{{65, 9}};
    for (int k = 2; k <= 256; ++k) growing.push_back({256 + k, k <= 255 ? 9 : 10});
    growing.push_back({257, 10});

    struct {
        const char *what;
        Bytes stream;
        short result;
    } cases[] = {
        {"undefined first code", Pack({{258, 9}, {257, 9}}), -1},
        {"code beyond the next free one", Pack({{65, 9}, {300, 9}, {257, 9}}), -1},
        {"clear then an entry code", Pack({{65, 9}, {256, 9}, {258, 9}}), -1},
        {"output past 32767 bytes", Pack(growing), -1},
        {"stream cut inside a code", Bytes{0x41, 0x82, 0x04}, 2},
        {"stream cut after the first code", Bytes{0x41, 0x82}, 1},
        {"nothing", Bytes{}, 0},
    };
    for (const auto &c : cases) {
        Bytes out(32767 + 64, 0xEE);
        EXPECT_EQ(UnCompressData(c.stream.data(), out.data(), static_cast<short>(c.stream.size())), c.result)
            << c.what;
        for (size_t i = 32767; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << c.what;
    }
    EXPECT_EQ(UnCompressData(nullptr, nullptr, -5), -1);
}

}  // namespace
