/*
 * mbox.h - the mailbox kernel units (mboxkernel, mboxconf) that every platform program carries.
 *
 * The mailbox layer (wyn.h) keeps its tables in one shared area and does not look them up itself:
 * it calls back into these units of the process it serves, by name. Every platform program links
 * them (target mboxunits) and exports the callbacks FindMbBynum, FindMbByname, WriteProcdscSpace,
 * AddSubProc, DeleteProcdsc, ReqFileSer and the data pgPubDsc, pgMbHead, pgProcHead, mailboxcfg,
 * shacfg, igBusId. The layer sets the three table pointers and igBusId when the process maps the area.
 *
 * The tables are read and written byte for byte by every process of the node: integers in host byte
 * order, offsets and padding pinned below. Lists of process descriptors run through iNextPosi and end
 * with the value iMaxAttachNum; a mailbox's mail list ends with the value iMaxMailNum.
 *
 * Locks: iMailSemId guards the mailbox and process descriptors, iPubSemId the public descriptor's
 * lists, counters and the file serial; iMailSemId is always taken first (KOLP/KOLV of kolmem.h).
 *
 * Callback results: 10000 done, 20001 not done (MBOX_DONE, MBOX_NOTDONE).
 */
#ifndef MBOX_H
#define MBOX_H

#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

#include "zev30.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MBOX_DONE     10000
#define MBOX_NOTDONE  20001

/*
 * Wyn_Pub_Tab, the public descriptor (96 bytes), at pgPubDsc.
 *   0 iMaxStoreNum  4 iBlockSize  8 iMaxMbNum  12 iMaxMailNum  16 iMaxAttachNum  18 iCurMbNum
 *  20 iCurMailNum  24 iCurAttachNum  26 iInQueFlag  28 iPubShmId  32 iPubSemId  36 iMailShmId
 *  40 iMailSemId  44 iBodySemId  48 iToProc  52 iToMailHead  56 iToMailBody  60 iInQueId  64 iOutQueId
 *  68 iReqFileSer  72 iFstEmptyMH  76 iFstEmptyProc  80 iFstUsdProc  84 (4 bytes padding)  88 iLogNum
 */
typedef struct {
    uint32_t iMaxStoreNum;   /* blocks of the body store */
    uint32_t iBlockSize;     /* bytes per block */
    uint32_t iMaxMbNum;      /* mailbox descriptors at pgMbHead */
    uint32_t iMaxMailNum;    /* mail descriptors; also "no mail" */
    uint16_t iMaxAttachNum;  /* process descriptors at pgProcHead; also the end of a process list */
    uint16_t iCurMbNum;      /* mailbox descriptors in use */
    uint32_t iCurMailNum;    /* mail descriptors in use */
    uint16_t iCurAttachNum;  /* attached processes */
    uint16_t iInQueFlag;
    int32_t  iPubShmId;      /* segment that holds this descriptor */
    int32_t  iPubSemId;      /* lock of the lists, counters and the file serial */
    int32_t  iMailShmId;
    int32_t  iMailSemId;     /* lock of the mailbox and process descriptors */
    int32_t  iBodySemId;
    int32_t  iToProc;        /* offsets inside the area (kept by the mailbox layer) */
    int32_t  iToMailHead;
    int32_t  iToMailBody;
    int32_t  iInQueId;
    int32_t  iOutQueId;
    uint32_t iReqFileSer;    /* last file serial given out */
    uint32_t iFstEmptyMH;    /* first free mail descriptor */
    uint32_t iFstEmptyProc;  /* first free process descriptor */
    uint32_t iFstUsdProc;    /* first used process descriptor; iMaxAttachNum = none */
    char     sPad84[4];
    int64_t  iLogNum;
} Wyn_Pub_Tab;

