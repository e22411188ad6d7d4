// Transaction slots and their saved contexts: who owns a slot, whether its transaction is still open
// (the check other programs call), the mark of a final answer, and saving a transaction's message as
// its context (trnslot.h tells the rules).
#include "trnslot.h"

#include <atomic>

#include "cxx/kolsem.hpp"
#include "globle_zev30.h"
#include "kol.h"
#include "kolmem.h"
#include "zevsys.h"

#include <atomic>
#include <cstring>

namespace trn {

namespace {

// Frees the slot's context, if it has one; 0, or -1 when pack memory refused.
int drop_context(ZEVTrnLog *s) {
    if (s->iPackPosi == 0) return 0;
    unsigned long posi = s->iPackPosi;
    s->iPackPosi = 0;
    return DelPackMem(ptrPackStart, pgShare->iPackSemid, posi) == KOL_SUCCESS ? 0 : -1;
}

const char *file_of(const std::source_location &at) {
    const char *f = at.file_name();
    const char *slash = strrchr(f, '/');
    return slash != nullptr ? slash + 1 : f;
}

}  // namespace

ZEVTrnLog *owned_slot(const MSGHEAD *h) {
    if (!slot_index_ok(h)) return nullptr;
    ZEVTrnLog *s = slot_at(h->iTrnBlockId);
    return (s->iFlagUsed == 1 && s->lTrnid == h->lTrnid) ? s : nullptr;
}

ZEVTrnLog *open_slot(const MSGHEAD *h) {
    ZEVTrnLog *s = owned_slot(h);
    return (s != nullptr && s->cAnswered == 0) ? s : nullptr;
}

int free_slot(ZEVTrnLog *s) {
    // The context first: a process that dies on the way leaves a slot in use (the time-out scan finds
    // it), never a free slot whose context is still taken.
    int rc = drop_context(s);
    ZEVTrnSlotFree(static_cast<int>(s - slot_at(0)));
    return rc;
}

void log_slot_mismatch(const char *first, const MSGHEAD *h, std::source_location at) {
    const char *file = file_of(at);
    const int line = static_cast<int>(at.line());
    kolDebugerrAt(file, line, "%s", first);
    kolDebugerrAt(file, line, "plMsgHead->lTrnid[%d], TrnBlockId[%lu] lBegintime[%ld]", h->lTrnid,
                  static_cast<unsigned long>(static_cast<unsigned short>(h->iTrnBlockId)), h->lBegintime);
    if (slot_index_ok(h)) {
        const ZEVTrnLog *s = slot_at(h->iTrnBlockId);
        kolDebugerrAt(file, line, "plTrnLog->iFlagUsed[%d], lTrnid[%d], iBlockId[%d], iPackPosi[%lu], lBegintime[%ld]",
                      s->iFlagUsed, s->lTrnid, s->iBlockId, s->iPackPosi, s->lBegintime);
        if (s->iFlagUsed == 1 && s->lTrnid == h->lTrnid && s->cAnswered != 0)
            kolDebugerrAt(file, line, "交易[%d]的最终应答已发出, 交易已结束", h->lTrnid);
    } else {
        kolDebugerrAt(file, line, "TrnBlockId[%d] outside 0..%d", h->iTrnBlockId, MAXTRNLOG - 1);
    }
}

bool transaction_open(const char *first, const MSGHEAD *h, std::source_location at) {
    kol::SemLock lock(pgShare->iTrnSemid);
    if (open_slot(h) != nullptr) return true;
    log_slot_mismatch(first, h, at);
    return false;
}

bool mark_answer(const MSGHEAD *h) {
    kol::SemLock lock(pgShare->iTrnSemid);
    ZEVTrnLog *s = open_slot(h);
    if (s == nullptr) return false;
    s->cAnswered = 1;
    return true;
}

void unmark_answer(const MSGHEAD *h) {
    kol::SemLock lock(pgShare->iTrnSemid);
    if (ZEVTrnLog *s = owned_slot(h)) s->cAnswered = 0;
}

}  // namespace trn

using namespace trn;

extern "C" int ZEVTrnSlotCheck(const char *plCommArea, ZEVTrnLog *plTrnLog) {
    if (plCommArea == nullptr) return -1;
    const MSGHEAD *h = head_of(plCommArea);
    kol::SemLock lock(pgShare->iTrnSemid);
    if (plTrnLog != nullptr && slot_index_ok(h)) memcpy(plTrnLog, slot_at(h->iTrnBlockId), sizeof *plTrnLog);
    return open_slot(h) != nullptr ? 0 : -1;
}

