// The scenario's cases and how the device sends them (scenario.h).
//
// With two application nodes the front node gives each request to the signed-in node with the fewest
// pending requests (the earlier one on a tie), so cases sent one after the other would all go to node
// 1. The silent host's withdrawal therefore goes first of the second half, in the background: it stays
// pending at the node that took it (node 1) until the front node's time-out, and the cases sent
// meanwhile go to node 2. The duplicate is not left to that: the node that booked the withdrawal it
// repeats is held (Stack::HoldNode) while it is sent, so the other node takes it and finds the
// withdrawal in the journal both share. Each case waits until the front node has counted its answer back (its table of nodes),
// so that no request sees a node loaded by an answered one; the answers that are not due (the silent
// host's, the unconfigured step's) are waited for beside the other cases.
#include "scenario.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace scenario {

namespace {

using zevtest::Stack;

const std::string kOwn = std::string("sAccNo=6222000000000000001:sTrack2=") + kTrack + ":sPinBlock=" + kPin;
const std::string kExpiry = std::string(kTrack).substr(std::string(kTrack).find('=') + 1);
// Cards of another bank (no BIN of the bank's): authorised by the card network; the second it refuses.
const std::string kOther = "sAccNo=6228480000000000018:sTrack2=6228480000000000018=" + kExpiry + ":sPinBlock=" + kPin;
const std::string kOtherRefused = "sAccNo=6228480000000000026:sTrack2=6228480000000000026=" + kExpiry + ":sPinBlock=" + kPin;
// Device fields that hold another field's tag: the declined account and a larger amount.
const std::string kTagAcc = "<sAccNo>6222000000000000002</sAccNo>";
const std::string kTagAmt = "<sTranAmt>000000900000</sTranAmt>";
const std::string kWithdraw = ":sTranAmt=000000010000:sCurrency=CNY";

struct Pending {
    std::string label, out;
    pid_t pid = -1;
};

int Seconds(const Stack &s) { return s.options().trnovtm + 5; }

// Waits until the program started as pid has ended (at most timeout_ms, scaled; then it is killed),
// telling what for. Its exit code (-1 when it was killed).
int Await(Teller &t, pid_t pid, const std::string &what, int timeout_ms) {
    zevtest::WaitFor(
        [&] {
            t.Waiting(what);
            return zevtest::ChildEnded(pid);
        },
        timeout_ms, 10);
    return zevtest::WaitChild(pid, 1000);
}

// The application node's mailboxes (Stack::Mailboxes), read by a program of its own that the wait tells
// of: on a busy machine it takes its time.
std::map<int, zevtest::StackMailbox> Mailboxes(const Stack &stack, Teller &t, const std::string &what) {
    const std::string out = stack.Home("app") + "/mailboxes.out";
    unlink(out.c_str());
    const int rc = Await(t, stack.Launch("app", "wynadmin", {"-s"}, out), what, 60000);
    if (rc != 0) throw std::runtime_error("wynadmin -s (app) failed: " + zevtest::ReadFile(out));
    return zevtest::ParseMailboxes(zevtest::ReadFile(out));
}

// The request in the background: its answer in a file of its own.
Pending SendBehind(const Stack &stack, const std::string &label, const std::string &request) {
    Pending p{label, stack.Home("host") + "/answer." + label};
    p.pid = stack.Launch("host", "devicepeer", DeviceArgs(stack, label, request), p.out);
    return p;
}

Answer Finish(const Stack &stack, Teller &t, const Pending &p, const std::string &what) {
    Await(t, p.pid, what, (Seconds(stack) + 30) * 1000);
    return ParseAnswer(zevtest::ReadFile(p.out));
}

Answer SendNow(const Stack &stack, Teller &t, const std::string &label, const std::string &request) {
    return Finish(stack, t, SendBehind(stack, label, request), "the answer to " + label);
}

// The transactions in use on every application node (of one inner code, or all).
std::set<int> InUse(const Stack &stack, const std::string &code = "") {
    std::set<int> ids;
    for (const std::string &app : stack.AppHomes())
        for (const zevtest::StackSlot &s : stack.UsedSlots(app))
            if (code.empty() || s.trncode == code) ids.insert(s.trnid);
    return ids;
}

// The case sent while another writer holds the business database's lock, which is given back once the
// transaction the request began (a slot of its code that was not in use before) has ended.
Pending SendLocked(const Stack &stack, Teller &t, const Case &c) {
    auto lock = stack.LockWrites("app", "busidb");
    const std::string code = InnerCode(DeviceCode(c));
    const std::set<int> before = InUse(stack, code);
    Pending p = SendBehind(stack, c.label, c.request);
    int id = 0;
    zevtest::WaitFor(
        [&] {
            t.Waiting(c.label + " to begin");
            for (int used : InUse(stack, code))
                if (before.count(used) == 0) id = used;
            return id != 0;
        },
        30000, 20);
    if (id != 0)
        zevtest::WaitFor(
            [&] {
                t.Waiting(c.label + " to end: its step waits out the business database's lock, then the "
                                    "transaction is rolled back");
                return InUse(stack).count(id) == 0;
            },
            Seconds(stack) * 4000, 20);
    lock->Release();
    return p;
}

// Whether a node that was given a request since before has counted one back since.
bool CountedBack(const std::vector<zevtest::StackApRow> &before, const std::vector<zevtest::StackApRow> &now) {
    for (const auto &r : now)
        for (const auto &b : before)
            if (b.ap_no == r.ap_no && r.sent > b.sent && r.back > b.back) return true;
    return false;
}

// The node whose count of requests grew from before to after: 0 when none or several did.
int NodeOf(const std::vector<zevtest::StackApRow> &before, const std::vector<zevtest::StackApRow> &after) {
    int node = 0, grown = 0;
    for (const auto &a : after) {
        int was = 0;
        for (const auto &b : before)
            if (b.ap_no == a.ap_no) was = b.sent;
        if (a.sent > was) {
            node = a.ap_no;
            ++grown;
        }
    }
    return grown == 1 ? node : 0;
}

// Whether the core host's record holds a request of this trace number.
bool HostGot(const Stack &stack, const std::string &trace) {
    std::string record = zevtest::ReadFile(stack.Home("host") + "/host406.log");
    const std::string tag = "<sDevTraceNum>" + trace + "</sDevTraceNum>";
    for (size_t at = 0; at < record.size();) {
        size_t end = record.find('\n', at);
        if (end == std::string::npos) end = record.size();
        if (record.compare(at, 5, "recv ") == 0 && record.substr(at, end - at).find(tag) != std::string::npos) return true;
        at = end + 1;
    }
    return false;
}

// ---- the report ----

std::string Money(long minor) {
    char buf[32];
    snprintf(buf, sizeof buf, "%s%ld.%02ld", minor < 0 ? "-" : "", labs(minor) / 100, labs(minor) % 100);
    return buf;
}

std::string Shorten(const std::string &text, size_t width) {
    return text.size() <= width ? text : text.substr(0, width - 3) + "...";
}

// The cash account of the scenario's device, in CNY.
long Balance(const Stack &stack) {
    return atol(stack.Value("app", "busidb", "SELECT BALANCE FROM CASH_ACCOUNT WHERE UNIT_ID = ?", {kDevice}).c_str());
}

// What a case's request booked: a repeat books nothing of its own (the journal found the original).
std::string Booked(const Stack &stack, const Case &c, const Answer &a) {
    if (a.answered && AnswerCode(a.record) == "000P06") return "nothing new";
    auto rows = stack.Query("app", "busidb", "SELECT KIND, AMOUNT FROM CASH_BOOKING WHERE UNIT_ID = ? AND DEV_TRACE = ? AND TRN_CODE = ?",
                            {kDevice, Trace(c), InnerCode(DeviceCode(c))});
    if (rows.empty()) return "nothing";
    long amount = atol(rows[0][1].c_str());
    std::string booked = rows[0][0] == "01" ? "+" : "-";
    booked += Money(amount);
    return booked;
}

// Why a case got no answer.
std::string Silence(const Case &c) {
    if (c.label == kSilent) return "none: the host never answered";
    if (c.label == kLocked) return "none: business database locked (-911)";
    if (c.label == kCommitFails) return "none: the booking's commit failed";
    if (c.label == "unconfigured-step") return "none: no flow serves the step";
    return "none";
}

// One row of the report.
void Row(Teller &t, const std::string &label, const std::string &what, const std::string &code, const std::string &meaning,
         const std::string &booked, const std::string &note) {
    char line[512];
    snprintf(line, sizeof line, "%-23s %-46s %-7s %-40s %s%s", label.c_str(), Shorten(what, 46).c_str(), code.c_str(),
             Shorten(meaning, 40).c_str(), booked.c_str(), note.c_str());
    t.Say(line);
}

// The row of a device case; answers whether it ended as the scenario says.
bool CaseRow(Teller &t, const Stack &stack, const Case &c, const Answer &a) {
    std::string code = a.answered ? AnswerCode(a.record) : "-";
    std::string meaning = a.answered ? Meaning(code) : Silence(c);
    const bool as_said = code == c.code;
    Row(t, c.label, c.what, code, meaning, Booked(stack, c, a), as_said ? "" : "  (the scenario says " + c.code + ")");
    return as_said;
}

}  // namespace

