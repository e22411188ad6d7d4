// ShareAdmin run as a program: create, take over, remove, and its exit codes.
#include "zevtest.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>
#include <vector>

namespace {

// Runs ShareAdmin with args; its standard error in *err. The exit code.
int ShareAdmin(const std::vector<std::string> &args, std::string *err = nullptr) {
    zevtest::Run r = zevtest::RunProgram(zevtest::BuildPath("bin/ShareAdmin"), args);
    if (err != nullptr) *err = r.err;
    return r.status;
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
    EXPECT_EQ(ShareAdmin({"-i"}), 0);
    EXPECT_EQ(Objects(home), 5);  // segment and 3 semaphores, table-swap segment
    EXPECT_EQ(ShareAdmin({"-i"}), 0);
    EXPECT_EQ(Objects(home), 5);
    std::string log = zevtest::ReadFile(home.debug("ShareAdmin.debug"));
    EXPECT_NE(log.find("初始化ZEV_TRN_LOG成功MAXTRNLOG[30000]"), std::string::npos);
    EXPECT_NE(log.find("ZEV所有初始化工作成功"), std::string::npos);
    EXPECT_EQ(ShareAdmin({"-d"}), 0);
    EXPECT_EQ(Objects(home), 0);
}

TEST(ShareAdmin, ExitCodes) {
    zevtest::TempHome home;
    std::string err;
    EXPECT_EQ(ShareAdmin({"-d"}, &err), 255);  // nothing to remove
    EXPECT_NE(err.find("Del_Zev FAIL error["), std::string::npos);
    EXPECT_EQ(ShareAdmin({}, &err), 255);
    EXPECT_EQ(Objects(home), 0);
    EXPECT_EQ(ShareAdmin({"-h"}, &err), 255);
    EXPECT_NE(err.find("Usage:程序名称 -i init -d down -h<help> "), std::string::npos);
    EXPECT_EQ(ShareAdmin({"-x"}, &err), 255);
    EXPECT_NE(err.find("Usage:"), std::string::npos);

    // Only the first option counts: -d -i removes and does not create again.
    ASSERT_EQ(ShareAdmin({"-i"}), 0);
    EXPECT_EQ(ShareAdmin({"-d", "-i"}), 0);
    EXPECT_EQ(Objects(home), 0);

    // Without its key file nothing can be created.
    unlink(home.path("etc/ipckey/trnlog").c_str());
    EXPECT_EQ(ShareAdmin({"-i"}, &err), 255);
    EXPECT_NE(err.find("Init_Zev FAIL error["), std::string::npos);
}

}  // namespace
