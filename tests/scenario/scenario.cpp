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

Answer SendNow(const Stack &stack, const std::string &label, const std::string &request) {
    zevtest::Run r = zevtest::RunProgram(stack.Bin("devicepeer"), DeviceArgs(stack, label, request), "",
                                         (Seconds(stack) + 30) * 1000);
    return ParseAnswer(r.out);
}

// The request in the background: its answer in a file of its own.
Pending SendBehind(const Stack &stack, const std::string &label, const std::string &request) {
    Pending p{label, stack.Home("host") + "/answer." + label};
    p.pid = stack.Launch("host", "devicepeer", DeviceArgs(stack, label, request), p.out);
    return p;
}

Answer Finish(const Stack &stack, const Pending &p) {
    zevtest::WaitChild(p.pid, (Seconds(stack) + 30) * 1000);
    return ParseAnswer(zevtest::ReadFile(p.out));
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
Pending SendLocked(const Stack &stack, const Case &c) {
    auto lock = stack.LockWrites("app", "busidb");
    const std::string code = InnerCode(DeviceCode(c));
    const std::set<int> before = InUse(stack, code);
    Pending p = SendBehind(stack, c.label, c.request);
    int id = 0;
    zevtest::WaitFor(
        [&] {
            for (int used : InUse(stack, code))
                if (before.count(used) == 0) id = used;
            return id != 0;
        },
        30000, 20);
    if (id != 0) zevtest::WaitFor([&] { return InUse(stack).count(id) == 0; }, Seconds(stack) * 4000, 20);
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

}  // namespace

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

std::map<std::string, Answer> SendCases(Stack &stack, const std::vector<Case> &cases,
                                        const std::function<void(const Case &, const Answer &)> &answered) {
    std::map<std::string, Answer> answers;
    std::vector<Pending> pending;
    const bool spread = stack.AppHomes().size() > 1;
    auto silent = std::find_if(cases.begin(), cases.end(), [](const Case &c) { return c.label == kSilent; });
    for (const Case &c : cases) {
        if (spread && c.label == kSilent) continue;
        if (spread && c.label == kSplit && silent != cases.end()) {
            pending.push_back(SendBehind(stack, silent->label, silent->request));
            zevtest::WaitFor([&] { return HostGot(stack, Trace(*silent)); }, 15000, 5);
        }
        if (c.label == kLocked) {
            pending.push_back(SendLocked(stack, c));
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
        Answer a = SendNow(stack, c.label, c.request);
        if (held != 0) stack.HoldNode(held, false);
        if (spread && a.answered)
            zevtest::WaitFor([&] { return CountedBack(before, stack.ApTable()); }, 15000, 2);
        a.node = NodeOf(before, stack.ApTable());
        answers[c.label] = a;
        if (answered) answered(c, a);
    }
    for (const Pending &p : pending) answers[p.label] = Finish(stack, p);
    return answers;
}

SecuAnswer SendSecuCase(Stack &stack, const SecuCase &c) {
    const auto before = stack.Mailboxes("app");
    zevtest::Run r = stack.Exec("app", "secupeer",
                                {"-m", "210", "-s", "841", "-r", "810", "-t", std::to_string(Seconds(stack)), "-l",
                                 std::to_string(stack.options().level), c.label + ":" + c.request});
    const auto after = stack.Mailboxes("app");
    SecuAnswer a;
    std::string line = r.out.substr(0, r.out.find('\n'));
    const std::string answer = c.label + " answer ";
    a.line = line.compare(0, answer.size(), answer) == 0 ? line.substr(answer.size()) : "no-answer";
    for (int mb : {111, 114})
        if (after.at(mb).in > before.at(mb).in) a.ran.insert(mb);
    a.routed = after.at(810).in > before.at(810).in;
    return a;
}

std::map<std::string, SecuAnswer> SendSecuCases(Stack &stack) {
    std::map<std::string, SecuAnswer> out;
    for (const SecuCase &c : SecuCases()) out[c.label] = SendSecuCase(stack, c);
    return out;
}

}  // namespace scenario
