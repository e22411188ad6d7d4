// The front node's shared state in real segments, semaphores and a mapped file under a private home,
// with its tables loaded from a platform database; several forked processes drawing serials; the
// listing and removal by ShareAdmin. Every test removes what it made (Del_BalComm, then a check that
// nothing is left under the home's comm key file).
#include "cxx/zevdb.hpp"
#include "foreignipc.h"
#include "kolsys.h"
#include "lbserver.h"
#include "node.h"
#include "rules.h"
#include "startline.h"
#include "zevipc.h"
#include "zevplat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using zevtest::EnvVar;

constexpr const char *kLog = "balcomm.debug";

// Objects under the home's comm key file (ids 1 to 8, each kind).
int CommObjects(const zevtest::TempHome &home) {
    int n = 0;
    for (int id = 1; id <= 8; ++id) {
        key_t key = ftok(home.path("etc/ipckey/comm").c_str(), id);
        n += shmget(key, 0, 0) >= 0;
        n += semget(key, 0, 0) >= 0;
    }
    return n;
}

class BalCommTest : public ::testing::Test {
protected:
    BalCommTest()
        : node_({.mailboxes = {},
                 .databases = zevtest::Databases::Platform,
                 .debug_file = kLog,
                 .env = {{"BRANCH_CODE", std::nullopt}, {"ZEV_COMBAL_ID", "3"}}}) {
        std::filesystem::create_directories(node_.home().path("etc/BalComm"));
        Rows("INSERT INTO M02_ComBalance VALUES (3, NULL, '127.0.0.1', 7103);"
             "INSERT INTO M02_TcpSrv_PortCfg (DEV_PORT, MQ_ID, HOSTTYPE, CHNL_FLAG, PORT_CHNL, DEV_TYPE, "
             "COMHEADTYPE, PACKTYPE, MSG_TYPE, MSG_MAXLEN, PARANUM, TRNOVTM, BACK_PORT, ITRACEFLAG, ITRACEBTW, "
             "ITRACEBGTIME, COMMKEY) VALUES (7001, 101, 1, 0, 0, '1', '1', 1, 0, 4096, 4, 60, 7002, 0, 60, 0, '0'),"
             "(7003, 103, 3, 0, 9, '3', '2', 1, 0, 2048, 2, 30, 7004, 1, 5, 0, 'K')");
        Rows("INSERT INTO M02_Debug_Config VALUES ('10.8.1.255', 2, 1)");
    }
    ~BalCommTest() override {
        Del_BalComm();
        EXPECT_EQ(CommObjects(node_.home()), 0);
    }

    void Rows(const std::string &sql) {
        zevdb::Connection c;
        ASSERT_EQ(c.Open("zevdb"), 0) << c.LastError();
        ASSERT_EQ(c.ExecScript(sql), 0) << c.LastError();
        ASSERT_EQ(c.Commit(), 0);
    }
    std::string File() const { return node_.home().path("etc/BalComm/shmBalComm"); }
    BalComm FileBlock() const {
        BalComm b{};
        std::string data = zevtest::ReadFile(File());
        EXPECT_EQ(data.size(), sizeof b);
        memcpy(&b, data.data(), std::min(data.size(), sizeof b));
        return b;
    }
    std::string Log() const { return node_.Debug(kLog); }

    zevtest::Node node_;
};

