/*
 * Gathers what the devices' request log and the databases say about each request, then tests every
 * request against a fixed list of rules. Collect builds the requests in stages that depend on each
 * other: the log first, then journal rows and bookings matched by device and trace, then work-log
 * rows matched through the serials of those journal rows. Judge and Describe take a finished
 * request and touch no database, and Judge draws on the small predicates of Request. Accounts
 * stands apart and returns figures for the caller to compare.
 */
#include "moneycheck.h"

#include "stack.h"
#include "zevtest.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

namespace moneycheck {

namespace {

// The work-log states (processes/RecoveryWorker/worklog.h) the check reads.
constexpr int kUnderReversal = 4, kAnswered = 5, kReversalGivenUp = 12, kUndelivered = 15;
constexpr int kUndeliveredStep = -1;

// Indexed by Rule, so the order here must follow the enum. A rule added there without a title here
// still compiles and leaves a null pointer at the end.
const char *const kTitles[kRuleCount] = {
    "approval delivered, not booked",
    "approval delivered, journal row not approved and booked",
    "approval delivered, reversed",
    "answer delivered, recorded undelivered",
    "booked, nothing delivered, neither recorded undelivered nor reversed",
    "booked, the device told otherwise (refusal, 000P06)",
    "journalled or booked more than once",
    "booked without a journal row",
    "000P06 answered to a request sent once",
    "journal row left open (status 9), the device answered or booked",
    "undelivered record half made (journal mark or work-log row alone)",
    "journalled or booked, no device sent it",
};

std::string Key(const std::string &dev, const std::string &trace) { return dev + " " + trace; }

}  // namespace

// The outcome decides before the code: a code counts only when the outcome is "answered". An
// answered request with an empty or unknown code is taken as a refusal.
Got Request::got() const {
    if (outcome != "answered") return Got::kNothing;
    if (code == "000000") return Got::kApproval;
    if (code == "000P06") return Got::kRepeat;
    return Got::kRefusal;
}

bool Request::MarkedUndelivered() const {
    for (const Journal &j : journal)
        if (j.undelivered == "1") return true;
    return false;
}

// Step and state must match on the same row; state 15 on an ordinary step does not count.
bool Request::LoggedUndelivered() const {
    for (const Step &s : work)
        if (s.step == kUndeliveredStep && s.state == kUndelivered) return true;
    return false;
}

// The flag test is needed because the channel's answer may also be logged as step 1: its row in
// state 5 would otherwise read as a reversal. A reversal under way or given up counts as well as a
// completed one.
bool Request::Reversed() const {
    for (const Step &s : work)
        if (s.step >= 1 && s.revflag != "1" && (s.state == kUnderReversal || s.state == kAnswered || s.state == kReversalGivenUp))
            return true;
    return false;
}

bool Request::Open() const {
    for (const Journal &j : journal)
        if (j.status == "9") return true;
    return false;
}

const char *Title(Rule rule) { return rule >= 0 && rule < kRuleCount ? kTitles[rule] : "?"; }

// The rules are tested independently, so one fault can break several: an approval with neither
// booking nor journal row yields kApprovalUnbooked and kApprovalJournal. They are pushed in enum
// order.
std::vector<Rule> Judge(const Request &r) {
    std::vector<Rule> broken;
    const Got got = r.got();
    const bool booked = !r.bookings.empty();
    const bool marked = r.MarkedUndelivered(), logged = r.LoggedUndelivered(), reversed = r.Reversed();
    const bool open = r.Open();
    bool approved_row = false;
    // One row must carry both marks; two rows with half each do not make an approved row.
    for (const Journal &j : r.journal) approved_row = approved_row || (j.status == "0" && j.booked == "0");
    if (got == Got::kApproval) {
        if (!booked) broken.push_back(kApprovalUnbooked);
        if (!approved_row) broken.push_back(kApprovalJournal);
        if (reversed) broken.push_back(kApprovalReversed);
    }
    if (got != Got::kNothing && (marked || logged)) broken.push_back(kDeliveredMarked);
    // An unsent request also counts as having got nothing; the Sent test leaves it to kNeverSent.
    if (booked && r.Sent() && got == Got::kNothing && !marked && !logged && !reversed) broken.push_back(kSilentBooking);
    if (booked && (got == Got::kRefusal || got == Got::kRepeat)) broken.push_back(kBookedRefused);
    // Journal rows are counted across all three tables, so the same request in two of them is a
    // breach.
    if (r.journal.size() > 1 || r.bookings.size() > 1) broken.push_back(kTwice);
    if (booked && r.journal.empty()) broken.push_back(kBookedUnjournalled);
    if (got == Got::kRepeat) broken.push_back(kRepeatToFirst);
    // A row left open by a request that got nothing and booked nothing is the host's answer that never
    // reached the node: the route sends no reversal, the reconciliation with the host settles it.
    if (open && (got != Got::kNothing || booked)) broken.push_back(kLeftOpen);
    if (marked != logged) broken.push_back(kHalfRecord);
    if (!r.Sent()) broken.push_back(kNeverSent);
    return broken;
}

// The sign is written apart because integer division would lose it: -50 gives 0 whole units and
// must print as "-0.50".
std::string Money(long minor) {
    char buf[32];
    snprintf(buf, sizeof buf, "%s%ld.%02ld", minor < 0 ? "-" : "", labs(minor) / 100, labs(minor) % 100);
    return buf;
}

std::string Describe(const Request &r) {
    std::ostringstream o;
    o << r.dev << " " << r.trace << ": ";
    if (!r.Sent())
        o << "never sent";
    else if (r.outcome == "answered")
        o << "got " << r.code << " in " << r.took_ms << " ms";
    else
        o << "got nothing (" << r.outcome << " after " << r.took_ms << " ms)";
    if (r.journal.empty()) o << "; no journal row";
    for (const Journal &j : r.journal)
        o << "; journal " << j.table << " sta=" << j.status << " acc=" << (j.booked == " " ? "_" : j.booked)
          << " ans=" << (j.undelivered == " " ? "_" : j.undelivered) << " trn=" << j.trn;
    o << "; booked";
    if (r.bookings.empty()) o << " nothing";
    for (const Booking &b : r.bookings) o << " " << Money(b.kind == "01" ? b.amount : -b.amount);
    if (!r.work.empty()) {
        o << "; work log (step:state)";
        // The "a" marks a row of the channel's answer, so "1:5a" is not a reversed step while
        // "1:5" is.
        for (const Step &s : r.work) o << " " << s.step << ":" << s.state << (s.revflag == "1" ? "a" : "");
    }
    return o.str();
}

std::vector<Request> Collect(const zevtest::Stack &stack, const std::string &log, const std::string &prefix) {
    std::vector<Request> all;
    std::map<std::string, size_t> at;  // device and trace -> index in all
    {
        std::istringstream in(zevtest::ReadFile(log));
        for (std::string line; std::getline(in, line);) {
            std::istringstream f(line);
            Request r;
            // A line with fewer than four fields is skipped; the two times may be missing and then
            // stay 0.
            if (!(f >> r.dev >> r.trace >> r.outcome >> r.code)) continue;
            f >> r.sent_ms >> r.took_ms;
            if (r.code == "-") r.code.clear();
            at[Key(r.dev, r.trace)] = all.size();
            all.push_back(std::move(r));
        }
    }
    // A row of a request no device sent gets a request of its own.
    auto of = [&](const std::string &dev, const std::string &trace) -> Request & {
        auto it = at.find(Key(dev, trace));
        if (it != at.end()) return all[it->second];
        // The index is taken before the push_back below, so it names the new element.
        at[Key(dev, trace)] = all.size();
        Request r;
        r.dev = dev;
        r.trace = trace;
        all.push_back(std::move(r));
        // This reference holds only until all grows again, so callers use it within the same
        // statement.
        return all.back();
    };
    const std::string like = prefix + "%";
    std::string journal;
    // UNION ALL keeps identical rows, which kTwice relies on. Each table adds one placeholder,
    // hence the three arguments of the query.
    for (const auto &[tag, table] : std::vector<std::pair<std::string, std::string>>{{"A", "TRANREC_A"}, {"B", "TRANREC_B"}, {"H", "TRANREC_HISTROY"}})
        journal += std::string(journal.empty() ? "" : " UNION ALL ") + "SELECT '" + tag +
                   "', DEV_ID, DEV_TRACE, TRAN_STA, ACC_COMP_FLAG, ANS_FLAG, ZEV_TRACE FROM " + table + " WHERE DEV_ID LIKE ?";
    // Holds pointers into all, so it is filled only after the bookings are read: a later push_back
    // could move the requests.
    std::map<long long, std::vector<Request *>> by_trn;
    for (const auto &row : stack.Query("app", "busidb", journal, {like, like, like})) {
        Journal j{row[0], row[3], row[4], row[5], atoll(row[6].c_str())};
        of(row[1], row[2]).journal.push_back(j);
    }
    for (const auto &row : stack.Query("app", "busidb", "SELECT UNIT_ID, DEV_TRACE, KIND, AMOUNT, ZEV_TRACE FROM CASH_BOOKING WHERE UNIT_ID LIKE ?",
                                       {like}))
        of(row[0], row[1]).bookings.push_back({row[2], atol(row[3].c_str()), atoll(row[4].c_str())});
    // The work log: the application nodes on the server share one; on SQLite each node has its own.
    for (Request &r : all)
        for (const Journal &j : r.journal) by_trn[j.trn].push_back(&r);
    std::vector<std::string> nodes = stack.AppHomes();
    // Reading the shared log once per node would append every row again for each further node.
    if (stack.Pg() != nullptr) nodes.resize(1);
    for (const std::string &node : nodes)
        for (const auto &row : stack.Query(node, "zevdb", "SELECT LTRNID, PROC_STEP, ISTORESTATE, CREVFLAG FROM M07_Trn_Proc_Log ORDER BY LTRNID, PROC_STEP")) {
            auto it = by_trn.find(atoll(row[0].c_str()));
            // Work-log rows whose serial belongs to no collected journal row are passed over, such
            // as those of devices outside the prefix.
            if (it == by_trn.end()) continue;
            for (Request *r : it->second) r->work.push_back({atoi(row[1].c_str()), atoi(row[2].c_str()), row[3]});
        }
    return all;
}

// An account without bookings gets a movement of 0 through COALESCE. A single cash out of 10000
// gives -10000, so the balance should be the opening balance less 10000.
std::vector<Account> Accounts(const zevtest::Stack &stack, const std::string &prefix) {
    std::vector<Account> out;
    for (const auto &row : stack.Query("app", "busidb",
                                       "SELECT a.UNIT_ID, a.BALANCE, (SELECT COALESCE(SUM(CASE b.KIND WHEN '01' THEN b.AMOUNT ELSE -b.AMOUNT END), 0) "
                                       "FROM CASH_BOOKING b WHERE b.UNIT_ID = a.UNIT_ID AND b.CCY = a.CCY) FROM CASH_ACCOUNT a "
                                       "WHERE a.UNIT_ID LIKE ? AND a.CCY = 'CNY' ORDER BY a.UNIT_ID",
                                       {prefix + "%"}))
        out.push_back({row[0], atol(row[1].c_str()), atol(row[2].c_str())});
    return out;
}

}  // namespace moneycheck
