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

// Years outside 0..9999 do not fit the 8 digits: the empty text and -1.
int Date(long seconds, char *out) {
    if (out == nullptr) return -1;
    struct tm tm;
    time_t t = seconds;
    if (localtime_r(&t, &tm) == nullptr || tm.tm_year < -1900 || tm.tm_year > 9999 - 1900) {
        out[0] = '\0';
        return -1;
    }
    char text[32];
    snprintf(text, sizeof text, "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    memcpy(out, text, 9);
    return 0;
}

int Time(long seconds, char *out) {
    if (out == nullptr) return -1;
    struct tm tm;
    time_t t = seconds;
    if (localtime_r(&t, &tm) == nullptr) {
        out[0] = '\0';
        return -1;
    }
    snprintf(out, 7, "%02d%02d%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    return 0;
}

}  // namespace

extern "C" int _FunGetZevDate(char *pDate) { return Date(Head()->lBegintime, pDate); }

extern "C" int _FunGetZevTime(char *pTime) { return Time(Head()->lBegintime, pTime); }

extern "C" int _FunGetkolDate(char *pDate) { return Date(ZevClockNow(), pDate); }

extern "C" int _FunGetkolTime(char *pTime) { return Time(ZevClockNow(), pTime); }

extern "C" int _FunGetZevTraceNum(char *pData) {
    if (pData == nullptr) return -1;
    snprintf(pData, 12, "%ld", static_cast<long>(Head()->lTrnid));
    return 0;
}
