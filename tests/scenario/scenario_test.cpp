// The one-machine scenario: every device transaction through the front, application and outbound
// nodes to the host, each checked for the answer the device got, its journal row, the cash account's
// bookings and balance, and every transaction's slot freed; the channel-210 requests through the
// security queue; what the host and the card network got; and that no PIN block, track or key reached
// a debug file (level 2) or the database server's log. On SQLite with one application node, and on a
// private PostgreSQL server with two, where both nodes serve and the duplicate is caught across them.
// The run is the run command's (scenario::Report, what scripts/run.sh shows), and what it says is
// checked too: never silent for more than 5 s, from the stack's start on, whatever it waits for.
#include "scenario.h"

#include "stack.h"
#include "stackguard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>

namespace {

using scenario::Answer;
using scenario::Case;
using zevtest::Stack;

// The lines of the core host's (or the card network's) record that it received.
std::vector<std::string> Received(const Stack &stack, const std::string &record, const std::string &trace = "") {
    std::vector<std::string> lines;
    std::istringstream in(zevtest::ReadFile(stack.Home("host") + "/" + record));
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, 5, "recv ") == 0 &&
            (trace.empty() || line.find("<sDevTraceNum>" + trace + "</sDevTraceNum>") != std::string::npos))
            lines.push_back(line);
    return lines;
}

// Every line of a record about a trace number, sent and received.
std::vector<std::string> About(const Stack &stack, const std::string &record, const std::string &trace) {
    std::vector<std::string> lines;
    std::istringstream in(zevtest::ReadFile(stack.Home("host") + "/" + record));
    for (std::string line; std::getline(in, line);)
        if (line.find("<sDevTraceNum>" + trace + "</sDevTraceNum>") != std::string::npos) lines.push_back(line);
    return lines;
}

std::string Joined(const zevtest::StackRows &rows) {
    std::string out;
    for (const auto &row : rows) {
        std::string line;
        for (const auto &v : row) line += (line.empty() ? "" : ":") + v;
        out += (out.empty() ? "" : " ") + line;
    }
    return out.empty() ? "-" : out;
}

void CheckCases(const Stack &stack, const std::vector<Case> &cases, const std::map<std::string, Answer> &answers) {
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const Answer &a = answers.at(c.label);
        const std::string trace = scenario::Trace(c), code = scenario::InnerCode(scenario::DeviceCode(c));
        // The device's answer: its code and its own request's key.
        if (c.code == "-") {
            EXPECT_FALSE(a.answered) << "the device got an answer: " << a.record;
        } else {
            ASSERT_TRUE(a.answered) << "no answer (" << a.why << ")";
            EXPECT_EQ(scenario::AnswerCode(a.record), c.code) << a.record;
            EXPECT_EQ(scenario::AnswerDeviceCode(a.record), scenario::DeviceCode(c)) << a.record;
            EXPECT_EQ(scenario::AnswerTrace(a.record), trace) << a.record;
        }
        // Its journal row and cash booking.
        EXPECT_EQ(Joined(stack.Query("app", "busidb",
                                     "SELECT TRAN_STA FROM TRANREC_A WHERE DEV_ID = ? AND DEV_TRACE = ? AND TRN_CODE = ?",
                                     {scenario::kDevice, trace, code})),
                  c.status);
        EXPECT_EQ(Joined(stack.Query("app", "busidb",
                                     "SELECT KIND, AMOUNT FROM CASH_BOOKING WHERE UNIT_ID = ? AND DEV_TRACE = ? AND TRN_CODE = ?",
                                     {scenario::kDevice, trace, code})),
                  c.booking);
    }
}

void CheckSecuCases(const Stack &stack, const std::map<std::string, scenario::SecuAnswer> &answers) {
    // The answer the security queue or the route queue gave, the business steps that ran (none for a
    // refused MAC: the route queue never began it), no journal row or booking of its device trace.
    for (const scenario::SecuCase &c : scenario::SecuCases()) {
        SCOPED_TRACE(c.label);
        const scenario::SecuAnswer &a = answers.at(c.label);
        EXPECT_EQ(a.line, c.code + " PASSWORD=" + c.password);
        EXPECT_EQ(a.ran, c.steps);
        EXPECT_EQ(a.routed, !c.steps.empty()) << "route queue 810 took a message of it";
        const std::string trace = c.request.substr(c.request.find("sDevTraceNum=") + 13, 6);
        EXPECT_EQ(stack.Value("app", "busidb",
                              "SELECT (SELECT COUNT(*) FROM TRANREC_A WHERE DEV_TRACE = ?) + "
                              "(SELECT COUNT(*) FROM CASH_BOOKING WHERE DEV_TRACE = ?)",
                              {trace, trace}),
                  "0");
    }
}

