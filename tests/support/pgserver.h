// A private PostgreSQL server for the tests of one program: a cluster made by initdb in a temporary
// folder, reached through a Unix socket in that folder only (no TCP), on a random port, with a login
// whose password is made for this run. The database layer reaches it as "<database>@zevtest": the
// server sets ZEV_PGSERVICEFILE to a server file naming it, for this process and its children.
//
// The server refuses to run as root; when the tests run as root (CI does), initdb and the server run
// under the unprivileged account "postgres" (made by the server package) through runuser, and the
// folder is that account's.
//
// Start it once per test program: PgEnvironment (pgenv.h) does that around all of the program's tests
// (a test program that uses it is registered with CTest as one test, so the server starts once).
//
// A guard (zevtest.h) made with the folder ends the server and removes the folder however the test
// program ends: a test killed by its time limit leaves no server behind.
#pragma once

#include "cxx/zevdb.hpp"
#include "zevtest.h"

#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zevtest {

// How a server is made: its login, its connections, and whether it flushes commits.
struct PgOptions {
    std::string user = "zev";
    bool durable = false;      // fsync on (benchmarks, load runs); the tests run with fsync off
    int max_connections = 60;
    // Called about every 100 ms while Start waits for initdb and the server (a ticker that tells a
    // person what the start waits for).
    std::function<void()> waiting;
};

class PgServer {
public:
    PgServer() = default;
    ~PgServer() { Stop(); }
    PgServer(const PgServer &) = delete;
    PgServer &operator=(const PgServer &) = delete;

    // Whether the server binaries are installed (initdb, pg_ctl): the folder, or "" when not.
    static std::string BinDir();
    // Makes the cluster and starts the server; "" or the reason it failed. durable: fsync on (for
    // benchmarks); the tests run with fsync off.
    std::string Start(bool durable = false);
    std::string Start(const PgOptions &options);
    // Stops the server (fast shutdown) and removes its folder.
    void Stop();
    // The server dies at once, as a crash takes it: SIGKILL to its postmaster and every process below
    // it, by pid, each waited for. Answers the pids killed (none when it was not running).
    std::vector<pid_t> Kill();
    // Starts the server again after Kill (its crash recovery runs first); "" or the reason it failed.
    std::string Restart();
    // The server's folder: its cluster under data/, its socket, its log server.log. A server killed
    // with SIGKILL leaves its shared memory (the interlock segment named in data/postmaster.pid) and
    // nothing else outside this folder: dynamic shared memory is kept in files of the cluster.

    static constexpr const char *kService = "zevtest";
    const std::string &dir() const { return dir_; }
    const std::string &user() const { return user_; }
    const std::string &password() const { return password_; }
    zevdb::Credentials credentials() const { return {user_, password_}; }
    pid_t pid() const { return pid_; }
    // The guard that ends the server and removes its folder however the test ends (0: none).
    pid_t guard_pid() const { return guard_ ? guard_->pid() : 0; }
    int port() const { return port_; }
    // The server file's section naming this server as name: "[name]\nhost=...\nport=...\n".
    std::string ServiceSection(const std::string &name) const;

private:
    std::string Run(const std::string &program, const std::vector<std::string> &args,
                    const std::function<void()> &waiting = {});
    std::string dir_, bin_, user_ = "zev", password_, runas_, options_;
    pid_t pid_ = -1, owner_ = -1;
    int port_ = 0;
    std::unique_ptr<Guard> guard_;
};

// Ends the server of the folder dir (binaries in bin) as a crash would: its postmaster (the pid of
// dir/data/postmaster.pid, when that process runs a program of bin) and every process below it
// killed, its interlock segment (the pid file's seventh line: key and id) removed, and with keep false
// the folder too. Safe when any of it is gone.
void EndPgServer(const std::string &dir, const std::string &bin, bool keep);

// The program's one server: nullptr until StartPg made it.
PgServer *Pg();
// Starts the program's one server (Pg()); "" or the reason it failed. StopPg stops it.
std::string StartPg(bool durable = false);
void StopPg();
// "<base><n>@zevtest": a database name of its own for each call in this program.
std::string PgDatabase(const std::string &base);

}  // namespace zevtest
