// Class 80, an answer the device did not get, at the recovery worker: the record it leaves (the work
// log's row of state 15 and the mark on the journal row) before the transaction is reversed as its
// reversal mode allows, once however often the notice comes, and nothing for a second copy of an
// answer the device got (its class 70 came first, however long before, or while the 80 was in hand).
#include "rwnode.h"
#include "workint.h"

#include "cxx/zevdb.hpp"
#include "dbaccess.h"
#include "kol.h"
#include "kolmem.h"
#include "zevplat.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace rwtest;

namespace {

constexpr long kBegin = 1700000000;  // lBegintime of rwtest::Load

std::string LocalDate(long t) {
    time_t tt = static_cast<time_t>(t);
    struct tm tm {};
    localtime_r(&tt, &tm);
    char out[16];
    strftime(out, sizeof out, "%Y%m%d", &tm);
    return out;
}

// A journal row of the platform trace trnid begun at begin (0: a row made before the journal kept
// begin times), as the device transactions write it, in table; the device's trace is dev_trace, or
// trnid when empty.
void JournalRow(const char *table, int trnid, const std::string &zev_date, long begin = kBegin,
                std::string dev_trace = "") {
    if (dev_trace.empty()) dev_trace = std::to_string(trnid);
    zevdb::Connection db;
    ASSERT_EQ(db.Open("busidb"), 0) << db.LastError();
    char trace[16];
    snprintf(trace, sizeof trace, "%012d", trnid);
    std::string sql = std::string("INSERT INTO ") + table +
                      " (DEV_ID, DEV_DATE, DEV_TRACE, TRN_CODE, DEV_TIME, ZEV_DATE, ZEV_TIME, ZEV_TRACE, ACC_NO, CCY, "
                      "TRAN_AMT, TELLER, TRAN_STA, ACC_COMP_FLAG, ZEV_RESP, HOST_RESP, HOST_DATE, HOST_TRACE, AVAIL_BAL, "
                      "BEGIN_TIME) VALUES ('TCR00001', '20231114', '" + dev_trace + "', '312600', '101010', '" +
                      zev_date + "', '101011', '" + trace + "', '6222020200112233', 'CNY', 500, '', '0', '0', '000', "
                      "'00', '', '', '', " + std::to_string(begin) + ")";
    ASSERT_EQ(db.ExecScript(sql), 0) << db.LastError();
    ASSERT_EQ(db.Commit(), 0);
}

// ANS_FLAG of the journal row of the device's trace dev_trace (trnid when empty; "" when there is none).
std::string AnsFlag(const char *table, int trnid, std::string dev_trace = "") {
    if (dev_trace.empty()) dev_trace = std::to_string(trnid);
    zevdb::Connection db;
    if (db.Open("busidb") != 0) return "?";
    zevdb::Stmt st;
    std::string flag;
    static constexpr const char *kTables[] = {"TRANREC_A", "TRANREC_B"};
    if (db.PrepareFor(st, "SELECT ANS_FLAG FROM {table} WHERE DEV_TRACE = ?", zevdb::TableList{kTables}, table) != 0 ||
        st.Bind(1, dev_trace) != 0 || st.Fetch() != 0 || st.Get(1, flag) != 0)
        return "";
    return flag;
}

// The front node's notice (the head alone) of transaction trnid begun at begin.
void Notice(int trnid, short revmode, short cls, long begin = kBegin) {
    Step s;
    s.trnid = trnid;
    s.revmode = revmode;
    s.step = 3;
    s.cls = cls;
    s.body = "";
    Load(s);
    reinterpret_cast<MSGHEAD *>(pgCommArea)->lBegintime = begin;
    ZEVWorkMsgOne();
}

// True while the process pid is stopped.
bool Stopped(pid_t pid) {
    return zevtest::ReadFile("/proc/" + std::to_string(pid) + "/stat").find(") T ") != std::string::npos;
}

void StoreBusinessStep(int trnid, short revmode) {
    Step s;
    s.trnid = trnid;
    s.revmode = revmode;
    s.step = 2;
    s.dest = kFlow;
    Handle(s);
}

class Undelivered : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(InitTable());
        ASSERT_EQ(OpenDb(), 0);
        SetClock(kBegin + 40);
    }
    // What the set-up and the notices handled in this process opened is closed again: the tests after
    // it fork message processes, which open connections of their own and read the real clock.
    void TearDown() override {
        worklog::CloseJournal();
        ZEVDbclose();
        ResetClock();
    }
    Node node_{zevtest::Databases::Both};
};

}  // namespace

