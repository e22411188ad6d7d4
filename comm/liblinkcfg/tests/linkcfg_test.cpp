// The configuration loaders against a platform database made by DbCreate from the schema files, with
// rows written per case. Every record is checked field by field; log lines are read from the debug file.
#include "cxx/zevdb.hpp"
#include "linkcfg.h"
#include "node.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using zevtest::EnvVar;

constexpr const char *kLog = "linkcfg.debug";

class LinkCfg : public ::testing::Test {
protected:
    LinkCfg()
        : node_({.mailboxes = {},
                 .databases = zevtest::Databases::Platform,
                 .debug_file = kLog,
                 .env = {{"BRANCH_CODE", std::nullopt}}}) {}

    // Runs a script of rows on a connection of the test's own, committed before the loader runs.
    void Rows(const std::string &sql) {
        zevdb::Connection c;
        ASSERT_EQ(c.Open("zevdb"), 0) << c.LastError();
        ASSERT_EQ(c.ExecScript(sql), 0) << c.LastError();
        ASSERT_EQ(c.Commit(), 0);
    }
    void Link(int no, const std::string &branch, const std::string &ip, const std::string &port) {
        Rows("INSERT INTO M02_TcpCli_PortCfg VALUES (201, 1, " + std::to_string(no) + ", '" + branch + "', " + ip +
             ", " + port + ", '2', 3, '4', 5, 600, 70000, 'K1')");
    }
    std::string Log() const { return node_.Debug(kLog); }
    int Logged(const std::string &text) const { return node_.CountLog(kLog, text); }

    zevtest::Node node_;
};

// Links of the mailbox's rows: the full record, ports cut to 16 bits, the address trimmed, one log
// line per field and row.
TEST_F(LinkCfg, LinkRowsFieldByField) {
    Rows("INSERT INTO M01_MQ VALUES (201, 'host link')");
    Link(1, "010000000", "'  10.1.2.3 '", "7401");
    Link(2, "010000000", "'10.1.2.4'", "70000");
    auto l = std::make_unique<ClientCfgStruct>();
    memset(l.get(), 0x5a, sizeof *l);
    ASSERT_EQ(Get_CliCfg(l.get(), 201, 1), 0) << Log();
    ASSERT_EQ(l->rownum, 2);
    const char *ips[] = {"10.1.2.3", "10.1.2.4"};
    const uint16_t ports[] = {7401, 4464};
    for (int i = 0; i < 2; ++i) {
        const ClientCfgDef &r = l->CliCfg[i];
        EXPECT_EQ(r.MQ_id, 201);
        EXPECT_EQ(r.ComOut_id, 1);
        EXPECT_STREQ(r.tcp_ip, ips[i]);
        EXPECT_EQ(r.tcp_port, ports[i]);
        EXPECT_STREQ(r.commtype, "2");
        EXPECT_EQ(r.paranum, 3);
        EXPECT_STREQ(r.comheadtype, "4");
        EXPECT_EQ(r.msg_type, 5);
        EXPECT_EQ(r.msg_maxlen, 600);
        EXPECT_EQ(r.ans_port, 4464);
        EXPECT_STREQ(r.MQ_name, "host link");
        EXPECT_STREQ(r.commkey, "K1");
    }
    EXPECT_EQ(Logged("接出通讯节点[1]接出服务器端口[4464]"), 1);
    EXPECT_EQ(Logged("接出通讯节点[0]接出服务器IP地址[10.1.2.3]"), 1);
    EXPECT_EQ(Logged("接出通讯节点["), 24);
    EXPECT_FALSE(zevdb::ProcessConnection().IsOpen());

    // The single-link select keeps the name and the key and refuses a second row.
    Rows("UPDATE M02_TcpCli_PortCfg SET ANS_PORT = 7402");
    ClientCfgDef one;
    memset(&one, 0, sizeof one);
    strcpy(one.MQ_name, "kept");
    EXPECT_EQ(Get_CliCfg_00(&one, 201, 1), -1);
    EXPECT_EQ(Logged("查找M02_TcpCli_PortCfg出错,SQLCODE=[-811]"), 1);
    Rows("DELETE FROM M02_TcpCli_PortCfg WHERE LINK_NO = 2");
    ASSERT_EQ(Get_CliCfg_00(&one, 201, 1), 0) << Log();
    EXPECT_EQ(one.MQ_id, 201);
    EXPECT_STREQ(one.tcp_ip, "10.1.2.3");
    EXPECT_EQ(one.tcp_port, 7401);
    EXPECT_EQ(one.ans_port, 7402);
    EXPECT_STREQ(one.MQ_name, "kept");
    EXPECT_EQ(Logged("队列号[201] 接出服务器节点[1]"), 1);
}

