/* A route plug-in of the route engine's tests: the sample route script of queue 990 (route990.c, built
 * in as SampleSwitchDeal) that, on a message's first delivery, stops for good once it has handled a
 * message whose Proc_step equals the request's field sHoldStep. The test kills the engine there: the
 * message is handled but the engine has not read the next one. With sHoldMark "1" it stops before
 * handling that message, its slot marked answered as the final answer's mark leaves it before the
 * answer is written: the engine is killed between the mark and the write. */
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "globle_zev30.h"
#include "wyn.h"
#include "zevusr.h"

int SampleSwitchDeal(char *buf);

int SwitchDeal(char *buf)
{
    MSGHEAD *head = (MSGHEAD *)pgCommArea;
    int step = head->Proc_step;
    int hold = atoi(_FunFmlGet("sHoldStep"));
    int rc;

    if (hold == step && Wyn_Redelivered() == 0 && strcmp(_FunFmlGet("sHoldMark"), "1") == 0) {
        ((ZEVTrnLog *)ptrTrnStart)[head->iTrnBlockId].cAnswered = 1;
        for (;;)
            pause();
    }
    rc = SampleSwitchDeal(buf);

    if (hold == step && Wyn_Redelivered() == 0)
        for (;;)
            pause();
    return rc;
}
