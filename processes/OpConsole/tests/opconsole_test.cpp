// OpConsole driven through a pseudo-terminal as an operator drives it: the monitor's pages over a
// node's platform segment, a transaction that is not there, and tasks started and stopped through
// task control.
#include "cxx/zevdb.hpp"
#include "globle_zev30.h"
#include "kol.h"
#include "kolmem.h"
#include "node.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <tuple>
#include <termios.h>
#include <unistd.h>

namespace {

// OpConsole on the slave side of a pseudo-terminal (no echo, no output processing); the test types on the master side and
// reads the screens.
class Console {
public:
    Console() {
        std::string bin = zevtest::BuildPath("bin/OpConsole"), libs = zevtest::BuildDir() + "/lib",
                    bins = zevtest::BuildDir() + "/bin";
        fflush(nullptr);
        pid_ = forkpty(&fd_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            struct termios t;
            tcgetattr(0, &t);
            t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            t.c_oflag &= ~static_cast<tcflag_t>(OPOST);  // line ends as the program writes them
            tcsetattr(0, TCSANOW, &t);
            setenv("LD_LIBRARY_PATH", libs.c_str(), 1);
            setenv("ZEV_BIN_DIR", bins.c_str(), 1);
            execl(bin.c_str(), "OpConsole", static_cast<char *>(nullptr));
            _exit(127);
        }
    }
    ~Console() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) close(fd_);
    }
    Console(const Console &) = delete;
    Console &operator=(const Console &) = delete;

    void Type(const std::string &s) { ASSERT_EQ(write(fd_, s.data(), s.size()), static_cast<ssize_t>(s.size())); }

    // Reads the screen until text appears (true) or timeout_ms pass (false). What came before the text
    // and the text itself are taken: the next Expect looks behind it. seen() holds what was taken.
    bool Expect(const std::string &text, int timeout_ms = 10000) {
        long deadline = Now() + timeout_ms;
        for (;;) {
            size_t at = pending_.find(text);
            if (at != std::string::npos) {
                seen_ = pending_.substr(0, at + text.size());
                pending_.erase(0, at + text.size());
                return true;
            }
            long left = deadline - Now();
            if (left <= 0) {
                seen_ = pending_;
                return false;
            }
            struct pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char buf[4096];
            ssize_t n = read(fd_, buf, sizeof buf);
            if (n <= 0) {
                seen_ = pending_;
                return false;
            }
            pending_.append(buf, static_cast<size_t>(n));
        }
    }
    const std::string &seen() const { return seen_; }

    int Wait() {
        int code = zevtest::WaitChild(pid_, 15000);
        pid_ = -1;
        return code;
    }

private:
    static long Now() {
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
    }
    int fd_ = -1;
    pid_t pid_ = -1;
    std::string pending_, seen_;
};

const char kMainPrompt[] = "[请输入[T/t、S/s、Q/q]: ";
const char kMonitorPrompt[] = "\t请选择：";
const char kPagePrompt[] = "b-backup, f-foreward q-quit:";
const char kFirstHeader[] = "   Id UdFlg Trn_id    InMq BsiNum     TrnCde   BegTime      OvTm       iPackPosi\n";
const char kNextHeader[] = "   Id UdFlg Trn_id    InMq BsiNum     TrnCde   BegTime        OvTm     iPackPosi\n";

zevtest::NodeOptions MonitorNode() {
    zevtest::NodeOptions o;
    o.mailboxes.clear();
    o.segment = zevtest::Segment::InProcess;
    return o;
}

