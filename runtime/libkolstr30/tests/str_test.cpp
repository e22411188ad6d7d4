// Value escaping and the text helpers.
#include "kol.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Checks the escaping pair and the text helpers against tables of fixed cases, random data and a
// few direct calls. Escape and Unescape wrap the C functions in std::string, so the escaping tests
// can compare values that hold NUL bytes. Both give the callee a buffer prefilled with 'x', so a
// terminator found there was written by the call.
std::string Escape(const std::string &raw) {
    std::vector<char> out(2 * raw.size() + 1, 'x');
    char *end = _Transfer(const_cast<char *>(raw.data()), static_cast<int>(raw.size()), out.data());
    EXPECT_EQ(*end, '\0');
    return std::string(out.data(), end);
}

// The text is built from the returned length, not from the terminator, because unescaped bytes may
// include NUL. The starting -1 would turn into a huge size if the length were never stored.
std::string Unescape(const std::string &text, short *len = nullptr) {
    std::vector<char> out(text.size() + 1, 'x');
    short n = -1;
    _Untransfer(const_cast<char *>(text.c_str()), out.data(), &n);
    if (len != nullptr) *len = n;
    return std::string(out.data(), static_cast<size_t>(n));
}

// The first row has three raw bytes: 'a' stays, NUL becomes "^0" and '^' becomes "^^", five
// characters in all. The explicit lengths keep std::string from stopping at the first NUL.
TEST(Escaping, Table) {
    struct {
        std::string raw;
        std::string escaped;
    } cases[] = {
        {std::string("a\0^", 3), "a^0^^"},
        {"", ""},
        {"plain", "plain"},
        {std::string("\0\0", 2), "^0^0"},
        {"^^", "^^^^"},
        {"(),", "(),"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Escape(c.raw), c.escaped);
        short n;
        EXPECT_EQ(Unescape(c.escaped, &n), c.raw);
        EXPECT_EQ(n, static_cast<short>(c.raw.size()));
    }
}

// These texts are only unescaped, since escaping "a(b,c" would not bring back "^1" and "^3". In
// "^^1" the first two carets are used up as a pair, so the '1' is plain text.
TEST(Escaping, ReadOnlyEscapesAndLoneCarets) {
    struct {
        const char *text;
        const char *raw;
    } cases[] = {
        {"a^1b^3c", "a(b,c"}, {"^2", ")"}, {"a^xb", "a^xb"}, {"end^", "end^"}, {"^", "^"}, {"^^1", "^1"},
    };
    for (const auto &c : cases) EXPECT_EQ(Unescape(c.text), c.raw) << c.text;
}

TEST(Escaping, RandomRoundTripWithNulAndCaret) {
    // The fixed seed repeats the same 2000 inputs in each run, so a failure can be reproduced.
    std::mt19937 rng(8583);
    std::uniform_int_distribution<int> len(0, 300);
    // The digits matter because a raw '^' followed by '0' looks like an escape; it must come back
    // as two bytes, by way of "^^0". The brace list adds no terminator, so sizeof counts just the
    // ten listed characters.
    const char alphabet[] = {'\0', '^', '0', '1', '2', '3', 'a', '<', '>', '\xff'};
    for (int i = 0; i < 2000; ++i) {
        std::string raw(static_cast<size_t>(len(rng)), ' ');
        for (char &c : raw) c = alphabet[rng() % sizeof alphabet];
        std::string esc = Escape(raw);
        EXPECT_EQ(esc.find('\0'), std::string::npos);
        EXPECT_EQ(Unescape(esc), raw);
    }
}

// Nine characters shrink to six: "^0", "^^" and "^3" each lose one. The write position therefore
// never passes the read position in the shared buffer.
TEST(Escaping, UntransferInPlace) {
    char buf[] = "x^0y^^z^3";
    short n = 0;
    _Untransfer(buf, buf, &n);
    EXPECT_EQ(n, 6);
    EXPECT_EQ(std::string(buf, 6), std::string("x\0y^z,", 6));
}

