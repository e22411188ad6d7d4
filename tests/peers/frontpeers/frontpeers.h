// Stand-ins for the two ends of a front server: a fake application node that answers the requests a
// front server writes, and a fake device that sends a framed request and reads its answer.
//
//   pid_t ap = zevtest::StartApNode(603, home.path("ap603.log"));   // answers what comes to mailbox 603
//   zevtest::Device dev(port, '2');                                   // connects to 127.0.0.1:port
//   std::optional<std::string> a = dev.Transact("ECHO hello", 5);      // "ANS:ECHO hello"
//   zevtest::StopApNode(ap, 603);
//
// The application node reads every message of its mailbox. A request (class 11) is answered to its
// iSrcMQ with the request's own selection values (priority, class, type = lTrnid), as class 12, by the
// first word of its body:
//   ECHO ...    the body "ANS:" + the request body
//   EMPTY       an empty message (no head, no body): the front server answers "NOT DATA !"
//   NONE        no answer
//   (any word)  a body that holds END2 anywhere is answered with iEndflag 2 (no notice may follow)
//   SLEEP<ms> … as ECHO after ms milliseconds
//   anything else: as ECHO
// Every message it reads is written as one line to its log file: "<class> <lCode> <lTrnid> <body>".
// Command 410003 (class 50) ends it with exit code 0.
#pragma once

#include "zev30.h"

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zevtest {

// Forks the application node on mailbox mb; its pid. It is attached before this returns.
pid_t StartApNode(short mb, const std::string &log_path);
// Sends it command 410003 and waits for it (killing it when it does not end); its exit code.
int StopApNode(pid_t pid, short mb);

// One line of an application node's log.
struct ApSeen {
    int cls = 0;
    long code = 0;
    int trnid = 0;
    std::string body;
};
std::vector<ApSeen> ReadApLog(const std::string &log_path);

// A device on a TCP connection to 127.0.0.1:port speaking frame type `type`, from the loopback
// address from (nullptr: the system's choice, 127.0.0.1).
class Device {
public:
    Device(int port, char type, const char *from = nullptr);
    ~Device();
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;
    bool connected() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // Sends one frame; true when it went out whole. A '0' frame has no end of its own: after it the
    // device ends its writing (half-close), and reads the answer until the server closes.
    bool Send(const std::string &body);
    // The next frame within timeout seconds; nullopt on a time-out, a close or an error.
    std::optional<std::string> Receive(int timeout);
    std::optional<std::string> Transact(const std::string &body, int timeout) {
        if (!Send(body)) return std::nullopt;
        return Receive(timeout);
    }
    // True when the server closed the connection (a read sees the end) within timeout_ms.
    bool ClosedByServer(int timeout_ms);
    void Close();

private:
    int fd_ = -1;
    char type_;
};

}  // namespace zevtest
