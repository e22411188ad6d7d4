// Settings readers, text helpers and triple DES on hexadecimal text.
#include "dbaccess.h"
#include "zevtest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

namespace {

using zevtest::CaptureOutput;

// ---- GetParameter ----------------------------------------------------------------------------------

const char kDbConfig[] =
    "# database settings\n"
    "#username=commented\n"
    "[CONFIG_BUSI]\n"
    "username=busi-user\n"
    "[CONFIG]\n"
    "# password=commented-in-section\n"
    "username=abc\n"
    "password \t== secret-cipher\n"
    "spaced   =   value with blanks  \n"
    "empty=\n"
    "longkeyname=long\n"
    "crlf=digits\r\n"
    "[OTHER]\n"
    "onlyother=x\n";

// Turns a nonzero answer into a marker text, so a table row can tell a missing key from a value.
// The default len equals the buffer's size; a caller passing its own must not exceed 400.
std::string Param(const std::string &path, const char *section, const char *key, int len = 400, int *rc = nullptr) {
    char value[400];
    memset(value, 0, sizeof value);
    int r = GetParameter(path.c_str(), section, key, value, len);
    if (rc != nullptr) *rc = r;
    return r == 0 ? std::string(value) : std::string("<not found>");
}

// The username of [CONFIG_BUSI] stands before that of [CONFIG] in the file, so a search that
// ignored sections, or compared only the start of the name, would answer busi-user for the first
// row.
TEST(GetParameter, Table) {
    zevtest::TempHome home;
    std::string path = home.path("dbconfig.ini");
    zevtest::WriteFile(path, kDbConfig);
    struct {
        const char *section, *key, *want;
    } cases[] = {
        {"CONFIG", "username", "abc"},
        {"CONFIG", "password", "secret-cipher"},           // blanks, tab and '=' run behind the key
        {"CONFIG", "spaced", "value with blanks  "},       // the rest of the line as it stands
        {"CONFIG", "empty", "<not found>"},                // an empty value is no value
        {"CONFIG", "longkey", "name=long"},                // a key matches the start of a longer key
        {"CONFIG", "crlf", "digits\r"},                    // only the line feed goes
        {"CONFIG_BUSI", "username", "busi-user"},          // [CONFIG] does not open [CONFIG_BUSI]
        {"CONFIG_BUSI", "password", "<not found>"},        // the next section ends the search
        {"CONFIG", "onlyother", "<not found>"},            // a key of another section
        {"CONF", "username", "<not found>"},               // the closing bracket is compared too
        {"MISSING", "username", "<not found>"},
    };
    for (const auto &c : cases) EXPECT_EQ(Param(path, c.section, c.key), c.want) << c.section << "/" << c.key;
}

TEST(GetParameter, MissingFileSaysSoOnStandardOutput) {
    int rc = 0;
    // The return code leaves the lambda through rc, because CaptureOutput answers only the printed
    // text. That text is compared whole, so a line feed added to the message would fail the test.
    std::string out = CaptureOutput([&] { Param("/nonexistent/dbconfig.ini", "CONFIG", "username", 400, &rc); });
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(out, "open file=[/nonexistent/dbconfig.ini] error");
}

// The value buffer is bounded by len: a longer value is refused, never written past the room.
TEST(GetParameter, ValueLongerThanTheRoomIsRefused) {
    zevtest::TempHome home;
    std::string path = home.path("dbconfig.ini");
    zevtest::WriteFile(path, "[CONFIG]\nusername=" + std::string(200, 'A') + "\n");
    char value[300];
    // The fill shows whether a refused call touched the buffer: the first byte must still be 'z'
    // after it.
    memset(value, 'z', sizeof value);
    EXPECT_EQ(GetParameter(path.c_str(), "CONFIG", "username", value, 128), 1);
    EXPECT_EQ(value[0], 'z');
    memset(value, 0, sizeof value);
    // 201 is the smallest room that fits: 200 characters and the terminating zero. The buffer is
    // cleared first so that strlen does not run into the old fill.
    EXPECT_EQ(GetParameter(path.c_str(), "CONFIG", "username", value, 201), 0);
    EXPECT_EQ(strlen(value), 200u);
}

// A line too long to read at once is skipped whole: its tail cannot pose as a setting.
TEST(GetParameter, OverlongLineIsSkippedWhole) {
    zevtest::TempHome home;
    std::string path = home.path("dbconfig.ini");
    // The '#' and 398 'x' make 399 characters, so a reader taking 399 at a time would begin its
    // next piece exactly at "password=forged". The real setting comes after it and must be the one
    // found.
    std::string junk = "#" + std::string(398, 'x') + "password=forged\n";
    zevtest::WriteFile(path, "[CONFIG]\n" + junk + "password=real\n");
    EXPECT_EQ(Param(path, "CONFIG", "password"), "real");
}

// ---- GetConfigByFile -------------------------------------------------------------------------------

TEST(GetConfigByFile, Table) {
    zevtest::TempHome home;
    std::string path = home.path("app.cfg");
    // The decoys come before the real setting: a name outside every section and two commented ones
    // inside [MAIN]. The real line also has blanks around key and value, a trailing comment and a
    // carriage return, all of which must go to leave "hello world".
    zevtest::WriteFile(path,
                       "; comment\n"
                       "name = outside\n"
                       "  [MAIN] anything after the bracket\n"
                       "/ name = commented\n"
                       "# name = commented\n"
                       "  name   =  hello world ; trailing comment  \r\n"
                       "path = /home/x\n"
                       "hashed = abc#def\n"
                       "noequals value\n"
                       "noequals = later\n"
                       "blank =\n"
                       "[NEXT]\n"
                       "after = y\n");
    struct {
        const char *section, *key;
        int rc;
        const char *value;
    } cases[] = {
        {"MAIN", "name", 1, "hello world"},
        {"MAIN", "path", 1, ""},  // the value ends at the first '/'
        {"MAIN", "hashed", 1, "abc"},
        {"MAIN", "noequals", 1, "later"},  // a line without '=' behind the key is passed over
        {"MAIN", "blank", 1, ""},
        {"MAIN", "after", 0, ""},  // the next section ends the search
        {"NEXT", "after", 1, "y"},
        {"MAI", "name", 0, ""},
        {"NONE", "name", 0, ""},
    };
    // Here 1 means found and 0 not found, unlike GetParameter, where 0 means found. The value is
    // compared only when the key was found, so the rows with 0 say nothing about what the buffer
    // then holds.
    for (const auto &c : cases) {
        char value[2048] = "untouched";
        int rc = GetConfigByFile(path.c_str(), c.section, c.key, value);
        EXPECT_EQ(rc, c.rc) << c.section << "/" << c.key;
        if (rc == 1) {
            EXPECT_STREQ(value, c.value) << c.section << "/" << c.key;
        }
    }
    char value[2048];
    // A file that cannot be opened gives the same 0 as a missing key or section.
    EXPECT_EQ(GetConfigByFile("/nonexistent/app.cfg", "MAIN", "name", value), 0);
}

// ---- text helpers ----------------------------------------------------------------------------------

TEST(StrTrim, ZeroOrMinusOne) {
    // The mode letter counts in either case: b for both ends, l for the left, r for the right. An
    // unknown letter answers -1 and leaves the text as it was. Blanks inside the text stay, and a
    // text of blanks alone becomes empty with 0.
    struct {
        const char *in;
        int mode, rc;
        const char *out;
    } cases[] = {
        {"  a b  ", 'b', 0, "a b"}, {"  a b  ", 'B', 0, "a b"}, {"  a b  ", 'L', 0, "a b  "},
        {"  a b  ", 'l', 0, "a b  "}, {"  a b  ", 'R', 0, "  a b"}, {"  a b  ", 'r', 0, "  a b"},
        {"  a b  ", 'x', -1, "  a b  "}, {"\t\n\r\v\f a \t\n\r\v\f", 'b', 0, "a"}, {"   ", 'b', 0, ""},
        {"", 'b', 0, ""},
    };
    for (const auto &c : cases) {
        char buf[32];
        // StrTrim works in place, so each row gets a writable copy; the 32 bytes must hold the
        // longest input.
        strcpy(buf, c.in);
        EXPECT_EQ(StrTrim(buf, c.mode), c.rc) << c.in << " " << static_cast<char>(c.mode);
        EXPECT_STREQ(buf, c.out);
    }
}

// Fields count from 1, and two adjoining separators enclose an empty one: "a|b||c" has four, the
// third empty. Field 0 and a field past the end also give an empty text with 0, so the return code
// does not tell them from a field that is really empty.
TEST(GetField, Table) {
    struct {
        const char *text;
        int n;
        const char *want;
    } cases[] = {
        {"a|b||c", 1, "a"}, {"a|b||c", 2, "b"}, {"a|b||c", 3, ""}, {"a|b||c", 4, "c"},
        {"a|b||c", 5, ""},  {"a|b||c", 0, ""},  {"", 1, ""},       {"|x|", 3, ""},
    };
    for (const auto &c : cases) {
        // The starting text shows that out is emptied even when there is no such field.
        char out[16] = "junk";
        EXPECT_EQ(get_field(c.text, '|', c.n, out), 0);
        EXPECT_STREQ(out, c.want) << c.text << " #" << c.n;
    }
}

// The counts differ in meaning: Asc2Hex takes the number of digits, so 4 fill two bytes, while
// Hex2Asc takes the number of bytes, so 4 give eight digits.
TEST(Hex, ConversionsBothWays) {
    unsigned char bytes[2] = {0xEE, 0xEE};
    EXPECT_EQ(Asc2Hex("0a1B", bytes, 4), 0);
    EXPECT_EQ(bytes[0], 0x0A);
    EXPECT_EQ(bytes[1], 0x1B);
    EXPECT_EQ(Asc2Hex("0g", bytes, 2), -1);  // a non-digit is refused and nothing is written
    EXPECT_EQ(bytes[0], 0x0A);
    const unsigned char in[] = {0x00, 0x9f, 0xa0, 0xff};
    // Hex2Asc writes no terminator; the ninth byte, zero from the start, ends the text for the
    // comparison.
    char out[9] = {};
    EXPECT_EQ(Hex2Asc(in, out, 4), 0);
    EXPECT_STREQ(out, "009FA0FF");
}

// The zero byte in the middle of a must not end the work, since the length comes from the count
// alone. Equal bytes cancel: 0x55 ^ 0x55 is 0.
TEST(StrXor, EachByte) {
    const char a[] = {0x0f, 0x00, 0x55}, b[] = {0x01, 0x7f, 0x55};
    char out[3];
    EXPECT_EQ(str_xor(a, b, 3, out), 3);
    EXPECT_EQ(out[0], 0x0e);
    EXPECT_EQ(out[1], 0x7f);
    EXPECT_EQ(out[2], 0x00);
}

TEST(Today, DateAndTimeDigits) {
    char date[9], hms[7], want[16];
    // The expected date is taken just before the call, so midnight could fall between the two. A
    // round counts when the clock shows the same second before and after it; otherwise it is
    // repeated, three rounds at most.
    for (int attempt = 0; attempt < 3; ++attempt) {
        time_t t = time(nullptr);
        struct tm tm {};
        localtime_r(&t, &tm);
        strftime(want, sizeof want, "%Y%m%d", &tm);
        EXPECT_EQ(getSystemYYYYMMDD(date), date);
        EXPECT_EQ(getSystemHHMMSS(hms), hms);
        if (time(nullptr) == t) break;  // the second did not turn while reading: compare
    }
    EXPECT_STREQ(date, want);
    // The time moves on between calls, so only its form is checked: six characters, all digits.
    EXPECT_EQ(strlen(hms), 6u);
    EXPECT_EQ(strspn(hms, "0123456789"), 6u);
}

// ---- DataDES ---------------------------------------------------------------------------------------

std::string Des(const char *key, const char *data, char mode, int *rc, std::string *said = nullptr) {
    char out[300];
    // Cleared first, so a refused call that writes nothing answers an empty text.
    memset(out, 0, sizeof out);
    std::string text = CaptureOutput([&] { *rc = DataDES(key, data, out, mode); });
    if (said != nullptr) *said = text;
    return out;
}

// Known answers computed elsewhere (equal halves make the cipher single DES).
TEST(DataDES, KnownAnswers) {
    int rc = -9;
    EXPECT_EQ(Des("0123456789ABCDEF0123456789ABCDEF", "4EF5002BC94295D4", '0', &rc), "3FC49CC5DDA49F11");
    EXPECT_EQ(rc, 0);
    // Two different key halves, so this answer needs the real triple cipher, not just single DES.
    EXPECT_EQ(Des("0123456789ABCDEFFEDCBA9876543210", "0123456789ABCDEF", '0', &rc), "1A4D672DCA6CB335");
    EXPECT_EQ(rc, 0);
    // Deciphers the previous answer with key and data in lower case: input digits may be in either
    // case, output is in upper case.
    EXPECT_EQ(Des("0123456789abcdeffedcba9876543210", "1a7e60202fcb05f3", '1', &rc), "0123456789ABCDEF");
    EXPECT_EQ(rc, 0);
    // A null output buffer is refused with -1 even though key and data are good.
    EXPECT_EQ(decrypt_3des("0123456789ABCDEF0123456789ABCDEF", "3FC49CC5DDA49F11", nullptr), -1);
}

// The key is new on each run, so no fixed cipher text can be expected; the checks compare results
// with each other instead.
TEST(DataDES, RoundTripAndHalfBlock) {
    std::string key = zevtest::RandomHex(32);
    const char data[] = "00112233445566778899aabbccddeeff";
    int rc = -9;
    std::string cipher = Des(key.c_str(), data, '0', &rc);
    ASSERT_EQ(rc, 0);
    // 32 digits are 16 bytes, two full blocks, and no padding block may be added. The check must
    // stop the test, because substr(16) below throws on a shorter text.
    ASSERT_EQ(cipher.size(), 32u);
    EXPECT_EQ(Des(key.c_str(), cipher.c_str(), '1', &rc), "00112233445566778899AABBCCDDEEFF");
    // Each block alone (ECB): the second block enciphers as it does by itself.
    EXPECT_EQ(Des(key.c_str(), "8899aabbccddeeff", '0', &rc), cipher.substr(16));
    // A last half block is filled up with zero bytes: 8 digits give 16.
    std::string half = Des(key.c_str(), "DEADBEEF", '0', &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(half.size(), 16u);
    EXPECT_EQ(half, Des(key.c_str(), "DEADBEEF00000000", '0', &rc));
    char out[32];
    memset(out, 0, sizeof out);
    // The filling is not taken off again: deciphering gives all 16 digits, zeros included, so the
    // caller has to know the original length.
    EXPECT_EQ(decrypt_3des(key.c_str(), half.c_str(), out), 0);
    EXPECT_STREQ(out, "DEADBEEF00000000");
}

// The rows also pin the order of the checks. A key of 31 digits gets the multiple-of-eight text
// and one of 16 the 32-digit text, so the multiple is tested first. 136 digits are a multiple of
// eight and therefore reach the length limit. Texts are compared exactly, including which of them
// end in a line feed.
TEST(DataDES, RefusalsWithTheirTexts) {
    const char *key32 = "0123456789ABCDEFFEDCBA9876543210";
    std::string d128(128, 'A'), d136(136, 'A');
    struct {
        const char *key, *data;
        char mode;
        const char *said;
    } cases[] = {
        {"0123456789ABCDEF", "0123456789ABCDEF", '0', "密钥长度应为32位"},
        {key32, "0123456789AB", '0', "密钥、密文长度必须为8的倍数且大于0\n"},
        {key32, "", '0', "密钥、密文长度必须为8的倍数且大于0\n"},
        {"0123456789ABCDEFFEDCBA987654321", "01234567", '0', "密钥、密文长度必须为8的倍数且大于0\n"},
        {key32, "0123456789ABCDEF", '2', "无效处理方式"},
        {key32, d136.c_str(), '0', "数据长度不得超过128位\n"},
        {key32, "0123456789ABCDEG", '0', "密钥、数据必须为十六进制数字\n"},
        {"0123456789ABCDEFFEDCBA987654321Z", "0123456789ABCDEF", '1', "密钥、数据必须为十六进制数字\n"},
    };
    for (const auto &c : cases) {
        char out[300];
        memset(out, 'z', sizeof out);
        int rc = 0;
        std::string said = CaptureOutput([&] { rc = DataDES(c.key, c.data, out, c.mode); });
        EXPECT_EQ(rc, -1) << c.data;
        EXPECT_EQ(said, c.said) << c.data;
        EXPECT_EQ(out[0], 'z');
    }
    int rc = -9;
    // 128 digits are 64 bytes or eight blocks, and the cipher text has the same length.
    EXPECT_EQ(Des(key32, d128.c_str(), '0', &rc).size(), 128u);  // the largest accepted data
    EXPECT_EQ(rc, 0);
}

}  // namespace
