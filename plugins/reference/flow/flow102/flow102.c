/*
 * libflow102_hand: the hand-written reference the flow plug-in tests (plugins/flow/flowkit/tests)
 * hold the generated libflow102 against. FlowEngine loads the generated one (plugins/flow/flowgen),
 * never this. It holds the flow scripts of business mailbox 102, the answer side of the device and
 * cash-box transactions (business number "10007", switch number 1, class 12). Each script calls one
 * user function and drops its result: the step's outcome travels in the message (sZevRespCode).
 */
#include "kol.h"
#include "zev30.h"
#include "globle_zev30.h"
#include "zevusr.h"
#include "txnfun.h"
#include "txnoutside.h"
#include "flowkit.h"

int ZEVGetChnl(void)
{
    return 102;
}

int _FunTrn4090(void) { _p0409_sorp_out(); return SUCCESS; }
int _FunTrn4093(void) { _p4093_sorp_out(); return SUCCESS; }
int _FunTrn4094(void) { _p4094_sorp_out(); return SUCCESS; }
int _FunTrn4092(void) { _p4092_sorp_out(); return SUCCESS; }
int _FunTrn3124(void) { _P3124_hodi_out(); return SUCCESS; }
int _FunTrn3126(void) { _P3126_hodi_out(); return SUCCESS; }
int _FunTrn3134(void) { _P3134_hodi_out(); return SUCCESS; }
int _FunTrn3300(void) { _P3300_hodi_out(); return SUCCESS; }
int _FunTrn4020(void) { _P4020_hodi_out(); return SUCCESS; }
int _FunTrn8000(void) { _P8000_hodi_out(); return SUCCESS; }
int _FunTrn8001(void) { _P8001_hodi_out(); return SUCCESS; }
int _FunTrn8605(void) { _P8605_hodi_out(); return SUCCESS; }

static const struct flow_row flow_rows[] = {
    {"040900", "10007", 1, 12, _FunTrn4090}, {"040903", "10007", 1, 12, _FunTrn4093},
    {"040904", "10007", 1, 12, _FunTrn4094}, {"140902", "10007", 1, 12, _FunTrn4092},
    {"312400", "10007", 1, 12, _FunTrn3124}, {"312600", "10007", 1, 12, _FunTrn3126},
    {"313400", "10007", 1, 12, _FunTrn3134}, {"330000", "10007", 1, 12, _FunTrn3300},
    {"405200", "10007", 1, 12, _FunTrn4020}, {"800000", "10007", 1, 12, _FunTrn8000},
    {"800001", "10007", 1, 12, _FunTrn8001}, {"860500", "10007", 1, 12, _FunTrn8605},
};

int doFunTrn(char *buf)
{
    return flow_dispatch(buf, flow_rows, sizeof flow_rows / sizeof flow_rows[0]);
}

int TrnDealSpt(char *buf)
{
    return flow_bracket(buf);
}
