/*
 * worklogtab.h - the recovery worker's step table and step pack memory as shared memory.
 *
 * The recovery worker's processes share two segments, each with a one-semaphore lock of the same key
 * (keys and ids: the node's IPC table, zevipc.h):
 *   step table: TrnProcHead + MAXTRNPROCLOG TrnProcLog records, and its semaphore
 *   step pack memory (a pack-memory area, kolmem.h), and its semaphore iWorkLogSemid
 * Every process of the worker reads the records byte for byte: sizes and offsets are pinned below.
 *
 *   offset      size        content
 *        0          12      TrnProcHead
 *       12     2400000      TrnProcLog records 0..19999, 120 bytes each
 *                           = 2400012 bytes
 */
#ifndef WORKLOGTAB_H
#define WORKLOGTAB_H

#include "zev30.h"

#define MAXTRNPROCLOG     20000        /* records of the step table; also "end of list" */
#define WORKLOG_PACK_SIZE 81920000L    /* the step pack memory */
#define WORKLOG_TAB_SIZE  ((long)sizeof(TrnProcHead) + MAXTRNPROCLOG * (long)sizeof(TrnProcLog))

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
ZEV_STATIC_ASSERT(WORKLOG_TAB_SIZE == 2400012L, "the step table must be 2400012 bytes");

#endif /* WORKLOGTAB_H */
