// The choice of an application node for each request of a port of host type 1 or 2, and the counting
// back of its answer. Every read-modify-write of the table happens under iApCtlSemid; the rules
// themselves are in rules.cpp.
#include "cxx/kolsem.hpp"
#include "kol.h"
#include "lbserver.h"
#include "rules.h"
#include "zevplat.h"

namespace lbserver {

bool ApTableAttached(const char *call) {
    if (ptrBalComm != nullptr && ptrApStruct != nullptr) return true;
    KOL_DEBUGERR("%s: the application-node table is not attached (Init_BalComm or Get_BalComm first)", call);
    return false;
}

}  // namespace lbserver

extern "C" int APSelect(short *piMq, short *piApNo) {
    if (!lbserver::ApTableAttached("APSelect")) return -1;
    int32_t now = lbserver::SlotTime(ZevClockNow());
    short mq = 0, apno = 0;
    {
        kol::SemLock lock(ptrBalComm->iApCtlSemid);
        int i = lbserver::SelectSlot(*ptrApStruct, now);
        if (i < 0) return -1;
        mq = ptrApStruct->ApCfg[i].ap_mq;
        apno = ptrApStruct->ApCfg[i].ap_no;
    }
    *piMq = mq;
    *piApNo = apno;
    return 0;
}

extern "C" int APModiValue(short iApNo) {
    if (!lbserver::ApTableAttached("APModiValue")) return -1;
    kol::SemLock lock(ptrBalComm->iApCtlSemid);
    return lbserver::CountBack(*ptrApStruct, iApNo) < 0 ? -1 : 0;
}
