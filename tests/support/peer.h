// A scripted socket peer on 127.0.0.1 for the tests of anything that talks over a socket: a forked
// child that listens (or connects) and runs a script of steps on one connection, each step within a
// bounded time, and reports what went wrong with the bytes it received.
//
//   using namespace zevtest::peer;
//   zevtest::ScriptedPeer host(zevtest::Listen{}, {Expect("HELLO"), Send("OK"), Eof()});
//   zevtest::LocalSocket s = zevtest::ConnectLocal(host.port());   // port 0 gave a port of the system's choosing
//   ... the code under test talks on s.fd() and closes it ...
//   EXPECT_EQ(host.Finish(), "");                                   // "" when every step went as written
//
// Sockets made here (connected, accepted) carry receive and send time-outs of kSocketTimeoutMs, so a
// side that stops talking fails a test instead of hanging it. Every bound here (a step's, a socket's,
// Accept's, Finish's) is scaled by the tests' time factor (zevtest.h: Scaled); a Pause is not.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zevtest {

constexpr int kSocketTimeoutMs = 10000;

// Bytes of wire records, built by hand: big-endian numbers, and a hexadecimal view for reports (the
// first max bytes, "..." behind when there are more).
std::string Be32(uint32_t v);
std::string Be16(uint16_t v);
std::string Hex(const std::string &bytes, size_t max = 64);

// ---- sockets on 127.0.0.1 ----

// One end of a TCP connection (or a listening socket), closed when the object ends.
class LocalSocket {
public:
    explicit LocalSocket(int fd = -1) : fd_(fd) {}
    ~LocalSocket() { Close(); }
    LocalSocket(LocalSocket &&o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    LocalSocket &operator=(LocalSocket &&o) noexcept;
    LocalSocket(const LocalSocket &) = delete;
    LocalSocket &operator=(const LocalSocket &) = delete;
    int fd() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Hands the descriptor over: the object no longer closes it.
    int Release();
    void Close();
    // Closes with a reset (SO_LINGER 0): the other end's next write fails at once.
    void Reset();

private:
    int fd_;
};

// A listening socket on 127.0.0.1 (port 0: a port the system chooses).
class LocalListener {
public:
    explicit LocalListener(int port = 0);
    int fd() const { return sock_.fd(); }
    int port() const { return port_; }
    // The next connection, within timeout_ms (invalid when none came).
    LocalSocket Accept(int timeout_ms = kSocketTimeoutMs);
    // True when a connection waits to be accepted.
    bool Pending() const;
    void Close() { sock_.Close(); }

private:
    LocalSocket sock_;
    int port_ = 0;
};

// Connects to 127.0.0.1:port, trying again while it is refused, within timeout_ms (invalid: failed).
LocalSocket ConnectLocal(int port, int timeout_ms = kSocketTimeoutMs);

// Two ends of one TCP connection on 127.0.0.1.
struct LocalPair {
    LocalSocket mine, theirs;
};
LocalPair ConnectedPair();

// Waits until the other end of fd has closed or reset the connection (the end of file or an error
// is there to read); false when it did not within timeout_ms. Nothing is read.
bool WaitPeerGone(int fd, int timeout_ms = kSocketTimeoutMs);

// ---- the peer's script ----

struct PeerStep {
    enum Kind { Send, Expect, ExpectPrefix, Until, Drain, Eof, Close, Reset, Pause };
    Kind kind = Send;
    std::string bytes;                               // Send, Expect, ExpectPrefix
    size_t length = 0;                               // ExpectPrefix: bytes read in all
    std::function<bool(const std::string &)> done;   // Until: true once the bytes read by the step are whole
    int timeout_ms = kSocketTimeoutMs;               // the step's bound, scaled (Pause: its length, as given)

    // The same step with another bound.
    PeerStep within(int ms) const {
        PeerStep s = *this;
        s.timeout_ms = ms;
        return s;
    }
};
using Script = std::vector<PeerStep>;

namespace peer {
// Sends the bytes.
PeerStep Send(const std::string &bytes);
// Reads bytes.size() bytes; they must be these.
PeerStep Expect(const std::string &bytes);
// Reads length bytes; they must begin with prefix.
PeerStep ExpectPrefix(const std::string &prefix, size_t length);
// Reads n bytes of any value.
PeerStep ExpectLength(size_t n);
// Reads until done(what the step read) is true.
PeerStep Until(std::function<bool(const std::string &)> done);
// Reads and ignores everything until the other end closes.
PeerStep Drain();
// Nothing more may arrive before the other end closes.
PeerStep Eof();
// Closes the connection (normally, or with a reset); the script ends there.
PeerStep Close();
PeerStep Reset();
// Does nothing for ms milliseconds.
PeerStep Pause(int ms);
}  // namespace peer

struct Listen {
    int port = 0;  // 0: a port the system chooses
};
struct ConnectTo {
    int port;
};

// Runs a script in a forked child on one connection: accepted on a port of 127.0.0.1 (Listen), made to
// one (ConnectTo), or one end of a connection the test made (the descriptor then belongs to the peer
// and is closed in this process). The connection is closed at the end of the script.
class ScriptedPeer {
public:
    ScriptedPeer(Listen where, Script script);
    ScriptedPeer(ConnectTo where, Script script);
    ScriptedPeer(LocalSocket conn, Script script);
    ~ScriptedPeer();  // a peer still running is ended by its pid
    ScriptedPeer(const ScriptedPeer &) = delete;
    ScriptedPeer &operator=(const ScriptedPeer &) = delete;

    // The listening port (Listen).
    int port() const { return port_; }
    // Waits at most timeout_ms for the end of the script: "" when every step went as written, else the
    // step that failed, why, and what it received.
    std::string Finish(int timeout_ms = 3 * kSocketTimeoutMs);
    // After Finish: every byte the peer read.
    const std::string &received() const { return received_; }

private:
    void Fork(const std::function<int()> &connect, const Script &script, int keep);

    pid_t pid_ = -1;
    int port_ = 0;
    int report_fd_ = -1;
    bool finished_ = false;
    std::string report_, received_;
};

// Runs body on a connection to a scripted peer that listens; body's end of the connection is closed
// after it. The peer's report ("" when its script went as written).
std::string WithPeer(const Script &script, const std::function<void(int fd)> &body);

}  // namespace zevtest
