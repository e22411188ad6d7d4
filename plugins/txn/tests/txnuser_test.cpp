// The user functions against fakes of the common transaction functions and of _FunSEQ that record
// their calls; the statements of the user functions themselves (_FunCheckAmt, _FunGetAMt,
// _FunCheckClientTranrec) run on the real business database.
#include "txntest.h"

#include "txnfun.h"
#include "zevplat.h"

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace txntest;

namespace {

// What the fakes return (0 unless set), what they did, and in which order they were called.
struct Fakes {
    // Keyed by the bare function name with no argument list, so one entry for _FunCheckAcc applies
    // whatever account it is called with.
    std::map<std::string, int> result;
    std::map<std::string, std::function<void()>> effect;
    std::vector<std::string> calls;
    std::string switching_out;   // what _FunChgstrbuf writes
    std::string switching_in;    // what it was given
} g;

// The log keeps the call with its arguments, while the lookup uses the part before '(':
// "_FunUpdCashAcc(00,00)" is found as "_FunUpdCashAcc". A name without '(' is used whole, because
// substr then gets npos. Using count before [] keeps a lookup from adding entries to the maps.
int Call(const std::string &call) {
    g.calls.push_back(call);
    std::string name = call.substr(0, call.find('('));
    if (g.effect.count(name)) g.effect[name]();
    return g.result.count(name) ? g.result[name] : 0;
}

// Joins the calls with single blanks, so one string comparison checks which fakes ran, in what
// order and with which arguments. No calls give "".
std::string Calls() {
    std::string s;
    for (const std::string &c : g.calls) s += (s.empty() ? "" : " ") + c;
    return s;
}

}  // namespace

extern "C" {
// The fakes need C linkage and these exact names for the user functions' calls to land here. Each
// hands its outcome to Call, so a test steers it through g.result.
int _FunInitValue_TCR(void) { return Call("_FunInitValue_TCR"); }
int _FunInitValue_CORE(void) { return Call("_FunInitValue_CORE"); }
int _FunInitValue_YL(void) { return Call("_FunInitValue_YL"); }
int _FunCheckDev(void) { return Call("_FunCheckDev"); }
int _FunTransMedium(void) { return Call("_FunTransMedium"); }
int _FunCheckAcc(char *acc) { return Call(std::string("_FunCheckAcc(") + acc + ")"); }
int _FunCutTranrec(void) { return Call("_FunCutTranrec"); }
int _FunInsertTran(void) { return Call("_FunInsertTran"); }
int _FunUpdateTran(void) { return Call("_FunUpdateTran"); }
int _FunUpdCashAcc(char *a, char *b) { return Call(std::string("_FunUpdCashAcc(") + a + "," + b + ")"); }
int _FunCheckTranAmt(void) { return Call("_FunCheckTranAmt"); }
int _pcommon_sorp_check_cash(void) { return Call("_pcommon_sorp_check_cash"); }
// fill and side arrive as ints and are logged as characters. Three tests compare the text
// _FunFillFmlVar(sFiller,' ','b,40) exactly, quotes included, so a change of this format has to be
// made there too.
int _FunFillFmlVar(char *name, int fill, int side, int len) {
    return Call(std::string("_FunFillFmlVar(") + name + ",'" + char(fill) + "','" + char(side) + "," +
                std::to_string(len) + ")");
}
// The input is kept in switching_in and left out of the call text, so expected call lists stay
// short. At most 999 characters and the terminator are written, so the caller's out buffer must
// hold 1000 bytes.
int _FunChgstrbuf(char *in, char *out) {
    g.switching_in = in;
    snprintf(out, 1000, "%s", g.switching_out.c_str());
    return Call("_FunChgstrbuf");
}
// Returns 1 for equal strings, the reverse of strcmp's 0. It does not go through Call, so
// comparisons made by the user functions never show up in an expected call list.
short _FunSEQ(char *a, char *b) { return strcmp(a, b) == 0 ? 1 : 0; }
}

