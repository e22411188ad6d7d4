// The sweep of a synchronous port's mailbox: answers no server takes (their server's wait ended, or
// their server died) leave the mailbox only with their transaction's undelivered notice; what is still
// in its wait stays. A server killed between reading its answer and writing it to the device: its
// answer goes back into the mailbox, and the sweep reports it undelivered; killed right after the
// write: the sweep reports it delivered; the same for a server stopped (SIGTERM) or ending through
// exit() there. And a worker's notice that the node's mailbox refuses: it
// waits in the port's mailbox and the sweep sends it on, ahead of the notice of any copy of the
// answer, also across a restart of the sweeper; a worker stopped while it cannot hand its notice in
// leaves it to the sweep.
#include "answers.h"
#include "frontnode.h"
#include "mailbox.h"
#include "wyn.h"
#include "zevplat.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace {

using lbtest::FrontNode;

// The row of mailbox mq as the mailbox layer shows it (iMbId 0 when there is none).
Wyn_Mb_Info Row(short mq) {
    std::vector<Wyn_Mb_Info> rows(64);
    Wyn_Area_Info info{};
    if (Wyn_Area_Peek(&info, rows.data(), 64) == WYN_OK)
        for (unsigned i = 0; i < info.iMbCount && i < 64; ++i)
            if (rows[i].iMbId == mq) return rows[i];
    return Wyn_Mb_Info{};
}
// The port mailbox's depth.
unsigned Depth(short mq) {
    Wyn_Mb_Info r = Row(mq);
    return r.iMbId == mq ? r.iDepth : ~0u;
}

// True while pid runs (it has not ended, and is not a zombie waiting to be reaped).
bool Running(pid_t pid) {
    const std::string stat = zevtest::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    return !stat.empty() && stat.find(") Z ") == std::string::npos;
}

// An answer as LbIngress writes it to the port mailbox (iSrcMQ the node's mailbox), its request made
// `age` seconds ago.
zevtest::Message Answer(int trnid, long age, short endflag = ENDFLAG_FINAL) {
    zevtest::Message m;
    MSGHEAD &h = m.head();
    h.iMsgClass = MSGCLASS_STEP;
    h.lTrnid = trnid;
    h.lBegintime = h.lBalBegintime = time(nullptr) - age;
    h.iTrnOverTime = 3;
    h.iEndflag = endflag;
    h.iSrcMQ = lbtest::kApMb;
    h.iComMQ = lbtest::kPortMb;
    snprintf(h.aTrncode, sizeof h.aTrncode, "%s", "312600");
    m.set("RESP", "000");
    return m;
}

// Sweeps until something is removed (the sweep looks only at a mailbox whose oldest message has
// waited a second, and takes an answer only once its server's wait is over); the number removed.
int SweepSome(BalPortCfg *port, int ms = 5000) {
    int removed = 0;
    zevtest::WaitFor([&] { return (removed = Bal_Sweep_Port(port)) != 0; }, ms, 100);
    return removed;
}

// Port 601 (kind '1', Trnovtm 3): a server's wait is over 8 seconds after its request.
TEST(PortSweep, AnswersNobodyTakesLeaveWithTheirNoticeAndTheRestStays) {
    FrontNode node(1, '1', '2');
    struct Case {
        int trnid;
        long age;
        short endflag;
        bool removed;
        short notice;  // the notice's class at the node's mailbox, 0 none
    } cases[] = {
        {701, 30, ENDFLAG_FINAL, true, MSGCLASS_UNDELIVERED},  // its server's wait is long over
        {702, 30, ENDFLAG_NONE, true, MSGCLASS_UNDELIVERED},
        {703, 30, ENDFLAG_PARTIAL, true, 0},  // an answer while the transaction goes on: no notice
        {704, 1, ENDFLAG_FINAL, false, 0},    // its server may still take it
    };
    for (const Case &c : cases) ASSERT_EQ(node.node().Write(Answer(c.trnid, c.age, c.endflag), lbtest::kPortMb, 0, 3, c.trnid), 0);
    EXPECT_EQ(SweepSome(node.port()), 3);
    std::vector<zevtest::Message> notices = zevtest::Drain(lbtest::kApMb);
    ASSERT_EQ(notices.size(), 2u);
    for (const zevtest::Message &n : notices) {
        EXPECT_EQ(n.head().iMsgClass, MSGCLASS_UNDELIVERED);
        EXPECT_EQ(n.head().iBodylen, 0);
        EXPECT_EQ(n.type, n.head().lTrnid);  // the answer's selection values
        EXPECT_EQ(std::string(n.head().aTrncode), "312600");
        EXPECT_TRUE(n.head().lTrnid == 701 || n.head().lTrnid == 702);
    }
    EXPECT_EQ(Depth(lbtest::kPortMb), 1u);
    // The one that stayed is still there for its server, whole.
    zevtest::Message left = zevtest::Take(lbtest::kPortMb, 1);
    ASSERT_EQ(left.rc, 0);
    EXPECT_EQ(left.head().lTrnid, 704);
    EXPECT_EQ(left.type, 704);
    EXPECT_EQ(left.field("RESP"), "000");
    EXPECT_EQ(Bal_Sweep_Port(node.port()), 0);
    EXPECT_TRUE(zevtest::Drain(lbtest::kWorkLogMb).empty());
}

