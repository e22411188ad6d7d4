// The debug log: file switching, refused names, whole lines across processes, masking.
#include "kolsys.h"
#include "zevplat.h"
#include "zevtest.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

void UseFile(const char *name) {
    snprintf(sgDebugFile, sizeof sgDebugFile, "%s", name);
}

TEST(DebugLog, SwitchingTheFileBetweenCallsWritesTwoFiles) {
    zevtest::TempHome home;
    UseFile("one.debug");
    snprintf(sgDebugFile_src, sizeof sgDebugFile_src, "one.debug");
    kolDebug("first %d", 1);
    UseFile("two.debug");
    KOL_DEBUGERR("second");
    UseFile("one.debug");
    zevDebug("third");
    std::string one = zevtest::ReadFile(home.debug("one.debug"));
    std::string two = zevtest::ReadFile(home.debug("two.debug"));
    EXPECT_NE(one.find("first 1\n"), std::string::npos);
    EXPECT_NE(one.find("third\n"), std::string::npos);
    EXPECT_EQ(one.find("second"), std::string::npos);
    EXPECT_NE(two.find("ERROR: second [kolsys_test.cpp:"), std::string::npos);
}

TEST(DebugLog, NamesThatAreNotPlainAreRefused) {
    zevtest::TempHome home;
    snprintf(sgDebugFile_src, sizeof sgDebugFile_src, "start.debug");
    for (const char *bad : {"../x", "a/b", "..", "x..y"}) {
        UseFile(bad);
        kolDebug("line for %s", bad);
    }
    std::string start = zevtest::ReadFile(home.debug("start.debug"));
    EXPECT_NE(start.find("line for ../x"), std::string::npos);
    EXPECT_NE(start.find("line for a/b"), std::string::npos);
    EXPECT_NE(start.find("debug file name refused, not a plain name: [../x]"), std::string::npos);
    EXPECT_FALSE(zevtest::FileExists(home.dir() + "/x"));
    EXPECT_FALSE(zevtest::FileExists(home.debug("a/b")));
}

TEST(DebugLog, ForkedWritersProduceOnlyWholeLines) {
    zevtest::TempHome home;
    UseFile("shared.debug");
    const int kLines = 400;
    pid_t kids[3];
    for (int k = 0; k < 3; ++k) {
        kids[k] = zevtest::Spawn([k] {
            std::string payload(300 + 100 * k, static_cast<char>('a' + k));
            for (int i = 0; i < kLines; ++i) kolDebug("writer%d %s end", k, payload.c_str());
            return 0;
        });
    }
    for (pid_t p : kids) ASSERT_EQ(zevtest::WaitChild(p), 0);
    std::istringstream in(zevtest::ReadFile(home.debug("shared.debug")));
    std::string line;
    int counts[3] = {0, 0, 0};
    while (std::getline(in, line)) {
        auto at = line.find("writer");
        ASSERT_NE(at, std::string::npos) << line;
        int k = line[at + 6] - '0';
        ASSERT_TRUE(k >= 0 && k < 3);
        std::string expect = "writer" + std::to_string(k) + " " +
                             std::string(300 + 100 * k, static_cast<char>('a' + k)) + " end";
        ASSERT_EQ(line.substr(at), expect);
        ++counts[k];
    }
    for (int c : counts) EXPECT_EQ(c, kLines);
}

TEST(DebugLog, ProtectedValuesNeverAppearInClear) {
    zevtest::TempHome home;
    UseFile("mask.debug");
    const char *pan = "6222021234567890123";
    const char *pinblock = "1A2B3C4D5E6F7081";
    kolDebug("_FunFmlGet(%s)=[%s];", "CS_primary_act_num", StrFieldMask("CS_primary_act_num", pan));
    kolDebug("_FunFmlGet(%s)=[%s];", "CS_pin_data", StrFieldMask("CS_pin_data", pinblock));
    std::string body = std::string("<CS_pin_data>") + pinblock + "</CS_pin_data><AMT>100</AMT><TRACK2>" + pan +
                       "=2512101</TRACK2>";
    kolDebugStr(body.c_str(), static_cast<int>(body.size()));
    kolDebughex(body.c_str(), static_cast<int>(body.size()));
    std::string log = zevtest::ReadFile(home.debug("mask.debug"));
    EXPECT_EQ(log.find(pinblock), std::string::npos);
    EXPECT_EQ(log.find(pan), std::string::npos);
    EXPECT_EQ(log.find("1A2B"), std::string::npos);  // not even in the hex columns
    EXPECT_EQ(log.find("2512101"), std::string::npos);
    EXPECT_NE(log.find("622202*********0123"), std::string::npos);
    EXPECT_NE(log.find("<AMT>100</AMT>"), std::string::npos);
}

// The message part of each line: everything after "[time][pid] " (the "ERROR: " kept).
std::vector<std::string> Messages(const std::string &log) {
    static const std::regex head(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6}\]\[\d+\] ?)");
    std::vector<std::string> out;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        out.push_back(std::regex_search(line, m, head) ? m.suffix().str() : "<no prefix>" + line);
    }
    return out;
}