// The form by BRANCH_CODE: only a 9-character code runs the branch form. A single-row select without
// a branch row falls back to the plain form; a cursor without branch rows answers 0 rows.
TEST_F(LinkCfg, BranchFormChoice) {
    Rows(
        "INSERT INTO M01_MQ VALUES (201, 'host link');"
        "INSERT INTO M02_ComOut VALUES (1, '010000000', '10.0.0.1', 7301);"
        "INSERT INTO M02_ComOut VALUES (2, '020000000', '10.0.0.2', 7302)");
    Link(1, "010000000", "'10.1.2.3'", "7401");
    struct Case {
        const char *code;
        int links;  // rows Get_CliCfg loads
        int outs;   // rows LoadOutDef loads
    } cases[] = {
        {nullptr, 1, 2}, {"01000000", 1, 2}, {"0100000000", 1, 2}, {"010000000", 1, 1}, {"030000000", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code != nullptr ? c.code : "unset");
        EnvVar code("BRANCH_CODE", c.code);
        auto l = std::make_unique<ClientCfgStruct>();
        ASSERT_EQ(Get_CliCfg(l.get(), 201, 1), 0);
        EXPECT_EQ(l->rownum, c.links);
        OutDefStruct all = {};
        ASSERT_EQ(LoadOutDef(&all), 0);
        EXPECT_EQ(all.rownum, c.outs);
        OutCommDef row = {};
        ASSERT_EQ(Get_OutDef(2, &row), 0);  // falls back when the branch has no row 2
        EXPECT_EQ(row.ComOut_id, 2);
        EXPECT_STREQ(row.ComOut_ip, "10.0.0.2");
        EXPECT_EQ(row.ComOut_port, 7302);
    }
}

// A table that fills up loads its capacity, answers 0 and says that rows were left.
TEST_F(LinkCfg, CapacityStopsWithAWarning) {
    Rows("INSERT INTO M01_MQ VALUES (201, 'host link')");
    for (int i = 1; i <= 11; ++i) Link(i, "010000000", "'10.1.2." + std::to_string(i) + "'", "7401");
    std::string ports;
    for (int p = 1; p <= 501; ++p)
        ports += "INSERT INTO M02_TcpSrv_PortCfg VALUES (" + std::to_string(p) +
                 ", NULL, 101, 1, 0, 0, '1', '1', 1, 0, 1, 1, 1, 1, 0, 0, 0, '0');";
    Rows(ports);
    auto l = std::make_unique<ClientCfgStruct>();
    ASSERT_EQ(Get_CliCfg(l.get(), 201, 1), 0);
    EXPECT_EQ(l->rownum, 10);
    EXPECT_STREQ(l->CliCfg[9].tcp_ip, "10.1.2.10");
    EXPECT_EQ(Logged("表[M02_TcpCli_PortCfg]游标[Get_CliCfg_01]的行数超过容量[10]"), 1);
    auto t = std::make_unique<BalPortStruct>();
    ASSERT_EQ(LoadBalPortStruct(t.get()), 0);
    EXPECT_EQ(t->rownum, 500);
    EXPECT_EQ(t->PortCfg[499].dev_port, 500);
    EXPECT_EQ(Logged("游标[LoadBalPortStruct_01]的行数超过容量[500]"), 1);
}

