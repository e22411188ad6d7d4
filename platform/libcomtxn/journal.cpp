// The journal of the device transactions: the current table, its rows, their updates.
#include "comtxn.h"

#include "txnfun.h"
#include "zev30.h"

#include <ctime>
#include <initializer_list>
#include <string>
#include <utility>

namespace comtxn {
namespace {

#define JOURNAL_COLUMNS                                                                                       \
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

// The journal table for the transaction: the one the control row names. The user functions never
// change the control row; JournalRotate does, also while a transaction runs: its later steps keep to
// the table chosen here (sTranrecTab), where its row stays until the rotation after the next.
int CutTranrec() {
    zevdb::Connection &db = zevdb::ProcessConnection();
    std::string table;
    int rc = txnuser::CurrentJournal(db, table);
    if (rc != 0) {
        KOL_DEBUGERR("ERROR:取当前流水表错误,SQLCODE=[%d] %s", rc, db.LastError());
        return -1;
    }
    Set("sTranrecTab", table);
    return 0;
}

// The claim of a request's key for the unit of work that records it (Connection::ClaimKey).
std::string Claim(const DeviceKey &key) {
    std::string claim = "journal";
    for (const std::string *part : {&key.dev, &key.date, &key.trace, &key.code}) {
        claim += '\0';
        claim += *part;
    }
    return claim;
}

// The row of a request's key in the journal, as its unit of work found it.
struct JournalRow {
    std::string table, date, time, trace, status;  // the table; ZEV_DATE, ZEV_TIME, ZEV_TRACE, TRAN_STA
    long began = 0;                                // BEGIN_TIME
};

// The journal's row of the key in any of its tables (the current one, the period before or the
// history): 0 with the row, 100 when there is none, or the SQLCODE. A second row of one key in another
// table than the first would stop the rotation that archives it (the history's key refuses it), so the
// whole journal refuses it here. Each table's key refuses only what is in that table: two copies of one
// request whose first steps fell on either side of a rotation write different tables. So the unit of
// work claims the key before it reads: a copy recording at the same time, on any node, waits for this
// unit to end and then reads its row. One statement for every request, recorded or not: the columns
// it reads tell a step run again (OwnRow) without another round trip.
int Recorded(zevdb::Connection &db, const DeviceKey &key, JournalRow &row) {
#define ROW_OF(table)                                                                     \
    "SELECT '" table "', ZEV_DATE, ZEV_TIME, ZEV_TRACE, TRAN_STA, BEGIN_TIME FROM " table \
    " WHERE DEV_ID = ? AND DEV_DATE = ? AND DEV_TRACE = ? AND TRN_CODE = ?"
    zevdb::Stmt st;
    int rc = db.Prepare(st, ROW_OF("TRANREC_A") " UNION ALL " ROW_OF("TRANREC_B") " UNION ALL " ROW_OF("TRANREC_HISTROY"));
#undef ROW_OF
    int at = 1;
    for (int table = 0; table < 3; ++table) rc = BindTexts(st, at, {&key.dev, &key.date, &key.trace, &key.code}, rc);
    if (rc == 0) rc = st.Fetch();
    int col = 1;
    for (std::string *v : {&row.table, &row.date, &row.time, &row.trace, &row.status})
        if (rc == 0) rc = st.Get(col++, *v);
    if (rc == 0) rc = st.Get(col, row.began);
    return rc;
}

// The second the transaction of the message began (lBegintime, stamped by its front server).
long BeganAt() { return reinterpret_cast<const MSGHEAD *>(pgCommArea)->lBegintime; }

// The local date ("YYYYMMDD") the transaction of the message began (lBegintime); "" without one.
std::string BeganOn() {
    const long t = BeganAt();
    if (t <= 0) return "";
    const time_t tt = static_cast<time_t>(t);
    struct tm tm {};
    char out[16] = "";
    if (localtime_r(&tt, &tm) != nullptr) strftime(out, sizeof out, "%Y%m%d", &tm);
    return out;
}

// Whether the journal's row of the key is the one this transaction recorded itself: the step that
// records it runs again when its flow engine died after the step's unit of work committed and before
// its answer went (the mailbox layer gives the step to the next engine). The row carries the
// transaction's platform trace number (ZEV_TRACE, the serial lTrnid), its begin time (BEGIN_TIME,
// lBegintime: the step run again carries the head of its first run) and its date: the date the
// message carries, or the date the transaction began (a step that reads the clock itself, run again
// after midnight, carries the new day). Another transaction under the same key, a copy of the
// device's request, has a trace number or a begin time of its own: a serial alone is not enough, as
// serials repeat (a front node's control block made anew starts them again, two front nodes given
// one id draw the same ones). A row without a begin time (made before the journal kept one) and a
// row of the history belong to no running transaction.
bool OwnRow(const JournalRow &row, const std::string &zev_date, const std::string &zev_trace) {
    if (zev_trace.empty() || row.trace != zev_trace || row.table == "TRANREC_HISTROY") return false;
    if (row.began <= 0 || row.began != BeganAt()) return false;
    return row.date == zev_date || row.date == BeganOn();
}

// The value of a field for a column of max characters; empty allowed. False when too long.
bool Column(const char *fn, const char *name, std::size_t max, std::string &value, const char *empty = "") {
    value = Field(name);
    if (value.empty()) value = empty;
    if (value.size() <= max) return true;
    KOL_DEBUGERR("%s: 字段[%s]长度[%zu]超过[%zu]", fn, name, value.size(), max);
    return false;
}

// The request's journal row, with the transaction's begin time: 0 recorded; 1 recorded before by this
// transaction (its step run again, OwnRow), the message holding what that run recorded; -1 for a key
// another transaction holds (a copy of the device's request, answered P06 by the caller) and for a
// failure.
int InsertTran() {
    const char *fn = "_FunInsertTran";
    DeviceKey key;
    if (!KeyOf(fn, key)) return -1;
    std::string dev_time, zev_date, zev_time, zev_trace, acc, ccy, teller, sta, resp;
    long amount = 0;
    const std::string amt = Field("sTranAmt");
    if (!amt.empty() && !Amount(amt, amount, false)) {
        KOL_DEBUGERR("%s: 交易金额不合法", fn);
        return -1;
    }
    if (!Column(fn, "sDevTime", 6, dev_time) || !Column(fn, "sZevDate", 8, zev_date) ||
        !Column(fn, "sZevTime", 6, zev_time) || !Column(fn, "sZevTraceNum", 12, zev_trace) ||
        !Column(fn, "sAccNo", 19, acc) || !Column(fn, "sCurrency", 3, ccy) || !Column(fn, "sTellerNum", 6, teller) ||
        !Column(fn, "sTranSta", 1, sta, "9") || !Column(fn, "sZevRespCode", 8, resp))
        return -1;
    zevdb::Connection &db = zevdb::ProcessConnection();
    JournalRow row;
    int rc = db.ClaimKey(Claim(key));
    if (rc == 0) rc = Recorded(db, key, row);
    if (rc == 0 && OwnRow(row, zev_date, zev_trace)) {
        // The step run again: it goes on with what its first run recorded, the table and the platform
        // date and time it took from the control row and the clock, and the row's status. A field
        // that holds its value already stays where it is (a field set moves to the end of the body).
        const std::pair<const char *, const std::string *> recorded[] = {
            {"sTranrecTab", &row.table}, {"sZevDate", &row.date}, {"sZevTime", &row.time}, {"sTranSta", &row.status}};
        for (const auto &[name, value] : recorded)
            if (Field(name) != *value) Set(name, *value);
        KOL_DEBUGERR("流水已由本交易登记,步骤重新执行,按原登记继续:sDevID=[%s],sDevTraceNum=[%s],TRN_CODE=[%s],"
                     "ZEV_DATE=[%s],ZEV_TRACE=[%s],表[%s]",
                     key.dev.c_str(), key.trace.c_str(), key.code.c_str(), row.date.c_str(), row.trace.c_str(),
                     row.table.c_str());
        return 1;
    }
    rc = rc == 0 ? zevdb::kDuplicateKey : rc == zevdb::kNotFound ? 0 : rc;
    zevdb::Stmt st;
    if (rc == 0)
        rc = PrepareJournal(db, st,
                            "INSERT INTO {table} (" JOURNAL_COLUMNS
                            ", BEGIN_TIME) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ' ', ?, '', '', '', '', ?)");
    int at = 1;
    rc = BindTexts(
        st, at, {&key.dev, &key.date, &key.trace, &key.code, &dev_time, &zev_date, &zev_time, &zev_trace, &acc, &ccy},
        rc);
    if (rc == 0) rc = st.Bind(at++, amount);
    rc = BindTexts(st, at, {&teller, &sta, &resp}, rc);
    if (rc == 0) rc = st.Bind(at++, BeganAt());
    if (rc == 0) rc = st.Exec();
    if (rc == zevdb::kDuplicateKey) {
        KOL_DEBUGERR("ERROR:重复的设备交易:sDevID=[%s],sDevDate=[%s],sDevTraceNum=[%s],TRN_CODE=[%s]", key.dev.c_str(),
                     key.date.c_str(), key.trace.c_str(), key.code.c_str());
        return -1;
    }
    if (rc != 0) {
        KOL_DEBUGERR("ERROR:登记流水失败,SQLCODE=[%d] %s", rc, db.LastError());
        return -1;
    }
    return 0;
}

// The journal row records what the step did (an approval and its booking, or a booking that failed):
// a step whose record cannot be made must not stand without it. So a failed update fails the unit of
// work it runs in (the step then fails as a whole, its booking rolled back with it), and an update
// that changes no row, or more than the transaction's one, is a failure.
int UpdateFailed(zevdb::Connection &db, int rc, const std::string &why) {
    db.FailUnit(rc < 0 ? rc : zevdb::kSystemError, "_FunUpdateTran: " + why);
    return -1;
}

int UpdateTran() {
    const char *fn = "_FunUpdateTran";
    zevdb::Connection &db = zevdb::ProcessConnection();
    DeviceKey key;
    if (!KeyOf(fn, key)) return UpdateFailed(db, 0, "the request's key is incomplete");
    std::string sta, flag, resp, host_resp, host_date, host_trace, bal, teller;
    if (!Column(fn, "sTranSta", 1, sta, "9") || !Column(fn, "sAccCompFlag", 1, flag, " ") ||
        !Column(fn, "sZevRespCode", 8, resp) || !Column(fn, "sHostRespCode", 8, host_resp) ||
        !Column(fn, "sHostdate", 8, host_date) || !Column(fn, "sHosttracenum", 12, host_trace) ||
        !Column(fn, "sAvailBal", 16, bal) || !Column(fn, "sTellerNum", 6, teller))
        return UpdateFailed(db, 0, "a field does not fit its column");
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
        KOL_DEBUGERR("ERROR:更新流水失败,sDevID=[%s],sDevTraceNum=[%s],SQLCODE=[%d] %s", key.dev.c_str(),
                     key.trace.c_str(), rc, rc == zevdb::kNotFound ? "no journal row of the request" : db.LastError());
        return UpdateFailed(db, rc, "the journal row was not updated");
    }
    if (st.Changes() != 1) {
        KOL_DEBUGERR("ERROR:更新流水失败,sDevID=[%s],sDevTraceNum=[%s],更新了[%ld]行", key.dev.c_str(),
                     key.trace.c_str(), st.Changes());
        return UpdateFailed(db, 0, "the update changed more than the request's row");
    }
    return 0;
}

}  // namespace
}  // namespace comtxn

extern "C" int _FunCutTranrec(void) { return txnuser::Guard(comtxn::CutTranrec); }
extern "C" int _FunInsertTran(void) { return txnuser::Guard(comtxn::InsertTran); }
extern "C" int _FunUpdateTran(void) { return txnuser::Guard(comtxn::UpdateTran); }
