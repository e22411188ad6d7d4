// The initial values of a device transaction and the request fields for the core-banking host and
// the card network.
#include "comtxn.h"

#include "kolstr.h"
#include "txnfun.h"
#include "zev30.h"
#include "zevplat.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace comtxn {

bool Digits(const std::string &text) {
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return !text.empty();
}

bool Amount(const std::string &text, long &value, bool positive) {
    if (text.size() > 12 || !Digits(text)) return false;
    long v = 0;
    for (char c : text) v = v * 10 + (c - '0');
    if (positive && v == 0) return false;
    value = v;
    return true;
}

bool KeyOf(const char *fn, DeviceKey &key) {
    const auto *head = reinterpret_cast<const MSGHEAD *>(pgCommArea);
    key.dev = Trimmed("sDevID");
    key.date = Field("sDevDate");
    key.trace = Field("sDevTraceNum");
    key.code = std::string(head->aTrncode, strnlen(head->aTrncode, sizeof head->aTrncode));
    const char *bad = !Fits(key.dev, 8) ? "sDevID"
                      : !Fits(key.date, 10) ? "sDevDate"
                      : !Fits(key.trace, 12) ? "sDevTraceNum"
                      : !Fits(key.code, 10) ? "aTrncode"
                                            : nullptr;
    if (bad == nullptr) return true;
    KOL_DEBUGERR("%s: 设备交易要素[%s]为空或过长", fn, bad);
    return false;
}

void Today(std::string &date, std::string &time) {
    const time_t now = static_cast<time_t>(ZevClockNow());
    struct tm t {};
    localtime_r(&now, &t);
    char d[48], c[48];
    snprintf(d, sizeof d, "%04d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    snprintf(c, sizeof c, "%02d%02d%02d", t.tm_hour, t.tm_min, t.tm_sec);
    date = d;
    time = c;
}

std::string Trimmed(const char *name) {
    std::string v = Field(name);
    StrTrim(v.data(), 'b');
    return v.c_str();
}

namespace {

int InitValueTcr() {
    DeviceKey key;
    if (!KeyOf("_FunInitValue_TCR", key)) return -1;
    std::string date, time;
    Today(date, time);
    char trace[24];
    snprintf(trace, sizeof trace, "%012d", reinterpret_cast<const MSGHEAD *>(pgCommArea)->lTrnid);
    Set("sZevDate", date);
    Set("sZevTime", time);
    Set("sZevTraceNum", trace);
    Set("sTranSta", "9");
    return 0;
}

// The request fields both hosts take from the device's fields.
int InitValueHost(const char *fn) {
    const std::string zev_date = Field("sZevDate"), zev_time = Field("sZevTime");
    const std::string trace = Field("sDevTraceNum");
    if (zev_date.size() != 8 || zev_time.size() != 6 || !Fits(trace, 6)) {
        KOL_DEBUGERR("%s: 平台日期时间或设备流水号不可用", fn);
        return -1;
    }
    long amount = 0;
    const std::string amt = Field("sTranAmt");
    if (!amt.empty() && !Amount(amt, amount, false)) {
        KOL_DEBUGERR("%s: 交易金额不合法", fn);
        return -1;
    }
    char text[16];
    snprintf(text, sizeof text, "%012ld", amount);
    Set("CS_amt_trans", text);
    Set("CS_systrc_audit_num", trace);
    Set("CS_date_local_trans", zev_date.substr(4, 4));
    Set("CS_time_local_trans", zev_time);
    Set("CS_tran_date_time", zev_date.substr(4, 4) + zev_time);
    Set("CS_cardacpt_termid", Field("sDevID"));
    Set("CS_primary_act_num", Field("sAccNo"));
    Set("CS_currcy_codetrans", Field("sCurrency"));
    // Cipher text that passes through to the host; never logged here.
    Set("CS_pin_data", Field("sPinBlock"));
    Set("CS_track_2_data", Field("sTrack2"));
    return 0;
}

}  // namespace
}  // namespace comtxn

extern "C" int _FunInitValue_TCR(void) { return txnuser::Guard(comtxn::InitValueTcr); }
extern "C" int _FunInitValue_CORE(void) {
    return txnuser::Guard([] { return comtxn::InitValueHost("_FunInitValue_CORE"); });
}
extern "C" int _FunInitValue_YL(void) {
    return txnuser::Guard([] {
        int rc = comtxn::InitValueHost("_FunInitValue_YL");
        if (rc == 0) comtxn::Set("CS_posentry_mod_cod", comtxn::Field("sCardEntryMode"));
        return rc;
    });
}
