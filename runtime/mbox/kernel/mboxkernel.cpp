// The mailbox kernel unit: the mailbox layer's tables as every platform program sees them, and the
// callbacks the layer calls by name to find mailboxes and to register and remove attached processes.
//
// The layer sets pgPubDsc, pgMbHead and pgProcHead when the process maps its area. Process descriptors
// lie on two lists through iNextPosi (free from iFstEmptyProc, used from iFstUsdProc), both ended by
// iMaxAttachNum; a registration takes the head of the free list and becomes the head of the used list.
// Lists are changed under iMailSemId and, for the public descriptor's part, iPubSemId (taken second).
// Every index read from the tables is checked against its table before use, and every list walk is
// bounded by the table's length.
#include "cxx/kolsem.hpp"
#include "kol.h"
#include "kolmem.h"
#include "mbox.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

extern "C" {
Wyn_Pub_Tab *pgPubDsc = nullptr;
Wyn_Mb_Tab *pgMbHead = nullptr;
Wyn_Proc_Tab *pgProcHead = nullptr;
short igBusId = 0;
MAILBOXCFG mailboxcfg = {};
SHARECFG shacfg = {};
}

namespace {

// The exported functions that use the mailbox or process table ask this first, as the pointers are
// null until the area is mapped.
bool TablesSet() { return pgPubDsc != nullptr && pgMbHead != nullptr && pgProcHead != nullptr; }

// Positions travel as unsigned short. With the cap at 65535 the highest index is 65534, which fits
// and never equals the 65535 that DeleteProcdsc writes as a mark.
uint32_t MbCount() { return std::min<uint32_t>(pgPubDsc->iMaxMbNum, 65535); }

// A configuration value (text of at most width bytes) as a number.
long long Num(const char *field, size_t width) {
    // A field may fill its whole width with no terminator. At most 15 bytes go into the zeroed
    // buffer, so strtoll always meets one; text without a number gives 0.
    char text[16] = {};
    memcpy(text, field, std::min(width, sizeof text - 1));
    return strtoll(text, nullptr, 10);
}

// Common end of both lookups. With cPutType 1 the mailbox must have a process attached, and *out
// is written only on success.
unsigned short Give(uint32_t i, unsigned short *out, char cPutType, bool logRealtime) {
    if (cPutType == 1 && pgMbHead[i].iProcNum == 0) {
        if (logRealtime) kolDebugerr("REALTIME and not proc attach!");
        return MBOX_NOTDONE;
    }
    *out = static_cast<unsigned short>(i);
    return MBOX_DONE;
}

}  // namespace

// The first used descriptor with this number and group decides. If it has no process and cPutType
// is 1, the answer is MBOX_NOTDONE and the search does not go on.
extern "C" unsigned short FindMbBynum(unsigned short iMbId, unsigned short iMbGrpId, unsigned short *iMbPosi,
                                      char cPutType) {
    if (!TablesSet() || iMbPosi == nullptr) return MBOX_NOTDONE;
    const uint32_t n = MbCount();
    for (uint32_t i = 0; i < n; ++i) {
        const Wyn_Mb_Tab &mb = pgMbHead[i];
        if (mb.iMbId == iMbId && mb.iMbGrpId == iMbGrpId && mb.cMbDscFlag == 1) return Give(i, iMbPosi, cPutType, true);
    }
    kolDebugerr("mbid don't find: mailbox [%u] group [%u]", iMbId, iMbGrpId);
    return MBOX_NOTDONE;
}

extern "C" unsigned short FindMbByname(const char *sMbName, unsigned short *iMbPosi, char cPutType) {
    if (!TablesSet() || iMbPosi == nullptr || sMbName == nullptr || *sMbName == '\0') return MBOX_NOTDONE;
    const uint32_t n = MbCount();
    const size_t width = sizeof pgMbHead[0].sMbName;
    for (uint32_t i = 0; i < n; ++i) {
        const Wyn_Mb_Tab &mb = pgMbHead[i];
        if (mb.cMbDscFlag != 1) continue;  // a free descriptor may still hold an old name
        // A name as long as the field or longer is turned away. For a shorter one the comparison
        // includes its terminator, so "WORK" does not match "WORKREV".
        if (strnlen(sMbName, width) < width && strncmp(mb.sMbName, sMbName, width) == 0)
            return Give(i, iMbPosi, cPutType, false);
    }
    return MBOX_NOTDONE;
}

