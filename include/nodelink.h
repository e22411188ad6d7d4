/*
 * nodelink.h - the checks every node-link listener makes (libnodelink): LbIngress on a front node,
 * ExtIngress on an outbound node and the application node's own link program.
 *
 * A node link is a trust boundary: whoever signs in as a node can inject transactions. So
 *   - a sign-in (class 91) is admitted only for a node of M02_AP_InFo, from the address its row of
 *     M02_AP_Link names, and only when the numbers it carries (ap_mq, ap_InPort, ap_OutPort,
 *     ap_MaxTrn) are the configured ones (NodeLinkAdmit); a refusal is logged;
 *   - aMemo1 (a file name) of every message that comes in from a link is cleared (NodeLinkScrub);
 *   - a debug file name taken from a head's sLogFileName is used only when it is a plain file name
 *     within its 100 bytes (NodeLinkLogFile);
 *   - a process that a signal may stop takes SIGTERM as a flag (NodeLinkWatchTerm) and looks at it
 *     between its bounded waits, so a signal that comes while it is busy is acted on at the next look;
 *   - a link's sending end looks whether the node closed the link (NodeLinkClosed) before it writes
 *     a message to it: the first write into a link whose peer is gone still succeeds, and the
 *     message would be lost with nobody knowing.
 */
#ifndef NODELINK_H
#define NODELINK_H

#include "linkcfg.h"
#include "zev30.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Checks the sign-in in msg from address peer; 0 with the node's configured row in *row (its ap_value
 * as the sign-in carries it), -1 (logged) when it is refused. */
int  NodeLinkAdmit(char *msg, const char *peer, APCtrl *row);
/* Clears aMemo1 of a message that came in from a link. */
void NodeLinkScrub(char *msg);
/* Makes the head's sLogFileName the debug file when it is a plain name within its field, else own
 * (the refusal is logged in own); 0 taken, -1 refused. */
int  NodeLinkLogFile(const MSGHEAD *head, const char *own);
/* SIGTERM sets a flag from now on; NodeLinkTermAsked answers it. */
void NodeLinkWatchTerm(void);
int  NodeLinkTermAsked(void);
/* 1 when the peer of the link socket sock closed (or reset) its end, 0 while it is open. A sending
 * end's peer writes nothing on it, so this looks only for the end, without waiting. */
int  NodeLinkClosed(int sock);

#ifdef __cplusplus
}
#endif

#endif /* NODELINK_H */
