// Bitmap helpers, and a whole 0200 request built field by field and walked back with them.
#include "isomsg.h"
#include "kolstr.h"
#include "zev30.h"
#include "message.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// Builds a byte string from integers. Every value goes through push_back, so a 0x00 byte is kept
// where a string literal would end the text, and values above 0x7F need no escapes.
std::string B(std::initializer_list<int> b) {
    std::string s;
    for (int v : b) s.push_back(static_cast<char>(v));
    return s;
}

// Each call passes the field found last and gets the next one present, until 129 says there are no
// more. The walk starts from 1, so field 1, whose bit only announces the secondary bitmap, is not
// in the list.
std::vector<int> Walk(char *bitmap) {
    std::vector<int> fields;
    for (int f = GetBitmapIndex(bitmap, 1); f != 129; f = GetBitmapIndex(bitmap, f)) fields.push_back(f);
    return fields;
}

// SetBit counts bits from 0 while GetBitmapIndex speaks in field numbers from 1, so bit n stands
// for field n + 1 all through this test.
TEST(IsoBitmap, WalksPresentFields) {
    char map[16] = {};
    SetBit(map, 1);   // field 2
    SetBit(map, 2);   // field 3
    SetBit(map, 63);  // field 64
    EXPECT_EQ(GetBitmapIndex(map, 1), 2);
    EXPECT_EQ(GetBitmapIndex(map, 2), 3);
    EXPECT_EQ(GetBitmapIndex(map, 3), 64);
    EXPECT_EQ(GetBitmapIndex(map, 64), 129);

    SetBit(map, 127);  // field 128, seen only with the secondary bitmap announced
    EXPECT_EQ(GetBitmapIndex(map, 64), 129);
    EXPECT_EQ(Walk(map), (std::vector<int>{2, 3, 64}));
    // With bit 0 set the search goes on past field 64, and the bit for field 128, set earlier but
    // passed over, is now found.
    SetBit(map, 0);
    EXPECT_EQ(_FunExtent(map), 1);
    // A start of 0 lets field 1 itself be returned, which is why the walks over data fields begin
    // at 1.
    EXPECT_EQ(GetBitmapIndex(map, 0), 1);
    EXPECT_EQ(GetBitmapIndex(map, 64), 128);
    EXPECT_EQ(GetBitmapIndex(map, 128), 129);
    EXPECT_EQ(Walk(map), (std::vector<int>{2, 3, 64, 128}));
    clearbit(map, 0);
    EXPECT_EQ(_FunExtent(map), 0);
}

TEST(IsoBitmap, SetCheckAndClear) {
    char map[16];
    memset(map, 0xFF, sizeof map);
    // ClearBit takes field numbers from 1, unlike SetBit and clearbit: fields 1, 7, 8, 9 and 64
    // clear the bits 0, 6, 7, 8 and 63 checked below.
    for (int field : {1, 7, 8, 9, 64}) ClearBit(map, field);
    for (int bit = 0; bit < 128; ++bit) {
        bool cleared = bit == 0 || bit == 6 || bit == 7 || bit == 8 || bit == 63;
        // checkbit answers 0 for a bit that is set and -1 for one that is clear, so its result
        // must not be read as a truth value.
        EXPECT_EQ(checkbit(map, bit), cleared ? -1 : 0) << "bit " << bit;
    }
    // Bit 0 is the highest bit of the byte: clearing bit 3 takes 0x10 out of 0xFF and leaves 0xEF.
    char one = static_cast<char>(0xFF);
    clearbit(&one, 3);
    EXPECT_EQ(static_cast<unsigned char>(one), 0xEF);

    // Indexes outside a 128-bit bitmap touch nothing.
    char guarded[18] = {};
    // The bitmap handed over begins at guarded + 1, so a write for bit 128 would land in
    // guarded[17] and one for bit -1 in guarded[0].
    SetBit(guarded + 1, 128);
    SetBit(guarded + 1, -1);
    ClearBit(guarded + 1, 0);
    EXPECT_EQ(checkbit(guarded + 1, 128), -1);
    for (char c : guarded) EXPECT_EQ(c, 0);
}

