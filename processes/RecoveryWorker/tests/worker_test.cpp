// The RecoveryWorker program as it runs on a node: its processes, commands, signals and refusals, and
// the bound on resends against a host that never succeeds.
#include "rwnode.h"

#include "kol.h"
#include "wyn.h"
#include "zevplat.h"
#include "zevsys.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <thread>
#include <unistd.h>

using namespace rwtest;
using zevtest::Alive;

namespace {

std::string Program() { return zevtest::BuildPath("bin/RecoveryWorker"); }

void Command(long code) {
    Step s;
    s.cls = MSGCLASS_COMMAND;
    s.lcode = code;
    s.body = "";
    ASSERT_EQ(Post(s), 0);
}

// Waits until the debug file holds text.
bool Logged(Node &node, const std::string &file, const std::string &text, int timeout_ms = 10000) {
    return zevtest::WaitFor([&] { return node.Debug(file).find(text) != std::string::npos; }, timeout_ms, 20);
}

// A host at mailbox mb that fails every message it gets with an answer of class cls to mailbox 11,
// until the command 410003 (or a minute); its exit code is the number of messages it failed.
pid_t FailingHost(short mb, short cls) {
    return zevtest::Spawn([mb, cls]() {
        if (ZEVMBattach(mb) != 0) return 200;
        int got = 0;
        std::vector<char> buf(iMSGBUFSIZE);
        for (int idle = 0; idle < 60;) {
            int len = iMAXMSGLEN;
            short src, pri = 0, c = 0;
            int type = 0;
            int rc = ZEVMBreadnw(buf.data(), &len, &src, &pri, &c, &type, 1);
            if (rc == WYN_TIMEOUT) {
                ++idle;
                continue;
            }
            if (rc != 0) break;
            MSGHEAD *h = reinterpret_cast<MSGHEAD *>(buf.data());
            if (h->iMsgClass == MSGCLASS_COMMAND && h->lCode == CMD_EXIT) break;
            ++got;
            h->iMsgClass = cls;
            h->lCode = LCODE_HOST_CONNECT;
            h->iSrcMQ = mb;
            h->iDestMQ = iMBWORKREV;
            ZEVMBwrite(buf.data(), len, iMBWORKREV, 0, 0, 0);
        }
        ZEVMBdetach();
        return got;
    });
}

}  // namespace

