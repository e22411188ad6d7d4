/*
 * kolmem.h - System V IPC wrappers and pack memory (libkolmem30).
 *
 * Locks are one-semaphore sets, 1 = free, 0 = held, every operation with undo so that a process that
 * dies holding a lock gives it back. KOLP and KOLV repeat an operation a signal interrupted; any other
 * failure ends the process with exit code 1 after its log line, so no caller goes on without the lock
 * it asked for; it ends as a death does (_exit: no exit handlers, so a mailbox reader's messages in
 * hand go back to its mailbox instead of counting as handled). Segments and queues are created 0600, the mapped file 0660. CreateSem, CreateSem_0,
 * CreateShm and shmGet take an existing set or segment only when this user made and owns it and group
 * and others have no access to it; another is refused (logged, errno EACCES) and left untouched.
 * CreateSem sets free (1) only a set it created; an existing set is taken as it is, so a process
 * that starts while another holds the lock never frees it. A set whose creator has not set it free
 * yet is waited for (up to 5 s; one whose creator ended before that is refused, errno ETIMEDOUT).
 * CreateShm likewise leaves an existing segment's contents alone: formatting is the creator's.
 *
 * Pack memory is a store of variable-size blocks inside a shared area (the platform segment holds one,
 * the recovery worker another). Blocks are named by their offset from the start of the area, never by
 * address, since every process maps the area at its own address. The functions take the area's
 * semaphore themselves; a caller that also needs the transaction semaphore takes that one first.
 *
 * Results: 10000 (KOL_SUCCESS), 10001 (KOL_FAIL), 10002 (KOL_NOSPACE), 10003 (KOL_NOARG),
 * 10004 (KOL_TIMEOUT); functions that give an address answer NULL on failure.
 */
#ifndef KOLMEM_H
#define KOLMEM_H

#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
#define KOLMEM_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define KOLMEM_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- locks ---- */
int   KOLP(int ilsemid);
int   KOLV(int ilsemid);
int   CreateSem(key_t semkey, int *semid);
/* The existing set of semkey, never made: taken under CreateSem's rules for an existing set (the
 * owner rule; waited for until its creator has set it free, refused with a line naming it after 5 s,
 * errno ETIMEDOUT). KOL_FAIL with errno ENOENT, without a line, when there is none. For a process
 * that uses a lock another program makes (a tool, a second starter). */
int   OpenSem(key_t semkey, int *semid);
/* CreateSem that sets an existing set free as well: only for a format of objects that no process of
 * the node uses (the caller has made sure of that), never at the start of a process. */
int   CreateSemReset(key_t semkey, int *semid);
int   DeleteSem(int semid);
/* The opposite convention (0 = free), for callers that want it: wait for 0 and raise to 1. */
int   CreateSem_0(key_t semkey, int *semid);
int   KOLP_0(int ilsemid);
int   KOLV_0(int ilsemid);

/* ---- shared memory ---- */
char *CreateShm(key_t shmkey, int *shmid, size_t shmsize);
char *shmGet(key_t iShmKey);
int   DeleteShm(int shmid);

/* ---- message queues ---- */
typedef struct {
    long mtype;        /* message type, above 0 */
    char mtext[512];
} KolMsg;

int   CreateMsg(key_t msgkey, int *msgid);
int   DeleteMsg(int msgid);
int   SendMsg(int iMsgId, KolMsg *sMsg, int iLen);
/* iTimeOut -1 waits without limit; otherwise seconds (0 arms no alarm, outside 0..120 becomes 120). */
int   RcvMsg(int iMsgId, KolMsg *sMsg, int *iLen, int iTimeOut);
int   ClearMsg(int MsgQueID, long lType);

/* ---- mapped file ---- */
/* Makes the file at path exactly size bytes (zero-filled when created or resized) and maps it shared. */
char *CreateMmapShm(const char *path, char *addr, size_t size);

/* ---- pack memory ---- */

/*
 * The head at the start of an area (host byte order):
 *   off size field
 *     0   8  iPackUnused     offset of the first free block, 0 when none is free
 *     8   4  iUnusedStore    sum of iLength over the free blocks
 *    12   2  iMailPackSize   32, the size of a block header
 *    14   2  iPackHeadSize   16, the size of this head
 */
typedef struct {
    unsigned long  iPackUnused;
    unsigned int   iUnusedStore;
    unsigned short iMailPackSize;
    unsigned short iPackHeadSize;
} PackHead;

/*
 * The header in front of every block; its data follows it. Blocks lie back to back from offset 16 to
 * the end of the area; the free ones form one list in increasing order of offset.
 *   off size field
 *     0   4  iLength        data capacity of the block
 *     4   4  iAreaSize      (spare) size of the whole area, kept in the block at offset 16 only
 *     8   8  lNextPosi      next free block (higher offset), 0 for none; 0 in a block in use
 *    16   8  lPrePosi       previous free block (lower offset), 0 for none; 0 in a block in use
 *    24   4  iPackLength    bytes stored; 0 in a free block
 *    28   4  iCheckWord     (spare) check word of a block in use; in the first free block the root
 *                            of the free-block index, 0 in every other free block
 * The two spare words let the functions refuse an offset outside the area or one that does not name
 * a block in use, so no stray or repeated free can break the free list. The index (a tree over the
 * free blocks by offset, which finds the first fit without walking the list) keeps its nodes in the
 * first 16 bytes of the data of free blocks of 16 bytes or more; nothing else in the layout changes.
 */
