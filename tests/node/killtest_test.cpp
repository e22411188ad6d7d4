// The kill test: a whole application node (RouteEngine 990, FlowEngine 991, RecoveryWorker -p 2 with
// the sample plug-ins) under a steady stream of bookings and failing transactions (bookings, bookings
// with a link step, bookings whose link step the host fails so that they must be reversed, failing
// scripts, unknown accounts, refused amounts; a child of the test plays the host), each program
// killed (SIGKILL, every process of it) at a random instant in turn and started again with its
// command line, the way an operator restarts it. Then the node settles: the stream stops, the
// recovery worker's scan process is stopped and its time-out scan runs in this process on a clock
// the test drives (the transaction time-out, the 1200 s of a reversible transaction, the redo
// intervals), so no real wait is needed. What every request came to is checked:
//   - exactly one answer on the channel, or else a row of the work log for the transaction;
//   - no booking stands for an answer other than "000" or without an answer, none is made twice,
//     and every "000" has its booking;
//   - no file is left in $ZEV_DIR/log/trnlog, every transaction slot is free, every mailbox empty.
// A failed check names the transaction with its trace: what was sent and answered and when, its
// journal and work-log rows, the kills around it and the debug lines that name it.
//
// Two forms: the engines alone killed, and the whole node (the recovery worker too); both run with
// the tests in their short form. ZEV_KILLTEST_ROUNDS rounds of one kill per program (default 3: the
// short form); ZEV_KILLTEST_SEED repeats a run's kill instants.
// The summary line counts the messages the mailbox layer delivered again after their reader died.
// scripts/killtest.sh runs the long form.
#include "rwnode.h"
#include "zevnode.h"

#include "dbaccess.h"
#include "globle_zev30.h"
#include "kol.h"
#include "kolmem.h"
#include "wyn.h"
#include "cxx/zevdb.hpp"
#include "zevipc.h"
#include "zevplat.h"
#include "zevsys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using zevnode::AppNode;
using zevnode::kChannel;
using zevnode::kFlow;
using zevnode::kLink;
using zevnode::kRoute;
using zevnode::Message;

