// The fixed-position layouts of libconv205 on concrete records: the withdrawal request and its reply,
// the shifted head, the longest record, trailing bytes, the masked traces and the sound forms of
// padding, escaping and refusal.
#include "chnlfixture.h"

#include "globle_zev30.h"
#include "kol.h"

#include <cstring>
#include <map>
#include <string>

using namespace chnltest;

namespace {

MSGHEAD &NewHead() { return *reinterpret_cast<MSGHEAD *>(pgNewCommArea); }

std::string Pad(const std::string &s, size_t width, char fill = ' ') { return s + std::string(width - s.size(), fill); }
std::string Left(const std::string &s, size_t width, char fill = '0') { return std::string(width - s.size(), fill) + s; }

// The request head of a device request (88 bytes).
std::string RequestHead(const std::string &code) {
    return code + "ATM00017" + "101" + "000123" + "2026121614" + "T00009" + "051" + "001" + "5" + "0" + "1" +
           Pad("", 40);
}

const std::string kPinBlock = "8F3A19C2D7E4B605";
const std::string kTrack2 = "6222021234567890123D29122011234567890";
const std::string kTrack3 = Pad("996222021234567890123D1561560000000000001003123456789D000000000000D000000000000D",
                                104);

// A withdrawal request of outer code TCWD00 (599 bytes).
std::string WithdrawalRequest() {
    return RequestHead("TCWD00") + "6222021234567890123" + kPinBlock + kTrack2 + kTrack3 + "156" + "000000050000" +
           "CIR00001" + Pad("9F2608A1B2C3D4E5F60708", 256) + Pad("", 40) + "00AA11BB22CC33DD";
}

class Conv205Layout : public Conv205Test {};
CONV205_SUITE(Conv205Layout);

TEST_P(Conv205Layout, WithdrawalRequestIsCutIntoTaggedFields) {
    std::string record = WithdrawalRequest();
    ASSERT_EQ(record.size(), 599u);
    ASSERT_EQ(chnlhost::ConvertRequest(Conv205(), "TCWD00", "", record), SUCCESS);
    EXPECT_EQ(NewHead().iMsgClass, 11);
    EXPECT_STREQ(NewHead().aTrncode, "312600");
    EXPECT_STREQ(NewHead().BusiNum, "10007");
    std::string golden =
        "<sTranCode>TCWD00</sTranCode><sDevID>ATM00017</sDevID><sBranchID>101</sBranchID>"
        "<sDevTraceNum>000123</sDevTraceNum><sDevDate>2026121614</sDevDate><sTellerNum>T00009</sTellerNum>"
        "<sCardEntryMode>051</sCardEntryMode><sCardSeqNo>001</sCardSeqNo><sTerminalEntryCap>5</sTerminalEntryCap>"
        "<sICCardConditionCode>0</sICCardConditionCode><sICChipSt>1</sICChipSt><sFiller>" + Pad("", 40) +
        "</sFiller><sAccNo>6222021234567890123</sAccNo><sPinBlock>" + kPinBlock + "</sPinBlock><sTrack2>" + kTrack2 +
        "</sTrack2><sTrack3>" + kTrack3 + "</sTrack3><sCurrency>156</sCurrency><sTranAmt>000000050000</sTranAmt>"
        "<sAtmCirNo>CIR00001</sAtmCirNo><sICData>" + Pad("9F2608A1B2C3D4E5F60708", 256) + "</sICData><sReserve>" +
        Pad("", 40) + "</sReserve><sMac>00AA11BB22CC33DD</sMac>";
    EXPECT_EQ(Body(pgNewCommArea), golden);
    EXPECT_EQ(pgNewCommArea[iMSGHEADLEN + NewHead().iBodylen], '\0');
}

TEST_P(Conv205Layout, WithdrawalReplyIsPackedIntoItsRecord) {
    std::string body =
        "<sTranCode>TCWD00</sTranCode><sDevID>ATM00017</sDevID><sBranchID>101</sBranchID>"
        "<sDevTraceNum>000123</sDevTraceNum><sDevDate>2026121614</sDevDate><sHosttracenum>H123</sHosttracenum>"
        "<sHostdate>20261216</sHostdate><sZevTraceNum>ZEV000000042</sZevTraceNum><sZevRespCode>0</sZevRespCode>"
        "<sRetMesg>OK</sRetMesg><sAccNo>6222021234567890123</sAccNo><sCurrency>156</sCurrency>"
        "<sFeeAmt>000000000150</sFeeAmt><sAvailBal>1234567</sAvailBal><sICData>910A</sICData>"
        "<sMac>00AA11BB22CC33DD</sMac>";
    ASSERT_EQ(chnlhost::ConvertReply(Conv205(), "10007", "312600", body), SUCCESS);
    std::string golden = std::string("TCWD00") + "ATM00017" + "101" + "000123" + "2026121614" + Pad("H123", 8) +
                         "20261216" + Pad("", 6) + "ZEV000000042" + "000000" + Pad("OK", 128) + Pad("", 40) +
                         "6222021234567890123" + "156" +
                         // prepared at 16 for 12 positions: the first 12 of "0000000000000150"
                         "000000000000" + "000000000123" + Pad("910A", 256) + Left("", 40) + "00AA11BB22CC33DD";
    ASSERT_EQ(golden.size(), 599u);
    EXPECT_EQ(NewHead().iBodylen, 599);
    EXPECT_EQ(Body(pgNewCommArea), golden);
    EXPECT_EQ(golden.substr(275, 12), "000000000123");  // sAvailBal still at position 276
}

// 4000302 has a head of its own: sDevDate 20 positions wide, every later head field 10 further on.
TEST_P(Conv205Layout, ShiftedHeadOf040003) {
    std::string record = std::string("040003") + "ATM00017" + "101" + "000123" + "2026-12-16 14:00:00." + "T00009" +
                         "051" + "001" + "5" + "0" + "1" + Pad("F", 40) + "6222021234567890123" + kPinBlock + kTrack2 +
                         kTrack3 + "00AA11BB22CC33DD";
    ASSERT_EQ(record.size(), 290u);
    ASSERT_EQ(chnlhost::ConvertRequest(Conv205(), "040003", "", record), SUCCESS);
    Fields f = BodyFields(pgNewCommArea);
    ASSERT_EQ(f.size(), 17u);
    EXPECT_EQ(f[4], (std::pair<std::string, std::string>("sDevDate", "2026-12-16 14:00:00.")));
    EXPECT_EQ(f[5], (std::pair<std::string, std::string>("sTellerNum", "T00009")));
    EXPECT_EQ(f[16], (std::pair<std::string, std::string>("sMac", "00AA11BB22CC33DD")));
}

TEST_P(Conv205Layout, LongestRecordIsPreparedWhole) {
    PutFields({{"sTranCode", "040203"}, {"sDevID", "ATM00017"}, {"sBranchID", "101"}, {"sDevTraceNum", "000123"},
               {"sDevDate", "2026121614"}, {"sZevTraceNum", "ZEV000000042"}, {"sZevRespCode", "000"},
               {"sAccNo", "6222021234567890123"}, {"sDetaDate", "20261201|+100.00|"},
               {"sDetaDateThr", std::string(1200, 'T')}});
    PrepareNew(12, "10006", "040203");
    ASSERT_EQ(Conv205().Format(), SUCCESS);
    std::string r = Body(pgNewCommArea);
    ASSERT_EQ(r.size(), 3268u);
    EXPECT_EQ(r.substr(255, 999), Pad("20261201|+100.00|", 999));
    EXPECT_EQ(r.substr(1254, 999), Pad("", 999));
    EXPECT_EQ(r.substr(2253, 999), std::string(999, 'T'));
    EXPECT_EQ(r.substr(3252), Pad("", 16));
}

// 800102 reads only the 88-byte head: what follows is ignored.
TEST_P(Conv205Layout, TrailingBytesAreIgnored) {
    std::string head = RequestHead("TFIT00");
    ASSERT_EQ(chnlhost::ConvertRequest(Conv205(), "TFIT00", "", head + "<sPinBlock>1</sPinBlock>TAIL"), SUCCESS);
    Fields f = BodyFields(pgNewCommArea);
    ASSERT_EQ(f.size(), 12u);
    std::string joined;
    for (const auto &[name, value] : f) joined += value;
    EXPECT_EQ(joined, head);
    EXPECT_EQ(f.back().first, "sFiller");
}

// A record shorter than the layout: a field across the end takes what is there, fields behind it
// are empty, nothing fails.
TEST_P(Conv205Layout, ShortRecordGivesShortAndEmptyFields) {
    std::string record = RequestHead("TFIT00").substr(0, 50);
    PutRecord(record);
    PrepareNew(11, "10007", "800001");
    ASSERT_EQ(Conv205().Format(), SUCCESS);
    Fields f = BodyFields(pgNewCommArea);
    ASSERT_EQ(f.size(), 12u);
    EXPECT_EQ(f[10].second, "1");
    EXPECT_EQ(f[11].second, "  ");

    PutRecord("");
    PrepareNew(11, "10007", "800001");
    ASSERT_EQ(Conv205().Format(), SUCCESS);
    f = BodyFields(pgNewCommArea);
    ASSERT_EQ(f.size(), 12u);
    for (const auto &[name, value] : f) EXPECT_EQ(value, "") << name;
}

// Record bytes that need care: a NUL ends the value, '^' is stored plain, '<' and '>' are refused.
TEST_P(Conv205Layout, RecordBytesAreTakenSafely) {
    std::string record = RequestHead("TRQK00") + "ABC";
    record[15] = '^';                 // sBranchID "1^1"
    record[18] = '\0';                // sDevTraceNum "0" then a NUL
    record.replace(23, 10, "<a>X</a>"  "  ");  // sDevDate would pose as a field
    record[88] = '>';
    PutRecord(record);
    PrepareNew(11, "10007", "800000");
    ASSERT_EQ(Conv205().Format(), SUCCESS);
    Fields f = BodyFields(pgNewCommArea);
    std::map<std::string, std::string> m(f.begin(), f.end());
    EXPECT_EQ(m["sBranchID"], "1^1");
    EXPECT_EQ(m["sDevTraceNum"], "0");
    EXPECT_EQ(m.count("sDevDate"), 0u);
    EXPECT_EQ(m.count("SInfoCode"), 0u);
    EXPECT_EQ(m.count("a"), 0u);
    EXPECT_EQ(f.size(), 11u);
    EXPECT_TRUE(Logged("field [sDevDate] at position [24] holds '<' or '>', not taken"));
}

// A message whose iBodylen cannot be a record of its buffer is refused whole.
TEST_P(Conv205Layout, UnsoundRecordLengthIsRefused) {
    for (short len : {short(-1), short(iMAXBODYLEN + 1), short(32767)}) {
        PutRecord(RequestHead("TFIT00"));
        reinterpret_cast<MSGHEAD *>(pgCommArea)->iBodylen = len;
        PrepareNew(11, "10007", "800001");
        EXPECT_EQ(Conv205().Format(), FAIL) << len;
        EXPECT_EQ(NewHead().iBodylen, 0);
        EXPECT_EQ(pgNewCommArea[iMSGHEADLEN], '\0');
    }
}

// Escapes in a tagged value become their bytes in the record (bytes behind a NUL included); a value
// longer than its width is cut and the next field keeps its position.
TEST_P(Conv205Layout, PackedValuesAreUnescapedAndCut) {
    PutFields({{"sTranCode", "a^3b^0cd"}, {"sDevID", "ATM000170123456789"}, {"sBranchID", "101"},
               {"sZevRespCode", "12"}, {"sRetMesg", "M"}, {"sFiller", "F"}});
    PrepareNew(12, "10006", "040101");
    ASSERT_EQ(Conv205().Format(), SUCCESS);
    std::string r = Body(pgNewCommArea);
    ASSERT_EQ(r.size(), 288u);
    EXPECT_EQ(r.substr(0, 6), std::string("a,b\0cd", 6));
    EXPECT_EQ(r.substr(6, 8), "ATM00017");
    EXPECT_EQ(r.substr(14, 3), "101");
    EXPECT_EQ(r.substr(41, 3), "12 ");  // a field line pads with blanks
}

// A value shorter than its position is padded with the line's fill on its side, never with bytes of
// an earlier value: a key packed before must not show through.
TEST_P(Conv205Layout, ShortValuesArePaddedNotLeftOver) {
    const std::string key = "0123456789ABCDEF";
    PutFields({{"sPINKey", key}, {"sMACKey", key}, {"sPINKeyChk", "12345678"}, {"sMacKeyChk", "12345678"}});
    PrepareNew(12, "10007", "800000");
    ASSERT_EQ(Conv205().Format(), SUCCESS);
    ASSERT_NE(Body(pgNewCommArea).find(key), std::string::npos);

    PutFields({{"sTranCode", "TRQK00"}, {"sPINKey", "AB"}});
    PrepareNew(12, "10007", "800000");
    ASSERT_EQ(Conv205().Format(), SUCCESS);
    std::string r = Body(pgNewCommArea);
    ASSERT_EQ(r.size(), 289u);
    EXPECT_EQ(r.substr(0, 6), "TRQK00");
    EXPECT_EQ(r.substr(6, 8), Pad("", 8));
    EXPECT_EQ(r.substr(241, 16), Pad("AB", 16));
    EXPECT_EQ(r.substr(265, 16), Pad("", 16));
    EXPECT_EQ(r.find(key), std::string::npos);
    EXPECT_EQ(r.find('\0'), std::string::npos);

    // sAvailBal of 4021401 is prepared at 12 for 16 positions: zeros on its side, the amount intact.
    PutFields({{"sAvailBal", "1234"}, {"sBalanceAmt", "99"}});
    PrepareNew(12, "10006", "040214");
    ASSERT_EQ(Conv205().Format(), SUCCESS);
    r = Body(pgNewCommArea);
    ASSERT_EQ(r.size(), 369u);
    EXPECT_EQ(r.substr(321, 16), Left("99", 16));
    EXPECT_EQ(r.substr(337, 16), Left("1234", 16));
}

TEST_P(Conv205Layout, PackingTwiceGivesTheSameRecord) {
    Fields reply = {{"sTranCode", "TCWD00"}, {"sDevID", "ATM17"}, {"sZevRespCode", "5"}, {"sAccNo", "6222"},
                    {"sCurrency", "1"}, {"sFeeAmt", "7"}, {"sMac", "AB"}};
    PutFields(reply);
    PrepareNew(12, "10007", "312600");
    ASSERT_EQ(Conv205().Format(), SUCCESS);
    std::string first(pgNewCommArea, sizeof pgNewCommArea);

    Fields other;
    for (const char *name : {"sTranCode", "sDevID", "sBranchID", "sDevTraceNum", "sDevDate", "sZevTraceNum",
                             "sCurrency", "sICData", "sReserve", "sMac", "sRetMesg", "sAccNo"})
        other.emplace_back(name, std::string(300, 'Q'));
    PutFields(other);
    PrepareNew(12, "10007", "312600");
    ASSERT_EQ(Conv205().Format(), SUCCESS);

    PutFields(reply);
    PrepareNew(12, "10007", "312600");
    ASSERT_EQ(Conv205().Format(), SUCCESS);
    EXPECT_EQ(std::string(pgNewCommArea, sizeof pgNewCommArea), first);
}

// At level 2 a request with PIN block and tracks and a reply with keys leave nothing secret in the
// log: the listed fields as one '*' per byte, the others masked as the platform masks fields.
TEST_P(Conv205Layout, TraceShowsNoSecret) {
    igLogLevel = 2;
    ASSERT_EQ(chnlhost::ConvertRequest(Conv205(), "TCWD00", "", WithdrawalRequest()), SUCCESS);
    const std::string pin_key = "5E1F0A9B3C7D2E64", mac_key = "C4D3B2A1F0E9D8C7";
    PutFields({{"sTranCode", "TRQK00"}, {"sPINKey", pin_key}, {"sPINKeyChk", "1A2B3C4D"}, {"sMACKey", mac_key},
               {"sMacKeyChk", "5E6F7A8B"}});
    PrepareNew(12, "10007", "800000");
    ASSERT_EQ(Conv205().Format(), SUCCESS);
    ASSERT_EQ(Body(pgNewCommArea).substr(241, 16), pin_key);

    std::string log = Log();
    for (const std::string &secret :
         {kPinBlock, kTrack2, kTrack2.substr(20), std::string("1561560000000000001003"), pin_key, mac_key,
          std::string("6222021234567890123"), std::string("00AA11BB22CC33DD")})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;
    EXPECT_TRUE(Logged("tmpstr = [" + std::string(16, '*') + "]"));   // sPinBlock, the keys
    EXPECT_TRUE(Logged("tmpstr = [" + std::string(37, '*') + "]"));   // sTrack2
    EXPECT_TRUE(Logged("tmpstr = [" + std::string(104, '*') + "]"));  // sTrack3
    // The key checks and the MAC are masked as the platform masks fields named for keys and MACs;
    // the account number keeps its first six and last four digits.
    EXPECT_TRUE(Logged("tmpstr = [" + std::string(8, '*') + "]"));
    EXPECT_TRUE(Logged("tmpstr = [622202*********0123]"));
    EXPECT_TRUE(Logged("tmpstr = [000000050000]"));
    EXPECT_TRUE(Logged("plMsgHead->iBodylen = [599] "));
}

}  // namespace
