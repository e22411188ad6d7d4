// A scenario test killed mid-run as CTest's time limit kills a test (its whole process tree stopped
// and killed with SIGKILL, nothing of it given a chance to clean up) leaves no process, IPC object,
// database server or folder behind: the stack's guard, outside that tree, removes them. The scenario
// on the server with two application nodes when the server binaries are there (the server is part of
// what must go), else the one on SQLite.
#include "stack.h"
#include "stackguard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

namespace {

// The objects a key named while the stack ran (-1: none of that kind).
struct IpcId {
    key_t key;
    int shm, sem, msq;
};

// Whether the core host's record holds a request: the scenario's cases are under way.
bool CasesUnderWay(const std::string &ledger) {
    std::istringstream in(zevtest::ReadFile(ledger));
    for (std::string line; std::getline(in, line);)
        if (line.rfind("root ", 0) == 0) return zevtest::ReadFile(line.substr(5) + "/host/host406.log").find("recv ") != std::string::npos;
    return false;
}

TEST(StackGuard, KilledScenarioLeavesNothing) {
    const bool pg = !zevtest::PgServer::BinDir().empty();
    const char *tmp = getenv("TMPDIR");
    std::string work = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zevguard.XXXXXX";
    ASSERT_NE(mkdtemp(work.data()), nullptr);
    // The folder goes however this test ends: at its end, an early return, or its own time limit.
    zevtest::Guard cleanup([work](bool) {
        std::error_code ec;
        std::filesystem::remove_all(work, ec);
    });
    const std::string ledger = work + "/ledger", out = work + "/scenario.out";
    const std::string program = zevtest::BuildPath("bin/scenario_test");
    const std::string filter =
        std::string("--gtest_filter=") + (pg ? "Scenario.EveryCaseOnServerWithTwoNodes" : "Scenario.EveryCaseOnSqlite");

    fflush(nullptr);
    pid_t test = fork();
    if (test == 0) {
        setenv("ZEV_STACK_LEDGER", ledger.c_str(), 1);
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, STDOUT_FILENO);
        dup2(fd, STDERR_FILENO);
        execl(program.c_str(), program.c_str(), filter.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    ASSERT_GT(test, 0);
    // Up, and its cases under way: the host has had a request.
    const bool running = zevtest::WaitFor(
        [&] { return zevtest::ChildEnded(test) || (zevtest::ReadFile(ledger).find("\nup\n") != std::string::npos && CasesUnderWay(ledger)); },
        120000, 20) &&
                         !zevtest::ChildEnded(test);
    std::string root, pgdir;
    pid_t guard = 0, postmaster = 0, pgguard = 0;
    int pgshm = -1;
    std::vector<key_t> keys;
    std::istringstream in(zevtest::ReadFile(ledger));
    for (std::string line; std::getline(in, line);) {
        std::istringstream f(line);
        std::string what;
        f >> what;
        if (what == "root") f >> root;
        if (what == "guard") f >> guard;
        if (what == "pg") f >> pgdir >> postmaster >> pgshm >> pgguard;
        if (what == "keys")
            for (long k; f >> k;) keys.push_back(static_cast<key_t>(k));
    }
    // The stack's objects are told by their ids, taken while it runs: once it is gone its keys are free,
    // and a test running beside this one may make objects of its own under one of them.
    std::vector<IpcId> ids;
    for (key_t k : keys) ids.push_back({k, shmget(k, 0, 0), semget(k, 0, 0), msgget(k, 0)});

    // As CTest ends a test past its time: the tree stopped, then killed.
    zevtest::EndTree(test);
    ASSERT_TRUE(running) << "the scenario did not run:\n" << zevtest::ReadFile(out);
    ASSERT_FALSE(root.empty());
    ASSERT_GT(guard, 0);
    EXPECT_GE(keys.size(), 12u);  // three key files in each of three homes, at the least
    EXPECT_EQ(pg, !pgdir.empty());
    // The stack's guard, and the server's own, which ends the server and its folder beside it.
    EXPECT_TRUE(zevtest::WaitFor([&] { return zevtest::Alive({guard}) == 0; }, 120000, 20)) << "the guard is still there";
    if (pg) {
        ASSERT_GT(pgguard, 0);
        EXPECT_TRUE(zevtest::WaitFor([&] { return zevtest::Alive({pgguard}) == 0; }, 120000, 20))
            << "the server's guard is still there";
    }

    EXPECT_EQ(zevtest::ProcessesUnder(root), std::vector<pid_t>{}) << "processes of the stack are left";
    EXPECT_FALSE(zevtest::FileExists(root)) << root << " is left";
    for (const IpcId &o : ids) {
        struct shmid_ds shm;
        struct msqid_ds msq;
        EXPECT_FALSE(o.shm >= 0 && shmctl(o.shm, IPC_STAT, &shm) == 0) << "a segment of key " << o.key << " is left";
        EXPECT_FALSE(o.sem >= 0 && semctl(o.sem, 0, GETVAL) >= 0) << "a semaphore set of key " << o.key << " is left";
        EXPECT_FALSE(o.msq >= 0 && msgctl(o.msq, IPC_STAT, &msq) == 0) << "a message queue of key " << o.key << " is left";
    }
    if (pg) {
        EXPECT_EQ(zevtest::Alive({postmaster}), 0u) << "the database server still runs";
        struct shmid_ds ds;
        EXPECT_NE(shmctl(pgshm, IPC_STAT, &ds), 0) << "the server's shared memory " << pgshm << " is left";
        EXPECT_FALSE(zevtest::FileExists(pgdir)) << pgdir << " is left";
    }
}

}  // namespace