void Teller::Say(const std::string &line) {
    out_(line);
    last_ = Clock::now();
}

void Teller::Waiting(const std::string &what) {
    if (Interrupted()) throw scenario::Interrupted();
    const Clock::time_point now = Clock::now();
    if (what != what_) {
        what_ = what;
        since_ = now;
    }
    if (now - last_ < kWaitLine) return;
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now - since_).count();
    Say("(waiting for " + what + "; " + std::to_string(secs) + " s so far)");
}

std::vector<Case> Cases(bool on_server) {
    std::vector<Case> all = {
        {"replenishment", "BADC00:sDevTraceNum=000100:sTranAmt=000000200000:sCurrency=CNY", "000000", "0", "01:200000",
         "replenishment of 2000.00"},
        {kRepeated, "TCWD00:sDevTraceNum=000101:" + kOwn + kWithdraw, "000000", "0", "00:10000",
         "withdrawal of 100.00, the bank's card"},
        {"clearing", "BCLM00:sDevTraceNum=000102:sTranAmt=000000500000:sCurrency=CNY", "000000", "0", "00:500000",
         "clearing of 5000.00"},
        {"key-request", "TRQK00:sDevTraceNum=000103:SInfoCode=101", "000000", "-", "-", "new working keys"},
        {"pin-verification", "TPCM00:sDevTraceNum=000104:" + kOwn, "000000", "0", "-", "PIN check, the bank's card"},
        {"declined", "TCWD00:sDevTraceNum=000105:sAccNo=6222000000000000002" + kWithdraw, "000051", "1", "-",
         "withdrawal of 100.00, an account without funds"},
        {kDuplicate, "TCWD00:sDevTraceNum=000101:" + kOwn + kWithdraw, "000P06", "0", "00:10000",
         "the withdrawal again (same trace number)"},
        {"unconfigured-step", "DZJY00:sDevTraceNum=000107:sCheckDate=20261216", "-", "-", "-",
         "a reconciliation no flow serves"},
        {"tag-in-field",
         "TCWD00:sDevTraceNum=000108:sFiller=" + kTagAcc + ":" + kOwn + kWithdraw + ":sICData=" + kTagAcc + kTagAmt +
             ":sReserve=" + kTagAmt,
         "000000", "0", "00:10000", "withdrawal of 100.00, fields holding tags"},
        {kLocked, "TCWD00:sDevTraceNum=000109:" + kOwn + kWithdraw, "-", "-", "-",
         "withdrawal of 100.00, business database locked"},
        {kSilent, "TCWD00:sDevTraceNum=000106:sAccNo=6222000000000000009" + kWithdraw, "-", "9", "-",
         "withdrawal of 100.00 the host never answers"},
        {"card-network", "TCWD00:sDevTraceNum=000110:" + kOther + kWithdraw, "000000", "0", "00:10000",
         "withdrawal of 100.00, another bank's card"},
        {"card-network-declined", "TCWD00:sDevTraceNum=000111:" + kOtherRefused + kWithdraw, "000005", "1", "-",
         "withdrawal of 100.00, refused by its issuer"},
        {"card-network-again", "TCWD00:sDevTraceNum=000110:" + kOther + kWithdraw, "000P06", "0", "00:10000",
         "the other bank's withdrawal again"},
        {"pin-verification-again", "TPCM00:sDevTraceNum=000104:" + kOwn, "000P06", "0", "-", "the PIN check again"},
        {"clearing-again", "BCLM00:sDevTraceNum=000102:sTranAmt=000000500000:sCurrency=CNY", "000P06", "0", "00:500000",
         "the clearing again"},
        {"replenishment-again", "BADC00:sDevTraceNum=000100:sTranAmt=000000200000:sCurrency=CNY", "000P06", "0",
         "01:200000", "the replenishment again"},
        {kCommitFails, "TCWD00:sDevTraceNum=000160:" + kOwn + kWithdraw, "-", "9", "-",
         "withdrawal of 100.00 whose booking cannot commit"},
    };
    if (on_server) std::erase_if(all, [](const Case &c) { return c.label == kCommitFails; });
    return all;
}

