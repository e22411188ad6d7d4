// NodeStatus on a node with open transactions, a step under reversal, a store-and-forward step waiting,
// stored steps and a mailbox with messages: what it shows, with ages, and that it changed nothing.
#include "rwnode.h"

#include "foreignipc.h"

#include "globle_zev30.h"
#include "kol.h"
#include "wyn.h"
#include "zevtest.h"

#include <gtest/gtest.h>

#include <sys/shm.h>
#include <csignal>

#include <cstring>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

using namespace rwtest;

namespace {

// Stores a step as the step engine copies it to mailbox 11, begun at `begin`.
void StoreStep(int trnid, short step, short cls, char busiflag, short dest, long begin, short status = 0) {
    Step s;
    s.trnid = trnid;
    s.step = step;
    s.cls = cls;
    s.busiflag = busiflag;
    s.dest = dest;
    s.revmode = 5;
    s.status = status;
    Load(s);
    reinterpret_cast<MSGHEAD *>(pgCommArea)->lBegintime = begin;
    ZEVWorkMsgOne();
}

ZEVTrnLog &Slot(int i) { return reinterpret_cast<ZEVTrnLog *>(ptrTrnStart)[i]; }

void OpenSlot(int i, int trnid, long begin, short ovtm, char answered) {
    ZEVTrnLog &s = Slot(i);
    s.iFlagUsed = 1;
    s.lTrnid = trnid;
    s.InChnl_MQ = kChannel;
    memcpy(s.BusiNum, "10007", 6);
    memcpy(s.aTrncode, "312600", 7);
    s.lBegintime = begin;
    s.iTrn_ovtm = ovtm;
    s.cAnswered = answered;
}

// The line of out that begins (after blanks) with the words of `start`; "" when none.
std::string LineOf(const std::string &out, const std::vector<std::string> &start) {
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        bool match = true;
        for (const std::string &w : start) {
            std::string got;
            if (!(words >> got) || got != w) {
                match = false;
                break;
            }
        }
        if (match) return line;
    }
    return "";
}

// The n-th word (0-based) of a line.
std::string Word(const std::string &line, int n) {
    std::istringstream words(line);
    std::string w;
    for (int i = 0; i <= n && (words >> w); ++i) {
    }
    return w;
}

std::vector<Wyn_Mb_Info> Peek() {
    Wyn_Area_Info info;
    std::vector<Wyn_Mb_Info> rows(64);
    EXPECT_EQ(Wyn_Area_Peek(&info, rows.data(), static_cast<int>(rows.size())), WYN_OK);
    rows.resize(info.iMbCount);
    return rows;
}

bool SameMailboxes(const std::vector<Wyn_Mb_Info> &a, const std::vector<Wyn_Mb_Info> &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].iMbId != b[i].iMbId || a[i].iDepth != b[i].iDepth || a[i].iInNum != b[i].iInNum ||
            a[i].iOutNum != b[i].iOutNum || a[i].iReaders != b[i].iReaders)
            return false;
    return true;
}

