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
//     it), or when a server died holding a delivered answer (below); it is read, and put back behind
//     the others at once unless its wait is over;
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
//     at once, with Wyn_Write_Ack; one its destination still refuses goes back for the next pass, and
//     until it has gone no answer of its transaction (its type) is reported: a copy's undelivered
//     notice never overtakes the notice of the answer the device got. Each pass reads the mailbox
//     through for such notices before it looks at any answer, so what it holds is found again in the
//     mailbox itself: a sweeper that was restarted holds the same;
//   - a server's record of an answer it wrote to its device (answers.h): while the server lives, no
//     answer of its transaction is reported (its 70 is to come); once it has died, its record's 70 is
//     the sweep's to send, removing the answer the mailbox layer put back in the same step, or sent
//     alone when no answer of the transaction is left (handed in without its 70 by a detach). A 70 the destination refuses goes into the port's mailbox as a server's would. A
//     record that says its server was handing its 70 in, with no answer left, had its 70 go with the
//     hand-in (the server was killed after it): it is freed with a line, and nothing is sent.
#include "answers.h"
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

// One pass over port mailbox mq.
class Pass {
public:
    Pass(BalPortCfg *port, lbserver::PortRecords &&records, char *buf)
        : port_(port), mq_(port->mq_id), records_(std::move(records)), buf_(buf) {
        for (int slot : records_.taken) taken_[lbserver::Answers()->slot[slot].type] = slot;
    }

    // The notices put aside, read through the first `depth` messages: each goes on to its destination,
    // or stays and holds its transaction. Everything else is put back as it was. -1 when the mailbox
    // failed.
    int Notices(unsigned depth) {
        for (unsigned k = 0; k < depth; ++k) {
            int rc = Read(0, 0, 0);
            if (rc == WYN_TIMEOUT) break;
            if (rc != 0) return -1;
            MSGHEAD *h = Head(buf_);
            if (!Usable() || !PutAside(h, len_, mq_)) {
                if (PutBack(buf_, len_, mq_, pri_, cls_, type_) != 0) return -1;
                continue;
            }
            // A record of the same transaction: this is its notice, handed in by the server before it
            // died (or by an earlier pass); the record has nothing more to send.
            auto t = taken_.find(type_);
            if (t != taken_.end()) {
                lbserver::FreeRecord(t->second);
                taken_.erase(t);
            }
            if (full_.count(h->iDestMQ) == 0) {
                rc = Wyn_Write_Ack(buf_, len_, h->iDestMQ, pri_, cls_, type_);
                if (rc == 0) {
                    KOL_DEBUGERR("端口队列[%d]中交易[%d]的通知(class %d)已转发到[%d]", mq_, h->lTrnid, h->iMsgClass,
                                 h->iDestMQ);
                    ++removed_;
                    continue;
                }
                KOL_DEBUGERR("端口队列[%d]中交易[%d]的通知(class %d)转发到[%d]失败[%d], 下次再试", mq_, h->lTrnid,
                             h->iMsgClass, h->iDestMQ, rc);
                full_.insert(h->iDestMQ);
            }
            refused_ = true;
            held_.insert(type_);
            if (PutBack(buf_, len_, mq_, pri_, cls_, type_) != 0) return -1;
        }
        return 0;
    }

