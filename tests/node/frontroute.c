/* A route plug-in for requests that come from devices through a front node: the sample route script
 * of queue 990 (route990.c, built in as SampleSwitchDeal) behind the part of a channel layer that
 * names the transaction. A front server hands the device's record on as it came, with a head that
 * names no business; here the device sends tagged fields, and a new request whose head names no
 * business takes its business number from the field sBusiNum and its code from sTrnCode, with route
 * queue 990 as its switch. Everything else goes to the sample script unchanged. */
#include <stdio.h>
#include <string.h>

#include "zevusr.h"

#define ROUTE_MB 990

int SampleSwitchDeal(char *buf);

int SwitchDeal(char *buf)
{
    MSGHEAD *head = (MSGHEAD *)pgCommArea;

    if (head->iMsgClass == MSGCLASS_REQUEST && head->Proc_step == 1 && head->BusiNum[0] == '\0') {
        snprintf(head->BusiNum, sizeof head->BusiNum, "%s", _FunFmlGet("sBusiNum"));
        snprintf(head->aTrncode, sizeof head->aTrncode, "%s", _FunFmlGet("sTrnCode"));
        memcpy(head->aExtCode, head->aTrncode, sizeof head->aExtCode);
        head->switch_mq = ROUTE_MB;
    }
    return SampleSwitchDeal(buf);
}
