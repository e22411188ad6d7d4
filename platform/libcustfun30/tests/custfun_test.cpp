// The layout script functions: value preparation by width and side, and the hex conversions.
#include "custfun30.h"

#include "globle_zev30.h"
#include "message.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

void Load(const char *name, const std::string &stored) {
    zevtest::Message m;
    m.set(name, stored);
    memcpy(pgCommArea, m.data(), sizeof pgCommArea);
}

TEST(Fillbuf, BringsTheFieldToItsWidth) {
    struct Case {
        const char *stored;  // as the body holds it (escaped)
        int fill, side, length;
        std::string want;    // escaped
    } cases[] = {
        {"1234", '0', 'l', 12, "000000001234"},
        {"AB", ' ', 'r', 5, "AB   "},
        {"ABCDEFGH", ' ', 'r', 3, "ABC"},
        {"A^0B", '0', 'l', 5, "00A^0B"},   // the NUL byte counts as one byte
        {"A^^", ' ', 'r', 3, "A^^ "},
        {"", '0', 'l', 4, "0000"},
        {"X", ' ', 'r', 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored);
        Load("sTranAmt", c.stored);
        char buffer[8192];
        char *got = _FunFillbuf(const_cast<char *>("sTranAmt"), c.fill, c.side, c.length, buffer);
        EXPECT_EQ(got, buffer);
        EXPECT_EQ(std::string(got), c.want);
    }
    // A missing field is all fill; a length past what the buffer holds escaped is cut.
    Load("other", "1");
    char buffer[8192];
    EXPECT_EQ(std::string(_FunFillbuf(const_cast<char *>("sTranAmt"), '0', 'l', 3, buffer)), "000");
    Load("sTranAmt", std::string(5000, '^') + std::string(5000, '^'));
    EXPECT_EQ(strlen(_FunFillbuf(const_cast<char *>("sTranAmt"), ' ', 'r', 100000, buffer)), 8190u);
}

TEST(Hex, RoundTripAndRefusal) {
    char text[] = "80A0000000000001ff";
    char bytes[16] = {};
    int len = 18;
    ASSERT_EQ(_FunASCIITOHEX(text, bytes, &len), 0);
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0x80);
    EXPECT_EQ(static_cast<unsigned char>(bytes[8]), 0xff);
    char back[64] = {};
    EXPECT_EQ(_FunHEXTOASCII(bytes, 9, back), 0);
    EXPECT_STREQ(back, "80A0000000000001FF");
    char odd[] = "ABC";
    len = 3;
    ASSERT_EQ(_FunASCIITOHEX(odd, bytes, &len), 0);
    EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0xC0);
    char bad[] = "12G4";
    len = 4;
    EXPECT_EQ(_FunASCIITOHEX(bad, bytes, &len), -1);
}

}  // namespace
