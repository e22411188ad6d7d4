// Class 80: the device did not get the answer of a transaction (its front server could not write it,
// its front worker was gone, it came to the front node after its time limit, the port's mailbox
// refused it). The node records it twice before it does anything else about the transaction:
//   - in the work log, a row of its own (state 15, step PROCSTEP_UNDELIVERED), which NodeStatus and
//     RecoveryWorker -o show;
//   - on the transaction's journal row in the business database (ANS_FLAG '1'), where the
//     reconciliation finds it: the row is found by the transaction's platform trace (ZEV_TRACE, the
//     serial as twelve digits), its date (ZEV_DATE, the local date of lBegintime, or of its time
//     limit when that falls on the next day) and its begin time (BEGIN_TIME, lBegintime), in either
//     journal table. A serial alone repeats (a front node's control block made anew starts serials
//     again, two front nodes given one id draw the same ones): the mark is made only on the one row
//     that is the transaction's by all three. A row without a begin time (made before the journal
//     kept one), or several rows of one trace, date and begin time, cannot be shown to be the
//     transaction's: nothing is marked and an error line asks for the row to be looked at by hand;
//     the work log's row stands as the record.
// Both are safe to make again (the row's key refuses a second one, the mark is a value), so a notice
// that comes twice, or again after its reader died, changes nothing that was done. The reversal
// follows as for a roll back: where the reversal mode allows it; with mode 0 the record stands alone.
#include "steptab.h"

#include "cxx/zevdb.hpp"
#include "kol.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

constexpr const char *kJournalTables[] = {"TRANREC_A", "TRANREC_B"};
constexpr zevdb::TableList kJournal{kJournalTables};

// The local date of t as the journal keeps it ("YYYYMMDD").
std::string Date(long t) {
    time_t tt = static_cast<time_t>(t);
    struct tm tm {};
    char out[16] = "";
    if (localtime_r(&tt, &tm) != nullptr) strftime(out, sizeof out, "%Y%m%d", &tm);
    return out;
}

zevdb::Connection &BusinessConnection() {
    static zevdb::Connection c;
    return c;
}

// The business database, opened when it is first needed, and again after a failure or when the
// settings it was opened with changed.
zevdb::Connection &Business(const char *name) {
    zevdb::Connection &c = BusinessConnection();
    static std::string opened_for;
    const char *home = getenv("ZEV_DIR");
    std::string now_for = std::string(home != nullptr ? home : "") + "|" + name;
    if (c.IsOpen() && opened_for != now_for) c.Close();
    opened_for = now_for;
    return c;
}

// What MarkJournal did besides a failure (a negative SQLCODE).
constexpr int kMarked = 0;
constexpr int kUnsure = 1;  // rows of its trace and date, none shown to be the transaction's alone
constexpr int kNoRow = 100;

// Runs sql on each journal table with trace, the two dates and the begin time bound in that order:
// an UPDATE adds the rows it changed to *rows, a SELECT COUNT(*) its count. 0 or the SQLCODE.
enum class Run { kChange, kCount };
int OnJournal(zevdb::Connection &db, Run run, zevdb::Sql sql, const char *trace, const std::string &first,
              const std::string &last, long began, long *rows) {
    for (const char *table : kJournalTables) {
        zevdb::Stmt st;
        int rc = db.PrepareFor(st, sql, kJournal, table);
        if (rc == 0) rc = st.Bind(1, trace);
        if (rc == 0) rc = st.Bind(2, first);
        if (rc == 0) rc = st.Bind(3, last);
        if (rc == 0) rc = st.Bind(4, began);
        long n = 0;
        if (run == Run::kCount) {
            if (rc == 0) rc = st.Fetch();
            if (rc == 0) rc = st.Get(1, n);
        } else {
            if (rc == 0) rc = st.Exec();
            if (rc == 0) n = st.Changes();
        }
        if (rc != 0 && rc != zevdb::kNotFound) return rc;
        *rows += n;
    }
    return 0;
}

