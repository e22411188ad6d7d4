// A withdrawal whose database fails under it, step by step: each business step of the withdrawal
// (device request 101, host request 105, host reply 106, device reply 102) runs in its flow plug-in's
// TrnDealSpt, as FlowEngine runs it, with the real user functions and the business database; the
// database's fault seams fail the n-th statement of the step, its commit, or cut the connection under
// it. A step that fails is what the route engine rolls back (the device gets a failure answer); the
// device's answer of a transaction that ran through is its response code. Whatever failed, an
// approval ("00") stands only with its one booking and a journal row that says approved and booked,
// a failure leaves no booking and no journal row that says approved, and the next withdrawal, without
// a fault, is approved: the node goes on by itself.
#include "txntest.h"

#include "plugin.h"

#include "zevplat.h"

#include <cerrno>
#include <string>

using namespace txntest;

extern "C" short _FunSEQ(char *a, char *b) { return strcmp(a, b) == 0 ? 1 : 0; }

namespace {

constexpr long kStart = 1000000, kAmount = 10000;

class FlowPlugin {
public:
    explicit FlowPlugin(const std::string &file) : lib_(file), deal_(lib_.Entry<int (*)(char *)>("TrnDealSpt")) {}
    int Deal() { return deal_(pgCommArea); }

private:
    zevtest::Plugin lib_;
    int (*deal_)(char *);
};

enum Step { kDeviceRequest, kHostRequest, kHostReply, kDeviceReply, kSteps };
constexpr const char *kStepNames[] = {"device request 101", "host request 105", "host reply 106", "device reply 102"};

struct Fault {
    const char *what;
    const char *site;  // fault seam of the database layer
    int nth;           // the statement (or commit) it fails
    int err;           // the SQLCODE it answers, negated (db.drop: unused)
};

const Fault kFaults[] = {
    {"1st statement: disk or I/O failure", "db.statement", 1, 901},
    {"2nd statement: disk or I/O failure", "db.statement", 2, 901},
    {"3rd statement: disk or I/O failure", "db.statement", 3, 901},
    {"4th statement: disk or I/O failure", "db.statement", 4, 901},
    {"5th statement: disk or I/O failure", "db.statement", 5, 901},
    {"6th statement: disk or I/O failure", "db.statement", 6, 901},
    {"2nd statement: lock held beyond the wait", "db.statement", 2, 911},
    {"4th statement: lock held beyond the wait", "db.statement", 4, 911},
    {"3rd statement: connection gone", "db.statement", 3, 1024},
    {"commit fails", "db.commit", 1, 901},
    {"commit meets a lost connection", "db.commit", 1, 1024},
    {"connection cut under the 1st statement", "db.drop", 1, 1},
    {"connection cut under the 3rd statement", "db.drop", 3, 1},
    {"connection cut under the 5th statement", "db.drop", 5, 1},
};

class WithdrawalFaults : public DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        igLogLevel = 0;
        ASSERT_NO_FATAL_FAILURE(DeviceAndOwnBin());
        Account(kDev, "CNY", kStart);
    }
    void TearDown() override {
        ZevFaultReset();
        DbTest::TearDown();
    }

    // The withdrawal of trace as the route script of queue 806 runs it: a step that fails ends it (the
    // route engine rolls it back: "" for a failure answer), a step whose code is not "000" goes on to
    // the device reply; the device's answer is the response code. fault_step: the step whose run has
    // the fault armed (kSteps for none).
    std::string Withdraw(const std::string &trace, Step fault_step, const Fault *fault) {
        DeviceRequest("312600", trace, "000000010000", static_cast<int>(std::stol(trace)));
        auto run = [&](Step s) {
            MSGHEAD *h = reinterpret_cast<MSGHEAD *>(pgCommArea);
            h->iSwitch_num = 1;
            h->iMsgClass = MSGCLASS_STEP;
            if (s == fault_step) ZevFaultArm(fault->site, fault->nth, fault->err);
            int rc = plugins_[s]->Deal();
            ZevFaultReset();  // a fault that the step did not reach does not reach the next one
            return rc;
        };
        if (run(kDeviceRequest) != 0) return "";
        if (F("sZevRespCode") == "000") {
            if (run(kHostRequest) != 0) return "";
            if (F("sZevRespCode") == "000") {
                HostReply("00", trace);
                if (run(kHostReply) != 0) return "";
            }
        }
        if (run(kDeviceReply) != 0) return "";
        return F("sZevRespCode");
    }

    // "TRAN_STA|ACC_COMP_FLAG" of the journal row of trace, "-" when there is none.
    static std::string Journal(const std::string &trace) {
        zevdb::Stmt st;
        std::string v = "-";
        int rc = zevdb::ProcessConnection().Prepare(
            st, "SELECT TRAN_STA || '|' || ACC_COMP_FLAG FROM TRANREC_A WHERE DEV_ID = ? AND DEV_TRACE = ?");
        if (rc == 0) rc = st.Bind(1, kDev);
        if (rc == 0) rc = st.Bind(2, trace);
        if (rc == 0 && st.Fetch() == 0) st.Get(1, v);
        return v;
    }
    static long Booked(const std::string &trace) {
        return Number("SELECT COUNT(*) FROM CASH_BOOKING WHERE UNIT_ID = ? AND DEV_TRACE = ?", {kDev, trace});
    }

    FlowPlugin p101_{"libflow101.so"}, p105_{"libflow105.so"}, p106_{"libflow106.so"}, p102_{"libflow102.so"};
    FlowPlugin *plugins_[kSteps] = {&p101_, &p105_, &p106_, &p102_};
};

