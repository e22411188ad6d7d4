// The money check of the devices' withdrawals on the one-machine stack (stack.h), judged request by
// request from what each device got (DevLoad's request log, -L) and from the application nodes'
// databases, never from a log line: the request's journal row(s) and their status, its bookings on the
// device's cash account, the marks that say the device did not get its answer (ANS_FLAG '1' on the
// journal row, the work log's row of state 15) and its reversals (work-log rows of a step reversed).
// The rules a request keeps once the stack has settled:
//   - an approval the device got is booked exactly once, its journal row says approved and booked,
//     and it is never recorded undelivered nor reversed;
//   - a booking whose approval the device did not get is recorded undelivered (and reversed where the
//     channel's reversal mode allows: channel 205's is 0, the booking stays for the reconciliation)
//     or reversed; a device told anything but an approval has nothing booked;
//   - an answer the device got is never recorded undelivered, and an undelivered record is whole:
//     the journal's mark and the work log's row;
//   - nothing is journalled or booked twice, nothing booked without its journal row, nothing
//     journalled or booked for a request no device sent;
//   - a request the device sent once is never answered as a repeat (000P06);
//   - no journal row is left open (status 9) by a request that was answered or booked (one that got
//     nothing and booked nothing keeps it open: its host answer never reached the node, the route sends
//     no reversal, and only the reconciliation with the host can close it; the run counts them).
// And a cash account's balance is its opening balance moved by exactly its bookings.
//
//   std::vector<moneycheck::Request> all = moneycheck::Collect(stack, home + "/requests.log", "ATM");
//   for (const moneycheck::Request &r : all)
//       for (moneycheck::Rule rule : moneycheck::Judge(r)) printf("%s: %s\n", moneycheck::Title(rule), moneycheck::Describe(r).c_str());
//
// Judge and Describe read nothing but the request: a test gives them requests of its own making.
#pragma once

#include <string>
#include <vector>

namespace zevtest {
class Stack;
}

namespace moneycheck {

// A journal row of the request (TRANREC_A, TRANREC_B or TRANREC_HISTROY).
struct Journal {
    std::string table;        // "A", "B", "H"
    std::string status;       // TRAN_STA: '9' open, '0' done, '1' failed
    std::string booked;       // ACC_COMP_FLAG: '0' cash account booked, '1' booking failed, ' ' none
    std::string undelivered;  // ANS_FLAG: '1' the device did not get the answer
    long long trn = 0;        // ZEV_TRACE: the platform's serial of the transaction
};

// A booking of the request on its device's cash account (CASH_BOOKING).
struct Booking {
    std::string kind;  // '00' cash out, '01' cash in
    long amount = 0;   // in the currency's minor unit
    long long trn = 0; // the transaction that made it (ZEV_TRACE)
};

// A work-log row (M07_Trn_Proc_Log) of a transaction of the request.
struct Step {
    int step = 0;           // PROC_STEP: -1 the undelivered record, 0/1 the channel's answer, 1.. the steps
    int state = 0;          // ISTORESTATE
    std::string revflag;    // CREVFLAG: '1' the row of the channel's answer
};

// What the device got.
enum class Got { kApproval, kRefusal, kRepeat, kNothing };

struct Request {
    std::string dev, trace;  // the device and its trace number (6 digits)
    std::string outcome;     // DevLoad's: answered, error, timeout, wrong; "" no device sent it
    std::string code;        // the answer code when answered
    long long sent_ms = 0;   // when its first byte went (ms since the epoch; 0 unknown)
    long long took_ms = 0;   // until its outcome
    std::vector<Journal> journal;
    std::vector<Booking> bookings;
    std::vector<Step> work;  // of the transactions of its journal rows

    Got got() const;
    bool Sent() const { return !outcome.empty(); }
    bool MarkedUndelivered() const;    // a journal row marked '1'
    bool LoggedUndelivered() const;    // a work-log row of state 15
    bool Reversed() const;             // a work-log row of a step under reversal or reversed
    bool Open() const;                 // a journal row open (status 9)
};

// The rules, in the order the report shows them.
enum Rule : int {
    kApprovalUnbooked,    // approval delivered, not booked
    kApprovalJournal,     // approval delivered, its journal row not approved and booked
    kApprovalReversed,    // approval delivered, reversed
    kDeliveredMarked,     // an answer the device got recorded undelivered
    kSilentBooking,       // booked, nothing delivered, neither recorded undelivered nor reversed
    kBookedRefused,       // booked, the device told otherwise (a refusal, 000P06)
    kTwice,               // journalled or booked more than once
    kBookedUnjournalled,  // booked without a journal row
    kRepeatToFirst,       // 000P06 to a request sent once
    kLeftOpen,            // journal row left open (status 9) by a request answered or booked
    kHalfRecord,          // undelivered record half made
    kNeverSent,           // journalled or booked, no device sent it
    kRuleCount
};

// The rule's title, one line.
const char *Title(Rule rule);
// The rules the request breaks (none: it kept every one).
std::vector<Rule> Judge(const Request &r);
// The request on one line: device and trace, what the device got, its journal row(s), bookings,
// undelivered marks and work-log rows.
std::string Describe(const Request &r);
// An amount in minor units as the report shows it: "-500.00".
std::string Money(long minor);

// Every request of the request log at log, and every journal row and booking of a device whose id
// begins with prefix (those no device sent among them), with the work-log rows of their transactions:
// in the order of the log, the unsent ones last.
std::vector<Request> Collect(const zevtest::Stack &stack, const std::string &log, const std::string &prefix);

// A cash account of the run: its balance, and the movement its bookings make.
struct Account {
    std::string unit;
    long balance = 0, moved = 0;
};
// The CNY cash accounts of the devices whose id begins with prefix.
std::vector<Account> Accounts(const zevtest::Stack &stack, const std::string &prefix);

}  // namespace moneycheck
