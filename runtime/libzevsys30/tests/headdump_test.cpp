// The head dump and the date, time and serial accessors.
#include "globle_zev30.h"
#include "kolsys.h"
#include "zev30.h"
#include "zevplat.h"
#include "zevsys.h"
#include "message.h"
#include "zevtest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <regex>
#include <string>

namespace {

// Checks the text that zevDebugmsghead appends to the debug file, and the accessors that turn a
// head's start time, the clock and the serial into strings. The HeadDump tests fill a head, dump
// it, read the file back and compare it with a golden text whose time column is masked. The
// ZoneUtc test works on the head in pgCommArea instead, with the zone and, for the clock
// accessors, the time fixed. Both fixtures set process globals, so their set-up has to run before
// the calls.
MSGHEAD *Head(char *buf) { return reinterpret_cast<MSGHEAD *>(buf); }

// The time column ("MM-DD hh:mm:ss.uuuuuu") of every dump line replaced by "T".
std::string MaskTime(const std::string &dump) {
    // The multiline flag lets ^ match at each line start, so the column is replaced on all lines
    // of a dump. The bracketed id is captured and kept, which leaves a wrong igTrnid visible.
    static const std::regex time(R"(^(\[\d{9}\]) \d\d-\d\d \d\d:\d\d:\d\d\.\d{6} )", std::regex::multiline);
    return std::regex_replace(dump, time, "$1 T ");
}

// Labels and spacing must match the dump's format strings byte for byte. The label lTrnOverTime
// shows the field iTrnOverTime. A field added to the dump needs a line here and a value in
// FillHead.
const char kGolden[] = R"([000004711] T --- 报文头(开始) ---
[000004711] T ilPri =[1] ilClass =[2] ilType =[3]
[000004711] T iHostType    [4]
[000004711] T iTrnBlockId  [29999]
[000004711] T lTrnid       [2147483647]
[000004711] T Dev_IP       [192.168.100.200]
[000004711] T lBegintime   [1700000000]
[000004711] T lBalBegintime[1700000001]
[000004711] T lTrnOverTime [30]
[000004711] T iTrnRevmode  [5]
[000004711] T AP_node      [6]
[000004711] T BAL_node     [7]
[000004711] T iComMQ       [610]
[000004711] T iOutMQ       [406]
[000004711] T iBegin_MQ_id [210]
[000004711] T iSrcMQ       [805]
[000004711] T iDestMQ      [11]
[000004711] T iProcChannel [12]
[000004711] T aTrncode     [040001]
[000004711] T aExtCode     [TINQ00]
[000004711] T BusiNum      [1000712]
[000004711] T Proc_step    [3]
[000004711] T iSwitch_num  [8]
[000004711] T iSecu_num    [9]
[000004711] T iStepOverTime[15]
[000004711] T iMsgClass    [12]
[000004711] T iMsgFormat   [2]
[000004711] T iFlowPosi    [-1]
[000004711] T iBodylen     [42]
[000004711] T iEndflag     [1]
[000004711] T iInModuleTime[1700000002]
[000004711] T iCostTime    [1234]
[000004711] T iTraceFlag   [1]
[000004711] T cBusiFlag    [5]
[000004711] T lCode        [301003]
[000004711] T aMemo1       [memo one]
[000004711] T aMemo2       [memo two]
[000004711] T ~~~ 报文头(结束) ~~~
)";

