// The time-out scans of the scan process, one pass every 11 seconds: stored steps past their step
// time-out are marked due (and moved when their transaction is already under reversal), rows due for
// another send are resent, rows without sends left are given up, channel answers that a process
// claimed and did not write (it died) are finished, and transaction slots past their time-out get a
// class-60 notice to their route queue (one whose final answer was written is only freed). All times
// come from the platform clock.
#include "engineloop.h"
#include "procdb.h"
#include "workint.h"

#include "cxx/kolsem.hpp"
#include "dbaccess.h"
#include "kol.h"
#include "kolmem.h"
#include "wyn.h"
#include "zevplat.h"
#include "zevsys.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

using worklog::Head;

namespace {

constexpr int kPassPause = 11;      // seconds between two passes
constexpr long kRevGrace = 1200;    // a reversible transaction gets this much more time
constexpr int kAnswerAge = 10;      // a claimed answer this old has lost its process

ZEVTrnLog *Slot(int i) { return reinterpret_cast<ZEVTrnLog *>(ptrTrnStart) + i; }

bool Stopping() { return engineloop::StopSignal() != 0; }

}  // namespace

extern "C" short WorkRevTime(void) {
    const char *v = getenv("ZEV_REV_TIME");
    if (v == nullptr || *v == '\0') return 30;
    char *end = nullptr;
    errno = 0;
    long n = strtol(v, &end, 10);
    if (errno != 0 || *end != '\0' || n < 0 || n > 600) return 30;
    return static_cast<short>(n);
}

extern "C" int FindTimeOutProcToRev(void) {
    long now = ZevClockNow();
    kolDebug("Begin to find TimeOut Proc [%ld]\n", now);
    std::vector<std::pair<int, long>> due;
    worklog::MarkDue(now, due);
    // A step that reached the table after its transaction had been moved for reversal (two message
    // processes, or one that died half way) is moved now; the scan sends it after the redo interval.
    for (const auto &[trnid, begintime] : due) {
        bool answered = false;
        if (procdb::Answered(trnid, static_cast<int>(begintime), answered) != 0 || !answered) continue;
        KOL_DEBUG("交易[%d]已在冲正中, 迟到的步骤转入数据库", trnid);
        worklog::MoveLateSteps(trnid);
    }
    return 0;
}

extern "C" int DealTimeOutProc(void) {
    int now = worklog::NowSec();
    kolDebug("DealTimeOutProc[%ld]\n", static_cast<long>(now));
    short node = worklog::NodeId(), interval = WorkRevTime();
    std::vector<procdb::Key> rows;
    int rc = procdb::DueForResend(node, interval, now, rows);
    if (rc != 0) {
        KOL_DEBUGERR("Open LOG_CUR_TIMEOUT Error! SQLCODE=[%d] %s", rc, procdb::LastError());
        return -1;
    }
    for (const procdb::Key &k : rows) {
        if (Stopping()) break;
        if (FilePackSendRev(k.trnid, k.step, k.state) != 0)
            KOL_DEBUGERR("现场冲正失败! DealTimeOutProc Trnid[%d]", k.trnid);
        else if (igLogLevel > 1)
            kolDebug("DealTimeOutProc UPDATE AP_no[%d] saf_num -1 Proc_begin 成功！！！", node);
    }
    return 0;
}

extern "C" int DelTimeOutProc(void) {
    short node = worklog::NodeId(), interval = WorkRevTime();
    if (igLogLevel > 1) kolDebug("Delete TimeOut Proc REV Redo ,Redo time =[%d] sec ", interval);
    std::vector<procdb::Key> rows;
    int rc = procdb::DueForGiveUp(node, interval, worklog::NowSec(), rows);
    if (rc != 0) {
        KOL_DEBUGERR("Open LOG_CUR_DELTIME Error!,SQLCODE=[%d] %s", rc, procdb::LastError());
        return -1;
    }
    for (const procdb::Key &k : rows) {
        if (Stopping()) break;
        if (igLogLevel > 1) {
            KOL_DEBUG("DelTimeOutProc Trnid[%d] Proc_step[%d]", k.trnid, k.step);
            KOL_DEBUG("DelTimeOutProc CurProcStatus =[%d]", k.state);
        }
        // Given up: the row closes (12 for a reversal, 10 for store-and-forward) and its file goes; a
        // reversal goes on with its next step. A row an answer closed meanwhile is passed over.
        rc = worklog::GiveUp(k.trnid, k.step, "重发次数已用完", "UPDATE M07_Trn_Proc_Log err SQLCODE=[%d] [%s:%d]");
        if (rc != 0 && rc != 100) return -1;
    }
    return 0;
}