// Moves the head of the free list to the head of the used list. With five free descriptors the
// first call takes 0: the free list then starts at 1, and descriptor 0 points to 5, the end mark.
extern "C" unsigned short WriteProcdscSpace(const char *sProcName, int iPid, unsigned short ilMbPosi,
                                            unsigned short *ProcPosi) {
    if (!TablesSet() || ProcPosi == nullptr) return MBOX_NOTDONE;
    Wyn_Pub_Tab &p = *pgPubDsc;
    kol::SemLock mail(p.iMailSemId);
    if (!mail.held()) return MBOX_NOTDONE;
    uint32_t i;
    {
        kol::SemLock pub(p.iPubSemId);
        if (!pub.held()) return MBOX_NOTDONE;
        const uint32_t end = p.iMaxAttachNum;
        i = p.iFstEmptyProc;
        if (i >= end) return MBOX_NOTDONE;  // no free descriptor: nothing is taken
        Wyn_Proc_Tab &d = pgProcHead[i];
        *ProcPosi = static_cast<unsigned short>(i);
        // The successor is read before iNextPosi is overwritten below. An index outside the table
        // is cut to end and so reads as an empty list.
        p.iFstEmptyProc = std::min<uint32_t>(d.iNextPosi, end);
        p.iCurAttachNum++;
        d.iNextPosi = static_cast<uint16_t>(std::min<uint32_t>(p.iFstUsdProc, end));
        p.iFstUsdProc = i;
    }
    // The public semaphore is free again, but the mail semaphore is still held, so DeleteProcdsc,
    // which takes it too, cannot meet a descriptor that is half filled.
    Wyn_Proc_Tab &d = pgProcHead[i];
    memset(d.sUserName, 0, sizeof d.sUserName);
    if (sProcName != nullptr) strncpy(d.sUserName, sProcName, sizeof d.sUserName - 1);
    d.iUserPid = iPid;
    d.lBeginTime = time(nullptr);
    d.iMbIdPosi = ilMbPosi;
    d.iProcBlockFlag = 0;
    return MBOX_DONE;
}

// Sets the block flag of one process descriptor; a position outside the table is ignored.
extern "C" void AddSubProc(unsigned short ilPosi, unsigned short ilFlag) {
    if (!TablesSet() || ilPosi >= pgPubDsc->iMaxAttachNum) return;
    pgProcHead[ilPosi].iProcBlockFlag = ilFlag;
}

// Takes the first descriptor with this pid off the used list and puts it at the head of the free
// list. The marks left differ: a former head gets pid 0 and mailbox 0, one further down gets -1
// and 65535.
extern "C" unsigned short DeleteProcdsc(int iPid, unsigned short *iMbPosi) {
    if (!TablesSet() || iMbPosi == nullptr) return MBOX_NOTDONE;
    Wyn_Pub_Tab &p = *pgPubDsc;
    const uint32_t end = p.iMaxAttachNum;
    if (p.iFstUsdProc >= end) return MBOX_NOTDONE;
    kol::SemLock mail(p.iMailSemId);
    if (!mail.held()) return MBOX_NOTDONE;
    const uint32_t head = p.iFstUsdProc;
    // Asked again under the lock, since another process may have emptied the list while this one
    // waited.
    if (head >= end) return MBOX_NOTDONE;
    Wyn_Proc_Tab &h = pgProcHead[head];
    if (h.iUserPid == iPid) {
        {
            kol::SemLock pub(p.iPubSemId);
            if (p.iCurAttachNum > 0) p.iCurAttachNum--;
            p.iFstUsdProc = std::min<uint32_t>(h.iNextPosi, end);
            h.iNextPosi = static_cast<uint16_t>(std::min<uint32_t>(p.iFstEmptyProc, end));
            p.iFstEmptyProc = head;
        }
        *iMbPosi = h.iMbIdPosi;
        h.iMbIdPosi = 0;
        h.iUserPid = 0;
        h.iProcBlockFlag = 0;
        return MBOX_DONE;
    }
    // The head is the only entry and is not the one wanted. This message differs from the one
    // after the walk.
    if (h.iNextPosi >= end) {
        kolDebugerr("  pid[%d] is not attach!", iPid);
        return MBOX_NOTDONE;
    }
    // Down the list, the last descriptor included.
    uint32_t prev = head, cur = h.iNextPosi;
    // prev stays one behind cur for the unlinking. The step count ends the walk even if damaged
    // links form a ring.
    for (uint32_t steps = 0; cur < end && steps < end; ++steps) {
        if (pgProcHead[cur].iUserPid == iPid) break;
        prev = cur;
        cur = pgProcHead[cur].iNextPosi;
    }
    // The walk also ends when its steps run out, with cur still inside the table, so the pid has
    // to be compared once more.
    if (cur >= end || pgProcHead[cur].iUserPid != iPid) {
        kolDebugerr("pid[%d] not attach", iPid);
        return MBOX_NOTDONE;
    }
    Wyn_Proc_Tab &d = pgProcHead[cur];
    // The predecessor takes over the link before it is reused for the free list. With the used
    // list 2, 1, 0, removing 1 makes 2 point to 0.
    pgProcHead[prev].iNextPosi = d.iNextPosi;
    {
        kol::SemLock pub(p.iPubSemId);
        if (p.iCurAttachNum > 0) p.iCurAttachNum--;
        d.iNextPosi = static_cast<uint16_t>(std::min<uint32_t>(p.iFstEmptyProc, end));
        p.iFstEmptyProc = cur;
    }
    *iMbPosi = d.iMbIdPosi;
    d.iMbIdPosi = 65535;
    d.iUserPid = -1;
    d.iProcBlockFlag = 0;
    return MBOX_DONE;
}

