/*
 * lbserver.h - the shared state of a front node (liblbserver): its control block, the front-port
 * table, the application-node table and the per-device log-level table; transaction serial numbers,
 * per-device log levels and the choice of an application node for each request.
 *
 * Who calls it: LbIngress makes the state at every start (Init_BalComm) and removes it (Del_BalComm,
 * its -u); LbFrontSrv and EchoProbe attach (Get_BalComm); every front server draws serials
 * (ZEVGetSerno), looks up the device's log level (GetDbgCfg) and chooses an application node
 * (APSelect, APModiValue); the node registry (nodereg.h) fills the application-node table.
 *
 * Objects (the node's IPC table, zevipc.h; keys from ftok("$ZEV_DIR/etc/ipckey/comm", id)):
 *   id 1  System V copy of the control block (36 bytes)  semaphore iBalShareSemid (the serial counter)
 *   id 2  port table BalPortStruct (24008 bytes)          semaphore iPortSemid
 *   id 3  application-node table ApStruct (1044 bytes)    semaphore iApCtlSemid (every slot)
 *   id 5  log-level table DbgStruct (1200002 bytes)       semaphore iDbgCfgSemid
 * All are created 0600 and must pass the node's owner rule. The live control block is the file
 * "$ZEV_DIR/etc/BalComm/shmBalComm" (36 bytes, mapped shared): its serial counter survives restarts,
 * Del_BalComm and reboots; the folder must exist.
 *
 * Globals: ptrBalComm (the mapped file), ptrBalPortStruct, ptrApStruct and ptrDbgStruct are set by
 * Init_BalComm and Get_BalComm and read by the functions below. The library defines them (one copy
 * per process); a program uses them through this header and defines none of them itself.
 *
 * Invariants: a table's rownum is read bounded by its room (a damaged count never leads outside the
 * table); text fields are read within their width; the serial counter and the application-node
 * table are changed only under their semaphores.
 *
 * Results: 0 or -1 unless a function says otherwise; every -1 is logged first.
 */
#ifndef LBSERVER_H
#define LBSERVER_H

#include "linkcfg.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The control block (36 bytes, host byte order; the same bytes in the file and the System V copy):
 *   0 ComBal_id   2 ComBal_port   4 iBalShareSemid   8 iPortSemid   12 iPortShmid   16 iApCtlSemid
 *  20 iApCtlShmid   24 iDbgCfgSemid   28 iDbgCfgShmid   32 lTrnid (the next serial)
 */
typedef struct {
    int16_t  ComBal_id;
    uint16_t ComBal_port;
    int32_t  iBalShareSemid;
    int32_t  iPortSemid;
    int32_t  iPortShmid;
    int32_t  iApCtlSemid;
    int32_t  iApCtlShmid;
    int32_t  iDbgCfgSemid;
    int32_t  iDbgCfgShmid;
    int32_t  lTrnid;
} BalComm;

/* The application-node table (1044 bytes): 0 rownum, 4 ApCfg[20]. */
#define LBSERVER_AP_ROWS 20
typedef struct {
    int16_t rownum;
    APCtrl  ApCfg[LBSERVER_AP_ROWS];
} ApStruct;

#if defined(__cplusplus)
#define LBSERVER_ASSERT static_assert
#else
#define LBSERVER_ASSERT _Static_assert
#endif
LBSERVER_ASSERT(sizeof(BalComm) == 36, "BalComm must be 36 bytes");
LBSERVER_ASSERT(offsetof(BalComm, ComBal_port) == 2 && offsetof(BalComm, iBalShareSemid) == 4 &&
                offsetof(BalComm, iPortSemid) == 8 && offsetof(BalComm, iPortShmid) == 12 &&
                offsetof(BalComm, iApCtlSemid) == 16 && offsetof(BalComm, iApCtlShmid) == 20 &&
                offsetof(BalComm, iDbgCfgSemid) == 24 && offsetof(BalComm, iDbgCfgShmid) == 28 &&
                offsetof(BalComm, lTrnid) == 32, "BalComm layout");