namespace {

class UserFn : public DbTest {
protected:
    // g is global and outlives a test, so it is cleared here. Tests that run several cases clear
    // it again themselves, since settings and recorded calls otherwise carry over to the next
    // step.
    void SetUp() override {
        DbTest::SetUp();
        g = Fakes();
    }
    // The log grows through a test, so a search also meets lines of earlier steps. To prove that a
    // line is absent, take the size first and search from there.
    std::string Log() { return node_.Debug("node.debug"); }
};

// ---- libtxncommon ----

TEST_F(UserFn, SorpInStopsAtTheFirstFailedCheckWithItsCode) {
    // One row for each check that can refuse, in the order the checks run, with the code it
    // leaves. The last row is the exception: -2 from _FunCheckDev is no refusal.
    struct Case {
        const char *failing;
        int rc;
        const char *code, *calls;
    } cases[] = {
        {"_FunInitValue_TCR", -1, "P01", "_FunInitValue_TCR"},
        {"_FunCheckDev", -1, "P24", "_FunInitValue_TCR _FunCheckDev"},
        {"_FunTransMedium", -1, "P09", "_FunInitValue_TCR _FunCheckDev _FunTransMedium"},
        {"_FunCheckAcc", -1, "P10", "_FunInitValue_TCR _FunCheckDev _FunTransMedium _FunCheckAcc(6222020200112233)"},
        {"_FunCheckDev", -2, "000", "_FunInitValue_TCR _FunCheckDev _FunTransMedium _FunCheckAcc(6222020200112233)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.failing) + " " + std::to_string(c.rc));
        // Without the reset, the first row's -1 for _FunInitValue_TCR would stop each later row at
        // the first check.
        g = Fakes();
        g.result[c.failing] = c.rc;
        Load("312600", {{"sAccNo", "6222020200112233"}});
        // With -2 from _FunCheckDev the function still runs the medium and account checks, returns
        // 0 and leaves "000".
        EXPECT_EQ(_pcommon_sorp_in(), c.rc == -1 ? -1 : 0);
        EXPECT_EQ(F("sZevRespCode"), c.code);
        EXPECT_EQ(Calls(), c.calls);
    }
}

// State "0" needs exactly "00": "005" starts with it and still gives "1". The additional code
// replaces "55" by "A1", but "XX" is not taken beside "00" or "005". The teller is cut to six
// characters, "12345678" to "123456", and a shorter one stays as it is.
TEST_F(UserFn, CoreOutTakesTheHostCodeTraceAndTeller) {
    struct Case {
        bool has_resp;
        const char *resp, *addtnl, *instresvd;
        const char *code, *sta, *teller;
    } cases[] = {
        {true, "00", "XX", "1234", "00", "0", "1234"},
        {true, "005", "XX", "12345678", "005", "1", "123456"},
        {true, "55", "A1", "", "A1", "1", ""},
        {false, "", "", "", "", "1", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.resp);
        Load("312600", {{"CS_systrc_audit_num", "000123"}, {"CS_acq_instresvd", c.instresvd}});
        // The last row leaves the field out of the message altogether, which is a different input
        // from an empty field. The additional code is left out in the same way when its column is
        // empty.
        if (c.has_resp) Put("CS_resp_code", c.resp);
        if (c.addtnl[0] != '\0') Put("CS_addtnl_respcode", c.addtnl);
        EXPECT_EQ(_pcommon_core_out(), 0);
        EXPECT_EQ(F("sDevTraceNum"), "000123");
        EXPECT_EQ(F("sHostRespCode"), c.code);
        EXPECT_EQ(F("sZevRespCode"), c.code);
        EXPECT_EQ(F("sTranSta"), c.sta);
        EXPECT_EQ(F("sTellerNum"), c.teller);
    }
}

TEST_F(UserFn, CupsOutCopiesEvenAnEmptyHostCode) {
    Load("312600", {{"CS_resp_code", ""}, {"CS_systrc_audit_num", "777"}, {"sZevRespCode", "000"}});
    EXPECT_EQ(_pcommon_cups_out(), 0);
    // F gives "" for a missing field as well, so Has is what proves that the empty code was really
    // written.
    EXPECT_TRUE(Has("sHostRespCode"));
    EXPECT_EQ(F("sHostRespCode"), "");
    EXPECT_EQ(F("sZevRespCode"), "");
    EXPECT_EQ(F("sDevTraceNum"), "777");
}

TEST_F(UserFn, DaskOutPadsTheFillerAndHostRequestsFailWithACode) {
    Load("312600", {});
    EXPECT_EQ(_pcommon_dask_out(), 0);
    EXPECT_EQ(Calls(), "_FunFillFmlVar(sFiller,' ','b,40)");
    // A failed host request never leaves "000" behind its -1; a code written earlier stays.
    for (auto fn : {_pcommon_core_in, _pcommon_cups_in}) {
        // Both initialisers are made to fail, so the loop body serves either function whichever of
        // the two it calls.
        g.result["_FunInitValue_CORE"] = g.result["_FunInitValue_YL"] = -1;
        Load("312600", {{"sZevRespCode", "000"}});
        EXPECT_EQ(fn(), -1);
        EXPECT_EQ(F("sZevRespCode"), "P02");
        Load("312600", {{"sZevRespCode", "P24"}});
        EXPECT_EQ(fn(), -1);
        EXPECT_EQ(F("sZevRespCode"), "P24");
    }
}

TEST_F(UserFn, CheckClientTranrecCountsTheCurrentJournal) {
    // The row the requests are compared with. Its device, date, trace and time equal those of the
    // first request below; TRAN_STA '9' does not keep it from being counted.
    ASSERT_EQ(Sql("INSERT INTO TRANREC_A (DEV_ID, DEV_DATE, DEV_TRACE, TRN_CODE, DEV_TIME, ZEV_DATE, ZEV_TIME, "
                  "ZEV_TRACE, ACC_NO, CCY, TRAN_AMT, TELLER, TRAN_STA, ACC_COMP_FLAG, ZEV_RESP, HOST_RESP, HOST_DATE, "
                  "HOST_TRACE, AVAIL_BAL) VALUES ('ATM00001', '20140325', '123456789012', '312600', '101010', "
                  "'20140325', '101010', '000000000001', '', '156', 0, '', '9', ' ', '', '', '', '', '')"),
              0);
    // The first 12 characters of a 15-character trace number are the ones compared.
    Load("312600", {{"sDevID", "ATM00001"}, {"sDevDate", "20140325"}, {"sDevTime", "101010"},
                    {"sDevTraceNum", "123456789012345"}, {"sZevRespCode", "000"}});
    // The repeat shows in the return value and the log alone: the code stays "000", so a caller
    // has to look at the -1.
    EXPECT_EQ(_FunCheckClientTranrec(), -1);
    EXPECT_EQ(F("sZevRespCode"), "000");
    EXPECT_NE(Log().find("ERROR:当天设备流水号已存在:sDevID=[ATM00001]"), std::string::npos);
    // The time is one second later, 101011 against 101010, with the same device, date and
    // 12-character trace. That is enough to make it a new request, so the time is part of the
    // comparison.
    Load("312600", {{"sDevID", "ATM00001"}, {"sDevDate", "20140325"}, {"sDevTime", "101011"},
                    {"sDevTraceNum", "123456789012"}});
    EXPECT_EQ(_FunCheckClientTranrec(), 0);
    EXPECT_NE(Log().find("SHOW:当天设备流水号校验完成"), std::string::npos);
    // Without the control row the query finds nothing: a failure.
    ASSERT_EQ(Sql("DELETE FROM TRANREC_CURRENT"), 0);
    // The message is still the one that just passed, so the deleted control row alone turns the 0
    // into -1.
    EXPECT_EQ(_FunCheckClientTranrec(), -1);
    EXPECT_NE(Log().find("ERROR:设备流水校验失败"), std::string::npos);
}

// ---- libtxn3126 ----

TEST_F(UserFn, WithdrawalHostReplyBooksOnlyAnApproval) {
    // In the second row the host approves but the cash booking fails: state and flag become "1",
    // yet the journal is still updated and the step returns 0. In the third the host declines, so
    // no booking is tried and, as nullptr says, the flag must not be written.
    struct Case {
        const char *resp;
        int cash;
        const char *sta, *flag, *calls;
    } cases[] = {
        {"00", 0, "0", "0", "_FunChgstrbuf _FunUpdCashAcc(00,00) _FunUpdateTran"},
        {"00", -1, "1", "1", "_FunChgstrbuf _FunUpdCashAcc(00,00) _FunUpdateTran"},
        {"51", 0, "1", nullptr, "_FunChgstrbuf _FunUpdateTran"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.resp) + " " + std::to_string(c.cash));
        g = Fakes();
        g.result["_FunUpdCashAcc"] = c.cash;
        // The reply is read by position: trace at 0 to 7, a blank, date at 9 to 16, a blank, 23
        // characters of other text at 18 to 40, then the balance at 41 to 52. Changing the length
        // of the filler text moves the balance away from where it is read.
        g.switching_out = "12345678 20140325 ";
        g.switching_out += "teller-and-branch-text-" "000000012345 tail";
        // The starting "000" is a precondition: without it the reply step takes the request for
        // refused and returns -1 before touching anything.
        Load("312600", {{"sZevRespCode", "000"}, {"CS_resp_code", c.resp}, {"CS_addtnl_respcode", c.resp},
                        {"CS_ICC_data", "9F26"}, {"CS_filed46", "msg"}, {"CS_switching_data", "raw"}});
        EXPECT_EQ(_P3126_core_out(), 0);
        EXPECT_EQ(Calls(), c.calls);
        EXPECT_EQ(F("sTranSta"), c.sta);
        if (c.flag)
            EXPECT_EQ(F("sAccCompFlag"), c.flag);
        else
            EXPECT_FALSE(Has("sAccCompFlag"));
        // The raw field goes into _FunChgstrbuf, and the values checked next come from what that
        // call wrote, not from the field itself.
        EXPECT_EQ(g.switching_in, "raw");
        EXPECT_EQ(F("sHosttracenum"), "12345678");
        EXPECT_EQ(F("sHostdate"), "20140325");
        EXPECT_EQ(F("sAvailBal"), "000000012345");
        EXPECT_EQ(F("sICData"), "9F26");
        EXPECT_EQ(F("sRetMesg"), "msg");
    }
    // Reformatted data of 20 characters: the trace and the date, no balance.
    g = Fakes();
    // The date takes eight characters, so the closing "99" is dropped. The text ends well before
    // position 41, which leaves the balance empty.
    g.switching_out = "ABCDEFGH 2014032599";
    Load("312600", {{"sZevRespCode", "000"}, {"CS_resp_code", "51"}});
    EXPECT_EQ(_P3126_core_out(), 0);
    EXPECT_EQ(F("sHosttracenum"), "ABCDEFGH");
    EXPECT_EQ(F("sHostdate"), "20140325");
    EXPECT_EQ(F("sAvailBal"), "");
}

TEST_F(UserFn, WithdrawalRequestsAndTheirFailures) {
    // With sAtmCirNo empty, CS_ch_authinfo still gets its leading "0001" and two blanks; the
    // blanks belong to the expected value.
    Load("312600", {{"sAtmCirNo", ""}});
    EXPECT_EQ(_P3126_core_in(), 0);
    EXPECT_EQ(F("CS_ch_authinfo"), "0001  ");
    EXPECT_EQ(F("CS_processing_code"), "312600");
    EXPECT_EQ(F("CS_mestypeid"), "0200");
    EXPECT_EQ(F("sZevRespCode"), "000");
    EXPECT_EQ(Calls(), "_FunInitValue_CORE _FunInsertTran");

    // A duplicate request: the journal insert refuses it.
    g = Fakes();
    // The setting stays in force for both request functions below. Between them they show P06
    // replacing a "000" and filling in a code that was not there.
    g.result["_FunInsertTran"] = -1;
    Load("312600", {{"sZevRespCode", "000"}});
    EXPECT_EQ(_P3126_core_in(), -1);
    EXPECT_EQ(F("sZevRespCode"), "P06");
    Load("312600", {});
    EXPECT_EQ(_P3126_cups_in(), -1);
    EXPECT_EQ(F("sZevRespCode"), "P06");

    // The journal table cannot be chosen: P01, no common checks, no banner.
    g = Fakes();
    g.result["_FunCutTranrec"] = -1;
    Load("312600", {});
    const std::size_t before = Log().size();
    EXPECT_EQ(_P3126_hodi_in(), -1);
    EXPECT_EQ(F("sZevRespCode"), "P01");
    EXPECT_EQ(Calls(), "_FunCutTranrec");
    EXPECT_EQ(Log().find("START TRAN", before), std::string::npos);

    g = Fakes();
    Load("312600", {{"sAccNo", "6222020200112233"}});
    EXPECT_EQ(_P3126_hodi_in(), 0);
    EXPECT_EQ(F("sZevRespCode"), "000");
    EXPECT_NE(Log().find("===========END TRAN=[取款 ] FUNC=[_P3126_hodi_in] FILE=[txn3126.cpp]"), std::string::npos);
}

TEST_F(UserFn, WithdrawalCardNetworkReply) {
    // The audit number has six digits and is filled with zeros on the left to eight, "123456" to
    // "00123456". Unlike _P3126_core_out, this reply makes no _FunChgstrbuf call.
    Load("312600", {{"sZevRespCode", "000"}, {"CS_resp_code", "00"}, {"sZevDate", "20140325"},
                    {"CS_date_local_trans", "0325"}, {"CS_systrc_audit_num", "123456"}});
    EXPECT_EQ(_P3126_cups_out(), 0);
    EXPECT_EQ(F("sHostdate"), "20140325");
    EXPECT_EQ(F("sHosttracenum"), "00123456");
    EXPECT_EQ(F("sTranSta"), "0");
    EXPECT_EQ(F("sAccCompFlag"), "0");
    EXPECT_EQ(Calls(), "_FunUpdCashAcc(00,00) _FunUpdateTran");
    // A journal update that fails leaves the host's code; with no code at all it leaves P07.
    g = Fakes();
    g.result["_FunUpdateTran"] = -1;
    // The host's "00" has already replaced "000" when the journal update fails, and P07 does not
    // overwrite it. The later message has no host code, so P07 goes in.
    Load("312600", {{"sZevRespCode", "000"}, {"CS_resp_code", "00"}});
    EXPECT_EQ(_P3126_cups_out(), -1);
    EXPECT_EQ(F("sZevRespCode"), "00");
    Load("312600", {{"sZevRespCode", "000"}});
    EXPECT_EQ(_P3126_cups_out(), -1);
    EXPECT_EQ(F("sZevRespCode"), "P07");
}

// A host-reply step after a request step that refused the transaction (a repeat's P06, a failed host
// request's P02, no code at all) takes nothing from a reply and books and updates nothing: the journal
// row and cash booking under the device's key are another transaction's. The refusal's code stays.
TEST_F(UserFn, ReplyStepsAfterARefusedRequestTouchNothing) {
    struct Reply {
        const char *name;
        int (*fn)(void);
    } replies[] = {{"_P3126_core_out", _P3126_core_out},
                   {"_P3126_cups_out", _P3126_cups_out},
                   {"_P8605_core_out", _P8605_core_out}};
    for (const Reply &r : replies) {
        for (const char *code : {"P06", "P02", ""}) {
            SCOPED_TRACE(std::string(r.name) + " after [" + code + "]");
            g = Fakes();
            // The loaded reply is a full approval, so a step that failed to stop would show itself
            // by a booking, a host code or a state.
            Load("312600", {{"CS_resp_code", "00"}, {"CS_addtnl_respcode", "00"}, {"CS_switching_data", "raw"}});
            // For "" the field is left out, so that round covers a request step that wrote no code
            // at all.
            if (code[0] != '\0') Put("sZevRespCode", code);
            EXPECT_EQ(r.fn(), -1);
            EXPECT_EQ(Calls(), "");
            EXPECT_EQ(F("sZevRespCode"), code);
            EXPECT_FALSE(Has("sHostRespCode"));
            EXPECT_FALSE(Has("sTranSta"));
        }
    }
    EXPECT_NE(Log().find("_P8605_core_out: 请求步骤未成功[P06]"), std::string::npos);
}

// Host and device fields of 5000 characters stay inside the functions' buffers.
TEST_F(UserFn, LongHostAndDeviceFieldsAreCut) {
    const std::string big(5000, '7');
    // 999 characters is the most the fake can write under its limit of 1000, so the parsing of its
    // output is tried with a full buffer.
    g.switching_out = std::string(999, '8');
    Load("312600", {{"sAtmCirNo", big}});
    EXPECT_EQ(_P3126_core_in(), 0);
    EXPECT_EQ(F("CS_ch_authinfo").size(), 998u);
    Load("312600", {{"sZevRespCode", "000"}, {"CS_switching_data", big}, {"CS_acq_instresvd", big}, {"CS_resp_code", big}});
    EXPECT_EQ(_P3126_core_out(), 0);
    // Of the 5000 characters, 999 reach _FunChgstrbuf: the field is cut before the call, not
    // inside it.
    EXPECT_EQ(g.switching_in.size(), 999u);
    EXPECT_EQ(F("sAvailBal"), std::string(12, '8'));
    EXPECT_EQ(F("sTellerNum").size(), 6u);
    // Eight is an exact width for the host trace: shorter numbers are filled up to it, as in the
    // card network test, and longer ones are cut to it.
    Load("312600", {{"sZevRespCode", "000"}, {"CS_date_local_trans", big}, {"CS_systrc_audit_num", big}, {"sZevDate", big}});
    EXPECT_EQ(_P3126_cups_out(), 0);
    EXPECT_EQ(F("sHostdate").size(), 8u);
    EXPECT_EQ(F("sHosttracenum").size(), 8u);
    Load("800000", {{"CS_addtnl_datapriv", big}, {"CS_addtnl_respcode", big}});
    EXPECT_EQ(_P8000_core_out(), 0);
    EXPECT_EQ(F("sMacKeyChk"), "77777777");
}

// ---- libtxn8000, libtxn8605 ----

TEST_F(UserFn, KeyRequestSplitsTheKeysAndLogsNone) {
    // The field is split by position: 16 characters of PIN key, 8 of its check value, 16 of MAC
    // key, then 8 of that key's check value. These 40 end after the third part, so the fourth
    // comes out empty.
    const std::string keys = "0123456789ABCDEF" "11111111" "FEDCBA9876543210";  // 40 characters
    Load("800000", {{"CS_resp_code", "00"}, {"CS_addtnl_datapriv", keys}});
    EXPECT_EQ(_P8000_core_out(), 0);
    EXPECT_EQ(F("sPINKey"), "0123456789ABCDEF");
    EXPECT_EQ(F("sPINKeyChk"), "11111111");
    EXPECT_EQ(F("sMACKey"), "FEDCBA9876543210");
    EXPECT_EQ(F("sMacKeyChk"), "");
    // Now 60 characters: positions 40 to 47 give "22223333" and the twelve X behind them are
    // ignored.
    Load("800000", {{"CS_resp_code", "00"}, {"CS_addtnl_datapriv", keys + "22223333" + "XXXXXXXXXXXX"}});
    EXPECT_EQ(_P8000_core_out(), 0);
    EXPECT_EQ(F("sMacKeyChk"), "22223333");
    // Level 2 traces every field read and written: the keys show masked in all of them.
    std::string log = Log();
    // Level 2 is set by the fixture's SetUp. The log covers both replies above, so each key has
    // passed through it twice.
    EXPECT_EQ(log.find("0123456789ABCDEF"), std::string::npos) << log;
    EXPECT_EQ(log.find("FEDCBA9876543210"), std::string::npos);

    g = Fakes();
    Load("800000", {{"SInfoCode", "101"}});
    EXPECT_EQ(_P8000_core_in(), 0);
    EXPECT_EQ(F("CS_mestypeid"), "0800");
    EXPECT_EQ(F("CS_netmng_infocode"), "101");
    EXPECT_EQ(F("sZevRespCode"), "000");
    // Set without a reset of g, which is harmless here because the call list is not compared
    // afterwards.
    g.result["_FunInitValue_TCR"] = -1;
    Load("800000", {});
    EXPECT_EQ(_P8000_hodi_in(), -1);
    EXPECT_EQ(F("sZevRespCode"), "P01");
}

TEST_F(UserFn, PinVerification) {
    Load("860500", {{"sTellerNum", "T00001"}});
    EXPECT_EQ(_P8605_core_in(), 0);
    EXPECT_EQ(F("CS_processing_code"), "860500");
    EXPECT_EQ(F("CS_reserved"), "T00001");
    EXPECT_EQ(F("sZevRespCode"), "000");
    g.result["_FunInsertTran"] = -1;
    Load("860500", {{"sZevRespCode", "000"}});
    EXPECT_EQ(_P8605_core_in(), -1);
    EXPECT_EQ(F("sZevRespCode"), "P06");
    g = Fakes();
    // The additional code wins over "55", as in the common host reply. The call list shows a
    // journal update without a cash booking.
    Load("860500", {{"sZevRespCode", "000"}, {"CS_resp_code", "55"}, {"CS_addtnl_respcode", "A5"}, {"CS_ICC_data", "IC"}});
    EXPECT_EQ(_P8605_core_out(), 0);
    EXPECT_EQ(F("sZevRespCode"), "A5");
    EXPECT_EQ(F("sICData"), "IC");
    EXPECT_EQ(Calls(), "_FunUpdateTran");
    g = Fakes();
    // No code is loaded, and the function still returns 0: the "000" that _P8605_core_out insists
    // on is not needed here.
    Load("860500", {});
    EXPECT_EQ(_P8605_hodi_out(), 0);
    EXPECT_EQ(Calls(), "_FunFillFmlVar(sFiller,' ','b,40)");
}

// ---- libtxn0409, libtxn4092 ----

TEST_F(UserFn, CashAccountQueries) {
    // The balances are chosen for their printed form in 12 places. 3000000000 does not fit in 32
    // bits and must come out as 003000000000; -5 gives -00000000005, the sign using up one of the
    // places.
    Account("ATM00001", "CNY", 1234);
    Account("ATM00001", "US", 3000000000L);
    Account("ATM00002", "CNY", -5);
    struct Case {
        // Outer blanks are dropped before the query: "US " finds the account "US", and " 156"
        // becomes 156 and then CNY. The match is otherwise exact, so " ATM0000" does not find
        // ATM00001, and "USD" does not find "US".
        const char *dev, *ccy;
        int check, get;
        const char *amt;
    } cases[] = {
        // The check and the balance read ask for one account: 001 and 156 are CNY to both.
        {"ATM00001", "156", 0, 0, "000000001234"},
        {"ATM00001", "001", 0, 0, "000000001234"},
        {"ATM00001", "CNY", 0, 0, "000000001234"},
        {"ATM00001", "US ", 0, 0, "003000000000"},
        {" ATM0000", "CNY", -1, -1, nullptr},
        {"ATM00002", " 156", 0, 0, "-00000000005"},
        {"ATM00002", "USD", -1, -1, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.dev) + "/" + c.ccy);
        Load("040900", {{"sDevID", c.dev}, {"sCurrency", c.ccy}, {"sZevRespCode", "000"}});
        EXPECT_EQ(_FunCheckAmt(), c.check);
        EXPECT_EQ(F("sZevRespCode"), c.check == 0 ? "000" : "P05");
        // Put back to "000" so that a P05 seen after _FunGetAMt is its own and not left over from
        // the check.
        Put("sZevRespCode", "000");
        EXPECT_EQ(_FunGetAMt(), c.get);
        if (c.amt)
            EXPECT_EQ(F("sTranAmt"), c.amt);
        else
            EXPECT_EQ(F("sZevRespCode"), "P05");
    }
    // SQLCODE 100 means that no row was found. The line shows the unit already trimmed, ATM0000
    // without its leading blank.
    EXPECT_NE(Log().find("ERROR,现金账户表查询错误,sUntId=[ATM0000],CCY=[CNY],SQLCODE=[100]!"), std::string::npos);
}

