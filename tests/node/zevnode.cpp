/*
 * Builds a private application node inside the test process and runs the engines against it as
 * real child processes. The AppNode constructor makes the home, mailbox area, platform segment and
 * databases in that order; the destructor takes them down after killing the programs. Programs are
 * forked and exec'ed, daemons are found again by scanning /proc, and started_ holds the pids that
 * are still to be reaped. Tests then talk to the engines through mailboxes, and watch them through
 * polled debug files, the attached segment and one lazily opened database connection.
 */
#include "zevnode.h"

#include "dbaccess.h"
#include "globle_zev30.h"
#include "kol.h"
#include "wyn.h"
#include "cxx/zevdb.hpp"
#include "zevsys.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <set>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zevnode {

namespace {

using Clock = std::chrono::steady_clock;

void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }

// One line of /proc/<pid>/stat: the fields a starter needs.
struct ProcStat {
    pid_t pid = 0;
    char state = '?';
    pid_t ppid = 0;
    pid_t session = 0;
};

// The command name in the stat line may itself hold spaces and ')', so parsing starts after the
// last ')'. For "42 (a) b) S 7 42 42 0" that gives state S, parent 7 and session 42. On false,
// *out is left unchanged; a process that has already gone ends up here too.
bool ReadStat(pid_t pid, ProcStat *out) {
    std::string text = zevtest::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    size_t close = text.rfind(')');
    if (close == std::string::npos) return false;
    char state;
    int ppid, pgrp, session;
    if (sscanf(text.c_str() + close + 1, " %c %d %d %d", &state, &ppid, &pgrp, &session) != 4) return false;
    *out = ProcStat{pid, state, ppid, session};
    return true;
}

// A snapshot only: a process that vanishes between readdir and ReadStat is dropped, while a zombie
// is still listed because its stat entry lasts until it is reaped.
std::vector<ProcStat> ChildrenOfMine() {
    std::vector<ProcStat> out;
    const pid_t me = getpid();
    DIR *d = opendir("/proc");
    if (d == nullptr) return out;
    while (dirent *e = readdir(d)) {
        char *end;
        long pid = strtol(e->d_name, &end, 10);
        // Entries such as "self" or "meminfo" stop strtol at a letter, so only the numeric process
        // folders pass.
        if (*end != '\0' || pid <= 0) continue;
        ProcStat s;
        if (ReadStat(static_cast<pid_t>(pid), &s) && s.ppid == me) out.push_back(s);
    }
    closedir(d);
    return out;
}

// Looks without reaping, so the exit code stays available for a later Wait. A zombie counts as
// ended.
bool Ended(pid_t pid) {
    ProcStat s;
    return !ReadStat(pid, &s) || s.state == 'Z' || s.state == 'X';
}

// Signals are mapped above 128 as shells do: death by SIGKILL (9) gives 137.
int StatusCode(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Waits for a child of ours at most timeout_ms: its exit code, or -1 while it runs.
int WaitPid(pid_t pid, int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return StatusCode(status);
        // An error such as ECHILD also answers -1, so a caller cannot tell it from a child that is
        // still running.
        if (r < 0 && errno != EINTR) return -1;
        // The deadline is tested after waitpid, so a timeout of 0 still polls once.
        if (Clock::now() >= deadline) return -1;
        Pause();
    }
}

std::string RandomHex(size_t digits) {
    std::random_device rd;
    static const char hex[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < digits; ++i) s += hex[rd() % 16];
    return s;
}

// A credential as dbconfig.ini holds it: the value padded with NUL bytes to 16 bytes, enciphered
// under key, as 32 hexadecimal digits.
std::string Encipher(const std::string &key, const std::string &clear) {
    unsigned char block[16] = {};
    // Values longer than 16 bytes are cut. A 12-character password leaves four NUL bytes of
    // padding.
    memcpy(block, clear.data(), std::min<size_t>(clear.size(), sizeof block));
    // 16 bytes make 32 digits, and the zeroed 33rd char ends the string.
    char hex[33] = {}, out[33] = {};
    Hex2Asc(block, hex, 16);
    if (DataDES(key.c_str(), hex, out, '0') != 0) throw std::runtime_error("DataDES failed");
    return out;
}

