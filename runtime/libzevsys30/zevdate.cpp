// The date, time and serial number accessors that configuration scripts call to put the
// transaction's or today's date into a field. Dates are "YYYYMMDD" (9 bytes with the NUL), times
// "hhmmss" (7 bytes), in local time; the serial number is lTrnid as decimal text (at most 12 bytes).
#include "globle_zev30.h"
#include "zev30.h"
#include "zevplat.h"
#include "zevsys.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

const MSGHEAD *Head() { return reinterpret_cast<const MSGHEAD *>(pgCommArea); }

// The local date "YYYYMMDD" (9 bytes) or time of day "hhmmss" (7 bytes) of seconds into out. Years
// outside 0..9999 do not fit the eight digits: the empty text and -1.
int Format(long seconds, bool date, char *out) {
    if (out == nullptr) return -1;
    struct tm tm;
    time_t t = seconds;
    if (localtime_r(&t, &tm) == nullptr || tm.tm_year < -1900 || tm.tm_year > 9999 - 1900) {
        out[0] = '\0';
        return -1;
    }
    char text[32];
    if (date)
        snprintf(text, sizeof text, "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    else
        snprintf(text, sizeof text, "%02d%02d%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    memcpy(out, text, date ? 9 : 7);
    return 0;
}

}  // namespace

extern "C" int _FunGetZevDate(char *pDate) { return Format(Head()->lBegintime, true, pDate); }

extern "C" int _FunGetZevTime(char *pTime) { return Format(Head()->lBegintime, false, pTime); }

extern "C" int _FunGetkolDate(char *pDate) { return Format(ZevClockNow(), true, pDate); }

extern "C" int _FunGetkolTime(char *pTime) { return Format(ZevClockNow(), false, pTime); }

extern "C" int _FunGetZevTraceNum(char *pData) {
    if (pData == nullptr) return -1;
    snprintf(pData, 12, "%ld", static_cast<long>(Head()->lTrnid));
    return 0;
}
