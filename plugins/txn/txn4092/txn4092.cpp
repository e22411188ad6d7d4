// Cash replenishment (140902): the request's checks and journal row, the booking and the balance in
// the reply.
#include "txnfun.h"

#include "cxx/txnuser.hpp"

using txnuser::Failed;
using txnuser::Set;

#define TXN_TITLE "加钞 "

namespace {

int SorpIn() {
    if (Failed(_FunCutTranrec()) || Failed(_FunInitValue_TCR())) {
        Set("sZevRespCode", "P01");
        return -1;
    }
    TXN_START("_p4092_sorp_in");
    if (Failed(_FunCheckTranAmt())) {
        TXN_END("_p4092_sorp_in");
        return txnuser::Fail("P03");
    }
    if (Failed(_FunInsertTran())) {
        Set("sZevRespCode", "P06");
        return -1;
    }
    if (Failed(_pcommon_sorp_check_cash())) {
        txnuser::Fail("P04");
        _FunUpdateTran();  // the journal row records the refusal; its result changes nothing
        return -1;
    }
    TXN_END("_p4092_sorp_in");
    return 0;
}

int SorpOut() {
    TXN_START("_p4092_sorp_out");
    const bool booked = !Failed(_FunUpdCashAcc(const_cast<char *>("01"), const_cast<char *>("00")));
    Set("sTranSta", booked ? "0" : "1");
    Set("sAccCompFlag", booked ? "0" : "1");
    if (Failed(_FunGetAMt())) return txnuser::Fail("P05");
    if (Failed(_FunUpdateTran())) return txnuser::Fail("P07");
    TXN_END("_p4092_sorp_out");
    return 0;
}

}  // namespace

extern "C" int _p4092_sorp_in(void) { return txnuser::Guard(SorpIn); }
extern "C" int _p4092_sorp_out(void) { return txnuser::Guard(SorpOut); }
