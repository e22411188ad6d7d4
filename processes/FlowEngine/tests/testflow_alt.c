/* A flow plug-in of the flow engine's tests: business mailbox 991; every step succeeds and is marked
 * as its own (sFlowPlugin "alt"), without database work. */
#include "zevusr.h"

int ZEVGetChnl(void)
{
    return 991;
}

int TrnDealSpt(char *buf)
{
    (void)buf;
    _ZEVFmlSet("sFlowPlugin", "alt");
    return SUCCESS;
}
