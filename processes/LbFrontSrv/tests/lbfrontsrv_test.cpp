// LbFrontSrv as a program: it finds its port row in the front node's shared state, starts the
// processes of the port's kind and ends; a device request then goes through the started server to the
// application node's mailbox and its answer back to the device.
#include "frontnode.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

using lbtest::FrontNode;

class LbFrontSrvTest : public ::testing::Test {
protected:
    explicit LbFrontSrvTest(char kind = '2') : node_(1, kind, '2') {}
    ~LbFrontSrvTest() override {
        for (pid_t p : started_) FrontNode::EndAll(p);
    }
    // Runs the program for port; the processes it left running (they become this process's children),
    // once the program itself has ended. Its starter ends with 0 when the port's server listens.
    std::vector<pid_t> Run(int port, const std::vector<std::string> &more = {"-d", "front.debug", "-l", "2"},
                           int starter = 0) {
        std::vector<std::string> args{"-p", std::to_string(port)};
        args.insert(args.end(), more.begin(), more.end());
        int status = -1;
        std::vector<pid_t> left = node_.node().StartLeaving("LbFrontSrv", args, &status);
        EXPECT_EQ(status, starter);
        started_.insert(started_.end(), left.begin(), left.end());
        return left;
    }
    bool LogHas(const std::string &text) {
        return zevtest::WaitFor([&] { return node_.Log().find(text) != std::string::npos; }, 10000, 10);
    }
    FrontNode node_;
    std::vector<pid_t> started_;
};

TEST_F(LbFrontSrvTest, APortWithoutARowEndsTheProgram) {
    int missing = node_.tcp() == 65000 ? 65001 : 65000;
    // Without -d the debug file is named after the program.
    EXPECT_TRUE(Run(missing, {}, 255).empty()) << "the program ends, nothing is left";
    auto log = [&] { return node_.node().Debug("LbFrontSrv.debug"); };
    ASSERT_TRUE(zevtest::WaitFor([&] { return log().find("取得端口配置失败! EXIT[" + std::to_string(missing) + "]") !=
                                              std::string::npos; }, 10000, 10))
        << log();
    EXPECT_EQ(log().find("LbFrontSrv主进程正常结束!"), std::string::npos);
}

TEST_F(LbFrontSrvTest, ADeviceRequestGoesToTheApplicationNodeAndTheAnswerComesBack) {
    node_.StartAp();
    std::vector<pid_t> left = Run(node_.tcp());
    ASSERT_TRUE(node_.Listening()) << node_.Log();
    ASSERT_TRUE(LogHas("LbFrontSrv主进程正常结束!")) << node_.Log();
    EXPECT_NE(node_.Log().find("配置类型[2]"), std::string::npos);
    EXPECT_EQ(left.size(), 1u) << "kind 2 starts the server only";
    zevtest::Device d(node_.tcp(), '2');
    EXPECT_EQ(d.Transact("ECHO through", 10), "ANS:ECHO through") << node_.Log();
    ASSERT_TRUE(node_.WaitNotices(1)) << node_.Log();
    bool request = false;
    for (auto &a : node_.ApSeen())
        if (a.cls == 11 && a.body == "ECHO through") request = true;
    EXPECT_TRUE(request);
}

