// Whole writes through signals and short writes, sends to a peer that has gone, bounded numbers.
#include "zevplat.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

namespace {

std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return s;
}

// Reads fd to its end.
std::string Drain(int fd) {
    std::string got;
    char buf[4096];
    for (;;) {
        ssize_t r = read(fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got.append(buf, static_cast<size_t>(r));
    }
    return got;
}

// A write into a full pipe is cut short, or fails with EINTR, by each timer signal (Signal installs
// handlers without restart): every byte still arrives once and in order.
TEST(WriteAll, SignalsAndShortWritesLoseNothing) {
    for (bool as_send : {false, true}) {
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        std::string data = Pattern(8 << 20);
        sigset_t alarm_only;
        sigemptyset(&alarm_only);
        sigaddset(&alarm_only, SIGALRM);
        ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &alarm_only, nullptr), 0);  // the reader never takes it
        std::string got;
        std::thread reader([&] { got = Drain(p[0]); });
        ASSERT_EQ(pthread_sigmask(SIG_UNBLOCK, &alarm_only, nullptr), 0);
        ZevSigHandler old = Signal(SIGALRM, t_catch);
        struct itimerval every = {{0, 200}, {0, 200}}, off = {};
        setitimer(ITIMER_REAL, &every, nullptr);
        int rc = as_send ? ZevSendAll(p[1], data.data(), data.size(), 0) : ZevWriteAll(p[1], data.data(), data.size());
        int err = errno;
        setitimer(ITIMER_REAL, &off, nullptr);
        Signal(SIGALRM, old);
        close(p[1]);
        reader.join();
        close(p[0]);
        EXPECT_EQ(rc, 0) << strerror(err) << (as_send ? " (send)" : " (write)");
        EXPECT_TRUE(got == data) << got.size() << " of " << data.size() << " bytes, or out of order";
    }
}

TEST(WriteAll, FailuresComeBackWithErrno) {
    errno = 0;
    EXPECT_EQ(ZevWriteAll(-1, "x", 1), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(ZevWriteAll(-1, "", 0), 0);  // nothing to write is no failure

    // A peer that has gone: an error, not SIGPIPE (which would end this test program).
    int s[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, s), 0);
    close(s[1]);
    errno = 0;
    EXPECT_EQ(ZevSendAll(s[0], "abc", 3, 0), -1);
    EXPECT_EQ(errno, EPIPE);
    close(s[0]);
}

TEST(Number, Table) {
    struct {
        const char *text;
        long lo, hi;
        bool ok;
        long value;
    } cases[] = {
        {"0", 0, 10, true, 0},
        {"10", 0, 10, true, 10},
        {"11", 0, 10, false, 0},
        {"0", 1, 32767, false, 0},
        {"007", 1, 32767, true, 7},
        {"32767", 1, 32767, true, 32767},
        {"32768", 1, 32767, false, 0},
        {nullptr, 0, 10, false, 0},
        {"", 0, 10, false, 0},
        {" 5", 0, 10, false, 0},  // strtol would take these four
        {"+5", 0, 10, false, 0},
        {"-0", 0, 10, false, 0},
        {"5 ", 0, 10, false, 0},
        {"5x", 0, 10, false, 0},
        {"0x1", 0, 10, false, 0},
        {"9223372036854775807", 0, LONG_MAX, true, LONG_MAX},
        {"9223372036854775808", 0, LONG_MAX, false, 0},  // one past: no wrap-around
        {"99999999999999999999999", 0, LONG_MAX, false, 0},
    };
    for (const auto &c : cases) {
        long out = -42;
        EXPECT_EQ(ZevNumber(c.text, c.lo, c.hi, &out), c.ok ? 1 : 0) << (c.text ? c.text : "(null)");
        EXPECT_EQ(out, c.ok ? c.value : -42) << (c.text ? c.text : "(null)");  // untouched when refused
    }
}

}  // namespace