// Marks the journal row of the transaction: kMarked, kNoRow (no row of it), kUnsure (logged), or the
// SQLCODE of a failure.
int MarkJournal(const MSGHEAD *h) {
    const char *name = getenv("BASESERVBUSI");
    if (name == nullptr || *name == '\0') return kNoRow;  // a node without a business database keeps no journal
    if (h->lBegintime <= 0) {
        KOL_DEBUGERR("交易[%d]应答未送达: 通知无交易开始时间[%ld], 无法确认其流水, 不标记, 请人工核对", h->lTrnid,
                     h->lBegintime);
        return kUnsure;
    }
    zevdb::Connection &db = Business(name);
    int rc = db.IsOpen() ? 0 : zevdb::OpenFromSettings(db, true);
    if (rc != 0) {
        KOL_DEBUGERR("交易[%d]应答未送达: 业务数据库[%s]打开失败[%d] %s", h->lTrnid, name, rc, db.LastError());
        return rc;
    }
    char trace[24];
    snprintf(trace, sizeof trace, "%012d", h->lTrnid);
    const long limit = h->iTrnOverTime > 0 ? h->iTrnOverTime : 0;
    const std::string first = Date(h->lBegintime), last = Date(h->lBegintime + limit);
    long marked = 0, undated = 0;
    rc = OnJournal(db, Run::kChange,
                   "UPDATE {table} SET ANS_FLAG = '1' WHERE ZEV_TRACE = ? AND ZEV_DATE IN (?, ?) AND BEGIN_TIME = ?",
                   trace, first, last, h->lBegintime, &marked);
    if (rc == 0 && marked == 0)
        rc = OnJournal(db, Run::kCount,
                       "SELECT COUNT(*) FROM {table} WHERE ZEV_TRACE = ? AND ZEV_DATE IN (?, ?) AND BEGIN_TIME = ?",
                       trace, first, last, 0, &undated);
    if (rc == 0 && marked > 1) {
        // Two transactions of one serial begun in the same second: neither row is known to be its.
        KOL_DEBUGERR("交易[%d]应答未送达: 流水号[%s]日期[%s]开始时间[%ld]的流水有[%ld]笔, 无法确认, 不标记, 请人工核对",
                     h->lTrnid, trace, first.c_str(), h->lBegintime, marked);
        db.Rollback();
        return kUnsure;
    }
    if (rc == 0) rc = db.Commit();
    if (rc != 0) {
        KOL_DEBUGERR("交易[%d]应答未送达: 流水标记失败 SQLCODE=[%d] %s", h->lTrnid, rc, db.LastError());
        db.Rollback();
        db.Close();  // opened anew for the next notice
        return rc;
    }
    if (marked == 1) return kMarked;
    if (undated == 0) return kNoRow;
    KOL_DEBUGERR("交易[%d]应答未送达: 流水号[%s]日期[%s]的流水无交易开始时间(早于本版本登记), 无法确认, 不标记, "
                 "请人工核对",
                 h->lTrnid, trace, first.c_str());
    return kUnsure;
}

}  // namespace

namespace worklog {

void CloseJournal() {
    zevdb::Connection &c = BusinessConnection();
    if (c.IsOpen()) c.Close();
}

int NoticeOf(int trnid, long begintime) { return DeliveredRecord(trnid, begintime).Noted(); }

void Delivered(const MSGHEAD *h) {
    KillPoint("rw-finished");
    DeliveredRecord(h->lTrnid, h->lBegintime).Note(MSGCLASS_FINISHED, h->iTrnOverTime);
    Finish(h);
}

int RecordUndelivered(const char *msg) {
    const MSGHEAD *h = Head(msg);
    DeliveredRecord record(h->lTrnid, h->lBegintime);
    if (record.Delivered()) return 2;
    TrnProcLog rec{};
    RecordFromMessage(msg, &rec);
    rec.Proc_step = PROCSTEP_UNDELIVERED;
    rec.iStoreState = STORE_UNDELIVERED;
    rec.Proc_status = 0;
    rec.iSaf_num = 0;
    TrnProcRow row;
    TransDbStruct(&rec, &row);
    procdb::Begin();
    int rc = steptab::InsertRow(row);
    if (rc != 0 && rc != -803) {
        KOL_DEBUGERR("交易[%d]应答未送达记录保存失败 SQLCODE[%d] %s", h->lTrnid, rc, procdb::LastError());
        return -1;
    }
    KillPoint("rw-undelivered-row");
    int marked = MarkJournal(h);
    record.Note(MSGCLASS_UNDELIVERED, h->iTrnOverTime);
    if (rc == 0)
        KOL_DEBUGERR("交易[%d]交易码[%.*s]的应答未送达设备(class 80, lCode[%ld]), 记录状态[%d]%s", h->lTrnid,
                     static_cast<int>(sizeof h->aTrncode), h->aTrncode, h->lCode, STORE_UNDELIVERED,
                     marked == kMarked   ? ", 流水已标记"
                     : marked == kNoRow  ? ", 无流水可标记"
                     : marked == kUnsure ? ", 流水无法确认, 未标记"
                                         : ", 流水未能标记");
    else
        KOL_DEBUG("交易[%d]的应答未送达已记录过", h->lTrnid);
    return rc == 0 ? 0 : 1;
}

}  // namespace worklog
