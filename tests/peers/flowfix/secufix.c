/*
 * libflow111 and libflow114: flow plug-ins for business mailboxes 111 and 114 of route queue 810,
 * which no delivered plug-in serves, so that a channel-210 request that passed the security queue
 * runs whole in the one-machine scenario. One source, built once per mailbox (FLOW_MB): 111 takes
 * the request's first business step and writes "000" (the route script's condition behind it), 114
 * its last and leaves the code as it is. Neither writes any row: the scenario tells by their
 * mailboxes' counters whether a transaction reached them.
 */
#include "kol.h"
#include "zev30.h"
#include "globle_zev30.h"
#include "zevfml.h"
#include "flowkit.h"

int ZEVGetChnl(void)
{
    return FLOW_MB;
}

static int Step(void)
{
#if FLOW_MB == 111
    _ZEVFmlSet("sZevRespCode", "000");
#endif
    return SUCCESS;
}

static const struct flow_row flow_rows[] = {
    {"1005", "10002", 1, 12, Step},
    {"1012", "10002", 1, 12, Step},
};

int doFunTrn(char *buf)
{
    return flow_dispatch(buf, flow_rows, sizeof flow_rows / sizeof flow_rows[0]);
}

int TrnDealSpt(char *buf)
{
    return flow_bracket(buf);
}
