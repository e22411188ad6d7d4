/*
 * linkmeter.h - link statistics of the outbound nodes (liblinkmeter).
 *
 * One System V segment per node, 4424 bytes, mode 0600, keyed by the node's IPC table (zevipc.h,
 * ZEV_IPC_LINK_METER: ftok("$ZEV_DIR/etc/ipckey/comm", 8)), created by the first process that attaches
 * it (zero-filled), filled by LinkMeter -i, removed by LinkMeter -u (and with every object of the node
 * by ShareAdmin -d). It has two halves:
 *   - on an outbound node, OUT_CHNL_STAT: this node's number and one status character per outbound
 *     channel 700..799 with the time it was set. ExtIngress's link processes send it to their
 *     application node as the link status report (message class 40) every minute.
 *   - on an application node, OUT_CHNL_INFO and OUT_NODE_STAT: per outbound node 1..20 its last
 *     reported load and which channels it reported up. LinkMeterUnpack stores a received report and
 *     LinkMeterSelectNode picks the least loaded node that has a channel up.
 * No lock: every field has a single writer and is written with single stores.
 *
 *   off   size  part
 *     0    904  OUT_CHNL_STAT       this node's channel state
 *   904   3200  OUT_CHNL_INFO[100]  channel 700 + index
 *  4104    320  OUT_NODE_STAT[20]   node 1 + index
 *
 * Host byte order, time_t 64 bits. The outside application-node process reads the segment byte for
 * byte, so every offset is pinned below.
 *
 * Link status report: MSGHEAD (AP_node = the receiving node, iMsgClass 40, cBusiFlag '0', iLogFlag 1,
 * lBegintime now, iTrnOverTime 30) and three tagged fields node_id, node_load (decimal) and node_stat
 * (100 status characters), sent as a node frame '9'.
 *
 * Results: 0, or -1 (LinkMeterSelectNode and LinkMeterGetCPU say what they answer). Every function
 * but LinkMeterGetShm, LinkMeterDelShm and LinkMeterInitShm needs a successful LinkMeterGetShm in the
 * process first.
 */
#ifndef LINKMETER_H
#define LINKMETER_H

#include <stddef.h>
#include <stdio.h>
#include <time.h>

