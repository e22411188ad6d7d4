// The stack's homes, its programs and its end (stack.h). Its databases are in stackdb.cpp, its shared
// state in stackstate.cpp, the guard in stackguard.cpp.
#include "stack.h"

#include "credential.h"
#include "node.h"
#include "stackdb.h"
#include "stackguard.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace fs = std::filesystem;

namespace zevtest {

namespace {

constexpr int kReadyMs = 30000;  // a program's start, a stand-in's ready file: bounds under load

// The mailboxes of each kind of node.
const char *kFrontBoxes = "11 16 17 101 102";
// Every mailbox that BuildPrograms names in an application node's arguments (-m, -q, -a, -f, -o,
// -r) has to be listed here, since MakeHome configures just these for the node. A new program with
// a new mailbox needs its number added.
const char *kAppBoxes = "11 16 17 101 102 105 106 107 108 111 114 204 205 206 210 406 407 700 806 810 841";
// OutLinkClient runs once for 406 and once for 407 in the outbound node, so both numbers are
// needed here as well as in the application nodes' list.
const char *kOutBoxes = "11 16 17 406 407";

// The variables a node's environment sets or clears; every other one comes from this process.
const char *const kNodeVariables[] = {
    "ZEV_DIR", "HOME", "WYN_DIR", "ZEV_DEBUG_PATH", "BASESERV", "BASESERVBUSI", "LD_LIBRARY_PATH", "ZEV_COMBAL_ID",
    "ZEV_COMOUT_ID", "AP_NODE_ID", "ZEV_REV_NUM", "ZEV_REV_TIME", "ZEV_HSM_MASTER_KEY_FILE", "WYN_GROUP_ID",
    "BRANCH_CODE", "ZEV_PGSERVICEFILE", "ZEV_DBKEY_FILE", "ASAN_OPTIONS", "UBSAN_OPTIONS", "ZEV_STACK_LEDGER"};

std::string Replace(std::string text, const std::string &mark, const std::string &value) {
    // The search goes on behind the inserted value, so a value that itself contains the mark is
    // not replaced again and cannot keep the loop running.
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
        text.replace(at, mark.size(), value);
    return text;
}

// The file's size (0 when it is missing).
off_t SizeOf(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

// Whether text is in the file at or after byte from.
bool InFileAfter(const std::string &path, off_t from, const std::string &text) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    // An offset past the end means the file was replaced since its size was taken. With from = 500
    // and a new file of 80 bytes the search starts at 0; otherwise the old text before from stays
    // out of it.
    if (fstat(fd, &st) != 0 || st.st_size < from) from = 0;  // a file made anew
    // The tail is collected whole before the search, so a text that straddles two 64 KB reads is
    // still found.
    std::string tail;
    char buf[65536];
    ssize_t n;
    lseek(fd, from, SEEK_SET);
    while ((n = read(fd, buf, sizeof buf)) > 0) tail.append(buf, static_cast<size_t>(n));
    close(fd);
    return tail.find(text) != std::string::npos;
}

// The command line of pid, one entry per argument.
std::vector<std::string> CommandLine(pid_t pid) {
    std::string raw = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
    std::vector<std::string> args;
    // The arguments in cmdline each end with a zero byte: "a\0-l\0" gives {"a", "-l"}, and an
    // empty argument between two zero bytes is kept as an empty entry. A zombie's cmdline is empty
    // and gives no entries, so it matches no program in Pids.
    for (size_t at = 0; at < raw.size();) {
        size_t end = raw.find('\0', at);
        if (end == std::string::npos) end = raw.size();
        args.push_back(raw.substr(at, end - at));
        at = end + 1;
    }
    return args;
}

// The session of pid from /proc (0 when it is gone), and whether it has ended (a zombie).
pid_t SessionOf(pid_t pid, bool *ended) {
    std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    // The second field is the program's name in parentheses, and the name may hold spaces and
    // parentheses itself. Only after the last ')' do the fields stand at fixed places: state,
    // parent, process group, session. When they can't be read, 0 is returned and *ended is left as
    // it was, so callers set it beforehand.
    size_t close = stat.rfind(')');
    char state = 0;
    int ppid = 0, pgrp = 0, session = 0;
    if (close == std::string::npos || sscanf(stat.c_str() + close + 1, " %c %d %d %d", &state, &ppid, &pgrp, &session) != 4)
        return 0;
    *ended = state == 'Z';
    return session;
}

}  // namespace

std::string ScenarioDir() {
#ifdef ZEV_SCENARIO_DIR
    return ZEV_SCENARIO_DIR;
#else
    return "";
#endif
}

// ---- start ----

Stack::Stack(const StackOptions &options) : o_(options) {
    if (o_.bin.empty()) o_.bin = BuildDir() + "/bin";
    if (o_.lib.empty()) o_.lib = BuildDir() + "/lib";
    if (o_.scenario.empty()) o_.scenario = ScenarioDir();
    // One application node is accepted with or without the server, two only with it, and any other
    // number is refused. The check comes before the folder is made, so there is nothing to clean
    // up when it throws.
    if (o_.app_nodes != 1 && !(o_.pg && o_.app_nodes == 2))
        throw std::runtime_error("stack: two application nodes need the PostgreSQL server; one or two only");
    const char *tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zevstack.XXXXXX";
    // mkdtemp writes the chosen name over the X's in place, which is why it gets the string's own
    // buffer. root_ is set only after it succeeded.
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("stack: mkdtemp(" + tmpl + ") failed: " + strerror(errno));
    root_ = tmpl;
    // A constructor that throws gets no destructor call, so whatever Build had started by then
    // must be ended here by calling Stop.
    try {
        // The guard is made before the first program starts, so that it already exists whichever
        // later step fails.
        guard_ = std::make_unique<StackGuard>(root_);
        // Daemons that fork away from their starters stay below this process.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        // Waiting passes its messages on only while this is set. It is cleared before Stop in the
        // handlers, so the caller's callback hears about the start and not about the shutdown.
        starting_ = true;
        Build();
        starting_ = false;
    } catch (const std::exception &e) {
        starting_ = false;
        Stop();
        // Without keep the original exception goes on with its type intact; with keep a new one
        // adds the folder's path, since the homes are then still there to look at.
        if (!o_.keep) throw;
        throw std::runtime_error(std::string(e.what()) + "\nthe homes are kept under " + root_);
    } catch (...) {
        starting_ = false;
        Stop();
        throw;
    }
}

Stack::~Stack() { Stop(); }

void Stack::Waiting(const std::string &what) const {
    if (starting_ && o_.waiting) o_.waiting(what);
}

bool Stack::OnServer(const std::string &node) const {
    // Only application nodes use the server; the front and outbound nodes keep databases of their
    // own even when pg is set. The answer depends on apps_, which is why Build fills that list
    // before anything else.
    return o_.pg && std::find(apps_.begin(), apps_.end(), node) != apps_.end();
}

std::string Stack::Substitute(const std::string &text) const {
    // The marks include both @ signs, so @AP_IN_PORT@ does not match inside @AP2_IN_PORT@ and the
    // order of the replacements doesn't matter. The ports must be known by now: a row filled in
    // earlier would carry the wrong number.
    std::string t = text;
    t = Replace(t, "@FRONT_NODE_PORT@", std::to_string(ports_.front_node));
    t = Replace(t, "@DEVICE_PORT@", std::to_string(ports_.device));
    t = Replace(t, "@TRNOVTM@", std::to_string(o_.trnovtm));
    t = Replace(t, "@AP_IN_PORT@", std::to_string(ports_.ap_in[0]));
    t = Replace(t, "@AP_OUT_PORT@", std::to_string(ports_.ap_out[0]));
    t = Replace(t, "@AP2_IN_PORT@", std::to_string(ports_.ap_in[1]));
    t = Replace(t, "@AP2_OUT_PORT@", std::to_string(ports_.ap_out[1]));
    t = Replace(t, "@OUT_NODE_PORT@", std::to_string(ports_.out_node));
    t = Replace(t, "@HOST_PORT@", std::to_string(ports_.host));
    t = Replace(t, "@CARD_PORT@", std::to_string(ports_.card));
    return t;
}

void Stack::Build() {
    apps_ = {"app"};
    if (o_.app_nodes == 2) apps_.push_back("app2");
    // hostsim starts before any MakeHome call, and its ready file, record and output all go into
    // this folder, so it has to exist first.
    fs::create_directories(Home("host") + "/sanitizer");
    for (int *port : {&ports_.device, &ports_.front_node, &ports_.out_node, &ports_.ap_in[0], &ports_.ap_out[0],
                      &ports_.ap_in[1], &ports_.ap_out[1]})
        *port = FreePort();  // each choice is claimed, so no two are the same
    StartHosts();
    db_ = std::make_unique<StackDb>(root_);
    // The server has to run before MakeHome: an application node's dbconfig.ini takes its password
    // from pg_, its pg_service.conf comes from there too, and DbCreate then needs something to
    // connect to.
    if (o_.pg) {
        pg_ = std::make_unique<PgServer>();
        PgOptions po;
        po.user = "zevstack";
        po.durable = o_.durable;
        po.max_connections = 100;
        po.waiting = [this] { Waiting("the PostgreSQL server to start"); };
        std::string why = pg_->Start(po);
        if (!why.empty()) {
            pg_.reset();
            throw std::runtime_error("stack: the PostgreSQL server did not start: " + why);
        }
        WriteFile(root_ + "/pg.dir", pg_->dir() + "\n" + PgServer::BinDir() + "\n", 0600);
        // For psql users of the stack (scripts/load.sh): the login, never on a command line.
        WriteFile(root_ + "/pg.pass", "*:*:*:" + pg_->user() + ":" + pg_->password() + "\n", 0600);
        db_->UseServer(pg_.get());
    }

    std::string front_boxes = kFrontBoxes;
    if (o_.app_nodes == 2) front_boxes += " 103";
    MakeHome("front", front_boxes);
    for (const std::string &app : apps_) MakeHome(app, kAppBoxes);
    MakeHome("out", kOutBoxes);
    LoadRows("app", "busidb", ReadFile(o_.scenario + "/business.sql"));
    // "app2" is missing from the list because it shares the databases of "app" on the server; the
    // front and outbound nodes have their own and need the rows as well.
    if (o_.app_nodes == 2)
        for (const char *node : {"front", "out", "app"}) LoadRows(node, "zevdb", Substitute(ReadFile(o_.scenario + "/appnode2.sql")));
    // The security module's master key, made here (never kept in the repository).
    WriteFile(Home("app") + "/etc/hsm-master.key", RandomHex(32), 0600);
    // One key file serves all nodes: Env points every home at the one under "app", a second
    // application node included.
    LinkSecrets();
    BuildPrograms();

    Run r = Exec("out", "LinkMeter", {"-i"});
    if (r.status != 0) throw std::runtime_error("stack: LinkMeter -i (out) failed: " + r.out + r.err);
    for (const std::string &app : apps_) {
        for (const std::vector<std::string> &cmd : {std::vector<std::string>{"ShareAdmin", "-i"}, {"LinkMeter", "-i"}}) {
            r = Exec(app, cmd[0], {cmd[1]});
            if (r.status != 0) throw std::runtime_error("stack: " + cmd[0] + " " + cmd[1] + " (" + app + ") failed: " + r.out + r.err);
        }
    }
    // The device's keys inside the security module, before any program asks for them.
    r = Exec("app", "secupeer", {"-k", "TCR00001"});
    if (r.status != 0) throw std::runtime_error("stack: secupeer -k failed: " + r.out + r.err);

    // First the programs that make what the others attach: the outbound node's, LbIngress (the front
    // node's shared tables, which LbFrontSrv attaches) and the recovery workers (the step tables the
    // engines attach); then everything else at once, the application nodes' links last to come up.
    std::vector<const StackProgram *> first, rest;
    // The pointers go into programs_ itself. They stay valid because BuildPrograms has filled the
    // list and nothing is added to it afterwards.
    for (const StackProgram &p : programs_) {
        if (p.node == "out" || p.program == "LbIngress" || p.program == "RecoveryWorker")
            first.push_back(&p);
        else
            rest.push_back(&p);
    }
    // Start returns only when all its programs are up and throws otherwise, so this call is the
    // barrier between makers and users of the shared tables. Merging the two lists would let an
    // engine look for a table that isn't there yet.
    Start(first);
    Start(rest);
    // The entry ends with the word "up", so it is written only after both groups have come up.
    WriteLedger();
}

void Stack::StartHosts() {
    struct Host {
        const char *rules, *ready, *record;
        int *port;
    } hosts[] = {{"host406.rules", "ready406", "host406.log", &ports_.host},
                 {"card407.rules", "ready407", "card407.log", &ports_.card}};
    std::vector<std::string> env = Env("host");
    for (const Host &h : hosts) {
        std::string path = Bin("hostsim");
        std::vector<std::string> args{path, "-f", o_.scenario + "/" + h.rules, "-r", Home("host") + "/" + h.ready, "-l",
                                      Home("host") + "/" + h.record};
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            // A session of its own marks the child as one that Reap may collect once it has ended.
            setsid();
            int in = open("/dev/null", O_RDONLY), out = open((Home("host") + "/hostsim.out").c_str(),
                                                               O_WRONLY | O_CREAT | O_APPEND, 0600);
            dup2(in, STDIN_FILENO);
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
            std::vector<char *> argv, envp;
            for (auto &a : args) argv.push_back(a.data());
            for (auto &e : env) envp.push_back(e.data());
            argv.push_back(nullptr);
            envp.push_back(nullptr);
            execve(path.c_str(), argv.data(), envp.data());
            // If execve fails the child must leave with _exit: exit would run this process's exit
            // handlers and flush its copied output buffers from the child.
            _exit(127);
        }
    }
    for (const Host &h : hosts) {
        std::string ready = Home("host") + "/" + h.ready;
        if (!WaitFor(
                [&] {
                    Waiting("the host stand-ins to listen");
                    // An existing but still empty ready file doesn't count: the wait goes on until
                    // the file begins with a positive number, which is the port taken over below.
                    return SizeOf(ready) > 0 && atoi(ReadFile(ready).c_str()) > 0;
                },
                kReadyMs, 5))
            throw std::runtime_error(std::string("stack: hostsim of ") + h.rules + " did not come up\n" + Tails({"host/hostsim.out"}));
        *h.port = atoi(ReadFile(ready).c_str());
    }
}