namespace {

long NowMs() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

void SleepMs(long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

long EnvNumber(const char *name, long fallback) {
    const char *v = getenv(name);
    if (v == nullptr || *v == '\0') return fallback;
    char *end = nullptr;
    long n = strtol(v, &end, 10);
    return *end == '\0' && n > 0 ? n : fallback;
}

// ---- the request mix: what a transaction id asks for

enum Kind { kBooking, kLinked, kLinkFails, kFailingScript, kUnknownAccount, kRefusedAmount };

Kind KindOf(int trnid) {
    static const Kind mix[10] = {kBooking,  kBooking,       kBooking,        kLinked,        kLinkFails,
                                 kLinkFails, kFailingScript, kUnknownAccount, kRefusedAmount, kBooking};
    return mix[trnid % 10];
}

const char *KindName(Kind k) {
    static const char *names[] = {"booking",        "booking and link",  "booking, link failed at the host",
                                  "failing script", "unknown account", "refused amount"};
    return names[k];
}

// Whether a request of this kind may end answered "000" (with its booking).
bool MayBook(Kind k) { return k == kBooking || k == kLinked; }

Message RequestOf(int trnid) {
    Kind k = KindOf(trnid);
    const char *code = k == kFailingScript ? "FAIL01" : (k == kLinked || k == kLinkFails) ? "LINK01" : "BUSI01";
    std::string amount = k == kRefusedAmount ? "0.00" : std::to_string(1 + trnid % 97) + ".25";
    return zevnode::NewRequest(trnid, code, {{"AMT", amount}, {"sAccNo", k == kUnknownAccount ? "NOSUCH" : "ACC001"}});
}

// ---- the channel: a forked child that plays the devices and their front server

volatile sig_atomic_t g_stop_sending = 0;
volatile sig_atomic_t g_finish = 0;

void ChannelSignal(int sig) {
    if (sig == SIGUSR1) g_stop_sending = 1;
    if (sig == SIGUSR2) g_finish = 1;
}

struct Answer {
    int trnid = 0;
    int cls = 0;
    int endflag = 0;
    long lcode = 0;
    std::string resp = "-";
    long at = 0;
};

struct ChannelFiles {
    std::string sent, answers;
};

// Writes a request to route queue 990 every interval_ms while fewer than ahead requests of the last
// two seconds are unanswered (as txnclient writes them), reads the answers on channel 992 and, unless
// an answer's iEndflag is 2, tells the work log that it was delivered (class 70), as a front server
// does. SIGUSR1 stops the requests; SIGUSR2 ends it once the channel is empty. Then it writes what it
// sent ("trnid ms") and got ("trnid class endflag lcode resp ms") to the files.
int Channel(int first, int interval_ms, size_t ahead, const ChannelFiles &files) {
    struct sigaction sa {};
    sa.sa_handler = ChannelSignal;
    sigaction(SIGUSR1, &sa, nullptr);
    sigaction(SIGUSR2, &sa, nullptr);
    igLogLevel = igLogLevel_src = 0;
    if (ZEVMBattach(kChannel) != 0) return 1;
    std::vector<std::pair<int, long>> sent;
    std::vector<Answer> got;
    std::map<int, long> open;  // sent in the last two seconds, not yet answered
    int next = first;
    long next_at = NowMs();
    Message a;
    for (;;) {
        long now = NowMs();
        std::erase_if(open, [now](const auto &o) { return o.second < now - 2000; });
        if (!g_stop_sending && now >= next_at && open.size() < ahead) {
            Message m = RequestOf(next);
            if (ZEVMBwrite(m.buf.data(), iMSGHEADLEN + m.head().iBodylen, kRoute, 0, 0, 0) == 0) {
                sent.emplace_back(next, now);
                open.emplace(next, now);
                ++next;
            }
            next_at = now + interval_ms;
        }
        a.len = iMAXMSGLEN;
        a.pri = a.cls = 0;
        a.type = 0;
        a.rc = ZEVMBreadnw(a.buf.data(), &a.len, &a.src, &a.pri, &a.cls, &a.type, 0);
        if (a.rc == 0 && ZevMsgAccept(a.buf.data(), a.len) == 0) {
            const MSGHEAD &h = a.head();
            Answer r;
            r.trnid = h.lTrnid;
            r.cls = h.iMsgClass;
            r.endflag = h.iEndflag;
            r.lcode = h.lCode;
            if (a.has("sZevRespCode")) r.resp = a.field("sZevRespCode");
            if (r.resp.empty()) r.resp = "-";
            r.at = NowMs();
            got.push_back(r);
            open.erase(r.trnid);
            if (h.iEndflag != ENDFLAG_PARTIAL) {
                memcpy(pgCommArea, a.buf.data(), iMSGHEADLEN);
                TrnEndSend(MSGCLASS_FINISHED, iMBWORKREV, kChannel);
            }
            continue;
        }
        if (g_finish) break;
        usleep(500);
    }
    ZEVMBdetach();
    std::ofstream s(files.sent), g(files.answers);
    for (const auto &[trnid, at] : sent) s << trnid << ' ' << at << '\n';
    for (const Answer &r : got)
        g << r.trnid << ' ' << r.cls << ' ' << r.endflag << ' ' << r.lcode << ' ' << r.resp << ' ' << r.at << '\n';
    return s && g ? 0 : 2;
}

// The host behind link mailbox 993, in a forked child: it answers a link step (class 11 to the route
// queue; lCode 200509, no answer read, for the kind whose link fails) and a reversal (class 21 to the
// work log) a few milliseconds after it came, as the outbound side writes them. SIGUSR2 ends it once
// the mailbox is empty.
int Host() {
    struct sigaction sa {};
    sa.sa_handler = ChannelSignal;
    sigaction(SIGUSR2, &sa, nullptr);
    if (ZEVMBattach(kLink) != 0) return 1;
    Message m;
    for (;;) {
        m.len = iMAXMSGLEN;
        m.pri = m.cls = 0;
        m.type = 0;
        m.rc = ZEVMBreadnw(m.buf.data(), &m.len, &m.src, &m.pri, &m.cls, &m.type, 0);
        if (m.rc != 0 || ZevMsgAccept(m.buf.data(), m.len) != 0) {
            if (g_finish) break;
            usleep(1000);
            continue;
        }
        usleep(3000);
        MSGHEAD &h = m.head();
        const bool step = h.iMsgClass == MSGCLASS_STEP;
        const short to = step ? kRoute : iMBWORKREV;
        h.iMsgClass = step ? MSGCLASS_REQUEST : MSGCLASS_REVANSWER;
        h.lCode = step && KindOf(h.lTrnid) == kLinkFails ? LCODE_HOST_READ : 0;
        h.iSrcMQ = kLink;
        h.iDestMQ = to;
        ZEVMBwrite(m.buf.data(), iMSGHEADLEN + h.iBodylen, to, m.pri, m.cls, m.type);
    }
    ZEVMBdetach();
    return 0;
}

// ---- processes

bool Exists(pid_t pid) { return kill(pid, 0) == 0 || errno != ESRCH; }

// Waits until pid is gone: reaped here when it is, or has become, a child of this process (the node
// makes it a subreaper), or by its own parent.
void Reap(pid_t pid) {
    for (int i = 0; i < 20000; ++i) {
        pid_t r = waitpid(pid, nullptr, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD && !Exists(pid))) return;
        usleep(500);
    }
}

// RecoveryWorker -p 2: its scan process (a child of this process) and its two message processes.
struct Worker {
    std::vector<pid_t> pids;  // scan process first
    bool Start() {
        pids = {rwtest::StartWorker({"-p", "2", "-l", "1"})};
        if (!rwtest::WaitDescendants(pids[0], 2)) return false;
        for (pid_t p : zevtest::Descendants(pids[0])) pids.push_back(p);
        return true;
    }
    // Kills every process of it, in random order, and waits until they are gone.
    void Kill(std::mt19937 &rng) {
        std::shuffle(pids.begin(), pids.end(), rng);
        for (pid_t p : pids) kill(p, SIGKILL);
        for (pid_t p : pids) Reap(p);
        pids.clear();
    }
};

// Everything this test started outside the node's own list, ended by pid whatever way the test ends.
struct Started {
    pid_t channel = -1, host = -1;
    Worker worker;
    std::vector<pid_t> left;  // message processes that outlive the scan process stopped for the settle
    std::mt19937 rng{1};
    ~Started() {
        for (pid_t p : left) kill(p, SIGKILL);
        for (pid_t p : left) Reap(p);
        worker.Kill(rng);
        for (pid_t p : {channel, host}) {
            if (p <= 0) continue;
            kill(p, SIGKILL);
            Reap(p);
        }
    }
};

// ---- the node's state

// Sums of the mailboxes' counters; the node is idle when they stay put and the work queues are empty.
struct Load {
    unsigned long in = 0, waiting = 0;
    bool operator==(const Load &o) const { return in == o.in && waiting == o.waiting; }
};

Load Sample() {
    std::vector<Wyn_Mb_Info> rows(16);
    Wyn_Area_Info info;
    Load l;
    if (Wyn_Area_Stat(&info, rows.data(), static_cast<int>(rows.size())) != WYN_OK) return l;
    for (unsigned i = 0; i < info.iMbCount && i < rows.size(); ++i) {
        l.in += rows[i].iInNum;
        if (rows[i].iMbId != kChannel) l.waiting += rows[i].iDepth;
    }
    return l;
}

// Waits until the work queues (11, 990, 991, 993) are empty and no mailbox has taken a message for
// quiet_ms. False when that did not happen within timeout_ms.
bool Idle(int quiet_ms = 600, int timeout_ms = 60000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    Load last = Sample();
    auto since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < end) {
        SleepMs(25);
        Load now = Sample();
        if (!(now == last) || now.waiting != 0) {
            last = now;
            since = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - since >= std::chrono::milliseconds(quiet_ms)) {
            return true;
        }
    }
    return false;
}

