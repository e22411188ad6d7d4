#include "zevtest.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zevtest {

namespace {
const char *kUnset = "\x01";

void set_env(std::vector<std::pair<std::string, std::string>> &saved, const char *name, const std::string &v) {
    const char *old = getenv(name);
    saved.emplace_back(name, old != nullptr ? old : kUnset);
    setenv(name, v.c_str(), 1);
}
}  // namespace

TempHome::TempHome() {
    char tmpl[] = "/tmp/zevtest.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    for (const char *sub : {"etc/ipckey", "log/trnlog", "log/data", "debug", "data", "run"})
        std::filesystem::create_directories(dir_ + "/" + sub);
    WriteFile(dir_ + "/etc/ipckey/trnlog", "trnlog\n");
    WriteFile(dir_ + "/etc/ipckey/comm", "comm\n");
    set_env(saved_, "ZEV_DIR", dir_);
    set_env(saved_, "ZEV_DEBUG_PATH", dir_ + "/debug");
    set_env(saved_, "HOME", dir_);
}

TempHome::~TempHome() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second == kUnset)
            unsetenv(it->first.c_str());
        else
            setenv(it->first.c_str(), it->second.c_str(), 1);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string &path, const std::string &data, int mode) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (fd < 0) throw std::runtime_error("cannot write " + path);
    size_t off = 0;
    while (off < data.size()) {
        ssize_t n = write(fd, data.data() + off, data.size() - off);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
    }
    fchmod(fd, static_cast<mode_t>(mode));
    close(fd);
}

bool FileExists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

pid_t Spawn(const std::function<int()> &fn) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int rc = 1;
        try {
            rc = fn();
        } catch (...) {
            rc = 99;
        }
        _exit(rc);
    }
    return pid;
}

int WaitChild(pid_t pid, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
            return -1;
        }
        if (r < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

int RunInChild(const std::function<int()> &fn) { return WaitChild(Spawn(fn)); }

std::vector<char> NewMessage() { return std::vector<char>(32768, '\0'); }

std::string BuildPath(const std::string &rel) {
    const char *b = getenv("ZEV_BUILD_DIR");
    return std::string(b != nullptr ? b : ".") + "/" + rel;
}

}  // namespace zevtest
