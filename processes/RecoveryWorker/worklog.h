/*
 * worklog.h - the recovery worker's own records and functions (RecoveryWorker).
 *
 * The recovery worker reads mailbox 11, the node's work log. It keeps every reversible step of a
 * running transaction in a step table of its own (shared by its processes), moves the steps of a
 * failed transaction to the database table M07_Trn_Proc_Log and to pack-log files, answers the
 * channel and sends the steps again as reversal requests, highest step first; it resends
 * store-and-forward steps until they are delivered; and a scan process finds steps, rows and
 * transaction slots that have run out of time.
 *
 * Shared objects (worklogtab.h; keys and sizes from the node's IPC table, zevipc.h): the step table
 * and its semaphore, the step pack memory and its semaphore iWorkLogSemid. They outlive the worker,
 * so the steps of open transactions survive its restart: a start keeps a sound table, repairs one a
 * killed process left half changed and formats only one that is absent or beyond repair.
 * ShareAdmin -d removes them (the way to force a fresh table).
 * Lock order: the step-table semaphore, then the step pack memory's (taken inside the pack
 * functions), then the database's write lock. Nothing takes the step-table semaphore while it holds
 * the database's write lock.
 *
 * Results: 0 done, -1 failed, unless a function says otherwise.
 */
#ifndef WORKLOG_H
#define WORKLOG_H

#include "worklogtab.h"
#include "zev30.h"

/* Proc_status values of a step in the work log. */
#define PROCSTAT_DUE      0            /* past its step time-out */
#define PROCSTAT_MOVED    3            /* moved to the database for reversal */
#define PROCSTAT_REVSENT  4            /* sent as a reversal request */
#define PROCSTAT_RETURNED 5            /* returned to the channel */
#define PROCSTAT_SAF      9            /* store-and-forward step */

/* iStoreState values of a record (0, 4, 5, 8) and of a row (all but 8). */
#define STORE_SAF_OPEN    0            /* in memory; as a row: store-and-forward step waiting */
#define STORE_REVERSING   4            /* row of a step under reversal */
#define STORE_ANSWERED    5            /* reversal answered, or step returned to the channel */
#define STORE_CLAIMED     6            /* row: the channel's answer claimed, its message in the file */
#define STORE_ANSWERING   7            /* row: the channel's answer being written */
#define STORE_ENDMARK     8            /* record: the end of a transaction (class 70, 60 or 80) */
#define STORE_SAF_GIVENUP 10
#define STORE_SAF_DONE    11
#define STORE_REV_GIVENUP 12
#define STORE_NOT_REVERSED 13          /* row: rolled back without reversal (reversal mode 0) */
#define STORE_ANSWER_LOST 14           /* row: the channel's answer not written, or not known to be */
#define STORE_UNDELIVERED 15           /* row: the device did not get the transaction's answer (class 80) */

/* Proc_step of the row that records an undelivered answer: a step of its own, next to the rows of the
 * transaction's steps (1 and up) and of the channel's answer (0 or 1). */
#define PROCSTEP_UNDELIVERED (-1)

/* One row of M07_Trn_Proc_Log, its 24 values in column order. */
typedef struct {
    int   lTrnid;
    char  sBankno[10];
    short AP_node;
    char  cRevFlag;
    short iComMQ;
    short Dev_port;
    char  Dev_type;
    short Back_port;
    short iBegin_MQ_id;
    char  BusiNum[7];
    char  aTrncode[11];
    char  aExtCode[11];
    int   lBegintime;           /* low 32 bits */
    short iTrnOverTime;
    short iStoreState;
    short iTrnRevmode;
    short Proc_step;
    int   Proc_begin;           /* low 32 bits */
    short iStepOverTime;
    short iProcChannel;
    short iSaf_num;             /* sends left */
    short iStepRevmode;
    short Proc_status;
    char  slStorePosi[21];      /* always "0": the message is the pack-log file */
} TrnProcRow;

