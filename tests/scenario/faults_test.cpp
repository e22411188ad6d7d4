// The one-machine stack under faults: while the device sends a steady stream of withdrawals and
// replenishments (each its own trace number), each program of kKills is killed with SIGKILL, every
// process of it at once, and started again as the stack starts it; then the front node's programs and
// the application node's link program (LbIngress, LbFrontSrv, ApLink) twice more each, the withdrawals
// now answered slowly by the host, so that a kill finds bookings on their way back to the device.
// Afterwards, once the front node's sweep and the time-out scan have run:
//   - every request the device sent got its answer, or has a journal row telling what became of it;
//     only while the front node's programs or the application node's link to it are down (from the
//     kill until the path is whole again, and the request then in flight) may a request end without
//     either, and only when the platform never took it: the device was told (its connection refused,
//     or closed without an answer, never left open in silence), nothing is booked for it and the host
//     never saw it;
//   - every booking the device got no answer for has its undelivered record: its journal row says so
//     (ANS_FLAG '1') and the work log holds its row (state 15); channel 205's reversal mode is 0, so
//     the record stands alone and the booking stays;
//   - nothing is booked twice: at most one journal row and one cash booking per transaction, each
//     booking with its journal row, an approved withdrawal booked exactly once, a declined one never;
//     the host got each kind of message of a transaction at most once; the cash account's balance is
//     its opening balance plus the bookings;
//   - the front node's port mailbox and the application node's mailbox there are empty, and so is the
//     application node's mailbox of answers for the front node.
// It ends with the figures: kills, requests, booked approvals, answers delivered, undelivered records.
//
// In the term form each program is stopped with SIGTERM instead, every process of it at once, and
// must have stopped within a second (scaled as every deadline of the tests; the sanitizer build's
// exit-time leak scan is left out of the figure and bound on its own, and so is the time a process
// only waits for the end of its children, which takes their scans); the checks after the stream are
// the same: nothing it held was lost.
#include "scenario.h"

#include "stack.h"
#include "stackguard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <linux/kcmp.h>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

using zevtest::Stack;
using zevtest::StackProgram;

// The programs killed, in the stack's own words.
const std::vector<std::string> kKills = {"FlowEngine 101",  "RouteEngine 806", "RecoveryWorker",    "channel 205 in",
                                         "channel 205 out", "link relay 406",  "ExtIngress",        "OutLinkClient 406",
                                         "ApLink",          "LbIngress",       "LbFrontSrv"};
// The kills that break the path between the device and the application node, each with what shows the
// path whole again (a file of the root and its line, once more): the front node's link back to the
// application node, which it opens only once the node signed in anew, or the device port served again.
const std::map<std::string, std::pair<std::string, std::string>> kFrontPath = {
    {"ApLink", {"front/debug/LbIngress.debug.Cli_AL", "连接到AP[1]"}},
    {"LbIngress", {"front/debug/LbIngress.debug.Cli_AL", "连接到AP[1]"}},
    {"LbFrontSrv", {"front/debug/LbFrontSrv.debug", "建立监听端口"}},
};

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void Append(const std::string &path, const std::string &line) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    if (write(fd, line.data(), line.size()) < 0) {
    }
    close(fd);
}

// The device's stream: one request after the other, a withdrawal on the bank's own card and a
// replenishment in turn, trace numbers from 200 on, until <work>/stop exists. One line per request in
// <work>/answers (devicepeer's, -w), labelled <trace>-<device code>; the kills put their own lines
// between them: "= killed <label>" and "= back <label>". Once <work>/slow exists the withdrawals are
// of 103.00, which the host approves only after 0.6 seconds (host406.rules): a kill then likely finds
// a booking on its way back to the device.
int Stream(const Stack &stack, const std::string &work) {
    const std::string own = std::string("sAccNo=6222000000000000001:sTrack2=") + scenario::kTrack + ":sPinBlock=" + scenario::kPin;
    for (int trace = 200; !zevtest::FileExists(work + "/stop"); ++trace) {
        std::string label, request;
        if (trace % 2 == 0) {
            const char *amount = zevtest::FileExists(work + "/slow") ? "000000010300" : "000000010000";
            label = std::to_string(trace) + "-TCWD00";
            request = "TCWD00:sDevTraceNum=000" + std::to_string(trace) + ":" + own + ":sTranAmt=" + amount + ":sCurrency=CNY";
        } else {
            label = std::to_string(trace) + "-BADC00";
            request = "BADC00:sDevTraceNum=000" + std::to_string(trace) + ":sTranAmt=000000020000:sCurrency=CNY";
        }
        zevtest::Run r = zevtest::RunProgram(stack.Bin("devicepeer"), scenario::DeviceArgs(stack, label, request, true), "",
                                             (stack.options().trnovtm + 30) * 1000);
        Append(work + "/answers", r.out.empty() ? label + " no-answer lost\n" : r.out);
    }
    return 0;
}

