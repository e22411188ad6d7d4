// The user functions common to the device, core-host and card-network exchanges.
#include "txnfun.h"

#include "cxx/txnuser.hpp"

#include <string>

using txnuser::Failed;
using txnuser::Field;
using txnuser::Set;

// Shared steps that transaction-specific functions run around their own work, plus a duplicate
// check on the device's trace number. The request steps check or initialise fields, and the reply
// steps turn the host's or network's answer into the result fields. State passes between steps in
// the named fields, so a later step sees what an earlier one set.
#define TXN_TITLE "P公用处理"

namespace {

// The checks run in a fixed order and the first failure ends the step, so sZevRespCode names that
// check: P01, P24, P09 or P10.
int SorpIn() {
    TXN_START("_pcommon_sorp_in");
    if (Failed(_FunInitValue_TCR())) {
        Set("sZevRespCode", "P01");
        return -1;
    }
    if (Failed(_FunCheckDev())) {
        Set("sZevRespCode", "P24");
        return -1;
    }
    if (Failed(_FunTransMedium())) {
        Set("sZevRespCode", "P09");
        return -1;
    }
    // Read after _FunTransMedium, so a change that call makes to sAccNo is what gets checked. The
    // check receives a local copy, and writes through its pointer do not reach the field.
    std::string acc = Field("sAccNo");
    if (Failed(_FunCheckAcc(acc.data()))) {
        Set("sZevRespCode", "P10");
        return -1;
    }
    Set("sZevRespCode", "000");
    TXN_END("_pcommon_sorp_in");
    return 0;
}

int DaskOut() {
    TXN_START("_pcommon_dask_out");
    _FunFillFmlVar(const_cast<char *>("sFiller"), ' ', 'b', 40);
    TXN_END("_pcommon_dask_out");
    return 0;
}

// Callers set their own CS_ fields, such as CS_processing_code, after this returns, so the
// initialisation cannot overwrite them.
int CoreIn() {
    TXN_START("_pcommon_core_in");
    if (Failed(_FunInitValue_CORE())) return txnuser::Fail("P02");
    TXN_END("_pcommon_core_in");
    return 0;
}

// A declined answer still returns 0: the refusal travels in the fields, and the caller goes on to
// journal it.
int CoreOut() {
    TXN_START("_pcommon_core_out");
    Set("sDevTraceNum", Field("CS_systrc_audit_num"));
    std::string resp = Field("CS_resp_code");
    // Only the first two characters are compared. Code 00 is kept, while 51 or an empty code is
    // replaced by CS_addtnl_respcode.
    std::string code = resp.compare(0, 2, "00") == 0 ? resp : Field("CS_addtnl_respcode");
    Set("sHostRespCode", code);
    Set("sZevRespCode", code);
    Set("sTellerNum", txnuser::Slice(Field("CS_acq_instresvd"), 0, 6));
    // This needs exactly 00, unlike the prefix test above. The withdrawal sets sTranSta again when
    // it books.
    Set("sTranSta", resp == "00" ? "0" : "1");
    TXN_END("_pcommon_core_out");
    return 0;
}

int CupsIn() {
    TXN_START("_pcommon_cups_in");
    if (Failed(_FunInitValue_YL())) return txnuser::Fail("P02");
    TXN_END("_pcommon_cups_in");
    return 0;
}

// The network's code is passed on unchanged and sTranSta is left to the caller.
int CupsOut() {
    TXN_START("_pcommon_cups_out");
    Set("sDevTraceNum", Field("CS_systrc_audit_num"));
    std::string resp = Field("CS_resp_code");
    Set("sHostRespCode", resp);
    Set("sZevRespCode", resp);
    TXN_END("_pcommon_cups_out");
    return 0;
}

// Whether the device's trace number is recorded already in the current journal table.
int CheckClientTranrec() {
    // The date appears only in the log lines; the query matches on trace number, time and device.
    const std::string date = txnuser::Slice(Field("sDevDate"), 0, 8);
    const std::string time = txnuser::Slice(Field("sDevTime"), 0, 6);
    const std::string trace = txnuser::Slice(Field("sDevTraceNum"), 0, 12);
    const std::string dev = txnuser::Slice(Field("sDevID"), 0, 8);
    zevdb::Connection &db = zevdb::ProcessConnection();
    std::string table;
    zevdb::Stmt st;
    int count = 0;
    int rc = txnuser::CurrentJournal(db, table);
    // The table name must be resolved first, because it completes the statement's {table}
    // placeholder.
    if (rc == 0)
        rc = db.PrepareFor(st, "SELECT COUNT(*) FROM {table} WHERE DEV_TRACE = ? AND DEV_TIME = ? AND DEV_ID = ?",
                           txnuser::kJournal, table);
    if (rc == 0) rc = st.Bind(1, trace);
    if (rc == 0) rc = st.Bind(2, time);
    if (rc == 0) rc = st.Bind(3, dev);
    if (rc == 0) rc = st.Fetch();
    if (rc == 0) rc = st.Get(1, count);
    // A failed query gives -1 just as a duplicate does, so an unanswered check never passes. No
    // response code is set here.
    if (rc != 0) {
        KOL_DEBUGERR("ERROR:设备流水校验失败:sDevID=[%s],sDevDate=[%s],sDevTime=[%s],sDevTraceNum=[%s],SQLCODE=[%d]",
                     dev.c_str(), date.c_str(), time.c_str(), trace.c_str(), rc);
        return -1;
    }
    if (count != 0) {
        KOL_DEBUGERR("ERROR:当天设备流水号已存在:sDevID=[%s],sDevDate=[%s],sDevTime=[%s],sDevTraceNum=[%s]",
                     dev.c_str(), date.c_str(), time.c_str(), trace.c_str());
        return -1;
    }
    if (igLogLevel > 1)
        KOL_DEBUG("SHOW:当天设备流水号校验完成:sDevID=[%s],sDevDate=[%s],sDevTime=[%s],sDevTraceNum=[%s]", dev.c_str(),
                  date.c_str(), time.c_str(), trace.c_str());
    return 0;
}

}  // namespace

extern "C" int _pcommon_sorp_in(void) { return txnuser::Guard(SorpIn); }
extern "C" int _pcommon_dask_out(void) { return txnuser::Guard(DaskOut); }
extern "C" int _pcommon_core_in(void) { return txnuser::Guard(CoreIn); }
extern "C" int _pcommon_core_out(void) { return txnuser::Guard(CoreOut); }
extern "C" int _pcommon_cups_in(void) { return txnuser::Guard(CupsIn); }
extern "C" int _pcommon_cups_out(void) { return txnuser::Guard(CupsOut); }
extern "C" int _FunCheckClientTranrec(void) { return txnuser::Guard(CheckClientTranrec); }
