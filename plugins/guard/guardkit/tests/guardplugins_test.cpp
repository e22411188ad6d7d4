// The delivered security plug-ins in a host of the test's own that defines, in place of the security
// queue's libraries, what they call (the field accessors, the logic functions, the security functions,
// the account check, the debug lines), each recording its call: the dispatch tables and the edge cases
// of the security scripts. Every case runs on the plug-ins generated from configuration and on the
// hand-written reference ones (libguard<queue>_hand.so) alike.
#include "globle_zev30.h"
#include "zev30.h"
#include "plugin.h"
#include "zevtest.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using Fields = std::map<std::string, std::string>;
using Calls = std::vector<std::string>;

// Holds the message bodies the scripts read and write, the results the stubs are to give, and what
// was called. The default results are all 0, so a test names only the failures it wants.
struct Recorder {
    Fields fields, new_fields;  // the bodies of pgCommArea and pgNewCommArea
    Calls calls;                // security functions, the account check and debug lines
    int check_mac = 0, convert_pin = 0, convert_new_pin = 0, mac_deal = 0, check_acc = 0;
    std::string mac_out = "0123456789ABCDEF";
};
Recorder g_rec;
// Each accessor has its own buffer, so reading a new field leaves the last old one intact. A
// second call of the same accessor replaces the text that its earlier pointer showed.
std::string g_value, g_new_value;

}  // namespace

char pgCommArea[iMSGBUFSIZE];
char pgNewCommArea[iMSGBUFSIZE];

extern "C" {

char *_FunFmlGet(char *name) {
    auto it = g_rec.fields.find(name);
    // A missing field reads as an empty string, not as null, so these tests do not reach a
    // script's handling of null.
    g_value = it != g_rec.fields.end() ? it->second : "";
    return g_value.data();
}
char *_FunNewFmlGet(char *name) {
    auto it = g_rec.new_fields.find(name);
    g_new_value = it != g_rec.new_fields.end() ? it->second : "";
    return g_new_value.data();
}
int _ZEVFmlSet(char *name, char *value) {
    // This writes the same map that _FunFmlGet reads, so a script sees its own changes and a test
    // finds the response code there afterwards.
    g_rec.fields[name] = value;
    return 0;
}
// Null and empty count as equal here.
short _FunSEQ(char *a, char *b) { return strcmp(a != nullptr ? a : "", b != nullptr ? b : "") == 0; }
short _FunNOT(int x) { return x == 0; }
short _FunOR(int x, int y) { return x != 0 || y != 0; }
int zevDebug(const char *text) {
    g_rec.calls.push_back(std::string("debug ") + text);
    return 0;
}
// The dispatcher's not-found line is dropped rather than recorded, which lets a refused message be
// checked with an empty calls list.
int kolDebug(const char *, ...) { return 0; }
int _FunCheckMac_Bhd(void) {
    g_rec.calls.push_back("CheckMac");
    return g_rec.check_mac;
}
int _FunProMac_Frt(void) {
    g_rec.calls.push_back("ProMac");
    return 0;
}
int _FunConvertPINBlock(char *dev, char *acc, char *block, char *field) {
    g_rec.calls.push_back(std::string("ConvertPIN ") + dev + " " + acc + " " + block + " " + field);
    // The target field tells the two conversions apart: "PASSWORD" gets convert_pin and any other
    // name convert_new_pin, so each can be made to fail alone.
    return strcmp(field, "PASSWORD") == 0 ? g_rec.convert_pin : g_rec.convert_new_pin;
}
int MacDeal(char *type) {
    g_rec.calls.push_back(std::string("MacDeal ") + type);
    // Mac_Out is set only on success; after a failure the body holds no computed MAC unless the
    // test put one there.
    if (g_rec.mac_deal == 0) g_rec.fields["Mac_Out"] = g_rec.mac_out;
    return g_rec.mac_deal;
}
int _crtMesHead(void) {
    g_rec.calls.push_back("crtMesHead");
    return 0;
}
int _FunCheckAcc(char *acc) {
    g_rec.calls.push_back(std::string("CheckAcc ") + acc);
    return g_rec.check_acc;
}

}  // extern "C"

