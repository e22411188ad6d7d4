// What wynadmin -s shows: the area as a whole and every mailbox's depth, readers and counters; and
// the same without the clearing of dead processes, for a status view that changes nothing.
#include "wynint.h"

#include <cstring>
#include <ctime>

using namespace wyn;

namespace {

int Describe(Wyn_Area_Info *pInfo, Wyn_Mb_Info *pRows, int iMaxRows, bool sweep) {
    if (pInfo == nullptr || (iMaxRows > 0 && pRows == nullptr)) return WYN_EARG;
    if (!Map()) return WYN_EFAIL;
    if (sweep) Sweep();
    Area &a = g.a;
    const AreaHead *h = a.h;
    memset(pInfo, 0, sizeof *pInfo);
    pInfo->iShmId = h->shmId;
    pInfo->iPubSemId = h->pubSemId;
    pInfo->iMailSemId = h->mailSemId;
    pInfo->iNodeId = h->nodeId;
    pInfo->iGroup = h->defGroup;
    pInfo->iMbMax = h->nMb;
    pInfo->iAttached = a.pub->iCurAttachNum;
    pInfo->iProcMax = h->nProc;
    pInfo->iMailMax = h->nMail;
    pInfo->iBlocksMax = h->nBlocks;
    pInfo->iBlockSize = h->blockSize;
    pInfo->iFileSer = a.pub->iReqFileSer;
    if (LockStore()) {
        pInfo->iMailUsed = a.pub->iCurMailNum;
        pInfo->iBlocksFree = h->freeBlocks;
        UnlockStore();
    }
    const long now = static_cast<long>(time(nullptr));
    unsigned count = 0;
    for (uint32_t m = 0; m < h->nMb; ++m) {
        const Wyn_Mb_Tab &mb = a.mb[m];
        if (mb.cMbDscFlag != 1) continue;
        if (count < static_cast<unsigned>(iMaxRows) && LockBox(m)) {
            Wyn_Mb_Info &r = pRows[count];
            memset(&r, 0, sizeof r);
            r.iMbId = mb.iMbId;
            r.iGrpId = mb.iMbGrpId;
            memcpy(r.sName, mb.sMbName, sizeof r.sName);
            r.sName[sizeof r.sName - 1] = '\0';
            r.iDepth = mb.iMailNum;
            r.iMaxMail = mb.iMaxMailNum;
            r.iBytes = mb.iMailSize;
            r.iReaders = mb.iProcNum;
            r.iWaiting = a.box[m].nWait;
            r.iInNum = mb.iRcvMailNum;
            r.iInBytes = mb.iRcvMailSize;
            r.iOutNum = mb.iSndMailNum;
            r.iOutBytes = mb.iSndMailSize;
            uint32_t first = a.box[m].head;
            r.lOldest = first < h->nMail ? now - static_cast<long>(a.mail[first].iMailInTime) : -1;
            if (r.lOldest < -1) r.lOldest = 0;
            UnlockBox(m);
        }
        ++count;
    }
    pInfo->iMbCount = count;
    return WYN_OK;
}

}  // namespace

extern "C" int Wyn_Area_Stat(Wyn_Area_Info *pInfo, Wyn_Mb_Info *pRows, int iMaxRows) {
    return Describe(pInfo, pRows, iMaxRows, true);
}

extern "C" int Wyn_Area_Peek(Wyn_Area_Info *pInfo, Wyn_Mb_Info *pRows, int iMaxRows) {
    return Describe(pInfo, pRows, iMaxRows, false);
}
