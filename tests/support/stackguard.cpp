#include "stackguard.h"

#include "linkmeter.h"
#include "pgserver.h"
#include "zevipc.h"
#include "zevtest.h"

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace zevtest {

namespace {

// Whether ZEV_DIR in the environment block of pid is dir or a folder below it.
bool RunsUnder(pid_t pid, const std::string &dir) {
    std::string env = ReadFile("/proc/" + std::to_string(pid) + "/environ");
    const std::string name = "ZEV_DIR=";
    for (size_t at = 0; at < env.size();) {
        size_t end = env.find('\0', at);
        if (end == std::string::npos) end = env.size();
        if (env.compare(at, name.size(), name) == 0) {
            std::string value = env.substr(at + name.size(), end - at - name.size());
            return value == dir || value.compare(0, dir.size() + 1, dir + "/") == 0;
        }
        at = end + 1;
    }
    return false;
}

void RemoveKey(key_t key) {
    int shm = shmget(key, 0, 0), sem = semget(key, 0, 0), msq = msgget(key, 0);
    if (shm >= 0) shmctl(shm, IPC_RMID, nullptr);
    if (sem >= 0) semctl(sem, 0, IPC_RMID);
    if (msq >= 0) msgctl(msq, IPC_RMID, nullptr);
}

// The server of the stack (<root>/pg.dir: its folder, its binaries).
void EndServer(const std::string &root, bool keep) {
    std::istringstream in(ReadFile(root + "/pg.dir"));
    std::string dir, bin;
    if (std::getline(in, dir) && std::getline(in, bin)) EndPgServer(dir, bin, keep);
}

// Each step is taken whatever became of the one before.
void Sweep(const std::string &root, bool keep) {
    for (const std::function<void()> &step : std::vector<std::function<void()>>{
             [&] { KillProcessesUnder(root); }, [&] { EndServer(root, keep); }, [&] { RemoveStackIpc(root); },
             [&] {
                 std::error_code ec;
                 if (!keep) fs::remove_all(root, ec);
             }}) {
        try {
            step();
        } catch (...) {
        }
    }
}

}  // namespace

// ---- IPC objects ----

std::vector<int> StackKeyIds(const std::string &key_file_name) {
    std::vector<int> ids;
    for (int i = 0; i < ZEV_IPC_COUNT; ++i) {
        const ZevIpcObject *o = ZevIpcObjectOf(i);
        if (o != nullptr && key_file_name == o->sKeyFile) ids.push_back(o->iFtokId);
    }
    // The mailbox area (libwyn) keeps its own key file, outside the node's table.
    if (key_file_name == "wyn") ids.insert(ids.end(), {1, 2, 3});
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

std::vector<key_t> StackKeys(const std::string &root) {
    std::vector<key_t> keys;
    std::error_code ec;
    for (const auto &home : fs::directory_iterator(root, ec)) {
        std::error_code ec2;
        for (const auto &f : fs::directory_iterator(home.path() / "etc/ipckey", ec2)) {
            std::string name = f.path().filename().string();
            if (name.find('.') != std::string::npos) continue;  // ".new", ".clash<n>": not a key file
            for (int id : StackKeyIds(name)) {
                key_t key = ftok(f.path().c_str(), id);
                if (key != -1) keys.push_back(key);
            }
        }
    }
    return keys;
}

int RemoveStackIpc(const std::string &root) {
    int n = 0;
    for (key_t key : StackKeys(root)) {
        n += (shmget(key, 0, 0) >= 0) + (semget(key, 0, 0) >= 0) + (msgget(key, 0) >= 0);
        RemoveKey(key);
    }
    return n;
}

// ---- processes ----

std::vector<pid_t> ProcessesUnder(const std::string &dir) {
    std::vector<pid_t> out;
    const pid_t self = getpid();
    for (pid_t p : ProcessIds())
        if (p != self && RunsUnder(p, dir)) out.push_back(p);
    return out;
}

std::vector<pid_t> StopEach(const std::function<std::vector<pid_t>()> &find, int timeout_ms) {
    // SIGSTOP takes effect when its process leaves the kernel: one that was forking stops only once its
    // child is in the table. So the table is read again after every process taken so far has stopped.
    std::vector<pid_t> all;
    for (;;) {
        std::vector<pid_t> fresh;
        for (pid_t p : find())
            if (std::find(all.begin(), all.end(), p) == all.end()) fresh.push_back(p);
        if (fresh.empty()) return all;
        for (pid_t p : fresh) kill(p, SIGSTOP);
        all.insert(all.end(), fresh.begin(), fresh.end());
        WaitFor([&] { return std::all_of(fresh.begin(), fresh.end(), Halted); }, timeout_ms, 1);
    }
}

std::vector<pid_t> KillProcessesUnder(const std::string &dir, int timeout_ms) {
    std::vector<pid_t> all = StopEach([&] { return ProcessesUnder(dir); }, timeout_ms);
    for (pid_t p : all) kill(p, SIGKILL);
    for (pid_t p : all)
        WaitFor(
            [&] {
                pid_t r = waitpid(p, nullptr, WNOHANG);
                return r == p || (r < 0 && Alive({p}) == 0);
            },
            timeout_ms, 1);
    return all;
}

void SweepStack(const std::string &root) { Sweep(root, false); }

// ---- the guard ----

StackGuard::StackGuard(const std::string &root) : Guard([root](bool keep) { Sweep(root, keep); }) {}

}  // namespace zevtest