LBSERVER_ASSERT(sizeof(ApStruct) == 1044 && offsetof(ApStruct, ApCfg) == 4, "ApStruct layout");
LBSERVER_ASSERT(offsetof(APCtrl, ap_no) == 2 && offsetof(APCtrl, ap_InPort) == 4 && offsetof(APCtrl, ap_InParNum) == 6 &&
                offsetof(APCtrl, ap_OutPort) == 8 && offsetof(APCtrl, ap_OutParNum) == 10 &&
                offsetof(APCtrl, ap_mq) == 12 && offsetof(APCtrl, ap_MaxTrn) == 14 &&
                offsetof(APCtrl, ap_weight) == 24 && offsetof(APCtrl, ap_factor) == 28 &&
                offsetof(APCtrl, snd_num) == 32 && offsetof(APCtrl, rcv_num) == 36 &&
                offsetof(APCtrl, pend_num) == 40 && offsetof(APCtrl, deal_time) == 44, "APCtrl layout");
LBSERVER_ASSERT(offsetof(BalPortCfg, mq_id) == 2 && offsetof(BalPortCfg, HostType) == 4 &&
                offsetof(BalPortCfg, port_chnl) == 8 && offsetof(BalPortCfg, Comheadtype) == 11 &&
                offsetof(BalPortCfg, Packtype) == 12 && offsetof(BalPortCfg, msg_type) == 14 &&
                offsetof(BalPortCfg, msg_maxlen) == 16 && offsetof(BalPortCfg, Paranum) == 18 &&
                offsetof(BalPortCfg, Trnovtm) == 20, "BalPortCfg layout");

#define iMAXSERNNO       100000000   /* serials of one front node: ComBal_id * iMAXSERNNO + 1 .. + 99999999 */
#define LBSERVER_MAX_NODE_ID 20      /* the highest ComBal_id whose serials stay positive 32-bit values */

extern BalComm       *ptrBalComm;
extern BalPortStruct *ptrBalPortStruct;
extern ApStruct      *ptrApStruct;
extern DbgStruct     *ptrDbgStruct;

/* Creates or opens every object, loads the port and log-level tables, clears the application-node
 * table and fills the control block (its serial counter is kept). ZEV_COMBAL_ID must be a node id
 * of 0 to 20. */
int Init_BalComm(void);
/* Attaches to the state Init_BalComm made and sets the four pointers. */
int Get_BalComm(void);
/* Removes the four semaphores and the four segments; the control-block file stays. */
int Del_BalComm(void);
/* Zeroes the table and sets rownum to 20; 0. */
int Init_ApCtl(ApStruct *ptrAp);
/* The first row of the port table whose dev_port is port, into *ppPortCfg (a pointer into the
 * shared table); -1 when there is none. No lock. */
int Get_BalPortCfg(BalPortCfg **ppPortCfg, uint16_t port);

/* ---- serial numbers and per-device log levels ---- */

/* Draws the next serial of the node into *plSerno and igTrnid; 0. */
int ZEVGetSerno(int *plSerno);
/*
 * The log level of the device at address sIp (at most 15 characters are read): the exact row, else
 * the most specific pattern row (a.b.c.255, a.b.255.255, a.255.255.255, 255.255.255.255), else level
 * 3 (off) with DbgSep 0. sFileName (100 bytes) gets the address with '.' as '_'. Trims the rows'
 * DbgIP in place. 0.
 */
int GetDbgCfg(DbgStruct *dbg, const char *sIp, short *piLevel, short *piSep, char *sFileName);
/* Copies component iNum (1 to 4) of the dotted address sIp (at most 16 characters are read) into
 * sNum (5 bytes, at most 4 written, no NUL added: clear it first); -1 for iNum outside 1 to 4. */
int GetIPNum(const char *sIp, short iNum, char *sNum);

/* ---- application-node selection ---- */

/* The signed-in node with the lowest load among those with room: its mailbox into *piMq and its
 * number into *piApNo, the request counted as pending there; -1 when none has room. */
int APSelect(short *piMq, short *piApNo);
/* Counts an answer or failure back for the first slot of node iApNo; -1 when no slot has it. */
int APModiValue(short iApNo);

#ifdef __cplusplus
}
#endif

#endif /* LBSERVER_H */
