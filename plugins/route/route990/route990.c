/*
 * Route script of route queue 990, the sample queue that tests and the run command drive.
 *
 *   BusiNum "990001", aTrncode "BUSI01": a reversible business step to flow mailbox 991, then the
 *                                         final answer to the channel.
 *   BusiNum "990001", aTrncode "LINK01": the business step, a reversible link step to mailbox 993,
 *                                         then the final answer.
 *   BusiNum "990001", aTrncode "FAIL01": as BUSI01; the sample flow script of this code fails, so the
 *                                         transaction is rolled back instead of answered.
 *
 * A business step whose sZevRespCode is not "000" ends the transaction with its answer at once.
 * iFlowPosi keeps the script's place between the steps.
 */
#include <string.h>

#include "kol.h"
#include "zev30.h"
#include "globle_zev30.h"
#include "zevusr.h"

#define FLOW_MB 991
#define LINK_MB 993

enum { POS_NEW = 0, POS_BUSI_DONE = 1, POS_LINK_DONE = 2 };

static int answer_and_end(MSGHEAD *head, short switch_num)
{
    head->iFlowPosi = 9;
    return ZEVTrnPOST(0, 0, 1, switch_num);
}

int SwitchDeal(char *buf)
{
    MSGHEAD *head = (MSGHEAD *)pgCommArea;
    int with_link;

    (void)buf;
    if (strcmp(head->BusiNum, "990001") != 0)
        return FAIL;
    if (strcmp(head->aTrncode, "BUSI01") == 0 || strcmp(head->aTrncode, "FAIL01") == 0)
        with_link = 0;
    else if (strcmp(head->aTrncode, "LINK01") == 0)
        with_link = 1;
    else
        return FAIL;

    switch (head->iFlowPosi) {
    case POS_NEW:
        ZEVTrnBegin();
        head->iFlowPosi = POS_BUSI_DONE;
        return ZEVTrnBusi(FLOW_MB, 10, 1, 1);
    case POS_BUSI_DONE:
        if (strcmp(_FunFmlGet("sZevRespCode"), "000") != 0 || !with_link)
            return answer_and_end(head, 2);
        head->iFlowPosi = POS_LINK_DONE;
        return ZEVTrnLink(LINK_MB, 10, 1, 2);
    case POS_LINK_DONE:
        return answer_and_end(head, 3);
    default:
        return FAIL;
    }
}