TEST_F(UserFn, CashBoxReplies) {
    Account("ATM00001", "CNY", 500);
    // No cash-account row: P05 and no journal update.
    Load("040900", {{"sDevID", "ATM00009"}, {"sCurrency", "CNY"}, {"sZevRespCode", "000"}});
    // The faked booking succeeds, so it is the real balance query that fails for ATM00009, and the
    // function returns before _FunUpdateTran.
    EXPECT_EQ(_p0409_sorp_out(), -1);
    EXPECT_EQ(F("sZevRespCode"), "P05");
    EXPECT_EQ(Calls(), "_FunUpdCashAcc(00,00)");
    // A failed booking is recorded and the reply goes on.
    g = Fakes();
    g.result["_FunUpdCashAcc"] = -1;
    Load("140902", {{"sDevID", "ATM00001"}, {"sCurrency", "CNY"}, {"sZevRespCode", "000"}});
    EXPECT_EQ(_p4092_sorp_out(), 0);
    EXPECT_EQ(Calls(), "_FunUpdCashAcc(01,00) _FunUpdateTran");
    EXPECT_EQ(F("sTranSta"), "1");
    EXPECT_EQ(F("sAccCompFlag"), "1");
    // The booking is a fake and changes no row, so the amount is the 500 inserted at the start,
    // read after the booking has failed.
    EXPECT_EQ(F("sTranAmt"), "000000000500");
    // A failed journal update writes P07 over "000" only.
    for (const char *before : {"P24", "000"}) {
        g = Fakes();
        g.result["_FunUpdateTran"] = -1;
        Load("140902", {{"sDevID", "ATM00001"}, {"sCurrency", "CNY"}, {"sZevRespCode", before}});
        EXPECT_EQ(_p4092_sorp_out(), -1);
        EXPECT_EQ(F("sZevRespCode"), std::string(before) == "000" ? "P07" : before);
        // The state was set from the successful booking and stays "0", although the journal update
        // that should store it failed.
        EXPECT_EQ(F("sTranSta"), "0");
    }
}

