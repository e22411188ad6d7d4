// LinkMeter run as a program: what it prints for each option, its exit codes, and that -u leaves
// nothing behind.
#include "zevipc.h"
#include "zevtest.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <vector>

namespace {

zevtest::Run LinkMeter(const std::vector<std::string> &args) {
    return zevtest::RunProgram(zevtest::BuildPath("bin/LinkMeter"), args);
}

// The segment under the node's key, -1 when there is none.
int Segment(const zevtest::TempHome &home) { return shmget(zevtest::IpcKey(home.dir(), ZEV_IPC_LINK_METER), 0, 0); }

// What -a prints: 20 node lines and 100 channel lines with the given flag text.
std::string AllLines(const std::string &flags) {
    std::string s;
    char line[64];
    for (int n = 1; n <= 20; ++n) {
        snprintf(line, sizeof line, "%02d|000|\n", n);
        s += line;
    }
    for (int c = 700; c <= 799; ++c) {
        snprintf(line, sizeof line, "%03d|", c);
        s += line + flags + "|\n";
    }
    return s;
}

struct Home {
    zevtest::TempHome home;
    zevtest::EnvVar own{"ZEV_COMOUT_ID", "12"};
    ~Home() {
        if (Segment(home) >= 0) shmctl(Segment(home), IPC_RMID, nullptr);
    }
};

TEST(LinkMeterTool, PrintsAndRemoves) {
    Home h;
    const std::string own = "12|" + std::string(100, '0') + "|\n";
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out, err;
        bool segment_after;
    } cases[] = {
        // A never-initialised segment is made and shown: its flags are NUL bytes and print empty.
        {{}, 0, AllLines(""), "", true},
        {{"-o"}, 0, "00||\n", "", true},
        {{"-u", "-i"}, 0, "", "", false},  // -u wins and does not initialise
        {{"-u"}, 0, "", "", false},        // nothing to remove: still 0
        {{"-i", "-o"}, 0, own, "", true},
        {{"-i"}, 0, AllLines(std::string(20, '0')), "", true},
        {{"-a", "-o"}, 0, AllLines(std::string(20, '0')) + own, "", true},
        {{"-ao"}, 0, AllLines(std::string(20, '0')) + own, "", true},
        {{"-x"}, 1, "", "LinkMeter [-aiou]\n", true},
        {{"-a", "extra"}, 0, AllLines(std::string(20, '0')), "", true},
        {{"-u"}, 0, "", "", false},
    };
    for (const Case &c : cases) {
        std::string args;
        for (const std::string &a : c.args) args += a + " ";
        zevtest::Run r = LinkMeter(c.args);
        EXPECT_EQ(r.status, c.code) << args;
        EXPECT_EQ(r.out, c.out) << args;
        EXPECT_EQ(r.err, c.err) << args;
        EXPECT_EQ(Segment(h.home) >= 0, c.segment_after) << args;
    }
}

TEST(LinkMeterTool, PrintsNothingWithoutItsSegment) {
    Home h;
    unlink(h.home.path("etc/ipckey/comm").c_str());
    for (const std::vector<std::string> &args : {std::vector<std::string>{}, {"-i", "-o"}}) {
        zevtest::Run r = LinkMeter(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(LinkMeter({"-u"}).status, 0);
    EXPECT_NE(zevtest::ReadFile(h.home.debug("LinkMeter.debug")).find("ftok失败: path="), std::string::npos);
}

// The segment is one of the node's objects: ShareAdmin -d removes it with the others.
TEST(LinkMeterTool, ShareAdminRemovesItWithTheNodesObjects) {
    Home h;
    ASSERT_EQ(LinkMeter({"-i"}).status, 0);
    ASSERT_GE(Segment(h.home), 0);
    zevtest::RunProgram(zevtest::BuildPath("bin/ShareAdmin"), {"-d"});  // 255: there was no platform segment
    EXPECT_LT(Segment(h.home), 0);
}

}  // namespace