extern "C" int FindTimeOutTrnlog(void) {
    kolDebug("invoke FindTimeOutTrnlog");
    long now = ZevClockNow();
    for (int i = 0; i < MAXTRNLOG && !Stopping(); ++i) {
        ZEVTrnLog *s = Slot(i);
        if (s->iFlagUsed != 1 || !(s->lBegintime + s->iTrn_ovtm + 5 < now)) continue;  // a first look, unlocked
        // The slot is read, cleared and its context copied under the transaction semaphore, so that a
        // slot freed and taken again meanwhile is never mistaken for this one.
        kol::SemLock lock(pgShare->iTrnSemid);
        if (s->iFlagUsed != 1 || !(s->lBegintime + s->iTrn_ovtm + 5 < now)) continue;
        int trnid = s->lTrnid;
        long deadline = s->lBegintime + s->iTrn_ovtm;
        unsigned long posi = s->iPackPosi;
        if (igLogLevel > 1) kolDebug("Find TimeOut but still Used Trn, id=[%d],packposi=[%lu]", trnid, posi);
        if (s->cAnswered != 0) {
            // Its final answer was written and its route engine stopped before it freed the slot: the
            // transaction is over. A roll back would answer the channel again and reverse what stands.
            s->iPackPosi = 0;
            ZEVTrnSlotFree(i);
            int rc = posi != 0 ? DelPackMem(ptrPackStart, pgShare->iPackSemid, posi) : KOL_SUCCESS;
            lock.unlock();
            KOL_DEBUGERR("Trnlog answered but not cleared, freed without rollback, id=[%d],packposi=[%lu]", trnid,
                         posi);
            if (rc != KOL_SUCCESS)
                KOL_DEBUGERR("worklog FindTimeOutTrnlog DelPackMem packposi=[%lu] fail[%d]", posi, rc);
            continue;
        }
        if (posi == 0) {
            ZEVTrnSlotFree(i);
            lock.unlock();
            KOL_DEBUGERR("Trnlog had be cleared ,But useflag not be cleared,  id=[%d],packposi=[%lu]", trnid, posi);
            continue;
        }
        int len = 0;
        int rc = ReadPackMem(ptrPackStart, pgShare->iPackSemid, pgCommArea, '1', &len, posi);
        lock.unlock();  // the notice below is sent without it
        if (rc != KOL_SUCCESS || ZevMsgAccept(pgCommArea, len) != 0) {
            KOL_DEBUGERR("worklog FindTimeOutTrnlog ReadPackMem fail!");
            continue;
        }
        MSGHEAD *h = Head(pgCommArea);
        igSwitch_mq = h->switch_mq;
        if (h->lTrnid != trnid) {
            KOL_DEBUGERR("worklog FindTimeOutTrnlog 取现场错误!mem.Trnid[%d] != ZevTrnlog.Trnid[%d]", h->lTrnid, trnid);
            continue;
        }
        if (h->iTrnRevmode == 0) {
            if (igLogLevel > 1) kolDebug("It's a NotRev Tran ,send to switch");
        } else {
            if (!(deadline + kRevGrace < now)) continue;
            if (igLogLevel > 1) kolDebug("It's a Rev Tran ,send to switch");
        }
        h->iMsgClass = MSGCLASS_ROLLBACK;
        h->iSrcMQ = iMBWORKREV;
        h->iDestMQ = h->switch_mq;
        rc = ZEVMBwrite(pgCommArea, len, h->switch_mq, 0, 0, 0);
        if (rc != 0)
            KOL_DEBUGERR("worklog FindTimeOutTrnlog 向队列[%d]发送报文出错!code=[%d]", h->switch_mq, rc);
    }
    kolDebug("FindTimeOutTrnlog 结束!");
    return 0;
}

extern "C" void ZEVWorkLogPass(void) {
    FindTimeOutProcToRev();
    DealTimeOutProc();
    DelTimeOutProc();
    worklog::FinishAnswers(worklog::NowSec() - std::max<int>(WorkRevTime(), kAnswerAge));
    FindTimeOutTrnlog();
    if (igLogLevel > 1) kolDebug("timeout=[%d]", 10);
}

extern "C" int ZEVWorkLogDeal(void) {
    int rc = ZEVDbopen();
    if (rc != 0) {
        // Without the database nothing can be resent or given up: the scan process ends with a failure.
        KOL_DEBUGERR("worklog logdeal open database error,sqlcode=[%d]", rc);
        exit(1);
    }
    rc = ZEVMBattach(iMBWORKREV);
    if (rc != 0) {
        KOL_DEBUGERR("ZEVMBattach():attach iMBWORKREV mailbox err [%d]", rc);
        exit(1);
    }
    kolDebug("Invoke ZEVWorkLogDeal");
    for (;;) {
        if (Stopping()) ZEVQuit(engineloop::StopSignal());
        ZEVWorkLogPass();
        // The message processes are looked after every second of the pause; a stop signal ends the
        // pause at once.
        for (int s = 0; s < kPassPause && !Stopping(); ++s) {
            worklog::KeepMessageProcesses();
            engineloop::PauseUnlessStopped(1000);
        }
    }
}