bool Gone(const std::vector<pid_t> &pids) { return zevtest::Alive(pids) == 0; }

// The requests the device's stream has ended so far (its lines in <work>/answers).
int Ended(const std::string &work) {
    std::istringstream in(zevtest::ReadFile(work + "/answers"));
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.rfind("= ", 0) == 0 ? 0 : 1;
    return n;
}

// Waits until the stream has ended n more requests than `from` (bounded: a stream that stalls is the
// checks' to find).
void WaitForRequests(const std::string &work, int from, int n) {
    zevtest::WaitFor([&] { return Ended(work) >= from + n; }, 30000, 20);
}

// A program stops within kStopMs of its SIGTERM (the promise of docs/scenario.md and docs/limits.md):
// it takes no new work, hands back or settles what it holds and exits. In the sanitizer build the leak
// checker then scans the ending process's memory, after the program's own code has run to its end;
// that scan is not the program's and has its own bound, kScanMs. Both are scaled as every deadline of
// the tests (zevtest::Scaled).
constexpr int kStopMs = 1000, kScanMs = 10000;

// What /proc says of a process: its state letter, parent, kernel flags and what it sleeps in (its wait
// channel); false when it is gone.
struct ProcessView {
    char state = 0;
    pid_t parent = 0;
    unsigned flags = 0;
    std::string wchan;
};
bool View(pid_t pid, ProcessView *v) {
    const std::string dir = "/proc/" + std::to_string(pid);
    const std::string stat = zevtest::ReadFile(dir + "/stat");
    const size_t close = stat.rfind(')');
    int parent = 0, group = 0, session = 0, tty = 0, fg = 0;
    if (close == std::string::npos ||
        sscanf(stat.c_str() + close + 1, " %c %d %d %d %d %d %u", &v->state, &parent, &group, &session, &tty, &fg,
               &v->flags) != 7)
        return false;
    v->parent = parent;
    v->wchan = zevtest::ReadFile(dir + "/wchan");
    return v->state != 'Z' && v->state != 'X';
}

// A process whose own code has run to its end: in the exit-time scan, or in the kernel's exit (PF_EXITING),
// which in the sanitizer build also tears down its shadow memory.
bool Ending(pid_t pid) {
    constexpr unsigned kExiting = 0x4;  // PF_EXITING
    ProcessView v;
    return View(pid, &v) && ((v.flags & kExiting) != 0 || zevtest::InLeakScan(pid));
}

// A process of a stopping program that is done with its own work: gone, or ending.
bool Stopped(pid_t pid) { return zevtest::Alive({pid}) == 0 || Ending(pid); }

// A process that waits for its children's end (in wait4, or asleep between two looks at them) while
// every one of them has run its own code to its end (ended: seen stopped before) and one at least is
// still there (or waits so itself): what holds it up is their end, in the sanitizer build mostly the
// leak scan, not its own work. ApLink's starter waits so for its processes, LbIngress's link server
// for its forwarder.
bool WaitsOnEnds(pid_t pid, const std::vector<pid_t> &all, const std::set<pid_t> &ended, int depth = 0) {
    ProcessView v;
    if (depth > 4 || !View(pid, &v) || v.state != 'S') return false;
    if (v.wchan != "do_wait" && v.wchan.find("nanosleep") == std::string::npos) return false;
    bool ending = false;
    for (pid_t child : all) {
        ProcessView c;
        if (child == pid || !View(child, &c) || c.parent != pid) continue;
        if (ended.count(child) != 0 || Ending(child) || WaitsOnEnds(child, all, ended, depth + 1)) ending = true;
        else return false;
    }
    return ending;
}

