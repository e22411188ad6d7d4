/*
 * zev30.h - record types of the platform message and of the platform segment.
 *
 * Every message that moves between processes is one buffer: the 1104-byte head MSGHEAD followed by
 * iBodylen body bytes (a run of tagged fields) and a NUL. Head plus body never exceed 32767 bytes.
 * The same bytes go into mailboxes, pack memory, pack-log files and node-to-node links, so every
 * field keeps its offset (host byte order, 64-bit Linux: short 16, int 32, long 64 bits; bytes
 * between fields are alignment padding). Offsets are pinned below with static assertions.
 *
 * Included by platform code (C++) and by generated plug-in code (C, gnu17).
 */
#ifndef ZEV30_H
#define ZEV30_H

#include <stddef.h>

#ifdef __cplusplus
#define ZEV_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define ZEV_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* ---- Message buffer ---------------------------------------------------------------------------- */

#define iMSGHEADLEN   1104    /* offset of the body */
#define iMAXMSGLEN    32767   /* head + body, the most any buffer, mailbox or link carries */
#define iMSGBUFSIZE   32768   /* room of a message buffer: 32767 message bytes and the NUL */
#define iMAXBODYLEN   (iMAXMSGLEN - iMSGHEADLEN)

/*
 *  off  size  field              off  size  field              off  size  field
 *    0   2    ilPri              176   2    iTrnOverTime        256   8    Proc_begin
 *    2   2    ilClass            178   2    iTrnRevmode         264   2    Proc_MQ
 *    4   4    ilType             180   2    iTrnRevType         266   2    Proc_RevMode
 *    8   2    switch_mq          182   2    iComMQ              268   2    Proc_status
 *   10   2    iHostType          184   2    iOutMQ              270   2    iStepRevmode
 *   12   2    AP_node            186   2    iBegin_MQ_id        272   2    iMsgClass
 *   14   2    BAL_node           188   2    iProcChannel        274   2    iMsgFormat
 *   16   2    iLogLevel          190   2    iSrcMQ              276   2    iFlowPosi
 *   18   2    iLogFlag           192   2    iDestMQ             278   2    iBodylen
 *   20 100    sLogFileName       194   2    iTraceFlag          280   2    iEndflag
 *  120   2    iTrnBlockId        200   8    iInModuleTime       282   2    iSaf_num
 *  124   4    lTrnid             208   8    iInModulemmTime     284   2    iSwitch_num
 *  128   2    iTrn_status        216   4    iCostTime           286   2    iSecu_num
 *  130  20    Dev_IP             220   7    BusiNum             288   1    cBusiFlag
 *  150   2    Dev_port           227  11    aTrncode            296   8    lCode
 *  152   1    Dev_type           238  11    aExtCode            304   2    iCommEndFlag
 *  154   2    Back_port          250   2    Proc_step           306  30    aMemo1
 *  160   8    lBegintime         252   2    iStepOverTime       336 768    aMemo2
 *  168   8    lBalBegintime                                     1104       (body)
 */
