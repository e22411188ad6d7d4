/*
 * Route script of route queue 990, the sample queue that tests and the run command drive.
 *
 *   BusiNum "990001", aTrncode "BUSI01": a reversible business step to flow mailbox 991, then the
 *                                         final answer to the channel.
 *   BusiNum "990001", aTrncode "LINK01": the business step, a reversible link step to mailbox 993,
 *                                         then the final answer.
 *   BusiNum "990001", aTrncode "FAIL01": as BUSI01; the sample flow script of this code fails, so the
 *                                         transaction is rolled back instead of answered.
 *   BusiNum "990001", aTrncode "POST01": the business step, a post step to mailbox 993 with one
 *                                         attempt (no resend), then the final answer. A post step
 *                                         that is neither sent nor kept for resending fails the
 *                                         script: no answer goes out, and the time-out scan rolls
 *                                         the transaction back.
 *
 * A business step whose sZevRespCode is not "000" ends the transaction with its answer at once.
 * A request the node cannot open (ZEVTrnBegin refused: no free slot, or its context or its copy to
 * the work log failed) is answered at once with sZevRespCode "P20" and nothing is sent: no step may
 * go out for a transaction without its slot.
 * iFlowPosi keeps the script's place between the steps.
 */
#include <string.h>

#include "kol.h"
#include "zev30.h"
#include "globle_zev30.h"
#include "zevusr.h"

#define FLOW_MB 991
#define LINK_MB 993
#define POST_MB 993

enum { POS_NEW = 0, POS_BUSI_DONE = 1, POS_LINK_DONE = 2 };
enum { KIND_BUSI, KIND_LINK, KIND_POST };

static int answer_and_end(MSGHEAD *head, short switch_num)
{
    head->iFlowPosi = 9;
    return ZEVTrnPOST(0, 0, 1, switch_num);
}

int SwitchDeal(char *buf)
{
    MSGHEAD *head = (MSGHEAD *)pgCommArea;
    int kind, rc;

    (void)buf;
    if (strcmp(head->BusiNum, "990001") != 0)
        return FAIL;
    if (strcmp(head->aTrncode, "BUSI01") == 0 || strcmp(head->aTrncode, "FAIL01") == 0)
        kind = KIND_BUSI;
    else if (strcmp(head->aTrncode, "LINK01") == 0)
        kind = KIND_LINK;
    else if (strcmp(head->aTrncode, "POST01") == 0)
        kind = KIND_POST;
    else
        return FAIL;

    switch (head->iFlowPosi) {
    case POS_NEW:
        if (ZEVTrnBegin() != 0) {
            _ZEVFmlSet("sZevRespCode", "P20");
            return answer_and_end(head, 1);
        }
        head->iFlowPosi = POS_BUSI_DONE;
        return ZEVTrnBusi(FLOW_MB, 10, 1, 1);
    case POS_BUSI_DONE:
        if (strcmp(_FunFmlGet("sZevRespCode"), "000") != 0 || kind == KIND_BUSI)
            return answer_and_end(head, 2);
        if (kind == KIND_POST) {
            rc = ZEVTrnPOST(POST_MB, 1, 0, 2);
            if (rc != 0)
                return rc;
            return answer_and_end(head, 3);
        }
        head->iFlowPosi = POS_LINK_DONE;
        return ZEVTrnLink(LINK_MB, 10, 1, 2);
    case POS_LINK_DONE:
        return answer_and_end(head, 3);
    default:
        return FAIL;
    }
}
