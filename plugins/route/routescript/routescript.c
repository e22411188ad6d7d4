/*
 * The step machine of the route plug-ins (routescript.h).
 *
 * One call runs a script from its resume point up to the next sending step and sends it; the answer
 * to that step re-enters the same script with the position the step stored and goes on behind it,
 * inside the same blocks. Positions without a step (0, negative, above the last) start at the first
 * statement, and so does every new request (Proc_step 1), whatever iFlowPosi it carries: a step may
 * act only on the transaction its own BEGIN opened.
 *
 * BEGIN refused on a new request (no free slot, the context not saved, the copy to the work log
 * failed) ends the call with the refusal and sends nothing: the steps behind it would act on
 * whatever slot iTrnBlockId named in the request. On a step answer BEGIN is refused because the
 * transaction is open already (Proc_step is not 1): the script runs on within its own slot.
 *
 * Conditions read each field through _FunFmlGet into a temporary of RS_VALUE_SIZE bytes, one
 * comparison at a time; a longer value is cut to RS_VALUE_SIZE - 1 characters (it then equals no
 * literal of a script, all of which are short).
 */
#include "routescript.h"

#include <stdlib.h>
#include <string.h>

const struct rs_cond rs_OK = {RS_EQ, "sZevRespCode", {"000"}};
const struct rs_cond rs_CARD_OK = {RS_EQ, "Card_Sig", {"000"}};
const struct rs_cond rs_IC = {RS_EQ, "TransMedium", {"IC"}};
const struct rs_cond rs_TRACK = {RS_EQ, "TransMedium", {"TRACK"}};
const struct rs_cond rs_FALLBACK = {RS_EQ, "TransMedium", {"FALLBACK"}};
const struct rs_cond rs_CREDIT_N = {RS_EQ, "Credit_Sig", {"N"}};
const struct rs_cond rs_COMP_3 = {RS_EQ, "oldcompflag", {"3"}};
const struct rs_cond rs_OLD_NOT_OK = {RS_NOT_EQ, "oldzevretcode", {"000"}};
const struct rs_cond rs_CFL_1 = {RS_EQ, "sCflType", {"1"}};
const struct rs_cond rs_CFL_2 = {RS_EQ, "sCflType", {"2"}};
const struct rs_cond rs_CFL_3 = {RS_EQ, "sCflType", {"3"}};
const struct rs_cond rs_CFL_1_OR_2 = {RS_EQ_OR, "sCflType", {"1", "2"}};
const struct rs_cond rs_INS_OR_DEL = {RS_EQ_OR, "sType", {"Insert", "Delete"}};
const struct rs_cond rs_DEV_01_03 = {RS_EQ_OR3, "sDevType", {"01", "02", "03"}};

/* One comparison: the field's value copied into its own temporary, then _FunSEQ with the literal. */
static short compare(const char *field, const char *literal)
{
    char vertmp[RS_VALUE_SIZE];
    const char *value = _FunFmlGet((char *)field);
    size_t len = value != NULL ? strnlen(value, sizeof vertmp - 1) : 0;

    memcpy(vertmp, value != NULL ? value : "", len);
    vertmp[len] = '\0';
    return _FunSEQ(vertmp, (char *)literal);
}

short rs_holds(const struct rs_cond *cond)
{
    short a, b, c;

    switch (cond->form) {
    case RS_EQ:
        return compare(cond->field, cond->literal[0]);
    case RS_NOT_EQ:
        a = compare(cond->field, cond->literal[0]);
        return _FunNOT(a);
    case RS_EQ_OR:
        a = compare(cond->field, cond->literal[0]);
        b = compare(cond->field, cond->literal[1]);
        return _FunOR(a, b);
    case RS_EQ_OR3:
        a = compare(cond->field, cond->literal[0]);
        b = compare(cond->field, cond->literal[1]);
        c = compare(cond->field, cond->literal[2]);
        return _FunOR3(a, b, c);
    }
    return 0;
}

/* The index of the next ELSEIF, ELSE or ENDIF of the block whose IF or branch starts at `at` (only
 * ENDIF when end_only); the script's length when the table has none. */