namespace {

// Loads one security plug-in and runs doFunSecu, which takes no argument and reads its message
// from pgCommArea. lib_ is declared before secu_ because the entry is looked up in it during
// initialisation.
class Guard {
public:
    explicit Guard(const std::string &file) : lib_(file), secu_(lib_.Entry<int (*)()>("doFunSecu")) {}
    // doFunSecu on a message of these keys with the fields given; the recordings cleared first.
    int Secu(short cls, const char *code, short sw, short secu, const Fields &fields, const char *busi = "10002") {
        // A key left over from the previous message could match a row, so the area is zeroed
        // before the head is written.
        memset(pgCommArea, 0, sizeof pgCommArea);
        MSGHEAD *h = reinterpret_cast<MSGHEAD *>(pgCommArea);
        h->iMsgClass = cls;
        snprintf(h->BusiNum, sizeof h->BusiNum, "%s", busi);
        snprintf(h->aTrncode, sizeof h->aTrncode, "%s", code);
        h->iSwitch_num = sw;
        h->iSecu_num = secu;
        // The body is replaced as a whole, so fields set by an earlier script are gone. new_fields
        // and the stubs' results are kept, and a test that wants others has to set them.
        g_rec.fields = fields;
        g_rec.calls.clear();
        return secu_();
    }

private:
    zevtest::Plugin lib_;
    int (*secu_)();
};

// A complete device message with entry mode "021", for which queue 841 translates the PIN. The
// tests vary it one field at a time through With.
const Fields kDevice = {{"sDevID", "D0001"},   {"sAccNo", "6222021234567890123"},
                        {"sPinBlock", "PB1"},  {"sNewPin", "PB2"},
                        {"sTranCode", "WDRL"}, {"sCardEntryMode", "021"}};
// The exact text the conversion stub records for kDevice: device, account, PIN block and target
// field, separated by spaces.
const std::string kPin = "ConvertPIN D0001 6222021234567890123 PB1 PASSWORD";
const std::string kNewPin = "ConvertPIN D0001 6222021234567890123 PB2 NEW_PASSWORD";

// f is taken by value, so kDevice stays unchanged and calls can be nested to alter two fields.
Fields With(Fields f, const std::string &name, const std::string &value) {
    f[name] = value;
    return f;
}

// The parameter is the file-name suffix of the kind under test: "" generated, "_hand" hand-written.
class GuardTest : public ::testing::TestWithParam<const char *> {
protected:
    // A fresh Recorder for each test keeps a forced failure from reaching the next one; inside a
    // test the settings last until they are changed.
    void SetUp() override { g_rec = Recorder(); }
    static std::string File(short queue) { return "libguard" + std::to_string(queue) + GetParam() + ".so"; }
};
INSTANTIATE_TEST_SUITE_P(GeneratedAndHandWritten, GuardTest, ::testing::Values("", "_hand"),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                             // A parameter's test name may not be empty, so the empty suffix is
                             // given a word.
                             return std::string(i.param[0] == '\0' ? "Generated" : "HandWritten");
                         });

