#include "stackguard.h"

#include "linkmeter.h"
#include "zevipc.h"
#include "zevtest.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/prctl.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace zevtest {

namespace {

// The fields of /proc/<pid>/stat after the command name (state first); empty when it is gone.
std::vector<std::string> StatFields(pid_t pid) {
    std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream in(stat.substr(close + 1));
    std::vector<std::string> fields;
    for (std::string f; in >> f;) fields.push_back(f);
    return fields;
}

// The start time of pid (field 22 of its stat), "" when it is gone: with the pid, it names one process.
std::string StartTime(pid_t pid) {
    std::vector<std::string> f = StatFields(pid);
    return f.size() > 19 ? f[19] : "";
}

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

// The server of the stack (<root>/pg.dir: its folder, its binaries): its postmaster and every process
// below it killed, its interlock segment (the seventh line of its pid file: key and id) removed.
void EndServer(const std::string &root, bool keep) {
    std::istringstream in(ReadFile(root + "/pg.dir"));
    std::string dir, bin;
    if (!std::getline(in, dir) || !std::getline(in, bin) || dir.empty() || !FileExists(dir)) return;
    std::istringstream pidfile(ReadFile(dir + "/data/postmaster.pid"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(pidfile, line);) lines.push_back(line);
    pid_t pm = lines.empty() ? 0 : static_cast<pid_t>(atoi(lines[0].c_str()));
    std::error_code ec;
    std::string exe = pm > 0 ? fs::read_symlink("/proc/" + std::to_string(pm) + "/exe", ec).string() : "";
    if (!ec && !bin.empty() && exe.compare(0, bin.size() + 1, bin + "/") == 0) EndTree(pm);
    if (lines.size() >= 7) {
        long key = 0, id = -1;
        std::istringstream(lines[6]) >> key >> id;
        struct shmid_ds ds;
        if (id >= 0 && shmctl(static_cast<int>(id), IPC_STAT, &ds) == 0 && ds.shm_perm.__key == key)
            shmctl(static_cast<int>(id), IPC_RMID, nullptr);
    }
    if (!keep) fs::remove_all(dir, ec);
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

volatile sig_atomic_t g_term = 0;
void OnTerm(int) { g_term = 1; }

// The guard: waits for its owner's end (pidfd readable, or a start time that changed) or a command
// ("end", "keep" or the end of the pipe), then sweeps. Never returns.
[[noreturn]] void Guard(const std::string &root, int command, int done, int pidfd, pid_t owner,
                        const std::string &started) {
    int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) dup2(null, fd);
    std::vector<int> open_fds;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (dirent *e = readdir(d)) {
            int fd = atoi(e->d_name);
            if (fd > 2 && fd != dirfd(d) && fd != command && fd != done && fd != pidfd) open_fds.push_back(fd);
        }
        closedir(d);
    }
    for (int fd : open_fds) close(fd);
    signal(SIGINT, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    struct sigaction sa {};
    sa.sa_handler = OnTerm;
    sigaction(SIGTERM, &sa, nullptr);  // a guard asked to end sweeps first

    std::string me = std::to_string(getpid()) + "\n";
    if (write(done, me.data(), me.size()) < 0) {
    }
    bool keep = false;
    while (!g_term) {
        pollfd p[2] = {{command, POLLIN, 0}, {pidfd, POLLIN, 0}};
        int r = poll(p, pidfd >= 0 ? 2 : 1, pidfd >= 0 ? -1 : 200);
        if (r < 0 && errno != EINTR) break;
        if (r > 0 && pidfd >= 0 && p[1].revents != 0) break;  // the owner ended
        if (r > 0 && p[0].revents != 0) {
            char buf[16] = "";
            ssize_t n = read(command, buf, sizeof buf - 1);
            keep = n > 0 && strncmp(buf, "keep", 4) == 0;
            break;  // a command or the end of the pipe
        }
        if (pidfd < 0 && StartTime(owner) != started) break;
    }
    Sweep(root, keep);
    _exit(0);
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

StackGuard::StackGuard(const std::string &root) {
    int command[2], done[2];
    if (pipe2(command, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    if (pipe2(done, O_CLOEXEC) != 0) {
        close(command[0]);
        close(command[1]);
        throw std::runtime_error("pipe2 failed");
    }
    const pid_t owner = getpid();
    const std::string started = StartTime(owner);
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, owner, 0));  // -1 before Linux 5.3
    // The guard's parent must not be this process, or a kill of this process's tree would take it:
    // its middle process ends, and while this process is a subreaper the guard would come back to it.
    int reaper = 0;
    prctl(PR_GET_CHILD_SUBREAPER, &reaper);
    if (reaper != 0) prctl(PR_SET_CHILD_SUBREAPER, 0);
    fflush(nullptr);
    pid_t middle = fork();
    if (middle == 0) {
        setsid();
        pid_t guard = fork();
        if (guard != 0) _exit(guard > 0 ? 0 : 1);
        Guard(root, command[0], done[1], pidfd, owner, started);
    }
    int status = -1;
    if (middle > 0) waitpid(middle, &status, 0);
    if (reaper != 0) prctl(PR_SET_CHILD_SUBREAPER, 1);
    close(command[0]);
    close(done[1]);
    if (pidfd >= 0) close(pidfd);
    command_ = command[1];
    done_ = done[0];
    if (middle < 0 || status != 0) {
        Finish();
        throw std::runtime_error("the stack's guard could not be started");
    }
    // Its first line: its pid.
    std::string line;
    pollfd p{done_, POLLIN, 0};
    char c;
    while (poll(&p, 1, 10000) > 0 && read(done_, &c, 1) == 1 && c != '\n') line += c;
    pid_ = static_cast<pid_t>(atoi(line.c_str()));
}

void StackGuard::Finish(bool keep) {
    if (command_ >= 0) {
        const char *what = keep ? "keep\n" : "end\n";
        if (write(command_, what, strlen(what)) < 0) {
        }
        close(command_);
        command_ = -1;
    }
    if (done_ >= 0) {
        // The guard's end closes the pipe.
        pollfd p{done_, POLLIN, 0};
        char buf[64];
        while (poll(&p, 1, 120000) > 0 && read(done_, buf, sizeof buf) > 0) {
        }
        close(done_);
        done_ = -1;
    }
}

}  // namespace zevtest