void Stack::MakeHome(const std::string &node, const std::string &mailboxes) {
    // The steps depend on one another: wynadmin reads the key files and wynsrv.cfg, DbCreate needs
    // the database key and credentials, and the rows need the schema DbCreate makes.
    const std::string home = Home(node);
    for (const char *sub : {"etc/ipckey", "etc/BalComm", "debug", "data", "log/trnlog", "run", "sanitizer"})
        fs::create_directories(home + "/" + sub);
    for (const char *file : {"wyn", "trnlog", "comm"}) WriteKeyFile(home + "/etc/ipckey/" + file, StackKeyIds(file));
    std::ostringstream cfg;
    // MaxApp: the processes that may attach the node's mailboxes at once.
    cfg << "[SHARECFG]\nMaxMail     = 20000\nMaxApp      = " << o_.max_app
        << "\nTmpMbNum    = 4\nMailShmSize = 16384\nBlockSize   = 2048\nLogNum      = 5\n[END]\n[MAILBOXCFG]\n";
    std::istringstream boxes(mailboxes);
    // Each number becomes one line of the [MAILBOXCFG] section with a name derived from it: "406"
    // gives a line starting "406    MB406".
    for (std::string mb; boxes >> mb;) cfg << mb << "    MB" << mb << "    1   2000  0  0  1  0  0\n";
    cfg << "[END]\n";
    WriteFile(home + "/etc/wynsrv.cfg", cfg.str(), 0600);
    Run r = Exec(node, "wynadmin", {"-c", "wynsrv.cfg"});
    if (r.status != 0) throw std::runtime_error("stack: wynadmin -c (" + node + ") failed: " + r.out + r.err);

    const std::string key = RandomHex(32);
    WriteFile(home + "/etc/dbkey", key + "\n", 0600);
    // A node on the server must log in with the server's password; any other node gets a random
    // one. Both sections carry the same login, enciphered under the key just written to etc/dbkey,
    // so key and ini file belong together and can't be exchanged between homes.
    const std::string user = "zevstack", password = OnServer(node) ? pg_->password() : RandomHex(12);
    std::string ini;
    for (const char *section : {"CONFIG", "CONFIG_BUSI"})
        ini += std::string("[") + section + "]\nusername = " + Encipher(key, user) + "\npassword = " + Encipher(key, password) + "\n";
    WriteFile(home + "/etc/dbconfig.ini", ini, 0600);
    if (OnServer(node)) WriteFile(home + "/etc/pg_service.conf", pg_->ServiceSection("zevstack"), 0600);
    r = Exec(node, "DbCreate", {});
    if (r.status != 0) throw std::runtime_error("stack: DbCreate (" + node + ") failed: " + r.out + r.err);
    // The later files go over the earlier ones: stack.sql, then cardnet.sql, then the run's own
    // rows. Only the first two have their @...@ marks filled in; o_.rows is loaded as it stands.
    LoadRows(node, "zevdb", Substitute(ReadFile(o_.scenario + "/stack.sql")));
    LoadRows(node, "zevdb", Substitute(ReadFile(o_.scenario + "/cardnet.sql")));
    // A run's own rows over the scenario's (the load runs' device port).
    if (!o_.rows.empty()) LoadRows(node, "zevdb", ReadFile(o_.rows));
}

