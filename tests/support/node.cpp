/*
 * Builds a private environment for multi-process tests, runs programs in it and takes it down
 * again. Build goes from variables and folders to the mailbox area, the segment and the databases,
 * because programs run in the later steps inherit what the earlier ones set. Start and Launch put
 * pids into started_, Wait, Stop and End take them out, and Teardown ends whatever is still there.
 * Exit codes can be read from daemons only because Build makes this process a subreaper before
 * anything is started.
 */
#include "node.h"

#include "credential.h"
#include "dbaccess.h"
#include "globle_zev30.h"
#include "kol.h"
#include "pgserver.h"
#include "wyn.h"
#include "zevsys.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zevtest {

namespace {

constexpr int kStartMs = 30000;  // a starter's exit, a pid file, a start line: bounds under load

// The pid in a pid file, or -1 while there is none.
pid_t ReadPid(const std::string &file) {
    std::string text = ReadFile(file);
    char *end = nullptr;
    long pid = strtol(text.c_str(), &end, 10);
    // The newline must be there, so a file caught half written, such as "123" without its line
    // end, counts as no pid yet and the caller's polling goes on.
    if (end == text.c_str() || *end != '\n' || pid <= 0) return -1;
    return static_cast<pid_t>(pid);
}

}  // namespace

Node::Node(const NodeOptions &options)
    : home_(std::make_unique<TempHome>()),
      sanitizer_(std::make_unique<SanitizerLog>(home_->path("sanitizer"))),
      segment_(options.segment) {
    // A constructor that throws gets no destructor call, so whatever Build had made by then is
    // taken down here before the exception goes on.
    try {
        Build(options);
    } catch (...) {
        Teardown();
        throw;
    }
}

void Node::Build(const NodeOptions &options) {
    // Daemons that fork away from their starter become children of the test process.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    if (!options.debug_file.empty()) {
        snprintf(sgDebugFile, sizeof sgDebugFile, "%s", options.debug_file.c_str());
        snprintf(sgDebugFile_src, sizeof sgDebugFile_src, "%s", options.debug_file.c_str());
    } else if (sgDebugFile[0] == '\0') {
        snprintf(sgDebugFile, sizeof sgDebugFile, "node.debug");
    }
    for (const auto &[name, value] : options.env) env_.push_back(std::make_unique<EnvVar>(name, value));
    std::filesystem::create_directories(home_->path("lib"));
    if (options.data_on_tmpfs) {
        // mkdtemp writes the folder's real name over the X's, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/dev/shm/zevnode.XXXXXX";
        if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("no tmpfs folder under /dev/shm");
        // Noted before the next calls, which can throw, so that Teardown finds the folder and
        // removes it.
        tmpfs_dir_ = tmpl;
        // A symlink cannot be made over an existing entry, so the home's own data folder goes
        // first; programs keep using the same path while the bytes lie in shared memory.
        std::filesystem::remove_all(home_->path("data"));
        std::filesystem::create_directory_symlink(tmpfs_dir_, home_->path("data"));
    }
    if (!options.mailboxes.empty()) {
        area_ = std::make_unique<MailArea>(*home_, options.mailboxes, options.limits);
    } else {
        env_.push_back(std::make_unique<EnvVar>("WYN_DIR", home_->dir()));
        env_.push_back(std::make_unique<EnvVar>("WYN_GROUP_ID", std::nullopt));
    }
    // Here a child process makes the segment, and this process stays unattached until Slot is
    // first called. With InProcess the attachment exists from the start.
    if (segment_ == Segment::ShareAdmin) {
        Run r = Exec("ShareAdmin", {"-i"});
        if (r.status != 0) throw std::runtime_error("ShareAdmin -i failed: " + r.err);
    } else if (segment_ == Segment::InProcess) {
        if (Init_Zev() != 0) throw std::runtime_error("Init_Zev failed");
        attached_ = true;
    }
    CreateDatabases(options.databases, options.on_server);
}

void Node::CreateDatabases(Databases which, bool on_server) {
    env_.push_back(std::make_unique<EnvVar>("ZEV_DBKEY_FILE", std::nullopt));
    if (which == Databases::None) {
        env_.push_back(std::make_unique<EnvVar>("BASESERV", std::nullopt));
        env_.push_back(std::make_unique<EnvVar>("BASESERVBUSI", std::nullopt));
        return;
    }
    std::string key = RandomHex(32);
    WriteFile(home_->path("etc/dbkey"), key + "\n", 0600);
    if (on_server && Pg() == nullptr) throw std::runtime_error("no PostgreSQL server: the program runs no PgEnvironment");
    std::string user = on_server ? Pg()->user() : "zevnode", password = on_server ? Pg()->password() : RandomHex(12);
    std::string ini;
    // CONFIG comes first, so leaving the loop after one turn gives Platform just that section;
    // Both gets the two sections with the same login, enciphered under the same key.
    for (const char *section : {"CONFIG", "CONFIG_BUSI"}) {
        ini += std::string("[") + section + "]\nusername = " + Encipher(key, user) +
               "\npassword = " + Encipher(key, password) + "\n";
        if (which == Databases::Platform) break;
    }
    WriteFile(home_->path("etc/dbconfig.ini"), ini, 0600);
    // The names have to be in the environment before DbCreate runs, since the child takes its copy
    // when it is started.
    env_.push_back(std::make_unique<EnvVar>("BASESERV", on_server ? PgDatabase("zevdb") : "zevdb"));
    env_.push_back(std::make_unique<EnvVar>(
        "BASESERVBUSI", which == Databases::Both ? std::optional<std::string>(on_server ? PgDatabase("busidb") : "busidb")
                                                 : std::nullopt));
    Run r = Exec("DbCreate", {});
    if (r.status != 0) throw std::runtime_error("DbCreate failed: " + r.out + r.err);
}

