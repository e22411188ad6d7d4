// The sign-in and sign-out messages an application node sends to a front node: a head with the
// node's number and class 91 or 90, and the node's numbers from its row of M02_AP_InFo as tagged
// fields of signed decimal text.
#include "kol.h"
#include "nodereg.h"
#include "zev30.h"
#include "zevplat.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Clears the head and the first body byte and fills the head of a registry message of class cls.
void Head(char *msg, const APCtrl &node, short cls) {
    memset(msg, 0, iMSGHEADLEN + 1);
    MSGHEAD *h = reinterpret_cast<MSGHEAD *>(msg);
    h->AP_node = node.ap_no;
    h->iMsgClass = cls;
    h->cBusiFlag = '0';
    h->iLogFlag = 1;
    h->lBegintime = ZevClockNow();
    h->iTrnOverTime = 30;
}

void Field(char *msg, const char *name, long value) {
    char text[24];
    snprintf(text, sizeof text, "%ld", value);
    FmlSet(const_cast<char *>(name), text, msg);
}

// The load value as an integer, truncated toward zero (a value outside the int range is held at its
// end, NaN is 0).
long Whole(float v) {
    if (std::isnan(v)) return 0;
    if (v >= static_cast<float>(INT_MAX)) return INT_MAX;
    if (v <= static_cast<float>(INT_MIN)) return INT_MIN;
    return static_cast<long>(v);
}

}  // namespace

extern "C" int APLoginPack(char *pMsgBuf, APCtrl *pAPCtrl, short APNo) {
    int rc = GetAPInfo(pAPCtrl, APNo);
    if (rc != 0) return rc;
    Head(pMsgBuf, *pAPCtrl, NODEREG_SIGN_IN);
    Field(pMsgBuf, "ap_no", pAPCtrl->ap_no);
    Field(pMsgBuf, "ap_mq", pAPCtrl->ap_mq);
    Field(pMsgBuf, "ap_InPort", pAPCtrl->ap_InPort);
    Field(pMsgBuf, "ap_OutPort", pAPCtrl->ap_OutPort);
    Field(pMsgBuf, "ap_MaxTrn", pAPCtrl->ap_MaxTrn);
    Field(pMsgBuf, "ap_value", Whole(pAPCtrl->ap_value));
    return 0;
}

extern "C" int APLogoutPack(char *pMsgBuf, APCtrl *pAPCtrl, short APNo) {
    int rc = GetAPInfo(pAPCtrl, APNo);
    if (rc != 0) return rc;
    Head(pMsgBuf, *pAPCtrl, NODEREG_SIGN_OUT);
    Field(pMsgBuf, "ap_no", pAPCtrl->ap_no);
    return 0;
}
