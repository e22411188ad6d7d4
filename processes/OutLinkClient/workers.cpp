// The workers of the common message loop: synchronous short ('1') and long ('2'), asynchronous short
// ('3') and long ('4'), and the generic worker of every other kind.
#include "olc.h"

#include "globle_zev30.h"
#include "kolsys.h"
#include "wyn.h"
#include "zevsock.h"
#include "zevsys.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace olc {
namespace {

// Every wait is bounded: a step without a time of its own waits kUnboundedStepSeconds.
short StepSeconds() {
    short t = Head()->iStepOverTime;
    return t > 0 ? t : (short)kUnboundedStepSeconds;
}

std::string Name(const ClientCfgDef &row) { return std::string(row.MQ_name, strnlen(row.MQ_name, sizeof row.MQ_name)); }

// The message loop: reads until a stop, hands each request to serve and each request a killed worker
// held to UnknownFate.
template <typename Serve>
int Loop(const ClientCfgDef &row, const char *empty_text, const char *error_text, bool async, Saf saf, Serve serve) {
    for (;;) {
        Read r = ReadMessage(row, 3600, empty_text, error_text);
        if (r == Read::Request) serve();
        else if (r == Read::Redelivered) UnknownFate(row, async, saf, kHostWriteFailed);
    }
}

// A connect that fails: 200508, and the notice. A store-and-forward step that never reached the
// host is reported as not sent (class 93), so that the recovery worker sends it again. A connect a
// stop cut short leaves the request to another worker.
void ConnectFailed(const ClientCfgDef &row, bool saf) {
    if (Stopping()) StopNow();
    Head()->lCode = kConnectFailed;
    Notice(saf ? MSGCLASS_SAFFAILED : MSGCLASS_ROLLBACK, Head()->iSrcMQ, row);
}

// Why a read of the host's answer gave none (TCPRead's result rc, the length it took, its errno):
// a host that closed or sent an empty frame leaves no errno of its own, and an errno left from an
// earlier call would tell a wrong story.
std::string NoAnswer(const ClientCfgDef &row, int rc, short len, int err, short wait) {
    if (rc != -1 && len < 1)
        return row.comheadtype[0] == '0' ? "the host closed the connection without sending anything"
                                         : "the host sent an empty answer";
    if (err == ECONNRESET) return "the host closed the connection before a whole answer";
    if (err == ETIMEDOUT) return "no answer within " + std::to_string(wait) + " s";
    return "[" + std::to_string(err) + ":" + strerror(err) + "]";
}

void ReadFailed(const ClientCfgDef &row, const char *tail) {
    Head()->lCode = kHostReadFailed;
    short requester = Head()->iSrcMQ;
    Notice(MSGCLASS_ROLLBACK, requester, row);
    LogFailure(tail);
}

}  // namespace