// Zeroes the head first, so fields not set below hold no leftovers. Most numbers differ from one
// another, so a line that printed the wrong field would usually break the golden text.
void FillHead(MSGHEAD *h) {
    memset(h, 0, sizeof *h);
    h->ilPri = 1;
    h->ilClass = 2;
    h->ilType = 3;
    h->iHostType = 4;
    h->iTrnBlockId = 29999;
    h->lTrnid = 2147483647;
    snprintf(h->Dev_IP, sizeof h->Dev_IP, "192.168.100.200");
    h->lBegintime = 1700000000;
    h->lBalBegintime = 1700000001;
    h->iTrnOverTime = 30;
    h->iTrnRevmode = 5;
    h->AP_node = 6;
    h->BAL_node = 7;
    h->iComMQ = 610;
    h->iOutMQ = 406;
    h->iBegin_MQ_id = 210;
    h->iSrcMQ = 805;
    h->iDestMQ = 11;
    h->iProcChannel = 12;
    snprintf(h->aTrncode, sizeof h->aTrncode, "040001");
    snprintf(h->aExtCode, sizeof h->aExtCode, "TINQ00");
    memcpy(h->BusiNum, "1000712", 7);  // all seven bytes, no NUL: the text ends with the field
    h->Proc_step = 3;
    h->iSwitch_num = 8;
    h->iSecu_num = 9;
    h->iStepOverTime = 15;
    h->iMsgClass = 12;
    h->iMsgFormat = 2;
    h->iFlowPosi = -1;
    h->iBodylen = 42;
    h->iEndflag = 1;
    h->iInModuleTime = 1700000002;
    h->iCostTime = 1234;
    h->iTraceFlag = 1;
    h->cBusiFlag = '5';
    h->lCode = 301003;
    snprintf(h->aMemo1, sizeof h->aMemo1, "memo one");
    snprintf(h->aMemo2, sizeof h->aMemo2, "memo two");
}

// gtest builds a new fixture object for each test, so each one gets its own home_ and starts
// without a dump file from the test before.
class HeadDump : public ::testing::Test {
protected:
    void SetUp() override {
        snprintf(sgDebugFile, sizeof sgDebugFile, "dump.debug");
        // The dump prints this with %09ld, hence [000004711] in the golden text. It is independent
        // of the head's own lTrnid, which FillHead sets to 2147483647.
        igTrnid = 4711;
        igLogLevel = 0;  // the dump is written whatever the level
    }
    void TearDown() override { igTrnid = 0; }
    std::string File() { return zevtest::ReadFile(home_.debug("dump.debug")); }
    zevtest::TempHome home_;
};

TEST_F(HeadDump, GoldenDump) {
    zevtest::Message m;
    FillHead(Head(m.data()));
    ASSERT_EQ(zevDebugmsghead(m.data()), 0);
    std::string dump = File();
    EXPECT_EQ(MaskTime(dump), kGolden);
    // The time column is today's time without the year.
    char today[8];
    time_t now = time(nullptr);
    strftime(today, sizeof today, "%m-%d", localtime(&now));
    // The prefix "[000004711] " takes 12 characters (two brackets, nine digits, a space), so the
    // five characters from index 12 are the month and day.
    EXPECT_EQ(dump.substr(12, 5), today);
}

TEST_F(HeadDump, TwoDumpsAppendTwoBlocks) {
    zevtest::Message m;
    FillHead(Head(m.data()));
    ASSERT_EQ(zevDebugmsghead(m.data()), 0);
    Head(m.data())->lCode = 0;
    ASSERT_EQ(zevDebugmsghead(m.data()), 0);
    std::string twice = MaskTime(File());
    std::string second = kGolden;
    // Only lCode changed between the dumps, so the second block is the golden text with the 8
    // characters of [301003] swapped. Comparing the whole file also proves that the first block
    // survived and comes first.
    second.replace(second.find("[301003]"), 8, "[0]");
    EXPECT_EQ(twice, std::string(kGolden) + second);
}

