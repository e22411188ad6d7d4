// The fake application node and the fake device of frontpeers.h.
#include "frontpeers.h"

#include "mailbox.h"
#include "wyn.h"
#include "zevsock.h"
#include "zevtest.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zevtest {
namespace {

// ReadApLog depends on this line format: three numbers, one space, then the body up to the line
// end, so a body must hold no line feed. The flush lets a test read a line while the node still
// runs.
void Log(FILE *f, const MSGHEAD &h, const std::string &body) {
    fprintf(f, "%d %ld %d %s\n", h.iMsgClass, h.lCode, h.lTrnid, body.c_str());
    fflush(f);
}

// Body of the child process. The byte goes to ready_fd only after the mailbox is attached, so
// StartApNode can return knowing that a request will find its reader.
int ApMain(short mb, const std::string &log_path, int ready_fd) {
    FILE *log = fopen(log_path.c_str(), "a");
    if (log == nullptr || ZEVMBattach(mb) != 0) return 2;
    char c = 1;
    if (write(ready_fd, &c, 1) != 1) return 2;
    close(ready_fd);
    std::vector<char> buf(iMSGBUFSIZE);
    for (;;) {
        int len = iMSGBUFSIZE - 1;
        short src = 0, pri = 0, cls = 0;
        int type = 0;
        if (ZEVMBread(buf.data(), &len, &src, &pri, &cls, &type) != 0) continue;
        if (len < iMSGHEADLEN) continue;
        MSGHEAD h;
        // The head is copied out because the answer is built over the same buffer: iSrcMQ there
        // becomes mb, while h.iSrcMQ still names the requester.
        memcpy(&h, buf.data(), sizeof h);
        int blen = h.iBodylen;
        // A length that does not fit what was read gives way to the bytes that arrived: a head
        // claiming 50 with 10 behind it yields 10.
        if (blen < 0 || blen > len - iMSGHEADLEN) blen = len - iMSGHEADLEN;
        std::string body(buf.data() + iMSGHEADLEN, blen);
        Log(log, h, body);
        if (h.iMsgClass == MSGCLASS_COMMAND && h.lCode == 410003) {
            ZEVMBdetach();
            fclose(log);
            return 0;
        }
        if (h.iMsgClass != 11) continue;
        if (body.rfind("NONE", 0) == 0) continue;
        if (body.rfind("EMPTY", 0) == 0) {
            ZEVMBwrite(buf.data(), 0, h.iSrcMQ, pri, cls, type);
            continue;
        }
        // "SLEEP250" waits 250 * 1000 microseconds inside the read loop, so later messages of the
        // mailbox wait as well.
        if (body.rfind("SLEEP", 0) == 0) usleep(static_cast<useconds_t>(atoi(body.c_str() + 5)) * 1000);
        std::string ans = "ANS:" + body;
        // The prefix adds 4 bytes, so a request within 4 bytes of the limit loses its tail here.
        if (ans.size() > static_cast<size_t>(iMAXBODYLEN)) ans.resize(iMAXBODYLEN);
        MSGHEAD *a = reinterpret_cast<MSGHEAD *>(buf.data());
        a->iMsgClass = 12;
        a->iEndflag = body.find("END2") != std::string::npos ? 2 : 1;
        a->iBodylen = static_cast<short>(ans.size());
        a->iDestMQ = h.iSrcMQ;
        a->iSrcMQ = mb;
        memcpy(buf.data() + iMSGHEADLEN, ans.data(), ans.size());
        buf[iMSGHEADLEN + ans.size()] = '\0';
        // cls is still the request's selection class; only the head says 12.
        ZEVMBwrite(buf.data(), iMSGHEADLEN + static_cast<int>(ans.size()), h.iSrcMQ, pri, cls, type);
    }
}

}  // namespace

pid_t StartApNode(short mb, const std::string &log_path) {
    int p[2];
    if (pipe(p) != 0) return -1;
    pid_t pid = Spawn([&] {
        close(p[0]);
        return ApMain(mb, log_path, p[1]);
    });
    // With the parent's copy of the write end closed, a child that dies before it is ready ends
    // the pipe: poll wakes at once, read returns 0 and c stays 0.
    close(p[1]);
    char c = 0;
    pollfd w{p[0], POLLIN, 0};
    if (poll(&w, 1, 10000) != 1 || read(p[0], &c, 1) != 1) c = 0;
    close(p[0]);
    if (c != 1) {
        WaitChild(pid, 1);
        return -1;
    }
    return pid;
}

int StopApNode(pid_t pid, short mb) {
    if (pid <= 0) return -1;
    Command(mb, 410003);
    return WaitChild(pid, 10000);
}

std::vector<ApSeen> ReadApLog(const std::string &log_path) {
    std::vector<ApSeen> out;
    std::ifstream in(log_path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        ApSeen a;
        s >> a.cls >> a.code >> a.trnid;
        std::getline(s, a.body);
        // Only the separator goes; further leading blanks belong to the body.
        if (!a.body.empty() && a.body[0] == ' ') a.body.erase(0, 1);
        out.push_back(a);
    }
    return out;
}

Device::Device(int port, char type, const char *from) : type_(type) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ >= 0 && from != nullptr) {
        sockaddr_in own{};
        own.sin_family = AF_INET;
        // The port in own stays 0, so the system picks one and only the address is fixed. On
        // failure fd_ becomes -1, which skips the connect below.
        if (inet_pton(AF_INET, from, &own.sin_addr) != 1 || bind(fd_, reinterpret_cast<sockaddr *>(&own), sizeof own) != 0)
            Close();
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) Close();
}

Device::~Device() { Close(); }

void Device::Close() {
    if (fd_ >= 0) close(fd_);
    // The reset makes a second call harmless, such as the destructor after an explicit Close.
    fd_ = -1;
}

bool Device::Send(const std::string &body) {
    if (fd_ < 0 || body.size() > static_cast<size_t>(iMAXBODYLEN)) return false;
    std::vector<char> buf(iMSGBUFSIZE);
    memcpy(buf.data(), body.data(), body.size());
    if (TCPWrite(type_, fd_, buf.data(), static_cast<short>(body.size())) != 0) return false;
    return type_ != '0' || shutdown(fd_, SHUT_WR) == 0;  // a '0' frame ends where its writer ends its writing
}

std::optional<std::string> Device::Receive(int timeout) {
    if (fd_ < 0) return std::nullopt;
    std::vector<char> buf(iMSGBUFSIZE);
    short len = 0;
    if (TCPRead(type_, iMAXBODYLEN, fd_, &len, buf.data(), static_cast<short>(timeout)) < 0) return std::nullopt;
    // An empty frame counts as no answer too.
    if (len <= 0) return std::nullopt;
    return std::string(buf.data(), len);
}

bool Device::ClosedByServer(int timeout_ms) {
    if (fd_ < 0) return true;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) != 1) return false;
    char c;
    // The peek leaves the byte in place. An unread answer makes this false even if the server has
    // closed since, so receive the answer first.
    ssize_t n = recv(fd_, &c, 1, MSG_PEEK);
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

}  // namespace zevtest
