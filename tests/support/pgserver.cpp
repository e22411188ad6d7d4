/*
 * Builds a throw-away PostgreSQL cluster, runs its server and takes both away again. Start makes
 * the folder first, then the guard, then the cluster and the server, so that whatever a later step
 * leaves behind already has something to clean it up. Stop asks for an orderly shutdown and then
 * calls EndPgServer, the same forced clean-up the guard runs; Kill and Restart play a crash and
 * the recovery after it. The postmaster's pid file links these paths, and the free functions at
 * the end keep one server for the whole program.
 */
#include "pgserver.h"
#include "zevtest.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <pwd.h>
#include <sstream>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace zevtest {

namespace {
// Its destructor stops the server too, so a program that ends normally without StopPg still cleans
// up.
std::unique_ptr<PgServer> g_server;
// A bound in seconds for pg_ctl's -t, scaled as every wait of the tests.
std::string Seconds(int seconds) { return std::to_string(ScaledSeconds(seconds)); }
}  // namespace

// ZEV_PG_BIN wins and is returned without a look inside. Otherwise the highest version is taken by
// number, not by text: of folders 9.6 and 16, atoi gives 9 and 16, so 16 wins, where a text
// comparison would choose 9.6. A missing parent folder only sets ec, and the answer is "".
std::string PgServer::BinDir() {
    if (const char *env = getenv("ZEV_PG_BIN"); env != nullptr && *env != '\0') return env;
    std::error_code ec;
    std::string best;
    int best_version = -1;
    for (const auto &entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
        std::string bin = entry.path().string() + "/bin";
        int version = atoi(entry.path().filename().c_str());
        if (version > best_version && FileExists(bin + "/initdb") && FileExists(bin + "/pg_ctl")) {
            best = bin;
            best_version = version;
        }
    }
    return best;
}

// Runs a server program, under the server's account when this process is root: "" or its output.
std::string PgServer::Run(const std::string &program, const std::vector<std::string> &args,
                          const std::function<void()> &waiting) {
    // As root the command becomes: runuser -u postgres -- <bin>/initdb -D ... The "--" keeps
    // runuser from reading the program's own options, such as -D or -U, as its own.
    std::vector<std::string> all;
    std::string path = bin_ + "/" + program;
    if (!runas_.empty()) {
        all = {"-u", runas_, "--", path};
        path = "/usr/sbin/runuser";
        if (!FileExists(path)) path = "/sbin/runuser";
    }
    all.insert(all.end(), args.begin(), args.end());
    zevtest::Run r = RunProgram(path, all, "", 120000, nullptr, "", waiting);
    return r.status == 0 ? "" : program + " failed (" + std::to_string(r.status) + "): " + r.out + r.err;
}

std::string PgServer::Start(bool durable) {
    PgOptions o;
    o.durable = durable;
    return Start(o);
}

// A failure after mkdtemp returns with dir_ still set, which is what lets Stop (or the destructor)
// remove the half-made cluster. owner_ is noted first because Stop compares it with the calling
// process.
std::string PgServer::Start(const PgOptions &o) {
    owner_ = getpid();
    user_ = o.user;
    bin_ = BinDir();
    if (bin_.empty()) return "no PostgreSQL server binaries under /usr/lib/postgresql";
    char tmpl[] = "/tmp/zevpg.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return "mkdtemp failed";
    dir_ = tmpl;
    try {
        // The folder and the binaries' path are captured by value, so the clean-up does not depend
        // on this object's members, which Stop clears. The callback's bool is ignored: the folder
        // goes in either case.
        guard_ = std::make_unique<Guard>([dir = dir_, bin = bin_](bool) { EndPgServer(dir, bin, false); });
    } catch (const std::exception &e) {
        Stop();
        return e.what();
    }
    password_ = RandomHex(16);  // dbconfig.ini holds at most 16 characters
    std::string pwfile = dir_ + "/pw";
    WriteFile(pwfile, password_ + "\n", 0600);
    if (geteuid() == 0) {
        const passwd *pw = getpwnam("postgres");
        if (pw == nullptr) return "running as root and there is no account \"postgres\" to run the server";
        runas_ = "postgres";
        // Both need the new owner: mkdtemp makes a folder only its owner can enter, and the
        // password file has mode 0600, yet initdb runs as postgres, reads the one and creates
        // data/ in the other.
        if (chown(dir_.c_str(), pw->pw_uid, pw->pw_gid) != 0 || chown(pwfile.c_str(), pw->pw_uid, pw->pw_gid) != 0)
            return "chown of " + dir_ + " failed";
    }
    std::string why = Run("initdb", {"-D", dir_ + "/data", "-U", user_, "--pwfile=" + pwfile, "-A", "scram-sha-256",
                                     "-E", "SQL_ASCII", "--locale=C", "--no-sync", "--no-instructions"},
                      o.waiting);
    // Removed before the result is looked at, so the clear-text password leaves the disk when
    // initdb failed as well.
    unlink(pwfile.c_str());
    if (!why.empty()) return why;
    // The port lies in 20000 to 49999: hex ffff is 65535, 65535 % 30000 is 5535, and the port is
    // 25535. With TCP off it only names the socket file in the folder.
    port_ = 20000 + static_cast<int>(std::stoul(RandomHex(4), nullptr, 16) % 30000);
    // Kept in a member because Restart must bring the server back with the same socket folder and
    // port; the server file written below stays right only then.
    options_ = "-k " + dir_ + " -p " + std::to_string(port_) +
               " -c listen_addresses= -c shared_buffers=16MB -c max_connections=" + std::to_string(o.max_connections) +
               " -c dynamic_shared_memory_type=mmap" + (o.durable ? "" : " -c fsync=off -c full_page_writes=off");
    why = Run("pg_ctl", {"-D", dir_ + "/data", "-l", dir_ + "/server.log", "-w", "-t", Seconds(60), "-o", options_, "start"},
              o.waiting);
    if (!why.empty()) return why + ReadFile(dir_ + "/server.log");
    // The pid file has several lines; atoi stops at the end of the first, which is the
    // postmaster's pid.
    pid_ = static_cast<pid_t>(atoi(ReadFile(dir_ + "/data/postmaster.pid").c_str()));
    WriteFile(dir_ + "/pg_service.conf", ServiceSection(kService), 0644);
    setenv("ZEV_PGSERVICEFILE", (dir_ + "/pg_service.conf").c_str(), 1);
    return "";
}

