// The debug log: one file per process (or per device), lines appended whole.
//
// The file is <ZEV_DEBUG_PATH>/<sgDebugFile>. Level and name are read at every call; the descriptor
// of the last file is kept open and reopened when the name or the directory changes. A line is built
// in memory and written with one write() on an O_APPEND descriptor, so lines from processes that
// share a file never interleave. Writing a line leaves errno as it was.
//
// A line costs its formatting and its write, little more: the date and time text is made once a
// second, the process id once per process (again in a forked child), the file's path only when the
// name or the directory changed, and the line's buffer is kept from one line to the next.
//
// Nothing reaches a file unmasked: every message is masked by value (card numbers, track data) and
// the control characters its arguments bring in are escaped, so a value can neither show card data
// nor forge a line; dumps are masked by name and by value as well.
#include "kolsys.h"
#include "logformat.h"
#include "zevplat.h"

#include <charconv>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/time.h>
#include <unistd.h>

extern "C" {
short igLogLevel = 0;
short igLogLevel_src = 0;
char sgDebugFile[256] = "";
char sgDebugFile_src[256] = "";
long igTrnid = 0;
}

namespace {

// The open file and what chose it: the directory, the name and the start name it was chosen from.
struct OpenLog {
    std::string path;
    int fd = -1;                     // the open file
    int use = STDERR_FILENO;         // where lines go: fd, or standard error
    bool chosen = false;             // use holds for dir, name and start
    std::string dir, name, start;
};
OpenLog g_log;
std::string g_last_refused;  // the refused name reported last: each is reported once in a row
std::string g_pending_note;  // a refusal to report with the next line

// Picks the file the next line goes to: "" means standard error.
std::string choose_path() {
    const char *dir = getenv("ZEV_DEBUG_PATH");
    if (dir == nullptr || *dir == '\0') dir = ".";
    std::string name(sgDebugFile, strnlen(sgDebugFile, sizeof sgDebugFile));
    if (!ZevPlainName(name.c_str())) {
        std::string start(sgDebugFile_src, strnlen(sgDebugFile_src, sizeof sgDebugFile_src));
        if (!name.empty() && name != g_last_refused) {
            g_last_refused = name;
            g_pending_note = name;
            for (char &c : g_pending_note)
                if (static_cast<unsigned char>(c) < 0x20) c = '?';
        }
        name = ZevPlainName(start.c_str()) ? start : std::string();
    }
    if (name.empty()) return {};
    return std::string(dir) + "/" + name;
}

bool same_text(const std::string &kept, const char *text, size_t room) {
    size_t n = strnlen(text, room);
    return kept.size() == n && memcmp(kept.data(), text, n) == 0;
}

// The descriptor the next line goes to: the file's, or standard error when there is no usable name
// or the file cannot be opened (tried again at the next line).
int log_fd() {
    const char *dir = getenv("ZEV_DEBUG_PATH");
    if (dir == nullptr) dir = "";
    if (g_log.chosen && g_log.dir == dir && same_text(g_log.name, sgDebugFile, sizeof sgDebugFile) &&
        same_text(g_log.start, sgDebugFile_src, sizeof sgDebugFile_src))
        return g_log.use;
    g_log.dir = dir;
    g_log.name.assign(sgDebugFile, strnlen(sgDebugFile, sizeof sgDebugFile));
    g_log.start.assign(sgDebugFile_src, strnlen(sgDebugFile_src, sizeof sgDebugFile_src));
    std::string path = choose_path();
    g_log.chosen = true;
    g_log.use = STDERR_FILENO;
    if (path.empty()) return g_log.use;
    if (g_log.fd < 0 || g_log.path != path) {
        if (g_log.fd >= 0) close(g_log.fd);
        g_log.fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        g_log.path = path;
    }
    if (g_log.fd >= 0) g_log.use = g_log.fd;
    else g_log.chosen = false;  // not opened: tried again at the next line
    return g_log.use;
}

// The process id, asked once per process: a forked child forgets its parent's.
pid_t g_pid = 0;
void forget_pid() { g_pid = 0; }
pid_t own_pid() {
    if (g_pid == 0) {
        static const bool registered = pthread_atfork(nullptr, nullptr, forget_pid) == 0;
        (void)registered;
        g_pid = getpid();
    }
    return g_pid;
}

// The local time's offset from UTC in seconds, as the last line's date found it: a fatal signal's line
// makes its date from it (localtime_r is not safe in a signal handler).
volatile long g_utc_offset = 0;

// "[YYYY-mm-dd HH:MM:SS.uuuuuu][pid] " ("ERROR: " in place of the last blank for an error line).
void prefix(std::string &line, bool error) {
    static time_t second = -1;
    static char date[32];  // "YYYY-mm-dd HH:MM:SS." of that second
    static size_t date_len = 0;
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    if (tv.tv_sec != second) {
        struct tm tm;
        localtime_r(&tv.tv_sec, &tm);
        date_len = strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S.", &tm);
        second = tv.tv_sec;
        g_utc_offset = tm.tm_gmtoff;
    }
    char head[64];
    char *p = head;
    *p++ = '[';
    memcpy(p, date, date_len);
    p += date_len;
    long usec = tv.tv_usec;
    for (int i = 5; i >= 0; --i, usec /= 10) p[i] = static_cast<char>('0' + usec % 10);
    p += 6;
    *p++ = ']';
    *p++ = '[';
    p = std::to_chars(p, head + sizeof head, static_cast<int>(own_pid())).ptr;
    *p++ = ']';
    line.append(head, static_cast<size_t>(p - head));
    line += error ? "ERROR: " : " ";
}

int emit(std::string &line) {
    if (line.empty() || line.back() != '\n') line += '\n';
    int fd = log_fd();
    if (!g_pending_note.empty()) {
        std::string note;
        prefix(note, true);
        note += "debug file name refused, not a plain name: [" + g_pending_note + "]\n";
        g_pending_note.clear();
        line.insert(0, note);
    }
    return ZevWriteAll(fd, line.data(), line.size());
}

int vlog(bool error, const char *fmt, va_list ap, const char *file = nullptr, int at_line = 0) {
    // A caller logs a failure and then reports errno: the line must not change it (and %m reads it).
    const int err = errno;
    struct KeepErrno {
        int saved;
        ~KeepErrno() { errno = saved; }
    } keep{err};
    thread_local std::string line;
    line.clear();
    prefix(line, error);
    const size_t head = line.size();
    errno = err;
    kolsys::AppendMessage(line, fmt, ap, file, at_line);
    // An error of a daemon's start goes to whoever started it as well (zevplat.h, daemon_init).
    if (error && ZevStartPending()) ZevStartNote(line.data() + head, line.size() - head);
    return emit(line);
}

// ---- a fatal signal's line ------------------------------------------------------------------
// Written from the handler with write() alone: the date from the clock and the kept UTC offset by
// arithmetic, the pid from getpid(), into the descriptor the last line went to (standard error when
// none went out yet).

// Appends n decimal digits of v (zero-padded when width > 0) at p; answers the end.
char *put_number(char *p, long v, int width) {
    char tmp[24];
    int n = 0;
    unsigned long u = v < 0 ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
    do {
        tmp[n++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u != 0);
    if (v < 0) *p++ = '-';
    for (int i = n; i < width; ++i) *p++ = '0';
    while (n > 0) *p++ = tmp[--n];
    return p;
}

char *put_text(char *p, const char *text) {
    while (*text != '\0') *p++ = *text++;
    return p;
}

constexpr size_t kFatal = 4;
const int g_fatal[kFatal] = {SIGBUS, SIGSEGV, SIGFPE, SIGABRT};
struct sigaction g_before[kFatal];  // each one's handling before kolFatalSignals

const char *fatal_name(int sig) {
    switch (sig) {
        case SIGBUS: return "SIGBUS";
        case SIGSEGV: return "SIGSEGV";
        case SIGFPE: return "SIGFPE";
        case SIGABRT: return "SIGABRT";
        default: return "?";
    }
}

void on_fatal(int sig) {
    const int saved = errno;
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    // Days since 1970-01-01 to a civil date (H. Hinnant's days_from_civil, reversed).
    const long local = static_cast<long>(ts.tv_sec) + g_utc_offset;
    long days = local / 86400, secs = local % 86400;
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    const long z = days + 719468, era = (z >= 0 ? z : z - 146096) / 146097, doe = z - era * 146097;
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365, doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long mp = (5 * doy + 2) / 153, day = doy - (153 * mp + 2) / 5 + 1, month = mp < 10 ? mp + 3 : mp - 9;
    const long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char line[192];
    char *p = line;
    *p++ = '[';
    p = put_number(p, year, 4);
    *p++ = '-';
    p = put_number(p, month, 2);
    *p++ = '-';
    p = put_number(p, day, 2);
    *p++ = ' ';
    p = put_number(p, secs / 3600, 2);
    *p++ = ':';
    p = put_number(p, secs / 60 % 60, 2);
    *p++ = ':';
    p = put_number(p, secs % 60, 2);
    *p++ = '.';
    p = put_number(p, ts.tv_nsec / 1000, 6);
    p = put_text(p, "][");
    p = put_number(p, getpid(), 0);
    p = put_text(p, "]ERROR: ");
    char *text = p;
    p = put_text(p, "fatal signal ");
    p = put_number(p, sig, 0);
    p = put_text(p, " (");
    p = put_text(p, fatal_name(sig));
    p = put_text(p, "): the process ends");
    if (ZevStartPending()) ZevStartNote(text, static_cast<size_t>(p - text));
    *p++ = '\n';
    const int fd = g_log.chosen ? g_log.use : STDERR_FILENO;
    ZevWriteAll(fd, line, static_cast<size_t>(p - line));
    errno = saved;
    // The signal's handling before this one comes back (the default action; a sanitizer's report in
    // the test build), and the signal again, blocked until this handler returns, ends the process as
    // it would have without it.
    for (size_t i = 0; i < kFatal; ++i)
        if (g_fatal[i] == sig) sigaction(sig, &g_before[i], nullptr);
    raise(sig);
}

}  // namespace

extern "C" void kolFatalSignals(void) {
    static bool installed = false;  // once: the handling before is never this handler itself
    if (installed) return;
    installed = true;
    struct sigaction act {};
    act.sa_handler = on_fatal;
    sigemptyset(&act.sa_mask);
    act.sa_flags = SA_RESETHAND;
    for (size_t i = 0; i < kFatal; ++i) sigaction(g_fatal[i], &act, &g_before[i]);
}

extern "C" int kolDebug(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int rc = vlog(false, fmt, ap);
    va_end(ap);
    return rc;
}

extern "C" int kolDebugerr(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int rc = vlog(true, fmt, ap);
    va_end(ap);
    return rc;
}

extern "C" int kolDebugAt(const char *file, int line, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int rc = vlog(false, fmt, ap, file != nullptr ? file : "", line);
    va_end(ap);
    return rc;
}

extern "C" int kolDebugerrAt(const char *file, int line, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int rc = vlog(true, fmt, ap, file != nullptr ? file : "", line);
    va_end(ap);
    return rc;
}

extern "C" int zevDebug(const char *text) {
    return kolDebug("%s", text != nullptr ? text : "");
}

// Hex dump, 16 bytes a line, the printable text beside; the bytes are masked by name and by value
// (StrBodyMask) before they are shown, in both columns.
extern "C" int kolDebughex(const char *buf, int len) {
    if (buf == nullptr || len <= 0) return 0;
    std::string masked(static_cast<size_t>(len) + 1, '\0');
    StrBodyMask(buf, len, masked.data());
    std::string out;
    prefix(out, false);
    char tmp[16];
    snprintf(tmp, sizeof tmp, "%d", len);
    out += "hex dump, length [";
    out += tmp;
    out += "]\n";
    static const char digits[] = "0123456789ABCDEF";
    for (int off = 0; off < len; off += 16) {
        char row[96];
        int n = snprintf(row, sizeof row, "%06X: ", off);
        std::string line(row, static_cast<size_t>(n));
        std::string text;
        for (int i = 0; i < 16; ++i) {
            if (off + i < len) {
                auto c = static_cast<unsigned char>(masked[static_cast<size_t>(off + i)]);
                line += digits[c >> 4];
                line += digits[c & 15];
                line += ' ';
                text += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '.';
            } else {
                line += "   ";
            }
        }
        out += line + " " + text + "\n";
    }
    return emit(out);
}

// A body no layout walks, as text that shows no card data: StrOpaqueMask's copy, printable throughout.
extern "C" int kolDebugOpaque(const char *buf, int len) {
    if (buf == nullptr || len <= 0) return 0;
    std::string shown(static_cast<size_t>(len) + 1, '\0');
    StrOpaqueMask(buf, len, shown.data());
    shown.resize(static_cast<size_t>(len));
    std::string line;
    prefix(line, false);
    line += shown;
    return emit(line);
}

// A body as text, masked by name and by value, its control characters escaped (a NUL shows as '.').
extern "C" int kolDebugStr(const char *buf, int len) {
    if (buf == nullptr || len <= 0) return 0;
    std::string line;
    prefix(line, false);
    line += kolsys::ShownBody(buf, len);
    return emit(line);
}