static int next_branch(const struct rs_script *s, int at, int end_only)
{
    int depth = 0;

    for (int i = at + 1; i < s->count; i++) {
        enum rs_kind k = s->stmts[i].kind;
        if (k == RS_IF)
            depth++;
        else if (k == RS_ENDIF && depth > 0)
            depth--;
        else if (depth == 0 && (k == RS_ENDIF || (!end_only && (k == RS_ELSEIF || k == RS_ELSE))))
            return i;
    }
    return s->count;
}

/* From the IF at `at`: the first statement of the branch whose condition holds, or behind the block. */
static int choose(const struct rs_script *s, int at)
{
    while (at < s->count) {
        const struct rs_stmt *st = &s->stmts[at];
        if (st->kind == RS_ELSE || st->kind == RS_ENDIF)
            return at + 1;
        if (rs_holds(st->cond) != 0)
            return at + 1;
        at = next_branch(s, at, 0);
    }
    return s->count;
}

/* The statement behind the sending step that stores position k; 0 when no step stores it. */
static int resume_at(const struct rs_script *s, int k)
{
    for (int i = 0; i < s->count; i++)
        if ((s->stmts[i].kind == RS_BUSI || s->stmts[i].kind == RS_LINK) && s->stmts[i].pos == k)
            return i + 1;
    return 0;
}

int rs_run(const struct rs_script *s)
{
    MSGHEAD *plMsgHead = (MSGHEAD *)pgCommArea;
    int llRtCode = 0;
    int at = 0;

    kolDebug("进入业务类型[%s]\t内部交易码[%s]", s->busi, s->code);
    if (igLogLevel >= 2)
        kolDebug("iFlowPosi[%d]", plMsgHead->iFlowPosi);
    if (plMsgHead->Proc_step != 1 && plMsgHead->iFlowPosi > 0)
        at = resume_at(s, plMsgHead->iFlowPosi);

    while (at < s->count) {
        const struct rs_stmt *st = &s->stmts[at];
        switch (st->kind) {
        case RS_BEGIN:
            llRtCode = ZEVTrnBegin();
            if (llRtCode != 0 && plMsgHead->Proc_step == 1)
                return llRtCode;
            at++;
            break;
        case RS_BUSI:
            plMsgHead->iFlowPosi = st->pos;
            return ZEVTrnBusi(st->mb, st->time, st->rev, st->sw);
        case RS_LINK:
            plMsgHead->iFlowPosi = st->pos;
            return ZEVTrnLink(st->mb, st->time, st->rev, st->sw);
        case RS_POST:
        case RS_END:
        case RS_ENDATONCE:
            if (st->kind == RS_POST)
                llRtCode = ZEVTrnPOST(st->mb, st->time, 0, st->sw);
            else
                llRtCode = ZEVTrnPOST(st->kind == RS_END ? st->mb : 2, 0, 1, 1);
            if (llRtCode != 0)
                return llRtCode;
            at++;
            break;
        case RS_IF:
            at = choose(s, at);
            break;
        case RS_ELSEIF:
        case RS_ELSE:  /* the branch that ran has ended: leave its block */
            at = next_branch(s, at, 1) + 1;
            break;
        case RS_ENDIF:
            at++;
            break;
        }
    }
    return SUCCESS;
}

int rs_switch(const struct rs_busi *busis, int count)
{
    const MSGHEAD *plMsgHead = (const MSGHEAD *)pgCommArea;
    char text[sizeof plMsgHead->BusiNum + 1];
    int num;

    memcpy(text, plMsgHead->BusiNum, sizeof plMsgHead->BusiNum);
    text[sizeof plMsgHead->BusiNum] = '\0';
    num = atoi(text);
    for (int b = 0; b < count; b++) {
        if (busis[b].num != num)
            continue;
        for (int i = 0; i < busis[b].count; i++) {
            const char *code = busis[b].scripts[i].code;
            if (strlen(code) < sizeof plMsgHead->aTrncode &&
                strncmp(plMsgHead->aTrncode, code, sizeof plMsgHead->aTrncode) == 0)
                return rs_run(&busis[b].scripts[i]);
        }
        return FAIL;
    }
    return FAIL;
}
