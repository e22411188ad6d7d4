// registry.h - the registry's rules over a plain application-node table (internal to libnodereg;
// the tests drive them with tables). The caller holds iApCtlSemid.
#pragma once

#include "lbserver.h"

#include <cstdint>

namespace nodereg {

// The numbers a sign-in carries.
struct SignIn {
    int16_t ap_no, ap_mq, ap_MaxTrn;
    uint16_t ap_InPort, ap_OutPort;
};

// The node's row: its used row (flag 1 or 2) when it has one, unchanged; else the first free row,
// filled from the sign-in with no pending requests and last_utime = now. The row's index, or -1 when
// the node has none and no row is free.
int Register(ApStruct &t, const SignIn &in, int32_t now);
// Frees the first used row of node apno; its index, or -1.
int Unregister(ApStruct &t, int16_t apno);

}  // namespace nodereg
