// The message processes: each reads mailbox 11 and handles every message by its class, one at a time,
// until a command 410003 or a stop signal ends it (between two messages: a read wakes every second).
#include "engineloop.h"
#include "workint.h"

#include "dbaccess.h"
#include "kol.h"
#include "wyn.h"
#include "zevplat.h"
#include "zevsys.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

using worklog::Head;

extern "C" void ZEVWorkMsgOne(void) {
    MSGHEAD *h = Head(pgCommArea);
    switch (h->iMsgClass) {
        case MSGCLASS_REQUEST:
        case MSGCLASS_STEP:
            if (InsertProcMem(pgCommArea) == -1) kolDebugerr("InserProcMem Error [%s:%d]", ZEV_FILE, __LINE__);
            break;
        case MSGCLASS_REVANSWER:
        case MSGCLASS_SAFSENT:
        case MSGCLASS_SAFFAILED:
            DoMSGREVUNPACK(pgCommArea);
            break;
        case MSGCLASS_COMMAND:
            if (h->lCode == CMD_ALIVE)
                kolDebug("main():测试系统是否活跃状态!\n");
            else if (h->lCode == CMD_EXIT)
                ZEVQuit(0);
            else
                kolDebugerr("不能识别的命令！lCode[%ld]\n [%s:%d]", h->lCode, ZEV_FILE, __LINE__);
            break;
        case MSGCLASS_ROLLBACK:
        case MSGCLASS_UNDELIVERED:
            if (DoMSGREVATONCEstep1(pgCommArea) == -1)
                kolDebugerr("处理第一步步骤有问题 [%s:%d]", ZEV_FILE, __LINE__);
            else
                DoMSGREVATONCE(pgCommArea);
            break;
        case MSGCLASS_FINISHED:
            DelAllProcMem(h->lTrnid);
            break;
        default:
            kolDebugerr("worklog模块[%d]收到不可识别报文\n [%s:%d]", iMBWORKREV, ZEV_FILE, __LINE__);
            break;
    }
}

extern "C" int ZEVWorkMsgDeal(void) {
    int rc = ZEVMBattach(iMBWORKREV);
    if (rc != 0) {
        kolDebugerr("worklog msgdeal ZEVMBattach():attach iMBWORKREV mailbox err [%d] [%s:%d]", rc, ZEV_FILE, __LINE__);
        exit(1);
    }
    rc = ZEVDbopen();
    if (rc != 0) {
        kolDebugerr("worklog msgdeal open database error,sqlcode=[%d] [%s:%d]", rc, ZEV_FILE, __LINE__);
        ZEVQuit(1);
    }
    for (;;) {
        if (engineloop::StopSignal() != 0) ZEVQuit(engineloop::StopSignal());
        short src = 0;
        int len = 0;
        rc = engineloop::ReadNext(&src, &len);
        igLogLevel = igLogLevel_src;
        snprintf(sgDebugFile, sizeof sgDebugFile, "%s", sgDebugFile_src);
        if (rc == engineloop::kTick || rc == engineloop::kRefused) continue;
        if (rc != engineloop::kRead) {
            kolDebugerr("worklog msgdeal main():从邮箱中读消息出错!code = [%d] [%s:%d]", rc, ZEV_FILE, __LINE__);
            sleep(1);  // a mailbox layer that fails keeps failing: do not spin on it
            continue;
        }
        MSGHEAD *h = Head(pgCommArea);
        igTrnid = h->lTrnid;
        if (igLogLevel > 1) {
            kolDebug("ZEVMBread():收到信箱[%d]发来的报文BodyLen[%d]", src, h->iBodylen);
            kolDebug("ZEVMBread():ilMsglen[%d]", len);
            zevDebugmsghead(pgCommArea);
            kolDebughex(pgCommArea + iMSGHEADLEN, h->iBodylen);
        }
        ZEVWorkMsgOne();
    }
}
