// chnlpeer: the channel process of device channel 205 on an application node, for the one-machine
// scenario (the platform's channel processes are outside this build). Three roles, one per process:
//
//   chnlpeer -i -m <in> -a <answers> -f <front> -p <plug-in>   requests: a new device request (class
//            11 that ApLink marked with iBegin_MQ_id = <front>) is converted by the channel-layout
//            plug-in into tagged fields and written to its route queue with iBegin_MQ_id = <answers>;
//            a transaction's end notice (class 70) goes to the recovery worker; everything else
//            (step answers of the outbound nodes, roll backs, notices of answers the device did not
//            get) goes on to the route queue the message names (switch_mq)
//   chnlpeer -o -m <answers> -f <front> -p <plug-in>          answers: the tagged answer to the device
//            is converted into the device's record and written to <front>, ApLink's front mailbox
//   chnlpeer -r -m <link> -q <outbound>                        link steps: a step written to the link
//            mailbox goes to ApLink's outbound mailbox with iOutMQ = <link>
//
// The head of a request keeps what the front node put in it (serial, nodes, front port); only the
// codes, the route queue, the body and the channel change. It runs until SIGTERM or command 410003.
// Debug file chnlpeer<mailbox>.debug under ZEV_DEBUG_PATH, level -l (0 to 2).
#include "chnlplugin.h"
#include "globle_zev30.h"
#include "kol.h"
#include "kolsys.h"
#include "wyn.h"
#include "zev30.h"
#include "zevplat.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

const char kUsage[] =
    "Usage: chnlpeer -i -m <mailbox> -a <answer mailbox> -f <front mailbox> -p <plug-in> [-l level]\n"
    "       chnlpeer -o -m <mailbox> -f <front mailbox> -p <plug-in> [-l level]\n"
    "       chnlpeer -r -m <mailbox> -q <outbound mailbox> [-l level]\n";

struct Options {
    char role = 0;
    short mb = 0, answers = 0, front = 0, outbound = 0;
    std::string plugin;
};

MSGHEAD &Head(char *buf) { return *reinterpret_cast<MSGHEAD *>(buf); }

// Writes the message and hands in the one read last in the same step (a process killed between
// the two would have the message read again and written twice: a link step would reach its host
// twice).
bool Write(char *buf, short dest) {
    MSGHEAD &h = Head(buf);
    h.iDestMQ = dest;
    int rc = Wyn_Write_Ack(buf, iMSGHEADLEN + h.iBodylen, dest, 0, 0, 0);
    if (rc != 0) KOL_DEBUGERR("发送报文到[%d]队列失败[%d]", dest, rc);
    else if (igLogLevel >= 1)
        KOL_DEBUG("流水号[%d] class[%d] 发送到[%d]队列", h.lTrnid, h.iMsgClass, dest);
    return rc == 0;
}

// A device request: the record through the plug-in, the front node's head around the result.
void Request(const Options &o, const chnlhost::LayoutPlugin &plugin, std::vector<char> &msg) {
    MSGHEAD front = Head(msg.data());
    std::string record(msg.data() + iMSGHEADLEN, static_cast<size_t>(front.iBodylen));
    std::string_view branch = record.size() >= 17 ? std::string_view(record).substr(14, 3) : std::string_view();
    if (chnlhost::ConvertRequest(plugin, std::string_view(record).substr(0, 6), branch, record) != SUCCESS) {
        KOL_DEBUGERR("流水号[%d]的设备报文无法转换,丢弃", front.lTrnid);
        return;
    }
    const MSGHEAD &conv = Head(pgNewCommArea);
    MSGHEAD h = front;
    std::memcpy(h.BusiNum, conv.BusiNum, sizeof h.BusiNum);
    std::memcpy(h.aTrncode, conv.aTrncode, sizeof h.aTrncode);
    std::memcpy(h.aExtCode, conv.aExtCode, sizeof h.aExtCode);
    std::memcpy(h.aMemo2, conv.aMemo2, sizeof h.aMemo2);
    h.switch_mq = conv.switch_mq;
    h.iTrnRevmode = conv.iTrnRevmode;
    h.iSwitch_num = conv.iSwitch_num;
    h.iBodylen = conv.iBodylen;
    h.iBegin_MQ_id = o.answers;
    h.iSrcMQ = o.mb;
    std::memcpy(msg.data(), &h, sizeof h);
    std::memcpy(msg.data() + iMSGHEADLEN, pgNewCommArea + iMSGHEADLEN, static_cast<size_t>(conv.iBodylen));
    msg[iMSGHEADLEN + conv.iBodylen] = '\0';
    Write(msg.data(), h.switch_mq);
}

