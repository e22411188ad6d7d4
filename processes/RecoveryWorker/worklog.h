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
 * Shared objects (keys from ftok on "$ZEV_DIR/etc/ipckey/trnlog"), made and formatted at every start:
 *   id 99  step table: TrnProcHead + 20000 TrnProcLog records (2400012 bytes) and its semaphore
 *   id 98  step pack memory (81920000 bytes, a pack-memory area) and its semaphore iWorkLogSemid
 * Lock order: the step-table semaphore, then the step pack memory's (taken inside the pack
 * functions), then the database's write lock. Nothing takes the step-table semaphore while it holds
 * the database's write lock.
 *
 * Results: 0 done, -1 failed, unless a function says otherwise.
 */
#ifndef WORKLOG_H
#define WORKLOG_H

#include "zev30.h"

#define MAXTRNPROCLOG     20000        /* records of the step table; also "end of list" */
#define WORKLOG_TAB_SIZE  2400012L     /* TrnProcHead + MAXTRNPROCLOG records */
#define WORKLOG_PACK_SIZE 81920000L    /* the step pack memory */
#define WORKLOG_TAB_ID    99           /* ftok id of the step table and its semaphore */
#define WORKLOG_PACK_ID   98           /* ftok id of the step pack memory and its semaphore */

/* Proc_status values of a step in the work log. */
#define PROCSTAT_DUE      0            /* past its step time-out */
#define PROCSTAT_MOVED    3            /* moved to the database for reversal */
#define PROCSTAT_REVSENT  4            /* sent as a reversal request */
#define PROCSTAT_RETURNED 5            /* returned to the channel */
#define PROCSTAT_SAF      9            /* store-and-forward step */

/* iStoreState values of a record (0, 4, 5) and of a row (all). */
#define STORE_SAF_OPEN    0            /* in memory; as a row: store-and-forward step waiting */
#define STORE_REVERSING   4            /* row of a step under reversal */
#define STORE_ANSWERED    5            /* reversal answered, or step returned to the channel */
#define STORE_SAF_GIVENUP 10
#define STORE_SAF_DONE    11
#define STORE_REV_GIVENUP 12

/*
 * The head of the step table (offset 0 of its segment).
 *   off size field
 *     0  4   iSemId       the step-table semaphore
 *     4  4   iFirstUsed   first record of the used list (newest first); MAXTRNPROCLOG = empty
 *     8  4   iFirstFree   first record of the free list; MAXTRNPROCLOG = none free
 */
typedef struct {
    int iSemId;
    int iFirstUsed;
    int iFirstFree;
} TrnProcHead;

/*
 * One stored step (120 bytes); record i lies at offset 12 + 120 i. The records start 4 bytes off an
 * 8-byte boundary, so the record is packed with its padding written out.
 *   off size field            off size field            off size field
 *     0  4   iSelfPosi         34  2   iBegin_MQ_id      86  2   Proc_step
 *     4  4   iNextPosi         36  7   BusiNum           88  8   Proc_begin
 *     8  4   lTrnid            43 11   aTrncode          96  2   iStepOverTime
 *    12 10   sBankno           54 11   aExtCode          98  2   iProcChannel
 *    22  2   AP_node           72  8   lBegintime       100  2   iSaf_num
 *    24  1   cRevFlag          80  2   iTrnOverTime     102  2   iStepRevmode
 *    26  2   iComMQ            82  2   iStoreState      104  2   Proc_status
 *    28  2   Dev_port          84  2   iTrnRevmode      112  8   lStorePosi
 *    30  1   Dev_type
 *    32  2   Back_port
 */
typedef struct __attribute__((packed, aligned(4))) {
    int   iSelfPosi;
    int   iNextPosi;            /* next record of its list; MAXTRNPROCLOG = end */
    int   lTrnid;
    char  sBankno[10];
    short AP_node;
    char  cRevFlag;             /* '0' stored, '1' returned to the channel */
    char  cPad25;
    short iComMQ;
    short Dev_port;
    char  Dev_type;
    char  cPad31;
    short Back_port;
    short iBegin_MQ_id;
    char  BusiNum[7];
    char  aTrncode[11];
    char  aExtCode[11];
    char  cPad65[7];
    long  lBegintime;
    short iTrnOverTime;
    short iStoreState;
    short iTrnRevmode;
    short Proc_step;
    long  Proc_begin;           /* when the step was stored (seconds); 0 once moved */
    short iStepOverTime;
    short iProcChannel;
    short iSaf_num;
    short iStepRevmode;
    short Proc_status;
    char  cPad106[6];
    unsigned long lStorePosi;   /* offset of the message in the step pack memory; 0 = none */
} TrnProcLog;

