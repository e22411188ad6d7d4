/* A flow plug-in of the flow engine's tests: the sample flow scripts of mailbox 991 (flow991.c, built
 * in with its TrnDealSpt as SampleTrnDealSpt) that, on a step's first delivery with the field sHold
 * "1", stop for good once the step's unit of work is committed, before the engine answers (the test
 * kills the engine there); with the field sFailFlush "1" make the next flush of the business
 * database's log fail; and with the field sCut "1" cut the connection under the step's first
 * statement (the step fails) and make the next flush fail, which is the one the old connection owes
 * when the next step opens it again. */
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "wyn.h"
#include "zevplat.h"
#include "zevusr.h"

int SampleTrnDealSpt(char *buf);

int TrnDealSpt(char *buf)
{
    int hold = strcmp(_FunFmlGet("sHold"), "1") == 0;
    int rc;

    if (strcmp(_FunFmlGet("sFailFlush"), "1") == 0 || strcmp(_FunFmlGet("sCut"), "1") == 0)
        ZevFaultArm("db.flush", 1, EIO);
    if (strcmp(_FunFmlGet("sCut"), "1") == 0)
        ZevFaultArm("db.drop", 1, 1);
    rc = SampleTrnDealSpt(buf);
    if (hold && Wyn_Redelivered() == 0)
        for (;;)
            pause();
    return rc;
}
