// The security functions of the security scripts (hsmcall.h) on the message in pgCommArea: device
// MACs, PIN block translation to the host's key, the MAC of link 440. Values from the message are
// checked for form before they reach the module; no PIN block, PIN or key is logged.
#include "hsmcall.h"

#include "globle_zev30.h"
#include "kolsys.h"
#include "zev30.h"
#include "zevfml.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr size_t kMaxName = 32;  // a device id or message type longer than this is refused

std::string Field(const char *name) { return _FunFmlGet(const_cast<char *>(name)); }

int Set(const char *name, const std::string &value) {
    return _ZEVFmlSet(const_cast<char *>(name), const_cast<char *>(value.c_str()));
}

// What a MAC covers: the elements of the tagged body of pgCommArea but those named, ordered by name
// (the order of the body is the layout's, not the sender's), each as "<name>value</name>". false when
// the body is not a row of well-formed elements.
bool MacData(std::initializer_list<const char *> skip, std::string &out) {
    const MSGHEAD *h = reinterpret_cast<const MSGHEAD *>(pgCommArea);
    int len = h->iBodylen;
    if (len < 0 || len > iMSGBUFSIZE - 1 - iMSGHEADLEN) return false;
    std::string body(pgCommArea + iMSGHEADLEN, strnlen(pgCommArea + iMSGHEADLEN, static_cast<size_t>(len)));
    std::vector<std::pair<std::string, std::string>> elements;
    size_t at = 0;
    while (at < body.size()) {
        if (body[at] != '<') return false;
        size_t end = body.find('>', at);
        if (end == std::string::npos || end == at + 1) return false;
        std::string name = body.substr(at + 1, end - at - 1);
        size_t close = body.find("</" + name + ">", end + 1);
        if (close == std::string::npos) return false;
        size_t next = close + name.size() + 3;
        bool skipped = false;
        for (const char *n : skip) skipped = skipped || name == n;
        if (!skipped) elements.emplace_back(name, body.substr(at, next - at));
        at = next;
    }
    std::stable_sort(elements.begin(), elements.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &e : elements) out += e.second;
    return true;
}

// "<prefix>.<id>" for an id of key-name characters, else "".
std::string KeyOf(const char *prefix, const std::string &id) {
    if (id.empty() || id.size() > kMaxName) return "";
    for (char c : id)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return "";
    return std::string(prefix) + "." + id;
}

int Mac(const std::string &key, const std::string &prefix, std::initializer_list<const char *> skip, char mac[17]) {
    if (key.empty()) {
        KOL_DEBUGERR("hsm: the message names no usable key");
        return -1;
    }
    std::string data = prefix;
    if (!MacData(skip, data)) {
        KOL_DEBUGERR("hsm: the message body is not a row of tagged fields");
        return -1;
    }
    return HsmMac(key.c_str(), reinterpret_cast<const unsigned char *>(data.data()), data.size(), mac);
}

int DeviceMac(char mac[17]) { return Mac(KeyOf("TAK", Field("sDevID")), "", {"sMac"}, mac); }

}  // namespace

extern "C" {

int _FunCheckMac_Bhd(void) {
    std::string got = Field("sMac");
    char mac[17];
    if (DeviceMac(mac) != 0) return -1;
    if (got.size() != 16 || CRYPTO_memcmp(got.data(), mac, 16) != 0) {
        KOL_DEBUGERR("_FunCheckMac_Bhd: the MAC of the message from device [%.32s] does not check",
                     Field("sDevID").c_str());
        return -1;
    }
    return 0;
}

int _FunProMac_Frt(void) {
    char mac[17];
    if (DeviceMac(mac) != 0) return -1;
    return Set("sMac", mac) == 0 ? 0 : -1;
}

int _FunConvertPINBlock(char *devid, char *acc, char *pinblock, char *field) {
    if (devid == nullptr || acc == nullptr || pinblock == nullptr || field == nullptr) return -1;
    std::string from = KeyOf("TPK", devid);
    if (from.empty() || (strcmp(field, "PASSWORD") != 0 && strcmp(field, "NEW_PASSWORD") != 0)) {
        KOL_DEBUGERR("_FunConvertPINBlock: a device id or field name out of form");
        return -1;
    }
    char out[17];
    if (HsmTranslatePin(from.c_str(), "ZPK.HOST", acc, pinblock, out) != 0) {
        KOL_DEBUGERR("_FunConvertPINBlock: the PIN block of device [%.32s] was not translated for [%s]", devid, field);
        return -1;
    }
    int rc = Set(field, out) == 0 ? 0 : -1;
    OPENSSL_cleanse(out, sizeof out);
    return rc;
}

int MacDeal(char *msgtype) {
    if (msgtype == nullptr || strnlen(msgtype, kMaxName + 1) > kMaxName) return -1;
    char mac[17];
    if (Mac("ZAK.440", msgtype, {"CS_msg_authncode", "Mac_Out"}, mac) != 0) return -1;
    return Set("Mac_Out", mac) == 0 ? 0 : -1;
}

int _crtMesHead(void) { return 0; }

}  // extern "C"