void Stack::LoadRows(const std::string &node, const std::string &db, const std::string &sql) const {
    // The application nodes on the server share node 1's databases: loaded once, through node 1.
    if (OnServer(node) && node != "app") return;
    Script(node, db, sql);
}

void Stack::LinkSecrets() {
    for (size_t i = 0; i < apps_.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        for (const char *peer : {"front", "out"}) {
            const std::string name = std::string(peer == std::string("front") ? "front1" : "out1") + "-ap" + n + ".key";
            // Each link has its own secret, and the same text is written into the homes at both
            // its ends. With two application nodes that makes four secrets in eight files:
            // front1-ap1.key, out1-ap1.key, front1-ap2.key and out1-ap2.key, each in two homes.
            const std::string secret = RandomHex(64) + "\n";
            for (const std::string &home : {Home(peer), Home(apps_[i])}) {
                fs::create_directories(home + "/etc/linkkey");
                // create_directories makes the folder with the mode the umask leaves, so access is
                // narrowed to the owner before a secret is written into it.
                chmod((home + "/etc/linkkey").c_str(), 0700);
                WriteFile(home + "/etc/linkkey/" + name, secret, 0600);
            }
        }
    }
}

void Stack::BuildPrograms() {
    const std::string l = std::to_string(o_.level);
    // The arguments must be exactly those of the running program, since Pids compares whole
    // command lines. The true or false tells Start whether the started process may end while the
    // program lives on as a daemon. The ready texts are searched for byte by byte in the logs, and
    // a last value other than 0 is a port that must listen too.
    auto add = [&](StackProgram p) { programs_.push_back(std::move(p)); };
    add({"ExtIngress", "out", "ExtIngress", {"-l", l}, true, {{"out/debug/ExtIngress.debug.Srv_AL", "端口进行侦听"}}, 0});
    for (const char *mb : {"406", "407"})
        add({std::string("OutLinkClient ") + mb, "out", "OutLinkClient", {"-m", mb, "-l", l}, false,
             {{std::string("out/debug/OutLinkClient.debug_") + mb, "准备启动"}}, 0});
    add({"LbIngress", "front", "LbIngress", {"-l", l}, true, {{"front/debug/LbIngress.debug.Srv_AL", "端口进行侦听"}}, 0});
    add({"LbFrontSrv", "front", "LbFrontSrv", {"-p", std::to_string(ports_.device), "-l", l}, true,
         {{"front/debug/LbFrontSrv.debug", "建立监听端口"}}, ports_.device});
    for (size_t i = 0; i < apps_.size(); ++i) {
        // The tag keeps labels unique, as Program returns the first match: "FlowEngine 101" is on
        // the first node, "FlowEngine 101 (app2)" on the second.
        const std::string h = apps_[i], n = std::to_string(i + 1), tag = i == 0 ? "" : " (" + h + ")";
        const std::string conv = o_.lib + "/libconv205.so";
        add({"RecoveryWorker" + tag, h, "RecoveryWorker", {"-p", "2", "-l", l}, false,
             {{h + "/debug/WorkLog.debug_MbDeal", "Invoke ZEVWorkLogDeal"}}, 0});
        std::vector<std::string> flows{"101", "102", "105", "106", "107", "108"};
        // Mailboxes 111, 114, 810 and 841 are served on the first application node only; the
        // second runs the rest of the set.
        if (i == 0) flows.insert(flows.end(), {"111", "114"});
        for (const std::string &mb : flows)
            add({"FlowEngine " + mb + tag, h, "FlowEngine", {"-q", mb, "-l", l}, true,
                 {{h + "/debug/bu" + mb + ".debug", "事务处理模块启动成功"}}, 0});
        std::vector<std::string> routes{"806"};
        if (i == 0) routes.push_back("810");
        for (const std::string &mb : routes)
            add({"RouteEngine " + mb + tag, h, "RouteEngine", {"-m", mb, "-l", l}, true,
                 {{h + "/debug/switch" + mb + ".debug", "启动成功"}}, 0});
        add({"channel 205 in" + tag, h, "chnlpeer", {"-i", "-m", "204", "-a", "205", "-f", "206", "-p", conv, "-l", l}, false,
             {{h + "/debug/chnlpeer204.debug", "启动成功"}}, 0});
        add({"channel 205 out" + tag, h, "chnlpeer", {"-o", "-m", "205", "-f", "206", "-p", conv, "-l", l}, false,
             {{h + "/debug/chnlpeer205.debug", "启动成功"}}, 0});
        for (const char *mb : {"406", "407"})
            add({std::string("link relay ") + mb + tag, h, "chnlpeer", {"-r", "-m", mb, "-q", "700", "-l", l}, false,
                 {{h + "/debug/chnlpeer" + mb + ".debug", "启动成功"}}, 0});
        if (i == 0)
            add({"SecuQueue 841", h, "SecuQueue", {"-q", "841", "-o", "210", "-l", l}, true,
                 {{h + "/debug/secu841.debug", "security queue [841] started"}}, 0});
        // Up once the front node and the outbound node have each opened their link back to it.
        add({"ApLink" + tag, h, "ApLink", {"-a", n, "-b", "1", "-o", "1", "-f", "206", "-q", "700", "-r", "204", "-l", l}, true,
             {{"front/debug/LbIngress.debug.Cli_AL", "连接到AP[" + n + "]"}, {"out/debug/ExtIngress.debug.Cli_AL", "连接到AP[" + n + "]"}},
             0});
    }
}