int ProcessMessage_SS(ClientCfgDef row) {
    std::string name = Name(row);
    if (ZEVMBattach(row.MQ_id) != 0) {
        kolDebugerr("[%s]解出渠道定位[%d]队列出错!", name.c_str(), row.MQ_id);
        return -1;
    }
    return Loop(row, "SA_SL 未读到队列数据,Continue.......", "SA_SL读取邮箱数据出错[%d]", false, Saf::Any, [&] {
        MSGHEAD *h = Head();
        int fd = Connect(row);
        if (fd < 0) {
            int e = errno;
            KOL_DEBUGERR("TCPConnect到[%s][%s:%d]失败,Ret =[%d %s]", name.c_str(), row.tcp_ip, row.tcp_port, e,
                         strerror(e));
            ConnectFailed(row, SafStep());
            return;
        }
        if (igLogLevel > 0) kolDebug("连接[%s],IP地址[%s] 通讯类型[%c] Socket句柄[%d]", name.c_str(), row.tcp_ip, row.commtype[0], fd);
        if (WriteHost(row, fd) != 0) {
            int e = errno;
            KOL_DEBUGERR("发送交易报文到[%s]失败[%d] [%d:%s]", name.c_str(), fd, e, strerror(e));
            h->lCode = kHostWriteFailed;
            Notice(SafStep() ? MSGCLASS_SAFFAILED : MSGCLASS_ROLLBACK, h->iSrcMQ, row);
            CloseSock(fd);
            return;
        }
        Handed();
        short wait = StepSeconds();
        if (igLogLevel > 0) {
            kolDebug("发送交易报文到[%s]成功返回[%d]", name.c_str(), 0);
            kolDebug("阻塞读取[%s]的响应报文,超时时间[%d]", name.c_str(), wait);
        }
        short len = 0;
        int rc = TCPRead(row.comheadtype[0], iMAXBODYLEN, fd, &len, pgCommArea + iMSGHEADLEN, wait);
        CloseSock(fd);
        if (rc == -1 || len < 1) {
            KOL_DEBUGERR("读取[%s]的响应报文失败[%d] 长度[%d] %s", name.c_str(), rc, len,
                         NoAnswer(row, rc, len, errno, wait).c_str());
            ReadFailed(row, "返回失败");
            return;
        }
        if (igLogLevel > 0) kolDebug("接收[%s]报文长度=[%d]", name.c_str(), len);
        Answer(row, len, kAnswerWriteFailed);
    });
}

int ProcessMessage_SL(ClientCfgDef row) {
    if (!Attach(row, "main():定位邮箱[%d]出错!")) return -1;
    int fd = -1;
    return Loop(row, "SA_SL 未读到邮箱数据,Continue.......", "SA_SL读取邮箱数据出错[%d]", false, Saf::Posted, [&] {
        MSGHEAD *h = Head();
        if (Unusable(fd)) {
            CloseSock(fd);
            if (igLogLevel > 1) kolDebug("Connect Ip=[%s] Connetc Port=[%d]", row.tcp_ip, row.tcp_port);
            fd = Connect(row);
            if (fd < 0) {
                kolDebugerr("TCPConnect Error,Ret =[%d : %s]", errno, strerror(errno));
                ConnectFailed(row, PostedSafStep());
                return;
            }
        }
        if (igLogLevel > 1) {
            kolDebug("DevIp[%s] ConnectType[%c] DevSrvSocketID =[%d]", row.tcp_ip, row.commtype[0], fd);
            kolDebug("Begin to send Mid Msg to Host......");
        }
        if (WriteHost(row, fd) != 0) {
            kolDebugerr("Client write socket[%d] error", fd);
            DumpRequest();
            h->lCode = kHostWriteFailed;
            Notice(PostedSafStep() ? MSGCLASS_SAFFAILED : MSGCLASS_ROLLBACK, h->iSrcMQ, row);
            CloseSock(fd);
            return;
        }
        Handed();
        if (igLogLevel > 1) kolDebug("TCP write ret=[%d]\nBegin FunTranEnd", 0);
        if (SafStep()) {
            if (PostedSafStep()) Notice(MSGCLASS_SAFSENT, h->iSrcMQ, row);
            CloseSock(fd);
            return;
        }
        if (igLogLevel > 0) kolDebug("开始接收报文.. ");
        short len = 0;
        // An answer that did not come whole, or an empty one, is no answer.
        int rc = TCPRead(row.comheadtype[0], iMAXBODYLEN, fd, &len, pgCommArea + iMSGHEADLEN, StepSeconds());
        if (rc == -1 || len < 1) {
            kolDebugerr("Client read socket[%d] error, 应答长度为[%d]: %s", fd, len,
                        NoAnswer(row, rc, len, errno, StepSeconds()).c_str());
            CloseSock(fd);
            ReadFailed(row, " 返回失败");
            return;
        }
        if (igLogLevel > 0) {
            kolDebug("接收报文长度=[%d]", len);
            ZevLinkDump(pgCommArea + iMSGHEADLEN, len, 0);
            kolDebug("接收报文结束");
            kolDebug("sockid=[%d] ", fd);
        }
        Answer(row, len, kAnswerWriteFailed);
    });
}

