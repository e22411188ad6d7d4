// Shared test fixtures: a private platform home per test, files, forked children.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zevtest {

// A temporary platform home: ZEV_DIR, ZEV_DEBUG_PATH (its debug/ folder) and HOME point into it while
// the object lives; etc/ipckey/trnlog and etc/ipckey/comm exist, and no IPC object of this machine
// uses a key derived from them (ids 1-8, 98, 99). Removed, with its files, at the end; the IPC objects
// a test makes are the test's to remove.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome &) = delete;
    TempHome &operator=(const TempHome &) = delete;
    const std::string &dir() const { return dir_; }
    std::string path(const std::string &rel) const { return dir_ + "/" + rel; }
    std::string debug(const std::string &name) const { return dir_ + "/debug/" + name; }

private:
    std::string dir_;
    std::vector<std::pair<std::string, std::string>> saved_;  // variable, old value ("\x01" = unset)
};

// Sanitizer reports of the programs a test starts. A daemon's standard error is /dev/null, so while
// the object lives ASAN_OPTIONS and UBSAN_OPTIONS carry log_path=<dir>/report and every program
// started from this process writes its report to <dir>/report.<pid>. This process keeps reporting
// where it did (the sanitizers read their options when a program starts). LeakSanitizer reports when
// a program ends through exit, not when it is killed or ends with _exit.
class SanitizerLog {
public:
    explicit SanitizerLog(const std::string &dir);
    ~SanitizerLog();
    SanitizerLog(const SanitizerLog &) = delete;
    SanitizerLog &operator=(const SanitizerLog &) = delete;
    // Every report written so far, each after a line naming its file; "" when there is none.
    std::string Reports() const;

private:
    std::string dir_;
    std::vector<std::pair<std::string, std::string>> saved_;  // variable, old value ("\x01" = unset)
};

// Makes a key file at path whose ftok keys name no existing IPC object.
void WriteKeyFile(const std::string &path);

std::string ReadFile(const std::string &path);
void WriteFile(const std::string &path, const std::string &data, int mode = 0600);
bool FileExists(const std::string &path);

// Runs fn in a forked child; answers its exit code, or 128 + the signal that ended it.
int RunInChild(const std::function<int()> &fn);
// Forks a child running fn (its result is the exit code) and answers its pid.
pid_t Spawn(const std::function<int()> &fn);
// Waits for pid at most timeout_ms; answers the exit code (128 + signal), or -1 after killing it.
int WaitChild(pid_t pid, int timeout_ms = 30000);

// The core-file limits of process pid as /proc/<pid>/limits shows them: "<soft> <hard>" ("0 0",
// "unlimited unlimited"); empty when they cannot be read.
std::string CoreFileLimits(pid_t pid);

// A message buffer of 32768 bytes with a zeroed head and an empty body.
std::vector<char> NewMessage();

// Path of a built program or library (under the build folder).
std::string BuildPath(const std::string &rel);

}  // namespace zevtest