// exec in a child: the node's library path first, output into files of the home.
[[noreturn]] void ExecIn(const std::string &lib_path, const std::string &out, const std::string &err,
                         const std::string &program, const std::vector<std::string> &args) {
    // Both files are opened for appending, so repeated starts of one daemon program add to the
    // same files; Exec removes its own two beforehand.
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (o >= 0) dup2(o, STDOUT_FILENO);
    if (e >= 0) dup2(e, STDERR_FILENO);
    setenv("LD_LIBRARY_PATH", lib_path.c_str(), 1);
    std::string path = AppNode::Bin(program);
    std::vector<char *> argv{const_cast<char *>(path.c_str())};
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    // execv needs the closing null pointer. The other entries point into path and args, which must
    // stay alive until the call replaces the process image.
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers inherited
    // from the test process, and 127 reaches the parent as the exit status.
    _exit(127);
}

constexpr zevdb::Sql kAddAccount = "INSERT INTO SAMPLE_ACCOUNT (ACCT_NO, ACCT_NAME) VALUES (?, ?)";
constexpr zevdb::Sql kRowsOf = "SELECT COUNT(*) FROM SAMPLE_JOURNAL WHERE TRN_ID = ?";
constexpr zevdb::Sql kRowsOfStatus = "SELECT COUNT(*) FROM SAMPLE_JOURNAL WHERE TRN_ID = ? AND STATUS = ?";

}  // namespace

std::vector<Mailbox> SampleMailboxes() {
    return {{11, "WORKREV"}, {kRoute, "ROUTE990"}, {kFlow, "FLOW991"}, {kChannel, "CHNL992"}, {kLink, "LINK993"}};
}

// ---- messages ----

std::string Message::field(const char *name) const {
    // The buffer is as large as a whole message. The value comes back as a C string, so it ends at
    // the first NUL, and an empty field looks like a missing one; has() tells them apart.
    std::vector<char> out(iMSGBUFSIZE);
    if (FmlGetN(name, out.data(), static_cast<int>(out.size()), buf.data()) != 0) return "";
    return out.data();
}

bool Message::has(const char *name) const {
    std::vector<char> out(iMSGBUFSIZE);
    return FmlGetN(name, out.data(), static_cast<int>(out.size()), buf.data()) == 0;
}

void Message::set(const char *name, const std::string &value) {
    if (FmlSetN(name, value.data(), static_cast<int>(value.size()), buf.data()) != 0)
        throw std::runtime_error(std::string("field does not fit: ") + name);
}

Message NewRequest(int trnid, const std::string &trncode, const Fields &fields) {
    Message m;
    MSGHEAD &h = m.head();
    h.lTrnid = trnid;
    h.Proc_step = 1;
    h.iMsgClass = MSGCLASS_REQUEST;
    h.cBusiFlag = BUSIFLAG_NEWREQ;
    snprintf(h.BusiNum, sizeof h.BusiNum, "990001");
    snprintf(h.aTrncode, sizeof h.aTrncode, "%s", trncode.c_str());
    snprintf(h.aExtCode, sizeof h.aExtCode, "%s", trncode.c_str());
    h.lBegintime = time(nullptr);
    h.iTrnOverTime = 30;
    h.iTrnRevmode = 1;
    h.iBegin_MQ_id = kChannel;
    h.switch_mq = kRoute;
    h.iSrcMQ = kChannel;
    h.iDestMQ = kRoute;
    for (const auto &f : fields) m.set(f.first.c_str(), f.second);
    // Computed after the fields are set, because the body length is read from the head.
    m.len = iMSGHEADLEN + h.iBodylen;
    return m;
}

// ---- the node ----

