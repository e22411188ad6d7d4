// What wynadmin -s shows: the area as a whole and every mailbox's depth, readers and counters; and
// the same without the clearing of dead processes, for a status view that changes nothing: there a
// reader counts only while its process exists, and the dead ones still registered are counted and
// named apart.
#include "wynint.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <vector>

using namespace wyn;

namespace {

// The process of slot si no longer exists: it died holding the slot (the kernel marked its robust
// lock), or no process has its pid.
bool SlotDead(uint16_t si) {
    const Slot &s = g.a.slot[si];
    if (SlotOwnerDied(si)) return true;
    return s.pid > 0 && kill(s.pid, 0) != 0 && errno == ESRCH;
}

// The dead readers of one mailbox, from the slots read before its rows.
struct DeadReaders {
    unsigned count = 0, waiting = 0;
    int pid = 0;
    char prog[16] = "";
};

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
    // Readers whose process is gone, by mailbox. A sweep has cleared them already.
    std::vector<DeadReaders> dead(h->nMb);
    for (uint32_t i = 0; i < h->nProc; ++i) {
        const Slot &s = a.slot[i];
        if (__atomic_load_n(&s.state, __ATOMIC_ACQUIRE) != kSlotAttached || !SlotDead(static_cast<uint16_t>(i)))
            continue;
        ++pInfo->iDead;
        const uint32_t m = s.mbIdx;
        if (m >= h->nMb) continue;
        DeadReaders &d = dead[m];
        if (d.count++ == 0) {
            d.pid = s.pid;
            if (s.procPosi < h->nProc && a.proc[s.procPosi].iUserPid == s.pid)
                memcpy(d.prog, a.proc[s.procPosi].sUserName, sizeof d.prog - 1);
        }
        if (__atomic_load_n(&s.waiting, __ATOMIC_ACQUIRE) != 0) ++d.waiting;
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
            const DeadReaders &d = dead[m];
            r.iReaders = mb.iProcNum > d.count ? mb.iProcNum - d.count : 0;
            r.iWaiting = a.box[m].nWait > d.waiting ? a.box[m].nWait - d.waiting : 0;
            r.iDead = d.count;
            r.iDeadPid = d.pid;
            memcpy(r.sDeadProg, d.prog, sizeof r.sDeadProg);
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
