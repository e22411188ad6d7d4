// The ISO 8583 element codec: every type code on the wire and back, and hostile host input.
#include "globle_zev30.h"
#include "isomsg.h"
#include "zev30.h"
#include "message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Msg = zevtest::Message;

// Takes characters and numbers alike, and keeps zero bytes, which wire images such as {0x00, 0x04,
// 0x12, 0x34} begin with.
std::string B(std::initializer_list<int> b) {
    std::string s;
    for (int v : b) s.push_back(static_cast<char>(v));
    return s;
}

MSGHEAD *Head(Msg &m) { return &m.head(); }

// PackBuf wants a writable, NUL-terminated text, so it gets a copy. A zero byte inside a value
// would end it early; the tables therefore write such a byte as "^0". On success pos moves behind
// the element.
long Pack(Msg &m, int &pos, int maxlen, int type, int fill, const std::string &value) {
    std::string v = value;
    return PackBuf(m.data(), &pos, static_cast<short>(maxlen), static_cast<short>(type), static_cast<short>(fill),
                   v.data());
}

// The buffer holds the worst case, 2048 decoded bytes escaped to two characters each, and a
// terminator. It is filled with 0x7F so that a terminator written too late shows up as extra
// characters in value. After a refusal value is empty, whatever the buffer holds.
long Unpack(Msg &m, int &pos, int maxlen, int type, int fill, std::string &value) {
    std::vector<char> out(2 * 2048 + 1, '\x7f');
    long rc = UnpackBuf(m.data(), &pos, static_cast<short>(maxlen), static_cast<short>(type),
                        static_cast<short>(fill), out.data());
    value = rc == 0 ? std::string(out.data()) : std::string();
    return rc;
}

// A received message whose body is exactly the given bytes.
Msg Received(const std::string &body) {
    // The copy has no bound of its own: a body given here must fit the message buffer and its
    // length must fit a short. iBodylen has to be set, as UnpackBuf takes the end of the received
    // data from it.
    Msg m;
    memcpy(m.data() + iMSGHEADLEN, body.data(), body.size());
    Head(m)->iBodylen = static_cast<short>(body.size());
    return m;
}

// value and unpacked are kept apart because a round trip need not give back the text that went in:
// a short fixed value returns with its padding, and an odd count of packed hex digits returns with
// one digit more.
struct Row {
    int type, maxlen, fill;
    std::string value;     // escaped text handed to PackBuf
    std::string wire;      // bytes it writes (all of them are taken back by UnpackBuf)
    std::string unpacked;  // escaped text UnpackBuf returns from those bytes
};

