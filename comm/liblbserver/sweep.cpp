// sweep.cpp - the sweep of a synchronous port's mailbox (Bal_Sweep_Port, frontsrv.h).
//
// On a synchronous port (kinds '1', '2' and '5') each answer is taken by the server process that waits
// for it (selected by its type, the request's serial) as soon as it comes. One that nobody takes stays:
// its server's wait ended before it came, or the server died (killed while waiting, or between reading
// the answer and writing it, when the mailbox layer puts the answer it held back). Nobody will ever
// read it, and the application node booked a transaction whose device got nothing. The sweep finds such
// messages and removes each in the same step as it sends its transaction's undelivered notice:
//
//   - a message is looked at only when the mailbox's oldest one has waited a second (no server took
//     it); it is read, and put back behind the others at once unless its wait is over;
//   - its wait is over once lBalBegintime + the port's Trnovtm + kGrace lies in the past (the server
//     started its wait of Trnovtm seconds right after the request, whose time lBalBegintime is), or,
//     for a message without a usable head, once the sweep has seen it that long;
//   - an answer (class 12 or 22 without iEndflag 2, the servers' own rule for a notice) goes back as
//     the class-80 notice, the head alone, to the application node's mailbox it came through (iSrcMQ,
//     which LbIngress sets) for the port's balanced host types, else to the work log (11), with
//     Wyn_Write_Ack: a sweep that dies has done both or neither. A notice that cannot be written
//     leaves the answer in the mailbox for the next pass. Anything else is removed with a log line;
//   - a notice that a server could not write to its destination, and put into its port's mailbox
//     instead (a class 70 or 80 head from the port itself), is sent on to its destination (iDestMQ)
//     at once, with Wyn_Write_Ack; one its destination still refuses goes back for the next pass,
//     which then ends, and until it has gone an answer of its transaction (its type) is not reported:
//     a copy's undelivered notice never overtakes the notice of the answer the device got.
#include "frontreq.h"

#include "globle_zev30.h"
#include "kolsys.h"
#include "wyn.h"
#include "zev30.h"
#include "zevplat.h"

#include <cstring>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace {

constexpr long kGrace = 5;        // seconds past a server's wait before its answer counts as nobody's
constexpr long kQuiet = 1;        // the oldest message has waited this long: nobody is taking it
constexpr int kMaxMailboxes = 1024;

MSGHEAD *Head(char *buf) { return reinterpret_cast<MSGHEAD *>(buf); }

// Which host types send their notices to the application node (the others to the work log).
bool NoticeToNode(const BalPortCfg *port) {
    return port->HostType == 1 || (port->HostType == 2 && port->dev_type != '5');
}

// When the sweep first saw a message (by mailbox and type), for messages without a usable head.
std::map<std::pair<short, int>, long> &FirstSeen() {
    static std::map<std::pair<short, int>, long> seen;
    return seen;
}

// The notices that could not be sent on yet (by mailbox and type): their transactions' answers wait.
std::set<std::pair<short, int>> &Held() {
    static std::set<std::pair<short, int>> held;
    return held;
}

// A notice a server of port mq put into the port's mailbox for the sweep to send on.
bool PutAside(const MSGHEAD *h, int len, short mq) {
    return len == iMSGHEADLEN && h->iBodylen == 0 && h->iSrcMQ == mq &&
           (h->iMsgClass == MSGCLASS_FINISHED || h->iMsgClass == MSGCLASS_UNDELIVERED);
}

// The mailbox's depth and the age of its oldest message (-1: none); false when the area cannot be read.
bool Waiting(short mq, unsigned *depth, long *oldest) {
    static std::vector<Wyn_Mb_Info> rows(kMaxMailboxes);
    Wyn_Area_Info info{};
    if (Wyn_Area_Stat(&info, rows.data(), kMaxMailboxes) != WYN_OK) return false;
    unsigned n = info.iMbCount < static_cast<unsigned>(kMaxMailboxes) ? info.iMbCount : kMaxMailboxes;
    for (unsigned i = 0; i < n; ++i)
        if (rows[i].iMbId == static_cast<unsigned short>(mq)) {
            *depth = rows[i].iDepth;
            *oldest = rows[i].lOldest;
            return true;
        }
    *depth = 0;
    *oldest = -1;
    return true;
}

// Puts the message just read back into its mailbox, behind the others, in the same step as its read is
// handed in; 0, or -1 when it could not be written (then it is lost: logged).
int PutBack(const char *buf, int len, short mq, short pri, short cls, int type) {
    int rc = Wyn_Write_Ack(buf, len, mq, pri, cls, type);
    if (rc == 0) return 0;
    const MSGHEAD *h = reinterpret_cast<const MSGHEAD *>(buf);
    KOL_DEBUGERR("端口队列[%d]的报文type[%d]放回失败[%d], 报文丢失: 交易[%d]", mq, type, rc,
                 len >= iMSGHEADLEN ? h->lTrnid : 0);
    Wyn_Ack();
    return -1;
}

}  // namespace

