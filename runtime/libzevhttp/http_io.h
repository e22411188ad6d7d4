// Connection, request and reply-head helpers shared by the download and the upload (inside
// libzevhttp).
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace zevhttp {

// A socket closed when it goes out of scope.
class Socket {
public:
    explicit Socket(int fd = -1) : fd_(fd) {}
    ~Socket();
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    int get() const { return fd_; }
    void reset(int fd);
    int release() {  // hands the open socket over
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// A stdio file closed when it goes out of scope.
struct FileCloser {
    void operator()(FILE *f) const { fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

struct Target {
    std::string host;
    int port = 0;
};

// Checks the URL (length, characters, no "https://") and splits it; false after a log line.
bool ParseTarget(const char *url, Target &target);

// Resolves the host, opens a socket, lets prepare set its options, connects; the socket, or -1
// after the log line of the step that failed.
int Connect(const Target &target, const std::function<bool(int)> &prepare);

// Writes all n bytes, repeating partial writes; a closed peer gives false, not SIGPIPE.
bool SendAll(int fd, const char *p, size_t n);

// Reads exactly n bytes; false on an error, an interrupted read or the end of the connection.
bool ReadExact(int fd, char *p, size_t n);

// Cancels the caller's alarm when alarmflag is set.
void CancelAlarm(int alarmflag);

// Reads a reply head one byte at a time up to and including the empty line, at most room bytes.
// Upload style reports a failed read on standard output as "read<n> error" (n = the byte of the line
// end looked for). On failure the alarm is cancelled and false returned.
bool ReadHead(int fd, size_t room, bool upload_style, int alarmflag, std::string &head);

// The decimal value behind "Content-Length: " in head, up to its CR LF: -1 when the text is not
// 1 to 10 digits (blanks around them allowed) within max, -2 when no CR LF ends it.
long ContentLength(const std::string &head, long max);

}  // namespace zevhttp
