#include "zevtest.h"

#include "zevipc.h"
#include "zevplat.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/prctl.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zevtest {

namespace {
const char *kUnset = "\x01";

using Clock = std::chrono::steady_clock;

// ftok keeps only the low bits of a file's inode, so two temporary key files can give one key. A key
// file is kept only when none of the ids the platform derives from it names an IPC object already.
bool keys_free(const std::string &file, const std::vector<int> &ids) {
    for (int id : ids) {
        key_t key = ftok(file.c_str(), id);
        if (key == -1) return false;
        if (shmget(key, 0, 0) != -1 || semget(key, 0, 0) != -1 || msgget(key, 0) != -1) return false;
    }
    return true;
}

// A key no object names yet can still be taken by a home made at the same moment, here or in another
// test program: its key file may give the same key, and neither home has made its objects when the
// other looks. So each kept key is also claimed: an abstract socket named after the key, bound for as
// long as its home lives. Binding is atomic across every process of the machine, and the kernel drops
// the claim when its process ends, so a test killed at any point leaves none behind.
std::mutex claims_mu;
std::multimap<std::string, int> claims;  // key file, claiming socket

std::vector<int> port_claims;  // FreePort's choices, oldest first

// A socket bound to the abstract name, or -1 when another process holds it.
int claim_name(const char *name) {
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    int n = snprintf(a.sun_path + 1, sizeof a.sun_path - 1, "%s", name);
    auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + static_cast<size_t>(n));
    if (bind(s, reinterpret_cast<sockaddr *>(&a), len) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// Claims the keys of ids under file for it; false (nothing claimed) when one is claimed already.
bool claim_keys(const std::string &file, const std::vector<int> &ids) {
    std::vector<int> made;
    for (int id : ids) {
        char name[40];
        snprintf(name, sizeof name, "zevtest-ipc-key-%08x", static_cast<unsigned>(ftok(file.c_str(), id)));
        int s = claim_name(name);
        if (s < 0) {
            for (int m : made) close(m);
            return false;
        }
        made.push_back(s);
    }
    std::lock_guard<std::mutex> lock(claims_mu);
    for (int m : made) claims.emplace(file, m);
    return true;
}

void write_key_file(const std::string &path, const std::string &text, const std::vector<int> &ids = PlatformKeyIds()) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        WriteFile(path + ".new", text);
        std::filesystem::rename(path + ".new", path);
        if (keys_free(path, ids) && claim_keys(path, ids)) return;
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

// Reads what is left on fd until its end.
std::string ReadAll(int fd) {
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    return s;
}
}  // namespace

// ---- the home ----

namespace {
// The guard of this process's homes, made with its first home. Never destroyed: it must outlive every
// home, and a home whose destructor never runs is swept once this process has ended. A forked child
// that makes a home gets a guard of its own (the one it inherited is its parent's).
std::mutex home_guard_mu;
std::vector<std::pair<pid_t, Guard *>> *home_guards = nullptr;  // maker, guard

Guard &HomeGuard() {
    std::lock_guard<std::mutex> lock(home_guard_mu);
    if (home_guards == nullptr) home_guards = new std::vector<std::pair<pid_t, Guard *>>;
    if (home_guards->empty() || home_guards->back().first != getpid()) {
        home_guards->emplace_back(getpid(), new Guard(Guard::NotedSweep([](bool, const std::vector<std::string> &homes) {
                                      for (const std::string &home : homes) SweepHome(home);
                                  })));
    }
    return *home_guards->back().second;
}
}  // namespace

TempHome::TempHome() {
    const char *tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zevtest.XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp(" + tmpl + ") failed: " + strerror(errno));
    dir_ = tmpl;
    try {
        HomeGuard().Note(dir_);
        for (const char *sub : {"etc/ipckey", "log/trnlog", "log/data", "debug", "data", "run"})
            std::filesystem::create_directories(dir_ + "/" + sub);
        write_key_file(dir_ + "/etc/ipckey/trnlog", "trnlog\n");
        write_key_file(dir_ + "/etc/ipckey/comm", "comm\n");
    } catch (...) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        ReleaseKeyClaims(dir_);
        HomeGuard().Forget(dir_);
        throw;
    }
    set_env(saved_, "ZEV_DIR", dir_);
    set_env(saved_, "ZEV_DEBUG_PATH", dir_ + "/debug");
    set_env(saved_, "HOME", dir_);
}

