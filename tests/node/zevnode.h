// A whole application node for multi-process tests (and the engines benchmark): a private home with
// its mailbox area, platform segment and databases, the node's programs started and stopped by pid,
// and the mailboxes and files a test looks at.
//
//   zevnode::AppNode node;                                   // home, mailboxes, ShareAdmin -i, DbCreate
//   node.AddAccount("ACC001");                               // a row of the sample business
//   pid_t flow = node.StartFlow();                           // FlowEngine -q 991, waits for its start line
//   pid_t route = node.StartRoute();                         // RouteEngine -m 990
//   node.Write(zevnode::NewRequest(1, "BUSI01", {{"AMT", "5.00"}, {"sAccNo", "ACC001"}}), zevnode::kRoute);
//   zevnode::Message answer = node.Read(zevnode::kChannel, 10);
//   EXPECT_EQ(node.Stop(route, zevnode::kRoute), 0);       // command 410003, then its exit code
//
// The home: ZEV_DIR, HOME and ZEV_DEBUG_PATH (<home>/debug) of zevtest::TempHome, WYN_DIR = the
// home, the mailbox area of the given mailboxes, the platform segment made by ShareAdmin -i, a test
// key ($ZEV_DIR/etc/dbkey, random, 0600), credentials enciphered under it in $HOME/etc/dbconfig.ini,
// and the databases BASESERV=zevdb and BASESERVBUSI=busidb made by DbCreate. All of it is removed when
// the node ends: every program it started is killed by pid, ShareAdmin -d, the area removed.
//
// Programs are started from the build's bin folder with LD_LIBRARY_PATH = <home>/lib:<build>/lib, so
// they find the plug-ins through the loader's search path (a plug-in put into <home>/lib with
// InstallLib comes first). The daemons fork away from their starter; the node makes the test process
// a child subreaper (prctl PR_SET_CHILD_SUBREAPER), so each daemon becomes its child: Start finds its
// pid in the process table (the child of ours that is not a session leader) and Wait reads its exit
// code with waitpid.
//
// The sanitizer reports of every program the node starts (a daemon's standard error is /dev/null) are
// kept in <home>/sanitizer (zevtest::SanitizerLog): SanitizerReports answers them, and the node writes
// any that are left to standard error when it ends.
//
// The build folder: ZEV_BUILD_DIR, or the folder above the running program's bin folder.
#pragma once

#include "zev30.h"
#include "zevtest.h"

#include <memory>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace zevdb {
class Connection;
}

namespace zevnode {

// The sample queues: route queue 990 (libroute990), business mailbox 991 (libflow991), channel 992,
// link 993; business number "990001".
constexpr short kRoute = 990, kFlow = 991, kChannel = 992, kLink = 993;

struct Mailbox {
    short id;
    std::string name;
    int limit = 20000;  // messages
};
// Mailbox 11 and the sample queues.
std::vector<Mailbox> SampleMailboxes();

struct Options {
    std::vector<Mailbox> mailboxes = SampleMailboxes();
    bool segment = true;       // run ShareAdmin -i
    bool databases = true;     // key, credentials and DbCreate
    bool data_on_tmpfs = false;  // $ZEV_DIR/data on /dev/shm: commits cost no disk flush
    int store_kb = 16384;      // the mailbox area's message store
};

using Fields = std::vector<std::pair<std::string, std::string>>;

// A message buffer (32768 bytes) as read from or written to a mailbox.
struct Message {
    int rc = -1;   // result of the read (0: a message is here)
    int len = 0;   // its length
    short src = 0, pri = 0, cls = 0;
    int type = 0;
    std::vector<char> buf = std::vector<char>(iMSGBUFSIZE, '\0');
    MSGHEAD &head() { return *reinterpret_cast<MSGHEAD *>(buf.data()); }
    const MSGHEAD &head() const { return *reinterpret_cast<const MSGHEAD *>(buf.data()); }
    std::string field(const char *name) const;   // "" when missing
    bool has(const char *name) const;
    void set(const char *name, const std::string &value);
};

// A new request of the sample business as a channel process hands it to route queue 990: class 11,
// Proc_step 1, cBusiFlag '5', reversal mode 1, time-out 30 s, begun now, channel 992, with fields.
Message NewRequest(int trnid, const std::string &trncode, const Fields &fields = {});

struct Run {
    int status = -1;  // exit code, 128 + signal, -1 when it did not end in time
    std::string out, err;
};

class AppNode {
public:
    explicit AppNode(const Options &options = Options());
    ~AppNode();
    AppNode(const AppNode &) = delete;
    AppNode &operator=(const AppNode &) = delete;

