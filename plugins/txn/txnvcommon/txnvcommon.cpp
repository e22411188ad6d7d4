// The ATM side's common functions: the request to the core-banking host and the device reply.
#include "txnfun.h"

#include "cxx/txnuser.hpp"
#include "zev30.h"
#include "zevplat.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

using txnuser::Failed;
using txnuser::Field;
using txnuser::Set;

#define TXN_TITLE nullptr

namespace {

// Fills the request fields through the exported _FunInitValue_BREL, so that step runs under its
// own Guard; if it counts as failed, the answer is "P02" with -1 and "000" is never set.
int AtmIn() {
    TXN_START("_vcommon_atm_in");
    if (Failed(_FunInitValue_BREL())) {
        Set("sZevRespCode", "P02");
        return -1;
    }
    Set("sZevRespCode", "000");
    TXN_END("_vcommon_atm_in");
    return 0;
}

int AtmOut() {
    TXN_START("_vcommon_atm_out");
    _FunFillFmlVar(const_cast<char *>("sFiller"), ' ', 'b', 40);
    TXN_END("_vcommon_atm_out");
    return 0;
}

int InitValueBrel() {
    TXN_START("_FunInitValue_BREL");
    // One clock reading feeds date, time and stamp, so they cannot disagree across a second or
    // midnight.
    const time_t now = static_cast<time_t>(ZevClockNow());
    struct tm t {};
    localtime_r(&now, &t);
    char date[48], clock[48], stamp[64], trace[24];
    // tm_year counts from 1900 and tm_mon from 0; 5 March 2024, 14:07:09 gives "20240305",
    // "140709" and the stamp "0305140709".
    snprintf(date, sizeof date, "%04d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    snprintf(clock, sizeof clock, "%02d%02d%02d", t.tm_hour, t.tm_min, t.tm_sec);
    snprintf(stamp, sizeof stamp, "%02d%02d%02d%02d%02d", t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    const auto *head = reinterpret_cast<const MSGHEAD *>(pgCommArea);
    // Zero-padded to at least 12 digits: lTrnid 4711 becomes "000000004711".
    snprintf(trace, sizeof trace, "%012ld", static_cast<long>(head->lTrnid));
    Set("sZevDate", date);
    Set("sZevTime", clock);
    Set("sZevTraceNum", trace);
    // strnlen stops at the array's end, since a code that fills aTrncode has no terminator.
    Set("sZevTranCode", std::string(head->aTrncode, strnlen(head->aTrncode, sizeof head->aTrncode)));
    Set("SND_SYS", "ATM");
    Set("RCV_SYS", "CORE");
    // Reads back the field set above, so it must stay after that Set.
    Set("SND_SEQNO", Field("sZevTraceNum"));
    Set("SND_DATE", date);
    Set("SND_TIME", clock);
    Set("TERMINAL_NO", Field("sDevID"));
    Set("TELLER_ID", "ULVO");
    Set("TRANSMSN_DATE_TIME", stamp);
    Set("DASK_SEQ_NO", Field("sDevTraceNum"));
    Set("ULVO_DATE", date);
    return 0;
}

}  // namespace

extern "C" int _vcommon_atm_in(void) { return txnuser::Guard(AtmIn); }
extern "C" int _vcommon_atm_out(void) { return txnuser::Guard(AtmOut); }
extern "C" int _FunInitValue_BREL(void) { return txnuser::Guard(InitValueBrel); }
