/*
 * linkcfg.h - configuration loaders of the links and nodes (liblinkcfg).
 *
 * Who calls it: OutLinkClient (Get_CliCfg), ExtIngress (Get_OutDef), Init_BalComm of a front node
 * (Get_ComBal_Port, LoadBalPortStruct, LoadDbgCfg) and the application-node sign-in (GetAPInfo). The
 * other loaders are exported for tools.
 *
 * Every loader opens the platform database with ZEVDbopen, runs one statement with bound values,
 * copies the fetched values into the caller's record and closes the database with ZEVDbclose, on
 * success and on failure. A public name with two forms opens and closes the database once: it runs
 * the branch form (name ending _02, rows of the branch named by BRANCH_CODE) when BRANCH_CODE holds
 * exactly 9 characters, and the plain form (_01) when that was not tried or did not answer 0. A caller
 * holds no connection of its own across a call: the loader's close ends it.
 *
 * Results: 0 loaded, -1 failure (already logged: the SQLCODE and the table, or the cursor for a
 * failed fetch). Copying rules:
 *   - a NULL column reads as 0 or the empty text (in the loaders that accept a NULL row; the others
 *     fail with SQLCODE -305), never as a value of an earlier row;
 *   - address columns are trimmed at both ends; a text longer than its field less its terminator is
 *     refused with a line naming the table and the column, never cut;
 *   - ports fetched as 32-bit values keep their low 16 bits (70000 loads as 4464);
 *   - a table that fills up stops with a warning line when more rows remain, and answers 0;
 *   - after a failed cursor fetch the rows copied so far stay but rownum is not set.
 * LoadBalPortStruct clears the whole port table first and writes rownum last. LoadDbgCfg counts at
 * most 32767 rows (rownum is signed 16-bit, and so are the readers' counters).
 */
#ifndef LINKCFG_H
#define LINKCFG_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One outbound link of an outbound mailbox (64 bytes).
 *   0 MQ_id  2 ComOut_id  4 tcp_ip[21]  26 tcp_port  28 commtype[2]  30 paranum  32 comheadtype[2]
 *  34 msg_type  36 msg_maxlen  38 ans_port  40 MQ_name[21]  61 commkey[3] */
typedef struct {
    int16_t  MQ_id;
    int16_t  ComOut_id;
    char     tcp_ip[21];
    uint16_t tcp_port;
    char     commtype[2];
    int16_t  paranum;
    char     comheadtype[2];
    int16_t  msg_type;
    int16_t  msg_maxlen;
    uint16_t ans_port;
    char     MQ_name[21];
    char     commkey[3];
} ClientCfgDef;

#define LINKCFG_CLI_ROWS 10
typedef struct {
    int16_t      rownum;
    ClientCfgDef CliCfg[LINKCFG_CLI_ROWS];
} ClientCfgStruct;

/* One outbound node (24 bytes): 0 ComOut_id  2 ComOut_ip[20]  22 ComOut_port */
typedef struct {
    int16_t  ComOut_id;
    char     ComOut_ip[20];
    uint16_t ComOut_port;
} OutCommDef;

#define LINKCFG_OUT_ROWS 20
typedef struct {
    int16_t    rownum;
    OutCommDef OutDef[LINKCFG_OUT_ROWS];
} OutDefStruct;

/* One front node (26 bytes): 0 ComBal_id  2 ComBal_ip[21]  24 ComBal_port */
typedef struct {
    int16_t  ComBal_id;
    char     ComBal_ip[21];
    uint16_t ComBal_port;
} BalCommDef;

#define LINKCFG_BAL_ROWS 20
typedef struct {
    int16_t    rownum;
    BalCommDef BalDef[LINKCFG_BAL_ROWS];
} BalDefStruct;

/* One monitor port (16 bytes): 0 dev_port 2 dev_type 3 Comheadtype 4 Packtype 6 msg_type 8 msg_maxlen
 * 10 Paranum 12 Trnovtm 14 back_port */
typedef struct {
    int16_t dev_port;
    char    dev_type;
    char    Comheadtype;
    int16_t Packtype;
    int16_t msg_type;
    int16_t msg_maxlen;
    int16_t Paranum;
    int16_t Trnovtm;
    int16_t back_port;
} MonPortCfg;

