// The device transactions of the one-machine scenario on a stack (zevtest::Stack): the cases, how the
// device sends them, and what each answer means. The scenario tests check them; stacktool's report
// (scripts/run.sh) shows them.
//
// A case: label, the device's request (devicepeer: "<device code>:<field>=<value>..."), the answer
// code the device gets (sZevRespCode, six positions; "-" no answer), the journal status of its row
// (TRAN_STA; "-" no row) and the cash booking (kind:amount; "-" none). The cash account of device
// TCR00001 starts at 1000000 (10000.00). A repeat (the duplicate, and each case whose label ends in
// "-again") sends a request the journal holds already under a new transaction: it has no row of its
// own, and the row and booking its columns name are the original's, which it must leave as they were.
#pragma once

#include "stack.h"

#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace scenario {

// What a run says to the person watching it, line by line (stacktool prints each line, the scenario
// tests keep them with their times). While a case waits it says what for, at least every kWaitLine:
// no run is silent for longer, so a run that waits is told from one that hangs.
class Teller {
public:
    static constexpr std::chrono::seconds kWaitLine{3};
    // out: where each line goes. interrupted, when given, is a flag a signal handler sets: the next
    // wait then throws Interrupted.
    explicit Teller(std::function<void(const std::string &line)> out, const volatile sig_atomic_t *interrupted = nullptr)
        : out_(std::move(out)), interrupted_(interrupted) {}
    void Say(const std::string &line);
    // Called from a wait's loop: says "(waiting for <what>; <n> s so far)" when kWaitLine has passed
    // since the last line; throws Interrupted once the flag is set.
    void Waiting(const std::string &what);
    bool Interrupted() const { return interrupted_ != nullptr && *interrupted_ != 0; }

private:
    using Clock = std::chrono::steady_clock;
    std::function<void(const std::string &)> out_;
    const volatile sig_atomic_t *interrupted_;
    Clock::time_point last_ = Clock::now(), since_ = last_;
    std::string what_;
};

// Thrown out of a wait of a run that was interrupted (Teller).
struct Interrupted : std::runtime_error {
    Interrupted() : std::runtime_error("interrupted") {}
};

inline constexpr const char *kPin = "9F8E7D6C5B4A3928";                      // the device's PIN block
inline constexpr const char *kTrack = "6222000000000000001=4912101000001234";  // track 2 of the bank's card
inline constexpr const char *kKey = "11223344FEDCBA98";                      // part of the host's keys
inline constexpr const char *kDevice = "TCR00001";
inline constexpr long kOpening = 1000000;
// 1000000 + 200000 - 10000 - 500000 - 10000 - 10000 (card network)
inline constexpr long kBalance = 670000;

struct Case {
    std::string label, request, code, status, booking;
    std::string what;  // the request in words, for the report
};

// The cases in the order they are sent. On the server the failed commit's case is left out: its
// fault (commitfault.sql) is made in the embedded database's file.
std::vector<Case> Cases(bool on_server);

// The withdrawal sent while another writer holds the business database's lock: its first step cannot
// begin its unit of work (-911), so the step fails and the transaction is rolled back unanswered.
inline constexpr const char *kLocked = "business-db-locked";
// The withdrawal whose booking step cannot commit (commitfault.sql, loaded right before it is sent):
// the host approves it, the step fails at COMMIT and the transaction is rolled back unanswered.
inline constexpr const char *kCommitFails = "commit-fails";
// The withdrawal the host never answers (the front node gives up after its time-out, the time-out
// scan rolls it back), and with two nodes the first case sent while it is pending.
inline constexpr const char *kSilent = "host-silent";
// The withdrawal, and its duplicate (the same trace number) that with two application nodes is sent
// while the node that took the withdrawal is held, so that the other node refuses it.
inline constexpr const char *kRepeated = "withdrawal";
inline constexpr const char *kDuplicate = "duplicate";
inline constexpr const char *kSplit = "pin-verification";

// The request's device code, its trace number, the inner transaction code the device code becomes.
std::string DeviceCode(const Case &c);
std::string Trace(const Case &c);
std::string InnerCode(const std::string &device_code);
// In an answer record: the answer code (positions 68 to 73), the transaction id (56 to 67, blanks
// when a step failed before the journal), the device code and the trace number of the request.
std::string AnswerCode(const std::string &record);
std::string AnswerTrnid(const std::string &record);
std::string AnswerDeviceCode(const std::string &record);
std::string AnswerTrace(const std::string &record);
// What an answer code means.
std::string Meaning(const std::string &code);

struct Answer {
    bool answered = false;
    std::string record;  // as the device got it
    std::string why;     // no answer: "refused", "closed", "timeout"
    int node = 0;        // the application node the front node gave it to (1, 2; 0 not known)
};

// Sends every case's request as the device, one after the other; a case whose answer is not due (its
// code "-") is sent in the background, and its device's wait runs beside the next cases. The case
// kLocked runs while another writer holds the business database's write lock, given back once the
// transaction it began has ended (its slot freed); kCommitFails right after its fault is loaded. With
// two application nodes see scenario.cpp (the front node gives a request to the node with the fewest
// pending; kDuplicate goes to the other node than kRepeated). Answer::node is known for the cases
// answered while nothing else was sent. answered, when given, is called for each case whose device got
// its answer (or gave up) while the cases were sent; the ones waited for beside the others are only in
// the map.
// Every wait says what it waits for through t.
std::map<std::string, Answer> SendCases(zevtest::Stack &stack, const std::vector<Case> &cases, Teller &t,
                                        const std::function<void(const Case &, const Answer &)> &answered = nullptr);

// Requests of device channel 210, through security queue 841 to route queue 810 (secupeer plays the
// device and the channel; business steps 111 and 114 write no rows): label, request (inner
// code:transaction id:mac or bad:fields), the answer's sZevRespCode, PASSWORD in the answer (the PIN
// block translated for the host: present or absent), the business mailboxes that take a step of it.
struct SecuCase {
    std::string label, request, code, password;
    std::set<int> steps;
    std::string what;
};
const std::vector<SecuCase> &SecuCases();

struct SecuAnswer {
    std::string line;      // "<code> PASSWORD=<present|absent>", or "no-answer"
    std::set<int> ran;     // the business mailboxes (111, 114) that took a message meanwhile
    bool routed = false;   // route queue 810 took a message meanwhile
};
// Sends one of them as the device; its wait says what it waits for through t.
SecuAnswer SendSecuCase(zevtest::Stack &stack, const SecuCase &c, Teller &t);

// The report of a run on a stack that is up, as scripts/run.sh shows it (stacktool scenario), through
// t: the device's cases, a row each as soon as it has ended (what the device asked, the answer code and
// its meaning, what was booked), the wait for the unanswered ones to end, the channel-210 requests, the
// cash account before and after. Answers how many results are not as the scenario says; the answers
// go to *answers and *secu when given.
int Report(zevtest::Stack &stack, Teller &t, std::map<std::string, Answer> *answers = nullptr,
           std::map<std::string, SecuAnswer> *secu = nullptr);

// The devices' requests: "<label>:<request>" for devicepeer.
std::vector<std::string> DeviceArgs(const zevtest::Stack &stack, const std::string &label, const std::string &request,
                                    bool why = false);
Answer ParseAnswer(const std::string &line);

}  // namespace scenario