TEST(OpConsole, MonitorPages) {
    zevtest::Node node(MonitorNode());
    // Slot 7 holds transaction 4711 with a saved message in pack memory.
    const char msg[] = "saved message of 4711";
    unsigned long posi = 0;
    ASSERT_EQ(WritePackMem(ptrPackStart, pgShare->iPackSemid, msg, sizeof msg, &posi), KOL_SUCCESS);
    ZEVTrnLog *slot = reinterpret_cast<ZEVTrnLog *>(ptrTrnStart) + 7;
    slot->iFlagUsed = 1;
    slot->lTrnid = 4711;
    slot->InChnl_MQ = 990;
    memcpy(slot->aTrncode, "TRNCODE0001", sizeof slot->aTrncode);  // fills its width: no terminator
    slot->iPackPosi = posi;

    Console c;
    ASSERT_TRUE(c.Expect(kMainPrompt)) << c.seen();
    EXPECT_NE(c.seen().find("--------Corvale 交易交换平台ZEV3.0 主控台v3.0 --------"), std::string::npos);
    c.Type("s\n");
    ASSERT_TRUE(c.Expect(kMonitorPrompt)) << c.seen();
    EXPECT_NE(c.seen().find("\t\t\t 4、显示未用PACK_LOG\n"), std::string::npos);

    // The segment head.
    c.Type("1\n");
    ASSERT_TRUE(c.Expect("按任意键返回上一层!\n")) << c.seen();
    EXPECT_NE(c.seen().find("交易存储空间控制信号量    iTrnSemid     = [" + std::to_string(pgShare->iTrnSemid) + "]\n"),
              std::string::npos)
        << c.seen();
    c.Type("\n");

    // Slots: the first page, b on it shows it again, f the next one, q back to the menu.
    ASSERT_TRUE(c.Expect(kMonitorPrompt));
    c.Type("2\n");
    ASSERT_TRUE(c.Expect(kFirstHeader)) << c.seen();
    ASSERT_TRUE(c.Expect(kPagePrompt)) << c.seen();
    std::string page = c.seen();
    EXPECT_EQ(zevtest::Count(page, "\n"), 20) << page;
    EXPECT_NE(page.find("    7 USED       4711  990        TRNCODE0001"), std::string::npos) << page;
    EXPECT_NE(page.find("    0 UNUSD"), std::string::npos);
    EXPECT_NE(page.find("   19 UNUSD"), std::string::npos);
    c.Type("b\n");
    ASSERT_TRUE(c.Expect(kNextHeader)) << c.seen();
    ASSERT_TRUE(c.Expect(kPagePrompt)) << c.seen();
    EXPECT_NE(c.seen().find("    0 UNUSD"), std::string::npos) << c.seen();
    EXPECT_EQ(c.seen().find("   20 UNUSD"), std::string::npos) << c.seen();
    c.Type("f\n");
    ASSERT_TRUE(c.Expect(kPagePrompt)) << c.seen();
    EXPECT_NE(c.seen().find("   20 UNUSD"), std::string::npos) << c.seen();
    EXPECT_NE(c.seen().find("   39 UNUSD"), std::string::npos) << c.seen();
    c.Type("q\n");

    // A transaction that no slot holds, then the one slot 7 holds.
    ASSERT_TRUE(c.Expect(kMonitorPrompt)) << c.seen();
    c.Type("3\n");
    ASSERT_TRUE(c.Expect("流水号 或 q："));
    c.Type("424242\n");
    ASSERT_TRUE(c.Expect("找不到该记录!trid[424242]\n")) << c.seen();
    ASSERT_TRUE(c.Expect(kMonitorPrompt)) << c.seen();
    c.Type("3\n");
    ASSERT_TRUE(c.Expect("流水号 或 q："));
    c.Type("4711\n");
    ASSERT_TRUE(c.Expect("\n按任意键退出\n")) << c.seen();
    EXPECT_NE(c.seen().find("Posi[" + std::to_string(posi) + "]"), std::string::npos) << c.seen();
    EXPECT_NE(c.seen().find("> saved.message.of\n"), std::string::npos) << c.seen();
    EXPECT_EQ(c.seen().find("找不到该记录"), std::string::npos);
    c.Type("\n");

    // The free list, then out.
    ASSERT_TRUE(c.Expect(kMonitorPrompt)) << c.seen();
    c.Type("4\n");
    ASSERT_TRUE(c.Expect("iUnusedStore = [")) << c.seen();
    c.Type("\n\n\n");
    ASSERT_TRUE(c.Expect(kMonitorPrompt)) << c.seen();
    c.Type("q\n");
    ASSERT_TRUE(c.Expect(kMainPrompt)) << c.seen();
    c.Type("q\n");
    EXPECT_EQ(c.Wait(), 0);
    // Nothing in the segment changed.
    EXPECT_EQ(slot->lTrnid, 4711);
    EXPECT_EQ(slot->iPackPosi, posi);
}

TEST(OpConsole, EndOfInputEndsIt) {
    zevtest::Node node(MonitorNode());
    Console c;
    ASSERT_TRUE(c.Expect(kMainPrompt));
    c.Type("s\n2\n");
    ASSERT_TRUE(c.Expect(kPagePrompt));
    c.Type("\x04");  // end of input at the terminal
    EXPECT_EQ(c.Wait(), 0);
}

TEST(OpConsole, MonitorWithoutASegmentEnds) {
    zevtest::NodeOptions o;
    o.mailboxes.clear();
    zevtest::Node node(o);
    Console c;
    ASSERT_TRUE(c.Expect(kMainPrompt));
    c.Type("s\n");
    ASSERT_TRUE(c.Expect("Get_ZEV FAIL error[")) << c.seen();
    EXPECT_EQ(c.Wait(), 255);
}

zevtest::NodeOptions TaskNode() {
    zevtest::NodeOptions o;
    o.segment = zevtest::Segment::ShareAdmin;
    o.databases = zevtest::Databases::Platform;
    return o;
}

// The pid in a daemon's pid file; -1 when there is none.
pid_t PidOf(const zevtest::Node &node, const std::string &name) {
    std::string text = zevtest::ReadFile(node.home().path("run/" + name));
    return text.empty() ? -1 : static_cast<pid_t>(atol(text.c_str()));
}

// Ends a route engine that task control started and a failed check left running.
// Only a child of this process is killed (the node makes it the subreaper of the daemons).
struct EngineGuard {
    const zevtest::Node &node;
    ~EngineGuard() {
        pid_t pid = PidOf(node, "switch990.pid");
        if (pid <= 0) return;
        std::string stat = zevtest::ReadFile("/proc/" + std::to_string(pid) + "/stat");
        size_t close = stat.rfind(')');
        if (close == std::string::npos || atol(stat.c_str() + close + 4) != getpid()) return;
        kill(pid, SIGKILL);
        zevtest::WaitChild(pid, 5000);
    }
};