unsigned Depth(short mailbox) { return zevtest::MailboxStat(static_cast<unsigned short>(mailbox)).iDepth; }

// The recovery worker's step table and step pack memory as its processes have them (not formatted,
// as its start would), so that its scan runs in this process.
bool AttachStepTable() {
    char why[512];
    key_t tab = ZevIpcKey(ZEV_IPC_STEP_TABLE, why, sizeof why);
    key_t pack = ZevIpcKey(ZEV_IPC_STEP_PACK, why, sizeof why);
    if (tab == -1 || pack == -1) return false;
    pgProcTab = pgWorkLogTab = reinterpret_cast<TrnProcHead *>(shmGet(tab));
    pgWorkLogStart = shmGet(pack);
    iWorkLogSemid = semget(pack, 1, 0);
    return pgProcTab != nullptr && pgWorkLogStart != nullptr && iWorkLogSemid >= 0;
}

void DetachStepTable() {
    if (pgProcTab != nullptr) shmdt(pgProcTab);
    if (pgWorkLogStart != nullptr) shmdt(pgWorkLogStart);
    pgProcTab = pgWorkLogTab = nullptr;
    pgWorkLogStart = nullptr;
    iWorkLogSemid = -1;
}

long g_clock_ms = 0;
long DrivenClock() { return g_clock_ms; }

