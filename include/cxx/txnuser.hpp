// txnuser.hpp - what every transaction user-function library does the same way: fields of the
// message, bounded slices, banner lines. Header only: each library carries its own copy and names no
// other library for it.
#pragma once

#include "globle_zev30.h"
#include "kolsys.h"
#include "txnfun.h"
#include "zevfml.h"
#include "cxx/zevdb.hpp"

#include <cstddef>
#include <string>

namespace txnuser {

// A field's value copied out of the accessor's buffer ("" when missing).
inline std::string Field(const char *name) { return _FunFmlGet(const_cast<char *>(name)); }

inline void Set(const char *name, const std::string &value) {
    _ZEVFmlSet(const_cast<char *>(name), const_cast<char *>(value.c_str()));
}

// Characters from..from+count-1 of text: shorter or empty when the text is shorter.
inline std::string Slice(const std::string &text, std::size_t from, std::size_t count) {
    return from >= text.size() ? std::string() : text.substr(from, count);
}

// A text as a local buffer of size bytes holds it: at most size - 1 characters.
inline std::string Bounded(const std::string &text, std::size_t size) { return Slice(text, 0, size - 1); }

// The outside functions' results: only exactly -1 is a failure.
inline bool Failed(int rc) { return rc == -1; }

// A failure of a step that has no code of its own: code is written when sZevRespCode still reads
// "000" or is empty, so that no -1 leaves a success code behind; a code another step wrote stays.
inline int Fail(const char *code) {
    std::string now = Field("sZevRespCode");
    if (now.empty() || now == "000") Set("sZevRespCode", code);
    return -1;
}

inline void Banner(const char *edge, const char *title, const char *func, const char *file, int line) {
    if (igLogLevel <= 1) return;
    if (title != nullptr)
        kolDebugAt(file, line, "===========%s TRAN=[%s] FUNC=[%s] FILE=[%s] LINE=[%d]===========", edge, title, func,
                   file, line);
    else
        kolDebugAt(file, line, "===========%s FUNC=[%s] FILE=[%s] LINE=[%d]===========", edge, func, file, line);
}

// No exception crosses the C boundary: one that escapes (out of memory) is a failure.
template <typename F>
int Guard(F f) {
    try {
        return f();
    } catch (...) {
        KOL_DEBUGERR("user function failed: out of memory");
        return -1;
    }
}

// ---- steps that several transactions share (title: the library's; fn, file: the function's) ----

// A device request (_hodi_in): the current journal table (P01), the common checks, then "000".
inline int DeviceRequest(const char *title, const char *fn, const char *file) {
    if (Failed(_FunCutTranrec())) {
        Set("sZevRespCode", "P01");
        return -1;
    }
    if (Failed(_pcommon_sorp_in())) return -1;
    Banner("START", title, fn, file, __LINE__);
    Set("sZevRespCode", "000");
    Banner("END", title, fn, file, __LINE__);
    return 0;
}

// Whether the request step before a host-reply step refused the transaction: its code stands in
// sZevRespCode instead of "000" (P06 for a repeat of a request the journal holds already). No host was
// asked then, and the journal row and cash booking under the device's key are not this
// transaction's: the reply step takes nothing from a reply and books and updates nothing, and the
// refusal's code is what the device gets.
inline bool RequestRefused(const char *fn) {
    const std::string code = Field("sZevRespCode");
    if (code == "000") return false;
    KOL_DEBUGERR("%s: 请求步骤未成功[%s],不处理主机应答,不记账,不更新流水", fn, code.c_str());
    return true;
}

// The currency of the device's cash account for the code the request carries: "001" and "156" are the
// numeric codes of "CNY"; any other code as sent, trimmed. The check, the balance read and the booking
// all use this one code.
inline std::string CashCurrency(const std::string &sent) {
    std::string ccy = sent;
    const std::size_t b = ccy.find_first_not_of(" \t\r\n");
    ccy = b == std::string::npos ? std::string() : ccy.substr(b, ccy.find_last_not_of(" \t\r\n") - b + 1);
    return ccy == "001" || ccy == "156" ? std::string("CNY") : ccy;
}

// A device reply (_hodi_out): the common reply.
inline int DeviceReply(const char *title, const char *fn, const char *file) {
    if (Failed(_pcommon_dask_out())) return -1;
    Banner("START", title, fn, file, __LINE__);
    Banner("END", title, fn, file, __LINE__);
    return 0;
}

// A cash-box request (_sorp_in): journal table and initial values (P01), the amount (and, for a
// clearing, the cash account), the journal row (P06), the cash check, whose refusal the journal row
// records. Success writes "000": the route's next step runs on it, and only on it.
inline int CashBoxRequest(const char *title, const char *fn, const char *file, bool check_account) {
    if (Failed(_FunCutTranrec()) || Failed(_FunInitValue_TCR())) {
        Set("sZevRespCode", "P01");
        return -1;
    }
    Banner("START", title, fn, file, __LINE__);
    if (Failed(_FunCheckTranAmt()) || (check_account && Failed(_FunCheckAmt()))) {
        Banner("END", title, fn, file, __LINE__);
        return Fail("P03");
    }
    // 1, the step run again after its engine died: the row is this transaction's own, and the table,
    // date and time the step chose above are back to those its first run recorded. The cash check
    // reads the message alone, so it answers as it did then (a refusal recorded again as it stands).
    if (Failed(_FunInsertTran())) {
        Set("sZevRespCode", "P06");
        return -1;
    }
    if (Failed(_pcommon_sorp_check_cash())) {
        Fail("P04");
        _FunUpdateTran();  // the journal row records the refusal; its result changes nothing
        return -1;
    }
    Set("sZevRespCode", "000");
    Banner("END", title, fn, file, __LINE__);
    return 0;
}

// A cash-box reply (_sorp_out): books the cash account (kind "00" out, "01" in; a failure is recorded
// in sTranSta and sAccCompFlag), the balance into sTranAmt (P05), the journal row (P07).
inline int CashBoxReply(const char *title, const char *fn, const char *file, const char *kind) {
    Banner("START", title, fn, file, __LINE__);
    const bool booked = !Failed(_FunUpdCashAcc(const_cast<char *>(kind), const_cast<char *>("00")));
    Set("sTranSta", booked ? "0" : "1");
    Set("sAccCompFlag", booked ? "0" : "1");
    if (Failed(_FunGetAMt())) return Fail("P05");
    if (Failed(_FunUpdateTran())) return Fail("P07");
    Banner("END", title, fn, file, __LINE__);
    return 0;
}

// The journal's two tables; the control row of TRANREC_CURRENT names the current one, and only
// JournalRotate changes it.
inline constexpr const char *kJournalTables[] = {"TRANREC_A", "TRANREC_B"};
inline constexpr zevdb::TableList kJournal{kJournalTables};

// The current journal table as the control row names it; an SQLCODE: 100 without a control row or
// when it names neither table.
inline int CurrentJournal(zevdb::Connection &db, std::string &table) {
    zevdb::Stmt st;
    int rc = db.Prepare(st, "SELECT TABLE_NAME FROM TRANREC_CURRENT WHERE CTL_ID = 1");
    if (rc == 0) rc = st.Fetch();
    if (rc == 0) rc = st.Get(1, table);
    if (rc == 0 && table != kJournalTables[0] && table != kJournalTables[1]) rc = zevdb::kNotFound;
    return rc;
}

}  // namespace txnuser

// The banner lines of the function fn, with the library's title (TXN_TITLE, nullptr for none).
#define TXN_START(fn) txnuser::Banner("START", TXN_TITLE, fn, ZEV_FILE, __LINE__)
#define TXN_END(fn)   txnuser::Banner("END", TXN_TITLE, fn, ZEV_FILE, __LINE__)
