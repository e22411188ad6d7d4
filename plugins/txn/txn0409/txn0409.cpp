// Clearing the machine (040900), and the queries of the device's cash account that the cash-box
// transactions share.
#include "txnfun.h"

#include "cxx/txnuser.hpp"
#include "kolstr.h"

#include <cinttypes>
#include <cstdio>
#include <string>

using txnuser::Field;
using txnuser::Set;

// Entry points for the cash-box clearing steps and two lookups on the device's cash account. Both
// lookups build the unit and currency keys from sDevID and sCurrency and read the row through one
// shared query. One needs only the read to succeed, the other puts the balance in sTranAmt. Data
// enters and leaves through the named fields, and each entry point runs its work inside Guard.
#define TXN_TITLE "清机 "

namespace {

// A field's value trimmed at both ends, held as the statement's host variable of size bytes holds it.
std::string Trimmed(const std::string &value, std::size_t size) {
    // StrTrim works on the buffer in place and leaves the string's size unchanged, so the result
    // is rebuilt from c_str() to end at the new terminator.
    std::string buf = value;
    StrTrim(buf.data(), 'b');
    return txnuser::Bounded(std::string(buf.c_str()), size);
}

// The first nonzero rc skips the remaining calls and ends in P05, so callers only pass the -1 on.
int Balance(const char *fn, const std::string &unit, const std::string &ccy, long &balance) {
    zevdb::Connection &db = zevdb::ProcessConnection();
    zevdb::Stmt st;
    int rc = db.Prepare(st, "SELECT BALANCE FROM CASH_ACCOUNT WHERE UNIT_ID = ? AND CCY = ?");
    if (rc == 0) rc = st.Bind(1, unit);
    if (rc == 0) rc = st.Bind(2, ccy);
    if (rc == 0) rc = st.Fetch();
    if (rc == 0) rc = st.Get(1, balance);
    if (rc == 0) return 0;
    KOL_DEBUGERR("ERROR,现金账户表查询错误,sUntId=[%s],CCY=[%s],SQLCODE=[%d]!", unit.c_str(), ccy.c_str(), rc);
    Set("sZevRespCode", "P05");
    TXN_END(fn);
    return -1;
}

int CheckAmt() {
    const std::string unit = Trimmed(Field("sDevID"), 9);
    const std::string ccy = txnuser::Bounded(txnuser::CashCurrency(Field("sCurrency")), 4);
    long balance = 0;
    return Balance("_FunCheckAmt", unit, ccy, balance);
}

int GetAMt() {
    const std::string unit = Trimmed(Field("sDevID"), 9);
    const std::string ccy = txnuser::Bounded(txnuser::CashCurrency(Field("sCurrency")), 4);
    long balance = 0;
    if (Balance("_FunGetAMt", unit, ccy, balance) != 0) return -1;
    char text[32];
    // Zero-padded to at least 12 characters: 5000 becomes 000000005000. A minus sign takes one of
    // the 12 places.
    snprintf(text, sizeof text, "%012ld", balance);
    Set("sTranAmt", text);
    return 0;
}

}  // namespace

extern "C" int _FunCheckAmt(void) { return txnuser::Guard(CheckAmt); }
extern "C" int _FunGetAMt(void) { return txnuser::Guard(GetAMt); }
extern "C" int _p0409_sorp_in(void) {
    return txnuser::Guard([] { return txnuser::CashBoxRequest(TXN_TITLE, "_p0409_sorp_in", ZEV_FILE, true); });
}
extern "C" int _p0409_sorp_out(void) {
    return txnuser::Guard([] { return txnuser::CashBoxReply(TXN_TITLE, "_p0409_sorp_out", ZEV_FILE, "00"); });
}
