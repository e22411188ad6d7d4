// Loaders of the outbound side: the links of an outbound mailbox and the outbound nodes.
#include "kolsys.h"
#include "linkcfg.h"
#include "loader.h"

#include <cstring>

using linkcfg::Column;
using linkcfg::Query;

namespace {

// Columns are stored by position, so this list and kCliColumns must keep the same order. The join
// leaves out links whose MQ_ID has no row in M01_MQ, and LINK_NO decides which links fit when the
// table fills up.
constexpr zevdb::Sql kCliPlain =
    "SELECT P.MQ_ID, P.COMOUT_ID, P.TCP_IP, P.TCP_PORT, P.COMMTYPE, P.PARANUM, P.COMHEADTYPE, P.MSG_TYPE, "
    "P.MSG_MAXLEN, P.ANS_PORT, Q.MQ_NAME, P.COMMKEY FROM M02_TcpCli_PortCfg P JOIN M01_MQ Q ON Q.MQ_ID = P.MQ_ID "
    "WHERE P.MQ_ID = ? AND P.COMOUT_ID = ? ORDER BY P.LINK_NO";
// The branch code has to be the last placeholder, because it is bound after the mailbox and node
// numbers.
constexpr zevdb::Sql kCliBranch =
    "SELECT P.MQ_ID, P.COMOUT_ID, P.TCP_IP, P.TCP_PORT, P.COMMTYPE, P.PARANUM, P.COMHEADTYPE, P.MSG_TYPE, "
    "P.MSG_MAXLEN, P.ANS_PORT, Q.MQ_NAME, P.COMMKEY FROM M02_TcpCli_PortCfg P JOIN M01_MQ Q ON Q.MQ_ID = P.MQ_ID "
    "WHERE P.MQ_ID = ? AND P.COMOUT_ID = ? AND P.BRANCH_CODE = ? ORDER BY P.LINK_NO";
// No LINK_NO narrows this select, so two links with the same key pair make it fail with SQLCODE
// -811 instead of picking one.
constexpr zevdb::Sql kCliOne =
    "SELECT MQ_ID, COMOUT_ID, TCP_IP, TCP_PORT, COMMTYPE, PARANUM, COMHEADTYPE, MSG_TYPE, MSG_MAXLEN, ANS_PORT "
    "FROM M02_TcpCli_PortCfg WHERE MQ_ID = ? AND COMOUT_ID = ?";
constexpr zevdb::Sql kOutPlain = "SELECT COMOUT_ID, COMOUT_IP, COMOUT_PORT FROM M02_ComOut WHERE COMOUT_ID = ?";
constexpr zevdb::Sql kOutBranch =
    "SELECT COMOUT_ID, COMOUT_IP, COMOUT_PORT FROM M02_ComOut WHERE COMOUT_ID = ? AND BRANCH_CODE = ?";
constexpr zevdb::Sql kOutAll = "SELECT COMOUT_ID, COMOUT_IP, COMOUT_PORT FROM M02_ComOut ORDER BY COMOUT_ID";
// With no other inputs, the branch code is the first and only bound value here.
constexpr zevdb::Sql kOutAllBranch =
    "SELECT COMOUT_ID, COMOUT_IP, COMOUT_PORT FROM M02_ComOut WHERE BRANCH_CODE = ? ORDER BY COMOUT_ID";

// The link columns in fetch order; the select of one link stops after ANS_PORT (10 columns) and reads
// its ports as 16-bit values.
const Column kCliColumns[] = {
    LINKCFG_COL(ClientCfgDef, MQ_id, "MQ_ID", Short),
    LINKCFG_COL(ClientCfgDef, ComOut_id, "COMOUT_ID", Short),
    LINKCFG_COL(ClientCfgDef, tcp_ip, "TCP_IP", Address),
    LINKCFG_COL(ClientCfgDef, tcp_port, "TCP_PORT", PortLow16),
    LINKCFG_COL(ClientCfgDef, commtype, "COMMTYPE", Text),
    LINKCFG_COL(ClientCfgDef, paranum, "PARANUM", Short),
    LINKCFG_COL(ClientCfgDef, comheadtype, "COMHEADTYPE", Text),
    LINKCFG_COL(ClientCfgDef, msg_type, "MSG_TYPE", Short),
    LINKCFG_COL(ClientCfgDef, msg_maxlen, "MSG_MAXLEN", Short),
    LINKCFG_COL(ClientCfgDef, ans_port, "ANS_PORT", PortLow16),
    LINKCFG_COL(ClientCfgDef, MQ_name, "MQ_NAME", Text),
    LINKCFG_COL(ClientCfgDef, commkey, "COMMKEY", Text),
};
// MQ_NAME and COMMKEY are not fetched, so those two fields keep what the caller had in them.
const Column kCliOneColumns[] = {
    LINKCFG_COL(ClientCfgDef, MQ_id, "MQ_ID", Short),
    LINKCFG_COL(ClientCfgDef, ComOut_id, "COMOUT_ID", Short),
    LINKCFG_COL(ClientCfgDef, tcp_ip, "TCP_IP", Address),
    LINKCFG_COL(ClientCfgDef, tcp_port, "TCP_PORT", Short),
    LINKCFG_COL(ClientCfgDef, commtype, "COMMTYPE", Text),
    LINKCFG_COL(ClientCfgDef, paranum, "PARANUM", Short),
    LINKCFG_COL(ClientCfgDef, comheadtype, "COMHEADTYPE", Text),
    LINKCFG_COL(ClientCfgDef, msg_type, "MSG_TYPE", Short),
    LINKCFG_COL(ClientCfgDef, msg_maxlen, "MSG_MAXLEN", Short),
    LINKCFG_COL(ClientCfgDef, ans_port, "ANS_PORT", Short),
};
// Serves the single-row select and the cursor alike. PortLow16 keeps the low 16 bits: 70000 is
// stored as 70000 - 65536 = 4464.
const Column kOutColumns[] = {
    LINKCFG_COL(OutCommDef, ComOut_id, "COMOUT_ID", Short),
    LINKCFG_COL(OutCommDef, ComOut_ip, "COMOUT_IP", Address),
    LINKCFG_COL(OutCommDef, ComOut_port, "COMOUT_PORT", PortLow16),
};

// The count must match both the column table and the select list. With null_row false, a NULL in a
// fetched column fails the load instead of reading as 0 or "".
const Query kCli01 = {"M02_TcpCli_PortCfg",
                      "Get_CliCfg_01",
                      kCliColumns,
                      12,
                      false,
                      "查询M02_TcpCli_PortCfg,M01_MQ失败打开游标出错.SQLCODE=[%d]",
                      "查询M02_TcpCli_PortCfg,M01_MQ.FETCH游标出错.SQLCODE=[%d]"};
const Query kCli02 = {"M02_TcpCli_PortCfg",
                      "Get_CliCfg_02",
                      kCliColumns,
                      12,
                      false,
                      "查询M02_TCPCLI_PORTCFG,M01_MQ打开游标出错.SQLCODE=[%d]",
                      "查询M02_TCPCLI_PORTCFG,M01_MQ.FETCH游标出错.SQLCODE=[%d]"};
const Query kCli00 = {
    "M02_TcpCli_PortCfg", "", kCliOneColumns, 10, false, "查找M02_TcpCli_PortCfg出错,SQLCODE=[%d]", nullptr};
// Both forms share this text, so a branch miss logs the failure line even when the plain form then
// finds the row.
const Query kOutOne = {"M02_ComOut", "", kOutColumns, 3, false, "查询M02_COMOUT出错.SQLCODE=[%d]", nullptr};
const Query kOutAllQ = {"M02_ComOut",
                        "LoadOutDef",
                        kOutColumns,
                        3,
                        false,
                        "查询M02_ComOut打开游标出错.SQLCODE=[%d]",
                        "查询M02_ComOut.FETCH游标出错.SQLCODE=[%d]"};

// Runs per loaded row, after the copy: the address is already trimmed and the port already cut.
// The index counts from 0, and the cast holds only for cursors that fill ClientCfgDef rows.
void LogLink(int i, const void *row) {
    const auto *r = static_cast<const ClientCfgDef *>(row);
    KOL_DEBUG("接出通讯节点[%d]通讯队列号[%d]", i, r->MQ_id);
    KOL_DEBUG("接出通讯节点[%d]通讯中文名[%s]", i, r->MQ_name);
    KOL_DEBUG("接出通讯节点[%d]接出服务器编号[%d]", i, r->ComOut_id);
    KOL_DEBUG("接出通讯节点[%d]接出服务器IP地址[%s]", i, r->tcp_ip);
    KOL_DEBUG("接出通讯节点[%d]接出服务器端口[%d]", i, r->tcp_port);
    KOL_DEBUG("接出通讯节点[%d]接出服务器通讯类型[%s]", i, r->commtype);
    KOL_DEBUG("接出通讯节点[%d]接出服务器报文头类型[%s]", i, r->comheadtype);
    KOL_DEBUG("接出通讯节点[%d]接出服务器最大并发[%d]", i, r->paranum);
    KOL_DEBUG("接出通讯节点[%d]接出服务器报文码制[%d]", i, r->msg_type);
    KOL_DEBUG("接出通讯节点[%d]接出服务器报文最大长度[%d]", i, r->msg_maxlen);
    KOL_DEBUG("接出通讯节点[%d]接出服务器异步应答端口[%d]", i, r->ans_port);
    KOL_DEBUG("接出通讯节点[%d]接出服务器异步Key[%s]", i, r->commkey);
}

// The row type gives the stride, so rows must be the list's own array and capacity its length.
template <class List, class Row>
int LoadList(zevdb::Sql sql, const Query &q, std::initializer_list<long> in, const char *branch, List *list, Row *rows,
             int capacity, void (*each)(int, const void *) = nullptr) {
    // A local count keeps rownum unchanged when the cursor fails.
    int n = 0;
    if (linkcfg::Cursor(sql, q, in, branch, rows, sizeof(Row), capacity, &n, each) != 0) return -1;
    // The count is at most capacity, which must therefore fit in 16 signed bits. No rows gives
    // rownum 0 and still returns 0.
    list->rownum = static_cast<int16_t>(n);
    return 0;
}

// Opens no connection itself, like the other helpers here; it must run inside Choose, Alone or
// AloneBranch.
int Cli01(ClientCfgStruct *l, int16_t mq, int16_t out) {
    return LoadList(kCliPlain, kCli01, {mq, out}, nullptr, l, l->CliCfg, LINKCFG_CLI_ROWS, LogLink);
}
int Cli02(ClientCfgStruct *l, int16_t mq, int16_t out, const char *b) {
    return LoadList(kCliBranch, kCli02, {mq, out}, b, l, l->CliCfg, LINKCFG_CLI_ROWS, LogLink);
}
int Out01(int16_t id, OutCommDef *r) { return linkcfg::SelectOne(kOutPlain, kOutOne, {id}, nullptr, r, sizeof *r); }
int Out02(int16_t id, OutCommDef *r, const char *b) {
    return linkcfg::SelectOne(kOutBranch, kOutOne, {id}, b, r, sizeof *r);
}
// No row callback is passed, so loading the nodes writes no line per row.
int All01(OutDefStruct *l) { return LoadList(kOutAll, kOutAllQ, {}, nullptr, l, l->OutDef, LINKCFG_OUT_ROWS); }
int All02(OutDefStruct *l, const char *b) {
    return LoadList(kOutAllBranch, kOutAllQ, {}, b, l, l->OutDef, LINKCFG_OUT_ROWS);
}

}  // namespace

