/*
 * libflow0105: the withdrawal's recording step (mailbox 105 of flowfix.c, built in with its TrnDealSpt
 * as FixTrnDealSpt) for the scenario's flow-engine kill test, which starts it as FlowEngine -q 0105.
 * While the file hold105 is in the node's home, the first step delivered for the first time takes it
 * away and, once its unit of work is committed and before the engine answers, stops for good: the
 * test kills the engine there. A step read again is never held.
 */
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "wyn.h"

int FixTrnDealSpt(char *buf);

int TrnDealSpt(char *buf)
{
    const char *home = getenv("ZEV_DIR");
    char path[PATH_MAX];
    int rc = FixTrnDealSpt(buf);

    if (home != NULL && Wyn_Redelivered() == 0 && snprintf(path, sizeof path, "%s/hold105", home) < (int)sizeof path &&
        unlink(path) == 0)
        for (;;)
            pause();
    return rc;
}