// ---- what the node did with each request

struct Kill {
    long at;
    const char *program;
    std::vector<pid_t> pids;
};

struct WorkRow {
    int step, state, saf;
    std::string flag;
};

struct Outcome {
    long sent = 0;
    std::vector<Answer> answers;
    std::map<std::string, int> journal;  // rows by STATUS
    std::vector<WorkRow> work;
};

std::map<int, Outcome> Collect(AppNode &node, const ChannelFiles &files) {
    std::map<int, Outcome> all;
    std::ifstream s(files.sent);
    int trnid;
    long at;
    while (s >> trnid >> at) all[trnid].sent = at;
    std::ifstream g(files.answers);
    Answer a;
    while (g >> a.trnid >> a.cls >> a.endflag >> a.lcode >> a.resp >> a.at) all[a.trnid].answers.push_back(a);

    zevdb::Stmt st;
    node.Business().Prepare(st, "SELECT TRN_ID, STATUS, COUNT(*) FROM SAMPLE_JOURNAL GROUP BY TRN_ID, STATUS");
    while (st.Fetch() == 0) {
        std::string status;
        int n = 0;
        st.Get(1, trnid);
        st.Get(2, status);
        st.Get(3, n);
        all[trnid].journal[status] = n;
    }
    zevdb::Connection platform;
    if (platform.Open("zevdb") == 0) {
        zevdb::Stmt w;
        platform.Prepare(w, "SELECT LTRNID, PROC_STEP, ISTORESTATE, ISAF_NUM, CREVFLAG FROM M07_Trn_Proc_Log "
                            "ORDER BY LTRNID, PROC_STEP");
        while (w.Fetch() == 0) {
            WorkRow r{};
            w.Get(1, trnid);
            w.Get(2, r.step);
            w.Get(3, r.state);
            w.Get(4, r.saf);
            w.Get(5, r.flag);
            all[trnid].work.push_back(r);
        }
    }
    return all;
}

