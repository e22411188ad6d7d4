/*
 * libflow107_hand and libflow108_hand: the hand-written references the flow plug-in tests
 * (plugins/flow/flowkit/tests) hold the generated libflow107 and libflow108 against. FlowEngine
 * loads the generated ones (plugins/flow/flowgen), never these. They hold the flow scripts of the
 * card-network steps (business number "10007", switch number 1, class 12). Built as libflow107_hand
 * (mailbox 107, the request side: _P<code>_cups_in) and, with FLOW_ANSWER_SIDE defined, as
 * libflow108_hand (mailbox 108, the answer side: _P<code>_cups_out) from this one configuration.
 * Each script calls one user function and drops its result.
 */
#include "kol.h"
#include "zev30.h"
#include "globle_zev30.h"
#include "zevusr.h"
#include "txnfun.h"
#include "txnoutside.h"
#include "flowkit.h"

#ifdef FLOW_ANSWER_SIDE
#define FLOW_MB 108
#define CUPS(code) _P##code##_cups_out
#else
#define FLOW_MB 107
#define CUPS(code) _P##code##_cups_in
#endif

int ZEVGetChnl(void)
{
    return FLOW_MB;
}

int _FunTrn3124(void) { CUPS(3124)(); return SUCCESS; }
int _FunTrn3126(void) { CUPS(3126)(); return SUCCESS; }
int _FunTrn3300(void) { CUPS(3300)(); return SUCCESS; }
int _FunTrn4020(void) { CUPS(4020)(); return SUCCESS; }

static const struct flow_row flow_rows[] = {
    {"312400", "10007", 1, 12, _FunTrn3124},
    {"312600", "10007", 1, 12, _FunTrn3126},
    {"330000", "10007", 1, 12, _FunTrn3300},
    {"405200", "10007", 1, 12, _FunTrn4020},
};

int doFunTrn(char *buf)
{
    return flow_dispatch(buf, flow_rows, sizeof flow_rows / sizeof flow_rows[0]);
}

int TrnDealSpt(char *buf)
{
    return flow_bracket(buf);
}
