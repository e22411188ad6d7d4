// Writing a message: a mail taken from the store, the message copied in with no lock held, then
// queued at the tail of the mailbox under its lock and a matching waiter woken; a write that
// acknowledges hands back the writer's held mail at the same commit.
#include "wynint.h"

#include <algorithm>
#include <cstring>
#include <ctime>

namespace wyn {

namespace {

void CopyIn(const Wyn_Mail_Tab &x, const char *buf, uint32_t len) {
    const uint32_t bs = g.a.h->blockSize;
    uint32_t b = static_cast<uint32_t>(x.iMailBeginPosi);
    for (uint32_t off = 0; off < len; off += bs) {
        uint32_t n = std::min(bs, len - off);
        memcpy(g.a.blocks + uint64_t{b} * bs, buf + off, n);
        if (off == 0 && len > bs) WYN_TP(kTpWriteCopied);
        b = g.a.next[b];
    }
}

}  // namespace

uint32_t FindOwn(uint16_t num) {
    Area &a = g.a;
    const uint32_t nMb = a.h->nMb;
    uint32_t c = g.cache[num];
    if (c != 0) {
        const Wyn_Mb_Tab &mb = a.mb[c - 1];
        if (mb.cMbDscFlag == 1 && mb.iMbId == num && mb.iMbGrpId == g.group) return c - 1;
    }
    unsigned short idx = 0;
    if (FindMbBynum(num, g.group, &idx, 0) != MBOX_DONE || idx >= nMb) return nMb;
    g.cache[num] = static_cast<uint16_t>(idx + 1);
    return idx;
}

int WriteTo(uint32_t m, const char *buf, int len, uint16_t pri, uint16_t cls, int32_t type, bool ackHeld) {
    Area &a = g.a;
    Box &b = a.box[m];
    Wyn_Mb_Tab &mb = a.mb[m];
    const uint32_t nMail = a.h->nMail;
    const uint32_t ulen = static_cast<uint32_t>(len);
    if (__atomic_load_n(&mb.iMailNum, __ATOMIC_RELAXED) >= mb.iMaxMailNum) return WYN_EFULL;
    const uint16_t si = OwnSlot();
    if (si == kNone16) return WYN_EFULL;
    uint16_t later[16];
    int nLater = 0;
    uint32_t d = nMail;
    Busy busy;  // from taking the mail to queueing it, the mail is this slot's alone
    for (int attempt = 0; attempt < 2 && d >= nMail; ++attempt) {
        if (attempt > 0) Sweep();  // a dead process's mails may be waiting to be given back
        if (!LockStore()) return WYN_EFAIL;
        d = AllocMail(m, ulen, si);
        UnlockStore();
    }
    if (d >= nMail) return WYN_EFULL;

    Wyn_Mail_Tab &x = a.mail[d];
    const bool att = g.attached != 0 && g.mbIdx < a.h->nMb;
    x.iSrcMbId = att ? a.mb[g.mbIdx].iMbId : 0;
    x.iSrcGrpId = att ? a.mb[g.mbIdx].iMbGrpId : g.group;
    x.iDstMbId = mb.iMbId;
    x.iDstMbGrpId = mb.iMbGrpId;
    x.ipriority = pri;
    x.iclass = cls;
    x.iType = type;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    x.iMailInTime = now.tv_sec;
    x.iMailTimeOut = mb.iMailTimeOut;
    x.iDieMqId = mb.iDieMqId;
    CopyIn(x, buf, ulen);
    NoteWriterCpu(si);
    const uint32_t handled = ackHeld ? HeldMail() : kNoMail;
    if (handled != kNoMail) RoomToRelease();  // before the box lock: it may take the store lock

    const bool locked = LockBox(m);
    if (!locked || mb.iMailNum >= mb.iMaxMailNum) {
        if (locked) UnlockBox(m);
        if (LockStore()) {
            FreeMail(d);
            UnlockStore();
        }
        return locked ? WYN_EFULL : WYN_EFAIL;
    }
    // Commit: from here on the mail is whole and queued.
    uint64_t seq = ++b.seq;
    a.mailx[d].seq = seq;
    x.iMailNum = static_cast<uint32_t>(seq);
    x.iNextMail = nMail;
    SetState(x, kMailQueued);
    // The held mail is handled right at the commit: a death from here on leaves the message queued
    // (the box lock's repair keeps a queued mail) and the held mail handled; a death before leaves
    // neither. A death between these two stores alone leaves the message queued and the held mail
    // to come again.
    if (handled != kNoMail) MarkHandled(handled);
    if (b.tail < nMail)
        a.mail[b.tail].iNextMail = d;
    else
        b.head = d;
    b.tail = d;
    mb.iFstMail = b.head;
    b.lastWriter = static_cast<uint16_t>(si + 1);
    WYN_TP(kTpWriteLinked);
    mb.iMailNum++;
    mb.iMailSize += ulen;
    mb.iRcvMailNum++;
    mb.iRcvMailSize += ulen;

    WakeForMail(m, x, later, nLater, 16);
    UnlockBox(m);
    for (int i = 0; i < nLater; ++i) FutexWake(&a.slot[later[i]].wake, 1);
    if ((++g.ops & 1023u) == 0) {
        Sweep();
        PublishPlacement(si);  // the process may have been moved to other CPUs
    }
    return WYN_OK;
}

}  // namespace wyn