TEST(Worker, RefusesToStartWithoutItsSettings) {
    Node node;
    struct {
        const char *what;
        const char *unset;
        std::vector<std::string> args;
        const char *said;
    } cases[] = {
        {"no AP_NODE_ID", "AP_NODE_ID", {}, "AP_NODE_ID"},
        {"no ZEV_DIR", "ZEV_DIR", {}, "ZEV_DIR"},
        {"-h", nullptr, {"-h"}, "Usage:RecoveryWorker  -d <调试文件名> -p <消息进程启动数量> -l <日志级别0/1/2 > -h<help>\n"},
        {"unknown option", nullptr, {"-x"}, "Usage:RecoveryWorker"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string keep = c.unset != nullptr && getenv(c.unset) != nullptr ? getenv(c.unset) : "";
        if (c.unset != nullptr) unsetenv(c.unset);
        zevtest::Run r = zevtest::RunProgram(Program(), c.args, "");
        if (c.unset != nullptr) setenv(c.unset, keep.c_str(), 1);
        EXPECT_EQ(r.status, 255);
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }
}

TEST(Worker, WithoutTheDatabaseEveryProcessEndsWithAFailure) {
    Node node;
    zevtest::EnvVar base("BASESERV", "nosuchdb");
    pid_t pid = StartWorker({"-p", "2"});
    EXPECT_EQ(zevtest::WaitChild(pid, 20000), 1);  // the scan process; the message processes end too:
    EXPECT_NE(node.Debug("WorkLog.debug_MbDeal").find("worklog logdeal open database error,sqlcode=["), std::string::npos);
    auto both = [&] {
        std::string log = node.Debug("WorkLog.debug_MsgDeal");
        size_t first = log.find("worklog msgdeal open database error,sqlcode=[");
        return first != std::string::npos && log.find("worklog msgdeal open database error", first + 1) != std::string::npos;
    };
    EXPECT_TRUE(zevtest::WaitFor(both, 10000, 20));
}

// A core file of the worker would hold the steps' card data: its processes run with a core-file limit
// of 0, unless the node allows cores (the limit the worker was started with stays).
TEST(Worker, RunsWithoutCoreFilesUnlessTheNodeAllowsThem) {
    Node node;
    auto hard = [](const std::string &limits) { return limits.substr(limits.find(' ') + 1); };
    std::string own = zevtest::CoreFileLimits(getpid());
    ASSERT_FALSE(own.empty());
    for (const char *allow : {static_cast<const char *>(nullptr), "1"}) {
        SCOPED_TRACE(allow == nullptr ? "ZEV_ALLOW_CORE unset" : "ZEV_ALLOW_CORE=1");
        zevtest::EnvVar env("ZEV_ALLOW_CORE", allow);
        Running rw({"-p", "2"}, 2);
        ASSERT_TRUE(rw.started());
        std::vector<pid_t> all = rw.messages();
        all.push_back(rw.pid());
        for (pid_t p : all) {
            std::string limits = zevtest::CoreFileLimits(p);
            if (allow == nullptr) {
                EXPECT_EQ(limits, "0 0") << p;
            } else {  // the hard limit as it was (a sanitizer build lowers the soft one itself)
                EXPECT_EQ(hard(limits), hard(own)) << p;
            }
        }
    }
}

TEST(Worker, MessageProcessCounts) {
    Node node;
    for (auto [arg, n] : {std::pair<const char *, size_t>{"0", 1}, {"-3", 1}, {"4", 4}}) {
        SCOPED_TRACE(arg);
        Running rw({"-p", arg}, n);
        EXPECT_TRUE(rw.started());
        // Each message process forks the next before it reads: once n of them wait in their read, every
        // fork is done, and there are no more.
        EXPECT_TRUE(WorkLogIdle(static_cast<unsigned>(n)));
        EXPECT_EQ(zevtest::Programs(rw.pid()).size(), n);
    }
}

TEST(Worker, CommandsAndStopSignals) {
    Node node;
    Running rw({"-p", "2", "-l", "1"}, 2);
    ASSERT_TRUE(rw.started());
    Command(CMD_ALIVE);
    EXPECT_TRUE(Logged(node, "WorkLog.debug_MsgDeal", "main():测试系统是否活跃状态!"));
    Command(4711);
    EXPECT_TRUE(Logged(node, "WorkLog.debug_MsgDeal", "不能识别的命令！lCode[4711]"));
    Step other;
    other.cls = MSGCLASS_LINKSTATUS;
    ASSERT_EQ(Post(other), 0);
    EXPECT_TRUE(Logged(node, "WorkLog.debug_MsgDeal", "worklog模块[11]收到不可识别报文"));

    // 410003 ends the one message process that reads it; the other goes on working.
    const std::vector<pid_t> &msgs = rw.messages();
    Command(CMD_EXIT);
    EXPECT_TRUE(WaitAlive(msgs, 1));
    EXPECT_TRUE(WorkLogIdle(1));  // the other back in its read
    Step rb;
    rb.trnid = 5;
    rb.revmode = 5;
    rb.cls = MSGCLASS_ROLLBACK;
    ASSERT_EQ(Post(rb), 0);
    Message chan = Take(kChannel, 10);
    ASSERT_EQ(chan.rc, 0);
    EXPECT_EQ(chan.head().iMsgClass, MSGCLASS_REVERSAL);
    EXPECT_EQ(Alive(msgs), 1u);

    // SIGTERM: the last message process ends between two messages, the scan process with 15.
    for (pid_t p : msgs)
        if (Alive({p}) == 1) kill(p, SIGTERM);
    EXPECT_TRUE(WaitAlive(msgs, 0));
    kill(rw.pid(), SIGTERM);
    EXPECT_EQ(rw.Wait(), SIGTERM);
}

TEST(Worker, ExitCodeOfTheCommandIsZero) {
    Node node;
    Command(CMD_EXIT);
    // A message process run as the program runs it (no database connection in this process at the fork).
    EXPECT_EQ(zevtest::RunInChild([] {
                  snprintf(sgDebugFile_src, sizeof sgDebugFile_src, "WorkLog.debug_MsgDeal");
                  ZEVWorkMsgDeal();
                  return 99;
              }),
              0);
}

TEST(Worker, ResendsAreBoundedAgainstAHostThatAlwaysFails) {
    Node node;
    Running rw({"-p", "2"}, 2);
    ASSERT_TRUE(rw.started());

    // A store-and-forward step with 3 sends left, and a reversal whose sends are 3.
    Step saf;
    saf.trnid = 600;
    saf.step = 2;
    saf.status = PROCSTAT_SAF;
    saf.busiflag = BUSIFLAG_POST;
    saf.dest = kPost;
    saf.saf = 3;
    ASSERT_EQ(Post(saf), 0);
    Step rev;
    rev.trnid = 601;
    rev.revmode = 5;
    rev.dest = kLink;
    for (short step : {2, 3}) {
        rev.step = step;
        ASSERT_EQ(Post(rev), 0);
    }
    pid_t post_host = FailingHost(kPost, MSGCLASS_SAFFAILED);
    pid_t link_host = FailingHost(kLink, MSGCLASS_REVANSWER);
    // The first failure of the store-and-forward step comes from its link (the route engine sent it),
    // once the steps are stored.
    ASSERT_TRUE(WorkLogIdle(2));
    Load(saf);
    reinterpret_cast<MSGHEAD *>(pgCommArea)->iMsgClass = MSGCLASS_SAFFAILED;
    reinterpret_cast<MSGHEAD *>(pgCommArea)->lCode = LCODE_HOST_CONNECT;
    ASSERT_EQ(ZEVMBwrite(pgCommArea, ZevMsgLen(pgCommArea), iMBWORKREV, 0, 0, 0), 0);
    Step rb = rev;
    rb.cls = MSGCLASS_ROLLBACK;
    rb.body = "";
    ASSERT_EQ(Post(rb), 0);

    // Every send spent: given up. Then the hosts count what they got.
    EXPECT_TRUE(zevtest::WaitFor(
        [&] {
            return node.RowOf(600, 2).state == STORE_SAF_GIVENUP && node.RowOf(601, 3).state == STORE_REV_GIVENUP &&
                   node.RowOf(601, 2).state == STORE_REV_GIVENUP;
        },
        30000, 20));
    EXPECT_TRUE(WorkLogIdle(2));
    ASSERT_EQ(zevtest::Command(kPost, CMD_EXIT), 0);
    ASSERT_EQ(zevtest::Command(kLink, CMD_EXIT), 0);
    EXPECT_EQ(zevtest::WaitChild(post_host, 30000), 3);
    EXPECT_EQ(zevtest::WaitChild(link_host, 30000), 6);  // step 3 three times, then step 2 three times
    EXPECT_EQ(node.RowOf(600, 2).state, STORE_SAF_GIVENUP);
    EXPECT_EQ(node.RowOf(601, 3).state, STORE_REV_GIVENUP);
    EXPECT_EQ(node.RowOf(601, 2).state, STORE_REV_GIVENUP);
    EXPECT_EQ(node.PackFiles(), 0);
}

// The one slow test: a transaction that nobody finishes is found by the scan (a pass every 11
// seconds) and rolled back; its reversal answers the channel and reverses its stored step.
TEST(Worker, AStuckTransactionIsRolledBackByTheScan) {
    Node node;
    igSwitch_mq = kRoute;
    Load(Step{});
    MSGHEAD *h = reinterpret_cast<MSGHEAD *>(pgCommArea);
    h->lTrnid = 700;
    h->Proc_step = 1;
    h->iMsgClass = MSGCLASS_REQUEST;
    h->iTrnRevmode = 5;
    h->iTrnOverTime = 1;
    h->lBegintime = time(nullptr) - 1200;  // a reversible transaction gets 1200 seconds more
    ASSERT_EQ(ZEVTrnBegin(), 0);
    ASSERT_EQ(ZEVTrnBusi(kFlow, 10, 1, 1), 0);  // its reversible business step, copied to mailbox 11
    Drain(kFlow);

    Running rw({"-p", "1"}, 1);
    Message notice = Take(kRoute, 25);
    ASSERT_EQ(notice.rc, 0);
    EXPECT_EQ(notice.head().iMsgClass, MSGCLASS_ROLLBACK);
    EXPECT_EQ(notice.head().lTrnid, 700);
    // The route engine's part: the roll back frees the slot and tells the work log.
    memcpy(pgCommArea, notice.buf.data(), static_cast<size_t>(notice.len) + 1);
    ASSERT_EQ(ZEVTrnRollBack(pgCommArea), 0);
    EXPECT_EQ(reinterpret_cast<ZEVTrnLog *>(ptrTrnStart)[0].iFlagUsed, 0);

    Message chan = Take(kChannel, 10);
    ASSERT_EQ(chan.rc, 0);
    EXPECT_EQ(chan.head().iEndflag, ENDFLAG_PARTIAL);
    Message flow = Take(kFlow, 10);
    ASSERT_EQ(flow.rc, 0);
    EXPECT_EQ(flow.head().iMsgClass, MSGCLASS_REVERSAL);
    EXPECT_EQ(flow.head().Proc_step, 2);
    EXPECT_EQ(node.RowOf(700, 2).state, STORE_REVERSING);
}

// Two message processes take the copies and the class 70 of many transactions side by side: a copy
// that one process stores after the other has handled its transaction's class 70 is dropped, so
// nothing stays in the step table once the mailbox is empty.
TEST(Worker, CopiesHandledAfterTheirTransactionsEndAreNotKept) {
    Node node;
    Running rw({"-p", "2"}, 2);
    ASSERT_TRUE(rw.started());
    for (int trnid = 9000; trnid < 9400; ++trnid) {
        Step copy;
        copy.trnid = trnid;
        ASSERT_EQ(Post(copy), 0);
        Step fin = copy;
        fin.cls = MSGCLASS_FINISHED;
        fin.body = "";
        ASSERT_EQ(Post(fin), 0);
    }
    auto waiting = [] {
        std::vector<Wyn_Mb_Info> rows(16);
        Wyn_Area_Info area{};
        if (Wyn_Area_Stat(&area, rows.data(), static_cast<int>(rows.size())) != 0) return -1;
        for (unsigned i = 0; i < area.iMbCount && i < rows.size(); ++i)
            if (rows[i].iMbId == iMBWORKREV) return static_cast<int>(rows[i].iDepth);
        return -1;
    };
    // Handled: the mailbox empty and both message processes back in their read.
    ASSERT_TRUE(WorkLogIdle(2, 20000)) << "mailbox 11 holds " << waiting();
    OpenWork work = ListOpenWork();
    EXPECT_EQ(work.stored_steps, 0) << work.out;
}

// A start killed between the making of the step table's semaphore set and its first release leaves a
// set that nobody will ever set free. Whoever opens it (the worker at its start, RecoveryWorker -o,
// NodeStatus) waits a moment for its creator, then refuses it with a line naming the set, instead of
// waiting in its first lock for ever.
TEST(Worker, AStepTableSemaphoreNeverSetFreeIsRefusedWithALine) {
    Node node;
    // What the killed start left: the table, and its set as semget made it (0, never operated on).
    ASSERT_TRUE(zevtest::RunInChild([] { return InitTable() ? 0 : 1; }) == 0);
    const key_t key = node.home().key(99);
    int old = semget(key, 0, 0);
    ASSERT_GE(old, 0);
    ASSERT_EQ(semctl(old, 0, IPC_RMID), 0);
    const int made = semget(key, 1, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_GE(made, 0);
    const std::string named = "semaphore set semid " + std::to_string(made) + " was made but never set free";
    struct Case {
        const char *what;
        const char *program;
        std::vector<std::string> args;
        int status;
        const char *debug;
    } cases[] = {
        {"the worker's start", "RecoveryWorker", {"-p", "1"}, 255, "WorkLog.debug"},
        {"RecoveryWorker -o", "RecoveryWorker", {"-o"}, 1, "WorkLog.debug"},
        {"NodeStatus", "NodeStatus", {}, 1, "NodeStatus.debug"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int before = node.CountLog(c.debug, named);
        zevtest::Run r = zevtest::RunProgram(zevtest::BuildPath(std::string("bin/") + c.program), c.args, "", 15000);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_EQ(node.CountLog(c.debug, named), before + 1) << node.Debug(c.debug);
    }
    EXPECT_EQ(semctl(made, 0, GETVAL), 0) << "left as it is, for the operator";
}