// The fields of port 7001's row below that the port table and the one-port select both read.
template <class Port>
void ExpectPort7001(const Port &r) {
    EXPECT_EQ(r.dev_port, 7001);
    EXPECT_EQ(r.dev_type, '1');
    EXPECT_EQ(r.Comheadtype, '2');
    EXPECT_EQ(r.Packtype, 3);
    EXPECT_EQ(r.msg_type, 4);
    EXPECT_EQ(r.msg_maxlen, 4096);
    EXPECT_EQ(r.Paranum, 5);
    EXPECT_EQ(r.Trnovtm, 60);
    EXPECT_EQ(r.back_port, 4466);
}

// The port table: cleared before the load (chnl_flag of the plain form is 0, rows past rownum are
// zero), the branch form reads chnl_flag and accepts NULLs, iTraceBgTime keeps its sign.
TEST_F(LinkCfg, PortTable) {
    Rows(
        "INSERT INTO M02_TcpSrv_PortCfg VALUES (7001, '010000000', 101, 1, 1, 9, '1', '2', 3, 4, 4096, 5, 60, "
        "70002, 1, 30, -1, 'K')");
    auto t = std::make_unique<BalPortStruct>();
    for (int flag : {0, 1}) {
        SCOPED_TRACE(flag);
        EnvVar code("BRANCH_CODE", flag ? "010000000" : nullptr);
        memset(t.get(), 0x5a, sizeof *t);
        ASSERT_EQ(LoadBalPortStruct(t.get()), 0) << Log();
        ASSERT_EQ(t->rownum, 1);
        const BalPortCfg &r = t->PortCfg[0];
        ExpectPort7001(r);
        EXPECT_EQ(r.mq_id, 101);
        EXPECT_EQ(r.HostType, 1);
        EXPECT_EQ(r.chnl_flag, flag);
        EXPECT_EQ(r.port_chnl, 9);
        EXPECT_EQ(r.iTraceFlag, 1);
        EXPECT_EQ(r.iTracebtw, 30);
        EXPECT_EQ(r.iTraceBgTime, -1);
        EXPECT_STREQ(r.commkey, "K");
        BalPortCfg zero = {};
        EXPECT_EQ(memcmp(&t->PortCfg[1], &zero, sizeof zero), 0);
    }
    EXPECT_EQ(Logged("get i = [1]"), 1);

    TcpSrvPortCfg one = {};
    ASSERT_EQ(Get_TcpSrv_PortCfg(7001, &one), 0);
    {
        SCOPED_TRACE("one port");
        ExpectPort7001(one);
    }
    EXPECT_EQ(one.mq_id, 0);  // not fetched
    EXPECT_EQ(Get_TcpSrv_PortCfg(7002, &one), -1);
    EXPECT_EQ(Logged("查询m02_tcpsrv_portcfg失败,SQLCODE=[100]"), 1);

    // The NULL of a branch row reads as 0 or "", whatever the row before held.
    Rows("INSERT INTO M02_TcpSrv_PortCfg (DEV_PORT, BRANCH_CODE) VALUES (7003, '010000000')");
    EnvVar code("BRANCH_CODE", "010000000");
    ASSERT_EQ(LoadBalPortStruct(t.get()), 0);
    ASSERT_EQ(t->rownum, 2);
    EXPECT_EQ(t->PortCfg[1].dev_port, 7003);
    EXPECT_EQ(t->PortCfg[1].mq_id, 0);
    EXPECT_EQ(t->PortCfg[1].dev_type, '\0');
    EXPECT_EQ(t->PortCfg[1].iTraceBgTime, 0);
    EXPECT_STREQ(t->PortCfg[1].commkey, "");
    // The plain form takes no NULL: the fetch fails and names its cursor.
    EXPECT_EQ(LoadBalPortStruct_01(t.get()), -1);
    EXPECT_EQ(Logged("查询m02_tcpsrv_portcfg,FETCH游标出错SQLCODE=[-305]"), 1);
    EXPECT_EQ(Logged("游标[LoadBalPortStruct_01]FETCH失败,第[1]行"), 1);
}

