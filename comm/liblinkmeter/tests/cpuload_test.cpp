// The load figure: /proc/stat counters read twice, from a fake /proc under a test folder.
#include "cpuload.h"
#include "linkmeter.h"
#include "zevtest.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

using linkmeter::CpuTicks;

TEST(LinkMeterCpu, CpuLineParsing) {
    struct Case {
        const char *text;
        bool ok;
        unsigned long long idle, total;
    } cases[] = {
        {"cpu  10 0 10 970 5 2 3 0 7 0\ncpu0 1 2 3 4\n", true, 970, 1000},  // guest stays out of the total
        {"cpu  1 2 3 94\n", true, 94, 100},                                // an old kernel's four counters
        {"cpu  1 2 3\n", false, 0, 0},
        {"cpu0 1 2 3 4 5 6 7 8\n", false, 0, 0},                           // no all-processor line
        {"intr 1 2 3 4\n", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const Case &c : cases) {
        CpuTicks t;
        EXPECT_EQ(linkmeter::ParseCpuLine(c.text, &t), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(t.idle, c.idle) << c.text;
            EXPECT_EQ(t.total, c.total) << c.text;
        }
    }
}

TEST(LinkMeterCpu, LoadOverTheInterval) {
    struct Case {
        CpuTicks a, b;
        int load;
    } cases[] = {
        {{900, 1000}, {997, 1100}, 3},   // 97 of 100 ticks idle
        {{900, 1000}, {900, 1200}, 100}, // busy throughout
        {{900, 1000}, {1100, 1200}, 0},  // idle throughout
        {{900, 1000}, {949, 1100}, 51},  // 49 % idle, rounded
        {{970, 1000}, {970, 1000}, 3},   // no tick between: the share since boot
        {{0, 0}, {0, 0}, -1},
        {{950, 1000}, {10, 20}, 50},     // counters went back (a fake file rewritten): since boot
    };
    for (const Case &c : cases)
        EXPECT_EQ(linkmeter::LoadBetween(c.a, c.b), c.load) << c.a.idle << "/" << c.a.total << " " << c.b.idle << "/"
                                                            << c.b.total;
}

TEST(LinkMeterCpu, FigureFromAFakeProcStat) {
    zevtest::TempHome home;
    std::filesystem::create_directories(home.path("proc"));
    zevtest::WriteFile(home.path("proc/stat"), "cpu  2 0 1 97 0 0 0 0 0 0\ncpu0 2 0 1 97 0 0 0 0 0 0\n");
    LinkMeterSetCpuSource(home.dir().c_str(), 0);
    EXPECT_EQ(LinkMeterGetCPU(), 3);
    // No readable figure: the node reports itself fully loaded.
    zevtest::WriteFile(home.path("proc/stat"), "intr 5\n");
    EXPECT_EQ(LinkMeterGetCPU(), 100);
    LinkMeterSetCpuSource(home.path("missing").c_str(), 0);
    EXPECT_EQ(LinkMeterGetCPU(), 100);
    // The system's own counters give a figure in range.
    LinkMeterSetCpuSource(nullptr, 20);
    int load = LinkMeterGetCPU();
    EXPECT_GE(load, 0);
    EXPECT_LE(load, 100);
}

}  // namespace