/*
 * Wyn_Mb_Tab, one mailbox descriptor (72 bytes), iMaxMbNum of them at pgMbHead.
 *   0 cMbDscFlag  1 cPermFlag  2 iMbId  4 sMbName[10]  14 iMbGrpId  16 iMailTimeOut  24 iDieMqId
 *  26 (2)  28 iFstMail  32 iProcNum  34 (2)  36 iMaxMailNum  40 iMailNum  44 iMailSize  48 iRcvMailNum
 *  52 iRcvMailSize  56 iSndMailNum  60 iSndMailSize  64 cMbOpenMode  65 cCompressFlag  66 cRecryptFlag
 *  67 (5)
 */
typedef struct {
    char     cMbDscFlag;     /* 1 = in use */
    char     cPermFlag;      /* 1 = made from the server file */
    uint16_t iMbId;          /* mailbox number */
    char     sMbName[10];    /* NUL-terminated */
    uint16_t iMbGrpId;       /* mailbox group */
    int64_t  iMailTimeOut;
    uint16_t iDieMqId;
    char     sPad26[2];
    uint32_t iFstMail;       /* first mail; iMaxMailNum of the public descriptor = none */
    uint16_t iProcNum;       /* processes attached */
    char     sPad34[2];
    uint32_t iMaxMailNum;    /* mail limit of this mailbox */
    uint32_t iMailNum;       /* mails waiting */
    uint32_t iMailSize;      /* bytes waiting */
    uint32_t iRcvMailNum;    /* mails the mailbox received (written to it) */
    uint32_t iRcvMailSize;
    uint32_t iSndMailNum;    /* mails it handed out (read from it) */
    uint32_t iSndMailSize;
    char     cMbOpenMode;    /* ShareFlag */
    char     cCompressFlag;  /* CpsFlag */
    char     cRecryptFlag;   /* CryptFlag */
    char     sPad67[5];
} Wyn_Mb_Tab;

/*
 * Wyn_Proc_Tab, one attached-process descriptor (48 bytes), iMaxAttachNum of them at pgProcHead.
 *   0 iSeriNo  4 iUserPid  8 sUserName[16]  24 iProcBlockFlag  26 iMbIdPosi  28 (4)  32 lBeginTime
 *  40 iNextPosi  42 (6)
 */
typedef struct {
    int32_t  iSeriNo;         /* the descriptor's own index */
    int32_t  iUserPid;
    char     sUserName[16];   /* NUL-terminated */
    uint16_t iProcBlockFlag;  /* 0 on registration; set by AddSubProc */
    uint16_t iMbIdPosi;       /* index of the process's mailbox descriptor */
    char     sPad28[4];
    int64_t  lBeginTime;      /* time of registration, seconds */
    uint16_t iNextPosi;       /* next of the free or used list; iMaxAttachNum = end */
    char     sPad42[6];
} Wyn_Proc_Tab;

/*
 * Wyn_Mail_Tab, one mail descriptor (72 bytes), as the layer stores it and as a file holds it.
 *   0 iSrcMbId  2 iSrcGrpId  4 iDstMbId  6 iDstMbGrpId  8 iMailNum  12 ipriority  14 iclass  16 iType
 *  20 cStorageFlag  21 (3)  24 iMailSize  28 (4)  32 iMailInTime  40 iMailTimeOut  48 iDieMqId  50 (6)
 *  56 iMailBeginPosi  64 iMailPosi  68 iNextMail
 */
typedef struct {
    uint16_t iSrcMbId;
    uint16_t iSrcGrpId;
    uint16_t iDstMbId;
    uint16_t iDstMbGrpId;
    uint32_t iMailNum;
    uint16_t ipriority;
    uint16_t iclass;
    int32_t  iType;
    char     cStorageFlag;
    char     sPad21[3];
    uint32_t iMailSize;
    char     sPad28[4];
    int64_t  iMailInTime;
    int64_t  iMailTimeOut;
    uint16_t iDieMqId;
    char     sPad50[6];
    uint64_t iMailBeginPosi;
    uint32_t iMailPosi;
    uint32_t iNextMail;
} Wyn_Mail_Tab;

