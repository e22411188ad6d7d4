// rules.h - the decision rules of the front node's shared state, as plain functions over its records
// (internal to liblbserver and libnodereg; the tests drive them with tables). None of them takes a
// lock or reads the clock: the callers hold the table's semaphore and pass the time.
#pragma once

#include "lbserver.h"

#include <cstdint>

namespace lbserver {

// Slots of the application-node table a walk may look at: rownum bounded to 0 .. 20.
int ApRows(const ApStruct &t);
// Rows of the port table a walk may look at: rownum bounded to 0 .. 500.
int PortRows(const BalPortStruct &t);
// Rows of the log-level table a walk may look at: rownum bounded to 0 .. 32767.
int DbgRows(const DbgStruct &t);

// The time as the slots keep it: seconds with the lowest 31 bits.
int32_t SlotTime(long seconds);

// The next serial of block b and its advance: a counter at the end of a block (or zero) starts again
// at ComBal_id * iMAXSERNNO + 1; one that lies in no block of a node 0 .. 20 (a damaged file) too.
// -1, with b unchanged, when ComBal_id itself is not 0 .. 20.
int32_t NextSerial(BalComm &b);

// The saturation factor M / ((M - p) + 1/M) of a slot with limit M and p pending, as a float.
float SaturationFactor(int16_t maxtrn, int32_t pending);
// The load value weight * (pending * factor), in floats.
float LoadValue(const APCtrl &s);
// The periodic halving: when last_utime lies more than 60 s before now or after it (the clock went
// back), halves pend_num and ap_value and sets last_utime to now. True when it halved.
bool HalveIfDue(APCtrl &s, int32_t now);
// One selection: halves every used slot that is due, chooses the used slot with room (pend_num below
// ap_MaxTrn) with the lowest ap_value (the earlier among equals) and counts the request there. The
// slot's index, or -1 when no slot has room.
int SelectSlot(ApStruct &t, int32_t now);
// Counts an answer back for the first slot of node apno (whatever its flag): rcv_num up, pend_num
// down (never below 0), ap_value recomputed. The slot's index, or -1.
int CountBack(ApStruct &t, int16_t apno);

// A 32-bit counter plus one, going round instead of overflowing.
int32_t Increment(int32_t n);

// Not a rule: the guard of the calls on the application-node table (APSelect, APModiValue and the
// sign-in and sign-out). True when the table is attached; else false after the error line naming
// call.
bool ApTableAttached(const char *call);

}  // namespace lbserver