const std::vector<SecuCase> &SecuCases() {
    static const std::string fields = "sDevID=TCR00001:sAccNo=6222000000000000001:PIN=8642:sTranAmt=000000010000:sCurrency=CNY";
    static const std::vector<SecuCase> cases = {
        {"mac-checked", "1005:900000001:mac:" + fields + ":sDevTraceNum=000120", "000", "present", {111, 114},
         "channel 210 withdrawal, its MAC right"},
        {"mac-bad", "1005:900000002:bad:" + fields + ":sDevTraceNum=000121", "P12", "absent", {},
         "channel 210 withdrawal, its MAC wrong"},
    };
    return cases;
}

std::string DeviceCode(const Case &c) { return c.request.substr(0, c.request.find(':')); }

std::string Trace(const Case &c) {
    const std::string name = "sDevTraceNum=";
    size_t at = c.request.find(name);
    return at == std::string::npos ? "" : c.request.substr(at + name.size(), 6);
}

std::string InnerCode(const std::string &device_code) {
    static const std::map<std::string, std::string> inner = {{"BADC00", "140902"}, {"TCWD00", "312600"},
                                                              {"BCLM00", "040900"}, {"TRQK00", "800000"},
                                                              {"TPCM00", "860500"}, {"DZJY00", "040903"}};
    auto it = inner.find(device_code);
    return it == inner.end() ? "" : it->second;
}

