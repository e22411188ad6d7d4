// Shared-memory segments: create or open, attach, remove.
#include "ipchome.h"
#include "kolmem.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

namespace {

using kolmemtest::IpcHome;

// Asks the kernel by id. A failed query, such as on a removed id, gives 0, so a comparison with a
// real size fails instead of reading an unfilled struct.
size_t SegmentSize(int shmid) {
    struct shmid_ds ds;
    return shmctl(shmid, IPC_STAT, &ds) == 0 ? ds.shm_segsz : 0;
}

TEST(Segments, CreateThenOpenKeepsTheContents) {
    IpcHome home;
    int id = -1, again = -1;
    char *p = CreateShm(home.key(1), &id, 4096);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(SegmentSize(id), 4096u);
    struct shmid_ds ds;
    ASSERT_EQ(shmctl(id, IPC_STAT, &ds), 0);
    // The mode field can also carry kernel status flags above the nine permission bits, hence the
    // mask.
    EXPECT_EQ(ds.shm_perm.mode & 0777, 0600);
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(p[i], 0) << "a new segment reads zero at " << i;
    memcpy(p, "kept", 5);

    char *q = CreateShm(home.key(1), &again, 1024);  // smaller: the existing segment is opened
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(again, id);
    EXPECT_STREQ(q, "kept");
    char *r = shmGet(home.key(1));
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r, "kept");
    // While attachments remain, a removal only marks a segment for destruction at the last detach,
    // so all three pointers are let go before DeleteShm.
    shmdt(q);
    shmdt(r);
    shmdt(p);
    EXPECT_EQ(DeleteShm(id), KOL_SUCCESS);
    // Size 0 without IPC_CREAT is a pure lookup: it creates nothing, and -1 shows the key is free
    // again.
    EXPECT_EQ(shmget(home.key(1), 0, 0), -1);
}

TEST(Segments, AnExistingKeyWithALargerSizeFails) {
    IpcHome home;
    int id = -1, other = 4711;
    char *p = CreateShm(home.key(7), &id, 4096);
    ASSERT_NE(p, nullptr);
    // shmget answers EINVAL when the size asked for exceeds the existing segment's, here 8192
    // against 4096; that is the "Invalid argument" in the log.
    EXPECT_EQ(CreateShm(home.key(7), &other, 8192), nullptr);
    EXPECT_EQ(other, 4711);
    EXPECT_TRUE(home.logged("ERROR:CreateShm Fail,errno=Invalid argument\n"));
    EXPECT_EQ(SegmentSize(id), 4096u) << "the existing segment is left as it was";
    shmdt(p);
    EXPECT_EQ(DeleteShm(id), KOL_SUCCESS);
}

TEST(Segments, AFailedAttachLeavesNoNewSegmentBehind) {
    IpcHome home;
    int id = 4711;
    // The failure comes after shmget has made the segment. CreateShm has to remove it itself,
    // because the caller's id stays 4711 and gives nothing to delete by.
    ZevFaultArm("shmat", 1, ENOMEM);
    EXPECT_EQ(CreateShm(home.key(2), &id, 4096), nullptr);
    EXPECT_EQ(id, 4711);
    EXPECT_TRUE(home.logged("CreateShm:shmat error[Cannot allocate memory]"));
    EXPECT_EQ(shmget(home.key(2), 0, 0), -1);
}

TEST(Segments, ShmGetFailures) {
    IpcHome home;
    // ftok returns -1 when it fails, so this is the key a caller passes on after an unchecked
    // ftok.
    EXPECT_EQ(shmGet(-1), nullptr);
    EXPECT_TRUE(home.logged("ERROR:shmGet error,iShmKey == -1"));
    EXPECT_EQ(shmGet(home.key(5)), nullptr);
    EXPECT_TRUE(home.logged("ERROR:shmGet shmget error:[No such file or directory]"));
    int id = -1;
    char *p = CreateShm(home.key(5), &id, 64);
    ASSERT_NE(p, nullptr);
    // Armed only after CreateShm, which attaches too and would otherwise meet the fault first.
    ZevFaultArm("shmat", 1, EACCES);
    EXPECT_EQ(shmGet(home.key(5)), nullptr);
    EXPECT_TRUE(home.logged("ERROR:shmGet error:[Permission denied]"));
    shmdt(p);
    EXPECT_EQ(DeleteShm(id), KOL_SUCCESS);
    // The id names no segment after the first delete, so the second gets EINVAL.
    EXPECT_EQ(DeleteShm(id), KOL_FAIL);
    EXPECT_TRUE(home.logged("ERROR:DeleteShm Fail,errno=Invalid argument\n"));
}

