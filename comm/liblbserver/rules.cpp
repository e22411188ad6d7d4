// The decision rules of the front node's shared state: serial numbers, the load value of an
// application node, the halving of stale counts, the choice of a node and the counting back.
#include "rules.h"

#include <algorithm>

namespace lbserver {

namespace {

constexpr int32_t kHalvingSeconds = 60;
// The last serial of the highest node's block: every counter above it (or below 1) is damaged.
constexpr int64_t kLastSerial = int64_t{LBSERVER_MAX_NODE_ID} * iMAXSERNNO + (iMAXSERNNO - 1);

bool used(const APCtrl &s) { return s.ilUsdFlag != 0 && s.ilUsdFlag != 2; }

}  // namespace

int ApRows(const ApStruct &t) { return std::clamp<int>(t.rownum, 0, LBSERVER_AP_ROWS); }
int PortRows(const BalPortStruct &t) { return std::clamp<int>(t.rownum, 0, LINKCFG_PORT_ROWS); }
int DbgRows(const DbgStruct &t) { return std::clamp<int>(t.rownum, 0, LINKCFG_DBG_COUNTED); }

int32_t SlotTime(long seconds) { return static_cast<int32_t>(seconds & 0x7fffffffL); }

int32_t Increment(int32_t n) { return static_cast<int32_t>(static_cast<uint32_t>(n) + 1u); }

int32_t NextSerial(BalComm &b) {
    if (b.ComBal_id < 0 || b.ComBal_id > LBSERVER_MAX_NODE_ID) return -1;
    if (b.lTrnid % iMAXSERNNO == 0 || b.lTrnid < 1 || b.lTrnid > kLastSerial)
        b.lTrnid = static_cast<int32_t>(b.ComBal_id * iMAXSERNNO + 1);
    int32_t serial = b.lTrnid;
    b.lTrnid = serial + 1;  // at most the end of the highest block, 2100000000
    return serial;
}

float SaturationFactor(int16_t maxtrn, int32_t pending) {
    double m = static_cast<float>(maxtrn);
    return static_cast<float>(m / (static_cast<double>(maxtrn - pending) + 1.0 / m));
}

float LoadValue(const APCtrl &s) { return s.ap_weight * (static_cast<float>(s.pend_num) * s.ap_factor); }

bool HalveIfDue(APCtrl &s, int32_t now) {
    if (!(s.last_utime < now - kHalvingSeconds || s.last_utime > now)) return false;
    s.pend_num /= 2;
    s.ap_value /= 2;
    s.last_utime = now;
    return true;
}

int SelectSlot(ApStruct &t, int32_t now) {
    int best = -1;
    for (int i = 0, n = ApRows(t); i < n; ++i) {
        APCtrl &s = t.ApCfg[i];
        if (!used(s)) continue;
        HalveIfDue(s, now);
        if (s.pend_num >= s.ap_MaxTrn) continue;
        if (best < 0 || t.ApCfg[best].ap_value > s.ap_value) best = i;
    }
    if (best < 0) return -1;
    APCtrl &s = t.ApCfg[best];
    s.ap_factor = SaturationFactor(s.ap_MaxTrn, s.pend_num);
    s.snd_num = Increment(s.snd_num);
    s.pend_num += 1;  // below ap_MaxTrn before: no overflow
    s.ap_value = LoadValue(s);
    return best;
}

int CountBack(ApStruct &t, int16_t apno) {
    for (int i = 0, n = ApRows(t); i < n; ++i) {
        APCtrl &s = t.ApCfg[i];
        if (s.ap_no != apno) continue;
        s.rcv_num = Increment(s.rcv_num);
        if (s.pend_num > 0) s.pend_num -= 1;
        s.ap_value = LoadValue(s);
        return i;
    }
    return -1;
}

}  // namespace lbserver