extern "C" int ZEVTrnPackWrite(char *plCommArea, int flag) {
    MSGHEAD *h = head_of(plCommArea);
    int len = ZevMsgLen(plCommArea);
    if (len < 0) return -1;
    kol::SemLock lock(pgShare->iTrnSemid);
    ZEVTrnLog *s = open_slot(h);
    if (s == nullptr) {
        log_slot_mismatch("ZEVTrnPackWrite: 交易槽位不属于本交易", h);
        return -1;
    }
    // The new context is written before the earlier one is let go, and the slot names one or the other
    // at every instant: a process killed half way leaves the transaction a whole context (the earlier
    // one: its step did not go out, and the answer read again runs it again; the new one: the time-out
    // scan rolls it back). Were the slot left without one, the scan would free it with nothing
    // reversed. A kill between the write and the switch loses the new block, one after the switch the
    // earlier block; nothing else.
    unsigned long posi = 0;
    int rc = WritePackMem(ptrPackStart, pgShare->iPackSemid, plCommArea, len, &posi);
    if (rc != KOL_SUCCESS) {
        // The transaction keeps the context it had (with flag 1), so it can still be rolled back.
        if (rc == KOL_NOSPACE)
            KOL_DEBUGERR("保存交易现场信息到现场表失败[BUFSMALL] flag[%d]iPackPosi[%lu]", flag, s->iPackPosi);
        else
            KOL_DEBUGERR("保存交易现场信息到现场表失败[%d] flag[%d]iPackPosi[%lu]", rc, flag, s->iPackPosi);
        return -1;
    }
    const unsigned long earlier = flag == 1 ? s->iPackPosi : 0;
    s->iPackPosi = posi;
    if (earlier != 0 && DelPackMem(ptrPackStart, pgShare->iPackSemid, earlier) != KOL_SUCCESS) {
        KOL_DEBUGERR("删除交易现场信息失败");
        return -1;
    }
    lock.unlock();  // the trace line goes without it
    if (igLogLevel > 1) kolDebug("保存当前现场到现场表成功!");
    return 0;
}

namespace {

// Slot 0's iFreeFrom as a valid index; a value outside the table (a segment written before the field
// was kept) counts as 0, which only means a longer search.
int free_from() {
    int from = slot_at(0)->iFreeFrom;
    return (from >= 0 && from <= MAXTRNLOG) ? from : 0;
}

// Keeps the program order of the stores around it: a process killed between them must leave the
// bound low, never high (the stores are seen by other processes only through the semaphore).
inline void in_order() { std::atomic_signal_fence(std::memory_order_seq_cst); }

}  // namespace

extern "C" void ZEVTrnSlotFree(int i) {
    if (i < 0 || i >= MAXTRNLOG) return;
    if (i < free_from()) {
        slot_at(0)->iFreeFrom = i;
        in_order();
    }
    ZEVTrnLog *s = slot_at(i);
    s->iFlagUsed = 0;
    s->cAnswered = 0;
}

extern "C" int ZEVTrnSlotFirstFree(void) {
    for (int i = free_from(); i < MAXTRNLOG; ++i)
        if (slot_at(i)->iFlagUsed == 0) return i;
    return -1;
}

extern "C" void ZEVTrnSlotTaken(int i) {
    if (i < 0 || i >= MAXTRNLOG) return;
    in_order();
    slot_at(0)->iFreeFrom = i + 1;
}

extern "C" int ZEVTrnFindOpen(const char *plCommArea) {
    if (plCommArea == nullptr) return -1;
    const MSGHEAD *h = head_of(plCommArea);
    kol::SemLock lock(pgShare->iTrnSemid);
    for (int i = 0; i < MAXTRNLOG; ++i) {
        ZEVTrnLog *s = slot_at(i);
        if (s->iFlagUsed != 1 || s->lTrnid != h->lTrnid || s->lBegintime != h->lBegintime ||
            s->InChnl_MQ != h->iBegin_MQ_id)
            continue;
        if (s->iPackPosi == 0) {
            ZEVTrnSlotFree(i);  // begun and cut off before its context was saved: nothing went out
            continue;
        }
        if (s->cAnswered == 0) return i;
        KOL_DEBUGERR("交易[%d]已标记应答但应答未写出, 释放槽位[%d]重新处理", h->lTrnid, i);
        free_slot(s);
    }
    return -1;
}

extern "C" int ZEVTrnContextStep(const char *plCommArea) {
    if (plCommArea == nullptr) return -1;
    static char context[iMSGBUFSIZE];
    int len = 0, rc;
    {
        kol::SemLock lock(pgShare->iTrnSemid);
        const MSGHEAD *h = head_of(plCommArea);
        ZEVTrnLog *s = owned_slot(h);
        if (s == nullptr) return -1;
        if (s->cAnswered != 0) {
            // The engine that read the message ended while it freed the slot, its context gone: the
            // slot is freed now.
            if (s->iPackPosi == 0) {
                free_slot(s);
                return -1;
            }
            // It ended between marking the answer and writing it (a written answer hands in the
            // message it answers, which then does not come again): the answer is handled again.
            KOL_DEBUGERR("交易[%d]已标记应答但应答未写出, 重新处理步骤[%d]的应答", h->lTrnid, h->Proc_step);
            s->cAnswered = 0;
        }
        if (s->iPackPosi == 0) return -1;
        rc = ReadPackMem(ptrPackStart, pgShare->iPackSemid, context, '1', &len, s->iPackPosi);
    }
    if (rc != KOL_SUCCESS || ZevMsgAccept(context, len) != 0) return -1;
    return head_of(context)->Proc_step;
}