extern "C" unsigned short CreatePubDscSpace(key_t iShmKey) {
    int id = -1;
    char *p = CreateShm(iShmKey, &id, sizeof(Wyn_Pub_Tab));
    if (p == nullptr) {
        kolDebugerr("CreatePubDscSpace:  CreateShm Fail!\n");
        return MBOX_NOTDONE;
    }
    pgPubDsc = reinterpret_cast<Wyn_Pub_Tab *>(p);
    memset(pgPubDsc, 0, sizeof *pgPubDsc);
    // Stored after the memset, which would wipe it; DeletePubDscSpace finds the segment by this
    // number.
    pgPubDsc->iPubShmId = id;
    return MBOX_DONE;
}

// Removes the segment by its stored number. pgPubDsc keeps its value, and detaching is left to the
// caller.
extern "C" unsigned short DeletePubDscSpace(void) {
    if (pgPubDsc == nullptr || DeleteShm(pgPubDsc->iPubShmId) != KOL_SUCCESS) {
        kolDebugerr("DeletePubDscSpace:  DeleteShm Fail!\n");
        return MBOX_NOTDONE;
    }
    return MBOX_DONE;
}

// Claims as well as finds: the first descriptor whose flag is not 1 is zeroed and marked used
// before its position is returned.
extern "C" unsigned short FindEmptyMb(unsigned short *mbdsc_id) {
    if (!TablesSet() || mbdsc_id == nullptr) return MBOX_NOTDONE;
    const uint32_t n = MbCount();
    for (uint32_t i = 0; i < n; ++i) {
        Wyn_Mb_Tab &mb = pgMbHead[i];
        if (mb.cMbDscFlag == 1) continue;
        memset(&mb, 0, sizeof mb);
        mb.cMbDscFlag = 1;
        *mbdsc_id = static_cast<unsigned short>(i);
        return MBOX_DONE;
    }
    return MBOX_NOTDONE;
}

// Fills a fresh descriptor from one configuration row. Both arguments are checked before
// FindEmptyMb, so a bad call claims nothing.
extern "C" unsigned short WriteMbDsc(MAILBOXCFG *mailbox, unsigned short *mbdscid) {
    if (mailbox == nullptr || mbdscid == nullptr) return MBOX_NOTDONE;
    unsigned short i = 0;
    if (FindEmptyMb(&i) != MBOX_DONE) {
        kolDebugerr("WriteMbDsc:FindEmptyMb Fail.\n");
        return MBOX_NOTDONE;
    }
    Wyn_Mb_Tab &mb = pgMbHead[i];
    mb.iMbId = static_cast<uint16_t>(Num(mailbox->MailBoxId, sizeof mailbox->MailBoxId));
    memcpy(mb.sMbName, mailbox->MailBoxName, sizeof mb.sMbName);
    mb.sMbName[sizeof mb.sMbName - 1] = '\0';
    mb.iMbGrpId = static_cast<uint16_t>(Num(mailbox->MbGrpId, sizeof mailbox->MbGrpId));
    mb.iMaxMailNum = static_cast<uint32_t>(Num(mailbox->MaxMail, sizeof mailbox->MaxMail));
    mb.cPermFlag = 1;
    mb.cMbDscFlag = 1;
    // One past the last mail index, which stands for "no mail".
    mb.iFstMail = pgPubDsc->iMaxMailNum;
    mb.iProcNum = 0;
    mb.iMailNum = mb.iMailSize = mb.iRcvMailNum = mb.iRcvMailSize = mb.iSndMailNum = mb.iSndMailSize = 0;
    mb.iMailTimeOut = Num(mailbox->MailTimeOut, sizeof mailbox->MailTimeOut);
    mb.iDieMqId = static_cast<uint16_t>(Num(mailbox->DieMqId, sizeof mailbox->DieMqId));
    // These three keep the character from the row, so a compress flag of "1" is stored as '1' and
    // not as the number 1.
    mb.cMbOpenMode = mailbox->ShareFlag[0];
    mb.cCompressFlag = mailbox->CpsFlag[0];
    mb.cRecryptFlag = mailbox->CryptFlag[0];
    pgPubDsc->iCurMbNum++;
    *mbdscid = i;
    return MBOX_DONE;
}

// Renews the start time of the descriptor at this position; the pid is not compared with the one
// stored there.
extern "C" unsigned short UpdateProc(unsigned short iProcPosi, int pid) {
    (void)pid;
    if (!TablesSet() || iProcPosi >= pgPubDsc->iMaxAttachNum) return MBOX_NOTDONE;
    kol::SemLock mail(pgPubDsc->iMailSemId);
    if (!mail.held()) return MBOX_NOTDONE;
    pgProcHead[iProcPosi].lBeginTime = time(nullptr);
    return MBOX_DONE;
}