// What is wrong with what the node did with one request; "" when nothing is.
std::string Fault(int trnid, const Outcome &o) {
    const auto count = [&o](const char *st) {
        auto it = o.journal.find(st);
        return it == o.journal.end() ? 0 : it->second;
    };
    const int booked = count("B");
    if (o.sent == 0) return "answered or booked, never sent";
    if (o.answers.size() > 1) return "answered " + std::to_string(o.answers.size()) + " times";
    if (booked > 1) return "booked " + std::to_string(booked) + " times";
    if (o.answers.empty()) {
        if (booked > 0) return "a booking stands, no answer";
        return o.work.empty() ? "no answer and no work-log row" : "";
    }
    const Answer &a = o.answers[0];
    const bool good = a.cls != MSGCLASS_REVERSAL && a.endflag == ENDFLAG_FINAL && a.resp == "000";
    if (good && booked != 1) return "answered 000 without its booking";
    if (!good && booked != 0) return "a booking stands for a failure answer";
    if (good && !MayBook(KindOf(trnid))) return std::string("answered 000 for a ") + KindName(KindOf(trnid));
    return "";
}

// The debug lines that name trnid (as a number of its own, or zero-padded as the head dumps print it).
std::vector<std::string> LinesNaming(const AppNode &node, const std::string &file, int trnid, size_t max) {
    std::vector<std::string> out;
    std::istringstream in(node.Debug(file));
    const std::string id = std::to_string(trnid);
    char padded[16];
    snprintf(padded, sizeof padded, "%09d", trnid);
    for (std::string line; std::getline(in, line) && out.size() < max;) {
        for (size_t p = line.find(id); p != std::string::npos; p = line.find(id, p + 1)) {
            bool alone = (p == 0 || !isdigit(static_cast<unsigned char>(line[p - 1]))) &&
                         (p + id.size() >= line.size() || !isdigit(static_cast<unsigned char>(line[p + id.size()])));
            if (alone || line.find(padded) != std::string::npos) {
                out.push_back(line);
                break;
            }
        }
    }
    return out;
}

std::string Trace(const AppNode &node, int trnid, const Outcome &o, const std::vector<Kill> &kills, long t0) {
    std::ostringstream t;
    const auto rel = [t0](long ms) {
        char b[32];
        snprintf(b, sizeof b, "+%.3fs", static_cast<double>(ms - t0) / 1000.0);
        return std::string(b);
    };
    t << "transaction " << trnid << " (" << KindName(KindOf(trnid)) << "), sent " << rel(o.sent) << "\n";
    for (const Answer &a : o.answers)
        t << "  answer: class " << a.cls << " endflag " << a.endflag << " lCode " << a.lcode << " resp " << a.resp
          << " at " << rel(a.at) << "\n";
    for (const auto &[status, n] : o.journal) t << "  journal: " << n << " row(s) " << status << "\n";
    for (const WorkRow &r : o.work)
        t << "  work log: step " << r.step << " state " << r.state << " sends left " << r.saf << " flag " << r.flag
          << "\n";
    for (const Kill &k : kills) {
        if (k.at < o.sent - 2000 || k.at > o.sent + 5000) continue;
        t << "  kill: " << k.program << " at " << rel(k.at) << " pids";
        for (pid_t p : k.pids) t << ' ' << p;
        t << "\n";
    }
    for (const char *file : {"switch990.debug", "bu991.debug", "WorkLog.debug_MsgDeal", "WorkLog.debug_MbDeal",
                             "killtest_scan.debug"})
        for (const std::string &line : LinesNaming(node, file, trnid, 40)) t << "  " << file << ": " << line << "\n";
    return t.str();
}

