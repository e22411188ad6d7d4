/*
 * outlink.h - the pairing store and the reply listeners of the asynchronous outbound links
 * (liboutlink).
 *
 * Pairing store. One per node, in System V shared memory: the keys of etc/ipckey/comm under ZEV_DIR
 * with ftok id 6 (a one-semaphore set, 1 = free) and id 7 (the segment), both in the node's table of
 * objects (zevipc.h) and held to its owner rule: this user's, mode 0600; a store that breaks it is
 * refused. The segment starts with 100000 slots of 1208 bytes (_HeadPack), slot n at byte n * 1208,
 * followed by the store's index (OutCommIndex below, iOUTCOMMSTORESIZE bytes in all). A worker saves
 * the head of each request under its match key (zevmatch.h) and its link; the reply listener of that
 * link restores the head in front of the reply. Save and restore run under the semaphore (taken with
 * undo).
 *   Init_OutComm   creates or opens the store; formats it (every slot free) only while its index head
 *                  is not written yet, under the semaphore, so that processes starting together
 *                  format a new store once and none clears heads another saved; 0 or -1 (a segment
 *                  of another size, made by an earlier build, is refused with what to do)
 *   Get_OutComm    attaches the existing store, clearing nothing; 0, or -1 when there is none (or it
 *                  is not this layout's, or not the node's own: logged)
 *   Del_OutComm    removes semaphore set and segment; 0 or -1
 *   _FunSaveHead   saves the 1104-byte head of pCommArea in the lowest free slot under sKey and the
 *                  process's link; 0, or -1 when no slot is free, the store is not attached, the key
 *                  is empty or longer than 99 characters, or the head's iBodylen is outside 0..31663
 *   _FunRestoreHead copies the head saved under exactly sKey on the process's link (the lowest such
 *                  slot; an answered mark is not one) over the first 1104 bytes of pCommArea and frees
 *                  the slot (marks it answered when its worker still holds it); 0, or -1 when none
 *                  holds the key, the key is empty or the store is not attached (the buffer is then
 *                  not touched)
 *   OutCommSetLink the process's link (the row's mailbox, kind, host address and ports): a head saved
 *                  on one link pairs only with a reply of that link, whatever its key. Until it is
 *                  set the process works on the empty link.
 *   OutCommSave    a worker's save: as _FunSaveHead, and answers the slot it took, which stays held
 *                  for the worker (kOutCommHeld) until OutCommHanded: a reply that comes before then
 *                  takes the head all the same and leaves the slot marked answered, so that a worker
 *                  that gets the request again after this one died learns that it was answered
 *   OutCommHanded  the worker has handed its request in (it cannot come back): the slot iSlot, when
 *                  it still holds sKey on the process's link, becomes a saved head as any other, or
 *                  free when the reply has come; 0, or -1 when it does not hold sKey
 *   OutCommDrop    frees the slot iSlot when it still holds sKey on the process's link (a request
 *                  that never reached the host); 0, or -1 when it does not
 *   OutCommFate    for a request handed out again after its worker died: frees the lowest slot
 *                  holding sKey on the process's link whose head is of the transaction and step
 *                  (lTrnid, Proc_step) of the head at pCommArea, and tells what it held: 1 the reply
 *                  came and was handed on, 0 the head waited for its reply (none will pair with it
 *                  now), -1 there is none (the head was never saved: the worker died before, or the
 *                  store was full). Only 1 is an answer.
 * A slot whose reply never came (or whose mark no worker took) is freed when a save finds no free
 * slot and the slot's step is over by more than kOutCommExpiryMargin seconds (Proc_begin + iStepOverTime of the saved head, on the
 * platform clock of zevplat.h); until then a late reply still finds its head.
 *
 * The index finds a key and the lowest free slot without walking the slots: a miss costs what a hit
 * costs. The slots (cUsdFlag, sKey) and the link records of the index are the truth; the chains, the
 * free map and the counts are made from them. Every change marks the index as changing first and
 * unmarks it when done, so a process killed inside one (its semaphore given back by the undo) leaves
 * the mark, and the next save or restore makes the index anew from the slots before it goes on. A
 * chain or free map that does not match its slots is made anew the same way.
 *
 * The programs that link liboutlink define the process globals ptrAsCommStart (the attached segment,
 * NULL before) and pgAsCommSemid. They link libpeerwire ahead of liboutlink; the _FunGetKey that
 * liboutlink exports is a placeholder that hands over to the match key of libpeerwire (ZevMatchKey)
 * whenever that is loaded, whatever the link order, and otherwise empties the key and answers -1.
 *
 * Reply listeners (kinds '3', '4', 'F' of an outbound link row): Tcp_Cli_Srv_AS, Tcp_Cli_Srv_AL and
 * Tcp_Cli_Srv_F listen on ans_port and fork one process per accepted connection, which runs
 * Process_Cli_Srv_AS, _AL or _F. They never return. A connection is admitted only from the row's
 * tcp_ip; others are logged and closed at once. While OutCommReplyConns() connection processes run,
 * the listener accepts no more: further connections of the host wait in the listening queue until one
 * ends (the bound is the setting ZEV_OUTLINK_REPLY_CONNS, default kOutLinkReplyConns, not the worker
 * count paranum). Each connection process pairs replies on its row's link only. Reads carry time-outs:
 * 50 s for the one reply of kind '3', kOutLinkIdleSeconds between replies of kinds '4' and 'F'.
 * sig_child_al (SIGCHLD) only reaps and counts; the listener loop logs. On SIGTERM a listener stops
 * accepting and ends; a connection process hands on the reply it holds, then ends (OutCommStop).
 */