typedef struct {
    short ilPri;              /* mailbox priority that belongs to the message */
    short ilClass;            /* mailbox class */
    int   ilType;             /* mailbox type (front servers use lTrnid) */
    short switch_mq;          /* route queue of the transaction */
    short iHostType;          /* host type of the front port; 1 and 2 route through an application node */
    short AP_node;            /* application node that handles the transaction */
    short BAL_node;           /* front node that took the request */
    short iLogLevel;          /* log level for this device's messages */
    short iLogFlag;           /* 1: ingress servers log in their own file, else in sLogFileName */
    char  sLogFileName[100];  /* debug file name for this device's messages */
    short iTrnBlockId;        /* transaction slot index, 0..29999 */
    int   lTrnid;             /* transaction serial number */
    short iTrn_status;        /* 0 open copies in the work log, 4 roll-back notice */
    char  Dev_IP[20];         /* device address, dotted text */
    short Dev_port;           /* listening port of the front port */
    char  Dev_type;           /* server kind of the front port */
    short Back_port;          /* answer port of the front port */
    long  lBegintime;         /* start of the transaction, seconds since the epoch */
    long  lBalBegintime;      /* start on the front node, seconds */
    short iTrnOverTime;       /* time-out of the whole transaction, seconds */
    short iTrnRevmode;        /* reversal mode of the transaction */
    short iTrnRevType;        /* reversal type, carried */
    short iComMQ;             /* mailbox of the front port */
    short iOutMQ;             /* outbound mailbox on an outbound node */
    short iBegin_MQ_id;       /* channel mailbox: the end step answers here */
    short iProcChannel;       /* mailbox of the step under way */
    short iSrcMQ;             /* mailbox that sent this message */
    short iDestMQ;            /* mailbox this message is addressed to */
    short iTraceFlag;         /* 1: trace copies go to monitor mailbox 16 */
    long  iInModuleTime;      /* seconds part of the measuring module's take-over time */
    long  iInModulemmTime;    /* microseconds part of the same instant */
    int   iCostTime;          /* microseconds spent, on trace copies */
    char  BusiNum[7];         /* business number */
    char  aTrncode[11];       /* inner transaction code */
    char  aExtCode[11];       /* outer (peer's) transaction code */
    short Proc_step;          /* step number, 1 for a new request */
    short iStepOverTime;      /* time-out of the current step, seconds */
    long  Proc_begin;         /* time the current step was sent to its host */
    short Proc_MQ;            /* carried */
    short Proc_RevMode;       /* carried */
    short Proc_status;        /* state of the step in the work log */
    short iStepRevmode;       /* reversal mode of the current step */
    short iMsgClass;          /* message class */
    short iMsgFormat;         /* pack type of the front port, carried */
    short iFlowPosi;          /* route script position */
    short iBodylen;           /* body bytes behind the head */
    short iEndflag;           /* 0 none, 1 final answer, 2 answer while the transaction goes on */
    short iSaf_num;           /* resend attempts left */
    short iSwitch_num;        /* step ordinal given by the route script */
    short iSecu_num;          /* security step ordinal */
    char  cBusiFlag;          /* kind of step */
    long  lCode;              /* step result: 0 success, else a failure code; command code in class 50 */
    short iCommEndFlag;       /* 0 from the front servers, carried */
    char  aMemo1[30];         /* free text */
    char  aMemo2[768];        /* free area of the channel layouts */
} MSGHEAD;

