// Whole device transactions: the user functions on the real common transaction functions and the
// business database, unit of work by unit of work as FlowEngine runs them. Only _FunSEQ (the logic
// functions) is the test's own. Built once on SQLite (txnflow_test) and once, with ZEV_TEST_PG, on a
// private PostgreSQL server (txnflow_pg_test), where the writers of several processes run side by side.
#include "txntest.h"

#include "cxx/txnuser.hpp"
#include "txnfun.h"
#include "zevplat.h"

#ifdef ZEV_TEST_PG
#include "pgenv.h"  // after kol.h (through txntest.h): it brings gtest, whose FAIL kol.h would redefine
#endif

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace txntest;

extern "C" short _FunSEQ(char *a, char *b) { return strcmp(a, b) == 0 ? 1 : 0; }

namespace {

#ifdef ZEV_TEST_PG
const auto *const g_server = ::testing::AddGlobalTestEnvironment(new zevtest::PgEnvironment);
#endif

long g_now_ms = 0;

// A process of its own connection whose unit of work runs work (0, or a code of its own) and then
// stays open until Commit: the process then commits and ends with work's result, or 90 when it could
// not connect or commit. The caller holds no connection while it is made (a child opens its own only
// when its parent holds none).
class HeldUnit {
public:
    explicit HeldUnit(const std::function<int()> &work) {
        EXPECT_EQ(pipe(holding_), 0);
        EXPECT_EQ(pipe(release_), 0);
        pid_ = zevtest::Spawn([&] {
            if (ZEVDbopenbusi() != 0) return 90;
            begin_work();
            const int rc = work();
            char x = 'x';
            if (write(holding_[1], &x, 1) != 1 || read(release_[0], &x, 1) != 1) return 90;
            return commit_work() != 0 ? 90 : rc;
        });
        char x = 0;
        EXPECT_EQ(read(holding_[0], &x, 1), 1) << "the unit of work did not run";
    }
    ~HeldUnit() {
        for (int fd : {holding_[0], holding_[1], release_[0], release_[1]}) close(fd);
    }
    // Lets the unit commit; the process's exit code.
    int Commit() {
        EXPECT_EQ(write(release_[1], "x", 1), 1);
        return zevtest::WaitChild(pid_);
    }

private:
    int holding_[2] = {-1, -1}, release_[2] = {-1, -1};
    pid_t pid_ = -1;
};

class Txn : public DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        igLogLevel = 0;
        ASSERT_NO_FATAL_FAILURE(DeviceAndOwnBin());
    }
    void TearDown() override {
        ZevClockSetHook(nullptr);
        DbTest::TearDown();
    }
    // One business step in its own unit of work, as a flow plug-in runs it; the unit of work is
    // committed whatever the user function returned.
    static int Step(int (*fn)(void)) {
        begin_work();
        int rc = fn();
        EXPECT_EQ(commit_work(), 0);
        return rc;
    }
    static void Device(const char *trncode, const char *trace, const char *amount, int trnid = 100) {
        DeviceRequest(trncode, trace, amount, trnid, "1122334455667788");
    }
    static void HostReply(const char *resp) { txntest::HostReply(resp, F("sDevTraceNum")); }
    // The journal row of the device's request in table (nullptr: the current journal table), its
    // columns joined by '|'. The one-character flags are read as one blank when they come back empty
    // (a server reads a CHAR(1) blank without its padding).
    static std::string Journal(const char *trace, const char *code = "312600", const char *table = nullptr) {
        static constexpr const char *kTables[] = {"TRANREC_A", "TRANREC_B", "TRANREC_HISTROY"};
        zevdb::Stmt st;
        std::string sql_table = table != nullptr ? table : "TRANREC_A";
        if (table == nullptr) txnuser::CurrentJournal(zevdb::ProcessConnection(), sql_table);
        int rc = zevdb::ProcessConnection().PrepareFor(
            st,
            "SELECT DEV_ID, TRAN_STA, ACC_COMP_FLAG, ZEV_RESP, HOST_RESP, HOST_TRACE, HOST_DATE, TRAN_AMT "
            "FROM {table} WHERE DEV_ID = ? AND DEV_TRACE = ? AND TRN_CODE = ?",
            kTables, sql_table);
        if (rc == 0) rc = st.Bind(1, kDev);
        if (rc == 0) rc = st.Bind(2, trace);
        if (rc == 0) rc = st.Bind(3, code);
        if (rc == 0) rc = st.Fetch();
        if (rc != 0) return "<none>";
        std::string row;
        for (int col = 1; col <= 8; ++col) {
            std::string v;
            st.Get(col, v);
            if ((col == 2 || col == 3) && v.empty()) v = " ";
            row += (col > 1 ? "|" : "") + v;
        }
        return row;
    }
    static long Bookings() { return Number("SELECT COUNT(*) FROM CASH_BOOKING"); }
    // The body of the message in pgCommArea; its fields ("<name>value</name>" each) in name order.
    static std::string Body() {
        return std::string(pgCommArea + iMSGHEADLEN, reinterpret_cast<const MSGHEAD *>(pgCommArea)->iBodylen);
    }
    static std::vector<std::string> SortedFields(const std::string &body) {
        std::vector<std::string> fields;
        for (size_t at = 0, end; at < body.size(); at = end) {
            const std::string name = body.substr(at + 1, body.find('>', at) - at - 1);
            end = body.find("</" + name + ">", at);
            end = end == std::string::npos ? body.size() : end + name.size() + 3;
            fields.push_back(body.substr(at, end - at));
        }
        std::sort(fields.begin(), fields.end());
        return fields;
    }

    // A script of route queue 806 for the inner code as the route engine runs it: each business step
    // in its own unit of work, the host answering with reply where the script sends its link step, and
    // every branch taken on sZevRespCode ("000") and the card's medium as the script takes it. Answers
    // the code the device gets.
    static std::string Route806(const std::string &code, const char *reply) {
        auto ok = [] { return F("sZevRespCode") == "000"; };
        if (code == "040900" || code == "140902") {
            Step(code == "040900" ? _p0409_sorp_in : _p4092_sorp_in);
            if (ok()) Step(code == "040900" ? _p0409_sorp_out : _p4092_sorp_out);
            return F("sZevRespCode");
        }
        if (code == "860500") {
            Step(_P8605_hodi_in);
            if (ok()) {
                Step(_P8605_core_in);
                if (ok()) HostReply(reply);
                Step(_P8605_core_out);  // this script runs it also after a refused host request
            }
            Step(_P8605_hodi_out);
            return F("sZevRespCode");
        }
        Step(_P3126_hodi_in);
        if (ok()) {
            const bool own_card = F("sTransMedium") == "0";
            Step(own_card ? _P3126_core_in : _P3126_cups_in);
            if (ok()) {
                HostReply(reply);
                Step(own_card ? _P3126_core_out : _P3126_cups_out);
            }
        }
        Step(_P3126_hodi_out);
        return F("sZevRespCode");
    }
    // Everything recorded under a device request's key: its journal rows (every column, after the
    // table's name), its cash bookings and the device's balance.
    static std::string Recorded(const char *trace, const char *code) {
        std::string all;
        zevdb::Stmt st;
#define JOURNAL_ROWS(table)                                                                                       \
    "SELECT '" table "|' || DEV_ID || '|' || DEV_DATE || '|' || DEV_TIME || '|' || ZEV_DATE || '|' || ZEV_TIME " \
    "|| '|' || ZEV_TRACE || '|' || ACC_NO || '|' || CCY || '|' || TRAN_AMT || '|' || TELLER || '|' || TRAN_STA "   \
    "|| '|' || ACC_COMP_FLAG || '|' || ZEV_RESP || '|' || HOST_RESP || '|' || HOST_DATE || '|' || HOST_TRACE || " \
    "'|' || AVAIL_BAL FROM " table " WHERE DEV_TRACE = ? AND TRN_CODE = ? UNION ALL "
        int rc = zevdb::ProcessConnection().Prepare(
            st, JOURNAL_ROWS("TRANREC_A") JOURNAL_ROWS("TRANREC_B") JOURNAL_ROWS("TRANREC_HISTROY")
            "SELECT KIND || '|' || CCY || '|' || AMOUNT || '|' || BAL_AFTER FROM CASH_BOOKING WHERE DEV_TRACE = ? AND "
            "TRN_CODE = ?");
#undef JOURNAL_ROWS
        for (int at = 1; rc == 0 && at <= 8; at += 2) {
            rc = st.Bind(at, trace);
            if (rc == 0) rc = st.Bind(at + 1, code);
        }
        while (rc == 0 && (rc = st.Fetch()) == 0) {
            std::string row;
            st.Get(1, row);
            all += row + "\n";
        }
        return all + "balance " + std::to_string(Balance(kDev, "CNY"));
    }
};