/* One front port, a row of the shared port table (48 bytes):
 *   0 dev_port  2 mq_id  4 HostType  6 chnl_flag  8 port_chnl  10 dev_type  11 Comheadtype  12 Packtype
 *  14 msg_type  16 msg_maxlen  18 Paranum  20 Trnovtm  22 back_port  24 iTraceFlag  26 (pad)
 *  28 iTracebtw  32 iTraceBgTime  40 commkey[3]  43 (pad to 48) */
typedef struct {
    uint16_t dev_port;
    int16_t  mq_id;
    int16_t  HostType;
    int16_t  chnl_flag;
    int16_t  port_chnl;
    char     dev_type;
    char     Comheadtype;
    int16_t  Packtype;
    int16_t  msg_type;
    int16_t  msg_maxlen;
    int16_t  Paranum;
    int16_t  Trnovtm;
    uint16_t back_port;
    int16_t  iTraceFlag;
    int32_t  iTracebtw;
    int64_t  iTraceBgTime;
    char     commkey[3];
} BalPortCfg;
typedef BalPortCfg TcpSrvPortCfg;

/* The shared port table (24008 bytes): 0 rownum, 8 PortCfg[500]. */
#define LINKCFG_PORT_ROWS 500
typedef struct {
    int16_t    rownum;
    BalPortCfg PortCfg[LINKCFG_PORT_ROWS];
} BalPortStruct;

/* One application node (52 bytes):
 *   0 ilUsdFlag  2 ap_no  4 ap_InPort  6 ap_InParNum  8 ap_OutPort  10 ap_OutParNum  12 ap_mq
 *  14 ap_MaxTrn  16 ap_status  20 ap_value  24 ap_weight  28 ap_factor  32 snd_num  36 rcv_num
 *  40 pend_num  44 deal_time  48 last_utime */
typedef struct {
    int16_t  ilUsdFlag;
    int16_t  ap_no;
    uint16_t ap_InPort;
    int16_t  ap_InParNum;
    uint16_t ap_OutPort;
    int16_t  ap_OutParNum;
    int16_t  ap_mq;
    int16_t  ap_MaxTrn;
    int32_t  ap_status;
    float    ap_value;
    float    ap_weight;
    float    ap_factor;
    int32_t  snd_num;
    int32_t  rcv_num;
    int32_t  pend_num;
    int32_t  deal_time;
    int32_t  last_utime;
} APCtrl;

/* One per-device log level (20 bytes): 0 DbgIP[16]  16 DbgLevel  18 DbgSep */
typedef struct {
    char    DbgIP[16];
    int16_t DbgLevel;
    int16_t DbgSep;
} DbgCfg;

/* The shared log-level table (1200002 bytes): 0 rownum, 2 dbgcfg[60000]. */
#define LINKCFG_DBG_ROWS 60000
#define LINKCFG_DBG_COUNTED 32767
typedef struct {
    int16_t rownum;
    DbgCfg  dbgcfg[LINKCFG_DBG_ROWS];
} DbgStruct;

#if defined(__cplusplus)
#define LINKCFG_ASSERT static_assert
#else
#define LINKCFG_ASSERT _Static_assert
#endif
LINKCFG_ASSERT(sizeof(ClientCfgDef) == 64 && offsetof(ClientCfgDef, tcp_port) == 26 &&
               offsetof(ClientCfgDef, ans_port) == 38 && offsetof(ClientCfgDef, MQ_name) == 40 &&
               offsetof(ClientCfgDef, commkey) == 61, "ClientCfgDef layout");
LINKCFG_ASSERT(sizeof(ClientCfgStruct) == 642 && offsetof(ClientCfgStruct, CliCfg) == 2, "ClientCfgStruct layout");
LINKCFG_ASSERT(sizeof(OutCommDef) == 24 && offsetof(OutCommDef, ComOut_port) == 22, "OutCommDef layout");
LINKCFG_ASSERT(sizeof(OutDefStruct) == 482, "OutDefStruct layout");
LINKCFG_ASSERT(sizeof(BalCommDef) == 26 && offsetof(BalCommDef, ComBal_port) == 24, "BalCommDef layout");
LINKCFG_ASSERT(sizeof(BalDefStruct) == 522, "BalDefStruct layout");
LINKCFG_ASSERT(sizeof(MonPortCfg) == 16 && offsetof(MonPortCfg, back_port) == 14, "MonPortCfg layout");
LINKCFG_ASSERT(sizeof(BalPortCfg) == 48 && offsetof(BalPortCfg, chnl_flag) == 6 && offsetof(BalPortCfg, dev_type) == 10 &&
               offsetof(BalPortCfg, back_port) == 22 && offsetof(BalPortCfg, iTraceFlag) == 24 &&
               offsetof(BalPortCfg, iTracebtw) == 28 && offsetof(BalPortCfg, iTraceBgTime) == 32 &&
               offsetof(BalPortCfg, commkey) == 40, "BalPortCfg layout");