#ifndef OUTLINK_H
#define OUTLINK_H

#include "linkcfg.h"
#include "zev30.h"

#include <stddef.h>

#ifdef __cplusplus
#define OUTLINK_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define OUTLINK_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define iOUTCOMMSLOTS        100000
#define iOUTCOMMKEYLEN       100
#define kOutCommExpiryMargin 60     /* seconds after the step's time-out */
#define kOutLinkIdleSeconds  600    /* the longest wait for the next reply on a long connection */
#define kOutLinkShortWait    50     /* the wait for the one reply of a short connection */
#define kOutLinkReplyConns   256    /* reply connections of one listener at once (default) */
#define iOUTCOMMBUCKETS      131072 /* hash chains of the index */
#define iOUTCOMMMAPWORDS     ((iOUTCOMMSLOTS + 63) / 64)
#define iOUTCOMMSUMWORDS     ((iOUTCOMMMAPWORDS + 63) / 64)
#define kOutCommIndexMagic   0x5849434FU   /* "OCIX" */
#define kOutCommIndexVersion 2             /* 2: slots held for their worker, replies' marks */

/* cUsdFlag of a slot */
#define kOutCommFree     '0'   /* free */
#define kOutCommSaved    '1'   /* a saved head; the reply takes it and frees the slot */
#define kOutCommHeld     '2'   /* saved by a worker that has not handed its request in yet */
#define kOutCommAnswered '3'   /* the reply took the head of a held slot: kept as a mark for the worker */

/*
 *   off  size  field
 *     0   100  sKey       match key, NUL-ended (at most 99 characters)
 *   100     1  cUsdFlag   kOutCommFree, kOutCommSaved, kOutCommHeld or kOutCommAnswered (above)
 *   101     3  (padding)
 *   104  1104  MsgHead    the request's head as saved
 */
typedef struct {
    char    sKey[iOUTCOMMKEYLEN];
    char    cUsdFlag;
    char    sPad[3];
    MSGHEAD MsgHead;
} _HeadPack;

OUTLINK_ASSERT(sizeof(_HeadPack) == 1208, "_HeadPack must be 1208 bytes");
OUTLINK_ASSERT(offsetof(_HeadPack, cUsdFlag) == 100, "_HeadPack.cUsdFlag must lie at byte 100");
OUTLINK_ASSERT(offsetof(_HeadPack, MsgHead) == 104, "_HeadPack.MsgHead must lie at byte 104");

/*
 * A link of the node, as the pairing store tells one from another (OutCommSetLink):
 *   off  size  field
 *     0     2  iMqId      the row's outbound mailbox
 *     2     1  cKind      the row's link kind (commtype)
 *     3     1  (padding)
 *     4     2  iPort      the host's port
 *     6     2  iAnsPort   the row's reply port
 *     8    20  sIp        the host's address, NUL-padded
 */
typedef struct {
    short          iMqId;
    char           cKind;
    char           cPad;
    unsigned short iPort;
    unsigned short iAnsPort;
    char           sIp[20];
} OutCommLink;

OUTLINK_ASSERT(sizeof(OutCommLink) == 28, "OutCommLink must be 28 bytes");
OUTLINK_ASSERT(offsetof(OutCommLink, iPort) == 4 && offsetof(OutCommLink, sIp) == 8, "OutCommLink layout");

