// The level-2 dump of an ISO 8583 message: card numbers, tracks, the PIN block and the MAC never
// reach the debug file in clear, in either column of the hex dump.
#include "globle_zev30.h"
#include "isomsg.h"
#include "kolsys.h"
#include "zev30.h"
#include "zevtest.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Msg = std::vector<char>;

MSGHEAD *Head(Msg &m) { return reinterpret_cast<MSGHEAD *>(m.data()); }

// Appends raw bytes to the body.
void Raw(Msg &m, const std::string &bytes) {
    memcpy(m.data() + iMSGHEADLEN + Head(m)->iBodylen, bytes.data(), bytes.size());
    Head(m)->iBodylen = static_cast<short>(Head(m)->iBodylen + bytes.size());
}

void Pack(Msg &m, const ISOFIELDDEF &d, const std::string &value) {
    int pos = iMSGHEADLEN + Head(m)->iBodylen;
    std::string v = value;
    ASSERT_EQ(PackBuf(m.data(), &pos, d.maxlen, d.type, d.fill, v.data()), 0) << value;
}

// The bytes a hex dump shows, read back from its hex columns.
std::string DumpedBytes(const std::string &log) {
    static const std::regex row(R"(^[0-9A-F]{6}: ((?:[0-9A-F]{2} |   ){16}))");
    std::string bytes;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        if (!std::regex_search(line, m, row)) continue;
        std::string cols = m[1].str();
        for (size_t i = 0; i + 2 < cols.size() + 1 && cols[i] != ' '; i += 3)
            bytes += static_cast<char>(std::stoi(cols.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

class IsoDump : public ::testing::Test {
protected:
    void SetUp() override {
        snprintf(sgDebugFile, sizeof sgDebugFile, "iso.debug");
        fields_[2] = {19, 11, 4};   // card number: BCD digits, one-byte BCD length
        fields_[3] = {6, 4, 1};     // processing code
        fields_[35] = {37, 9, 0};   // track 2: ASCII, two-digit length
        fields_[52] = {16, 3, 4};   // PIN block: 16 hex digits packed
        fields_[64] = {64, 1, 0};   // MAC: 8 raw bytes
    }
    std::string Log() { return zevtest::ReadFile(home_.debug("iso.debug")); }

    // "0200", a bitmap of fields 2, 3, 35, 52 and 64, then the fields.
    Msg Request() {
        Msg m = std::vector<char>(32768, '\0');
        Raw(m, "0200");
        Raw(m, std::string("\x60\x00\x00\x00\x20\x00\x10\x01", 8));
        Pack(m, fields_[2], "6222021234567894");
        Pack(m, fields_[3], "300000");
        Pack(m, fields_[35], "6222021234567890=25121010000");
        Pack(m, fields_[52], "1A2B3C4D5E6F7081");
        Pack(m, fields_[64], std::string("\x11\x22\x33\x44\x55\x66\x77\x88", 8));
        return m;
    }

    zevtest::TempHome home_;
    ISOFIELDDEF fields_[129] = {};
};

TEST_F(IsoDump, ProtectedFieldsAreReplacedInTheDump) {
    Msg m = Request();
    const std::string body(m.data() + iMSGHEADLEN, static_cast<size_t>(Head(m)->iBodylen));
    ASSERT_EQ(IsoDebugDump(m.data(), iMSGHEADLEN + 4, fields_), 0);
    const std::string want = "0200" + body.substr(4, 8) + "\x16" + std::string(8, '*') + "300000" + "28" +
                             "622202******7890=***********" + std::string(8, '*') + std::string(8, '*');
    std::string log = Log();
    EXPECT_EQ(DumpedBytes(log), want) << log;
    EXPECT_EQ(std::string(m.data() + iMSGHEADLEN, body.size()), body);  // the message is only read
    for (const char *clear : {"62 22 02 12 34 56 78 94", "1A 2B 3C 4D 5E 6F 70 81", "11 22 33 44 55 66 77 88",
                              "25121010000", "6222021234567890"})
        EXPECT_EQ(log.find(clear), std::string::npos) << clear;

    // The card number in ASCII keeps its first six and last four digits.
    fields_[2] = {19, 9, 0};
    m = Request();
    ASSERT_EQ(IsoDebugDump(m.data(), iMSGHEADLEN + 4, fields_), 0);
    EXPECT_NE(DumpedBytes(Log()).find("16622202******7894300000"), std::string::npos);
}

// Where the layout's table or the message ends the walk, nothing after it is shown.
TEST_F(IsoDump, WhatCannotBeWalkedIsHidden) {
    Msg m = Request();
    const std::string body(m.data() + iMSGHEADLEN, static_cast<size_t>(Head(m)->iBodylen));
    fields_[35] = {};  // a field the table does not know
    EXPECT_EQ(IsoDebugDump(m.data(), iMSGHEADLEN + 4, fields_), -1);
    std::string want = body.substr(0, 12) + "\x16" + std::string(8, '*') + "300000";
    want += std::string(body.size() - want.size(), '*');
    EXPECT_EQ(DumpedBytes(Log()), want);

    zevtest::WriteFile(home_.debug("iso.debug"), "");
    EXPECT_EQ(IsoDebugDump(m.data(), 100, fields_), -1);  // no bitmap there: nothing is shown
    EXPECT_EQ(DumpedBytes(Log()), std::string(body.size(), '*'));
}

}  // namespace
