// Class 80: the device did not get the answer of a transaction (its front server could not write it,
// its front worker was gone, it came to the front node after its time limit, the port's mailbox
// refused it). The node records it twice before it does anything else about the transaction:
//   - in the work log, a row of its own (state 15, step PROCSTEP_UNDELIVERED), which NodeStatus and
//     RecoveryWorker -o show;
//   - on the transaction's journal row in the business database (ANS_FLAG '1'), where the
//     reconciliation finds it: the row is found by the transaction's platform trace (ZEV_TRACE, the
//     serial as twelve digits) and its date (ZEV_DATE, the local date of lBegintime, or of its time
//     limit when that falls on the next day), in either journal table.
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

// Marks the journal row of the transaction; 0 marked, 100 no row of it, or the SQLCODE of a failure.
int MarkJournal(const MSGHEAD *h) {
    const char *name = getenv("BASESERVBUSI");
    if (name == nullptr || *name == '\0') return 100;  // a node without a business database keeps no journal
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
    long marked = 0;
    for (const char *table : kJournalTables) {
        zevdb::Stmt st;
        rc = db.PrepareFor(st, "UPDATE {table} SET ANS_FLAG = '1' WHERE ZEV_TRACE = ? AND ZEV_DATE IN (?, ?)", kJournal,
                           table);
        if (rc == 0) rc = st.Bind(1, trace);
        if (rc == 0) rc = st.Bind(2, first);
        if (rc == 0) rc = st.Bind(3, last);
        if (rc == 0) rc = st.Exec();
        if (rc == 0) marked += st.Changes();
        if (rc != 0 && rc != zevdb::kNotFound) break;
        rc = 0;
    }
    if (rc == 0) rc = db.Commit();
    if (rc != 0) {
        KOL_DEBUGERR("交易[%d]应答未送达: 流水标记失败 SQLCODE=[%d] %s", h->lTrnid, rc, db.LastError());
        db.Rollback();
        db.Close();  // opened anew for the next notice
        return rc;
    }
    return marked > 0 ? 0 : 100;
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
                     marked == 0 ? ", 流水已标记" : (marked == 100 ? ", 无流水可标记" : ", 流水未能标记"));
    else
        KOL_DEBUG("交易[%d]的应答未送达已记录过", h->lTrnid);
    return rc == 0 ? 0 : 1;
}

}  // namespace worklog