// Front nodes, monitor ports, application nodes and log levels, with the NULL rows the Parts accept.
TEST_F(LinkCfg, FrontNodeRows) {
    Rows(
        "INSERT INTO M02_ComBalance VALUES (1, '010000000', ' 10.0.0.1 ', 7101);"
        "INSERT INTO M02_ComBalance VALUES (2, '010000000', NULL, NULL);"
        "INSERT INTO M02_ComBalance VALUES (3, '010000000', '10.0.0.3', 65537);"
        "INSERT INTO M02_MonComm_Port VALUES (7500, '3', '9', 1, 2, 512, 3, 30, 7501);"
        "INSERT INTO M02_AP_InFo VALUES (4, '010000000', 70001, 2, 7202, 3, 102, 50, 12.5);"
        "INSERT INTO M02_AP_InFo VALUES (5, '010000000', NULL, NULL, 7302, NULL, 105, NULL, NULL);"
        "INSERT INTO M02_Debug_Config VALUES ('10.0.0.255', 1, 1);"
        "INSERT INTO M02_Debug_Config VALUES ('10.0.1.7', 3, 0)");
    BalDefStruct bals;
    memset(&bals, 0x5a, sizeof bals);
    ASSERT_EQ(LoadBalDef(&bals), 0) << Log();
    ASSERT_EQ(bals.rownum, 3);
    struct Bal {
        int id;
        const char *ip;
        int port;
    } want[] = {{1, "10.0.0.1", 7101}, {2, "", 0}, {3, "10.0.0.3", 1}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(bals.BalDef[i].ComBal_id, want[i].id);
        EXPECT_STREQ(bals.BalDef[i].ComBal_ip, want[i].ip);
        EXPECT_EQ(bals.BalDef[i].ComBal_port, want[i].port);
    }
    uint16_t port = 0;
    ASSERT_EQ(Get_ComBal_Port(1, &port), 0);
    EXPECT_EQ(port, 7101);
    EXPECT_EQ(Get_ComBal_Port(9, &port), -1);
    EXPECT_EQ(Logged("查询M02_COMBALANCE出错.SQLCODE=[100]"), 1);
    EXPECT_EQ(Get_ComBal_Port(2, &port), -1);  // a NULL is no row here
    EXPECT_EQ(Logged("查询M02_COMBALANCE出错.SQLCODE=[-305]"), 1);

    MonPortCfg mon = {};
    ASSERT_EQ(Get_Mon_PortCfg(7500, &mon), 0);
    MonPortCfg mon_want = {7500, '3', '9', 1, 2, 512, 3, 30, 7501};
    EXPECT_EQ(memcmp(&mon, &mon_want, sizeof mon), 0);

    APCtrl ap;
    memset(&ap, 0x5a, sizeof ap);
    ap.ap_status = 7;
    ap.pend_num = 9;
    ASSERT_EQ(GetAPInfo(&ap, 4), 0);
    EXPECT_EQ(ap.ap_no, 4);
    EXPECT_EQ(ap.ap_InPort, 4465);
    EXPECT_EQ(ap.ap_InParNum, 2);
    EXPECT_EQ(ap.ap_OutPort, 7202);
    EXPECT_EQ(ap.ap_OutParNum, 3);
    EXPECT_EQ(ap.ap_mq, 102);
    EXPECT_EQ(ap.ap_MaxTrn, 50);
    EXPECT_FLOAT_EQ(ap.ap_value, 12.5f);
    EXPECT_EQ(ap.ap_status, 0);
    EXPECT_EQ(ap.pend_num, 9);  // not the loader's
    ASSERT_EQ(GetAPInfo(&ap, 5), 0);
    EXPECT_EQ(ap.ap_no, 5);
    EXPECT_EQ(ap.ap_InPort, 0);
    EXPECT_EQ(ap.ap_InParNum, 0);
    EXPECT_EQ(ap.ap_OutPort, 7302);
    EXPECT_EQ(ap.ap_OutParNum, 0);
    EXPECT_EQ(ap.ap_mq, 105);
    EXPECT_EQ(ap.ap_MaxTrn, 0);
    EXPECT_EQ(ap.ap_value, 0.0f);

    auto dbg = std::make_unique<DbgStruct>();
    ASSERT_EQ(LoadDbgCfg(dbg.get()), 0);
    ASSERT_EQ(dbg->rownum, 2);
    EXPECT_STREQ(dbg->dbgcfg[0].DbgIP, "10.0.0.255");
    EXPECT_EQ(dbg->dbgcfg[0].DbgLevel, 1);
    EXPECT_EQ(dbg->dbgcfg[0].DbgSep, 1);
    EXPECT_STREQ(dbg->dbgcfg[1].DbgIP, "10.0.1.7");
    EXPECT_EQ(dbg->dbgcfg[1].DbgLevel, 3);
    EXPECT_EQ(dbg->dbgcfg[1].DbgSep, 0);
    Rows("DELETE FROM M02_Debug_Config");
    ASSERT_EQ(LoadDbgCfg(dbg.get()), 0);
    EXPECT_EQ(dbg->rownum, 0);
}