std::string AppNode::BuildDir() {
    const char *b = getenv("ZEV_BUILD_DIR");
    if (b != nullptr && *b != '\0') return b;
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    // readlink writes no terminating NUL, hence the byte kept free above and the one stored below.
    if (n <= 0) return ".";
    self[n] = '\0';
    // Two steps up: /b/bin/test gives /b.
    return std::filesystem::path(self).parent_path().parent_path().string();
}

// The order matters: paths need the home, and child programs inherit the environment, so the
// variables are set before the first Exec. The data folder is redirected before any program runs.
AppNode::AppNode(const Options &options)
    : home_(std::make_unique<zevtest::TempHome>()),
      sanitizer_(std::make_unique<zevtest::SanitizerLog>(home_->path("sanitizer"))) {
    // Daemons that fork away from their starter become children of the test process.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    if (sgDebugFile[0] == '\0') snprintf(sgDebugFile, sizeof sgDebugFile, "node.debug");
    for (const char *name : {"WYN_DIR", "WYN_GROUP_ID", "BASESERV", "BASESERVBUSI"}) {
        const char *v = getenv(name);
        // "\x01" marks a variable that was not set, which keeps it apart from one set to an empty
        // value when the destructor restores them.
        saved_env_.emplace_back(name, v != nullptr ? v : "\x01");
    }
    unsetenv("WYN_GROUP_ID");
    setenv("WYN_DIR", home_->dir().c_str(), 1);
    std::filesystem::create_directories(home_->path("lib"));
    if (options.data_on_tmpfs) {
        char tmpl[] = "/dev/shm/zevnode.XXXXXX";
        if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("no tmpfs folder under /dev/shm");
        tmpfs_dir_ = tmpl;
        // The link takes the name of the data folder, so a folder already there has to go first.
        std::filesystem::remove_all(home_->path("data"));
        std::filesystem::create_directory_symlink(tmpfs_dir_, home_->path("data"));
    }
    CreateArea(options);
    if (options.segment) {
        Run r = Exec("ShareAdmin", {"-i"});
        if (r.status != 0) throw std::runtime_error("ShareAdmin -i failed: " + r.err);
        // Set only after success, so the destructor runs ShareAdmin -d only for a segment that was
        // made.
        segment_ = true;
    }
    if (options.databases) CreateDatabases();
}

// Each mailbox becomes one line of the configuration: route queue 990 with the default limit gives
// "990 ROUTE990 1 20000 0 0 1 0 0". The key file and the configuration are written before
// Wyn_Area_Create is called.
void AppNode::CreateArea(const Options &options) {
    std::string cfg = "[SHARECFG]\nMaxMail = 20000\nMaxApp = 64\nTmpMbNum = 4\nMailShmSize = " +
                      std::to_string(options.store_kb) + "\nBlockSize = 2048\nLogNum = 5\n[END]\n[MAILBOXCFG]\n";
    for (const Mailbox &m : options.mailboxes)
        cfg += std::to_string(m.id) + " " + m.name + " 1 " + std::to_string(m.limit) + " 0 0 1 0 0\n";
    cfg += "[END]\n";
    zevtest::WriteKeyFile(home_->path("etc/ipckey/wyn"));
    zevtest::WriteFile(home_->path("etc/wynsrv.cfg"), cfg);
    int rc = Wyn_Area_Create("wynsrv.cfg");
    if (rc != WYN_OK) throw std::runtime_error("Wyn_Area_Create failed: " + std::to_string(rc));
    area_ = true;
}

// Key, credentials and database names must be in place before DbCreate starts, since it gets them
// through files and the inherited environment. Both sections carry the same user and password.
void AppNode::CreateDatabases() {
    std::string key = RandomHex(32);
    zevtest::WriteFile(home_->path("etc/dbkey"), key + "\n", 0600);
    std::string user = "zevnode", password = RandomHex(12);
    std::string ini;
    for (const char *section : {"CONFIG", "CONFIG_BUSI"})
        ini += std::string("[") + section + "]\nusername = " + Encipher(key, user) +
               "\npassword = " + Encipher(key, password) + "\n";
    std::filesystem::create_directories(home_->path("etc"));
    zevtest::WriteFile(home_->path("etc/dbconfig.ini"), ini, 0600);
    setenv("BASESERV", "zevdb", 1);
    setenv("BASESERVBUSI", "busidb", 1);
    Run r = Exec("DbCreate", {});
    if (r.status != 0) throw std::runtime_error("DbCreate failed: " + r.err);
}

