/*
 * wyn.h - the mailbox layer: the message transport between the processes of one node
 * (libwyn, libwynapi30).
 *
 * A node's mailboxes live in one shared area that the administration command wynadmin creates from
 * the server file "$WYN_DIR/etc/<name>" before any platform process starts. A process attaches one
 * mailbox as its reader (ZEVMBattach), reads it (ZEVMBread, ZEVMBreadnw), writes to any mailbox of
 * its group (ZEVMBwrite) and detaches before it exits (ZEVMBdetach, or Wyn_Detach / Wyn_Detach_Async
 * from a SIGTERM or SIGINT handler). Wyn_Put_Msg delivers to a mailbox of a named group without an
 * attachment. A forked child attaches after the fork; it does not inherit its parent's attachment.
 *
 * Messages: whole, 0 to 32767 bytes, each with a priority (16-bit), a class (16-bit) and a type
 * (32-bit). A read names the values it wants, 0 meaning any, and receives the oldest message that
 * matches them, with its values; several readers may share a mailbox and each message is delivered
 * once. A message stays until read, also after its writer has exited. A message read stays held for
 * its reader until the reader's next read (unless it keeps it: Wyn_Keep), its detach (also the one at
 * exit) or Wyn_Ack: a reader that dies before then (killed, crashed) has it put back at its place in
 * its mailbox by the clearing of dead processes (the next attach of any process, wynadmin -s), and another reader gets it again,
 * so a reader must be able to see a message again (Wyn_Redelivered tells it). A write to a full mailbox
 * or a full store fails at once. A blocking read sleeps until a matching message arrives; a signal
 * does not end it unless its handler calls Wyn_Interrupt. The layer serves the callbacks and tables of
 * the process's mailbox kernel units (mbox.h).
 *
 * A process's group: WYN_GROUP_ID (decimal) when set, otherwise the group of the first mailbox of the
 * server file. The area is its owner's only (mode 0600): the trust boundary of a node is its Unix user.
 *
 * Results:
 *   0      done (attach, read, write, detach)
 *   10000  delivered (Wyn_Put_Msg)
 *   10001  WYN_EFAIL    no usable mailbox area (not created, removed, not ours), or a system call failed
 *   10002  WYN_EFULL    the mailbox, the store or the process table is full
 *   10003  WYN_EARG     a bad argument (no buffer, a length outside 0..32767)
 *   10004  WYN_TIMEOUT  a timed read ended without a message
 *   10005  WYN_ENOMB    no such mailbox in the group (Wyn_Put_Msg type 1: nobody attached to it)
 *   10006  WYN_ENOTATT  the process is not attached
 *   10007  WYN_EBUSY    wynadmin: the area exists already, or processes are still attached
 */
#ifndef WYN_H
#define WYN_H

