// NodeWatch: the monitor of an application node, the only reader of the monitor mailbox 16. It stores
// module timing traces (class 94) and the system and mailbox-queue reports (class 95) in the platform
// database, one unit of work per record, and obeys the platform commands (class 50). It runs through
// the daemon skeleton (engineloop.h), in the foreground; this file describes it.
#include "engineloop.h"

#include "cxx/zevdb.hpp"
#include "dbaccess.h"
#include "globle_zev30.h"
#include "kol.h"
#include "kolpack.h"
#include "kolsys.h"
#include "wyn.h"
#include "zev30.h"
#include "zevplat.h"
#include "zevsys.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

namespace {

using engineloop::Err;
using engineloop::Say;

constexpr int kBufLen = 32767;
constexpr short kWorkLogMq = 11;

// The database layer's outage lines (a connection lost, open again) go to the debug file.
void DbOutage(const char *line) { KOL_DEBUGERR("%s", line); }

MSGHEAD *Head() { return reinterpret_cast<MSGHEAD *>(pgCommArea); }

// A tagged field of the body, cut to width characters; "" when missing.
std::string Field(const char *name, int width) {
    std::string v(static_cast<size_t>(width) + 1, '\0');
    FmlGetN(name, v.data(), width + 1, pgCommArea);
    v.resize(strlen(v.c_str()));
    return v;
}
long Number(const char *name) { return strtol(Field(name, 32).c_str(), nullptr, 10); }
double Real(const char *name) { return static_cast<float>(strtod(Field(name, 64).c_str(), nullptr)); }

// A head text field of up to width characters (it need not be terminated).
std::string Text(const char *field, size_t width) { return std::string(field, strnlen(field, width)); }

void StoreFailed(int code) { kolDebugerr("NodeWatch：保存到数据库失败 SQLCODE[%d]\n", code); }

int InsertModeTime(char *buf) {
    const MSGHEAD *h = reinterpret_cast<const MSGHEAD *>(buf);
    if (h->iSrcMQ == kWorkLogMq) return 0;
    time_t t = static_cast<time_t>(h->iInModuleTime);
    struct tm tmv {};
    localtime_r(&t, &tmv);
    char when[32];
    snprintf(when, sizeof when, "%04d%02d%02d%02d%02d%02d", tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday,
             tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
    zevdb::Connection &db = zevdb::ProcessConnection();
    zevdb::Stmt st;
    db.Begin();
    int rc = db.Prepare(st, "INSERT INTO M09_Module_Time (AP_NODE, BUSI_NUM, TRNCODE, TRNID, EXT_CODE, IN_TIME, IN_USEC, "
                            "COST_USEC, SRC_MQ, DEST_MQ) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    if (rc == 0) rc = st.Bind(1, static_cast<int>(h->AP_node));
    if (rc == 0) rc = st.Bind(2, Text(h->BusiNum, 6));
    if (rc == 0) rc = st.Bind(3, Text(h->aTrncode, 10));
    if (rc == 0) rc = st.Bind(4, static_cast<int>(h->lTrnid));
    if (rc == 0) rc = st.Bind(5, Text(h->aExtCode, 10));
    if (rc == 0) rc = st.Bind(6, std::string(when, 14));
    if (rc == 0) rc = st.Bind(7, static_cast<int>(h->iInModulemmTime));
    if (rc == 0) rc = st.Bind(8, static_cast<int>(h->iCostTime));
    if (rc == 0) rc = st.Bind(9, static_cast<int>(h->iSrcMQ));
    if (rc == 0) rc = st.Bind(10, static_cast<int>(h->iDestMQ));
    if (rc == 0) rc = st.Exec();
    if (rc == 0) rc = db.Commit();
    if (rc == 0) return 0;
    StoreFailed(rc);
    db.Rollback();
    return -1;
}

// The report's row is updated, or made when there is none, in one unit of work. A row another
// node made meanwhile (its insert answers -803 once that node's unit of work ends) is updated.
int InsertSystemReport(char *) {
    std::string ip = Field("ip", 32), small = Field("small_cat_id", 255), when = Field("rec_time", 14),
                value2 = Field("value2", 255);
    int big = static_cast<int>(Number("big_cat_id"));
    double value1 = Real("value1");
    zevdb::Connection &db = zevdb::ProcessConnection();
    zevdb::Stmt up, ins;
    db.Begin();
    int rc = db.Prepare(up, "UPDATE M09_System_Report SET REC_TIME = ?, VALUE1 = ?, VALUE2 = ? "
                            "WHERE IP = ? AND BIG_CAT_ID = ? AND SMALL_CAT_ID = ?");
    if (rc == 0) rc = up.Bind(1, when);
    if (rc == 0) rc = up.Bind(2, value1);
    if (rc == 0) rc = up.Bind(3, value2);
    if (rc == 0) rc = up.Bind(4, ip);
    if (rc == 0) rc = up.Bind(5, big);
    if (rc == 0) rc = up.Bind(6, small);
    if (rc == 0) rc = up.Exec();
    if (rc == zevdb::kNotFound) {
        rc = db.Prepare(ins, "INSERT INTO M09_System_Report (IP, BIG_CAT_ID, SMALL_CAT_ID, REC_TIME, VALUE1, VALUE2) "
                             "VALUES (?, ?, ?, ?, ?, ?)");
        if (rc == 0) rc = ins.Bind(1, ip);
        if (rc == 0) rc = ins.Bind(2, big);
        if (rc == 0) rc = ins.Bind(3, small);
        if (rc == 0) rc = ins.Bind(4, when);
        if (rc == 0) rc = ins.Bind(5, value1);
        if (rc == 0) rc = ins.Bind(6, value2);
        if (rc == 0) rc = ins.Exec();
        if (rc == zevdb::kDuplicateKey) rc = up.Exec();
    }
    if (rc == 0) rc = db.Commit();
    if (rc == 0) return 0;
    db.Rollback();
    StoreFailed(rc);
    return -1;
}

int InsertWynMqReport(char *buf) {
    const MSGHEAD *h = reinterpret_cast<const MSGHEAD *>(buf);
    zevdb::Connection &db = zevdb::ProcessConnection();
    zevdb::Stmt st;
    db.Begin();
    int rc = db.Prepare(st, "INSERT INTO M09_Mq_Report (BRANCH_CODE, AP_NODE, MQ_ID, REPORT_DATETIME, REPORT_DURATION, "
                            "TRANS_PEND, TRANS_RECV, TRANS_SENT) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    if (rc == 0) rc = st.Bind(1, Field("branch_code", 9));
    if (rc == 0) rc = st.Bind(2, static_cast<int>(h->AP_node));
    if (rc == 0) rc = st.Bind(3, static_cast<int>(static_cast<short>(Number("mq_id"))));
    if (rc == 0) rc = st.Bind(4, Field("report_datetime", 14));
    if (rc == 0) rc = st.Bind(5, static_cast<int>(Number("report_duration")));
    if (rc == 0) rc = st.Bind(6, static_cast<int>(Number("trans_pend")));
    if (rc == 0) rc = st.Bind(7, static_cast<int>(Number("trans_recv")));
    if (rc == 0) rc = st.Bind(8, static_cast<int>(Number("trans_sent")));
    if (rc == 0) rc = st.Exec();
    if (rc == 0) rc = db.Commit();
    if (rc == 0) return 0;
    kolDebugerr("%s:%d:%s() SQLCODE[%d]\n", "NodeWatch", __LINE__, "InsertWynMqReport", rc);
    db.Rollback();
    return -1;
}

[[maybe_unused]] int InsertHealthReport(char *buf) {
    const MSGHEAD *h = reinterpret_cast<const MSGHEAD *>(buf);
    static const char *const kReals[] = {"sys_cpu",     "sys_mem",    "sys_disk",   "brelhsys_fs", "brelhdbs_fs",
                                         "ulvozev_fs", "ulvodbs_fs", "ulvolog_fs", "sys_dbspace"};
    zevdb::Connection &db = zevdb::ProcessConnection();
    zevdb::Stmt st;
    db.Begin();
    int rc = db.Prepare(st, "INSERT INTO M09_Health_Report (AP_NODE, REPORT_SEQ, SYS_CPU, SYS_MEM, SYS_DISK, BRELHSYS_FS, "
                            "BRELHDBS_FS, ULVOZEV_FS, ULVODBS_FS, ULVOLOG_FS, SYS_DBSPACE, SYS_MEMO, REPORT_TIME) "
                            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    if (rc == 0) rc = st.Bind(1, static_cast<int>(h->AP_node));
    if (rc == 0) rc = st.Bind(2, 0);
    for (int i = 0; rc == 0 && i < 9; i++) rc = st.Bind(3 + i, Real(kReals[i]));
    if (rc == 0) rc = st.Bind(12, Field("sys_memo", 255));
    if (rc == 0) rc = st.Bind(13, Field("report_time", 14));
    if (rc == 0) rc = st.Exec();
    if (rc == 0) rc = db.Commit();
    if (rc == 0) return 0;
    StoreFailed(rc);
    db.Rollback();
    return -1;
}

void LogProcess() {
    kolDebug("410006 proc_id = %s", Field("proc_id", 11).c_str());
    kolDebug("410006 proc_prid = %s", Field("proc_prid", 11).c_str());
}

[[noreturn]] void CloseAndQuit() {
    ZEVDbclose();
    ZEVQuit(0);
}

void Trace() {
    if (Head()->iTraceFlag == 1) InsertModeTime(pgCommArea);
    else kolDebug("不能识别的报文");
}

void Report() {
    const MSGHEAD *h = Head();
    if (h->lCode == 90001) InsertSystemReport(pgCommArea);
    else if (h->lCode == 90003) InsertWynMqReport(pgCommArea);
    else kolDebug("不能识别的命令！lCode[%ld]\n", static_cast<long>(h->lCode));
}

// Every message with a whole head is taken: a trace is the head of a message alone, whose iBodylen
// still gives the body the message had, so a body is not checked; a NUL stands behind it when it
// fits. The message counts as handled at once: a record that cannot be stored is lost, as a failed
// store loses it, and never comes again.
engineloop::Taken Accept(char *buf, int len) {
    Wyn_Ack();
    if (len < iMSGHEADLEN) return engineloop::kDrop;
    const MSGHEAD *h = reinterpret_cast<const MSGHEAD *>(buf);
    if (h->iBodylen >= 0 && iMSGHEADLEN + h->iBodylen < kBufLen) buf[iMSGHEADLEN + h->iBodylen] = '\0';
    return engineloop::kTake;
}

engineloop::Program Describe() {
    engineloop::Program p;
    p.usage = {"Usage:NodeWatch  -d<调试文件名> -l <日志级别0/1/2 > -h<help>\n", 255};
    p.debug_name = "NodeWatch.debug";
    p.signals = {{SIGTERM, zevdaemon::On::Stop},
                 {SIGCHLD, zevdaemon::On::Ignore},
                 {SIGINT, zevdaemon::On::Ignore},
                 {SIGQUIT, zevdaemon::On::Ignore},
                 {SIGHUP, zevdaemon::On::Ignore}};
    p.mailbox = iMBMONSYS;
    p.database = {ZEVDbopen, ZEVDbclose, [] { return zevdb::ProcessConnection().LastError(); }};
    p.accept = Accept;
    p.commands = {{CMD_EXIT, CloseAndQuit}, {410005, [] {}}, {410006, LogProcess}};
    p.handlers = {{94, Trace}, {95, Report}};  // every other class is skipped without a line
    p.dump = engineloop::Dump::None;
    p.stop_code = 0;
    p.mailbox_code = 1;
    engineloop::Texts &t = p.text;
    t.mailbox_failed = Err("ZEVMBattach():attach iMBMONSYS mailbox [{rc}]");
    t.database_failed = Err("busi open database error,sqlcode=[{rc}]\n");
    t.read_failed = Err("main():从邮箱中读消息出错!code = [{rc}]\n");
    t.dumped[0] = Say("NodeWatch ZEVMBread():收到信箱[{src}]发来的报文");
    t.alive = Say("main():测试系统是否活跃状态!\n");
    t.unknown_command = Say("不能识别的lcode命令！lCode[{code}]\n");
    t.stop_signal = Err("收到信号[{sig}] [NodeWatch:{line}]");
    return p;
}

engineloop::Program g_program = Describe();

}  // namespace

// A process of the node in the foreground (no daemon, no pid file), with no plug-in and no use of
// the platform segment: the skeleton's options and read loop alone.
int main(int argc, char **argv) {
    ZEVDbSetReporter(DbOutage);
    ZevNoCoreFiles();
    engineloop::Parse(g_program, argc, argv);
    engineloop::Serve(g_program);
}
