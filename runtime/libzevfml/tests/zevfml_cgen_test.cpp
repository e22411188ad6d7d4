// Code compiled as C the way the compilers emit it (generated_layout.c) runs against the accessors
// through pgCommArea and pgNewCommArea.
#include "globle_zev30.h"
#include "kolpack.h"
#include "kolsys.h"
#include "zev30.h"
#include "zevfml.h"
#include "zevtest.h"
#include "fmltest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

// C linkage keeps these names unmangled so they link against the C object; with no parameters,
// their input and results travel in the global areas.
extern "C" long zevfml_c_unpack(void);
extern "C" int zevfml_c_route(void);

namespace {

using namespace fmltest;

using namespace std::string_literals;

// Returns a marker for a failed lookup, so an absent field can't pass for an empty one.
std::string Field(char *buf, const char *name) {
    char value[32768];
    return FmlGet(C(name), value, buf) == 0 ? value : "<missing>";
}

TEST(GeneratedC, UnpackLayoutBuildsTaggedFields) {
    zevtest::TempHome home;
    snprintf(sgDebugFile, sizeof sgDebugFile, "cgen.debug");
    // The s suffix keeps the NUL inside the PIN block, which a plain literal would end at.
    // Lengths: 8 + 12 + 8 + (1+2) + (1+16) = 48, the RecLen expected below.
    const std::string record = "TERM0001"s + "000000012345" + "\x12\x34\x00\x56^\x78\x9a\xbc"s + "\x02ZZ" +
                               "\x10" "6222021234567890";
    SetBody(pgCommArea, record);
    SetBody(pgNewCommArea, "");
    ASSERT_EQ(zevfml_c_unpack(), 0);
    EXPECT_EQ(Field(pgNewCommArea, "TermId"), "TERM0001-01");
    EXPECT_EQ(Field(pgNewCommArea, "Amount"), "12345");
    // Escaped form: the NUL byte becomes ^0 and a literal ^ is doubled.
    EXPECT_EQ(Field(pgNewCommArea, "PinBlock"), "\x12\x34^0\x56^^\x78\x9a\xbc");
    EXPECT_EQ(Field(pgNewCommArea, "Account"), "6222021234567890");
    EXPECT_EQ(Field(pgNewCommArea, "RecLen"), "48");
    // Sized by the header's iBodylen, not by a terminator.
    std::string body(pgNewCommArea + iMSGHEADLEN, static_cast<size_t>(Head(pgNewCommArea)->iBodylen));
    EXPECT_EQ(body.rfind("<TermId>", 0), std::string::npos) << "appending moves the field to the end";
    EXPECT_EQ(body.substr(body.size() - 9), "</TermId>");
}

TEST(GeneratedC, RouteConditionReadsAndWritesFields) {
    zevtest::TempHome home;
    snprintf(sgDebugFile, sizeof sgDebugFile, "cgen.debug");
    // Pins the local date: 86400 seconds after the epoch is 19700102 in UTC, but still 19700101
    // west of it.
    setenv("TZ", "UTC", 1);
    tzset();
    SetBody(pgCommArea, "<sZevRespCode>000</sZevRespCode><ItemCount>3</ItemCount>"
                        "<Item1>ab</Item1><Item2>cd</Item2><Item3>ef</Item3>");
    Head(pgCommArea)->lBegintime = 86400;
    Head(pgCommArea)->lTrnid = 123;
    snprintf(Head(pgCommArea)->aTrncode, sizeof Head(pgCommArea)->aTrncode, "040001");
    EXPECT_EQ(zevfml_c_route(), 1);
    EXPECT_EQ(Field(pgCommArea, "Items"), "abcdef");
    EXPECT_EQ(Field(pgCommArea, "TrnDate"), "19700102");
    EXPECT_EQ(Field(pgCommArea, "TraceNo"), "123");
    EXPECT_EQ(Field(pgCommArea, "Branch"), "040001");

    // Only the response code changes, so the flip from 1 to 0 comes from the condition on it.
    _ZEVFmlSet(C("sZevRespCode"), C("P05"));
    EXPECT_EQ(zevfml_c_route(), 0);
    unsetenv("TZ");
    tzset();
}

}  // namespace