TEST(OpConsole, TasksStartedAndStopped) {
    zevtest::Node node(TaskNode());
    EngineGuard guard{node};
    {
        zevdb::Connection db;
        ASSERT_EQ(db.Open("zevdb"), 0);
        zevdb::Stmt st;
        ASSERT_EQ(db.Prepare(st, "INSERT INTO ZEV_TASK VALUES (?, ?, 1, 1, 0, ?, ?)"), 0);
        for (auto [ap, name, type, mq] : {std::tuple{1, "RouteEngine", "R", "990"}, std::tuple{1, "FlowEngine", "F", " 991 "},
                                         std::tuple{2, "RouteEngine", "R", "12"}}) {
            st.Bind(1, ap);
            st.Bind(2, name);
            st.Bind(3, type);
            st.Bind(4, mq);
            ASSERT_EQ(st.Exec(), 0) << db.LastError();
        }
        ASSERT_EQ(db.Commit(), 0);
    }
    const char kEndPrompt[] = "\n\n\t[请输入[START{STOP|QUIT} AP_NO TaskName]: ";

    Console c;
    ASSERT_TRUE(c.Expect(kMainPrompt));
    c.Type("t\n");
    // Fewer than 20 rows: straight to the end-of-list prompt.
    ASSERT_TRUE(c.Expect(kEndPrompt)) << c.seen();
    EXPECT_NE(c.seen().find("\tAP_NO TASK_NAME    START_FLAG MAX_PROC_NUM PROC_NUM   TYPE   MQ_ID    \n"
                            "\t1     FlowEngine           1        1           0        F   991 \n"
                            "\t1     RouteEngine          1        1           0        R   990 \n"
                            "\t2     RouteEngine          1        1           0        R    12 \n"),
              std::string::npos)
        << c.seen();
    EXPECT_EQ(c.seen().find("[请输入{START|STOP|QUIT}"), std::string::npos);
    c.Type("LIST\n");  // not a command: asked again
    ASSERT_TRUE(c.Expect(kEndPrompt)) << c.seen();

    // A task task control does not know, and one the node's table does not hold, are refused.
    c.Type("START 1 /bin/sh\n");
    ASSERT_TRUE(c.Expect("---------------该任务启动失败！----------\n")) << c.seen();
    EXPECT_NE(c.seen().find("正在启动 ap号为[1],进程名为[/bin/sh]的任务"), std::string::npos);
    ASSERT_TRUE(c.Expect(kMainPrompt, 15000)) << c.seen();
    c.Type("t\n");
    ASSERT_TRUE(c.Expect(kEndPrompt)) << c.seen();
    c.Type("START 3 RouteEngine\n");
    ASSERT_TRUE(c.Expect("---------------该任务启动失败！----------\n")) << c.seen();
    ASSERT_TRUE(c.Expect(kMainPrompt, 15000)) << c.seen();

    // Start the route engine of node 1, then stop it.
    c.Type("t\n");
    ASSERT_TRUE(c.Expect(kEndPrompt)) << c.seen();
    c.Type("START 1 RouteEngine\n");
    ASSERT_TRUE(c.Expect("---------------该任务启动成功！----------\n", 20000)) << c.seen();
    pid_t engine = PidOf(node, "switch990.pid");
    ASSERT_GT(engine, 0);
    EXPECT_EQ(kill(engine, 0), 0);
    ASSERT_TRUE(c.Expect(kMainPrompt, 15000)) << c.seen();
    c.Type("t\n");
    ASSERT_TRUE(c.Expect(kEndPrompt)) << c.seen();
    c.Type("STOP 1 RouteEngine\n");
    bool stopped = c.Expect("---------------该任务停止成功！----------\n", 20000);
    std::string shown = c.seen();
    int code = zevtest::WaitChild(engine, 15000);  // the node's process reaps it: it is the subreaper
    ASSERT_TRUE(stopped) << shown;
    EXPECT_NE(code, -1);
    ASSERT_TRUE(c.Expect(kMainPrompt, 15000)) << c.seen();
    c.Type("q\n");
    EXPECT_EQ(c.Wait(), 0);

    std::string log = node.Debug("OpConsole.debug");
    EXPECT_NE(log.find("task control: [/bin/sh] is no task of this node"), std::string::npos) << log;
    EXPECT_NE(log.find("task control: no task [RouteEngine] of node [3] in ZEV_TASK"), std::string::npos) << log;
    EXPECT_NE(log.find("task control: started " + zevtest::BuildDir() + "/bin/RouteEngine -m 990 of node [1], pid " +
                       std::to_string(engine)),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("slInputCommand = STOP,slInputApNo = 1,slInputTaskName = RouteEngine"), std::string::npos);
    EXPECT_NE(log.find("task control: stopped RouteEngine -m 990 of node [1], pid " + std::to_string(engine)),
              std::string::npos)
        << log;
}

}  // namespace
