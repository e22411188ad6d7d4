/*
 * Plays the far end of a TCP connection for a test, by a script run in a child process. Each
 * ScriptedPeer constructor gives Fork its own way to get a connection; the child runs the steps in
 * order, stops at the first that goes wrong, and sends its report and the bytes it received
 * through a pipe. Finish reads that pipe to its end and splits it again. The loopback sockets, the
 * listener and the step builders serve both the scripts and the tests.
 */
#include "peer.h"

#include "zevplat.h"
#include "zevtest.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

namespace zevtest {

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout as waiting without end.
int MsLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

void SetTimeouts(int fd) {
    const int ms = Scaled(kSocketTimeoutMs);
    // Splits milliseconds into the two fields: 1500 ms becomes 1 s and 500000 microseconds.
    struct timeval tv = {ms / 1000, (ms % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

sockaddr_in Loopback(int port) {
    sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
}

// ---- the peer's side ----

enum class ReadEnd { Full, Eof, TimedOut, Error };

// Reads until want bytes are in *got (or, with want 0, until done(*got)); how it ended.
ReadEnd ReadInto(int fd, std::string *got, size_t want, const std::function<bool(const std::string &)> &done,
                 Clock::time_point deadline) {
    for (;;) {
        // Tested before each read, so nothing is taken from the socket once the goal is met, not
        // even a first byte when done already accepts the empty string.
        if (want > 0 ? got->size() >= want : (done && done(*got))) return ReadEnd::Full;
        struct pollfd p = {fd, POLLIN, 0};
        int r = poll(&p, 1, MsLeft(deadline));
        // A signal only repeats the turn. The deadline is a fixed point in time, so repeats do not
        // lengthen the wait.
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return ReadEnd::Error;
        if (r == 0) return ReadEnd::TimedOut;
        char buf[4096];
        // With want 5000 the first read asks for 4096 bytes, and after a full one the next asks
        // for 904. What lies behind stays in the socket for the following step.
        size_t room = want > 0 ? std::min(sizeof buf, want - got->size()) : 1;  // Until reads no further than it needs
        ssize_t n = read(fd, buf, room);
        if (n < 0 && errno == EINTR) continue;
        // A reset counts as the end of the connection, so Drain and Eof accept either way of
        // closing.
        if (n < 0) return errno == ECONNRESET ? ReadEnd::Eof : ReadEnd::Error;
        if (n == 0) return ReadEnd::Eof;
        got->append(buf, static_cast<size_t>(n));
    }
}

std::string Ending(ReadEnd e, int timeout_ms) {
    switch (e) {
    case ReadEnd::Full: return "";
    case ReadEnd::Eof: return ", then the end of the connection";
    case ReadEnd::TimedOut: return ", then nothing for " + std::to_string(timeout_ms) + " ms";
    case ReadEnd::Error: return std::string(", then a read error: ") + strerror(errno);
    }
    return "";
}

std::string Got(const std::string &got) { return Hex(got) + " (" + std::to_string(got.size()) + " bytes)"; }

// Runs one step; "" when it went as written, else what went wrong.
std::string RunStep(int &fd, const PeerStep &s, std::string *received) {
    const int bound = Scaled(s.timeout_ms);
    // One deadline covers the whole step, however many partial reads or writes it takes.
    auto deadline = Clock::now() + std::chrono::milliseconds(bound);
    std::string got;
    switch (s.kind) {
    case PeerStep::Send: {
        size_t off = 0;
        while (off < s.bytes.size()) {
            struct pollfd p = {fd, POLLOUT, 0};
            if (poll(&p, 1, MsLeft(deadline)) <= 0)
                return "send " + std::to_string(s.bytes.size()) + " bytes: sent " + std::to_string(off) +
                       " within " + std::to_string(bound) + " ms";
            // May take only part of the bytes, hence the offset. MSG_NOSIGNAL turns a write to a
            // closed connection into an EPIPE error instead of a signal that could kill the
            // process.
            ssize_t n = send(fd, s.bytes.data() + off, s.bytes.size() - off, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return "send " + std::to_string(s.bytes.size()) + " bytes: " + strerror(errno);
            off += static_cast<size_t>(n);
        }
        return "";
    }
    case PeerStep::Expect:
    case PeerStep::ExpectPrefix: {
        // ExpectPrefix reads the full length but compares only the beginning: "AB" with length 10
        // waits for 10 bytes and checks 2 of them.
        size_t want = s.kind == PeerStep::Expect ? s.bytes.size() : s.length;
        ReadEnd e = ReadInto(fd, &got, want, nullptr, deadline);
        // Kept before the comparison, so the test can look at the bytes of a failed step too.
        received->append(got);
        // ExpectLength gives an empty prefix, which matches anything, so there the count alone
        // decides.
        bool same = e == ReadEnd::Full && got.compare(0, s.bytes.size(), s.bytes) == 0;
        if (same) return "";
        std::string what = s.kind == PeerStep::Expect ? "expect " + std::to_string(want) + " bytes"
                                                      : "expect " + std::to_string(want) + " bytes beginning with " +
                                                            std::to_string(s.bytes.size()) + " given ones";
        return what + ": got " + Got(got) + Ending(e, bound) + "; expected " + Hex(s.bytes);
    }
    case PeerStep::Until: {
        ReadEnd e = ReadInto(fd, &got, 0, s.done, deadline);
        received->append(got);
        if (e == ReadEnd::Full) return "";
        return "read until whole: got " + Got(got) + Ending(e, bound);
    }
    case PeerStep::Drain:
    case PeerStep::Eof: {
        for (;;) {
            std::string more;
            // Full here means only that 4096 bytes came and more may follow, so the loop goes on
            // until the end. For Eof a single stray byte is enough to fail, but that shows when
            // this call returns: at the end, at the deadline or after 4096 bytes.
            ReadEnd e = ReadInto(fd, &more, 4096, nullptr, deadline);
            received->append(more);
            got += more;
            if (s.kind == PeerStep::Eof && !got.empty()) return "expect the end of the connection: got " + Got(got);
            if (e == ReadEnd::Eof) return "";
            if (e != ReadEnd::Full)
                return std::string(s.kind == PeerStep::Eof ? "expect" : "drain until") +
                       " the end of the connection: got " + Got(got) + Ending(e, bound);
        }
    }
    case PeerStep::Close:
        close(fd);
        // fd is the caller's variable: -1 tells RunScript that the connection is gone, so it
        // neither closes it again nor runs another step on it.
        fd = -1;
        return "";
    case PeerStep::Reset: {
        // Lingering switched on with a time of zero makes close drop unsent data and send a reset
        // instead of the normal end.
        struct linger l = {1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        close(fd);
        fd = -1;
        return "";
    }
    case PeerStep::Pause:
        // Sleeps for the time as written, not for the scaled bound used by the other steps.
        std::this_thread::sleep_for(std::chrono::milliseconds(s.timeout_ms));
        return "";
    }
    return "unknown step";
}

const char *KindName(PeerStep::Kind k) {
    switch (k) {
    case PeerStep::Send: return "Send";
    case PeerStep::Expect: return "Expect";
    case PeerStep::ExpectPrefix: return "ExpectPrefix";
    case PeerStep::Until: return "Until";
    case PeerStep::Drain: return "Drain";
    case PeerStep::Eof: return "Eof";
    case PeerStep::Close: return "Close";
    case PeerStep::Reset: return "Reset";
    case PeerStep::Pause: return "Pause";
    }
    return "?";
}

// Runs the script on fd (closed at the end); the report, "" when every step went as written.
std::string RunScript(int fd, const Script &script, std::string *received) {
    for (size_t i = 0; i < script.size(); ++i) {
        // Checked before every step, even a Pause, so Close or Reset has to be the last step of a
        // script. Steps are numbered from 0 in the report.
        if (fd < 0) return "step " + std::to_string(i) + " (" + KindName(script[i].kind) + "): the connection is closed";
        std::string why = RunStep(fd, script[i], received);
        if (!why.empty()) {
            if (fd >= 0) close(fd);
            return "step " + std::to_string(i) + " (" + KindName(script[i].kind) + "): " + why;
        }
    }
    if (fd >= 0) close(fd);
    return "";
}

bool WriteAll(int fd, const std::string &bytes) { return ZevWriteAll(fd, bytes.data(), bytes.size()) == 0; }

}  // namespace

// Most significant byte first, whatever the machine's own order: 0x01020304 gives the bytes 01 02
// 03 04.
std::string Be32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string Be16(uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }

std::string Hex(const std::string &bytes, size_t max) {
    std::string h;
    char b[4];
    // max counts bytes, not digits: with max 2 the bytes 0a ff 10 give "0aff...". The unsigned
    // type keeps a byte such as 80 from being widened with its sign and printed as ffffff80.
    for (unsigned char c : bytes.substr(0, max)) snprintf(b, sizeof b, "%02x", c), h += b;
    return h + (bytes.size() > max ? "..." : "");
}

// ---- sockets ----

LocalSocket &LocalSocket::operator=(LocalSocket &&o) noexcept {
    // Without this test, moving a socket onto itself would close the descriptor it should keep.
    if (this != &o) {
        Close();
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

// Passes the descriptor to the caller, who must close it from now on; this object holds -1, which
// Close skips.
int LocalSocket::Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

void LocalSocket::Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

void LocalSocket::Reset() {
    if (fd_ < 0) return;
    struct linger l = {1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    Close();
}

LocalListener::LocalListener(int port) : sock_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    int one = 1;
    // Lets a fixed port be bound again while old connections on it are still in the TIME_WAIT
    // state.
    setsockopt(sock_.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = Loopback(port);
    socklen_t len = sizeof a;
    // With port 0 the kernel picks a free port, and getsockname reads its number back. port_ is
    // set only when all three calls succeed.
    if (bind(sock_.fd(), reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && listen(sock_.fd(), 16) == 0 &&
        getsockname(sock_.fd(), reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port_ = ntohs(a.sin_port);
}

LocalSocket LocalListener::Accept(int timeout_ms) {
    struct pollfd p = {sock_.fd(), POLLIN, 0};
    // With nobody connecting in time the answer is a socket without a descriptor, not an error.
    if (poll(&p, 1, Scaled(timeout_ms)) != 1) return LocalSocket();
    int fd = accept4(sock_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) SetTimeouts(fd);
    return LocalSocket(fd);
}

bool LocalListener::Pending() const {
    struct pollfd p = {sock_.fd(), POLLIN, 0};
    // A timeout of 0 only looks: the waiting connection stays in the queue for Accept.
    return poll(&p, 1, 0) == 1;
}

LocalSocket ConnectLocal(int port, int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(Scaled(timeout_ms));
    for (;;) {
        // Every try gets a fresh socket, since one whose connect has failed cannot be relied on
        // for another try.
        LocalSocket s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in a = Loopback(port);
        if (connect(s.fd(), reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
            SetTimeouts(s.fd());
            return s;
        }
        // Only a refusal is tried again, for a listener that may not be up yet; other errors end
        // the attempt at once.
        if (errno != ECONNREFUSED || Clock::now() >= deadline) return LocalSocket();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

LocalPair ConnectedPair() {
    LocalListener l;
    LocalPair p;
    // One thread can do both halves because the kernel completes the connection in the listen
    // queue, before Accept is called.
    p.mine = ConnectLocal(l.port());
    p.theirs = l.Accept();
    return p;
}

bool WaitPeerGone(int fd, int timeout_ms) {
    struct pollfd p = {fd, POLLIN | POLLRDHUP, 0};
    auto deadline = Clock::now() + std::chrono::milliseconds(Scaled(timeout_ms));
    for (;;) {
        int r = poll(&p, 1, MsLeft(deadline));
        if (r > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) return true;
        if (r == 0 || (r < 0 && errno != EINTR)) return false;
        if (r > 0) {  // data first: wait for the end behind it, within the time given
            // With unread data poll returns at once even when its timeout is 0, so the deadline
            // has to be tested here or the loop would never end. The short sleep keeps it from
            // spinning.
            if (MsLeft(deadline) == 0) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

// ---- steps ----

namespace peer {
namespace {
PeerStep Make(PeerStep::Kind kind, std::string bytes = {}) {
    PeerStep s;
    s.kind = kind;
    s.bytes = std::move(bytes);
    return s;
}
}  // namespace
PeerStep Send(const std::string &bytes) { return Make(PeerStep::Send, bytes); }
PeerStep Expect(const std::string &bytes) { return Make(PeerStep::Expect, bytes); }
PeerStep ExpectPrefix(const std::string &prefix, size_t length) {
    PeerStep s = Make(PeerStep::ExpectPrefix, prefix);
    s.length = length;
    return s;
}
PeerStep ExpectLength(size_t n) { return ExpectPrefix("", n); }
PeerStep Until(std::function<bool(const std::string &)> done) {
    PeerStep s = Make(PeerStep::Until);
    s.done = std::move(done);
    return s;
}
PeerStep Drain() { return Make(PeerStep::Drain); }
PeerStep Eof() { return Make(PeerStep::Eof); }
PeerStep Close() { return Make(PeerStep::Close); }
PeerStep Reset() { return Make(PeerStep::Reset); }
// The time to sleep travels in the field that bounds the other steps; RunStep reads it from
// timeout_ms.
PeerStep Pause(int ms) { return Make(PeerStep::Pause).within(ms); }
}  // namespace peer

// ---- the peer ----

void ScriptedPeer::Fork(const std::function<int()> &connect, const Script &script, int keep) {
    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0) {
        report_ = "no pipe for the peer's report";
        // With no child to wait for, Finish hands out this report at once and the destructor skips
        // its wait.
        finished_ = true;
        return;
    }
    pid_ = Spawn([&]() {
        // The peer owns its connection and its report pipe only: copies of the test's other sockets
        // would keep them open after the test closed them.
        for (int fd = STDERR_FILENO + 1; fd < 1024; ++fd)
            if (fd != pipefd[1] && fd != keep) close(fd);
        // If the test has closed its end of the pipe, writing the report fails with an error
        // instead of killing the child.
        signal(SIGPIPE, SIG_IGN);
        std::string received, report;
        int fd = connect();
        if (fd < 0)
            report = "no connection within " + std::to_string(Scaled(kSocketTimeoutMs)) + " ms";
        else
            report = RunScript(fd, script, &received);
        // The report: its length (8 bytes), the report, the bytes received.
        std::string out = std::to_string(report.size());
        // A report of 37 characters gets the header "37" and six spaces; the fixed width lets
        // Finish cut it off without a separator.
        out.resize(8, ' ');
        WriteAll(pipefd[1], out + report + received);
        close(pipefd[1]);
        return report.empty() ? 0 : 1;
    });
    // Only the child may hold the writing end, or Finish would never see the end of the pipe.
    close(pipefd[1]);
    report_fd_ = pipefd[0];
}

ScriptedPeer::ScriptedPeer(Listen where, Script script) {
    LocalListener listener(where.port);
    port_ = listener.port();
    int lfd = listener.fd();
    // The socket is listening before the fork, so the test can connect as soon as the constructor
    // returns, even if the child has not yet run.
    Fork(
        [lfd]() {
            struct pollfd p = {lfd, POLLIN, 0};
            if (poll(&p, 1, Scaled(kSocketTimeoutMs)) != 1) return -1;
            int fd = accept(lfd, nullptr, nullptr);
            close(lfd);  // one connection: others are refused
            if (fd >= 0) SetTimeouts(fd);
            return fd;
        },
        script, lfd);
}  // this process's copy of the listening socket closes here: only the peer accepts

ScriptedPeer::ScriptedPeer(ConnectTo where, Script script) : port_(where.port) {
    int port = where.port;
    // Release keeps the connection open when the temporary socket object is destroyed. No
    // descriptor needs keeping, as the child makes this one after it has closed the inherited
    // ones.
    Fork([port]() { return ConnectLocal(port).Release(); }, script, -1);
}

ScriptedPeer::ScriptedPeer(LocalSocket conn, Script script) {
    int fd = conn.fd();
    Fork([fd]() { return fd; }, script, fd);
}  // conn closes here: the peer holds the only copy

ScriptedPeer::~ScriptedPeer() {
    if (!finished_ && pid_ > 0) WaitChild(pid_, 0);
    if (report_fd_ >= 0) close(report_fd_);
}

std::string ScriptedPeer::Finish(int timeout_ms) {
    // Later calls answer the stored report, as the pipe can be read only once.
    if (finished_) return report_;
    finished_ = true;
    auto deadline = Clock::now() + std::chrono::milliseconds(Scaled(timeout_ms));
    std::string out;
    bool whole = false;
    while (!whole) {
        struct pollfd p = {report_fd_, POLLIN, 0};
        int r = poll(&p, 1, MsLeft(deadline));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        char buf[4096];
        ssize_t n = read(report_fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // The end of the pipe, which comes when the child closes it or dies, ends the loop;
        // whether a full report came is checked below.
        if (n <= 0) whole = true;
        else out.append(buf, static_cast<size_t>(n));
    }
    close(report_fd_);
    report_fd_ = -1;
    // Once the pipe has ended the child is only exiting, so it gets the time left and a second
    // more; after a timeout it gets none.
    int code = WaitChild(pid_, whole ? MsLeft(deadline) + 1000 : 0);
    // Fewer than 8 bytes means the child ended before it had written even the header.
    if (!whole || out.size() < 8) {
        report_ = "the peer did not finish its script within " + std::to_string(Scaled(timeout_ms)) + " ms (ended: " +
                  std::to_string(code) + ")";
        return report_;
    }
    // The number stops at the padding: after a header of 5, the report is bytes 8 to 12 and the
    // received bytes start at 13.
    size_t n = std::stoul(out.substr(0, 8));
    report_ = out.substr(8, n);
    received_ = out.substr(8 + n);
    return report_;
}

std::string WithPeer(const Script &script, const std::function<void(int fd)> &body) {
    ScriptedPeer peer(Listen{}, script);
    LocalSocket s = ConnectLocal(peer.port());
    if (!s.valid()) return "no connection to the peer";
    // The descriptor is only lent: body must not close it, as the socket is closed right after.
    body(s.fd());
    // Closed before Finish, because a script that ends with Drain or Eof waits for this end of the
    // connection.
    s.Close();
    return peer.Finish();
}

}  // namespace zevtest
