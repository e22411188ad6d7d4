// The checks of a device request: the device, the card's medium, the account, the amount.
#include "comtxn.h"

#include "txnfun.h"

#include <cstring>
#include <string>

namespace comtxn {
namespace {

constexpr long kNoteDefault = 10000;  // one note of 100.00 in the minor unit

int CheckDev() {
    const std::string dev = Trimmed("sDevID");
    if (!Fits(dev, 8)) {
        KOL_DEBUGERR("ERROR:设备号为空或过长");
        return -1;
    }
    zevdb::Connection &db = zevdb::ProcessConnection();
    zevdb::Stmt st;
    char status[2] = "";
    int rc = db.Prepare(st, "SELECT STATUS FROM ATM_DEVICE WHERE DEV_ID = ?");
    if (rc == 0) rc = st.Bind(1, dev);
    if (rc == 0) rc = st.Fetch();
    if (rc == 0) rc = st.Get(1, status);
    if (rc != 0) {
        KOL_DEBUGERR("ERROR:设备表查询错误,sDevID=[%s],SQLCODE=[%d]", dev.c_str(), rc);
        return -1;
    }
    if (status[0] != '0') {
        KOL_DEBUGERR("ERROR:设备不在服务状态,sDevID=[%s],STATUS=[%s]", dev.c_str(), status);
        return -1;
    }
    return 0;
}

// "0" for a card whose BIN (its first 10 down to 6 digits) is one of the bank's, "1" for another.
int TransMedium() {
    const std::string acc = Field("sAccNo");
    if (acc.size() < 12 || acc.size() > 19 || !Digits(acc)) {
        KOL_DEBUGERR("ERROR:卡号不合法,无法确定介质");
        return -1;
    }
    zevdb::Connection &db = zevdb::ProcessConnection();
    zevdb::Stmt st;
    int rc = db.Prepare(st, "SELECT COUNT(*) FROM CARD_BIN WHERE BIN = ?");
    for (std::size_t len = 10; rc == 0 && len >= 6; --len) {
        int n = 0;
        rc = st.Bind(1, acc.substr(0, len));
        if (rc == 0) rc = st.Fetch();
        if (rc == 0) rc = st.Get(1, n);
        if (rc == 0 && n > 0) {
            Set("sTransMedium", "0");
            return 0;
        }
    }
    if (rc != 0) {
        KOL_DEBUGERR("ERROR:卡BIN表查询错误,SQLCODE=[%d]", rc);
        return -1;
    }
    Set("sTransMedium", "1");
    return 0;
}

int CheckTranAmt() {
    long amount = 0;
    if (Amount(Field("sTranAmt"), amount, true)) return 0;
    KOL_DEBUGERR("ERROR:交易金额不合法");
    Set("sZevRespCode", "P03");
    return -1;
}

// The amount of a cash-box request is a whole number of notes (sNoteUnit in the minor unit, or 100.00).
int CheckCash() {
    long amount = 0, note = kNoteDefault;
    const std::string unit = Field("sNoteUnit");
    if (!Amount(Field("sTranAmt"), amount, true) || (!unit.empty() && !Amount(unit, note, true)) ||
        amount % note != 0) {
        KOL_DEBUGERR("ERROR:钞箱金额不是整张钞票,面额[%ld]", note);
        return -1;
    }
    return 0;
}

}  // namespace
}  // namespace comtxn

extern "C" int _FunCheckDev(void) { return txnuser::Guard(comtxn::CheckDev); }
extern "C" int _FunTransMedium(void) { return txnuser::Guard(comtxn::TransMedium); }
extern "C" int _FunCheckAcc(char *acc) {
    if (acc == nullptr) return -1;
    const std::size_t n = strnlen(acc, 20);
    if (n < 12 || n > 19) return -1;
    for (std::size_t i = 0; i < n; ++i)
        if (acc[i] < '0' || acc[i] > '9') return -1;
    return 0;
}
extern "C" int _FunCheckTranAmt(void) { return txnuser::Guard(comtxn::CheckTranAmt); }
extern "C" int _pcommon_sorp_check_cash(void) { return txnuser::Guard(comtxn::CheckCash); }