// An object under the key that is not this user's own and closed to others (another local user made it
// first, open; or it belongs to another user) is never taken, and never touched: CreateShm and shmGet
// answer no segment, CreateSem and CreateSem_0 no set, each after a line that names the owner and mode.
TEST(OwnerRule, TheWrappersRefuseAnObjectThatIsNotThisUsersOwn) {
    struct Case {
        const char *what;
        bool shm;
        unsigned mode;
        bool other_owner;  // given to another uid: needs root
    } cases[] = {
        {"segment open to others", true, 0666, false},
        {"segment readable by the group", true, 0640, false},
        {"segment of another user", true, 0600, true},
        {"set open to others", false, 0666, false},
        {"set of another user", false, 0600, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Without root, three of the five cases still run.
        if (c.other_owner && geteuid() != 0) continue;
        IpcHome home;
        key_t key = home.key(3);
        // Made by direct system calls because the case needs its own mode, which the umask does
        // not reduce for IPC objects. IPC_EXCL rules out picking up an older object.
        int id = c.shm ? shmget(key, 4096, IPC_CREAT | IPC_EXCL | (int)c.mode) : semget(key, 1, IPC_CREAT | IPC_EXCL | (int)c.mode);
        ASSERT_GE(id, 0);
        if (c.other_owner) {
            if (c.shm) {
                shmid_ds ds;
                // IPC_SET writes owner, group and mode together, so the current values are read
                // first and only the uid is changed.
                ASSERT_EQ(shmctl(id, IPC_STAT, &ds), 0);
                ds.shm_perm.uid = 4242;
                ASSERT_EQ(shmctl(id, IPC_SET, &ds), 0);
            } else {
                semid_ds ds;
                ASSERT_EQ(semctl(id, 0, IPC_STAT, &ds), 0);
                ds.sem_perm.uid = 4242;
                ASSERT_EQ(semctl(id, 0, IPC_SET, &ds), 0);
            }
        }
        if (c.shm) {
            int got = 4711;
            // Cleared so that the EACCES below can only come from this CreateShm call. The kernel
            // itself would admit this caller, so the refusal has to be the wrapper's own.
            errno = 0;
            EXPECT_EQ(CreateShm(key, &got, 4096), nullptr);
            EXPECT_EQ(errno, EACCES);
            EXPECT_EQ(got, 4711);
            EXPECT_EQ(shmGet(key), nullptr);
            shmid_ds ds;
            ASSERT_EQ(shmctl(id, IPC_STAT, &ds), 0);
            EXPECT_EQ(ds.shm_nattch, 0u) << "never attached";
            EXPECT_TRUE(home.logged("shmGet(key=")) << home.log();
            shmctl(id, IPC_RMID, nullptr);
        } else {
            int got = 4711;
            EXPECT_EQ(CreateSem(key, &got), KOL_FAIL);
            EXPECT_EQ(CreateSem_0(key, &got), KOL_FAIL);
            EXPECT_EQ(got, 4711);
            // Linux starts a new semaphore at 0, so any initial value set by either wrapper would
            // show here.
            EXPECT_EQ(kolmemtest::SemValue(id), 0) << "its value was not set";
            semctl(id, 0, IPC_RMID);
        }
        EXPECT_TRUE(home.logged("not this user's (uid " + std::to_string(geteuid()) + ") closed to others: refused"))
            << home.log();
    }
}

}  // namespace
