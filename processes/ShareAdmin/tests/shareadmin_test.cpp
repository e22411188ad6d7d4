// ShareAdmin run as a program: create, take over, remove, and its exit codes.
#include "zevtest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Runs ShareAdmin with args; its standard error in *err. The exit code.
int ShareAdmin(const zevtest::TempHome &home, std::vector<std::string> args, std::string *err = nullptr) {
    std::string errfile = home.path("shareadmin.err");
    std::string prog = zevtest::BuildPath("bin/ShareAdmin");
    int rc = zevtest::RunInChild([&] {
        freopen(errfile.c_str(), "w", stderr);
        std::vector<char *> argv{const_cast<char *>(prog.c_str())};
        for (auto &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(prog.c_str(), argv.data());
        return 127;
    });
    if (err != nullptr) *err = zevtest::ReadFile(errfile);
    return rc;
}

// IPC objects under the platform segment's keys (ids 1 to 4).
int Objects(const zevtest::TempHome &home) {
    int n = 0;
    std::string keyfile = home.path("etc/ipckey/trnlog");
    for (int id = 1; id <= 4; ++id) {
        key_t key = ftok(keyfile.c_str(), id);
        if (shmget(key, 0, 0) >= 0) ++n;
        if (semget(key, 0, 0) >= 0) ++n;
    }
    return n;
}

TEST(ShareAdmin, CreateTwiceThenRemove) {
    zevtest::TempHome home;
    EXPECT_EQ(ShareAdmin(home, {"-i"}), 0);
    EXPECT_EQ(Objects(home), 5);  // segment and 3 semaphores, table-swap segment
    EXPECT_EQ(ShareAdmin(home, {"-i"}), 0);
    EXPECT_EQ(Objects(home), 5);
    std::string log = zevtest::ReadFile(home.debug("ShareAdmin.debug"));
    EXPECT_NE(log.find("初始化ZEV_TRN_LOG成功MAXTRNLOG[30000]"), std::string::npos);
    EXPECT_NE(log.find("ZEV所有初始化工作成功"), std::string::npos);
    EXPECT_EQ(ShareAdmin(home, {"-d"}), 0);
    EXPECT_EQ(Objects(home), 0);
}

TEST(ShareAdmin, ExitCodes) {
    zevtest::TempHome home;
    std::string err;
    EXPECT_EQ(ShareAdmin(home, {"-d"}, &err), 255);  // nothing to remove
    EXPECT_NE(err.find("Del_Zev FAIL error["), std::string::npos);
    EXPECT_EQ(ShareAdmin(home, {}, &err), 255);
    EXPECT_EQ(Objects(home), 0);
    EXPECT_EQ(ShareAdmin(home, {"-h"}, &err), 255);
    EXPECT_NE(err.find("Usage:程序名称 -i init -d down -h<help> "), std::string::npos);
    EXPECT_EQ(ShareAdmin(home, {"-x"}, &err), 255);
    EXPECT_NE(err.find("Usage:"), std::string::npos);

    // Only the first option counts: -d -i removes and does not create again.
    ASSERT_EQ(ShareAdmin(home, {"-i"}), 0);
    EXPECT_EQ(ShareAdmin(home, {"-d", "-i"}), 0);
    EXPECT_EQ(Objects(home), 0);

    // Without its key file nothing can be created.
    unlink(home.path("etc/ipckey/trnlog").c_str());
    EXPECT_EQ(ShareAdmin(home, {"-i"}, &err), 255);
    EXPECT_NE(err.find("Init_Zev FAIL error["), std::string::npos);
}

}  // namespace
