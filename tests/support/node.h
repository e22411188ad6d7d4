// A whole node for multi-process tests, apart from any business: a private home, its mailbox area,
// the platform segment, the databases, the node's programs started and ended by pid, the mailboxes and
// the debug files a test looks at. The sample business is a layer on top (zevnode.h).
//
//   zevtest::Node node({.segment = zevtest::Segment::ShareAdmin, .databases = zevtest::Databases::Both});
//   pid_t p = node.Start("FlowEngine", {"-q", "991"}, "bu991.debug", "事务处理模块启动成功");
//   node.Write(m, zevtest::kFlow);
//   zevtest::Message got = node.Read(zevtest::kRoute, 15);
//   EXPECT_EQ(node.Stop(p, zevtest::kFlow), 0);              // command 410003, then its exit code
//
// The home (zevtest::TempHome): ZEV_DIR, HOME and ZEV_DEBUG_PATH (<home>/debug), WYN_DIR = the home
// (WYN_GROUP_ID unset), the mailbox area of options.mailboxes (none when empty), the platform segment
// (made by ShareAdmin -i, or by Init_Zev in this process), and with databases a test key
// ($ZEV_DIR/etc/dbkey, random, 0600; ZEV_DBKEY_FILE unset), credentials enciphered under it in
// $HOME/etc/dbconfig.ini and the databases BASESERV=zevdb (and BASESERVBUSI=busidb) made by DbCreate.
// options.env sets (or unsets) more variables for the node's life. All of it is removed when the node
// ends: every program it started is ended with every process below it, by pid (EndTree: stopped
// first, then killed), the segment removed (ShareAdmin -d or Del_Zev), the area removed, then every IPC
// object left under the home's platform key file (a recovery worker's step table, for one), and the
// home.
//
// Programs run from the build's bin folder with LD_LIBRARY_PATH = <home>/lib:<build>/lib, so they find
// the plug-ins through the loader's search path (a plug-in put into <home>/lib with InstallLib comes
// first). A daemon forks away from its starter and reports its pid in $ZEV_DIR/run/<debug file name
// without ".debug">.pid; Start removes a stale pid file before the start, waits for the file and uses
// its pid. The node makes the test process a child subreaper (prctl PR_SET_CHILD_SUBREAPER), so the
// daemon becomes its child: Wait reads its exit code with waitpid. The short-lived middle process of
// the daemon's double fork (the leader of the daemon's session) is reaped by Start.
#pragma once

#include "mailbox.h"
#include "message.h"
#include "queues.h"
#include "zev30.h"
#include "zevtest.h"

#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace zevtest {

enum class Segment {
    None,
    ShareAdmin,  // the program: ShareAdmin -i at the start, ShareAdmin -d at the end
    InProcess,   // Init_Zev in this process at the start (it stays attached), Del_Zev at the end
};

enum class Databases {
    None,
    Platform,  // BASESERV=zevdb ([CONFIG] credentials)
    Both,      // and BASESERVBUSI=busidb ([CONFIG_BUSI])
};

struct NodeOptions {
    std::vector<MailboxRow> mailboxes = SampleMailboxes();  // empty: no mailbox area
    AreaLimits limits = AreaLimits();
    Segment segment = Segment::None;
    Databases databases = Databases::None;
    bool data_on_tmpfs = false;  // $ZEV_DIR/data on /dev/shm: commits cost no disk flush
    // The databases on the program's private PostgreSQL server (zevtest::Pg(): the program runs
    // zevtest::PgEnvironment), databases of their own, with the server's login in dbconfig.ini.
    bool on_server = false;
    // The debug file of this process (sgDebugFile and sgDebugFile_src); "" keeps a name already set,
    // else "node.debug".
    std::string debug_file;
    // More variables for the node's life: a value, or nullopt to unset.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
};

class Node {
public:
    explicit Node(const NodeOptions &options = NodeOptions());
    ~Node();
    Node(const Node &) = delete;
    Node &operator=(const Node &) = delete;

    const TempHome &home() const { return *home_; }
    // What the programs started so far reported to their sanitizers (a daemon's standard error is
    // /dev/null: they write to <home>/sanitizer), "" when nothing. Reports still there when the node
    // ends are written to standard error.
    std::string SanitizerReports() const { return sanitizer_->Reports(); }
    static std::string Bin(const std::string &program) { return BuildDir() + "/bin/" + program; }