TempHome::~TempHome() {
    restore_env(saved_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    ReleaseKeyClaims(dir_);
    HomeGuard().Forget(dir_);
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

int TempHome::key(int id) const { return ftok(path("etc/ipckey/trnlog").c_str(), id); }

void WriteKeyFile(const std::string &path) { write_key_file(path, "key\n"); }

void WriteKeyFile(const std::string &path, const std::vector<int> &ids) { write_key_file(path, "key\n", ids); }

int FreePort() {
    // Outside the range the system takes the ports of outgoing connections from, so that no
    // connection made between this choice and the program's bind can take the port; above it when
    // the range leaves too little room below.
    int lo = 32768, hi = 60999;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> lo >> hi;
    int first = 10000, count = lo - 10000;
    if (count < 2000) first = hi + 1, count = 65536 - first;
    if (count < 2000) first = 1024, count = 65536 - 1024;  // no room outside it: anywhere
    std::random_device rd;
    for (int i = 0; i < 2000; ++i) {
        int port = first + static_cast<int>(rd() % static_cast<unsigned>(count));
        // Nothing holds it: not a listener, not a connection, not one waiting out its close.
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0) continue;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        bool free = bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        close(s);
        if (!free) continue;
        // And no other test chose it a moment ago: the choice is claimed for this process.
        char name[40];
        snprintf(name, sizeof name, "zevtest-port-%d", port);
        int claim = claim_name(name);
        if (claim < 0) continue;
        std::lock_guard<std::mutex> lock(claims_mu);
        port_claims.push_back(claim);
        if (port_claims.size() > 256) {  // an old choice is long bound by its program
            close(port_claims.front());
            port_claims.erase(port_claims.begin());
        }
        return port;
    }
    throw std::runtime_error("no free TCP port");
}

void ReleaseKeyClaims(const std::string &dir) {
    std::lock_guard<std::mutex> lock(claims_mu);
    for (auto it = claims.begin(); it != claims.end();) {
        if (it->first.compare(0, dir.size() + 1, dir + "/") == 0) {
            close(it->second);
            it = claims.erase(it);
        } else {
            ++it;
        }
    }
}

namespace {
// The key file, id and kind of each object of the node's IPC table.
struct IpcRow {
    const char *file;
    int id, kind;
};
#define ZEVTEST_IPC_ROW(e, name, file, id, kind, size, by) {file, id, kind},
constexpr IpcRow kIpcRows[] = {ZEV_IPC_TABLE(ZEVTEST_IPC_ROW)};
#undef ZEVTEST_IPC_ROW
}  // namespace

const std::vector<int> &PlatformKeyIds() {
    static const std::vector<int> ids = [] {
        std::vector<int> v;
        for (const IpcRow &r : kIpcRows) v.push_back(r.id);
        std::sort(v.begin(), v.end());
        v.erase(std::unique(v.begin(), v.end()), v.end());
        return v;
    }();
    return ids;
}

int IpcKey(const std::string &dir, int obj) {
    if (obj < 0 || obj >= ZEV_IPC_COUNT) return -1;
    return ftok((dir + "/etc/ipckey/" + kIpcRows[obj].file).c_str(), kIpcRows[obj].id);
}

int RemoveIpcObjects(const std::string &dir, const std::vector<int> &objects) {
    int n = 0;
    for (int obj : objects) {
        key_t key = IpcKey(dir, obj);
        if (key == -1) continue;
        int id = kIpcRows[obj].kind == ZEV_IPC_SHM ? shmget(key, 0, 0) : semget(key, 0, 0);
        if (id < 0) continue;
        int rc = kIpcRows[obj].kind == ZEV_IPC_SHM ? shmctl(id, IPC_RMID, nullptr) : semctl(id, 0, IPC_RMID);
        if (rc == 0) ++n;
    }
    return n;
}

int RemoveIpc(const std::string &keyfile, const std::vector<int> &ids) {
    int n = 0;
    for (int id : ids) {
        key_t key = ftok(keyfile.c_str(), id);
        if (key == -1) continue;
        int shm = shmget(key, 0, 0), sem = semget(key, 0, 0), msq = msgget(key, 0);
        if (shm >= 0 && shmctl(shm, IPC_RMID, nullptr) == 0) ++n;
        if (sem >= 0 && semctl(sem, 0, IPC_RMID) == 0) ++n;
        if (msq >= 0 && msgctl(msq, IPC_RMID, nullptr) == 0) ++n;
    }
    return n;
}

int RemoveHomeIpc(const std::string &dir) {
    int n = 0;
    std::error_code ec;
    for (const auto &f : std::filesystem::directory_iterator(dir + "/etc/ipckey", ec)) {
        const std::string name = f.path().filename().string();
        if (name.find('.') != std::string::npos) continue;  // ".new", ".clash<n>": not a key file
        n += RemoveIpc(f.path().string());
    }
    return n;
}

void RemoveTmpfsData(const std::string &dir) {
    std::error_code ec;
    const std::filesystem::path link = dir + "/data";
    if (!std::filesystem::is_symlink(link, ec)) return;
    const std::filesystem::path target = std::filesystem::read_symlink(link, ec);
    if (ec || target.parent_path() != "/dev/shm" || target.filename().string().rfind("zevnode.", 0) != 0) return;
    std::filesystem::remove_all(target, ec);
}

void SweepHome(const std::string &dir) {
    // Each step is taken whatever became of the one before; the IPC objects go while their key
    // files are still there to name them.
    for (const std::function<void()> &step : std::vector<std::function<void()>>{
             [&] { KillProcessesUnder(dir); }, [&] { RemoveHomeIpc(dir); }, [&] { RemoveTmpfsData(dir); },
             [&] {
                 std::error_code ec;
                 std::filesystem::remove_all(dir, ec);
             }}) {
        try {
            step();
        } catch (...) {
        }
    }
}

// ---- files ----

std::string SchemaFile(const std::string &folder, const std::string &what) {
    std::error_code ec;
    const std::string tail = "_" + what + ".sql";
    for (const auto &e : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        if (name.size() == 4 + tail.size() && name.ends_with(tail) &&
            name.find_first_not_of("0123456789") == 4)
            return e.path().string();
    }
    return {};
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
    (void)ZevWriteAll(fd, data.data(), data.size());
    fchmod(fd, static_cast<mode_t>(mode));
    close(fd);
}

bool FileExists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

int Count(const std::string &haystack, const std::string &text) {
    if (text.empty()) return 0;
    int n = 0;
    for (size_t p = haystack.find(text); p != std::string::npos; p = haystack.find(text, p + 1)) ++n;
    return n;
}

std::string RandomHex(size_t n) {
    std::random_device rd;
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) s += digits[rd() % 16];
    return s;
}