const std::vector<Row> &Rows() {
    // The fill decides where an odd digit goes. With type 11 and fill 0, "12345" packs as 12 34
    // 50; with type 12 and fill 1 it packs as 01 23 45. Both prefixes say 5, so the pad digit is
    // dropped on the way back. Types 17 and 21 count bytes: "1234567" becomes 4 bytes under the
    // prefix "004" and unpacks as 8 digits, the pad digit included.
    static const std::vector<Row> rows = {
        // fixed: bitmap bytes (escaped NULs), EBCDIC, BCD digits, ASCII with every fill
        {1, 64, 0, "\x72\x3C\x44\x81\x08\xC1\x80^0", B({0x72, 0x3C, 0x44, 0x81, 0x08, 0xC1, 0x80, 0x00}),
         "\x72\x3C\x44\x81\x08\xC1\x80^0"},
        {2, 6, 4, "AB1", B({0xC1, 0xC2, 0xF1, 0x40, 0x40, 0x40}), "AB1   "},
        {3, 6, 1, "123", B({0x00, 0x01, 0x23}), "000123"},
        {3, 5, 1, "12345", B({0x01, 0x23, 0x45}), "12345"},
        {3, 16, 4, "A1B2C3D4E5F60718", B({0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18}), "A1B2C3D4E5F60718"},
        {3, 16, 4, "", std::string(8, '\0'), "0000000000000000"},  // an absent PIN block: blanks pack as 0
        {4, 6, 1, "42", "000042", "000042"},
        {4, 6, 2, "42", "420000", "420000"},
        {4, 6, 3, "42", "    42", "    42"},
        {4, 6, 4, "42", "42    ", "42    "},
        {4, 6, 0, "42", std::string("42\0\0\0\0", 6), "42^0^0^0^0"},
        {4, 6, 1, "12345678", "123456", "123456"},  // cut to maxlen
        {4, 4, 4, "A^0B", std::string("A\0B ", 4), "A^0B "},
        {4, 3, 4, "a^^b", "a^b", "a^^b"},
        // EBCDIC digit prefixes
        {5, 9, 0, "ABC", B({0xF3, 0xC1, 0xC2, 0xC3}), "ABC"},
        {6, 20, 0, "ABC", B({0xF0, 0xF3, 0xC1, 0xC2, 0xC3}), "ABC"},
        {7, 100, 0, "AB", B({0xF0, 0xF0, 0xF2, 0xC1, 0xC2}), "AB"},
        // ASCII digit prefixes
        {8, 9, 0, "12345", "512345", "12345"},
        {9, 19, 4, "1234", "041234", "1234"},
        {9, 19, 4, "", "00", ""},
        {9, 19, 4, "A^0B", std::string("03A\0B", 5), "A^0B"},
        {10, 999, 4, "hello", "005hello", "hello"},
        // BCD prefixes
        {11, 19, 0, "12345", B({0x05, 0x12, 0x34, 0x50}), "12345"},
        {12, 19, 1, "12345", B({0x05, 0x01, 0x23, 0x45}), "12345"},
        {13, 200, 0, "1234", B({0x00, 0x04, 0x12, 0x34}), "1234"},
        {14, 50, 0, "AB", B({0x02, 'A', 'B'}), "AB"},
        {15, 50, 0, "AB", B({0x02, 'A', 'B'}), "AB"},
        {16, 200, 0, "AB", B({0x00, 0x02, 'A', 'B'}), "AB"},
        // packed bytes, the prefix counts bytes
        {17, 10, 0, "123456", B({0x00, 0x03, 0x12, 0x34, 0x56}), "123456"},
        {17, 10, 0, "9F2608", B({0x00, 0x03, 0x9F, 0x26, 0x08}), "9F2608"},
        {21, 255, 4, "1234567", B({'0', '0', '4', 0x12, 0x34, 0x56, 0x70}), "12345670"},
        {21, 255, 1, "1234567", B({'0', '0', '4', 0x01, 0x23, 0x45, 0x67}), "01234567"},
    };
    return rows;
}

TEST(IsoCodec, EveryTypeOnTheWireAndBack) {
    for (const Row &r : Rows()) {
        SCOPED_TRACE("type " + std::to_string(r.type) + " maxlen " + std::to_string(r.maxlen) + " fill " +
                     std::to_string(r.fill) + " value [" + r.value + "]");
        Msg m;
        Head(m)->iBodylen = 5;  // something already written: the element goes at pos, iBodylen grows
        // PackBuf writes at pos and adds the bytes taken to iBodylen without deriving one from the
        // other, so the two must start in step, here both 5 bytes into the body.
        int pos = iMSGHEADLEN + 5;
        ASSERT_EQ(Pack(m, pos, r.maxlen, r.type, r.fill, r.value), 0);
        EXPECT_EQ(pos, iMSGHEADLEN + 5 + static_cast<int>(r.wire.size()));
        EXPECT_EQ(Head(m)->iBodylen, 5 + static_cast<int>(r.wire.size()));
        // The comparison goes by length, not by terminator, since many wire images contain zero
        // bytes.
        EXPECT_EQ(std::string(m.data() + iMSGHEADLEN + 5, r.wire.size()), r.wire);

        Msg before = m;
        // A second position starts at the front of the element, while pos stays behind it as the
        // mark that unpacking has to reach.
        int at = iMSGHEADLEN + 5;
        std::string got;
        ASSERT_EQ(Unpack(m, at, r.maxlen, r.type, r.fill, got), 0);
        EXPECT_EQ(got, r.unpacked);
        EXPECT_EQ(at, pos);           // takes exactly what was written
        EXPECT_TRUE(m == before);     // the received message is only read (iBodylen included)
    }
}

