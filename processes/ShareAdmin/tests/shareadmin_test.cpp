// ShareAdmin run as a program: create, take over, remove, and its exit codes.
#include "foreignipc.h"
#include "kol.h"
#include "worklog.h"
#include "zevipc.h"
#include "zevtest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>
#include <vector>

namespace {

// Runs ShareAdmin with args; its standard error in *err, its standard output in *out. The exit code.
int ShareAdmin(const std::vector<std::string> &args, std::string *err = nullptr, std::string *out = nullptr) {
    zevtest::Run r = zevtest::RunProgram(zevtest::BuildPath("bin/ShareAdmin"), args);
    if (err != nullptr) *err = r.err;
    if (out != nullptr) *out = r.out;
    return r.status;
}
int ShareAdmin(const zevtest::TempHome &, const std::vector<std::string> &args, std::string *err = nullptr,
               std::string *out = nullptr) {
    return ShareAdmin(args, err, out);
}

// IPC objects under the node's keys: the platform segment's (ids 1 to 4) and the recovery worker's
// (98, 99), derived here on their own.
int Objects(const zevtest::TempHome &home) {
    int n = 0;
    std::string keyfile = home.path("etc/ipckey/trnlog");
    for (int id : {1, 2, 3, 4, 98, 99}) {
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

// The id under the table's key of obj, -1 when there is none.
int Id(int obj) {
    key_t key = ZevIpcKey(obj, nullptr, 0);
    if (key == -1) return -1;
    return ZevIpcObjectOf(obj)->iKind == ZEV_IPC_SHM ? shmget(key, 0, 0) : semget(key, 0, 0);
}

std::string Hex(key_t key) {
    char s[16];
    snprintf(s, sizeof s, "0x%08x", static_cast<unsigned>(key));
    return s;
}

// One line of ShareAdmin -l.
struct Row {
    std::string kind, key, keyvalue, id, size, nattch;
    bool absent = false;
};

// The lines of a listing by object name.
std::map<std::string, Row> Rows(const std::string &out) {
    std::map<std::string, Row> rows;
    std::istringstream in(out);
    std::string line, name;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
        Row r;
        std::istringstream(line) >> name >> r.kind >> r.key >> r.keyvalue >> r.id >> r.size >> r.nattch;
        r.absent = line.find("(absent)") != std::string::npos;
        rows[name] = r;
    }
    return rows;
}

// Removes whatever of the node's objects a test left behind (an assertion that stopped it early).
struct LeftBehind {
    ~LeftBehind() {
        for (int obj = 0; obj < ZEV_IPC_COUNT; ++obj) ZevIpcRemove(obj, nullptr, 0);
    }
};

// The recovery worker's step table, made by its own setup in this process; detached at the end.
struct StepTable {
    StepTable() {
        snprintf(sgDebugFile, sizeof sgDebugFile, "shareadmin_test.debug");
        snprintf(sgDebugFile_src, sizeof sgDebugFile_src, "shareadmin_test.debug");
        ok = Init_WorkLogTab() == 0;
    }
    ~StepTable() {
        if (pgProcTab != nullptr) shmdt(pgProcTab);
        if (pgWorkLogStart != nullptr) shmdt(pgWorkLogStart);
        pgProcTab = pgWorkLogTab = nullptr;
        pgWorkLogStart = nullptr;
    }
    bool ok = false;
};

TEST(ShareAdmin, ListingShowsEveryObjectAndRemoveLeavesNone) {
    zevtest::TempHome home;
    LeftBehind cleanup;
    std::string out;
    ASSERT_EQ(ShareAdmin(home, {"-i"}), 0);
    ASSERT_EQ(ShareAdmin(home, {"-l"}, nullptr, &out), 0);
    auto rows = Rows(out);
    ASSERT_EQ(rows.size(), static_cast<size_t>(ZEV_IPC_COUNT)) << out;
    for (int obj = 0; obj < ZEV_IPC_COUNT; ++obj) {
        const ZevIpcObject *o = ZevIpcObjectOf(obj);
        const Row &r = rows[o->sName];
        EXPECT_EQ(r.keyvalue, Hex(ZevIpcKey(obj, nullptr, 0))) << o->sName;
        if (strcmp(o->sCreator, "ShareAdmin -i") == 0) {
            EXPECT_EQ(r.id, std::to_string(Id(obj))) << o->sName;
            EXPECT_EQ(r.size, std::to_string(o->lSize)) << o->sName;
            EXPECT_EQ(r.nattch, o->iKind == ZEV_IPC_SHM ? "0" : "-") << o->sName;
        } else {
            EXPECT_TRUE(r.absent) << out;  // the recovery worker has not run
        }
    }

    {
        StepTable worker;
        ASSERT_TRUE(worker.ok);
        EXPECT_EQ(Objects(home), 9);
        ASSERT_EQ(ShareAdmin(home, {"-l"}, nullptr, &out), 0);
        rows = Rows(out);
        for (int obj = 0; obj < ZEV_IPC_COUNT; ++obj) {
            const ZevIpcObject *o = ZevIpcObjectOf(obj);
            if (strcmp(o->sKeyFile, "trnlog") != 0) {  // a front node's: not made here
                EXPECT_TRUE(rows[o->sName].absent) << out;
                continue;
            }
            EXPECT_EQ(rows[o->sName].id, std::to_string(Id(obj))) << out;
            EXPECT_EQ(rows[o->sName].size, std::to_string(o->lSize)) << out;
        }
        EXPECT_EQ(rows["step-table"].nattch, "1");  // this process
        EXPECT_EQ(rows["step-pack"].nattch, "1");

        ASSERT_EQ(ShareAdmin(home, {"-d"}), 0);
        for (int obj = 0; obj < ZEV_IPC_COUNT; ++obj) EXPECT_EQ(Id(obj), -1) << ZevIpcObjectOf(obj)->sName;
        EXPECT_EQ(Objects(home), 0);
    }
    ASSERT_EQ(ShareAdmin(home, {"-l"}, nullptr, &out), 0);
    for (auto &[name, r] : Rows(out)) EXPECT_TRUE(r.absent) << name;
}

// A home holds the key files of the programs its node runs: the objects of a missing one are listed
// as such and left out of the removal; without any key file the home is not a node's.
TEST(ShareAdmin, KeyFilesOfOtherNodeKinds) {
    zevtest::TempHome home;
    LeftBehind cleanup;
    std::string out, err;
    unlink(home.path("etc/ipckey/comm").c_str());
    ASSERT_EQ(ShareAdmin(home, {"-i"}), 0);
    ASSERT_EQ(ShareAdmin(home, {"-l"}, &err, &out), 0) << err;
    for (int obj = 0; obj < ZEV_IPC_COUNT; ++obj) {
        const ZevIpcObject *o = ZevIpcObjectOf(obj);
        bool front = strcmp(o->sKeyFile, "comm") == 0;
        size_t at = out.find("\n" + std::string(o->sName) + " ");
        ASSERT_NE(at, std::string::npos) << out;
        std::string line = out.substr(at + 1, out.find('\n', at + 1) - at - 1);
        EXPECT_EQ(line.find("(no key file)") != std::string::npos, front) << line;
    }
    EXPECT_EQ(ShareAdmin(home, {"-d"}, &err), 0) << err;
    EXPECT_EQ(Objects(home), 0);

    unlink(home.path("etc/ipckey/trnlog").c_str());
    EXPECT_EQ(ShareAdmin(home, {"-l"}, &err), 255);
    EXPECT_NE(err.find("ShareAdmin -l: ftok(" + home.path("etc/ipckey/trnlog")), std::string::npos) << err;
    EXPECT_NE(err.find("ShareAdmin -l: ftok(" + home.path("etc/ipckey/comm")), std::string::npos) << err;
}

TEST(ShareAdmin, RemoveTakesTheStepTableWithOrWithoutThePlatformSegment) {
    zevtest::TempHome home;
    LeftBehind cleanup;
    std::string err;
    StepTable worker;  // the worker ran, the platform segment was never made
    ASSERT_TRUE(worker.ok);
    EXPECT_EQ(ShareAdmin(home, {"-d"}, &err), 255);
    EXPECT_NE(err.find("Del_Zev FAIL error["), std::string::npos);
    EXPECT_EQ(Objects(home), 0);

    // A segment of another size under the step table's key is another program's: left alone.
    ASSERT_EQ(ShareAdmin(home, {"-i"}), 0);
    int other = shmget(ZevIpcKey(ZEV_IPC_STEP_TABLE, nullptr, 0), 4096, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_GE(other, 0);
    EXPECT_EQ(ShareAdmin(home, {"-d"}, &err), 255);
    EXPECT_NE(err.find("ShareAdmin -d: step-table not removed: segment " + std::to_string(other) + " under key " +
                       Hex(ZevIpcKey(ZEV_IPC_STEP_TABLE, nullptr, 0)) +
                       " has 4096 bytes where the table has 2400012: not the node's, left alone"),
              std::string::npos)
        << err;
    EXPECT_EQ(Id(ZEV_IPC_STEP_TABLE), other);
    EXPECT_EQ(Objects(home), 1);
    shmctl(other, IPC_RMID, nullptr);
}

// -i formats in place: with another process attached it would wipe that process's transactions.
TEST(ShareAdmin, InitRefusedWhileAnotherProcessIsAttached) {
    struct {
        int obj;
        size_t marker;  // a byte that formatting clears: slot 7's iFlagUsed, the swap record's name
    } cases[] = {{ZEV_IPC_PLATFORM, 12 + 7 * 64}, {ZEV_IPC_TABLE_SWAP, 0}};
    for (const auto &c : cases) {
        const char *name = ZevIpcObjectOf(c.obj)->sName;
        zevtest::TempHome home;
        LeftBehind cleanup;
        ASSERT_EQ(ShareAdmin(home, {"-i"}), 0);
        int shmid = Id(c.obj);
        int trnsem = Id(ZEV_IPC_TRN_SEM);
        auto *p = static_cast<char *>(shmat(shmid, nullptr, 0));
        ASSERT_NE(p, reinterpret_cast<char *>(-1));
        p[c.marker] = 'M';
        ASSERT_EQ(semctl(trnsem, 0, SETVAL, 0), 0);  // held: formatting would free it

        std::string err;
        EXPECT_EQ(ShareAdmin(home, {"-i"}, &err), 255) << name;
        EXPECT_NE(err.find("Init_Zev FAIL error[" + std::string(strerror(EBUSY)) + "]\n"), std::string::npos) << err;
        EXPECT_NE(err.find("ShareAdmin -i: " + std::string(name) + " segment (shmid " + std::to_string(shmid) +
                           ", key " + Hex(ZevIpcKey(c.obj, nullptr, 0)) + ") has 1 attachment(s) by other processes"),
                  std::string::npos)
            << err;
        std::string log = zevtest::ReadFile(home.debug("ShareAdmin.debug"));
        EXPECT_NE(log.find("Init_Zev: " + std::string(name) + " segment (shmid " + std::to_string(shmid)),
                  std::string::npos)
            << log;
        EXPECT_EQ(p[c.marker], 'M') << name;
        EXPECT_EQ(semctl(trnsem, 0, GETVAL), 0) << name;
        EXPECT_EQ(Id(c.obj), shmid);

        shmdt(p);
        EXPECT_EQ(ShareAdmin(home, {"-i"}), 0) << name;
        p = static_cast<char *>(shmat(shmid, nullptr, SHM_RDONLY));
        ASSERT_NE(p, reinterpret_cast<char *>(-1));
        EXPECT_EQ(p[c.marker], '\0') << name;
        EXPECT_EQ(semctl(trnsem, 0, GETVAL), 1) << name;
        shmdt(p);
        EXPECT_EQ(ShareAdmin(home, {"-d"}), 0);
        EXPECT_EQ(Objects(home), 0);
    }
}

// A node's object made first by another user, or open to others, stops -i before it touches anything:
// the slots would hold track data that user could read.
TEST(ShareAdmin, InitRefusesAnObjectThatIsNotTheNodesOwn) {
    using ipctest::Foreign;
    struct {
        int obj;
        Foreign how;
    } cases[] = {{ZEV_IPC_PLATFORM, Foreign::kOpen},
                 {ZEV_IPC_PACK_SEM, Foreign::kOpen},
                 {ZEV_IPC_TABLE_SWAP, Foreign::kOtherOwner},
                 {ZEV_IPC_TRN_SEM, Foreign::kOtherCreator}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(ZevIpcObjectOf(c.obj)->sName) + ", " + ipctest::NameOf(c.how));
        if (!ipctest::CanMake(c.how)) continue;  // objects of another uid need root
        zevtest::TempHome home;
        LeftBehind cleanup;
        int id = ipctest::MakeForeign(c.obj, c.how);
        ASSERT_GE(id, 0);
        std::string why = ipctest::Refusal(c.obj, id, c.how);

        std::string err;
        EXPECT_EQ(ShareAdmin(home, {"-i"}, &err), 255);
        EXPECT_NE(err.find("Init_Zev FAIL error[" + std::string(strerror(EACCES)) + "]\nShareAdmin -i: " + why +
                           "; the node's objects must be this user's"),
                  std::string::npos)
            << err;
        std::string log = zevtest::ReadFile(home.debug("ShareAdmin.debug"));
        EXPECT_NE(log.find("Init_Zev: " + why), std::string::npos) << log;
        EXPECT_EQ(Objects(home), 1);  // nothing made or taken
        EXPECT_EQ(Id(c.obj), id);
    }
}

}  // namespace
