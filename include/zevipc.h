/*
 * zevipc.h - the System V objects of an application node, in one table (libzevsys30).
 *
 * Every shared-memory segment and semaphore set of a node is listed once, in ZEV_IPC_TABLE below (one
 * row per object): its short name, the key file under $ZEV_DIR/etc/ipckey, its ftok id, its kind, its
 * size (bytes of a segment, semaphores of a set) and the program that creates it. Nothing else knows a
 * key file or an id: code that makes, attaches or removes one of them takes its key from ZevIpcKey;
 * ShareAdmin lists them with their keys (-l, the command scripts ask for keys) and removes them all
 * (-d); the test kit reads the rows for the ids it keeps free and removes.
 *
 * A front node's objects (ids 1, 2, 3 and 5 of "<ZEV_DIR>/etc/ipckey/comm") are made by LbIngress
 * through Init_BalComm (lbserver.h); an outbound node's pairing store (ids 6 and 7 of the same file)
 * by OutLinkClient through Init_OutComm (outlink.h); the link statistics (id 8 of the same file, on
 * outbound and application nodes) by the first process that attaches them (linkmeter.h, LinkMeter -i
 * fills them). A node runs one kind of program or the other: ShareAdmin lists and removes the objects
 * of every key file that exists in its home.
 *
 * The mailbox area is not in the table: it belongs to the mailbox layer (libwyn), is keyed by
 * $WYN_DIR/etc/ipckey/wyn and is made, shown and removed by wynadmin.
 *
 * Owner rule: an object is the node's only when this user made and owns it (creator and owner uid the
 * effective uid) and neither group nor others have any access to it (no bit of mode 077). Every program
 * that makes, takes over or attaches an object of the table checks it with ZevIpcCheckOwner and refuses
 * one that breaks the rule: another local user could otherwise make it first, open to all, and read the
 * node's transactions out of it. The mailbox layer applies the same rule to its area.
 *
 * Results: ZevIpcKey answers the key or -1; the other functions 0 or -1 (errno set), unless a function
 * says otherwise. They take no lock and change nothing but what they name.
 */
#ifndef ZEVIPC_H
#define ZEVIPC_H

#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The table: X(enum name, short name, key file, ftok id, kind, size, made by), in the order of the
 * enum. The size names records of other headers: only the table's own code (zevipc.cpp) uses it, so
 * a reader that takes the other columns (the test kit) needs none of them.
 */
#define ZEV_IPC_TABLE(X)                                                                                           \
    /* the platform segment: ZEVShare, transaction slots, pack memory */                                         \
    X(ZEV_IPC_PLATFORM, "platform", "trnlog", 1, ZEV_IPC_SHM, ZEV_SEG_SIZE, "ShareAdmin -i")                     \
    X(ZEV_IPC_SHARE_SEM, "share-sem", "trnlog", 1, ZEV_IPC_SEM, 1, "ShareAdmin -i")   /* iShareSemid */          \
    X(ZEV_IPC_TRN_SEM, "trn-sem", "trnlog", 2, ZEV_IPC_SEM, 1, "ShareAdmin -i")       /* iTrnSemid: the slots */ \
    X(ZEV_IPC_PACK_SEM, "pack-sem", "trnlog", 3, ZEV_IPC_SEM, 1, "ShareAdmin -i")     /* iPackSemid */           \
    X(ZEV_IPC_TABLE_SWAP, "table-swap", "trnlog", 4, ZEV_IPC_SHM, sizeof(TABLE_SWAP), "ShareAdmin -i")           \
    /* the recovery worker's step table and its semaphore (id in the table's head) */                            \
    X(ZEV_IPC_STEP_TABLE, "step-table", "trnlog", 99, ZEV_IPC_SHM, WORKLOG_TAB_SIZE, "RecoveryWorker")           \
    X(ZEV_IPC_STEP_TABLE_SEM, "step-tab-sem", "trnlog", 99, ZEV_IPC_SEM, 1, "RecoveryWorker")                    \
    /* the recovery worker's step pack memory and its semaphore iWorkLogSemid */                                 \
    X(ZEV_IPC_STEP_PACK, "step-pack", "trnlog", 98, ZEV_IPC_SHM, WORKLOG_PACK_SIZE, "RecoveryWorker")            \
    X(ZEV_IPC_STEP_PACK_SEM, "step-pack-sem", "trnlog", 98, ZEV_IPC_SEM, 1, "RecoveryWorker")                    \
    /* a front node's shared state (lbserver.h): the System V copy of the control block BalComm and */           \
    /* iBalShareSemid (the serial counter), the front-port table, the application-node table (its */            \
    /* semaphore guards every slot), the per-device log-level table, each with its semaphore */                  \
    X(ZEV_IPC_BAL_COMM, "bal-comm", "comm", 1, ZEV_IPC_SHM, sizeof(BalComm), "LbIngress")                        \
    X(ZEV_IPC_BAL_SHARE_SEM, "bal-share-sem", "comm", 1, ZEV_IPC_SEM, 1, "LbIngress")                            \
    X(ZEV_IPC_BAL_PORT, "port-table", "comm", 2, ZEV_IPC_SHM, sizeof(BalPortStruct), "LbIngress")                \
    X(ZEV_IPC_BAL_PORT_SEM, "port-sem", "comm", 2, ZEV_IPC_SEM, 1, "LbIngress")                                  \
    X(ZEV_IPC_BAL_AP, "ap-table", "comm", 3, ZEV_IPC_SHM, sizeof(ApStruct), "LbIngress")                         \
    X(ZEV_IPC_BAL_AP_SEM, "ap-sem", "comm", 3, ZEV_IPC_SEM, 1, "LbIngress")                                      \
    X(ZEV_IPC_BAL_DBG, "dbg-table", "comm", 5, ZEV_IPC_SHM, sizeof(DbgStruct), "LbIngress")                      \
    X(ZEV_IPC_BAL_DBG_SEM, "dbg-sem", "comm", 5, ZEV_IPC_SEM, 1, "LbIngress")                                    \
    /* an outbound node's pairing store (outlink.h): pgAsCommSemid, the saved request heads and index */         \
    X(ZEV_IPC_PAIR_SEM, "pairing-sem", "comm", 6, ZEV_IPC_SEM, 1, "OutLinkClient")                               \
    X(ZEV_IPC_PAIR_STORE, "pairing-store", "comm", 7, ZEV_IPC_SHM, iOUTCOMMSTORESIZE, "OutLinkClient")           \
    /* the link statistics of the outbound nodes (linkmeter.h) */                                                \
    X(ZEV_IPC_LINK_METER, "link-meter", "comm", 8, ZEV_IPC_SHM, LINKMETER_SHM_SIZE, "LinkMeter -i")