    // The answers among the next `depth` messages: a dead server's record settles its transaction's;
    // one whose transaction is held goes back; one whose wait is over leaves with its 80.
    int Answers(unsigned depth) {
        auto &seen = FirstSeen();
        const long now = ZevClockNow();
        for (unsigned k = 0; k < depth; ++k) {
            int rc = Read(0, 0, 0);
            if (rc == WYN_TIMEOUT) break;
            if (rc != 0) return -1;
            MSGHEAD *h = Head(buf_);
            const bool head = Usable();
            const std::pair<short, int> key{mq_, type_};
            if (head && PutAside(h, len_, mq_)) {  // refused in this pass already
                if (PutBack(buf_, len_, mq_, pri_, cls_, type_) != 0) return -1;
                continue;
            }
            auto t = taken_.find(type_);
            if (t != taken_.end()) {
                if (Settle(t->second, true) != 0) return -1;
                continue;
            }
            auto it = seen.find(key);
            const long first = it != seen.end() ? it->second : now;
            const long wait = static_cast<long>(port_->Trnovtm) + kGrace;
            const bool hold = held_.count(type_) != 0 || records_.live.count(type_) != 0;
            const bool over = (now - first > wait || (head && h->lBalBegintime + wait < now)) && !hold;
            if (!over) {
                if (PutBack(buf_, len_, mq_, pri_, cls_, type_) != 0) return -1;
                still_[key] = first;
                continue;
            }
            const bool answer = head && (h->iMsgClass == MSGCLASS_STEP || h->iMsgClass == MSGCLASS_REVERSAL) &&
                                h->iEndflag != ENDFLAG_PARTIAL;
            if (!answer) {
                KOL_DEBUGERR("端口队列[%d]中无人等待的报文type[%d]长度[%d]class[%d]已清除", mq_, type_, len_,
                             head ? h->iMsgClass : 0);
                Wyn_Ack();
                ++removed_;
                continue;
            }
            const short to = NoticeToNode(port_) ? h->iSrcMQ : iMBWORKREV;
            char code[sizeof h->aTrncode + 1] = {0};
            std::memcpy(code, h->aTrncode, sizeof h->aTrncode);
            const int trnid = h->lTrnid;
            const MSGHEAD answer_head = *h;
            lbserver::MakeNotice(buf_, MSGCLASS_UNDELIVERED, to, mq_);
            rc = to > 0 && full_.count(to) == 0 ? Wyn_Write_Ack(buf_, iMSGHEADLEN, to, pri_, cls_, type_) : WYN_EFULL;
            if (rc != 0) {  // the answer leaves the mailbox only with its notice: back for the next pass
                KOL_DEBUGERR("端口队列[%d]中交易[%d]的应答无人接收, 未送达通知发往[%d]失败[%d], 下次再试", mq_, trnid,
                             to, rc);
                if (to > 0) full_.insert(to);
                refused_ = true;
                *h = answer_head;
                if (PutBack(buf_, len_, mq_, pri_, cls_, type_) != 0) return -1;
                continue;
            }
            KOL_DEBUGERR("端口队列[%d]中交易[%d]交易码[%s]的应答无人接收(设备已不在等待), 已清除并发未送达通知到[%d]",
                         mq_, trnid, code, to);
            ++removed_;
        }
        return 0;
    }

    // The records no answer in the mailbox settled: each looks for its transaction's answer by its
    // selection values once more, and sends its notice, with that answer or alone.
    int Records() {
        while (!taken_.empty()) {
            const int slot = taken_.begin()->second;
            const lbserver::AnswerSlot &s = lbserver::Answers()->slot[slot];
            int rc = Read(s.pri, s.cls, s.type);
            if (rc != 0 && rc != WYN_TIMEOUT) return -1;
            const bool found = rc == 0;
            if (found && Usable() && PutAside(Head(buf_), len_, mq_)) {  // its notice after all
                lbserver::FreeRecord(slot);
                taken_.erase(taken_.begin());
                if (PutBack(buf_, len_, mq_, pri_, cls_, type_) != 0) return -1;
                continue;
            }
            // Killed while it handed its 70 in, and the answer is not back: the hand-in took it, with
            // the 70, which is not sent again.
            if (!found && __atomic_load_n(&s.handing, __ATOMIC_ACQUIRE) != 0) {
                const MSGHEAD *n = reinterpret_cast<const MSGHEAD *>(s.notice);
                KOL_DEBUGERR("端口队列[%d]交易[%d]: 进程已交出送达通知(class %d)到[%d]后终止, 未及清除记录, 通知不再补发",
                             mq_, n->lTrnid, n->iMsgClass, s.to);
                lbserver::FreeRecord(slot);
                taken_.erase(taken_.begin());
                ++removed_;
                continue;
            }
            if (Settle(slot, found) != 0) return -1;
        }
        return 0;
    }

    int removed() const { return removed_; }
    bool refused() const { return refused_; }
    const std::map<std::pair<short, int>, long> &still() const { return still_; }

private:
    int Read(short pri, short cls, int type) {
        pri_ = pri;
        cls_ = cls;
        type_ = type;
        len_ = iMAXMSGLEN;
        short src = 0;
        int rc = ZEVMBreadnw(buf_, &len_, &src, &pri_, &cls_, &type_, 0);
        if (rc != 0 && rc != WYN_TIMEOUT) KOL_DEBUGERR("ZEVMBreadnw():读端口队列[%d]出错[%d]", mq_, rc);
        return rc;
    }
    bool Usable() {
        const MSGHEAD *h = Head(buf_);
        return len_ >= iMSGHEADLEN && h->iBodylen >= 0 && h->iBodylen <= len_ - iMSGHEADLEN;
    }