extern "C" int Bal_Port_Swept(const BalPortCfg *plPort) {
    return plPort != nullptr && (plPort->dev_type == '1' || plPort->dev_type == '2' || plPort->dev_type == '5') ? 1 : 0;
}

extern "C" int Bal_Sweep_Port(BalPortCfg *plPort) {
    if (Bal_Port_Swept(plPort) == 0 || plPort->mq_id <= 0) return 0;
    const short mq = plPort->mq_id;
    unsigned depth = 0;
    long oldest = -1;
    if (!Waiting(mq, &depth, &oldest)) {
        KOL_DEBUGERR("Wyn_Area_Stat(): 端口队列[%d]状态读取失败", mq);
        return -1;
    }
    auto &seen = FirstSeen();
    if (depth == 0 || oldest < kQuiet) {
        for (auto it = seen.begin(); it != seen.end();) it = it->first.first == mq ? seen.erase(it) : std::next(it);
        return 0;
    }
    int rc = ZEVMBattach(mq);
    if (rc != 0) {
        KOL_DEBUGERR("ZEVMBattach定位端口队列[%d]出错返回[%d]", mq, rc);
        return -1;
    }
    static char buf[iMSGBUFSIZE];
    const long now = ZevClockNow();
    std::map<std::pair<short, int>, long> still;  // what this pass put back, with when it was first seen
    int removed = 0;
    for (unsigned k = 0; k < depth; ++k) {
        short src = 0, pri = 0, cls = 0;
        int type = 0, len = iMAXMSGLEN;
        rc = ZEVMBreadnw(buf, &len, &src, &pri, &cls, &type, 0);
        if (rc == WYN_TIMEOUT) break;
        if (rc != 0) {
            KOL_DEBUGERR("ZEVMBreadnw():读端口队列[%d]出错[%d]", mq, rc);
            return -1;
        }
        MSGHEAD *h = Head(buf);
        const bool head = len >= iMSGHEADLEN && h->iBodylen >= 0 && h->iBodylen <= len - iMSGHEADLEN;
        const std::pair<short, int> key{mq, type};
        if (head && PutAside(h, len, mq)) {
            rc = Wyn_Write_Ack(buf, len, h->iDestMQ, pri, cls, type);
            if (rc != 0) {  // back for the next pass; what comes behind it waits with it
                KOL_DEBUGERR("端口队列[%d]中交易[%d]的通知(class %d)转发到[%d]失败[%d], 下次再试", mq, h->lTrnid,
                             h->iMsgClass, h->iDestMQ, rc);
                Held().insert(key);
                PutBack(buf, len, mq, pri, cls, type);
                return -1;
            }
            KOL_DEBUGERR("端口队列[%d]中交易[%d]的通知(class %d)已转发到[%d]", mq, h->lTrnid, h->iMsgClass, h->iDestMQ);
            Held().erase(key);
            ++removed;
            continue;
        }
        auto it = seen.find(key);
        const long first = it != seen.end() ? it->second : now;
        const long wait = static_cast<long>(plPort->Trnovtm) + kGrace;
        const bool over = (now - first > wait || (head && h->lBalBegintime + wait < now)) && Held().count(key) == 0;
        if (!over) {
            if (PutBack(buf, len, mq, pri, cls, type) != 0) return -1;
            still[key] = first;
            continue;
        }
        const bool answer = head && (h->iMsgClass == MSGCLASS_STEP || h->iMsgClass == MSGCLASS_REVERSAL) &&
                            h->iEndflag != ENDFLAG_PARTIAL;
        if (!answer) {
            KOL_DEBUGERR("端口队列[%d]中无人等待的报文type[%d]长度[%d]class[%d]已清除", mq, type, len,
                         head ? h->iMsgClass : 0);
            Wyn_Ack();
            ++removed;
            continue;
        }
        const short to = NoticeToNode(plPort) ? h->iSrcMQ : iMBWORKREV;
        char code[sizeof h->aTrncode + 1] = {0};
        std::memcpy(code, h->aTrncode, sizeof h->aTrncode);
        const int trnid = h->lTrnid;
        const MSGHEAD answer_head = *h;
        lbserver::MakeNotice(buf, MSGCLASS_UNDELIVERED, to, mq);
        rc = to > 0 ? Wyn_Write_Ack(buf, iMSGHEADLEN, to, pri, cls, type) : WYN_EARG;
        if (rc != 0) {  // the answer leaves the mailbox only with its notice: back for the next pass
            KOL_DEBUGERR("端口队列[%d]中交易[%d]的应答无人接收, 未送达通知发往[%d]失败[%d], 下次再试", mq, trnid, to,
                         rc);
            *h = answer_head;
            PutBack(buf, len, mq, pri, cls, type);
            return -1;
        }
        KOL_DEBUGERR("端口队列[%d]中交易[%d]交易码[%s]的应答无人接收(设备已不在等待), 已清除并发未送达通知到[%d]", mq,
                     trnid, code, to);
        ++removed;
    }
    for (auto i = seen.begin(); i != seen.end();) i = i->first.first == mq ? seen.erase(i) : std::next(i);
    seen.insert(still.begin(), still.end());
    return removed;
}