// Kinds '3' and '4': the request's head is saved under its match key and the body written; the
// reply listener of the row returns the answer.
namespace {
template <typename Renew>
void SendAsync(const ClientCfgDef &row, int &fd, Renew renew) {
    MSGHEAD *h = Head();
    // The head is saved first: should the worker be killed from here on, the request's saved head
    // tells the worker that gets it again whether its reply came (UnknownFate).
    SaveHead(row);
    if (!renew(fd)) {
        DropSavedHead();
        ConnectFailed(row, SafStep());
        return;
    }
    if (WriteHost(row, fd) != 0) {
        KOL_DEBUGERR("Client write socket[%d] error", fd);
        DumpRequest();
        DropSavedHead();  // the reply to a resend of the step pairs with the resend's head
        h->lCode = kHostWriteFailed;
        Notice(SafStep() ? MSGCLASS_SAFFAILED : MSGCLASS_ROLLBACK, h->iSrcMQ, row);
        CloseSock(fd);
        return;
    }
    Handed();
    if (igLogLevel > 1) kolDebug("TCP write ret=[%d]\nBegin FunTranEnd", 0);
    h->lCode = 0;
    if (SafStep()) Notice(MSGCLASS_SAFSENT, h->iSrcMQ, row);
}
}  // namespace

// Renews a kept connection when it is missing or unusable (kind '4' and the keep-alive forms);
// false after a failed connect, the worker then holding none.
bool RenewLong(const ClientCfgDef &row, int &fd) {
    if (!Unusable(fd)) return true;
    CloseSock(fd);
    kolDebug("Connect Ip=[%s] Connetc Port=[%d]", row.tcp_ip, row.tcp_port);
    fd = Connect(row);
    if (fd >= 0) return true;
    if (!Stopping()) KOL_DEBUGERR("TCPConnect Error,Ret =[%d : %s]", errno, strerror(errno));
    return false;
}

void SendAsyncLong(const ClientCfgDef &row, int &fd) {
    SendAsync(row, fd, [&](int &f) { return RenewLong(row, f); });
}

int ProcessMessage_AS(ClientCfgDef row) {
    if (!Attach(row, "main():定位邮箱[%d]出错!")) return -1;
    return Loop(row, "AS 未读到邮箱数据,Continue.......", "SA_SL读取邮箱数据出错[%d]", true, Saf::Any, [&] {
        if (igLogLevel > 1) kolDebug("读取邮箱中的信息 [%d]", row.MQ_id);
        int fd = -1;
        SendAsync(row, fd, [&](int &f) {
            f = Connect(row);
            if (f >= 0) return true;
            KOL_DEBUGERR("TCPConnect Error,Ret =[%d : %s]", errno, strerror(errno));
            return false;
        });
        CloseSock(fd);
    });
}

int ProcessMessage_AL(ClientCfgDef row) {
    if (kBuild.keepalive != 0) return ProcessMessage_AL_Keep(row, kBuild.keepalive);
    if (!Attach(row, "main():定位邮箱[%d]出错")) return -1;
    int fd = -1;
    return Loop(row, "SA_SL 未读到邮箱数据,Continue.......", "SA_SL读取邮箱数据出错[%d]", true, Saf::Any,
                [&] { SendAsyncLong(row, fd); });
}

int ProcessMessage(ClientCfgDef row) {
    if (!Attach(row, "main():定位邮箱[%d]出错!")) return -1;
    return Loop(row, "SA_SL 未读到邮箱数据,Continue.......", "SA_SL读取邮箱数据出错[%d]", false, Saf::Posted, [&] {
        // No connection is made for the kinds that reach the generic worker.
        MSGHEAD *h = Head();
        KOL_DEBUGERR("Client write socket[%d] error", -1);
        h->lCode = kHostWriteFailed;
        Notice(PostedSafStep() ? MSGCLASS_SAFFAILED : MSGCLASS_ROLLBACK, h->iSrcMQ, row);
    });
}

}  // namespace olc