// ---- environment ----

EnvVar::EnvVar(std::string name, const std::optional<std::string> &value) : name_(std::move(name)) {
    if (const char *old = getenv(name_.c_str())) old_ = old;
    if (value)
        setenv(name_.c_str(), value->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

EnvVar::~EnvVar() {
    if (old_)
        setenv(name_.c_str(), old_->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

// ---- children and programs ----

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

int ExitCode(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

int WaitChildFor(pid_t pid, int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(Scaled(timeout_ms));
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return ExitCode(status);
        if (r < 0 && errno != EINTR) return -1;
        if (Clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

int WaitChild(pid_t pid, int timeout_ms) {
    int code = WaitChildFor(pid, timeout_ms);
    if (code == -1 && kill(pid, SIGKILL) == 0) waitpid(pid, nullptr, 0);
    return code;
}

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

bool ChildEnded(pid_t pid) {
    siginfo_t info;
    memset(&info, 0, sizeof info);
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;  // not ours
    return info.si_pid == pid;
}

int RunInChild(const std::function<int()> &fn) { return WaitChild(Spawn(fn)); }

Run RunProgram(const std::string &path, const std::vector<std::string> &args, const std::string &input,
               int timeout_ms, const std::vector<std::string> *env, const std::string &cwd,
               const std::function<void()> &waiting) {
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe failed");
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
        std::vector<char *> argv{const_cast<char *>(path.c_str())};
        for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        if (env != nullptr) {
            std::vector<char *> envp;
            for (const auto &e : *env) envp.push_back(const_cast<char *>(e.c_str()));
            envp.push_back(nullptr);
            execve(path.c_str(), argv.data(), envp.data());
        } else {
            execv(path.c_str(), argv.data());
        }
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // The input is written and both outputs read side by side, so that neither side waits on a full
    // pipe; a program that does not read its input gets EPIPE, not SIGPIPE.
    Run r;
    auto old_pipe = signal(SIGPIPE, SIG_IGN);
    size_t sent = 0;
    int to = input.empty() ? -1 : in[1];
    if (to < 0) close(in[1]);
    int outs[2] = {out[0], err[0]};
    std::string *into[2] = {&r.out, &r.err};
    auto deadline = Clock::now() + std::chrono::milliseconds(Scaled(timeout_ms));
    while ((outs[0] >= 0 || outs[1] >= 0 || to >= 0) && Clock::now() < deadline) {
        struct pollfd p[3];
        int n = 0;
        for (int fd : outs)
            if (fd >= 0) p[n++] = {fd, POLLIN, 0};
        if (to >= 0) p[n++] = {to, POLLOUT, 0};
        if (waiting) waiting();
        if (poll(p, static_cast<nfds_t>(n), 100) <= 0) continue;
        for (int i = 0; i < n; ++i) {
            if (p[i].revents == 0) continue;
            if (p[i].fd == to) {
                ssize_t w = write(to, input.data() + sent, input.size() - sent);
                if (w > 0) sent += static_cast<size_t>(w);
                if (w <= 0 || sent == input.size()) {
                    close(to);
                    to = -1;
                }
                continue;
            }
            int k = p[i].fd == outs[0] ? 0 : 1;
            char buf[4096];
            ssize_t got = read(outs[k], buf, sizeof buf);
            if (got > 0) {
                into[k]->append(buf, static_cast<size_t>(got));
            } else {
                close(outs[k]);
                outs[k] = -1;
            }
        }
    }
    for (int fd : {outs[0], outs[1], to})
        if (fd >= 0) close(fd);
    signal(SIGPIPE, old_pipe);
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    r.status = WaitChild(pid, std::max(left, 0));
    return r;
}

std::string CaptureOutput(const std::function<void()> &fn) {
    char path[] = "/tmp/zevtest-out.XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    unlink(path);
    fflush(stdout);
    fflush(stderr);
    int out = dup(STDOUT_FILENO), err = dup(STDERR_FILENO);
    dup2(fd, STDOUT_FILENO);
    dup2(fd, STDERR_FILENO);
    fn();
    fflush(stdout);
    fflush(stderr);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    close(out);
    close(err);
    lseek(fd, 0, SEEK_SET);
    std::string text = ReadAll(fd);
    close(fd);
    return text;
}

namespace {
// The state and parent of pid from /proc/<pid>/stat.
bool StatOf(pid_t pid, char *state, pid_t *ppid) {
    std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return false;
    int parent = 0;
    if (sscanf(stat.c_str() + close + 1, " %c %d", state, &parent) != 2) return false;
    *ppid = parent;
    return true;
}

struct ProcRow {
    pid_t pid, ppid;
    char state;
};
// Every process of the table with its parent and state.
std::vector<ProcRow> ProcessTable() {
    std::vector<ProcRow> rows;
    for (pid_t pid : ProcessIds()) {
        ProcRow r{pid, 0, 0};
        if (StatOf(r.pid, &r.state, &r.ppid)) rows.push_back(r);
    }
    return rows;
}
}  // namespace

std::vector<pid_t> ProcessIds() {
    std::vector<pid_t> pids;
    DIR *d = opendir("/proc");
    if (d == nullptr) return pids;
    while (dirent *e = readdir(d)) {
        char *end;
        long p = strtol(e->d_name, &end, 10);
        if (*end == '\0' && p > 0) pids.push_back(static_cast<pid_t>(p));
    }
    closedir(d);
    return pids;
}

std::vector<pid_t> Descendants(pid_t pid) {
    std::multimap<pid_t, pid_t> children;
    for (const ProcRow &r : ProcessTable())
        if (r.state != 'Z') children.emplace(r.ppid, r.pid);
    std::vector<pid_t> out, todo{pid};
    while (!todo.empty()) {
        pid_t p = todo.back();
        todo.pop_back();
        auto [a, b] = children.equal_range(p);
        for (auto it = a; it != b; ++it) {
            out.push_back(it->second);
            todo.push_back(it->second);
        }
    }
    return out;
}

namespace {
// The TracerPid of pid's status (0: none, or pid is gone).
pid_t TracerOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("TracerPid:", 0) == 0) return static_cast<pid_t>(std::atoi(line.c_str() + 10));
    return 0;
}
}  // namespace

bool IsLeakTracer(pid_t pid) {
    char state = 0;
    pid_t parent = 0;
    return StatOf(pid, &state, &parent) && parent > 1 && TracerOf(parent) == pid;
}

bool InLeakScan(pid_t pid) {
    pid_t tracer = TracerOf(pid);
    char state = 0;
    pid_t parent = 0;
    return tracer > 0 && StatOf(tracer, &state, &parent) && parent == pid;
}

std::vector<pid_t> Programs(pid_t pid) {
    std::vector<pid_t> out;
    for (pid_t c : Descendants(pid))
        if (!IsLeakTracer(c)) out.push_back(c);
    return out;
}

std::vector<pid_t> Children(pid_t pid) {
    std::vector<pid_t> out;
    for (const ProcRow &r : ProcessTable())
        if (r.ppid == pid) out.push_back(r.pid);
    return out;
}

size_t Alive(const std::vector<pid_t> &pids) {
    size_t n = 0;
    for (pid_t p : pids) {
        char state = 0;
        pid_t ppid = 0;
        if (StatOf(p, &state, &ppid) && state != 'Z' && state != 'X') ++n;
    }
    return n;
}

bool Halted(pid_t pid) {
    char state = 0;
    pid_t ppid = 0;
    if (!StatOf(pid, &state, &ppid)) return true;
    return state == 'T' || state == 't' || state == 'Z' || state == 'X';
}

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
}  // namespace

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

std::vector<pid_t> EndTree(pid_t pid, int timeout_ms) {
    if (pid <= 0) return {};
    // SIGSTOP is delivered when its process leaves the kernel: a process that was forking when the
    // signal came stops only after its child is in the process table. So the tree is read again
    // after every process taken so far has stopped, until a reading finds nobody new.
    std::vector<pid_t> tree{pid};
    kill(pid, SIGSTOP);
    for (size_t halted = 0; halted < tree.size();) {
        WaitFor(
            [&] {
                for (size_t i = halted; i < tree.size(); ++i)
                    if (!Halted(tree[i])) return false;
                return true;
            },
            timeout_ms, 1);
        halted = tree.size();
        for (pid_t d : Descendants(pid)) {
            if (std::find(tree.begin(), tree.end(), d) != tree.end()) continue;
            kill(d, SIGSTOP);
            tree.push_back(d);
        }
    }
    for (pid_t p : tree) kill(p, SIGKILL);
    for (pid_t p : tree) {
        WaitFor(
            [&] {
                pid_t r = waitpid(p, nullptr, WNOHANG);
                if (r == p) return true;
                return r < 0 && errno == ECHILD && Alive({p}) == 0;  // not this process's child
            },
            timeout_ms, 1);
    }
    return {tree.begin() + 1, tree.end()};
}

// ---- guards ----

namespace {

// The start time of pid (field 22 of its stat), "" when it is gone: with the pid, it names one process.
std::string StartTime(pid_t pid) {
    std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return "";
    std::istringstream in(stat.substr(close + 1));
    std::string f;
    for (int i = 3; i <= 22 && in >> f; ++i) {
    }
    return in ? f : "";
}

volatile sig_atomic_t g_guard_term = 0;
void OnGuardTerm(int) { g_guard_term = 1; }

// The guard: waits for its owner's end (pidfd readable, or a start time that changed) or a command
// (a line: "end", "keep", "done", or the end of the pipe), keeping the lines "+<entry>" and
// "-<entry>" as they come, then sweeps with the entries noted. Never returns.
[[noreturn]] void RunGuard(const Guard::NotedSweep &sweep, int command, int done, int pidfd, pid_t owner,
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
    sa.sa_handler = OnGuardTerm;
    sigaction(SIGTERM, &sa, nullptr);  // a guard asked to end sweeps first
    fcntl(command, F_SETFL, fcntl(command, F_GETFL) | O_NONBLOCK);

    std::string me = std::to_string(getpid()) + "\n";
    if (write(done, me.data(), me.size()) < 0) {
    }
    bool keep = false;
    std::vector<std::string> noted;
    std::string pending;
    // Takes what the pipe holds: true once it said to sweep ("end", "keep", its end); "done" ends the
    // guard without a sweep.
    auto take = [&] {
        char buf[4096];
        for (;;) {
            ssize_t n = read(command, buf, sizeof buf);
            if (n == 0) return true;  // the owner's end of the pipe closed
            if (n < 0) return errno != EAGAIN && errno != EINTR;
            pending.append(buf, static_cast<size_t>(n));
            for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
                const std::string line = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                if (line == "done") _exit(0);  // its maker removed what it made
                if (line == "end" || line == "keep") {
                    keep = line == "keep";
                    return true;
                }
                if (!line.empty() && line[0] == '+') noted.push_back(line.substr(1));
                if (!line.empty() && line[0] == '-') std::erase(noted, line.substr(1));
            }
        }
    };
    while (!g_guard_term) {
        pollfd p[2] = {{command, POLLIN, 0}, {pidfd, POLLIN, 0}};
        int r = poll(p, pidfd >= 0 ? 2 : 1, pidfd >= 0 ? -1 : 200);
        if (r < 0 && errno != EINTR) break;
        if (r > 0 && p[0].revents != 0 && take()) break;
        if (r > 0 && pidfd >= 0 && p[1].revents != 0) {  // the owner ended: what it wrote last still counts
            take();
            break;
        }
        if (pidfd < 0 && StartTime(owner) != started) {
            take();
            break;
        }
    }
    try {
        sweep(keep, noted);
    } catch (...) {
    }
    _exit(0);
}

}  // namespace

Guard::Guard(std::function<void(bool keep)> sweep)
    : Guard(NotedSweep([sweep = std::move(sweep)](bool keep, const std::vector<std::string> &) { sweep(keep); })) {}

Guard::Guard(NotedSweep sweep) {
    int command[2], done[2];
    if (pipe2(command, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    if (pipe2(done, O_CLOEXEC) != 0) {
        close(command[0]);
        close(command[1]);
        throw std::runtime_error("pipe2 failed");
    }
    owner_ = getpid();
    const std::string started = StartTime(owner_);
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, owner_, 0));  // -1 before Linux 5.3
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
        RunGuard(sweep, command[0], done[1], pidfd, owner_, started);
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
        throw std::runtime_error("a guard could not be started");
    }
}

pid_t Guard::pid() const {
    if (pid_ == -1 && done_ >= 0) {
        // Its first line: its pid.
        std::string line;
        pollfd p{done_, POLLIN, 0};
        char c;
        while (poll(&p, 1, Scaled(10000)) > 0 && read(done_, &c, 1) == 1 && c != '\n') line += c;
        pid_ = static_cast<pid_t>(atoi(line.c_str()));
    }
    return pid_;
}

void Guard::Finish(bool keep) { Tell(keep ? "keep\n" : "end\n"); }

void Guard::Dismiss() { Tell("done\n"); }

void Guard::Note(const std::string &entry) { Write("+" + entry + "\n"); }

void Guard::Forget(const std::string &entry) { Write("-" + entry + "\n"); }

void Guard::Write(const std::string &line) {
    if (getpid() != owner_ || command_ < 0) return;  // a forked child's copy: the guard is its maker's
    auto old_pipe = signal(SIGPIPE, SIG_IGN);  // a guard that is gone: EPIPE, not this process's end
    (void)ZevWriteAll(command_, line.data(), line.size());
    signal(SIGPIPE, old_pipe);
}

void Guard::Tell(const char *what) {
    if (getpid() != owner_) {  // a forked child's copy: the guard is its maker's
        if (command_ >= 0) close(command_);
        if (done_ >= 0) close(done_);
        command_ = done_ = -1;
        return;
    }
    if (command_ >= 0) {
        auto old_pipe = signal(SIGPIPE, SIG_IGN);
        if (write(command_, what, strlen(what)) < 0) {
        }
        signal(SIGPIPE, old_pipe);
        close(command_);
        command_ = -1;
    }
    if (done_ >= 0) {
        // The guard's end closes the pipe.
        pollfd p{done_, POLLIN, 0};
        char buf[64];
        while (poll(&p, 1, Scaled(120000)) > 0 && read(done_, buf, sizeof buf) > 0) {
        }
        close(done_);
        done_ = -1;
    }
}

// ---- waiting ----

double TimeScale() {
    static const double scale = [] {
        const char *v = getenv("ZEV_TEST_TIME_SCALE");
#ifdef ZEV_CONFIGURED_TIME_SCALE
        if (v == nullptr || *v == '\0') v = ZEV_CONFIGURED_TIME_SCALE;
#endif
        if (v == nullptr || *v == '\0') return kDefaultTimeScale;
        char *end = nullptr;
        double f = strtod(v, &end);
        if (end == v || *end != '\0' || !(f >= 0.1 && f <= 100)) {
            fprintf(stderr, "ZEV_TEST_TIME_SCALE=%s is no number from 0.1 to 100: %g taken\n", v, kDefaultTimeScale);
            return kDefaultTimeScale;
        }
        return f;
    }();
    return scale;
}

int Scaled(int ms) {
    if (ms <= 0) return ms;
    double v = static_cast<double>(ms) * TimeScale();
    return v >= INT_MAX / 2 ? INT_MAX / 2 : static_cast<int>(v + 0.999);
}

int ScaledSeconds(int seconds) {
    if (seconds <= 0) return seconds;
    double v = static_cast<double>(seconds) * TimeScale();
    return v >= INT_MAX / 2 ? INT_MAX / 2 : static_cast<int>(v + 0.999);
}

bool WaitFor(const std::function<bool()> &done, int timeout_ms, int poll_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(Scaled(timeout_ms));
    while (Clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms));
    }
    return done();
}

// ---- the build ----

std::string BuildDir() {
    const char *b = getenv("ZEV_BUILD_DIR");
    if (b != nullptr && *b != '\0') return b;
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return ".";
    self[n] = '\0';
    return std::filesystem::path(self).parent_path().parent_path().string();
}

std::string BuildPath(const std::string &rel) { return BuildDir() + "/" + rel; }

}  // namespace zevtest