typedef struct {
    unsigned int  iLength;
    unsigned int  iAreaSize;
    unsigned long lNextPosi;
    unsigned long lPrePosi;
    unsigned int  iPackLength;
    unsigned int  iCheckWord;
} MailPack;

KOLMEM_STATIC_ASSERT(sizeof(PackHead) == 16, "PackHead must be 16 bytes");
KOLMEM_STATIC_ASSERT(offsetof(PackHead, iPackUnused) == 0, "PackHead.iPackUnused must lie at byte 0");
KOLMEM_STATIC_ASSERT(offsetof(PackHead, iUnusedStore) == 8, "PackHead.iUnusedStore must lie at byte 8");
KOLMEM_STATIC_ASSERT(offsetof(PackHead, iMailPackSize) == 12, "PackHead.iMailPackSize must lie at byte 12");
KOLMEM_STATIC_ASSERT(offsetof(PackHead, iPackHeadSize) == 14, "PackHead.iPackHeadSize must lie at byte 14");
KOLMEM_STATIC_ASSERT(sizeof(MailPack) == 32, "MailPack must be 32 bytes");
KOLMEM_STATIC_ASSERT(offsetof(MailPack, iLength) == 0, "MailPack.iLength must lie at byte 0");
KOLMEM_STATIC_ASSERT(offsetof(MailPack, iAreaSize) == 4, "MailPack.iAreaSize must lie at byte 4");
KOLMEM_STATIC_ASSERT(offsetof(MailPack, lNextPosi) == 8, "MailPack.lNextPosi must lie at byte 8");
KOLMEM_STATIC_ASSERT(offsetof(MailPack, lPrePosi) == 16, "MailPack.lPrePosi must lie at byte 16");
KOLMEM_STATIC_ASSERT(offsetof(MailPack, iPackLength) == 24, "MailPack.iPackLength must lie at byte 24");
KOLMEM_STATIC_ASSERT(offsetof(MailPack, iCheckWord) == 28, "MailPack.iCheckWord must lie at byte 28");

#define iPACKSPLIT    1024    /* a free remainder above this many bytes becomes a block of its own */
#define iPACKMAXMSG   32767   /* the most a block may store: one whole message */

/*
 * InitPackMem: formats iStoreSize bytes (48 .. 4294967295) as one free block at offset 16. Takes no
 * lock: only while no process uses the area. 10000; 10003 for a NULL area; 10001 for a size outside
 * that range.
 */
int   InitPackMem(char *ptrMemStore, unsigned long iStoreSize);
/*
 * WritePackMem: stores iMsgSize (0..32767) bytes in the first free block large enough and gives its
 * offset. 10000; 10002 when no free block is large enough (the area is left as it was); 10003 for a
 * missing argument, 10001 for a size outside 0..32767.
 */
int   WritePackMem(char *ptrMemStore, int iPackSemId, const char *pCommArea, int iMsgSize,
                   unsigned long *lPackPosi);
/*
 * ReadPackMem: copies the bytes stored in the block at lPackPosi into pCommArea (room for 32767
 * bytes), their number into iMsgLen, and frees the block unless cFlag is '1'. 10000; 10003 for a
 * missing argument; 10001 when lPackPosi names no block in use.
 */
int   ReadPackMem(char *ptrMemStore, int iPackSemId, char *pCommArea, char cFlag, int *iMsgLen,
                  unsigned long lPackPosi);
/*
 * DelPackMem: frees the block at lPackPosi and joins it with the free blocks that touch it. 10000
 * (also for a NULL area, which is only logged); 10001 when lPackPosi names no block in use (outside
 * the area, already free, not a block start): logged, the area is left as it was.
 */
int   DelPackMem(char *ptrMemStore, int iPackSemId, unsigned long lPackPosi);
/* DelPackMem_1: the same without the check of the head's two size fields. */
int   DelPackMem_1(char *ptrMemStore, int iPackSemId, unsigned long lPackPosi);
/*
 * CheckPackMem: tells whether an area kept from an earlier run can be used as it is: formatted for
 * iStoreSize bytes, its blocks lie back to back from offset 16 to its end, each one in use (its check
 * word right, no links) or the next of the free list, which runs in increasing order, is linked both
 * ways and sums to iUnusedStore. Takes the area's semaphore. 10000 sound (the number of blocks in use
 * in *plInUse, when it is not NULL); 10001 not; 10003 for a NULL area.
 */
int   CheckPackMem(char *ptrMemStore, int iPackSemId, unsigned long iStoreSize, unsigned long *plInUse);
/* Console views on standard error (interactive: they wait for key presses on standard input). */
int   DisUnUsedPackMem(char *ptrMemStore);
int   DisPackDetail(char *ptrMemStore, unsigned long lPackPosi);

#ifdef __cplusplus
}
#endif

#endif /* KOLMEM_H */