TEST_F(Txn, WithdrawalApprovedDeclinedDuplicateAndHostSilent) {
    Account(kDev, "CNY", 1000000);
    struct Case {
        const char *trace;
        const char *reply;  // nullptr: the host never answers
        long balance;
        const char *row;
    } cases[] = {
        {"000001", "00", 990000, "ATM00001|0|0|00|00|H0000001|20261216|10000"},
        {"000002", "51", 990000, "ATM00001|1| |51|51|H0000001|20261216|10000"},
        {"000003", nullptr, 990000, "ATM00001|9| |000||||10000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.trace);
        Device("312600", c.trace, "000000010000");
        EXPECT_EQ(Step(_P3126_hodi_in), 0);
        EXPECT_EQ(F("sZevRespCode"), "000");
        EXPECT_EQ(F("sTransMedium"), "0");
        EXPECT_EQ(Step(_P3126_core_in), 0);
        EXPECT_EQ(F("CS_systrc_audit_num"), c.trace);
        if (c.reply != nullptr) {
            HostReply(c.reply);
            EXPECT_EQ(Step(_P3126_core_out), 0);
            EXPECT_EQ(F("sZevRespCode"), c.reply);
            EXPECT_EQ(Step(_P3126_hodi_out), 0);
            EXPECT_EQ(F("sFiller"), std::string(40, ' '));
        }
        EXPECT_EQ(Balance(kDev, "CNY"), c.balance);
        EXPECT_EQ(Journal(c.trace), c.row);
    }
    EXPECT_EQ(Bookings(), 1);
    // The approval's reply handled again (its answer was lost): the cash account is not booked twice.
    const std::string zev_date = F("sZevDate"), zev_trace = F("sZevTraceNum");  // the transaction's
    Device("312600", "000001", "000000010000");
    Put("sZevRespCode", "000");  // as the host request left it in the saved message
    Put("sZevDate", zev_date);
    Put("sZevTraceNum", zev_trace);
    HostReply("00");
    EXPECT_EQ(Step(_P3126_core_out), 0);
    EXPECT_EQ(F("sAccCompFlag"), "0");
    EXPECT_EQ(Balance(kDev, "CNY"), 990000);
    EXPECT_EQ(Bookings(), 1);
    // The same device request again (a new transaction): one journal row, answered P06.
    Device("312600", "000001", "000000010000", 200);
    EXPECT_EQ(Step(_P3126_hodi_in), 0);
    EXPECT_EQ(Step(_P3126_core_in), -1);
    EXPECT_EQ(F("sZevRespCode"), "P06");
    EXPECT_EQ(Journal("000001"), "ATM00001|0|0|00|00|H0000001|20261216|10000");
}

// A device request sent again under the key of one the journal holds (a new transaction, the same
// device, date, trace number and code), through the whole route script of its code: every code that
// journals answers the repeat with P06, and the original's journal row, bookings and balance stay as
// they were. The PIN verification's script runs its host-reply step after the refused request too.
// The repeat comes with a serial of its own, or with the original's serial and a begin time ten
// minutes later (serials start again when a front node's control block is made anew, two front nodes
// given one id draw the same ones): a serial alone does not make it the original's step run again.
TEST_F(Txn, RepeatedRequestsLeaveTheOriginalRecordAsItWas) {
    Account(kDev, "CNY", 1000000);
    struct Case {
        const char *what, *code, *trace, *amount, *card, *reply, *answer;
    } cases[] = {
        {"PIN verification", "860500", "000050", "", kCard, "00", "00"},
        {"withdrawal, core-banking host", "312600", "000051", "000000010000", kCard, "00", "00"},
        {"withdrawal, card network", "312600", "000052", "000000010000", "6228480000000000018", "00", "00"},
        {"clearing", "040900", "000053", "000000200000", kCard, nullptr, "000"},
        {"replenishment", "140902", "000054", "000000200000", kCard, nullptr, "000"},
    };
    struct Repeat {
        const char *what;
        bool same_serial;
    } repeats[] = {{"a serial of its own", false}, {"the original's serial, begun ten minutes later", true}};
    int trnid = 300;
    for (const Case &c : cases) {
        const int original = ++trnid;
        Device(c.code, c.trace, c.amount, original);
        Put("sAccNo", c.card);
        EXPECT_EQ(Route806(c.code, c.reply), c.answer) << c.what;
        const std::string before = Recorded(c.trace, c.code);
        char own[16];
        snprintf(own, sizeof own, "|%012d|", original);
        EXPECT_NE(before.find(own), std::string::npos) << before;  // the original's own row
        for (const Repeat &r : repeats) {
            SCOPED_TRACE(std::string(c.what) + ", " + r.what);
            Device(c.code, c.trace, c.amount, r.same_serial ? original : ++trnid);
            reinterpret_cast<MSGHEAD *>(pgCommArea)->lBegintime = kBegan + 600;
            Put("sAccNo", c.card);
            EXPECT_EQ(Route806(c.code, c.reply), "P06");
            EXPECT_EQ(Recorded(c.trace, c.code), before);
        }
    }
}

// A journaling step run again by its own transaction: its flow engine died after the step's unit of
// work committed and before the step's answer went, and the mailbox layer gave the step, as it was
// read, to the next engine. The run again finds the row its first run recorded (the transaction's
// platform trace number and date) and answers as that run did, to the byte, writing nothing; the
// transaction goes on as though the first answer had gone, and is booked once. Every step that
// records a journal row: the withdrawal's requests to the core-banking host and to the card network,
// the PIN verification's, and the cash-box requests, one of them refused by its cash check (which its
// row records). A cash-box request reads the clock and the journal's control row itself: between its
// runs the day turns and the journal is rotated, and the run again answers with the first run's date,
// time and table.
TEST_F(Txn, AJournalingStepRunAgainIsAnsweredAsItsFirstRunWasBooked) {
    setenv("TZ", "UTC", 1);
    tzset();
    ZevClockSetHook([] { return g_now_ms; });
    const long midnight = 1797465600000L;  // 2026-12-17 00:00:00 UTC
    Account(kDev, "CNY", 1000000);
    struct Case {
        const char *what, *code, *trace, *amount, *card, *answer;
        int rc;          // the journaling step's result
        bool day_turns;  // the clock passes midnight and the journal is rotated between the two runs
        long booked;     // what the transaction changes the balance by
    } cases[] = {
        {"withdrawal, core-banking host", "312600", "000061", "000000010000", kCard, "00", 0, false, -10000},
        {"withdrawal, card network", "312600", "000062", "000000010000", "6228480000000000018", "00", 0, true, -10000},
        {"PIN verification", "860500", "000063", "", kCard, "00", 0, false, 0},
        {"clearing", "040900", "000064", "000000200000", kCard, "000", 0, true, -200000},
        {"replenishment refused by its cash check", "140902", "000065", "000000012345", kCard, "P04", -1, true, 0},
    };
    int trnid = 400;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string code = c.code;
        const long balance = Balance(kDev, "CNY");
        g_now_ms = midnight - 2000;
        Device(c.code, c.trace, c.amount, ++trnid);
        Put("sAccNo", c.card);
        reinterpret_cast<MSGHEAD *>(pgCommArea)->lBegintime = g_now_ms / 1000 - 1;
        int (*journaling)(void) = code == "040900" ? _p0409_sorp_in : code == "140902" ? _p4092_sorp_in : nullptr;
        if (code == "860500") {
            ASSERT_EQ(Step(_P8605_hodi_in), 0);
            journaling = _P8605_core_in;
        } else if (code == "312600") {
            ASSERT_EQ(Step(_P3126_hodi_in), 0);
            journaling = F("sTransMedium") == "0" ? _P3126_core_in : _P3126_cups_in;
        }
        const std::string step(pgCommArea, sizeof pgCommArea);  // as the mailbox layer keeps it
        EXPECT_EQ(Step(journaling), c.rc);
        const std::string first = Recorded(c.trace, c.code);
        const std::string answer = Body();
        if (c.day_turns) {
            zevtest::Run r = node_.Exec("JournalRotate", {});
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            g_now_ms = midnight + 1000;
        }

        memcpy(pgCommArea, step.data(), step.size());
        EXPECT_EQ(Step(journaling), c.rc);
        // To the byte where the step took everything from the message; where it read the clock and
        // the control row itself, the fields it set again stand at the end of the body.
        if (!c.day_turns) {
            EXPECT_EQ(Body(), answer);
        }
        EXPECT_EQ(SortedFields(Body()), SortedFields(answer));
        EXPECT_EQ(Recorded(c.trace, c.code), first);
        EXPECT_EQ(F("sZevDate"), "20261216");

        // The rest of the script, on the answer.
        if (F("sZevRespCode") == "000" || F("sZevRespCode") == "00") {
            if (code == "040900" || code == "140902") {
                Step(code == "040900" ? _p0409_sorp_out : _p4092_sorp_out);
            } else {
                HostReply("00");
                Step(code == "860500"                 ? _P8605_core_out
                     : journaling == _P3126_core_in ? _P3126_core_out
                                                    : _P3126_cups_out);
                Step(code == "860500" ? _P8605_hodi_out : _P3126_hodi_out);
            }
        }
        EXPECT_EQ(F("sZevRespCode"), c.answer);
        EXPECT_EQ(Number("SELECT (SELECT COUNT(*) FROM TRANREC_A WHERE DEV_TRACE = ?) + (SELECT COUNT(*) FROM TRANREC_B "
                         "WHERE DEV_TRACE = ?) + (SELECT COUNT(*) FROM TRANREC_HISTROY WHERE DEV_TRACE = ?)",
                         {c.trace, c.trace, c.trace}),
                  1);
        EXPECT_EQ(Number("SELECT COUNT(*) FROM CASH_BOOKING WHERE DEV_TRACE = ?", {c.trace}), c.booked != 0 ? 1 : 0);
        EXPECT_EQ(Balance(kDev, "CNY"), balance + c.booked);
    }
    unsetenv("TZ");
    tzset();
}

