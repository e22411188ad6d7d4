// LbFrontSrv as a program: it finds its port row in the front node's shared state, starts the
// processes of the port's kind and ends; a device request then goes through the started server to the
// application node's mailbox and its answer back to the device.
#include "frontnode.h"

#include <algorithm>
#include <fstream>
#include <unistd.h>

namespace {

// The parent of process pid from /proc, 0 when it cannot be read or the process has ended: the
// program's own process, once it has ended, stays a zombie child of this process until it is reaped,
// and is not one the program left running.
pid_t ParentOf(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(f, line);
    size_t close = line.rfind(')');
    if (close == std::string::npos) return 0;
    char state = 0;
    int ppid = 0;
    if (sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) != 2 || state == 'Z') return 0;
    return ppid;
}

using lbtest::FrontNode;

class LbFrontSrvTest : public ::testing::Test {
protected:
    explicit LbFrontSrvTest(char kind = '2') : node_(1, kind, '2') {}
    ~LbFrontSrvTest() override {
        for (pid_t p : started_) FrontNode::EndAll(p);
    }
    // Runs the program for port; the processes it left running (they become this process's children).
    std::vector<pid_t> Run(int port) {
        std::vector<pid_t> before = zevtest::Descendants(getpid());
        auto r = node_.node().Exec("LbFrontSrv", {"-p", std::to_string(port), "-d", "front.debug", "-l", "2"});
        EXPECT_EQ(r.status, 0) << r.err;  // the starter returns once the program is in the background
        return before;
    }
    // The processes the program left: new children of this process (the node's subreaper takes them
    // in once the program has ended); what they fork for connections is below them.
    std::vector<pid_t> Left(const std::vector<pid_t> &before) {
        std::vector<pid_t> out;
        for (pid_t p : zevtest::Descendants(getpid()))
            if (std::find(before.begin(), before.end(), p) == before.end() && ParentOf(p) == getpid()) out.push_back(p);
        for (pid_t p : out) started_.push_back(p);
        return out;
    }
    // The processes the program left, once n of them are there (the program has ended by then).
    std::vector<pid_t> LeftWhen(const std::vector<pid_t> &before, size_t n) {
        zevtest::WaitFor([&] { return Count(before) >= n; }, 10000, 10);
        return Left(before);
    }
    size_t Count(const std::vector<pid_t> &before) {
        size_t n = 0;
        for (pid_t p : zevtest::Descendants(getpid()))
            if (std::find(before.begin(), before.end(), p) == before.end() && ParentOf(p) == getpid()) n++;
        return n;
    }
    bool LogHas(const std::string &text) {
        return zevtest::WaitFor([&] { return node_.Log().find(text) != std::string::npos; }, 10000, 10);
    }
    FrontNode node_;
    std::vector<pid_t> started_;
};

TEST_F(LbFrontSrvTest, APortWithoutARowEndsTheProgram) {
    int missing = node_.tcp() == 65000 ? 65001 : 65000;
    std::vector<pid_t> before = zevtest::Descendants(getpid());
    // Without -d the debug file is named after the program.
    EXPECT_EQ(node_.node().Exec("LbFrontSrv", {"-p", std::to_string(missing)}).status, 0);
    auto log = [&] { return node_.node().Debug("LbFrontSrv.debug"); };
    ASSERT_TRUE(zevtest::WaitFor([&] { return log().find("取得端口配置失败! EXIT[" + std::to_string(missing) + "]") !=
                                              std::string::npos; }, 10000, 10))
        << log();
    EXPECT_EQ(log().find("LbFrontSrv主进程正常结束!"), std::string::npos);
    EXPECT_TRUE(zevtest::WaitFor([&] { return Count(before) == 0; }, 10000, 10)) << "the program ends, nothing is left";
    Left(before);
}

TEST_F(LbFrontSrvTest, ADeviceRequestGoesToTheApplicationNodeAndTheAnswerComesBack) {
    node_.StartAp();
    auto before = Run(node_.tcp());
    ASSERT_TRUE(node_.Listening()) << node_.Log();
    ASSERT_TRUE(LogHas("LbFrontSrv主进程正常结束!")) << node_.Log();
    EXPECT_NE(node_.Log().find("配置类型[2]"), std::string::npos);
    EXPECT_EQ(LeftWhen(before, 1).size(), 1u) << "kind 2 starts the server only";
    zevtest::Device d(node_.tcp(), '2');
    EXPECT_EQ(d.Transact("ECHO through", 10), "ANS:ECHO through") << node_.Log();
    ASSERT_TRUE(node_.WaitNotices(1)) << node_.Log();
    bool request = false;
    for (auto &a : node_.ApSeen())
        if (a.cls == 11 && a.body == "ECHO through") request = true;
    EXPECT_TRUE(request);
}

class LbFrontSrvAsyncTest : public LbFrontSrvTest {
protected:
    LbFrontSrvAsyncTest() : LbFrontSrvTest('3') {}
};

TEST_F(LbFrontSrvAsyncTest, AnAsynchronousPortGetsItsAnswerClientsAndOneServer) {
    node_.port()->Paranum = 4;
    auto before = Run(node_.tcp());
    ASSERT_TRUE(node_.Listening()) << node_.Log();
    ASSERT_TRUE(LogHas("LbFrontSrv主进程正常结束!")) << node_.Log();
    EXPECT_EQ(LeftWhen(before, 5).size(), 5u) << node_.Log();
}

}  // namespace
