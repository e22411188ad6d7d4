// The step table: capacity, the two lists, storing and dropping steps, store-and-forward steps, the
// move of a transaction to the database, and the refusal of objects that are not the node's own.
#include "rwnode.h"

#include "foreignipc.h"
#include "kol.h"
#include "kolmem.h"
#include "cxx/zevdb.hpp"
#include "zevplat.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

using namespace rwtest;

namespace {

TrnProcLog *Rec(int i) {
    return reinterpret_cast<TrnProcLog *>(reinterpret_cast<char *>(pgProcTab) + sizeof(TrnProcHead)) + i;
}

// Checks that every record lies on exactly one list, the used ones with a message (or end marks of a
// transaction, without one) and the free ones without; answers the number of stored steps.
int CheckLists() {
    std::vector<int> seen(MAXTRNPROCLOG, 0);
    int used = 0, steps = 0;
    for (int i = pgProcTab->iFirstUsed; i != MAXTRNPROCLOG && steps <= MAXTRNPROCLOG; i = Rec(i)->iNextPosi, ++steps) {
        EXPECT_TRUE(i >= 0 && i < MAXTRNPROCLOG) << i;
        if (i < 0 || i >= MAXTRNPROCLOG) return -1;
        ++seen[i];
        EXPECT_EQ(Rec(i)->iSelfPosi, i);
        if (Rec(i)->iStoreState == STORE_ENDMARK && Rec(i)->lStorePosi == 0) continue;
        ++used;
        EXPECT_NE(Rec(i)->lStorePosi, 0u) << i;
    }
    for (int i = pgProcTab->iFirstFree; i != MAXTRNPROCLOG && steps <= 2 * MAXTRNPROCLOG;
         i = Rec(i)->iNextPosi, ++steps) {
        EXPECT_TRUE(i >= 0 && i < MAXTRNPROCLOG) << i;
        if (i < 0 || i >= MAXTRNPROCLOG) return -1;
        ++seen[i];
        EXPECT_EQ(Rec(i)->lStorePosi, 0u) << i;
    }
    for (int i = 0; i < MAXTRNPROCLOG; ++i) EXPECT_EQ(seen[i], 1) << "record " << i;
    return used;
}

void Finished(int trnid) {
    Step fin;
    fin.trnid = trnid;
    fin.cls = MSGCLASS_FINISHED;
    fin.body = "";
    Handle(fin);
}

}  // namespace

TEST(StepTable, CapacityAndTheTwoLists) {
    Node node;
    ASSERT_TRUE(InitTable());
    EXPECT_EQ(CheckLists(), 0);
    Step s;
    for (int i = 0; i < MAXTRNPROCLOG; ++i) {
        s.trnid = 1000 + i;
        Load(s);
        ASSERT_EQ(InsertProcMem(pgCommArea), 0) << i;
    }
    EXPECT_EQ(CheckLists(), MAXTRNPROCLOG);
    s.trnid = 99999;
    Load(s);
    EXPECT_EQ(InsertProcMem(pgCommArea), -1);  // the 20001st
    EXPECT_NE(node.Debug("rwtest.debug").find("ERROR InsertProcMem:NO proc place!"), std::string::npos);

    // The class 70 frees its step (its end mark takes the record until a step needs it).
    Finished(1000 + 4711);
    EXPECT_EQ(CheckLists(), MAXTRNPROCLOG - 1);
    Load(s);
    EXPECT_EQ(InsertProcMem(pgCommArea), 0);
    EXPECT_EQ(CheckLists(), MAXTRNPROCLOG);

    // A restart keeps the steps of open transactions.
    ASSERT_TRUE(InitTable());
    EXPECT_EQ(CheckLists(), MAXTRNPROCLOG);
    EXPECT_NE(node.Debug("rwtest.debug").find("步骤表保留: 步骤[20000]个"), std::string::npos);
}

