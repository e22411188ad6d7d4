// The pairing store: save and restore by key and link, the store's life, four processes at once, a
// full store and the freeing of heads whose replies never came, an index that a killed process left
// half changed, and objects under the store's keys that are not the node's own.
#include "foreignipc.h"
#include "globle_zev30.h"
#include "kol.h"
#include "kolmem.h"
#include "kolsys.h"
#include "outlink.h"
#include "zev30.h"
#include "zevipc.h"
#include "zevplat.h"
#include "zevtest.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include "startline.h"
#include <string>
#include <sys/sem.h>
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
public:
    void SetUp() override {
        strcpy(sgDebugFile, "store.debug");
        ptrAsCommStart = nullptr;
        OutCommSetLink(nullptr);
        g_clock_ms = kNow * 1000;
        ZevClockSetHook(TestClock);
    }
    void TearDown() override {
        ZevClockSetHook(nullptr);
        if (ptrAsCommStart != nullptr) shmdt(ptrAsCommStart);
        ptrAsCommStart = nullptr;
        zevtest::RemoveIpcObjects(home.dir(), {ZEV_IPC_PAIR_SEM, ZEV_IPC_PAIR_STORE});
    }
    std::string Log() { return zevtest::ReadFile(home.debug("store.debug")); }
    _HeadPack *Slots() { return reinterpret_cast<_HeadPack *>(ptrAsCommStart); }
    OutCommIndex *Index() { return reinterpret_cast<OutCommIndex *>(ptrAsCommStart + iOUTCOMMINDEXAT); }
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
    EXPECT_EQ(ds.shm_segsz, 120800000u + sizeof(OutCommIndex)) << "the slots, then their index";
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
    ASSERT_EQ(_FunRestoreHead((char *)"K2", m.data()), 0) << "and keeps what it holds: only a new store is formatted";
    EXPECT_EQ(m.head().lTrnid, 2);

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

// Workers starting at once: each attaches the store or, finding none (or one not formatted yet),
// creates it. The store is formatted once, by whoever takes its lock first; no starter frees the lock
// another holds (two holders could take one slot) or formats away a head another saved already.
TEST_F(Store, ProcessesStartingTheStoreAtOnceShareOneLockAndKeepEachOthersHeads) {
    constexpr int kProcs = 4, kRounds = 10;
    for (int round = 0; round < kRounds; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        int saved[2], release[2];
        ASSERT_EQ(pipe2(saved, O_NONBLOCK), 0);
        ASSERT_EQ(pipe(release), 0);
        std::vector<pid_t> kids;
        {
            lbtest::StartLine line;
            for (int p = 0; p < kProcs; p++) {
                kids.push_back(zevtest::Spawn([&, p] {
                    close(release[1]);
                    line.Wait();
                    if (Get_OutComm() != 0 && Init_OutComm() != 0) return 1;
                    std::string key = "S" + std::to_string(p);
                    if (Save(key, Buf(p + 1)) != 0) return 2;
                    (void)!write(saved[1], "s", 1);
                    char c;
                    (void)!read(release[0], &c, 1);  // until every starter has saved
                    Buf got;
                    if (_FunRestoreHead((char *)key.c_str(), got.data()) != 0) return 3;
                    return got.head().lTrnid == p + 1 ? 0 : 4;
                }));
            }
        }  // all go
        close(saved[1]);
        close(release[0]);
        int count = 0;
        EXPECT_TRUE(zevtest::WaitFor([&] {
            char c;
            while (read(saved[0], &c, 1) == 1) count++;
            return count == kProcs;
        })) << Log();
        int sem = semget(ZevIpcKey(ZEV_IPC_PAIR_SEM, nullptr, 0), 0, 0);
        EXPECT_EQ(semctl(sem, 0, GETVAL), 1) << "free, and free once, while every starter lives";
        close(release[1]);
        for (pid_t k : kids) EXPECT_EQ(zevtest::WaitChild(k, 60000), 0);
        EXPECT_EQ(semctl(sem, 0, GETVAL), 1);
        close(saved[0]);
        zevtest::RemoveIpcObjects(home.dir(), {ZEV_IPC_PAIR_SEM, ZEV_IPC_PAIR_STORE});
        if (HasFailure()) break;
    }
}