TEST_F(BalCommTest, FirstStartLoadsTheTablesAndRestartKeepsTheCounter) {
    ASSERT_FALSE(zevtest::FileExists(File()));
    ASSERT_EQ(Init_BalComm(), 0) << Log();

    // A new, zero-filled file: the ids and the node went in, the counter was not written.
    BalComm b = FileBlock();
    EXPECT_EQ(b.ComBal_id, 3);
    EXPECT_EQ(b.ComBal_port, 7103);
    EXPECT_EQ(b.lTrnid, 0);
    struct stat st;
    ASSERT_EQ(stat(File().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The System V copy holds the same 36 bytes; every object is the user's alone.
    void *copy = shmat(shmget(ZevIpcKey(ZEV_IPC_BAL_COMM, nullptr, 0), 0, 0), nullptr, SHM_RDONLY);
    ASSERT_NE(copy, reinterpret_cast<void *>(-1));
    EXPECT_EQ(memcmp(copy, &b, sizeof b), 0);
    shmdt(copy);
    for (int obj = ZEV_IPC_BAL_COMM; obj <= ZEV_IPC_BAL_DBG_SEM; ++obj) {
        ZevIpcState s;
        ASSERT_EQ(ZevIpcStat(obj, &s), 0);
        EXPECT_GE(s.iIpcId, 0) << ZevIpcObjectOf(obj)->sName;
        EXPECT_EQ(s.iMode, 0600u) << ZevIpcObjectOf(obj)->sName;
    }
    EXPECT_EQ(b.iPortShmid, shmget(ZevIpcKey(ZEV_IPC_BAL_PORT, nullptr, 0), 0, 0));
    EXPECT_EQ(b.iApCtlSemid, semget(ZevIpcKey(ZEV_IPC_BAL_AP_SEM, nullptr, 0), 0, 0));

    // The tables.
    EXPECT_EQ(ptrBalPortStruct->rownum, 2);
    BalPortCfg *row = nullptr;
    ASSERT_EQ(Get_BalPortCfg(&row, 7003), 0);
    EXPECT_EQ(row, &ptrBalPortStruct->PortCfg[1]);
    EXPECT_EQ(row->mq_id, 103);
    EXPECT_EQ(row->back_port, 7004);
    EXPECT_EQ(Get_BalPortCfg(&row, 7002), -1);
    ptrBalPortStruct->PortCfg[1].dev_port = 7001;  // two rows of one port: the first counts
    ASSERT_EQ(Get_BalPortCfg(&row, 7001), 0);
    EXPECT_EQ(row, &ptrBalPortStruct->PortCfg[0]);
    EXPECT_EQ(ptrApStruct->rownum, 20);
    short level = 0, sep = 0;
    char file[100];
    GetDbgCfg(ptrDbgStruct, "10.8.1.7", &level, &sep, file);
    EXPECT_EQ(level, 2);

    int serial = 0;
    ASSERT_EQ(ZEVGetSerno(&serial), 0);
    EXPECT_EQ(serial, 300000001);
    EXPECT_EQ(igTrnid, 300000001);
    ASSERT_EQ(ZEVGetSerno(&serial), 0);
    EXPECT_EQ(FileBlock().lTrnid, 300000003);  // the file is the live block

    // A restart: the counter goes on, every application node must sign in again.
    ptrApStruct->ApCfg[0].ilUsdFlag = 1;
    ptrApStruct->ApCfg[0].pend_num = 4;
    ASSERT_EQ(Init_BalComm(), 0) << Log();
    EXPECT_EQ(ptrApStruct->ApCfg[0].ilUsdFlag, 0);
    EXPECT_EQ(ptrApStruct->ApCfg[0].pend_num, 0);
    EXPECT_EQ(ptrApStruct->rownum, 20);
    EXPECT_EQ(FileBlock().iPortShmid, b.iPortShmid);  // the same objects, reused
    ASSERT_EQ(ZEVGetSerno(&serial), 0);
    EXPECT_EQ(serial, 300000003);

    // Removal leaves the file: a new start makes new objects and keeps the counter.
    ASSERT_EQ(Del_BalComm(), 0);
    EXPECT_EQ(CommObjects(node_.home()), 0);
    EXPECT_EQ(FileBlock().lTrnid, 300000004);
    ASSERT_EQ(Init_BalComm(), 0) << Log();
    EXPECT_NE(FileBlock().iPortShmid, b.iPortShmid);
    ASSERT_EQ(ZEVGetSerno(&serial), 0);
    EXPECT_EQ(serial, 300000004);
}

TEST_F(BalCommTest, RefusedStarts) {
    struct Case {
        const char *what;
        const char *node;
        const char *line;
    } cases[] = {
        {"no node id", nullptr, "Init_BalComm ZEV_COMBAL_ID[] is not a front-node id of 0 to 20"},
        {"not a number", "3x", "Init_BalComm ZEV_COMBAL_ID[3x] is not a front-node id"},
        {"serials beyond 32 bits", "21", "Init_BalComm ZEV_COMBAL_ID[21] is not a front-node id"},
        {"negative", "-1", "Init_BalComm ZEV_COMBAL_ID[-1] is not a front-node id"},
    };
    for (const Case &c : cases) {
        EnvVar id("ZEV_COMBAL_ID", c.node);
        EXPECT_EQ(Init_BalComm(), -1) << c.what;
        EXPECT_NE(Log().find(c.line), std::string::npos) << c.what << "\n" << Log();
        EXPECT_EQ(CommObjects(node_.home()), 0) << c.what;  // refused before anything was made
    }

    // Before any start there is nothing to attach to.
    EXPECT_EQ(Get_BalComm(), -1);
    EXPECT_NE(Log().find("Get_File shmCreate error["), std::string::npos);

    // A node without its row of front nodes has no port to listen on.
    EnvVar id("ZEV_COMBAL_ID", "4");
    EXPECT_EQ(Init_BalComm(), -1);
    EXPECT_NE(Log().find("Init_BalComm Get_ComBal_Port error ComBal_id[4]"), std::string::npos) << Log();

    // An object under the node's key that others may read is not the node's: refused, left alone.
    ASSERT_EQ(Del_BalComm(), 0);
    int foreign = shmget(ZevIpcKey(ZEV_IPC_BAL_AP, nullptr, 0), sizeof(ApStruct), IPC_CREAT | IPC_EXCL | 0644);
    ASSERT_GE(foreign, 0);
    EnvVar id3("ZEV_COMBAL_ID", "3");
    EXPECT_EQ(Init_BalComm(), -1);
    EXPECT_NE(Log().find("Init_BalComm: ap-table segment (shmid " + std::to_string(foreign)), std::string::npos)
        << Log();
    EXPECT_EQ(CommObjects(node_.home()), 1);
    shmctl(foreign, IPC_RMID, nullptr);

    // A control block whose id names a segment of another size: never attached as the port table.
    ASSERT_EQ(Init_BalComm(), 0) << Log();
    int ap = ptrBalComm->iApCtlShmid;
    ptrBalComm->iPortShmid = ap;
    EXPECT_EQ(Get_BalComm(), -1);
    EXPECT_NE(Log().find("Get_BalComm shmat error[Invalid argument] shmid " + std::to_string(ap) +
                         " is not the port-table segment of 24008 bytes"),
              std::string::npos)
        << Log();
}

// The state's two files, the control block and the answer records, are the node's user's alone: one
// that group or others may use, that another user owns, or that is no regular file, is refused with its
// line by Init_BalComm and by Get_BalComm, and left as it was (a planted control block is not written
// into).
TEST_F(BalCommTest, FilesOfTheStateThatAreNotTheUsersAloneAreRefused) {
    enum class Planted { kMode, kOtherOwner, kFifo };
    struct Case {
        const char *file;
        Planted how;
        unsigned mode;
        std::string why;
    } cases[] = {
        {"shmBalComm", Planted::kMode, 0666, "mode 0666 lets group or others use it"},
        {"shmBalComm", Planted::kMode, 0640, "mode 0640 lets group or others use it"},
        {"shmBalComm", Planted::kOtherOwner, 0600, "owned by uid " + std::to_string(ipctest::kOtherUid)},
        {"shmAnswers", Planted::kMode, 0666, "mode 0666 lets group or others use it"},
        {"shmAnswers", Planted::kMode, 0604, "mode 0604 lets group or others use it"},
        {"shmAnswers", Planted::kOtherOwner, 0600, "owned by uid " + std::to_string(ipctest::kOtherUid)},
        {"shmAnswers", Planted::kFifo, 0600, "not a regular file"},
    };
    ASSERT_EQ(Init_BalComm(), 0) << Log();
    for (const Case &c : cases) {
        const std::string path = node_.home().path(std::string("etc/BalComm/") + c.file);
        SCOPED_TRACE(path + " " + c.why);
        if (c.how == Planted::kOtherOwner && geteuid() != 0) continue;  // only root gives a file away
        if (c.file == std::string("shmBalComm")) {  // a control block another user planted
            BalComm planted{};
            planted.ComBal_id = 9;
            zevtest::WriteFile(path, std::string(reinterpret_cast<const char *>(&planted), sizeof planted), 0600);
        }
        const std::string before = zevtest::ReadFile(path);
        if (c.how == Planted::kFifo) {
            ASSERT_EQ(unlink(path.c_str()), 0);
            ASSERT_EQ(mkfifo(path.c_str(), c.mode), 0);
        } else {
            ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        }
        if (c.how == Planted::kOtherOwner) {
            ASSERT_EQ(chown(path.c_str(), ipctest::kOtherUid, static_cast<gid_t>(-1)), 0);
        }
        const std::string refused = path + " refused: " + c.why;
        EXPECT_EQ(Init_BalComm(), -1);
        EXPECT_EQ(zevtest::Count(Log(), refused), 1) << Log();
        EXPECT_EQ(Get_BalComm(), -1);
        EXPECT_EQ(zevtest::Count(Log(), refused), 2) << Log();
        if (c.how == Planted::kFifo) {
            ASSERT_EQ(unlink(path.c_str()), 0);
            zevtest::WriteFile(path, before, 0600);
        } else {
            EXPECT_EQ(zevtest::ReadFile(path), before);
            ASSERT_EQ(chown(path.c_str(), geteuid(), static_cast<gid_t>(-1)), 0);
            ASSERT_EQ(chmod(path.c_str(), 0600), 0);
        }
        EXPECT_EQ(Init_BalComm(), 0) << Log();
    }
}

// Eight processes drawing at once get one run of serials without gaps or repeats, from the start of
// the node's block; every front server of the node attaches the same way.
TEST_F(BalCommTest, SerialsOfConcurrentProcesses) {
    constexpr int kProcs = 8, kDraws = 2000;
    ASSERT_EQ(Init_BalComm(), 0) << Log();
    lbtest::StartLine start;
    std::vector<pid_t> pids;
    for (int p = 0; p < kProcs; ++p) {
        std::string out = node_.home().path("serials." + std::to_string(p));
        pids.push_back(zevtest::Spawn([out, &start] {
            if (Get_BalComm() != 0) return 2;
            start.Wait();
            std::vector<int> drawn(kDraws);
            for (int &s : drawn)
                if (ZEVGetSerno(&s) != 0) return 3;
            FILE *f = fopen(out.c_str(), "w");
            if (f == nullptr) return 4;
            bool ok = fwrite(drawn.data(), sizeof(int), drawn.size(), f) == drawn.size();
            return fclose(f) == 0 && ok ? 0 : 5;
        }));
    }
    start.Go();
    for (pid_t pid : pids) EXPECT_EQ(zevtest::WaitChild(pid), 0);
    std::vector<int> all;
    for (int p = 0; p < kProcs; ++p) {
        std::string data = zevtest::ReadFile(node_.home().path("serials." + std::to_string(p)));
        ASSERT_EQ(data.size(), sizeof(int) * kDraws) << p;
        const int *v = reinterpret_cast<const int *>(data.data());
        EXPECT_TRUE(std::is_sorted(v, v + kDraws)) << p;  // each process sees its own draws rise
        all.insert(all.end(), v, v + kDraws);
    }
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), static_cast<size_t>(kProcs * kDraws));
    for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], 300000001 + static_cast<int>(i)) << i;
    EXPECT_EQ(FileBlock().lTrnid, 300000001 + kProcs * kDraws);
}

