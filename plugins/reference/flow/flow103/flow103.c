/*
 * libflow103_hand and libflow104_hand: the hand-written references the flow plug-in tests
 * (plugins/flow/flowkit/tests) hold the generated libflow103 and libflow104 against. FlowEngine
 * loads the generated ones (plugins/flow/flowgen), never these. They stand for business mailboxes
 * without configured flow scripts. Built as libflow103_hand and, with FLOW_MB=104, as
 * libflow104_hand from this one source: doFunTrn refuses every message with FAIL, so TrnDealSpt
 * rolls back the empty unit of work and FlowEngine sends the class-60 notice.
 */
#include "kol.h"
#include "zev30.h"
#include "globle_zev30.h"
#include "zevusr.h"
#include "flowkit.h"

#ifndef FLOW_MB
#define FLOW_MB 103
#endif

int ZEVGetChnl(void)
{
    return FLOW_MB;
}

int doFunTrn(char *buf)
{
    (void)buf;
    return FAIL;
}

int TrnDealSpt(char *buf)
{
    return flow_bracket(buf);
}
