// OutLinkClient start-up: the link rows of one outbound mailbox, a reply listener per asynchronous
// row, paranum workers per row, each a forked process; the starting process then exits with the
// number of rows.
#include "olc.h"

#include "globle_zev30.h"
#include "kolsys.h"
#include "linkcfg.h"
#include "mbox.h"
#include "outlink.h"
#include "zevplat.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

extern "C" {
char *ptrAsCommStart = nullptr;
int pgAsCommSemid = -1;
}

namespace {

char p_name[33];
char srv_apno[10];

int g_mailbox = 0, g_port = -1;  // -m, -p
char g_address[21] = "";          // -a
zevdaemon::Daemon g_daemon;

// Copies an option value into a field, refusing one that does not fit rather than cutting it.
bool Take(char *field, size_t room, const char *value) {
    if (strlen(value) >= room) return false;
    snprintf(field, room, "%s", value);
    return true;
}

bool Option(int letter, const char *value) {
    switch (letter) {
        case 'd': {  // its first word names the debug file
            char word[256] = "";
            if (sscanf(value, "%255s", word) != 1) return false;
            g_daemon.debug_name = word;
            return true;
        }
        case 'm': g_mailbox = atoi(value); return true;
        case 'a': return Take(g_address, sizeof g_address, value);
        case 'p': g_port = atoi(value); return true;
        default: return false;
    }
}

bool Complete() { return Take(p_name, sizeof p_name, zevdaemon::NameOption()); }

// The daemon half (zevdaemon.h): a starter in the foreground, its debug file named after the mailbox.
void Describe() {
    zevdaemon::Daemon &d = g_daemon;
    d.common = "l:n:h";
    d.options = "d:m:a:p:";
    d.option = Option;
    d.usage = {"Usage:程序名称  -d <debug文件> -m <队列号> -h<help>\n", 255};
    d.incomplete = d.usage;
    d.signals = olc::kSignals;
}

int Worker(const ClientCfgDef &row) {
    switch (row.commtype[0]) {
        case '1': return olc::ProcessMessage_SS(row);
        case '2': return olc::ProcessMessage_SL(row);
        case '3': return olc::ProcessMessage_AS(row);
        case '4': return olc::ProcessMessage_AL(row);
        case '5': return olc::ProcessMessage_ADL(row);
        case 'T':
            if (olc::kBuild.tux != nullptr) return olc::kBuild.tux(row);
            return olc::ProcessMessage(row);
        default: return olc::ProcessMessage(row);
    }
}

[[noreturn]] void ForkFailed() {
    int e = errno;
    KOL_DEBUGERR("OutLinkClient Fork(): error=[%d][%s]", e, strerror(e));
    exit(255);  // a start that stopped half-way is a failure, whatever ran before it
}

}  // namespace

int main(int argc, char **argv) {
    Describe();
    zevdaemon::Parse(g_daemon, argc, argv, Complete);
    const int mailbox = g_mailbox, port = g_port;
    const char *address = g_address;
    // A core file would hold the link's keys and card data: none, unless the node allows them.
    ZevNoCoreFiles();
    pgPubDsc = nullptr;
    const char *apno = getenv("AP_NODE_ID");
    snprintf(srv_apno, sizeof srv_apno, "%s", apno != nullptr ? apno : "");
    const char *outid = getenv("ZEV_COMOUT_ID");
    int comout_id = outid != nullptr ? atoi(outid) : 0;
    std::string suffix = "_" + std::to_string(mailbox);
    if (zevdaemon::DebugBase().size() + suffix.size() >= sizeof sgDebugFile) zevdaemon::Refuse(g_daemon.usage);
    zevdaemon::DebugSuffix(suffix.c_str());

    olc::SetLinkDump((short)mailbox);
    static ClientCfgStruct rows;
    if (Get_CliCfg(&rows, (int16_t)mailbox, (int16_t)comout_id) == -1) {
        kolDebugerr("进程[%s]获取接出通讯信息(Get_CliCfg)失败[%s:%d]", p_name, ZEV_FILE, __LINE__);
        return 1;
    }
    KOL_DEBUG("进程[%s]获取获取接出通讯信息[%d]条,准备启动侦听进程", p_name, rows.rownum);
    if (rows.rownum < 1) {
        const char *branch = getenv("BRANCH_CODE");
        KOL_DEBUGERR("请检查数据库中M02_TcpCli_PortCfg表是否存在[%s]分行信息", branch != nullptr ? branch : "");
        return 1;
    }
    for (int i = 0; i < rows.rownum; i++) {
        ClientCfgDef row = rows.CliCfg[i];
        if (port >= 0) row.tcp_port = (uint16_t)port;
        if (address[0] != '\0') snprintf(row.tcp_ip, sizeof row.tcp_ip, "%s", address);
        char kind = row.commtype[0];
        kolDebug("进程[%s]正在初始化[%s]接出渠道[%d]队列,通讯类型[%c]", p_name, row.MQ_name, row.MQ_id, kind);
        if (kind == '3' || kind == '4' || kind == 'F') {
            kolDebug("[%s]接出渠道[%d]队列正在初始化异步报文共享内存", row.MQ_name, row.MQ_id);
            if (Get_OutComm() != 0 && Init_OutComm() != 0) {
                KOL_DEBUGERR("[%s]接出渠道[%d]队列初始化异步报文头共享内存出错", row.MQ_name, row.MQ_id);
                return 255;
            }
            pid_t pid = fork();
            if (pid < 0) ForkFailed();
            if (pid == 0) {
                olc::InstallChildSignals();
                if (kind == '4') Tcp_Cli_Srv_AL(row);
                if (kind == 'F') Tcp_Cli_Srv_F(row);
                Tcp_Cli_Srv_AS(row);
            }
            if (!olc::Pause(5)) olc::StopNow();
        }
        for (int n = 0; n < row.paranum; n++) {
            pid_t pid = fork();
            if (pid < 0) ForkFailed();
            if (pid == 0) {
                Worker(row);
                exit(1);
            }
        }
    }
    return rows.rownum;
}
