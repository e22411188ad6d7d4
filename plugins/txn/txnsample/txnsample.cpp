// The sample transaction user functions: one journal row per business step, marked on reversal.
#include "txnsample.h"

#include "globle_zev30.h"
#include "kolsys.h"
#include "cxx/zevdb.hpp"
#include "zevfml.h"
#include "zevplat.h"
#include "wyn.h"
#include "zevsys.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char *kTitle = "样例交易";
constexpr std::size_t kAcctMax = 20;
constexpr std::size_t kAmountDigitsMax = 13;

constexpr zevdb::Sql kInsert =
    "INSERT INTO SAMPLE_JOURNAL (TRN_DATE, TRN_ID, PROC_STEP, BUSI_NUM, TRN_CODE, ACCT_NO, AMOUNT, STATUS, "
    "BOOKED_AT, REVERSED_AT) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr zevdb::Sql kBooked =
    "SELECT COUNT(*) FROM SAMPLE_JOURNAL WHERE TRN_DATE = ? AND TRN_ID = ? AND PROC_STEP = ? AND STATUS = 'B' "
    "AND ACCT_NO = ? AND AMOUNT = ?";
constexpr zevdb::Sql kReverse =
    "UPDATE SAMPLE_JOURNAL SET STATUS = 'R', REVERSED_AT = ? "
    "WHERE TRN_DATE = ? AND TRN_ID = ? AND PROC_STEP = ? AND STATUS = 'B'";

void Banner(const char *edge, const char *func, int line) {
    if (igLogLevel > 1)
        kolDebugAt(ZEV_FILE, line, "===========%s TRAN=[%s] FUNC=[%s] FILE=[%s] LINE=[%d]===========", edge, kTitle,
                   func, ZEV_FILE, line);
}

void SetField(const char *name, const std::string &value) {
    _ZEVFmlSet(const_cast<char *>(name), const_cast<char *>(value.c_str()));
}

std::string Field(const char *name) { return _FunFmlGet(const_cast<char *>(name)); }