// Started with its standard output and error closed (`>&- 2>&-`), the program serves a device and its
// debug file holds the line of the request's worker, written after ready: neither the debug file nor
// the start's channel is on one of those descriptors, which the start points at /dev/null when it is
// done.
TEST_F(LbFrontSrvTest, StartedWithoutStandardOutputAndErrorItLogsAfterReady) {
    node_.StartAp();
    const std::vector<pid_t> before = zevtest::Children(getpid());
    std::string path = zevtest::Node::Bin("LbFrontSrv");
    std::string libs = node_.node().home().path("lib") + ":" + zevtest::BuildDir() + "/lib";
    std::vector<std::string> words{path, "-p", std::to_string(node_.tcp()), "-d", "front.debug", "-l", "2"};
    const int status = zevtest::RunInChild([&] {
        close(STDOUT_FILENO);
        close(STDERR_FILENO);
        setenv("LD_LIBRARY_PATH", libs.c_str(), 1);
        std::vector<char *> argv;
        for (std::string &w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        return 127;
    });
    // What the program left running has come to this process by now (as Node::StartLeaving finds it).
    for (pid_t p : zevtest::Children(getpid())) {
        if (std::find(before.begin(), before.end(), p) != before.end()) continue;
        if (zevtest::ChildEnded(p)) waitpid(p, nullptr, WNOHANG);
        else started_.push_back(p);
    }
    ASSERT_EQ(status, 0) << node_.Log();
    ASSERT_TRUE(node_.Listening()) << node_.Log();
    zevtest::Device d(node_.tcp(), '2');
    EXPECT_EQ(d.Transact("ECHO closed", 10), "ANS:ECHO closed") << node_.Log();
    EXPECT_TRUE(LogHas("本次接收报文长度 =[11]")) << node_.Log();
}

// A start that fails is told to whoever started the program: the exit code is not 0 and standard
// error holds the line the debug file holds. Before, the starter ended with 0 at once, whatever came
// after, and said nothing.
TEST_F(LbFrontSrvTest, AStartThatFailsIsToldToItsStarter) {
    struct Case {
        const char *what;
        bool hold_port;  // another process listens on the device port
        bool row;        // the port has its row
        char kind, type;  // the row's kind and framing
        int status;
        const char *line;
    } cases[] = {
        {"the device port held by another process", true, true, '2', '2', 1, "bind socket fail port["},
        {"a port without its row", false, false, '2', '2', 255, "取得端口配置失败! EXIT["},
        // Their connections carry many requests, a '0' request ends only with the connection's writing.
        {"frame type 0 on kind 4", false, true, '4', '0', 255, "不能用报文头类型[0]"},
        {"frame type 0 on kind 5", false, true, '5', '0', 255, "不能用报文头类型[0]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int port = c.row ? node_.tcp() : (node_.tcp() == 65000 ? 65001 : 65000);
        int held = -1;
        if (c.hold_port) {
            held = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<uint16_t>(port));
            ASSERT_EQ(bind(held, reinterpret_cast<sockaddr *>(&a), sizeof a), 0) << strerror(errno);
            ASSERT_EQ(listen(held, 4), 0);
        }
        node_.port()->dev_type = c.kind;
        node_.port()->Comheadtype = c.type;
        const size_t from = node_.Log().size();
        zevtest::Run r = node_.node().Exec("LbFrontSrv", {"-p", std::to_string(port), "-d", "front.debug", "-l", "2"});
        node_.port()->dev_type = '2';
        node_.port()->Comheadtype = '2';
        if (held >= 0) close(held);
        EXPECT_EQ(r.status, c.status) << r.err;
        const std::string head = "LbFrontSrv: ";
        ASSERT_EQ(r.err.compare(0, head.size(), head), 0) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line: " << r.err;
        EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
        // The same text as the debug file's error line.
        const std::string text = r.err.substr(head.size());
        EXPECT_NE(node_.Log().find("ERROR: " + text, from), std::string::npos) << node_.Log().substr(from);
        EXPECT_FALSE(node_.Listening(500)) << "no server";
    }
}

// LbFrontSrv started before LbIngress, in a front node's home without its shared state: the line its
// starter shows says to start LbIngress first (before, it named only the missing segment); its usage
// line names every option it takes.
TEST(LbFrontSrvAlone, ItsLinesSayWhatToDo) {
    zevtest::NodeOptions o;
    o.mailboxes.clear();
    zevtest::Node bare(o);
    zevtest::Run r = bare.Exec("LbFrontSrv", {"-p", "9001", "-d", "front.debug", "-l", "1"});
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line: " << r.err;
    EXPECT_EQ(r.err.rfind("LbFrontSrv: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("start LbIngress first"), std::string::npos) << r.err;
    EXPECT_NE(bare.Debug("front.debug").find("start LbIngress first"), std::string::npos) << bare.Debug("front.debug");

    zevtest::Run usage = bare.Exec("LbFrontSrv", {"-h"});
    for (const char *option : {"-d <", "-p <", "-n <", "-l <", "-h"})
        EXPECT_NE(usage.err.find(option), std::string::npos) << option << " in " << usage.err;
}

class LbFrontSrvAsyncTest : public LbFrontSrvTest {
protected:
    LbFrontSrvAsyncTest() : LbFrontSrvTest('3') {}
};

TEST_F(LbFrontSrvAsyncTest, AnAsynchronousPortGetsItsAnswerClientsAndOneServer) {
    node_.port()->Paranum = 4;
    std::vector<pid_t> left = Run(node_.tcp());
    ASSERT_TRUE(node_.Listening()) << node_.Log();
    ASSERT_TRUE(LogHas("LbFrontSrv主进程正常结束!")) << node_.Log();
    EXPECT_EQ(left.size(), 5u) << node_.Log();
}

// A fork that fails while the port starts, of an answer client or of the server: the answer clients
// already started end with the program, which fails with -1 (255), not with its success code 1, and no
// server runs; a restart of the port would otherwise start a second set of clients beside them.
TEST_F(LbFrontSrvAsyncTest, AFailedForkStopsThePortWhole) {
    struct Case {
        const char *what;
        const char *forks_allowed;  // daemon_init forks twice, then the four clients, then the server
        const char *failed, *stopped;
    } cases[] = {
        {"the third answer client", "4", "Fork应答客户端子进程异常[11:", "已启动的应答客户端[2]个已终止"},
        {"the server", "6", "LbFrontSrv Fork客户端侦听子进程时系统资源不足", "已启动的应答客户端[4]个已终止"},
    };
    node_.port()->Paranum = 4;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<pid_t> before = zevtest::Children(getpid());
        const size_t log_from = node_.Log().size();
        zevtest::Run r;
        {
            zevtest::EnvVar preload("LD_PRELOAD", zevtest::BuildPath("lib/libolcfailfork.so"));
            zevtest::EnvVar allowed("OLC_FORKS_ALLOWED", c.forks_allowed);
            zevtest::EnvVar asan("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0:exitcode=23");
            r = node_.node().Exec("LbFrontSrv", {"-p", std::to_string(node_.tcp()), "-d", "front.debug", "-l", "2"});
        }
        // The starter waits for the port's start: the program's failure (-1) and its first error line.
        EXPECT_EQ(r.status, 255) << r.err;
        EXPECT_NE(r.err.find(c.failed), std::string::npos) << r.err;
        // Nothing of the port runs: the clients were ended by the program, the rest by the starter's end.
        std::vector<pid_t> running;
        bool ended = zevtest::WaitFor([&] {
            running.clear();
            for (pid_t p : zevtest::Children(getpid())) {
                if (std::find(before.begin(), before.end(), p) != before.end()) continue;
                if (zevtest::ChildEnded(p)) zevtest::WaitChild(p, 1000);
                else running.push_back(p);
            }
            return running.empty();
        }, 10000);
        started_.insert(started_.end(), running.begin(), running.end());  // ended by the fixture if left
        ASSERT_TRUE(ended) << running.size() << " running; " << node_.Log();
        const std::string log = node_.Log().substr(log_from);  // whole: the program has ended
        EXPECT_NE(log.find(c.failed), std::string::npos) << log;
        EXPECT_NE(log.find(c.stopped), std::string::npos) << log;
        EXPECT_EQ(log.find("LbFrontSrv主进程正常结束!"), std::string::npos);
        EXPECT_FALSE(node_.Listening(1000)) << "no server";
    }
}

}  // namespace