void Stack::WriteLedger() const {
    const char *ledger = getenv("ZEV_STACK_LEDGER");
    // Without the variable there is no ledger. A ledger that can't be opened is passed over
    // further down in the same way, and the stack runs on.
    if (ledger == nullptr || *ledger == '\0') return;
    std::ostringstream out;
    out << "root " << root_ << "\nguard " << guard_->pid() << "\n";
    if (pg_) {
        // The server's interlock segment: the seventh line of its pid file, "<key> <id>".
        std::istringstream pidfile(ReadFile(pg_->dir() + "/data/postmaster.pid"));
        std::string line, key, id = "-1";
        // The empty body is intended: the loop leaves the seventh line in line. With "5432001
        // 98304" there, id becomes 98304; if the line is empty the extraction fails and id stays
        // "-1".
        for (int n = 0; n < 7 && std::getline(pidfile, line); ++n) {
        }
        std::istringstream(line) >> key >> id;
        out << "pg " << pg_->dir() << " " << pg_->pid() << " " << id << " " << pg_->guard_pid() << "\n";
    }
    out << "keys";
    for (key_t k : StackKeys(root_)) out << " " << k;
    out << "\nup\n";
    // The entry is put together first and added with one write to a file opened for appending, so
    // entries from several stacks using one ledger follow each other instead of mixing.
    int fd = open(ledger, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    std::string text = out.str();
    if (write(fd, text.data(), text.size()) < 0) {
    }
    close(fd);
}

// ---- programs ----

std::vector<std::string> Stack::Env(const std::string &node) const {
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e) {
        std::string v = *e;
        std::string name = v.substr(0, v.find('='));
        // Variables from the list are dropped even when nothing below sets them again.
        // ZEV_DBKEY_FILE or ZEV_STACK_LEDGER of this process thus never reaches a node's program,
        // and no name appears twice in the result.
        if (std::none_of(std::begin(kNodeVariables), std::end(kNodeVariables), [&](const char *n) { return name == n; }))
            env.push_back(v);
    }
    const std::string home = Home(node);
    const bool server = OnServer(node);
    auto it = std::find(apps_.begin(), apps_.end(), node);
    // The number is the place in apps_: "app" gives 1 and "app2" gives 2. The front, outbound and
    // host homes aren't in the list and get 1.
    const std::string ap = it == apps_.end() ? "1" : std::to_string(it - apps_.begin() + 1);
    for (const std::string &v :
         {"ZEV_DIR=" + home, "HOME=" + home, "WYN_DIR=" + home, "ZEV_DEBUG_PATH=" + home + "/debug",
          std::string("BASESERV=zevdb") + (server ? "@zevstack" : ""), std::string("BASESERVBUSI=busidb") + (server ? "@zevstack" : ""),
          "LD_LIBRARY_PATH=" + o_.lib, std::string("ZEV_COMBAL_ID=1"), std::string("ZEV_COMOUT_ID=1"), "AP_NODE_ID=" + ap,
          std::string("ZEV_REV_NUM=3"), "ZEV_REV_TIME=" + std::to_string(o_.rev_time),
          "ZEV_HSM_MASTER_KEY_FILE=" + Home("app") + "/etc/hsm-master.key"})
        env.push_back(v);
    // A daemon's standard error is /dev/null: the sanitizers report into the home's sanitizer/.
    for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
        const char *old = getenv(name);
        if (old == nullptr) continue;
        // log_path goes behind the options already set: "detect_leaks=1" becomes
        // "detect_leaks=1:log_path=<home>/sanitizer/report". Stop collects the reports from that
        // folder, so the two paths must agree.
        env.push_back(std::string(name) + "=" + (*old != '\0' ? std::string(old) + ":" : "") + "log_path=" + home +
                      "/sanitizer/report");
    }
    return env;
}