std::string AnswerCode(const std::string &record) { return record.size() >= 73 ? record.substr(67, 6) : ""; }
std::string AnswerTrnid(const std::string &record) { return record.size() >= 67 ? record.substr(55, 12) : ""; }
std::string AnswerDeviceCode(const std::string &record) { return record.substr(0, 6); }
std::string AnswerTrace(const std::string &record) { return record.size() >= 23 ? record.substr(17, 6) : ""; }

std::string Meaning(const std::string &code) {
    static const std::map<std::string, std::string> m = {
        {"000000", "done"},
        {"000051", "declined by the host: no funds"},
        {"000005", "declined by the card network"},
        {"000P01", "the business database stayed locked"},
        {"000P06", "a repeat: the journal has it already"},
    };
    auto it = m.find(code);
    return it == m.end() ? "code " + code : it->second;
}

std::vector<std::string> DeviceArgs(const Stack &stack, const std::string &label, const std::string &request, bool why) {
    std::vector<std::string> args{"-p", std::to_string(stack.ports().device), "-t", std::to_string(Seconds(stack))};
    if (why) args.push_back("-w");
    args.push_back(label + ":" + request);
    return args;
}

Answer ParseAnswer(const std::string &line) {
    Answer a;
    std::string l = line.substr(0, line.find('\n'));
    size_t sp = l.find(' ');
    if (sp == std::string::npos) return a;
    std::string rest = l.substr(sp + 1);
    if (rest.compare(0, 7, "answer ") == 0) {
        a.answered = true;
        a.record = rest.substr(7);
    } else if (rest.compare(0, 10, "no-answer ") == 0) {
        a.why = rest.substr(10);
    }
    return a;
}