TEST(IsoCodec, InvalidTypesAreRefusedBothWays) {
    // Types 0 and 18 to 20 are holes in the coding table; 22, 99 and -1 lie outside it and must be
    // caught before they are used as an index. The body holds 10 bytes and maxlen is 4, so nothing
    // but the type can cause the refusal.
    for (int type : {0, 18, 19, 20, 22, 99, -1}) {
        SCOPED_TRACE(type);
        Msg m = Received("1234567890");
        Msg before = m;
        int pos = iMSGHEADLEN;
        std::string v;
        EXPECT_EQ(Pack(m, pos, 4, type, 0, "1234"), -1);
        EXPECT_EQ(Unpack(m, pos, 4, type, 0, v), -1);
        EXPECT_EQ(pos, iMSGHEADLEN);
        EXPECT_TRUE(m == before);
    }
}

TEST(IsoCodec, LengthPrefixAgainstMaxlen) {
    Msg m = Received("041234");
    int pos = iMSGHEADLEN;
    std::string v;
    // The prefix "04" says 4, above a maxlen of 3. The same bytes pass below with a maxlen of 19,
    // from the position the refused call left alone, and move it by 2 prefix and 4 data bytes.
    EXPECT_EQ(Unpack(m, pos, 3, 9, 4, v), -1);
    EXPECT_EQ(pos, iMSGHEADLEN);
    EXPECT_EQ(Unpack(m, pos, 19, 9, 4, v), 0);
    EXPECT_EQ(v, "1234");
    EXPECT_EQ(pos, iMSGHEADLEN + 6);
}

// Each refusal leaves position, iBodylen and every byte of the buffer as they were.
void ExpectUnpackRefused(const std::string &body, int maxlen, int type, int pos = iMSGHEADLEN) {
    // The copy is taken before the call, so the comparison covers the head as well as the body.
    // The fill is always 0 here because none of the checks that refuse an element looks at it.
    Msg m = Received(body);
    Msg before = m;
    int at = pos;
    std::string v;
    EXPECT_EQ(Unpack(m, at, maxlen, type, 0, v), -1);
    EXPECT_EQ(at, pos);
    EXPECT_TRUE(m == before);
}

TEST(IsoCodec, HostileHostInputIsRefused) {
    struct Case {
        const char *what;
        std::string body;
        int maxlen, type;
    };
    // Ample data follows the bad prefixes, more than any of them claims, so those rows are refused
    // for the prefix itself and not because the body ends too soon.
    const std::string many(3000, '7');
    // The work area rows sit just over the limit. The bytes 20 49 read as 2049, one more than
    // 2048; for type 17 the bytes 10 25 read as 1025, which would unpack to 2050 digits. In the
    // type 6 row that is no number, "12" is ASCII, whose bytes are not EBCDIC digits. The cut rows
    // mostly lack a single byte: type 3 with maxlen 6 needs 3 bytes and finds 2, and type 1 with
    // 64 bits needs 8 and finds 7.
    const Case cases[] = {
        // a prefix above maxlen, for every variable type
        {"type 5 above maxlen", B({0xF9}) + many, 8, 5},
        {"type 6 above maxlen", B({0xF2, 0xF0}) + many, 19, 6},
        {"type 7 above maxlen", B({0xF1, 0xF0, 0xF0}) + many, 99, 7},
        {"type 8 above maxlen", "9" + many, 8, 8},
        {"type 9 above maxlen", "20" + many, 19, 9},
        {"type 10 above maxlen", "101" + many, 100, 10},
        {"type 11 above maxlen", B({0x20}) + many, 19, 11},
        {"type 12 above maxlen", B({0x20}) + many, 19, 12},
        {"type 13 above maxlen", B({0x01, 0x00}) + many, 99, 13},
        {"type 14 above maxlen", B({0x20}) + many, 19, 14},
        {"type 15 above maxlen", B({0x20}) + many, 19, 15},
        {"type 16 above maxlen", B({0x01, 0x00}) + many, 99, 16},
        {"type 17 above maxlen", B({0x00, 0x11}) + many, 10, 17},
        {"type 21 above maxlen", "256" + many, 255, 21},
        // a prefix above the 2048-byte work area, maxlen being no help
        {"type 13 above work area", B({0x20, 0x49}) + many, 9999, 13},
        {"type 16 above work area", B({0x20, 0x49}) + many, 9999, 16},
        {"type 17 above work area", B({0x10, 0x25}) + many, 9999, 17},
        // a prefix that is no number
        {"type 9 letter", "0A" + many, 99, 9},
        {"type 10 sign", "-01" + many, 999, 10},
        {"type 10 blank", " 05" + many, 999, 10},
        {"type 21 letter", "00x" + many, 999, 21},
        {"type 6 not EBCDIC digits", "12" + many, 99, 6},
        {"type 11 nibble", B({0x0A}) + many, 99, 11},
        {"type 13 nibble", B({0x00, 0xF0}) + many, 9999, 13},
        {"type 14 nibble", B({0xA0}) + many, 99, 14},
        {"type 16 nibble", B({0x0B, 0x00}) + many, 9999, 16},
        {"type 17 nibble", B({0x00, 0x0C}) + many, 9999, 17},
        // a message cut inside the element: in the prefix, in the data
        {"type 10 cut in prefix", "01", 999, 10},
        {"type 16 cut in prefix", B({0x00}), 999, 16},
        {"type 9 cut in data", "101234", 19, 9},
        {"type 11 cut in data", B({0x05, 0x12, 0x34}), 19, 11},
        {"type 17 cut in data", B({0x00, 0x03, 0x12, 0x34}), 10, 17},
        {"type 21 cut in data", "003\x12\x34", 10, 21},
        {"type 4 cut", "00004", 6, 4},
        {"type 3 cut", B({0x00, 0x01}), 6, 3},
        {"type 1 cut", "1234567", 64, 1},
        {"type 2 cut", "12", 3, 2},
        {"empty body", "", 6, 4},
        // codings the caller got wrong
        {"type 1 maxlen not bits", "123456789012", 12, 1},
        {"fixed maxlen above work area", many, 2049, 4},
        {"negative maxlen", "00", -1, 9},
    };
    for (const Case &c : cases) {
        // The expectations sit in a shared helper, so without this trace a failure would not tell
        // which row it came from.
        SCOPED_TRACE(c.what);
        ExpectUnpackRefused(c.body, c.maxlen, c.type);
    }
}