Run Stack::Exec(const std::string &node, const std::string &program, const std::vector<std::string> &args,
                const std::string &input) const {
    std::vector<std::string> env = Env(node);
    const std::string what = program + (args.empty() ? "" : " " + args[0]) + " in the " + node + " home";
    return RunProgram(Bin(program), args, input, 60000, &env, Home(node), [&] { Waiting(what); });
}

namespace {

// Forks and runs path in home with env; standard input /dev/null, output and error appended to out.
// With session, the child leads a session of its own.
pid_t ForkProgram(const std::string &path, const std::vector<std::string> &args, std::vector<std::string> env,
                  const std::string &home, const std::string &out, bool session) {
    std::vector<std::string> all{path};
    all.insert(all.end(), args.begin(), args.end());
    // The pointer lists are built before the fork, so the child only makes system calls between
    // fork and execve. In a process with several threads, allocating memory there could block on a
    // lock that some other thread held.
    std::vector<char *> argv, envp;
    for (auto &a : all) argv.push_back(a.data());
    for (auto &e : env) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    fflush(nullptr);
    pid_t pid = fork();
    // The parent gets the child's pid, or -1 if the fork failed. A failure inside the child shows
    // only as exit code 127.
    if (pid != 0) return pid;
    if (session) setsid();
    if (chdir(home.c_str()) != 0) _exit(127);
    int in = open("/dev/null", O_RDONLY), o = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (in >= 0) dup2(in, STDIN_FILENO);
    if (o >= 0) {
        dup2(o, STDOUT_FILENO);
        dup2(o, STDERR_FILENO);
    }
    execve(path.c_str(), argv.data(), envp.data());
    _exit(127);
}

}  // namespace