// The cases follow one path: a failed MAC check ends with P12. Entry modes 050 and 052 check the
// account instead of translating the PIN; other modes, or none, translate it, and a failure gives
// P13. TPIN then converts the new PIN as well, with P14 on failure. So mode 052 with TPIN records
// CheckMac, CheckAcc and the new PIN's conversion, but not the old PIN's.
TEST_P(GuardTest, MacCheckAndPinTranslationOfQueue841) {
    Guard g(File(841));
    struct Case {
        const char *what;
        Fields fields;
        int check_mac, convert_pin, convert_new_pin, check_acc;
        const char *resp;
        Calls calls;
    } cases[] = {
        {"PIN translated", kDevice, 0, 0, 0, 0, "000", {"CheckMac", kPin}},
        {"invalid MAC", kDevice, -1, 0, 0, 0, "P12", {"CheckMac"}},
        {"chip 052: account checked, its failure changes nothing",
         With(kDevice, "sCardEntryMode", "052"),
         0,
         0,
         0,
         -1,
         "000",
         {"CheckMac", "CheckAcc 6222021234567890123"}},
        {"chip 050, TPIN",
         With(With(kDevice, "sCardEntryMode", "050"), "sTranCode", "TPIN"),
         0,
         0,
         0,
         0,
         "000",
         {"CheckMac", "CheckAcc 6222021234567890123", kNewPin}},
        {"chip 052, TPIN, new PIN fails",
         With(With(kDevice, "sCardEntryMode", "052"), "sTranCode", "TPIN"),
         0,
         0,
         -1,
         0,
         "P14",
         {"CheckMac", "CheckAcc 6222021234567890123", kNewPin}},
        {"TPIN, PIN fails: new PIN not converted",
         With(kDevice, "sTranCode", "TPIN"),
         0,
         -1,
         0,
         0,
         "P13",
         {"CheckMac", kPin}},
        {"TPIN", With(kDevice, "sTranCode", "TPIN"), 0, 0, 0, 0, "000", {"CheckMac", kPin, kNewPin}},
        {"no entry mode: PIN translated",
         Fields{{"sDevID", "D0001"}, {"sAccNo", "6222021234567890123"}, {"sPinBlock", "PB1"}},
         0,
         0,
         0,
         0,
         "000",
         {"CheckMac", kPin}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g_rec.check_mac = c.check_mac;
        g_rec.convert_pin = c.convert_pin;
        g_rec.convert_new_pin = c.convert_new_pin;
        g_rec.check_acc = c.check_acc;
        // The script returns 0 even when a check fails; the refusal is carried by sZevRespCode.
        EXPECT_EQ(g.Secu(11, "1004", 1, 2, c.fields), 0);
        // Each case starts with the same debug line, so it is put in front here and left out of
        // the table.
        Calls want = {"debug START CHECKMAC AND CONVERT"};
        want.insert(want.end(), c.calls.begin(), c.calls.end());
        EXPECT_EQ(g_rec.calls, want);
        EXPECT_EQ(g_rec.fields["sZevRespCode"], c.resp);
    }
}

TEST_P(GuardTest, Queue861TranslatesEveryPinWhateverTheEntryMode) {
    Guard g(File(861));
    // Entry mode 052 would make queue 841 check the account; here the PIN is converted and no
    // CheckAcc is recorded.
    EXPECT_EQ(g.Secu(11, "5003", 1, 2, With(kDevice, "sCardEntryMode", "052")), 0);
    EXPECT_EQ(g_rec.calls, (Calls{"debug START CHECKMAC AND CONVERT", "CheckMac", kPin}));
    EXPECT_EQ(g_rec.fields["sZevRespCode"], "000");
    // Secu does not reset the stubs' results, so this failure holds for the next call, which gives
    // P13 after the 000 above.
    g_rec.convert_pin = -1;
    EXPECT_EQ(g.Secu(11, "5010", 1, 2, kDevice), 0);
    EXPECT_EQ(g_rec.fields["sZevRespCode"], "P13");
}

// The results -1 and 1 of the MAC check both give P12, so a script that looked only for negative
// values would fail here.
TEST_P(GuardTest, MacOnlyMacProductionAndTheConvertedHead) {
    struct Case {
        short queue;
        const char *code;
        short cls, secu;
        int check_mac;
        Calls calls;
        const char *resp;  // nullptr: not set
    } cases[] = {
        {841, "1012", 11, 2, 0, {"CheckMac"}, "000"},
        {841, "1014", 11, 2, -1, {"CheckMac"}, "P12"},
        {861, "5005", 11, 2, 0, {"CheckMac"}, "000"},
        {861, "5009", 11, 2, 1, {"CheckMac"}, "P12"},
        {841, "1004", 12, 1, 0, {"ProMac"}, nullptr},
        {841, "1016", 12, 2, 0, {"ProMac"}, nullptr},
        {861, "5002", 12, 1, 0, {"ProMac"}, nullptr},
        {841, "1006", 12, 2, 0, {"debug 4010", "debug TPIN", "crtMesHead"}, nullptr},
    };
    // Set once before the loop because Secu leaves new_fields alone. Only the case 1006 in class
    // 12 with security number 2 shows them, as its two debug lines before crtMesHead.
    g_rec.new_fields = {{"TRAN_CODE", "4010"}, {"sTranCode", "TPIN"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.queue) + " " + c.code);
        Guard g(File(c.queue));
        g_rec.check_mac = c.check_mac;
        EXPECT_EQ(g.Secu(c.cls, c.code, 1, c.secu, kDevice), 0);
        EXPECT_EQ(g_rec.calls, c.calls);
        // Without an expected response code the whole body must equal what was sent, so a script
        // that set any field would fail.
        if (c.resp != nullptr)
            EXPECT_EQ(g_rec.fields["sZevRespCode"], c.resp);
        else
            EXPECT_EQ(g_rec.fields, kDevice);
    }
}

