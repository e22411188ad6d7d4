// The test command stopped in the middle of the kill tests, as a terminal's Ctrl-C stops it: a real
// ctest run of the kill tests (tests/node) in a process group of its own, with TMPDIR a folder of this
// test's, gets SIGINT once their node's programs run. Whatever the kill tests made must go within
// 10 s (times the tests' time factor) by the guards of their homes: no process that runs from it, no
// IPC object it had made, none of its folders (its homes, the data folders under /dev/shm).
#include "zevtest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The value of variable name in the environment block of pid ("" when it has none).
std::string EnvOf(pid_t pid, const std::string &name) {
    const std::string env = zevtest::ReadFile("/proc/" + std::to_string(pid) + "/environ");
    for (size_t at = 0; at < env.size();) {
        size_t end = env.find('\0', at);
        if (end == std::string::npos) end = env.size();
        if (env.compare(at, name.size() + 1, name + "=") == 0) return env.substr(at + name.size() + 1, end - at - name.size() - 1);
        at = end + 1;
    }
    return "";
}

// The processes of the run: those whose TMPDIR is its folder (every program the kill tests start
// inherits it, whatever its home).
std::vector<pid_t> OfTheRun(const std::string &tmp) {
    std::vector<pid_t> out;
    for (pid_t p : zevtest::ProcessIds())
        if (p != getpid() && zevtest::Alive({p}) == 1 && EnvOf(p, "TMPDIR") == tmp) out.push_back(p);
    return out;
}

std::string ProgramOf(pid_t pid) {
    std::error_code ec;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).filename().string();
}

// An IPC object by its id: which kind and the id, told apart from an object made later under the
// same key (a new object gets a new id).
struct IpcObject {
    char kind;  // 'm' segment, 's' semaphore set, 'q' message queue
    int id;
    bool Exists() const {
        if (kind == 'm') {
            struct shmid_ds ds;
            return shmctl(id, IPC_STAT, &ds) == 0;
        }
        if (kind == 's') {
            struct semid_ds ds;
            return semctl(id, 0, IPC_STAT, &ds) == 0;
        }
        struct msqid_ds ds;
        return msgctl(id, IPC_STAT, &ds) == 0;
    }
    bool operator<(const IpcObject &o) const { return kind != o.kind ? kind < o.kind : id < o.id; }
};

// The IPC objects under the key files of the home at dir.
std::set<IpcObject> ObjectsOf(const std::string &home) {
    std::set<IpcObject> out;
    std::error_code ec;
    for (const auto &f : fs::directory_iterator(home + "/etc/ipckey", ec)) {
        if (f.path().filename().string().find('.') != std::string::npos) continue;
        for (int id : zevtest::PlatformKeyIds()) {
            key_t key = ftok(f.path().c_str(), id);
            if (key == -1) continue;
            if (int m = shmget(key, 0, 0); m >= 0) out.insert({'m', m});
            if (int s = semget(key, 0, 0); s >= 0) out.insert({'s', s});
            if (int q = msgget(key, 0); q >= 0) out.insert({'q', q});
        }
    }
    return out;
}

// What the kill tests made, read while their node runs: the homes of the programs, the IPC objects
// of their key files, the data folders their data/ links to.
struct Made {
    std::set<std::string> homes, folders;
    std::set<IpcObject> objects;
};

Made Snapshot(const std::vector<pid_t> &programs) {
    Made m;
    for (pid_t p : programs) {
        const std::string home = EnvOf(p, "ZEV_DIR");
        if (home.empty() || !m.homes.insert(home).second) continue;
        m.folders.insert(home);
        std::error_code ec;
        if (fs::is_symlink(home + "/data", ec)) m.folders.insert(fs::read_symlink(home + "/data", ec).string());
        for (const IpcObject &o : ObjectsOf(home)) m.objects.insert(o);
    }
    return m;
}

// Ends what the run left (a failed check's leftovers) and removes it: this test leaves nothing either.
void Clear(const std::string &tmp, const Made &made) {
    std::vector<pid_t> left = zevtest::StopEach([&] { return OfTheRun(tmp); });
    for (pid_t p : left) kill(p, SIGKILL);
    zevtest::WaitFor([&] { return zevtest::Alive(left) == 0; }, 10000);
    for (const IpcObject &o : made.objects) {
        if (o.kind == 'm') shmctl(o.id, IPC_RMID, nullptr);
        if (o.kind == 's') semctl(o.id, 0, IPC_RMID);
        if (o.kind == 'q') msgctl(o.id, IPC_RMID, nullptr);
    }
    std::error_code ec;
    for (const std::string &f : made.folders) fs::remove_all(f, ec);
}