// Programs die first, so none is still using what is removed after them. ShareAdmin -d needs the
// home, library path and node environment, so it precedes their removal, and the sanitizer reports
// are collected after it to include its own.
AppNode::~AppNode() {
    // Holds only pids not yet reaped; a reaped number could by now belong to another process.
    for (pid_t pid : started_) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    business_.reset();
    if (attached_) {
        shmdt(ptrFile);
        shmdt(pgTableSwap);
        // These globals outlive the node, so the addresses just detached must not stay in them.
        ptrFile = ptrTrnStart = ptrPackStart = nullptr;
        pgShare = nullptr;
        pgTableSwap = nullptr;
    }
    if (segment_) Exec("ShareAdmin", {"-d"});
    std::string reports = sanitizer_->Reports();
    if (!reports.empty()) fprintf(stderr, "sanitizer reports of the node's programs:\n%s", reports.c_str());
    sanitizer_.reset();
    if (area_) {
        ZEVMBdetach();
        Wyn_Area_Remove(1);
    }
    for (auto it = saved_env_.rbegin(); it != saved_env_.rend(); ++it) {
        if (it->second == "\x01")
            unsetenv(it->first.c_str());
        else
            setenv(it->first.c_str(), it->second.c_str(), 1);
    }
    home_.reset();
    if (!tmpfs_dir_.empty()) {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(tmpfs_dir_, ec);
    }
}

std::string AppNode::LibPath() const { return home_->path("lib") + ":" + BuildDir() + "/lib"; }

void AppNode::InstallLib(const std::string &from, const std::string &as) const {
    std::string src = from.find('/') != std::string::npos ? from : BuildDir() + "/lib/" + from;
    std::string dst = home_->path("lib/" + as);
    // The copy goes to a side name and is then renamed, so a loader sees either the old file or
    // the complete new one, and a process that has the old one mapped keeps it intact.
    std::filesystem::copy_file(src, dst + ".new", std::filesystem::copy_options::overwrite_existing);
    std::filesystem::rename(dst + ".new", dst);
}

Run AppNode::Exec(const std::string &program, const std::vector<std::string> &args) const {
    std::string out = home_->path("run/exec.out"), err = home_->path("run/exec.err");
    // ExecIn appends, so without this the result would also contain the output of earlier runs.
    unlink(out.c_str());
    unlink(err.c_str());
    std::string libs = LibPath();
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) ExecIn(libs, out, err, program, args);
    Run r;
    r.status = WaitPid(pid, 30000);
    // A program that overran is killed and reaped; status stays -1 and the output written so far
    // is still returned.
    if (r.status == -1) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    r.out = zevtest::ReadFile(out);
    r.err = zevtest::ReadFile(err);
    return r;
}

