// Locks on real semaphore sets, across real processes.
#include "cxx/kolsem.hpp"
#include "ipchome.h"
#include "kolmem.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using kolmemtest::IpcHome;
using kolmemtest::SemValue;

// Waits until n processes sleep in a decrement of the set (at most 5 s, scaled).
bool WaitForWaiters(int semid, int n) {
    return zevtest::WaitFor([&] { return semctl(semid, 0, GETNCNT) == n; }, 5000, 1);
}

TEST(Locks, TakeAndGiveBack) {
    IpcHome home;
    int id = -1;
    ASSERT_EQ(CreateSem(home.key(3), &id), KOL_SUCCESS);
    EXPECT_EQ(SemValue(id), 1);
    EXPECT_EQ(KOLP(id), KOL_SUCCESS);
    EXPECT_EQ(SemValue(id), 0);
    EXPECT_EQ(KOLV(id), KOL_SUCCESS);
    EXPECT_EQ(SemValue(id), 1);
    EXPECT_EQ(DeleteSem(id), KOL_SUCCESS);
    EXPECT_EQ(semget(home.key(3), 0, 0), -1);
}

// A held lock that is given back twice lets two holders in at once (value 2): every way out of a
// SemLock's scope, an early unlock included, must give it back exactly once.
TEST(Locks, SemLockGivesTheLockBackOnceOnEveryWayOut) {
    IpcHome home;
    int id = -1;
    ASSERT_EQ(CreateSem(home.key(3), &id), KOL_SUCCESS);
    auto early_return = [id](bool leave) {
        kol::SemLock lock(id);
        if (!lock.held() || SemValue(id) != 0) return -1;
        if (leave) return 1;
        return 0;
    };
    EXPECT_EQ(early_return(true), 1);
    EXPECT_EQ(SemValue(id), 1);
    EXPECT_EQ(early_return(false), 0);
    EXPECT_EQ(SemValue(id), 1);
    {
        kol::SemLock lock(id);
        EXPECT_EQ(lock.semid(), id);
        EXPECT_EQ(lock.unlock(), KOL_SUCCESS);
        EXPECT_FALSE(lock.held());
        EXPECT_EQ(SemValue(id), 1);
        EXPECT_EQ(lock.unlock(), KOL_SUCCESS);  // nothing more to give back
    }
    EXPECT_EQ(SemValue(id), 1);
    // Nested: the inner lock goes first, the outer stays held until its own scope ends.
    int inner = -1;
    ASSERT_EQ(CreateSem(home.key(4), &inner), KOL_SUCCESS);
    {
        kol::SemLock outer(id);
        {
            kol::SemLock in(inner);
            EXPECT_EQ(SemValue(inner), 0);
        }
        EXPECT_EQ(SemValue(inner), 1);
        EXPECT_EQ(SemValue(id), 0);
    }
    EXPECT_EQ(SemValue(id), 1);
    EXPECT_EQ(DeleteSem(inner), KOL_SUCCESS);
    EXPECT_EQ(DeleteSem(id), KOL_SUCCESS);
}

// Processes that start beside a holder open its lock as it is: freeing it would let them in beside
// the holder, and the holder's give-back would then leave the lock admitting two.
TEST(Locks, OpeningAHeldLockLeavesItHeld) {
    IpcHome home;
    int id = -1, again = -1;
    ASSERT_EQ(CreateSem(home.key(2), &id), KOL_SUCCESS);
    ASSERT_EQ(KOLP(id), KOL_SUCCESS);
    ASSERT_EQ(CreateSem(home.key(2), &again), KOL_SUCCESS);
    EXPECT_EQ(again, id);
    EXPECT_EQ(SemValue(id), 0) << "still held";
    // Openers in other processes, each taking the lock and checking it is the only holder.
    constexpr int kOpeners = 4;
    int inside[2];
    ASSERT_EQ(pipe(inside), 0);
    std::vector<pid_t> openers;
    for (int i = 0; i < kOpeners; i++) {
        openers.push_back(zevtest::Spawn([&] {
            int mine = -1;
            if (CreateSem(home.key(2), &mine) != KOL_SUCCESS || mine != id) return 2;
            KOLP(mine);
            bool alone = SemValue(mine) == 0;
            (void)!write(inside[1], "x", 1);
            KOLV(mine);
            return alone ? 0 : 3;
        }));
    }
    ASSERT_TRUE(WaitForWaiters(id, kOpeners)) << "every opener waits for the holder";
    EXPECT_EQ(SemValue(id), 0);
    pollfd p{inside[0], POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0) << "no opener got in beside the holder";
    EXPECT_EQ(KOLV(id), KOL_SUCCESS);
    for (pid_t o : openers) EXPECT_EQ(zevtest::WaitChild(o, 10000), 0);
    EXPECT_EQ(SemValue(id), 1) << "one holder at a time, the lock free at the end";
    close(inside[0]);
    close(inside[1]);
    // The format of objects nobody uses (ShareAdmin -i) sets a set free whatever its value.
    ASSERT_EQ(KOLP(id), KOL_SUCCESS);
    EXPECT_EQ(CreateSemReset(home.key(2), &again), KOL_SUCCESS);
    EXPECT_EQ(again, id);
    EXPECT_EQ(SemValue(id), 1);
    EXPECT_EQ(DeleteSem(id), KOL_SUCCESS);
}

