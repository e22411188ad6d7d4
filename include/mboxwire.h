/*
 * mboxwire.h - mailbox socket framing (source unit mboxwire): the records mailbox layers of two
 * nodes exchange over TCP, and a windowed, resumable transfer of one message or one file over a
 * connected socket. The caller opens and closes the socket. Carried by every platform program (the
 * mailbox layer may call it); also delivered as an object file.
 *
 * All records travel in network byte order. A transfer:
 *
 *   sender                                   receiver
 *   Msg_Request {FileName, iMsgLength}  -->
 *                                        <-- Msg_Return {iRetPosi = what it holds already}
 *   Msg_Body {posi, size, '0'} + data   -->  (frames of one window, in order)
 *   Msg_Body {posi, size, '2'} + data   -->  last frame of the window
 *                                        <-- Msg_Return {iRetPosi}
 *   ... the window grows by one frame after each window that arrived whole ...
 *   Msg_Body {posi, size, '3'} + data   -->  the frame that ends the data
 *                                        <-- Msg_Return {iRetPosi = iMsgLength}
 *
 * A request whose FileName starts with "VURECHOT" is a keep-alive: the receiver skips it.
 * A file goes under its plain name (at most 9 characters, no '/', no "..") into the receiver's
 * working directory, appended to what is there already: a broken transfer resumes from there.
 *
 * Bounds: a sender's frame (head and data) fits 10240 bytes, so at most 10220 data bytes; a receiver
 * takes at most 10240 data bytes per frame into a frame buffer of 10240 bytes. A message received in
 * memory is at most 32767 bytes (the receiving area holds that much); a file at most 2^31 - 1 bytes.
 * Every length, offset and name a peer sends is checked before use; a frame out of order or past
 * the announced length ends the transfer with 20001. A sender resends at most 3 times per transfer.
 * Writes to a closed peer fail (no SIGPIPE).
 *
 * Results: 10000 done; 20001 failed; 40004 nothing (or nothing valid) could be read; 20019 nothing to
 * send; -25535 the file cannot be opened (or its name is refused).
 */
