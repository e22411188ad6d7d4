// Whole writes and bounded numbers: the loops and checks every program needs and should write once.
#include "zevplat.h"

#include <cerrno>
#include <climits>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A write that took nothing would loop for ever: it ends the loop as an I/O error.
int Finish(ssize_t n) {
    if (n == 0) errno = EIO;
    return -1;
}

}  // namespace

extern "C" int ZevWriteAll(int fd, const void *buf, size_t n) {
    const char *p = static_cast<const char *>(buf);
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return Finish(w);
        p += w;
        n -= static_cast<size_t>(w);
    }
    return 0;
}

extern "C" int ZevSendAll(int fd, const void *buf, size_t n, int flags) {
    const char *p = static_cast<const char *>(buf);
    bool plain = false;  // not a socket: write() instead of send()
    while (n > 0) {
        ssize_t w = plain ? write(fd, p, n) : send(fd, p, n, MSG_NOSIGNAL | flags);
        if (w < 0 && errno == ENOTSOCK && !plain) {
            plain = true;
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return Finish(w);
        p += w;
        n -= static_cast<size_t>(w);
    }
    return 0;
}

extern "C" int ZevNumber(const char *text, long lo, long hi, long *out) {
    if (text == nullptr || *text == '\0' || lo > hi) return 0;
    long v = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return 0;
        int digit = *p - '0';
        if (v > (LONG_MAX - digit) / 10) return 0;  // past any range a long holds
        v = v * 10 + digit;
    }
    if (v < lo || v > hi) return 0;
    if (out != nullptr) *out = v;
    return 1;
}