// An answer to the device: the tagged fields through the plug-in into the device's record.
void Answer(const Options &o, const chnlhost::LayoutPlugin &plugin, std::vector<char> &msg) {
    MSGHEAD &h = Head(msg.data());
    std::string busi(h.BusiNum, strnlen(h.BusiNum, sizeof h.BusiNum));
    std::string code(h.aTrncode, strnlen(h.aTrncode, sizeof h.aTrncode));
    std::string body(msg.data() + iMSGHEADLEN, static_cast<size_t>(h.iBodylen));
    if (chnlhost::ConvertReply(plugin, busi, code, body) != SUCCESS) {
        KOL_DEBUGERR("流水号[%d]的应答无法转换,原样发送", h.lTrnid);
    } else {
        const MSGHEAD &conv = Head(pgNewCommArea);
        h.iBodylen = conv.iBodylen;
        std::memcpy(msg.data() + iMSGHEADLEN, pgNewCommArea + iMSGHEADLEN, static_cast<size_t>(conv.iBodylen));
        msg[iMSGHEADLEN + conv.iBodylen] = '\0';
    }
    h.iSrcMQ = o.mb;
    Write(msg.data(), o.front);
}

bool Number(const char *text, short *out) {
    long v = 0;
    if (!ZevNumber(text, 1, 32767, &v)) return false;
    *out = static_cast<short>(v);
    return true;
}

}  // namespace

// The pre-function of channel 205: nothing to check before a message.
extern "C" int _FunChnlPre_QMHODI(void) { return 0; }

int main(int argc, char **argv) {
    Options o;
    int c;
    bool ok = true;
    igLogLevel = 1;
    while ((c = getopt(argc, argv, "iorm:a:f:q:p:l:")) != -1) {
        switch (c) {
        case 'i': case 'o': case 'r': o.role = static_cast<char>(c); break;
        case 'm': ok = ok && Number(optarg, &o.mb); break;
        case 'a': ok = ok && Number(optarg, &o.answers); break;
        case 'f': ok = ok && Number(optarg, &o.front); break;
        case 'q': ok = ok && Number(optarg, &o.outbound); break;
        case 'p': o.plugin = optarg; break;
        case 'l': igLogLevel = static_cast<short>(atoi(optarg)); break;
        default: ok = false;
        }
    }
    if (!ok || optind != argc || o.mb == 0 || (o.role == 'i' && (o.answers == 0 || o.front == 0)) ||
        (o.role == 'o' && o.front == 0) || (o.role == 'r' && o.outbound == 0) || o.role == 0 ||
        (o.role != 'r' && o.plugin.empty())) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    ZevNoCoreFiles();
    std::snprintf(sgDebugFile, sizeof sgDebugFile, "chnlpeer%d.debug", o.mb);
    std::snprintf(sgDebugFile_src, sizeof sgDebugFile_src, "%s", sgDebugFile);
    igLogLevel_src = igLogLevel;

    std::unique_ptr<chnlhost::LayoutPlugin> plugin;
    if (o.role != 'r') {
        std::string error;
        plugin = chnlhost::LayoutPlugin::Open(o.plugin, &error);
        if (!plugin) {
            std::fprintf(stderr, "chnlpeer: cannot load the plug-in: %s\n", error.c_str());
            return 1;
        }
        plugin->LoadAttributes();
    }
    if (ZEVMBattach(o.mb) != 0) {
        std::fprintf(stderr, "chnlpeer: cannot attach mailbox %d\n", o.mb);
        return 1;
    }
    KOL_DEBUG("chnlpeer 启动成功 mailbox[%d]", o.mb);
    std::vector<char> msg(iMSGBUFSIZE, '\0');
    for (;;) {
        int len = iMSGBUFSIZE - 1;
        short src = 0, pri = 0, cls = 0;
        int type = 0;
        if (ZEVMBread(msg.data(), &len, &src, &pri, &cls, &type) != 0) continue;
        if (len < iMSGHEADLEN) continue;
        MSGHEAD &h = Head(msg.data());
        if (h.iBodylen < 0 || h.iBodylen > len - iMSGHEADLEN) h.iBodylen = static_cast<short>(len - iMSGHEADLEN);
        msg[iMSGHEADLEN + h.iBodylen] = '\0';
        if (h.iMsgClass == MSGCLASS_COMMAND && h.lCode == 410003) break;
        if (igLogLevel >= 1)
            KOL_DEBUG("收到流水号[%d] class[%d] 来自[%d]", h.lTrnid, h.iMsgClass, src);
        switch (o.role) {
        case 'i':
            if (h.iMsgClass == MSGCLASS_REQUEST && h.iBegin_MQ_id == o.front) Request(o, *plugin, msg);
            else if (h.iMsgClass == MSGCLASS_FINISHED) Write(msg.data(), iMBWORKREV);
            else if (h.switch_mq > 0) Write(msg.data(), h.switch_mq);
            else KOL_DEBUGERR("流水号[%d] class[%d] 没有路由队列,丢弃", h.lTrnid, h.iMsgClass);
            break;
        case 'o': Answer(o, *plugin, msg); break;
        default:
            h.iOutMQ = o.mb;
            Write(msg.data(), o.outbound);
        }
        Wyn_Ack();
    }
    ZEVMBdetach();
    return 0;
}