// Every process of the program not yet stopped waits for its children's end alone (WaitsOnEnds).
bool HeldByEnds(const std::vector<pid_t> &all, const std::set<pid_t> &ended) {
    bool held = false;
    for (pid_t pid : all) {
        if (ended.count(pid) != 0) continue;
        if (!WaitsOnEnds(pid, all, ended)) return false;
        held = true;
    }
    return held;
}

// The processes a process forked, as the kernel lists its children (its main thread's): not the leak
// scan's tracer, which shares its memory, also before it has attached.
std::vector<pid_t> ChildrenOf(pid_t pid) {
    std::istringstream in(zevtest::ReadFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
    std::vector<pid_t> out;
    for (pid_t child = 0; in >> child;)
        if (syscall(SYS_kcmp, pid, child, KCMP_VM, 0, 0) != 0 && !zevtest::IsLeakTracer(child)) out.push_back(child);
    return out;
}

// SIGTERM to every process of a program at once (and to any it forks meanwhile); the time until every
// one of them has stopped, less the time in which only the end of some of them held the rest up
// (HeldByEnds: a process that waits for its children's end waits for their scans too), and until every
// one is gone. One not stopped within kStopMs is named in *slow; one not gone within kScanMs more is
// killed and named too. Answers the pids.
std::vector<pid_t> TermProgram(const Stack &stack, const StackProgram &p, std::string *slow) {
    using Clock = std::chrono::steady_clock;
    auto programs = [&] {
        std::vector<pid_t> own;
        for (pid_t pid : stack.Pids(p))
            if (!zevtest::IsLeakTracer(pid)) own.push_back(pid);  // the scan's tracer runs the program's image too
        return own;
    };
    std::vector<pid_t> all;
    std::set<pid_t> ended;  // seen done with their own work: a process never goes back to it
    auto done = [&](pid_t pid) {
        if (ended.count(pid) == 0 && Stopped(pid)) ended.insert(pid);
        return ended.count(pid) != 0;
    };
    auto term = [&](const std::vector<pid_t> &found) {
        for (pid_t pid : found)
            if (std::find(all.begin(), all.end(), pid) == all.end() && !done(pid)) {
                all.push_back(pid);
                kill(pid, SIGTERM);
            }
    };
    // The program's processes are read from the process table before the clock starts, and once more
    // when all of them have stopped, for one forked and left by its parent meanwhile: a costly reading,
    // a good part of a second on a loaded machine, and the clock is read before it. Between, the ones
    // known are watched, a few small files each, and so are their children, for any they fork.
    const std::vector<pid_t> first = programs();
    const auto start = Clock::now();
    auto since = [&] { return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(); };
    term(first);
    long stopped = -1, gone = -1;
    long ends = 0, last = 0;  // the time only ends held the program up: each look counts until the next
    bool held = false;
    const long stop_bound = zevtest::Scaled(kStopMs), gone_bound = stop_bound + zevtest::Scaled(kScanMs);
    for (;;) {
        const long ms = since();
        if (stopped < 0 && held) ends += ms - last;
        last = ms;
        if (stopped < 0) {
            for (size_t i = 0; i < all.size(); ++i)
                if (!done(all[i])) term(ChildrenOf(all[i]));
            if (std::all_of(all.begin(), all.end(), done)) {
                term(programs());
                if (std::all_of(all.begin(), all.end(), done)) stopped = ms - ends;
            }
        }
        held = stopped < 0 && HeldByEnds(all, ended);
        if (stopped >= 0 && Gone(all)) {
            gone = since();
            break;
        }
        if (ms > gone_bound) {
            for (pid_t pid : all) kill(pid, SIGKILL);
            break;
        }
        Pause(2);
    }
    stack.Reap();
    if (stopped < 0 || stopped > stop_bound)
        *slow += p.label + " (stopped " + (stopped < 0 ? "never" : "in " + std::to_string(stopped) + " ms") + ") ";
    if (gone < 0) *slow += p.label + " (not gone within " + std::to_string(gone_bound) + " ms, killed) ";
    printf("stopped %s with SIGTERM in %ld ms (and %ld ms waiting for processes that ended), gone in %ld ms (%zu processes)\n",
           p.label.c_str(), stopped, ends, gone, all.size());
    return all;
}

struct Request {
    std::string label, trace, code, what, record;
    std::string window;  // the front-path kill it falls in ("" none)
};

// *delivered_marked: the answers the device got whose journal row says undelivered (ANS_FLAG '1').
void RunFaults(bool term, int *delivered_marked = nullptr) {
    zevtest::StackOptions o;
    Stack stack(o);
    const std::string work = stack.Home("host");
    const pid_t stream = zevtest::Spawn([&] { return Stream(stack, work); });
    ASSERT_GT(stream, 0);

    std::vector<std::string> schedule = kKills;
    if (!term) schedule.insert(schedule.end(), {"ApLink", "LbIngress", "LbFrontSrv", "LbFrontSrv", "LbIngress", "ApLink"});
    int kills = 0;
    std::string slow;
    for (size_t turn = 0; turn < schedule.size(); ++turn) {
        const std::string &label = schedule[turn];
        // The front node's and the link's rounds run on the slow withdrawals.
        if (turn >= kKills.size()) zevtest::WriteFile(work + "/slow", "");
        const StackProgram &p = stack.Program(label);
        WaitForRequests(work, Ended(work), 2);  // mid-stream: requests before and after, and likely one in flight
        auto path = kFrontPath.find(label);
        const off_t links = path == kFrontPath.end() ? 0 : static_cast<off_t>(zevtest::ReadFile(stack.root() + "/" + path->second.first).size());
        std::vector<pid_t> pids;
        if (term) {
            if (stack.Pids(p).empty()) {
                ADD_FAILURE() << label << ": not running before its SIGTERM";
                continue;
            }
            Append(work + "/answers", "= killed " + label + "\n");
            pids = TermProgram(stack, p, &slow);
        } else {
            pids = zevtest::StopEach([&] { return stack.Pids(p); });
            if (pids.empty()) {
                ADD_FAILURE() << label << ": not running before its kill";
                continue;
            }
            printf("killing %s: %zu processes\n", label.c_str(), pids.size());
            Append(work + "/answers", "= killed " + label + "\n");
            for (pid_t pid : pids) kill(pid, SIGKILL);
        }
        ++kills;
        zevtest::WaitFor([&] {
            stack.Reap();
            return Gone(pids);
        }, 5000, 10);
        EXPECT_NO_THROW(stack.Start(p)) << label << ": did not start again";
        if (path != kFrontPath.end()) {
            const std::string file = stack.root() + "/" + path->second.first;
            EXPECT_TRUE(zevtest::WaitFor(
                [&] { return zevtest::ReadFile(file).find(path->second.second, static_cast<size_t>(links)) != std::string::npos; },
                30000, 10))
                << label << ": the path to the application node did not come back";
        }
        Append(work + "/answers", "= back " + label + "\n");
    }
    WaitForRequests(work, Ended(work), 2);  // the last restart gets requests too
    zevtest::WriteFile(work + "/stop", "");
    zevtest::WaitChild(stream, (o.trnovtm + 60) * 1000);

    // Every request ended: an answer nobody took has waited out its server's wait (the stack's 20 s
    // and the sweep's 5) and left the port mailbox with its notice, and the time-out scan has had its
    // turn on whatever was left in flight.
    Pause((o.trnovtm + 5) * 1000);
    zevtest::WaitFor([&] { return stack.Mailboxes("front").at(101).depth == 0; }, 20000, 500);
    zevtest::WaitFor([&] { return stack.UsedSlots("app").empty(); }, (2 * o.rev_time + 2) * 1000, 100);

    // The requests, each with the front-path kill it fell in.
    std::vector<Request> requests;
    {
        std::istringstream in(zevtest::ReadFile(work + "/answers"));
        std::string window;
        bool last = false;
        for (std::string line; std::getline(in, line);) {
            std::istringstream f(line);
            std::string label, what, rest;
            f >> label >> what;
            std::getline(f, rest);
            if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
            if (label == "=") {
                // A front-path kill opens its window; its "back" leaves it open for the request then in flight.
                if (what == "killed" && kFrontPath.count(rest) != 0) {
                    window = rest;
                    last = false;
                }
                if (what == "back" && rest == window) last = true;
                continue;
            }
            size_t dash = label.find('-');
            requests.push_back({label, "000" + label.substr(0, dash), label.substr(dash + 1), what, rest, window});
            if (last) window.clear(), last = false;
        }
    }
    const std::map<std::string, std::string> inner = {{"BADC00", "140902"}, {"TCWD00", "312600"}};
    const std::string host = zevtest::ReadFile(work + "/host406.log");
    int sent = 0, approvals = 0, delivered = 0, undelivered = 0, recorded_delivered = 0;
    for (const Request &r : requests) {
        SCOPED_TRACE(r.label);
        const std::string trn = inner.at(r.code);
        ++sent;
        auto rows = stack.Query("app", "busidb",
                                "SELECT TRAN_STA, ACC_COMP_FLAG, ANS_FLAG, CAST(ZEV_TRACE AS INTEGER) FROM TRANREC_A "
                                "WHERE DEV_ID = ? AND DEV_TRACE = ? AND TRN_CODE = ?",
                                {scenario::kDevice, r.trace, trn});
        const int booked = std::stoi(stack.Value("app", "busidb",
                                                 "SELECT COUNT(*) FROM CASH_BOOKING WHERE UNIT_ID = ? AND DEV_TRACE = ? AND TRN_CODE = ?",
                                                 {scenario::kDevice, r.trace, trn}));
        EXPECT_LE(rows.size(), 1u) << "journal rows";
        EXPECT_LE(booked, 1) << "booked " << booked << " times";
        if (booked > 0) {
            EXPECT_FALSE(rows.empty()) << "booked without a journal row";
        }
        if (booked > 0) ++approvals;
        // The undelivered record: the journal row's mark and the work log's row of the transaction.
        std::string mark = rows.empty() ? "" : rows[0][2];
        int logged = 0;
        auto read_record = [&] {
            mark = stack.Value("app", "busidb", "SELECT ANS_FLAG FROM TRANREC_A WHERE DEV_ID = ? AND DEV_TRACE = ? AND TRN_CODE = ?",
                               {scenario::kDevice, r.trace, trn});
            logged = std::stoi(stack.Value("app", "zevdb", "SELECT COUNT(*) FROM M07_Trn_Proc_Log WHERE LTRNID = ? AND ISTORESTATE = 15",
                                           {rows[0][3]}));
            return mark == "1" && logged == 1;
        };
        if (!rows.empty() && !read_record() && booked > 0 && r.what != "answer") {
            // A booked request the device got no answer for: its notice can still be on its way (a late
            // answer waits out its port's sweep), or in the worker's hands between its row and its mark.
            zevtest::WaitFor(read_record, 30000, 200);
        }
        if (mark == "1") {
            ++undelivered;
            EXPECT_EQ(logged, 1) << "the journal row is marked undelivered, the work log has no record";
        }
        if (r.what == "answer") {
            ++delivered;
            // A copy of it reported undelivered after a kill between the device's write and the notice.
            if (mark == "1") ++recorded_delivered;
            EXPECT_EQ(scenario::AnswerDeviceCode(r.record), r.code) << r.record.substr(0, 33);
            EXPECT_EQ(scenario::AnswerTrace(r.record), r.trace) << r.record.substr(0, 33);
            const std::string answer = scenario::AnswerCode(r.record);
            if (answer == "000000") {
                EXPECT_EQ(booked, 1) << "approved, booked " << booked << " times";
            } else if (r.code == "TCWD00") {
                EXPECT_EQ(booked, 0) << "refused with " << answer << ", yet booked";
            }
        } else if (rows.empty() && !r.window.empty()) {
            // Never taken by the platform, and the device knows.
            EXPECT_TRUE(r.record == "closed" || r.record == "refused") << "no answer (" << r.record << ") around the " << r.window << " kill";
            EXPECT_EQ(host.find("<sDevTraceNum>" + r.trace + "<"), std::string::npos) << "no answer and no journal row, yet the host got it";
            printf("%s: no answer (%s) around the %s kill; not taken, nothing booked\n", r.label.c_str(), r.record.c_str(),
                   r.window.c_str());
        } else {
            EXPECT_FALSE(rows.empty()) << "no answer and no journal row";
            if (booked != 0) {
                EXPECT_TRUE(mark == "1" && logged == 1)
                    << "booked, the device got no answer, and no undelivered record (journal mark '" << mark << "', work log "
                    << logged << ")";
            }
            printf("%s: no answer (%s); journal %s, bookings %d, undelivered mark '%s'\n", r.label.c_str(), r.record.c_str(),
                   rows.empty() ? "none" : (rows[0][0] + ":" + rows[0][1]).c_str(), booked, mark.c_str());
        }
    }
    EXPECT_GT(sent, static_cast<int>(kKills.size()) * 2) << "the device sent only " << sent << " requests";
    EXPECT_EQ(slow, "") << "not stopped within " << zevtest::Scaled(kStopMs) << " ms of SIGTERM";

    // The host got each kind of message of a transaction at most once (its message type in CS_mestypeid).
    std::map<std::pair<std::string, std::string>, int> kinds;
    const std::regex kind("<sDevTraceNum>([0-9]*)<.*<CS_mestypeid>([0-9]*)<");
    std::istringstream in(host);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (line.compare(0, 5, "recv ") == 0 && std::regex_search(line, m, kind)) ++kinds[{m[1], m[2]}];
    }
    for (const auto &[k, n] : kinds) EXPECT_EQ(n, 1) << "the host got trace " << k.first << " type " << k.second << " " << n << " times";
    // The balance holds exactly the bookings.
    const std::string balance = stack.Value("app", "busidb", "SELECT BALANCE FROM CASH_ACCOUNT WHERE UNIT_ID = ?", {scenario::kDevice});
    const std::string booked = stack.Value(
        "app", "busidb", "SELECT SUM(CASE KIND WHEN '01' THEN AMOUNT ELSE -AMOUNT END) FROM CASH_BOOKING WHERE UNIT_ID = ?",
        {scenario::kDevice});
    EXPECT_EQ(atol(balance.c_str()), scenario::kOpening + atol(booked.c_str())) << "the bookings make " << booked;
    // No answer is left waiting where nobody will take it.
    for (const auto &[node, mb] : std::vector<std::pair<std::string, int>>{{"front", 101}, {"front", 102}, {"app", 206}})
        EXPECT_EQ(stack.Mailboxes(node).at(mb).depth, 0) << "mailbox " << mb << " of " << node << " at the end";
    // Every undelivered record of the journal has its row in the work log.
    const int records = std::stoi(stack.Value("app", "zevdb", "SELECT COUNT(*) FROM M07_Trn_Proc_Log WHERE ISTORESTATE = 15"));
    EXPECT_GE(records, undelivered) << "work log: " << records << " undelivered records, journal: " << undelivered;

    printf("%d kills, %d requests sent, %d booked approvals, %d answers delivered, %d undelivered records (%d in the work "
           "log; %d of them for an answer the device got)\n",
           kills, sent, approvals, delivered, undelivered, records, recorded_delivered);
    if (delivered_marked != nullptr) *delivered_marked = recorded_delivered;
}

// Nothing but a front server killed from its write to the device until it runs again after it (the
// window of docs/limits.md) records an answer the device got as undelivered, and none of the kills is.
TEST(Faults, EveryProgramKilled) {
    int delivered_marked = 0;
    RunFaults(false, &delivered_marked);
    EXPECT_EQ(delivered_marked, 0) << "answers the device got, marked undelivered on their journal rows";
}

TEST(Faults, EveryProgramTerminated) { RunFaults(true); }

}  // namespace
