// Merging a step answer into its transaction's saved context: the answer's fields replace or join
// those of the context, and the answer leaves with the merged body under its own head.
//
// The merge reads each body once: the context's elements and the answer's are listed, each field
// name is looked up in a hash table that keeps, per name, the elements of that name the merged body
// holds in order (the context's first, then the answer's appended ones), and the merged body is laid
// down in one go. It gives byte for byte what setting the fields one by one gives (trnunion.h).
#include "trnunion.h"
#include "trnslot.h"

#include "cxx/kolsem.hpp"
#include "globle_zev30.h"
#include "kol.h"
#include "kolmem.h"
#include "kolpack.h"
#include "zevsys.h"

#include <cstdint>
#include <cstring>

using namespace trn;

namespace {

char g_context[iMSGBUFSIZE];  // the saved context while a step answer is merged into it

// A field the context cannot take: logged, and the merge goes on.
void log_skipped(const char *name, int nl, int vl) {
    KOL_DEBUGERR("ZEVFmlUnion: 字段[%.*s]长度[%d]无法并入现场,跳过", nl, name, vl);
}

constexpr int kMaxElements = iMAXBODYLEN / 7 + 1;  // "<a></a>" is the shortest element

struct Element {
    int start, end;  // body offsets of its '<' and behind its closing tag
    int name, name_len, val_len;
    int next;        // the next element of the same name in the merged body; -1 for none
};

// A field name and the elements of that name the merged body holds, in body order.
struct Name {
    const char *text;
    int len;
    int ctx_head;            // context elements still in
    int ans_head, ans_tail;  // answer elements appended
};

Element g_ctx[kMaxElements], g_ans[kMaxElements];
bool g_ctx_out[kMaxElements], g_ans_in[kMaxElements];
Name g_names[2 * kMaxElements];
constexpr int kSlots = 32768;  // a power of two at least twice the names two bodies can hold
static_assert(kSlots >= 4 * kMaxElements);
int g_slots[kSlots];

enum class Walk { Whole, Broken, TooMany };

// The elements of msg's body into out, *n of them: Whole when the body is a run of elements to its end.
Walk list_elements(const char *msg, Element *out, int *n) {
    const char *body = msg + iMSGHEADLEN;
    *n = 0;
    for (int pos = 0;;) {
        const char *name, *value;
        int nl, vl, start = pos;
        int rc = FmlNext(msg, &pos, &name, &nl, &value, &vl);
        if (rc != 0) return rc == 1 ? Walk::Whole : Walk::Broken;
        if (*n == kMaxElements) return Walk::TooMany;
        out[(*n)++] = {start, pos, static_cast<int>(name - body), nl, vl, -1};
    }
}

class Names {
public:
    explicit Names(int most) {
        mask_ = 15;
        while (mask_ + 1 < static_cast<uint32_t>(2 * most)) mask_ = mask_ * 2 + 1;
        memset(g_slots, -1, sizeof(int) * static_cast<size_t>(mask_ + 1));
    }
    Name &of(const char *text, int len) {
        uint32_t h = 2166136261u;
        for (int i = 0; i < len; ++i) h = (h ^ static_cast<unsigned char>(text[i])) * 16777619u;
        for (uint32_t i = h & mask_;; i = (i + 1) & mask_) {
            int k = g_slots[i];
            if (k < 0) {
                g_slots[i] = count_;
                g_names[count_] = {text, len, -1, -1, -1};
                return g_names[count_++];
            }
            if (g_names[k].len == len && memcmp(g_names[k].text, text, static_cast<size_t>(len)) == 0)
                return g_names[k];
        }
    }

private:
    uint32_t mask_;
    int count_ = 0;
};

// The one-pass merge; false (nothing changed) when the context is not a clean run of elements.
bool union_one_pass(char *context, const char *answer) {
    char *body = context + iMSGHEADLEN;
    const char *abody = answer + iMSGHEADLEN;
    MSGHEAD *ch = head_of(context);
    int nc, na;
    if (ch->iBodylen < 0 || memchr(body, '\0', static_cast<size_t>(ch->iBodylen)) != nullptr ||
        list_elements(context, g_ctx, &nc) != Walk::Whole || list_elements(answer, g_ans, &na) == Walk::TooMany)
        return false;
    Names names(nc + na);
    for (int i = nc - 1; i >= 0; --i) {  // from the back, so each name's list runs in body order
        Name &k = names.of(body + g_ctx[i].name, g_ctx[i].name_len);
        g_ctx[i].next = k.ctx_head;
        k.ctx_head = i;
        g_ctx_out[i] = false;
    }
    int len = ch->iBodylen;
    for (int j = 0; j < na; ++j) {
        Element &e = g_ans[j];
        g_ans_in[j] = false;
        const char *name = abody + e.name;
        const int elem = e.end - e.start;
        if (memchr(name, '<', static_cast<size_t>(e.name_len)) != nullptr) {  // not a field name
            log_skipped(name, e.name_len, e.val_len);
            continue;
        }
        Name &k = names.of(name, e.name_len);
        const int old = k.ctx_head >= 0   ? g_ctx[k.ctx_head].end - g_ctx[k.ctx_head].start
                        : k.ans_head >= 0 ? g_ans[k.ans_head].end - g_ans[k.ans_head].start
                                          : 0;
        if (iMSGHEADLEN + len - old + elem > iMAXMSGLEN) {
            log_skipped(name, e.name_len, e.val_len);
            continue;
        }
        // The first element of the name goes, the answer's is appended.
        if (k.ctx_head >= 0) {
            g_ctx_out[k.ctx_head] = true;
            k.ctx_head = g_ctx[k.ctx_head].next;
        } else if (k.ans_head >= 0) {
            g_ans_in[k.ans_head] = false;
            k.ans_head = g_ans[k.ans_head].next;
            if (k.ans_head < 0) k.ans_tail = -1;
        }
        len += elem - old;
        g_ans_in[j] = true;
        e.next = -1;
        if (k.ans_tail >= 0) g_ans[k.ans_tail].next = j;
        else k.ans_head = j;
        k.ans_tail = j;
    }
    int w = 0;
    for (int i = 0; i < nc; ++i) {
        if (g_ctx_out[i]) continue;
        const int n = g_ctx[i].end - g_ctx[i].start;
        memmove(body + w, body + g_ctx[i].start, static_cast<size_t>(n));
        w += n;
    }
    for (int j = 0; j < na; ++j) {
        if (!g_ans_in[j]) continue;
        const int n = g_ans[j].end - g_ans[j].start;
        memcpy(body + w, abody + g_ans[j].start, static_cast<size_t>(n));
        w += n;
    }
    body[w] = '\0';
    ch->iBodylen = static_cast<short>(w);
    return true;
}

}  // namespace