// The journal tells the step of a transaction run again from a new request under the same key. The
// row of a withdrawal's transaction 501 (begun and recorded on 2026-12-16) stands; its request step
// runs with the head and fields of each case. Only the same platform trace number and begin time on
// the transaction's date is the same request: a run again answers as the first, "000", and anything
// else is refused P06, the row left as it was.
TEST_F(Txn, TheJournalTellsAStepRunAgainFromANewRequest) {
    setenv("TZ", "UTC", 1);
    tzset();
    ZevClockSetHook([] { return g_now_ms; });
    g_now_ms = kBegan * 1000;  // 2026-12-16 12:00:00 UTC
    Device("312600", "000071", "000000010000", 501);
    ASSERT_EQ(Step(_P3126_hodi_in), 0);
    const std::string step(pgCommArea, sizeof pgCommArea);
    ASSERT_EQ(Step(_P3126_core_in), 0);
    const std::string row = Recorded("000071", "312600");
    enum Row { kAsRecorded, kNoBeginTime, kArchived };  // the row's state, changed before its case
    struct Case {
        const char *what;
        int trnid;
        const char *zev_date, *zev_trace;
        long began;  // lBegintime
        Row kept;
        int rc;
    } cases[] = {
        {"the same step again", 501, "20261216", "000000000501", kBegan, kAsRecorded, 0},
        {"begun the day before, run again after midnight", 501, "20261217", "000000000501", kBegan, kAsRecorded, 0},
        {"a new transaction: the device sent its request again", 502, "20261216", "000000000502", kBegan, kAsRecorded,
         -1},
        {"the same trace number on another day", 501, "20261217", "000000000501", kBegan + 86400, kAsRecorded, -1},
        {"the same trace number begun ten minutes later", 501, "20261216", "000000000501", kBegan + 600, kAsRecorded,
         -1},
        {"the same trace number without a begin time", 501, "20261216", "000000000501", 0, kAsRecorded, -1},
        {"no platform trace number", 501, "20261216", "", kBegan, kAsRecorded, -1},
        {"a row kept without a begin time (made before the journal kept one)", 501, "20261216", "000000000501", kBegan,
         kNoBeginTime, -1},
        {"the row archived", 501, "20261216", "000000000501", kBegan, kArchived, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.kept == kNoBeginTime) {
            ASSERT_EQ(Sql("UPDATE TRANREC_A SET BEGIN_TIME = 0 WHERE DEV_TRACE = '000071'"), 0);
            ASSERT_EQ(zevdb::ProcessConnection().Commit(), 0);
        }
        if (c.kept == kArchived) {
            ASSERT_EQ(Sql("INSERT INTO TRANREC_HISTROY SELECT * FROM TRANREC_A WHERE DEV_TRACE = '000071'"), 0);
            ASSERT_EQ(Sql("DELETE FROM TRANREC_A WHERE DEV_TRACE = '000071'"), 0);
            ASSERT_EQ(zevdb::ProcessConnection().Commit(), 0);
        }
        memcpy(pgCommArea, step.data(), step.size());
        reinterpret_cast<MSGHEAD *>(pgCommArea)->lTrnid = c.trnid;
        reinterpret_cast<MSGHEAD *>(pgCommArea)->lBegintime = c.began;
        Put("sZevDate", c.zev_date);
        Put("sZevTraceNum", c.zev_trace);
        EXPECT_EQ(Step(_P3126_core_in), c.rc);
        EXPECT_EQ(F("sZevRespCode"), c.rc == 0 ? "000" : "P06");
        if (c.rc == 0) {
            EXPECT_EQ(F("sZevDate"), "20261216");
        }
        EXPECT_EQ(Recorded("000071", "312600"),
                  c.kept == kArchived ? "TRANREC_HISTROY" + row.substr(row.find('|')) : row);
    }
    EXPECT_EQ(Number("SELECT COUNT(*) FROM TRANREC_HISTROY WHERE DEV_TRACE = '000071'"), 1);
    unsetenv("TZ");
    tzset();
}

