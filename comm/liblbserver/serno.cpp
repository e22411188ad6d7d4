// Transaction serial numbers of a front node: each node draws from its own block of 100000000
// numbers, and the counter lives in the mapped control block, so it survives restarts. The draw and
// the advance are one step under iBalShareSemid across every process of the node.
#include "cxx/kolsem.hpp"
#include "kol.h"
#include "lbserver.h"
#include "rules.h"

extern "C" int ZEVGetSerno(int *plSerno) {
    if (ptrBalComm == nullptr) {
        KOL_DEBUGERR("ZEVGetSerno: the control block is not attached (Init_BalComm or Get_BalComm first)");
        return -1;
    }
    int32_t serial;
    {
        kol::SemLock lock(ptrBalComm->iBalShareSemid);
        serial = lbserver::NextSerial(*ptrBalComm);
    }
    if (serial < 0) {
        KOL_DEBUGERR("ZEVGetSerno: ComBal_id[%d] of the control block is not a front-node id of 0 to %d",
                     ptrBalComm->ComBal_id, LBSERVER_MAX_NODE_ID);
        return -1;
    }
    *plSerno = serial;
    igTrnid = serial;
    if (igLogLevel >= 2) kolDebug("ZEVGetSerno:lserno=[%d]", serial);
    return 0;
}