TEST(IsoCodec, UnpackPositionAndHeadAreChecked) {
    // The body has 6 bytes, so offset 6 is its end and 7 is the first position behind it.
    ExpectUnpackRefused("041234", 19, 9, iMSGHEADLEN + 7);  // behind the body
    ExpectUnpackRefused("041234", 19, 9, iMSGHEADLEN - 4);  // inside the head
    ExpectUnpackRefused("041234", 19, 9, iMAXMSGLEN + 1);
    // Both lengths describe no body that fits the buffer. The position and the element are good,
    // so the refusal rests on the head alone.
    for (short bad : {short(-1), short(iMAXBODYLEN + 1)}) {
        Msg m = Received("041234");
        Head(m)->iBodylen = bad;
        int pos = iMSGHEADLEN;
        std::string v;
        EXPECT_EQ(Unpack(m, pos, 19, 9, 0, v), -1);
    }
    // The last element of the largest body ends exactly at its end.
    Msg m;
    Head(m)->iBodylen = iMAXBODYLEN;
    // The 6 bytes are a 2-digit prefix and 4 data bytes, placed so that the last one is the final
    // byte of the largest message.
    memcpy(m.data() + iMAXMSGLEN - 6, "041234", 6);
    int pos = iMAXMSGLEN - 6;
    std::string v;
    EXPECT_EQ(Unpack(m, pos, 19, 9, 0, v), 0);
    EXPECT_EQ(v, "1234");
    EXPECT_EQ(pos, iMAXMSGLEN);
    // A position equal to the end is not refused as such; the call fails because no byte is left
    // for the 2-digit prefix.
    EXPECT_EQ(Unpack(m, pos, 19, 9, 0, v), -1);  // nothing left
}

