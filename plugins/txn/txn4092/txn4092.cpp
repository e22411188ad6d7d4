// Cash replenishment (140902): the request's checks and journal row, the booking and the balance in
// the reply.
#include "txnfun.h"

#include "cxx/txnuser.hpp"

#define TXN_TITLE "加钞 "

extern "C" int _p4092_sorp_in(void) {
    return txnuser::Guard([] { return txnuser::CashBoxRequest(TXN_TITLE, "_p4092_sorp_in", ZEV_FILE, false); });
}
extern "C" int _p4092_sorp_out(void) {
    return txnuser::Guard([] { return txnuser::CashBoxReply(TXN_TITLE, "_p4092_sorp_out", ZEV_FILE, "01"); });
}