Node::~Node() { Teardown(); }

// The order matters: programs end before the segment and the area they use, ShareAdmin -d runs
// while the variables and the home still stand, and the home goes after everything that reads
// files in it. The node may be half built when this runs from the constructor, hence the tests for
// null and for empty names.
void Node::Teardown() noexcept {
    for (pid_t pid : started_) EndTree(pid);
    if (segment_ == Segment::InProcess) {
        Del_Zev();
    } else if (attached_) {
        // Slot attached this process to a segment it did not make, so the mappings are only
        // detached here; removing a ShareAdmin segment is left to the program below.
        shmdt(ptrFile);
        shmdt(pgTableSwap);
    }
    // These globals outlive the node. Left as they were, they would point into memory that is no
    // longer mapped when the next node in this process is built.
    if (attached_) {
        ptrFile = ptrTrnStart = ptrPackStart = nullptr;
        pgShare = nullptr;
        pgTableSwap = nullptr;
    }
    started_.clear();
    attached_ = false;
    if (segment_ == Segment::ShareAdmin) Exec("ShareAdmin", {"-d"});
    segment_ = Segment::None;
    area_.reset();
    // The key file identifies the IPC objects and lies in the home, so this has to come before the
    // home is removed.
    if (home_) RemoveIpc(home_->path("etc/ipckey/trnlog"));
    if (sanitizer_) {
        // Read after the last program has run and before the home, which holds the reports, is
        // gone.
        std::string reports = sanitizer_->Reports();
        if (!reports.empty()) fprintf(stderr, "sanitizer reports of the node's programs:\n%s", reports.c_str());
        sanitizer_.reset();
    }
    while (!env_.empty()) env_.pop_back();  // in the reverse order of setting
    home_.reset();
    if (!tmpfs_dir_.empty()) {
        std::error_code ec;
        // The overload with an error code does not throw for file system errors; an exception
        // leaving this noexcept function would end the test process.
        std::filesystem::remove_all(tmpfs_dir_, ec);
    }
}

std::string Node::LibPath() const { return home_->path("lib") + ":" + BuildDir() + "/lib"; }

void Node::InstallLib(const std::string &from, const std::string &as) const {
    std::string src = from.find('/') != std::string::npos ? from : BuildDir() + "/lib/" + from;
    std::string dst = home_->path("lib/" + as);
    // The copy is made beside the target because a rename replaces a file in one step only within
    // one file system. A process that has the old library mapped keeps the old file's contents.
    std::filesystem::copy_file(src, dst + ".new", std::filesystem::copy_options::overwrite_existing);
    std::filesystem::rename(dst + ".new", dst);
}

Run Node::Exec(const std::string &program, const std::vector<std::string> &args, const std::string &input) const {
    // Set in this process just for the length of the call, so that the program inherits it.
    EnvVar libs("LD_LIBRARY_PATH", LibPath());
    return RunProgram(Bin(program), args, input);
}

pid_t Node::Fork(const std::string &program, const std::vector<std::string> &args, const std::string &out,
                 const std::string &err, const std::string &input) const {
    std::string libs = LibPath(), path = Bin(program);
    fflush(nullptr);
    pid_t pid = fork();
    // The parent leaves here, and so does a failed fork with -1; everything below runs in the
    // child.
    if (pid != 0) return pid;
    int i = open(input.c_str(), O_RDONLY);
    // Appending keeps the output of earlier runs, as Start and Launch use one file per program
    // name, not one per process.
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (i >= 0) dup2(i, STDIN_FILENO);
    if (o >= 0) dup2(o, STDOUT_FILENO);
    if (e >= 0) dup2(e, STDERR_FILENO);
    setenv("LD_LIBRARY_PATH", libs.c_str(), 1);
    std::vector<char *> argv{const_cast<char *>(path.c_str())};
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    // Reached only when execv failed. 127 is the shell's code for a command not found, and _exit
    // skips the exit handlers and stdio buffers copied from the test process.
    _exit(127);
}

std::string Node::PidFile(const std::string &debug_file) const {
    std::string stem = debug_file;
    const std::string suffix = ".debug";
    // "bu991.debug" gives run/bu991.pid. A name without the suffix, or one that is nothing but the
    // suffix, is kept whole.
    if (stem.size() > suffix.size() && stem.ends_with(suffix)) stem.resize(stem.size() - suffix.size());
    return home_->path("run/" + stem + ".pid");
}