#define ZEV_IPC_ENUM_ROW(e, name, file, id, kind, size, by) e,
enum { ZEV_IPC_TABLE(ZEV_IPC_ENUM_ROW) ZEV_IPC_COUNT };
#undef ZEV_IPC_ENUM_ROW

#define ZEV_IPC_SHM 1         /* a shared-memory segment, created 0600 */
#define ZEV_IPC_SEM 2         /* a semaphore set, created 0600 */

typedef struct {
    const char   *sName;      /* short name, as ShareAdmin -l shows it */
    const char   *sKeyFile;   /* key file under $ZEV_DIR/etc/ipckey */
    int           iFtokId;    /* ftok project id */
    int           iKind;      /* ZEV_IPC_SHM or ZEV_IPC_SEM */
    unsigned long lSize;      /* bytes of a segment, semaphores of a set */
    const char   *sCreator;   /* the program that creates it */
} ZevIpcObject;

/* The object at iObj (0 .. ZEV_IPC_COUNT - 1); NULL outside. */
const ZevIpcObject *ZevIpcObjectOf(int iObj);

/*
 * The path of the key file of iObj, "$ZEV_DIR/etc/ipckey/<key file>", into sPath (iRoom bytes). 0, or
 * -1 with errno set when iObj is not in the table (EINVAL, sPath empty), ZEV_DIR is not set (ENOENT;
 * sPath holds the path as an empty ZEV_DIR gives it) or the path does not fit (ENAMETOOLONG).
 */
int ZevIpcKeyFile(int iObj, char *sPath, size_t iRoom);

/*
 * The key of iObj: ftok("$ZEV_DIR/etc/ipckey/<key file>", id). -1 with errno set when iObj is not in
 * the table, ZEV_DIR is not set or the key file is missing; sWhy (when not NULL, iRoom bytes) then
 * holds "ftok(<path>, <id>) failed: <reason>" for the caller's log line.
 */
key_t ZevIpcKey(int iObj, char *sWhy, size_t iRoom);

/* What the system holds under the key of an object now. */
typedef struct {
    key_t         lKey;       /* -1 when the key cannot be derived */
    int           iIpcId;     /* shmid or semid; -1 when there is none */
    unsigned long lSize;      /* bytes of the segment, semaphores of the set */
    long          lAttached;  /* processes attached to the segment (shm_nattch); 0 for a set */
    uid_t         lUid;       /* owner */
    uid_t         lCuid;      /* creator */
    unsigned int  iMode;      /* permission bits (mode & 0777) */
} ZevIpcState;

/* Fills *pState for iObj; 0 also when nothing exists under the key (iIpcId -1); -1 when the key
 * cannot be derived or the object cannot be read. */
int ZevIpcStat(int iObj, ZevIpcState *pState);

/*
 * The owner rule (above) for iObj: the object with id iIpcId, or, when iIpcId is -1, whatever exists
 * under the key of iObj now (nothing there passes). 0 when it passes. -1 when it does not (errno
 * EACCES) or cannot be read (errno of the failed call); sWhy (when not NULL, iRoom bytes) then holds
 * "<name> <kind> (<shmid|semid> <id>, key=0x<key>) is owned by uid <u> (creator uid <c>) with mode
 * <mode>; ..." or why it cannot be read, for the caller's log line after its own name.
 */
int ZevIpcCheckOwner(int iObj, int iIpcId, char *sWhy, size_t iRoom);

/* Attachments of the segment iObj by processes other than the caller (its shm_nattch less the
 * caller's own; a process attached twice counts twice): 0 when there is none or iObj is a semaphore
 * set; -1 when it cannot be read. */
long ZevIpcAttachedByOthers(int iObj);

/*
 * The detail of a failed call on iObj for an error line, in out (room bytes):
 * "<call>(key=0x<key>, size=<bytes>, 0600) failed: <strerror(err)>", for a set "nsems=<n>" instead of
 * the size. Answers out.
 */
char *ZevIpcFailText(char *out, size_t room, const char *call, int iObj, key_t key, int err);

/*
 * Removes the object iObj when it exists. 0 when removed or absent; -1 after a log line when the key
 * cannot be derived, the object there is not of the table's size (another program's: left alone) or
 * the system refuses the removal. sWhy (when not NULL) holds the reason of a -1.
 */
int ZevIpcRemove(int iObj, char *sWhy, size_t iRoom);

#ifdef __cplusplus
}
#endif

#endif /* ZEVIPC_H */
