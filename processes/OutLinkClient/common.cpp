// What every worker kind shares: the mailbox read with the common message rules, the answer, the
// notices and their destinations, the host write and the saved head of the asynchronous kinds.
#include "olc.h"

#include "cardconv.h"
#include "globle_zev30.h"
#include "kolsys.h"
#include "outlink.h"
#include "wyn.h"
#include "zevmatch.h"
#include "zevplat.h"
#include "zevsock.h"
#include "zevsys.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace olc {

MSGHEAD *Head() { return reinterpret_cast<MSGHEAD *>(pgCommArea); }

namespace {
short g_held = 0;  // the mailbox of a request read and not yet handed to the host, 0 when none
const ClientCfgDef *g_held_row = nullptr;  // and the row it was read for
int g_saved_slot = -1;                 // the pairing-store slot of the request's saved head, -1 none
char g_saved_key[kZevMatchKeyRoom];    // and its key
}

void PutBack() {
    if (g_held == 0 || g_held_row == nullptr) return;
    DropSavedHead();  // the copy put back saves its own when it is sent
    // The copy and the hand-in of the request read are one step: a worker killed in between has done
    // both or neither (then the request comes to another worker as one it held).
    short mb = g_held;
    int rc = Wyn_Write_Ack(pgCommArea, iMSGHEADLEN + Head()->iBodylen, mb, igPri, igClass, igType);
    if (rc == 0) {
        g_held = 0;
        KOL_DEBUG("未发送的请求已放回[%d]队列", mb);
        return;
    }
    // Not put back: the stop would release it unsent. It is settled as not sent instead.
    KOL_DEBUGERR("未发送的请求放回[%d]队列失败[%d]", mb, rc);
    Head()->lCode = kConnectFailed;
    Notice(SafStep() ? MSGCLASS_SAFFAILED : MSGCLASS_ROLLBACK, Head()->iSrcMQ, *g_held_row);
    LogFailure("未能放回队列,按发送失败处理");
}

bool Attach(const ClientCfgDef &row, const char *fail_text) {
    if (ZEVMBattach(row.MQ_id) == 0) return true;
    KOL_DEBUGERR(fail_text, row.MQ_id);
    return false;
}

Read ReadMessage(const ClientCfgDef &row, int wait_seconds, const char *empty_text, const char *error_text) {
    g_held = 0;  // whatever came before was handled: back in the loop means done
    // The stop flag is looked at between two reads of at most a second each.
    int left = wait_seconds;
    int rc, len;
    short src = 0, pri, cls;
    int type;
    for (;;) {
        if (Stopping()) StopNow();
        pri = 0, cls = 0, type = 0, len = iMAXMSGLEN;
        int slice = std::min(left, 1);
        rc = ZEVMBreadnw(pgCommArea, &len, &src, &pri, &cls, &type, slice);
        left -= slice;
        if (rc != WYN_TIMEOUT || left <= 0) break;
    }
    if (rc == WYN_TIMEOUT) return Read::Timeout;
    if (rc != 0) {
        KOL_DEBUGERR(error_text, rc);
        return Read::Failed;
    }
    if (len == 0) {
        kolDebug("%s", empty_text);
        return Read::Empty;
    }
    if (ZevMsgAccept(pgCommArea, len) != 0) {
        Wyn_Ack();  // a malformed message is dropped for good, not handed to the next reader
        return Read::Skip;
    }
    igPri = pri;
    igType = type;
    MSGHEAD *h = Head();
    igClass = h->AP_node;
    if (igLogLevel > 0)
        KOL_DEBUG("队列[%d]成功收到[%d]队列的报文,prior[%d],class[%d],type[%d]", h->iDestMQ, src, igPri, igClass,
                  igType);
    if (igLogLevel > 1) {
        zevDebugmsghead(pgCommArea);
        ZevLinkDump(pgCommArea + iMSGHEADLEN, h->iBodylen, 0);
    }
    h->Proc_begin = ZevClockNow();
    g_saved_slot = -1;
    switch (h->iMsgClass) {
        case MSGCLASS_STEP:
        case MSGCLASS_REVERSAL:
            g_held = row.MQ_id;
            g_held_row = &row;
            if (Wyn_Redelivered() > 0) {
                KOL_DEBUGERR("队列[%d]的报文流水号[%d]由已终止的进程读取过,不知是否已发往主机,不再发送", row.MQ_id,
                             (int)h->lTrnid);
                return Read::Redelivered;
            }
            return Read::Request;
        case MSGCLASS_COMMAND:
            if (h->lCode == CMD_EXIT) {
                ZEVMBdetach();
                kolDebug("program:118005");
                exit(0);
            }
            if (h->lCode == CMD_ALIVE) kolDebug("program:118006,ECHO/TEST PACK");
            return Read::Skip;
        default:
            kolDebugerr("报文类型不匹配！mb_src=[%d]", h->iSrcMQ);
            return Read::Skip;
    }
}

