// The chip-card data of a request: IC_DATA (the data with its length in front) and CARD_SEQ_ID.
#include "txnfun.h"

#include "cxx/txnuser.hpp"
#include "kolstr.h"

#include <cstdio>
#include <string>

namespace {

int InitValueIc() {
    std::string data = txnuser::Bounded(txnuser::Field("sICData"), 257);
    StrTrim(data.data(), 'b');
    data = data.c_str();
    if (data.empty()) return 0;
    char len[24];  // room for any size; the data is at most 256 bytes, three digits
    snprintf(len, sizeof len, "%03zu", data.size());
    txnuser::Set("IC_DATA", len + data);
    txnuser::Set("CARD_SEQ_ID", txnuser::Field("sCardSeqNo"));
    return 0;
}

}  // namespace

extern "C" int _FunInitValue_IC(void) { return txnuser::Guard(InitValueIc); }