/* CLIENTCFG, the client file (120 bytes); every value NUL-terminated text of its width. */
typedef struct {
    char HostIp[20];
    char HostPort[6];
    char ErrLogPath[40];
    char SysLogPath[40];
    char LogNum[6];
    char FrmSize[8];
} CLIENTCFG;

/* SHARECFG, section [SHARECFG] of the server file (43 bytes). MailShmNum holds key MailShmSize. */
typedef struct {
    char MaxMail[10];
    char MaxApp[6];
    char TmpMbNum[6];
    char MailShmNum[8];
    char LogNum[5];
    char BlockSize[8];
} SHARECFG;

/* MAILBOXCFG, one row of section [MAILBOXCFG] (64 bytes): nine columns, then the list links. */
typedef struct MAILBOXCFG {
    char MailBoxId[6];
    char MailBoxName[10];
    char MbGrpId[6];
    char MaxMail[6];
    char CpsFlag[2];
    char CryptFlag[2];
    char ShareFlag[2];
    char MailTimeOut[7];
    char DieMqId[7];
    struct MAILBOXCFG *pre;   /* previous row, the list head for the first */
    struct MAILBOXCFG *next;  /* next row, NULL after the last */
} MAILBOXCFG;

#define MBOX_ASSERT_OFFSET(type, field, off) ZEV_ASSERT_OFFSET(type, field, off)

ZEV_STATIC_ASSERT(sizeof(Wyn_Pub_Tab) == 96, "Wyn_Pub_Tab must be 96 bytes");
MBOX_ASSERT_OFFSET(Wyn_Pub_Tab, iMaxStoreNum, 0);
MBOX_ASSERT_OFFSET(Wyn_Pub_Tab, iBlockSize, 4);
MBOX_ASSERT_OFFSET(Wyn_Pub_Tab, iMaxMbNum, 8);
MBOX_ASSERT_OFFSET(Wyn_Pub_Tab, iMaxMailNum, 12);
MBOX_ASSERT_OFFSET(Wyn_Pub_Tab, iMaxAttachNum, 16);
MBOX_ASSERT_OFFSET(Wyn_Pub_Tab, iCurMbNum, 18);
MBOX_ASSERT_OFFSET(Wyn_Pub_Tab, iCurMailNum, 20);
MBOX_ASSERT_OFFSET(Wyn_Pub_Tab, iCurAttachNum, 24);
MBOX_ASSERT_OFFSET(Wyn_Pub_Tab, iInQueFlag, 26);
MBOX_ASSERT_OFFSET(Wyn_Pub_Tab, iPubShmId, 28);
MBOX_ASSERT_OFFSET(Wyn_Pub_Tab, iPubSemId, 32);
MBOX_ASSERT_OFFSET(Wyn_Pub_Tab, iMailShmId, 36);
MBOX_ASSERT_OFFSET(Wyn_Pub_Tab, iMailSemId, 40);
MBOX_ASSERT_OFFSET(Wyn_Pub_Tab, iBodySemId, 44);
MBOX_ASSERT_OFFSET(Wyn_Pub_Tab, iToProc, 48);
MBOX_ASSERT_OFFSET(Wyn_Pub_Tab, iToMailHead, 52);
MBOX_ASSERT_OFFSET(Wyn_Pub_Tab, iToMailBody, 56);
MBOX_ASSERT_OFFSET(Wyn_Pub_Tab, iInQueId, 60);
MBOX_ASSERT_OFFSET(Wyn_Pub_Tab, iOutQueId, 64);
MBOX_ASSERT_OFFSET(Wyn_Pub_Tab, iReqFileSer, 68);
MBOX_ASSERT_OFFSET(Wyn_Pub_Tab, iFstEmptyMH, 72);
MBOX_ASSERT_OFFSET(Wyn_Pub_Tab, iFstEmptyProc, 76);
MBOX_ASSERT_OFFSET(Wyn_Pub_Tab, iFstUsdProc, 80);
MBOX_ASSERT_OFFSET(Wyn_Pub_Tab, iLogNum, 88);