// Mode 0 cannot reverse: the record stands alone (the stored step as not reversed beside it). Mode 1
// is reversed as a roll back would be. A notice that comes again records nothing twice.
TEST_F(Undelivered, TheNodeRecordsTheAnswerAsNotDeliveredThenReversesWhereItsModeAllows) {
    struct Case {
        const char *what;
        int trnid;
        short revmode;
        const char *table;
        bool reversed;
    } cases[] = {
        {"reversal mode 0", 80, 0, "TRANREC_A", false},
        {"reversal mode 1", 81, 1, "TRANREC_B", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        JournalRow(c.table, c.trnid, LocalDate(kBegin));
        JournalRow(c.table, c.trnid + 100, LocalDate(kBegin));  // another transaction's row
        StoreBusinessStep(c.trnid, c.revmode);
        for (int round = 0; round < 2; ++round) Notice(c.trnid, c.revmode, MSGCLASS_UNDELIVERED);

        Row rec = node_.RowOf(c.trnid, PROCSTEP_UNDELIVERED);
        EXPECT_EQ(rec.state, STORE_UNDELIVERED);
        EXPECT_EQ(AnsFlag(c.table, c.trnid), "1");
        EXPECT_EQ(AnsFlag(c.table, c.trnid + 100), " ");
        if (c.reversed) {
            std::vector<Message> flow = Drain(kFlow);
            ASSERT_EQ(flow.size(), 1u);  // once, for both notices
            EXPECT_EQ(flow[0].head().iMsgClass, MSGCLASS_REVERSAL);
            EXPECT_EQ(node_.RowOf(c.trnid, 2).state, STORE_REVERSING);
            EXPECT_EQ(Drain(kChannel).size(), 1u);
        } else {
            EXPECT_TRUE(Drain(kFlow).empty());
            EXPECT_TRUE(Drain(kChannel).empty());
            EXPECT_EQ(node_.RowOf(c.trnid, 2).state, STORE_NOT_REVERSED);
        }
        EXPECT_EQ(node_.Rows(c.trnid).size(), c.reversed ? 3u : 2u);  // record, step (and the channel's answer)
    }
    EXPECT_NE(node_.Debug("rwtest.debug").find("交易[80]交易码[LINK01]的应答未送达设备"), std::string::npos);
}

// Serials repeat (a front node's control block made anew, two front nodes given one id), so the journal
// may hold rows of other transactions under the notice's trace and date: the mark goes on the row of
// the transaction's begin time alone, in either table. A row that cannot be shown to be the
// transaction's alone (one made before the journal kept begin times, or two begun in one second) is
// left unmarked with a line asking for it to be looked at; the work log's record stands in every case.
TEST_F(Undelivered, TheMarkGoesOnlyOnTheRowOfTheTransactionsBeginTime) {
    static constexpr const char *kTables[] = {"TRANREC_A", "TRANREC_B"};
    struct Case {
        const char *what;
        int trnid;
        std::vector<long> began;          // the rows of the serial and date: their begin times
        std::vector<std::string> flags;   // and their ANS_FLAG after the notice (begun at kBegin)
        std::string line;                 // the line after "流水号[<trace>]日期[<date>]", or none
    } cases[] = {
        {"an earlier transaction's row, then its own", 82, {kBegin - 20, kBegin}, {" ", "1"}, ""},
        {"its own row, then a later transaction's", 83, {kBegin, kBegin + 20}, {"1", " "}, ""},
        {"a row made before begin times were kept", 84, {0}, {" "}, "的流水无交易开始时间"},
        {"two rows begun in its second", 85, {kBegin, kBegin}, {" ", " "},
         "开始时间[" + std::to_string(kBegin) + "]的流水有[2]笔"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto dev_trace = [&](size_t i) { return std::to_string(c.trnid * 10 + static_cast<int>(i)); };
        for (size_t i = 0; i < c.began.size(); ++i)
            JournalRow(kTables[i % 2], c.trnid, LocalDate(kBegin), c.began[i], dev_trace(i));
        Notice(c.trnid, 0, MSGCLASS_UNDELIVERED);

        EXPECT_EQ(node_.RowOf(c.trnid, PROCSTEP_UNDELIVERED).state, STORE_UNDELIVERED);
        for (size_t i = 0; i < c.began.size(); ++i)
            EXPECT_EQ(AnsFlag(kTables[i % 2], c.trnid, dev_trace(i)), c.flags[i]) << "row " << i;
        char trace[16];
        snprintf(trace, sizeof trace, "%012d", c.trnid);
        const std::string line = "交易[" + std::to_string(c.trnid) + "]应答未送达: 流水号[" + trace + "]日期[" +
                                 LocalDate(kBegin) + "]" + c.line;
        if (!c.line.empty()) {
            EXPECT_NE(node_.Debug("rwtest.debug").find(line), std::string::npos) << line;
        }
    }
}

// The journal row is found on the transaction's second day too (a time limit past midnight), and a
// node whose business database is not there still keeps the work log's record.
TEST_F(Undelivered, TheRecordStandsWithoutAJournalRowToMark) {
    // Begun ten seconds before a midnight, journalled after it.
    time_t t = static_cast<time_t>(kBegin);
    struct tm tm {};
    localtime_r(&t, &tm);
    tm.tm_mday += 1;
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    tm.tm_isdst = -1;
    const long late = static_cast<long>(mktime(&tm)) - 10;
    ASSERT_NE(LocalDate(late), LocalDate(late + 20));
    JournalRow("TRANREC_A", 90, LocalDate(late + 20), late);
    Notice(90, 0, MSGCLASS_UNDELIVERED, late);
    EXPECT_EQ(node_.RowOf(90, PROCSTEP_UNDELIVERED).state, STORE_UNDELIVERED);
    EXPECT_EQ(AnsFlag("TRANREC_A", 90), "1");

    zevtest::EnvVar no_business("BASESERVBUSI", std::nullopt);
    Notice(91, 0, MSGCLASS_UNDELIVERED);
    EXPECT_EQ(node_.RowOf(91, PROCSTEP_UNDELIVERED).state, STORE_UNDELIVERED);
    EXPECT_NE(node_.Debug("rwtest.debug").find("交易[91]交易码[LINK01]的应答未送达设备"), std::string::npos);
}

// A second copy of an answer the device got (a link sent it again after a break) comes back as
// undelivered after the transaction's class 70: nothing is recorded, nothing reversed.
TEST_F(Undelivered, ANoticeAfterTheTransactionsDeliveryChangesNothing) {
    JournalRow("TRANREC_A", 95, LocalDate(kBegin));
    StoreBusinessStep(95, 1);
    Notice(95, 1, MSGCLASS_FINISHED);
    Notice(95, 1, MSGCLASS_UNDELIVERED);
    EXPECT_TRUE(node_.Rows(95).empty());
    EXPECT_EQ(AnsFlag("TRANREC_A", 95), " ");
    EXPECT_TRUE(Drain(kFlow).empty());
    EXPECT_TRUE(Drain(kChannel).empty());
}

// A delivered answer stays delivered: a copy's 80 that comes after the end mark of the transaction's
// 70 has served its time (the scan frees end marks after 120 s), and an 80 that another message
// process checked just before the 70 was recorded and records just after, record nothing and reverse
// nothing. An 80 of an answer the device did not get, beside each, is recorded and reversed.
TEST_F(Undelivered, ADeliveredAnswerStaysDeliveredWhateverTimeAndOrderItsCopysNoticeComesIn) {
    enum class When { kAfterTheEndMark, kWhileInHand };
    struct Case {
        const char *what;
        When when;
        int trnid;  // delivered; trnid + 100 is not
    } cases[] = {
        {"a copy's 80 when the 70's end mark has served its time", When::kAfterTheEndMark, 96},
        {"the 70 handled while another process holds the 80 between its check and its record", When::kWhileInHand, 97},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (int trnid : {c.trnid, c.trnid + 100}) JournalRow("TRANREC_A", trnid, LocalDate(kBegin));
        StoreBusinessStep(c.trnid, 1);
        if (c.when == When::kAfterTheEndMark) {
            Notice(c.trnid, 1, MSGCLASS_FINISHED);
            const long later = kBegin + 40 + 121;
            SetClock(later);
            std::vector<std::pair<int, long>> due;
            worklog::MarkDue(later, due);  // the scan's pass
            Notice(c.trnid, 1, MSGCLASS_UNDELIVERED);
        } else {
            // The other process waits until this one has stopped itself between the 80's check and
            // its record, handles the 70, and lets this one go on.
            pid_t other = zevtest::Spawn([&] {
                const pid_t held = getppid();
                bool stopped = zevtest::WaitFor([&] { return Stopped(held); }, 20000, 2);
                if (stopped) Notice(c.trnid, 1, MSGCLASS_FINISHED);
                kill(held, SIGCONT);
                return stopped ? 0 : 1;
            });
            ASSERT_GT(other, 0);
            ZevFaultArm("rw-undelivered-checked", 1, 0);
            Notice(c.trnid, 1, MSGCLASS_UNDELIVERED);
            ZevFaultReset();
            EXPECT_EQ(zevtest::WaitChild(other), 0) << "the 80 was not held between its check and its record";
        }
        StoreBusinessStep(c.trnid + 100, 1);
        Notice(c.trnid + 100, 1, MSGCLASS_UNDELIVERED);

        EXPECT_TRUE(node_.Rows(c.trnid).empty());
        EXPECT_EQ(AnsFlag("TRANREC_A", c.trnid), " ");
        EXPECT_EQ(node_.RowOf(c.trnid + 100, PROCSTEP_UNDELIVERED).state, STORE_UNDELIVERED);
        EXPECT_EQ(AnsFlag("TRANREC_A", c.trnid + 100), "1");
        for (short mb : {kFlow, kChannel}) {  // the reversal and the channel's answer, of the other alone
            std::vector<int> got;
            for (const Message &m : Drain(mb)) got.push_back(m.head().lTrnid);
            EXPECT_EQ(got, std::vector<int>{c.trnid + 100}) << "mailbox " << mb;
        }
    }
}

namespace {

// Message processes of the worker forked from this process, ended by their pids at the end.
struct Readers {
    std::vector<pid_t> pids;
    ~Readers() {
        for (pid_t p : pids) kill(p, SIGKILL);
        for (pid_t p : pids) waitpid(p, nullptr, 0);
    }
    // Waits for the reader p to end by itself: its exit code (-1 when it did not within 10 s, scaled).
    int Ended(pid_t p) {
        int rc = zevtest::WaitChild(p, 10000);
        if (rc != -1) std::erase(pids, p);
        return rc;
    }
    // A message process as the program runs one, with the 70's handling armed to stop (nth > 0).
    pid_t Start(int stop_at_70 = 0) {
        pid_t p = zevtest::Spawn([stop_at_70] {
            if (stop_at_70 > 0) ZevFaultArm("rw-finished", stop_at_70, 0);
            snprintf(sgDebugFile_src, sizeof sgDebugFile_src, "WorkLog.debug_MsgDeal");
            ZEVWorkMsgDeal();
            return 99;
        });
        pids.push_back(p);
        return p;
    }
};

void PostNotice(int trnid, short cls) {
    Step s;
    s.trnid = trnid;
    s.revmode = 1;
    s.step = 3;
    s.cls = cls;
    s.body = "";
    ASSERT_EQ(Post(s), 0);
}

}  // namespace

// Mailbox 11 holds a transaction's 70, then the 80 of a copy of its answer, and two message processes
// take them: the one with the 70 is held up before it notes it, the other reads the 80 meanwhile. The
// 70 came first and wins: the 80 waits for it, nothing is recorded, nothing reversed. An 80 that waits
// and whose process ends is not lost, however the process ends (killed, or stopped by a library's
// fatal end: the step table's lock removed under the 70 of another transaction it handles): the 80
// and the message in hand go back to mailbox 11, and the next process records the 80.
TEST(UndeliveredOrder, ASeventyReadBeforeItsCopysEightyWins) {
    enum class Then { kTheSeventyGoesOn, kTheEightysReaderIsKilled, kTheEightysReaderEndsInALock };
    struct Case {
        const char *what;
        Then then;
        int trnid;
    } cases[] = {
        {"the 70's reader goes on after the 80 was read", Then::kTheSeventyGoesOn, 300},
        {"the 80's reader is killed while the 80 waits, with no 70 to come", Then::kTheEightysReaderIsKilled, 301},
        {"the 80's reader ends in a lock that fails while the 80 waits", Then::kTheEightysReaderEndsInALock, 302},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Node node{zevtest::Databases::Both};
        ASSERT_TRUE(InitTable());
        JournalRow("TRANREC_A", c.trnid, LocalDate(kBegin));
        StoreBusinessStep(c.trnid, 1);
        Readers readers;
        pid_t seventy = -1;
        if (c.then == Then::kTheSeventyGoesOn) {
            seventy = readers.Start(1);
            ASSERT_TRUE(WorkLogIdle(1));
            PostNotice(c.trnid, MSGCLASS_FINISHED);
            ASSERT_TRUE(zevtest::WaitFor([&] { return Stopped(seventy); }, 15000, 2)) << "the 70 was not taken";
        }
        pid_t eighty = readers.Start();
        ASSERT_TRUE(WorkLogIdle(1));
        PostNotice(c.trnid, MSGCLASS_UNDELIVERED);
        ASSERT_TRUE(WorkLogIdle(1));  // the 80 taken; its reader reads on
        if (c.then == Then::kTheSeventyGoesOn) {
            kill(seventy, SIGCONT);
            EXPECT_TRUE(node.WaitLog("WorkLog.debug_MsgDeal",
                                     "交易[" + std::to_string(c.trnid) + "]的应答已送达(class 70)", 10000))
                << node.Debug("WorkLog.debug_MsgDeal");
            EXPECT_TRUE(node.Rows(c.trnid).empty());
            EXPECT_EQ(AnsFlag("TRANREC_A", c.trnid), " ");
            EXPECT_TRUE(Drain(kFlow).empty());
            EXPECT_TRUE(Drain(kChannel).empty());
        } else {
            if (c.then == Then::kTheEightysReaderIsKilled) {
                kill(eighty, SIGKILL);
            } else {
                ASSERT_EQ(DeleteSem(pgProcTab->iSemId), KOL_SUCCESS);
                PostNotice(c.trnid + 100, MSGCLASS_FINISHED);  // its end mark needs the table's lock
                EXPECT_EQ(readers.Ended(eighty), 1);
                EXPECT_EQ(zevtest::MailboxStat(iMBWORKREV).iDepth, 2u) << "the waiting 80 and the 70 in hand";
                ASSERT_TRUE(InitTable());  // the lock made again, for the next process
            }
            readers.Start();  // its attach hands the 80 back to mailbox 11
            EXPECT_TRUE(zevtest::WaitFor([&] { return AnsFlag("TRANREC_A", c.trnid) == "1"; }, 20000, 20))
                << node.Debug("WorkLog.debug_MsgDeal");
            EXPECT_EQ(node.RowOf(c.trnid, PROCSTEP_UNDELIVERED).state, STORE_UNDELIVERED);
            Message flow = Take(kFlow, 10);
            ASSERT_EQ(flow.rc, 0);
            EXPECT_EQ(flow.head().iMsgClass, MSGCLASS_REVERSAL);
        }
    }
}