#ifdef __cplusplus
#define LINKMETER_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
extern "C" {
#else
#define LINKMETER_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#define LINKMETER_SHM_SIZE  4424
#define LINKMETER_CHNL_BASE 700    /* channel of index 0 */
#define LINKMETER_CHNLS     100    /* channels 700..799 */
#define LINKMETER_NODES     20     /* outbound nodes 1..20 */
#define LINKMETER_MAX_AGE   119    /* seconds a set channel status stays reported */

/*
 *  off  size  field
 *    0    2   node_id     this node's number (ZEV_COMOUT_ID at initialisation)
 *    2    2   node_zero   not used
 *    4  100   chnl_stat   status of channel 700 + i; '0' down, '1' up
 *  104  800   chnl_time   when each status was set, seconds
 */
typedef struct {
    short  node_id;
    short  node_zero;
    char   chnl_stat[LINKMETER_CHNLS];
    time_t chnl_time[LINKMETER_CHNLS];
} OUT_CHNL_STAT;

/*
 *  off  size  field
 *    0    2   chnl_id     700 + index
 *    2    2   chnl_zero   not used
 *    4   20   chnl_nodes  index n-1: node n's last reported status of this channel ('1' up)
 *   24    8   chnl_mtime  not used
 */
typedef struct {
    short  chnl_id;
    short  chnl_zero;
    char   chnl_nodes[LINKMETER_NODES];
    time_t chnl_mtime;
} OUT_CHNL_INFO;

/*
 *  off  size  field
 *    0    2   node_id     index + 1
 *    2    2   node_stat   not used
 *    4    2   node_load   last reported load, 0..100
 *    6    2   node_zero   not used
 *    8    8   node_time   not used
 */
typedef struct {
    short  node_id;
    short  node_stat;
    short  node_load;
    short  node_zero;
    time_t node_time;
} OUT_NODE_STAT;

LINKMETER_STATIC_ASSERT(sizeof(time_t) == 8, "time_t must be 64 bits");
LINKMETER_STATIC_ASSERT(sizeof(OUT_CHNL_STAT) == 904, "OUT_CHNL_STAT must be 904 bytes");
LINKMETER_STATIC_ASSERT(offsetof(OUT_CHNL_STAT, node_zero) == 2, "OUT_CHNL_STAT.node_zero at 2");
LINKMETER_STATIC_ASSERT(offsetof(OUT_CHNL_STAT, chnl_stat) == 4, "OUT_CHNL_STAT.chnl_stat at 4");
LINKMETER_STATIC_ASSERT(offsetof(OUT_CHNL_STAT, chnl_time) == 104, "OUT_CHNL_STAT.chnl_time at 104");
LINKMETER_STATIC_ASSERT(sizeof(OUT_CHNL_INFO) == 32, "OUT_CHNL_INFO must be 32 bytes");
LINKMETER_STATIC_ASSERT(offsetof(OUT_CHNL_INFO, chnl_zero) == 2, "OUT_CHNL_INFO.chnl_zero at 2");
LINKMETER_STATIC_ASSERT(offsetof(OUT_CHNL_INFO, chnl_nodes) == 4, "OUT_CHNL_INFO.chnl_nodes at 4");
LINKMETER_STATIC_ASSERT(offsetof(OUT_CHNL_INFO, chnl_mtime) == 24, "OUT_CHNL_INFO.chnl_mtime at 24");
LINKMETER_STATIC_ASSERT(sizeof(OUT_NODE_STAT) == 16, "OUT_NODE_STAT must be 16 bytes");
LINKMETER_STATIC_ASSERT(offsetof(OUT_NODE_STAT, node_stat) == 2, "OUT_NODE_STAT.node_stat at 2");
LINKMETER_STATIC_ASSERT(offsetof(OUT_NODE_STAT, node_load) == 4, "OUT_NODE_STAT.node_load at 4");
LINKMETER_STATIC_ASSERT(offsetof(OUT_NODE_STAT, node_zero) == 6, "OUT_NODE_STAT.node_zero at 6");
LINKMETER_STATIC_ASSERT(offsetof(OUT_NODE_STAT, node_time) == 8, "OUT_NODE_STAT.node_time at 8");
LINKMETER_STATIC_ASSERT(sizeof(OUT_CHNL_STAT) + LINKMETER_CHNLS * sizeof(OUT_CHNL_INFO) +
                            LINKMETER_NODES * sizeof(OUT_NODE_STAT) == LINKMETER_SHM_SIZE,
                        "the link statistics segment must be 4424 bytes");

/* Set by LinkMeterGetShm: the three parts of the attached segment (offsets 0, 904, 4104). */
extern OUT_CHNL_STAT *out_chnl_stat;
extern OUT_CHNL_INFO *out_chnl_info; /* [100] */
extern OUT_NODE_STAT *out_node_stat; /* [20] */

/* Creates or attaches the segment and sets the three pointers. A segment under the key that is not
 * 4424 bytes, or not this user's alone (mode 0600, made and owned by the effective uid), is refused. */
int   LinkMeterGetShm(void);
/* Removes the segment; -1 when the key or the segment cannot be found. */
int   LinkMeterDelShm(void);
/* LinkMeterGetShm, then the initial values over whatever is there. */
int   LinkMeterInitShm(void);
/* all: 20 lines "NN|LLL|" and 100 lines "CCC|<20 flags>|"; own: one line "NN|<100 statuses>|". */
void  LinkMeterShowShm(FILE *fp, int all, int own);
/* The node's load: 100 less the idle share of the processors in percent, from two readings of
 * /proc/stat; 100 when it cannot be read. */
int   LinkMeterGetCPU(void);
/* Where LinkMeterGetCPU reads: <root>/proc/stat (root NULL or "" for the system's), and the pause
 * between its two readings in milliseconds (200 unless set). */
void  LinkMeterSetCpuSource(const char *root, int interval_ms);
int   LinkMeterSetChnl(short chnl, char stat);
/* The 100 statuses as reported (a status older than 119 seconds reads '0') and a NUL. */
char *LinkMeterGetChnl(char *buf);
int   LinkMeterUpdNode(short node, short load, char *stat);
/* The least loaded node 1..20 that has chnl up (lower number on equal loads, load 100 never);
 * 0 when none; -1 for a channel outside 700..799. */
short LinkMeterSelectNode(short chnl);
/* Builds the report in buf (32767 bytes) and writes it; a failed write closes sock and ends the
 * process with exit code 1. */
int   LinkMeterSend(int sock, short ap_no, char *buf);
/* Stores a received report; -1, with nothing stored, when it does not hold a node 1..20, a load
 * 0..100 and exactly 100 status characters, or its body length does not fit the message. */
int   LinkMeterUnpack(char *buf);

#ifdef __cplusplus
}
#endif

#endif /* LINKMETER_H */