#define ZEV_ASSERT_OFFSET(type, field, off) \
    ZEV_STATIC_ASSERT(offsetof(type, field) == (off), #type "." #field " must lie at byte " #off)

ZEV_STATIC_ASSERT(sizeof(MSGHEAD) == iMSGHEADLEN, "MSGHEAD must be 1104 bytes");
ZEV_ASSERT_OFFSET(MSGHEAD, ilPri, 0);
ZEV_ASSERT_OFFSET(MSGHEAD, ilClass, 2);
ZEV_ASSERT_OFFSET(MSGHEAD, ilType, 4);
ZEV_ASSERT_OFFSET(MSGHEAD, switch_mq, 8);
ZEV_ASSERT_OFFSET(MSGHEAD, iHostType, 10);
ZEV_ASSERT_OFFSET(MSGHEAD, AP_node, 12);
ZEV_ASSERT_OFFSET(MSGHEAD, BAL_node, 14);
ZEV_ASSERT_OFFSET(MSGHEAD, iLogLevel, 16);
ZEV_ASSERT_OFFSET(MSGHEAD, iLogFlag, 18);
ZEV_ASSERT_OFFSET(MSGHEAD, sLogFileName, 20);
ZEV_ASSERT_OFFSET(MSGHEAD, iTrnBlockId, 120);
ZEV_ASSERT_OFFSET(MSGHEAD, lTrnid, 124);
ZEV_ASSERT_OFFSET(MSGHEAD, iTrn_status, 128);
ZEV_ASSERT_OFFSET(MSGHEAD, Dev_IP, 130);
ZEV_ASSERT_OFFSET(MSGHEAD, Dev_port, 150);
ZEV_ASSERT_OFFSET(MSGHEAD, Dev_type, 152);
ZEV_ASSERT_OFFSET(MSGHEAD, Back_port, 154);
ZEV_ASSERT_OFFSET(MSGHEAD, lBegintime, 160);
ZEV_ASSERT_OFFSET(MSGHEAD, lBalBegintime, 168);
ZEV_ASSERT_OFFSET(MSGHEAD, iTrnOverTime, 176);
ZEV_ASSERT_OFFSET(MSGHEAD, iTrnRevmode, 178);
ZEV_ASSERT_OFFSET(MSGHEAD, iTrnRevType, 180);
ZEV_ASSERT_OFFSET(MSGHEAD, iComMQ, 182);
ZEV_ASSERT_OFFSET(MSGHEAD, iOutMQ, 184);
ZEV_ASSERT_OFFSET(MSGHEAD, iBegin_MQ_id, 186);
ZEV_ASSERT_OFFSET(MSGHEAD, iProcChannel, 188);
ZEV_ASSERT_OFFSET(MSGHEAD, iSrcMQ, 190);
ZEV_ASSERT_OFFSET(MSGHEAD, iDestMQ, 192);
ZEV_ASSERT_OFFSET(MSGHEAD, iTraceFlag, 194);
ZEV_ASSERT_OFFSET(MSGHEAD, iInModuleTime, 200);
ZEV_ASSERT_OFFSET(MSGHEAD, iInModulemmTime, 208);
ZEV_ASSERT_OFFSET(MSGHEAD, iCostTime, 216);
ZEV_ASSERT_OFFSET(MSGHEAD, BusiNum, 220);
ZEV_ASSERT_OFFSET(MSGHEAD, aTrncode, 227);
ZEV_ASSERT_OFFSET(MSGHEAD, aExtCode, 238);
ZEV_ASSERT_OFFSET(MSGHEAD, Proc_step, 250);
ZEV_ASSERT_OFFSET(MSGHEAD, iStepOverTime, 252);
ZEV_ASSERT_OFFSET(MSGHEAD, Proc_begin, 256);
ZEV_ASSERT_OFFSET(MSGHEAD, Proc_MQ, 264);
ZEV_ASSERT_OFFSET(MSGHEAD, Proc_RevMode, 266);
ZEV_ASSERT_OFFSET(MSGHEAD, Proc_status, 268);
ZEV_ASSERT_OFFSET(MSGHEAD, iStepRevmode, 270);
ZEV_ASSERT_OFFSET(MSGHEAD, iMsgClass, 272);
ZEV_ASSERT_OFFSET(MSGHEAD, iMsgFormat, 274);
ZEV_ASSERT_OFFSET(MSGHEAD, iFlowPosi, 276);
ZEV_ASSERT_OFFSET(MSGHEAD, iBodylen, 278);
ZEV_ASSERT_OFFSET(MSGHEAD, iEndflag, 280);
ZEV_ASSERT_OFFSET(MSGHEAD, iSaf_num, 282);
ZEV_ASSERT_OFFSET(MSGHEAD, iSwitch_num, 284);
ZEV_ASSERT_OFFSET(MSGHEAD, iSecu_num, 286);
ZEV_ASSERT_OFFSET(MSGHEAD, cBusiFlag, 288);
ZEV_ASSERT_OFFSET(MSGHEAD, lCode, 296);
ZEV_ASSERT_OFFSET(MSGHEAD, iCommEndFlag, 304);
ZEV_ASSERT_OFFSET(MSGHEAD, aMemo1, 306);
ZEV_ASSERT_OFFSET(MSGHEAD, aMemo2, 336);

/* ---- Value tables ------------------------------------------------------------------------------ */

/* Message classes (iMsgClass). */
#define MSGCLASS_REQUEST        11  /* request or step answer towards a route queue */
#define MSGCLASS_STEP           12  /* step request to a business, channel or outbound mailbox */
#define MSGCLASS_REVANSWER      21  /* answer to a reversal request */
#define MSGCLASS_REVERSAL       22  /* reversal request */
#define MSGCLASS_LINKSTATUS     40  /* link status report of an outbound node */
#define MSGCLASS_COMMAND        50  /* command; the code is in lCode */
#define MSGCLASS_ROLLBACK       60  /* roll back at once; head-only failure notice */
#define MSGCLASS_FINISHED       70  /* transaction finished */
#define MSGCLASS_UNDELIVERED    80  /* answer could not be delivered to the device */
#define MSGCLASS_SIGNOUT        90  /* application-node sign-out */
#define MSGCLASS_SIGNIN         91  /* application-node sign-in */
#define MSGCLASS_SAFSENT        92  /* store-and-forward step sent */
#define MSGCLASS_SAFFAILED      93  /* store-and-forward send failed */
#define MSGCLASS_TRACE          94  /* module timing trace */
#define MSGCLASS_REPORT         95  /* report */

/* Commands (class 50, lCode) and reports (class 95, lCode). */
#define CMD_ALIVE               410001L  /* alive test, logged */
#define CMD_EXIT                410003L  /* detach and exit with code 0 */
#define CMD_PROCQUERY           410005L  /* process query (node monitor only) */
#define CMD_PROCINFO            410006L  /* process information (node monitor only) */
#define REPORT_SYSTEM           90001L
#define REPORT_MBQUEUE          90003L

/* Step kinds (cBusiFlag). */
#define BUSIFLAG_BUSINESS       '0'  /* business step to a flow mailbox */
#define BUSIFLAG_LINK           '1'  /* link step to a channel or outbound mailbox */
#define BUSIFLAG_POST           '2'  /* post, store-and-forward or end step */
#define BUSIFLAG_BEGIN          '4'  /* set when a transaction begins */
#define BUSIFLAG_NEWREQ         '5'  /* new request; also set on every accepted step answer */

/* Transaction states (iTrn_status). */
#define TRNSTATUS_OPEN          0
#define TRNSTATUS_ROLLBACK      4

/* End markers (iEndflag). */
#define ENDFLAG_NONE            0
#define ENDFLAG_FINAL           1
#define ENDFLAG_PARTIAL         2

/* Step reversal modes (iStepRevmode). */
#define STEPREV_NONE            0    /* no reversal, iSaf_num 0 */
#define STEPREV_LOGSTEP         1    /* the step is copied to mailbox 11 */
#define STEPREV_LOGANSWER       2    /* its answer is copied to mailbox 11 */
#define STEPREV_LOGANSWER4      4    /* as 2 */

/* Fixed mailboxes. */
#define iMBWORKREV              11   /* work log and reversal mailbox, read by the recovery worker */
#define iMBMONSYS               16   /* monitor mailbox, read by the node monitor */
#define iMBOUTRETURN            17   /* return mailbox of an outbound node */

/* Result codes of the step engine and the generated dispatchers. */
#define ZEV_CONTEXT_FAIL        301003  /* the transaction context could not be saved */
#define ZEV_NO_SCRIPT           302006  /* no configured script matches the message */

/* lCode failure codes of the outbound link client and the front servers. */
#define LCODE_ANSWER_WRITE      200501L  /* answer could not be written to the requester's mailbox */
#define LCODE_HOST_WRITE        200502L  /* request could not be written to the host socket */
#define LCODE_RELAY_CALL        200506L  /* agency relay call failed */
#define LCODE_RELAY_ANSWER      200507L  /* relay answer could not be written to the requester */
#define LCODE_HOST_CONNECT      200508L  /* the connection to the host could not be made */
#define LCODE_HOST_READ         200509L  /* no answer could be read from the host */
#define LCODE_NOT_DATA          200602L  /* the wait for the device's answer ended empty */
#define LCODE_ANSCLI_CONNECT_S  200603L  /* short answer client: connect to the device failed */
#define LCODE_ANSCLI_WRITE_S    200604L  /* short answer client: writing the answer failed */
#define LCODE_ANSCLI_CONNECT_L  200605L  /* long answer client: connect to the device failed */
#define LCODE_ANSCLI_WRITE_L    200606L  /* long answer client: writing the answer failed */

/* ---- Platform segment -------------------------------------------------------------------------- */

/*
 * The segment is the head, the slots and the pack memory back to back; its size and offsets follow
 * from the records (defined below) and are checked against the sizes other processes rely on:
 *   offset      size        content
 *        0          12      ZEVShare
 *       12     1920000      ZEVTrnLog slots 0..29999, 64 bytes each
 *  1920012   245760000      pack memory
 *                           = 247680012 bytes
 */
#define MAXTRNLOG               30000       /* transaction slots */
#define ZEV_PACK_SIZE           245760000L  /* pack memory of the saved contexts */
#define ZEV_TRN_OFFSET          ((long)sizeof(ZEVShare))
#define ZEV_PACK_OFFSET         (ZEV_TRN_OFFSET + MAXTRNLOG * (long)sizeof(ZEVTrnLog))
#define ZEV_SEG_SIZE            (ZEV_PACK_OFFSET + ZEV_PACK_SIZE)

/* Head of the platform segment (12 bytes). */
typedef struct {
    int iShareSemid;   /* share semaphore: created, never taken */
    int iTrnSemid;     /* guards the transaction slots */
    int iPackSemid;    /* guards the pack memory */
} ZEVShare;

ZEV_STATIC_ASSERT(sizeof(ZEVShare) == 12, "ZEVShare must be 12 bytes");
ZEV_ASSERT_OFFSET(ZEVShare, iTrnSemid, 4);
ZEV_ASSERT_OFFSET(ZEVShare, iPackSemid, 8);

/*
 * One transaction slot (64 bytes; 34..35 and 52..55 are padding).
 *
 * The slots start at byte 12 of the segment, so their 8-byte fields do not lie on 8-byte boundaries:
 * the record is packed, with its padding written out, so that the compiler reads them as the unaligned
 * fields they are. The offsets are those of the naturally aligned record.
 *
 *   off size field          off size field
 *     0  2   iFlagUsed       36  4   lTrnid
 *     2  2   InChnl_MQ       40  8   lBegintime
 *     4  7   BusiNum         48  2   iTrn_ovtm
 *    11 11   aTrncode        50  2   iBlockId
 *    22 11   aExtCode        52  4   iFreeFrom (slot 0 only)
 *    33  1   cAnswered       56  8   iPackPosi
 *
 * cAnswered takes the first byte of the padding behind aExtCode (the record has no spare field, and its
 * size and every other offset stay as they are; readers that know only the fields above skip it as
 * padding). The step engine sets it to 1 before it writes the transaction's final answer and clears it
 * again when that write fails: from then on the transaction takes no step, merge or roll back, and
 * the time-out scan frees the slot instead of rolling the transaction back. ZEVTrnBegin clears it, and
 * so does a route engine that reads again the message whose answer was marked and never written.
 *
 * iFreeFrom, in the padding behind iBlockId, is used in slot 0 only (zero elsewhere): every slot below
 * it is in use, so the search for the first free slot starts there instead of at slot 0. It is kept
 * under iTrnSemid by ZEVTrnSlotTaken and ZEVTrnSlotFree (libzevsys30), lowered before a slot is freed
 * and raised after one is taken, so a process killed between the two writes leaves it low, never high.
 */
typedef struct __attribute__((packed, aligned(4))) {
    short iFlagUsed;            /* 0 free, 1 in use */
    short InChnl_MQ;            /* channel mailbox of the transaction */
    char  BusiNum[7];
    char  aTrncode[11];
    char  aExtCode[11];
    char  cAnswered;            /* 1: the final answer is written (see above) */
    char  cPad1[2];
    int   lTrnid;
    long  lBegintime;
    short iTrn_ovtm;            /* time-out of the transaction, seconds */
    short iBlockId;             /* the slot's own index */
    int   iFreeFrom;            /* slot 0: no free slot below this index (see above) */
    unsigned long iPackPosi;    /* offset of the saved message in pack memory, 0 for none */
} ZEVTrnLog;

ZEV_STATIC_ASSERT(sizeof(ZEVTrnLog) == 64, "ZEVTrnLog must be 64 bytes");
ZEV_ASSERT_OFFSET(ZEVTrnLog, InChnl_MQ, 2);
ZEV_ASSERT_OFFSET(ZEVTrnLog, BusiNum, 4);
ZEV_ASSERT_OFFSET(ZEVTrnLog, aTrncode, 11);
ZEV_ASSERT_OFFSET(ZEVTrnLog, aExtCode, 22);
ZEV_ASSERT_OFFSET(ZEVTrnLog, cAnswered, 33);
ZEV_ASSERT_OFFSET(ZEVTrnLog, lTrnid, 36);
ZEV_ASSERT_OFFSET(ZEVTrnLog, lBegintime, 40);
ZEV_ASSERT_OFFSET(ZEVTrnLog, iTrn_ovtm, 48);
ZEV_ASSERT_OFFSET(ZEVTrnLog, iBlockId, 50);
ZEV_ASSERT_OFFSET(ZEVTrnLog, iFreeFrom, 52);
ZEV_ASSERT_OFFSET(ZEVTrnLog, iPackPosi, 56);

ZEV_STATIC_ASSERT(ZEV_TRN_OFFSET == 12L, "the slots must start at byte 12 of the platform segment");
ZEV_STATIC_ASSERT(ZEV_PACK_OFFSET == 1920012L, "pack memory must start at byte 1920012 of the platform segment");
ZEV_STATIC_ASSERT(ZEV_SEG_SIZE == 247680012L, "the platform segment must be 247680012 bytes");

/* The table-swap record (266 bytes, its own segment). */
typedef struct {
    char  swap_name[256];
    short swap_step;
    short swap_flag;
    short swap_stat;
    char  name_curr[2];
    char  name_prev[2];
} TABLE_SWAP;

ZEV_STATIC_ASSERT(sizeof(TABLE_SWAP) == 266, "TABLE_SWAP must be 266 bytes");
ZEV_ASSERT_OFFSET(TABLE_SWAP, swap_step, 256);
ZEV_ASSERT_OFFSET(TABLE_SWAP, swap_flag, 258);
ZEV_ASSERT_OFFSET(TABLE_SWAP, swap_stat, 260);
ZEV_ASSERT_OFFSET(TABLE_SWAP, name_curr, 262);
ZEV_ASSERT_OFFSET(TABLE_SWAP, name_prev, 264);

#endif /* ZEV30_H */