TEST(IsoBitmap, TextForms) {
    char map[2] = {static_cast<char>(0xC0), 0x01};
    char text[17];
    EXPECT_STREQ(bitmapstr(map, text, 16), "1100000000000001");

    struct Case {
        const char *text;
        int count;
    };
    // The counts cover whole bytes and a part of one: 3 digits take (3 + 7) / 8 = 1 byte, so bytes
    // 1 to 3 must still hold 0x5A, while 16 digits take 2.
    for (const Case &c : {Case{"1100000000000001", 16}, Case{"0111001000111100", 16}, Case{"101", 3},
                          Case{"10000001", 8}}) {
        // The bytes after the bitmap's own are left alone.
        char bytes[4];
        memset(bytes, 0x5A, sizeof bytes);
        strmapbit(const_cast<char *>(c.text), bytes, c.count);
        for (int i = (c.count + 7) / 8; i < 4; ++i) EXPECT_EQ(bytes[i], 0x5A) << c.text;
        char back[17];
        EXPECT_STREQ(bitmapstr(bytes, back, c.count), c.text);
    }
    // A text shorter than the count sets what it has and reads no further.
    char bytes[2];
    // The buffer is not initialised, so the zero expected in the second byte proves that strmapbit
    // clears the whole 16-bit range before or while it sets bits.
    strmapbit(const_cast<char *>("1"), bytes, 16);
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0x80);
    EXPECT_EQ(bytes[1], 0);
}

// A 0200 financial request as a host channel writes it: message type, 16-byte bitmap, then the
// fields in ascending order, each coded by its row.
struct Field {
    int number, type, maxlen, fill;
    std::string value;     // tagged value packed
    std::string wire;      // its bytes on the wire
    std::string unpacked;  // the tagged value unpacking gives
};

// The table is static because the test keeps pointers to its rows. In field 55, 22 hex digits pack
// into 11 bytes and the prefix "011" counts bytes, not digits. In field 43, "^^" is one caret on
// the wire, so 8 bytes are padded with 32 blanks to 40.
const std::vector<Field> &Request0200() {
    static const std::vector<Field> f = {
        {2, 9, 19, 4, "6222021234567890123", "196222021234567890123", "6222021234567890123"},
        {3, 4, 6, 1, "10", "000010", "000010"},
        {4, 4, 12, 1, "100", "000000000100", "000000000100"},
        {7, 4, 10, 1, "0612153045", "0612153045", "0612153045"},
        {11, 4, 6, 1, "4711", "004711", "004711"},
        {12, 4, 6, 1, "153045", "153045", "153045"},
        {13, 4, 4, 1, "0612", "0612", "0612"},
        {14, 4, 4, 1, "2812", "2812", "2812"},
        {18, 4, 4, 1, "6011", "6011", "6011"},
        {22, 4, 3, 1, "21", "021", "021"},
        {25, 4, 2, 1, "2", "02", "02"},
        {32, 9, 11, 4, "01020000", "0801020000", "01020000"},
        {35, 9, 37, 4, "6222021234567890123=28121011234", "316222021234567890123=28121011234",
         "6222021234567890123=28121011234"},
        {37, 4, 12, 1, "615315304711", "615315304711", "615315304711"},
        {41, 4, 8, 4, "ATM1", "ATM1    ", "ATM1    "},
        {42, 4, 15, 4, "BANK00001", "BANK00001      ", "BANK00001      "},
        {43, 4, 40, 4, "Branch^^1", "Branch^1" + std::string(32, ' '), "Branch^^1" + std::string(32, ' ')},
        {49, 4, 3, 4, "156", "156", "156"},
        {52, 3, 16, 4, "9AB3C40D15E6F708", B({0x9A, 0xB3, 0xC4, 0x0D, 0x15, 0xE6, 0xF7, 0x08}), "9AB3C40D15E6F708"},
        {55, 21, 255, 4, "9F26080102030405060708", "011" + B({0x9F, 0x26, 0x08, 1, 2, 3, 4, 5, 6, 7, 8}),
         "9F26080102030405060708"},
        {60, 10, 100, 4, "22000001", "00822000001", "22000001"},
        {128, 3, 16, 4, "0011223344556677", B({0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}), "0011223344556677"},
    };
    return f;
}