// Memos carry whatever a peer or a script put there: masked like values, and no field may start a
// line of its own.
TEST_F(HeadDump, MemosAreMaskedAndTextCannotForgeALine) {
    zevtest::Message m;
    MSGHEAD *h = Head(m.data());
    FillHead(h);
    // Of the 16 digits the first six and last four stay and the six between become stars; the
    // words around them are untouched.
    snprintf(h->aMemo1, sizeof h->aMemo1, "pan 6222021234567894 end");
    // After the = sign all 11 digits are masked, while the number before it keeps its first six
    // and last four.
    snprintf(h->aMemo2, sizeof h->aMemo2, "6222021234567890=25121010000");
    snprintf(h->aTrncode, sizeof h->aTrncode, "X\nFORGED");
    // This field is printed with %c and does not pass through the masking Text helper, so the
    // escape has to come from Line itself.
    h->cBusiFlag = '\r';
    ASSERT_EQ(zevDebugmsghead(m.data()), 0);
    std::string dump = MaskTime(File());
    EXPECT_NE(dump.find("aMemo1       [pan 622202******7894 end]\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("aMemo2       [622202******7890=***********]\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("aTrncode     [X\\nFORGED]\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("cBusiFlag    [\\r]\n"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("\nFORGED"), std::string::npos);
    EXPECT_EQ(dump.find('\r'), std::string::npos);
}

TEST_F(HeadDump, UnusableFileIsRefused) {
    zevtest::Message m;
    // The dump creates a missing file but not a missing directory, so open fails and the call
    // returns -1.
    setenv("ZEV_DEBUG_PATH", home_.path("no/such/dir").c_str(), 1);
    EXPECT_EQ(zevDebugmsghead(m.data()), -1);
    setenv("ZEV_DEBUG_PATH", home_.path("debug").c_str(), 1);
    for (const char *bad : {"../dump.debug", "a/b", ""}) {
        snprintf(sgDebugFile, sizeof sgDebugFile, "%s", bad);
        EXPECT_EQ(zevDebugmsghead(m.data()), -1) << bad;
    }
    // The name ../dump.debug, joined to the debug directory, would have landed here; its absence
    // shows that the name was refused before open.
    EXPECT_FALSE(zevtest::FileExists(home_.path("dump.debug")));
    EXPECT_EQ(zevDebugmsghead(nullptr), -1);
}

// Pins the zone to UTC so the expected strings hold on any machine. tzset makes the C library take
// up the changed TZ, and TearDown also removes the clock hook, which would otherwise stay set for
// later tests.
class ZoneUtc : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        memset(pgCommArea, 0, sizeof(MSGHEAD));
    }
    void TearDown() override {
        unsetenv("TZ");
        tzset();
        ZevClockSetHook(nullptr);
    }
};

// The value is in milliseconds. It is the last second of a leap day, so an error of one second or
// a zone shift changes the expected date or time.
long FixedNowMs() { return 1709251199000L; }  // 2024-02-29 23:59:59 UTC

TEST_F(ZoneUtc, DatesTimesAndSerials) {
    struct {
        long begin;
        const char *date;
        const char *time;
    } cases[] = {
        {0, "19700101", "000000"},
        {86399, "19700101", "235959"},
        {1700000000, "20231114", "221320"},
        {253402300799L, "99991231", "235959"},
    };
    for (const auto &c : cases) {
        Head(pgCommArea)->lBegintime = c.begin;
        // The x filling shows up in the comparison if an accessor returns 0 without writing. The
        // sizes are exact: eight or six digits and the NUL.
        char date[9] = "xxxxxxxx", tm[7] = "xxxxxx";
        EXPECT_EQ(_FunGetZevDate(date), 0) << c.begin;
        EXPECT_EQ(_FunGetZevTime(tm), 0) << c.begin;
        EXPECT_STREQ(date, c.date);
        EXPECT_STREQ(tm, c.time);
    }
    char date[9], tm[7];
    Head(pgCommArea)->lBegintime = 253402300800L;  // year 10000 does not fit eight digits
    EXPECT_EQ(_FunGetZevDate(date), -1);
    // A refused date leaves an empty string, not the result of the last loop pass.
    EXPECT_STREQ(date, "");

    ZevClockSetHook(FixedNowMs);
    EXPECT_EQ(_FunGetkolDate(date), 0);
    EXPECT_EQ(_FunGetkolTime(tm), 0);
    EXPECT_STREQ(date, "20240229");
    EXPECT_STREQ(tm, "235959");

    struct {
        int id;
        const char *text;
    } serials[] = {{123, "123"}, {0, "0"}, {2147483647, "2147483647"}, {-2147483647 - 1, "-2147483648"}};
    for (const auto &s : serials) {
        Head(pgCommArea)->lTrnid = s.id;
        // Twelve bytes are just enough for the longest serial: a minus sign, ten digits and the
        // NUL.
        char text[12];
        EXPECT_EQ(_FunGetZevTraceNum(text), 0);
        EXPECT_STREQ(text, s.text);
    }
}

}  // namespace
