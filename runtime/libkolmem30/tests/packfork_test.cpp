// Pack memory shared by four processes that write, read and free at random.
#include "ipchome.h"
#include "kolmem.h"
#include "packcheck.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <sys/shm.h>
#include <sys/wait.h>
#include <vector>

namespace {

constexpr unsigned long kArea = 128 * 1024;
constexpr int kWorkers = 4;
constexpr int kSteps = 4000;

// A message that tells who wrote it: no two live messages have the same bytes.
std::string Message(int worker, int step, unsigned size) {
    std::string m(size, '\0');
    for (unsigned i = 0; i < size; ++i) m[i] = static_cast<char>(worker * 31 + step * 7 + i);
    return m;
}

// One worker: random writes, reads that keep or free, and frees; every read must give back exactly
// what was written. Exit code 0 when everything matched.
int Worker(char *area, int sem, int worker) {
    std::mt19937 rng(1234 + worker);
    struct Live {
        unsigned long posi;
        std::string msg;
    };
    std::vector<Live> live;
    std::vector<char> buf(iPACKMAXMSG);
    auto take = [&](size_t i, bool free_it) {
        int n = -1;
        if (ReadPackMem(area, sem, buf.data(), free_it ? '0' : '1', &n, live[i].posi) != KOL_SUCCESS) return false;
        if (std::string(buf.data(), static_cast<size_t>(n)) != live[i].msg) return false;
        if (free_it) live.erase(live.begin() + static_cast<long>(i));
        return true;
    };
    for (int step = 0; step < kSteps; ++step) {
        unsigned what = rng() % 10;
        if (live.empty() || what < 5) {
            std::string msg = Message(worker, step, rng() % 4000);
            unsigned long posi = 0;
            int rc = WritePackMem(area, sem, msg.data(), static_cast<int>(msg.size()), &posi);
            if (rc == KOL_SUCCESS) live.push_back({posi, msg});
            else if (rc != KOL_NOSPACE) return 2;
        } else if (what < 7) {
            if (!take(rng() % live.size(), false)) return 3;
        } else if (what < 9) {
            if (!take(rng() % live.size(), true)) return 4;
        } else {
            size_t i = rng() % live.size();
            if (DelPackMem(area, sem, live[i].posi) != KOL_SUCCESS) return 5;
            live.erase(live.begin() + static_cast<long>(i));
        }
    }
    while (!live.empty())
        if (!take(0, true)) return 6;
    return 0;
}

TEST(PackMemoryShared, FourProcessesWritingAndFreeingAtRandomLeaveAValidArea) {
    kolmemtest::IpcHome home;
    int shm = -1, sem = -1;
    char *area = CreateShm(home.key(1), &shm, kArea);
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(CreateSem(home.key(3), &sem), KOL_SUCCESS);
    ASSERT_EQ(InitPackMem(area, kArea), KOL_SUCCESS);

    std::vector<pid_t> workers;
    for (int w = 0; w < kWorkers; ++w) workers.push_back(zevtest::Spawn([&] { return Worker(area, sem, w); }));
    // While they run, the area must hold its invariants whenever the lock is free.
    int checks = 0;
    std::string broken;
    for (bool running = true; running && broken.empty();) {
        KOLP(sem);
        broken = kolmemtest::CheckArea(area, kArea);
        KOLV(sem);
        ++checks;
        running = false;
        for (pid_t w : workers) {
            siginfo_t si{};
            waitid(P_PID, static_cast<id_t>(w), &si, WEXITED | WNOHANG | WNOWAIT);  // leaves it to be reaped
            running = running || si.si_pid == 0;
        }
    }
    for (pid_t w : workers) EXPECT_EQ(zevtest::WaitChild(w, 60000), 0) << "worker " << w;
    EXPECT_EQ(broken, "") << "after " << checks << " checks";
    EXPECT_EQ(kolmemtest::CheckArea(area, kArea), "");
    EXPECT_EQ(kolmemtest::FreeList(area), (std::vector<std::pair<unsigned long, unsigned>>{{16, kArea - 48}}))
        << "every block was freed and joined again";
    shmdt(area);
    EXPECT_EQ(DeleteShm(shm), KOL_SUCCESS);
    EXPECT_EQ(DeleteSem(sem), KOL_SUCCESS);
}

}  // namespace