#ifdef __cplusplus
extern "C" {
#endif

#define WYN_OK        0
#define WYN_DELIVERED 10000
#define WYN_EFAIL     10001
#define WYN_EFULL     10002
#define WYN_EARG      10003
#define WYN_TIMEOUT   10004
#define WYN_ENOMB     10005
#define WYN_ENOTATT   10006
#define WYN_EBUSY     10007

#define WYN_MAXMSG    32767

/* ---- the platform's calls (libwynapi30) --------------------------------------------------------- */

/* Makes the calling process the reader of mailbox iMbId of its group (replacing an earlier one). */
int ZEVMBattach(short iMbId);
/*
 * Waits for the oldest message of the attached mailbox that matches *piPri, *piClass, *piType
 * (0 = any). In: *piLen = the room of pBuf. Out: the message, its length, the sending mailbox (0 when
 * the writer was not attached) and its three values. A message longer than the room is left for
 * another reader and logged.
 */
int ZEVMBread(char *pBuf, int *piLen, short *piSrcMb, short *piPri, short *piClass, int *piType);
/* As ZEVMBread, waiting at most iWait seconds (0 or less: not at all); WYN_TIMEOUT when none came. */
int ZEVMBreadnw(char *pBuf, int *piLen, short *piSrcMb, short *piPri, short *piClass, int *piType,
                int iWait);
/* Queues iLen bytes for mailbox iMbId of the caller's group with the three values. */
int ZEVMBwrite(const char *pBuf, int iLen, short iMbId, short iPri, short iClass, int iType);
/*
 * ZEVMBwrite and Wyn_Ack (below) in one step: the message is queued and the message the caller read
 * last is handled at the same instant, so a caller that dies has done both or neither (the one it
 * read comes again only when the message was not queued). A write that fails acknowledges nothing.
 */
int Wyn_Write_Ack(const char *pBuf, int iLen, short iMbId, short iPri, short iClass, int iType);
/* Ends the caller's attachment. */
int ZEVMBdetach(void);

/* ---- the layer (libwyn) ------------------------------------------------------------------------- */

/*
 * Detach from a signal handler. When the signal came while the process was inside one of the layer's
 * locks, nothing is touched and the exit that follows hands the attachment to the layer's recovery.
 */
int Wyn_Detach(void);
int Wyn_Detach_Async(void);
/*
 * For a SIGTERM handler (async-signal-safe): the read the process is in ends at once with WYN_TIMEOUT,
 * and every later read of the process ends so before it takes a message, so that a process that is
 * stopping neither sleeps nor takes more work. The message it read last stays held as before. A
 * forked child starts without it. WYN_OK.
 */
int Wyn_Interrupt(void);
/*
 * The message the caller read last is handled: it is not delivered again should the caller die
 * before its next read. WYN_OK, or WYN_ENOTATT.
 */
int Wyn_Ack(void);
/*
 * For a reader that answers for several messages at once (a flow engine that makes their units durable
 * with one flush): the message the caller read last stays held past the caller's next reads, until
 * Wyn_AckKept with the number answered here, the caller's detach or its exit; should the caller die
 * first, it comes again as a held message does. At most 16 are kept at a time. The number (0 or
 * more), or -1 when the caller holds no message or keeps 16.
 */
int Wyn_Keep(void);
/* The kept message numbered n is handled. WYN_OK, WYN_ENOTATT, or WYN_EARG when n is not kept. */
int Wyn_AckKept(int n);
/*
 * How many times the message the caller's last read returned had been read before by readers that
 * died holding it (0: its first delivery, and after a read that returned nothing).
 */
int Wyn_Redelivered(void);
/*
 * Delivers iLen bytes to mailbox iMbId of group iGrpId without an attachment. iPutType 1 delivers
 * only when a process is attached to the mailbox; any other value (the platform passes 2) queues the
 * message. iFlag is not used (the platform passes 0). WYN_DELIVERED, or an error result.
 */
int Wyn_Put_Msg(const char *pBuf, int iLen, int iPutType, short iMbId, short iGrpId, short iPri,
                short iClass, int iType, int iFlag);

/* ---- administration (wynadmin) ----------------------------------------------------------------- */

/* One mailbox as the administration command shows it. */
typedef struct {
    unsigned short iMbId;
    unsigned short iGrpId;
    char           sName[10];
    unsigned int   iDepth;      /* messages waiting */
    unsigned int   iMaxMail;    /* mail limit */
    unsigned int   iBytes;      /* bytes waiting */
    unsigned int   iReaders;    /* processes attached that exist */
    unsigned int   iWaiting;    /* of them, waiting in a read */
    unsigned int   iInNum;      /* messages written to it */
    unsigned int   iInBytes;
    unsigned int   iOutNum;     /* messages read from it */
    unsigned int   iOutBytes;
    long           lOldest;     /* seconds since the oldest waiting message was written; -1: none */
    unsigned int   iDead;       /* readers still registered whose process no longer exists (a peek) */
    int            iDeadPid;    /* the first of them: its pid and its program, as it registered */
    char           sDeadProg[16];
} Wyn_Mb_Info;

/* The area as a whole. */
typedef struct {
    int            iShmId, iPubSemId, iMailSemId;
    unsigned short iNodeId;     /* igBusId of the node's processes */
    unsigned short iGroup;      /* the group of the first mailbox of the server file */
    unsigned int   iMbCount;    /* mailboxes in use */
    unsigned int   iMbMax;
    unsigned int   iAttached;   /* processes attached, dead ones still registered included */
    unsigned int   iProcMax;
    unsigned int   iMailUsed;   /* mail descriptors in use: waiting, being written, or read and not yet given back */
    unsigned int   iMailMax;
    unsigned int   iBlocksFree;
    unsigned int   iBlocksMax;
    unsigned int   iBlockSize;
    unsigned int   iFileSer;    /* last file serial given out */
    unsigned int   iDead;       /* of the processes attached, those that no longer exist (a peek) */
} Wyn_Area_Info;

/*
 * Creates the node's area from the server file "$WYN_DIR/etc/<sFileName>" (a plain name). The node
 * number comes from AP_NODE_ID (0 to 4; 0 when unset). WYN_EBUSY when the area exists already.
 */
int Wyn_Area_Create(const char *sFileName);
/* Removes the area; WYN_EBUSY while processes are attached, unless iForce. */
int Wyn_Area_Remove(int iForce);
/*
 * Clears the registrations of processes that died, then describes the area and up to iMaxRows of its
 * mailboxes (in descriptor order; pInfo->iMbCount tells how many there are).
 */
int Wyn_Area_Stat(Wyn_Area_Info *pInfo, Wyn_Mb_Info *pRows, int iMaxRows);
/*
 * As Wyn_Area_Stat, but without clearing anything: processes that died stay registered (iDead of the
 * area and of their mailbox's row count them; iReaders only readers whose process exists) and the
 * messages they held stay held. For status views that must leave the area as they found it; each
 * mailbox's lock is held only while its row is copied.
 */
int Wyn_Area_Peek(Wyn_Area_Info *pInfo, Wyn_Mb_Info *pRows, int iMaxRows);

#ifdef __cplusplus
}
#endif

#endif /* WYN_H */