TEST(NodeStatus, ShowsTheNodesOpenWorkWithAgesAndChangesNothing) {
    Node node;
    ASSERT_TRUE(InitTable());
    ASSERT_EQ(OpenDb(), 0);
    const long now = time(nullptr);

    // Open transactions: one past its time-out, one fresh, one whose answer is written.
    OpenSlot(5, 501, now - 500, 60, 0);
    OpenSlot(9, 502, now - 5, 60, 0);
    OpenSlot(12, 503, now - 50, 60, 1);
    // Transaction 60 rolled back after its step 2: step 2 under reversal, the channel answered.
    StoreStep(60, 1, MSGCLASS_REQUEST, BUSIFLAG_BEGIN, kRoute, now - 300);
    StoreStep(60, 2, MSGCLASS_STEP, BUSIFLAG_BUSINESS, kFlow, now - 300);
    Step rb;
    rb.trnid = 60;
    rb.step = 2;
    rb.cls = MSGCLASS_ROLLBACK;
    rb.revmode = 5;
    Load(rb);
    reinterpret_cast<MSGHEAD *>(pgCommArea)->lBegintime = now - 300;
    ZEVWorkMsgOne();
    // A store-and-forward step waiting for delivery.
    StoreStep(50, 4, MSGCLASS_STEP, BUSIFLAG_POST, kPost, now - 200, PROCSTAT_SAF);
    // Transaction 70 running: its two steps stored in the step table.
    StoreStep(70, 1, MSGCLASS_REQUEST, BUSIFLAG_BEGIN, kRoute, now - 100);
    StoreStep(70, 2, MSGCLASS_STEP, BUSIFLAG_BUSINESS, kFlow, now - 100);
    // Transaction 80's answer did not reach its device: the work log records it.
    Step lost;
    lost.trnid = 80;
    lost.cls = MSGCLASS_UNDELIVERED;
    lost.revmode = 0;
    lost.body = "";
    Load(lost);
    reinterpret_cast<MSGHEAD *>(pgCommArea)->lBegintime = now - 400;
    ZEVWorkMsgOne();
    // Three messages waiting for the host link.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(ZEVMBwrite("queued", 6, kLink, 0, 0, 0), 0);

    std::vector<ZEVTrnLog> slots_before(reinterpret_cast<ZEVTrnLog *>(ptrTrnStart),
                                        reinterpret_cast<ZEVTrnLog *>(ptrTrnStart) + MAXTRNLOG);
    std::vector<char> table_before(reinterpret_cast<char *>(pgProcTab),
                                   reinterpret_cast<char *>(pgProcTab) + WORKLOG_TAB_SIZE);
    std::vector<Wyn_Mb_Info> boxes_before = Peek();

    zevtest::Run r = node.Exec("NodeStatus", {});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string &out = r.out;

    // Mailboxes: the host link's three messages, with the age of the oldest.
    std::string link = LineOf(out, {std::to_string(kLink)});
    EXPECT_EQ(Word(link, 2), "LINK993") << out;
    EXPECT_EQ(Word(link, 3), "3") << out;
    EXPECT_GE(std::stol(Word(link, 7)), 0) << out;
    EXPECT_EQ(Word(LineOf(out, {std::to_string(kPost)}), 7), "-") << out;  // empty: no oldest message

    // Open transactions, oldest first, with their ages and what is known of them.
    EXPECT_NE(out.find("open transactions: 3 of 30000 slots in use\n"), std::string::npos) << out;
    std::string late = LineOf(out, {"5", "501"}), fresh = LineOf(out, {"9", "502"}), done = LineOf(out, {"12", "503"});
    EXPECT_LT(out.find(late), out.find(done));
    EXPECT_LT(out.find(done), out.find(fresh));
    EXPECT_NE(late.find("312600"), std::string::npos) << late;
    EXPECT_GE(std::stol(Word(late, 5)), 500) << late;
    EXPECT_LT(std::stol(Word(late, 5)), 100000) << late;
    EXPECT_NE(late.find("past its time-out"), std::string::npos) << late;
    EXPECT_NE(done.find("answered"), std::string::npos) << done;
    EXPECT_EQ(fresh.find("past"), std::string::npos) << fresh;

    // The work log: step 2 of 60 under reversal, step 4 of 50 waiting for delivery.
    EXPECT_NE(out.find("work log of node 1: 1 under reversal, 1 store-and-forward waiting, 0 channel answer claimed, "
                       "0 channel answer being written\n"),
              std::string::npos)
        << out;
    std::string rev = LineOf(out, {"60", "2", "4"}), saf = LineOf(out, {"50", "4", "0"});
    EXPECT_NE(rev.find("under reversal"), std::string::npos) << out;
    EXPECT_GE(std::stol(Word(rev, 5)), 300) << rev;
    EXPECT_NE(saf.find("store-and-forward waiting"), std::string::npos) << out;
    EXPECT_GE(std::stol(Word(saf, 5)), 200) << saf;
    EXPECT_LT(out.find(rev), out.find(saf));  // oldest first

    // The answers the devices did not get: transaction 80's, with its age.
    EXPECT_NE(out.find("answers the devices did not get (work log of node 1, state 15): 1\n"), std::string::npos)
        << out;
    std::string undelivered = LineOf(out, {"80", "LINK01"});
    EXPECT_GE(std::stol(Word(undelivered, 2)), 400) << out;

    // The step table: the two steps of transaction 70.
    EXPECT_NE(out.find("step table: 2 stored step(s)\n"), std::string::npos) << out;
    for (const char *step : {"1", "2"}) {
        std::string line = LineOf(out, {"70", step});
        EXPECT_GE(std::stol(Word(line, 4)), 100) << out;
    }

    // Nothing changed.
    EXPECT_EQ(memcmp(slots_before.data(), ptrTrnStart, MAXTRNLOG * sizeof(ZEVTrnLog)), 0);
    EXPECT_EQ(memcmp(table_before.data(), pgProcTab, WORKLOG_TAB_SIZE), 0);
    EXPECT_TRUE(SameMailboxes(boxes_before, Peek()));
    EXPECT_EQ(node.SanitizerReports(), "");
}

