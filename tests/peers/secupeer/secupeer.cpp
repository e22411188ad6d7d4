// secupeer: the channel process of device channel 210 on an application node, for the one-machine
// scenario (the platform delivers neither that channel's layouts nor its process). A channel-210
// device request carries its MAC (sMac) and goes through the security queue before its route queue;
// this stand-in plays the device and the channel in one: it builds the request's tagged fields, gives
// it the device's MAC, writes it to the security queue and waits on the channel's mailbox for the
// answer. Two uses, each in the node's environment (ZEV_DIR, ZEV_HSM_MASTER_KEY_FILE):
//
//   secupeer -k <device>
//       the device's working keys inside the security module: its MAC key TAK.<device>, its PIN key
//       TPK.<device>, and the host's PIN key ZPK.HOST, each made anew (the stack makes them once, before
//       any program asks the module for them)
//   secupeer -m <channel> -s <security queue> -r <route queue> [-t seconds] [-l level] <request>...
//       each request "<label>:<inner code>:<transaction id>:<mac>[:<field>=<value>]...", business
//       number 10002, switch number 1, security number 2; <mac> is "mac" (the device's MAC over the
//       message) or "bad" (that MAC with its last digit changed). A field PIN=<digits> is not sent: it
//       becomes sPinBlock, that PIN enciphered under the device's PIN key (sDevID, sAccNo). One line per
//       request: "<label> answer <sZevRespCode> PASSWORD=<present|absent>" or "<label> no-answer".
//
// No PIN, PIN block or key is printed or logged. Exit code 0 when every request got an answer, 1
// when one did not or the module refused an operation, 2 on a usage error.
#include "globle_zev30.h"
#include "hsmcall.h"
#include "kol.h"
#include "kolsys.h"
#include "wyn.h"
#include "zev30.h"
#include "zevfml.h"
#include "zevplat.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

const char kUsage[] =
    "Usage: secupeer -k <device>\n"
    "       secupeer -m <channel> -s <security queue> -r <route queue> [-t seconds] [-l level]\n"
    "                <label>:<inner code>:<transaction id>:mac|bad[:<field>=<value>]...\n";

struct Request {
    std::string label, code, mac;
    int trnid = 0;
    std::vector<std::pair<std::string, std::string>> fields;
};

MSGHEAD &Head() { return *reinterpret_cast<MSGHEAD *>(pgCommArea); }

std::vector<std::string> Split(const std::string &text) {
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
        size_t to = text.find(':', from);
        parts.push_back(text.substr(from, to - from));
        if (to == std::string::npos) return parts;
        from = to + 1;
    }
}

bool Parse(const std::string &text, Request *r) {
    std::vector<std::string> parts = Split(text);
    if (parts.size() < 4 || parts[0].empty() || parts[1].empty() || parts[1].size() >= sizeof Head().aTrncode)
        return false;
    r->label = parts[0];
    r->code = parts[1];
    char *end = nullptr;
    long id = strtol(parts[2].c_str(), &end, 10);
    if (end == parts[2].c_str() || *end != '\0' || id <= 0 || id > 999999999) return false;
    r->trnid = static_cast<int>(id);
    r->mac = parts[3];
    if (r->mac != "mac" && r->mac != "bad") return false;
    for (size_t i = 4; i < parts.size(); ++i) {
        size_t eq = parts[i].find('=');
        if (eq == std::string::npos || eq == 0) return false;
        r->fields.emplace_back(parts[i].substr(0, eq), parts[i].substr(eq + 1));
    }
    return true;
}

bool SetField(const std::string &name, const std::string &value) {
    return _ZEVFmlSet(const_cast<char *>(name.c_str()), const_cast<char *>(value.c_str())) == 0;
}

// The request in pgCommArea, with its MAC; false when a field or the module refused.
bool Build(const Request &r, short channel, short secu, short route) {
    memset(pgCommArea, 0, sizeof pgCommArea);
    MSGHEAD &h = Head();
    long sec = 0, usec = 0;
    GetTimess(&sec, &usec);
    h.lTrnid = r.trnid;
    h.lBegintime = sec;
    h.lBalBegintime = sec;
    h.Proc_step = 1;
    h.iMsgClass = MSGCLASS_REQUEST;
    h.cBusiFlag = BUSIFLAG_NEWREQ;
    snprintf(h.BusiNum, sizeof h.BusiNum, "10002");
    snprintf(h.aTrncode, sizeof h.aTrncode, "%s", r.code.c_str());
    h.iBegin_MQ_id = channel;
    h.iSrcMQ = channel;
    h.iDestMQ = secu;
    h.switch_mq = route;
    h.iSwitch_num = 1;
    h.iSecu_num = 2;
    h.iTrnOverTime = 30;
    h.AP_node = 1;
    h.BAL_node = 1;
    h.iMsgFormat = 2;
    std::string pin;
    for (const auto &[name, value] : r.fields) {
        if (name == "PIN") {
            pin = value;
            continue;
        }
        if (!SetField(name, value)) return false;
    }
    if (!pin.empty()) {
        std::string key = std::string("TPK.") + _FunFmlGet(const_cast<char *>("sDevID"));
        std::string pan = _FunFmlGet(const_cast<char *>("sAccNo"));
        char block[17] = "";
        bool ok = HsmEncryptPin(key.c_str(), pan.c_str(), pin.c_str(), block) == 0 && SetField("sPinBlock", block);
        memset(block, 0, sizeof block);
        if (!ok) return false;
    }
    if (_FunProMac_Frt() != 0) return false;
    if (r.mac == "bad") {
        std::string mac = _FunFmlGet(const_cast<char *>("sMac"));
        if (mac.empty()) return false;
        mac.back() = mac.back() == '0' ? '1' : '0';
        if (!SetField("sMac", mac)) return false;
    }
    return true;
}