// A set is set free by its creator alone. One opened between its creator's create and that first
// operation is taken once it is free (whichever comes first); one whose creator ended in between is
// refused and left as it is.
TEST(Locks, ASetIsTakenOnceItsCreatorHasSetItFree) {
    IpcHome home;
    // The creator's first half: made, not yet set free.
    int made = semget(home.key(3), 1, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_GE(made, 0);
    pid_t opener = zevtest::Spawn([&] {
        int id = -1;
        if (CreateSem(home.key(3), &id) != KOL_SUCCESS || id != made) return 2;
        return SemValue(id) == 1 ? 0 : 3;
    });
    struct sembuf free_it = {0, +1, 0};
    ASSERT_EQ(semop(made, &free_it, 1), 0);  // the creator's second half
    EXPECT_EQ(zevtest::WaitChild(opener, 15000), 0);
    EXPECT_EQ(SemValue(made), 1) << "set free once, by its creator";
    EXPECT_EQ(DeleteSem(made), KOL_SUCCESS);

    made = semget(home.key(3), 1, IPC_CREAT | IPC_EXCL | 0600);  // a creator that never comes back
    ASSERT_GE(made, 0);
    int id = 4711;
    EXPECT_EQ(CreateSem(home.key(3), &id), KOL_FAIL);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_EQ(id, 4711);
    EXPECT_EQ(SemValue(made), 0) << "not set free by an opener";
    EXPECT_TRUE(home.logged("semaphore set semid " + std::to_string(made) + " was made but never set free by its creator"))
        << home.log();
    EXPECT_EQ(DeleteSem(made), KOL_SUCCESS);
}

// OpenSem, for a process that uses a lock another program makes: it makes nothing, takes a set as it
// is once its creator has set it free, and refuses one its creator never set free, with the line.
TEST(Locks, OpenSemTakesOnlyAnExistingSetUnderTheSameRule) {
    IpcHome home;
    int id = 4711;
    errno = 0;
    EXPECT_EQ(OpenSem(home.key(5), &id), KOL_FAIL);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(id, 4711);
    EXPECT_EQ(semget(home.key(5), 0, 0), -1) << "nothing made";
    EXPECT_EQ(home.log(), "");

    int made = semget(home.key(5), 1, IPC_CREAT | IPC_EXCL | 0600);  // its creator killed before the release
    ASSERT_GE(made, 0);
    EXPECT_EQ(OpenSem(home.key(5), &id), KOL_FAIL);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_TRUE(home.logged("OpenSem(key=")) << home.log();
    EXPECT_TRUE(home.logged("semaphore set semid " + std::to_string(made) + " was made but never set free"))
        << home.log();
    EXPECT_EQ(SemValue(made), 0);

    struct sembuf free_it = {0, +1, 0};  // the creator's release: taken as it is, held or not
    ASSERT_EQ(semop(made, &free_it, 1), 0);
    ASSERT_EQ(KOLP(made), KOL_SUCCESS);
    EXPECT_EQ(OpenSem(home.key(5), &id), KOL_SUCCESS);
    EXPECT_EQ(id, made);
    EXPECT_EQ(SemValue(made), 0) << "still held";
    EXPECT_EQ(KOLV(made), KOL_SUCCESS);
    EXPECT_EQ(DeleteSem(made), KOL_SUCCESS);
}

TEST(Locks, AChildKilledWhileHoldingTheLockDoesNotBlockTheParent) {
    IpcHome home;
    int id = -1;
    ASSERT_EQ(CreateSem(home.key(1), &id), KOL_SUCCESS);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t holder = zevtest::Spawn([&] {
        KOLP(id);
        (void)!write(ready[1], "x", 1);
        for (;;) pause();
        return 0;
    });
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(SemValue(id), 0);
    kill(holder, SIGKILL);
    EXPECT_EQ(zevtest::WaitChild(holder), 128 + SIGKILL);
    EXPECT_EQ(SemValue(id), 1) << "the kernel must give a dead holder's lock back";
    // A blocked KOLP would show as a child killed after the time limit (-1).
    EXPECT_EQ(zevtest::WaitChild(zevtest::Spawn([&] { return KOLP(id) == KOL_SUCCESS ? 0 : 2; }), 5000), 0);
    close(ready[0]);
    close(ready[1]);
    EXPECT_EQ(DeleteSem(id), KOL_SUCCESS);
}

volatile sig_atomic_t g_signals = 0;
void count_signal(int) { g_signals = g_signals + 1; }

TEST(Locks, ASignalDoesNotReleaseAWaitingKOLPWithoutTheLock) {
    IpcHome home;
    int id = -1;
    ASSERT_EQ(CreateSem(home.key(1), &id), KOL_SUCCESS);
    ASSERT_EQ(KOLP(id), KOL_SUCCESS);
    pid_t waiter = zevtest::Spawn([&] {
        Signal(SIGUSR1, count_signal);  // no automatic restart: the wait ends with EINTR
        if (KOLP(id) != KOL_SUCCESS) return 2;
        if (SemValue(id) != 0) return 3;  // returned holding the lock
        return g_signals >= 1 ? 0 : 4;
    });
    // Each signal is sent once the waiter waits, and the next one once it has logged the interrupted
    // wait (signals sent while it has not run yet would be one, or come together with the lock).
    const std::string interrupted = "ERROR:KOLP Fail,errno=Interrupted system call\n";
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(WaitForWaiters(id, 1));
        kill(waiter, SIGUSR1);
        ASSERT_TRUE(zevtest::WaitFor([&] { return zevtest::Count(home.log(), interrupted) == i + 1; }, 10000));
    }
    ASSERT_TRUE(WaitForWaiters(id, 1)) << "the waiter must wait again after each signal";
    EXPECT_EQ(waitpid(waiter, nullptr, WNOHANG), 0);
    EXPECT_EQ(KOLV(id), KOL_SUCCESS);
    EXPECT_EQ(zevtest::WaitChild(waiter, 5000), 0);
    EXPECT_EQ(zevtest::Count(home.log(), interrupted), 3);
    EXPECT_EQ(DeleteSem(id), KOL_SUCCESS);
}