pid_t Node::Start(const std::string &program, const std::vector<std::string> &args, const std::string &debug_file,
                  const std::string &started_text, int *starter_status) {
    std::string pidfile = PidFile(debug_file);
    unlink(pidfile.c_str());
    pid_t starter = Fork(program, args, home_->path("run/" + program + ".out"), home_->path("run/" + program + ".err"),
                         "/dev/null");
    int status = WaitChild(starter, kStartMs);
    if (starter_status != nullptr) *starter_status = status;
    if (status != 0) return -1;

    pid_t daemon = -1;
    // Each failed try leaves -1 in daemon, so after the wait its value alone tells whether a pid
    // came.
    WaitFor([&] { return (daemon = ReadPid(pidfile)) > 0; }, kStartMs);
    if (daemon <= 0) return -1;
    // Held before the wait for the start text, so that Teardown ends the daemon whatever that wait
    // brings.
    started_.push_back(daemon);
    // daemon_init forks twice; the starter reaped the middle process and ended once the daemon was
    // ready, which came to this subreaper then.

    if (!started_text.empty())
        WaitFor([&] { return ChildEnded(daemon) || Logged(debug_file, started_text); }, kStartMs);
    // The pid is answered even when the text never came or the daemon has ended meanwhile; Wait
    // then tells the caller which.
    return daemon;
}

std::vector<pid_t> Node::StartLeaving(const std::string &program, const std::vector<std::string> &args,
                                      int *starter_status) const {
    // Only children that are new since this point count: with 100 before and 100, 205, 206 after,
    // 205 and 206 are the ones looked at. Children of other programs are left alone.
    const std::vector<pid_t> before = Children(getpid());
    Run r = Exec(program, args);
    if (starter_status != nullptr) *starter_status = r.status;
    // The starter ends once the program's start is reported, after the program's own processes ended
    // (it reaps them): what they left running has come to this process by then. One that ended
    // already is reaped here.
    std::vector<pid_t> running;
    for (pid_t p : Children(getpid())) {
        if (std::find(before.begin(), before.end(), p) != before.end()) continue;
        if (ChildEnded(p)) waitpid(p, nullptr, WNOHANG);
        else running.push_back(p);
    }
    if (r.status != 0) {
        for (pid_t p : running) EndTree(p);
        return {};
    }
    return running;
}

pid_t Node::Launch(const std::string &program, const std::vector<std::string> &args) {
    pid_t pid = Fork(program, args, home_->path("run/" + program + ".out"), home_->path("run/" + program + ".err"),
                     "/dev/null");
    if (pid > 0) started_.push_back(pid);
    return pid;
}

int Node::Wait(pid_t pid, int timeout_ms) {
    int code = WaitChildFor(pid, timeout_ms);
    // After a timeout the pid stays in started_, so the program is still ended with the node.
    if (code != -1) std::erase(started_, pid);
    return code;
}

int Node::Stop(pid_t pid, short mailbox, int timeout_ms) { return Stop(std::vector<pid_t>{pid}, mailbox, timeout_ms)[0]; }

std::vector<int> Node::Stop(const std::vector<pid_t> &pids, short mailbox, int timeout_ms) {
    // All commands go out before the first wait. Any of the processes may take any command, so
    // sending one and waiting for a given pid could time out while another process had ended in
    // its place.
    for (size_t i = 0; i < pids.size(); ++i) Command(mailbox, CMD_EXIT);
    std::vector<int> codes;
    for (pid_t pid : pids) {
        int code = Wait(pid, timeout_ms);
        if (code == -1) {
            kill(pid, SIGKILL);
            // Blocks until the killed process is reaped; the code answered for it stays -1.
            waitpid(pid, nullptr, 0);
            std::erase(started_, pid);
        }
        codes.push_back(code);
    }
    return codes;
}

void Node::Kill(pid_t pid, int sig) const { kill(pid, sig); }

std::vector<pid_t> Node::End(pid_t pid) {
    std::vector<pid_t> below = EndTree(pid);
    std::erase(started_, pid);
    return below;
}

bool Node::WaitLog(const std::string &name, const std::string &text, int timeout_ms) const {
    return WaitFor([&] { return Logged(name, text); }, timeout_ms);
}

bool Node::Sync(short mailbox, const std::string &debug_file, const std::string &alive_text, int timeout_ms) const {
    // Counted before the command is sent, so lines of earlier alive tests do not satisfy the wait:
    // with 2 there already, it ends at the third.
    int before = CountLog(debug_file, alive_text);
    if (Command(mailbox, CMD_ALIVE) != 0) return false;
    return WaitFor([&] { return CountLog(debug_file, alive_text) > before; }, timeout_ms);
}

const ZEVTrnLog &Node::Slot(int index) {
    if (!attached_) {
        if (Get_Zev() != 0) throw std::runtime_error("Get_Zev failed");
        attached_ = true;
    }
    // The reference points into shared memory: it shows what other processes write later and is
    // valid only until the node ends. The index is not checked, so the caller must keep it within
    // the table.
    return reinterpret_cast<const ZEVTrnLog *>(ptrTrnStart)[index];
}

}  // namespace zevtest