// What reached the core host and the card network.
void CheckHosts(const Stack &stack, bool commit_case) {
    // The repeated withdrawal and PIN check went to the host once each (the card network's repeat below).
    for (const char *trace : {"000101", "000104"}) EXPECT_EQ(Received(stack, "host406.log", trace).size(), 1u) << trace;
    // Another bank's cards went to the card network once each, as a withdrawal (0200), and never to
    // the core-banking host; nothing of the bank's own cards went to the card network.
    for (const char *trace : {"000110", "000111"}) {
        auto got = Received(stack, "card407.log", trace);
        ASSERT_EQ(got.size(), 1u) << trace;
        EXPECT_NE(got[0].find("<CS_mestypeid>0200<"), std::string::npos) << got[0];
        EXPECT_TRUE(Received(stack, "host406.log", trace).empty()) << trace;
    }
    EXPECT_EQ(Received(stack, "card407.log").size(), 2u);
    // Neither the unconfigured step nor the locked withdrawal reached the host.
    for (const char *trace : {"000107", "000109"}) EXPECT_TRUE(Received(stack, "host406.log", trace).empty()) << trace;
    // The tags in the device's fields reached the host neither as fields nor as text.
    auto tagged = Received(stack, "host406.log", "000108");
    ASSERT_EQ(tagged.size(), 1u);
    EXPECT_EQ(tagged[0].find("6222000000000000002"), std::string::npos) << tagged[0];
    EXPECT_EQ(tagged[0].find("000000900000"), std::string::npos) << tagged[0];
    if (!commit_case) return;
    // The withdrawal whose booking failed at COMMIT: the host approved it once and got nothing else
    // for it (no reversal: the transaction has no reversal mode).
    auto seen = About(stack, "host406.log", "000160");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].compare(0, 5, "recv "), 0) << seen[0];
    EXPECT_EQ(seen[1].compare(0, 5, "send "), 0) << seen[1];
    EXPECT_NE(seen[1].find("<CS_resp_code>00</CS_resp_code>"), std::string::npos) << seen[1];
}

// No PIN block, track or key in any debug file of any node, nor in the database server's log.
void CheckNoSecrets(const Stack &stack) {
    std::vector<std::string> files;
    for (const auto &home : std::filesystem::directory_iterator(stack.root())) {
        std::error_code ec;
        for (const auto &f : std::filesystem::directory_iterator(home.path() / "debug", ec)) files.push_back(f.path());
    }
    if (stack.Pg() != nullptr) files.push_back(stack.Pg()->dir() + "/server.log");
    const std::string track = scenario::kTrack, expiry = track.substr(track.find('=') + 1);
    for (const std::string &secret : {std::string(scenario::kPin), expiry, std::string(scenario::kKey)})
        for (const std::string &f : files)
            EXPECT_EQ(zevtest::ReadFile(f).find(secret), std::string::npos) << "a secret of the scenario is in " << f;
}

// A line the run said and when.
struct Said {
    std::chrono::steady_clock::time_point at;
    std::string line;
};

// A person watching the run is never left without a line for more than 5 s (grown with a time factor
// above the default: the tests' machine is that much slower), from its start to its last line.
void CheckNeverSilent(const std::vector<Said> &said) {
    const double most = 5.0 * std::max(1.0, zevtest::TimeScale() / zevtest::kDefaultTimeScale);
    for (size_t i = 1; i < said.size(); ++i) {
        const double gap = std::chrono::duration<double>(said[i].at - said[i - 1].at).count();
        EXPECT_LE(gap, most) << "silent for " << gap << " s before: " << said[i].line << "\n(after: " << said[i - 1].line << ")";
    }
}