long g_now_ms = 0;
long FakeClock() { return g_now_ms; }
// The platform clock reads g_now_ms while the object lives.
struct DrivenClock {
    DrivenClock() { ZevClockSetHook(FakeClock); }
    ~DrivenClock() { ZevClockSetHook(nullptr); }
};

// Selection and counting back on the shared table, with the halving driven by the platform clock.
TEST_F(BalCommTest, SelectionOnTheSharedTable) {
    ASSERT_EQ(Init_BalComm(), 0) << Log();
    g_now_ms = 1'000'000'000'000L;
    DrivenClock clock;
    APCtrl &a = ptrApStruct->ApCfg[2];
    a.ilUsdFlag = 1;
    a.ap_no = 7;
    a.ap_mq = 307;
    a.ap_MaxTrn = 8;
    a.ap_weight = 500.0f / 8;
    a.ap_factor = 1.0f;
    a.last_utime = lbserver::SlotTime(g_now_ms / 1000);

    short mq = 0, apno = 0;
    for (int i = 0; i < 7; ++i) ASSERT_EQ(APSelect(&mq, &apno), 0);
    EXPECT_EQ(mq, 307);
    EXPECT_EQ(apno, 7);
    EXPECT_EQ(a.pend_num, 7);
    g_now_ms += 61'000;  // no answer for more than a minute: the counts fade
    ASSERT_EQ(APSelect(&mq, &apno), 0);
    EXPECT_EQ(a.pend_num, 3 + 1);
    EXPECT_EQ(a.last_utime, lbserver::SlotTime(g_now_ms / 1000));
    for (int i = 0; i < 4; ++i) ASSERT_EQ(APSelect(&mq, &apno), 0);
    mq = apno = -1;
    EXPECT_EQ(APSelect(&mq, &apno), -1);  // saturated: the outputs stay
    EXPECT_EQ(mq, -1);
    EXPECT_EQ(APModiValue(7), 0);
    EXPECT_EQ(APModiValue(8), -1);
    EXPECT_EQ(a.pend_num, 7);
    EXPECT_EQ(a.rcv_num, 1);
}