TEST(Locks, AnOperationOnARemovedSetEndsTheProcessWithExitCode1) {
    struct Case {
        const char *name;
        bool wait_first;  // the set is removed while the child waits for it
        int (*op)(int);
        const char *line;
    } cases[] = {
        {"KOLP on a removed set", false, KOLP, "ERROR:KOLP Fail,errno=Invalid argument\n"},
        {"KOLV on a removed set", false, KOLV, "ERROR:KOLV Fail,errno=Invalid argument\n"},
        {"KOLP waiting when the set goes", true, KOLP, "ERROR:KOLP Fail,errno=Identifier removed\n"},
    };
    for (const auto &c : cases) {
        IpcHome home;
        int id = -1;
        ASSERT_EQ(CreateSem(home.key(3), &id), KOL_SUCCESS);
        if (c.wait_first) ASSERT_EQ(KOLP(id), KOL_SUCCESS);
        else ASSERT_EQ(DeleteSem(id), KOL_SUCCESS);
        pid_t child = zevtest::Spawn([&] {
            c.op(id);
            return 0;  // never reached: the process must end inside the call
        });
        if (c.wait_first) {
            ASSERT_TRUE(WaitForWaiters(id, 1)) << c.name;
            ASSERT_EQ(DeleteSem(id), KOL_SUCCESS);
        }
        EXPECT_EQ(zevtest::WaitChild(child, 5000), 1) << c.name;
        EXPECT_TRUE(home.logged(c.line)) << c.name << "\n" << home.log();
        EXPECT_TRUE(home.logged("the process ends with exit code 1")) << c.name;
    }
}