pid_t AppNode::Start(const std::string &program, const std::vector<std::string> &args, const std::string &debug_file,
                     const std::string &started_text, int *starter_status) {
    std::set<pid_t> known;
    // Children that exist before the fork, such as earlier daemons, must not be mistaken for the
    // new one.
    for (const ProcStat &c : ChildrenOfMine()) known.insert(c.pid);
    std::string libs = LibPath();
    std::string out = home_->path("run/" + program + ".out"), err = home_->path("run/" + program + ".err");
    fflush(nullptr);
    pid_t starter = fork();
    if (starter == 0) ExecIn(libs, out, err, program, args);
    int status = WaitPid(starter, 30000);
    if (starter_status != nullptr) *starter_status = status;
    if (status != 0) return -1;

    // daemon_init forks twice: the middle process leads a new session and ends at once; the daemon
    // is its child, which the subreaper (this process) takes over.
    pid_t daemon = -1;
    auto deadline = Clock::now() + std::chrono::seconds(15);
    while (daemon < 0 && Clock::now() < deadline) {
        for (const ProcStat &c : ChildrenOfMine()) {
            if (known.count(c.pid) != 0) continue;
            // Say the middle process is 501 and leads session 501: it is skipped, and reaped once
            // it is a zombie. Its child 502, also in session 501, becomes our child when 501 ends
            // and is taken as the daemon.
            if (c.session == c.pid) {
                if (c.state == 'Z') {
                    waitpid(c.pid, nullptr, 0);
                    known.insert(c.pid);
                }
                continue;
            }
            daemon = c.pid;
            break;
        }
        if (daemon < 0) Pause();
    }
    if (daemon < 0) return -1;
    started_.push_back(daemon);
    if (!started_text.empty()) {
        deadline = Clock::now() + std::chrono::seconds(15);
        // Ends on the text, on the daemon's death or after 15 s, and the pid is returned in all
        // three cases, so a returned pid alone does not prove that the daemon is ready.
        while (Clock::now() < deadline && !Ended(daemon) &&
               Debug(debug_file).find(started_text) == std::string::npos)
            Pause();
    }
    return daemon;
}

pid_t AppNode::StartFlow(const std::vector<std::string> &extra) {
    std::vector<std::string> args{"-q", std::to_string(kFlow)};
    args.insert(args.end(), extra.begin(), extra.end());
    return Start("FlowEngine", args, "bu991.debug", "事务处理模块启动成功");
}

pid_t AppNode::StartRoute(const std::vector<std::string> &extra) {
    std::vector<std::string> args{"-m", std::to_string(kRoute)};
    args.insert(args.end(), extra.begin(), extra.end());
    return Start("RouteEngine", args, "switch990.debug", "启动成功");
}

int AppNode::Wait(pid_t pid, int timeout_ms) {
    int code = WaitPid(pid, timeout_ms);
    // Once reaped, the pid must leave started_, or the destructor would signal a number the kernel
    // may have reused.
    if (code != -1) std::erase(started_, pid);
    return code;
}

int AppNode::Stop(pid_t pid, short mailbox, int timeout_ms) {
    return Stop(std::vector<pid_t>{pid}, mailbox, timeout_ms)[0];
}

std::vector<int> AppNode::Stop(const std::vector<pid_t> &pids, short mailbox, int timeout_ms) {
    // All commands go out before the first wait: any of the processes may read any command, so
    // waiting for one pid after a single command could time out while another process had taken
    // it.
    for (size_t i = 0; i < pids.size(); ++i) Command(mailbox, CMD_EXIT);
    std::vector<int> codes;
    for (pid_t pid : pids) {
        // The timeout applies to each pid in turn, so three stuck processes can take three times
        // timeout_ms.
        int code = Wait(pid, timeout_ms);
        if (code == -1) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            std::erase(started_, pid);
        }
        codes.push_back(code);
    }
    return codes;
}

// The pid stays in started_; Wait is still needed to collect the exit code.
void AppNode::Kill(pid_t pid, int sig) const { kill(pid, sig); }

int AppNode::Write(const Message &m, short mailbox, short pri, short cls, int type) const {
    // The length comes from the head, not from m.len, so m.len need not be kept up to date by the
    // caller.
    int len = iMSGHEADLEN + m.head().iBodylen;
    return ZEVMBwrite(m.buf.data(), len, mailbox, pri, cls, type);
}

int AppNode::Command(short mailbox, long code) const {
    // The buffer starts zeroed, so the body length is 0 and only the head is sent.
    Message m;
    m.head().iMsgClass = MSGCLASS_COMMAND;
    m.head().lCode = code;
    return Write(m, mailbox);
}

Message AppNode::Read(short mailbox, int wait_seconds) const {
    Message m;
    if (ZEVMBattach(mailbox) != 0) return m;
    // Goes in as the room available and comes back as the length of the message read.
    m.len = iMAXMSGLEN;
    m.rc = ZEVMBreadnw(m.buf.data(), &m.len, &m.src, &m.pri, &m.cls, &m.type, wait_seconds);
    // A message that ZevMsgAccept refuses is reported as a failed read, so rc 0 means both read
    // and accepted.
    if (m.rc == 0 && ZevMsgAccept(m.buf.data(), m.len) != 0) m.rc = -1;
    ZEVMBdetach();
    return m;
}

