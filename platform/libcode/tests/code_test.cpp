// Packed BCD and the EBCDIC code page.
#include "zevcode.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <cstring>

#include <string>

namespace {

// Each int is cast to char and appended, so bytes such as 0x00 count towards the string's size.
std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int v : b) s.push_back(static_cast<char>(v));
    return s;
}

// The size of packed is also the return value expected from ZEVASC2BCD.
struct BcdCase {
    const char *text;
    int fill;
    std::string packed;
    const char *unpacked;  // what unpacking with the same fill gives back
};

// Both directions take the same fill, since it decides which half-byte is skipped: "123" packs to
// 01 23 with fill 1 and to 12 30 with fill 0. Unpacking gives capital hex digits, so "2e" comes
// back as "2E" and '=' (0x3D) as 'D'.
TEST(Bcd, PacksAndUnpacksEveryAlignment) {
    const BcdCase cases[] = {
        {"12345678901234", 0, Bytes({0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x34}), "12345678901234"},
        {"2e", 1, Bytes({0x2E}), "2E"},                        // the framing head's version byte
        {"A1B2C3D4E5F60718", 4, Bytes({0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18}), "A1B2C3D4E5F60718"},
        {"abcdef", 0, Bytes({0xAB, 0xCD, 0xEF}), "ABCDEF"},
        {"123", 1, Bytes({0x01, 0x23}), "123"},                // odd count, right-justified fills
        {"123", 3, Bytes({0x01, 0x23}), "123"},
        {"123", 2, Bytes({0x12, 0x30}), "123"},                // every other fill: pad half-byte last
        {"123", 4, Bytes({0x12, 0x30}), "123"},
        {"123", 0, Bytes({0x12, 0x30}), "123"},
        {"12345", 7, Bytes({0x12, 0x34, 0x50}), "12345"},
        {"  12", 3, Bytes({0x00, 0x12}), "0012"},              // a blank pad packs as 0
        {"4=12", 0, Bytes({0x4D, 0x12}), "4D12"},              // track separator: its low four bits
        {"", 1, "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " fill " + std::to_string(c.fill));
        // The count is in digits, not bytes: five digits pack into (5 + 1) / 2 = 3 bytes.
        int digits = static_cast<int>(strlen(c.text));
        char out[32] = {};
        ASSERT_EQ(ZEVASC2BCD(c.text, out, digits, c.fill), static_cast<int>(c.packed.size()));
        EXPECT_EQ(std::string(out, c.packed.size()), c.packed);
        // The '#' filling makes a write behind the last digit visible; the longest row has 16
        // digits, so back[digits] stays inside the buffer.
        char back[40];
        memset(back, '#', sizeof back);
        ASSERT_EQ(ZEVBCD2ASC(out, back, digits, c.fill), digits);
        EXPECT_EQ(std::string(back, digits), c.unpacked);
        EXPECT_EQ(back[digits], '#');  // no terminator behind the digits
    }
}

// A count of zero is no error: the empty row above expects 0, not -1.
TEST(Bcd, RefusesBadArguments) {
    char out[4];
    EXPECT_EQ(ZEVASC2BCD(nullptr, out, 2, 0), -1);
    EXPECT_EQ(ZEVASC2BCD("12", out, -1, 0), -1);
    EXPECT_EQ(ZEVBCD2ASC(nullptr, out, 2, 0), -1);
    EXPECT_EQ(ZEVBCD2ASC("\x12", nullptr, 2, 0), -1);
}

TEST(Ebcdic, EveryByteRoundTrips) {
    char all[256], e[256], back[256];
    for (int i = 0; i < 256; ++i) all[i] = static_cast<char>(i);
    ASSERT_EQ(_AtoE(all, 256, e), 256);
    ASSERT_EQ(_EtoA(e, 256, back), 256);
    EXPECT_EQ(memcmp(all, back, 256), 0);
    bool seen[256] = {};
    // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
    for (char c : e) seen[static_cast<unsigned char>(c)] = true;
    for (int i = 0; i < 256; ++i) EXPECT_TRUE(seen[i]) << "EBCDIC byte " << i << " is never produced";
}

// Source and destination are the same buffer. The length of 10 leaves out the terminator, which
// stays in place for the string comparison.
TEST(Ebcdic, KnownCharactersAndInPlace) {
    char text[] = "0129 AZaz.";
    ASSERT_EQ(_AtoE(text, 10, text), 10);
    EXPECT_EQ(std::string(text, 10), Bytes({0xF0, 0xF1, 0xF2, 0xF9, 0x40, 0xC1, 0xE9, 0x81, 0xA9, 0x4B}));
    ASSERT_EQ(_EtoA(text, 10, text), 10);
    EXPECT_STREQ(text, "0129 AZaz.");
    EXPECT_EQ(_AtoE(nullptr, 1, text), -1);
    EXPECT_EQ(_EtoA(text, -1, text), -1);
}

// The table is code page 037 as the system's converter knows it (catches a mistyped entry).
TEST(Ebcdic, MatchesCodePage037) {
    // iconv_open takes the target code first. ISO-8859-1 has one byte per character, so both
    // results can be compared byte by byte.
    iconv_t cd = iconv_open("ISO-8859-1", "IBM037");
    if (cd == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "no IBM037 converter here";
    char in[256], ref[256], ours[256];
    for (int i = 0; i < 256; ++i) in[i] = static_cast<char>(i);
    // iconv moves these pointers forward, while in and ref still mark the buffer starts for the
    // comparison.
    char *ip = in, *op = ref;
    size_t il = sizeof in, ol = sizeof ref;
    ASSERT_EQ(iconv(cd, &ip, &il, &op, &ol), 0u);
    iconv_close(cd);
    _EtoA(in, 256, ours);
    EXPECT_EQ(memcmp(ref, ours, 256), 0);
}

// NUL, LF and the no-break space each become '.', the blank stays, and the last '.' is a real full
// stop. Because out starts uninitialised, the comparison also needs the terminator _EtoAO writes,
// which its result of 7 does not count.
TEST(Ebcdic, PrintableTraceText) {
    const std::string e = Bytes({0xC1, 0xF1, 0x00, 0x25, 0x40, 0x41, 0x4B});  // A 1 NUL LF blank nbsp .
    char out[16];
    ASSERT_EQ(_EtoAO(e.data(), static_cast<int>(e.size()), out), 7);
    EXPECT_STREQ(out, "A1.. ..");
}

}  // namespace
