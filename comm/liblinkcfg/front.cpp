// Loaders of the front node and the application nodes: the device-port table, single port rows, the
// monitor ports, the front nodes, the application-node rows and the per-device log levels.
#include "kolsys.h"
#include "linkcfg.h"
#include "loader.h"

#include <cstring>

using linkcfg::Column;
using linkcfg::Query;

namespace {

#define PORT_COLUMNS                                                                                                  \
    "DEV_PORT, MQ_ID, HOSTTYPE, PORT_CHNL, DEV_TYPE, COMHEADTYPE, PACKTYPE, MSG_TYPE, MSG_MAXLEN, PARANUM, TRNOVTM, " \
    "BACK_PORT, ITRACEFLAG, ITRACEBTW, ITRACEBGTIME, COMMKEY"
constexpr zevdb::Sql kPorts = "SELECT " PORT_COLUMNS " FROM M02_TcpSrv_PortCfg ORDER BY DEV_PORT";
constexpr zevdb::Sql kPortsBranch =
    "SELECT DEV_PORT, MQ_ID, HOSTTYPE, CHNL_FLAG, PORT_CHNL, DEV_TYPE, COMHEADTYPE, PACKTYPE, MSG_TYPE, MSG_MAXLEN, "
    "PARANUM, TRNOVTM, BACK_PORT, ITRACEFLAG, ITRACEBTW, ITRACEBGTIME, COMMKEY FROM M02_TcpSrv_PortCfg "
    "WHERE BRANCH_CODE = ? ORDER BY DEV_PORT";
#define ONE_PORT_COLUMNS "DEV_PORT, DEV_TYPE, COMHEADTYPE, PACKTYPE, MSG_TYPE, MSG_MAXLEN, PARANUM, TRNOVTM, BACK_PORT"
constexpr zevdb::Sql kPort = "SELECT " ONE_PORT_COLUMNS " FROM M02_TcpSrv_PortCfg WHERE DEV_PORT = ?";
constexpr zevdb::Sql kPortBranch =
    "SELECT " ONE_PORT_COLUMNS " FROM M02_TcpSrv_PortCfg WHERE DEV_PORT = ? AND BRANCH_CODE = ?";
constexpr zevdb::Sql kMon = "SELECT " ONE_PORT_COLUMNS " FROM M02_MonComm_Port WHERE DEV_PORT = ?";
constexpr zevdb::Sql kBalPort = "SELECT COMBAL_ID, COMBAL_PORT FROM M02_ComBalance WHERE COMBAL_ID = ?";
constexpr zevdb::Sql kBalPortBranch =
    "SELECT COMBAL_ID, COMBAL_PORT FROM M02_ComBalance WHERE COMBAL_ID = ? AND BRANCH_CODE = ?";
constexpr zevdb::Sql kBals = "SELECT COMBAL_ID, COMBAL_IP, COMBAL_PORT FROM M02_ComBalance ORDER BY COMBAL_ID";
constexpr zevdb::Sql kBalsBranch =
    "SELECT COMBAL_ID, COMBAL_IP, COMBAL_PORT FROM M02_ComBalance WHERE BRANCH_CODE = ? ORDER BY COMBAL_ID";
#define AP_COLUMNS "AP_NO, AP_INPORT, AP_INPARNUM, AP_OUTPORT, AP_OUTPARNUM, AP_MQ, AP_MAXTRN, AP_VALUE"
constexpr zevdb::Sql kAp = "SELECT " AP_COLUMNS " FROM M02_AP_InFo WHERE AP_NO = ?";
constexpr zevdb::Sql kApBranch = "SELECT " AP_COLUMNS " FROM M02_AP_InFo WHERE AP_NO = ? AND BRANCH_CODE = ?";
constexpr zevdb::Sql kApAddr = "SELECT AP_IP FROM M02_AP_Link WHERE AP_NO = ?";
constexpr zevdb::Sql kApAddrs = "SELECT AP_IP FROM M02_AP_Link ORDER BY AP_NO";
constexpr zevdb::Sql kDbg = "SELECT DBG_IP, DBG_LEVEL, DBG_SEP FROM M02_Debug_Config ORDER BY DBG_IP";

#define PORT_HEAD(rec)                                                                          \
    LINKCFG_COL(rec, dev_port, "DEV_PORT", PortLow16), LINKCFG_COL(rec, mq_id, "MQ_ID", Short), \
        LINKCFG_COL(rec, HostType, "HOSTTYPE", Short)
#define PORT_TAIL(rec)                                                                                          \
    LINKCFG_COL(rec, port_chnl, "PORT_CHNL", Short), LINKCFG_COL(rec, dev_type, "DEV_TYPE", Char),              \
        LINKCFG_COL(rec, Comheadtype, "COMHEADTYPE", Char), LINKCFG_COL(rec, Packtype, "PACKTYPE", Short),      \
        LINKCFG_COL(rec, msg_type, "MSG_TYPE", Short), LINKCFG_COL(rec, msg_maxlen, "MSG_MAXLEN", Short),       \
        LINKCFG_COL(rec, Paranum, "PARANUM", Short), LINKCFG_COL(rec, Trnovtm, "TRNOVTM", Short),               \
        LINKCFG_COL(rec, back_port, "BACK_PORT", PortLow16), LINKCFG_COL(rec, iTraceFlag, "ITRACEFLAG", Short), \
        LINKCFG_COL(rec, iTracebtw, "ITRACEBTW", Int), LINKCFG_COL(rec, iTraceBgTime, "ITRACEBGTIME", IntTo64), \
        LINKCFG_COL(rec, commkey, "COMMKEY", Text)
const Column kPortColumns[] = {PORT_HEAD(BalPortCfg), PORT_TAIL(BalPortCfg)};
const Column kPortBranchColumns[] = {PORT_HEAD(BalPortCfg), LINKCFG_COL(BalPortCfg, chnl_flag, "CHNL_FLAG", Short),
                                     PORT_TAIL(BalPortCfg)};
#define ONE_PORT(rec, port)                                                                                \
    LINKCFG_COL(rec, dev_port, "DEV_PORT", port), LINKCFG_COL(rec, dev_type, "DEV_TYPE", Char),            \
        LINKCFG_COL(rec, Comheadtype, "COMHEADTYPE", Char), LINKCFG_COL(rec, Packtype, "PACKTYPE", Short), \
        LINKCFG_COL(rec, msg_type, "MSG_TYPE", Short), LINKCFG_COL(rec, msg_maxlen, "MSG_MAXLEN", Short),  \
        LINKCFG_COL(rec, Paranum, "PARANUM", Short), LINKCFG_COL(rec, Trnovtm, "TRNOVTM", Short),          \
        LINKCFG_COL(rec, back_port, "BACK_PORT", port)
const Column kOnePortColumns[] = {ONE_PORT(TcpSrvPortCfg, PortLow16)};
const Column kMonColumns[] = {ONE_PORT(MonPortCfg, Short)};
// The front-node port is stored through a pointer: the select reads into this pair.
struct BalPort {
    int16_t id;
    uint16_t port;
};
const Column kBalPortColumns[] = {LINKCFG_COL(BalPort, id, "COMBAL_ID", Short),
                                  LINKCFG_COL(BalPort, port, "COMBAL_PORT", PortLow16)};
const Column kBalColumns[] = {
    LINKCFG_COL(BalCommDef, ComBal_id, "COMBAL_ID", Short),
    LINKCFG_COL(BalCommDef, ComBal_ip, "COMBAL_IP", Address),
    LINKCFG_COL(BalCommDef, ComBal_port, "COMBAL_PORT", PortLow16),
};
const Column kApColumns[] = {
    LINKCFG_COL(APCtrl, ap_no, "AP_NO", Short),
    LINKCFG_COL(APCtrl, ap_InPort, "AP_INPORT", PortLow16),
    LINKCFG_COL(APCtrl, ap_InParNum, "AP_INPARNUM", Short),
    LINKCFG_COL(APCtrl, ap_OutPort, "AP_OUTPORT", PortLow16),
    LINKCFG_COL(APCtrl, ap_OutParNum, "AP_OUTPARNUM", Short),
    LINKCFG_COL(APCtrl, ap_mq, "AP_MQ", Short),
    LINKCFG_COL(APCtrl, ap_MaxTrn, "AP_MAXTRN", Short),
    LINKCFG_COL(APCtrl, ap_value, "AP_VALUE", Float),
};
const Column kDbgColumns[] = {
    LINKCFG_COL(DbgCfg, DbgIP, "DBG_IP", Text),
    LINKCFG_COL(DbgCfg, DbgLevel, "DBG_LEVEL", Short),
    LINKCFG_COL(DbgCfg, DbgSep, "DBG_SEP", Short),
};

const Query kPorts01 = {"M02_TcpSrv_PortCfg",
                        "LoadBalPortStruct_01",
                        kPortColumns,
                        16,
                        false,
                        "查询m02_tcpsrv_portcfg打开游标出错SQLCODE=[%d]",
                        "查询m02_tcpsrv_portcfg,FETCH游标出错SQLCODE=[%d]"};
const Query kPorts02 = {"M02_TcpSrv_PortCfg",
                        "LoadBalPortStruct_02",
                        kPortBranchColumns,
                        17,
                        true,
                        "查询M02_TCPSRV_PORTCFG打开游标出错.SQLCODE=[%d]",
                        "查询M02_TCPSRV_PORTCFG.FETCH游标出错.SQLCODE=[%d]"};
const Query kPort01 = {
    "M02_TcpSrv_PortCfg", "", kOnePortColumns, 9, false, "查询m02_tcpsrv_portcfg失败,SQLCODE=[%d]", nullptr};
const Query kPort02 = {
    "M02_TcpSrv_PortCfg", "", kOnePortColumns, 9, false, "查询M02_TCPSRV_PORTCFG出错.SQLCODE=[%d]", nullptr};
const Query kMonQ = {
    "M02_MonComm_Port", "", kMonColumns, 9, false, "查询m02_MonComm_Port出错,SQLCODE=[%d]", nullptr};
const Query kBalPortQ = {"M02_ComBalance", "", kBalPortColumns, 2, false, "查询M02_COMBALANCE出错.SQLCODE=[%d]",
                         nullptr};
const Query kBals01 = {"M02_ComBalance",
                       "LoadBalDef_01",
                       kBalColumns,
                       3,
                       true,
                       "查询M02_ComBalance打开游标出错.SQLCODE=[%d]",
                       "查询M02_ComBalance.FETCH游标出错.SQLCODE=[%d]\n"};
const Query kBals02 = {"M02_ComBalance",
                       "LoadBalDef_02",
                       kBalColumns,
                       3,
                       true,
                       "查询M02_ComBalance打开游标出错.SQLCODE=[%d]",
                       "查询M02_ComBalance.FETCH游标出错.SQLCODE=[%d]"};
const Query kApQ = {"M02_AP_InFo", "", kApColumns, 8, true, "查询M02_AP_InFo出错.SQLCODE=[%d]", nullptr};
struct ApAddr {
    char ip[16];
};
const linkcfg::Column kApAddrColumns[] = {LINKCFG_COL(ApAddr, ip, "AP_IP", Address)};
const Query kApAddrQ = {"M02_AP_Link", "", kApAddrColumns, 1, false, "查询M02_AP_Link出错.SQLCODE=[%d]", nullptr};
const Query kApAddrsQ = {"M02_AP_Link",
                         "ap_link_cur",
                         kApAddrColumns,
                         1,
                         false,
                         "查询M02_AP_Link打开游标出错.SQLCODE=[%d]",
                         "查询M02_AP_Link,FETCH游标出错.SQLCODE=[%d]"};
const Query kDbgQ = {"M02_Debug_Config",
                     "dbg_cur",
                     kDbgColumns,
                     3,
                     false,
                     "查询M02_Debug_Config打开游标dbg_cur出错.SQLCODE=[%d]\n",
                     "查询M02_Debug_Config,FETCH游标出错.SQLCODE=[%d]\n"};

// The port table is cleared first (no row keeps a value of an earlier load) and rownum written last.
int Ports(zevdb::Sql sql, const Query &q, const char *branch, BalPortStruct *t) {
    memset(t, 0, sizeof *t);
    int n = 0;
    if (linkcfg::Cursor(sql, q, {}, branch, t->PortCfg, sizeof(BalPortCfg), LINKCFG_PORT_ROWS, &n) != 0) return -1;
    if (branch != nullptr) KOL_DEBUG("get i = [%d]", n);
    t->rownum = static_cast<int16_t>(n);
    return 0;
}

int Port(zevdb::Sql sql, const Query &q, int32_t port, const char *branch, TcpSrvPortCfg *r) {
    return linkcfg::SelectOne(sql, q, {port}, branch, r, sizeof *r);
}

int BalPortOf(zevdb::Sql sql, int16_t id, const char *branch, uint16_t *port) {
    BalPort got = {};
    if (linkcfg::SelectOne(sql, kBalPortQ, {id}, branch, &got, sizeof got) != 0) return -1;
    *port = got.port;
    return 0;
}

int Bals(zevdb::Sql sql, const Query &q, const char *branch, BalDefStruct *l) {
    int n = 0;
    if (linkcfg::Cursor(sql, q, {}, branch, l->BalDef, sizeof(BalCommDef), LINKCFG_BAL_ROWS, &n) != 0) return -1;
    l->rownum = static_cast<int16_t>(n);
    return 0;
}

int Ap(zevdb::Sql sql, int16_t no, const char *branch, APCtrl *r) {
    if (linkcfg::SelectOne(sql, kApQ, {no}, branch, r, sizeof *r) != 0) return -1;
    r->ap_status = 0;
    return 0;
}

}  // namespace