void PgServer::Stop() {
    if (dir_.empty() || getpid() != owner_) return;  // a forked child leaves the server to its parent
    if (pid_ > 0) {
        Run("pg_ctl", {"-D", dir_ + "/data", "-m", "fast", "-w", "-t", Seconds(60), "stop"});
        pid_ = -1;
    }
    // What did not stop goes as a crash would (and with the guard, which would do it anyway).
    EndPgServer(dir_, bin_, false);
    if (guard_) guard_->Finish();
    guard_.reset();
    dir_.clear();
}

// The pid file is read before anything is removed, and the processes end before their shared
// memory and folder go, so no running server loses its files under it.
void EndPgServer(const std::string &dir, const std::string &bin, bool keep) {
    if (dir.empty() || !FileExists(dir)) return;
    std::istringstream pidfile(ReadFile(dir + "/data/postmaster.pid"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(pidfile, line);) lines.push_back(line);
    pid_t pm = lines.empty() ? 0 : static_cast<pid_t>(atoi(lines[0].c_str()));
    std::error_code ec;
    std::string exe = pm > 0 ? fs::read_symlink("/proc/" + std::to_string(pm) + "/exe", ec).string() : "";
    // A pid file left by a crash may name a pid that now belongs to another program, so the
    // process is ended only when its executable lies in bin. Comparing one character more than
    // bin, the slash, keeps /x/bin2/postgres from matching /x/bin.
    if (!ec && !bin.empty() && exe.compare(0, bin.size() + 1, bin + "/") == 0) EndTree(pm);
    if (lines.size() >= 7) {
        long key = 0, id = -1;
        std::istringstream(lines[6]) >> key >> id;
        struct shmid_ds ds;
        // Ids of shared memory are reused, so the segment is removed only when its key is also the
        // one the pid file recorded.
        if (id >= 0 && shmctl(static_cast<int>(id), IPC_STAT, &ds) == 0 && ds.shm_perm.__key == key)
            shmctl(static_cast<int>(id), IPC_RMID, nullptr);
    }
    if (keep) return;
    // The stack's guard and the server's own may both be here at once: a removal that met the other's
    // (an entry gone under it) is taken again until the folder is gone.
    for (int i = 0; i < 100 && FileExists(dir); ++i) fs::remove_all(dir, ec);
}

// Answers the postmaster first, then what EndTree found below it. pid_ keeps its old value, so a
// second call before Restart relies on the executable check to find nothing and answer an empty
// list.
std::vector<pid_t> PgServer::Kill() {
    if (pid_ <= 0) return {};
    std::error_code ec;
    std::string exe = fs::read_symlink("/proc/" + std::to_string(pid_) + "/exe", ec).string();
    if (ec || exe.compare(0, bin_.size() + 1, bin_ + "/") != 0) return {};
    std::vector<pid_t> killed = EndTree(pid_);
    killed.insert(killed.begin(), pid_);
    return killed;
}

std::string PgServer::Restart() {
    // A killed postmaster that nobody reaped stays a zombie under its pid, which the server would take
    // for a server still running: its pid file and its socket's lock file go first.
    pid_t old = static_cast<pid_t>(atoi(ReadFile(dir_ + "/data/postmaster.pid").c_str()));
    // Only a pid with no live process behind it loses its files; with port 25535 the second one is
    // .s.PGSQL.25535.lock. The files of a live server stay, and they keep a second one from
    // starting on the same cluster.
    if (old > 0 && Alive({old}) == 0) {
        unlink((dir_ + "/data/postmaster.pid").c_str());
        unlink((dir_ + "/.s.PGSQL." + std::to_string(port_) + ".lock").c_str());
    }
    std::string why =
        Run("pg_ctl", {"-D", dir_ + "/data", "-l", dir_ + "/server.log", "-w", "-t", Seconds(60), "-o", options_, "start"});
    if (!why.empty()) return why;
    pid_ = static_cast<pid_t>(atoi(ReadFile(dir_ + "/data/postmaster.pid").c_str()));
    return "";
}

// The host is a folder path, which PostgreSQL clients take as the place of the Unix socket; the
// port completes the socket's name.
std::string PgServer::ServiceSection(const std::string &name) const {
    return "[" + name + "]\nhost=" + dir_ + "\nport=" + std::to_string(port_) + "\n";
}

PgServer *Pg() { return g_server.get(); }

// One counter serves all bases: "a" and then "b" give a1@zevtest and b2@zevtest. It only makes the
// name; no database is created here.
std::string PgDatabase(const std::string &base) {
    static int n = 0;
    return base + std::to_string(++n) + "@" + PgServer::kService;
}

// The object is in place before Start runs, and a failure drops it again, which removes its folder
// and makes Pg() nullptr. The reason is a copy and outlives it.
std::string StartPg(bool durable) {
    g_server = std::make_unique<PgServer>();
    std::string why = g_server->Start(durable);
    if (!why.empty()) g_server.reset();
    return why;
}

void StopPg() { g_server.reset(); }

}  // namespace zevtest