// A reader SIGKILLed in its wait stays registered until the next process attaches: NodeStatus, which
// clears nothing, counts it neither as a reader nor as waiting, and names it as dead.
TEST(NodeStatus, AReaderKilledInItsWaitShowsAsDead) {
    Node node;
    auto row = [](short mb) {
        for (const Wyn_Mb_Info &r : Peek())
            if (r.iMbId == mb) return r;
        return Wyn_Mb_Info{};
    };
    pid_t reader = zevtest::Spawn([] {
        if (ZEVMBattach(kFlow) != 0) return 1;
        std::vector<char> buf(32768);
        int len = static_cast<int>(buf.size()), type = 0;
        short src = 0, pri = 0, cls = 0;
        return ZEVMBread(buf.data(), &len, &src, &pri, &cls, &type) == 0 ? 0 : 2;
    });
    ASSERT_GT(reader, 0);
    ASSERT_TRUE(zevtest::WaitFor([&] { return row(kFlow).iWaiting == 1; }));
    kill(reader, SIGKILL);
    ASSERT_EQ(zevtest::WaitChild(reader), 128 + SIGKILL);

    zevtest::Run r = node.Exec("NodeStatus", {});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string flow = LineOf(r.out, {std::to_string(kFlow)});
    EXPECT_EQ(Word(flow, 5), "0") << "readers: " << r.out;
    EXPECT_EQ(Word(flow, 6), "0") << "waiting: " << r.out;
    EXPECT_NE(flow.find("DEAD: 1 reader(s) gone, nodestatus_test pid " + std::to_string(reader)), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(", 1 dead process(es) still registered\n"), std::string::npos) << r.out;
    // NodeStatus cleared nothing: the registration is there for the next attach to clear.
    EXPECT_EQ(row(kFlow).iDead, 1u);
    EXPECT_EQ(node.SanitizerReports(), "");
}

TEST(NodeStatus, ANodeWithoutItsObjectsIsReportedPartByPart) {
    zevtest::TempHome home;
    zevtest::Run r = zevtest::RunProgram(zevtest::BuildPath("bin/NodeStatus"), {});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("mailboxes: no mailbox area can be read"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("open transactions: no platform segment (ShareAdmin -i)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("work log: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("step table: none (the recovery worker has not run)\n"), std::string::npos) << r.out;
    EXPECT_EQ(zevtest::RunProgram(zevtest::BuildPath("bin/NodeStatus"), {"-x"}).status, 2);
}

// A segment under the node's key that another local user could read (mode 0666) is not attached.
TEST(NodeStatus, ASegmentOpenToOthersIsNotRead) {
    struct {
        int obj;
        const char *part;
    } cases[] = {{ZEV_IPC_PLATFORM, "open transactions: "}, {ZEV_IPC_STEP_TABLE, "step table: "}};
    for (const auto &c : cases) {
        zevtest::TempHome home;
        int id = ipctest::MakeForeign(c.obj, ipctest::Foreign::kOpen);
        ASSERT_GE(id, 0);
        struct Remove {
            int id;
            ~Remove() { shmctl(id, IPC_RMID, nullptr); }
        } remove{id};
        zevtest::Run r = zevtest::RunProgram(zevtest::BuildPath("bin/NodeStatus"), {});
        EXPECT_EQ(r.status, 1) << r.out;
        size_t at = r.out.find(c.part);
        ASSERT_NE(at, std::string::npos) << r.out;
        std::string line = r.out.substr(at, r.out.find('\n', at) - at);
        EXPECT_NE(line.find("with mode 0666"), std::string::npos) << line;
    }
}

}  // namespace
