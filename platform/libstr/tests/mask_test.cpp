// The masking rule: card numbers and track data by value, protected names, PINs left out of stored
// copies, control characters escaped.
#include "cardbody.h"
#include "zevplat.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The text comes by value because StrValueMask writes into the buffer it is given: the masking
// hits this copy and the literals of the tables stay as they are. A mask keeps the length, so the
// string can be returned without a resize.
std::string ValueMasked(std::string text) {
    StrValueMask(text.data(), static_cast<int>(text.size()));
    return text;
}

// Rows come in pairs that differ in one condition, so a changed limit or check shows up in one of
// them. The Luhn sum of 6222021234566 is 50 and it is masked; with a last digit of 7 the sum is 51
// and it stays. The track rows need no Luhn check: length, separator and a digit behind it decide.
TEST(ValueMask, Table) {
    // In the row with one card number beginning inside another, the groups have four digits, so a
    // number that starts one group later doubles the same digits and passes again. The four starts
    // hide digits 6-11, 10-15, 14-19 and 18-23, counted from 0; together that is 6 to 23, and only
    // the first six and the last four of the chain stay. In the 19-digit row the longer number
    // wins over its first 16 digits and hides nine digits, 6 to 14.
    struct {
        const char *what, *value, *shown;
    } cases[] = {
        {"12 digits, Luhn", "622202123452", "622202123452"},
        {"13 digits, Luhn", "6222021234566", "622202***4566"},
        {"13 digits, not Luhn", "6222021234567", "6222021234567"},
        {"16 digits, Luhn", "6222021234567894", "622202******7894"},
        {"16 digits, not Luhn", "6222021234567895", "6222021234567895"},
        {"19 digits, Luhn", "6222021234567890128", "622202*********0128"},
        {"20 digits, Luhn", "62220212345678901234", "62220212345678901234"},
        {"all zeros pass the check", "0000000000000", "000000***0000"},
        {"inside text", "pan 6222021234567894, ok", "pan 622202******7894, ok"},
        {"between letters", "x6222021234567894y", "x622202******7894y"},
        {"inside a tag", "<a>6222021234567894</a>", "<a>622202******7894</a>"},
        {"two in a row", "6222021234567894/4111111111111111", "622202******7894/411111******1111"},
        {"groups and blanks", "6222 0212 3456 7894", "6222 02** **** 7894"},
        {"groups and dashes", "card 6222-0212-3456-7894.", "card 6222-02**-****-7894."},
        {"groups of 4, 6 and 5", "3782 822463 10005", "3782 82**** *0005"},
        {"19 digits in groups, the first 16 pass too", "pan 6222 0212 3456 7894 104", "pan 6222 02** **** ***4 104"},
        {"16 digits in groups, 19 do not pass", "6222 0212 3456 7894 105", "6222 02** **** 7894 105"},
        {"a card number beginning inside one masked before it", "<a>6222 0212 3456 7894 6222 0212 3456 end</a>",
         "<a>6222 02** **** **** **** **** 3456 end</a>"},
        {"a card number behind groups that make a number with its first ones", "ref 1004 6222 0212 3456 7894",
         "ref 1004 62** **** **** 7894"},
        {"mixed separators", "6222 0212-3456 7894", "6222 0212-3456 7894"},
        {"two blanks", "6222  0212 3456 7894", "6222  0212 3456 7894"},
        {"list of small numbers", "1 22 333 4444", "1 22 333 4444"},
        {"track, '=' (card not Luhn)", "6222021234567890=25121010000", "622202******7890=***********"},
        {"track, 'D' and F fill", "6222021234567890D25121010000F", "622202******7890D************"},
        {"track with sentinels", ";6222021234567890=2512101?", ";622202******7890=********"},
        {"track, 12-digit card", "622202123456=2512", "************=****"},
        {"track, 11 digits: too short", "62220212345=2512", "62220212345=2512"},
        {"track, 20 digits: too long", "62220212345678901234=2512", "62220212345678901234=2512"},
        {"separator without digits", "6222021234567890=x", "6222021234567890=x"},
        {"card then '='", "6222021234567894=", "622202******7894="},
        {"date and amount", "date=20240101 amt=100.00", "date=20240101 amt=100.00"},
        {"empty", "", ""},
    };
    for (const auto &c : cases) {
        // Both entry points share the table: the name sMemo asks for no masking of its own, so
        // what StrFieldMask hides here is found by value.
        EXPECT_EQ(ValueMasked(c.value), c.shown) << c.what;
        // Whatever the name, unless the name masks more.
        EXPECT_STREQ(StrFieldMask("sMemo", c.value), c.shown) << c.what;
    }
    // The length is given because a string built from the bare literal would end at the NUL: 16 +
    // 1 + 16 = 33. An octal escape takes at most three digits, so the 6 behind \000 begins the
    // second card number.
    std::string with_nul("6222021234567894\0006222021234567894", 33);
    // The result counts the numbers masked, not the digits. The NUL is no digit, so it ends the
    // first run and the scan goes on to the second.
    EXPECT_EQ(StrValueMask(with_nul.data(), static_cast<int>(with_nul.size())), 2);
    EXPECT_EQ(with_nul, std::string("622202******7894\000622202******7894", 33));
}