TEST(StepTable, StoreAndDrop) {
    Node node;
    ASSERT_TRUE(InitTable());
    Step s;
    s.trnid = 5;
    for (short step : {1, 2, 3}) {
        s.step = step;
        Handle(s);
    }
    s.trnid = 6;
    Handle(s);
    s.body = "";  // an empty step is not stored, and that is no failure
    Load(s);
    EXPECT_EQ(InsertProcMem(pgCommArea), 0);
    EXPECT_EQ(CheckLists(), 4);
    const TrnProcLog *r = Rec(pgProcTab->iFirstUsed);  // the newest first
    EXPECT_EQ(r->lTrnid, 6);
    EXPECT_STREQ(r->sBankno, "1234");
    EXPECT_EQ(r->cRevFlag, '0');
    EXPECT_EQ(r->iStoreState, 0);

    Finished(5);
    EXPECT_EQ(CheckLists(), 1);
    Finished(77);  // nothing stored for it: nothing changes
    EXPECT_EQ(CheckLists(), 1);
    EXPECT_TRUE(node.Rows(5).empty());
}

TEST(StepTable, FullPackMemoryTakesNoRecord) {
    Node node;
    ASSERT_TRUE(InitTable());
    std::string body = "<BIG>" + std::string(iMAXBODYLEN - 11, 'b') + "</BIG>";
    Step s;
    s.body = body.c_str();
    int stored = 0;
    for (;; ++stored) {
        s.trnid = 1 + stored;
        Load(s);
        ASSERT_EQ(ZevMsgLen(pgCommArea), iMAXMSGLEN);
        if (InsertProcMem(pgCommArea) != 0) break;
        ASSERT_LT(stored, MAXTRNPROCLOG);
    }
    EXPECT_GT(stored, 2000);
    EXPECT_NE(node.Debug("rwtest.debug").find("WrokLog TrnPackWrite:WritePackMem:buffer small"), std::string::npos);
    EXPECT_EQ(CheckLists(), stored);  // the refused step holds no record
    Finished(1);
    s.body = "<A>1</A>";
    Load(s);
    EXPECT_EQ(InsertProcMem(pgCommArea), 0);
    EXPECT_EQ(CheckLists(), stored);
}

TEST(StepTable, StoreAndForwardStepsGoToTheDatabase) {
    Node node;
    ASSERT_TRUE(InitTable());
    ASSERT_EQ(OpenDb(), 0);
    SetClock(1700000123);
    Step s;
    s.trnid = 40;
    s.step = 3;
    s.status = PROCSTAT_SAF;
    s.busiflag = BUSIFLAG_POST;
    s.dest = kPost;
    s.saf = 2;
    Handle(s);
    EXPECT_EQ(CheckLists(), 0);  // never in memory
    Row r = node.RowOf(40, 3);
    EXPECT_EQ(r.state, STORE_SAF_OPEN);
    EXPECT_EQ(r.status, PROCSTAT_SAF);
    EXPECT_EQ(r.saf, 2);
    EXPECT_EQ(r.revflag, "0");
    EXPECT_EQ(r.proc_begin, 1700000123);
    EXPECT_TRUE(node.HasPackFile(40, 3));

    // A pack-log file that cannot be written fails the step: no row without its file.
    s.trnid = 41;
    Load(s);
    ZevFaultArm("fsync", 1, EIO);
    EXPECT_EQ(InsertProcMem(pgCommArea), -1);
    EXPECT_TRUE(node.Rows(41).empty());
    EXPECT_FALSE(node.HasPackFile(41, 3));

    // A row that cannot be inserted takes its file with it.
    {
        zevdb::Connection c;
        ASSERT_EQ(c.Open("zevdb"), 0);
        ASSERT_EQ(c.ExecScript("ALTER TABLE M07_Trn_Proc_Log RENAME TO M07_AWAY"), 0);
        ASSERT_EQ(c.Commit(), 0);
    }
    s.trnid = 42;
    Load(s);
    EXPECT_EQ(InsertProcMem(pgCommArea), -1);
    EXPECT_FALSE(node.HasPackFile(42, 3));
    EXPECT_NE(node.Debug("rwtest.debug").find("保存存储转发步骤现场到数据库失败 SQLCODE["), std::string::npos);
}