ZEV_STATIC_ASSERT(sizeof(TrnProcHead) == 12, "TrnProcHead must be 12 bytes");
ZEV_STATIC_ASSERT(sizeof(TrnProcLog) == 120, "TrnProcLog must be 120 bytes");
ZEV_ASSERT_OFFSET(TrnProcLog, iNextPosi, 4);
ZEV_ASSERT_OFFSET(TrnProcLog, lTrnid, 8);
ZEV_ASSERT_OFFSET(TrnProcLog, sBankno, 12);
ZEV_ASSERT_OFFSET(TrnProcLog, AP_node, 22);
ZEV_ASSERT_OFFSET(TrnProcLog, cRevFlag, 24);
ZEV_ASSERT_OFFSET(TrnProcLog, iComMQ, 26);
ZEV_ASSERT_OFFSET(TrnProcLog, Dev_port, 28);
ZEV_ASSERT_OFFSET(TrnProcLog, Dev_type, 30);
ZEV_ASSERT_OFFSET(TrnProcLog, Back_port, 32);
ZEV_ASSERT_OFFSET(TrnProcLog, iBegin_MQ_id, 34);
ZEV_ASSERT_OFFSET(TrnProcLog, BusiNum, 36);
ZEV_ASSERT_OFFSET(TrnProcLog, aTrncode, 43);
ZEV_ASSERT_OFFSET(TrnProcLog, aExtCode, 54);
ZEV_ASSERT_OFFSET(TrnProcLog, lBegintime, 72);
ZEV_ASSERT_OFFSET(TrnProcLog, iTrnOverTime, 80);
ZEV_ASSERT_OFFSET(TrnProcLog, iStoreState, 82);
ZEV_ASSERT_OFFSET(TrnProcLog, iTrnRevmode, 84);
ZEV_ASSERT_OFFSET(TrnProcLog, Proc_step, 86);
ZEV_ASSERT_OFFSET(TrnProcLog, Proc_begin, 88);
ZEV_ASSERT_OFFSET(TrnProcLog, iStepOverTime, 96);
ZEV_ASSERT_OFFSET(TrnProcLog, iProcChannel, 98);
ZEV_ASSERT_OFFSET(TrnProcLog, iSaf_num, 100);
ZEV_ASSERT_OFFSET(TrnProcLog, iStepRevmode, 102);
ZEV_ASSERT_OFFSET(TrnProcLog, Proc_status, 104);
ZEV_ASSERT_OFFSET(TrnProcLog, lStorePosi, 112);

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
/* Stores a class-11 or class-12 step; 0 stored or ignored (empty body), -1 not stored. */
int  InsertProcMem(char *plCommArea);
/* Drops every stored step of the transaction (class 70). */
int  DelAllProcMem(int lTrnid);
/* Moves every stored step of the transaction to rows and pack-log files; the highest step moved in
 * *piMaxStep (0 when none). -1 also when nothing was moved (the final time stamp finds no row). */
int  MvProcAllDB(int lTrnid, short *piMaxStep);
/* The row of a record. */
void TransDbStruct(const TrnProcLog *plRec, TrnProcRow *plRow);
/*
 * Claims the answer of a reversal to the channel, once per transaction. pcBuf holds the roll back.
 * Under the step-table semaphore and in one unit of work: unless a row of the transaction already
 * records that the channel has been answered, it takes the stored first step out of the table into
 * pcBuf (when iWithStepOne is not 0 and one is stored) and records the answer: the first step's final
 * row (state 5, cRevFlag '1'), or else a row of step 0 made from the message in pcBuf. 0 claimed (pcBuf
 * holds what to answer with), 1 the channel has been answered already, -1 failed (nothing changed).
 */
int  ClaimChannelAnswer(char *pcBuf, int iWithStepOne);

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
int  DelOtherProc(int lTrnid, short iProcStep);
int  SendRevToSW(int lTrnid, unsigned long lPosi);

/* ---- time-out scans (scans.cpp) ---- */
int  FindTimeOutProcToRev(void);
int  DealTimeOutProc(void);
int  DelTimeOutProc(void);
int  FindTimeOutTrnlog(void);
/* The redo interval: ZEV_REV_TIME in seconds; unset, not a number, negative or above 600 gives 30. */
short WorkRevTime(void);
/* One pass of the four scans. */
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