std::map<std::string, Answer> SendCases(Stack &stack, const std::vector<Case> &cases, Teller &t,
                                        const std::function<void(const Case &, const Answer &)> &answered) {
    std::map<std::string, Answer> answers;
    std::vector<Pending> pending;
    const bool spread = stack.AppHomes().size() > 1;
    auto silent = std::find_if(cases.begin(), cases.end(), [](const Case &c) { return c.label == kSilent; });
    for (const Case &c : cases) {
        if (spread && c.label == kSilent) continue;
        if (spread && c.label == kSplit && silent != cases.end()) {
            pending.push_back(SendBehind(stack, silent->label, silent->request));
            zevtest::WaitFor(
                [&] {
                    t.Waiting("the host to take " + silent->label);
                    return HostGot(stack, Trace(*silent));
                },
                15000, 5);
        }
        if (c.label == kLocked) {
            pending.push_back(SendLocked(stack, t, c));
            continue;
        }
        if (c.label == kCommitFails) stack.Script("app", "busidb", zevtest::ReadFile(stack.options().scenario + "/commitfault.sql"));
        if (c.code == "-") {  // no answer is due: the device's wait runs beside the next cases
            pending.push_back(SendBehind(stack, c.label, c.request));
            continue;
        }
        // The duplicate goes to the other node than the one that booked the withdrawal it repeats, so
        // that only the journal both nodes share can find the original.
        const int held = spread && c.label == kDuplicate ? answers[kRepeated].node : 0;
        if (held != 0) stack.HoldNode(held, true);
        const auto before = stack.ApTable();
        Answer a = SendNow(stack, t, c.label, c.request);
        if (held != 0) stack.HoldNode(held, false);
        if (spread && a.answered)
            zevtest::WaitFor(
                [&] {
                    t.Waiting("the front node to count the answer to " + c.label + " back");
                    return CountedBack(before, stack.ApTable());
                },
                15000, 2);
        a.node = NodeOf(before, stack.ApTable());
        answers[c.label] = a;
        if (answered) answered(c, a);
    }
    // The devices of the cases no answer is due to give up after their wait.
    for (const Pending &p : pending)
        answers[p.label] = Finish(stack, t, p,
                                  "the device of " + p.label + " to give up: no answer is due, it waits " +
                                      std::to_string(Seconds(stack)) + " s");
    return answers;
}

