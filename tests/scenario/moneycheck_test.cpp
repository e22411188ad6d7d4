// The kill run's money check (moneycheck.h) on requests of the test's own making: what the device
// got, the journal rows, bookings and work-log rows of each, and the rules it breaks.
#include "moneycheck.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using moneycheck::Booking;
using moneycheck::Journal;
using moneycheck::Request;
using moneycheck::Rule;
using moneycheck::Step;

// The fields follow the order in which Describe prints them: table letter, sta, acc, ans and
// transaction number. A blank is one space, not an empty string.
const Journal kApproved{"A", "0", "0", " ", 100000007};
// Differs from kApproved only in ans, the journal's half of the undelivered record; kRecord is the
// work log's half.
const Journal kMarked{"A", "0", "0", "1", 100000007};
const Journal kDeclined{"A", "1", " ", " ", 100000007};
// An open row is accepted while the device got nothing and nothing is booked; an answer or a
// booking beside it breaks kLeftOpen.
const Journal kOpen{"A", "9", " ", " ", 100000007};
// The amount is positive and in minor units: 50000 of kind 00 is described as booked -500.00. Its
// transaction number matches the journal rows above.
const Booking kOut{"00", 50000, 100000007};
const Step kRecord{-1, 15, "0"};

// Device, trace number and time are fixed, so cases differ only in the arguments. The expected
// texts of the Describe test contain these fixed values, so changing one here means changing them
// there.
Request Make(const std::string &outcome, const std::string &code, std::vector<Journal> journal, std::vector<Booking> bookings,
             std::vector<Step> work = {}) {
    Request r;
    r.dev = "ATM00001";
    r.trace = "000123";
    r.outcome = outcome;
    r.code = code;
    r.took_ms = 40;
    r.journal = std::move(journal);
    r.bookings = std::move(bookings);
    r.work = std::move(work);
    return r;
}

struct Case {
    const char *what;
    Request request;
    // Judge's order of rules does not matter to a case; an empty set means that no rule is broken.
    std::set<Rule> broken;
};

TEST(MoneyCheck, EachRequestIsJudgedByWhatTheDeviceGotAndWhatTheDatabasesSay) {
    using namespace moneycheck;
    // With no answer, a booking needs a full undelivered record (kMarked with kRecord) or a
    // reversal such as {2, 12, "0"}. With neither it breaks kSilentBooking, while the journal's
    // mark alone breaks only kHalfRecord. The same reversal beside an approval is itself the
    // breach. The third field of a step matters: {1, 5, "1"} is an answer row and reverses
    // nothing.
    const Case cases[] = {
        {"approval, booked once", Make("answered", "000000", {kApproved}, {kOut}), {}},
        {"approval, the channel's answer row is no reversal", Make("answered", "000000", {kApproved}, {kOut}, {{1, 5, "1"}}), {}},
        {"approval, booking failed", Make("answered", "000000", {{"A", "1", "1", " ", 100000007}}, {}),
         {kApprovalUnbooked, kApprovalJournal}},
        {"approval, no journal row", Make("answered", "000000", {}, {kOut}), {kApprovalJournal, kBookedUnjournalled}},
        {"approval recorded undelivered", Make("answered", "000000", {kMarked}, {kOut}, {kRecord}), {kDeliveredMarked}},
        {"approval, work-log record alone", Make("answered", "000000", {kApproved}, {kOut}, {kRecord}),
         {kDeliveredMarked, kHalfRecord}},
        {"approval reversed", Make("answered", "000000", {kApproved}, {kOut}, {{2, 5, "0"}}), {kApprovalReversed}},
        {"approval booked twice", Make("answered", "000000", {kApproved}, {kOut, kOut}), {kTwice}},
        {"approval journalled twice", Make("answered", "000000", {kApproved, {"B", "0", "0", " ", 100000008}}, {kOut}), {kTwice}},
        {"nothing, booked and recorded undelivered", Make("timeout", "", {kMarked}, {kOut}, {kRecord}), {}},
        {"nothing, booked and reversed", Make("error", "", {kApproved}, {kOut}, {{2, 12, "0"}}), {}},
        {"nothing, booked, no record", Make("error", "", {kApproved}, {kOut}), {kSilentBooking}},
        {"nothing, booked, the journal's mark alone", Make("timeout", "", {kMarked}, {kOut}), {kHalfRecord}},
        {"nothing, booked, no journal row", Make("wrong", "", {}, {kOut}), {kSilentBooking, kBookedUnjournalled}},
        {"nothing, never journalled", Make("error", "", {}, {}), {}},
        {"nothing, rolled back", Make("timeout", "", {kDeclined}, {}, {{2, 13, "0"}}), {}},
        {"nothing, journal row open (the host's answer lost)", Make("timeout", "", {kOpen}, {}), {}},
        {"nothing, journal row open, booked", Make("timeout", "", {kOpen}, {kOut}), {kLeftOpen, kSilentBooking}},
        {"refusal, journal row open", Make("answered", "000051", {kOpen}, {}), {kLeftOpen}},
        {"refusal", Make("answered", "000051", {kDeclined}, {}), {}},
        {"refusal, booked", Make("answered", "000051", {kDeclined}, {kOut}), {kBookedRefused}},
        {"refusal recorded undelivered", Make("answered", "000051", {{"A", "1", " ", "1", 100000007}}, {}, {kRecord}),
         {kDeliveredMarked}},
        {"000P06 to the first request", Make("answered", "000P06", {kOpen}, {}), {kRepeatToFirst, kLeftOpen}},
        {"000P06, booked", Make("answered", "000P06", {kApproved}, {kOut}), {kRepeatToFirst, kBookedRefused}},
        {"never sent", Make("", "", {kApproved}, {kOut}), {kNeverSent}},
    };
    for (const Case &c : cases) {
        const std::vector<Rule> got = Judge(c.request);
        EXPECT_EQ(std::set<Rule>(got.begin(), got.end()), c.broken) << c.what << ": " << Describe(c.request);
        // The set above swallows repeats: kTwice returned two times would equal {kTwice} there,
        // but here 2 differs from 1.
        EXPECT_EQ(got.size(), c.broken.size()) << c.what << ": a rule named twice";
    }
}

TEST(MoneyCheck, TheLineOfARequestTellsWhatTheDeviceGotAndWhatStands) {
    // The two steps show both forms: {-1, 15, "0"} prints as -1:15, and {1, 5, "1"} gets the
    // suffix a.
    EXPECT_EQ(moneycheck::Describe(Make("answered", "000000", {kMarked}, {kOut}, {kRecord, {1, 5, "1"}})),
              "ATM00001 000123: got 000000 in 40 ms; journal A sta=0 acc=0 ans=1 trn=100000007; booked -500.00; "
              "work log (step:state) -1:15 1:5a");
    // Empty journal and bookings are spelled out, whereas an empty work log adds nothing to the
    // line.
    EXPECT_EQ(moneycheck::Describe(Make("timeout", "", {}, {})),
              "ATM00001 000123: got nothing (timeout after 40 ms); no journal row; booked nothing");
    EXPECT_EQ(moneycheck::Money(-50000), "-500.00");
    // Less than one whole unit still prints a leading zero and two decimals.
    EXPECT_EQ(moneycheck::Money(7), "0.07");
}

}  // namespace
