// The platform segment's setup against the node's IPC table: Init_Zev refuses a segment other
// processes hold, Init_Zev and Get_Zev refuse an object that breaks the owner rule, and the error
// lines name the failed call.
#include "foreignipc.h"
#include "globle_zev30.h"
#include "kol.h"
#include "zevipc.h"
#include "zevplat.h"
#include "zevsys.h"
#include "zevtest.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

namespace {

// A node home whose IPC objects are all gone when the test ends (each left one fails the test).
class Home : public zevtest::TempHome {
public:
    Home() {
        snprintf(sgDebugFile, sizeof sgDebugFile, "zevshare.debug");
        snprintf(sgDebugFile_src, sizeof sgDebugFile_src, "zevshare.debug");
        ZevFaultReset();
    }
    ~Home() {
        ZevFaultReset();
        if (ZevIpcKey(0, nullptr, 0) == -1) return;  // no key file: nothing could be made
        for (int obj = 0; obj < ZEV_IPC_COUNT; ++obj) {
            EXPECT_EQ(ZevIpcRemove(obj, nullptr, 0), 0) << ZevIpcObjectOf(obj)->sName;
            EXPECT_EQ(Id(obj), -1) << ZevIpcObjectOf(obj)->sName;
        }
    }
    std::string log() const { return zevtest::ReadFile(debug("zevshare.debug")); }
    // The id under the table's key of obj, -1 when there is none.
    static int Id(int obj) {
        key_t key = ZevIpcKey(obj, nullptr, 0);
        if (key == -1) return -1;
        return ZevIpcObjectOf(obj)->iKind == ZEV_IPC_SHM ? shmget(key, 0, 0) : semget(key, 0, 0);
    }
    static std::string Hex(key_t key) {
        char s[16];
        snprintf(s, sizeof s, "0x%08x", static_cast<unsigned>(key));
        return s;
    }
};

ZEVTrnLog *Slot(int i) { return reinterpret_cast<ZEVTrnLog *>(ptrTrnStart) + i; }

// Detaches what Init_Zev or Get_Zev attached in this process.
void Detach() {
    if (ptrFile != nullptr) shmdt(ptrFile);
    if (pgTableSwap != nullptr) shmdt(pgTableSwap);
    ptrFile = nullptr;
    pgShare = nullptr;
    ptrTrnStart = ptrPackStart = nullptr;
    pgTableSwap = nullptr;
}

// Init_Zev formats in place: with another process attached its transactions would vanish under it.
TEST(InitZev, RefusesWhileAnotherProcessIsAttachedButNotForItsOwnAttachment) {
    Home home;
    ASSERT_EQ(Init_Zev(), 0);
    ASSERT_EQ(Init_Zev(), 0);  // this process's own attachments do not count
    int shmid = Home::Id(ZEV_IPC_PLATFORM);
    Slot(7)->iFlagUsed = 1;
    Slot(7)->lTrnid = 4242;

    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    pid_t holder = zevtest::Spawn([&] {  // inherits both attachments of the segment
        close(gate[1]);
        char c;
        return read(gate[0], &c, 1) == 0 ? 0 : 1;
    });
    close(gate[0]);
    errno = 0;
    EXPECT_EQ(Init_Zev(), -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(Slot(7)->iFlagUsed, 1);  // not formatted
    EXPECT_EQ(Slot(7)->lTrnid, 4242);
    EXPECT_EQ(Home::Id(ZEV_IPC_PLATFORM), shmid);
    EXPECT_EQ(ZevIpcAttachedByOthers(ZEV_IPC_PLATFORM), 2);
    std::string log = home.log();
    EXPECT_NE(log.find("Init_Zev: platform segment (shmid " + std::to_string(shmid) + ", key=" +
                       Home::Hex(ZevIpcKey(ZEV_IPC_PLATFORM, nullptr, 0)) +
                       ", size=247680012) has 2 attachment(s) by other processes; stop them before formatting it [zevshare.cpp:"),
              std::string::npos)
        << log;

    close(gate[1]);
    EXPECT_EQ(zevtest::WaitChild(holder), 0);
    EXPECT_EQ(ZevIpcAttachedByOthers(ZEV_IPC_PLATFORM), 0);
    EXPECT_EQ(Init_Zev(), 0);
    EXPECT_EQ(Slot(7)->iFlagUsed, 0);
    EXPECT_EQ(Del_Zev(), 0);
}

// Another local user could make the segment first, open to all, and read track data out of the slots,
// or make a semaphore and hold the node's locks. Init_Zev refuses such an object before it touches
// anything; Get_Zev refuses it before the process works in the segment.
TEST(OwnerRule, InitZevAndGetZevRefuseAnObjectThatIsNotTheNodesOwn) {
    using ipctest::Foreign;
    struct {
        int obj;
        Foreign how;
    } cases[] = {
        {ZEV_IPC_PLATFORM, Foreign::kOpen},       {ZEV_IPC_TRN_SEM, Foreign::kOpen},
        {ZEV_IPC_TABLE_SWAP, Foreign::kOpen},     {ZEV_IPC_PLATFORM, Foreign::kOtherOwner},
        {ZEV_IPC_PACK_SEM, Foreign::kOtherOwner}, {ZEV_IPC_PLATFORM, Foreign::kOtherCreator},
        {ZEV_IPC_SHARE_SEM, Foreign::kOtherCreator},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(ZevIpcObjectOf(c.obj)->sName) + ", " + ipctest::NameOf(c.how));
        if (!ipctest::CanMake(c.how)) continue;  // objects of another uid need root
        Detach();
        Home home;
        int id = ipctest::MakeForeign(c.obj, c.how);
        ASSERT_GE(id, 0);
        std::string why = ipctest::Refusal(c.obj, id, c.how);

        errno = 0;
        EXPECT_EQ(Init_Zev(), -1);
        EXPECT_EQ(errno, EACCES);
        EXPECT_NE(home.log().find("Init_Zev: " + why + "; the node's objects must be this user's (uid " +
                                  std::to_string(geteuid()) + ") and closed to group and others (0600) [zevshare.cpp:"),
                  std::string::npos)
            << home.log();
        for (int other = 0; other < ZEV_IPC_COUNT; ++other)  // nothing made or taken
            EXPECT_EQ(Home::Id(other) == -1, other != c.obj) << ZevIpcObjectOf(other)->sName;
        EXPECT_EQ(ptrFile, nullptr);

        if (c.obj != ZEV_IPC_PLATFORM) {
            if (c.how == Foreign::kOtherCreator) continue;  // its creator cannot be changed
            // The node made with this object (given to the node for a moment), then the object opened again.
            unsigned mode = c.how == Foreign::kOpen ? 0666 : 0600;
            uid_t uid = c.how == Foreign::kOtherOwner ? ipctest::kOtherUid : geteuid();
            ASSERT_TRUE(ipctest::SetOwner(c.obj, id, geteuid(), 0600));
            ASSERT_EQ(Init_Zev(), 0);
            EXPECT_EQ(Home::Id(c.obj), id);
            Detach();
            ASSERT_TRUE(ipctest::SetOwner(c.obj, id, uid, mode));
        }
        errno = 0;
        EXPECT_EQ(Get_Zev(), -1);
        EXPECT_EQ(errno, EACCES);
        EXPECT_NE(home.log().find("Get_Zev: " + why), std::string::npos) << home.log();
        if (c.obj == ZEV_IPC_PLATFORM) {
            EXPECT_EQ(ptrFile, nullptr);  // refused before the attach
        }
        Detach();
    }
}

// Each failure of the setup names the call, its key, size and mode and the system's reason after the
// specified text, and keeps the source position.
TEST(InitZev, ErrorLinesNameTheCall) {
    struct Case {
        const char *what;
        std::function<void(Home &)> arrange;
        std::function<int()> run;
        std::function<std::string(Home &)> want;
    };
    auto key = [](int obj) { return Home::Hex(ZevIpcKey(obj, nullptr, 0)); };
    Case cases[] = {
        {"no key file", [](Home &h) { unlink(h.path("etc/ipckey/trnlog").c_str()); }, Init_Zev,
         [](Home &h) {
             return "获得ShareKey出错,共享内存Key值生成失败 ftok(" + h.path("etc/ipckey/trnlog") +
                    ", 1) failed: No such file or directory [zevshare.cpp:";
         }},
        {"a smaller segment under the key",
         [](Home &) { shmget(ZevIpcKey(ZEV_IPC_PLATFORM, nullptr, 0), 4096, IPC_CREAT | IPC_EXCL | 0600); }, Init_Zev,
         [&](Home &) {
             return "初始化共享内存失败[Invalid argument],共享内存建立不成功~! CreateShm(key=" + key(ZEV_IPC_PLATFORM) +
                    ", size=247680012, 0600) failed: Invalid argument [zevshare.cpp:";
         }},
        {"no semaphore", [](Home &) { ZevFaultArm("semget", 1, ENOSPC); }, Init_Zev,
         [&](Home &) {
             return "ZEV进行CreateSem获得iShareid出错 CreateSem(key=" + key(ZEV_IPC_SHARE_SEM) +
                    ", nsems=1, 0600) failed: No space left on device [zevshare.cpp:";
         }},
        {"no segment to attach", [](Home &) {}, Get_Zev,
         [&](Home &) {
             return "创建共享内存获取文件指针shmGet出错[No such file or directory] shmGet(key=" + key(ZEV_IPC_PLATFORM) +
                    ", size=247680012, 0600) failed: No such file or directory [zevshare.cpp:";
         }},
        {"no segment to remove", [](Home &) {}, Del_Zev,
         [&](Home &) {
             return "ZEV卸载共享内存ilShareKey时shmget出错[No such file or directory]! shmget(key=" + key(ZEV_IPC_PLATFORM) +
                    ", size=0, 0) failed: No such file or directory [zevshare.cpp:";
         }},
    };
    for (Case &c : cases) {
        Home home;
        c.arrange(home);
        std::string want = c.want(home);
        EXPECT_EQ(c.run(), -1) << c.what;
        std::string log = home.log();
        EXPECT_NE(log.find(want), std::string::npos) << c.what << "\n" << log;
        if (strcmp(c.what, "a smaller segment under the key") == 0) {  // not the node's: the test removes it
            shmctl(Home::Id(ZEV_IPC_PLATFORM), IPC_RMID, nullptr);
        }
    }
}

}  // namespace