TEST(StepTable, MoveATransactionToTheDatabase) {
    Node node;
    ASSERT_TRUE(InitTable());
    ASSERT_EQ(OpenDb(), 0);
    SetClock(1700000500);
    Step s;
    s.trnid = 300;
    for (short step : {1, 2, 3}) {
        s.step = step;
        s.saf = static_cast<short>(step + 1);
        Handle(s);
    }
    s.trnid = 301;  // another transaction stays
    Handle(s);
    SetClock(1700000600);
    short max_step = -1;
    ASSERT_EQ(MvProcAllDB(300, &max_step), 0);
    EXPECT_EQ(max_step, 3);
    EXPECT_EQ(CheckLists(), 1);
    // The opening request (step 1) is never reversed: it leaves the table without a row.
    std::vector<Row> rows = node.Rows(300);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].step, 2);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.step);
        EXPECT_EQ(r.state, STORE_REVERSING);
        EXPECT_EQ(r.status, PROCSTAT_MOVED);
        EXPECT_EQ(r.saf, r.step + 1);
        EXPECT_EQ(r.proc_begin, r.step == 3 ? 1700000600 : 0);  // the highest step's interval starts now
        EXPECT_TRUE(node.HasPackFile(300, r.step));
    }
    // Nothing left in memory: the final time stamp finds no row.
    EXPECT_EQ(MvProcAllDB(300, &max_step), -1);
    EXPECT_EQ(max_step, 0);

    // A step whose file cannot be written stays in memory with its message.
    ZevFaultArm("write", 1, EIO);
    EXPECT_EQ(MvProcAllDB(301, &max_step), -1);
    EXPECT_EQ(CheckLists(), 1);
    EXPECT_TRUE(node.Rows(301).empty());
    ASSERT_EQ(MvProcAllDB(301, &max_step), 0);
    EXPECT_EQ(CheckLists(), 0);
    EXPECT_EQ(node.Rows(301).size(), 1u);
}

