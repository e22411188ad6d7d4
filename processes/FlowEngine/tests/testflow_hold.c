/* A flow plug-in of the flow engine's tests: the sample flow scripts of mailbox 991 (flow991.c, built
 * in with its TrnDealSpt as SampleTrnDealSpt) that, on a step's first delivery with the field sHold
 * "1", stop for good once the step's unit of work is committed, before the engine answers. The test
 * kills the engine there. */
#include <string.h>
#include <unistd.h>

#include "wyn.h"
#include "zevusr.h"

int SampleTrnDealSpt(char *buf);

int TrnDealSpt(char *buf)
{
    int hold = strcmp(_FunFmlGet("sHold"), "1") == 0;
    int rc = SampleTrnDealSpt(buf);

    if (hold && Wyn_Redelivered() == 0)
        for (;;)
            pause();
    return rc;
}