// One run: the node under the stream, the programs killed in turn for the rounds, the settle, the checks.
void KillRun(const std::vector<const char *> &programs) {
    const long rounds = EnvNumber("ZEV_KILLTEST_ROUNDS", 3);
    const unsigned seed = static_cast<unsigned>(EnvNumber("ZEV_KILLTEST_SEED", std::random_device{}() % 1000000 + 1));
    std::mt19937 rng(seed);
    printf("kill test: %ld rounds, seed %u (ZEV_KILLTEST_SEED repeats the kill instants)\n", rounds, seed);

    zevtest::NodeOptions options = zevnode::SampleOptions();
    options.env = {{"AP_NODE_ID", "1"}, {"ZEV_REV_TIME", "30"}, {"ZEV_REV_NUM", "3"}};
    options.data_on_tmpfs = true;
    AppNode node(options);
    std::filesystem::create_directories(node.home().path("log/trnlog"));
    node.AddAccount("ACC001");
    Started started;

    pid_t route = node.StartRoute({"-l", "1"}), flow = node.StartFlow({"-l", "1"});
    ASSERT_GT(route, 0);
    ASSERT_GT(flow, 0);
    ASSERT_TRUE(started.worker.Start());

    const ChannelFiles files{node.home().path("channel.sent"), node.home().path("channel.answers")};
    started.host = zevtest::Spawn(Host);
    const long t0 = NowMs();
    started.channel = zevtest::Spawn([&files] { return Channel(100001, 2, 8, files); });

    // Rounds: each program in turn is killed at a random instant and started again.
    std::vector<Kill> kills;
    std::uniform_int_distribution<int> pause_ms(50, 600), restart_ms(0, 150);
    // An engine is killed by its pid and started again with its command line.
    using StartFn = pid_t (AppNode::*)(const std::vector<std::string> &);
    const auto restart = [&](pid_t &pid, StartFn start) {
        node.Kill(pid, SIGKILL);
        EXPECT_EQ(node.Wait(pid), 128 + SIGKILL);
        SleepMs(restart_ms(rng));
        pid = (node.*start)({"-l", "1"});
        return pid > 0;
    };
    for (long r = 0; r < rounds; ++r) {
        for (const char *program : programs) {
            SleepMs(pause_ms(rng));
            Kill k{NowMs(), program, {}};
            if (strcmp(program, "RouteEngine") == 0) {
                k.pids = {route};
                ASSERT_TRUE(restart(route, &AppNode::StartRoute));
            } else if (strcmp(program, "FlowEngine") == 0) {
                k.pids = {flow};
                ASSERT_TRUE(restart(flow, &AppNode::StartFlow));
            } else {
                k.pids = started.worker.pids;
                started.worker.Kill(rng);
                SleepMs(restart_ms(rng));
                ASSERT_TRUE(started.worker.Start());
            }
            kills.push_back(k);
        }
    }
    SleepMs(300);
    kill(started.channel, SIGUSR1);
    EXPECT_TRUE(Idle(1000));

    // The settle: the scan process stops and its scan runs here, on the driven clock.
    const pid_t scan = started.worker.pids[0];
    started.left.assign(started.worker.pids.begin() + 1, started.worker.pids.end());
    started.worker.pids.clear();
    kill(scan, SIGTERM);
    Reap(scan);
    ASSERT_TRUE(AttachStepTable());
    ASSERT_EQ(ZEVDbopen(), 0);
    node.Slot(0);  // attaches the platform segment
    snprintf(sgDebugFile, sizeof sgDebugFile, "killtest_scan.debug");
    snprintf(sgDebugFile_src, sizeof sgDebugFile_src, "killtest_scan.debug");
    igLogLevel = igLogLevel_src = 1;
    const long base = time(nullptr);
    std::vector<long> passes = {base + 40, base + 1300};
    for (int k = 1; k <= 8; ++k) passes.push_back(base + 1300 + 31L * k);
    for (long at : passes) {
        g_clock_ms = at * 1000;
        ZevClockSetHook(DrivenClock);
        ZEVWorkLogPass();
        ZevClockSetHook(nullptr);
        EXPECT_TRUE(Idle());
    }
    EXPECT_TRUE(Idle(1500));
    for (pid_t *p : {&started.channel, &started.host}) {
        kill(*p, SIGUSR2);
        EXPECT_EQ(zevtest::WaitChild(*p, 30000), 0);
        *p = -1;
    }
    ZEVDbclose();
    DetachStepTable();

    // What every request came to.
    std::map<int, Outcome> all = Collect(node, files);
    std::map<std::string, int> faults;
    int shown = 0, answered = 0, booked = 0;
    for (const auto &[trnid, o] : all) {
        if (!o.answers.empty()) ++answered;
        if (o.journal.count("B") != 0) ++booked;
        std::string fault = Fault(trnid, o);
        if (fault.empty()) continue;
        ++faults[fault];
        if (shown++ < 12) ADD_FAILURE() << fault << "\n" << Trace(node, trnid, o, kills, t0);
    }
    for (const auto &[fault, n] : faults) ADD_FAILURE() << n << " transaction(s): " << fault;

    std::vector<std::string> files_left;
    for (const auto &e : std::filesystem::directory_iterator(node.home().path("log/trnlog")))
        files_left.push_back(e.path().filename().string());
    std::sort(files_left.begin(), files_left.end());
    for (size_t i = 0; i < files_left.size() && i < 4; ++i) {
        int trnid = atoi(files_left[i].c_str());
        ADD_FAILURE() << "file left in log/trnlog: " << files_left[i] << "\n"
                      << Trace(node, trnid, all[trnid], kills, t0);
    }
    EXPECT_TRUE(files_left.empty()) << files_left.size() << " file(s) left in log/trnlog";
    std::vector<int> used;
    for (int i = 0; i < MAXTRNLOG; ++i)
        if (node.Slot(i).iFlagUsed != 0) used.push_back(node.Slot(i).lTrnid);
    for (size_t i = 0; i < used.size() && i < 4; ++i)
        ADD_FAILURE() << "slot still used\n" << Trace(node, used[i], all[used[i]], kills, t0);
    EXPECT_TRUE(used.empty()) << used.size() << " slot(s) still used";
    for (short mb : {short{iMBWORKREV}, kRoute, kFlow, kChannel, kLink}) EXPECT_EQ(Depth(mb), 0u) << "mailbox " << mb;

    int again = 0;
    for (const auto &e : std::filesystem::directory_iterator(node.home().path("debug")))
        again += node.CountLog(e.path().filename().string(), "message put back for another reader");
    printf("kill test: %ld rounds, %zu kills, %zu transactions (%d answered, %d booked), %d message(s) delivered "
           "again, %d with a fault\n",
           rounds, kills.size(), all.size(), answered, booked, again, shown);
    ::testing::Test::RecordProperty("rounds", static_cast<int>(rounds));
    ::testing::Test::RecordProperty("kills", static_cast<int>(kills.size()));
    ::testing::Test::RecordProperty("transactions", static_cast<int>(all.size()));
    ::testing::Test::RecordProperty("delivered_again", again);

    EXPECT_EQ(node.Stop(route, kRoute), 0);
    EXPECT_EQ(node.Stop(flow, kFlow), 0);
}

// The engines alone killed in turn: a message they read again after a kill changes nothing.
TEST(KillTest, EnginesKilledAtRandomInstantsLeaveEveryRequestAnsweredOnceAndNothingStanding) {
    KillRun({"RouteEngine", "FlowEngine"});
}

// The whole node, the recovery worker's processes too: it keeps its step table over a kill and a
// restart and reconciles its pack-log files with its rows at the start.
TEST(KillTest, EveryProgramKilledAtRandomInstantsLeavesEveryRequestAnsweredOnceAndNothingStanding) {
    KillRun({"RouteEngine", "FlowEngine", "RecoveryWorker"});
}

}  // namespace