// Front servers of several processes choosing nodes and counting answers back at once: every change
// of a slot is made whole under the table's semaphore, so no count is lost.
TEST_F(BalCommTest, SelectionsOfConcurrentProcesses) {
    constexpr int kProcs = 6, kRequests = 500;
    ASSERT_EQ(Init_BalComm(), 0) << Log();
    for (int i = 0; i < 3; ++i) {
        APCtrl &s = ptrApStruct->ApCfg[i];
        s.ilUsdFlag = 1;
        s.ap_no = static_cast<int16_t>(10 + i);
        s.ap_mq = static_cast<int16_t>(310 + i);
        s.ap_MaxTrn = 1000;
        s.ap_weight = 0.5f;
        s.ap_factor = 1.0f;
        s.last_utime = lbserver::SlotTime(ZevClockNow());
    }
    lbtest::StartLine start;
    std::vector<pid_t> pids;
    for (int p = 0; p < kProcs; ++p)
        pids.push_back(zevtest::Spawn([&start] {
            if (Get_BalComm() != 0) return 2;
            start.Wait();
            for (int r = 0; r < kRequests; ++r) {
                short mq = 0, apno = 0;
                if (APSelect(&mq, &apno) != 0 || mq != apno + 300) return 3;
                if (APModiValue(apno) != 0) return 4;
            }
            return 0;
        }));
    start.Go();
    for (pid_t pid : pids) EXPECT_EQ(zevtest::WaitChild(pid), 0);
    int sent = 0, received = 0;
    for (int i = 0; i < 3; ++i) {
        const APCtrl &s = ptrApStruct->ApCfg[i];
        EXPECT_EQ(s.pend_num, 0) << i;
        EXPECT_EQ(s.snd_num, s.rcv_num) << i;
        sent += s.snd_num;
        received += s.rcv_num;
    }
    EXPECT_EQ(sent, kProcs * kRequests);
    EXPECT_EQ(received, kProcs * kRequests);
}

