// The duplex long link (kind '5'): each worker keeps one connection, writes its requests on it and
// forks a reader on the same connection that pairs the replies with the saved heads. The first
// connection of the node to the host runs the sign-on key exchange, before the reader exists, so the
// exchange's answer is never taken for a reply.
#include "olc.h"

#include "custfun30.h"
#include "globle_zev30.h"
#include "kolsys.h"
#include "outlink.h"
#include "wyn.h"
#include "zevsock.h"
#include "zevsys.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <unistd.h>

namespace olc {
namespace {

constexpr int kIdleCheckSeconds = 5;  // an idle connection is looked at this often

// Hex forms of address as /proc/net/tcp and /proc/net/tcp6 print it.
bool AddressForms(const char *address, std::string &v4, std::string &v6) {
    in_addr a{};
    if (inet_pton(AF_INET, address, &a) != 1) return false;
    char buf[16];
    snprintf(buf, sizeof buf, "%08X", a.s_addr);
    v4 = buf;
    v6 = "0000000000000000FFFF0000" + v4;
    return true;
}

}  // namespace

int CountConnections(const char *address) {
    std::string v4, v6;
    if (!AddressForms(address, v4, v6)) return -1;
    int n = 0;
    for (const char *file : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(file);
        std::string line;
        std::getline(in, line);  // the column titles
        while (std::getline(in, line)) {
            std::istringstream f(line);
            std::string slot, local, remote, state;
            if (!(f >> slot >> local >> remote >> state)) continue;
            if (state != "01") continue;  // ESTABLISHED
            const std::string &want = local.size() > 13 ? v6 : v4;
            auto host = [](const std::string &ep) { return ep.substr(0, ep.find(':')); };
            if (host(local) == want || host(remote) == want) n++;
        }
    }
    return n;
}

namespace {

// The connection step: count, connect (every 30 s until it succeeds), the exchange on the node's
// first connection, then the reader. -1 when the reader cannot be forked.
int ConnectStep(const ClientCfgDef &row, int &fd) {
    for (;;) {
        int count = CountConnections(row.tcp_ip);
        kolDebug("cmd=[%s]", "/proc/net/tcp /proc/net/tcp6 ESTABLISHED");
        kolDebug("Connect Ip=[%s] Connetc Port=[%d] result=[%d]", row.tcp_ip, row.tcp_port, count);
        if (count < 0) {
            kolDebugerr("接出地址[%s]不是数字地址 [%s:%d]", row.tcp_ip, ZEV_FILE, __LINE__);
            if (!Pause(kConnectRetrySeconds)) StopNow();
            continue;
        }
        fd = Connect(row);
        if (fd < 0) {
            kolDebugerr("TCPConnect Error,Ret =[%d : %s] [%s:%d]", errno, strerror(errno), ZEV_FILE, __LINE__);
            if (!Pause(kConnectRetrySeconds)) StopNow();
            continue;
        }
        if (igLogLevel > 1) kolDebug("Connect Ip=[%s] Connetc Port=[%d] Success!", row.tcp_ip, row.tcp_port);
        if (count < 1) {
            kolDebug("新建立第一条连接，需要签到交换密钥 [%s:%d]", ZEV_FILE, __LINE__);
            if (_FunKeyChange(row.comheadtype[0], fd) == -1) {
                // The exchange is tried again on a new connection; no request goes out before it.
                kolDebugerr("签到交换密钥失败,重新建立连接 [%s:%d]", ZEV_FILE, __LINE__);
                CloseSock(fd);
                if (!Pause(kConnectRetrySeconds)) StopNow();
                continue;
            }
        }
        pid_t pid = fork();
        if (pid < 0) {
            kolDebugerr("ProcessMessage_ADL():FORK[%d]出错! [%s:%d]", errno, ZEV_FILE, __LINE__);
            return -1;
        }
        if (pid == 0) {
            InstallChildSignals();
            std::string name = std::string(sgDebugFile) + ".Cli_ADL";
            snprintf(sgDebugFile, sizeof sgDebugFile, "%s", name.c_str());
            Process_Cli_Srv_AL(row, fd);
            kolDebugerr("%s [%s:%d]", "OutLinkClient异常结束,进程异常退出", ZEV_FILE, __LINE__);
            _exit(0);
        }
        return 0;
    }
}

}  // namespace

int ProcessMessage_ADL(ClientCfgDef row) {
    kolDebug("启动通信时会在此报错误信息，但后续初始化后正常");
    if (Get_OutComm() != 0 && Init_OutComm() != 0) {
        kolDebugerr("[%s]接出渠道[%d]队列初始化异步报文头共享内存出错 [%s:%d]", row.MQ_name, row.MQ_id, ZEV_FILE, __LINE__);
        return -1;
    }
    kolDebug("ZEVMBattach[%d],begin...", row.MQ_id);
    if (!Attach(row, "main():定位邮箱[%d]出错 [%s:%d]")) return -1;
    int fd = -1;
    if (ConnectStep(row, fd) != 0) return -1;
    for (;;) {
        if (igLogLevel > 1) kolDebug("[%d]队列开始侦听信息。", row.MQ_id);
        Read r = ReadMessage(row, kIdleCheckSeconds, "ADL 未读到邮箱数据,Continue.......", "SA_SL读取邮箱数据出错[%d] [%s:%d]");
        if (r == Read::Timeout) {
            if (!Unusable(fd)) continue;
            kolDebugerr("连接已断开[%d]", fd);
            CloseSock(fd);
            if (ConnectStep(row, fd) != 0) return -1;
            continue;
        }
        if (r != Read::Request) continue;
        // A connection the host closed while the worker waited takes a write or two before it fails:
        // the request waits for a new connection instead of going nowhere.
        if (Unusable(fd)) {
            kolDebugerr("连接已断开[%d]", fd);
            CloseSock(fd);
            if (ConnectStep(row, fd) != 0) return -1;
        }
        if (igLogLevel > 1) kolDebug("ConnectType=[%c] DevSrvSocketID=[%d]", row.commtype[0], fd);
        MSGHEAD *h = Head();
        SaveHead(row);
        if (igLogLevel > 1) kolDebug("Begin to send Mid Msg to Host......");
        if (WriteHost(row, fd) != 0) {
            kolDebugerr("Client write socket[%d] error [%s:%d]", fd, ZEV_FILE, __LINE__);
            zevDebugmsghead(pgCommArea);
            kolDebughex(pgCommArea + iMSGHEADLEN, h->iBodylen);
            h->lCode = kHostWriteFailed;
            Notice(SafStep() ? MSGCLASS_SAFFAILED : MSGCLASS_ROLLBACK, h->iSrcMQ, row);
            CloseSock(fd);
            if (ConnectStep(row, fd) != 0) return -1;
            continue;
        }
        Handed();
        if (igLogLevel > 1) kolDebug("TCP write ret=[%d]\nBegin FunTranEnd", 0);
        h->lCode = 0;
        if (SafStep()) Notice(MSGCLASS_SAFSENT, h->iSrcMQ, row);
    }
}

}  // namespace olc
