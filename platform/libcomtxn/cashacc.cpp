// Bookings on a device's cash account. Each booking writes its CASH_BOOKING row first: the row's key
// (device, date, trace number, transaction code) makes a booking asked for again by the transaction
// that made it (its platform date and trace number and its begin time, kept in the row) a success that
// books nothing, also when it comes at once from another node (its insert waits for the first one's
// unit of work and then finds the duplicate); another transaction under the same key (a copy of the
// device's request, also one whose serial repeats the first one's) is refused, never counted as
// booked. The balance is changed before it is read: the change holds the account's row until the unit
// of work ends, so two bookings on one account, on any node, follow each other, and each booking's
// BAL_AFTER is the balance its own change left.
#include "comtxn.h"

#include "txnfun.h"
#include "zevplat.h"

#include <cstring>
#include <initializer_list>
#include <string>

namespace comtxn {
namespace {

// The transaction asking for a booking: its platform date and trace number, and the second it began
// (lBegintime: a trace number alone repeats, when a front node's serials start again).
struct Transaction {
    std::string date, trace;
    long began = 0;
};

// The booking of key stands already: this transaction's own, the same booking (0), or another
// transaction's or a different booking under the same key (-1). A transaction without a platform
// trace or a begin time (or a booking kept without them) cannot be shown to be the same.
int BookedBefore(zevdb::Connection &db, const DeviceKey &key, const Transaction &trn, const std::string &kind,
                 const std::string &ccy, long amount) {
    zevdb::Stmt st;
    std::string k, c, date, trace;
    long a = 0, began = 0;
    int rc = db.Prepare(st,
                        "SELECT KIND, CCY, AMOUNT, ZEV_DATE, ZEV_TRACE, BEGIN_TIME FROM CASH_BOOKING WHERE "
                        "UNIT_ID = ? AND DEV_DATE = ? AND DEV_TRACE = ? AND TRN_CODE = ?");
    int at = 1;
    rc = BindTexts(st, at, {&key.dev, &key.date, &key.trace, &key.code}, rc);
    if (rc == 0) rc = st.Fetch();
    if (rc == 0) rc = st.Get(1, k);
    if (rc == 0) rc = st.Get(2, c);
    if (rc == 0) rc = st.Get(3, a);
    if (rc == 0) rc = st.Get(4, date);
    if (rc == 0) rc = st.Get(5, trace);
    if (rc == 0) rc = st.Get(6, began);
    const bool same_booking = rc == 0 && k == kind && c == ccy && a == amount;
    if (same_booking && !trn.trace.empty() && trn.began > 0 && date == trn.date && trace == trn.trace &&
        began == trn.began) {
        KOL_DEBUGERR("现金账户已记账,不再重复记账:UNIT_ID=[%s],sDevTraceNum=[%s],TRN_CODE=[%s]", key.dev.c_str(),
                     key.trace.c_str(), key.code.c_str());
        return 0;
    }
    if (same_booking) {
        KOL_DEBUGERR("ERROR:同一设备流水已由另一笔交易记账:UNIT_ID=[%s],sDevTraceNum=[%s],TRN_CODE=[%s],"
                     "记账交易[%s %s %ld],本交易[%s %s %ld]",
                     key.dev.c_str(), key.trace.c_str(), key.code.c_str(), date.c_str(), trace.c_str(), began,
                     trn.date.c_str(), trn.trace.c_str(), trn.began);
        return -1;
    }
    KOL_DEBUGERR("ERROR:同一设备流水已有不同的现金账户记账:UNIT_ID=[%s],sDevTraceNum=[%s],SQLCODE=[%d]",
                 key.dev.c_str(), key.trace.c_str(), rc);
    return -1;
}

// Removes the booking row of key: 0 or the SQLCODE.
int Unbook(zevdb::Connection &db, const DeviceKey &key) {
    zevdb::Stmt del;
    int rc = db.Prepare(del,
                        "DELETE FROM CASH_BOOKING WHERE UNIT_ID = ? AND DEV_DATE = ? AND DEV_TRACE = ? AND TRN_CODE = ?");
    int at = 1;
    rc = BindTexts(del, at, {&key.dev, &key.date, &key.trace, &key.code}, rc);
    if (rc == 0) rc = del.Exec();
    if (rc != 0)
        KOL_DEBUGERR("ERROR:撤销现金账户记账记录失败,UNIT_ID=[%s],SQLCODE=[%d] %s", key.dev.c_str(), rc,
                     db.LastError());
    return rc;
}

// Changes the account's balance by delta: 0 or the SQLCODE (100: no such account).
int ChangeBalance(zevdb::Connection &db, const DeviceKey &key, const std::string &ccy, long delta) {
    zevdb::Stmt upd;
    int rc = db.Prepare(upd, "UPDATE CASH_ACCOUNT SET BALANCE = BALANCE + ? WHERE UNIT_ID = ? AND CCY = ?");
    if (rc == 0) rc = upd.Bind(1, delta);
    if (rc == 0) rc = upd.Bind(2, key.dev);
    if (rc == 0) rc = upd.Bind(3, ccy);
    return rc == 0 ? upd.Exec() : rc;
}

// Takes back a booking that failed after its row was written: the row goes, and the balance change
// when it was made, so that the unit of work goes on as if nothing was booked. A unit of work the
// failure ended (a lock time-out, a lost connection) has nothing left to take back; one whose booking
// cannot be taken back is failed, so that it never commits half a booking.
void TakeBack(zevdb::Connection &db, const DeviceKey &key, const std::string &ccy, long delta, bool changed) {
    if (!db.InWork()) return;
    int rc = changed ? ChangeBalance(db, key, ccy, -delta) : 0;
    if (rc == 0) rc = Unbook(db, key);
    if (rc != 0) db.FailUnit(rc < 0 ? rc : zevdb::kSystemError, "_FunUpdCashAcc: a failed booking could not be taken back");
}

int UpdCashAcc(const char *kind_arg, const char *unit_arg) {
    const char *fn = "_FunUpdCashAcc";
    const std::string kind = kind_arg != nullptr ? std::string(kind_arg, strnlen(kind_arg, 3)) : "";
    const std::string unit = unit_arg != nullptr ? std::string(unit_arg, strnlen(unit_arg, 3)) : "";
    if ((kind != "00" && kind != "01") || unit != "00") {
        KOL_DEBUGERR("%s: 不支持的记账类型[%s][%s]", fn, kind.c_str(), unit.c_str());
        return -1;
    }
    DeviceKey key;
    if (!KeyOf(fn, key)) return -1;
    const std::string ccy = txnuser::CashCurrency(Field("sCurrency"));  // the account the balance check read
    long amount = 0;
    if (!Fits(ccy, 3) || !Amount(Field("sTranAmt"), amount, true)) {
        KOL_DEBUGERR("%s: 币种或金额不合法,sDevID=[%s]", fn, key.dev.c_str());
        return -1;
    }
    const Transaction trn{Field("sZevDate"), Field("sZevTraceNum"),
                          reinterpret_cast<const MSGHEAD *>(pgCommArea)->lBegintime};
    if (trn.date.size() > 8 || trn.trace.size() > 12) {
        KOL_DEBUGERR("%s: 平台日期或平台流水号超长,sDevID=[%s]", fn, key.dev.c_str());
        return -1;
    }
    const long delta = kind == "00" ? -amount : amount;
    char now[15] = "";
    kolChgDateTime(ZevClockNow(), now);

    zevdb::Connection &db = zevdb::ProcessConnection();
    zevdb::Stmt ins, after;
    int rc = db.Prepare(ins,
                        "INSERT INTO CASH_BOOKING (UNIT_ID, DEV_DATE, DEV_TRACE, TRN_CODE, CCY, KIND, AMOUNT, "
                        "BAL_AFTER, BOOKED_AT, ZEV_DATE, ZEV_TRACE, BEGIN_TIME) "
                        "VALUES (?, ?, ?, ?, ?, ?, ?, 0, ?, ?, ?, ?)");
    int at = 1;
    rc = BindTexts(ins, at, {&key.dev, &key.date, &key.trace, &key.code, &ccy, &kind}, rc);
    if (rc == 0) rc = ins.Bind(at++, amount);
    if (rc == 0) rc = ins.Bind(at++, now);
    rc = BindTexts(ins, at, {&trn.date, &trn.trace}, rc);
    if (rc == 0) rc = ins.Bind(at++, trn.began);
    if (rc == 0) rc = ins.Exec();
    if (rc == zevdb::kDuplicateKey) return BookedBefore(db, key, trn, kind, ccy, amount);
    if (rc == zevdb::kForeignKey) {
        KOL_DEBUGERR("ERROR:现金账户不存在,UNIT_ID=[%s],CCY=[%s]", key.dev.c_str(), ccy.c_str());
        return -1;
    }
    const bool booked = rc == 0;
    // The balance first, then BAL_AFTER from the balance as this change left it.
    if (rc == 0) rc = ChangeBalance(db, key, ccy, delta);
    const bool changed = booked && rc == 0;
    if (rc == 0)
        rc = db.Prepare(after,
                        "UPDATE CASH_BOOKING SET BAL_AFTER = (SELECT BALANCE FROM CASH_ACCOUNT WHERE UNIT_ID = ? "
                        "AND CCY = ?) WHERE UNIT_ID = ? AND DEV_DATE = ? AND DEV_TRACE = ? AND TRN_CODE = ?");
    at = 1;
    rc = BindTexts(after, at, {&key.dev, &ccy, &key.dev, &key.date, &key.trace, &key.code}, rc);
    if (rc == 0) rc = after.Exec();
    if (rc != 0) {
        KOL_DEBUGERR("ERROR:现金账户记账失败,UNIT_ID=[%s],CCY=[%s],SQLCODE=[%d] %s", key.dev.c_str(), ccy.c_str(), rc,
                     db.LastError());
        if (booked) TakeBack(db, key, ccy, delta, changed);  // so that a retry books
        return -1;
    }
    return 0;
}

}  // namespace
}  // namespace comtxn

extern "C" int _FunUpdCashAcc(char *kind, char *unit) {
    return txnuser::Guard([&] { return comtxn::UpdCashAcc(kind, unit); });
}