    // Sends the 70 of the record in place slot, with the answer just read (answer) or alone: to its
    // destination, else into the port's mailbox as a server puts a notice aside. Both refused: the
    // answer goes back and the record stays this sweep's for the next pass. -1 when the mailbox failed.
    int Settle(int slot, bool answer) {
        const lbserver::AnswerSlot &s = lbserver::Answers()->slot[slot];
        const int type = s.type;
        const short to = s.to;
        const MSGHEAD *n = reinterpret_cast<const MSGHEAD *>(s.notice);
        auto write = [&](short dest) {
            return answer ? Wyn_Write_Ack(s.notice, iMSGHEADLEN, dest, s.pri, s.cls, s.type)
                          : ZEVMBwrite(s.notice, iMSGHEADLEN, dest, s.pri, s.cls, s.type);
        };
        int rc = to > 0 && full_.count(to) == 0 ? write(to) : WYN_EFULL;
        if (rc == 0) {
            KOL_DEBUGERR("端口队列[%d]交易[%d]: 进程在应答写给设备后终止, 由清理进程补发送达通知(class %d)到[%d]%s",
                         mq_, n->lTrnid, n->iMsgClass, to, answer ? ", 放回的应答已清除" : "");
        } else {
            if (to > 0) full_.insert(to);
            rc = write(mq_);
            if (rc == 0) {
                KOL_DEBUGERR("端口队列[%d]交易[%d]: 进程在应答写给设备后终止, 送达通知发往[%d]失败, 放入端口队列[%d]%s",
                             mq_, n->lTrnid, to, mq_, answer ? ", 放回的应答已清除" : "");
                held_.insert(type);
            }
        }
        if (rc == 0) {
            lbserver::FreeRecord(slot);
            taken_.erase(type);
            ++removed_;
            return 0;
        }
        KOL_DEBUGERR("端口队列[%d]交易[%d]: 送达通知发往[%d]与端口队列均失败[%d], 下次再试", mq_, n->lTrnid, to, rc);
        refused_ = true;
        held_.insert(type);
        taken_.erase(type);  // this pass is done with it; the record stays this sweep's
        if (answer) return PutBack(buf_, len_, mq_, pri_, cls_, type_);
        return 0;
    }

    BalPortCfg *port_;
    const short mq_;
    lbserver::PortRecords records_;
    std::map<int, int> taken_;  // the records this pass is to settle, by type
    std::set<int> held_;        // types whose notice waits: their answers are not reported
    std::set<short> full_;      // destinations that refused in this pass
    std::map<std::pair<short, int>, long> still_;  // what this pass put back, with when it was first seen
    int removed_ = 0;
    bool refused_ = false;
    char *buf_;  // iMSGBUFSIZE bytes
    int len_ = 0;
    short pri_ = 0, cls_ = 0;
    int type_ = 0;
};

}  // namespace

extern "C" int Bal_Port_Swept(const BalPortCfg *plPort) {
    return plPort != nullptr && (plPort->dev_type == '1' || plPort->dev_type == '2' || plPort->dev_type == '5') ? 1 : 0;
}

extern "C" int Bal_Sweep_Port(BalPortCfg *plPort) {
    if (Bal_Port_Swept(plPort) == 0 || plPort->mq_id <= 0) return 0;
    const short mq = plPort->mq_id;
    // The records first, then the mailbox: a server found dead here has the answer it held back in the
    // mailbox by the time its depth is read (Wyn_Area_Stat clears the dead).
    lbserver::PortRecords records = lbserver::TakeRecords(mq);
    unsigned depth = 0;
    long oldest = -1;
    if (!Waiting(mq, &depth, &oldest)) {
        KOL_DEBUGERR("Wyn_Area_Stat(): 端口队列[%d]状态读取失败", mq);
        return -1;
    }
    auto &seen = FirstSeen();
    auto forget = [&] {
        for (auto it = seen.begin(); it != seen.end();) it = it->first.first == mq ? seen.erase(it) : std::next(it);
    };
    if (records.taken.empty() && (depth == 0 || oldest < kQuiet)) {
        forget();
        return 0;
    }
    int rc = ZEVMBattach(mq);
    if (rc != 0) {
        KOL_DEBUGERR("ZEVMBattach定位端口队列[%d]出错返回[%d]", mq, rc);
        return -1;
    }
    static char buf[iMSGBUFSIZE];
    Pass pass(plPort, std::move(records), buf);
    if (pass.Notices(depth) != 0) return -1;
    const unsigned left = depth > static_cast<unsigned>(pass.removed()) ? depth - pass.removed() : 0;
    if (pass.Answers(left) != 0 || pass.Records() != 0) return -1;
    forget();
    seen.insert(pass.still().begin(), pass.still().end());
    return pass.refused() ? -1 : pass.removed();
}