// A starter that found the store while another was formatting it (Get_OutComm refuses a store whose
// index head is not written yet) waits for the format under the lock and does not format it again:
// the heads saved by then stay.
TEST_F(Store, AStarterThatFoundTheStoreBeingFormattedKeepsItsHeads) {
    ASSERT_EQ(Init_OutComm(), 0);
    ASSERT_EQ(Save("K1", Buf(1)), 0);
    KOLP(pgAsCommSemid);  // a format under way: the index head not written yet
    unsigned magic = Index()->iMagic;
    Index()->iMagic = 0;
    pid_t starter = zevtest::Spawn([] {
        shmdt(ptrAsCommStart);
        ptrAsCommStart = nullptr;
        if (Get_OutComm() == 0) return 2;
        return Init_OutComm() == 0 ? 0 : 1;
    });
    ASSERT_TRUE(zevtest::WaitFor([&] { return semctl(pgAsCommSemid, 0, GETNCNT) == 1; })) << Log();
    Index()->iMagic = magic;  // the format is done
    KOLV(pgAsCommSemid);
    EXPECT_EQ(zevtest::WaitChild(starter), 0) << Log();
    Buf got;
    ASSERT_EQ(_FunRestoreHead((char *)"K1", got.data()), 0) << "the saved head was formatted away";
    EXPECT_EQ(got.head().lTrnid, 1);
}

