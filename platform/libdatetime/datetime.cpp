// Time helpers and the platform clock.
#include "zevplat.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/time.h>

// Formats tv in local time, or the current time when tv is null, and puts ndigits of the second's
// fraction straight behind it, so a separator such as a dot must end fmt. The fraction is cut, not
// rounded, and keeps its leading zeros: 4567 microseconds with ndigits 3 give "004".
extern "C" char *strftimeval(char *out, int size, const char *fmt, const struct timeval *tv, int ndigits) {
    if (out == nullptr || size <= 0) return out;
    struct timeval now;
    if (tv == nullptr) {
        gettimeofday(&now, nullptr);
        tv = &now;
    }
    struct tm tm;
    time_t secs = tv->tv_sec;
    localtime_r(&secs, &tm);
    size_t n = strftime(out, static_cast<size_t>(size), fmt, &tm);
    // strftime leaves the buffer undefined when the text does not fit, so it is terminated here.
    if (n == 0) out[0] = '\0';
    if (ndigits > 0) {
        if (ndigits > 6) ndigits = 6;
        long frac = tv->tv_usec;
        for (int i = ndigits; i < 6; ++i) frac /= 10;
        snprintf(out + n, static_cast<size_t>(size) - n, "%0*ld", ndigits, frac);
    }
    return out;
}

extern "C" int GetTimess(long *seconds, long *microseconds) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    if (seconds != nullptr) *seconds = tv.tv_sec;
    if (microseconds != nullptr) *microseconds = tv.tv_usec;
    return 0;
}

// The millisecond within the current second, 0 to 999, not a running time.
extern "C" int GetMilliTime(void) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<int>(tv.tv_usec / 1000);
}

// text must hold 15 bytes, 14 digits and the NUL.
extern "C" int kolChgDateTime(long seconds, char *text) {
    if (text == nullptr) return -1;
    struct tm tm;
    time_t t = seconds;
    if (localtime_r(&t, &tm) == nullptr) {
        text[0] = '\0';
        return -1;
    }
    strftime(text, 15, "%Y%m%d%H%M%S", &tm);
    return 0;
}

namespace {
std::atomic<long (*)(void)> g_clock_hook{nullptr};
}

extern "C" long ZevClockNowMs(void) {
    // Loaded once, so the pointer tested is the pointer called.
    if (auto hook = g_clock_hook.load(std::memory_order_relaxed)) return hook();
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

extern "C" long ZevClockNow(void) {
    if (g_clock_hook.load(std::memory_order_relaxed) != nullptr) return ZevClockNowMs() / 1000;
    return static_cast<long>(time(nullptr));
}

// A null now_ms brings the system clock back.
extern "C" void ZevClockSetHook(long (*now_ms)(void)) {
    g_clock_hook.store(now_ms, std::memory_order_relaxed);
}
