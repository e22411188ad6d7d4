/* The dispatcher and the unit-of-work bracket every flow plug-in carries (flowkit.h). */
#include "flowkit.h"

#include <string.h>

#include "kol.h"
#include "zev30.h"
#include "globle_zev30.h"
#include "zevusr.h"

/* A head text field equals text (shorter than the field) when they agree up to text's terminator. */
static int head_text_is(const char *field, size_t width, const char *text)
{
    /* The terminator takes part in the comparison: against "312600" a field holding "3126" differs
       at the fifth byte and "3126000" at the seventh, so neither a prefix nor a longer code
       matches. The width keeps the read inside a field that has no terminator. */
    return strncmp(field, text, width) == 0;
}

int flow_dispatch(char *buf, const struct flow_row *rows, size_t n)
{
    MSGHEAD *plMsgHead = (MSGHEAD *)buf;
    size_t i;

    for (i = 0; i < n; ++i) {
        const struct flow_row *r = &rows[i];
        if (!head_text_is(plMsgHead->aTrncode, sizeof plMsgHead->aTrncode, r->trncode))
            continue;
        if (!head_text_is(plMsgHead->BusiNum, sizeof plMsgHead->BusiNum, r->busi_num))
            continue;
        if (plMsgHead->iSwitch_num != r->switch_num)
            continue;
        if (plMsgHead->iMsgClass != r->msg_class)
            continue;
        /* The first match ends the search, so a later row with the same four keys is never
           reached. */
        return r->script();
    }
    /* The strnlen precision bounds the print of a head field filled to its last byte. */
    kolDebug("doFunTrn notfound aExtCode[%.*s]BusiNum[%.*s]iSwitch_num[%d]iMsgClass[%d] ",
             (int)strnlen(plMsgHead->aTrncode, sizeof plMsgHead->aTrncode), plMsgHead->aTrncode,
             (int)strnlen(plMsgHead->BusiNum, sizeof plMsgHead->BusiNum), plMsgHead->BusiNum,
             plMsgHead->iSwitch_num, plMsgHead->iMsgClass);
    ZEVMsgsend(ZEV_NO_SCRIPT, NULL);
    return ZEV_NO_SCRIPT;
}

int flow_bracket(char *buf)
{
    MSGHEAD *plMsgHead = (MSGHEAD *)buf;
    int rc;
    int sqlcode;

    /* These codes return before begin_work, so a failing script here causes no rollback either. */
    if (head_text_is(plMsgHead->aTrncode, sizeof plMsgHead->aTrncode, "504003") ||
        head_text_is(plMsgHead->aTrncode, sizeof plMsgHead->aTrncode, "504004"))
        return doFunTrn(buf);

    begin_work();
    rc = doFunTrn(buf);
    if (rc != SUCCESS) {
        rollback_work();
        return rc;
    }
    sqlcode = commit_work();
    if (sqlcode != 0) {
        KOL_DEBUGERR("TrnDealSpt: commit_work failed SQLCODE[%d], the step failed and was rolled back", sqlcode);
        /* The SQLCODE is already held in sqlcode, so the caller gets the commit's code, for
           example -911, whatever the rollback returns. */
        rollback_work();
        return sqlcode;
    }
    return SUCCESS;
}