std::vector<Message> AppNode::Drain(short mailbox) const {
    std::vector<Message> all;
    for (;;) {
        Message m = Read(mailbox, 0);
        if (m.rc != 0) return all;
        all.push_back(std::move(m));
    }
}

std::string AppNode::Debug(const std::string &name) const { return zevtest::ReadFile(home_->debug(name)); }

bool AppNode::WaitLog(const std::string &name, const std::string &text, int timeout_ms) const {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    // Text logged earlier satisfies this at once; to wait for a new occurrence, compare CountLog
    // values as Sync does.
    while (Debug(name).find(text) == std::string::npos) {
        if (Clock::now() >= deadline) return false;
        Pause();
    }
    return true;
}

int AppNode::CountLog(const std::string &name, const std::string &text) const {
    std::string log = Debug(name);
    int n = 0;
    // The search moves on by one character, so overlapping matches count: "aa" occurs twice in
    // "aaa".
    for (size_t p = log.find(text); p != std::string::npos; p = log.find(text, p + 1)) ++n;
    return n;
}

bool AppNode::Sync(short mailbox, const std::string &debug_file, const std::string &alive_text, int timeout_ms) const {
    // Counted before the command is sent; a quick engine could otherwise log its line first, and
    // the loop would wait for a change that had already happened.
    int before = CountLog(debug_file, alive_text);
    if (Command(mailbox, CMD_ALIVE) != 0) return false;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (CountLog(debug_file, alive_text) == before) {
        if (Clock::now() >= deadline) return false;
        Pause();
    }
    return true;
}

const ZEVTrnLog &AppNode::Slot(int index) {
    if (!attached_) {
        if (Get_Zev() != 0) throw std::runtime_error("Get_Zev failed");
        attached_ = true;
    }
    // The index is not range-checked. The reference points into live shared memory: its contents
    // change as the engines work, and it ends with the node.
    return reinterpret_cast<const ZEVTrnLog *>(ptrTrnStart)[index];
}

zevdb::Connection &AppNode::Business() {
    if (!business_) {
        business_ = std::make_unique<zevdb::Connection>();
        if (business_->Open("busidb") != 0)
            throw std::runtime_error(std::string("business database: ") + business_->LastError());
    }
    return *business_;
}

// References obtained from Business() dangle after this; the next call opens a new connection.
void AppNode::CloseBusiness() { business_.reset(); }

void AppNode::AddAccount(const std::string &acct, const std::string &name) {
    zevdb::Connection &db = Business();
    zevdb::Stmt st;
    int rc = db.Prepare(st, kAddAccount);
    // Each step runs only if the one before succeeded, so LastError still describes the first
    // failure. The commit makes the row visible to the engines' own connections.
    if (rc == 0) rc = st.Bind(1, acct);
    if (rc == 0) rc = st.Bind(2, name);
    if (rc == 0) rc = st.Exec();
    if (rc == 0) rc = db.Commit();
    if (rc != 0) throw std::runtime_error(std::string("AddAccount: ") + db.LastError());
}

int AppNode::JournalRows(int trnid, const char *status) {
    zevdb::Connection &db = Business();
    zevdb::Stmt st;
    // The second placeholder exists only in the statement with a status, so it is bound only when
    // status is given.
    int rc = status != nullptr ? db.Prepare(st, kRowsOfStatus) : db.Prepare(st, kRowsOf);
    if (rc == 0) rc = st.Bind(1, trnid);
    if (rc == 0 && status != nullptr) rc = st.Bind(2, status);
    int n = -1;
    if (rc == 0) rc = st.Fetch();
    if (rc == 0) rc = st.Get(1, n);
    if (rc != 0) throw std::runtime_error(std::string("JournalRows: ") + db.LastError());
    return n;
}

}  // namespace zevnode
