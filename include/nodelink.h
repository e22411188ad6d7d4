/*
 * nodelink.h - the checks every node-link listener makes (libnodelink): LbIngress on a front node,
 * ExtIngress on an outbound node and the application node's own link program.
 *
 * A node link is a trust boundary: whoever signs in as a node can inject transactions. So
 *   - a connection is taken only from the address of a node that may link to the listener
 *     (NodeLinkKnownAddress, NodeLinkKnownNode): a stranger's is closed before anything is forked or
 *     kept for it;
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
 *     message would be lost with nobody knowing;
 *   - no frame is read from or written to a connection before both ends have proved that they hold
 *     the secret of their node pair (NodeLinkProve, NodeLinkCheck, below): neither an address nor
 *     the numbers a sign-in carries say who is at the other end;
 *   - a node has one current link on a front or outbound node (NodeLinkCurrent*): the link it signed
 *     in over last; signing in over a new one ends the old one.
 *
 * The link secret. Every link joins an application node (ap_no) to a front node (kind 'F') or an
 * outbound node (kind 'O'). The two nodes of a pair share a secret of 32 random bytes that the
 * operator sets up in the same file on both: "$ZEV_DIR/etc/linkkey/front<n>-ap<m>.key" or
 * "$ZEV_DIR/etc/linkkey/out<n>-ap<m>.key" (n the front or outbound node's number), 64 hexadecimal
 * digits and an optional line feed, a regular file of the node's user that group and others may not
 * use at all (refused otherwise). It is read anew for each connection: a new secret counts from the
 * next connection on; links already proved stay up.
 *
 * The proof, right after the connection is made, before any frame (records of our own; node and
 * ap_no in network order):
 *   acceptor  -> connector  HELLO   [magic "ZEVLINK" 7][version 1: 1][challenge 32]                 40
 *   connector -> acceptor   CLAIM   [magic 8][kind 1][direction 1][node 2][ap_no 2][challenge 32]
 *                                   [proof 32]                                                   78
 *   acceptor  -> connector  ANSWER  [magic 8][proof 32]                                          40
 * direction is 'I' on the link an application node makes and signs in over, 'B' on the link back to
 * it. The connector's proof is HMAC-SHA256(secret, "connector" HELLO CLAIM[0..46)), the acceptor's
 * the same with "acceptor": both cover both fresh challenges, so a proof counts for its own
 * connection only and neither end can pass the other's proof off as its own. An acceptor that
 * refuses closes the connection without an answer. Each record must come within ZEV_LINK_PROOF_WAIT
 * seconds (1 to 60, default 5) of the start of the proof: a connection that says nothing is closed
 * within that time.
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
/* Before a node-link listener forks for a connection from address: 1 when address is one of the n
 * addresses in known (the nodes that may link to it), else 0 after the refusal line
 * "非配置节点地址[<address>]的连接,拒绝" (ZevSockRefused: once per burst); the listener closes the
 * connection at once then. */
int  NodeLinkKnownAddress(const char *address, const char *const *known, int n);
/* The same on a port that application nodes sign in to (LbIngress, ExtIngress): known are the addresses
 * of M02_AP_Link (LoadAPAddrs), read at the first call and again when an address is not among them, at
 * most once a second, so a node configured while the listener runs is admitted from then on. */
int  NodeLinkKnownNode(const char *address);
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
/* Waits until sock has something to read (a frame, its end or an error, for the read to report) or
 * SIGTERM was asked (NodeLinkWatchTerm): 1 readable, 0 asked to end. */
int  NodeLinkWaitFrame(int sock);
/* The same for room to write a frame (or its end or an error, for the write to report). */
int  NodeLinkWaitRoom(int sock);

/* ---- the link secret and the proof ---- */
#define NODELINK_FRONT  'F'
#define NODELINK_OUT    'O'
#define NODELINK_SIGNIN 'I'
#define NODELINK_BACK   'B'

typedef struct {
    char  kind;       /* NODELINK_FRONT or NODELINK_OUT */
    char  direction;  /* NODELINK_SIGNIN or NODELINK_BACK */
    short node;       /* the front or outbound node's number */
    short ap_no;      /* the application node's number */
} NodeLinkPair;

/* The connecting end: proves the secret of pair on sock and checks the other end's proof; 0, or -1
 * with the reason in why (why_len bytes, terminated; nothing is logged). */
int  NodeLinkProve(int sock, const NodeLinkPair *pair, char *why, int why_len);
/* The accepting end: sends the challenge and checks the claim, which must name want's kind and
 * direction, want's node and ap_no unless they are 0, and a pair whose secret the claim proves; 0
 * with the claimed pair in *got after the answer went out, or -1 with the reason (nothing logged).
 * The caller closes a refused connection. */
int  NodeLinkCheck(int sock, const NodeLinkPair *want, NodeLinkPair *got, char *why, int why_len);
/*
 * A link server's first step on the connection sock from address, before any frame: the node proves
 * the secret of its pair (NodeLinkCheck with want, what it proved into *proven). 0, told to the
 * listener (ZevSockReportProven: the link no longer counts among its address's unproven ones); -1
 * after the refusal line "来自[<address>]的链路未通过链路密钥证明,拒绝: <reason>" (ZevSockRefused, once
 * per burst; the caller closes the connection).
 */
int  NodeLinkProven(int sock, const char *address, const NodeLinkPair *want, NodeLinkPair *proven);
/*
 * The node's sign-in msg (class 91, its first frame) on a link from address that proved proven: the
 * message is scrubbed (NodeLinkScrub) and admitted (NodeLinkAdmit, the node's row into *row), and the
 * node it signs in must be the one whose secret the link proved. 0; -1 after the error line
 * "来自[<address>]的签到被拒绝,<ending>" or "来自[<address>]的链路证明的是AP[<n>]的密钥,拒绝AP[<m>]的签到",
 * ending naming what the caller does then (the caller closes the connection).
 */
int  NodeLinkSignIn(char *msg, const char *address, const NodeLinkPair *proven, APCtrl *row, const char *ending);
/* The path of pair's secret file into path (len bytes); 0, or -1 without ZEV_DIR or room. */
int  NodeLinkSecretPath(const NodeLinkPair *pair, char *path, int len);
/* ZEV_LINK_PROOF_WAIT: the seconds the proof may take. */
int  NodeLinkProofWait(void);

/* ---- the current link of each node ----
 * A listener (LbIngress, ExtIngress) keeps in a file of its own (path) one 4-byte slot per node
 * number: the pid of the process that serves the node's current link, 0 for none. The calls below
 * work on the file while the caller holds it open and locked (NodeLinkCurrentOpen, an exclusive
 * lock, ended by NodeLinkCurrentClose), so a sign-in and a link's end are never seen half done. */
int  NodeLinkCurrentOpen(const char *path);      /* the locked file, or -1 (logged) */
void NodeLinkCurrentClose(int fd);
/* 1 when this process serves the node's current link (or there is no file: fd -1), else 0. */
int  NodeLinkCurrentMine(int fd, short ap_no);
/* Makes this process the node's current link. A process that served it before and still runs as
 * a sibling of this one (a child of the same listener) gets SIGTERM: the node's older link ends.
 * Answers that process's pid, or 0. */
int  NodeLinkCurrentTake(int fd, short ap_no);
/* Clears the node's slot when this process holds it. */
void NodeLinkCurrentDrop(int fd, short ap_no);
/* Empties the file (the listener's start: no link is current); -1 (logged) when it cannot. */
int  NodeLinkCurrentReset(const char *path);

#ifdef __cplusplus
}
#endif

#endif /* NODELINK_H */
