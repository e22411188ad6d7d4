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
#include "kol.h"
#include "zev30.h"
#include "globle_zev30.h"
#include "zevusr.h"
#include "txnsample.h"
#include "flowkit.h"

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

static const struct flow_row flow_rows[] = {
    {"BUSI01", "990001", 1, 12, _FunTrn9901}, {"LINK01", "990001", 1, 12, _FunTrn9901},
    {"POST01", "990001", 1, 12, _FunTrn9901}, {"FAIL01", "990001", 1, 12, _FunTrn9903},
    {"BUSI01", "990001", 1, 22, _FunTrn9902}, {"LINK01", "990001", 1, 22, _FunTrn9902},
    {"POST01", "990001", 1, 22, _FunTrn9902}, {"FAIL01", "990001", 1, 22, _FunTrn9902},
};

int doFunTrn(char *buf)
{
    return flow_dispatch(buf, flow_rows, sizeof flow_rows / sizeof flow_rows[0]);
}

int TrnDealSpt(char *buf)
{
    return flow_bracket(buf);
}
