// The journal of the device transactions: the day's table, its rows, their updates.
#include "comtxn.h"

#include "txnfun.h"

#include <initializer_list>
#include <string>

namespace comtxn {
namespace {

#define JOURNAL_COLUMNS                                                                                   \
    "DEV_ID, DEV_DATE, DEV_TRACE, TRN_CODE, DEV_TIME, ZEV_DATE, ZEV_TIME, ZEV_TRACE, ACC_NO, CCY, TRAN_AMT, " \
    "TELLER, TRAN_STA, ACC_COMP_FLAG, ZEV_RESP, HOST_RESP, HOST_DATE, HOST_TRACE, AVAIL_BAL"

// The table the transaction works on: the one _FunCutTranrec chose (sTranrecTab), or the current one.
int TableOf(zevdb::Connection &db, std::string &table) {
    table = Field("sTranrecTab");
    for (const char *t : txnuser::kJournalTables)
        if (table == t) return 0;
    return txnuser::CurrentJournal(db, table);
}

// Prepares sql on the transaction's journal table.
int PrepareJournal(zevdb::Connection &db, zevdb::Stmt &st, zevdb::Sql sql) {
    std::string table;
    int rc = TableOf(db, table);
    return rc == 0 ? db.PrepareFor(st, sql, txnuser::kJournal, table) : rc;
}

const char *Other(const std::string &table) {
    return table == txnuser::kJournalTables[0] ? txnuser::kJournalTables[1] : txnuser::kJournalTables[0];
}

// A new day takes the other table: its rows (two days old) move to history first. The control row is
// changed first, on its old day only, so that of two engines cutting at once one moves the rows.
int CutTranrec() {
    zevdb::Connection &db = zevdb::ProcessConnection();
    std::string today, now, table;
    Today(today, now);
    zevdb::Stmt st;
    char day[9] = "";
    int rc = db.Prepare(st, "SELECT CUR_TABLE, CUR_DATE FROM TRANREC_CTL WHERE CTL_ID = 1");
    if (rc == 0) rc = st.Fetch();
    if (rc == 0) rc = st.Get(1, table);
    if (rc == 0) rc = st.Get(2, day);
    st = zevdb::Stmt();
    if (rc == 0 && today > day) {
        const std::string next = Other(table);
        zevdb::Stmt up;
        rc = db.Prepare(up, "UPDATE TRANREC_CTL SET CUR_TABLE = ?, CUR_DATE = ? WHERE CTL_ID = 1 AND CUR_DATE = ?");
        if (rc == 0) rc = up.Bind(1, next);
        if (rc == 0) rc = up.Bind(2, today);
        if (rc == 0) rc = up.Bind(3, day);
        if (rc == 0) rc = up.Exec();
        if (rc == zevdb::kNotFound) {
            rc = txnuser::CurrentJournal(db, table);  // another engine cut first
        } else if (rc == 0) {
            zevdb::Stmt move, clear;
            rc = db.PrepareFor(move,
                               "INSERT INTO TRANREC_HIS (MOVED_DATE, " JOURNAL_COLUMNS ") SELECT ?, " JOURNAL_COLUMNS
                               " FROM {table}",
                               txnuser::kJournal, next);
            if (rc == 0) rc = move.Bind(1, today);
            if (rc == 0) rc = move.Exec();
            if (rc == zevdb::kNotFound) rc = 0;
            if (rc == 0) rc = db.PrepareFor(clear, "DELETE FROM {table}", txnuser::kJournal, next);
            if (rc == 0) rc = clear.Exec();
            if (rc == zevdb::kNotFound) rc = 0;
            table = next;
        }
    }
    if (rc != 0) {
        kolDebugerr("ERROR:切换流水表失败,SQLCODE=[%d] %s [%s:%d]", rc, db.LastError(), ZEV_FILE, __LINE__);
        return -1;
    }
    Set("sTranrecTab", table);
    return 0;
}

// The value of a field for a column of max characters; empty allowed. False when too long.
bool Column(const char *fn, const char *name, std::size_t max, std::string &value, const char *empty = "") {
    value = Field(name);
    if (value.empty()) value = empty;
    if (value.size() <= max) return true;
    kolDebugerr("%s: 字段[%s]长度[%zu]超过[%zu] [%s:%d]", fn, name, value.size(), max, ZEV_FILE, __LINE__);
    return false;
}

int InsertTran() {
    const char *fn = "_FunInsertTran";
    DeviceKey key;
    if (!KeyOf(fn, key)) return -1;
    std::string dev_time, zev_date, zev_time, zev_trace, acc, ccy, teller, sta, resp;
    long amount = 0;
    const std::string amt = Field("sTranAmt");
    if (!amt.empty() && !Amount(amt, amount, false)) {
        kolDebugerr("%s: 交易金额不合法 [%s:%d]", fn, ZEV_FILE, __LINE__);
        return -1;
    }
    if (!Column(fn, "sDevTime", 6, dev_time) || !Column(fn, "sZevDate", 8, zev_date) ||
        !Column(fn, "sZevTime", 6, zev_time) || !Column(fn, "sZevTraceNum", 12, zev_trace) ||
        !Column(fn, "sAccNo", 19, acc) || !Column(fn, "sCurrency", 3, ccy) || !Column(fn, "sTellerNum", 6, teller) ||
        !Column(fn, "sTranSta", 1, sta, "9") || !Column(fn, "sZevRespCode", 8, resp))
        return -1;
    zevdb::Connection &db = zevdb::ProcessConnection();
    zevdb::Stmt st;
    int rc = PrepareJournal(db, st,
                            "INSERT INTO {table} (" JOURNAL_COLUMNS
                            ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ' ', ?, '', '', '', '')");
    int at = 1;
    rc = BindTexts(st, at,
                   {&key.dev, &key.date, &key.trace, &key.code, &dev_time, &zev_date, &zev_time, &zev_trace, &acc, &ccy},
                   rc);
    if (rc == 0) rc = st.Bind(at++, amount);
    rc = BindTexts(st, at, {&teller, &sta, &resp}, rc);
    if (rc == 0) rc = st.Exec();
    if (rc == zevdb::kDuplicateKey) {
        kolDebugerr("ERROR:重复的设备交易:sDevID=[%s],sDevDate=[%s],sDevTraceNum=[%s],TRN_CODE=[%s] [%s:%d]",
                    key.dev.c_str(), key.date.c_str(), key.trace.c_str(), key.code.c_str(), ZEV_FILE, __LINE__);
        return -1;
    }
    if (rc != 0) {
        kolDebugerr("ERROR:登记流水失败,SQLCODE=[%d] %s [%s:%d]", rc, db.LastError(), ZEV_FILE, __LINE__);
        return -1;
    }
    return 0;
}

int UpdateTran() {
    const char *fn = "_FunUpdateTran";
    DeviceKey key;
    if (!KeyOf(fn, key)) return -1;
    std::string sta, flag, resp, host_resp, host_date, host_trace, bal, teller;
    if (!Column(fn, "sTranSta", 1, sta, "9") || !Column(fn, "sAccCompFlag", 1, flag, " ") ||
        !Column(fn, "sZevRespCode", 8, resp) || !Column(fn, "sHostRespCode", 8, host_resp) ||
        !Column(fn, "sHostdate", 8, host_date) || !Column(fn, "sHosttracenum", 12, host_trace) ||
        !Column(fn, "sAvailBal", 16, bal) || !Column(fn, "sTellerNum", 6, teller))
        return -1;
    zevdb::Connection &db = zevdb::ProcessConnection();
    zevdb::Stmt st;
    int rc = PrepareJournal(db, st,
                            "UPDATE {table} SET TRAN_STA = ?, ACC_COMP_FLAG = ?, ZEV_RESP = ?, HOST_RESP = ?, "
                            "HOST_DATE = ?, HOST_TRACE = ?, AVAIL_BAL = ?, TELLER = ? "
                            "WHERE DEV_ID = ? AND DEV_DATE = ? AND DEV_TRACE = ? AND TRN_CODE = ?");
    int at = 1;
    rc = BindTexts(st, at,
                   {&sta, &flag, &resp, &host_resp, &host_date, &host_trace, &bal, &teller, &key.dev, &key.date,
                    &key.trace, &key.code},
                   rc);
    if (rc == 0) rc = st.Exec();
    if (rc != 0) {
        kolDebugerr("ERROR:更新流水失败,sDevID=[%s],sDevTraceNum=[%s],SQLCODE=[%d] %s [%s:%d]", key.dev.c_str(),
                    key.trace.c_str(), rc, db.LastError(), ZEV_FILE, __LINE__);
        return -1;
    }
    return 0;
}

}  // namespace
}  // namespace comtxn

extern "C" int _FunCutTranrec(void) { return txnuser::Guard(comtxn::CutTranrec); }
extern "C" int _FunInsertTran(void) { return txnuser::Guard(comtxn::InsertTran); }
extern "C" int _FunUpdateTran(void) { return txnuser::Guard(comtxn::UpdateTran); }
