// The step table at a start of the worker. The table and its pack memory outlive the worker's
// processes, so the stored steps of open transactions are still there when it starts again: they are
// kept. A table is used as it is when its head is sound and a survey finds it whole (every record on
// exactly one list, every stored step's message readable and its own, the pack memory sound with no
// block that no step owns). A process killed inside a list or pack change leaves a record on neither
// list or a block without its record: the table is then rebuilt from the records whose message is
// sound, and the rest is logged as lost. Only a table that was just made, or whose pack memory cannot
// be read at all, is formatted. The caller holds the step-table semaphore.
#include "steptab.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace steptab {

namespace {

// What a survey of the table found.
struct Survey {
    std::string fault;  // empty when the table is whole
    int steps = 0, marks = 0;
};

// The pack memory's head can be trusted enough to read blocks through it.
bool PackHeadSound() {
    PackHead head;
    MailPack first;
    memcpy(&head, pgWorkLogStart, sizeof head);
    memcpy(&first, pgWorkLogStart + sizeof head, sizeof first);
    return head.iPackHeadSize == sizeof(PackHead) && head.iMailPackSize == sizeof(MailPack) &&
           first.iAreaSize == static_cast<unsigned int>(WORKLOG_PACK_SIZE);
}

// The stored message of r is readable and is the message of r's own step (read into g_work).
bool OwnMessage(const TrnProcLog *r) {
    if (!ReadStored(r)) return false;
    const MSGHEAD *h = worklog::Head(g_work);
    return h->lTrnid == r->lTrnid && h->Proc_step == r->Proc_step;
}

Survey Look() {
    Survey s;
    auto fail = [&](const std::string &why) {
        if (s.fault.empty()) s.fault = why;
    };
    if (!InRange(pgProcTab->iFirstUsed) && pgProcTab->iFirstUsed != MAXTRNPROCLOG) fail("first used out of range");
    if (!InRange(pgProcTab->iFirstFree) && pgProcTab->iFirstFree != MAXTRNPROCLOG) fail("first free out of range");
    unsigned long blocks = 0;
    if (!PackHeadSound() || CheckPackMem(pgWorkLogStart, iWorkLogSemid, WORKLOG_PACK_SIZE, &blocks) != KOL_SUCCESS)
        fail("pack memory not sound");
    if (!s.fault.empty()) return s;

    std::vector<char> seen(MAXTRNPROCLOG, 0);
    auto walk = [&](int i, bool used) {
        for (int n = 0; i != MAXTRNPROCLOG; ++n, i = Rec(i)->iNextPosi) {
            if (!InRange(i) || seen[i] || n >= MAXTRNPROCLOG)
                return fail("a list leaves the table or runs in a circle");
            seen[i] = 1;
            const TrnProcLog *r = Rec(i);
            if (r->iSelfPosi != i) return fail("a record does not know its place");
            if (!used) {
                if (r->lStorePosi != 0) return fail("a free record holds a message");
            } else if (IsEndMark(r)) {
                ++s.marks;
            } else if (!IsStep(r) || !OwnMessage(r)) {
                return fail("a stored step without its message");
            } else {
                ++s.steps;
            }
        }
    };
    walk(pgProcTab->iFirstUsed, true);
    walk(pgProcTab->iFirstFree, false);
    if (!s.fault.empty()) return s;
    if (std::count(seen.begin(), seen.end(), 0) != 0) fail("a record on neither list");
    else if (blocks != static_cast<unsigned long>(s.steps)) fail("a block in use that no step owns");
    return s;
}

// Makes the table again from the records that hold a sound step or an end mark.
void Rebuild() {
    struct Kept {
        TrnProcLog rec;
        std::vector<char> msg;  // empty for an end mark
    };
    std::vector<Kept> kept;
    int lost = 0;
    for (int i = 0; i < MAXTRNPROCLOG; ++i) {
        const TrnProcLog *r = Rec(i);
        if (IsEndMark(r)) {
            kept.push_back({*r, {}});
            continue;
        }
        if (!IsStep(r)) continue;
        bool twice = std::any_of(kept.begin(), kept.end(), [&](const Kept &k) {
            return k.rec.lStorePosi == r->lStorePosi ||
                   (!k.msg.empty() && SameTrn(&k.rec, r->lTrnid, r->lBegintime) && k.rec.Proc_step == r->Proc_step);
        });
        if (twice || !OwnMessage(r)) {
            ++lost;
            continue;
        }
        kept.push_back({*r, std::vector<char>(g_work, g_work + ZevMsgLen(g_work))});
    }
    Format();
    // Oldest first, so that the newest ends at the head of the used list.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Kept &a, const Kept &b) { return a.rec.Proc_begin < b.rec.Proc_begin; });
    int steps = 0, marks = 0;
    for (const Kept &k : kept) {
        int i = TakeRecord();
        unsigned long posi = 0;
        if (!k.msg.empty() && WritePackMem(pgWorkLogStart, iWorkLogSemid, k.msg.data(), static_cast<int>(k.msg.size()),
                                           &posi) != KOL_SUCCESS) {
            PushFree(i);
            ++lost;
            continue;
        }
        TrnProcLog *r = Rec(i);
        *r = k.rec;
        r->iSelfPosi = i;
        r->lStorePosi = posi;
        PushUsed(i);
        ++(k.msg.empty() ? marks : steps);
    }
    KOL_DEBUGERR("步骤表已修复: 保留步骤[%d]个, 结束标记[%d]个, 丢失记录[%d]个", steps, marks, lost);
}

}  // namespace

void Format() {
    for (int i = 0; i < MAXTRNPROCLOG; ++i) {
        TrnProcLog *r = Rec(i);
        r->iSelfPosi = i;
        r->iNextPosi = i + 1;
        r->lStorePosi = 0;
        r->iStoreState = 0;
    }
    pgProcTab->iFirstUsed = MAXTRNPROCLOG;
    pgProcTab->iFirstFree = 0;
    if (igLogLevel > 1) kolDebug("初始化ZEV_TRN_LOG成功[%d]", MAXTRNPROCLOG);
    InitPackMem(pgWorkLogStart, WORKLOG_PACK_SIZE);
    if (igLogLevel > 1) kolDebug("初始化pgWorkLogStart成功");
}

void KeepOrFormat(bool fresh) {
    if (fresh) {
        Format();
        KOL_DEBUG("步骤表新建");
        return;
    }
    Survey s = Look();
    if (s.fault.empty()) {
        KOL_DEBUG("步骤表保留: 步骤[%d]个, 结束标记[%d]个", s.steps, s.marks);
        return;
    }
    if (!PackHeadSound()) {
        Format();
        KOL_DEBUGERR("步骤表不可用(%s), 已重新格式化, 其中的步骤丢失", s.fault.c_str());
        return;
    }
    KOL_DEBUGERR("步骤表不完整(%s), 重建", s.fault.c_str());
    Rebuild();
}

}  // namespace steptab