// A run as the run command makes it: the stack started with the run's ticker (scenario::Teller), and
// every line the run says kept with its time, from before the stack's start.
struct Watched {
    std::vector<Said> said{{std::chrono::steady_clock::now(), "(the run begins)"}};
    scenario::Teller t{[this](const std::string &line) {
        said.push_back({std::chrono::steady_clock::now(), line});
        printf("%s\n", line.c_str());
        fflush(stdout);
    }};
    std::unique_ptr<Stack> stack;

    explicit Watched(zevtest::StackOptions o) {
        o.waiting = [this](const std::string &what) { t.Waiting(what); };
        stack = std::make_unique<Stack>(o);
    }
};

void RunScenario(Watched &run) {
    Stack &stack = *run.stack;
    const bool on_server = stack.options().pg;
    const std::vector<Case> cases = scenario::Cases(on_server);
    std::map<std::string, Answer> answers;
    std::map<std::string, scenario::SecuAnswer> secu;
    EXPECT_EQ(scenario::Report(stack, run.t, &answers, &secu), 0) << "results not as the scenario says";
    CheckNeverSilent(run.said);

    CheckCases(stack, cases, answers);
    CheckSecuCases(stack, secu);
    CheckHosts(stack, !on_server);
    // Every transaction has ended and freed its slot (the silent host's after the time-out scan).
    std::vector<zevtest::StackSlot> left;
    zevtest::WaitFor(
        [&] {
            left.clear();
            for (const std::string &app : stack.AppHomes())
                for (const auto &s : stack.UsedSlots(app)) left.push_back(s);
            return left.empty();
        },
        stack.options().trnovtm * 4000, 50);
    for (const auto &s : left) ADD_FAILURE() << "the slot of transaction " << s.trnid << " (" << s.trncode << ") is still used";
    if (!on_server) {
        // The failed commit was rolled back whole: the fault's own row is gone with the booking, and no
        // unit of work holds the business database's write lock after it.
        EXPECT_EQ(stack.Value("app", "busidb", "SELECT COUNT(*) FROM COMMIT_FAULT"), "0");
        EXPECT_NO_THROW(stack.LockWrites("app", "busidb")) << "the business database is still locked";
    }
    // The balance holds exactly the bookings.
    EXPECT_EQ(stack.Value("app", "busidb", "SELECT BALANCE FROM CASH_ACCOUNT WHERE UNIT_ID = ?", {scenario::kDevice}),
              std::to_string(scenario::kBalance));
    const std::string booked = stack.Value(
        "app", "busidb", "SELECT SUM(CASE KIND WHEN '01' THEN AMOUNT ELSE -AMOUNT END) FROM CASH_BOOKING WHERE UNIT_ID = ?",
        {scenario::kDevice});
    EXPECT_EQ(scenario::kOpening + atol(booked.c_str()), scenario::kBalance) << "the bookings make " << booked;
    CheckNoSecrets(stack);
    if (stack.AppHomes().size() < 2) return;
    // Both nodes served (the front node gave each requests), and the duplicate was refused by the
    // other node than the one that booked the withdrawal it repeats: the journal both share found it.
    auto table = stack.ApTable();
    ASSERT_EQ(table.size(), 2u);
    for (const auto &row : table) EXPECT_GT(row.sent, 0) << "application node " << row.ap_no << " served nothing";
    const int first = answers.at(scenario::kRepeated).node, again = answers.at(scenario::kDuplicate).node;
    EXPECT_NE(first, 0);
    EXPECT_NE(again, 0);
    EXPECT_NE(first, again) << "the duplicate and the withdrawal it repeats went to one node";
}

TEST(Scenario, EveryCaseOnSqlite) {
    zevtest::StackOptions o;
    o.level = 2;
    Watched run(o);
    RunScenario(run);
}

TEST(Scenario, EveryCaseOnServerWithTwoNodes) {
    if (zevtest::PgServer::BinDir().empty()) GTEST_SKIP() << "the PostgreSQL server binaries are not installed";
    zevtest::StackOptions o;
    o.level = 2;
    o.pg = true;
    o.app_nodes = 2;
    Watched run(o);
    RunScenario(run);
    Stack &stack = *run.stack;
    const std::string dir = stack.Pg()->dir();
    const pid_t server = stack.Pg()->pid();
    stack.Stop();
    // The run's server ended with the stack, its folder removed.
    EXPECT_FALSE(zevtest::FileExists(dir));
    EXPECT_EQ(zevtest::Alive({server}), 0u);
}

}  // namespace