TEST(HomeGuard, TestCommandInterruptedInTheKillTestsLeavesNothing) {
    // The run's folder: TMPDIR of the run (tmp/) and a test file that names the kill tests' folder, so
    // that CTest keeps its own records (Testing/) in here, away from the build tree's.
    const char *base = getenv("TMPDIR");
    std::string work = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/zevkit.XXXXXX";
    ASSERT_NE(mkdtemp(work.data()), nullptr);
    const std::string tmp = work + "/tmp", tests = work + "/ctest";
    fs::create_directories(tmp);
    fs::create_directories(tests);
    // Should this test be killed itself: the run's processes and homes go, and its folder.
    zevtest::Guard guard([work, tmp](bool) {
        std::vector<pid_t> left = zevtest::StopEach([&] { return OfTheRun(tmp); });
        for (pid_t p : left) kill(p, SIGKILL);
        std::error_code ec;
        for (const auto &home : fs::directory_iterator(tmp, ec)) zevtest::SweepHome(home.path().string());
        fs::remove_all(work, ec);
    });
    zevtest::WriteFile(tests + "/CTestTestfile.cmake", "subdirs(\"" + zevtest::BuildDir() + "/tests/node\")\n", 0644);

    const std::string out = work + "/ctest.out";
    pid_t ctest = zevtest::Spawn([&] {
        setpgid(0, 0);  // a job of its own, as a shell starts the command
        setenv("TMPDIR", tmp.c_str(), 1);
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, STDOUT_FILENO);
        dup2(fd, STDERR_FILENO);
        execl(ZEV_CTEST, ZEV_CTEST, "--test-dir", tests.c_str(), "-R", "^KillTest\\.", "--output-on-failure",
              static_cast<char *>(nullptr));
        return 127;
    });
    ASSERT_GT(ctest, 0);
    setpgid(ctest, ctest);  // whichever of the two runs first

    // In the middle of the kill tests: their node's programs run.
    std::vector<pid_t> programs;
    const bool running = zevtest::WaitFor(
        [&] {
            programs = OfTheRun(tmp);
            std::set<std::string> names;
            for (pid_t p : programs) names.insert(ProgramOf(p));
            return names.count("RouteEngine") + names.count("FlowEngine") + names.count("RecoveryWorker") == 3;
        },
        60000, 50);
    Made made = Snapshot(programs);
    if (!running) {
        kill(-ctest, SIGKILL);
        zevtest::WaitChild(ctest, 10000);
        Clear(tmp, made);
        FAIL() << "the kill tests' node did not come up:\n" << zevtest::ReadFile(out);
    }
    EXPECT_FALSE(made.homes.empty());
    EXPECT_FALSE(made.objects.empty());

    // Ctrl-C: SIGINT to the command's process group.
    ASSERT_EQ(kill(-ctest, SIGINT), 0);
    const bool ended = zevtest::WaitChildFor(ctest, 10000) != -1;
    std::vector<pid_t> left;
    std::vector<IpcObject> objects;
    std::vector<std::string> folders;
    zevtest::WaitFor(
        [&] {
            left = OfTheRun(tmp);
            objects.clear();
            folders.clear();
            for (const IpcObject &o : made.objects)
                if (o.Exists()) objects.push_back(o);
            for (const std::string &f : made.folders)
                if (zevtest::FileExists(f)) folders.push_back(f);
            std::error_code ec;
            for (const auto &e : fs::directory_iterator(tmp, ec)) folders.push_back(e.path().string());
            return left.empty() && objects.empty() && folders.empty();
        },
        10000, 20);
    EXPECT_TRUE(ended) << "the test command did not end on SIGINT";
    std::string programs_left;
    for (pid_t p : left) programs_left += " " + std::to_string(p) + " (" + ProgramOf(p) + ")";
    EXPECT_TRUE(left.empty()) << left.size() << " processes left:" << programs_left;
    EXPECT_TRUE(objects.empty()) << objects.size() << " IPC objects left, of " << made.objects.size();
    std::string folders_left;
    for (const std::string &f : folders) folders_left += " " + f;
    EXPECT_TRUE(folders.empty()) << "folders left:" << folders_left;

    if (!ended) kill(-ctest, SIGKILL);
    zevtest::WaitChild(ctest, 10000);
    Clear(tmp, made);
    guard.Finish();
}

}  // namespace