extern "C" {

// Falls back to the plain form only when the branch cursor fails. A branch without links is a
// success with rownum 0, even if other branches have some.
int Get_CliCfg(ClientCfgStruct *l, int16_t mq, int16_t out) {
    return linkcfg::Choose([&](const char *b) { return Cli02(l, mq, out, b); }, [&] { return Cli01(l, mq, out); });
}
int Get_CliCfg_01(ClientCfgStruct *l, int16_t mq, int16_t out) {
    return linkcfg::Alone([&] { return Cli01(l, mq, out); });
}
// Uses "010000000" when BRANCH_CODE is unset and never falls back to the plain form.
int Get_CliCfg_02(ClientCfgStruct *l, int16_t mq, int16_t out) {
    return linkcfg::AloneBranch([&](const char *b) { return Cli02(l, mq, out, b); });
}

int Get_CliCfg_00(ClientCfgDef *row, int16_t mq, int16_t out) {
    // Logged before the connection is opened, so the keys appear even when the database cannot be
    // reached.
    KOL_DEBUG("本地队列[%d] 接出服务器节点[%d]", mq, out);
    int rc = linkcfg::Alone([&] { return linkcfg::SelectOne(kCliOne, kCli00, {mq, out}, nullptr, row, sizeof *row); });
    // The record is read only on success, since a failed select leaves the caller's old contents
    // in it.
    if (rc == 0) KOL_DEBUG("队列号[%d] 接出服务器节点[%d]", row->MQ_id, row->ComOut_id);
    return rc;
}

// Unlike the cursor loaders, a missing branch row counts as a failure here and leads to the plain
// form. With code 010000000, node 2 stored under 020000000 is still found.
int Get_OutDef(int16_t id, OutCommDef *r) {
    return linkcfg::Choose([&](const char *b) { return Out02(id, r, b); }, [&] { return Out01(id, r); });
}
int Get_OutDef_01(int16_t id, OutCommDef *r) {
    return linkcfg::Alone([&] { return Out01(id, r); });
}
int Get_OutDef_02(int16_t id, OutCommDef *r) {
    return linkcfg::AloneBranch([&](const char *b) { return Out02(id, r, b); });
}

// A valid code with no nodes, such as 030000000, gives rownum 0; the full list is loaded only if
// the branch cursor fails or the code is not 9 characters long.
int LoadOutDef(OutDefStruct *l) {
    return linkcfg::Choose([&](const char *b) { return All02(l, b); }, [&] { return All01(l); });
}
// Ignores BRANCH_CODE and loads the nodes of every branch, in COMOUT_ID order, up to the capacity.
int LoadOutDef_01(OutDefStruct *l) {
    return linkcfg::Alone([&] { return All01(l); });
}
int LoadOutDef_02(OutDefStruct *l) {
    return linkcfg::AloneBranch([&](const char *b) { return All02(l, b); });
}

}  // extern "C"