    // Copies a file (a built plug-in: BuildDir()/lib/<from>, or any path with a '/') to <home>/lib/<as>,
    // replacing what is there in one rename.
    void InstallLib(const std::string &from, const std::string &as) const;

    // ---- programs ----
    // Runs a program that does not become a daemon and waits for it (30 s at most); input goes to its
    // standard input.
    Run Exec(const std::string &program, const std::vector<std::string> &args, const std::string &input = "") const;
    // Starts a daemon whose debug file is debug_file and answers its pid from its pid file (-1: the
    // starter failed, its exit code in *starter_status, or no pid came within 30 s). With started_text,
    // waits until that text is in the debug file or the daemon has ended.
    pid_t Start(const std::string &program, const std::vector<std::string> &args, const std::string &debug_file,
                const std::string &started_text = "", int *starter_status = nullptr);
    // Runs a program that becomes a daemon (daemon_init: two forks), forks the processes it leaves and
    // ends, as LbFrontSrv does. Answers the processes it left running (they come to this subreaper
    // when its starter ends); the node does not hold them: they are the caller's to end. Its starter's
    // exit code in *starter_status; when that is not 0, what it left is ended and nothing answered.
    std::vector<pid_t> StartLeaving(const std::string &program, const std::vector<std::string> &args,
                                    int *starter_status = nullptr) const;
    // Starts a program that stays in the foreground (it is this process's child) and answers its pid.
    pid_t Launch(const std::string &program, const std::vector<std::string> &args);
    // The exit code of a started program (128 + signal), or -1 when it still runs after timeout_ms.
    int Wait(pid_t pid, int timeout_ms = 15000);
    // Sends command 410003 to mailbox and answers the exit code (-1 and killed when it did not end).
    int Stop(pid_t pid, short mailbox, int timeout_ms = 15000);
    // The same for several processes that read one mailbox: one command each (whichever reads it
    // ends), then the exit code of each, in order.
    std::vector<int> Stop(const std::vector<pid_t> &pids, short mailbox, int timeout_ms = 15000);
    void Kill(pid_t pid, int sig) const;
    // Ends a started program and every process below it, by pid (zevtest::EndTree); the node no
    // longer holds it. Answers the pids ended below it.
    std::vector<pid_t> End(pid_t pid);
    // The pid file of a daemon with this debug file.
    std::string PidFile(const std::string &debug_file) const;

    // ---- mailboxes ----
    int Write(const Message &m, short mailbox, short pri = 0, short cls = 0, int type = 0) const {
        return Send(m, mailbox, pri, cls, type);
    }
    int Command(short mailbox, long code) const { return zevtest::Command(mailbox, code); }
    Message Read(short mailbox, int wait_seconds) const { return Take(mailbox, wait_seconds); }
    std::vector<Message> Drain(short mailbox) const { return zevtest::Drain(mailbox); }

    // ---- debug files ----
    std::string Debug(const std::string &name) const { return ReadFile(home_->debug(name)); }
    bool Logged(const std::string &name, const std::string &text) const {
        return Debug(name).find(text) != std::string::npos;
    }
    bool WaitLog(const std::string &name, const std::string &text, int timeout_ms = 15000) const;
    // Times text occurs in the debug file.
    int CountLog(const std::string &name, const std::string &text) const { return Count(Debug(name), text); }
    // Sends the alive test (410001) to the program reading mailbox and waits until its log line
    // alive_text appears once more in debug_file: everything written to the mailbox before has then
    // been handled. False when it did not appear within timeout_ms.
    bool Sync(short mailbox, const std::string &debug_file, const std::string &alive_text,
              int timeout_ms = 15000) const;

    // ---- the platform segment (attached on first use) ----
    const ZEVTrnLog &Slot(int index);

private:
    void Build(const NodeOptions &options);
    void Teardown() noexcept;
    void CreateDatabases(Databases which, bool on_server);
    std::string LibPath() const;
    pid_t Fork(const std::string &program, const std::vector<std::string> &args, const std::string &out,
               const std::string &err, const std::string &input) const;

    std::unique_ptr<TempHome> home_;
    std::unique_ptr<SanitizerLog> sanitizer_;
    std::vector<std::unique_ptr<EnvVar>> env_;
    std::unique_ptr<MailArea> area_;
    Segment segment_ = Segment::None;
    std::string tmpfs_dir_;
    bool attached_ = false;
    std::vector<pid_t> started_;
};

}  // namespace zevtest