pid_t Stack::Launch(const std::string &node, const std::string &program, const std::vector<std::string> &args,
                    const std::string &out) const {
    // The child stays in the caller's session, unlike those of Start, so Reap leaves it alone when
    // it ends and the caller can still wait for its exit code.
    return ForkProgram(Bin(program), args, Env(node), Home(node), out.empty() ? Home(node) + "/stdout.log" : out, false);
}

const StackProgram &Stack::Program(const std::string &label) const {
    for (const StackProgram &p : programs_)
        if (p.label == label) return p;
    throw std::runtime_error("stack: no program " + label);
}

void Stack::Start(const std::vector<const StackProgram *> &programs) {
    struct Starting {
        const StackProgram *p;
        std::vector<off_t> from;  // each ready file's size before the start
        pid_t pid;
        bool ready = false;
    };
    std::vector<Starting> all;
    for (const StackProgram *p : programs) {
        Starting s{p, {}, -1};
        // The sizes are taken before any program is forked. Ready texts from an earlier run that
        // are still in a log lie before this offset and don't count.
        for (const auto &[file, text] : p->ready) s.from.push_back(SizeOf(root_ + "/" + file));
        all.push_back(s);
    }
    for (Starting &s : all) {
        Waiting(s.p->label + " to start");  // a fork of a large process takes its time on a busy machine
        s.pid = ForkProgram(Bin(s.p->program), s.p->args, Env(s.p->node), Home(s.p->node), Home(s.p->node) + "/stdout.log", true);
    }
    std::string failed;
    WaitFor(
        [&] {
            // What it waits for: the programs not up yet, a few by name.
            std::string names;
            size_t waiting = 0;
            // At most four names are given: with six programs still missing the text reads "A, B,
            // C, D and 2 more to come up".
            for (const Starting &s : all)
                if (!s.ready && ++waiting <= 4) names += (names.empty() ? "" : ", ") + s.p->label;
            if (waiting > 4) names += " and " + std::to_string(waiting - 4) + " more";
            Waiting(names + " to come up");
            bool all_ready = true;
            for (Starting &s : all) {
                if (s.ready) continue;
                // The port is tried first, and the log files are read only once it listens. Each
                // round reads the logs of the programs not yet ready again, from their starting
                // offset.
                bool ready = s.p->ready_port == 0 || Listening(s.p->ready_port);
                for (size_t i = 0; ready && i < s.p->ready.size(); ++i)
                    ready = InFileAfter(root_ + "/" + s.p->ready[i].first, s.from[i], s.p->ready[i].second);
                s.ready = ready;
                // A program of the foreground that ended will not come up.
                if (!ready && !s.p->daemon && ChildEnded(s.pid)) failed = s.p->label + " ended";
                all_ready = all_ready && ready;
            }
            // Reaping has to follow the ChildEnded checks: it releases the pid of an ended child,
            // which those checks still ask about.
            Reap();
            // One foreground program that ended stops the wait for all, instead of letting it run
            // to the 30 s limit.
            return all_ready || !failed.empty();
        },
        kReadyMs, 5);
    // The exception names the first program that isn't up, which may be another than the one that
    // ended; the text in parentheses tells that one.
    for (const Starting &s : all) {
        if (s.ready) continue;
        std::vector<std::string> files{s.p->node + "/stdout.log"};
        for (const auto &[file, text] : s.p->ready) files.push_back(file);
        throw std::runtime_error("stack: " + s.p->label + " did not come up" + (failed.empty() ? "" : " (" + failed + ")") +
                                 "\n" + Tails(files));
    }
}

