// The channel's answer of a reversal, written once. Its claim (ClaimChannelAnswer, stepmove.cpp) has
// left a row in state 6 with the answer as its pack-log file. Whoever moves the row from 6 to 7 (one
// conditional update: exactly one process can) writes the answer and then moves the row to 5 and
// deletes the file. A process that dies before it took the row leaves a 6, which the next pass or the
// next start sends; one that dies between taking it and recording the write leaves a 7: whether the
// channel has the answer is not known, so it is never sent again, and the row becomes 14 with an error
// line for an operator.
#include "procdb.h"
#include "workint.h"

#include "kol.h"
#include "wyn.h"

namespace {

// Moves the row from 7 to `to` (5 written, 14 not written) and deletes the answer's file. 0, 100 when
// the row was not in 7 any more, or the SQLCODE of a failure (logged).
int Close(int trnid, int begintime, short step, short to) {
    procdb::Begin();
    int rc = procdb::Move(trnid, begintime, step, STORE_ANSWERING, to, worklog::NowSec());
    if (rc == 0) rc = procdb::Commit();
    if (rc != 0) {
        if (rc != 100)
            KOL_DEBUGERR("UPDATE M07_Trn_Proc_Log 交易[%d]步骤[%d]渠道返回状态[%d] SQLCODE=[%d] %s", trnid, step, to,
                         rc, procdb::LastError());
        procdb::Rollback();
    }
    DelFilePack(trnid, step);
    return rc;
}

}  // namespace

namespace worklog {

int WriteToChannel(const char *msg) {
    const MSGHEAD *h = Head(msg);
    int len = ZevMsgLen(msg);
    if (len < 0) return -1;
    bool own = h->ilPri != 0 || h->ilClass != 0 || h->ilType != 0;
    return ZEVMBwrite(msg, len, h->iBegin_MQ_id, own ? h->ilPri : igPri, own ? h->ilClass : igClass,
                      own ? h->ilType : igType);
}

int SendAnswer(int trnid, int begintime, short step, const char *msg) {
    procdb::Begin();
    int rc = procdb::Move(trnid, begintime, step, STORE_CLAIMED, STORE_ANSWERING, NowSec());
    if (rc == 0) rc = procdb::Commit();
    if (rc != 0) {
        procdb::Rollback();
        if (rc == 100) return 1;
        KOL_DEBUGERR("UPDATE M07_Trn_Proc_Log 交易[%d]步骤[%d]渠道返回 SQLCODE=[%d] %s", trnid, step, rc,
                     procdb::LastError());
        return -1;
    }
    KillPoint("rw-answer-writing");
    static char file[iMSGBUFSIZE];
    if (msg == nullptr) {
        if (ReadPackAny(trnid, step, file) != 0) {
            KOL_DEBUGERR("交易[%d]的渠道返回报文文件不存在, 无法返回渠道, 记录状态[%d]", trnid, STORE_ANSWER_LOST);
            Close(trnid, begintime, step, STORE_ANSWER_LOST);
            return -1;
        }
        msg = file;
    }
    rc = WriteToChannel(msg);
    KillPoint("rw-answered");
    if (rc != 0) {
        KOL_DEBUGERR("交易[%d]返回渠道[%d]失败[%d], 记录状态[%d]", trnid, Head(msg)->iBegin_MQ_id, rc,
                     STORE_ANSWER_LOST);
        Close(trnid, begintime, step, STORE_ANSWER_LOST);
        return rc;
    }
    if (Close(trnid, begintime, step, STORE_ANSWERED) == 100)
        KOL_DEBUGERR("交易[%d]已返回渠道, 但其记录已被当作不明(状态[%d])", trnid, STORE_ANSWER_LOST);
    return 0;
}

void FinishAnswers(int before) {
    std::vector<procdb::Item> rows;
    const short states[4] = {STORE_CLAIMED, STORE_ANSWERING, -1, -1};
    int rc = procdb::RowsIn(NodeId(), states, before, rows);
    if (rc != 0) {
        KOL_DEBUGERR("SELECT M07_Trn_Proc_Log 渠道返回 SQLCODE=[%d] %s", rc, procdb::LastError());
        return;
    }
    for (const procdb::Item &r : rows) {
        if (r.state == STORE_CLAIMED) {
            KOL_DEBUG("交易[%d]的渠道返回已认领而未发出, 现在发出", r.trnid);
            SendAnswer(r.trnid, r.begintime, r.step, nullptr);
            continue;
        }
        if (Close(r.trnid, r.begintime, r.step, STORE_ANSWER_LOST) == 0)
            KOL_DEBUGERR("交易[%d]返回渠道[%d]时进程终止, 渠道是否收到不明, 记录状态[%d]", r.trnid, r.dest,
                         STORE_ANSWER_LOST);
    }
}

}  // namespace worklog
