// The entry points of libconv205: attributes, the transaction-code conversion, the layout dispatch,
// the pre- and after-function; and the dispatch of an ISO 8583 channel through its _FunFMT8583 pointer.
#include "chnlfixture.h"

#include "globle_zev30.h"
#include "kol.h"
#include "zevusr.h"

#include <cstring>
#include <string>
#include <vector>

using namespace chnltest;

namespace {

// Returns a reference into the global buffer, so assigning through it changes the message itself.
MSGHEAD &InHead() { return *reinterpret_cast<MSGHEAD *>(pgCommArea); }
MSGHEAD &NewHead() { return *reinterpret_cast<MSGHEAD *>(pgNewCommArea); }

void PutExtCode(const char *code, const char *branch = "") {
    std::memset(pgCommArea, 0, sizeof pgCommArea);
    std::snprintf(InHead().aExtCode, sizeof InHead().aExtCode, "%s", code);
    // Puts the branch 26 bytes into aMemo2 without a terminator; the memset above supplies the
    // zero behind it. The default empty branch copies nothing.
    std::memcpy(InHead().aMemo2 + 26, branch, std::strlen(branch));
}

class Conv205Entry : public Conv205Test {};
CONV205_SUITE(Conv205Entry);

TEST_P(Conv205Entry, LoadAssignsTheChannelAttributes) {
    const auto &p = Conv205();
    EXPECT_EQ(p.Chnl(), 205);
    // The 26 bytes are 25 characters and the terminator. The name loaded next has 18 characters,
    // so the string check below passes only if LoadAttributes also ends the shorter text.
    std::memcpy(sgprefun, "stale text that is longer", 26);
    p.LoadAttributes();
    EXPECT_EQ(igchnlattr, 0);
    EXPECT_EQ(igcomm_mq, 0);
    EXPECT_EQ(igSecu_mq, 0);
    EXPECT_EQ(igpacktype, 2);
    EXPECT_EQ(igunpack_sectype, 0);
    EXPECT_EQ(igpack_sectype, 0);
    EXPECT_EQ(igpreflag, 1);
    EXPECT_EQ(igaftflag, 0);
    EXPECT_EQ(igOutCom_id, 0);
    EXPECT_STREQ(sgprefun, "_FunChnlPre_QMHODI");
    EXPECT_STREQ(sgaftfun, "");
    // The notes are read from the plug-in by symbol name, unlike the attributes above, which are
    // globals of this process.
    for (const char *note : {"sgnote1", "sgnote2", "sgnote3"})
        EXPECT_STREQ(static_cast<const char *>(p.Symbol(note)), "") << note;
    EXPECT_TRUE(Logged("igpreflag =[1],igaftflag =[0]"));
}

TEST_P(Conv205Entry, PreFunctionResultIsHandedBackAndAfterIsZero) {
    // Covers zero, positive and negative results, to show that Pre passes the number on without
    // turning it into a plain success or failure.
    for (int result : {0, 7, -1, -302006}) {
        pre_result = result;
        EXPECT_EQ(Conv205().Pre(), result);
    }
    EXPECT_EQ(Conv205().Aft(), 0);
}

// One expected conversion. The route is checked both in the message head and in igSwitch_mq, and
// clear is the byte expected at the start of aMemo2.
struct CodeRow {
    const char *ext, *trn, *busi;
    short route;
    char clear;
};

// The conversion table as configured, in the order tried.
const std::vector<CodeRow> kCodeRows = {
    {"040001", "040001", "10006", 805, 1}, {"040002", "040002", "10006", 805, 1},
    {"040003", "040003", "10006", 805, 1}, {"040004", "040004", "10006", 805, 1},
    {"040101", "040101", "10006", 805, 1}, {"040102", "040102", "10006", 805, 1},
    {"040201", "040201", "10006", 805, 1}, {"040203", "040203", "10006", 805, 0},
    {"040214", "040214", "10006", 805, 1}, {"040901", "040901", "10006", 805, 1},
    {"040902", "040902", "10006", 805, 1}, {"040905", "040905", "10006", 805, 1},
    {"BADC00", "140902", "10007", 806, 0}, {"BCLM00", "040900", "10007", 806, 0},
    {"DZCK00", "040904", "10007", 806, 0}, {"DZJY00", "040903", "10007", 806, 0},
    {"QLST00", "313400", "10007", 806, 0}, {"TCWC00", "330000", "10007", 806, 0},
    {"TCWD00", "312600", "10007", 806, 0}, {"TDEP00", "312400", "10007", 806, 0},
    {"TFIT00", "800001", "10007", 806, 0}, {"TINQ00", "405200", "10007", 806, 0},
    {"TPCM00", "860500", "10007", 806, 0}, {"TRQK00", "800000", "10007", 806, 0},
};

TEST_P(Conv205Entry, EveryCodeRowMapsTheOuterCode) {
    for (const auto &row : kCodeRows) {
        SCOPED_TRACE(row.ext);
        PutExtCode(row.ext, "123");
        // Starts from values that no row produces, so the checks below pass only if the conversion
        // really writes these fields.
        InHead().aMemo2[0] = 'x';
        InHead().iTrnRevmode = 9;
        igSwitch_mq = 0;
        ASSERT_EQ(Conv205().UpdataTrncode(), SUCCESS);
        EXPECT_STREQ(InHead().aTrncode, row.trn);
        EXPECT_STREQ(InHead().BusiNum, row.busi);
        EXPECT_EQ(InHead().iTrnRevmode, 0);
        EXPECT_EQ(InHead().switch_mq, row.route);
        EXPECT_EQ(igSwitch_mq, row.route);
        EXPECT_EQ(InHead().aMemo2[0], row.clear);  // the byte 0 or 1, not a digit
        EXPECT_EQ(std::string(InHead().aMemo2 + 26, 3), "123");  // the branch stays
    }
    EXPECT_TRUE(Logged("算出交易码为[TCWD00],分行号为[123] "));
}

TEST_P(Conv205Entry, ClearFlagZeroEmptiesMemoTextButKeepsTheBranch) {
    PutExtCode("TCWD00", "BJ1");
    // The row for TCWD00 has clear flag 0, and a zero in the first byte is enough to make the text
    // read as empty. The branch lies 26 bytes in and has to survive.
    std::memcpy(InHead().aMemo2, "NOTE", 4);
    ASSERT_EQ(Conv205().UpdataTrncode(), SUCCESS);
    EXPECT_STREQ(InHead().aMemo2, "");
    EXPECT_EQ(std::string(InHead().aMemo2 + 26, 3), "BJ1");
}

// Codes that are no outer code: nothing written, FAIL and the error line.
TEST_P(Conv205Entry, UnknownOuterCodesAreRefusedUntouched) {
    // Matching is exact. The list holds an inner code, a trailing and a leading blank, lower case,
    // an empty code, and one character too few or too many.
    for (const char *code : {"312600", "040001 ", " 040001", "tcwd00", "", "TCWD0", "TCWD000"}) {
        SCOPED_TRACE(code);
        PutExtCode(code);
        // 42 is no route in the table, so any write to igSwitch_mq would be noticed.
        igSwitch_mq = 42;
        std::vector<char> before(pgCommArea, pgCommArea + iMSGHEADLEN);
        EXPECT_EQ(Conv205().UpdataTrncode(), FAIL);
        EXPECT_TRUE(std::equal(before.begin(), before.end(), pgCommArea));
        EXPECT_EQ(igSwitch_mq, 42);
    }
    EXPECT_TRUE(Logged("交易没有设置内外交易码转换,请在对应的接入渠道添加内外交易码转换"));
}

// An outer code that fills its field without a terminator matches nothing and is logged within its
// field only.
TEST_P(Conv205Entry, UnterminatedOuterCodeStaysInsideItsField) {
    std::memset(pgCommArea, 0, sizeof pgCommArea);
    // The literal's 11 characters fill the field, so its own terminator is not copied.
    std::memcpy(InHead().aExtCode, "TCWD00QQQQQ", sizeof InHead().aExtCode);
    // With Z behind the field instead of zeros, reading past its end would bring a Z into the log,
    // which the last check looks for.
    std::memcpy(InHead().aExtCode + sizeof InHead().aExtCode, "ZZZZZZZZ", 8);  // the bytes behind it
    EXPECT_EQ(Conv205().UpdataTrncode(), FAIL);
    EXPECT_TRUE(Logged("算出交易码为[TCWD00QQQQQ],"));
    EXPECT_FALSE(Logged("QQQQQZ"));
}

// One inner code with its two layouts: unpack is run for class 11 and pack for class 12.
struct Route {
    const char *busi, *trn;
    long unpack, pack;  // 0: the class has no row
};

// The dispatch table as configured.
const std::vector<Route> kRoutes = {
    {"10006", "040001", 4000102, 4000101}, {"10006", "040002", 4000202, 4000201},
    {"10006", "040003", 4000302, 0},       {"10006", "040004", 4000402, 4000401},
    {"10006", "040101", 4010102, 4010101}, {"10006", "040102", 4010202, 4010201},
    {"10006", "040201", 4020102, 4020101}, {"10006", "040203", 4020302, 4020301},
    {"10006", "040214", 4021402, 4021401}, {"10006", "040901", 4090102, 4090101},
    {"10006", "040902", 0, 4090201},       {"10006", "040905", 4090502, 4090501},
    {"10007", "040900", 4090102, 4090101}, {"10007", "040903", 409302, 409301},
    {"10007", "040904", 409402, 409401},   {"10007", "140902", 4090202, 4090201},
    {"10007", "312400", 4000402, 4000401}, {"10007", "312600", 4000102, 4000101},
    {"10007", "313400", 4020302, 4020301}, {"10007", "330000", 4000202, 4000201},
    {"10007", "405200", 4020102, 4020101}, {"10007", "800000", 4090502, 4090501},
    {"10007", "800001", 800102, 800101},   {"10007", "860500", 860502, 860501},
};

// What a layout leaves in pgNewCommArea for the record or message now in pgCommArea.
std::string Converted(long id, short cls, const char *busi, const char *trn) {
    // The target head is written before the layout runs, and iBodylen is read after it, so the
    // returned text covers the head and exactly the body the layout produced.
    PrepareNew(cls, busi, trn);
    EXPECT_EQ(RunLayout(id), SUCCESS);
    return std::string(pgNewCommArea, iMSGHEADLEN + NewHead().iBodylen);
}

// Every dispatch row runs its layout: doFunFMT leaves exactly what the layout function leaves.
TEST_P(Conv205Entry, EveryDispatchRowRunsItsLayout) {
    // 3300 bytes are more than any of the unpack layouts here takes, so one record can serve them
    // all.
    std::string record(3300, '7');
    int rows = 0;
    for (const auto &r : kRoutes) {
        SCOPED_TRACE(std::string(r.busi) + " " + r.trn);
        for (auto [cls, id] : {std::pair<short, long>{11, r.unpack}, {12, r.pack}}) {
            if (id == 0) continue;
            ++rows;
            if (cls == 11) PutRecord(record);
            else PutFields({{"sTranCode", "TCWD00"}, {"sAccNo", "6222000011112222"}, {"sMac", "0011223344556677"}});
            // The direct call has to be saved first, because it uses the same target buffer that
            // PrepareNew then resets for the dispatch.
            std::string expected = Converted(id, cls, r.busi, r.trn);
            PrepareNew(cls, r.busi, r.trn);
            ASSERT_EQ(Conv205().Format(), 0) << cls;
            EXPECT_EQ(std::string(pgNewCommArea, iMSGHEADLEN + NewHead().iBodylen), expected) << id;
        }
    }
    // 24 routes with two classes make 48 pairs, less the two zeros for 040003 and 040902. The
    // count guards against rows being skipped unnoticed.
    EXPECT_EQ(rows, 46);
}

// Heads that no row serves: ZEVMsgsend(302006), result 302006, pgNewCommArea untouched.
TEST_P(Conv205Entry, HeadsWithoutARowGive302006) {
    struct Case {
        short cls;
        const char *busi, *trn;
        short sw;
    };
    // The first two cases use codes that exist only for the other direction. Then follow switch
    // numbers other than 1, an unknown and a shortened business number, a shortened inner code,
    // and classes other than 11 and 12.
    for (const Case &c : std::vector<Case>{{12, "10006", "040003", 1},
                                           {11, "10006", "040902", 1},
                                           {11, "10007", "312600", 2},
                                           {11, "10007", "312600", 0},
                                           {11, "10008", "312600", 1},
                                           {11, "1000", "312600", 1},
                                           {11, "10007", "31260", 1},
                                           {21, "10007", "312600", 1},
                                           {22, "10007", "312600", 1},
                                           {60, "10007", "312600", 1}}) {
        SCOPED_TRACE(std::to_string(c.cls) + " " + c.busi + " " + c.trn + " " + std::to_string(c.sw));
        PutRecord(std::string(599, '1'));
        PrepareNew(c.cls, c.busi, c.trn, c.sw);
        // Keeps the whole target buffer, head included, since a refused message must not change a
        // single byte of it.
        std::vector<char> before(pgNewCommArea, pgNewCommArea + sizeof pgNewCommArea);
        EXPECT_EQ(Conv205().Format(), ZEV_NO_SCRIPT);
        EXPECT_TRUE(std::equal(before.begin(), before.end(), pgNewCommArea));
    }
    EXPECT_TRUE(Logged("code=[302006]"));
}

// A head whose business number fills its field without a terminator matches no row.
TEST_P(Conv205Entry, UnterminatedHeadCodesMatchNoRow) {
    PutRecord(std::string(599, '1'));
    PrepareNew(11, "", "312600");
    // Written after PrepareNew, whose snprintf would cut the text and terminate it. The value
    // begins with the valid number 10007, so a comparison of the leading characters alone would
    // wrongly match.
    std::memcpy(NewHead().BusiNum, "1000700", sizeof NewHead().BusiNum);
    EXPECT_EQ(Conv205().Format(), ZEV_NO_SCRIPT);
    PrepareNew(11, "10007", "");
    // The same check for the inner code: the field begins with the valid 312600 and goes on to its
    // end without a terminator.
    std::memcpy(NewHead().aTrncode, "31260000000", sizeof NewHead().aTrncode);
    EXPECT_EQ(Conv205().Format(), ZEV_NO_SCRIPT);
}

// ---- an ISO 8583 channel: the layout library through the plug-in's _FunFMT8583 pointer ----

struct IsoCall {
    // One recorded call. The bitmap is kept as a string of its own, so it can be checked after the
    // caller's buffer has gone or changed.
    short chnl, direction;
    std::string bitmap;
};
// Kept at file level because a plain function pointer cannot carry state for FakeFmt8583.
std::vector<IsoCall> iso_calls;

// Stands in for the layout library. It notes its arguments and returns 4321, which differs from
// the dispatch's own error results, so seeing that number shows the result came through the
// pointer.
long FakeFmt8583(short chnl, short direction, char *bitmap) {
    iso_calls.push_back({chnl, direction, bitmap});
    return 4321;
}

class Iso8583Dispatch : public ChnlTest {
protected:
    void SetUp() override {
        ChnlTest::SetUp();
        iso_calls.clear();
        // Symbol gives the address of the plug-in's pointer variable, not of a function, hence the
        // extra level of indirection when it is read or set.
        pointer_ = static_cast<chnl_fn *>(Fake8583().Symbol("_FunFMT8583"));
        ASSERT_NE(pointer_, nullptr);
        // The plug-in stays loaded for the whole process, so this also relies on TearDown having
        // put the pointer back to null after the previous test.
        ASSERT_EQ(*pointer_, nullptr);  // null at load: the plug-in never sets it
        *pointer_ = FakeFmt8583;
    }
    void TearDown() override {
        *pointer_ = nullptr;
        ChnlTest::TearDown();
    }
    using chnl_fn = long (*)(short, short, char *);
    chnl_fn *pointer_ = nullptr;
};

TEST_F(Iso8583Dispatch, ClassesGoThroughThePointer) {
    struct Case {
        short cls;
        const char *busi, *trn;
        long result;
        short direction;
        const char *bitmap;
    };
    // The unpack cases succeed with an empty or unknown head, so their class alone decides. For
    // packing, the class and inner code choose the bitmap: 12 and 22 get different ones for
    // 312600, while 312400 has no row.
    for (const Case &c : std::vector<Case>{{11, "", "", 4321, UNPACK, ""},
                                           {21, "99999", "000000", 4321, UNPACK, ""},
                                           {12, "10007", "312600", 4321, PACK, "7238000108C08000"},
                                           {22, "10007", "312600", 4321, PACK, "7238000108C08001"},
                                           {12, "10007", "312400", ZEV_NO_SCRIPT, 0, nullptr},
                                           {60, "10007", "312600", ZEV_NO_SCRIPT, 0, nullptr}}) {
        SCOPED_TRACE(c.cls);
        // Calls are cleared for each case, so the count of one below belongs to this case alone.
        iso_calls.clear();
        PrepareNew(c.cls, c.busi, c.trn);
        EXPECT_EQ(Fake8583().Format(), c.result);
        // A case without a bitmap expects a refusal, and then the layout library must not have
        // been called at all.
        if (c.bitmap == nullptr) {
            EXPECT_TRUE(iso_calls.empty());
            continue;
        }
        ASSERT_EQ(iso_calls.size(), 1u);
        EXPECT_EQ(iso_calls[0].chnl, 406);
        EXPECT_EQ(iso_calls[0].direction, c.direction);
        EXPECT_EQ(iso_calls[0].bitmap, c.bitmap);
    }
}

// A pointer the channel process has not bound is a failed conversion, not a call through null.
TEST_F(Iso8583Dispatch, UnboundPointerFails) {
    *pointer_ = nullptr;
    // Code 312600 has a pack row for class 12, as the test above shows, so FAIL here comes from
    // the null pointer and not from an absent row.
    for (short cls : {11, 12}) {
        PrepareNew(cls, "10007", "312600");
        EXPECT_EQ(Fake8583().Format(), FAIL);
    }
    EXPECT_TRUE(Logged("_FunFMT8583 is null"));
}

TEST_F(Iso8583Dispatch, RequestRoadMapsTheCodeThenUnpacks) {
    // SetUp left igSwitch_mq at 0, so the 806 checked next must come from the code conversion in
    // this call. The returned 4321 shows that the unpack result is handed back unchanged.
    EXPECT_EQ(chnlhost::ConvertRequest(Fake8583(), "312600", "", "0200..."), 4321);
    EXPECT_EQ(igSwitch_mq, 806);
    ASSERT_EQ(iso_calls.size(), 1u);
    EXPECT_EQ(iso_calls[0].direction, UNPACK);
}

}  // namespace
