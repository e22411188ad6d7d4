/*
 * Flow scripts of business mailbox 991, the sample mailbox that tests, the run command and the
 * benchmark drive (route queue 990, business "990001", switch number 1).
 *
 *   aTrncode  class  script        what it does
 *   BUSI01    12     _FunTrn9901   books the step (_P9901_samp_in)
 *   LINK01    12     _FunTrn9901   the same
 *   POST01    12     _FunTrn9901   the same
 *   FAIL01    12     _FunTrn9903   books the step, then fails: its unit of work is rolled back
 *   BUSI01    22     _FunTrn9902   reverses the step (_P9901_samp_rev); a reversal that cannot be
 *   LINK01    22     _FunTrn9902     recorded fails, so that it is sent again
 *   POST01    22     _FunTrn9902
 *   FAIL01    22     _FunTrn9902
 *
 * TrnDealSpt runs the script in one unit of work: begun before, rolled back when the script fails,
 * committed otherwise. A commit that fails is a failed step: the result is the commit's SQLCODE, so
 * no answer that says success goes out for work that is not in the database. "504003" and "504004"
 * run without the bracket.
 */
#include <stddef.h>
#include <string.h>

#include "kol.h"
#include "zev30.h"
#include "globle_zev30.h"
#include "zevusr.h"
#include "txnsample.h"

#define FLOW_MB 991

int ZEVGetChnl(void)
{
    return FLOW_MB;
}

int _FunTrn9901(void)
{
    _P9901_samp_in();
    return SUCCESS;
}

int _FunTrn9902(void)
{
    if (_P9901_samp_rev() == FAIL)
        return FAIL;
    return SUCCESS;
}

int _FunTrn9903(void)
{
    _P9901_samp_in();
    return FAIL;
}

struct flow_row {
    const char *trncode;
    const char *busi_num;
    short switch_num;
    short msg_class;
    int (*script)(void);
};

static const struct flow_row flow_rows[] = {
    {"BUSI01", "990001", 1, 12, _FunTrn9901}, {"LINK01", "990001", 1, 12, _FunTrn9901},
    {"POST01", "990001", 1, 12, _FunTrn9901}, {"FAIL01", "990001", 1, 12, _FunTrn9903},
    {"BUSI01", "990001", 1, 22, _FunTrn9902}, {"LINK01", "990001", 1, 22, _FunTrn9902},
    {"POST01", "990001", 1, 22, _FunTrn9902}, {"FAIL01", "990001", 1, 22, _FunTrn9902},
};

/* A head text field equals text (shorter than the field) when they agree up to text's terminator. */
static int head_text_is(const char *field, size_t width, const char *text)
{
    return strncmp(field, text, width) == 0;
}

int doFunTrn(char *buf)
{
    MSGHEAD *plMsgHead = (MSGHEAD *)buf;
    size_t i;

    for (i = 0; i < sizeof flow_rows / sizeof flow_rows[0]; ++i) {
        const struct flow_row *r = &flow_rows[i];
        if (!head_text_is(plMsgHead->aTrncode, sizeof plMsgHead->aTrncode, r->trncode))
            continue;
        if (!head_text_is(plMsgHead->BusiNum, sizeof plMsgHead->BusiNum, r->busi_num))
            continue;
        if (plMsgHead->iSwitch_num != r->switch_num)
            continue;
        if (plMsgHead->iMsgClass != r->msg_class)
            continue;
        return r->script();
    }
    kolDebug("doFunTrn notfound aExtCode[%.*s]BusiNum[%.*s]iSwitch_num[%d]iMsgClass[%d] ",
             (int)sizeof plMsgHead->aTrncode, plMsgHead->aTrncode, (int)sizeof plMsgHead->BusiNum,
             plMsgHead->BusiNum, plMsgHead->iSwitch_num, plMsgHead->iMsgClass);
    ZEVMsgsend(ZEV_NO_SCRIPT, NULL);
    return ZEV_NO_SCRIPT;
}

int TrnDealSpt(char *buf)
{
    MSGHEAD *plMsgHead = (MSGHEAD *)buf;
    int rc;
    int sqlcode;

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
        kolDebugerr("TrnDealSpt: commit_work failed SQLCODE[%d], the step failed and was rolled back [%s:%d]",
                    sqlcode, ZEV_FILE, __LINE__);
        rollback_work();
        return sqlcode;
    }
    return SUCCESS;
}