// Texts longer than their field, values of the wrong type and a missing database: each a failure with
// its line, never a cut value.
TEST_F(LinkCfg, Refusals) {
    Rows(
        "INSERT INTO M02_ComOut VALUES (1, '010000000', '1234567890.123456789', 7301);"
        "INSERT INTO M02_ComBalance VALUES (1, '010000000', '10.0.0.1', 7101);"
        "INSERT INTO M02_ComBalance VALUES (2, '010000000', '10.0.0.2', 'x');"
        "INSERT INTO M02_Debug_Config VALUES ('10.0.0.1', 1, 'x')");
    OutCommDef row = {};
    EXPECT_EQ(Get_OutDef(1, &row), -1);
    EXPECT_EQ(Logged("表[M02_ComOut]列[COMOUT_IP]的值长度[20]超过字段容量[19],拒绝装入"), 1);
    EXPECT_STREQ(row.ComOut_ip, "");
    BalDefStruct bals = {};
    EXPECT_EQ(LoadBalDef(&bals), -1);
    EXPECT_EQ(Logged("查询M02_ComBalance.FETCH游标出错.SQLCODE=[-303]\n"), 1);
    EXPECT_EQ(Logged("游标[LoadBalDef_01]FETCH失败,第[1]行"), 1);
    EXPECT_EQ(bals.rownum, 0);  // not set after a failed fetch
    auto dbg = std::make_unique<DbgStruct>();
    EXPECT_EQ(LoadDbgCfg(dbg.get()), -1);
    EXPECT_EQ(Logged("游标[dbg_cur]FETCH失败"), 1);

    // No database: every loader fails after one line, the public names included (one connection).
    EnvVar missing("BASESERV", "nodb");
    EnvVar code("BRANCH_CODE", "010000000");
    auto l = std::make_unique<ClientCfgStruct>();
    auto t = std::make_unique<BalPortStruct>();
    OutDefStruct outs = {};
    APCtrl ap = {};
    MonPortCfg mon = {};
    uint16_t port = 0;
    const std::vector<std::function<int()>> loaders = {
        [&] { return Get_CliCfg(l.get(), 201, 1); },
        [&] { return Get_CliCfg_01(l.get(), 201, 1); },
        [&] { return Get_CliCfg_02(l.get(), 201, 1); },
        [&] { return Get_CliCfg_00(&l->CliCfg[0], 201, 1); },
        [&] { return Get_OutDef(1, &row); },
        [&] { return Get_OutDef_01(1, &row); },
        [&] { return Get_OutDef_02(1, &row); },
        [&] { return LoadOutDef(&outs); },
        [&] { return LoadOutDef_01(&outs); },
        [&] { return LoadOutDef_02(&outs); },
        [&] { return LoadBalPortStruct(t.get()); },
        [&] { return LoadBalPortStruct_01(t.get()); },
        [&] { return LoadBalPortStruct_02(t.get()); },
        [&] { return Get_TcpSrv_PortCfg(1, &t->PortCfg[0]); },
        [&] { return Get_TcpSrv_PortCfg_01(1, &t->PortCfg[0]); },
        [&] { return Get_TcpSrv_PortCfg_02(1, &t->PortCfg[0]); },
        [&] { return Get_Mon_PortCfg(1, &mon); },
        [&] { return Get_ComBal_Port(1, &port); },
        [&] { return Get_ComBal_Port_01(1, &port); },
        [&] { return Get_ComBal_Port_02(1, &port); },
        [&] { return LoadBalDef(&bals); },
        [&] { return LoadBalDef_01(&bals); },
        [&] { return LoadBalDef_02(&bals); },
        [&] { return GetAPInfo(&ap, 1); },
        [&] { return GetAPInfo_01(&ap, 1); },
        [&] { return GetAPInfo_02(&ap, 1); },
        [&] { return LoadDbgCfg(dbg.get()); },
    };
    const std::string opened = "ZEVDbopen打开数据库错误:[";
    for (std::size_t i = 0; i < loaders.size(); ++i) {
        SCOPED_TRACE(i);
        int before = Logged(opened), lines = zevtest::Count(Log(), "\n");
        EXPECT_EQ(loaders[i](), -1);
        EXPECT_EQ(Logged(opened), before + 1);
        EXPECT_EQ(zevtest::Count(Log(), "\n"), lines + (i == 3 ? 2 : 1));  // Get_CliCfg_00 names its keys first
    }
}

