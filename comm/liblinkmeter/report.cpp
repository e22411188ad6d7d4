// The link status report (message class 40): built and sent by an outbound node's link process,
// stored by the application node that receives it.
#include "kolpack.h"
#include "kolsys.h"
#include "linkmeter.h"
#include "zev30.h"
#include "zevplat.h"
#include "zevsock.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

constexpr int kTextRoom = LINKMETER_CHNLS + 1;  // each value is read into and built in 101 bytes

// A whole decimal number 0..limit; -1 for anything else (empty, a sign, other characters, too big).
int Decimal(const char *s, int limit) {
    if (*s == '\0') return -1;
    long v = 0;
    for (; *s != '\0'; ++s) {
        if (*s < '0' || *s > '9') return -1;
        v = v * 10 + (*s - '0');
        if (v > limit) return -1;
    }
    return static_cast<int>(v);
}

}  // namespace

extern "C" int LinkMeterSend(int sock, short ap_no, char *buf) {
    memset(buf, 0, iMSGHEADLEN + 1);
    MSGHEAD *head = reinterpret_cast<MSGHEAD *>(buf);
    head->AP_node = ap_no;
    head->iMsgClass = 40;
    head->cBusiFlag = '0';
    head->iLogFlag = 1;
    head->lBegintime = ZevClockNow();
    head->iTrnOverTime = 30;

    char text[kTextRoom];
    snprintf(text, sizeof text, "%d", out_chnl_stat->node_id);
    FmlSet(const_cast<char *>("node_id"), text, buf);
    snprintf(text, sizeof text, "%d", LinkMeterGetCPU());
    FmlSet(const_cast<char *>("node_load"), text, buf);
    FmlSet(const_cast<char *>("node_stat"), LinkMeterGetChnl(text), buf);

    int rc = TCPWrite('9', sock, buf, static_cast<short>(iMSGHEADLEN + head->iBodylen));
    if (rc == -1) {
        KOL_DEBUGERR("OUT[%d]向AP[%d]发送状态信息失败[%d] 进程异常退出", out_chnl_stat->node_id, ap_no, rc);
        close(sock);
        exit(1);
    }
    return 0;
}

// A report comes from another node: its body length is checked against the message before a field is
// looked for, and each value must fit its 101-byte text whole (FmlGetN refuses one it would cut).
extern "C" int LinkMeterUnpack(char *buf) {
    const MSGHEAD *head = reinterpret_cast<const MSGHEAD *>(buf);
    if (head->iBodylen < 0 || head->iBodylen > iMAXBODYLEN) {
        KOL_DEBUGERR("LinkMeterUnpack: iBodylen=%d outside 0..%d, report refused", head->iBodylen, iMAXBODYLEN);
        return -1;
    }
    char id_text[kTextRoom] = "", load_text[kTextRoom] = "", stat[kTextRoom] = "";
    bool whole = FmlGetN("node_id", id_text, kTextRoom, buf) != -1 || id_text[0] == '\0';
    whole = (FmlGetN("node_load", load_text, kTextRoom, buf) != -1 || load_text[0] == '\0') && whole;
    whole = (FmlGetN("node_stat", stat, kTextRoom, buf) != -1 || stat[0] == '\0') && whole;
    int node = Decimal(id_text, 9999), load = Decimal(load_text, 9999);
    KOL_DEBUG("node_id=%d node_load=%d buf=%.*s", node, load, LINKMETER_CHNLS, stat);
    if (!whole || node < 1 || node > LINKMETER_NODES || load < 0 || load > 100 || strlen(stat) != LINKMETER_CHNLS)
        return -1;
    return LinkMeterUpdNode(static_cast<short>(node), static_cast<short>(load), stat);
}
