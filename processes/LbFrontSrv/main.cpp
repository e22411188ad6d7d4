// LbFrontSrv: serves the devices of one front port. It attaches to the front node's shared state that
// LbIngress made, finds the row of its port, starts the answer clients an asynchronous port needs and
// one server process of the port's kind, and ends; the started processes run on their own.
#include "zevdaemon.h"

#include "frontsrv.h"
#include "globle_zev30.h"
#include "kol.h"
#include "kolsys.h"
#include "lbserver.h"
#include "wyn.h"
#include "zev30.h"
#include "zevipc.h"
#include "zevplat.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

char p_name[33] = "";

namespace {

BalPortCfg *ptrBalPortCur = nullptr;

int g_port = 0;  // -p

// Ends the answer clients started so far (SIGTERM: they end at once) and waits until each has.
void StopClients(const std::vector<pid_t> &clients) {
    for (pid_t p : clients) kill(p, SIGTERM);
    for (pid_t p : clients) waitpid(p, nullptr, 0);  // SIGCHLD is ignored: returns once it has ended
    KOL_DEBUGERR("已启动的应答客户端[%zu]个已终止", clients.size());
}

bool PortOption(int, const char *value) {
    g_port = atoi(value);
    return true;
}

using zevdaemon::On;

// The daemon half (zevdaemon.h): no pid file (the program ends once its processes run). SIGTERM ends
// a front process at once with exit code 1 (Bal_Front_Stop, installed right after the rules, which let
// it in): it detaches first (logging is not safe inside a handler), unless it holds an answer of its
// port mailbox, which it then leaves to the mailbox layer to put back, as a process that dies does.
zevdaemon::Daemon g_daemon{
    .options = "p:",
    .option = PortOption,
    .usage = {"Usage:程序名称  -d <debug文件>  -p <端口号> -n <进程名称> -l <日志级别> -h<help>\n", -1},
    .signals = {{SIGQUIT, On::Ignore}, {SIGTSTP, On::Ignore}, {SIGHUP, On::Ignore}, {SIGCHLD, On::Ignore},
                {SIGTERM, On::Default}},
    .pid_file = false,
    .daemon_failed = zevdaemon::Err("daemon_init失败[{errno}:{error}] {at}")};

// The server of the port's kind; returns when it ends or when the kind is unknown.
void RunServer(BalPortCfg *port) {
    switch (port->dev_type) {
        case '1': Bal_Tcp_Srv_SS(port); break;
        case '2': Bal_Tcp_Srv_SL(port); break;
        case '3': Tcp_Srv_AS(port); break;
        case '4': Tcp_Srv_AL(port); break;
        case '5': Tcp_Srv_AL_ReadWare(port); break;
        default:
            KOL_DEBUGERR("%s", "ERROR 没有找到对应的通讯类型,请检查端口配置表!");
            break;
    }
}

}  // namespace

int main(int argc, char **argv) {
    zevdaemon::Parse(g_daemon, argc, argv);
    Signal(SIGTERM, Bal_Front_Stop);
    snprintf(p_name, sizeof p_name, "%s", zevdaemon::NameOption());
    int port = g_port;
    zevdaemon::Start(g_daemon);

    KOL_DEBUG("%s", "开始获取取得共享内存Get_BalComm");
    // The front node's shared state is LbIngress's to make: a port started before it cannot start,
    // and its line (the one its starter shows) says what to do.
    char why[256];
    key_t key = ZevIpcKey(ZEV_IPC_BAL_COMM, why, sizeof why);
    if (key != -1 && shmget(key, 0, 0) < 0 && errno == ENOENT) {
        KOL_DEBUGERR("获得BAL对应共享内存出错[%s]: the front node's shared state is missing; start LbIngress first",
                     strerror(errno));
        return -1;
    }
    if (Get_BalComm() != 0) {
        KOL_DEBUGERR("%s", "获得BAL对应共享内存出错");
        return -1;
    }
    KOL_DEBUG("%s", "开始获取端口配置信息Get_BalPortCfg");
    if (port <= 0 || port > 65535 || Get_BalPortCfg(&ptrBalPortCur, static_cast<uint16_t>(port)) != 0) {
        KOL_DEBUGERR("%s[%d]", "取得端口配置失败! EXIT", port);
        exit(-1);
    }
    KOL_DEBUG("端口[%d]配置类型[%c]", ptrBalPortCur->dev_port, ptrBalPortCur->dev_type);
    if (Bal_Port_Serves(ptrBalPortCur) == 0) exit(-1);  // before any process of the port starts

    char kind = ptrBalPortCur->dev_type;
    std::vector<pid_t> clients;
    if (kind == '3' || kind == '4') {
        for (int i = 0; i < ptrBalPortCur->Paranum; i++) {
            pid_t pid = fork();
            if (pid == 0) {
                if (kind == '3') Tcp_Ans_Cli_AS(ptrBalPortCur);
                else Tcp_Ans_Cli_AL(ptrBalPortCur);
                KOL_DEBUGERR("%s", "异步主进程异常退出!");
                exit(1);
            }
            if (pid < 0) {
                // A port half started serves nobody well: the clients already started are ended too,
                // and the program fails with a code that is not its success (1).
                KOL_DEBUGERR("Fork应答客户端子进程异常[%d:%s],进程异常退出", errno, strerror(errno));
                StopClients(clients);
                exit(-1);
            }
            clients.push_back(pid);
        }
    }
    // The port's start is done when its server listens: the server reports it (ZevStartReady), this
    // process ends.
    ZevStartHandOver();
    pid_t pid = fork();
    if (pid == 0) {
        RunServer(ptrBalPortCur);
        KOL_DEBUGERR("%s", "LbFrontSrv侦听主进程异常退出!");
        exit(-1);
    }
    if (pid < 0) {
        // The port gives up: its answer clients go with it, so that a restart of the port does not
        // start a second set beside them.
        KOL_DEBUGERR("%s", "LbFrontSrv Fork客户端侦听子进程时系统资源不足!!");
        StopClients(clients);
        return -1;
    }
    KOL_DEBUG("%s", "LbFrontSrv主进程正常结束!");
    exit(1);
}