// A value whose length its prefix cannot express, a value that un-escapes to more than the work
// area, or an element that would pass the end of the buffer: nothing is written.
TEST(IsoCodec, PackRefusalsWriteNothing) {
    struct Case {
        const char *what;
        int maxlen, type;
        std::string value;
    };
    // The first rows go one past what the prefix can express: 10 against 9, 100 against 99, 1000
    // against 999. For type 21 it is the byte count that matters, so 2000 digits make the 1000.
    // The value of 2049 bytes could be expressed by its two BCD bytes and is refused for the work
    // area instead.
    const Case cases[] = {
        {"10 characters, 1 digit", 9, 8, std::string(10, 'x')},
        {"100 characters, 2 digits", 99, 9, std::string(100, 'x')},
        {"1000 characters, 3 digits", 999, 10, std::string(1000, 'x')},
        {"10 characters, 1 EBCDIC digit", 9, 5, std::string(10, 'x')},
        {"100 digits, 1 BCD byte", 99, 11, std::string(100, '1')},
        {"100 characters, 1 BCD byte", 99, 14, std::string(100, 'x')},
        {"1000 bytes, 3 digits", 999, 21, std::string(2000, '1')},
        {"3000 characters", 2048, 16, std::string(3000, 'x')},
        {"3000 characters fixed", 2048, 4, std::string(3000, 'x')},
        {"3000 bytes from escapes", 2048, 16, [] {
             std::string s;
             // This makes 6000 characters, above the 4096 that PackBuf accepts as raw text, so the
             // value is refused before any un-escaping.
             for (int i = 0; i < 3000; ++i) s += "^0";
             return s;
         }()},
        {"2049 bytes", 9999, 16, std::string(2049, 'x')},
        {"type 1 maxlen not bits", 12, 1, "ab"},
        {"fixed maxlen above work area", 2049, 4, "ab"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Msg m;
        // The message is copied while untouched; comparing it whole also shows that iBodylen did
        // not grow.
        Msg before = m;
        int pos = iMSGHEADLEN;
        EXPECT_EQ(Pack(m, pos, c.maxlen, c.type, 4, c.value), -1);
        EXPECT_EQ(pos, iMSGHEADLEN);
        EXPECT_TRUE(m == before);
    }
    // Escapes count once un-escaped: 4000 characters of "^^" are 2000 bytes and fit.
    Msg m;
    int pos = iMSGHEADLEN;
    std::string carets;
    // Two limits apply in turn: 4000 raw characters stay within 4096, and the 2000 bytes they
    // stand for stay within 2048. The prefix then holds the un-escaped count, 20 00 in BCD.
    for (int i = 0; i < 2000; ++i) carets += "^^";
    ASSERT_EQ(Pack(m, pos, 9999, 16, 0, carets), 0);
    EXPECT_EQ(pos, iMSGHEADLEN + 2 + 2000);
    EXPECT_EQ(std::string(m.data() + iMSGHEADLEN, 4), B({0x20, 0x00, '^', '^'}));
}

TEST(IsoCodec, PackStopsAtTheEndOfTheBuffer) {
    Msg m;
    // Leaves room for exactly 4 bytes, with the position and iBodylen in step.
    Head(m)->iBodylen = iMAXBODYLEN - 4;
    int pos = iMAXMSGLEN - 4;
    Msg before = m;
    EXPECT_EQ(Pack(m, pos, 5, 4, 1, "1"), -1);  // one byte too many
    // The prefix counts towards the limit: 2 digits and 3 characters take 5 bytes, although the
    // value alone would fit.
    EXPECT_EQ(Pack(m, pos, 9, 9, 0, "abc"), -1);
    EXPECT_TRUE(m == before);
    EXPECT_EQ(pos, iMAXMSGLEN - 4);
    ASSERT_EQ(Pack(m, pos, 4, 4, 1, "1"), 0);  // exactly to the end
    EXPECT_EQ(pos, iMAXMSGLEN);
    EXPECT_EQ(Head(m)->iBodylen, iMAXBODYLEN);
    EXPECT_EQ(std::string(m.data() + iMAXMSGLEN - 4, 4), "0001");
    // The byte just behind the largest message must still be zero after an element that ends at
    // the limit.
    EXPECT_EQ(m[iMAXMSGLEN], '\0');
    // With a maxlen of 0 the element takes no bytes, and a position equal to iMAXMSGLEN is still
    // accepted. The next call asks for one byte there and is refused.
    EXPECT_EQ(Pack(m, pos, 0, 4, 1, ""), 0);  // an empty fixed element still fits
    // The copy is renewed because the message has changed since the first one was taken.
    before = m;
    EXPECT_EQ(Pack(m, pos, 1, 4, 1, "1"), -1);
    EXPECT_TRUE(m == before);

    // Positions outside the message, and a head whose iBodylen is no body.
    for (int bad : {iMSGHEADLEN - 1, iMAXMSGLEN + 1, -5}) {
        Msg n;
        Msg was = n;
        // The call gets its own variable, so the position can be compared with the value it
        // started from.
        int at = bad;
        EXPECT_EQ(Pack(n, at, 4, 4, 1, "1"), -1);
        EXPECT_EQ(at, bad);
        EXPECT_TRUE(n == was);
    }
    Msg n;
    // The position is valid here, so only the negative iBodylen can make the call fail.
    Head(n)->iBodylen = -3;
    int at = iMSGHEADLEN;
    EXPECT_EQ(Pack(n, at, 4, 4, 1, "1"), -1);
}

TEST(IsoCodec, NullArgumentsAreRefused) {
    Msg m;
    int pos = iMSGHEADLEN;
    char v[8] = "12";
    EXPECT_EQ(PackBuf(nullptr, &pos, 4, 4, 1, v), -1);
    // The pointers are tested before the position is read through pos, so a null one leads to -1
    // and not to a read.
    EXPECT_EQ(PackBuf(m.data(), nullptr, 4, 4, 1, v), -1);
    EXPECT_EQ(PackBuf(m.data(), &pos, 4, 4, 1, nullptr), -1);
    EXPECT_EQ(UnpackBuf(nullptr, &pos, 4, 4, 1, v), -1);
    EXPECT_EQ(UnpackBuf(m.data(), &pos, 4, 4, 1, nullptr), -1);
}

TEST(IsoCodec, FillAndUnfill) {
    struct Case {
        int fill;
        const char *value;
        const char *padded;
        const char *unfilled;
        int reallen;
    };
    // Only left padding is taken off. Modes 2 and 4 pad on the right, so unfilling leaves the text
    // as it is and reports the full 6. Stripping stops at the first character that is not the pad,
    // which keeps the blank inside "4 2", while "000000" is all padding and leaves a length of 0.
    const Case cases[] = {
        {1, "42", "000042", "42", 2},   {3, "42", "    42", "42", 2},
        {2, "42", "420000", "420000", 6}, {4, "42", "42    ", "42    ", 6},
        {1, "000000", "000000", "", 0},   {3, "4 2", "   4 2", "4 2", 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.value) + " fill " + std::to_string(c.fill));
        // The buffer needs at least maxlen + 1 bytes, since filling writes a terminator at index
        // 6.
        char buf[16] = {};
        strcpy(buf, c.value);
        ASSERT_EQ(ZEVFillZeroSpace(buf, static_cast<short>(c.fill), 6, static_cast<int>(strlen(c.value))), 0);
        EXPECT_STREQ(buf, c.padded);
        int len = -1;
        ASSERT_EQ(ZEVUnFillZeroSpace(buf, static_cast<short>(c.fill), 6, &len), 0);
        EXPECT_EQ(len, c.reallen);
        // Six bytes are compared, not a C string: after the rest moves to the front, the places it
        // left must be zero, as in "42" and four zero bytes.
        EXPECT_EQ(std::string(buf, 6), std::string(c.unfilled) + std::string(6 - strlen(c.unfilled), '\0'))
            << "the rest is zero-filled";
    }
    char buf[16] = "12345678";
    EXPECT_EQ(ZEVFillZeroSpace(buf, 1, 6, 8), 0);  // longer: left alone
    EXPECT_STREQ(buf, "12345678");
    // The length of 8 is below the maxlen of 10 here, so it is the unknown mode and not the length
    // that leaves the text unchanged.
    EXPECT_EQ(ZEVFillZeroSpace(buf, 9, 10, 8), 0);  // a mode without padding
    EXPECT_STREQ(buf, "12345678");
}

// The position is given counting from 1 and stored counting from 0. igPosition belongs to the
// whole process and keeps this value after the test.
TEST(IsoCodec, UnpackPositionGlobal) {
    EXPECT_EQ(_FunSet8583UnPackPos(1109), 0);
    EXPECT_EQ(igPosition, 1108);
}

}  // namespace