#ifdef __cplusplus
extern "C" {
#endif

/* ---- process state (worker.cpp) ---- */
extern TrnProcHead *pgProcTab;       /* the step table's segment */
extern TrnProcHead *pgWorkLogTab;    /* the same address */
extern char        *pgWorkLogStart;  /* the step pack memory */
extern int          iWorkLogSemid;   /* its semaphore */
extern char         srv_apno[10];    /* AP_NODE_ID as given */
extern char         p_name[33];      /* -n, kept */

/* ---- step table (steptable.cpp) ---- */
int  Init_WorkLogTab(void);
/* Stores a class-11 or class-12 step; 0 stored or ignored (an empty body, a copy stored already, a
 * copy that came after its transaction's class 70), -1 not stored. */
int  InsertProcMem(char *plCommArea);
/* Drops every stored step of the transaction (class 70). */
int  DelAllProcMem(int lTrnid);
/* Moves every stored step of the transaction to rows and pack-log files (its first step, the opening
 * request, is freed: it is never reversed; a step whose row exists is only freed). *piMaxStep: the
 * step to send first, the highest still under reversal, its redo interval started now (0 when nothing
 * was moved). -1 also when nothing was moved (the final time stamp finds no row). */
int  MvProcAllDB(int lTrnid, short *piMaxStep);
/* The row of a record. */
void TransDbStruct(const TrnProcLog *plRec, TrnProcRow *plRow);
/*
 * Claims the answer of a reversal to the channel, once per transaction. pcBuf holds the roll back.
 * Under the step-table semaphore: unless a row of the transaction already records that the channel
 * has been answered, it makes the answer (class 22, iEndflag 2, to iBegin_MQ_id) from the stored first
 * step (when iWithStepOne is not 0 and one is stored) or else from the message in pcBuf, writes it as
 * the pack-log file of its row and commits the row: the first step's (cRevFlag '1', Proc_status 5),
 * or else a row of step 0 made from the message, in state 6 (claimed, not yet written). Only then
 * does the first step leave the table. 0 claimed (pcBuf holds the answer, *piRowStep its row's step,
 * 1 or 0; worklog::SendAnswer writes it), 1 the channel has been answered or claimed already, -1
 * failed (nothing changed).
 */
int  ClaimChannelAnswer(char *pcBuf, int iWithStepOne, short *piRowStep);

/* ---- pack-log files (packlog.cpp) ---- */
int  WriteFilePack(char *plCommArea);
/* Reads the file of (lTrnid, Proc_step) into pcBuf (room for 32768 bytes); -1 when it is missing or
 * refused: larger than a message, shorter than its head says, or naming another step. */
int  ReadFilePack(int lTrnid, short iProcStep, char *pcBuf);
int  DelFilePack(int lTrnid, short iProcStep);

/* ---- reversal and store-and-forward (reversal.cpp) ---- */
int  DoMSGREVATONCEstep1(char *plCommArea);
int  DoMSGREVATONCE(char *plCommArea);
int  DoMSGREVUNPACK(char *plCommArea);
int  FilePackSendRev(int lTrnid, short iProcStep, short iState);
/* Closes the transaction's open steps other than iProcStep (12 or 10) and deletes their files, in the
 * caller's unit of work. The worker gives each step up on its own; this is kept for other callers. */
int  DelOtherProc(int lTrnid, short iProcStep);
int  SendRevToSW(int lTrnid, unsigned long lPosi);

/* ---- time-out scans (scans.cpp) ---- */
int  FindTimeOutProcToRev(void);
int  DealTimeOutProc(void);
int  DelTimeOutProc(void);
int  FindTimeOutTrnlog(void);
/* The redo interval: ZEV_REV_TIME in seconds; unset, not a number, negative or above 600 gives 30. */
short WorkRevTime(void);
/* One pass of the four scans, and of the channel answers that processes claimed and did not write. */
void ZEVWorkLogPass(void);
/* The scan process: opens the database, attaches mailbox 11 and runs a pass every 11 seconds. */
int  ZEVWorkLogDeal(void);

/* ---- message processes (msgdeal.cpp) ---- */
/* Handles the message in pgCommArea (read from mailbox 11) by its class. */
void ZEVWorkMsgOne(void);
int  ZEVWorkMsgDeal(void);

#ifdef __cplusplus
}
#endif

#endif /* WORKLOG_H */