void Handed() {
    g_held = 0;
    Wyn_Ack();
    // From now on the request cannot come back: its saved head is an ordinary one for the reply.
    if (g_saved_slot >= 0 && OutCommHanded(g_saved_slot, g_saved_key) != 0)
        KOL_DEBUG("异步报文头[%s]已不在槽[%d]", g_saved_key, g_saved_slot);
    g_saved_slot = -1;
}

void Notice(short cls, short requester, const ClientCfgDef &row) {
    g_held = 0;
    // A transaction of another node (iHostType 1) learns of it in its own mailbox; one of this node
    // in its route queue (class 60) or the work log (store-and-forward outcomes).
    MSGHEAD *h = Head();
    short dest = h->iHostType == 1 ? requester : cls == MSGCLASS_ROLLBACK ? h->switch_mq : iMBWORKREV;
    // The head alone, as TrnEndSend writes it; the notice and the hand-in of the request it settles are
    // one step, so a worker killed in between has done both or neither (then the next worker settles
    // the request), and no notice is lost.
    h->iMsgClass = cls;
    h->iBodylen = 0;
    h->iDestMQ = dest;
    h->iSrcMQ = row.MQ_id;
    memset(h->aMemo1, 0, sizeof h->aMemo1);
    pgCommArea[iMSGHEADLEN] = '\0';
    int rc = Wyn_Write_Ack(pgCommArea, iMSGHEADLEN, dest, igPri, igClass, igType);
    if (rc != 0) {
        KOL_DEBUGERR("交易结束向[%d]队列发送清理现场报文失败返回[%d]iMsgClass[%d]", dest, rc, cls);
        Wyn_Ack();  // the request is settled all the same
        return;
    }
    if (igLogLevel > 0) {
        kolDebug("交易成功，向AP发送消息清理现场");
        KOL_DEBUG("队列[%d]发送报文到[%d]队列成功!prior=[%d],class[%d],type=[%d]", row.MQ_id, dest, igPri, igClass,
                  igType);
    }
}

void Answer(const ClientCfgDef &row, int len, long fail_code) {
    MSGHEAD *h = Head();
    h->iBodylen = (short)len;
    short requester = h->iSrcMQ;
    h->iDestMQ = requester;
    h->iSrcMQ = row.MQ_id;
    h->iMsgClass = h->iMsgClass == MSGCLASS_REVERSAL ? MSGCLASS_REVANSWER : MSGCLASS_REQUEST;
    int rc = ZEVMBwrite(pgCommArea, iMSGHEADLEN + len, requester, igPri, igClass, igType);
    if (rc == 0) {
        if (igLogLevel > 0)
            KOL_DEBUG("队列[%d]发送报文到[%d]队列成功!prior=[%d],class[%d],type=[%d]", row.MQ_id, requester, igPri,
                      igClass, igType);
        return;
    }
    kolDebugerr("发送解包报文到[%d]队列失败!ilRet=[%d][%s:%d]", requester, rc, ZEV_FILE, __LINE__);
    h->lCode = fail_code;
    Notice(MSGCLASS_ROLLBACK, requester, row);
    LogFailure("返回失败");
}

void LogFailure(const char *tail) {
    MSGHEAD *h = Head();
    std::string trncode(h->aTrncode, strnlen(h->aTrncode, sizeof h->aTrncode));
    kolDebugerr("时间%ld,渠道%d,交易码%s,流水号%d%s", h->lBegintime, h->iSrcMQ, trncode.c_str(), (int)h->lTrnid, tail);
}

