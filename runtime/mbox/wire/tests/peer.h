// A scripted peer for the framing tests: a forked child on one end of a socket pair that sends and
// expects exact bytes, and the wire forms of the records built by hand (big-endian).
#pragma once

#include "zevtest.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace wiretest {

inline std::string Be32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
inline std::string Be16(uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }

// Msg_Request: FileName[10], 2 bytes padding, iMsgLength.
inline std::string Request(const std::string &name, uint32_t len) {
    std::string r = name;
    r.resize(12, '\0');
    return r + Be32(len);
}
inline std::string Return(uint32_t pos) { return Be32(pos); }
// Msg_Body and its data: iCurDataPosi, iCurSize, cEndFlag, sMacCheck[8], 3 bytes padding.
inline std::string Frame(uint32_t pos, const std::string &data, char flag) {
    return Be32(pos) + Be32(static_cast<uint32_t>(data.size())) + flag + std::string(11, '\0') + data;
}
inline std::string FrameHead(uint32_t pos, uint32_t size, char flag) {
    return Be32(pos) + Be32(size) + flag + std::string(11, '\0');
}

struct Step {
    enum Kind { Send, Expect, Drain, Eof } kind;
    std::string bytes;
};
inline Step Send(const std::string &b) { return {Step::Send, b}; }
inline Step Expect(const std::string &b) { return {Step::Expect, b}; }
inline Step Drain() { return {Step::Drain, {}}; }  // read and ignore until the other end closes
inline Step Eof() { return {Step::Eof, {}}; }      // nothing more may arrive before the other end closes
using Script = std::vector<Step>;

inline std::string Hex(const std::string &s) {
    std::string h;
    char b[4];
    for (unsigned char c : s.substr(0, 64)) snprintf(b, sizeof b, "%02x", c), h += b;
    return h + (s.size() > 64 ? "..." : "");
}

// Runs the script on fd; 0 when every step went as written, else 10 + the index of the failed step.
inline int RunScript(int fd, const Script &script) {
    for (size_t i = 0; i < script.size(); ++i) {
        const Step &s = script[i];
        int failed = 10 + static_cast<int>(i);
        if (s.kind == Step::Send) {
            if (write(fd, s.bytes.data(), s.bytes.size()) != static_cast<ssize_t>(s.bytes.size())) return failed;
        } else if (s.kind == Step::Expect) {
            std::string got(s.bytes.size(), '\0');
            size_t n = 0;
            while (n < got.size()) {
                ssize_t r = read(fd, got.data() + n, got.size() - n);
                if (r <= 0) break;
                n += static_cast<size_t>(r);
            }
            got.resize(n);
            if (got != s.bytes) {
                fprintf(stderr, "peer step %zu: got %s\n            expected %s\n", i, Hex(got).c_str(),
                        Hex(s.bytes).c_str());
                return failed;
            }
        } else {
            char buf[4096];
            ssize_t r;
            while ((r = read(fd, buf, sizeof buf)) > 0)
                if (s.kind == Step::Eof) {
                    fprintf(stderr, "peer step %zu: unexpected %s\n", i, Hex(std::string(buf, r)).c_str());
                    return failed;
                }
        }
    }
    return 0;
}

// A connected socket pair: the test holds mine(), a forked child the other end.
class Pair {
public:
    // A read that waits 5 seconds fails, so a side that stops talking fails a test instead of hanging it.
    Pair() {
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fd_) != 0) {
            fd_[0] = fd_[1] = -1;
            return;
        }
        struct timeval tv = {5, 0};
        for (int fd : fd_) setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~Pair() {
        CloseMine();
        CloseTheirs();
    }
    int mine() const { return fd_[0]; }
    int theirs() const { return fd_[1]; }
    void CloseMine() {
        if (fd_[0] >= 0) close(fd_[0]);
        fd_[0] = -1;
    }
    void CloseTheirs() {
        if (fd_[1] >= 0) close(fd_[1]);
        fd_[1] = -1;
    }
    // Forks fn on the other end; this process keeps only its own end.
    pid_t Fork(const std::function<int(int)> &fn) {
        int mine_fd = fd_[0], theirs_fd = fd_[1];
        pid_t pid = zevtest::Spawn([=] {
            close(mine_fd);
            return fn(theirs_fd);
        });
        close(fd_[1]);
        fd_[1] = -1;
        return pid;
    }
    // Runs body on this end against a scripted peer; answers the peer's exit code.
    int WithPeer(const Script &script, const std::function<void(int)> &body) {
        pid_t pid = Fork([&](int fd) { return RunScript(fd, script); });
        body(mine());
        CloseMine();
        return zevtest::WaitChild(pid, 10000);
    }

private:
    int fd_[2];
};

}  // namespace wiretest
