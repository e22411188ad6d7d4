// An application node for step-engine tests: the sample mailboxes and the platform segment made and
// attached in this process (zevtest::Node), and the step engine's view of pgCommArea and the slots.
#pragma once

#include "globle_zev30.h"
#include "kol.h"
#include "kolmem.h"
#include "node.h"
#include "wyn.h"
#include "zevsys.h"

#include <cstring>
#include <ctime>
#include <string>

namespace trntest {

using zevtest::Drain;
using zevtest::kChannel;
using zevtest::kFlow;
using zevtest::kLink;
using zevtest::kPost;
using zevtest::kRoute;
using zevtest::Message;
using zevtest::Take;

inline MSGHEAD *Head() { return reinterpret_cast<MSGHEAD *>(pgCommArea); }

// A new device request in pgCommArea, as a channel process hands it to the route queue.
inline void NewRequest(int trnid, const char *trncode, short revmode = 1) {
    memset(pgCommArea, 0, iMSGHEADLEN + 1);
    MSGHEAD *h = Head();
    h->lTrnid = trnid;
    h->Proc_step = 1;
    h->iMsgClass = MSGCLASS_REQUEST;
    h->cBusiFlag = BUSIFLAG_NEWREQ;
    snprintf(h->BusiNum, sizeof h->BusiNum, "%s", zevtest::kBusiNum);
    snprintf(h->aTrncode, sizeof h->aTrncode, "%s", trncode);
    snprintf(h->aExtCode, sizeof h->aExtCode, "EXT%s", trncode);
    h->lBegintime = time(nullptr);
    h->iTrnOverTime = 30;
    h->iTrnRevmode = revmode;
    h->iBegin_MQ_id = kChannel;
    h->switch_mq = kRoute;
    h->iSrcMQ = kChannel;
    h->iDestMQ = kRoute;
    FmlSet((char *)"AMT", (char *)"100.00", pgCommArea);
}

inline void Load(const Message &m) {
    memcpy(pgCommArea, m.data(), static_cast<size_t>(m.len));
    pgCommArea[m.len] = '\0';
}

inline ZEVTrnLog *Slot(int i) { return reinterpret_cast<ZEVTrnLog *>(ptrTrnStart) + i; }

// True when pack memory holds nothing: one free block spanning the area. (The area lies 4 bytes off
// an 8-byte boundary, so its head is copied out.)
inline bool PackWhole() {
    PackHead h;
    memcpy(&h, ptrPackStart, sizeof h);
    return h.iPackUnused == 16 && h.iUnusedStore == static_cast<unsigned>(ZEV_PACK_SIZE - 48);
}

// The sample mailboxes (mailbox 11 holding at most workrevLimit messages) and the segment of this
// process; ZEV_REV_NUM unset; this process is route queue 990 writing to trnstep.debug.
inline zevtest::NodeOptions StepOptions(int workrevLimit = 20000) {
    zevtest::NodeOptions o;
    o.mailboxes = zevtest::SampleMailboxes(workrevLimit);
    o.segment = zevtest::Segment::InProcess;
    o.debug_file = "trnstep.debug";
    o.env = {{"ZEV_REV_NUM", std::nullopt}};
    return o;
}

class Node : public zevtest::Node {
public:
    explicit Node(int workrevLimit = 20000) : zevtest::Node(StepOptions(workrevLimit)) {
        igSwitch_mq = kRoute;
        igPri = igClass = 0;
        igType = 0;
    }
    std::string debug() const { return Debug("trnstep.debug"); }
};

}  // namespace trntest
