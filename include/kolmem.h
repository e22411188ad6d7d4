/*
 * kolmem.h - System V IPC wrappers and pack memory (libkolmem30).
 *
 * Locks are one-semaphore sets, 1 = free, 0 = held, every operation with undo so that a process that
 * dies holding a lock gives it back. KOLP and KOLV repeat an operation a signal interrupted; any other
 * failure ends the process with exit code 1 after its log line, so no caller goes on without the lock
 * it asked for. Segments and queues are created 0600.
 *
 * Results: 10000 (KOL_SUCCESS), 10001 (KOL_FAIL), 10002 (KOL_NOSPACE), 10003 (KOL_NOARG),
 * 10004 (KOL_TIMEOUT); functions that give an address answer NULL on failure.
 */
#ifndef KOLMEM_H
#define KOLMEM_H

#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- locks ---- */
int   KOLP(int ilsemid);
int   KOLV(int ilsemid);
int   CreateSem(key_t semkey, int *semid);
int   DeleteSem(int semid);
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
int   RcvMsg(int iMsgId, KolMsg *sMsg, int *iLen, int iTimeOut);
int   ClearMsg(int MsgQueID, long lType);

/* ---- mapped file ---- */
char *CreateMmapShm(const char *path, char *addr, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* KOLMEM_H */