namespace {

short g_channel = 0;  // the link's mailbox: the channel whose ISO 8583 layout dumps its bodies
std::vector<char> g_dump_buf;

// The body of len bytes as an ISO 8583 message of the channel's layout; false when the channel has no
// ISO 8583 layout (nothing written).
bool IsoDump(const char *body, int len) {
    if (len <= 0 || len > iMAXBODYLEN) return false;
    g_dump_buf.assign(iMSGBUFSIZE, '\0');
    reinterpret_cast<MSGHEAD *>(g_dump_buf.data())->iBodylen = (short)len;
    memcpy(g_dump_buf.data() + iMSGHEADLEN, body, (size_t)len);
    return _FunFMT8583Dump(g_channel, g_dump_buf.data()) != -1;
}

// ZevLinkDumper of the link: a body that is not tagged text goes through the channel's ISO 8583 layout
// when it has one (the fields that carry card numbers, tracks, PIN blocks, keys and MACs masked, and
// whatever the layout cannot measure hidden); anything else as text that fails closed, never as hex.
void LinkDumper(const char *frame, int len, int at) {
    kolDebug("报文长度[%d]", len);
    const char *body = frame + at;
    int n = len - at;
    if (n > 0 && body[0] != '<' && IsoDump(body, n)) {
        if (at > 0) kolDebugOpaque(frame, at);  // the length prefix or the card network's head
        return;
    }
    kolDebugOpaque(frame, len);
}

}  // namespace

void SetLinkDump(short channel) {
    g_channel = channel;
    ZevLinkDumpSet(LinkDumper);
}

void DumpRequest() {
    zevDebugmsghead(pgCommArea);
    ZevLinkDump(pgCommArea + iMSGHEADLEN, Head()->iBodylen, 0);
}

int WriteHost(const ClientCfgDef &row, int fd) {
    return TCPWrite(row.comheadtype[0], fd, pgCommArea + iMSGHEADLEN, Head()->iBodylen);
}

namespace {
// The request's match key on the row's link, into key; false when the frame type makes none.
bool MatchKey(const ClientCfgDef &row, char *key) {
    OutCommSetLink(&row);
    char commkey[sizeof row.commkey + 1] = {};
    memcpy(commkey, row.commkey, sizeof row.commkey);
    key[0] = '\0';
    return _FunGetKey(row.comheadtype[0], commkey, key, pgCommArea) != -1;
}
}  // namespace

void SaveHead(const ClientCfgDef &row) {
    g_saved_slot = -1;
    char key[kZevMatchKeyRoom] = "";
    if (!MatchKey(row, key)) return;  // written unsaved
    if (igLogLevel > 1) kolDebug("geted Key=[%s]", key);
    if (OutCommSave(key, pgCommArea, &g_saved_slot) != 0) {
        KOL_DEBUGERR("保存异步报文头失败 Key=[%s]", key);
    } else {
        snprintf(g_saved_key, sizeof g_saved_key, "%s", key);
    }
    if (igLogLevel > 1) {
        kolDebug("Saved Key=[%s]", key);
        zevDebugmsghead(pgCommArea);
    }
}

void DropSavedHead() {
    if (g_saved_slot < 0) return;
    if (OutCommDrop(g_saved_slot, g_saved_key) != 0)
        KOL_DEBUGERR("释放异步报文头失败 Key=[%s]", g_saved_key);
    g_saved_slot = -1;
}

void UnknownFate(const ClientCfgDef &row, bool async, Saf saf, long code) {
    MSGHEAD *h = Head();
    // Only the mark a reply leaves on the head its worker still held says that the request was
    // answered; no head at all says nothing (the worker died before its save, or the store was full).
    char key[kZevMatchKeyRoom] = "";
    if (async && MatchKey(row, key) && OutCommFate(key, pgCommArea) == 1) {
        KOL_DEBUG("流水号[%d]的异步报文头已被应答取走,不再处理", (int)h->lTrnid);
        Handed();
        return;
    }
    h->lCode = code;
    bool later = saf == Saf::Any ? SafStep() : saf == Saf::Posted && PostedSafStep();
    Notice(later ? MSGCLASS_SAFFAILED : MSGCLASS_ROLLBACK, h->iSrcMQ, row);
    LogFailure("状态不明,按发送失败处理");
}

int Connect(const ClientCfgDef &row) {
    char ip[sizeof row.tcp_ip];
    memcpy(ip, row.tcp_ip, sizeof ip);
    return TCPConnect(ip, row.tcp_port);
}

bool Unusable(int fd) { return fd < 0 || TCPReady(fd) != 0; }

void CloseSock(int &fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

bool SafStep() { return Head()->cBusiFlag == '2'; }
bool PostedSafStep() { return SafStep() && Head()->Proc_status == 9; }

}  // namespace olc
