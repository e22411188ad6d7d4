// The mailbox kernel's callbacks over tables it is given: lookups, registration lists, descriptors.
#include "kolsys.h"
#include "mbox.h"
#include "zevtest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>
#include <vector>

namespace {

// The three tables in one block of memory (a private segment, so forked children share it) and the
// two semaphores, formatted as the mailbox layer formats them.
class Tables {
public:
    // Lays the block out as the public descriptor, then nMb mailboxes, then nProc processes, and
    // points the three globals into it.
    Tables(uint32_t nMb, uint16_t nProc) {
        size_t bytes = sizeof(Wyn_Pub_Tab) + nMb * sizeof(Wyn_Mb_Tab) + nProc * sizeof(Wyn_Proc_Tab);
        shmId_ = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        base_ = static_cast<char *>(shmat(shmId_, nullptr, 0));
        // The segment stays usable while attached and disappears with the last detach, so a test
        // that dies leaves none behind.
        shmctl(shmId_, IPC_RMID, nullptr);
        memset(base_, 0, bytes);
        pgPubDsc = reinterpret_cast<Wyn_Pub_Tab *>(base_);
        pgMbHead = reinterpret_cast<Wyn_Mb_Tab *>(base_ + sizeof(Wyn_Pub_Tab));
        pgProcHead = reinterpret_cast<Wyn_Proc_Tab *>(base_ + sizeof(Wyn_Pub_Tab) + nMb * sizeof(Wyn_Mb_Tab));
        pgPubDsc->iMaxMbNum = nMb;
        pgPubDsc->iMaxMailNum = 1000;
        pgPubDsc->iMaxAttachNum = nProc;
        pgPubDsc->iFstEmptyProc = 0;
        // nProc is one past the last descriptor and marks the end of a list, so the used list
        // starts empty.
        pgPubDsc->iFstUsdProc = nProc;
        for (uint16_t i = 0; i < nProc; ++i) {
            pgProcHead[i].iSeriNo = i;
            // Chains each descriptor to the next. With three the links are 1, 2 and 3, and the
            // last 3 is the end mark.
            pgProcHead[i].iNextPosi = static_cast<uint16_t>(i + 1);
        }
        // Both semaphores start at 1, which means free; at 0 the first lock would never be
        // granted.
        for (int *sem : {&pgPubDsc->iPubSemId, &pgPubDsc->iMailSemId}) {
            *sem = semget(IPC_PRIVATE, 1, IPC_CREAT | 0600);
            semctl(*sem, 0, SETVAL, 1);
        }
    }
    // The semaphore numbers lie in the segment, so they are used before it is detached. The
    // pointers are cleared because they would otherwise lead into unmapped memory.
    ~Tables() {
        semctl(pgPubDsc->iPubSemId, 0, IPC_RMID);
        semctl(pgPubDsc->iMailSemId, 0, IPC_RMID);
        shmdt(base_);
        pgPubDsc = nullptr;
        pgMbHead = nullptr;
        pgProcHead = nullptr;
    }
    // A copy would remove the semaphores and detach the block a second time.
    Tables(const Tables &) = delete;
    Tables &operator=(const Tables &) = delete;

    // Follows iNextPosi from first to the end mark. A ring does not hang it: with six descriptors
    // it stops after seven entries, one more than a sound list can have.
    static std::vector<int> List(uint32_t first) {
        std::vector<int> out;
        for (uint32_t i = first; i < pgPubDsc->iMaxAttachNum && out.size() <= pgPubDsc->iMaxAttachNum;
             i = pgProcHead[i].iNextPosi)
            out.push_back(static_cast<int>(i));
        return out;
    }
    static std::vector<int> Used() { return List(pgPubDsc->iFstUsdProc); }
    static std::vector<int> Free() { return List(pgPubDsc->iFstEmptyProc); }