TEST_F(UserFn, CashBoxRequests) {
    Account("ATM00001", "CNY", 500);
    // A refused amount: end line, no account query, no journal row; never "000" behind the -1.
    struct Case {
        const char *before, *after;
    } cases[] = {{"", "P03"}, {"000", "P03"}, {"P11", "P11"}};
    for (const Case &c : cases) {
        g = Fakes();
        g.result["_FunCheckTranAmt"] = -1;
        Load("040900", {{"sDevID", "ATM00001"}, {"sCurrency", "CNY"}});
        // For the first row the field is left out, so P03 is seen both filling a missing code and
        // replacing "000", while P11 is kept.
        if (c.before[0] != '\0') Put("sZevRespCode", c.before);
        EXPECT_EQ(_p0409_sorp_in(), -1);
        EXPECT_EQ(F("sZevRespCode"), c.after);
        // The list ends at the amount check: _FunInsertTran has not run, so there is no journal
        // row to update.
        EXPECT_EQ(Calls(), "_FunCutTranrec _FunInitValue_TCR _FunCheckTranAmt");
    }
    EXPECT_NE(Log().find("===========END TRAN=[清机 ] FUNC=[_p0409_sorp_in]"), std::string::npos);
    // A refused cash check updates the journal row before the -1.
    g = Fakes();
    // By the time of the cash check the journal row has been inserted, which is why this refusal
    // ends with _FunUpdateTran and a refused amount does not.
    g.result["_pcommon_sorp_check_cash"] = -1;
    Load("140902", {{"sZevRespCode", "000"}});
    EXPECT_EQ(_p4092_sorp_in(), -1);
    EXPECT_EQ(Calls(),
              "_FunCutTranrec _FunInitValue_TCR _FunCheckTranAmt _FunInsertTran _pcommon_sorp_check_cash _FunUpdateTran");
    EXPECT_EQ(F("sZevRespCode"), "P04");
    g = Fakes();
    Load("040900", {{"sDevID", "ATM00001"}, {"sCurrency", "CNY"}});
    EXPECT_EQ(_p0409_sorp_in(), 0);
    EXPECT_EQ(F("sZevRespCode"), "000");  // the route's next step runs on it
    // The message is not loaded again: it still holds the "000" of the successful run, which P06
    // has to replace.
    g.result["_FunInsertTran"] = -1;
    EXPECT_EQ(_p0409_sorp_in(), -1);
    EXPECT_EQ(F("sZevRespCode"), "P06");
}