// ShareAdmin lists the front node's objects and removes them with the rest of the node's.
TEST_F(BalCommTest, ShareAdminListsAndRemovesThem) {
    ASSERT_EQ(Init_BalComm(), 0) << Log();
    zevtest::Run r = node_.Exec("ShareAdmin", {"-l"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (int obj = ZEV_IPC_BAL_COMM; obj <= ZEV_IPC_BAL_DBG_SEM; ++obj) {
        ZevIpcState s;
        ASSERT_EQ(ZevIpcStat(obj, &s), 0);
        const ZevIpcObject *o = ZevIpcObjectOf(obj);
        size_t at = r.out.find("\n" + std::string(o->sName) + " ");
        ASSERT_NE(at, std::string::npos) << r.out;
        std::string line = r.out.substr(at + 1, r.out.find('\n', at + 1) - at - 1);
        EXPECT_NE(line.find(" " + std::to_string(s.iIpcId) + " "), std::string::npos) << line;
        EXPECT_NE(line.find(" " + std::to_string(o->lSize) + " "), std::string::npos) << line;
        EXPECT_NE(line.find("LbIngress"), std::string::npos) << line;
    }
    r = node_.Exec("ShareAdmin", {"-d"});
    EXPECT_EQ(CommObjects(node_.home()), 0) << r.err;
}

}  // namespace