    // Writes the descriptor directly and not through WriteMbDsc, so that a test can have a free
    // one (flag 0) that still holds a number and a name.
    static void Mailbox(uint32_t i, uint16_t id, uint16_t grp, const char *name, uint16_t procs, char flag = 1) {
        Wyn_Mb_Tab &mb = pgMbHead[i];
        mb.cMbDscFlag = flag;
        mb.iMbId = id;
        mb.iMbGrpId = grp;
        snprintf(mb.sMbName, sizeof mb.sMbName, "%s", name);
        mb.iProcNum = procs;
    }

private:
    int shmId_ = -1;
    char *base_ = nullptr;
};

// Registers a process and returns its position. The 999 shows up as the result if the call wrote
// none. EXPECT is used because ASSERT needs a function that returns void.
unsigned short Register(int pid, unsigned short mb = 3) {
    unsigned short posi = 999;
    EXPECT_EQ(WriteProcdscSpace("RouteEngine", pid, mb, &posi), MBOX_DONE);
    return posi;
}

std::string DebugLog(const zevtest::TempHome &home) { return zevtest::ReadFile(home.debug("kernel.debug")); }

// Gives each test a home and a debug log of its own. The tables are not made here, since each test
// wants its own sizes.
class Kernel : public ::testing::Test {
protected:
    void SetUp() override { snprintf(sgDebugFile, sizeof sgDebugFile, "kernel.debug"); }
    void TearDown() override { sgDebugFile[0] = '\0'; }
    zevtest::TempHome home;
};

// Mailbox 17 of group 1 is at 0, which is free, and at 2, which is used, so the answer is 2. In
// real time that one fails for want of a process, while number 16 at the last position has two and
// is found.
TEST_F(Kernel, FindMbBynumFindsTheUsedMailboxOfTheGroupAndAsksForAReaderInRealTime) {
    Tables t(4, 4);
    Tables::Mailbox(0, 17, 1, "A", 0, 0);  // free descriptor with the same number
    Tables::Mailbox(1, 17, 2, "B", 0);
    Tables::Mailbox(2, 17, 1, "C", 0);
    Tables::Mailbox(3, 16, 1, "D", 2);  // the last descriptor counts too
    struct Case {
        unsigned short id, grp;
        char put;
        unsigned short rc, idx;
    } cases[] = {
        {17, 1, 0, MBOX_DONE, 2},    {17, 2, 0, MBOX_DONE, 1},   {16, 1, 1, MBOX_DONE, 3},
        {17, 1, 1, MBOX_NOTDONE, 0}, {17, 3, 0, MBOX_NOTDONE, 0}, {99, 1, 0, MBOX_NOTDONE, 0},
    };
    for (const Case &c : cases) {
        unsigned short idx = 0;
        EXPECT_EQ(FindMbBynum(c.id, c.grp, &idx, c.put), c.rc) << c.id << "/" << c.grp;
        // On failure the position is not written, so it is compared only on success.
        if (c.rc == MBOX_DONE) {
            EXPECT_EQ(idx, c.idx);
        }
    }
    std::string log = DebugLog(home);
    EXPECT_NE(log.find("REALTIME and not proc attach!"), std::string::npos);
    EXPECT_NE(log.find("mbid don't find"), std::string::npos);
}

TEST_F(Kernel, FindMbBynameSkipsFreeDescriptorsAndWantsAName) {
    Tables t(3, 2);
    Tables::Mailbox(0, 11, 1, "WORKREV", 0, 0);  // freed, still holding the name
    Tables::Mailbox(1, 12, 1, "OTHER", 0);
    Tables::Mailbox(2, 13, 1, "WORKREV", 1);
    unsigned short idx = 0;
    EXPECT_EQ(FindMbByname("WORKREV", &idx, 0), MBOX_DONE);
    EXPECT_EQ(idx, 2);
    EXPECT_EQ(FindMbByname("OTHER", &idx, 1), MBOX_NOTDONE);  // real time, nobody attached
    EXPECT_EQ(FindMbByname("", &idx, 0), MBOX_NOTDONE);
    EXPECT_EQ(FindMbByname("NONE", &idx, 0), MBOX_NOTDONE);
    // Longer than the name held but beginning with it: a match on the first characters alone would
    // be wrong.
    EXPECT_EQ(FindMbByname("WORKREVXXXXX", &idx, 0), MBOX_NOTDONE);
}

// Registrations take 0, 1 and 2, each becoming the head, so the used list reads 2, 1, 0. Removing
// pid 102 takes 1 out of the middle and puts it before 3 and 4 on the free list.
TEST_F(Kernel, RegisteringThreeAndRemovingTheSecondLeavesThirdThenFirst) {
    Tables t(1, 5);
    Register(101, 7);
    Register(102, 8);
    Register(103, 9);
    EXPECT_EQ(Tables::Used(), (std::vector<int>{2, 1, 0}));
    EXPECT_EQ(pgPubDsc->iCurAttachNum, 3);
    EXPECT_STREQ(pgProcHead[1].sUserName, "RouteEngine");
    unsigned short mb = 0;
    EXPECT_EQ(DeleteProcdsc(102, &mb), MBOX_DONE);
    EXPECT_EQ(mb, 8);
    EXPECT_EQ(Tables::Used(), (std::vector<int>{2, 0}));
    EXPECT_EQ(Tables::Free(), (std::vector<int>{1, 3, 4}));
    // The descriptor was not the head, so it carries the marks -1 and 65535 and not zeros.
    EXPECT_EQ(pgProcHead[1].iUserPid, -1);
    EXPECT_EQ(pgProcHead[1].iMbIdPosi, 65535);
    EXPECT_EQ(pgPubDsc->iCurAttachNum, 2);
}

// Tries each position in lists of one to four. Registration number k gets descriptor k, pid 500 +
// k and mailbox k, so one number checks all three.
TEST_F(Kernel, RemovingInEveryPositionKeepsTheOthersInOrder) {
    for (int n = 1; n <= 4; ++n) {
        for (int victim = 0; victim < n; ++victim) {
            SCOPED_TRACE(std::to_string(n) + " registered, removing number " + std::to_string(victim));
            // Made anew in each round, so that registration starts at descriptor 0 again.
            Tables t(1, 6);
            for (int k = 0; k < n; ++k) Register(500 + k, static_cast<unsigned short>(k));
            std::vector<int> expect = Tables::Used();
            unsigned short mb = 99;
            ASSERT_EQ(DeleteProcdsc(500 + victim, &mb), MBOX_DONE);
            EXPECT_EQ(mb, victim);
            expect.erase(std::find(expect.begin(), expect.end(), victim));
            EXPECT_EQ(Tables::Used(), expect);
            EXPECT_EQ(Tables::Free().front(), victim);
            // The two lists together must still hold all six descriptors: none lost and none on
            // both.
            EXPECT_EQ(Tables::Used().size() + Tables::Free().size(), 6u);
            EXPECT_EQ(pgPubDsc->iCurAttachNum, n - 1);
            const bool wasHead = victim == n - 1;  // the newest registration heads the list
            EXPECT_EQ(pgProcHead[victim].iUserPid, wasHead ? 0 : -1);
            EXPECT_EQ(pgProcHead[victim].iMbIdPosi, wasHead ? 0 : 65535);
        }
    }
}

// The three sizes take three ways out: an empty list returns without a message, a single entry
// gives the message with two leading spaces, and three entries are walked to the end before the
// other message.
TEST_F(Kernel, RemovingAnUnknownPidOrRegisteringWithNoRoomChangesNothing) {
    for (int n : {0, 1, 3}) {
        SCOPED_TRACE(n);
        Tables t(1, 3);
        for (int k = 0; k < n; ++k) Register(700 + k);
        std::vector<int> used = Tables::Used(), free = Tables::Free();
        unsigned short mb = 0;
        EXPECT_EQ(DeleteProcdsc(999, &mb), MBOX_NOTDONE);
        EXPECT_EQ(Tables::Used(), used);
        EXPECT_EQ(Tables::Free(), free);
        EXPECT_EQ(pgPubDsc->iCurAttachNum, n);
    }
    std::string log = DebugLog(home);
    EXPECT_NE(log.find("  pid[999] is not attach!"), std::string::npos);
    EXPECT_NE(log.find("pid[999] not attach"), std::string::npos);

    Tables t(1, 2);
    Register(1);
    Register(2);
    unsigned short posi = 77;
    EXPECT_EQ(WriteProcdscSpace("Full", 3, 0, &posi), MBOX_NOTDONE);
    // The refusal comes before the position is written, so the 77 is still there.
    EXPECT_EQ(posi, 77);
    EXPECT_EQ(Tables::Used(), (std::vector<int>{1, 0}));
    EXPECT_TRUE(Tables::Free().empty());
    EXPECT_EQ(pgPubDsc->iCurAttachNum, 2);
}

// Two descriptors make 0 and 1 the valid positions; 2 is the first one outside and 65535 the
// highest the type can carry.
TEST_F(Kernel, ProcessMarksAndTimesStayInsideTheTable) {
    Tables t(1, 2);
    unsigned short posi = Register(42);
    AddSubProc(posi, 1);
    EXPECT_EQ(pgProcHead[posi].iProcBlockFlag, 1);
    AddSubProc(2, 1);  // beyond the table: ignored
    AddSubProc(65535, 1);
    // A time far in the past, so that the renewed one is greater without any waiting.
    pgProcHead[posi].lBeginTime = 5;
    EXPECT_EQ(UpdateProc(posi, 0), MBOX_DONE);
    EXPECT_GT(pgProcHead[posi].lBeginTime, 5);
    EXPECT_EQ(UpdateProc(2, 0), MBOX_NOTDONE);
    // 39 characters and a terminator, more than the user name field can take.
    char longName[40];
    memset(longName, 'N', sizeof longName - 1);
    longName[sizeof longName - 1] = '\0';
    posi = Register(43);
    EXPECT_EQ(WriteProcdscSpace(longName, 44, 0, &posi), MBOX_NOTDONE);  // the table is full
    // posi serves here only to receive the mailbox position; the registration below overwrites it.
    EXPECT_EQ(DeleteProcdsc(43, &posi), MBOX_DONE);
    EXPECT_EQ(WriteProcdscSpace(longName, 44, 0, &posi), MBOX_DONE);
    EXPECT_EQ(strlen(pgProcHead[posi].sUserName), 15u);  // cut to its field
}

// Descriptor 0 is taken, so the row must go to 1. The row's fields are text, and the numbers are
// compared after conversion.
TEST_F(Kernel, WriteMbDscFillsTheFirstFreeDescriptorFromARow) {
    Tables t(2, 1);
    Tables::Mailbox(0, 5, 1, "TAKEN", 0);
    MAILBOXCFG row = {};
    strcpy(row.MailBoxId, "810");
    strcpy(row.MailBoxName, "ROUTE810");
    strcpy(row.MbGrpId, "3");
    strcpy(row.MaxMail, "500");
    strcpy(row.CpsFlag, "1");
    strcpy(row.CryptFlag, "0");
    strcpy(row.ShareFlag, "S");
    strcpy(row.MailTimeOut, "60");
    strcpy(row.DieMqId, "11");
    unsigned short idx = 9;
    ASSERT_EQ(WriteMbDsc(&row, &idx), MBOX_DONE);
    EXPECT_EQ(idx, 1);
    const Wyn_Mb_Tab &mb = pgMbHead[1];
    EXPECT_EQ(mb.cMbDscFlag, 1);
    EXPECT_EQ(mb.cPermFlag, 1);
    EXPECT_EQ(mb.iMbId, 810);
    EXPECT_STREQ(mb.sMbName, "ROUTE810");
    EXPECT_EQ(mb.iMbGrpId, 3);
    EXPECT_EQ(mb.iMaxMailNum, 500u);
    EXPECT_EQ(mb.iFstMail, 1000u);  // the public descriptor's "no mail"
    EXPECT_EQ(mb.iMailTimeOut, 60);
    EXPECT_EQ(mb.iDieMqId, 11);
    EXPECT_EQ(mb.cCompressFlag, '1');
    EXPECT_EQ(mb.cRecryptFlag, '0');
    EXPECT_EQ(mb.cMbOpenMode, 'S');
    EXPECT_EQ(pgPubDsc->iCurMbNum, 1);
    // Both descriptors are in use now. The call must fail without raising iCurMbNum.
    EXPECT_EQ(WriteMbDsc(&row, &idx), MBOX_NOTDONE);  // no free descriptor left
    EXPECT_NE(DebugLog(home).find("WriteMbDsc:FindEmptyMb Fail."), std::string::npos);
    EXPECT_EQ(pgPubDsc->iCurMbNum, 1);
}

TEST_F(Kernel, ThePublicDescriptorSegmentIsMadeZeroedAndRemoved) {
    // ftok builds the key from an existing file, here one in this test's home.
    key_t key = ftok(home.path("etc/ipckey/comm").c_str(), 5);
    ASSERT_EQ(CreatePubDscSpace(key), MBOX_DONE);
    ASSERT_NE(pgPubDsc, nullptr);
    EXPECT_EQ(pgPubDsc->iMaxMbNum, 0u);
    int id = pgPubDsc->iPubShmId;
    // Size 0 without IPC_CREAT only looks the key up, so this shows that the stored number is that
    // of the segment.
    EXPECT_EQ(shmget(key, 0, 0), id);
    EXPECT_EQ(DeletePubDscSpace(), MBOX_DONE);
    EXPECT_EQ(shmget(key, 0, 0), -1);  // marked for removal, gone from the key
    // The last detach lets the marked segment go, so its number is dead for the second attempt
    // below.
    shmdt(pgPubDsc);
    Wyn_Pub_Tab gone = {};
    gone.iPubShmId = id;  // no such segment any more
    pgPubDsc = &gone;
    EXPECT_EQ(DeletePubDscSpace(), MBOX_NOTDONE);
    EXPECT_NE(DebugLog(home).find("DeletePubDscSpace:  DeleteShm Fail!"), std::string::npos);
    // gone is a local variable, so the global must not go on pointing at it.
    pgPubDsc = nullptr;
}

// At most eight of the sixteen descriptors are in use at once, so a registration that fails means
// a damaged list and not a lack of room.
TEST_F(Kernel, EightProcessesRegisteringAndRemovingAtOnceKeepTheListsWhole) {
    Tables t(1, 16);
    std::vector<pid_t> kids;
    for (int k = 0; k < 8; ++k) {
        kids.push_back(zevtest::Spawn([] {
            int pid = static_cast<int>(getpid());
            for (int round = 0; round < 300; ++round) {
                unsigned short posi = 0, mb = 0;
                if (WriteProcdscSpace("Worker", pid, 4, &posi) != MBOX_DONE) return 1;
                // Read without a lock: the pid is the child's own, and nobody else removes it.
                // Another value here would mean that two processes were given the same descriptor.
                if (pgProcHead[posi].iUserPid != pid) return 2;
                if (DeleteProcdsc(pid, &mb) != MBOX_DONE || mb != 4) return 3;
            }
            return 0;
        }));
    }
    for (pid_t p : kids) EXPECT_EQ(zevtest::WaitChild(p), 0);
    EXPECT_TRUE(Tables::Used().empty());
    std::vector<int> free = Tables::Free();
    // The order of the free list depends on how the children interleaved, so only its content is
    // checked: 0 to 15, each once.
    std::sort(free.begin(), free.end());
    EXPECT_EQ(free.size(), 16u);
    for (int i = 0; i < 16 && i < static_cast<int>(free.size()); ++i) EXPECT_EQ(free[i], i);
    EXPECT_EQ(pgPubDsc->iCurAttachNum, 0);
}

}  // namespace