/*
 * One slot's record in the index:
 *   off  size  field
 *     0     4  iNext      the next slot of its hash chain, -1 at the end
 *     4     4  iHash      hash of the slot's key and link
 *     8    28  Link       the link the head was saved on
 */
typedef struct {
    int          iNext;
    unsigned int iHash;
    OutCommLink  Link;
} OutCommEntry;

OUTLINK_ASSERT(sizeof(OutCommEntry) == 36, "OutCommEntry must be 36 bytes");

/*
 * The index, at byte iOUTCOMMSLOTS * 1208 of the segment:
 *   off        size                     field
 *     0           4                     iMagic     kOutCommIndexMagic
 *     4           4                     iVersion   kOutCommIndexVersion
 *     8           8                     lSize      sizeof(OutCommIndex)
 *    16           4                     iSlots     iOUTCOMMSLOTS
 *    20           4                     iBuckets   iOUTCOMMBUCKETS
 *    24           4                     iChanging  0, or the pid of the process inside a change
 *    28           4                     iUsed      slots in use
 *    32          32                     (reserved)
 *    64   8 * 1563                      lFree      bit n of word n / 64: slot n is free
 *  12568  8 * 25                        lFreeSum   bit w: word w of lFree has a bit set
 *  12768  4 * 131072                    iBucket    first slot of each hash chain, -1 when none
 * 537056  36 * 100000                   Entry      one record per slot
 */
typedef struct {
    unsigned int       iMagic;
    unsigned int       iVersion;
    unsigned long long lSize;
    unsigned int       iSlots;
    unsigned int       iBuckets;
    unsigned int       iChanging;
    unsigned int       iUsed;
    char               sReserved[32];
    unsigned long long lFree[iOUTCOMMMAPWORDS];
    unsigned long long lFreeSum[iOUTCOMMSUMWORDS];
    int                iBucket[iOUTCOMMBUCKETS];
    OutCommEntry       Entry[iOUTCOMMSLOTS];
} OutCommIndex;

OUTLINK_ASSERT(offsetof(OutCommIndex, lFree) == 64, "OutCommIndex.lFree must lie at byte 64");
OUTLINK_ASSERT(offsetof(OutCommIndex, lFreeSum) == 12568, "OutCommIndex.lFreeSum must lie at byte 12568");
OUTLINK_ASSERT(offsetof(OutCommIndex, iBucket) == 12768, "OutCommIndex.iBucket must lie at byte 12768");
OUTLINK_ASSERT(offsetof(OutCommIndex, Entry) == 537056, "OutCommIndex.Entry must lie at byte 537056");

#define iOUTCOMMINDEXAT   ((size_t)iOUTCOMMSLOTS * 1208)
#define iOUTCOMMSTORESIZE (iOUTCOMMINDEXAT + sizeof(OutCommIndex))

extern char *ptrAsCommStart;
extern int   pgAsCommSemid;

int Init_OutComm(void);
int Get_OutComm(void);
int Del_OutComm(void);
int _FunSaveHead(char *sKey, char *pCommArea);
int _FunRestoreHead(char *sKey, char *pCommArea);
int _FunGetKey(char commtype, char *sCommKey, char *sKey, char *pCommArea);
void OutCommSetLink(const ClientCfgDef *row);
int  OutCommSave(char *sKey, char *pCommArea, int *piSlot);
int  OutCommHanded(int iSlot, const char *sKey);
int  OutCommDrop(int iSlot, const char *sKey);
int  OutCommFate(const char *sKey, const char *pCommArea);
/* The bound of reply connections one listener serves at once: ZEV_OUTLINK_REPLY_CONNS when it is a
 * number from 1 to 4096, else kOutLinkReplyConns. */
int  OutCommReplyConns(void);

void Tcp_Cli_Srv_AS(ClientCfgDef row) __attribute__((noreturn));
void Tcp_Cli_Srv_AL(ClientCfgDef row) __attribute__((noreturn));
void Tcp_Cli_Srv_F(ClientCfgDef row) __attribute__((noreturn));
int  Process_Cli_Srv_AS(ClientCfgDef row, int sockfd);
int  Process_Cli_Srv_AL(ClientCfgDef row, int sockfd);
int  Process_Cli_Srv_F(ClientCfgDef row, int sockfd);
void sig_child_al(int signo);

#ifdef __cplusplus
}
#endif

#endif /* OUTLINK_H */