// A port whose requests go to its own channel (host type 0) sends its notices to the work log, and
// an asynchronous port's mailbox is its answer clients' alone.
TEST(PortSweep, TheNoticeRuleOfThePortAndPortsNotSwept) {
    {
        FrontNode node(0, '1', '2');
        ASSERT_EQ(node.node().Write(Answer(711, 30), lbtest::kPortMb, 0, 0, 711), 0);
        EXPECT_EQ(SweepSome(node.port()), 1);
        std::vector<zevtest::Message> n = zevtest::Drain(lbtest::kWorkLogMb);
        ASSERT_EQ(n.size(), 1u);
        EXPECT_EQ(n[0].head().lTrnid, 711);
        EXPECT_TRUE(zevtest::Drain(lbtest::kApMb).empty());
    }
    {
        FrontNode node(1, '3', '2');
        ASSERT_EQ(node.node().Write(Answer(712, 30), lbtest::kPortMb, 0, 0, 712), 0);
        // Long enough in the mailbox for the sweep of a swept port to look at it (a second, by the
        // mailbox layer's figure, which the sweep reads).
        ASSERT_TRUE(zevtest::WaitFor([] { return Row(lbtest::kPortMb).lOldest >= 1; }, 5000, 50));
        EXPECT_EQ(Bal_Sweep_Port(node.port()), 0);
        EXPECT_EQ(Depth(lbtest::kPortMb), 1u);
    }
}

// The port's server started with its processes stopped at the fault point `site` of their first
// answer ("front-answer-read": the answer read, not yet written to the device; "front-answer-written":
// written), and a device that sends request: the process that stopped holding the request's answer,
// the request's serial and the device (worker -1 or trnid 0 when they are not there).
struct Held {
    pid_t worker = -1;
    int trnid = 0;
    std::unique_ptr<zevtest::Device> device;
};
Held ServerHoldingItsAnswer(FrontNode &node, const std::function<void(BalPortCfg *)> &server, const char *site,
                            const std::string &request) {
    Held held;
    ZevFaultArm(site, 1, 0);  // the processes forked from here stop at their first answer
    pid_t top = node.Start(server);
    ZevFaultReset();
    if (!node.Listening()) return held;
    held.device = std::make_unique<zevtest::Device>(node.tcp(), '2');
    if (!held.device->Send(request)) return held;
    zevtest::WaitFor(
        [&] {
            for (pid_t w : zevtest::Descendants(top))
                if (zevtest::ReadFile("/proc/" + std::to_string(w) + "/stat").find(") T ") != std::string::npos)
                    held.worker = w;
            return held.worker > 0;
        },
        10000, 10);
    for (const zevtest::ApSeen &a : node.ApSeen())
        if (a.cls == MSGCLASS_REQUEST) held.trnid = a.trnid;
    return held;
}
// The kind-'1' server, its workers stopped as their first answer is read.
Held WorkerHoldingItsAnswer(FrontNode &node, const std::string &request) {
    return ServerHoldingItsAnswer(node, Bal_Tcp_Srv_SS, "front-answer-read", request);
}

