// The key request (800000): the device asks for new working keys, the core-banking host sends them.
// The keys pass through as text: never logged here, never written to the journal.
#include "txnfun.h"

#include "cxx/txnuser.hpp"

#include <string>

using txnuser::Failed;
using txnuser::Field;
using txnuser::Set;
using txnuser::Slice;

#define TXN_TITLE "申请密钥"

namespace {

int HodiIn() {
    if (Failed(_FunCutTranrec()) || Failed(_FunInitValue_TCR())) {
        Set("sZevRespCode", "P01");
        return -1;
    }
    TXN_START("_P8000_hodi_in");
    Set("sZevRespCode", "000");
    TXN_END("_P8000_hodi_in");
    return 0;
}

int CoreIn() {
    TXN_START("_P8000_core_in");
    if (Failed(_pcommon_core_in())) return -1;
    Set("CS_mestypeid", "0800");
    Set("CS_netmng_infocode", Field("SInfoCode"));
    Set("sZevRespCode", "000");
    return 0;
}

int CoreOut() {
    if (Failed(_pcommon_core_out())) return -1;
    TXN_START("_P8000_core_out");
    const std::string keys = Slice(Field("CS_addtnl_datapriv"), 0, 48);
    Set("sPINKey", Slice(keys, 0, 16));
    Set("sPINKeyChk", Slice(keys, 16, 8));
    Set("sMACKey", Slice(keys, 24, 16));
    Set("sMacKeyChk", Slice(keys, 40, 8));
    return 0;
}

}  // namespace

extern "C" int _P8000_hodi_in(void) { return txnuser::Guard(HodiIn); }
extern "C" int _P8000_hodi_out(void) {
    return txnuser::Guard([] { return txnuser::DeviceReply(TXN_TITLE, "_P8000_hodi_out", ZEV_FILE); });
}
extern "C" int _P8000_core_in(void) { return txnuser::Guard(CoreIn); }
extern "C" int _P8000_core_out(void) { return txnuser::Guard(CoreOut); }
