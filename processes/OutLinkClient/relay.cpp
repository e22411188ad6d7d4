// The worker of kind 'T' (relay build): the body goes to the agency relay, whose reply is returned.
#include "olc.h"

#include "globle_zev30.h"
#include "kolsys.h"
#include "tuxbridge.h"

namespace olc {

int ProcessMessage_Tux(ClientCfgDef row) {
    if (!Attach(row, "main():定位邮箱[%d]出错!")) return -1;
    for (;;) {
        Read r = ReadMessage(row, 3600, "SA_SL 未读到邮箱数据,Continue.......", "SA_SL读取邮箱数据出错[%d]");
        if (r == Read::Redelivered) UnknownFate(row, false, Saf::Never, kRelayFailed);
        if (r != Read::Request) continue;
        MSGHEAD *h = Head();
        if (igLogLevel > 1) kolDebug("----------begin Tuxedo call----------/n");
        int rc = ZEV_Tuxedo_Call(h->iBodylen);
        Handed();
        if (rc == -1) {
            KOL_DEBUGERR("Tuxedo Call Error! please check config");
            h->lCode = kRelayFailed;
            Notice(MSGCLASS_ROLLBACK, h->iSrcMQ, row);
            continue;
        }
        Answer(row, h->iBodylen, kRelayAnswerFailed);
    }
}

}  // namespace olc
