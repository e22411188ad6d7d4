// Refused connections in the debug file, once per burst, and the reports a connection process gives
// its listener (zevsock.h). A stream of connections that are refused for one cause from one address
// writes its first line and, when the stream stops (or every minute while it goes on), one line with
// how many more came; lines beyond the watched ones and beyond the per-minute budget are only
// counted. So no stream of connections, however fast and from however many addresses, grows a debug
// file faster than the budget.
#include "zevsock.h"

#include "kolsys.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr int kWatched = 32;          // refusal lines watched at once
constexpr long kQuietMs = 1000;       // a burst ends after this long without its line
constexpr long kCountEveryMs = 60000;  // a burst that goes on is counted this often
constexpr int kLinesPerMinute = ZEVSOCK_REFUSAL_LINES_PER_MINUTE;
constexpr int kTextLen = 400;
constexpr long kProvenWaitMs = 2000;  // how long a proven report waits for room in the channel

struct Burst {
    bool used = false;
    char text[kTextLen] = "";
    long since = 0;  // start of what count counts
    long last = 0;   // the last refusal of the burst
    long count = 0;  // refusals not written yet
};

Burst g_bursts[kWatched];
Burst g_other;  // the refusals beyond the watched lines
long g_minute = 0;
int g_written = 0;
int g_report_fd = -1;  // in a connection process: its listener's channel

// The report a connection process writes to its listener: one record, whole (below PIPE_BUF).
struct Report {
    int32_t pid;
    int32_t kind;
    char text[kTextLen];
};
static_assert(sizeof(Report) < 4096, "a report is written atomically");

// One more line within the minute's budget.
bool Budget(long now) {
    if (g_minute == 0 || now - g_minute >= 60000) {
        g_minute = now;
        g_written = 0;
    }
    if (g_written >= kLinesPerMinute) return false;
    ++g_written;
    return true;
}

// Writes the count of b when there is one and the budget allows; true when nothing is left to write.
bool WriteCount(Burst &b, long now, bool other) {
    if (b.count == 0) return true;
    if (!Budget(now)) return false;
    long seconds = (now - b.since + 999) / 1000;
    if (other)
        kolDebugerr("其他连接被拒绝[%ld]次,历时[%ld]秒(超出同时记录的拒绝种类)", b.count, seconds);
    else
        kolDebugerr("同一拒绝又发生[%ld]次,历时[%ld]秒: %s", b.count, seconds, b.text);
    b.count = 0;
    b.since = now;
    return true;
}

// Writes the counts of the bursts that have ended or that have gone on for a while.
void Flush(long now) {
    for (Burst &b : g_bursts) {
        if (!b.used) continue;
        bool ended = now - b.last >= kQuietMs;
        if ((ended || now - b.since >= kCountEveryMs) && WriteCount(b, now, false) && ended) b.used = false;
    }
    if (g_other.count > 0 && (now - g_other.last >= kQuietMs || now - g_other.since >= kCountEveryMs))
        WriteCount(g_other, now, true);
}

void Refused(const char *text) {
    long now = ZevSockNowMs();
    Flush(now);
    Burst *free_one = nullptr;
    for (Burst &b : g_bursts) {
        if (b.used && strcmp(b.text, text) == 0) {
            if (b.count == 0) b.since = now;
            ++b.count;
            b.last = now;
            return;
        }
        if (!b.used && free_one == nullptr) free_one = &b;
    }
    if (free_one == nullptr) {
        if (g_other.count == 0) g_other.since = now;
        ++g_other.count;
        g_other.last = now;
        return;
    }
    Burst &b = *free_one;
    b.used = true;
    snprintf(b.text, sizeof b.text, "%s", text);
    b.since = b.last = now;
    b.count = 0;
    if (Budget(now))
        kolDebugerr("%s", text);
    else
        b.count = 1;  // counted in its burst's line
}

// Writes r whole into the channel; waits for room up to wait_ms (0: not at all).
bool Send(const Report &r, long wait_ms) {
    long end = ZevSockNowMs() + wait_ms;
    for (;;) {
        ssize_t n = write(g_report_fd, &r, sizeof r);
        if (n == static_cast<ssize_t>(sizeof r)) return true;
        if (n >= 0 || (errno != EAGAIN && errno != EINTR)) return false;
        long left = end - ZevSockNowMs();
        if (left <= 0) return false;
        pollfd p{g_report_fd, POLLOUT, 0};
        poll(&p, 1, static_cast<int>(left));
    }
}

}  // namespace

extern "C" {

void ZevSockRefused(const char *fmt, ...) {
    int saved = errno;
    Report r{};
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(r.text, sizeof r.text, fmt, ap);
    va_end(ap);
    if (g_report_fd >= 0) {
        r.pid = static_cast<int32_t>(getpid());
        r.kind = ZEVSOCK_REPORT_REFUSED;
        Send(r, 0);  // a listener that cannot take it now is flooded already: the line is not needed
    } else {
        Refused(r.text);
    }
    errno = saved;
}

void ZevSockRefusedFlush(void) {
    int saved = errno;
    Flush(ZevSockNowMs());
    errno = saved;
}

void ZevSockReportTo(int fd) { g_report_fd = fd; }

int ZevSockReportProven(void) {
    if (g_report_fd < 0) return 0;
    Report r{};
    r.pid = static_cast<int32_t>(getpid());
    r.kind = ZEVSOCK_REPORT_PROVEN;
    int saved = errno;
    bool sent = Send(r, kProvenWaitMs);
    errno = saved;
    return sent ? 0 : -1;
}

int ZevSockReportTake(int fd, int *pid) {
    Report r;
    ssize_t n;
    do {
        n = read(fd, &r, sizeof r);
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(sizeof r)) return 0;
    r.text[sizeof r.text - 1] = '\0';
    if (pid != nullptr) *pid = r.pid;
    if (r.kind == ZEVSOCK_REPORT_REFUSED) Refused(r.text);
    return r.kind == ZEVSOCK_REPORT_PROVEN || r.kind == ZEVSOCK_REPORT_REFUSED ? r.kind : 0;
}

}  // extern "C"