// Here the name decides: 6222021234567890 fails the Luhn check and would stay readable under
// sMemo, but is masked under f2. The rows f3, f20 and f2x guard the other side, names that
// resemble protected ones and must leave the value alone.
TEST(FieldMask, NamesOfCardDataPinsKeysAndMacs) {
    // The part that protects the value comes after 300 other characters, so a name cut to a
    // shorter buffer before the comparison would let 1234 through. The table keeps only a pointer
    // into this string, which therefore has to outlive it.
    const std::string long_name = std::string(300, 'x') + "Pin";
    struct {
        const char *name, *value, *shown;
    } cases[] = {
        {"f2", "6222021234567890", "622202******7890"},
        {"F002", "6222021234567890", "622202******7890"},
        {"fld34", "123456789012", "************"},
        {"f35", "6222021234567890=2512101", "622202******7890=*******"},
        {"field_36", "6222021234567890D25", "622202******7890D**"},
        {"de45", "B6222021234567890^DOE/J^2512", "B62220*******7890^**********"},
        {"f52", "0412AC89ABCDEF12", "****************"},
        {"bit55", "9F2608AB", "********"},
        {"f64", "ABCD", "****"},
        {"F096", "ABCD", "****"},
        {"f128", "ABCD", "****"},
        {"f3", "000000", "000000"},
        {"f20", "156", "156"},
        {"f2x", "abc", "abc"},
        {"sCdNo", "6222021234567890", "622202******7890"},
        {"ICCData", "9F2608AB57136222", "****************"},
        {"sICData", "9F26", "****"},
        {"sPriacno", "6222021234567890123", "622202*********0123"},
        {long_name.c_str(), "1234", "****"},
        {"sWorkKey", "0123456789ABCDEF", "****************"},
    };
    for (const auto &c : cases) EXPECT_STREQ(StrFieldMask(c.name, c.value), c.shown) << c.name;
    for (const char *pin : {"PIN", "CS_pin_data", "sPinBlk", "f52", "FLD052", "PASSWORD", "sPwd"})
        EXPECT_TRUE(StrFieldIsPin(pin)) << pin;
    // Masked is not the same as PIN: f2 and f35 are masked in the table above, yet are no PINs and
    // so may stay in stored copies. The name f520 checks that the field number is compared whole
    // and not by its beginning 52.
    for (const char *other : {"f2", "f35", "sMacKey", "TRACK2", "AMT", "f520"})
        EXPECT_FALSE(StrFieldIsPin(other)) << other;
}

TEST(BodyMask, NamesOfAnyLengthAndValuesUnderAnyName) {
    const std::string long_name = std::string(300, 'n') + "_track";
    // Each element takes another way to its mask: f2 by name, since its value fails the Luhn
    // check, f52 as a PIN, sMemo by value alone, and the long name with a track. AMT must come
    // through unchanged.
    std::string body = "<f2>6222021234567890</f2><f52>0412AC89ABCDEF12</f52><sMemo>6222021234567894</sMemo><" +
                       long_name + ">6222021234567890=2512</" + long_name + "><AMT>100.00</AMT>";
    std::string out(body.size() + 1, '\0');
    StrBodyMask(body.c_str(), static_cast<int>(body.size()), out.data());
    // Going through c_str() drops the extra byte of the buffer, which would otherwise count in the
    // comparison of the two strings.
    EXPECT_EQ(std::string(out.c_str()), "<f2>622202******7890</f2><f52>****************</f52><sMemo>622202******7894</sMemo><" +
                                            long_name + ">622202******7890=****</" + long_name + "><AMT>100.00</AMT>");
}