TEST_F(WithdrawalFaults, NoApprovalWithoutItsBookingAndJournalRowAndTheNextOneIsApproved) {
    long balance = kStart;
    int trace = 100;
    int approved_under_fault = 0, failed = 0;
    for (int s = 0; s < kSteps; ++s) {
        for (const Fault &f : kFaults) {
            SCOPED_TRACE(std::string(kStepNames[s]) + ", " + f.what);
            const std::string t = std::to_string(++trace);
            const std::string answer = Withdraw(t, static_cast<Step>(s), &f);
            if (answer == "00") {
                ++approved_under_fault;  // the fault fell where nothing of the withdrawal was left to fail
                EXPECT_EQ(Booked(t), 1);
                EXPECT_EQ(Journal(t), "0|0");
                balance -= kAmount;
            } else {
                ++failed;
                EXPECT_EQ(Booked(t), 0) << "answer [" << answer << "]";
                EXPECT_NE(Journal(t).substr(0, 1), "0") << "answer [" << answer << "]";
            }
            EXPECT_EQ(Balance(kDev, "CNY"), balance) << "answer [" << answer << "]";
            // The node goes on: the next withdrawal, without a fault, is approved and booked once.
            const std::string next = std::to_string(++trace);
            EXPECT_EQ(Withdraw(next, kSteps, nullptr), "00") << zevdb::ProcessConnection().LastError();
            EXPECT_EQ(Booked(next), 1);
            EXPECT_EQ(Journal(next), "0|0");
            balance -= kAmount;
            EXPECT_EQ(Balance(kDev, "CNY"), balance);
        }
    }
    // The faults of the steps that write (101, 105, 106) failed their withdrawals; the device reply
    // writes nothing, so a fault armed there never fires.
    EXPECT_GT(failed, 2 * static_cast<int>(std::size(kFaults)));
    EXPECT_GE(approved_under_fault, static_cast<int>(std::size(kFaults)));
}

// A booking that failed is recorded (TRAN_STA 1, ACC_COMP_FLAG 1) only when that record commits: the
// journal update failing after it fails the step, so no approval goes out with neither.
TEST_F(WithdrawalFaults, AFailedBookingCountsAsRecordedOnlyWhenItsRecordCommits) {
    ASSERT_EQ(Sql("DELETE FROM CASH_ACCOUNT"), 0);  // the booking finds no cash account
    ASSERT_EQ(zevdb::ProcessConnection().Commit(), 0);
    EXPECT_EQ(Withdraw("200", kSteps, nullptr), "00");  // recorded: the Part's outcome stands
    EXPECT_EQ(Journal("200"), "1|1");
    EXPECT_EQ(Booked("200"), 0);
    // The same with the booking's or the journal update's statement failing: the step fails, and
    // nothing of it stands.
    const Fault update_fails{"a statement of the host reply fails", "db.statement", 0, 901};
    int statements = 0;
    for (int n = 1; n <= 8; ++n) {  // the host reply's statements, the journal update the last
        Fault f = update_fails;
        f.nth = n;
        const std::string t = std::to_string(300 + n);
        const std::string answer = Withdraw(t, kHostReply, &f);
        if (answer == "00") {
            statements = n - 1;
            break;
        }
        EXPECT_EQ(answer, "") << n;
        EXPECT_EQ(Journal(t), "9| ") << n;
    }
    EXPECT_GE(statements, 2);
}

// A statement of the host reply refused on its own (a check or a key refused: the unit of work goes
// on), whichever statement it is: the balance moves only with a booking that stands, and the journal
// row says booked exactly when one does. A booking refused after its row was written takes the row
// and its balance change back, and is recorded as a booking that failed.
TEST_F(WithdrawalFaults, ARefusedStatementOfTheHostReplyLeavesNoHalfBooking) {
    long balance = kStart;
    int failed_bookings = 0, trace = 400;
    for (int code : {545, 803}) {
        for (int n = 1; n <= 8; ++n) {
            SCOPED_TRACE("statement " + std::to_string(n) + " refused with -" + std::to_string(code));
            const Fault f{"a statement of the host reply is refused", "db.statement", n, code};
            const std::string t = std::to_string(++trace);
            const std::string answer = Withdraw(t, kHostReply, &f);
            const long booked = Booked(t);
            const std::string journal = Journal(t);
            EXPECT_EQ(booked == 1, journal == "0|0") << "answer [" << answer << "], journal " << journal;
            failed_bookings += journal == "1|1" ? 1 : 0;
            balance -= booked * kAmount;
            EXPECT_EQ(Balance(kDev, "CNY"), balance) << "answer [" << answer << "], journal " << journal;
        }
    }
    EXPECT_GE(failed_bookings, 2 * 3);  // each code refused the booking's row, balance and BAL_AFTER in turn
}

}  // namespace
