// Trace lines of the accessors: written at level 2 with their fixed texts, never showing a
// protected value in the clear, and raw positional values only at level 2.
#include "cardbody.h"
#include "globle_zev30.h"
#include "kolsys.h"
#include "zev30.h"
#include "zevfml.h"
#include "zevtest.h"
#include "fmltest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using namespace fmltest;

class Trace : public ::testing::Test {
protected:
    void SetUp() override {
        snprintf(sgDebugFile, sizeof sgDebugFile, "trace.debug");
        snprintf(sgZevPath, sizeof sgZevPath, "%s", home_.dir().c_str());
        SetBody(pgCommArea, "");
        SetBody(pgNewCommArea, "");
    }
    void TearDown() override {
        igLogLevel = 0;
        sgZevPath[0] = '\0';
    }
    std::string Log() { return zevtest::ReadFile(home_.debug("trace.debug")); }
    bool Has(const std::string &text) { return Log().find(text) != std::string::npos; }
    zevtest::TempHome home_;
};

// A PIN block, a numeric PIN and a card number pass through every accessor that traces a value.
TEST_F(Trace, ProtectedValuesNeverReachTheDebugFileInClear) {
    const char *pin_block = "9F8E7D6C5B4A3921";
    const char *pin = "48213579";
    const char *card = "6222021234567890123";
    igLogLevel = 2;
    EXPECT_EQ(_ZEVFmlSet(C("PinBlock"), C(pin_block)), 0);
    EXPECT_EQ(_ZEVFunFmlSet(C("Pin"), C(pin)), 0);
    EXPECT_EQ(_ZEVFmlSet(C("CardNo"), C(card)), 0);
    _FunFmlGet(C("PinBlock"));
    _CvFmlGet(C("PinBlock"));
    _FunFmlGetInt(C("Pin"));
    _FunFmlGetShort(C("Pin"));
    _FunFmlGetFloat(C("Pin"));
    _FunFmlGetNSP(C("PinBlock"), 0, 16);
    EXPECT_EQ(_FunFmlCat(C("PinBlock"), C("00")), 0);
    EXPECT_EQ(_ZEVNewFmlSet(C("PinBlock"), C(pin_block)), 0);
    EXPECT_EQ(_ZEVNewFmlSetInt(C("Pin"), 48213579), 0);
    _FunNewFmlGet(C("PinBlock"));
    EXPECT_EQ(_FunNewFmlCat(C("PinBlock"), C("11")), 0);
    EXPECT_EQ(_FunSaveDATA(C("pinblock.dat"), C(pin_block)), 0);
    _FunFileNSP(C("pinblock.dat"), 1, 16);
    _FunNSP(1, 200);  // the tagged body dumped by position is masked by its tags
    _FunNSP1(1, 200);
    _FunNSPHEX(1, 200);

    std::string log = Log();
    ASSERT_FALSE(log.empty());
    for (const char *secret : {pin_block, pin, card, "8213579", "9F8E7D6C"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;
    EXPECT_NE(log.find("ilRtncode=[0];_ZEVFmlSet(PinBlock)=[****************];len=[16];"), std::string::npos);
    EXPECT_NE(log.find("ilRtncode=[0];_ZEVFmlSet(CardNo)=[622202*********0123];len=[19];"), std::string::npos);
    EXPECT_NE(log.find("ilRtncode=[0];_FunFmlGet(PinBlock)=[****************];"), std::string::npos);
    EXPECT_NE(log.find("_FunFMLGet(Pin):int=[********]"), std::string::npos);
    // The first value is the masked text read as EBCDIC for display: '*' shows as '.'.
    EXPECT_NE(log.find("_ZEVFmlSet(PinBlock)=[................][****************]"), std::string::npos);
    EXPECT_NE(log.find("the data after cat is [******************]"), std::string::npos);
}

TEST_F(Trace, LevelTwoLinesCarryTheirTexts) {
    igLogLevel = 2;
    SetBody(pgCommArea, "<Amt>12</Amt>");
    _FunFmlGet(C("Amt"));
    _CvFmlGet(C("Nope"));
    _FunNSP(1, 5);
    _FunNSP1(2, 3);
    _FunNSPHEX(1, 2);
    _ZEVFunFmlSet(C("Amt"), C("34"));
    _ZEVNewFmlSetInt(C("Cnt"), 7);
    _FunNewFmlGet(C("Cnt"));
    _FunFmlCat(C("Amt"), C("5"));
    short len = 0;
    char list[64];
    ZEVSetFmlVal(list, &len, C("AB"), 3, C("xyz"));
    ZEVSetFmlVal(list, &len, C("AB"), 1, C("q"));
    for (const char *text : {
             "ilRtncode=[0];_FunFmlGet(Amt)=[12];",
             "ilRtncode=[-1];_CvFmlGet(Nope)=[];",
             "_FunNSP():start param0=[1],param1=[5]",
             "] <*m*>\n",  // the slice as a body no layout walks: no byte that can hold digits
             "ProNSP=[3]",
             "_FunNSP1():start param0=[2],param1=[3]",
             "_FunNSPHEX():start param0=[1],param1=[2]",
             "alFmlTmp=[<*]",
             "_ZEVFmlSet() continue",
             "_ZEVFunFmlSet(Amt)=[34]",
             "FldLen = [2]",
             "_ZEVFmlSetInt():Cnt=[7]",
             "fmlget begin(Cnt)",
             "_FunFMLGet(Cnt):str=[7]",
             "the data after Untransfer is [34]",
             "the data after cat is [345]",
             "ilRtncode=[0];_ZEVFmlSet(Amt)=[345];len=[3];",
             "msglen = 6 ilpos=5 fldlen=1",
         })
        EXPECT_TRUE(Has(text)) << text;
}

// Raw bytes taken by position are shown only at level 2 (and of them only what can hold no digits:
// the item here has none); the lengths and offsets of items are traced at every level.
TEST_F(Trace, PositionalValuesOnlyAtLevelTwo) {
    SetBody(pgCommArea, "\x08" "NOOK-ZOO" "\x02" "ZZ");
    for (short level : {0, 1}) {
        igLogLevel = level;
        _FunNSP(1, 9);
        _FunNSP1(1, 9);
        _FunNSPHEX(1, 9);
        _FunNSPHEXCPR(1, 1, 0);
        _FunNSPHEXCPR(1, 1, 1);
        _FunNSPHEXCPRPOS(1, 2);
        _ZEVFmlSet(C("A"), C("NOOK-ZOO"));
    }
    EXPECT_FALSE(Has("NOOK-ZOO"));
    EXPECT_FALSE(Has("hex dump"));
    EXPECT_FALSE(Has("start param0"));
    EXPECT_TRUE(Has("1 alFmlTmp=[8]"));
    EXPECT_TRUE(Has("iOff=[13]"));

    igLogLevel = 2;
    _FunNSPHEXCPR(1, 1, 0);
    EXPECT_TRUE(Has("0 alFmlTmp=[NOOK-ZOO]"));
    EXPECT_TRUE(Has("_FunNSPHEX():start param0=[1],param1=[1]"));
}

// A stretch of a body taken by position has no name to be masked by: at level 2 it is shown as text
// that fails closed, so a card message's card number, track and PIN block show in no form, whether
// taken by offset or as a length-prefixed item; nor, at any level, do 8 characters in a row of the
// card data of the kit's bodies that no layout names.
TEST_F(Trace, PositionalValuesShowNoCardData) {
    const zevtest::CardBody card = zevtest::IsoCardBody();
    const int n = static_cast<int>(card.body.size());
    igLogLevel = 2;
    SetBody(pgCommArea, card.body);
    _FunNSP(1, n);
    _FunNSP1(1, n);
    _FunNSPHEX(1, n);
    SetBody(pgCommArea, std::string(1, '\x08') + card.secrets[3] + std::string(1, '\x10') + card.secrets[0]);
    _FunNSPHEXCPR(1, 1, 0);
    _FunNSPHEXCPR(1, 2, 0);
    const std::string log = Log();
    EXPECT_TRUE(Has("_FunNSP():start param0=[1],param1=[" + std::to_string(n) + "]"));
    EXPECT_EQ(zevtest::ShownSecret(log, card.secrets), "") << log;

    for (short level : {0, 1, 2}) {
        igLogLevel = level;
        for (const zevtest::OpaqueBody &b : zevtest::OpaqueBodies()) {
            const int len = static_cast<int>(b.body.size());
            SetBody(pgCommArea, b.body);
            _FunNSP(1, len);
            _FunNSP1(1, len);
            _FunNSPHEX(1, len);
            SetBody(pgCommArea, std::string(1, static_cast<char>(len)) + b.body);
            _FunNSPHEXCPR(1, 1, 0);
        }
    }
    const std::string all = Log();
    EXPECT_TRUE(Has("_FunNSP():start param0=[1],param1=[" + std::to_string(zevtest::OpaqueBodies()[0].body.size()) + "]"));
    for (const zevtest::OpaqueBody &b : zevtest::OpaqueBodies())
        EXPECT_EQ(zevtest::ShownRun(all, b.secrets), "") << b.what << "\n" << all;
}

}  // namespace
