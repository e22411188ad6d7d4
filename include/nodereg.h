/*
 * nodereg.h - the application-node registry of a front node (libnodereg).
 *
 * An application node joins a front node with a sign-in (class 91) over its link to LbIngress and
 * leaves with a sign-out (class 90). Both are platform messages: a MSGHEAD followed by a tagged field
 * body. The sign-in carries "ap_no", "ap_mq", "ap_InPort", "ap_OutPort", "ap_MaxTrn" and "ap_value"
 * (signed decimal text), the sign-out "ap_no" alone.
 *
 * Who calls it: the application node builds the messages (APLoginPack, APLogoutPack, from its row of
 * M02_AP_InFo read with GetAPInfo); LbIngress enters and removes the node in the application-node
 * table of lbserver.h (APNodeLogin, APNodeLogout) under iApCtlSemid, so a registration is never seen
 * half written and a node has at most one row; ExtIngress reads the numbers alone (APNodeGet).
 *
 * A new row starts with no pending requests: a row freed by a sign-out keeps its counts, and the
 * next node that takes it must not inherit them.
 *
 * Results: 0, or -1 (the table is full, no row of the node, a broken message); the two pack
 * functions answer GetAPInfo's result when it is not 0.
 */
#ifndef NODEREG_H
#define NODEREG_H

#include "lbserver.h"

#ifdef __cplusplus
extern "C" {
#endif

#define NODEREG_SIGN_IN  91
#define NODEREG_SIGN_OUT 90

/* The sign-in of node APNo into pMsgBuf (room for a whole message, 32767 bytes); *pAPCtrl gets the
 * node's row. */
int APLoginPack(char *pMsgBuf, APCtrl *pAPCtrl, short APNo);
/* The sign-out of node APNo, the same way. */
int APLogoutPack(char *pMsgBuf, APCtrl *pAPCtrl, short APNo);
/* Reads ap_no, ap_InPort, ap_OutPort, ap_mq, ap_MaxTrn and ap_value of a sign-in into *pAPCtrl and
 * sets no other field; 0. */
int APNodeGet(char *pMsgBuf, APCtrl *pAPCtrl);
/* Enters the node of the sign-in into the table (a node already there stays as it is); its row into
 * *pAPCtrl when that is not NULL. 0 when the node is in the table, -1 when the table is full. */
int APNodeLogin(char *pMsgBuf, APCtrl *pAPCtrl);
/* Frees the first used row of node ap_no; -1 when there is none. */
int APNodeLogout(short ap_no);

#ifdef __cplusplus
}
#endif

#endif /* NODEREG_H */