// Class 12 produces a MAC and class 11 compares one. The old value differs from mac_out, so a
// replaced field can be told from one left alone.
TEST_P(GuardTest, Link440MacsOfQueue851) {
    Guard g(File(851));
    const Fields msg = {{"CS_mestypeid", "0200"}, {"CS_msg_authncode", "OLDMAC0000000000"}};
    // Class 12: the MAC goes into CS_msg_authncode, or stays when MacDeal fails.
    for (short sw : {1, 2, 3}) {
        // The fields are given anew on each pass, so every switch number starts from the old MAC
        // and has to replace it itself.
        EXPECT_EQ(g.Secu(12, "1014", sw, 1, msg), 0);
        EXPECT_EQ(g_rec.calls, (Calls{"MacDeal 0200"}));
        EXPECT_EQ(g_rec.fields["CS_msg_authncode"], g_rec.mac_out);
    }
    // This stays in force for the next call; in the loop further down each case sets its own
    // value.
    g_rec.mac_deal = -1;
    EXPECT_EQ(g.Secu(12, "2002", 1, 1, msg), 0);
    EXPECT_EQ(g_rec.fields["CS_msg_authncode"], "OLDMAC0000000000");
    // Class 11: equal, different, MacDeal failing.
    struct Case {
        const char *code;
        short sw;
        int mac_deal;
        const char *authn, *status;  // status nullptr: not set
    } cases[] = {
        {"2003", 3, 0, "0123456789ABCDEF", "000"},
        {"2004", 2, 0, "0123456789ABCDEE", "001"},
        {"1006", 1, -1, "0123456789ABCDEF", nullptr},
    };
    // In class 11 the MAC received is compared with the one MacDeal computes: ending in F it
    // equals mac_out and gives 000, ending in E it gives 001. In the third case the value received
    // would have matched, but MacDeal fails, so no status is written.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        g_rec.mac_deal = c.mac_deal;
        EXPECT_EQ(g.Secu(11, c.code, c.sw, 2, With(msg, "CS_msg_authncode", c.authn)), 0);
        // count is used because reading through operator[] would create the field whose absence is
        // being checked.
        EXPECT_EQ(g_rec.fields.count("iSecuStatus"), c.status != nullptr ? 1u : 0u);
        if (c.status != nullptr) {
            EXPECT_EQ(g_rec.fields["iSecuStatus"], c.status);
        }
    }
}

