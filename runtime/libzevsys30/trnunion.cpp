// Merging a step answer into its transaction's saved context: the answer's fields replace or join
// those of the context, and the answer leaves with the merged body under its own head.
#include "trnslot.h"

#include "cxx/kolsem.hpp"
#include "globle_zev30.h"
#include "kol.h"
#include "kolmem.h"
#include "zevsys.h"

#include <cstring>

using namespace trn;

namespace {

char g_context[iMSGBUFSIZE];  // the saved context while a step answer is merged into it

}  // namespace

extern "C" int ZEVFmlUnion(char *plCommArea) {
    MSGHEAD *h = head_of(plCommArea);
    if (ZevMsgLen(plCommArea) < 0) return -1;
    int len = 0, rc;
    {
        // Read the context under the transaction lock: the slot cannot change owner while it is read.
        kol::SemLock lock(pgShare->iTrnSemid);
        const ZEVTrnLog *s = slot_index_ok(h) ? slot_at(h->iTrnBlockId) : nullptr;
        if (s == nullptr || s->iFlagUsed != 1 || s->iPackPosi == 0) {
            kolDebugerr("Trn ROLLBACK FmlUnion FAIL [%s:%d]", ZEV_FILE, __LINE__);
            return -1;
        }
        if (s->lTrnid != h->lTrnid) {
            kolDebugerr("plTrnLog流水号与报文头流水号不一致 [%s:%d]", ZEV_FILE, __LINE__);
            return -1;
        }
        if (s->cAnswered != 0) {  // its final answer is written: it takes no more answers
            kolDebugerr("Trn ROLLBACK FmlUnion FAIL [%s:%d]", ZEV_FILE, __LINE__);
            return -1;
        }
        rc = ReadPackMem(ptrPackStart, pgShare->iPackSemid, g_context, '1', &len, s->iPackPosi);
    }
    if (rc != KOL_SUCCESS || ZevMsgAccept(g_context, len) != 0) {
        kolDebugerr("调用[ReadPackMem]读现场信息失败! [%s:%d]", ZEV_FILE, __LINE__);
        return -1;
    }
    MSGHEAD *ctx = head_of(g_context);
    if (ctx->lTrnid != h->lTrnid) {
        kolDebugerr("现场读取错误:frm.lTrnid =[%d] to.lTrnid =[%d] [%s:%d]", ctx->lTrnid, h->lTrnid, ZEV_FILE, __LINE__);
        return -1;
    }

    const char *name;
    const char *value;
    int nl, vl, pos = 0;
    while (FmlNext(plCommArea, &pos, &name, &nl, &value, &vl) == 0) {
        char field[iFMLNAMEMAX + 1];
        memcpy(field, name, static_cast<size_t>(nl));
        field[nl] = '\0';
        if (FmlSetN(field, value, vl, g_context) != 0)
            kolDebugerr("ZEVFmlUnion: 字段[%s]长度[%d]无法并入现场,跳过 [%s:%d]", field, vl, ZEV_FILE, __LINE__);
    }
    memcpy(plCommArea + iMSGHEADLEN, g_context + iMSGHEADLEN, static_cast<size_t>(ctx->iBodylen));
    h->iBodylen = ctx->iBodylen;
    plCommArea[iMSGHEADLEN + h->iBodylen] = '\0';
    return 0;
}