    const zevtest::TempHome &home() const { return *home_; }
    // What the programs started so far reported to their sanitizers, "" when nothing.
    std::string SanitizerReports() const { return sanitizer_->Reports(); }
    static std::string BuildDir();
    static std::string Bin(const std::string &program) { return BuildDir() + "/bin/" + program; }

    // Copies a file (a built plug-in: BuildDir()/lib/<from>, or any path with a '/') to <home>/lib/<as>,
    // replacing what is there in one rename.
    void InstallLib(const std::string &from, const std::string &as) const;

    // ---- programs ----
    // Runs a program that does not become a daemon and waits for it (30 s at most).
    Run Exec(const std::string &program, const std::vector<std::string> &args) const;
    // Starts a daemon program and answers its pid once it has forked away (-1: none appeared; the
    // exit code of a starter that failed before it forked is in *starter_status). With started_text,
    // waits until that text is in the debug file debug_file or the daemon has ended.
    pid_t Start(const std::string &program, const std::vector<std::string> &args,
                const std::string &debug_file = "", const std::string &started_text = "",
                int *starter_status = nullptr);
    pid_t StartFlow(const std::vector<std::string> &extra = {});   // FlowEngine -q 991
    pid_t StartRoute(const std::vector<std::string> &extra = {});  // RouteEngine -m 990
    // The exit code of a started daemon (128 + signal), or -1 when it still runs after timeout_ms.
    int Wait(pid_t pid, int timeout_ms = 15000);
    // Sends command 410003 to mailbox and answers the exit code (-1 and killed when it did not end).
    int Stop(pid_t pid, short mailbox, int timeout_ms = 15000);
    // The same for several processes that read one mailbox: one command each (whichever reads it
    // ends), then the exit code of each, in order.
    std::vector<int> Stop(const std::vector<pid_t> &pids, short mailbox, int timeout_ms = 15000);
    void Kill(pid_t pid, int sig) const;

    // ---- mailboxes ----
    int Write(const Message &m, short mailbox, short pri = 0, short cls = 0, int type = 0) const;
    int Command(short mailbox, long code) const;  // a class-50 head with lCode code
    Message Read(short mailbox, int wait_seconds) const;
    std::vector<Message> Drain(short mailbox) const;  // everything waiting, taken out

    // ---- files ----
    std::string Debug(const std::string &name) const;  // the debug file's text
    bool WaitLog(const std::string &name, const std::string &text, int timeout_ms = 15000) const;
    // Times text occurs in the debug file.
    int CountLog(const std::string &name, const std::string &text) const;
    // Sends the alive test (410001) to the engine reading mailbox and waits until its log line
    // alive_text appears once more in debug_file: everything written to the mailbox before has then
    // been handled. False when it did not appear within timeout_ms.
    bool Sync(short mailbox, const std::string &debug_file, const std::string &alive_text,
              int timeout_ms = 15000) const;

    // ---- platform segment (attached on first use) ----
    const ZEVTrnLog &Slot(int index);

    // ---- business database (opened on first use) ----
    zevdb::Connection &Business();
    void CloseBusiness();  // before forking a child that opens the database itself
    void AddAccount(const std::string &acct, const std::string &name = "sample account");
    // SELECT COUNT(*) FROM SAMPLE_JOURNAL WHERE TRN_ID = trnid [AND STATUS = status]
    int JournalRows(int trnid, const char *status = nullptr);

private:
    void CreateArea(const Options &options);
    void CreateDatabases();
    std::string LibPath() const;

    std::unique_ptr<zevtest::TempHome> home_;
    std::unique_ptr<zevtest::SanitizerLog> sanitizer_;
    std::vector<std::pair<std::string, std::string>> saved_env_;
    std::string tmpfs_dir_;
    bool area_ = false, segment_ = false, attached_ = false;
    std::vector<pid_t> started_;
    std::unique_ptr<zevdb::Connection> business_;
};

}  // namespace zevnode