// A body no layout walks fails closed: of its bytes only those show that can hold no decimal digit in
// any form (printable, and not two halves of packed BCD: an ASCII digit is 0x30 to 0x39), as '*' in
// text and '.' in binary data, where they show only four or more in a row. Tagged text in it (from its
// first '<', behind a length prefix say) is masked by name and by value, and every run of 12 or more
// hexadecimal digits of the body as it came goes whole.
TEST(OpaqueMask, Table) {
    // Whether a byte shows depends on its two halves: 'M' is 0x4D and shows, 'T' is 0x54 and could
    // be the packed digits 5 and 4, so it is hidden. Bodies with a NUL carry their length.
    // Literals such as "\x10" "b4Vx#Eg!" are split because a hex escape takes in all hex digits
    // that follow, here b and 4.
    struct {
        const char *what;
        std::string body, shown;
    } cases[] = {
        {"text: what can hold no digits", "0200 TERM0001 ok=1", "********M*****ok=*"},
        {"digits", "12345678901", "***********"},
        {"a card inside a longer run", "16622202123456789400", "********************"},
        {"a card alone", "pan 6222021234567894.", "**n*****************."},
        {"a PIN block in hex", "pb=9F3AC1075ED28814;", "**=****************;"},
        {"a PIN block that passes the check", "PIN block 1234567890123452", "**N**lo*k*****************"},
        {"track 2 after a card masked by value", ";6222021234567894=2512101?x", ";****************=*********"},
        {"track 1, the name behind '^'", "B6222021234567894^NAME/A^2512?x", "*****************^***********?*"},
        {"a packed card number whose bytes all print", "b4Vx#Eg!", "********"},
        {"the same in binary data", std::string("\x00\x10" "b4Vx#Eg!" "\x00", 11), "..........."},
        {"EBCDIC digits and '='", "\xf6\xf2\xf2\xf2\x7e\xf2\xf5", "......."},
        {"binary bytes, and four that hold no digits", std::string("AB\x01\x80" "CDEF" "\x02" ":;<=", 13), ".........:;<="},
        {"a binary PIN block", std::string("\x9f:\xc1\x07^\xd2" "TEXT\x14", 11), "..........."},
        {"tagged, masked by name and by value", "<pin>12</pin><AMT>100.00</AMT><sMemo>6222021234567894</sMemo>",
         "<pin>**</pin><AMT>100.00</AMT><sMemo>****************</sMemo>"},
        {"tagged behind a length prefix", "0042<AMT>100.00</AMT>", "****<AMT>100.00</AMT>"},
        {"tagged, a PIN block that passes the check", "<a>PIN block 1234567890123452</a>", "<a>PIN block ****************</a>"},
        {"tagged, a hex key holding a card number", "<a>A7C94E4862073195486275B8D1</a>", "<a>**************************</a>"},
        {"tagged, 19 digits in groups", "<a>6222 0212 3456 7894 104</a>", "<a>6222 02** **** ***4 104</a>"},
        {"tagged, a protected name left open", "<AMT>1</AMT><pwd>KLMNO", "<AMT>1</AMT><pwd>*****"},
        {"not tagged: a protected name left open", "x <pwd>KLMNO", "**<***>*****"},
        {"not tagged: no element opens", "<b4Vx#Eg!", "<********"},
        {"empty", "", ""},
    };
    for (const auto &c : cases) {
        std::string out(c.body.size() + 1, '\0');
        StrOpaqueMask(c.body.data(), static_cast<int>(c.body.size()), out.data());
        // The comparison covers the whole length of the body, so a mask that ended early or moved
        // the text would fail as well.
        EXPECT_EQ(out.substr(0, c.body.size()), c.shown) << c.what;
    }
}

