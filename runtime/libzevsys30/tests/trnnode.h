// An application node for step-engine tests: a mailbox area with the sample queues and a formatted
// platform segment, removed again (segments, semaphores, mailboxes) when the test ends.
#pragma once

#include "globle_zev30.h"
#include "kol.h"
#include "kolmem.h"
#include "wyn.h"
#include "wynnode.h"
#include "zevsys.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace trntest {

constexpr short kRoute = 990, kFlow = 991, kChannel = 992, kLink = 993, kPost = 700;

inline std::vector<wyntest::MbRow> Rows(int workrevLimit = 20000) {
    return {{11, "WORKREV", 1, workrevLimit}, {kRoute, "ROUTE990", 1, 20000}, {kFlow, "FLOW991", 1, 20000},
            {kChannel, "CHNL992", 1, 20000}, {kLink, "LINK993", 1, 20000},   {kPost, "POST700", 1, 20000}};
}

// One message as a mailbox delivered it.
struct Got {
    int rc = -1;
    std::vector<char> buf = std::vector<char>(iMSGBUFSIZE, '\0');
    int len = 0;
    const MSGHEAD &head() const { return *reinterpret_cast<const MSGHEAD *>(buf.data()); }
    std::string field(const char *name) const {
        char out[iMSGBUFSIZE];
        FmlGetN(name, out, sizeof out, buf.data());
        return out;
    }
};

// Reads the next message of mailbox mb (waiting at most wait seconds; 0: not at all).
inline Got Take(short mb, int wait = 0) {
    Got g;
    ZEVMBattach(mb);
    short src, pri = 0, cls = 0;
    int type = 0;
    g.len = iMAXMSGLEN;
    g.rc = ZEVMBreadnw(g.buf.data(), &g.len, &src, &pri, &cls, &type, wait);
    if (g.rc == 0) ZevMsgAccept(g.buf.data(), g.len);
    ZEVMBdetach();
    return g;
}

// Messages waiting in mb, taken out.
inline std::vector<Got> Drain(short mb) {
    std::vector<Got> all;
    for (;;) {
        Got g = Take(mb);
        if (g.rc != 0) return all;
        all.push_back(std::move(g));
    }
}

inline MSGHEAD *Head() { return reinterpret_cast<MSGHEAD *>(pgCommArea); }

// A new device request in pgCommArea, as a channel process hands it to the route queue.
inline void NewRequest(int trnid, const char *trncode, short revmode = 1) {
    memset(pgCommArea, 0, iMSGHEADLEN + 1);
    MSGHEAD *h = Head();
    h->lTrnid = trnid;
    h->Proc_step = 1;
    h->iMsgClass = MSGCLASS_REQUEST;
    h->cBusiFlag = BUSIFLAG_NEWREQ;
    snprintf(h->BusiNum, sizeof h->BusiNum, "990001");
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

inline void Load(const Got &g) {
    memcpy(pgCommArea, g.buf.data(), static_cast<size_t>(g.len));
    pgCommArea[g.len] = '\0';
}

inline ZEVTrnLog *Slot(int i) { return reinterpret_cast<ZEVTrnLog *>(ptrTrnStart) + i; }

// True when pack memory holds nothing: one free block spanning the area. (The area lies 4 bytes off
// an 8-byte boundary, so its head is copied out.)
inline bool PackWhole() {
    PackHead h;
    memcpy(&h, ptrPackStart, sizeof h);
    return h.iPackUnused == 16 && h.iUnusedStore == static_cast<unsigned>(ZEV_PACK_SIZE - 48);
}

class Node {
public:
    explicit Node(int workrevLimit = 20000) : node_(wyntest::ServerFile(Rows(workrevLimit))) {
        unsetenv("ZEV_REV_NUM");
        igSwitch_mq = kRoute;
        igPri = igClass = 0;
        igType = 0;
        snprintf(sgDebugFile, sizeof sgDebugFile, "trnstep.debug");
        snprintf(sgDebugFile_src, sizeof sgDebugFile_src, "trnstep.debug");
        if (Init_Zev() != 0) throw std::runtime_error("Init_Zev failed");
    }
    ~Node() {
        Del_Zev();
        unsetenv("ZEV_REV_NUM");
    }
    const zevtest::TempHome &home() const { return node_.home; }
    std::string debug() const { return zevtest::ReadFile(node_.home.debug("trnstep.debug")); }

private:
    wyntest::Node node_;
};

}  // namespace trntest
