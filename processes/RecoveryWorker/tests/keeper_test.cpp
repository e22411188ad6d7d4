// The worker keeps serving mailbox 11: a message process that dies, for whatever reason, is started
// again by the scan process, which logs how it ended; a message that killed its reader twice is set
// aside for the operator instead of killing every reader in turn.
#include "rwnode.h"

#include "engineloop.h"
#include "workint.h"

#include "kol.h"
#include "wyn.h"
#include "zevplat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

using namespace rwtest;

namespace {

// A roll back of a transaction of reversal mode 5: the channel's answer is its one visible effect.
Step RollBack(int trnid) {
    Step rb;
    rb.trnid = trnid;
    rb.revmode = 5;
    rb.cls = MSGCLASS_ROLLBACK;
    rb.body = "";
    return rb;
}

// The message processes below the scan process pid, once there are n of them and n wait in their read
// of mailbox 11.
bool Serving(pid_t pid, size_t n) {
    return zevtest::WaitFor(
        [&] { return zevtest::Programs(pid).size() == n && zevtest::MailboxStat(iMBWORKREV).iWaiting == n; }, 15000,
        20);
}

}  // namespace

// A message process killed (here SIGKILL; a SIGBUS of a full disk, an operator's kill alike) is
// started again, and the scan process says how it ended; one that ends as it is told (command
// 410003, a stop signal) stays ended.
TEST(Keeper, AMessageProcessThatDiesIsStartedAgain) {
    Node node;
    Running rw({"-p", "2", "-l", "1"}, 2);
    ASSERT_TRUE(rw.started());
    const pid_t killed = rw.messages().at(0);
    ASSERT_EQ(kill(killed, SIGKILL), 0);

    ASSERT_TRUE(Serving(rw.pid(), 2)) << "mailbox 11 is read by " << zevtest::MailboxStat(iMBWORKREV).iWaiting;
    std::vector<pid_t> now = zevtest::Programs(rw.pid());
    EXPECT_EQ(std::count(now.begin(), now.end(), killed), 0);
    EXPECT_TRUE(node.WaitLog("WorkLog.debug_MbDeal", "消息进程[" + std::to_string(killed) + "]被信号[9](SIGKILL)终止"))
        << node.Debug("WorkLog.debug_MbDeal");
    ASSERT_EQ(Post(RollBack(5)), 0);
    Message chan = Take(kChannel, 10);
    ASSERT_EQ(chan.rc, 0);
    EXPECT_EQ(chan.head().lTrnid, 5);

    // 410003: the process that reads it ends with 0, and is not started again.
    Step exit;
    exit.cls = MSGCLASS_COMMAND;
    exit.lcode = CMD_EXIT;
    exit.body = "";
    ASSERT_EQ(Post(exit), 0);
    EXPECT_TRUE(node.WaitLog("WorkLog.debug_MbDeal", "]已结束, 退出码[0], 不再启动"))
        << node.Debug("WorkLog.debug_MbDeal");
    EXPECT_TRUE(WorkLogIdle(1));
}

// A message whose handling kills its reader (a fault of the handling: here the 70 of transaction 77
// makes every message process that handles it die) kills its first reader and the one it is given to
// next; its third reader sets it aside, as a file for the operator, and mailbox 11 is served again.
TEST(Keeper, AMessageThatKilledItsReaderTwiceIsSetAside) {
    Node node;
    ASSERT_TRUE(InitTable());
    // The worker as the program runs it, with the 70's handling armed to kill: each message process,
    // forked from the scan process, inherits the arming.
    const pid_t scan = zevtest::Spawn([]() -> int {
        engineloop::Program program = worklog::MessageProgram();
        char name[] = "RecoveryWorker";
        char *argv[] = {name, nullptr};
        engineloop::Parse(program, 1, argv);
        ZevFaultArm("rw-finished", 1, SIGKILL);
        worklog::RunProcesses(2);
    });
    ASSERT_GT(scan, 0);
    struct Ender {
        pid_t pid;
        ~Ender() { StopAll(pid); }
    } ender{scan};
    ASSERT_TRUE(Serving(scan, 2));

    Step fin;
    fin.trnid = 77;
    fin.step = 3;
    fin.cls = MSGCLASS_FINISHED;
    fin.body = "";
    ASSERT_EQ(Post(fin), 0);
    ASSERT_EQ(Post(RollBack(78)), 0);

    Message chan = Take(kChannel, 30);
    ASSERT_EQ(chan.rc, 0) << "mailbox 11 is not served: " << zevtest::Programs(scan).size() << " message process(es)\n"
                          << node.Debug("WorkLog.debug_MbDeal");
    EXPECT_EQ(chan.head().lTrnid, 78);
    EXPECT_TRUE(Serving(scan, 2));
    const std::string scanlog = node.Debug("WorkLog.debug_MbDeal");
    EXPECT_EQ(zevtest::Count(scanlog, "处理交易[77]的报文(class 70, 步骤 3)时被信号[9](SIGKILL)终止"), 2) << scanlog;

    // The message, whole, where the line says.
    std::string dir = node.home().path("log/aside");
    std::vector<std::string> files;
    for (const auto &e : std::filesystem::directory_iterator(dir)) files.push_back(e.path().string());
    ASSERT_EQ(files.size(), 1u);
    std::string kept = zevtest::ReadFile(files[0]);
    ASSERT_EQ(kept.size(), static_cast<size_t>(iMSGHEADLEN));
    const MSGHEAD *h = reinterpret_cast<const MSGHEAD *>(kept.data());
    EXPECT_EQ(h->lTrnid, 77);
    EXPECT_EQ(h->iMsgClass, MSGCLASS_FINISHED);
    EXPECT_TRUE(node.Logged("WorkLog.debug_MsgDeal",
                            "交易[77]的报文(class 70, 步骤 3)已使2个消息进程终止, 不再处理, 存放在[" + files[0] + "]"))
        << node.Debug("WorkLog.debug_MsgDeal");
}