// ---- libtxnvcommon, libchipcommon, libtest ----

long g_clock_ms = 0;

TEST_F(UserFn, AtmRequestHeadFromOneClockReading) {
    const char *tz = getenv("TZ");
    // Copied before setenv, which may invalidate the pointer from getenv. Whether tz was null is
    // looked at again later, so an unset TZ is restored as unset and not as empty.
    std::string saved = tz ? tz : "";
    setenv("TZ", "UTC", 1);
    // Makes the C library take up the new zone, so the expected local times hold on a machine in
    // any zone.
    tzset();
    g_clock_ms = 1388739907000L;  // 2014-01-03 09:05:07 UTC
    // The lambda captures nothing and reads a global, so it can serve as a plain function pointer.
    // The message head still says 2026 (kBegan), so the 2014 dates below prove that the clock is
    // used and not lBegintime.
    ZevClockSetHook([] { return g_clock_ms; });
    Load("312600", {{"sDevID", "ATM00001"}, {"sDevTraceNum", "000042"}}, 12345);
    EXPECT_EQ(_vcommon_atm_in(), 0);
    // The hook and the zone apply to the whole process, so both are put back before the checks,
    // and later tests see the real clock.
    ZevClockSetHook(nullptr);
    if (tz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    EXPECT_EQ(F("sZevRespCode"), "000");
    EXPECT_EQ(F("sZevDate"), "20140103");
    EXPECT_EQ(F("sZevTime"), "090507");
    // Month, day and time without the year: 0103 followed by 090507.
    EXPECT_EQ(F("TRANSMSN_DATE_TIME"), "0103090507");
    // The transaction number 12345 passed to Load, filled with zeros to 12 digits; SND_SEQNO
    // carries the same value.
    EXPECT_EQ(F("sZevTraceNum"), "000000012345");
    EXPECT_EQ(F("SND_SEQNO"), "000000012345");
    EXPECT_EQ(F("sZevTranCode"), "312600");
    EXPECT_EQ(F("TERMINAL_NO"), "ATM00001");
    EXPECT_EQ(F("DASK_SEQ_NO"), "000042");
    EXPECT_EQ(F("ULVO_DATE"), "20140103");
    EXPECT_EQ(F("TELLER_ID"), "ULVO");
    EXPECT_NE(Log().find("===========END FUNC=[_vcommon_atm_in] FILE=[txnvcommon.cpp]"), std::string::npos);
    EXPECT_EQ(_vcommon_atm_out(), 0);
    EXPECT_EQ(Calls(), "_FunFillFmlVar(sFiller,' ','b,40)");
    EXPECT_EQ(test(), 0);
}

TEST_F(UserFn, ChipData) {
    Load("312600", {{"sICData", "  9F2608ABCD "}, {"sCardSeqNo", "001"}});
    EXPECT_EQ(_FunInitValue_IC(), 0);
    // The blanks around the data are dropped, which leaves 10 characters, and their count goes in
    // front as three digits: "010" and then "9F2608ABCD".
    EXPECT_EQ(F("IC_DATA"), "0109F2608ABCD");
    EXPECT_EQ(F("CARD_SEQ_ID"), "001");
    for (const char *empty : {"", "    "}) {
        // Data of blanks alone counts as empty. Nothing is written then: the old IC_DATA stays and
        // the card sequence number is not copied, yet the result is 0.
        Load("312600", {{"sICData", empty}, {"IC_DATA", "keep"}, {"sCardSeqNo", "002"}});
        EXPECT_EQ(_FunInitValue_IC(), 0);
        EXPECT_EQ(F("IC_DATA"), "keep");
        EXPECT_FALSE(Has("CARD_SEQ_ID"));
    }
    Load("312600", {{"sICData", std::string(5000, 'C')}});
    EXPECT_EQ(_FunInitValue_IC(), 0);
    // Data is cut to 256 characters, and the length in front is that of the cut data, not 5000, so
    // it still fits in three digits.
    EXPECT_EQ(F("IC_DATA"), "256" + std::string(256, 'C'));
}

}  // namespace
