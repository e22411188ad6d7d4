/* A route plug-in of the route engine's tests: the sample route script of queue 990 (route990.c, built
 * in as SampleSwitchDeal) that, on a message's first delivery, stops for good once it has handled a
 * message whose Proc_step equals the request's field sHoldStep. The test kills the engine there: the
 * message is handled but the engine has not read the next one. */
#include <stdlib.h>
#include <unistd.h>

#include "wyn.h"
#include "zevusr.h"

int SampleSwitchDeal(char *buf);

int SwitchDeal(char *buf)
{
    MSGHEAD *head = (MSGHEAD *)pgCommArea;
    int step = head->Proc_step;
    int hold = atoi(_FunFmlGet("sHoldStep"));
    int rc = SampleSwitchDeal(buf);

    if (hold == step && Wyn_Redelivered() == 0)
        for (;;)
            pause();
    return rc;
}