namespace trn {

void union_by_fields(char *context, const char *answer) {
    const char *name;
    const char *value;
    int nl, vl, pos = 0;
    while (FmlNext(answer, &pos, &name, &nl, &value, &vl) == 0) {
        char field[iFMLNAMEMAX + 1];
        memcpy(field, name, static_cast<size_t>(nl));
        field[nl] = '\0';
        if (FmlSetN(field, value, vl, context) != 0) log_skipped(name, nl, vl);
    }
}

void union_fields(char *context, const char *answer) {
    if (!union_one_pass(context, answer)) union_by_fields(context, answer);
}

}  // namespace trn

extern "C" int ZEVFmlUnion(char *plCommArea) {
    MSGHEAD *h = head_of(plCommArea);
    if (ZevMsgLen(plCommArea) < 0) return -1;
    int len = 0, rc;
    {
        // Read the context under the transaction lock: the slot cannot change owner while it is read.
        kol::SemLock lock(pgShare->iTrnSemid);
        const ZEVTrnLog *s = slot_index_ok(h) ? slot_at(h->iTrnBlockId) : nullptr;
        if (s == nullptr || s->iFlagUsed != 1 || s->iPackPosi == 0) {
            KOL_DEBUGERR("Trn ROLLBACK FmlUnion FAIL");
            return -1;
        }
        if (s->lTrnid != h->lTrnid) {
            KOL_DEBUGERR("plTrnLog流水号与报文头流水号不一致");
            return -1;
        }
        if (s->cAnswered != 0) {  // its final answer is written: it takes no more answers
            KOL_DEBUGERR("Trn ROLLBACK FmlUnion FAIL");
            return -1;
        }
        rc = ReadPackMem(ptrPackStart, pgShare->iPackSemid, g_context, '1', &len, s->iPackPosi);
    }
    if (rc != KOL_SUCCESS || ZevMsgAccept(g_context, len) != 0) {
        KOL_DEBUGERR("调用[ReadPackMem]读现场信息失败!");
        return -1;
    }
    MSGHEAD *ctx = head_of(g_context);
    if (ctx->lTrnid != h->lTrnid) {
        KOL_DEBUGERR("现场读取错误:frm.lTrnid =[%d] to.lTrnid =[%d]", ctx->lTrnid, h->lTrnid);
        return -1;
    }

    union_fields(g_context, plCommArea);
    memcpy(plCommArea + iMSGHEADLEN, g_context + iMSGHEADLEN, static_cast<size_t>(ctx->iBodylen));
    h->iBodylen = ctx->iBodylen;
    plCommArea[iMSGHEADLEN + h->iBodylen] = '\0';
    return 0;
}
