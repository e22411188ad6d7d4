/*
 * globle_zev30.h - the process globals (defined once, in libzevsys30).
 *
 * Each process has one copy of every global below, shared by the process, the runtime libraries and
 * every plug-in it loads. pgCommArea holds the message just read; pgNewCommArea the converted message
 * a channel layout builds. Both hold 32767 message bytes and the NUL behind the body.
 */
#ifndef GLOBLE_ZEV30_H
#define GLOBLE_ZEV30_H

#include "zev30.h"

#ifdef __cplusplus
extern "C" {
#endif

extern char  pgCommArea[iMSGBUFSIZE];
extern char  pgNewCommArea[iMSGBUFSIZE];

extern short igSwitch_mq;   /* route queue of the process: iSrcMQ of every step sent */
extern short igPri;         /* selection values of the message just read; */
extern short igClass;       /*   every write of the step engine uses them */
extern int   igType;

/* Channel attributes, written by a channel-layout plug-in when it loads its channel. */
extern short igchnlattr, igcomm_mq, igSecu_mq, igpacktype, igunpack_sectype, igpack_sectype,
             igpreflag, igaftflag, igOutCom_id;
extern char  sgprefun[256];
extern char  sgaftfun[256];

extern char  sgZevPath[256];  /* platform home directory (ZEV_DIR) */
extern int   igPosition;      /* position of the ISO 8583 codec */

/* Pointers into the platform segment, set by Init_Zev and Get_Zev. */
extern ZEVShare   *pgShare;
extern char       *ptrFile;
extern char       *ptrTrnStart;
extern char       *ptrPackStart;
extern TABLE_SWAP *pgTableSwap;

/*
 * Message rules shared by every read loop and every writer.
 *
 * ZevMsgAccept: a message just read of len bytes is sound when len lies within 1104..32767 and
 * iBodylen within 0..len-1104; then the NUL goes behind the body and the result is 0. Otherwise the
 * message is refused with an error line and -1 (buf is not changed). buf must have room for len + 1.
 *
 * ZevMsgAcceptFml: ZevMsgAccept for a reader whose messages carry tagged fields (the engines and the
 * recovery worker): the body must also be a run of well-formed elements (FmlCheck of kolpack.h),
 * otherwise the message is refused with an error line naming the byte where it breaks, and -1. A
 * body broken on its way in would read as fields missing.
 *
 * ZevMsgLen: the length to write for the message in buf, 1104 + iBodylen, or -1 (with an error line)
 * when iBodylen lies outside 0..31663.
 */
int ZevMsgAccept(char *buf, int len);
int ZevMsgAcceptFml(char *buf, int len);
int ZevMsgLen(const char *buf);
/*
 * ZevMsgWrite: writes the message in buf (1104 + iBodylen bytes) to mailbox with the selection values
 * of the message last read (igPri, igClass, igType). The mailbox write's result, or -1 when iBodylen is
 * unsound (nothing is written).
 */
int ZevMsgWrite(const char *buf, short mailbox);
/*
 * ZevMsgWriteAck: as ZevMsgWrite, and the message the process read last is handed in with the write
 * (Wyn_Write_Ack): it is not read again should the process die after the write, and comes again
 * should it die before.
 */
int ZevMsgWriteAck(const char *buf, short mailbox);

#ifdef __cplusplus
}
#endif

#endif /* GLOBLE_ZEV30_H */