// The classes the node heard for transaction trnid, in order.
std::vector<int> Heard(const FrontNode &node, int trnid) {
    std::vector<int> heard;
    for (const zevtest::ApSeen &n : node.Notices())
        if (n.trnid == trnid) heard.push_back(n.cls);
    return heard;
}

// The kinds whose ports are swept: each has its servers wait for their answers.
struct SweptKind {
    const char *name;
    char kind;
    void (*run)(BalPortCfg *);
};
const SweptKind kSwept[] = {
    {"BalancedPreforked", '1', Bal_Tcp_Srv_SS},
    {"BalancedLong", '2', Bal_Tcp_Srv_SL},
    {"ConnectionLimited", '5', Tcp_Srv_AL_ReadWare},
};

// Where a server is stopped with its answer in hand, and what the node must hear of it: before its
// write to the device, an 80 (the device has nothing); right after it, a 70.
struct HeldAt {
    const char *site;
    bool device_has_it;
    int notice;
};
constexpr HeldAt kHeldAt[] = {
    {"front-answer-read", false, MSGCLASS_UNDELIVERED},
    {"front-answer-written", true, MSGCLASS_FINISHED},
};

// A server killed (SIGKILL) with its answer read: before its write to the device, the device has
// nothing and the node is told 80; right after the write, the device has the answer and the node is
// told 70, never 80, at the sweep's first look (the server's record of the write, answers.h). The
// answer the mailbox layer put back leaves the port's mailbox either way; nothing is left behind.
TEST(PortSweep, AServerKilledAfterWritingItsAnswerHasItRecordedDeliveredAndBeforeUndelivered) {
    for (const SweptKind &k : kSwept) {
        for (const HeldAt &c : kHeldAt) {
            SCOPED_TRACE(std::string(k.name) + " stopped at " + c.site);
            FrontNode node(1, k.kind, '2');
            node.port()->Trnovtm = 6;  // a kind-'1' monitor kills a worker stopped past 3 times that
            node.StartAp();
            Held held = ServerHoldingItsAnswer(node, k.run, c.site, "ECHO to keep");
            ASSERT_GT(held.worker, 0) << node.Log();
            ASSERT_NE(held.trnid, 0);
            if (c.device_has_it) {
                EXPECT_EQ(held.device->Receive(10), std::optional<std::string>("ANS:ECHO to keep"));
            }
            kill(held.worker, SIGKILL);
            EXPECT_TRUE(node.Notices().empty());  // no notice left with the server
            ASSERT_GT(SweepSome(node.port(), 15000), 0) << node.Log();
            ASSERT_TRUE(node.WaitNotices(1)) << node.Log();
            EXPECT_EQ(Heard(node, held.trnid), std::vector<int>{c.notice}) << node.Log();
            EXPECT_EQ(Depth(lbtest::kPortMb), 0u);
            if (!c.device_has_it) {
                EXPECT_FALSE(held.device->Receive(1).has_value());
            }
            // Nothing more comes of it: no record is left to send another notice.
            for (int i = 0; i < 3; ++i) EXPECT_EQ(Bal_Sweep_Port(node.port()), 0);
            ASSERT_TRUE(node.Caught()) << node.Log();
            EXPECT_EQ(Heard(node, held.trnid), std::vector<int>{c.notice});
            lbserver::AnswerTable *t = lbserver::Answers();
            ASSERT_NE(t, nullptr);
            for (const lbserver::AnswerSlot &slot : t->slot) EXPECT_EQ(slot.owner, 0);
        }
    }
}