TEST(Locks, AnInterruptedOperationIsMadeAgain) {
    IpcHome home;
    int id = -1;
    ASSERT_EQ(CreateSem(home.key(3), &id), KOL_SUCCESS);
    ZevFaultArm("semop", 1, EINTR);
    EXPECT_EQ(KOLP(id), KOL_SUCCESS);
    EXPECT_EQ(SemValue(id), 0);
    ZevFaultArm("semop", 1, EINTR);
    EXPECT_EQ(KOLV(id), KOL_SUCCESS);
    EXPECT_EQ(SemValue(id), 1);
    EXPECT_TRUE(home.logged("ERROR:KOLP Fail,errno=Interrupted system call\n"));
    EXPECT_TRUE(home.logged("ERROR:KOLV Fail,errno=Interrupted system call\n"));
    EXPECT_EQ(DeleteSem(id), KOL_SUCCESS);
}

TEST(Locks, FailuresAreLoggedAndChangeNothing) {
    IpcHome home;
    int id = 4711;
    ZevFaultArm("semget", 1, EACCES);
    EXPECT_EQ(CreateSem(home.key(3), &id), KOL_FAIL);
    EXPECT_TRUE(home.logged("ERROR:CreateSem Fail errno=Permission denied\n"));
    ZevFaultArm("semctl", 1, EPERM);
    EXPECT_EQ(CreateSem(home.key(3), &id), KOL_FAIL);
    EXPECT_TRUE(home.logged("ERROR:semctl Fail errno=Operation not permitted\n"));
    EXPECT_EQ(id, 4711);
    EXPECT_EQ(semget(home.key(3), 0, 0), -1) << "a set made by a failed call must not stay";
    EXPECT_EQ(CreateSem(home.key(3), nullptr), KOL_NOARG);
    EXPECT_EQ(DeleteSem(-1), KOL_FAIL);
    EXPECT_TRUE(home.logged("ERROR:DeleteSem Fail errno=Invalid argument\n"));
}

TEST(Locks, TheZeroFreeFamily) {
    IpcHome home;
    int id = -1, again = -1;
    ASSERT_EQ(CreateSem_0(home.key(4), &id), KOL_SUCCESS);
    EXPECT_EQ(SemValue(id), 0) << "a new set is free (0)";
    EXPECT_EQ(KOLP_0(id), KOL_SUCCESS);
    EXPECT_EQ(SemValue(id), 1);
    ASSERT_EQ(CreateSem_0(home.key(4), &again), KOL_SUCCESS);
    EXPECT_EQ(again, id);
    EXPECT_EQ(SemValue(id), 1) << "opening leaves the value as it is";
    // Held: a second taker waits until the holder gives it back.
    pid_t waiter = zevtest::Spawn([&] { return KOLP_0(id) == KOL_SUCCESS && SemValue(id) == 1 ? 0 : 2; });
    EXPECT_TRUE(zevtest::WaitFor([&] { return semctl(id, 0, GETZCNT) == 1; }, 5000, 1));
    EXPECT_EQ(KOLV_0(id), KOL_SUCCESS);
    EXPECT_EQ(zevtest::WaitChild(waiter, 5000), 0);
    EXPECT_EQ(SemValue(id), 0) << "the waiter's hold was undone when it ended";
    ASSERT_EQ(DeleteSem(id), KOL_SUCCESS);
    // This family reports a failure instead of ending the process.
    EXPECT_EQ(KOLP_0(id), KOL_FAIL);
    EXPECT_EQ(KOLV_0(id), KOL_FAIL);
    EXPECT_TRUE(home.logged("ERROR:KOLP Fail,errno=Invalid argument\n"));
    EXPECT_TRUE(home.logged("ERROR:KOLV Fail,errno=Invalid argument\n"));
}

}  // namespace