TEST(IsoMessage, Request0200BuiltAndWalkedBack) {
    const auto &fields = Request0200();
    char map[16] = {};
    // Field 128 lies in the secondary half. Without bit 0 the walk would stop after field 60 and
    // never pack it.
    SetBit(map, 0);
    for (const Field &f : fields) SetBit(map, f.number - 1);
    std::map<int, const Field *> by_number;
    for (const Field &f : fields) by_number[f.number] = &f;

    // Build: message type, bitmap (type 1, escaped as a tagged value would hold it), then each field
    // in the order the bitmap walk gives.
    zevtest::Message m;
    int pos = iMSGHEADLEN;
    char type[] = "0200";
    ASSERT_EQ(PackBuf(m.data(), &pos, 4, 4, 1, type), 0);
    // Each of the 16 bytes may turn into two characters when escaped, so 32 characters and the
    // terminator are needed.
    char escaped_map[33];
    _Transfer(map, 16, escaped_map);
    // For type 1 maxlen counts bits: 128 gives the 16 bytes of both bitmaps.
    ASSERT_EQ(PackBuf(m.data(), &pos, 128, 1, 0, escaped_map), 0);
    std::string expected = "0200" + std::string(map, 16);
    // Starting from 1 also keeps the lookup sound: the table has no row for field 1, and at()
    // throws on a missing key.
    for (int f = GetBitmapIndex(map, 1); f != 129; f = GetBitmapIndex(map, f)) {
        const Field &row = *by_number.at(f);
        std::string v = row.value;
        ASSERT_EQ(PackBuf(m.data(), &pos, static_cast<short>(row.maxlen), static_cast<short>(row.type),
                          static_cast<short>(row.fill), v.data()),
                  0)
            << "field " << f;
        expected += row.wire;
    }
    const MSGHEAD *head = &m.head();
    ASSERT_EQ(head->iBodylen, static_cast<short>(expected.size()));
    ASSERT_EQ(pos, iMSGHEADLEN + static_cast<int>(expected.size()));
    EXPECT_EQ(std::string(m.data() + iMSGHEADLEN, expected.size()), expected);

    // Walk it back as a receiving layout does, then build it again from what was read.
    int at = iMSGHEADLEN;
    // The largest decoded value is 2048 bytes; with every byte escaped to two characters and a
    // terminator that makes 4097.
    std::vector<char> v(4097);
    ASSERT_EQ(UnpackBuf(m.data(), &at, 4, 4, 1, v.data()), 0);
    EXPECT_STREQ(v.data(), "0200");
    char got_map[16];
    // The bitmap is taken raw from the body because GetBitmapIndex needs bytes, not the escaped
    // text UnpackBuf would give. The position then has to be moved on by hand.
    memcpy(got_map, m.data() + at, 16);
    ASSERT_EQ(_FunExtent(got_map), 1);
    at += 16;
    zevtest::Message again;
    int pos2 = iMSGHEADLEN;
    ASSERT_EQ(PackBuf(again.data(), &pos2, 4, 4, 1, v.data()), 0);
    ASSERT_EQ(PackBuf(again.data(), &pos2, 128, 1, 0, escaped_map), 0);
    std::vector<int> seen;
    for (int f = GetBitmapIndex(got_map, 1); f != 129; f = GetBitmapIndex(got_map, f)) {
        const Field &row = *by_number.at(f);
        ASSERT_EQ(UnpackBuf(m.data(), &at, static_cast<short>(row.maxlen), static_cast<short>(row.type),
                            static_cast<short>(row.fill), v.data()),
                  0)
            << "field " << f;
        EXPECT_EQ(std::string(v.data()), row.unpacked) << "field " << f;
        // What is packed here is the unpacked text, already at full length for fixed fields:
        // "000010" rather than "10". Packing it again must add no further padding.
        ASSERT_EQ(PackBuf(again.data(), &pos2, static_cast<short>(row.maxlen), static_cast<short>(row.type),
                          static_cast<short>(row.fill), v.data()),
                  0);
        seen.push_back(f);
    }
    EXPECT_EQ(seen.size(), fields.size());
    EXPECT_EQ(at, pos);
    // One byte more than the body is compared, so the byte right behind the last field must agree
    // as well.
    EXPECT_EQ(memcmp(again.data() + iMSGHEADLEN, m.data() + iMSGHEADLEN, expected.size() + 1), 0);
    EXPECT_EQ(again.head().iBodylen, head->iBodylen);
}

}  // namespace
