// request.cpp - the request steps of every front server (frontreq.h).
#include "frontreq.h"

#include "answers.h"
#include "globle_zev30.h"
#include "kolpack.h"
#include "kolsys.h"
#include "wyn.h"
#include "zev30.h"
#include "zevplat.h"
#include "zevsock.h"
#include "zevsys.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <poll.h>
#include <unistd.h>

namespace lbserver {
namespace {

MSGHEAD *Head() { return reinterpret_cast<MSGHEAD *>(pgCommArea); }
char *Body() { return pgCommArea + iMSGHEADLEN; }

bool Balanced(short host, bool host2) { return host == 1 || (host2 && host == 2); }

constexpr int kNoticeRetryMs = 100;  // a notice neither its destination nor the port's mailbox takes

short EnvApNode() {
    const char *v = getenv("AP_NODE_ID");
    return v ? static_cast<short>(atoi(v)) : 0;
}

// Step 2: the log level and file of this device for the rest of the request.
void LogSwitch(const char *ip, MSGHEAD *h) {
    igLogLevel = igLogLevel_src;
    std::memcpy(sgDebugFile, sgDebugFile_src, sizeof sgDebugFile);
    short level = 0, sep = 0;
    char file[100] = {0};
    GetDbgCfg(ptrDbgStruct, ip, &level, &sep, file);
    if (sep == 1) {
        igLogLevel = level;
        h->iLogLevel = level;
        h->iLogFlag = 1;
    } else if (level == 3) {
        igLogLevel = 0;
        h->iLogLevel = 0;
    } else {
        igLogLevel = level;
        h->iLogLevel = level;
        h->iLogFlag = sep;
        std::memset(sgDebugFile, 0, sizeof sgDebugFile);
        std::memcpy(sgDebugFile, file, strnlen(file, sizeof file - 1));
        std::memcpy(h->sLogFileName, file, sizeof h->sLogFileName);
        h->sLogFileName[sizeof h->sLogFileName - 1] = '\0';
    }
}

// Step 5: at most one request per iTracebtw seconds of a port carries the trace flag.
void TraceSample(BalPortCfg *port, MSGHEAD *h, long sec, long usec) {
    h->iTraceFlag = 0;
    if (port->iTraceFlag != 1) return;
    if (igLogLevel >= 2) {
        kolDebug("ilTime[%ld]", sec);
        kolDebug("plPortCur->iTraceBgTime[%ld]", static_cast<long>(port->iTraceBgTime));
        kolDebug("ilTime - plPortCur->iTraceBgTime[%ld]", sec - static_cast<long>(port->iTraceBgTime));
        kolDebug("plPortCur->iTracebtw[%d]", port->iTracebtw);
    }
    if (sec - port->iTraceBgTime >= port->iTracebtw) {
        h->iTraceFlag = 1;
        h->iInModuleTime = sec;
        h->iInModulemmTime = usec;
        port->iTraceBgTime = sec;
    }
}

// Where a notice of the port goes: the destination for the balanced host types, else the work log.
short NoticeTo(const BalPortCfg *port, const ReqSettings &s, short dest) {
    return Balanced(port->HostType, s.notice_host2) ? dest : 11;
}

// Step 10, and the end of the answer's hold: the head alone (TrnEndSend's message) to the destination
// (balanced host types) or to the work log, written in the same step as the answer read is handed in
// (Wyn_Write_Ack). A server that dies before has the answer put back into the port mailbox by the
// mailbox layer. Before its write to the device, the sweep then reports the answer undelivered
// (Bal_Sweep_Port), and is right to. After the write, the device has the answer: the server has
// recorded so right after the write returned (DeliveredAnswer, answers.h), and the sweep sends the
// 70 from that record, removing the answer that was put back in the same step. What is left is a kill
// that lands from the write call until the server runs again after it (a signal that comes during the
// call takes effect as it returns, and a loaded machine may not run the server for a while): that
// answer is reported undelivered (docs/limits.md). Without a notice (cls 0: an answer with iEndflag 2, a server
// without notices) the answer is handed in alone.
//
// A notice its destination refuses (the node's mailbox full while its link is down, say) is never
// given up: on a swept port it goes, in the same step as the answer is handed in, into the port's own
// mailbox, from which the sweep sends it on as soon as the destination takes it, ahead of any copy of
// the answer that comes meanwhile; elsewhere, or when the port's mailbox refuses it too, the server
// tries both again every kNoticeRetryMs, holding the answer (and, after a write, its record: a server
// stopped or killed meanwhile leaves its 70 to the sweep). With the record, each hand-in goes through
// it (DeliveredAnswer::HandIn), so a server killed after its 70 went has its record say so.
void NoticeAndAck(short cls, const BalPortCfg *port, const ReqSettings &s, short dest,
                  DeliveredAnswer *record = nullptr) {
    if (!s.notice || cls == 0) {
        Wyn_Ack();
        return;
    }
    const short mq = port->mq_id;
    const short to = NoticeTo(port, s, dest);
    MakeNotice(pgCommArea, cls, to, mq);
    DeliveredAnswer none;
    DeliveredAnswer &hand = record != nullptr ? *record : none;
    for (long tries = 0;; ++tries) {
        int rc = hand.HandIn(pgCommArea, iMSGHEADLEN, to, igPri, igClass, igType);
        if (rc == 0) {
            if (igLogLevel > 0)
                KOL_DEBUG("队列[%d]发送报文到[%d]队列成功!prior=[%d],class[%d],type=[%d]", mq, to, igPri, igClass, igType);
            return;
        }
        if (tries % 100 == 0)
            KOL_DEBUGERR("交易[%d]结束向[%d]队列发送清理现场报文失败返回[%d]iMsgClass[%d]", Head()->lTrnid, to, rc, cls);
        if (tries % (1000 / kNoticeRetryMs) == 0) StillBusy();
        if (Bal_Port_Swept(port) != 0 && hand.HandIn(pgCommArea, iMSGHEADLEN, mq, igPri, igClass, igType) == 0) {
            KOL_DEBUGERR("交易[%d]的通知(class %d)放入端口队列[%d], 由清理进程转发到[%d]", Head()->lTrnid, cls, mq, to);
            return;
        }
        usleep(kNoticeRetryMs * 1000);
    }
}

// A device that closed (or reset) its end before its answer: the answer counts as not delivered,
// although the first write into a half-closed connection would still succeed. A device of frame type
// '0' ends its request by ending its writing: for it only a reset (or an end of both ways) is gone.
bool PeerGone(int fd, char type) {
    pollfd p{fd, POLLRDHUP, 0};
    const short gone = type == '0' ? (POLLHUP | POLLERR | POLLNVAL) : (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL);
    return poll(&p, 1, 0) == 1 && (p.revents & gone);
}

// One frame to the device, under the write lock when there is one.
int DeviceWrite(char type, int fd, char *buf, short len, int lock) {
    if (PeerGone(fd, type)) return -1;
    if (lock >= 0)
        while (lockf(lock, F_LOCK, 0) != 0)
            if (errno != EINTR) return -1;
    int rc = TCPWrite(type, fd, buf, len);
    if (lock >= 0)
        while (lockf(lock, F_ULOCK, 0) != 0)
            if (errno != EINTR) break;
    return rc;
}

}  // namespace

void MakeNotice(char *msg, short cls, short to, short from) {
    MSGHEAD *h = reinterpret_cast<MSGHEAD *>(msg);
    h->iMsgClass = cls;
    h->iBodylen = 0;
    h->iDestMQ = to;
    h->iSrcMQ = from;
    std::memset(h->aMemo1, 0, sizeof h->aMemo1);
    msg[iMSGHEADLEN] = '\0';
}

void SetNoDelay(int fd) {
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void DebugBody(const char *msg, int bodylen) {
    const auto *h = reinterpret_cast<const MSGHEAD *>(msg);
    if (bodylen >= 0 && h->iBodylen == bodylen && FmlCheck(msg, nullptr) == 0)
        kolDebughex(msg + iMSGHEADLEN, bodylen);
    else
        KOL_DEBUG("报文体[%d]字节,不是标签字段,不显示", bodylen);
}

bool ConnectionGoesOn(Outcome o) { return o == Outcome::Forwarded || o == Outcome::Answered; }

Outcome ServeRequest(int fd, BalPortCfg *port, const char *ip, const ReqSettings &s, Request &r) {
    MSGHEAD *h = Head();
    // 1. One frame.
    if (s.clear == Clear::BeforeRead) std::memset(pgCommArea, 0, iMSGHEADLEN);
    short len = 0;
    int rc = TCPRead(port->Comheadtype, port->msg_maxlen, fd, &len, Body(), s.read_timeout);
    if (s.after_read) {
        int e = errno;
        if (s.after_read(s.ctx) != 0) return Outcome::AfterReadFail;
        errno = e;
    }
    if (rc < 0) return Outcome::ReadFail;
    if (len <= 0) return Outcome::EmptyFrame;
    if (len > iMAXBODYLEN) return Outcome::ReadFail;  // the framing bounds it; never trust a count twice
    Body()[len] = '\0';
    if (s.clear == Clear::AfterRead) std::memset(pgCommArea, 0, iMSGHEADLEN);
    r = Request{};
    r.length = len;

    // 2. Per-device log switch.
    LogSwitch(ip, h);

    // 3. Destination.
    bool balanced = Balanced(port->HostType, s.balance_host2);
    short chnl = s.chnl_by_code ? Bal_Get_Port_Chnl(port) : port->port_chnl;
    if (balanced) {
        if (APSelect(&r.dest, &r.ap_node) != 0) {
            KOL_DEBUGERR("%s", "No AP available 关闭请求链接!!");
            return Outcome::NoAp;
        }
    } else {
        r.dest = chnl;
        r.ap_node = EnvApNode();
    }
    if (s.chnl_by_code) chnl = Bal_Get_Port_Chnl(port);  // a fresh choice for iBegin_MQ_id

    // 4. The new request head.
    short cls = (!s.class_always0 && balanced) ? ptrBalComm->ComBal_id : 0;
    h->iHostType = port->HostType;
    h->AP_node = r.ap_node;
    h->BAL_node = ptrBalComm->ComBal_id;
    int trnid = 0;
    if (ZEVGetSerno(&trnid) != 0) {
        // Never sent without a serial of its own: it would share one with every such request.
        KOL_DEBUGERR("Dev[%s]: no serial for the request (ZEVGetSerno failed), refused 关闭请求链接!!", ip);
        APModiValue(r.ap_node);
        return Outcome::NoSerial;
    }
    r.trnid = trnid;
    h->lTrnid = trnid;
    h->iTrn_status = 0;
    std::memset(h->Dev_IP, 0, sizeof h->Dev_IP);
    std::memcpy(h->Dev_IP, ip, strnlen(ip, 15));
    h->Dev_port = static_cast<short>(port->dev_port);
    h->Back_port = static_cast<short>(port->back_port);
    long sec = 0, usec = 0;
    GetTimess(&sec, &usec);
    h->lBegintime = sec;
    h->lBalBegintime = sec;
    h->iTrnOverTime = port->Trnovtm;
    h->iComMQ = port->mq_id;
    h->iBegin_MQ_id = chnl;
    h->iSrcMQ = port->mq_id;
    h->iDestMQ = r.dest;
    TraceSample(port, h, sec, usec);
    h->Proc_step = 1;
    h->Dev_type = port->dev_type;
    h->iMsgClass = 11;
    h->iMsgFormat = port->Packtype;
    h->cBusiFlag = '5';
    h->lCode = 0;
    h->iCommEndFlag = 0;
    h->iBodylen = len;
    if (s.switch_num) h->iSwitch_num = s.switch_num;
    if (igLogLevel >= 2) {
        kolDebug("recive form [%s] buf success len = [%d]", ip, len);
        DebugBody(pgCommArea, len);
        kolDebug("%s", "From here logLevel and sgDebugFile modi by ModiLogLevel");
        kolDebug("ilTime[%ld] ilmmSec[%ld]", sec, usec);
        kolDebug("ap_no=[%d], ap_mq=[%d]", r.ap_node, r.dest);
    }

    // The port mailbox, for the servers that attach per request.
    if (s.attach) {
        int arc = ZEVMBattach(port->mq_id);
        if (arc != 0) {
            KOL_DEBUGERR("%s():定位通讯邮箱[%d]出错 ret =[%d]!", s.who, port->mq_id, arc);
            APModiValue(r.ap_node);
            return Outcome::AttachFail;
        }
    }
    struct Detach {
        bool on;
        ~Detach() {
            if (on) ZEVMBdetach();
        }
    } detach{s.attach};

    // 6. Write.
    igPri = 0;
    igClass = cls;
    igType = trnid;
    h->ilPri = 0;
    h->ilClass = cls;
    h->ilType = trnid;
    h->switch_mq = 0;
    if (ZEVMBwrite(pgCommArea, iMSGHEADLEN + len, r.dest, 0, cls, trnid) != 0) {
        KOL_DEBUGERR("发送报文到渠道[%d]信箱失败!", r.dest);
        APModiValue(r.ap_node);
        return Outcome::WriteFail;
    }
    if (igLogLevel >= 1)
        KOL_DEBUG("队列[%d]发送报文到[%d]队列成功!prior=[%d],class[%d],type=[%d]", port->mq_id, r.dest, 0, cls, trnid);
    if (!s.sync) return Outcome::Forwarded;

    // 7. Only this request's answer (its type is the serial). Held from the wait until it is handed in:
    // a stop or an exit() meanwhile leaves it to the sweep (HoldAnswer).
    HeldAnswer held;
    int alen = iMSGBUFSIZE - 1;
    short src = 0;
    rc = ZEVMBreadnw(pgCommArea, &alen, &src, &igPri, &igClass, &igType, port->Trnovtm);
    if (rc != 0) {
        KOL_DEBUGERR("ZEVMBread():超时读通讯邮箱[%d]!", port->mq_id);
        APModiValue(r.ap_node);
        return Outcome::Timeout;
    }
    if (alen == 0) {
        // 8. "NOT DATA !" in the port's framing, from a writable copy.
        KOL_DEBUGERR("Dev[%s]:NOT DATA !", ip);
        char nd[16] = "NOT DATA !";
        if (DeviceWrite(port->Comheadtype, fd, nd, 10, s.write_lock) != 0)
            kolDebugerr("Dev[%s]:WRITE ERROR NOT DATA!", ip);
        bool notice = s.notice_empty && h->iEndflag != 2;
        if (notice) h->lCode = 200602;
        NoticeAndAck(notice ? 80 : 0, port, s, r.dest);
        APModiValue(r.ap_node);
        return Outcome::NotData;
    }
    if (igLogLevel >= 1)
        KOL_DEBUG("队列[%d]成功收到[%d]队列的报文,prior[%d],class[%d],type[%d]", h->iDestMQ, src, igPri, igClass,
                  igType);

    // A kill point between the answer read (held) and its write to the device, for the tests.
    if (ZEV_FAULT("front-answer-read") != 0) raise(SIGSTOP);

    // 9. The answer's body back to the device; its length is checked against what was read.
    int blen = h->iBodylen;
    if (blen < 0 || blen > alen - iMSGHEADLEN) blen = alen > iMSGHEADLEN ? alen - iMSGHEADLEN : 0;
    if (DeviceWrite(port->Comheadtype, fd, Body(), static_cast<short>(blen), s.write_lock) != 0) {
        char code[12] = {0};
        std::memcpy(code, h->aTrncode, sizeof h->aTrncode);
        KOL_DEBUGERR("时间%ld,渠道%d,交易码%s,流水号%d返回失败(TCPWrite)", h->lBegintime, h->iSrcMQ, code, h->lTrnid);
        APModiValue(r.ap_node);
        NoticeAndAck(h->iEndflag != 2 ? 80 : 0, port, s, r.dest);
        return Outcome::AnswerFail;
    }
    // The device has the answer: recorded before anything else, with the 70 that is to say so, for the
    // sweep to send should this server die before it has handed the 70 in (answers.h).
    const short finished = h->iEndflag != 2 ? 70 : 0;
    DeliveredAnswer delivered;
    if (s.notice && finished != 0 && Bal_Port_Swept(port) != 0) {
        MakeNotice(pgCommArea, finished, NoticeTo(port, s, r.dest), port->mq_id);
        delivered.Make(port->mq_id, igPri, igClass, igType, pgCommArea);
    }
    // A kill point right after the write to the device, for the tests.
    if (ZEV_FAULT("front-answer-written") != 0) raise(SIGSTOP);
    if (igLogLevel >= 1) KOL_DEBUG("交易正常结束 交易成功发送给IP[%s]", ip);
    APModiValue(r.ap_node);
    NoticeAndAck(finished, port, s, r.dest, &delivered);
    delivered.Clear();
    return Outcome::Answered;
}

}  // namespace lbserver
