// LbFrontSrv as a program: it finds its port row in the front node's shared state, starts the
// processes of the port's kind and ends; a device request then goes through the started server to the
// application node's mailbox and its answer back to the device.
#include "frontnode.h"

#include <algorithm>
#include <fstream>
#include <unistd.h>

namespace {

// True when process pid has ended: gone, or a zombie not yet collected.
bool Ended(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(f, line)) return true;
    size_t close = line.rfind(')');
    char state = 0;
    return close == std::string::npos || sscanf(line.c_str() + close + 1, " %c", &state) != 1 || state == 'Z';
}

// The parent of process pid from /proc, 0 when it cannot be read.
pid_t ParentOf(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(f, line);
    size_t close = line.rfind(')');
    if (close == std::string::npos) return 0;
    char state = 0;
    int ppid = 0;
    if (sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) != 2) return 0;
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
    // The processes the program left: new children of this process that still run (the node's
    // subreaper takes them in once the program has ended); what they fork for connections is below them.
    std::vector<pid_t> Left(const std::vector<pid_t> &before) {
        std::vector<pid_t> out;
        for (pid_t p : zevtest::Descendants(getpid()))
            if (std::find(before.begin(), before.end(), p) == before.end() && ParentOf(p) == getpid() && !Ended(p))
                out.push_back(p);
        for (pid_t p : out) started_.push_back(p);
        return out;
    }
    // The processes the program left, once n of them are there. The program's own process writes its
    // closing line before it ends (and, with its server below it, is the only new child until then):
    // it must be gone first.
    std::vector<pid_t> LeftWhen(const std::vector<pid_t> &before, size_t n) {
        const pid_t program = LoggedBy("LbFrontSrv主进程正常结束!");
        EXPECT_GT(program, 0) << node_.Log();
        EXPECT_TRUE(zevtest::WaitFor([&] { return Ended(program); }, 10000, 10))
            << "the program's process " << program << " ends";
        zevtest::WaitFor([&] { return Count(before) >= n; }, 10000, 10);
        return Left(before);
    }
    size_t Count(const std::vector<pid_t> &before) {
        size_t n = 0;
        for (pid_t p : zevtest::Descendants(getpid()))
            if (std::find(before.begin(), before.end(), p) == before.end() && ParentOf(p) == getpid() && !Ended(p)) n++;
        return n;
    }
    // The process that wrote the log line holding text (the "[time][pid] text" form), 0 when none did.
    pid_t LoggedBy(const std::string &text) {
        const std::string log = node_.Log();
        size_t at = log.find(text);
        if (at == std::string::npos) return 0;
        size_t start = log.rfind('\n', at);
        start = start == std::string::npos ? 0 : start + 1;
        int pid = 0;
        if (sscanf(log.c_str() + start, "[%*[^]]][%d]", &pid) != 1) return 0;
        return pid;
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
