// The hand-off of a message body to the agency relay and of its reply back into pgCommArea.
#include "tuxbridge.h"

#include "globle_zev30.h"
#include "kolsys.h"
#include "zev30.h"

#include <cstring>

extern "C" {
char szMsgType[21];
char szCfgFileName[121];
char cMac = 'n';
char cList_Separator = '\0';
char sBranch_f[10];
AGENT_COMPANY sgAgentCompany[200];
AGENT_TRANCODE sgAgentTranCode[100];
AGENT_RESPCODE sgAgentRespcode[500];
char sgAgentTranItem[500][32];
}

namespace {
constexpr int kReplyRoom = iMAXMSGLEN - iMSGHEADLEN - 1;  // 31662: one byte stays for the NUL

// The caller sees -1 whatever ret was; the relay's own code survives only in these log lines.
int Fail(int ret) {
    kolDebug("发送接收报文出错, ret=[%d]", ret);
    kolDebugerr("ZEV_Tuxedo_Call发送接收报文出错, ret=[%d]", ret);
    kolDebug("出错处理, ret=[%d]", ret);
    return -1;
}
}  // namespace

extern "C" int ZEV_Tuxedo_Call(int length) {
    if (igLogLevel > 1) {
        kolDebug("ZEV_Agent_Call begin");
        kolDebug("iMSGHEADLEN=[%d] ", iMSGHEADLEN);
        kolDebug("length=[%d] ", length);
    }
    szMsgType[0] = '\0';
    // Request and reply both pass through this buffer, so pgCommArea keeps the request until the
    // reply is accepted. Being static, it is cleared on each call.
    static char work[iAGENTWORKBUF];
    memset(work, 0, sizeof work);
    MSGHEAD *h = reinterpret_cast<MSGHEAD *>(pgCommArea);
    // Checked before the copy because a negative length cast to size_t would become huge. The
    // head's iBodylen decides what is sent; length is only logged.
    if (h->iBodylen < 0 || h->iBodylen > iMAXMSGLEN - iMSGHEADLEN) {
        KOL_DEBUGERR("ZEV_Tuxedo_Call 报文长度iBodylen[%d]超出范围", h->iBodylen);
        return -1;
    }
    memcpy(work, pgCommArea + iMSGHEADLEN, (size_t)h->iBodylen);
    short ret = (short)SendRecvMsg(work, h->iBodylen);
    // A ret of 31662 puts the closing NUL on the last byte of iMAXMSGLEN.
    if (ret < 0 || ret > kReplyRoom) return Fail(ret);
    memcpy(pgCommArea + iMSGHEADLEN, work, (size_t)ret);
    h->iBodylen = ret;
    pgCommArea[iMSGHEADLEN + ret] = '\0';
    return 0;
}