std::vector<pid_t> Stack::Pids(const std::string &node) const {
    return ProcessesUnder(node.empty() ? root_ : Home(node));
}

std::vector<pid_t> Stack::Pids(const StackProgram &p) const {
    std::vector<std::string> want{Bin(p.program)};
    want.insert(want.end(), p.args.begin(), p.args.end());
    std::vector<pid_t> out;
    // The whole command line has to match, path and arguments in order. Processes a program forks
    // without a new execve keep its command line, so one program can yield several pids.
    for (pid_t pid : Pids(p.node))
        if (CommandLine(pid) == want) out.push_back(pid);
    return out;
}

void Stack::Reap() const {
    const pid_t mine = getsid(0);
    for (pid_t child : Children(getpid())) {
        bool ended = false;
        pid_t session = SessionOf(child, &ended);
        // As this process is a subreaper, orphaned daemons become its children and their zombies
        // are its to collect. Children in its own session, such as those of Launch, are left for
        // whoever waits for them.
        if (ended && session != mine) waitpid(child, nullptr, WNOHANG);
    }
}

std::string Stack::Tails(const std::vector<std::string> &files, int lines) const {
    std::string out;
    for (const std::string &f : files) {
        std::string text = ReadFile(root_ + "/" + f);
        size_t from = text.size();
        // The loop runs lines + 1 times because the first newline found is usually the one that
        // ends the text. For "a\nb\nc\n" and two lines, from goes 5, 3, 1, and the output starts
        // behind it with "b\nc\n".
        for (int n = 0; n <= lines && from > 0; ++n) {
            size_t nl = text.rfind('\n', from - 1);
            from = nl == std::string::npos ? 0 : nl;
        }
        out += "--- " + f + "\n" + text.substr(from == 0 ? 0 : from + 1);
    }
    return out;
}