// A head text field, bounded by its width.
template <std::size_t N>
std::string HeadText(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

// A positive amount of at most 13 integer digits and two decimals, in cents; -1 when it is not one.
long Cents(const std::string &text) {
    std::size_t dot = text.find('.');
    std::string whole = text.substr(0, dot);
    std::string frac = dot == std::string::npos ? "" : text.substr(dot + 1);
    if (whole.empty() || whole.size() > kAmountDigitsMax || frac.size() > 2 ||
        (dot != std::string::npos && frac.empty()))
        return -1;
    long cents = 0;
    for (char c : whole + frac + std::string(2 - frac.size(), '0')) {
        if (c < '0' || c > '9') return -1;
        cents = cents * 10 + (c - '0');
    }
    return cents > 0 ? cents : -1;
}

// The journal key of the step in pgCommArea and the texts every row carries.
struct Step {
    char date[9] = "";
    int trnid = 0;
    int step = 0;
    std::string busi, code;
    char now[15] = "";
};

Step CurrentStep() {
    const auto *h = reinterpret_cast<const MSGHEAD *>(pgCommArea);
    Step s;
    _FunGetZevDate(s.date);
    s.trnid = h->lTrnid;
    s.step = h->Proc_step;
    s.busi = HeadText(h->BusiNum);
    s.code = HeadText(h->aTrncode);
    kolChgDateTime(ZevClockNow(), s.now);
    return s;
}

// Binds the step's journal key (date, lTrnid, Proc_step) to the markers at, at + 1 and at + 2.
int BindKey(zevdb::Stmt &st, int at, const Step &s) {
    int rc = st.Bind(at, s.date);
    if (rc == 0) rc = st.Bind(at + 1, s.trnid);
    if (rc == 0) rc = st.Bind(at + 2, s.step);
    return rc;
}

int Insert(const Step &s, const std::string &acct, long cents, char status) {
    zevdb::Connection &db = zevdb::ProcessConnection();
    zevdb::Stmt st;
    const char status_text[2] = {status, '\0'};
    const bool booked = status == 'B';
    int rc = db.Prepare(st, kInsert);
    if (rc == 0) rc = BindKey(st, 1, s);
    if (rc == 0) rc = st.Bind(4, s.busi);
    if (rc == 0) rc = st.Bind(5, s.code);
    if (rc == 0) rc = booked ? st.Bind(6, acct) : st.BindNull(6);
    if (rc == 0) rc = st.Bind(7, cents);
    if (rc == 0) rc = st.Bind(8, status_text);
    if (rc == 0) rc = booked ? st.Bind(9, s.now) : st.BindNull(9);
    if (rc == 0) rc = booked ? st.BindNull(10) : st.Bind(10, s.now);
    if (rc == 0) rc = st.Exec();
    if (rc != 0 && rc != zevdb::kDuplicateKey)
        KOL_DEBUGERR("SAMPLE_JOURNAL insert trn[%d] step[%d] failed SQLCODE[%d] %s", s.trnid, s.step, rc,
                     db.LastError());
    return rc;
}

// Whether the step stands booked with this account and amount: by an earlier delivery of the same
// message, whose flow engine ended before it answered.
bool BookedBefore(const Step &s, const std::string &acct, long cents) {
    zevdb::Connection &db = zevdb::ProcessConnection();
    zevdb::Stmt st;
    int rc = db.Prepare(st, kBooked);
    if (rc == 0) rc = BindKey(st, 1, s);
    if (rc == 0) rc = st.Bind(4, acct);
    if (rc == 0) rc = st.Bind(5, cents);
    int n = 0;
    if (rc == 0) rc = st.Fetch();
    if (rc == 0) rc = st.Get(1, n);
    return rc == 0 && n == 1;
}

int Book() {
    Banner("START", "_P9901_samp_in", __LINE__);
    long cents = Cents(Field("AMT"));
    if (cents < 0) {
        SetField("sZevRespCode", "P03");
        return -1;
    }
    std::string acct = Field("sAccNo");
    if (acct.empty() || acct.size() > kAcctMax) {
        SetField("sZevRespCode", "P10");
        return -1;
    }
    Step s = CurrentStep();
    int rc = Insert(s, acct, cents, 'B');
    if (rc == zevdb::kDuplicateKey && Wyn_Redelivered() > 0 && BookedBefore(s, acct, cents)) {
        // The same message again, after the flow engine that booked it ended before its answer: the
        // answer is given again, nothing is booked twice.
        KOL_DEBUGERR("SAMPLE_JOURNAL trn[%d] step[%d] booked by an earlier delivery; answered again", s.trnid, s.step);
        rc = 0;
    } else if (rc != 0) {
        if (rc == zevdb::kDuplicateKey)
            KOL_DEBUGERR("SAMPLE_JOURNAL trn[%d] step[%d] booked or reversed already", s.trnid, s.step);
        SetField("sZevRespCode", "P06");
        return -1;
    }
    SetField("sJournalRef", std::string(s.date) + "-" + std::to_string(s.trnid) + "-" + std::to_string(s.step));
    SetField("sZevRespCode", "000");
    Banner("END", "_P9901_samp_in", __LINE__);
    return 0;
}

int Reverse() {
    Banner("START", "_P9901_samp_rev", __LINE__);
    Step s = CurrentStep();
    zevdb::Connection &db = zevdb::ProcessConnection();
    zevdb::Stmt st;
    int rc = db.Prepare(st, kReverse);
    if (rc == 0) rc = st.Bind(1, s.now);
    if (rc == 0) rc = BindKey(st, 2, s);
    if (rc == 0) rc = st.Exec();
    if (rc == zevdb::kNotFound) {
        // Never booked, or reversed already: a marker row keeps the step from booking later; a row
        // that exists already (reversed or marked) makes this reversal a repeat.
        long cents = Cents(Field("AMT"));
        rc = Insert(s, "", cents > 0 ? cents : 0, 'M');
        if (rc == zevdb::kDuplicateKey) rc = 0;
    } else if (rc != 0) {
        KOL_DEBUGERR("SAMPLE_JOURNAL reversal trn[%d] step[%d] failed SQLCODE[%d] %s", s.trnid, s.step, rc,
                     db.LastError());
    }
    if (rc != 0) {
        SetField("sZevRespCode", "P07");
        return -1;
    }
    SetField("sZevRespCode", "000");
    Banner("END", "_P9901_samp_rev", __LINE__);
    return 0;
}

// No exception crosses the C boundary: one that escapes counts as a failure.
template <typename F>
int Guard(F f) {
    try {
        return f();
    } catch (...) {
        KOL_DEBUGERR("sample user function failed: out of memory");
        return -1;
    }
}

}  // namespace

extern "C" int _P9901_samp_in(void) { return Guard(Book); }
extern "C" int _P9901_samp_rev(void) { return Guard(Reverse); }
