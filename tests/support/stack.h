// The one-machine stack: a front node, one or two application nodes and an outbound node, each in a
// home of its own under one temporary folder, linked over loopback TCP, with the core-banking host's
// and the card network's stand-ins (hostsim). The scenario tests, scripts/run.sh and scripts/load.sh
// (through stacktool) start it from here.
//
//   zevtest::Stack stack({.scenario = ScenarioDir(), .level = 2});   // everything up, or it throws
//   ... devicepeer -p stack.ports().device ...
//   stack.Value("app", "busidb", "SELECT BALANCE FROM CASH_ACCOUNT WHERE UNIT_ID = ?", {"TCR00001"});
//   stack.Stop();                                                   // or at its end
//
// The homes, under <root> (a folder of $TMPDIR, default /tmp, named zevstack.XXXXXX):
//   front  LbIngress (front node 1) and LbFrontSrv on the device port (channel 205)
//   app    RecoveryWorker -p 2, RouteEngine 806 and 810, FlowEngine 101, 102, 105, 106, 107, 108, 111,
//          114, the channel stand-ins of channel 205 (chnlpeer: mailboxes 204 and 205, link relays 406
//          and 407), SecuQueue 841 and ApLink; the security module's master key (etc/hsm-master.key)
//   app2   with two application nodes: node 2, the same programs but route queue 810's
//   out    ExtIngress (outbound node 1), OutLinkClient 406 (the core host) and 407 (the card network)
//   host   the stand-ins: hostsim of host406.rules (record host406.log) and card407.rules (card407.log)
// Each home has its key files (etc/ipckey), mailbox area, databases with the rows of the scenario
// folder (stack.sql, cardnet.sql, business.sql, appnode2.sql; options.rows over them), debug files
// (debug/) and the output of its programs (stdout.log). Each node link's secret is made here, one per
// pair of nodes, and put into both homes (etc/linkkey, 0600). With options.pg the application nodes'
// databases are on a private PostgreSQL server ("zevdb@zevstack", "busidb@zevstack", shared by the
// nodes); the front and outbound nodes keep their SQLite files.
//
// Every program runs with its home's environment (ZEV_DIR = the home) in a session of its own; this
// process is their child subreaper, so daemons that fork away from their starters stay below it. A
// program of the stack is found by its environment (ZEV_DIR inside <root>), never by its name.
//
// Ending: Stop (and the destructor) sends SIGTERM to every program, node by node, kills what is left
// after 5 s, stops the server and removes every IPC object keyed by the homes' key files and the
// folders. A guard process (stackguard.h), outside this process's tree, does the same when this
// process ends in any other way, SIGKILL included: a test killed by its time limit leaves nothing.
//
// With ZEV_STACK_LEDGER naming a file, a started stack appends what it made there (its root, guard,
// server folder and postmaster, IPC keys), for a test that checks that all of it went.
#pragma once

#include "pgserver.h"
#include "zevtest.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace zevtest {

class StackGuard;
class StackDb;

struct StackOptions {
    std::string bin;          // the programs ("" = the build's bin folder)
    std::string lib;          // the plug-ins and libraries ("" = the build's lib folder)
    std::string scenario;     // the scenario's rows and rules (tests/scenario)
    int level = 1;            // the programs' debug level
    bool pg = false;          // the application nodes' databases on a private PostgreSQL server
    int app_nodes = 1;        // 1, or 2 with pg
    bool durable = false;     // the server flushes every commit (load runs)
    std::string rows;         // a file of statements run on every node's platform database after the
                              // scenario's (the load runs' device port)
    int max_app = 64;         // processes that may attach a node's mailboxes at once
    int trnovtm = 20;         // seconds the front node waits for an answer (TRNOVTM)
    int rev_time = 5;         // the recovery worker's scan interval (ZEV_REV_TIME)
    bool keep = false;        // keep the homes after Stop (the processes and IPC objects still go)
    // Called about every 100 ms while the start waits (the server, a program of the set-up, the
    // programs to come up), with what it waits for: a ticker that tells a person watching the start
    // what it is at (stacktool's scenario::Teller). It must not throw.
    std::function<void(const std::string &what)> waiting;
};

// The ports of a stack, all on 127.0.0.1.
struct StackPorts {
    int device = 0, front_node = 0, out_node = 0, host = 0, card = 0;
    int ap_in[2] = {0, 0}, ap_out[2] = {0, 0};  // application node 1 and 2
};

// One program of the stack: where it runs, how it starts, what shows it serving.
struct StackProgram {
    std::string label;             // "FlowEngine 101", "channel 205 in", ...
    std::string node;              // its home
    std::string program;           // a program of the bin folder
    std::vector<std::string> args;
    bool daemon = false;           // it forks away from its starter, which ends
    // What shows it serving: files under the root ("app/debug/bu101.debug") that get these lines each
    // time it starts, and the port it listens on (0: none).
    std::vector<std::pair<std::string, std::string>> ready;
    int ready_port = 0;
};

// A row of the front node's table of application nodes (its shared copy): the requests it gave the
// node, those it counted back (answered, or given up at its time-out) and those pending.
struct StackApRow {
    int ap_no = 0, status = 0, sent = 0, back = 0, pending = 0;
};

// A transaction slot in use in an application node's platform segment.
struct StackSlot {
    int trnid = 0;
    std::string trncode;  // aTrncode
};

// A mailbox as wynadmin -s shows it.
struct StackMailbox {
    long depth = 0, in = 0, out = 0;
};
// The mailboxes of what wynadmin -s printed, by number.
std::map<int, StackMailbox> ParseMailboxes(const std::string &listing);

using StackRows = std::vector<std::vector<std::string>>;