// The answer of transaction trnid on the attached channel mailbox, waiting at most until deadline.
bool Answer(int trnid, time_t deadline) {
    for (;;) {
        int wait = static_cast<int>(deadline - time(nullptr));
        if (wait <= 0) return false;
        int len = iMSGBUFSIZE - 1;
        short src = 0, pri = 0, cls = 0;
        int type = 0;
        int rc = ZEVMBreadnw(pgCommArea, &len, &src, &pri, &cls, &type, wait);
        if (rc != 0) {
            if (rc != WYN_TIMEOUT) {
                KOL_DEBUGERR("读队列失败[%d]", rc);
                usleep(100000);
            }
            continue;
        }
        Wyn_Ack();
        if (len < iMSGHEADLEN) continue;
        MSGHEAD &h = Head();
        if (h.iBodylen < 0 || h.iBodylen > len - iMSGHEADLEN) h.iBodylen = static_cast<short>(len - iMSGHEADLEN);
        pgCommArea[iMSGHEADLEN + h.iBodylen] = '\0';
        KOL_DEBUG("收到流水号[%d] class[%d] 来自[%d]", h.lTrnid, h.iMsgClass, src);
        if (h.lTrnid == trnid && h.iMsgClass == MSGCLASS_STEP) return true;
    }
}

bool Number(const char *text, short *out) {
    long v = 0;
    if (!ZevNumber(text, 1, 32767, &v)) return false;
    *out = static_cast<short>(v);
    return true;
}

int MakeKeys(const std::string &device) {
    char kcv[7];
    for (const std::string &name : {"TAK." + device, "TPK." + device, std::string("ZPK.HOST")}) {
        if (HsmGenerateKey(name.c_str(), kcv) != 0) {
            fprintf(stderr, "secupeer: the security module did not make the key %s\n", name.c_str());
            return 1;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    short channel = 0, secu = 0, route = 0;
    int timeout = 30, c;
    std::string device;
    bool ok = true;
    igLogLevel = 1;
    while ((c = getopt(argc, argv, "k:m:s:r:t:l:")) != -1) {
        switch (c) {
        case 'k': device = optarg; break;
        case 'm': ok = ok && Number(optarg, &channel); break;
        case 's': ok = ok && Number(optarg, &secu); break;
        case 'r': ok = ok && Number(optarg, &route); break;
        case 't': timeout = atoi(optarg); break;
        case 'l': igLogLevel = static_cast<short>(atoi(optarg)); break;
        default: ok = false;
        }
    }
    if (ok && !device.empty() && channel == 0 && optind == argc) return MakeKeys(device);
    std::vector<Request> requests;
    for (int i = optind; ok && i < argc; ++i) {
        Request r;
        ok = Parse(argv[i], &r);
        requests.push_back(r);
    }
    if (!ok || !device.empty() || channel == 0 || secu == 0 || route == 0 || timeout <= 0 || requests.empty()) {
        fputs(kUsage, stderr);
        return 2;
    }
    snprintf(sgDebugFile, sizeof sgDebugFile, "secupeer%d.debug", channel);
    snprintf(sgDebugFile_src, sizeof sgDebugFile_src, "%s", sgDebugFile);
    igLogLevel_src = igLogLevel;
    if (ZEVMBattach(channel) != 0) {
        fprintf(stderr, "secupeer: cannot attach mailbox %d\n", channel);
        return 1;
    }
    int missing = 0;
    for (const Request &r : requests) {
        bool got = false;
        if (!Build(r, channel, secu, route)) {
            KOL_DEBUGERR("流水号[%d]的请求无法生成", r.trnid);
        } else if (ZEVMBwrite(pgCommArea, iMSGHEADLEN + Head().iBodylen, secu, 0, 0, r.trnid & 0x7fff) != 0) {
            KOL_DEBUGERR("流水号[%d]发送到[%d]队列失败", r.trnid, secu);
        } else {
            KOL_DEBUG("流水号[%d] 发送到[%d]队列", r.trnid, secu);
            got = Answer(r.trnid, time(nullptr) + timeout);
        }
        if (got) {
            std::string code = _FunFmlGet(const_cast<char *>("sZevRespCode"));
            bool password = *_FunFmlGet(const_cast<char *>("PASSWORD")) != '\0';
            printf("%s answer %s PASSWORD=%s\n", r.label.c_str(), code.c_str(), password ? "present" : "absent");
        } else {
            printf("%s no-answer\n", r.label.c_str());
        }
        fflush(stdout);
        missing += got ? 0 : 1;
    }
    ZEVMBdetach();
    return missing == 0 ? 0 : 1;
}
