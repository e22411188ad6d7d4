/*
 * libflow101, libflow105 and libflow106: flow plug-ins for the business mailboxes of route queue 806
 * that no delivered plug-in serves, so that the one-machine scenario runs its device transactions
 * whole. One source, built once per mailbox (FLOW_MB): 101 takes the device request
 * (_P<code>_hodi_in, _p<code>_sorp_in), 105 makes the core-banking host's request (_P<code>_core_in),
 * 106 takes its answer (_P<code>_core_out). Each script calls one user function and drops its result:
 * the step's outcome travels in the message (sZevRespCode, "000" from every request function that
 * succeeded). The card requests' scripts mark a card of the bank (sTransMedium "0") with Card_Sig
 * "000", which sends the route script to the core-banking host instead of the card network.
 */
#include <string.h>

#include "kol.h"
#include "zev30.h"
#include "globle_zev30.h"
#include "zevusr.h"
#include "txnfun.h"
#include "zevfml.h"
#include "flowkit.h"

int _p0409_sorp_in(void);
int _p4092_sorp_in(void);
int _P3126_hodi_in(void);
int _P8000_hodi_in(void);
int _P8605_hodi_in(void);
int _P3126_core_in(void);
int _P8000_core_in(void);
int _P8605_core_in(void);
int _P3126_core_out(void);
int _P8000_core_out(void);
int _P8605_core_out(void);

int ZEVGetChnl(void)
{
    return FLOW_MB;
}

#if FLOW_MB == 101
static int Trn0409(void) { _p0409_sorp_in(); return SUCCESS; }
static int Trn4092(void) { _p4092_sorp_in(); return SUCCESS; }
static int CardMarked(int rc)
{
    if (rc == 0) _ZEVFmlSet("Card_Sig", strcmp(_FunFmlGet("sTransMedium"), "0") == 0 ? "000" : "001");
    return SUCCESS;
}
static int Trn3126(void) { return CardMarked(_P3126_hodi_in()); }
static int Trn8000(void) { _P8000_hodi_in(); return SUCCESS; }
static int Trn8605(void) { return CardMarked(_P8605_hodi_in()); }
static const struct flow_row flow_rows[] = {
    {"040900", "10007", 1, 12, Trn0409}, {"140902", "10007", 1, 12, Trn4092},
    {"312600", "10007", 1, 12, Trn3126}, {"800000", "10007", 1, 12, Trn8000},
    {"860500", "10007", 1, 12, Trn8605},
};
#elif FLOW_MB == 105
static int Trn3126(void) { _P3126_core_in(); return SUCCESS; }
static int Trn8000(void) { _P8000_core_in(); return SUCCESS; }
static int Trn8605(void) { _P8605_core_in(); return SUCCESS; }
static const struct flow_row flow_rows[] = {
    {"312600", "10007", 1, 12, Trn3126}, {"800000", "10007", 1, 12, Trn8000},
    {"860500", "10007", 1, 12, Trn8605},
};
#else
static int Trn3126(void) { _P3126_core_out(); return SUCCESS; }
static int Trn8000(void) { _P8000_core_out(); return SUCCESS; }
static int Trn8605(void) { _P8605_core_out(); return SUCCESS; }
static const struct flow_row flow_rows[] = {
    {"312600", "10007", 1, 12, Trn3126}, {"800000", "10007", 1, 12, Trn8000},
    {"860500", "10007", 1, 12, Trn8605},
};
#endif

int doFunTrn(char *buf)
{
    return flow_dispatch(buf, flow_rows, sizeof flow_rows / sizeof flow_rows[0]);
}

int TrnDealSpt(char *buf)
{
    return flow_bracket(buf);
}
