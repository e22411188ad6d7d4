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
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zevtest {

namespace {
const char *kUnset = "\x01";

// ftok keeps only the low bits of a file's inode, so two temporary key files can give one key. A key
// file is kept only when none of the ids the platform derives from it names an IPC object already.
bool keys_free(const std::string &file) {
    for (int id : {1, 2, 3, 4, 5, 6, 7, 8, 98, 99}) {
        key_t key = ftok(file.c_str(), id);
        if (key == -1) return false;
        if (shmget(key, 0, 0) != -1 || semget(key, 0, 0) != -1 || msgget(key, 0) != -1) return false;
    }
    return true;
}

void write_key_file(const std::string &path, const std::string &text) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        WriteFile(path + ".new", text);
        std::filesystem::rename(path + ".new", path);
        if (keys_free(path)) return;
        // Keep the clashing file alive under another name so the next one gets another inode.
        std::filesystem::rename(path, path + ".clash" + std::to_string(attempt));
    }
    throw std::runtime_error("no free IPC key for " + path);
}

void set_env(std::vector<std::pair<std::string, std::string>> &saved, const char *name, const std::string &v) {
    const char *old = getenv(name);
    saved.emplace_back(name, old != nullptr ? old : kUnset);
    setenv(name, v.c_str(), 1);
}

void restore_env(const std::vector<std::pair<std::string, std::string>> &saved) {
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
        if (it->second == kUnset)
            unsetenv(it->first.c_str());
        else
            setenv(it->first.c_str(), it->second.c_str(), 1);
    }
}
}  // namespace

TempHome::TempHome() {
    char tmpl[] = "/tmp/zevtest.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    for (const char *sub : {"etc/ipckey", "log/trnlog", "log/data", "debug", "data", "run"})
        std::filesystem::create_directories(dir_ + "/" + sub);
    write_key_file(dir_ + "/etc/ipckey/trnlog", "trnlog\n");
    write_key_file(dir_ + "/etc/ipckey/comm", "comm\n");
    set_env(saved_, "ZEV_DIR", dir_);
    set_env(saved_, "ZEV_DEBUG_PATH", dir_ + "/debug");
    set_env(saved_, "HOME", dir_);
}

TempHome::~TempHome() {
    restore_env(saved_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

SanitizerLog::SanitizerLog(const std::string &dir) : dir_(dir) {
    std::filesystem::create_directories(dir_);  // a log_path that cannot be opened ends the program
    for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
        const char *old = getenv(name);
        std::string v = old != nullptr && *old != '\0' ? std::string(old) + ":" : "";
        set_env(saved_, name, v + "log_path=" + dir_ + "/report");
    }
}

SanitizerLog::~SanitizerLog() { restore_env(saved_); }

std::string SanitizerLog::Reports() const {
    std::string out;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(dir_, ec))
        out += "---- " + e.path().string() + "\n" + ReadFile(e.path().string());
    return out;
}

void WriteKeyFile(const std::string &path) { write_key_file(path, "key\n"); }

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

std::string CoreFileLimits(pid_t pid) {
    std::istringstream in(ReadFile("/proc/" + std::to_string(pid) + "/limits"));
    const std::string name = "Max core file size";
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, name.size(), name) != 0) continue;
        std::string soft, hard;
        std::istringstream(line.substr(name.size())) >> soft >> hard;
        return soft + " " + hard;
    }
    return "";
}

std::vector<char> NewMessage() { return std::vector<char>(32768, '\0'); }

std::string BuildPath(const std::string &rel) {
    const char *b = getenv("ZEV_BUILD_DIR");
    return std::string(b != nullptr ? b : ".") + "/" + rel;
}

}  // namespace zevtest
