// Starting the host stand-in from a test: the rule text goes into a file of the test's home, the
// program runs as a child of the test, and ends (by its pid) with the object.
#pragma once

#include "zevtest.h"

#include <csignal>
#include <string>
#include <sys/types.h>
#include <unistd.h>

namespace zevtest {

class HostSim {
public:
    // Starts hostsim with these rules; port() is the listening port once it serves (0 when it
    // connects). ok() is false when it did not come up within 10 s.
    HostSim(const TempHome &home, const std::string &name, const std::string &rules)
        : log_(home.path(name + ".log")), ready_(home.path(name + ".ready")) {
        std::string file = home.path(name + ".rules");
        WriteFile(file, rules);
        std::string bin = BuildPath("bin/hostsim");
        std::string ready = ready_, log = log_;
        pid_ = Spawn([=] {
            execl(bin.c_str(), "hostsim", "-f", file.c_str(), "-r", ready.c_str(), "-l", log.c_str(), (char *)nullptr);
            return 127;
        });
        ok_ = WaitFor([&] { return FileExists(ready_) || ChildEnded(pid_); }, 10000) && FileExists(ready_);
        if (ok_) port_ = atoi(ReadFile(ready_).c_str());
    }
    ~HostSim() { Stop(); }
    HostSim(const HostSim &) = delete;
    HostSim &operator=(const HostSim &) = delete;

    bool ok() const { return ok_; }
    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    // What it logged so far ("recv <len> <body>", "send <len> <body>", "close", ...).
    std::string Log() const { return FileExists(log_) ? ReadFile(log_) : ""; }
    // Waits until text is in the log.
    bool WaitLog(const std::string &text, int timeout_ms = 10000) const {
        return WaitFor([&] { return Log().find(text) != std::string::npos; }, timeout_ms);
    }
    // Waits for it to end by itself; its exit code (-1 after killing it when it did not).
    int Wait(int timeout_ms = 10000) {
        int rc = WaitChild(pid_, timeout_ms);
        pid_ = -1;
        return rc;
    }
    // Ends it with SIGTERM (its connection processes with it); its exit code.
    int Stop() {
        if (pid_ <= 0) return -1;
        kill(pid_, SIGTERM);
        int rc = WaitChild(pid_, 10000);
        pid_ = -1;
        return rc;
    }

private:
    std::string log_, ready_;
    pid_t pid_ = -1;
    int port_ = 0;
    bool ok_ = false;
};

}  // namespace zevtest