class Stack {
public:
    explicit Stack(const StackOptions &options);
    ~Stack();
    Stack(const Stack &) = delete;
    Stack &operator=(const Stack &) = delete;

    // Ends every program and removes everything the stack made (the homes stay with options.keep);
    // safe to call twice.
    void Stop();
    // Whether Stop keeps the homes (options.keep), decided later: a run that failed keeps them.
    void Keep(bool keep) { o_.keep = keep; }

    const StackOptions &options() const { return o_; }
    const std::string &root() const { return root_; }
    std::string Home(const std::string &node) const { return root_ + "/" + node; }
    const StackPorts &ports() const { return ports_; }
    // The application nodes' homes in their order: "app" (node 1), "app2" (node 2).
    const std::vector<std::string> &AppHomes() const { return apps_; }
    std::string Bin(const std::string &program) const { return o_.bin + "/" + program; }
    PgServer *Pg() const { return pg_.get(); }

    // ---- programs ----
    // The environment of a node's programs ("NAME=value" each).
    std::vector<std::string> Env(const std::string &node) const;
    // Runs a program in a node's home to its end (60 s at most, scaled).
    Run Exec(const std::string &node, const std::string &program, const std::vector<std::string> &args,
             const std::string &input = "") const;
    // Starts a program in a node's home that stays in the foreground: its own session, standard output
    // and error appended to out (a path; "" = the home's stdout.log). Its pid; the caller may wait on it.
    pid_t Launch(const std::string &node, const std::string &program, const std::vector<std::string> &args,
                 const std::string &out = "") const;
    // The stack's programs, in the order they start.
    const std::vector<StackProgram> &Programs() const { return programs_; }
    const StackProgram &Program(const std::string &label) const;
    // Starts programs (all at once) and waits until each serves anew (its ready line once more than
    // before, or its port listening); throws when one does not within 30 s (scaled).
    void Start(const std::vector<const StackProgram *> &programs);
    void Start(const StackProgram &p) { Start(std::vector<const StackProgram *>{&p}); }
    // The living processes of a program: the node's processes whose command line is the program's.
    std::vector<pid_t> Pids(const StackProgram &p) const;
    // The living processes of a node (every node with ""), by their environment.
    std::vector<pid_t> Pids(const std::string &node = "") const;
    // Reaps the ended processes of the stack that came to this subreaper (those of another session).
    void Reap() const;
    // The last lines of files of the homes, each after its name: what a start that failed left.
    std::string Tails(const std::vector<std::string> &files, int lines = 20) const;

    // ---- databases (the platform database "zevdb", the business database "busidb") ----
    // An application node's database on the server is the one both nodes share.
    StackRows Query(const std::string &node, const std::string &db, const std::string &sql,
                    const std::vector<std::string> &params = {}) const;
    // The first column of the first row; "" when there is none.
    std::string Value(const std::string &node, const std::string &db, const std::string &sql,
                      const std::vector<std::string> &params = {}) const;
    // Runs a script of statements.
    void Script(const std::string &node, const std::string &db, const std::string &sql) const;
    // Holds the database's write lock, as a writer that is in the middle of its unit of work holds it,
    // until the object ends (or Release). The wait for it is the database's busy time-out.
    class WriteLock {
    public:
        virtual ~WriteLock() = default;
        virtual void Release() = 0;
    };
    std::unique_ptr<WriteLock> LockWrites(const std::string &node, const std::string &db) const;
    // With the application nodes on the server: runs lock (a LOCK TABLE, say) in a unit of work of a
    // connection of its own to the server's database db and holds that unit open until the object
    // ends (or Release).
    std::unique_ptr<WriteLock> HoldOnServer(const std::string &db, const std::string &lock) const;

    // ---- shared state ----
    // The transactions whose slots are in use in an application node's platform segment.
    std::vector<StackSlot> UsedSlots(const std::string &node) const;
    // The front node's table of application nodes.
    std::vector<StackApRow> ApTable() const;
    // A test's lever on which node takes a request: while application node ap_no is held, the front
    // node gives it no new request (its row of the table has no room: ap_MaxTrn 0, set under the
    // table's semaphore); Hold(ap_no, false) gives the row its room back. A node that signs in anew
    // meanwhile gets its configured room again.
    void HoldNode(int ap_no, bool hold);
    // A node's mailboxes (wynadmin -s).
    std::map<int, StackMailbox> Mailboxes(const std::string &node) const;

private:
    void Build();
    void MakeHome(const std::string &node, const std::string &mailboxes);
    void LoadRows(const std::string &node, const std::string &db, const std::string &sql) const;
    void LinkSecrets();
    void StartHosts();
    void BuildPrograms();
    void WriteLedger() const;
    // Tells options.waiting what the start waits for (nothing once the stack is up).
    void Waiting(const std::string &what) const;
    const void *Attach(const std::string &keyfile, int id) const;
    bool OnServer(const std::string &node) const;
    std::string Substitute(const std::string &text) const;

    StackOptions o_;
    std::string root_;
    StackPorts ports_;
    std::vector<std::string> apps_;
    std::vector<StackProgram> programs_;
    std::unique_ptr<StackGuard> guard_;
    std::unique_ptr<PgServer> pg_;
    std::unique_ptr<StackDb> db_;
    mutable std::map<std::string, const void *> attached_;  // key file and id -> read-only attachment
    std::map<int, int> held_;                               // held node -> its ap_MaxTrn before
    bool stopped_ = false;
    bool starting_ = false;
};

// The folder of the scenario's rows, rules and peers in the source tree.
std::string ScenarioDir();
// Whether something on this machine listens on TCP port port.
bool Listening(int port);

}  // namespace zevtest