// A server killed after it handed its 70 in and before it cleared its record of the answer: the node
// has the 70 and no second one comes of the record; the sweep frees the record with a line that says
// what it was.
TEST(PortSweep, AServerKilledAfterHandingIts70InHasItSentOnce) {
    for (const SweptKind &k : kSwept) {
        SCOPED_TRACE(k.name);
        FrontNode node(1, k.kind, '2');
        node.port()->Trnovtm = 6;  // a kind-'1' monitor kills a worker stopped past 3 times that
        node.StartAp();
        Held held = ServerHoldingItsAnswer(node, k.run, "front-notice-handed", "ECHO once");
        ASSERT_GT(held.worker, 0) << node.Log();
        ASSERT_NE(held.trnid, 0);
        EXPECT_EQ(held.device->Receive(10), std::optional<std::string>("ANS:ECHO once"));
        ASSERT_TRUE(node.WaitNotices(1)) << node.Log();
        EXPECT_EQ(Heard(node, held.trnid), std::vector<int>{MSGCLASS_FINISHED});
        // The node stops reading: whatever the sweep sends from here stays in its mailbox.
        kill(node.ap(), SIGSTOP);
        struct Resume {
            pid_t ap;
            ~Resume() { kill(ap, SIGCONT); }
        } resume{node.ap()};
        ASSERT_TRUE(zevtest::WaitFor([&] { return zevtest::Halted(node.ap()); }, 5000));
        kill(held.worker, SIGKILL);
        ASSERT_GT(SweepSome(node.port(), 15000), 0) << node.Log();
        EXPECT_EQ(Depth(lbtest::kApMb), 0u) << "a second 70\n" << node.Log();
        EXPECT_NE(node.Log().find("交易[" + std::to_string(held.trnid) + "]: 进程已交出送达通知"), std::string::npos)
            << node.Log();
        for (const lbserver::AnswerSlot &slot : lbserver::Answers()->slot) EXPECT_EQ(slot.owner, 0);
        EXPECT_EQ(Bal_Sweep_Port(node.port()), 0);
    }
}

// A process that ends through exit() from wherever it is (here at the fault point it stopped at).
void ExitOnUsr1(int) { exit(1); }

// The sweep's clock (this process's) `seconds` ahead while it lives: an answer put back is past its
// server's wait at once.
class Later {
public:
    explicit Later(long seconds) {
        ahead_ms = seconds * 1000;
        ZevClockSetHook(Now);
    }
    ~Later() { ZevClockSetHook(nullptr); }

private:
    static long Now() {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        return ts.tv_sec * 1000L + ts.tv_nsec / 1000000 + ahead_ms;
    }
    static inline long ahead_ms = 0;
};