// ---- end ----

void Stack::Stop() {
    // Stop can be called early and runs again from the destructor; the second call does nothing.
    if (stopped_) return;
    stopped_ = true;
    for (auto &[what, addr] : attached_) shmdt(addr);
    attached_.clear();
    // The database connections are dropped while the server still runs; pg_ is reset only after
    // all nodes have ended.
    db_.reset();
    // The device side first, the host last: SIGTERM to every process of a node, 5 s for them to end,
    // then SIGKILL to what is left.
    if (!root_.empty()) {
        std::vector<std::string> order{"front"};
        order.insert(order.end(), apps_.begin(), apps_.end());
        order.insert(order.end(), {"out", "host"});
        // One node is brought down completely before the next gets its signal, so the nodes behind
        // it are still there while it shuts down.
        for (const std::string &node : order) {
            for (pid_t p : Pids(node)) kill(p, SIGTERM);
            WaitFor([&] {
                Reap();
                return Pids(node).empty();
            }, 5000, 5);
            for (pid_t p : Pids(node)) {
                std::error_code ec;
                // The error_code form of read_symlink doesn't throw if the process vanishes
                // between the listing and this line; the name is then just empty.
                fprintf(stderr, "stack: pid %d (%s) did not end on SIGTERM: killed\n", p,
                        fs::read_symlink("/proc/" + std::to_string(p) + "/exe", ec).c_str());
            }
            KillProcessesUnder(Home(node));
        }
    }
    pg_.reset();  // fast shutdown, its folder removed
    std::string reports;
    std::error_code ec;
    // The reports are read after the programs have ended, so they are complete, and before Finish,
    // which may remove the folders. The error_code overloads let a root or home without the folder
    // count as empty.
    for (const auto &home : fs::directory_iterator(root_, ec)) {
        std::error_code ec2;
        for (const auto &f : fs::directory_iterator(home.path() / "sanitizer", ec2))
            reports += "---- " + f.path().string() + "\n" + ReadFile(f.path().string());
    }
    if (!reports.empty()) fprintf(stderr, "sanitizer reports of the stack's programs:\n%s", reports.c_str());
    if (guard_) guard_->Finish(o_.keep);  // what is left: processes, the server, IPC objects, the folders
    guard_.reset();
    // The claims are given up after Finish, so that the keys don't become free for another stack
    // while this one's IPC objects may still exist.
    ReleaseKeyClaims(root_);
    Reap();
}

}  // namespace zevtest