// A cash-box request in a numeric currency code (156 or 001, both CNY): the check, the booking and the
// balance in the reply all use the one CNY account.
TEST_F(Txn, NumericCurrencyCodesBookTheOneAccountTheyWereCheckedOn) {
    Account(kDev, "CNY", 500000);
    struct Case {
        const char *code, *trace, *ccy;
        long after;
    } cases[] = {{"040900", "000060", "156", 300000}, {"140902", "000061", "001", 500000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        Device(c.code, c.trace, "000000200000");
        Put("sCurrency", c.ccy);
        EXPECT_EQ(Route806(c.code, nullptr), "000");
        EXPECT_EQ(F("sAccCompFlag"), "0");
        EXPECT_EQ(Balance(kDev, "CNY"), c.after);
        EXPECT_EQ(F("sTranAmt"), "000000" + std::to_string(c.after));
        EXPECT_EQ(Number("SELECT COUNT(*) FROM CASH_BOOKING WHERE DEV_TRACE = ? AND CCY = 'CNY'", {c.trace}), 1);
    }
}

TEST_F(Txn, KeyRequestKeepsNoKeyInTheJournal) {
    Device("800000", "000010", "");
    Put("SInfoCode", "101");
    EXPECT_EQ(Step(_P8000_hodi_in), 0);
    EXPECT_EQ(Step(_P8000_core_in), 0);
    EXPECT_EQ(F("CS_netmng_infocode"), "101");
    Put("CS_resp_code", "00");
    Put("CS_addtnl_datapriv", "0123456789ABCDEF11111111FEDCBA987654321022222222");
    EXPECT_EQ(Step(_P8000_core_out), 0);
    EXPECT_EQ(Step(_P8000_hodi_out), 0);
    EXPECT_EQ(F("sPINKey"), "0123456789ABCDEF");
    EXPECT_EQ(F("sMacKeyChk"), "22222222");
    EXPECT_EQ(Journal("000010", "800000"), "<none>");
    const std::string db = zevtest::ReadFile(node_.home().path("data/busidb.db")) +
                           zevtest::ReadFile(node_.home().path("data/busidb.db-wal"));
    EXPECT_EQ(db.find("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(db.find("1122334455667788"), std::string::npos);  // nor the PIN block of any request
}

TEST_F(Txn, PinVerificationAndItsDuplicate) {
    Device("860500", "000020", "");
    EXPECT_EQ(Step(_P8605_hodi_in), 0);
    EXPECT_EQ(Step(_P8605_core_in), 0);
    EXPECT_EQ(F("CS_reserved"), "T00001");
    HostReply("55");
    EXPECT_EQ(Step(_P8605_core_out), 0);
    EXPECT_EQ(Journal("000020", "860500"), "ATM00001|1| |55|55|||0");
    Device("860500", "000020", "", 200);
    EXPECT_EQ(Step(_P8605_hodi_in), 0);
    EXPECT_EQ(Step(_P8605_core_in), -1);
    EXPECT_EQ(F("sZevRespCode"), "P06");
    // An unknown device is refused before anything is written.
    Load("860500", {{"sDevID", "ATM00099"}, {"sDevDate", "20261216"}, {"sDevTraceNum", "000021"}, {"sAccNo", kCard}});
    EXPECT_EQ(Step(_P8605_hodi_in), -1);
    EXPECT_EQ(F("sZevRespCode"), "P24");
}

TEST_F(Txn, CashBoxBookingRetriedChangesTheBalanceOnce) {
    struct Case {
        const char *code;
        int (*in)(void);
        int (*out)(void);
        long after;
    } cases[] = {
        {"140902", _p4092_sorp_in, _p4092_sorp_out, 500000 + 200000},
        {"040900", _p0409_sorp_in, _p0409_sorp_out, 500000 - 200000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        ASSERT_GE(Sql("DELETE FROM CASH_BOOKING"), 0);  // 100 when there was none
        ASSERT_GE(Sql("DELETE FROM CASH_ACCOUNT"), 0);
        ASSERT_EQ(zevdb::ProcessConnection().Commit(), 0);
        if (std::string(c.code) == "040900") Account(kDev, "CNY", 500000);  // the clearing checks it first
        Device(c.code, "000030", "000000200000");
        EXPECT_EQ(Step(c.in), 0);
        const std::string zev_date = F("sZevDate"), zev_trace = F("sZevTraceNum");  // the saved context's
        if (std::string(c.code) == "140902") {
            // No cash account yet: the booking fails, is recorded, and the balance cannot be read.
            EXPECT_EQ(Step(c.out), -1);
            EXPECT_EQ(F("sAccCompFlag"), "1");
            EXPECT_EQ(F("sZevRespCode"), "P05");
            EXPECT_EQ(Bookings(), 0);
            Account(kDev, "CNY", 500000);
        }
        for (int attempt = 0; attempt < 3; ++attempt) {
            Device(c.code, "000030", "000000200000");  // the step as the route sends it again
            Put("sZevDate", zev_date);
            Put("sZevTraceNum", zev_trace);
            EXPECT_EQ(Step(c.out), 0);
            EXPECT_EQ(F("sAccCompFlag"), "0");
            EXPECT_EQ(Balance(kDev, "CNY"), c.after);
            EXPECT_EQ(F("sTranAmt"), "000000" + std::to_string(c.after));
        }
        EXPECT_EQ(Bookings(), 1);
    }
    // An amount that is not a whole number of notes: P04, and the journal row records it.
    Device("140902", "000031", "000000012345");
    EXPECT_EQ(Step(_p4092_sorp_in), -1);
    EXPECT_EQ(F("sZevRespCode"), "P04");
    EXPECT_EQ(Journal("000031", "140902"), "ATM00001|9| |P04||||12345");
}

// A booking asked for again under its key books nothing and succeeds only for the transaction that
// made it (its platform date and trace number and its begin time, as a step sent again carries them):
// another transaction under the same device key (a copy of the request, also one that drew the same
// serial) is refused, and so is one that shows no trace or no begin time.
TEST_F(Txn, ABookingAskedForAgainSucceedsOnlyForTheTransactionThatMadeIt) {
    Account(kDev, "CNY", 500000);
    struct Case {
        const char *what, *date, *trace;
        long began;  // lBegintime
        int rc;
    } cases[] = {
        {"the booking", "20261216", "000000000701", kBegan, 0},
        {"the same transaction again", "20261216", "000000000701", kBegan, 0},
        {"another transaction", "20261216", "000000000702", kBegan, -1},
        {"the same trace number on another day", "20261217", "000000000701", kBegan, -1},
        {"the same trace number begun ten minutes later", "20261216", "000000000701", kBegan + 600, -1},
        {"no begin time", "20261216", "000000000701", 0, -1},
        {"no platform trace", "", "", kBegan, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Device("140902", "000090", "000000200000");
        reinterpret_cast<MSGHEAD *>(pgCommArea)->lBegintime = c.began;
        Put("sZevDate", c.date);
        Put("sZevTraceNum", c.trace);
        begin_work();
        EXPECT_EQ(_FunUpdCashAcc(const_cast<char *>("01"), const_cast<char *>("00")), c.rc);
        EXPECT_EQ(commit_work(), 0);
        EXPECT_EQ(Balance(kDev, "CNY"), 700000);
        EXPECT_EQ(Bookings(), 1);
    }
}

// Two processes book the same cash account 1000 times each, every tenth booking asked for twice: the
// balance counts each booking once, and each booking's BAL_AFTER is the balance after it in the
// account's one chain (a booking that read the balance before another one's change had ended would
// share its BAL_AFTER with it).
TEST_F(Txn, TwoProcessesBookOneAccountExactly) {
    Account(kDev, "CNY", 0);
    ASSERT_EQ(ZEVDbclose(), 0);  // a child opens its own connection only when the parent holds none
    constexpr int kRounds = 1000;
    pid_t pids[2];
    for (int p = 0; p < 2; ++p) {
        pids[p] = fork();
        ASSERT_GE(pids[p], 0);
        if (pids[p] == 0) {
            int bad = ZEVDbopenbusi() == 0 ? 0 : 1;
            for (int i = 0; i < kRounds && bad == 0; ++i) {
                char trace[16];
                snprintf(trace, sizeof trace, "%d%05d", p + 1, i);
                Device("140902", trace, "000000000100");
                Put("sZevDate", "20261216");  // the transaction's, the same when it asks again
                Put("sZevTraceNum", trace);
                for (int again = 0; again < (i % 10 == 0 ? 2 : 1); ++again) {
                    int rc;
                    do {  // a lock time-out rolled the unit of work back: all of it runs again
                        begin_work();
                        rc = _FunUpdCashAcc(const_cast<char *>("01"), const_cast<char *>("00"));
                        if (rc != 0) rc = zevdb::ProcessConnection().LastCode() == zevdb::kLockTimeout ? rc : -1;
                        if (rc == 0) rc = commit_work();
                        const bool timed_out = rc != 0 && zevdb::ProcessConnection().LastCode() == zevdb::kLockTimeout;
                        if (rc != 0) rollback_work();
                        if (timed_out) rc = zevdb::kLockTimeout;
                    } while (rc == zevdb::kLockTimeout);
                    if (rc != 0) bad = 1;
                }
            }
            ZEVDbclose();
            _exit(bad);
        }
    }
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    ASSERT_EQ(ZEVDbopenbusi(), 0);
    EXPECT_EQ(Balance(kDev, "CNY"), 2 * kRounds * 100);
    EXPECT_EQ(Bookings(), 2 * kRounds);
    zevdb::Stmt st;
    ASSERT_EQ(zevdb::ProcessConnection().Prepare(st, "SELECT BAL_AFTER FROM CASH_BOOKING ORDER BY BAL_AFTER"), 0);
    long expected = 0, wrong = 0, bal = 0;
    while (st.Fetch() == 0) {
        st.Get(1, bal);
        expected += 100;
        if (bal != expected && wrong++ < 5) ADD_FAILURE() << "BAL_AFTER " << bal << " where the chain has " << expected;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(expected, 2 * kRounds * 100);
}

// The same device request recorded by two processes at once (two nodes that both got it): the
// second insert waits for the first one's unit of work and is refused as a duplicate when it
// commits, or finds its row when it has committed; one journal row stands.
TEST_F(Txn, TheSameRequestRecordedTwiceAtOnceLeavesOneRow) {
    ASSERT_EQ(ZEVDbclose(), 0);  // a child opens its own connection only when the parent holds none
    int first_in[2], go_on[2];
    ASSERT_EQ(pipe(first_in), 0);
    ASSERT_EQ(pipe(go_on), 0);
    // Each child records the request in its own unit of work, as a transaction of its own: 0 recorded,
    // 1 refused, 2 a failure.
    auto record = [](int signal_fd, int wait_fd, int trnid) {
        if (ZEVDbopenbusi() != 0) _exit(2);
        Device("312600", "000077", "000000010000", trnid);
        if (Step(_P3126_hodi_in) != 0) _exit(2);
        begin_work();
        int rc = _FunInsertTran();
        char c = 'x';
        if (signal_fd >= 0 && write(signal_fd, &c, 1) != 1) _exit(2);
        if (wait_fd >= 0 && read(wait_fd, &c, 1) != 1) _exit(2);
        if (commit_work() != 0) _exit(2);
        ZEVDbclose();
        _exit(rc == 0 ? 0 : 1);
    };
    pid_t first = fork();
    ASSERT_GE(first, 0);
    if (first == 0) record(first_in[1], go_on[0], 101);  // holds its unit open until told to go on
    char c = 0;
    ASSERT_EQ(read(first_in[0], &c, 1), 1);
    pid_t second = fork();
    ASSERT_GE(second, 0);
    if (second == 0) record(-1, -1, 102);
    usleep(200 * 1000);  // the second one's insert reaches the first one's key (it waits, or finds it later)
    ASSERT_EQ(write(go_on[1], "x", 1), 1);
    int statuses[2] = {};
    ASSERT_EQ(waitpid(first, &statuses[0], 0), first);
    ASSERT_EQ(waitpid(second, &statuses[1], 0), second);
    for (int fd : {first_in[0], first_in[1], go_on[0], go_on[1]}) close(fd);
    EXPECT_TRUE(WIFEXITED(statuses[0]) && WEXITSTATUS(statuses[0]) == 0) << statuses[0];
    EXPECT_TRUE(WIFEXITED(statuses[1]) && WEXITSTATUS(statuses[1]) == 1) << statuses[1];
    ASSERT_EQ(ZEVDbopenbusi(), 0);
    EXPECT_EQ(Number("SELECT COUNT(*) FROM TRANREC_A WHERE DEV_TRACE = '000077'") +
                  Number("SELECT COUNT(*) FROM TRANREC_B WHERE DEV_TRACE = '000077'"),
              1);
}

#ifndef ZEV_TEST_PG
// Whether pid sleeps in a futex wait (a process of one thread: the write gate's mutex).
bool WaitsInFutex(pid_t pid) {
    std::string call = zevtest::ReadFile("/proc/" + std::to_string(pid) + "/syscall");
    return call.compare(0, std::to_string(SYS_futex).size() + 1, std::to_string(SYS_futex) + " ") == 0;
}
#endif

// The same device request twice (the device sent it again while the first copy waited in a busy
// node), the copies' first steps on either side of a rotation: the first copy records into one
// journal table, the second into the other, while the first one's unit of work is still open. The
// journal takes the key once whatever table each copy writes: the first copy's row stands, the second
// copy is refused (after the first one's unit has ended), whether the second copy's unit of work was
// begun by its step or by its first statement; and the rotations after it archive the one row.
TEST_F(Txn, TheSameRequestOnBothSidesOfARotationIsRecordedOnce) {
    auto rotate = [this] {
        zevtest::Run r = node_.Exec("JournalRotate", {});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
    };
    struct Case {
        const char *what, *trace;
        bool begun;  // the second copy's unit of work begun before its first statement
    } cases[] = {
        {"the second copy's unit begun by its step", "000081", true},
        {"the second copy's unit begun by its first statement", "000082", false},
    };
    int trnid = 600;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Device("312600", c.trace, "000000010000", ++trnid);
        ASSERT_EQ(Step(_P3126_hodi_in), 0);
        const std::string first_table = F("sTranrecTab");
        const std::vector<char> first(pgCommArea, pgCommArea + sizeof pgCommArea);
        rotate();
        Device("312600", c.trace, "000000010000", ++trnid);
        ASSERT_EQ(Step(_P3126_hodi_in), 0);
        EXPECT_NE(F("sTranrecTab"), first_table);
        const std::vector<char> second(pgCommArea, pgCommArea + sizeof pgCommArea);

        ASSERT_EQ(ZEVDbclose(), 0);
        // Each copy records the request in a unit of work of its own: 0 recorded, 1 refused, 90 a
        // failure. The first holds its unit open, its row written, until told to commit.
        HeldUnit first_copy([&] {
            memcpy(pgCommArea, first.data(), first.size());
            return _FunInsertTran() == 0 ? 0 : 1;
        });
        pid_t second_copy = zevtest::Spawn([&] {
            if (ZEVDbopenbusi() != 0) return 90;
            memcpy(pgCommArea, second.data(), second.size());
            if (c.begun) begin_work();
            const int rc = _FunInsertTran();
            return commit_work() != 0 ? 90 : rc == 0 ? 0 : 1;
        });
        // The second copy waits for the first one's unit of work (or, recorded beside it, has ended).
#ifdef ZEV_TEST_PG
        ASSERT_EQ(ZEVDbopenbusi(), 0);
        EXPECT_TRUE(zevtest::WaitFor([&] {
            return zevtest::ChildEnded(second_copy) ||
                   Number("SELECT COUNT(*) FROM pg_locks WHERE locktype = 'advisory' AND NOT granted") > 0;
        }, 60000));
        ASSERT_EQ(ZEVDbclose(), 0);
#else
        EXPECT_TRUE(zevtest::WaitFor([&] { return zevtest::ChildEnded(second_copy) || WaitsInFutex(second_copy); }, 60000));
#endif
        EXPECT_EQ(first_copy.Commit(), 0);
        EXPECT_EQ(zevtest::WaitChild(second_copy), 1);
        ASSERT_EQ(ZEVDbopenbusi(), 0);
        // The rows of the key: current and period before, history.
        auto rows = [&] {
            return std::to_string(Number("SELECT (SELECT COUNT(*) FROM TRANREC_A WHERE DEV_TRACE = ?) + "
                                         "(SELECT COUNT(*) FROM TRANREC_B WHERE DEV_TRACE = ?)",
                                         {c.trace, c.trace})) +
                   " " + std::to_string(Number("SELECT COUNT(*) FROM TRANREC_HISTROY WHERE DEV_TRACE = ?", {c.trace}));
        };
        EXPECT_EQ(rows(), "1 0");
        rotate();
        rotate();
        EXPECT_EQ(rows(), "0 1");
    }
}

// The user functions write the table the control row names, on any day; without a control row a
// device request fails with P01 before anything is written.
TEST_F(Txn, JournalTableIsTheOneTheControlRowNames) {
    setenv("TZ", "UTC", 1);
    tzset();
    ZevClockSetHook([] { return g_now_ms; });
    struct Case {
        const char *table;  // in the control row
        long day;           // days after the first
    } cases[] = {{"TRANREC_B", 0}, {"TRANREC_B", 1}, {"TRANREC_A", 1}, {"TRANREC_A", 3}};
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(n);
        g_now_ms = 1797400000000L + c.day * 86400000L;  // a day in 2026
        ASSERT_EQ(Sql("UPDATE TRANREC_CURRENT SET TABLE_NAME = ?", {c.table}), 0);
        ASSERT_EQ(zevdb::ProcessConnection().Commit(), 0);
        char trace[8];
        snprintf(trace, sizeof trace, "%06d", ++n);
        Device("312600", trace, "000000010000");
        EXPECT_EQ(Step(_P3126_hodi_in), 0);
        EXPECT_EQ(F("sTranrecTab"), c.table);
        EXPECT_EQ(Step(_P3126_core_in), 0);
        EXPECT_EQ(Journal(trace, "312600", c.table), "ATM00001|9| |000||||10000");
    }
    EXPECT_EQ(Number("SELECT COUNT(*) FROM TRANREC_A"), 2);
    EXPECT_EQ(Number("SELECT COUNT(*) FROM TRANREC_B"), 2);
    EXPECT_EQ(Number("SELECT COUNT(*) FROM TRANREC_HISTROY"), 0);
    EXPECT_EQ(Number("SELECT COUNT(*) FROM TRANREC_CURRENT WHERE TABLE_NAME = 'TRANREC_A'"), 1);  // unchanged

    ASSERT_EQ(Sql("DELETE FROM TRANREC_CURRENT"), 0);
    ASSERT_EQ(zevdb::ProcessConnection().Commit(), 0);
    Device("312600", "000009", "000000010000");
    EXPECT_EQ(Step(_P3126_hodi_in), -1);
    EXPECT_EQ(F("sZevRespCode"), "P01");
    Device("140902", "000009", "000000010000");
    EXPECT_EQ(Step(_p4092_sorp_in), -1);
    EXPECT_EQ(F("sZevRespCode"), "P01");
    EXPECT_EQ(Number("SELECT COUNT(*) FROM TRANREC_A") + Number("SELECT COUNT(*) FROM TRANREC_B"), 4);
    unsetenv("TZ");
    tzset();
}

// JournalRotate between two transactions sends the second to the other table; the first finishes in
// its own table, a repeat of its request is refused wherever its row is, and the next rotation
// archives its row once.
TEST_F(Txn, RotationBetweenTwoTransactions) {
    Account(kDev, "CNY", 1000000);
    auto rotate = [this](const char *to) {
        zevtest::Run r = node_.Exec("JournalRotate", {});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find(std::string("切换至表【") + to + "】"), std::string::npos) << r.out;
    };
    auto counts = [] {
        return std::to_string(Number("SELECT COUNT(*) FROM TRANREC_A")) + " " +
               std::to_string(Number("SELECT COUNT(*) FROM TRANREC_B")) + " " +
               std::to_string(Number("SELECT COUNT(*) FROM TRANREC_HISTROY"));
    };
    Device("312600", "000001", "000000010000");
    EXPECT_EQ(Step(_P3126_hodi_in), 0);
    EXPECT_EQ(F("sTranrecTab"), "TRANREC_A");
    EXPECT_EQ(Step(_P3126_core_in), 0);

    rotate("TRANREC_B");
    // The first transaction's host reply comes after the rotation: its row in TRANREC_A is completed.
    HostReply("00");
    EXPECT_EQ(Step(_P3126_core_out), 0);
    EXPECT_EQ(Step(_P3126_hodi_out), 0);
    EXPECT_EQ(Journal("000001", "312600", "TRANREC_A"), "ATM00001|0|0|00|00|H0000001|20261216|10000");

    Device("312600", "000002", "000000010000");
    EXPECT_EQ(Step(_P3126_hodi_in), 0);
    EXPECT_EQ(F("sTranrecTab"), "TRANREC_B");
    EXPECT_EQ(Step(_P3126_core_in), 0);
    EXPECT_EQ(Journal("000002", "312600", "TRANREC_B"), "ATM00001|9| |000||||10000");
    EXPECT_EQ(counts(), "1 1 0");

    struct Repeat {
        const char *to;
        const char *counts;
    } rounds[] = {{nullptr, "1 1 0"}, {"TRANREC_A", "0 1 1"}};
    for (const Repeat &r : rounds) {
        if (r.to != nullptr) rotate(r.to);
        Device("312600", "000001", "000000010000", 200);  // the first request again, a new transaction
        EXPECT_EQ(Step(_P3126_hodi_in), 0);
        EXPECT_EQ(Step(_P3126_core_in), -1);
        EXPECT_EQ(F("sZevRespCode"), "P06");
        EXPECT_EQ(counts(), r.counts);
    }
    EXPECT_EQ(Journal("000001", "312600", "TRANREC_HISTROY"), "ATM00001|0|0|00|00|H0000001|20261216|10000");
    rotate("TRANREC_B");
    EXPECT_EQ(counts(), "0 0 2");
    EXPECT_EQ(Journal("000002", "312600", "TRANREC_HISTROY"), "ATM00001|9| |000||||10000");
    EXPECT_EQ(Balance(kDev, "CNY"), 990000);
}

// A rotation while a transaction's unit of work changes a row of the table the rotation archives:
// the rotation waits for that unit, so the history holds the row as the unit left it. (Beside it, the
// copy would take the row before the change and the emptying would drop the changed row.)
TEST_F(Txn, RotationWaitsForTheUnitOpenOnTheTableItArchives) {
    Account(kDev, "CNY", 1000000);
    Device("312600", "000050", "000000010000");
    EXPECT_EQ(Step(_P3126_hodi_in), 0);
    EXPECT_EQ(F("sTranrecTab"), "TRANREC_A");
    EXPECT_EQ(Step(_P3126_core_in), 0);
    zevtest::Run first = node_.Exec("JournalRotate", {});  // TRANREC_B current: TRANREC_A is archived next
    ASSERT_EQ(first.status, 0) << first.out << first.err;

    ASSERT_EQ(ZEVDbclose(), 0);
    // The host's reply, booked and recorded in TRANREC_A, its unit of work held open until told.
    HeldUnit writer([] {
        HostReply("00");
        return _P3126_core_out() == 0 ? 0 : 11;
    });
    pid_t rotation = zevtest::Spawn([this] {
        zevtest::Run r = node_.Exec("JournalRotate", {});
        return r.status == 0 && r.out.find("切换至表【TRANREC_A】") != std::string::npos ? 0 : 1;
    });
#ifdef ZEV_TEST_PG
    // The rotation waits for the writer's unit of work (its write lock, held alone, is not granted).
    ASSERT_EQ(ZEVDbopenbusi(), 0);
    EXPECT_TRUE(zevtest::WaitFor([] {
        return Number("SELECT COUNT(*) FROM pg_locks WHERE locktype = 'advisory' AND NOT granted") > 0;
    }));
    ASSERT_EQ(ZEVDbclose(), 0);
#else
    usleep(200 * 1000);  // the rotation reaches the write gate (it waits, or comes after the commit)
#endif
    EXPECT_EQ(writer.Commit(), 0);
    EXPECT_EQ(zevtest::WaitChild(rotation), 0);
    ASSERT_EQ(ZEVDbopenbusi(), 0);
    EXPECT_EQ(Journal("000050", "312600", "TRANREC_HISTROY"), "ATM00001|0|0|00|00|H0000001|20261216|10000");
    EXPECT_EQ(Number("SELECT COUNT(*) FROM TRANREC_A") + Number("SELECT COUNT(*) FROM TRANREC_B"), 0);
    EXPECT_EQ(Balance(kDev, "CNY"), 990000);
    EXPECT_EQ(Bookings(), 1);
}

// Device fields of 5000 characters are refused or cut, never written past a column or a buffer.
TEST_F(Txn, LongDeviceFields) {
    const std::string big(5000, '9');
    Account(kDev, "CNY", 100);
    Device("312600", "000040", "000000010000");
    Put("sTranrecTab", "TRANREC_A");
    Put("sAccNo", big);
    EXPECT_EQ(Step(_FunInsertTran), -1);
    EXPECT_EQ(Step(_FunTransMedium), -1);
    Device("312600", "000040", big.c_str());
    EXPECT_EQ(Step(_FunInsertTran), -1);
    EXPECT_EQ(Step(_FunCheckTranAmt), -1);
    EXPECT_EQ(F("sZevRespCode"), "P03");
    EXPECT_EQ(_FunUpdCashAcc(const_cast<char *>("00"), const_cast<char *>("00")), -1);
    Load("312600", {{"sDevID", big}, {"sFiller", big}});
    EXPECT_EQ(Step(_FunCheckDev), -1);
    EXPECT_EQ(Step(_FunInitValue_TCR), -1);
    EXPECT_EQ(_FunFillFmlVar(const_cast<char *>("sFiller"), ' ', 'b', 40), 0);
    EXPECT_EQ(F("sFiller"), std::string(40, '9'));
    char out[1000];
    std::string items;
    while (items.size() < 5000) items += "9|";
    EXPECT_EQ(_FunChgstrbuf(items.data(), out), 0);
    EXPECT_EQ(strlen(out), 999u);
    EXPECT_EQ(Balance(kDev, "CNY"), 100);
    EXPECT_EQ(Number("SELECT COUNT(*) FROM TRANREC_A"), 0);
    // A table name from the message that is not one of the journal's goes to the current table.
    Device("312600", "000041", "000000010000");
    Put("sTranrecTab", "TRANREC_A; DROP TABLE CASH_ACCOUNT");
    EXPECT_EQ(Step(_FunInitValue_TCR), 0);
    EXPECT_EQ(Step(_FunInsertTran), 0);
    EXPECT_EQ(Number("SELECT COUNT(*) FROM TRANREC_A"), 1);
    EXPECT_EQ(Balance(kDev, "CNY"), 100);
}

TEST_F(Txn, SwitchingDataColumns) {
    char out[1000];
    EXPECT_EQ(_FunChgstrbuf(const_cast<char *>("H1|20261216|branch|1234|more|rest"), out), 0);
    EXPECT_STREQ(out, "H1       20261216 branch                 000000001234 more|rest");
    EXPECT_EQ(_FunChgstrbuf(const_cast<char *>(""), out), 0);
    EXPECT_EQ(strlen(out), 53u);
}

}  // namespace