ZEV_STATIC_ASSERT(sizeof(Wyn_Mb_Tab) == 72, "Wyn_Mb_Tab must be 72 bytes");
MBOX_ASSERT_OFFSET(Wyn_Mb_Tab, cMbDscFlag, 0);
MBOX_ASSERT_OFFSET(Wyn_Mb_Tab, cPermFlag, 1);
MBOX_ASSERT_OFFSET(Wyn_Mb_Tab, iMbId, 2);
MBOX_ASSERT_OFFSET(Wyn_Mb_Tab, sMbName, 4);
MBOX_ASSERT_OFFSET(Wyn_Mb_Tab, iMbGrpId, 14);
MBOX_ASSERT_OFFSET(Wyn_Mb_Tab, iMailTimeOut, 16);
MBOX_ASSERT_OFFSET(Wyn_Mb_Tab, iDieMqId, 24);
MBOX_ASSERT_OFFSET(Wyn_Mb_Tab, iFstMail, 28);
MBOX_ASSERT_OFFSET(Wyn_Mb_Tab, iProcNum, 32);
MBOX_ASSERT_OFFSET(Wyn_Mb_Tab, iMaxMailNum, 36);
MBOX_ASSERT_OFFSET(Wyn_Mb_Tab, iMailNum, 40);
MBOX_ASSERT_OFFSET(Wyn_Mb_Tab, iMailSize, 44);
MBOX_ASSERT_OFFSET(Wyn_Mb_Tab, iRcvMailNum, 48);
MBOX_ASSERT_OFFSET(Wyn_Mb_Tab, iRcvMailSize, 52);
MBOX_ASSERT_OFFSET(Wyn_Mb_Tab, iSndMailNum, 56);
MBOX_ASSERT_OFFSET(Wyn_Mb_Tab, iSndMailSize, 60);
MBOX_ASSERT_OFFSET(Wyn_Mb_Tab, cMbOpenMode, 64);
MBOX_ASSERT_OFFSET(Wyn_Mb_Tab, cCompressFlag, 65);
MBOX_ASSERT_OFFSET(Wyn_Mb_Tab, cRecryptFlag, 66);

ZEV_STATIC_ASSERT(sizeof(Wyn_Proc_Tab) == 48, "Wyn_Proc_Tab must be 48 bytes");
MBOX_ASSERT_OFFSET(Wyn_Proc_Tab, iSeriNo, 0);
MBOX_ASSERT_OFFSET(Wyn_Proc_Tab, iUserPid, 4);
MBOX_ASSERT_OFFSET(Wyn_Proc_Tab, sUserName, 8);
MBOX_ASSERT_OFFSET(Wyn_Proc_Tab, iProcBlockFlag, 24);
MBOX_ASSERT_OFFSET(Wyn_Proc_Tab, iMbIdPosi, 26);
MBOX_ASSERT_OFFSET(Wyn_Proc_Tab, lBeginTime, 32);
MBOX_ASSERT_OFFSET(Wyn_Proc_Tab, iNextPosi, 40);

