/*
 * outlink.h - the pairing store and the reply listeners of the asynchronous outbound links
 * (liboutlink).
 *
 * Pairing store. One per node, in System V shared memory: the keys of etc/ipckey/comm under ZEV_DIR
 * with ftok id 6 (a one-semaphore set, 1 = free) and id 7 (the segment). The segment is 100000 slots
 * of 1208 bytes (_HeadPack), slot n at byte n * 1208, no header. A worker saves the head of each
 * request under its match key (zevmatch.h); the reply listener restores the head in front of the
 * reply. Save and restore run their whole scan and change under the semaphore (taken with undo).
 *   Init_OutComm   creates or opens the store and frees every slot; 0 or -1
 *   Get_OutComm    attaches the existing store, clearing nothing; 0, or -1 when there is none
 *   Del_OutComm    removes semaphore set and segment; 0 or -1
 *   _FunSaveHead   saves the 1104-byte head of pCommArea in the lowest free slot under sKey; 0, or -1
 *                  when no slot is free, the store is not attached, the key is empty or longer than
 *                  99 characters, or the head's iBodylen is outside 0..31663
 *   _FunRestoreHead copies the head saved under exactly sKey (the lowest such slot) over the first
 *                  1104 bytes of pCommArea and frees the slot; 0, or -1 when none holds the key, the
 *                  key is empty or the store is not attached (the buffer is then not touched)
 * A slot whose reply never came is freed when a save finds no free slot and the slot's step is over
 * by more than kOutCommExpiryMargin seconds (Proc_begin + iStepOverTime of the saved head, on the
 * platform clock of zevplat.h); until then a late reply still finds its head.
 *
 * The programs that link liboutlink define the process globals ptrAsCommStart (the attached segment,
 * NULL before) and pgAsCommSemid. They link libpeerwire ahead of liboutlink; the _FunGetKey that
 * liboutlink exports is a placeholder that hands over to the match key of libpeerwire (ZevMatchKey)
 * whenever that is loaded, whatever the link order, and otherwise empties the key and answers -1.
 *
 * Reply listeners (kinds '3', '4', 'F' of an outbound link row): Tcp_Cli_Srv_AS, Tcp_Cli_Srv_AL and
 * Tcp_Cli_Srv_F listen on ans_port and fork one process per accepted connection, which runs
 * Process_Cli_Srv_AS, _AL or _F. They never return. A connection is admitted only from the row's
 * tcp_ip and while fewer than paranum (at least 1) connection processes run; others are logged and
 * closed. Reads carry time-outs: 50 s for the one reply of kind '3', kOutLinkIdleSeconds between
 * replies of kinds '4' and 'F'. sig_child_al (SIGCHLD) only reaps and counts; the listener loop logs.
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

/*
 *   off  size  field
 *     0   100  sKey       match key, NUL-ended (at most 99 characters)
 *   100     1  cUsdFlag   '0' free, '1' holds a saved head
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

extern char *ptrAsCommStart;
extern int   pgAsCommSemid;

int Init_OutComm(void);
int Get_OutComm(void);
int Del_OutComm(void);
int _FunSaveHead(char *sKey, char *pCommArea);
int _FunRestoreHead(char *sKey, char *pCommArea);
int _FunGetKey(char commtype, char *sCommKey, char *sKey, char *pCommArea);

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
