// A waiting reader spins before it sleeps only where a spin can pay: never when its writer needs the
// reader's own CPU, never on a machine without a CPU to spare, and not after its waits grew long.
// The writers are real processes pinned to a CPU, writing through the layer, which records them.
#include "../wynint.h"
#include "wynnode.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using wyntest::Node;

cpu_set_t Only(const std::vector<int> &cpus) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cpus) CPU_SET(c, &set);
    return set;
}

// The test process pinned to one CPU while it lives, then back where it was.
struct Pinned {
    cpu_set_t saved;
    explicit Pinned(int cpu) {
        sched_getaffinity(0, sizeof saved, &saved);
        cpu_set_t one = Only({cpu});
        sched_setaffinity(0, sizeof one, &one);
    }
    ~Pinned() { sched_setaffinity(0, sizeof saved, &saved); }
};

// A child that may first run on `allowed`, writes one message to mailbox mb from `from`, and exits.
void WriteFrom(const std::vector<int> &allowed, int from, short mb) {
    pid_t p = zevtest::Spawn([&] {
        cpu_set_t set = Only(allowed);
        if (sched_setaffinity(0, sizeof set, &set) != 0) return 1;
        if (ZEVMBwrite("warm", 4, mb, 0, 0, 0) != 0) return 2;  // takes its slot: its CPUs are published
        set = Only({from});
        if (sched_setaffinity(0, sizeof set, &set) != 0) return 3;
        return ZEVMBwrite("ping", 4, mb, 0, 0, 0) == 0 ? 0 : 4;
    });
    ASSERT_EQ(zevtest::WaitChild(p, 10000), 0);
}

// The reader's own view as a fresh look would leave it: pinned to cpu, with or without a CPU to spare.
void Look(int cpu, bool overloaded) {
    wyn::g.place.checkedAt = wyn::NowNs();
    wyn::g.place.mask = uint64_t{1} << cpu;
    wyn::g.place.nAllowed = 1;
    wyn::g.place.overloaded = overloaded;
}

TEST(MailboxSpin, AReaderSpinsOnlyWhereItsWriterCanRunElsewhere) {
    cpu_set_t mine;
    ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
    std::vector<int> cpus;
    for (int c = 0; c < 64; ++c)
        if (CPU_ISSET(c, &mine)) cpus.push_back(c);
    if (cpus.size() < 2) GTEST_SKIP() << "needs two CPUs to place a writer apart from its reader";
    const int here = cpus[0], there = cpus[1];

    struct Case {
        const char *what;
        std::vector<int> allowed;  // where the writer may run
        int from;                  // the CPU it writes from
        bool overloaded;
        bool spins;
    } cases[] = {
        {"writer pinned to the reader's CPU", {here}, here, false, false},
        {"writer free to move but writing from the reader's CPU", {here, there}, here, false, false},
        {"writer on another CPU", {there}, there, false, true},
        {"writer on another CPU, no CPU to spare", {there}, there, true, false},
    };
    Node node;
    ASSERT_EQ(ZEVMBattach(800), 0);
    Pinned pin(here);
    const uint32_t m = wyn::g.mbIdx;
    Look(here, false);
    EXPECT_EQ(wyn::SpinBudget(m), 0) << "no writer known and the reader may run on one CPU only";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WriteFrom(c.allowed, c.from, 800);
        Look(here, c.overloaded);
        if (c.spins) {
            EXPECT_GT(wyn::SpinBudget(m), 0);
        } else {
            EXPECT_EQ(wyn::SpinBudget(m), 0);
        }
    }

    // With the writer on another CPU: waits too long for a spin soon end the spinning, short ones bring it back.
    for (int i = 0; i < 5; ++i) wyn::SpinLearn(1000000000L);
    Look(here, false);
    EXPECT_EQ(wyn::SpinBudget(m), 0) << "after long waits the reader sleeps at once";
    wyn::SpinLearn(3000);
    EXPECT_GT(wyn::SpinBudget(m), 0) << "a short wait again";
    ZEVMBdetach();
}

}  // namespace
