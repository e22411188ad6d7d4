// The pairing store: save and restore by key, the store's life, four processes at once, a full
// store and the freeing of heads whose replies never came.
#include "globle_zev30.h"
#include "kolsys.h"
#include "outlink.h"
#include "zev30.h"
#include "zevplat.h"
#include "zevtest.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/shm.h>
#include <vector>

extern "C" {
char *ptrAsCommStart = nullptr;
int pgAsCommSemid = -1;
}

namespace {

constexpr long kNow = 1800000000L;  // the test clock, seconds
long g_clock_ms = kNow * 1000;
long TestClock() { return g_clock_ms; }

// A private home whose store is removed, with the semaphore, when the test ends.
class Store : public ::testing::Test {
protected:
    void SetUp() override {
        strcpy(sgDebugFile, "store.debug");
        ptrAsCommStart = nullptr;
        g_clock_ms = kNow * 1000;
        ZevClockSetHook(TestClock);
    }
    void TearDown() override {
        ZevClockSetHook(nullptr);
        if (ptrAsCommStart != nullptr) shmdt(ptrAsCommStart);
        ptrAsCommStart = nullptr;
        zevtest::RemoveIpc(home.path("etc/ipckey/comm"), {6, 7});
    }
    std::string Log() { return zevtest::ReadFile(home.debug("store.debug")); }
    _HeadPack *Slots() { return reinterpret_cast<_HeadPack *>(ptrAsCommStart); }
    zevtest::TempHome home;
};

struct Buf {
    std::vector<char> b = std::vector<char>(iMSGBUFSIZE, '\0');
    explicit Buf(int trnid = 0, const std::string &body = "") {
        head().lTrnid = trnid;
        head().Proc_begin = kNow;
        head().iStepOverTime = 30;
        memcpy(b.data() + iMSGHEADLEN, body.data(), body.size());
        head().iBodylen = (short)body.size();
    }
    MSGHEAD &head() { return *reinterpret_cast<MSGHEAD *>(b.data()); }
    char *data() { return b.data(); }
};

int Save(const std::string &key, Buf &&m) { return _FunSaveHead((char *)key.c_str(), m.data()); }

TEST_F(Store, LifeOfTheStore) {
    Buf m(7);
    EXPECT_EQ(_FunSaveHead((char *)"K1", m.data()), -1) << "no store attached";
    EXPECT_EQ(_FunRestoreHead((char *)"K1", m.data()), -1);
    EXPECT_EQ(Get_OutComm(), -1) << "no store on the node yet";
    ASSERT_EQ(Init_OutComm(), 0);
    shmid_ds ds{};
    ASSERT_EQ(shmctl(shmget(ftok(home.path("etc/ipckey/comm").c_str(), 7), 0, 0), IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.shm_segsz, 120800000u);
    EXPECT_EQ(ds.shm_perm.mode & 0777, 0600u);
    ASSERT_EQ(Save("K1", Buf(1)), 0);

    // Another process attaches the same store and finds the head; nothing was cleared.
    EXPECT_EQ(zevtest::RunInChild([] {
                  shmdt(ptrAsCommStart);
                  ptrAsCommStart = nullptr;
                  if (Get_OutComm() != 0) return 1;
                  Buf got;
                  if (_FunRestoreHead((char *)"K1", got.data()) != 0) return 2;
                  return got.head().lTrnid == 1 ? 0 : 3;
              }),
              0);
    EXPECT_EQ(_FunRestoreHead((char *)"K1", m.data()), -1) << "the child took it";

    ASSERT_EQ(Save("K2", Buf(2)), 0);
    ASSERT_EQ(Init_OutComm(), 0) << "opens the existing store";
    EXPECT_EQ(_FunRestoreHead((char *)"K2", m.data()), -1) << "and frees every slot";

    EXPECT_EQ(Del_OutComm(), 0);
    EXPECT_EQ(Del_OutComm(), -1) << "gone";
}

TEST_F(Store, SaveAndRestoreByKey) {
    ASSERT_EQ(Init_OutComm(), 0);
    ASSERT_EQ(Save("SAME", Buf(1)), 0);
    ASSERT_EQ(Save("SAME", Buf(2)), 0);
    ASSERT_EQ(Save("SAMEX", Buf(3)), 0);
    EXPECT_EQ(std::string(Slots()[0].sKey), "SAME");
    EXPECT_EQ(Slots()[1].cUsdFlag, '1');

    Buf reply(0, "the reply body");
    reply.head().iBodylen = 99;
    ASSERT_EQ(_FunRestoreHead((char *)"SAME", reply.data()), 0);
    EXPECT_EQ(reply.head().lTrnid, 1) << "the lowest slot with the key first";
    EXPECT_EQ(reply.head().iBodylen, 0) << "the whole saved head";
    EXPECT_EQ(std::string(reply.data() + iMSGHEADLEN), "the reply body") << "the body behind it stays";
    EXPECT_EQ(Slots()[0].cUsdFlag, '0');
    ASSERT_EQ(Save("OTHER", Buf(4)), 0);
    EXPECT_EQ(std::string(Slots()[0].sKey), "OTHER") << "the lowest free slot is taken";
    ASSERT_EQ(_FunRestoreHead((char *)"SAME", reply.data()), 0);
    EXPECT_EQ(reply.head().lTrnid, 2);

    Buf untouched(55, "body");
    std::vector<char> before = untouched.b;
    EXPECT_EQ(_FunRestoreHead((char *)"SAME", untouched.data()), -1) << "both taken";
    EXPECT_EQ(_FunRestoreHead((char *)"SAM", untouched.data()), -1) << "keys match exactly";
    EXPECT_EQ(untouched.b, before);
    EXPECT_NE(Log().find("RetoreHead didn't found the SaveHead"), std::string::npos);

    struct Refused {
        const char *what;
        std::string key;
        int bodylen;
    } refused[] = {
        {"an empty key", "", 0},
        {"a key longer than 99 characters", std::string(100, 'k'), 0},
        {"a head with a negative body length", "NEG", -1},
        {"a head with a body length above 31663", "BIG", 31664},
    };
    for (auto &r : refused) {
        SCOPED_TRACE(r.what);
        Buf m(9);
        m.head().iBodylen = (short)r.bodylen;
        EXPECT_EQ(_FunSaveHead((char *)r.key.c_str(), m.data()), -1);
        EXPECT_EQ(Slots()[0].cUsdFlag == '1' && Slots()[1].cUsdFlag == '0' && Slots()[2].cUsdFlag == '1', true);
    }
    EXPECT_EQ(_FunRestoreHead((char *)"", untouched.data()), -1) << "nothing pairs on an empty key";
    std::string longest(99, 'k');
    ASSERT_EQ(Save(longest, Buf(10)), 0);
    ASSERT_EQ(_FunRestoreHead((char *)longest.c_str(), reply.data()), 0);
    EXPECT_EQ(reply.head().lTrnid, 10);
}

TEST_F(Store, FourProcessesSaveAndRestoreAtOnce) {
    ASSERT_EQ(Init_OutComm(), 0);
    constexpr int kProcs = 4, kEach = 400;
    std::vector<pid_t> kids;
    for (int p = 0; p < kProcs; p++) {
        kids.push_back(zevtest::Spawn([p] {
            // Each process keeps up to 8 heads waiting, so saves and restores of all four interleave.
            for (int i = 0; i < kEach; i++) {
                int id = p * 100000 + i;
                if (Save("P" + std::to_string(id), Buf(id)) != 0) return 1;
                if (i >= 8) {
                    int back = id - 8;
                    Buf got;
                    if (_FunRestoreHead((char *)("P" + std::to_string(back)).c_str(), got.data()) != 0) return 2;
                    if (got.head().lTrnid != back) return 3;
                }
            }
            for (int i = kEach - 8; i < kEach; i++) {
                int id = p * 100000 + i;
                Buf got;
                if (_FunRestoreHead((char *)("P" + std::to_string(id)).c_str(), got.data()) != 0) return 4;
                if (got.head().lTrnid != id) return 5;
            }
            return 0;
        }));
    }
    for (pid_t k : kids) EXPECT_EQ(zevtest::WaitChild(k, 60000), 0);
    int used = 0;
    for (int i = 0; i < iOUTCOMMSLOTS; i++) used += Slots()[i].cUsdFlag != '0';
    EXPECT_EQ(used, 0) << "every head was found once and every slot is free";
}

// Marks every slot used by a request stepped at begin with a 30-second time-out.
void Fill(_HeadPack *slots, long begin) {
    for (int i = 0; i < iOUTCOMMSLOTS; i++) {
        slots[i].cUsdFlag = '1';
        snprintf(slots[i].sKey, sizeof slots[i].sKey, "F%d", i);
        slots[i].MsgHead.Proc_begin = begin;
        slots[i].MsgHead.iStepOverTime = 30;
        slots[i].MsgHead.lTrnid = i;
    }
}

TEST_F(Store, FullStoreAndAbandonedSlots) {
    ASSERT_EQ(Init_OutComm(), 0);
    Fill(Slots(), kNow);
    Slots()[5].MsgHead.Proc_begin = kNow + 1000;  // a request sent later: not abandoned
    std::vector<char> before(ptrAsCommStart, ptrAsCommStart + 120800000);
    EXPECT_EQ(Save("NEW", Buf(1)), -1);
    EXPECT_NE(Log().find("SaveHead pack error,error = [the disk is full]"), std::string::npos);
    EXPECT_TRUE(memcmp(before.data(), ptrAsCommStart, before.size()) == 0) << "no slot changed";

    g_clock_ms = (kNow + 30 + kOutCommExpiryMargin) * 1000;  // time-out plus margin, not beyond
    EXPECT_EQ(Save("NEW", Buf(1)), -1);
    Buf late;
    ASSERT_EQ(_FunRestoreHead((char *)"F3", late.data()), 0) << "a late reply still finds its head";
    EXPECT_EQ(late.head().lTrnid, 3);
    Buf fresh(1);
    fresh.head().Proc_begin = kNow + 90;  // sent now
    ASSERT_EQ(_FunSaveHead((char *)"NEW", fresh.data()), 0) << "into the slot the late reply freed";
    EXPECT_EQ(std::string(Slots()[3].sKey), "NEW");

    g_clock_ms = (kNow + 30 + kOutCommExpiryMargin + 1) * 1000;
    ASSERT_EQ(Save("NEWER", Buf(2)), 0) << "abandoned slots are freed when the store is full";
    EXPECT_EQ(std::string(Slots()[0].sKey), "NEWER");
    int used = 0;
    for (int i = 0; i < iOUTCOMMSLOTS; i++) used += Slots()[i].cUsdFlag == '1';
    EXPECT_EQ(used, 3) << "NEW, NEWER and the request sent later";
    EXPECT_EQ(Slots()[5].cUsdFlag, '1');
    Buf got;
    EXPECT_EQ(_FunRestoreHead((char *)"F7", got.data()), -1) << "an abandoned head is gone";
}

}  // namespace