// Whether the device has been written nothing (its connection may be open or closed).
bool NothingCame(const zevtest::Device &d) {
    pollfd p{d.fd(), POLLIN, 0};
    if (poll(&p, 1, 0) != 1) return true;
    char c;
    return recv(d.fd(), &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

// A server that ends with its answer in hand other than by a kill - stopped with SIGTERM, as
// LbFrontSrv's processes are, or through exit() - has the node told as a killed one does: before its
// write to the device, the answer goes back into the port's mailbox and the sweep sends its 80 (the
// device has nothing); right after the write, the device has the answer and the node is told 70. Never
// nothing, and nothing more.
TEST(PortSweep, AServerThatEndsWithItsAnswerInHandHasTheNodeTold) {
    struct End {
        const char *how;
        int sig;
    } ends[] = {{"stopped", SIGTERM}, {"exit()", SIGUSR1}};
    for (const SweptKind &k : kSwept) {
        for (const End &e : ends) {
            for (const HeldAt &c : kHeldAt) {
                SCOPED_TRACE(std::string(k.name) + " " + e.how + " at " + c.site);
                FrontNode node(1, k.kind, '2');
                node.port()->Trnovtm = 6;  // a kind-'1' monitor ends a worker busy past twice that
                node.StartAp();
                auto server = [run = k.run](BalPortCfg *port) {
                    signal(SIGTERM, Bal_Front_Stop);  // LbFrontSrv's stop
                    signal(SIGUSR1, ExitOnUsr1);
                    run(port);
                };
                Held held = ServerHoldingItsAnswer(node, server, c.site, "ECHO in hand");
                ASSERT_GT(held.worker, 0) << node.Log();
                ASSERT_NE(held.trnid, 0);
                if (c.device_has_it) {
                    EXPECT_EQ(held.device->Receive(10), std::optional<std::string>("ANS:ECHO in hand"));
                }
                kill(held.worker, e.sig);  // taken as it goes on, at the fault point
                kill(held.worker, SIGCONT);
                ASSERT_TRUE(zevtest::WaitFor([&] { return !Running(held.worker); }, 5000, 10)) << node.Log();
                {
                    Later later(node.port()->Trnovtm + 6);
                    EXPECT_GT(SweepSome(node.port(), 5000), 0) << "nothing for the sweep\n" << node.Log();
                }
                ASSERT_TRUE(node.Caught()) << node.Log();
                EXPECT_EQ(Heard(node, held.trnid), std::vector<int>{c.notice}) << node.Log();
                EXPECT_EQ(Depth(lbtest::kPortMb), 0u);
                if (!c.device_has_it) {
                    EXPECT_TRUE(NothingCame(*held.device));
                }
                for (const lbserver::AnswerSlot &slot : lbserver::Answers()->slot) EXPECT_EQ(slot.owner, 0);
            }
        }
    }
}

// One pass of the sweep: in this process, or (fresh) in a process of its own, as a sweeper that was
// restarted since its last pass and remembers nothing of it.
int Pass(BalPortCfg *port, bool fresh) {
    if (!fresh) return Bal_Sweep_Port(port);
    pid_t p = zevtest::Spawn([port] {
        int rc = Bal_Sweep_Port(port);
        ZEVMBdetach();
        return rc + 1;
    });
    return zevtest::WaitChild(p) - 1;
}

// The worker's notice finds the node's mailbox full (the node's link down, say): the 70 of an answer
// the device got, and the 80 of one it did not. The notice is not dropped: it waits in the port's
// mailbox, and the sweep sends it on once the node's mailbox takes it. A copy of the delivered answer
// that comes meanwhile (the node's link program sends it again after a link break) is reported only
// after the 70, so the node hears of the delivery first and ignores the copy's 80; also when the
// sweeper is restarted between its passes (it finds the waiting notice in the mailbox again).
TEST(PortSweep, ANoticeTheNodesMailboxRefusesWaitsForTheSweepAndGoesAheadOfItsCopys) {
    struct Case {
        const char *what;
        bool device_leaves;           // the device closes before its answer is written
        bool port_full;               // the port's mailbox refuses the notice too, past the time the
                                      // monitor gives a busy worker
        bool restarts;                // every pass of the sweep is a new sweeper's
        std::vector<int> notices;     // the classes the node hears for the transaction, in order
    } cases[] = {
        {"the 70 refused, then a copy of the answer after a link break", false, false, false,
         {MSGCLASS_FINISHED, MSGCLASS_UNDELIVERED}},
        {"the same, the sweeper restarted between its passes", false, false, true,
         {MSGCLASS_FINISHED, MSGCLASS_UNDELIVERED}},
        {"the 80 after a failed device write, refused", true, false, false, {MSGCLASS_UNDELIVERED}},
        {"the 70 refused by both mailboxes for longer than a worker may be busy", false, true, false,
         {MSGCLASS_FINISHED}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FrontNode node(1, '1', '2', 4);
        node.StartAp();
        Held held = WorkerHoldingItsAnswer(node, "ECHO kept");
        ASSERT_GT(held.worker, 0) << node.Log();
        ASSERT_NE(held.trnid, 0);
        const int trnid = held.trnid;
        zevtest::Device &d = *held.device;

        // The node stops reading and its mailbox fills up.
        kill(node.ap(), SIGSTOP);
        zevtest::Message filler;
        filler.head().iMsgClass = 99;
        while (node.node().Write(filler, lbtest::kApMb) == 0) {
        }
        if (c.device_leaves) d.Close();
        if (c.port_full) {
            while (node.node().Write(filler, lbtest::kPortMb) == 0) {
            }
        }
        kill(held.worker, SIGCONT);
        if (!c.device_leaves) {
            EXPECT_EQ(d.Receive(10), std::optional<std::string>("ANS:ECHO kept"));
        }
        if (c.port_full) {
            // The worker keeps its answer and tries again. Its monitor kills a worker busy for more than
            // three times the port's time-out: past that (and a pass of the monitor), it is still there.
            const time_t past = time(nullptr) + 4L * node.port()->Trnovtm + 2;
            zevtest::WaitFor([&] { return !Running(held.worker) || time(nullptr) > past; }, 60000, 100);
            EXPECT_TRUE(Running(held.worker)) << "the worker holding the delivered answer was killed\n" << node.Log();
            // The node reads again; the 70 goes to it, and the port's mailbox holds the fillers alone.
            kill(node.ap(), SIGCONT);
            EXPECT_TRUE(node.WaitNotices(1)) << node.Log();
            int answers = 0;
            for (const zevtest::Message &m : zevtest::Drain(lbtest::kPortMb)) answers += m.head().lTrnid == trnid;
            EXPECT_EQ(answers, 0) << "the delivered answer went back into the port's mailbox";
            EXPECT_EQ(Bal_Sweep_Port(node.port()), 0);
            std::vector<int> heard;
            for (const zevtest::ApSeen &n : node.Notices())
                if (n.trnid == trnid) heard.push_back(n.cls);
            EXPECT_EQ(heard, c.notices);
            continue;
        }
        EXPECT_TRUE(zevtest::WaitFor([&] { return Depth(lbtest::kPortMb) == 1; }, 10000, 10)) << "the notice kept";
        if (!c.device_leaves) {
            zevtest::Message copy = Answer(trnid, 30);
            ASSERT_EQ(node.node().Write(copy, lbtest::kPortMb, 0, 3, trnid), 0);
        }
        // A pass while the node's mailbox is still full, then passes once it reads again.
        EXPECT_TRUE(zevtest::WaitFor([&] { return Pass(node.port(), c.restarts) == -1; }, 10000, 100));
        kill(node.ap(), SIGCONT);
        EXPECT_TRUE(zevtest::WaitFor(
            [&] {
                Pass(node.port(), c.restarts);
                return Depth(lbtest::kPortMb) == 0;
            },
            20000, 100))
            << node.Log();
        EXPECT_TRUE(node.WaitNotices(c.notices.size())) << node.Log();
        std::vector<int> heard;
        for (const zevtest::ApSeen &n : node.Notices())
            if (n.trnid == trnid) heard.push_back(n.cls);
        EXPECT_EQ(heard, c.notices);
    }
}

// A worker whose 70 both the node's mailbox and the port's refuse keeps trying; stopped then (SIGTERM,
// as LbFrontSrv's processes are), it ends at once, and its notice is the sweep's: once the node reads
// again, the node hears the 70, and never an 80, of the answer the device got.
TEST(PortSweep, AWorkerStoppedWhileBothMailboxesRefuseItsNoticeLeavesItToTheSweep) {
    FrontNode node(1, '1', '2', 4);
    node.port()->Trnovtm = 6;
    node.StartAp();
    auto server = [](BalPortCfg *port) {
        signal(SIGTERM, Bal_Front_Stop);  // LbFrontSrv's stop
        Bal_Tcp_Srv_SS(port);
    };
    Held held = ServerHoldingItsAnswer(node, server, "front-answer-read", "ECHO kept");
    ASSERT_GT(held.worker, 0) << node.Log();
    ASSERT_NE(held.trnid, 0);
    kill(node.ap(), SIGSTOP);
    zevtest::Message filler;
    filler.head().iMsgClass = 99;
    while (node.node().Write(filler, lbtest::kApMb) == 0) {
    }
    while (node.node().Write(filler, lbtest::kPortMb) == 0) {
    }
    kill(held.worker, SIGCONT);
    EXPECT_EQ(held.device->Receive(10), std::optional<std::string>("ANS:ECHO kept"));
    // Its first refusal is in the log; then the stop.
    ASSERT_TRUE(zevtest::WaitFor([&] { return node.Log().find("清理现场报文失败") != std::string::npos; }, 10000, 10))
        << node.Log();
    kill(held.worker, SIGTERM);
    EXPECT_TRUE(zevtest::WaitFor([&] { return !Running(held.worker); }, 1000, 10)) << "the worker did not stop";
    kill(node.ap(), SIGCONT);
    EXPECT_TRUE(zevtest::WaitFor(
        [&] {
            Bal_Sweep_Port(node.port());
            return !Heard(node, held.trnid).empty();
        },
        20000, 100))
        << node.Log();
    // The fillers go too, as nobody's; the answer is not among them, and nothing more is heard.
    EXPECT_TRUE(zevtest::WaitFor(
        [&] {
            Bal_Sweep_Port(node.port());
            return Depth(lbtest::kPortMb) == 0;
        },
        20000, 100))
        << node.Log();
    ASSERT_TRUE(node.Caught()) << node.Log();
    EXPECT_EQ(Heard(node, held.trnid), std::vector<int>{MSGCLASS_FINISHED}) << node.Log();
}

}  // namespace
