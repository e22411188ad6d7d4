// The test kit's base: a private platform home per test, files, environment, forked children, programs
// run to their end, and polling with a bound. Nothing here needs a platform library.
//
// The rest of the kit (zevtestsupport, linked into every zev_gtest):
//   message.h  one message buffer: MSGHEAD and a tagged body
//   queues.h   the sample queue numbers and the mailboxes of a sample node
//   mailbox.h  a node's mailbox area and reading, writing and draining mailboxes (mailbox.cpp needs
//              the mailbox layer, mailmsg.cpp the platform)
//   node.h     a whole node: home, mailboxes, platform segment, databases, programs by pid, logs
//              (a test that uses it links zevtestnode)
//   frontpath.h  a front node (LbIngress, LbFrontSrv, ApLink) in front of a node's engines
//   peer.h     a scripted socket peer on 127.0.0.1
//   stack.h    the one-machine stack of three nodes and the stand-ins, and its guard (stackguard.h)
//              that removes it whatever way its owner ends (zevteststack)
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace zevtest {

// ---- the home ----

// A temporary platform home: a folder $TMPDIR/zevtest.XXXXXX (TMPDIR default /tmp); ZEV_DIR,
// ZEV_DEBUG_PATH (its debug/ folder) and HOME point into it while the object lives; etc/ipckey/trnlog
// and etc/ipckey/comm exist, and no IPC object of this machine uses a key derived from them (ids 1-8,
// 98, 99). Removed, with its files, at the end; the IPC objects a test makes are the test's to remove.
// Should this process end with the home still there (Ctrl-C, CTest's time limit, SIGKILL, an exit
// that skips its destructor), a guard (below) sweeps it (SweepHome): the programs that run from it,
// the IPC objects of its key files and its folders go with it. One guard serves every home of a
// process (made with the first): a home only notes itself to it, so a home costs no fork.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome &) = delete;
    TempHome &operator=(const TempHome &) = delete;
    const std::string &dir() const { return dir_; }
    std::string path(const std::string &rel) const { return dir_ + "/" + rel; }
    std::string debug(const std::string &name) const { return dir_ + "/debug/" + name; }
    // The System V key of id under etc/ipckey/trnlog (the platform segment, pack memory, step table).
    int key(int id) const;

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

// Makes a key file at path whose ftok keys (of ids, else of PlatformKeyIds) name no existing IPC object
// and no key another home holds.
void WriteKeyFile(const std::string &path);
void WriteKeyFile(const std::string &path, const std::vector<int> &ids);
// The keys of a key file are also claimed for this process until the home under dir is released
// (TempHome and Stack do it when they end) or the process ends, so that a home made at the same
// moment elsewhere cannot take them before their objects exist.
void ReleaseKeyClaims(const std::string &dir);

// A TCP port that no socket of this machine holds right now, outside the range outgoing connections
// take their ports from, and that no other test of the machine has chosen (each choice stays claimed
// by this process).
int FreePort();

// The ids the platform derives keys from under one key file: every id of the node's IPC table
// (zevipc.h), whatever its key file.
const std::vector<int> &PlatformKeyIds();
// Removes the shared memory segment, semaphore set and message queue of each id's key under keyfile;
// answers how many objects there were.
int RemoveIpc(const std::string &keyfile, const std::vector<int> &ids = PlatformKeyIds());
// The key of the table's object obj (ZEV_IPC_..., zevipc.h) in the home at dir, from its key file
// there; -1 when there is none.
int IpcKey(const std::string &dir, int obj);
// Removes what exists under the keys of the table's objects in the home at dir (of the kind the table
// gives); answers how many there were.
int RemoveIpcObjects(const std::string &dir, const std::vector<int> &objects);
// Removes every segment, semaphore set and message queue under the keys of the key files of the home
// at dir (dir/etc/ipckey/<file>, ids of PlatformKeyIds: the ids each was made free for); answers how
// many there were. None when dir has no key files.
int RemoveHomeIpc(const std::string &dir);

// ---- files ----

std::string ReadFile(const std::string &path);
// The schema file "NNNN_<what>.sql" of a schema folder (db/schema/<set>), whatever its number; empty
// when there is none.
std::string SchemaFile(const std::string &folder, const std::string &what);
void WriteFile(const std::string &path, const std::string &data, int mode = 0600);
bool FileExists(const std::string &path);
// Times text occurs in haystack.
int Count(const std::string &haystack, const std::string &text);
// n random hexadecimal digits (upper case): keys and passwords of one test, never a fixed value.
std::string RandomHex(size_t n);

// ---- environment ----

// Sets (or, with nullptr or nullopt, unsets) an environment variable for the life of the object.
class EnvVar {
public:
    EnvVar(std::string name, const std::optional<std::string> &value);
    EnvVar(std::string name, const char *value)
        : EnvVar(std::move(name), value != nullptr ? std::optional<std::string>(value) : std::nullopt) {}
    EnvVar(std::string name, const std::string &value) : EnvVar(std::move(name), std::optional<std::string>(value)) {}
    ~EnvVar();
    EnvVar(const EnvVar &) = delete;
    EnvVar &operator=(const EnvVar &) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// ---- children and programs ----

// Runs fn in a forked child; answers its exit code, or 128 + the signal that ended it.
int RunInChild(const std::function<int()> &fn);
// Forks a child running fn (its result is the exit code) and answers its pid.
pid_t Spawn(const std::function<int()> &fn);
// Waits for the child pid at most Scaled(timeout_ms); answers the exit code (128 + signal), or -1
// after killing it.
int WaitChild(pid_t pid, int timeout_ms = 30000);
// As WaitChild, but a child still running after timeout_ms is left running: -1.
int WaitChildFor(pid_t pid, int timeout_ms);
// A wait status as an exit code: the code, or 128 + the signal.
int ExitCode(int status);
// True when the child pid has ended (it stays waitable: its exit code is not taken).
bool ChildEnded(pid_t pid);
// The core-file limits of process pid as /proc/<pid>/limits shows them: "<soft> <hard>" ("0 0",
// "unlimited unlimited"); empty when they cannot be read.
std::string CoreFileLimits(pid_t pid);

struct Run {
    int status = -1;  // exit code, 128 + signal, -1 when it could not run or did not end in time
    std::string out, err;
};
// Runs the program at path with args and input on its standard input; waits at most
// Scaled(timeout_ms). With
// env, the program gets that environment ("NAME=value" each) instead of this process's; with cwd, it
// runs in that folder. waiting, when given, is called about every 100 ms while the program runs (a
// ticker that tells a person what the caller waits for).
Run RunProgram(const std::string &path, const std::vector<std::string> &args, const std::string &input = "",
               int timeout_ms = 30000, const std::vector<std::string> *env = nullptr, const std::string &cwd = "",
               const std::function<void()> &waiting = {});
// Runs fn with standard output and standard error sent to a file; answers what they received.
std::string CaptureOutput(const std::function<void()> &fn);

// Every pid of the process table (/proc).
std::vector<pid_t> ProcessIds();
// True when pid has stopped or ended (or cannot be seen any more).
bool Halted(pid_t pid);
// The pids of pid's living descendants (children, their children, ...), from the process table. For
// processes that a foreground program forks; a daemon reports its own pid (Node::Start).
std::vector<pid_t> Descendants(pid_t pid);
// Descendants(pid) without the sanitizer's leak-check tracer, a helper task that an ending process
// of a sanitizer build makes for a moment: the processes the programs made, for counting them.
std::vector<pid_t> Programs(pid_t pid);
// The leak checker of a sanitizer build scans an ending program's memory after the program's own
// exit code has run, from a task the program makes for it (its tracer, a child of the program). True
// when pid is in that scan: its own work is over, only the scan is left.
bool InLeakScan(pid_t pid);
// True when pid is the tracer of such a scan.
bool IsLeakTracer(pid_t pid);
// The direct children of pid from the process table, ended ones not yet reaped (zombies) included.
std::vector<pid_t> Children(pid_t pid);
// How many of pids are alive (not ended, not a zombie).
size_t Alive(const std::vector<pid_t> &pids);
// The living processes whose ZEV_DIR is dir or a folder below it (a program inherits it from its
// starter, a worker from the program that forked it); this process never.
std::vector<pid_t> ProcessesUnder(const std::string &dir);
// Stops (SIGSTOP) every process find answers, and asks again once each has stopped, until it answers
// none new: a process that was forking when it was stopped has its child in the table by then, so
// nothing forked meanwhile is left running. Answers every process stopped.
std::vector<pid_t> StopEach(const std::function<std::vector<pid_t>()> &find, int timeout_ms = 10000);
// Ends them with SIGKILL: each is stopped first and the table read again until no new one shows
// (nothing forked meanwhile outlives the kill); then waited for (reaped when this process's child).
// Answers the pids it killed.
std::vector<pid_t> KillProcessesUnder(const std::string &dir, int timeout_ms = 10000);
// Ends pid and every process below it, by pid, and reaps the ended ones that are this process's
// children (with a node's subreaper: all of them). The tree is stopped first, top down, and a process
// counts as stopped only once the system shows it stopped: a fork it was in the middle of has then
// completed and its child is found and stopped too, so nothing forked while the tree is being ended
// outlives it. A process that is ending by itself just then (say, in its exit-time leak check, with
// the sanitizer's tracer below it) is stopped with its tracer too, so no tracer is left running over
// a process killed under it (LeakSanitizer would report "Unable to get registers" from a thread that
// is no longer there). Answers the pids it ended below pid.
std::vector<pid_t> EndTree(pid_t pid, int timeout_ms = 10000);

// ---- guards ----

// A guard: a process of its own session, forked here, whose parent is not this process, so that a kill
// of this process's tree (CTest's time-out stops and kills a test and every process below it) does not
// reach it. It waits until this process ends (its pidfd, or its start time in /proc) or Finish asks
// it, then runs sweep(keep) and ends. Standard input, output and error of the guard are /dev/null: it
// holds none of this process's descriptors. What it sweeps must be found from what sweep captured
// (folders, pid files) or from what it was told since (Note, Forget), never from this process's memory
// after the fork. Only the process that made the guard commands it: in a forked child Finish lets it
// be, and Note and Forget do nothing.
class Guard {
public:
    // sweep(keep, noted): noted holds the entries noted and not forgotten, in the order noted.
    using NotedSweep = std::function<void(bool keep, const std::vector<std::string> &noted)>;
    explicit Guard(std::function<void(bool keep)> sweep);
    explicit Guard(NotedSweep sweep);
    ~Guard() { Finish(); }
    Guard(const Guard &) = delete;
    Guard &operator=(const Guard &) = delete;

    // The guard's pid (read from the guard on first use: its start is not waited for before).
    pid_t pid() const;
    // Asks the guard to sweep now (sweep(keep)) and waits until it has ended (Scaled(120000) ms at most).
    void Finish(bool keep = false);
    // Asks the guard to end without sweeping (its maker removed what it made itself) and waits until it
    // has ended.
    void Dismiss();
    // Tells the guard an entry to sweep (a line of text without a newline: a folder, say), or that one
    // noted before is gone. Each is a write to a pipe: it costs no wait, and what this process wrote
    // before it ended counts, however it ended.
    void Note(const std::string &entry);
    void Forget(const std::string &entry);

private:
    void Tell(const char *command);
    void Write(const std::string &line);
    mutable pid_t pid_ = -1;
    pid_t owner_ = -1;
    int command_ = -1, done_ = -1;  // to the guard; from the guard (its pid, then its end)
};

// What a home of the kit (TempHome, and so a Node, a FrontNode ...) leaves when its maker ends
// without removing it, removed: every process that runs from it (ProcessesUnder: SIGKILL, each
// stopped first), the IPC objects of its key files (RemoveHomeIpc), the folder under /dev/shm its
// data/ links to (a Node's data on tmpfs: a folder named zevnode.*), and the home's folder. Safe when
// any of it is gone already. stacktool sweep does the same for a home it is given.
void SweepHome(const std::string &dir);
// The folder under /dev/shm that dir/data links to (named zevnode.*), removed; nothing else.
void RemoveTmpfsData(const std::string &dir);

// ---- waiting ----

// Every deadline of the tests is a figure written for an idle machine times one factor: the value of
// ZEV_TEST_TIME_SCALE (a number from 0.1 to 100), else kDefaultTimeScale, sized for a 2-CPU machine
// under load (the suite with `ctest -j6` beside six busy loops, scripts/busy.sh). The kit applies it
// where it waits: WaitFor, WaitChild and WaitChildFor, RunProgram, EndTree, Take, the scripted peer's
// steps and sockets, a node's and a stack's start, the guards; a test that passes a bound to one of
// them passes the idle figure. A bound kept by the product under test (its time-outs, a device's wait)
// is the product's and is never scaled. A tree configured with cmake -DZEV_TEST_TIME_SCALE=... builds
// the kit with that factor in place of the default, and grows its CTest time limits with it.
inline constexpr double kDefaultTimeScale = 3;
double TimeScale();
// ms times TimeScale(), rounded up (at most INT_MAX / 2); ScaledSeconds the same in whole seconds.
int Scaled(int ms);
int ScaledSeconds(int seconds);

// Polls done every poll_ms until it answers true (true) or Scaled(timeout_ms) have passed (false; done
// is asked once more at the end).
bool WaitFor(const std::function<bool()> &done, int timeout_ms = 15000, int poll_ms = 2);

// ---- the build ----

// The build folder: ZEV_BUILD_DIR, or the folder above the running program's bin folder.
std::string BuildDir();
// Path of a built program or library (under the build folder).
std::string BuildPath(const std::string &rel);

}  // namespace zevtest
