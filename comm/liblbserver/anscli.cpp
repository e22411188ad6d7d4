// anscli.cpp - the answer clients of the asynchronous ports: each reads the answers on the port
// mailbox and delivers every one over a connection to the device's Dev_IP and Back_port, then tells
// the platform with a class 70 (delivered) or class 80 (not delivered) notice. Tcp_Ans_Cli_AS opens
// a connection per answer; Tcp_Ans_Cli_AL keeps one open while it stays healthy and idle, and only
// for the device it was opened to.
#include "frontreq.h"
#include "frontsrv.h"
#include "globle_zev30.h"
#include "kolsys.h"
#include "wyn.h"
#include "zev30.h"
#include "zevplat.h"
#include "zevsock.h"
#include "zevsys.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

struct Conn {
    int fd = -1;
    char ip[21] = {0};
    int port = 0;
    void Close() {
        if (fd >= 0) close(fd);
        fd = -1;
    }
};

// The answer's notice (70 delivered, 80 not), and the answer no longer held: no signal is taken in
// between, so a stop there neither loses the notice nor has the answer delivered again.
void Notice(MSGHEAD *h, short cls, short mq) {
    sigset_t all, before;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &before);
    short to = (h->iHostType == 1 || h->iHostType == 2) ? h->iSrcMQ : 11;
    TrnEndSend(cls, to, mq);
    lbserver::ReleaseAnswer();
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

int Run(BalPortCfg *port, bool keep) {
    int rc = ZEVMBattach(port->mq_id);
    if (rc != 0) {
        kolDebugerr("main():定位邮箱S_SComMb[%d]出错!", port->mq_id);
        return -1;
    }
    signal(SIGCHLD, SIG_IGN);
    signal(SIGINT, SIG_IGN);
    signal(SIGALRM, SIG_IGN);
    const long fail_connect = keep ? 200605 : 200603;
    const long fail_write = keep ? 200606 : 200604;
    MSGHEAD *h = reinterpret_cast<MSGHEAD *>(pgCommArea);
    Conn conn;
    for (;;) {
        igPri = 0;
        igClass = 0;
        igType = 0;
        int len = iMSGBUFSIZE - 1;
        short src = 0;
        if (igLogLevel >= 2) kolDebug("begin to wait message from mailbox [%d]", port->mq_id);
        // What the last read gave is handled (its notice written, or it was no answer). An answer read
        // from here is held until its notice is written: a stop or an exit() meanwhile gives it back to
        // the port's mailbox, for the next answer client (HoldAnswer).
        Wyn_Ack();
        lbserver::HoldAnswer();
        rc = ZEVMBread(pgCommArea, &len, &src, &igPri, &igClass, &igType);
        if (rc != 0 || len < iMSGHEADLEN || (h->iMsgClass != 12 && h->iMsgClass != 22)) lbserver::ReleaseAnswer();
        if (rc != 0) {
            kolDebugerr("MbRead for mb[%d],error[%d]", port->mq_id, rc);
            continue;
        }
        if (len == 0) continue;
        if (len < iMSGHEADLEN) {  // not a message of the platform
            KOL_DEBUGERR("message of [%d] bytes from [%d] refused", len, src);
            continue;
        }
        if (igLogLevel >= 1)
            KOL_DEBUG("队列[%d]成功收到[%d]队列的报文,prior[%d],class[%d],type[%d]", h->iDestMQ, src, igPri, igClass,
                      igType);
        int blen = h->iBodylen;
        if (blen < 0 || blen > len - iMSGHEADLEN) blen = len - iMSGHEADLEN;  // the body that was read, no more
        if (igLogLevel >= 2) {
            zevDebugmsghead(pgCommArea);
            lbserver::DebugBody(pgCommArea, len - iMSGHEADLEN);
        }
        if (h->iMsgClass == 50) {
            if (h->lCode == 410003) {
                kolDebug("%s", "Receive Exit Commmand,410003");
                conn.Close();
                exit(0);
            }
            if (h->lCode == 410001) kolDebug("%s", "Receive Status Commmand,410001");
            continue;
        }
        if (h->iMsgClass != 12 && h->iMsgClass != 22) {
            if (keep) KOL_DEBUGERR("报文类型不匹配,Src_Chnl_MQ[%d]", h->iBegin_MQ_id);
            else kolDebugerr("报文类型不匹配,Src_Chnl_MQ[%d]", h->iBegin_MQ_id);
            continue;
        }
        // A kill point between the answer read (held) and its write to the device, for the tests.
        if (ZEV_FAULT("front-answer-read") != 0) raise(SIGSTOP);
        char ip[21] = {0};
        std::memcpy(ip, h->Dev_IP, sizeof h->Dev_IP);
        int back = static_cast<unsigned short>(h->Back_port);
        // A kept connection serves only the device it was opened to, and only while nothing is
        // waiting on it (data or the device's close both mean it is no longer a clean answer line).
        if (conn.fd >= 0 && (!keep || TCPReady(conn.fd) != 0 || std::strcmp(conn.ip, ip) != 0 || conn.port != back))
            conn.Close();
        if (conn.fd < 0) {
            conn.fd = TCPConnect(ip, back);
            if (conn.fd < 0) {
                KOL_DEBUGERR("Tcp_Ans_cli_AS Connnect error[%s]", strerror(errno));
                h->lCode = fail_connect;
                Notice(h, 80, port->mq_id);
                continue;
            }
            std::memcpy(conn.ip, ip, sizeof conn.ip);
            conn.port = back;
        }
        if (TCPWrite(port->Comheadtype, conn.fd, pgCommArea + iMSGHEADLEN, static_cast<short>(blen)) != 0) {
            KOL_DEBUGERR("Client write socket[%d] error", conn.fd);
            zevDebugmsghead(pgCommArea);
            lbserver::DebugBody(pgCommArea, blen);
            h->lCode = fail_write;
            short ap = h->AP_node;
            Notice(h, 80, port->mq_id);
            APModiValue(ap);
            if (!keep) conn.Close();
            continue;
        }
        h->lCode = 0;
        short ap = h->AP_node;
        Notice(h, 70, port->mq_id);
        APModiValue(ap);
        if (!keep) conn.Close();
    }
}

}  // namespace

extern "C" int Tcp_Ans_Cli_AS(BalPortCfg *plCurPort) { return Run(plCurPort, false); }
extern "C" int Tcp_Ans_Cli_AL(BalPortCfg *plCurPort) { return Run(plCurPort, true); }