// A restart keeps the stored steps of open transactions. What a process killed inside a change of the
// table leaves is repaired: a record taken off the free list and not yet on the used one, a block
// whose record is gone, a record whose block was given back (that step is lost, and said so), a list
// run into a circle. A pack memory without its head cannot be read: the table is formatted.
TEST(StepTable, ARestartKeepsTheStepsAndRepairsWhatAKillLeftHalfDone) {
    struct Case {
        const char *what;
        void (*damage)();
        int kept;
        const char *said;
    } cases[] = {
        {"nothing", [] {}, 3, "步骤表保留: 步骤[3]个, 结束标记[1]个"},
        {"a record on neither list", [] { pgProcTab->iFirstUsed = Rec(pgProcTab->iFirstUsed)->iNextPosi; }, 3,
         "(a record on neither list)"},
        {"a block no record names",
         [] {
             unsigned long posi = 0;
             WritePackMem(pgWorkLogStart, iWorkLogSemid, "lost", 4, &posi);
         },
         3, "(a block in use that no step owns)"},
        {"a record naming a block given back",
         [] { DelPackMem(pgWorkLogStart, iWorkLogSemid, Rec(pgProcTab->iFirstUsed)->lStorePosi); }, 2,
         "丢失记录[1]个"},
        {"a list in a circle",
         [] {
             int a = pgProcTab->iFirstUsed;
             Rec(Rec(a)->iNextPosi)->iNextPosi = a;
         },
         3, "(a list leaves the table or runs in a circle)"},
        {"a pack memory without its head", [] { memset(pgWorkLogStart, 0, 64); }, 0, "已重新格式化"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Node node;
        ASSERT_TRUE(InitTable());
        ASSERT_EQ(OpenDb(), 0);
        Finished(70);  // an end mark
        Step s;
        for (int trnid : {71, 72, 73}) {
            s.trnid = trnid;
            Handle(s);
        }
        c.damage();
        ASSERT_TRUE(InitTable());
        EXPECT_NE(node.Debug("rwtest.debug").find(c.said), std::string::npos) << node.Debug("rwtest.debug");
        EXPECT_EQ(CheckLists(), c.kept);
        unsigned long blocks = 0;
        EXPECT_EQ(CheckPackMem(pgWorkLogStart, iWorkLogSemid, WORKLOG_PACK_SIZE, &blocks), KOL_SUCCESS);
        EXPECT_EQ(blocks, static_cast<unsigned long>(c.kept));
        // Every step kept still has its own message: it can be moved.
        for (int trnid : {71, 72, 73}) {
            short max_step = 0;
            MvProcAllDB(trnid, &max_step);
        }
        EXPECT_EQ(CheckLists(), 0);
    }
}

// Two workers starting on a node without the table: the one that takes the table's lock first formats
// what was made. The other, stopped between making the segments and taking the lock, must keep the
// steps the first stored meanwhile, not format them away as if it had the segments to itself.
TEST(StepTable, AWorkerStartingBesideAnotherKeepsWhatTheOtherStored) {
    Node node;
    pid_t late = zevtest::Spawn([] {
        ZevFaultArm("rw-table-made", 1, 0);  // it stops itself there until continued
        return InitTable() ? 0 : 2;
    });
    ASSERT_TRUE(zevtest::WaitFor([&] { return zevtest::Halted(late); })) << "the late worker made the segments";
    ASSERT_TRUE(InitTable());
    ASSERT_EQ(OpenDb(), 0);
    Step s;
    s.trnid = 81;
    Handle(s);
    ASSERT_EQ(CheckLists(), 1);
    kill(late, SIGCONT);
    EXPECT_EQ(zevtest::WaitChild(late), 0);
    EXPECT_EQ(CheckLists(), 1) << node.Debug("rwtest.debug");
}

// The steps hold card data: a step table, pack memory or semaphore made first by another user, or
// open to others, stops the worker's setup before it touches anything.
TEST(StepTable, SetupRefusesAnObjectThatIsNotTheNodesOwn) {
    using ipctest::Foreign;
    struct {
        int obj;
        Foreign how;
    } cases[] = {{ZEV_IPC_STEP_TABLE, Foreign::kOpen},
                 {ZEV_IPC_STEP_PACK_SEM, Foreign::kOpen},
                 {ZEV_IPC_STEP_PACK, Foreign::kOtherOwner},
                 {ZEV_IPC_STEP_TABLE_SEM, Foreign::kOtherCreator}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(ZevIpcObjectOf(c.obj)->sName) + ", " + ipctest::NameOf(c.how));
        if (!ipctest::CanMake(c.how)) continue;  // objects of another uid need root
        Node node;
        int id = ipctest::MakeForeign(c.obj, c.how);
        ASSERT_GE(id, 0);
        pgProcTab = nullptr;
        pgWorkLogStart = nullptr;

        errno = 0;
        EXPECT_FALSE(InitTable());
        EXPECT_EQ(errno, EACCES);
        std::string log = node.Debug("rwtest.debug");
        EXPECT_NE(log.find("Init_WorkLogTab: " + ipctest::Refusal(c.obj, id, c.how) +
                           "; the node's objects must be this user's"),
                  std::string::npos)
            << log;
        EXPECT_EQ(pgProcTab, nullptr);
        EXPECT_EQ(pgWorkLogStart, nullptr);
        for (int obj : {ZEV_IPC_STEP_TABLE, ZEV_IPC_STEP_TABLE_SEM, ZEV_IPC_STEP_PACK, ZEV_IPC_STEP_PACK_SEM}) {
            ZevIpcState st;
            ASSERT_EQ(ZevIpcStat(obj, &st), 0);
            EXPECT_EQ(st.iIpcId, obj == c.obj ? id : -1) << ZevIpcObjectOf(obj)->sName;  // nothing made or taken
        }
    }
}
