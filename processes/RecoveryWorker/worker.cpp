// Process-wide state of the recovery worker and the helpers its files share.
#include "workint.h"

#include "kol.h"
#include "wyn.h"
#include "zevplat.h"

#include <cstdlib>
#include <cstring>

TrnProcHead *pgProcTab = nullptr;
TrnProcHead *pgWorkLogTab = nullptr;
char *pgWorkLogStart = nullptr;
int iWorkLogSemid = -1;
char srv_apno[10] = "";
char p_name[33] = "";

namespace worklog {

int NowSec() { return static_cast<int>(ZevClockNow()); }

short NodeId() {
    const char *v = getenv("AP_NODE_ID");
    return static_cast<short>(v != nullptr ? strtol(v, nullptr, 10) : 0);
}


void RecordFromMessage(const char *msg, TrnProcLog *rec) {
    const MSGHEAD *h = reinterpret_cast<const MSGHEAD *>(msg);
    char bank[sizeof rec->sBankno] = {};
    FmlGetN("sBankno", bank, sizeof bank, msg);  // a longer value is cut to 9 characters
    ZevCopyText(rec->sBankno, bank, sizeof rec->sBankno);
    rec->lTrnid = h->lTrnid;
    // The step is this node's to send again (its pack-log file lives here), whatever node the head
    // names (0 when no front node chose one): the scans find it by this node's number.
    rec->AP_node = NodeId();
    rec->cRevFlag = '0';
    rec->Dev_port = h->Dev_port;
    rec->iComMQ = h->iComMQ;
    rec->Dev_type = h->Dev_type;
    rec->Back_port = h->Back_port;
    rec->iBegin_MQ_id = h->iBegin_MQ_id;
    rec->lBegintime = h->lBegintime;
    rec->iTrnOverTime = h->iTrnOverTime;
    rec->iTrnRevmode = h->iTrnRevmode;
    rec->Proc_step = h->Proc_step;
    rec->Proc_begin = ZevClockNow();
    rec->iStepOverTime = h->iStepOverTime;
    rec->iProcChannel = h->iProcChannel;
    rec->iSaf_num = h->iSaf_num;
    rec->iStepRevmode = h->iStepRevmode;
    ZevCopyText(rec->BusiNum, h->BusiNum, sizeof rec->BusiNum);
    ZevCopyText(rec->aTrncode, h->aTrncode, sizeof rec->aTrncode);
    ZevCopyText(rec->aExtCode, h->aExtCode, sizeof rec->aExtCode);
    rec->iStoreState = STORE_SAF_OPEN;
    rec->Proc_status = h->Proc_status;
}

}  // namespace worklog