// The sample configuration of docs/configuration.md loads into a database made by DbCreate.
TEST_F(LinkCfg, SampleConfiguration) {
    Rows(zevtest::ReadFile(LINKCFG_SAMPLE));
    auto l = std::make_unique<ClientCfgStruct>();
    ASSERT_EQ(Get_CliCfg(l.get(), 201, 1), 0) << Log();
    ASSERT_EQ(l->rownum, 1);
    EXPECT_STREQ(l->CliCfg[0].tcp_ip, "127.0.0.1");
    EXPECT_EQ(l->CliCfg[0].tcp_port, 7401);
    EXPECT_EQ(l->CliCfg[0].ans_port, 7402);
    OutCommDef out = {};
    ASSERT_EQ(Get_OutDef(1, &out), 0);
    EXPECT_STREQ(out.ComOut_ip, "127.0.0.1");
    EXPECT_EQ(out.ComOut_port, 7301);
    uint16_t port = 0;
    ASSERT_EQ(Get_ComBal_Port(1, &port), 0);
    EXPECT_EQ(port, 7101);
    auto t = std::make_unique<BalPortStruct>();
    ASSERT_EQ(LoadBalPortStruct(t.get()), 0);
    ASSERT_EQ(t->rownum, 1);
    EXPECT_EQ(t->PortCfg[0].dev_port, 7001);
    EXPECT_EQ(t->PortCfg[0].back_port, 7002);
    EXPECT_EQ(t->PortCfg[0].mq_id, 101);
    APCtrl ap = {};
    ASSERT_EQ(GetAPInfo(&ap, 1), 0);
    EXPECT_EQ(ap.ap_InPort, 7201);
    EXPECT_EQ(ap.ap_OutPort, 7202);
    EXPECT_EQ(ap.ap_mq, 102);
    auto dbg = std::make_unique<DbgStruct>();
    ASSERT_EQ(LoadDbgCfg(dbg.get()), 0);
    EXPECT_EQ(dbg->rownum, 1);
}

}  // namespace