// A debug line is masked by name as well as by value: tagged fields inside a free-text value (a card
// number that fails the Luhn check, a PIN block, a track) lose what their names protect, in kolDebug
// and kolDebugerr alike; what no name protects stays as it is.
TEST(DebugLog, LinesAreMaskedByTheNamesOfTheirTaggedFields) {
    zevtest::TempHome home;
    UseFile("names.debug");
    const char *memo = "<CardNo>1234567890123456</CardNo><PinBlock>0A1B2C3D4E5F6071</PinBlock><AMT>12.00</AMT>";
    kolDebug("free text [%s]", memo);
    kolDebugerr("%s<%s>%s</%s>", "split over arguments: ", "track2", "1234567890123456=2512", "track2");
    kolDebug("unclosed [<acct_no>98765432109876 [%s:%d]", "file", 1);
    std::vector<std::string> lines = Messages(zevtest::ReadFile(home.debug("names.debug")));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "free text [<CardNo>123456******3456</CardNo><PinBlock>****************</PinBlock><AMT>12.00</AMT>]");
    EXPECT_EQ(lines[1], "ERROR: split over arguments: <track2>123456******3456=****</track2>");
    EXPECT_EQ(lines[2].find("98765432109876"), std::string::npos) << lines[2];
}

TEST(DebugLog, FormattingMatchesPrintf) {
    zevtest::TempHome home;
    UseFile("fmt.debug");
    char want[256];
    snprintf(want, sizeof want, "%-6s|%5.2f|%*d|%.*s|%ld|%c|%%|%zu|%#x|%+lld|%hd|%p", "ab", 3.14159, 5, 42, 2, "xyz",
             -7L, 'q', static_cast<size_t>(9), 255U, 12LL, static_cast<short>(-3), static_cast<void *>(want));
    kolDebug("%-6s|%5.2f|%*d|%.*s|%ld|%c|%%|%zu|%#x|%+lld|%hd|%p", "ab", 3.14159, 5, 42, 2, "xyz", -7L, 'q',
             static_cast<size_t>(9), 255U, 12LL, static_cast<short>(-3), static_cast<void *>(want));
    errno = ENOENT;
    kolDebug("open: %m [%s]", "f");
    std::string big(5000, 'b');
    kolDebug("[%s]", big.c_str());
    // The plain conversions most lines use (%s, %d, %ld), at their edges.
    const char *volatile none = nullptr;
    char plain[256];
    snprintf(plain, sizeof plain, "%s|%d|%d|%ld|%ld|%s%s|", "", INT_MIN, 0, LONG_MIN, LONG_MAX, "a", none);
    kolDebug("%s|%d|%d|%ld|%ld|%s%s|", "", INT_MIN, 0, LONG_MIN, LONG_MAX, "a", none);
    std::vector<std::string> lines = Messages(zevtest::ReadFile(home.debug("fmt.debug")));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], want);
    EXPECT_EQ(lines[1], "open: No such file or directory [f]");
    EXPECT_EQ(lines[2], "[" + big + "]");
    EXPECT_EQ(lines[3], plain);
}

// What a line's head is made of is kept between lines: it must still follow the process (a forked
// child writes its own pid) and the directory (a new ZEV_DEBUG_PATH takes the next line).
TEST(DebugLog, LineHeadFollowsTheProcessAndTheDirectory) {
    zevtest::TempHome home;
    UseFile("head.debug");
    snprintf(sgDebugFile_src, sizeof sgDebugFile_src, "head.debug");
    kolDebug("parent");
    pid_t child = zevtest::Spawn([] {
        kolDebug("child");
        return 0;
    });
    ASSERT_EQ(zevtest::WaitChild(child), 0);
    std::string log = zevtest::ReadFile(home.debug("head.debug"));
    EXPECT_NE(log.find("][" + std::to_string(getpid()) + "] parent\n"), std::string::npos) << log;
    EXPECT_NE(log.find("][" + std::to_string(child) + "] child\n"), std::string::npos) << log;

    zevtest::TempHome other;
    kolDebug("moved");
    EXPECT_NE(zevtest::ReadFile(other.debug("head.debug")).find("] moved\n"), std::string::npos);
    EXPECT_EQ(zevtest::ReadFile(home.debug("head.debug")).find("moved"), std::string::npos);
}