ZEV_STATIC_ASSERT(sizeof(Wyn_Mail_Tab) == 72, "Wyn_Mail_Tab must be 72 bytes");
MBOX_ASSERT_OFFSET(Wyn_Mail_Tab, iSrcMbId, 0);
MBOX_ASSERT_OFFSET(Wyn_Mail_Tab, iSrcGrpId, 2);
MBOX_ASSERT_OFFSET(Wyn_Mail_Tab, iDstMbId, 4);
MBOX_ASSERT_OFFSET(Wyn_Mail_Tab, iDstMbGrpId, 6);
MBOX_ASSERT_OFFSET(Wyn_Mail_Tab, iMailNum, 8);
MBOX_ASSERT_OFFSET(Wyn_Mail_Tab, ipriority, 12);
MBOX_ASSERT_OFFSET(Wyn_Mail_Tab, iclass, 14);
MBOX_ASSERT_OFFSET(Wyn_Mail_Tab, iType, 16);
MBOX_ASSERT_OFFSET(Wyn_Mail_Tab, cStorageFlag, 20);
MBOX_ASSERT_OFFSET(Wyn_Mail_Tab, iMailSize, 24);
MBOX_ASSERT_OFFSET(Wyn_Mail_Tab, iMailInTime, 32);
MBOX_ASSERT_OFFSET(Wyn_Mail_Tab, iMailTimeOut, 40);
MBOX_ASSERT_OFFSET(Wyn_Mail_Tab, iDieMqId, 48);
MBOX_ASSERT_OFFSET(Wyn_Mail_Tab, iMailBeginPosi, 56);
MBOX_ASSERT_OFFSET(Wyn_Mail_Tab, iMailPosi, 64);
MBOX_ASSERT_OFFSET(Wyn_Mail_Tab, iNextMail, 68);

ZEV_STATIC_ASSERT(sizeof(CLIENTCFG) == 120, "CLIENTCFG must be 120 bytes");
MBOX_ASSERT_OFFSET(CLIENTCFG, HostIp, 0);
MBOX_ASSERT_OFFSET(CLIENTCFG, HostPort, 20);
MBOX_ASSERT_OFFSET(CLIENTCFG, ErrLogPath, 26);
MBOX_ASSERT_OFFSET(CLIENTCFG, SysLogPath, 66);
MBOX_ASSERT_OFFSET(CLIENTCFG, LogNum, 106);
MBOX_ASSERT_OFFSET(CLIENTCFG, FrmSize, 112);

ZEV_STATIC_ASSERT(sizeof(SHARECFG) == 43, "SHARECFG must be 43 bytes");
MBOX_ASSERT_OFFSET(SHARECFG, MaxMail, 0);
MBOX_ASSERT_OFFSET(SHARECFG, MaxApp, 10);
MBOX_ASSERT_OFFSET(SHARECFG, TmpMbNum, 16);
MBOX_ASSERT_OFFSET(SHARECFG, MailShmNum, 22);
MBOX_ASSERT_OFFSET(SHARECFG, LogNum, 30);
MBOX_ASSERT_OFFSET(SHARECFG, BlockSize, 35);

ZEV_STATIC_ASSERT(sizeof(MAILBOXCFG) == 64, "MAILBOXCFG must be 64 bytes");
MBOX_ASSERT_OFFSET(MAILBOXCFG, MailBoxId, 0);
MBOX_ASSERT_OFFSET(MAILBOXCFG, MailBoxName, 6);
MBOX_ASSERT_OFFSET(MAILBOXCFG, MbGrpId, 16);
MBOX_ASSERT_OFFSET(MAILBOXCFG, MaxMail, 22);
MBOX_ASSERT_OFFSET(MAILBOXCFG, CpsFlag, 28);
MBOX_ASSERT_OFFSET(MAILBOXCFG, CryptFlag, 30);
MBOX_ASSERT_OFFSET(MAILBOXCFG, ShareFlag, 32);
MBOX_ASSERT_OFFSET(MAILBOXCFG, MailTimeOut, 34);
MBOX_ASSERT_OFFSET(MAILBOXCFG, DieMqId, 41);
MBOX_ASSERT_OFFSET(MAILBOXCFG, pre, 48);
MBOX_ASSERT_OFFSET(MAILBOXCFG, next, 56);

/* ---- mboxkernel: tables and callbacks ---------------------------------------------------------- */