// 32767 is the largest count a short holds. A negative count copies nothing and returns the start
// of the output.
TEST(Escaping, CountIsSixteenBits) {
    std::vector<char> raw(40000, 'a');
    std::vector<char> out(2 * raw.size() + 1, 'x');
    char *end = _Transfer(raw.data(), 32767, out.data());
    EXPECT_EQ(end - out.data(), 32767);
    end = _Transfer(raw.data(), -3, out.data());
    EXPECT_EQ(end, out.data());
}

TEST(StrTrim, Table) {
    struct {
        const char *in;
        int flag;
        int rc;
        const char *out;
    } cases[] = {
        {"  a b \t\r\n", 'B', KOL_SUCCESS, "a b"}, {"  a b  ", 'b', KOL_SUCCESS, "a b"},
        {"  a b  ", 'L', KOL_SUCCESS, "a b  "},   {"  a b  ", 'l', KOL_SUCCESS, "a b  "},
        {"  a b  ", 'R', KOL_SUCCESS, "  a b"},   {"   ", 'R', KOL_SUCCESS, ""},
        {"\v\f", 'B', KOL_SUCCESS, ""},           {"  a  ", 'X', KOL_FAIL, "  a  "},
    };
    for (const auto &c : cases) {
        char buf[64];
        // StrTrim writes to its argument, so each literal is copied into a local array first.
        snprintf(buf, sizeof buf, "%s", c.in);
        EXPECT_EQ(StrTrim(buf, c.flag), c.rc) << c.in;
        EXPECT_STREQ(buf, c.out) << c.in << " " << static_cast<char>(c.flag);
    }
}

TEST(TextHelpers, Table) {
    EXPECT_EQ(StrCmp((char *)"abcabc", (char *)"bc"), 2);
    EXPECT_EQ(StrCmp((char *)"abc", (char *)"abd"), 0);
    EXPECT_EQ(StrCmp((char *)"abc", (char *)"abc"), 1);
    EXPECT_EQ(StrCmp((char *)"ab", (char *)"abc"), -1);
    // Matches do not overlap: "aa" is found at 0 and 2, not at 1, which gives 2 and not 3.
    EXPECT_EQ(StrCmp((char *)"aaaa", (char *)"aa"), 2);

    char back[256];
    EXPECT_EQ(StrReplace((char *)"a-b-c", (char *)"-", (char *)"+", back), 2);
    EXPECT_STREQ(back, "a+b+c");
    // The length check comes before the search, so the absent "x" still gives -2 here.
    EXPECT_EQ(StrReplace((char *)"abc", (char *)"x", (char *)"yy", back), -2);
    EXPECT_EQ(StrReplace((char *)"abc", (char *)"x", (char *)"y", back), -1);

    char out[64];
    EXPECT_EQ(GetOneField((char *)"a|b|c", 2, out, '|'), 1);
    EXPECT_STREQ(out, "c");
    EXPECT_EQ(GetOneField((char *)"a|b|c", 3, out, '|'), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(GetOneField((char *)"a|b|c", 1, out, '|'), 1);
    EXPECT_STREQ(out, "b");
    // The return value matches that of the missing field 3 above, so 0 alone does not tell an
    // empty field from an absent one.
    EXPECT_EQ(GetOneField((char *)"a||c", 1, out, '|'), 0);
    EXPECT_EQ(GetOneField((char *)"a|b", 0, out, '|'), -1);

    char buf[64] = "x|";
    EXPECT_EQ(AddOneField(buf, (char *)"yz", '|'), 0);
    EXPECT_STREQ(buf, "x|yz|");

    char rev[] = "abc";
    EXPECT_EQ(StrReverse(rev), KOL_SUCCESS);
    EXPECT_STREQ(rev, "cba");
    char num[32];
    // The lowest long is written as a subtraction because its positive digits do not fit a long
    // literal.
    StrLtoA(-9223372036854775807L - 1, num);
    EXPECT_STREQ(num, "-9223372036854775808");

    char rep[] = "a.b.c";
    _nReplacechr(rep, '.', '/');
    EXPECT_STREQ(rep, "a/b/c");

    const char *hay = "Hello World";
    EXPECT_EQ(strcasestr(hay, "WORLD"), hay + 6);
    EXPECT_EQ(strcasestr(hay, ""), hay);
    EXPECT_EQ(strcasestr(hay, "xyz"), nullptr);
}

}  // namespace