// The store's semaphore set made again by a starter killed before it set it free (0, never operated
// on): an attacher refuses it after a moment, with a line naming it, instead of taking it and then
// waiting in its first lock for ever.
TEST_F(Store, ASemaphoreSetNeverSetFreeIsRefusedByAnAttacher) {
    ASSERT_EQ(Init_OutComm(), 0);
    shmdt(ptrAsCommStart);
    ptrAsCommStart = nullptr;
    const key_t key = ZevIpcKey(ZEV_IPC_PAIR_SEM, nullptr, 0);
    ASSERT_EQ(semctl(pgAsCommSemid, 0, IPC_RMID), 0);
    const int made = semget(key, 1, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_GE(made, 0);
    EXPECT_EQ(Get_OutComm(), -1);
    EXPECT_EQ(ptrAsCommStart, nullptr);
    EXPECT_NE(Log().find("semaphore set semid " + std::to_string(made) + " was made but never set free"),
              std::string::npos)
        << Log();
    EXPECT_EQ(semctl(made, 0, GETVAL), 0) << "left as it is";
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
    Index()->iChanging = 1;  // written behind the index's back: it is made anew from the slots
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

ClientCfgDef Row(short mq, const char *ip, unsigned short port, unsigned short ans) {
    ClientCfgDef r{};
    r.MQ_id = mq;
    snprintf(r.tcp_ip, sizeof r.tcp_ip, "%s", ip);
    r.tcp_port = port;
    r.ans_port = ans;
    r.commtype[0] = '4';
    return r;
}

// A reply pairs only with a head saved on its own link: the same key on another host's link (or on
// another row of the same host) finds nothing, and each link finds its own head.
TEST_F(Store, HeadsPairOnlyOnTheLinkTheyWereSavedOn) {
    ASSERT_EQ(Init_OutComm(), 0);
    ClientCfgDef a = Row(406, "127.0.0.1", 7001, 7101), b = Row(407, "127.0.0.2", 7001, 7101),
                 a2 = Row(406, "127.0.0.1", 7001, 7102);
    OutCommSetLink(&a);
    ASSERT_EQ(Save("K", Buf(1)), 0);
    OutCommSetLink(&b);
    ASSERT_EQ(Save("K", Buf(2)), 0);
    Buf got;
    for (const ClientCfgDef *other : {static_cast<const ClientCfgDef *>(&a2), static_cast<const ClientCfgDef *>(nullptr)}) {
        OutCommSetLink(other);
        EXPECT_EQ(_FunRestoreHead((char *)"K", got.data()), -1) << "another link, the same key";
    }
    OutCommSetLink(&a);
    ASSERT_EQ(_FunRestoreHead((char *)"K", got.data()), 0);
    EXPECT_EQ(got.head().lTrnid, 1);
    EXPECT_EQ(_FunRestoreHead((char *)"K", got.data()), -1);
    OutCommSetLink(&b);
    ASSERT_EQ(_FunRestoreHead((char *)"K", got.data()), 0);
    EXPECT_EQ(got.head().lTrnid, 2);
}

// A request whose write failed gives its slot back (OutCommDrop), so the reply to its resend pairs
// with the resend's head, not with the head of the write that failed.
TEST_F(Store, DropFreesTheSlotOfARequestThatNeverWentOut) {
    ASSERT_EQ(Init_OutComm(), 0);
    ClientCfgDef a = Row(406, "127.0.0.1", 7001, 7101), b = Row(407, "127.0.0.2", 7001, 7101);
    OutCommSetLink(&a);
    int older = -1, failed = -1;
    ASSERT_EQ(OutCommSave((char *)"K", Buf(1).data(), &older), 0);
    ASSERT_EQ(OutCommSave((char *)"K", Buf(2).data(), &failed), 0);
    EXPECT_EQ(older, 0);
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(OutCommDrop(failed, "OTHER"), -1) << "not the slot's key";
    OutCommSetLink(&b);
    EXPECT_EQ(OutCommDrop(failed, "K"), -1) << "not the slot's link";
    OutCommSetLink(&a);
    ASSERT_EQ(OutCommDrop(failed, "K"), 0);
    EXPECT_EQ(Slots()[1].cUsdFlag, '0');
    EXPECT_EQ(OutCommDrop(failed, "K"), -1) << "gone already";
    int resend = -1;
    ASSERT_EQ(OutCommSave((char *)"K", Buf(3).data(), &resend), 0);
    EXPECT_EQ(resend, 1) << "the slot given back is taken again";
    ASSERT_EQ(OutCommDrop(older, "K"), 0) << "the first of two with one key";
    ASSERT_EQ(OutCommHanded(resend, "K"), 0);  // the resend went out
    Buf got;
    ASSERT_EQ(_FunRestoreHead((char *)"K", got.data()), 0);
    EXPECT_EQ(got.head().lTrnid, 3);
    EXPECT_EQ(Index()->iUsed, 0u);
}

// A worker's head stays held for it until it has handed its request in: a reply that comes before
// then takes the head and leaves a mark, so that the worker that gets the request again (the first
// having died) learns from the store whether its reply came. No saved head is no answer.
TEST_F(Store, AWorkersHeadTellsTheNextWorkerWhetherItsReplyCame) {
    ASSERT_EQ(Init_OutComm(), 0);
    ClientCfgDef a = Row(406, "127.0.0.1", 7001, 7101);
    OutCommSetLink(&a);
    enum Then { kNothing, kReply, kHanded, kHandedThenReply, kReplyThenHanded };
    struct Case {
        const char *what;
        bool saved;
        Then then;
        int fate;  // OutCommFate for the request handed out again
    } cases[] = {
        {"never saved (killed before, or a full store)", false, kNothing, -1},
        {"saved, no reply yet", true, kNothing, 0},
        {"saved, the reply came and was handed on", true, kReply, 1},
        {"handed in, then the reply", true, kHandedThenReply, -1},
        {"the reply, then handed in", true, kReplyThenHanded, -1},
        {"handed in, no reply yet", true, kHanded, 0},
    };
    int trnid = 100;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Buf req(++trnid);
        req.head().Proc_step = 3;
        int slot = -1;
        if (c.saved) {
            ASSERT_EQ(OutCommSave((char *)"K", req.data(), &slot), 0);
        }
        Buf reply(0, "reply");
        if (c.then == kHanded || c.then == kHandedThenReply) {
            EXPECT_EQ(OutCommHanded(slot, "K"), 0);
        }
        if (c.then == kReply || c.then == kHandedThenReply || c.then == kReplyThenHanded) {
            ASSERT_EQ(_FunRestoreHead((char *)"K", reply.data()), 0);
            EXPECT_EQ(reply.head().lTrnid, trnid);
            EXPECT_EQ(_FunRestoreHead((char *)"K", reply.data()), -1) << "a mark pairs with no second reply";
        }
        if (c.then == kReplyThenHanded) {
            EXPECT_EQ(OutCommHanded(slot, "K"), 0);
        }
        Buf other(trnid + 1000);  // another step under the same key is not this request's
        other.head().Proc_step = 3;
        EXPECT_EQ(OutCommFate("K", other.data()), -1);
        EXPECT_EQ(OutCommFate("K", req.data()), c.fate);
        EXPECT_EQ(OutCommFate("K", req.data()), -1) << "settled once";
        EXPECT_EQ(_FunRestoreHead((char *)"K", reply.data()), -1) << "a late reply pairs with nothing now";
        EXPECT_EQ(Index()->iUsed, 0u);
    }
    // A mark whose worker never came back is freed with the abandoned heads.
    Buf req(7);
    req.head().Proc_begin = kNow;
    int slot = -1;
    ASSERT_EQ(OutCommSave((char *)"M", req.data(), &slot), 0);
    Buf reply;
    ASSERT_EQ(_FunRestoreHead((char *)"M", reply.data()), 0);
    EXPECT_EQ(Slots()[slot].cUsdFlag, kOutCommAnswered);
    Fill(Slots(), kNow);
    Slots()[slot].cUsdFlag = kOutCommAnswered;
    Index()->iChanging = 1;
    g_clock_ms = (kNow + 30 + kOutCommExpiryMargin + 1) * 1000;
    ASSERT_EQ(Save("NEW", Buf(1)), 0);
    EXPECT_EQ(Index()->iUsed, 1u) << "the marks and heads of steps long over are freed";
}

// The index is rebuilt from the slots whenever it cannot be trusted: a change a killed process cut
// short (the semaphore given back by its undo), or chains and free map that do not match the slots.
TEST_F(Store, AnIndexLeftHalfChangedIsMadeAnewFromTheSlots) {
    struct Case {
        const char *what;
        std::function<void(Store &)> harm;
    } cases[] = {
        {"killed inside a save, the semaphore held",
         [](Store &t) {
             ASSERT_EQ(zevtest::RunInChild([&t] {
                           KOLP(pgAsCommSemid);
                           t.Index()->iChanging = (unsigned)getpid();
                           t.Index()->iBucket[0] = 12345;  // half a chain
                           _HeadPack &s = t.Slots()[2];
                           strcpy(s.sKey, "K2");
                           s.MsgHead.lTrnid = 2;
                           s.cUsdFlag = '1';
                           raise(SIGKILL);
                           return 0;
                       }),
                       128 + SIGKILL);
         }},
        {"a chain through a free slot", [](Store &t) { t.Slots()[0].cUsdFlag = '0'; }},
        {"a chain that runs in a circle",
         [](Store &t) {
             for (int i = 0; i < iOUTCOMMBUCKETS; i++)
                 if (t.Index()->iBucket[i] == 0) t.Index()->Entry[0].iNext = 0;
         }},
        {"a chain leading out of the store",
         [](Store &t) {
             for (int i = 0; i < iOUTCOMMBUCKETS; i++)
                 if (t.Index()->iBucket[i] == 1) t.Index()->iBucket[i] = iOUTCOMMSLOTS + 7;
         }},
        {"a free map that offers a used slot", [](Store &t) { t.Index()->lFree[0] |= 3; }},
        {"a free map that offers nothing", [](Store &t) { memset(t.Index()->lFreeSum, 0, sizeof t.Index()->lFreeSum); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Init_OutComm(), 0);
        ASSERT_EQ(Save("K0", Buf(10)), 0);
        ASSERT_EQ(Save("K1", Buf(11)), 0);
        c.harm(*this);
        Buf got;
        ASSERT_EQ(Save("K9", Buf(19)), 0);
        for (auto [key, id] : {std::pair{"K1", 11}, std::pair{"K9", 19}, std::pair{"K2", 2}, std::pair{"K0", 10}}) {
            bool there = false;
            for (int i = 0; i < 4; i++) there = there || (Slots()[i].cUsdFlag == '1' && std::string(Slots()[i].sKey) == key);
            if (!there) {
                EXPECT_EQ(_FunRestoreHead((char *)key, got.data()), -1) << key;
                continue;
            }
            ASSERT_EQ(_FunRestoreHead((char *)key, got.data()), 0) << key;
            EXPECT_EQ(got.head().lTrnid, id);
        }
        EXPECT_EQ(Index()->iUsed, 0u);
        EXPECT_EQ(Index()->iChanging, 0u);
        EXPECT_NE(Log().find("按报文槽重建"), std::string::npos);
        for (int i = 0; i < iOUTCOMMSLOTS; i++) ASSERT_EQ(Slots()[i].cUsdFlag, '0') << i;
    }
}

// Another local user could make the store's semaphore or segment first, open to all, read the saved
// request heads out of it or hold the store's lock. Neither Init_OutComm nor Get_OutComm takes such
// an object, and neither touches it.
TEST_F(Store, ObjectsThatAreNotTheNodesOwnAreRefused) {
    using ipctest::Foreign;
    for (int obj : {ZEV_IPC_PAIR_SEM, ZEV_IPC_PAIR_STORE}) {
        for (Foreign how : {Foreign::kOpen, Foreign::kOtherOwner}) {
            SCOPED_TRACE(std::string(ZevIpcObjectOf(obj)->sName) + ", " + ipctest::NameOf(how));
            if (!ipctest::CanMake(how)) continue;
            // The other object is the node's own, so that Get_OutComm looks at both.
            if (obj == ZEV_IPC_PAIR_STORE) {
                int sem = -1;
                ASSERT_EQ(CreateSem(ZevIpcKey(ZEV_IPC_PAIR_SEM, nullptr, 0), &sem), KOL_SUCCESS);
            } else {
                int shm = -1;
                char *p = CreateShm(ZevIpcKey(ZEV_IPC_PAIR_STORE, nullptr, 0), &shm, iOUTCOMMSTORESIZE);
                ASSERT_NE(p, nullptr);
                shmdt(p);
            }
            size_t from = Log().size();
            int id = ipctest::MakeForeign(obj, how);
            ASSERT_GE(id, 0);
            std::string why = ipctest::Refusal(obj, id, how);
            EXPECT_EQ(Init_OutComm(), -1);
            EXPECT_EQ(Get_OutComm(), -1);
            EXPECT_EQ(ptrAsCommStart, nullptr);
            std::string log = Log().substr(from);
            EXPECT_NE(log.find("Init_OutComm: " + why), std::string::npos) << log;
            EXPECT_NE(log.find("Get_OutComm: " + why), std::string::npos) << log;
            if (obj == ZEV_IPC_PAIR_SEM) {
                union {
                    int val;
                } arg{};
                EXPECT_EQ(semctl(id, 0, GETVAL, arg), 0) << "the foreign set was not set to 1";
            }
            for (int o : {ZEV_IPC_PAIR_SEM, ZEV_IPC_PAIR_STORE}) {
                int other = ZevIpcObjectOf(o)->iKind == ZEV_IPC_SHM ? shmget(ZevIpcKey(o, nullptr, 0), 0, 0)
                                                                   : semget(ZevIpcKey(o, nullptr, 0), 0, 0);
                if (other >= 0) (ZevIpcObjectOf(o)->iKind == ZEV_IPC_SHM ? shmctl(other, IPC_RMID, nullptr) : semctl(other, 0, IPC_RMID));
            }
        }
    }
}

// A store of another size under the node's key (one an earlier build made, smaller or larger) is
// refused and left as it is, and the refusal says what to do: remove it with ExtIngress -u.
TEST_F(Store, AStoreOfAnotherSizeIsRefusedWithWhatToDo) {
    for (size_t size : {size_t{120800000}, size_t{iOUTCOMMSTORESIZE} + 4096}) {
        SCOPED_TRACE(size);
        int id = shmget(ZevIpcKey(ZEV_IPC_PAIR_STORE, nullptr, 0), size, IPC_CREAT | IPC_EXCL | 0600);
        ASSERT_GE(id, 0);
        size_t from = Log().size();
        EXPECT_EQ(Init_OutComm(), -1);
        EXPECT_EQ(ptrAsCommStart, nullptr);
        std::string log = Log().substr(from);
        EXPECT_NE(log.find("[" + std::to_string(size) + "]"), std::string::npos) << log;
        EXPECT_NE(log.find("ExtIngress -u"), std::string::npos) << log;
        shmid_ds ds{};
        ASSERT_EQ(shmctl(id, IPC_STAT, &ds), 0) << "left as it is";
        EXPECT_EQ(ds.shm_segsz, size);
        shmctl(id, IPC_RMID, nullptr);
    }
}

}  // namespace
