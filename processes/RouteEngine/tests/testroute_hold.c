/* A route plug-in of the route engine's tests: the sample route script of queue 990 (route990.c, built
 * in as SampleSwitchDeal) that, on a message's first delivery, stops for good once it has handled a
 * message whose Proc_step equals the request's field sHoldStep. The test kills the engine there: the
 * message is handled but the engine has not read the next one. With sHoldMark "1" it stops before
 * handling that message, its slot marked answered as the final answer's mark leaves it before the
 * answer is written: the engine is killed between the mark and the write. aTrncode "LNKBUS" runs a
 * script of its own (LinkThenBusiness). */
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "globle_zev30.h"
#include "kol.h"
#include "wyn.h"
#include "zevusr.h"

int SampleSwitchDeal(char *buf);

/* aTrncode "LNKBUS": a business step, a link step, a second business step, then the final answer (the
 * shape of a withdrawal, whose host answer is followed by the business step that books it). */
static int LinkThenBusiness(MSGHEAD *head)
{
    switch (head->iFlowPosi) {
    case 0:
        if (ZEVTrnBegin() != 0)
            return FAIL;
        head->iFlowPosi = 1;
        return ZEVTrnBusi(991, 10, 1, 1);
    case 1:
        head->iFlowPosi = 2;
        return ZEVTrnLink(993, 10, 1, 2);
    case 2:
        head->iFlowPosi = 3;
        return ZEVTrnBusi(991, 10, 1, 3);
    case 3:
        head->iFlowPosi = 9;
        return ZEVTrnPOST(0, 0, 1, 4);
    default:
        return FAIL;
    }
}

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
    rc = strcmp(head->aTrncode, "LNKBUS") == 0 ? LinkThenBusiness(head) : SampleSwitchDeal(buf);

    if (hold == step && Wyn_Redelivered() == 0)
        for (;;)
            pause();
    return rc;
}