// The kit's bodies whose card data no layout names: no 8 characters in a row of it in any form.
TEST(OpaqueMask, TheKitsCardBodiesShowNoRunOfTheirCardData) {
    for (const zevtest::OpaqueBody &b : zevtest::OpaqueBodies()) {
        std::string out(b.body.size() + 1, '\0');
        StrOpaqueMask(b.body.data(), static_cast<int>(b.body.size()), out.data());
        // The spare byte goes before the search, so only output that stands for the body is
        // searched and printed.
        out.resize(b.body.size());
        EXPECT_EQ(zevtest::ShownRun(out, b.secrets), "") << b.what << ": " << out;
    }
}

// Unlike masking, this shortens the body in place. A PIN's value goes up to the next '<' or to the
// end of the body, which is why " b" is lost behind a <pin> that is mere text: losing some text is
// accepted, keeping a PIN is not.
TEST(EmptyPins, StoredCopiesKeepTheTagsButNoPin) {
    struct {
        const char *what;
        std::string body, stored;
    } cases[] = {
        {"named PINs", "<AMT>1</AMT><PIN>1234</PIN><f52>0412AC89ABCDEF12</f52><sPinBlk>99</sPinBlk><X>2</X>",
         "<AMT>1</AMT><PIN></PIN><f52></f52><sPinBlk></sPinBlk><X>2</X>"},
        {"track and card stay", "<TRACK2>6222021234567890=2512</TRACK2><f2>6222021234567894</f2>",
         "<TRACK2>6222021234567890=2512</TRACK2><f2>6222021234567894</f2>"},
        {"nested in a value", "<X><PIN>1234</PIN><Y>3</Y></X><AMT>1</AMT>", "<X><PIN></PIN><Y>3</Y></X><AMT>1</AMT>"},
        {"PIN text inside a value", "<sMemo>a <pin> b</sMemo><AMT>1</AMT>", "<sMemo>a <pin></sMemo><AMT>1</AMT>"},
        {"unclosed PIN at the end", "<AMT>1</AMT><PWD>12345", "<AMT>1</AMT><PWD>"},
        {"after a broken element", "<AMT>1<AMT><PIN>1234</PIN><B>2</B>", "<AMT>1<AMT><PIN></PIN><B>2</B>"},
        {"no PIN", "<AMT>1</AMT>", "<AMT>1</AMT>"},
        {"not a tagged body", std::string("\x02\x00\x30 binary", 10), std::string("\x02\x00\x30 binary", 10)},
    };
    // The reference is not const because the call edits the row's own body.
    for (auto &c : cases) {
        int n = StrBodyEmptyPins(c.body.data(), static_cast<int>(c.body.size()));
        // Only the first n bytes are the result. For the unclosed PWD the body has 22 bytes and n
        // is 17, the five digits being gone; what lies behind n is not looked at.
        EXPECT_EQ(c.body.substr(0, static_cast<size_t>(n)), c.stored) << c.what;
    }
}

TEST(LogEscape, ControlCharactersNeverReachALineAsThemselves) {
    const std::string in = "a\nb\r\tc\x01\x7f\x1b[2J 中文";
    // An escape turns one byte into as many as four, so the buffer must be larger than the input.
    // The bytes of the Chinese characters are no control characters and pass unchanged.
    char out[128];
    int n = StrLogEscape(in.data(), static_cast<int>(in.size()), out, sizeof out);
    EXPECT_EQ(std::string(out, static_cast<size_t>(n)), "a\\nb\\r\\tc\\x01\\x7F\\x1B[2J 中文");
    std::string nul("x\0y", 3);
    n = StrLogEscape(nul.data(), 3, out, sizeof out);
    // A comparison as C strings is enough here: had the NUL come through as itself, the text would
    // end after the x.
    EXPECT_STREQ(out, "x\\x00y");
    // An escape goes in whole or not at all, so no lone backslash is left at the end. The output
    // also stops there: "abc" and its NUL would fit into 4 bytes, but would hide that something is
    // missing in between.
    n = StrLogEscape("ab\ncd", 5, out, 4);  // "ab\\n" and the NUL would need 5 bytes
    EXPECT_STREQ(out, "ab");
    // The returned length is that of the cut text, without the NUL.
    EXPECT_EQ(n, 2);
}

}  // namespace