// A value with a line break and a made-up line head must not show as a line of its own.
TEST(DebugLog, ValuesCannotForgeALineAndAreMaskedByValue) {
    zevtest::TempHome home;
    UseFile("forge.debug");
    const char *forged = "ok\n[2030-01-01 00:00:00.000000][1] FORGED\r\x1b[1A";
    kolDebug("_FunFmlGet(%s)=[%s];", "sMemo", forged);
    kolDebugerr("code [%c] card [%s]", '\n', "6222021234567894");
    kolDebug("own break\nkept %s", "x");
    std::string body = std::string("<sMemo>") + forged + "</sMemo><f2>6222021234567890</f2><X>a";
    body += std::string("\0b</X>", 6);
    kolDebugStr(body.c_str(), static_cast<int>(body.size()));
    std::string log = zevtest::ReadFile(home.debug("forge.debug"));
    std::vector<std::string> lines = Messages(log);
    ASSERT_EQ(lines.size(), 5u) << log;
    EXPECT_EQ(lines[0], "_FunFmlGet(sMemo)=[ok\\n[2030-01-01 00:00:00.000000][1] FORGED\\r\\x1B[1A];");
    EXPECT_EQ(lines[1], "ERROR: code [\\n] card [622202******7894]");
    EXPECT_EQ(lines[2], "own break");
    EXPECT_EQ(lines[3], "<no prefix>kept x");
    EXPECT_EQ(lines[4], "<sMemo>ok\\n[2030-01-01 00:00:00.000000][1] FORGED\\r\\x1B[1A</sMemo><f2>622202******7890</f2><X>a.b</X>");
    EXPECT_EQ(log.find("\n[2030"), std::string::npos);
    EXPECT_EQ(log.find('\r'), std::string::npos);
}

// The position the logging call adds must read exactly as the " [%s:%d]" callers wrote by hand:
// masked and escaped with the message, whatever the message ends in.
TEST(DebugLog, PositionAddedByTheCallReadsAsOneWrittenByHand) {
    zevtest::TempHome home;
    UseFile("pos.debug");
    struct {
        const char *fmt;
        const char *value;
    } cases[] = {
        {"card %s", "6222021234567894"},                // card number right before the position
        {"unclosed [<acct_no>%s", "98765432109876"},    // a tag left open runs into the position
        {"<CardNo>%s", "1234567890123456"},             // the same, by the name of the tag
        {"break %s", "a\nb\x01"},                       // the value's control characters
        {"own break\n%s", "x"},                         // the format's line break stays
        {"%s", ""},                                     // nothing before the position
        {"text only%s", "<"},
    };
    size_t n = 0;
    for (const auto &c : cases) {
        std::string by_hand = std::string(c.fmt) + " [%s:%d]";
        kolDebug(by_hand.c_str(), c.value, "f.cpp", 7);
        kolDebugAt("f.cpp", 7, c.fmt, c.value);
        kolDebugerr(by_hand.c_str(), c.value, "g.c", 12345);
        kolDebugerrAt("g.c", 12345, c.fmt, c.value);
        n += 4;
    }
    const int line = __LINE__ + 1;
    KOL_DEBUGERR("from the macro %d", 5);
    std::vector<std::string> lines = Messages(zevtest::ReadFile(home.debug("pos.debug")));
    ASSERT_EQ(lines.size(), n + 1 + 4);  // one more line for each case with a line break of its own
    for (size_t i = 0; i + 1 < lines.size();) {
        bool two = lines[i].find("own break") != std::string::npos;
        size_t step = two ? 2 : 1;
        for (size_t k = 0; k < step; ++k) EXPECT_EQ(lines[i + k], lines[i + step + k]) << i;
        i += 2 * step;
    }
    EXPECT_EQ(lines.back(), "ERROR: from the macro 5 [kolsys_test.cpp:" + std::to_string(line) + "]");
}

TEST(FieldMask, Table) {
    struct {
        const char *name;
        const char *value;
        const char *shown;
    } cases[] = {
        {"AMT", "100.00", "100.00"},
        {"CS_primary_act_num", "6222021234567890", "622202******7890"},
        {"CardNo", "123456789012", "************"},  // too short to show six and four
        {"CS_track_2_data", "6222021234567890=25121010000", "622202******7890=***********"},
        {"TRACK2", "6222021234567890D2512", "622202******7890D****"},
        {"TRACK", "no separator at all", "*******************"},
        {"PASSWORD", "secret", "******"},
        {"TPIN", "1234", "****"},
        {"CS_pin_data", "", ""},
        {"MacKey", "0123456789ABCDEF", "****************"},
        {"Mac_Out", "ABCD", "****"},
    };
    for (const auto &c : cases) EXPECT_STREQ(StrFieldMask(c.name, c.value), c.shown) << c.name;
    EXPECT_STREQ(StrFieldMask(nullptr, "x"), "x");
    EXPECT_STREQ(StrFieldMask("PIN", nullptr), "");
}

TEST(BodyMask, MasksNestedAndUnclosedProtectedValues) {
    std::string body = "<X><PIN>1234</PIN></X><PWD>abc";
    std::string out(body.size() + 1, '\0');
    StrBodyMask(body.c_str(), static_cast<int>(body.size()), out.data());
    EXPECT_EQ(std::string(out.c_str()), "<X><PIN>****</PIN></X><PWD>***");
}

}  // namespace
