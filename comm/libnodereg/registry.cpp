// The registry: application nodes enter the table with a sign-in and leave it with a sign-out. Both
// run under iApCtlSemid, the semaphore under which APSelect and APModiValue read and change the rows,
// and the node's own row is found before a free one is taken, so a node has at most one row.
#include "registry.h"

#include "cxx/kolsem.hpp"
#include "kol.h"
#include "nodereg.h"
#include "rules.h"
#include "zev30.h"
#include "zevplat.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace nodereg {

int Register(ApStruct &t, const SignIn &in, int32_t now) {
    int free_row = -1;
    for (int i = 0, n = lbserver::ApRows(t); i < n; ++i) {
        const APCtrl &r = t.ApCfg[i];
        if (r.ilUsdFlag == 0) {
            if (free_row < 0) free_row = i;
        } else if (r.ap_no == in.ap_no) {
            return i;  // registered already: ports, mailbox and limit stay
        }
    }
    if (free_row < 0) return -1;
    APCtrl &r = t.ApCfg[free_row];
    r.ilUsdFlag = 1;
    r.ap_no = in.ap_no;
    r.ap_InPort = in.ap_InPort;
    r.ap_OutPort = in.ap_OutPort;
    r.ap_mq = in.ap_mq;
    r.ap_MaxTrn = in.ap_MaxTrn;
    r.ap_weight = static_cast<float>(500.0 / static_cast<double>(in.ap_MaxTrn));
    r.ap_factor = 1.0f;
    r.ap_value = 0.0f;
    r.ap_status = 1;
    r.snd_num = r.rcv_num = r.deal_time = 0;
    r.pend_num = 0;  // the requests pending in the row belonged to the node that left it
    r.last_utime = now;
    return free_row;
}

int Unregister(ApStruct &t, int16_t apno) {
    for (int i = 0, n = lbserver::ApRows(t); i < n; ++i) {
        APCtrl &r = t.ApCfg[i];
        if (r.ilUsdFlag != 0 && r.ap_no == apno) {
            r.ilUsdFlag = 0;
            return i;
        }
    }
    return -1;
}

// A field of the message as atoi reads it (0 when it is missing), bounded to the int range.
long Number(char *msg, const char *name) {
    char value[64] = "";
    if (FmlGetN(name, value, sizeof value, msg) != 0 && value[0] == '\0') return 0;
    long n = strtol(value, nullptr, 10);
    return n < INT_MIN ? INT_MIN : n > INT_MAX ? INT_MAX : n;
}

}  // namespace nodereg

extern "C" int APNodeLogin(char *pMsgBuf, APCtrl *pAPCtrl) {
    if (!lbserver::ApTableAttached("APNodeLogin")) return -1;
    nodereg::SignIn in{};
    in.ap_no = static_cast<int16_t>(nodereg::Number(pMsgBuf, "ap_no"));
    in.ap_InPort = static_cast<uint16_t>(nodereg::Number(pMsgBuf, "ap_InPort"));
    in.ap_OutPort = static_cast<uint16_t>(nodereg::Number(pMsgBuf, "ap_OutPort"));
    in.ap_mq = static_cast<int16_t>(nodereg::Number(pMsgBuf, "ap_mq"));
    in.ap_MaxTrn = static_cast<int16_t>(nodereg::Number(pMsgBuf, "ap_MaxTrn"));
    int32_t now = lbserver::SlotTime(ZevClockNow());
    kol::SemLock lock(ptrBalComm->iApCtlSemid);
    int row = nodereg::Register(*ptrApStruct, in, now);
    if (row >= 0 && pAPCtrl != nullptr) *pAPCtrl = ptrApStruct->ApCfg[row];
    lock.unlock();
    if (row < 0)
        KOL_DEBUGERR("APNodeLogin: no free row for application node [%d]: all %d rows are used", in.ap_no,
                     lbserver::ApRows(*ptrApStruct));
    return row < 0 ? -1 : 0;
}

extern "C" int APNodeLogout(short ap_no) {
    if (!lbserver::ApTableAttached("APNodeLogout")) return -1;
    kol::SemLock lock(ptrBalComm->iApCtlSemid);
    return nodereg::Unregister(*ptrApStruct, ap_no) < 0 ? -1 : 0;
}

extern "C" int APNodeGet(char *pMsgBuf, APCtrl *pAPCtrl) {
    pAPCtrl->ap_no = static_cast<int16_t>(nodereg::Number(pMsgBuf, "ap_no"));
    pAPCtrl->ap_InPort = static_cast<uint16_t>(nodereg::Number(pMsgBuf, "ap_InPort"));
    pAPCtrl->ap_OutPort = static_cast<uint16_t>(nodereg::Number(pMsgBuf, "ap_OutPort"));
    pAPCtrl->ap_mq = static_cast<int16_t>(nodereg::Number(pMsgBuf, "ap_mq"));
    pAPCtrl->ap_MaxTrn = static_cast<int16_t>(nodereg::Number(pMsgBuf, "ap_MaxTrn"));
    char value[64] = "";
    FmlGetN("ap_value", value, sizeof value, pMsgBuf);
    pAPCtrl->ap_value = strtof(value, nullptr);
    return 0;
}