LINKCFG_ASSERT(sizeof(BalPortStruct) == 24008 && offsetof(BalPortStruct, PortCfg) == 8, "BalPortStruct layout");
LINKCFG_ASSERT(sizeof(APCtrl) == 52 && offsetof(APCtrl, ap_status) == 16 && offsetof(APCtrl, ap_value) == 20 &&
               offsetof(APCtrl, last_utime) == 48, "APCtrl layout");
LINKCFG_ASSERT(sizeof(DbgCfg) == 20 && offsetof(DbgCfg, DbgLevel) == 16 && offsetof(DbgCfg, DbgSep) == 18, "DbgCfg layout");
LINKCFG_ASSERT(sizeof(DbgStruct) == 1200002 && offsetof(DbgStruct, dbgcfg) == 2, "DbgStruct layout");

/* ---- outbound side ---- */
int Get_CliCfg(ClientCfgStruct *list, int16_t mq_id, int16_t comout_id);
int Get_CliCfg_01(ClientCfgStruct *list, int16_t mq_id, int16_t comout_id);
int Get_CliCfg_02(ClientCfgStruct *list, int16_t mq_id, int16_t comout_id);
int Get_CliCfg_00(ClientCfgDef *row, int16_t mq_id, int16_t comout_id);
int Get_OutDef(int16_t comout_id, OutCommDef *row);
int Get_OutDef_01(int16_t comout_id, OutCommDef *row);
int Get_OutDef_02(int16_t comout_id, OutCommDef *row);
int LoadOutDef(OutDefStruct *list);
int LoadOutDef_01(OutDefStruct *list);
int LoadOutDef_02(OutDefStruct *list);

/* ---- front node and application nodes ---- */
int LoadBalPortStruct(BalPortStruct *table);
int LoadBalPortStruct_01(BalPortStruct *table);
int LoadBalPortStruct_02(BalPortStruct *table);
int Get_TcpSrv_PortCfg(int32_t port, TcpSrvPortCfg *row);
int Get_TcpSrv_PortCfg_01(int32_t port, TcpSrvPortCfg *row);
int Get_TcpSrv_PortCfg_02(int32_t port, TcpSrvPortCfg *row);
int Get_Mon_PortCfg(int32_t port, MonPortCfg *row);
int Get_ComBal_Port(int16_t combal_id, uint16_t *port);
int Get_ComBal_Port_01(int16_t combal_id, uint16_t *port);
int Get_ComBal_Port_02(int16_t combal_id, uint16_t *port);
int LoadBalDef(BalDefStruct *list);
int LoadBalDef_01(BalDefStruct *list);
int LoadBalDef_02(BalDefStruct *list);
int GetAPInfo(APCtrl *row, int16_t ap_no);
int GetAPInfo_01(APCtrl *row, int16_t ap_no);
int GetAPInfo_02(APCtrl *row, int16_t ap_no);
int LoadDbgCfg(DbgStruct *table);
/* The address (M02_AP_Link) from which application node ap_no links to this node, into ip (16
 * bytes, trimmed, NUL-terminated); -1 when the node has no row. */
int GetAPAddr(int16_t ap_no, char *ip);
/* The addresses (M02_AP_Link) from which the application nodes link to this node, at most room of them
 * into ips (16 bytes each, trimmed, NUL-terminated; the rows beyond are left out with a warning), their
 * number into *n; 0, or -1 (logged; *n untouched). */
int LoadAPAddrs(char (*ips)[16], int room, int *n);

#ifdef __cplusplus
}
#endif

#endif /* LINKCFG_H */