extern "C" {

int LoadBalPortStruct(BalPortStruct *t) {
    return linkcfg::Choose([&](const char *b) { return Ports(kPortsBranch, kPorts02, b, t); },
                           [&] { return Ports(kPorts, kPorts01, nullptr, t); });
}
int LoadBalPortStruct_01(BalPortStruct *t) {
    return linkcfg::Alone([&] { return Ports(kPorts, kPorts01, nullptr, t); });
}
int LoadBalPortStruct_02(BalPortStruct *t) {
    return linkcfg::AloneBranch([&](const char *b) { return Ports(kPortsBranch, kPorts02, b, t); });
}

int Get_TcpSrv_PortCfg(int32_t port, TcpSrvPortCfg *r) {
    return linkcfg::Choose([&](const char *b) { return Port(kPortBranch, kPort02, port, b, r); },
                           [&] { return Port(kPort, kPort01, port, nullptr, r); });
}
int Get_TcpSrv_PortCfg_01(int32_t port, TcpSrvPortCfg *r) {
    return linkcfg::Alone([&] { return Port(kPort, kPort01, port, nullptr, r); });
}
int Get_TcpSrv_PortCfg_02(int32_t port, TcpSrvPortCfg *r) {
    return linkcfg::AloneBranch([&](const char *b) { return Port(kPortBranch, kPort02, port, b, r); });
}

int Get_Mon_PortCfg(int32_t port, MonPortCfg *r) {
    return linkcfg::Alone([&] { return linkcfg::SelectOne(kMon, kMonQ, {port}, nullptr, r, sizeof *r); });
}

int Get_ComBal_Port(int16_t id, uint16_t *port) {
    return linkcfg::Choose([&](const char *b) { return BalPortOf(kBalPortBranch, id, b, port); },
                           [&] { return BalPortOf(kBalPort, id, nullptr, port); });
}
int Get_ComBal_Port_01(int16_t id, uint16_t *port) {
    return linkcfg::Alone([&] { return BalPortOf(kBalPort, id, nullptr, port); });
}
int Get_ComBal_Port_02(int16_t id, uint16_t *port) {
    return linkcfg::AloneBranch([&](const char *b) { return BalPortOf(kBalPortBranch, id, b, port); });
}

int LoadBalDef(BalDefStruct *l) {
    return linkcfg::Choose([&](const char *b) { return Bals(kBalsBranch, kBals02, b, l); },
                           [&] { return Bals(kBals, kBals01, nullptr, l); });
}
int LoadBalDef_01(BalDefStruct *l) {
    return linkcfg::Alone([&] { return Bals(kBals, kBals01, nullptr, l); });
}
int LoadBalDef_02(BalDefStruct *l) {
    return linkcfg::AloneBranch([&](const char *b) { return Bals(kBalsBranch, kBals02, b, l); });
}

int GetAPInfo(APCtrl *r, int16_t no) {
    return linkcfg::Choose([&](const char *b) { return Ap(kApBranch, no, b, r); },
                           [&] { return Ap(kAp, no, nullptr, r); });
}
int GetAPInfo_01(APCtrl *r, int16_t no) {
    return linkcfg::Alone([&] { return Ap(kAp, no, nullptr, r); });
}
int GetAPInfo_02(APCtrl *r, int16_t no) {
    return linkcfg::AloneBranch([&](const char *b) { return Ap(kApBranch, no, b, r); });
}

int GetAPAddr(int16_t no, char *ip) {
    return linkcfg::Alone([&] {
        ApAddr r{};
        if (linkcfg::SelectOne(kApAddr, kApAddrQ, {no}, nullptr, &r, sizeof r) != 0) return -1;
        memcpy(ip, r.ip, sizeof r.ip);
        return 0;
    });
}

int LoadAPAddrs(char (*ips)[16], int room, int *n) {
    static_assert(sizeof(ApAddr) == 16);
    return linkcfg::Alone([&] {
        return linkcfg::Cursor(kApAddrs, kApAddrsQ, {}, nullptr, ips, sizeof(ApAddr), room, n);
    });
}

// At most 32767 rows are counted: rownum and the readers' counters are signed 16-bit.
int LoadDbgCfg(DbgStruct *t) {
    return linkcfg::Alone([&] {
        int n = 0;
        if (linkcfg::Cursor(kDbg, kDbgQ, {}, nullptr, t->dbgcfg, sizeof(DbgCfg), LINKCFG_DBG_COUNTED, &n) != 0)
            return -1;
        t->rownum = static_cast<int16_t>(n);
        if (igLogLevel >= 2) KOL_DEBUG("查询M02_Debug_Config,行数=%d", n);
        return 0;
    });
}

}  // extern "C"