extern Wyn_Pub_Tab  *pgPubDsc;    /* set by the mailbox layer when the process maps its area */
extern Wyn_Mb_Tab   *pgMbHead;
extern Wyn_Proc_Tab *pgProcHead;
extern short         igBusId;     /* node number: file serials run from igBusId * 1000000000 + 1 */
extern MAILBOXCFG    mailboxcfg;  /* head of the loaded mailbox rows (holds no row itself) */
extern SHARECFG      shacfg;

/* Index of the used mailbox (number, group); cPutType 1 also wants a process attached to it. */
unsigned short FindMbBynum(unsigned short iMbId, unsigned short iMbGrpId, unsigned short *iMbPosi,
                           char cPutType);
/* As FindMbBynum, by the mailbox name; free descriptors are skipped. */
unsigned short FindMbByname(const char *sMbName, unsigned short *iMbPosi, char cPutType);
/* Registers process (name, pid) at mailbox descriptor ilMbPosi; its descriptor index in *ProcPosi. */
unsigned short WriteProcdscSpace(const char *sProcName, int iPid, unsigned short ilMbPosi,
                                 unsigned short *ProcPosi);
/* Sets iProcBlockFlag of process descriptor ilPosi (1 while it waits in a read). */
void           AddSubProc(unsigned short ilPosi, unsigned short ilFlag);
/* Removes the registration of pid; the index of its mailbox descriptor in *iMbPosi. */
unsigned short DeleteProcdsc(int iPid, unsigned short *iMbPosi);
/* Carried for the mailbox layer; no program of this system calls them. */
unsigned short CreatePubDscSpace(key_t iShmKey);
unsigned short DeletePubDscSpace(void);
unsigned short FindEmptyMb(unsigned short *mbdsc_id);
unsigned short WriteMbDsc(MAILBOXCFG *mailbox, unsigned short *mbdscid);
unsigned short UpdateProc(unsigned short iProcPosi, int pid);

/* ---- mboxconf: configuration files, MAC, key, mail descriptor file, file serial ---------------- */

/* Reads the client file at filename; 1, or 0 when it cannot be opened. */
int            Wyn_CliCfg_Load(const char *filename, CLIENTCFG *clientcfg);
/* Reads the server file "$WYN_DIR/etc/<filename>" (a plain name); 1, or 0 when it cannot be opened. */
int            Wyn_SrvCfg_Load(const char *filename, SHARECFG *sharecfg, MAILBOXCFG *mailboxcfg);
/* Reads the next line of plFile as one setting; 1, or 0 at the end. Both outputs need 512 bytes. */
int            Wyn_Item_Get(FILE *plFile, char *strlItemName, char *strlItemVar);
/* Clears shacfg and empties the mailboxcfg list. */
void           Init(void);
/* 'm': rows of the mailboxcfg list; 's': the sum of their MaxMail values; any other flag 0. */
int            TakeCount(char Flag);

void           CreatMAC(const unsigned char *pData, int DataSize, const unsigned char *pKey, int KeySize,
                        unsigned char *pMAC, int MACSize);
/* 1 when the value at pMAC is the check value of the data, 0 when not, -1 without working memory. */
int            CheckMAC(const unsigned char *pData, int DataSize, const unsigned char *pKey, int KeySize,
                        const unsigned char *pMAC, int MACSize);
/* Fills KeySize bytes at pKey from the clock; pKey, or NULL when the clock cannot be read. */
char          *CreatKey(char *pKey, int KeySize);
/* Reads a stored mail descriptor (its first 72 bytes) from a file; 0, or -1. */
int            ReadMailDsc(const char *ptrFile, Wyn_Mail_Tab *pMailDsc);
/* The next file serial of the node into *iFileNum; 10000, or 20001 when the lock fails. */
unsigned short ReqFileSer(unsigned int *iFileNum);

#ifdef __cplusplus
}
#endif

#endif /* MBOX_H */