// A message no row matches is refused (302006), untouched and without a security function called.
TEST_P(GuardTest, AMessageNoRowMatchesIsRefusedUntouched) {
    struct Case {
        short queue;
        const char *code, *busi;
        short cls, sw, secu;
    } cases[] = {
        {841, "1004", "10002", 11, 1, 1},  // security number 1
        {841, "1016", "10002", 11, 1, 2},  // 1016 needs 1
        {841, "1004", "10002", 22, 1, 2},  // reversal
        {841, "1004", "10002", 21, 1, 2},  // reversal answer
        {841, "1004", "10007", 11, 1, 2},  // another business number
        {841, "100", "10002", 11, 1, 2},
        {861, "5002", "10002", 11, 1, 2},  // 5002 only in class 12
        {851, "2002", "10002", 11, 2, 2},  // switch 2 only for 2003 and 2004
        {851, "2004", "10002", 12, 3, 1},
        {847, "1004", "10002", 11, 1, 2},
        {847, "1004", "10002", 12, 1, 1},
    };
    // Most cases change a single key of a row that exists, such as security number 1 for 2 on code
    // 1004. "100" is a prefix of real codes. Queue 847 has no rows, so keys that match in 841 are
    // refused there.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.queue) + " " + c.code + " " + std::to_string(c.cls));
        Guard g(File(c.queue));
        EXPECT_EQ(g.Secu(c.cls, c.code, c.sw, c.secu, kDevice, c.busi), ZEV_NO_SCRIPT);
        EXPECT_TRUE(g_rec.calls.empty());
        // The dispatcher has to leave the body exactly as it came, since not even a response code
        // is set on a refusal.
        EXPECT_EQ(g_rec.fields, kDevice);
    }
}

// Every row of each table runs its script: a row's code with its keys reaches the security module.
TEST_P(GuardTest, EveryRowOfTheTablesDispatches) {
    struct Rows {
        short queue;
        short cls, sw, secu;
        std::vector<const char *> codes;
    } tables[] = {
        {841,
         11,
         1,
         2,
         {"1004", "1005", "1006", "1007", "1008", "1009", "1012", "1014", "1015", "2002", "2003", "2004"}},
        {841, 11, 1, 1, {"1016"}},
        {841,
         12,
         1,
         1,
         {"1004", "1005", "1006", "1007", "1008", "1009", "1012", "1014", "1015", "2002", "2003", "2004"}},
        {841, 12, 1, 2, {"1016", "1006"}},
        {861, 11, 1, 2, {"5003", "5004", "5005", "5007", "5008", "5009", "5010", "5012", "5015"}},
        {861, 12, 1, 1, {"5002", "5003", "5004", "5005", "5007", "5008", "5009", "5010", "5012", "5015"}},
        {851, 11, 1, 2, {"1006", "2002", "2003", "2004"}},
        {851, 11, 2, 2, {"2003", "2004"}},
        {851, 11, 3, 2, {"2003"}},
        {851, 12, 1, 1, {"1004", "1006", "1014", "2002", "2003", "2004"}},
        {851, 12, 2, 1, {"1004", "1006", "1014", "2003", "2004"}},
        {851, 12, 3, 1, {"1004", "1006", "1014", "2003"}},
    };
    // Code 1006 of queue 841 stands in two class 12 tables, with security numbers 1 and 2, so the
    // security number is what chooses between its scripts.
    for (const Rows &t : tables) {
        Guard g(File(t.queue));
        for (const char *code : t.codes) {
            SCOPED_TRACE(std::to_string(t.queue) + " " + code + " " + std::to_string(t.cls) + " " + std::to_string(t.sw));
            // CS_mestypeid is added for queue 851, whose scripts pass it to MacDeal; the same body
            // serves the other queues.
            EXPECT_EQ(g.Secu(t.cls, code, t.sw, t.secu, With(kDevice, "CS_mestypeid", "0200")), 0);
            // This asks only that something was recorded, not which script ran. A row missing from
            // a plug-in gives 302006 and an empty list, and so fails both checks.
            EXPECT_FALSE(g_rec.calls.empty());
        }
    }
}

}  // namespace