#ifndef MBOXWIRE_H
#define MBOXWIRE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define MBOXWIRE_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
extern "C" {
#else
#define MBOXWIRE_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#define WYN_WIRE_DONE      10000
#define WYN_WIRE_FAIL      20001
#define WYN_WIRE_NODATA    40004
#define WYN_WIRE_EMPTY     20019
#define WYN_WIRE_NOFILE    (-25535)

#define WYN_WIRE_FRAMEBUF  10240   /* frame buffer: head and data of a sent frame, data of a received one */
#define WYN_WIRE_MAXDATA   10220   /* data bytes of a sent frame */
#define WYN_WIRE_MAXMEM    32767   /* bytes of a message received in memory */
#define WYN_WIRE_RESENDS   3       /* resends a sender makes in one transfer */
#define WYN_WIRE_ECHO      "VURECHOT"

/*
 * Head of a mailbox request (56 bytes).
 *   off size field          off size field          off size field
 *     0   4  iType            16   2  iDstMbId        26  20  sSrcMbName
 *     4   4  iResp_code       18   2  iDstMbGrpId     46   8  sMacCheck
 *     8   2  iReqType         20   2  iPriority       54   1  cFlag
 *    10   2  iSrcMbId         22   2  iClass          55   1  (padding)
 *    12   2  iSrcGrpId        24   2  iTimeOut
 *    14   2  iSrcBusId
 */
typedef struct {
    int32_t  iType;
    int32_t  iResp_code;
    uint16_t iReqType;
    uint16_t iSrcMbId;
    uint16_t iSrcGrpId;
    uint16_t iSrcBusId;
    uint16_t iDstMbId;
    uint16_t iDstMbGrpId;
    uint16_t iPriority;
    uint16_t iClass;
    uint16_t iTimeOut;
    char     sSrcMbName[20];   /* NUL-terminated */
    uint8_t  sMacCheck[8];
    char     cFlag;
} Wyn_Msg_Head;

/* Opening of a transfer (16 bytes): 0 FileName[10], 10 padding, 12 iMsgLength. */
typedef struct {
    uint8_t  FileName[10];     /* NUL-terminated name of the file sent; empty for a message in memory */
    uint32_t iMsgLength;       /* length of the message or file */
} Msg_Request;

/* The receiver's acknowledgement (4 bytes): the offset up to which it holds the data. */
typedef struct {
    uint32_t iRetPosi;
} Msg_Return;

/* Head of one frame (20 bytes): 0 iCurDataPosi, 4 iCurSize, 8 cEndFlag, 9 sMacCheck, 17 padding. */
typedef struct {
    uint32_t iCurDataPosi;     /* offset of this frame's data in the message */
    uint32_t iCurSize;         /* data bytes that follow the head */
    char     cEndFlag;         /* '0' more follow, '2' end of a window, '3' end of the message */
    uint8_t  sMacCheck[8];     /* not filled */
} Msg_Body;

MBOXWIRE_STATIC_ASSERT(sizeof(Wyn_Msg_Head) == 56, "Wyn_Msg_Head is 56 bytes");
MBOXWIRE_STATIC_ASSERT(offsetof(Wyn_Msg_Head, iType) == 0, "iType");
MBOXWIRE_STATIC_ASSERT(offsetof(Wyn_Msg_Head, iResp_code) == 4, "iResp_code");
MBOXWIRE_STATIC_ASSERT(offsetof(Wyn_Msg_Head, iReqType) == 8, "iReqType");
MBOXWIRE_STATIC_ASSERT(offsetof(Wyn_Msg_Head, iSrcMbId) == 10, "iSrcMbId");
MBOXWIRE_STATIC_ASSERT(offsetof(Wyn_Msg_Head, iSrcGrpId) == 12, "iSrcGrpId");
MBOXWIRE_STATIC_ASSERT(offsetof(Wyn_Msg_Head, iSrcBusId) == 14, "iSrcBusId");
MBOXWIRE_STATIC_ASSERT(offsetof(Wyn_Msg_Head, iDstMbId) == 16, "iDstMbId");
MBOXWIRE_STATIC_ASSERT(offsetof(Wyn_Msg_Head, iDstMbGrpId) == 18, "iDstMbGrpId");
MBOXWIRE_STATIC_ASSERT(offsetof(Wyn_Msg_Head, iPriority) == 20, "iPriority");
MBOXWIRE_STATIC_ASSERT(offsetof(Wyn_Msg_Head, iClass) == 22, "iClass");
MBOXWIRE_STATIC_ASSERT(offsetof(Wyn_Msg_Head, iTimeOut) == 24, "iTimeOut");
MBOXWIRE_STATIC_ASSERT(offsetof(Wyn_Msg_Head, sSrcMbName) == 26, "sSrcMbName");
MBOXWIRE_STATIC_ASSERT(offsetof(Wyn_Msg_Head, sMacCheck) == 46, "sMacCheck");
MBOXWIRE_STATIC_ASSERT(offsetof(Wyn_Msg_Head, cFlag) == 54, "cFlag");
MBOXWIRE_STATIC_ASSERT(sizeof(Msg_Request) == 16, "Msg_Request is 16 bytes");
MBOXWIRE_STATIC_ASSERT(offsetof(Msg_Request, FileName) == 0, "FileName");
MBOXWIRE_STATIC_ASSERT(offsetof(Msg_Request, iMsgLength) == 12, "iMsgLength");
MBOXWIRE_STATIC_ASSERT(sizeof(Msg_Return) == 4, "Msg_Return is 4 bytes");
MBOXWIRE_STATIC_ASSERT(offsetof(Msg_Return, iRetPosi) == 0, "iRetPosi");
MBOXWIRE_STATIC_ASSERT(sizeof(Msg_Body) == 20, "Msg_Body is 20 bytes");
MBOXWIRE_STATIC_ASSERT(offsetof(Msg_Body, iCurDataPosi) == 0, "iCurDataPosi");
MBOXWIRE_STATIC_ASSERT(offsetof(Msg_Body, iCurSize) == 4, "iCurSize");
MBOXWIRE_STATIC_ASSERT(offsetof(Msg_Body, cEndFlag) == 8, "cEndFlag");
MBOXWIRE_STATIC_ASSERT(offsetof(Msg_Body, sMacCheck) == 9, "sMacCheck");

/*
 * Records. The Send functions convert the caller's record to network order in place before they
 * write it. SendHead, SendSocketReturn, SendSocketBuf: 10000 or 20001. SendSocketRequest: the bytes
 * written, or -1. RecvHead, RecvSocketRequest, RecvSocketReturn: 10000 or 40004 (a head whose
 * sSrcMbName, or a request whose FileName, is not NUL-terminated in its width counts as unread).
 * RecvSocketBuf: 10000, 40004 (no head), 20001 (more than 10240 data bytes announced, or the data
 * not read).
 */
int SendHead(int sockfd, Wyn_Msg_Head *plMsgHead);
int RecvHead(int sockfd, Wyn_Msg_Head *plMsgHead);
int SendSocketRequest(int sockfd, Msg_Request *plRequest);
int RecvSocketRequest(int sockfd, Msg_Request *plRequest);
int SendSocketReturn(int sockfd, Msg_Return *plReturn);
int RecvSocketReturn(int sockfd, Msg_Return *plReturn);
/* strbuf: a Msg_Body head (host order) followed by its iCurSize data bytes (at most 10220). */
int SendSocketBuf(int sockfd, char *strbuf);
/* Reads a frame head into plbody and its data into strbuf (room 10240). */
int RecvSocketBuf(int sockfd, char *strbuf, Msg_Body *plbody);

/*
 * Msg_Put sends the iMsgSize bytes at sMsg or, when cStoreFlag is 1, the file at the path sMsg
 * (under its base name, at most 9 characters), in frames of ilFrmSize data bytes (1..10220).
 * 10000 delivered, 20001 failed, 20019 nothing to send, -25535 the file cannot be opened.
 *
 * Msg_Recv receives one transfer: a message into plCommArea (room 32767), or a file into the working
 * directory, whose name it then copies into plCommArea; cStorageFlag becomes 1 (file) or 0 (memory),
 * iMsgSize the end of the data received. 10000 complete, 20001 failed, -25535 the file cannot be
 * opened or its name is not a plain name.
 */
short Msg_Put(int ilsocketfd, const char *sMsg, int iMsgSize, short ilFrmSize, char cStoreFlag);
short Msg_Recv(int ilsocketfd, char *plCommArea, char *cStorageFlag, int *iMsgSize);

#ifdef __cplusplus
}
#endif

#endif /* MBOXWIRE_H */
