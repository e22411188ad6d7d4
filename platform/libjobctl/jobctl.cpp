// Task control: a task named by the operator is looked up in a fixed table of programs and in the
// node's task table, started with fork and exec (never through a shell), and stopped by the pid it
// reports.
#include "jobctl.h"

#include "cxx/zevdb.hpp"
#include "dbaccess.h"
#include "kolsys.h"
#include "zevplat.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Program {
    const char *name;     // task name and program file
    const char *option;   // the option that takes the mailbox
    const char *pidname;  // its pid file under $ZEV_DIR/run, by the mailbox number
};

constexpr Program kPrograms[] = {
    {"RouteEngine", "-m", "switch%03d.pid"},
    {"FlowEngine", "-q", "bu%03d.pid"},
};

constexpr int kWaitMs = 10000;

// A task the operator may start: a known program with a row in the task table. Its mailbox number.
const Program *Find(const char *task, int ap_no, int *mq) {
    const Program *prog = nullptr;
    for (const Program &p : kPrograms)
        if (strcmp(p.name, task) == 0) prog = &p;
    if (prog == nullptr) {
        KOL_DEBUGERR("task control: [%.32s] is no task of this node", task);
        return nullptr;
    }
    zevdb::Connection &db = zevdb::ProcessConnection();
    zevdb::Stmt st;
    char text[6] = "";
    int rc = db.Prepare(st, "SELECT MQ_ID FROM ZEV_TASK WHERE AP_NO = ? AND TASK_NAME = ? ORDER BY MQ_ID");
    if (rc == 0) rc = st.Bind(1, ap_no);
    if (rc == 0) rc = st.Bind(2, task);
    if (rc == 0) rc = st.Fetch();
    if (rc == 0) rc = st.Get(1, text);
    st.Reset();
    if (rc != 0) {
        KOL_DEBUGERR("task control: no task [%s] of node [%d] in ZEV_TASK, SQLCODE=[%d] %s", task, ap_no, rc,
                     db.LastError());
        return nullptr;
    }
    StrTrim(text, 'B');
    long v = 0;
    if (!ZevNumber(text, 1, 32767, &v)) {
        KOL_DEBUGERR("task control: task [%s] of node [%d] has no usable mailbox [%s]", task, ap_no, text);
        return nullptr;
    }
    *mq = static_cast<int>(v);
    return prog;
}

std::string PidFile(const Program &p, int mq) {
    const char *home = getenv("ZEV_DIR");
    char name[32];
    snprintf(name, sizeof name, p.pidname, mq);
    return std::string(home != nullptr ? home : "") + "/run/" + name;
}

// A process that has not ended (a zombie has).
bool Alive(pid_t pid) {
    char path[64], stat[256] = "";
    snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE *f = fopen(path, "re");
    if (f == nullptr) return false;
    bool read = fgets(stat, sizeof stat, f) != nullptr;
    fclose(f);
    const char *close = read ? strrchr(stat, ')') : nullptr;
    return close != nullptr && close[1] == ' ' && close[2] != 'Z' && close[2] != 'X';
}

// The running process of the task: the pid of its pid file, when that process runs the task's program.
pid_t Running(const Program &p, int mq) {
    FILE *f = fopen(PidFile(p, mq).c_str(), "re");
    if (f == nullptr) return -1;
    long pid = -1;
    if (fscanf(f, "%ld", &pid) != 1) pid = -1;
    fclose(f);
    if (pid <= 1 || !Alive(static_cast<pid_t>(pid))) return -1;
    char path[64], comm[32] = "";
    snprintf(path, sizeof path, "/proc/%ld/comm", pid);
    f = fopen(path, "re");
    if (f == nullptr) return -1;
    if (fgets(comm, sizeof comm, f) == nullptr) comm[0] = '\0';
    fclose(f);
    comm[strcspn(comm, "\n")] = '\0';
    return strncmp(comm, p.name, 15) == 0 ? static_cast<pid_t>(pid) : -1;  // comm holds 15 characters
}

// Waits for the starter child to end: its exit code, or -1 after killing it at the bound.
int WaitStarter(pid_t pid) {
    for (int waited = 0;; waited += 10) {
        int status;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (r < 0 && errno != EINTR) return -1;
        if (waited >= kWaitMs) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        usleep(10000);
    }
}

}  // namespace

extern "C" int StartTask(char *sTaskName, int iApNo) {
    int mq = 0;
    const Program *p = sTaskName != nullptr ? Find(sTaskName, iApNo, &mq) : nullptr;
    if (p == nullptr) return -1;
    pid_t running = Running(*p, mq);
    if (running > 0) {
        KOL_DEBUGERR("task control: %s %s %d runs already, pid %d", p->name, p->option, mq, static_cast<int>(running));
        return -1;
    }
    const char *bin = getenv("ZEV_BIN_DIR");
    const char *home = getenv("ZEV_DIR");
    std::string path = bin != nullptr ? std::string(bin) : std::string(home != nullptr ? home : "") + "/bin";
    path += std::string("/") + p->name;
    std::string mqtext = std::to_string(mq);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        KOL_DEBUGERR("task control: fork failed: %s", strerror(errno));
        return -1;
    }
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            if (null > 2) close(null);
        }
        char *argv[] = {const_cast<char *>(p->name), const_cast<char *>(p->option), mqtext.data(), nullptr};
        execv(path.c_str(), argv);
        _exit(127);
    }
    int code = WaitStarter(pid);
    if (code != 0) {
        KOL_DEBUGERR("task control: %s %s %d did not start (starter ended with %d)", path.c_str(), p->option, mq, code);
        return -1;
    }
    // Started means running: the program has reported its pid.
    pid_t started = -1;
    for (int waited = 0; (started = Running(*p, mq)) <= 0 && waited < kWaitMs; waited += 10) usleep(10000);
    if (started <= 0) {
        KOL_DEBUGERR("task control: %s %s %d reported no pid within %d ms", path.c_str(), p->option, mq, kWaitMs);
        return -1;
    }
    KOL_DEBUG("task control: started %s %s %d of node [%d], pid %d", path.c_str(), p->option, mq, iApNo,
              static_cast<int>(started));
    return 0;
}

extern "C" int StopTask(char *sTaskName, int iApNo) {
    int mq = 0;
    const Program *p = sTaskName != nullptr ? Find(sTaskName, iApNo, &mq) : nullptr;
    if (p == nullptr) return -1;
    pid_t pid = Running(*p, mq);
    if (pid <= 0) {
        KOL_DEBUGERR("task control: %s %s %d does not run", p->name, p->option, mq);
        return -1;
    }
    if (kill(pid, SIGTERM) != 0) {
        KOL_DEBUGERR("task control: kill(%d, SIGTERM) failed: %s", static_cast<int>(pid), strerror(errno));
        return -1;
    }
    for (int waited = 0; Alive(pid); waited += 10) {
        if (waited >= kWaitMs) {
            KOL_DEBUGERR("task control: %s %s %d (pid %d) did not end within %d ms", p->name, p->option, mq,
                         static_cast<int>(pid), kWaitMs);
            return -1;
        }
        usleep(10000);
    }
    KOL_DEBUG("task control: stopped %s %s %d of node [%d], pid %d", p->name, p->option, mq, iApNo,
              static_cast<int>(pid));
    return 0;
}
