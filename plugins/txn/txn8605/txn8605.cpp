// The PIN verification (860500) through the core-banking host.
#include "txnfun.h"

#include "cxx/txnuser.hpp"

#include <string>

using txnuser::Failed;
using txnuser::Field;
using txnuser::Set;

#define TXN_TITLE "密码验证"

namespace {

int CoreIn() {
    if (Failed(_pcommon_core_in())) return -1;
    TXN_START("_P8605_core_in");
    Set("CS_processing_code", "860500");
    Set("CS_mestypeid", "0200");
    Set("CS_reserved", Field("sTellerNum"));
    // 1, the step run again after its engine died: the row is this transaction's own, and the host's
    // request above is the one its first run made; it goes on as that run did.
    if (Failed(_FunInsertTran())) {
        Set("sZevRespCode", "P06");
        return -1;
    }
    TXN_END("_P8605_core_in");
    Set("sZevRespCode", "000");
    return 0;
}

int CoreOut() {
    if (txnuser::RequestRefused("_P8605_core_out")) return -1;
    if (Failed(_pcommon_core_out())) return -1;
    TXN_START("_P8605_core_out");
    Set("sICData", Field("CS_ICC_data"));
    Set("sRetMesg", Field("CS_filed46"));
    if (Failed(_FunUpdateTran())) return txnuser::Fail("P07");
    TXN_END("_P8605_core_out");
    return 0;
}

}  // namespace

extern "C" int _P8605_hodi_in(void) {
    return txnuser::Guard([] { return txnuser::DeviceRequest(TXN_TITLE, "_P8605_hodi_in", ZEV_FILE); });
}
extern "C" int _P8605_hodi_out(void) {
    return txnuser::Guard([] { return txnuser::DeviceReply(TXN_TITLE, "_P8605_hodi_out", ZEV_FILE); });
}
extern "C" int _P8605_core_in(void) { return txnuser::Guard(CoreIn); }
extern "C" int _P8605_core_out(void) { return txnuser::Guard(CoreOut); }