SecuAnswer SendSecuCase(Stack &stack, const SecuCase &c, Teller &t) {
    const auto before = Mailboxes(stack, t, "the mailboxes' counts before " + c.label);
    const std::string out = stack.Home("app") + "/secu." + c.label;
    const pid_t pid = stack.Launch("app", "secupeer",
                                   {"-m", "210", "-s", "841", "-r", "810", "-t", std::to_string(Seconds(stack)), "-l",
                                    std::to_string(stack.options().level), c.label + ":" + c.request},
                                   out);
    Await(t, pid, "the answer to " + c.label, (Seconds(stack) + 30) * 1000);
    const std::string said = zevtest::ReadFile(out);
    const auto after = Mailboxes(stack, t, "the mailboxes' counts after " + c.label);
    SecuAnswer a;
    std::string line = said.substr(0, said.find('\n'));
    const std::string answer = c.label + " answer ";
    a.line = line.compare(0, answer.size(), answer) == 0 ? line.substr(answer.size()) : "no-answer";
    for (int mb : {111, 114})
        if (after.at(mb).in > before.at(mb).in) a.ran.insert(mb);
    a.routed = after.at(810).in > before.at(810).in;
    return a;
}

int Report(Stack &stack, Teller &t, std::map<std::string, Answer> *answers_out,
           std::map<std::string, SecuAnswer> *secu_out) {
    const long before = Balance(stack);
    t.Say("");
    t.Say(std::string("== the device's transactions (device ") + kDevice + ", channel 205; cash account " +
          Money(before) + " CNY)");
    Row(t, "case", "the device asked", "answer", "meaning", "booked", "");
    int wrong = 0;
    const auto cases = Cases(stack.options().pg);
    std::set<std::string> shown;
    const auto answers = SendCases(stack, cases, t, [&](const Case &c, const Answer &a) {
        wrong += CaseRow(t, stack, c, a) ? 0 : 1;
        shown.insert(c.label);
    });
    // The unanswered ones end too: wait for every slot to be freed (the time-out scan's turn).
    const std::string ending = "the transactions without an answer to end: the front node's time-out of " +
                               std::to_string(stack.options().trnovtm) + " s, then the recovery worker's scan";
    zevtest::WaitFor(
        [&] {
            t.Waiting(ending);
            for (const std::string &app : stack.AppHomes())
                if (!stack.UsedSlots(app).empty()) return false;
            return true;
        },
        stack.options().trnovtm * 4000, 100);
    for (const Case &c : cases)
        if (shown.count(c.label) == 0) wrong += CaseRow(t, stack, c, answers.at(c.label)) ? 0 : 1;
    t.Say("(none: the transaction was rolled back, nothing booked, and the device gave up after its time-out;");
    t.Say(" a repeat is refused by its journal key: nothing booked, nothing sent to the host)");
    t.Say("");
    t.Say("== channel 210: requests with their MAC, through security queue 841 to route queue 810");
    std::map<std::string, SecuAnswer> secu;
    for (const SecuCase &c : SecuCases()) {
        const SecuAnswer a = secu[c.label] = SendSecuCase(stack, c, t);
        std::string steps;
        for (int mb : a.ran) {
            steps += ' ';
            steps += std::to_string(mb);
        }
        const bool as_said = a.line == c.code + " PASSWORD=" + c.password;
        wrong += as_said ? 0 : 1;
        Row(t, c.label, c.what, a.line.substr(0, a.line.find(' ')),
            c.code == "000" ? "done, business steps" + (steps.empty() ? " none" : steps) : std::string("refused by the security queue: bad MAC"),
            as_said ? "nothing" : "(the scenario says " + c.code + ")", "");
    }
    const long after = Balance(stack);
    t.Say("");
    t.Say(std::string("== the cash account of ") + kDevice + ": " + Money(before) + " CNY before, " + Money(after) +
          " CNY after (" + (after >= before ? "+" : "") + Money(after - before) + ")");
    if (stack.AppHomes().size() > 1) {
        std::string took = "the requests each application node took from the front node:";
        for (const auto &row : stack.ApTable()) took += " node " + std::to_string(row.ap_no) + ": " + std::to_string(row.sent);
        t.Say(took);
    }
    if (after != kBalance) ++wrong;
    if (answers_out != nullptr) *answers_out = answers;
    if (secu_out != nullptr) *secu_out = secu;
    return wrong;
}

}  // namespace scenario
