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
#include <libgen.h>
#include <string>
#include <unistd.h>

extern "C" {
char *ptrAsCommStart = nullptr;
int pgAsCommSemid = -1;
}

namespace {

char p_name[33];
char srv_apno[10];

[[noreturn]] void Usage() {
    fprintf(stderr, "Usage:程序名称  -d <debug文件> -m <队列号> -h<help>\n");
    exit(255);
}

// Copies an option value into a field, refusing one that does not fit rather than cutting it.
void Take(char *field, size_t room, const char *value) {
    if (strlen(value) >= room) Usage();
    snprintf(field, room, "%s", value);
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
    kolDebugerr("OutLinkClient Fork(): error=[%d][%s] [%s:%d]", e, strerror(e), ZEV_FILE, __LINE__);
    exit(255);  // a start that stopped half-way is a failure, whatever ran before it
}

}  // namespace

int main(int argc, char **argv) {
    char base[256];
    snprintf(base, sizeof base, "%s", argv[0]);
    snprintf(sgDebugFile, sizeof sgDebugFile, "%s.%s", basename(base), "debug");
    int mailbox = 0, level = 0;
    char address[21] = "";
    int port = -1;
    opterr = 0;
    for (int opt; (opt = getopt(argc, argv, "d:l:m:n:a:p:h")) != -1;) {
        switch (opt) {
            case 'd': {
                char word[256] = "";
                if (sscanf(optarg, "%255s", word) != 1) Usage();
                snprintf(sgDebugFile, sizeof sgDebugFile, "%s", word);
                break;
            }
            case 'l': level = atoi(optarg); break;
            case 'm': mailbox = atoi(optarg); break;
            case 'n': Take(p_name, sizeof p_name, optarg); break;
            case 'a': Take(address, sizeof address, optarg); break;
            case 'p': port = atoi(optarg); break;
            default: Usage();
        }
    }
    // A core file would hold the link's keys and card data: none, unless the node allows them.
    ZevNoCoreFiles();
    olc::InstallStartSignals();
    pgPubDsc = nullptr;
    const char *apno = getenv("AP_NODE_ID");
    snprintf(srv_apno, sizeof srv_apno, "%s", apno != nullptr ? apno : "");
    igLogLevel = igLogLevel_src = (short)level;
    const char *outid = getenv("ZEV_COMOUT_ID");
    int comout_id = outid != nullptr ? atoi(outid) : 0;
    std::string named = std::string(sgDebugFile) + "_" + std::to_string(mailbox);
    if (named.size() >= sizeof sgDebugFile) Usage();
    snprintf(sgDebugFile, sizeof sgDebugFile, "%s", named.c_str());
    snprintf(sgDebugFile_src, sizeof sgDebugFile_src, "%s", named.c_str());

    olc::SetLinkDump((short)mailbox);
    static ClientCfgStruct rows;
    if (Get_CliCfg(&rows, (int16_t)mailbox, (int16_t)comout_id) == -1) {
        kolDebugerr("进程[%s]获取接出通讯信息(Get_CliCfg)失败[%s:%d]", p_name, ZEV_FILE, __LINE__);
        return 1;
    }
    kolDebug("进程[%s]获取获取接出通讯信息[%d]条,准备启动侦听进程 [%s:%d]", p_name, rows.rownum, ZEV_FILE, __LINE__);
    if (rows.rownum < 1) {
        const char *branch = getenv("BRANCH_CODE");
        kolDebugerr("请检查数据库中M02_TcpCli_PortCfg表是否存在[%s]分行信息 [%s:%d]", branch != nullptr ? branch : "", ZEV_FILE,
                    __LINE__);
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
                kolDebugerr("[%s]接出渠道[%d]队列初始化异步报文头共享内存出错 [%s:%d]", row.MQ_name, row.MQ_id, ZEV_FILE, __LINE__);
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
