/* A flow plug-in of the tests: two rows with the same four keys, whose scripts call different user
 * functions; only the first row's may ever run. */
#include "kol.h"
#include "zev30.h"
#include "globle_zev30.h"
#include "zevusr.h"
#include "txnfun.h"
#include "flowkit.h"

int ZEVGetChnl(void)
{
    return 109;
}

static int first(void) { _P8000_hodi_out(); return SUCCESS; }
static int second(void) { _P8605_hodi_out(); return SUCCESS; }

static const struct flow_row flow_rows[] = {
    {"800000", "10007", 1, 12, first},
    {"800000", "10007", 1, 12, second},
};

int doFunTrn(char *buf)
{
    return flow_dispatch(buf, flow_rows, sizeof flow_rows / sizeof flow_rows[0]);
}

int TrnDealSpt(char *buf)
{
    return flow_bracket(buf);
}
