// The withdrawal (312600): the device request, its reply, and the authorisation by the core-banking
// host or by the card network, with the journal row and the booking on the device's cash account.
#include "txnfun.h"

#include "cxx/txnuser.hpp"

#include <cstring>
#include <string>

using txnuser::Bounded;
using txnuser::Failed;
using txnuser::Field;
using txnuser::Set;
using txnuser::Slice;

#define TXN_TITLE "取款 "

extern "C" short _FunSEQ(char *value, char *literal);

namespace {

int CoreIn() {
    if (Failed(_pcommon_core_in())) return -1;
    TXN_START("_P3126_core_in");
    Set("CS_processing_code", "312600");
    Set("CS_mestypeid", "0200");
    Set("CS_ch_authinfo", Bounded("0001 " + Field("sAtmCirNo") + " ", 999));
    // 1, the step run again after its engine died: the row is this transaction's own, and the host's
    // request above is the one its first run made; it goes on as that run did.
    if (Failed(_FunInsertTran())) {
        Set("sZevRespCode", "P06");
        return -1;
    }
    TXN_END("_P3126_core_in");
    Set("sZevRespCode", "000");
    return 0;
}

// An approved withdrawal is booked on the cash account; a failed booking is recorded, not a failure.
// It counts as recorded only when the record commits: a journal update that fails (_FunUpdateTran)
// fails the unit of work, and so the step, so that no approval goes out with neither.
void Book() {
    std::string resp = Field("CS_resp_code");
    if (_FunSEQ(resp.data(), const_cast<char *>("00")) != 0) {
        Set("sTranSta", "0");
        if (Failed(_FunUpdCashAcc(const_cast<char *>("00"), const_cast<char *>("00")))) {
            Set("sTranSta", "1");
            Set("sAccCompFlag", "1");
        } else {
            Set("sAccCompFlag", "0");
        }
    } else {
        Set("sTranSta", "1");
    }
}

int CoreOut() {
    if (txnuser::RequestRefused("_P3126_core_out")) return -1;
    if (Failed(_pcommon_core_out())) return -1;
    Set("sICData", Field("CS_ICC_data"));
    Set("sRetMesg", Field("CS_filed46"));
    TXN_START("_P3126_core_out");
    char copy[1000] = {};
    char out[1000] = {};
    std::string data = Bounded(Field("CS_switching_data"), sizeof copy);
    memcpy(copy, data.data(), data.size());
    _FunChgstrbuf(copy, out);
    out[sizeof out - 1] = '\0';
    const std::string text = out;
    if (igLogLevel > 1) KOL_DEBUG("CS_switching_data reformatted=[%s]", text.c_str());
    Set("sHostdate", Slice(text, 9, 8));
    Set("sHosttracenum", Slice(text, 0, 8));
    Set("sAvailBal", Slice(text, 41, 12));
    TXN_END("_P3126_core_out");
    Book();
    if (Failed(_FunUpdateTran())) return txnuser::Fail("P07");
    return 0;
}

int CupsIn() {
    if (Failed(_pcommon_cups_in())) return -1;
    TXN_START("_P3126_cups_in");
    Set("CS_processing_code", "010000");
    Set("CS_mestypeid", "0200");
    if (Failed(_FunInsertTran())) {  // 1, the step run again: goes on as in CoreIn
        Set("sZevRespCode", "P06");
        return -1;
    }
    TXN_END("_P3126_cups_in");
    return 0;
}

int CupsOut() {
    if (txnuser::RequestRefused("_P3126_cups_out")) return -1;
    if (Failed(_pcommon_cups_out())) return -1;
    TXN_START("_P3126_cups_out");
    Book();
    Set("sHostdate", Bounded(Slice(Field("sZevDate"), 0, 4) + Field("CS_date_local_trans"), 9));
    Set("sHosttracenum", Bounded("00" + Field("CS_systrc_audit_num"), 9));
    if (Failed(_FunUpdateTran())) return txnuser::Fail("P07");
    TXN_END("_P3126_cups_out");
    return 0;
}

}  // namespace

extern "C" int _P3126_hodi_in(void) {
    return txnuser::Guard([] { return txnuser::DeviceRequest(TXN_TITLE, "_P3126_hodi_in", ZEV_FILE); });
}
extern "C" int _P3126_hodi_out(void) {
    return txnuser::Guard([] { return txnuser::DeviceReply(TXN_TITLE, "_P3126_hodi_out", ZEV_FILE); });
}
extern "C" int _P3126_core_in(void) { return txnuser::Guard(CoreIn); }
extern "C" int _P3126_core_out(void) { return txnuser::Guard(CoreOut); }
extern "C" int _P3126_cups_in(void) { return txnuser::Guard(CupsIn); }
extern "C" int _P3126_cups_out(void) { return txnuser::Guard(CupsOut); }
