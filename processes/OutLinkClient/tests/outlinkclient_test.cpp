// OutLinkClient end to end: a node with its mailboxes and platform database, the link rows of outbound
// mailbox kLink written per case, the program started as the node's child and its forked workers and
// listeners (this process's children once the starter ends) ended by pid, and the host played by the
// host stand-in or a scripted socket on loopback.
#include "cxx/zevdb.hpp"
#include "hostsim.h"
#include "outlink.h"
#include "node.h"
#include "peer.h"
#include "zev30.h"
#include "zevipc.h"
#include "zevtest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <ctime>
#include <string>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace zevtest;

namespace {

constexpr short kMailClass = 3;  // AP_node of the requests: the answers' mailbox class
constexpr int kMailType = 4711;

std::string Comm(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string s;
    std::getline(in, s);
    return s;
}

struct Row {
    char kind = '2';
    int paranum = 1;
    char frame = '8';
    int port = 0;
    int ans_port = 0;
    std::string ip = "127.0.0.1";
    int no = 1;
};

class OutLink : public ::testing::Test {
protected:
    static NodeOptions Options() {
        NodeOptions o;
        o.databases = Databases::Platform;
        o.debug_file = "test.debug";
        o.env = {{"BRANCH_CODE", std::nullopt}, {"ZEV_COMOUT_ID", "1"}, {"CUPSTIMEOUT", std::nullopt}};
        for (int chnl : {406, 407, 440}) o.mailboxes.push_back({chnl, "ISO" + std::to_string(chnl)});  // ISO 8583 links
        return o;
    }
    void TearDown() override {
        StopAll();
        RemoveIpcObjects(node.home().dir(), {ZEV_IPC_PAIR_SEM, ZEV_IPC_PAIR_STORE});
    }

    void Sql(const std::string &sql) {
        zevdb::Connection c;
        ASSERT_EQ(c.Open("zevdb"), 0) << c.LastError();
        ASSERT_EQ(c.ExecScript(sql), 0) << c.LastError();
        ASSERT_EQ(c.Commit(), 0);
    }
    void Rows(const std::vector<Row> &rows) {
        std::string sql = "DELETE FROM M02_TcpCli_PortCfg; DELETE FROM M01_MQ; INSERT INTO M01_MQ VALUES (" +
                          std::to_string(kLink) + ", 'HOSTLINK');";
        for (const Row &r : rows)
            sql += "INSERT INTO M02_TcpCli_PortCfg VALUES (" + std::to_string(kLink) + ", 1, " + std::to_string(r.no) +
                   ", NULL, '" + r.ip + "', " + std::to_string(r.port) + ", '" + r.kind + "', " +
                   std::to_string(r.paranum) + ", '" + r.frame + "', 0, 31662, " + std::to_string(r.ans_port) +
                   ", 'wa');";
        Sql(sql);
    }

    // Runs the starter and answers its exit code; the processes it forked run on.
    int Start(std::vector<std::string> args = {}, const std::string &program = "OutLinkClient") {
        args.insert(args.begin(), {"-m", std::to_string(kLink), "-n", "olc", "-l", "1"});
        pid_t p = node.Launch(program, args);
        return node.Wait(p, 60000);
    }
    // The processes of every OutLinkClient started (workers, listeners and their children).
    std::vector<pid_t> Tree() const {
        std::vector<pid_t> out;
        for (pid_t p : Descendants(getpid()))
            if (Comm(p).rfind("OutLinkClient", 0) == 0) out.push_back(p);
        return out;
    }
    void StopAll() {
        std::vector<pid_t> tree = Tree();
        for (pid_t p : tree) kill(p, SIGTERM);
        for (pid_t p : tree) WaitChild(p, 10000);
        ASSERT_TRUE(WaitFor([&] { return Alive(tree) == 0; }, 10000));
    }

    Message Request(const std::string &body, short cls = MSGCLASS_STEP) {
        Message m;
        m.SetBody(body);
        MSGHEAD &h = m.head();
        h.iMsgClass = cls;
        h.iSrcMQ = kChannel;
        h.iDestMQ = kLink;
        h.AP_node = kMailClass;
        h.switch_mq = kRoute;
        h.iHostType = 2;
        h.iStepOverTime = 5;
        h.cBusiFlag = '0';
        h.lTrnid = 1001;
        strcpy(h.aTrncode, "TRN1");
        return m;
    }
    void Send(const Message &m) { ASSERT_EQ(node.Write(m, kLink, 0, kMailClass, kMailType), 0); }
    std::string Debug() const { return node.Debug("OutLinkClient.debug_" + std::to_string(kLink)); }
    // Nothing more in the mailboxes a step's outcome may reach.
    void ExpectQuiet() {
        for (short mb : {kChannel, kRoute, kWorkLog}) EXPECT_EQ(node.Drain(mb).size(), 0u) << "mailbox " << mb;
    }

    Node node{Options()};
};

std::string HostRules(const std::string &lines, char frame = '8') {
    return std::string("listen 0\nframe ") + frame + "\nbody raw\n" + lines;
}

// ---- start-up ----

TEST_F(OutLink, UsageAndConfigurationFailures) {
    zevtest::Run h = node.Exec("OutLinkClient", {"-h"});
    EXPECT_EQ(h.status, 255);
    EXPECT_EQ(h.err, "Usage:程序名称  -d <debug文件> -m <队列号> -h<help>\n");
    EXPECT_EQ(node.Exec("OutLinkClient", {"-x"}).status, 255);
    EXPECT_EQ(node.Exec("OutLinkClient", {"-n", std::string(40, 'n'), "-m", "993"}).status, 255)
        << "a name longer than its field is refused, not cut";

    // No row for the mailbox: 1, in the debug file named after the mailbox (with and without -d).
    Rows({});
    EXPECT_EQ(node.Exec("OutLinkClient", {"-m", "993"}).status, 1);
    EXPECT_TRUE(node.Logged("OutLinkClient.debug_993", "请检查数据库中M02_TcpCli_PortCfg表是否存在[]分行信息"));
    EXPECT_EQ(node.Exec("OutLinkClient", {"-d", "linkx", "-m", "105"}).status, 1);
    EXPECT_TRUE(node.Logged("linkx_105", "获取获取接出通讯信息[0]条"));
    EXPECT_TRUE(Tree().empty());
}

// Process counts per kind, -a and -p over every row, and the exit code = rows started.
TEST_F(OutLink, StartsListenersAndWorkersPerRowAndExitsWithTheRowCount) {
    HostSim host(node.home(), "host", HostRules("rule * => copy type=0210\n"));
    ASSERT_TRUE(host.ok()) << host.Log();
    Rows({{.kind = '1', .paranum = 2, .port = 9, .ip = "192.0.2.1", .no = 1},
          {.kind = '3', .paranum = 0, .port = 9, .ans_port = FreePort(), .ip = "192.0.2.1", .no = 2},
          {.kind = '4', .paranum = 1, .port = 9, .ans_port = FreePort(), .ip = "192.0.2.1", .no = 3}});
    EXPECT_EQ(Start({"-a", "127.0.0.1", "-p", std::to_string(host.port())}), 3) << Debug();
    EXPECT_EQ(Tree().size(), 5u) << "2 + (listener) + (listener + 1)";
    for (pid_t p : Tree()) EXPECT_EQ(CoreFileLimits(p), "0 0") << "a core would hold the link's keys and card data";
    EXPECT_EQ(node.CountLog("OutLinkClient.debug_993", "队列正在初始化异步报文共享内存"), 2);

    // Both row kinds reach the host given on the command line. Which worker takes a request is the
    // mailbox's choice, so requests go until one has come back through the '1' row (the '4' row's
    // replies go to its listener, which nobody here answers).
    for (int i = 0; i < 4; i++) Send(Request("0200R" + std::to_string(i)));
    ASSERT_TRUE(host.WaitLog("recv 6 0200R3")) << host.Log() << Debug();
    Message a = node.Read(kChannel, 5);
    for (int i = 4; a.rc != 0 && i < 40; i++) {
        Send(Request("0200R" + std::to_string(i)));
        a = node.Read(kChannel, 2);
    }
    ASSERT_EQ(a.rc, 0) << Debug();
    EXPECT_EQ(a.body().substr(0, 4), "0210");
}

// A fork that fails ends the starter with a failure code and its line, never with a success.
TEST_F(OutLink, ForkFailureIsReported) {
    Rows({{.kind = '2', .paranum = 3, .port = 9}});
    EnvVar preload("LD_PRELOAD", BuildPath("lib/libolcfailfork.so"));
    EnvVar after("OLC_FORKS_ALLOWED", "1");
    EnvVar asan("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0:exitcode=23");
    EXPECT_EQ(Start(), 255) << Debug();
    EXPECT_TRUE(node.Logged("OutLinkClient.debug_993", "OutLinkClient Fork(): error=[11]")) << Debug();
    EXPECT_EQ(Tree().size(), 1u) << "the worker forked before the failure runs on";
}

// SIGTERM ends a worker with 0 after its line, in every build.
TEST_F(OutLink, EveryBuildStartsAndStopsOnSigterm) {
    Rows({{.kind = '2', .paranum = 1, .port = 9}, {.kind = 'T', .paranum = 1, .port = 9, .no = 2}});
    for (const char *build : {"OutLinkClient", "OutLinkClientKeep", "OutLinkClientKeep2", "OutLinkClientPlain"}) {
        SCOPED_TRACE(build);
        std::string debug = std::string(build) + ".debug_993";
        ASSERT_EQ(Start({}, build), 2) << node.Debug(debug);
        std::vector<pid_t> tree = Tree();
        ASSERT_EQ(tree.size(), 2u);
        for (pid_t p : tree) kill(p, SIGTERM);
        for (pid_t p : tree) EXPECT_EQ(WaitChild(p, 10000), 0);
        EXPECT_EQ(node.CountLog(debug, "收到信号[SIGTERM]"), 2) << node.Debug(debug);
    }
}

// ---- the synchronous kinds and the generic worker: kind x outcome ----

struct Outcome {
    const char *name;
    char kind;
    const char *rules;  // nullptr: nothing listens on the host's port
    short msgclass = MSGCLASS_STEP;
    short hosttype = 2;
    char busi = '0';
    short status = 0;
    short step_seconds = 5;
    // what must come of it
    short mailbox;
    short got_class;
    long code = 0;
    const char *body = "";
    int host_recv = 0;
};

TEST_F(OutLink, SynchronousKindsAnswerOrNotifyOnce) {
    const char *answer = "rule * => copy type=0210\n";
    const Outcome cases[] = {
        {.name = "short answer", .kind = '1', .rules = answer, .mailbox = kChannel, .got_class = MSGCLASS_REQUEST, .body = "0210A1", .host_recv = 1},
        {.name = "long reversal answer", .kind = '2', .rules = answer, .msgclass = MSGCLASS_REVERSAL, .mailbox = kChannel,
         .got_class = MSGCLASS_REVANSWER, .body = "0210A1", .host_recv = 1},
        {.name = "refused, own node", .kind = '2', .rules = nullptr, .mailbox = kRoute, .got_class = MSGCLASS_ROLLBACK, .code = 200508},
        {.name = "refused, other node", .kind = '2', .rules = nullptr, .hosttype = 1, .mailbox = kChannel, .got_class = MSGCLASS_ROLLBACK,
         .code = 200508},
        {.name = "long store-and-forward written", .kind = '2', .rules = answer, .busi = '2', .status = 9, .mailbox = kWorkLog,
         .got_class = MSGCLASS_SAFSENT, .host_recv = 1},
        {.name = "long store-and-forward refused", .kind = '2', .rules = nullptr, .busi = '2', .status = 9, .mailbox = kWorkLog,
         .got_class = MSGCLASS_SAFFAILED, .code = 200508},
        {.name = "short store-and-forward refused", .kind = '1', .rules = nullptr, .busi = '2', .mailbox = kWorkLog,
         .got_class = MSGCLASS_SAFFAILED, .code = 200508},
        {.name = "short store-and-forward answered", .kind = '1', .rules = answer, .busi = '2', .mailbox = kChannel,
         .got_class = MSGCLASS_REQUEST, .body = "0210A1", .host_recv = 1},
        {.name = "step time-out", .kind = '1', .rules = "rule * => none\n", .step_seconds = 1, .mailbox = kRoute,
         .got_class = MSGCLASS_ROLLBACK, .code = 200509, .host_recv = 1},
        {.name = "host closes without answer", .kind = '2', .rules = "rule * => none close\n", .mailbox = kRoute,
         .got_class = MSGCLASS_ROLLBACK, .code = 200509, .host_recv = 1},
        {.name = "generic kind", .kind = 'X', .rules = answer, .mailbox = kRoute, .got_class = MSGCLASS_ROLLBACK, .code = 200502},
        {.name = "generic kind, posted store-and-forward", .kind = 'X', .rules = answer, .busi = '2', .status = 9, .mailbox = kWorkLog,
         .got_class = MSGCLASS_SAFFAILED, .code = 200502},
    };
    int n = 0;
    for (const Outcome &c : cases) {
        SCOPED_TRACE(c.name);
        n++;
        std::unique_ptr<HostSim> host;
        int port = FreePort();
        if (c.rules != nullptr) {
            host = std::make_unique<HostSim>(node.home(), "host" + std::to_string(n), HostRules(c.rules));
            ASSERT_TRUE(host->ok());
            port = host->port();
        }
        Rows({{.kind = c.kind, .paranum = 1, .port = port}});
        ASSERT_EQ(Start(), 1) << Debug();
        Message m = Request("0200A1", c.msgclass);
        m.head().iHostType = c.hosttype;
        m.head().cBusiFlag = c.busi;
        m.head().Proc_status = c.status;
        m.head().iStepOverTime = c.step_seconds;
        Send(m);
        Message got = node.Read(c.mailbox, 15);
        ASSERT_EQ(got.rc, 0) << Debug();
        EXPECT_EQ(got.head().iMsgClass, c.got_class);
        EXPECT_EQ(got.head().lCode, c.code);
        EXPECT_EQ(got.body(), c.body);
        EXPECT_EQ(got.head().iSrcMQ, kLink);
        EXPECT_EQ(got.head().lTrnid, 1001);
        EXPECT_EQ(got.cls, kMailClass) << "the request's AP_node as mailbox class";
        EXPECT_EQ(got.type, kMailType);
        StopAll();
        if (host) {
            EXPECT_EQ(Count(host->Log(), "recv "), c.host_recv) << host->Log();
            host->Stop();
        }
        ExpectQuiet();
    }
}

// A host answer that does not come whole (the host closes inside the frame's length prefix or its
// body, or before it sends anything), or an empty answer frame, is a read that failed on both
// synchronous kinds: 200509 and the class-60 notice, never an empty answer to the requester; the cut
// frame's line names the host and how much came, and the worker's line says why no answer came (never
// an error number left over from an earlier call).
TEST_F(OutLink, AHostAnswerThatIsNotWholeIsAFailedRead) {
    const std::string closed = "the host closed the connection before a whole answer", empty = "the host sent an empty answer";
    struct Case {
        const char *name;
        char kind;
        std::string answer;  // what the host sends before it closes
        const char *said;    // TCPRead's line, nullptr for none
        std::string why;     // the worker's reason
    } cases[] = {
        {"short link, the body cut short", '1', "0188" + std::string(20, 'x'), "the peer closed after 20 of 188 body bytes", closed},
        {"long link, the body cut short", '2', "0188" + std::string(50, 'x'), "the peer closed after 50 of 188 body bytes", closed},
        {"long link, the prefix cut short", '2', "01", "the peer closed after 2 of 4 prefix bytes", closed},
        {"short link, closed without a byte", '1', "", nullptr, closed},
        {"long link, closed without a byte", '2', "", nullptr, closed},
        {"short link, an empty answer frame", '1', "0000", nullptr, empty},
        {"long link, an empty answer frame", '2', "0000", nullptr, empty},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Script script{peer::Expect("00060200C1")};
        if (!c.answer.empty()) script.push_back(peer::Send(c.answer));
        script.push_back(peer::Close());
        ScriptedPeer host(Listen{}, script);
        Rows({{.kind = c.kind, .paranum = 1, .frame = '8', .port = host.port()}});
        ASSERT_EQ(Start(), 1) << Debug();
        Send(Request("0200C1"));
        Message got = node.Read(kRoute, 15);
        ASSERT_EQ(got.rc, 0) << Debug();
        EXPECT_EQ(got.head().iMsgClass, MSGCLASS_ROLLBACK);
        EXPECT_EQ(got.head().lCode, 200509);
        EXPECT_EQ(got.head().lTrnid, 1001);
        EXPECT_EQ(host.Finish(), "");
        StopAll();
        if (c.said != nullptr) {
            EXPECT_EQ(node.CountLog("OutLinkClient.debug_993", "TCPRead: frame type [8] from 127.0.0.1:" +
                                                                    std::to_string(host.port()) + ": " + c.said),
                      1)
                << Debug();
        }
        EXPECT_EQ(node.CountLog("OutLinkClient.debug_993", c.why), 1) << Debug();
        ExpectQuiet();
        unlink(node.home().debug("OutLinkClient.debug_993").c_str());
    }
}

// A kept connection that the host closed while idle is renewed before the next request.
TEST_F(OutLink, KeptConnectionClosedByTheHostIsRenewed) {
    HostSim host(node.home(), "host", HostRules("rule * => copy type=0210 close\n"));
    ASSERT_TRUE(host.ok());
    Rows({{.kind = '2', .paranum = 1, .port = host.port()}});
    ASSERT_EQ(Start(), 1);
    int closes = 0;
    for (const char *body : {"0200B1", "0200B2"}) {
        Send(Request(body));
        Message a = node.Read(kChannel, 10);
        ASSERT_EQ(a.rc, 0) << Debug();
        EXPECT_EQ(a.body(), std::string("0210") + (body + 4));
        // This answer's own close, not the one a line before it left in the log.
        ++closes;
        ASSERT_TRUE(zevtest::WaitFor([&] { return Count(host.Log(), "close") >= closes; })) << host.Log();
    }
    EXPECT_EQ(Count(host.Log(), "close"), 2) << "two connections, one each";
    ExpectQuiet();
}

// ---- the asynchronous kinds with their listener ----

TEST_F(OutLink, AsynchronousKindsPairRepliesThroughTheListener) {
    for (char kind : {'3', '4'}) {
        SCOPED_TRACE(kind);
        int ans = FreePort();
        // Replies go to the answer port; K9xx requests get a reply under another key (unpaired), K8xx
        // one after their step is over (late).
        HostSim host(node.home(), std::string("host") + kind,
                     HostRules("answer-to 127.0.0.1 " + std::to_string(ans) +
                                   "\nrule @0=K9 => copy @0=Z other\n"
                                   "rule @0=K8 => copy @4=-late delay=2500 other\n"
                                   "rule * => copy @4=-ans other\n",
                               '7'));
        ASSERT_TRUE(host.ok());
        Rows({{.kind = kind, .paranum = 1, .frame = '7', .port = host.port(), .ans_port = ans}});
        ASSERT_EQ(Start(), 1) << Debug();

        // A short link's host answers on a connection of its own per request; the listener admits
        // paranum of them at a time, so the next request waits until the last one's is over.
        int conns = 0;
        auto settled = [&] {
            if (kind != '3') return;
            conns++;
            ASSERT_TRUE(WaitFor([&] { return node.CountLog("OutLinkClient.debug_993", "计数器自减") >= conns; }))
                << Debug();
        };
        Send(Request("K001-req"));
        Message a = node.Read(kChannel, 10);
        ASSERT_EQ(a.rc, 0) << Debug();
        EXPECT_EQ(a.body(), "K001-ans");
        EXPECT_EQ(a.head().iMsgClass, MSGCLASS_REQUEST);
        EXPECT_EQ(a.head().lTrnid, 1001);
        settled();

        Message saf = Request("K002-req");
        saf.head().cBusiFlag = '2';
        Send(saf);
        Message sent = node.Read(kWorkLog, 10);
        ASSERT_EQ(sent.rc, 0);
        EXPECT_EQ(sent.head().iMsgClass, MSGCLASS_SAFSENT);
        EXPECT_EQ(node.Read(kChannel, 10).body(), "K002-ans") << Debug();
        settled();

        Send(Request("K901-req"));  // unpaired: dropped by the listener
        ASSERT_TRUE(WaitFor([&] { return node.Logged("OutLinkClient.debug_993", "报文取异步通讯KEY失败!"); }));
        settled();
        Message late = Request("K801-req");
        late.head().iStepOverTime = 1;
        Send(late);
        Message n = node.Read(kChannel, 15);
        ASSERT_EQ(n.rc, 0);
        EXPECT_EQ(n.head().iMsgClass, MSGCLASS_ROLLBACK) << "a late reply turns into one notice";
        EXPECT_EQ(n.head().lTrnid, 1001);
        EXPECT_EQ(n.head().iBodylen, 0);
        settled();
        StopAll();
        EXPECT_EQ(Count(host.Log(), "recv "), 4) << host.Log();
        ExpectQuiet();
        unlink(node.home().debug("OutLinkClient.debug_993").c_str());
    }
}

// ---- the keep-alive builds ----

// What the host side of a connection holds now, read in one call, and the kernel's receive time of the
// last byte taken (SO_TIMESTAMPNS; on loopback the moment the worker sent it), or 0 when it gave none.
struct Stamped {
    std::string data;
    long long ns = 0;
};

Stamped ReadStamped(int fd) {
    Stamped out;
    char buf[64];
    char control[CMSG_SPACE(sizeof(timespec))];
    iovec io{buf, sizeof buf};
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    ssize_t n = recvmsg(fd, &m, 0);
    if (n <= 0) return out;
    out.data.assign(buf, (size_t)n);
    for (cmsghdr *c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
            timespec t;
            memcpy(&t, CMSG_DATA(c), sizeof t);
            out.ns = (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
        }
    return out;
}

TEST_F(OutLink, KeepAliveProbesAnIdleConnectionAndRenewsItOnHostData) {
    struct Form {
        const char *program;
        int first_probe_ms;  // at least this long after the connect
    };
    for (Form f : {Form{"OutLinkClientKeep", 0}, Form{"OutLinkClientKeep2", 1500}}) {
        SCOPED_TRACE(f.program);
        EnvVar interval("CUPSTIMEOUT", "1");
        LocalListener host;
        Rows({{.kind = '4', .paranum = 1, .port = host.port(), .ans_port = FreePort()}});
        // The connection is taken the moment it comes (the starter is still being waited for), so
        // that the time to the first probe counts from the connect; from then on every segment is
        // stamped as it arrives.
        LocalSocket s;
        std::chrono::steady_clock::time_point t0;
        std::thread taker([&] {
            s = host.Accept(60000);
            t0 = std::chrono::steady_clock::now();
            int on = 1;
            if (s.valid()) setsockopt(s.fd(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
        });
        int started = Start({}, f.program);
        taker.join();
        ASSERT_EQ(started, 1) << Debug();
        ASSERT_TRUE(s.valid());
        char buf[64];
        ASSERT_EQ(recv(s.fd(), buf, 4, MSG_WAITALL), 4);
        ASSERT_EQ(std::string(buf, 4), "0000") << "the probe of a new connection";
        auto first = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
        EXPECT_GE(first.count(), f.first_probe_ms);
        // The probes of idle intervals, timed by when they were sent, not by when this test got to
        // read them: a read may take several at once, stamped with the last, which is then at least
        // that many intervals after the one before.
        long long last = 0;
        int probes = 0;
        while (probes < 4) {
            Stamped got = ReadStamped(s.fd());
            ASSERT_FALSE(got.data.empty());
            ASSERT_EQ(got.data.size() % 4, 0u) << got.data;
            ASSERT_EQ(got.data, std::string(got.data.size(), '0')) << "probes only";
            ASSERT_NE(got.ns, 0) << "the kernel stamps the segments";
            int k = (int)got.data.size() / 4;
            if (last != 0) {
                EXPECT_GE(got.ns - last, k * 750000000LL) << "probes are an interval apart";
            }
            last = got.ns;
            probes += k;
        }

        Send(Request("K001"));
        std::string got;
        while (got.find("0004K001") == std::string::npos) {
            ssize_t n = recv(s.fd(), buf, sizeof buf, 0);
            ASSERT_GT(n, 0) << got;
            got.append(buf, (size_t)n);
        }
        // Data from the host on the request connection: the worker gives it up and connects anew.
        ASSERT_EQ(send(s.fd(), "0000", 4, MSG_NOSIGNAL), 4);
        LocalSocket again = host.Accept();
        ASSERT_TRUE(again.valid()) << Debug();
        EXPECT_TRUE(WaitPeerGone(s.fd()));
        StopAll();
        unlink(node.home().debug("OutLinkClient.debug_993").c_str());
    }
}

}  // namespace

// ---- the duplex kind ----

namespace {

// A loopback address of this test alone: the connection count of the duplex link counts every
// established connection of the machine that involves the host's address.
std::string OwnLoopback() {
    unsigned v = (unsigned)getpid() * 2654435761u ^ (unsigned)time(nullptr);
    return "127." + std::to_string(1 + v % 250) + "." + std::to_string(1 + (v >> 8) % 250) + "." +
           std::to_string(2 + (v >> 16) % 250);
}

const char *kDuplexRules = "rule type=0800 => copy type=0810 @4=00\nrule * => copy @4=-ans\n";

}  // namespace

TEST_F(OutLink, DuplexLinkSignsOnEveryConnectionAndHoldsRequestsWhileTheHostIsDown) {
    std::string ip = OwnLoopback();
    auto host = std::make_unique<HostSim>(node.home(), "host", HostRules(kDuplexRules, '7'));
    ASSERT_TRUE(host->ok());
    int port = host->port();
    Rows({{.kind = '5', .paranum = 1, .frame = '7', .port = port, .ip = ip}});
    const std::string log = "OutLinkClient.debug_993";

    // Two workers, started a second apart: the first connection of the node and the second each sign
    // on before anything else goes out on them.
    ASSERT_EQ(Start(), 1) << Debug();
    ASSERT_TRUE(host->WaitLog("recv 8 0800KEYX")) << Debug();
    sleep(1);
    ASSERT_EQ(Start(), 1) << Debug();
    ASSERT_TRUE(WaitFor([&] { return node.CountLog(log, "Connect Ip=[" + ip) == 2; })) << Debug();
    EXPECT_EQ(node.CountLog(log, "result=[0]"), 1) << Debug();
    auto answered = [&](const std::string &prefix, int n, int wait_seconds) {
        std::multiset<std::string> got, want;
        for (int i = 0; i < n; i++) want.insert(prefix + std::to_string(i) + "-ans");
        for (int i = 0; i < n; i++) {
            Message a = node.Read(kChannel, wait_seconds);
            if (a.rc != 0) break;
            EXPECT_EQ(a.head().iMsgClass, MSGCLASS_REQUEST);
            got.insert(a.body());
        }
        EXPECT_EQ(got, want) << Debug();
    };
    for (int i = 0; i < 6; i++) Send(Request("K00" + std::to_string(i) + "-req"));
    answered("K00", 6, 10);
    Message saf = Request("K006-req");
    saf.head().cBusiFlag = '2';
    Send(saf);
    Message sent = node.Read(kWorkLog, 10);
    ASSERT_EQ(sent.rc, 0);
    EXPECT_EQ(sent.head().iMsgClass, MSGCLASS_SAFSENT) << "a written store-and-forward step";
    EXPECT_EQ(node.Read(kChannel, 10).body(), "K006-ans");
    EXPECT_EQ(Count(host->Log(), "0800KEYX"), 2) << host->Log();
    EXPECT_EQ(node.CountLog(log, "新建立第一条连接，需要签到交换密钥"), 1);

    // The host goes down; requests wait in the mailbox until it is back, then each goes out once,
    // each worker's new connection signed on first.
    host.reset();
    ASSERT_TRUE(WaitFor([&] { return node.CountLog(log, "TCPConnect Error") >= 2; }, 20000)) << Debug();
    for (int i = 0; i < 4; i++) Send(Request("K10" + std::to_string(i) + "-req"));
    HostSim again(node.home(), "again", "listen " + std::to_string(port) + "\nframe 7\nbody raw\n" + kDuplexRules);
    ASSERT_TRUE(again.ok()) << again.Log();
    answered("K10", 4, 45);
    // The other worker connects anew at the end of its own 30-second wait.
    EXPECT_TRUE(WaitFor([&] { return Count(again.Log(), "0800KEYX") == 2; }, 45000)) << again.Log();
    EXPECT_EQ(Count(again.Log(), "recv 8 K10"), 4) << again.Log();
    EXPECT_TRUE(WaitFor([&] { return Tree().size() == 4u; })) << "two workers, a reader each";
    StopAll();
    ExpectQuiet();
}

// Replies racing requests on the duplex connections: a reply waiting to be read is the reader's, never
// a reason to connect anew. Each worker keeps its one connection (one sign-on each) through the
// stream; when the host closes one, its reader ends with it and the worker connects once more.
TEST_F(OutLink, DuplexLinkKeepsOneConnectionPerWorkerUnderAStream) {
    HostSim host(node.home(), "host",
                 HostRules("rule type=0800 => copy type=0810 @4=00\nrule @0=KX => copy @4=-ans close\n"
                           "rule * => copy @4=-ans\n",
                           '7'));
    ASSERT_TRUE(host.ok());
    Rows({{.kind = '5', .paranum = 2, .frame = '7', .port = host.port(), .ip = OwnLoopback()}});
    ASSERT_EQ(Start(), 1) << Debug();
    ASSERT_TRUE(WaitFor([&] { return Count(host.Log(), "0800KEYX") == 2; })) << host.Log();
    constexpr int kStream = 60;
    for (int round = 0; round < 2; round++) {
        for (int i = 0; i < kStream; i++) {
            char body[16];
            snprintf(body, sizeof body, "%c%03d-req", 'A' + round, i);
            Send(Request(body));
        }
        std::set<std::string> got;
        for (int i = 0; i < kStream; i++) {
            Message a = node.Read(kChannel, 15);
            ASSERT_EQ(a.rc, 0) << Debug();
            got.insert(a.body());
        }
        EXPECT_EQ(got.size(), (size_t)kStream);
        EXPECT_EQ(Count(host.Log(), "0800KEYX"), 2) << "no connection given up while replies were waiting";
        EXPECT_EQ(Tree().size(), 4u) << "two workers, a reader each";
    }
    EXPECT_EQ(node.CountLog("OutLinkClient.debug_993", "连接已断开"), 0) << Debug();

    // The host closes one connection after its answer: its reader ends, the worker connects anew.
    Send(Request("KX01-req"));
    ASSERT_EQ(node.Read(kChannel, 10).body(), "KX01-ans");
    ASSERT_TRUE(WaitFor([&] { return Count(host.Log(), "0800KEYX") == 3; }, 15000)) << host.Log() << Debug();
    ASSERT_TRUE(WaitFor([&] { return Tree().size() == 4u; })) << "the old reader ended with its connection";
    for (int i = 0; i < 10; i++) Send(Request("C00" + std::to_string(i) + "-req"));
    for (int i = 0; i < 10; i++) ASSERT_EQ(node.Read(kChannel, 15).rc, 0) << Debug();
    EXPECT_EQ(Count(host.Log(), "recv 8 C00"), 10);
    StopAll();
    ExpectQuiet();
}

// ---- a worker killed holding a request ----

// A worker killed right after writing its request to the host, before it handed the request in: the
// mailbox layer gives the request to the next worker, which must not send it again (the host would
// book it twice). It settles it as a failed write: 200502 and class 60 (class 93 for a store-and-
// forward step); on an asynchronous link whose reply came and was handed on already, nothing more.
TEST_F(OutLink, RequestOfAWorkerKilledAfterItsWriteNeverReachesTheHostTwice) {
    struct Case {
        const char *name;
        char kind;
        const char *rules;
        char busi = '0';
        short status = 0;
        short mailbox;
        short got_class;
        long code;
        const char *body = "";
    } cases[] = {
        {"synchronous long link", '2', "rule * => copy @4=-ans\n", '0', 0, kRoute, MSGCLASS_ROLLBACK, 200502},
        {"posted store-and-forward step", '2', "rule * => copy @4=-ans\n", '2', 9, kWorkLog, MSGCLASS_SAFFAILED, 200502},
        {"asynchronous long link, answered", '4', "rule * => copy @4=-ans other\n", '0', 0, kChannel, MSGCLASS_REQUEST, 0,
         "K001-ans"},
        {"asynchronous long link, never answered", '4', "rule * => none\n", '0', 0, kRoute, MSGCLASS_ROLLBACK, 200502},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        n++;
        int ans = FreePort();
        HostSim host(node.home(), "host" + std::to_string(n),
                     HostRules(std::string(c.kind == '4' ? "answer-to 127.0.0.1 " + std::to_string(ans) + "\n" : "") + c.rules,
                               '7'));
        ASSERT_TRUE(host.ok());
        Rows({{.kind = c.kind, .paranum = 1, .frame = '7', .port = host.port(), .ans_port = ans}});
        std::string mark = node.home().path("died" + std::to_string(n));
        EnvVar preload("LD_PRELOAD", BuildPath("lib/libolcdiesend.so"));
        EnvVar port("OLC_DIE_AFTER_SEND_PORT", std::to_string(host.port()));
        EnvVar marked("OLC_DIE_MARK", mark);
        EnvVar asan("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0:exitcode=23");
        ASSERT_EQ(Start(), 1) << Debug();
        std::vector<pid_t> before = Tree();
        Message m = Request("K001-req");
        m.head().cBusiFlag = c.busi;
        m.head().Proc_status = c.status;
        m.head().iStepOverTime = 20;
        Send(m);
        ASSERT_TRUE(WaitFor([&] { return FileExists(mark) && Alive(before) == before.size() - 1; })) << Debug();
        ASSERT_TRUE(host.WaitLog("recv 8 K001-req")) << host.Log();
        if (c.body[0] != '\0') {  // the reply is handed on by the listener, whatever became of the worker
            Message a = node.Read(c.mailbox, 10);
            ASSERT_EQ(a.rc, 0) << Debug();
            EXPECT_EQ(a.body(), c.body);
        }
        // A new worker attaches: the mailbox layer hands it the request the killed one held.
        ASSERT_EQ(Start(), 1) << Debug();
        ASSERT_TRUE(WaitFor([&] {
            return node.Logged("OutLinkClient.debug_993", "由已终止的进程读取过") || Count(host.Log(), "recv 8 K001-req") > 1;
        })) << Debug();
        EXPECT_EQ(Count(host.Log(), "recv 8 K001-req"), 1) << host.Log();
        if (c.body[0] == '\0') {
            Message got = node.Read(c.mailbox, 10);
            ASSERT_EQ(got.rc, 0) << Debug();
            EXPECT_EQ(got.head().iMsgClass, c.got_class);
            EXPECT_EQ(got.head().lCode, c.code);
            EXPECT_EQ(got.head().lTrnid, 1001);
        } else {
            EXPECT_TRUE(node.WaitLog("OutLinkClient.debug_993", "已被应答取走")) << Debug();
        }
        sleep(1);
        EXPECT_EQ(Count(host.Log(), "recv 8 K001-req"), 1) << host.Log();
        StopAll();
        ExpectQuiet();
        unlink(node.home().debug("OutLinkClient.debug_993").c_str());
    }
}

namespace {

// When pid started (clock ticks since boot), from /proc/<pid>/stat; -1 when it cannot be read.
long long StartTime(pid_t pid) {
    std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    size_t at = stat.rfind(')');
    if (at == std::string::npos) return -1;
    std::istringstream f(stat.substr(at + 2));
    std::string field;
    for (int i = 3; i < 22 && f >> field; i++) {
    }
    long long t = -1;
    f >> t;
    return t;
}

// The worker of the last OutLinkClient started on one row: its youngest process that is this process's
// child (a reader is its worker's child; the starter forks a row's listener seconds before its
// workers). -1 when there is none.
pid_t LastWorker() {
    pid_t out = -1;
    for (pid_t p : Children(getpid()))
        if (Comm(p).rfind("OutLinkClient", 0) == 0 && (out < 0 || StartTime(p) >= StartTime(out))) out = p;
    return out;
}

// The pairing store's lock, taken and given back as a worker takes it (with undo).
int PairLock() { return semget(ZevIpcKey(ZEV_IPC_PAIR_SEM, nullptr, 0), 0, 0); }
bool LockOp(int sem, short delta) {
    sembuf op = {0, delta, SEM_UNDO};
    return semop(sem, &op, 1) == 0;
}

// Fills every slot of the node's pairing store with a head still waiting for its reply.
void FillStore() {
    int id = shmget(ZevIpcKey(ZEV_IPC_PAIR_STORE, nullptr, 0), 0, 0);
    ASSERT_GE(id, 0);
    char *p = static_cast<char *>(shmat(id, nullptr, 0));
    ASSERT_NE(p, reinterpret_cast<char *>(-1));
    auto *slots = reinterpret_cast<_HeadPack *>(p);
    for (int i = 0; i < iOUTCOMMSLOTS; i++) {
        slots[i].cUsdFlag = kOutCommSaved;
        snprintf(slots[i].sKey, sizeof slots[i].sKey, "F%d", i);
        slots[i].MsgHead.Proc_begin = time(nullptr);
        slots[i].MsgHead.iStepOverTime = 600;
    }
    reinterpret_cast<OutCommIndex *>(p + iOUTCOMMINDEXAT)->iChanging = 1;  // made anew from the slots
    shmdt(p);
}

}  // namespace

// A worker that died holding a request of an asynchronous or duplex link before its head was saved
// (killed while it waited for the store's lock), or whose head could not be saved (a full store) and
// that died after its write: the next worker finds no saved head, which says nothing of an answer.
// It settles the request as a write that failed (200502; class 93 for a store-and-forward step), never
// acknowledges it away, and never sends it again.
TEST_F(OutLink, RequestOfAWorkerKilledWithoutASavedHeadIsSettled) {
    struct Case {
        const char *name;
        char kind;
        bool full_store;  // else: killed waiting for the store's lock
        char busi;
        short mailbox;
        short got_class;
        int host_recv;
    } cases[] = {
        {"asynchronous long link, killed before its save", '4', false, '0', kRoute, MSGCLASS_ROLLBACK, 0},
        {"the same, a store-and-forward step", '4', false, '2', kWorkLog, MSGCLASS_SAFFAILED, 0},
        {"duplex link, killed before its save", '5', false, '0', kRoute, MSGCLASS_ROLLBACK, 0},
        {"asynchronous short link, a full store, killed after its write", '3', true, '0', kRoute, MSGCLASS_ROLLBACK, 1},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        n++;
        int ans = FreePort();
        HostSim host(node.home(), "host" + std::to_string(n),
                     HostRules("answer-to 127.0.0.1 " + std::to_string(ans) +
                                   "\nrule type=0800 => copy type=0810 @4=00\nrule * => none\n",
                               '7'));
        ASSERT_TRUE(host.ok());
        Rows({{.kind = c.kind, .paranum = 1, .frame = '7', .port = host.port(), .ans_port = ans,
               .ip = c.kind == '5' ? OwnLoopback() : "127.0.0.1"}});
        std::optional<EnvVar> preload, port, marked, asan;
        std::string mark = node.home().path("died" + std::to_string(n));
        if (c.full_store) {
            preload.emplace("LD_PRELOAD", BuildPath("lib/libolcdiesend.so"));
            port.emplace("OLC_DIE_AFTER_SEND_PORT", std::to_string(host.port()));
            marked.emplace("OLC_DIE_MARK", mark);
            asan.emplace("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0:exitcode=23");
        }
        ASSERT_EQ(Start(), 1) << Debug();
        if (c.kind == '5') {
            ASSERT_TRUE(host.WaitLog("recv 8 0800KEYX")) << host.Log();
        }
        pid_t worker = LastWorker();
        ASSERT_GT(worker, 0);
        int sem = PairLock();
        ASSERT_GE(sem, 0);
        if (c.full_store) {
            FillStore();
        } else {
            ASSERT_TRUE(LockOp(sem, -1));
        }
        Message m = Request("K001-req");
        m.head().cBusiFlag = c.busi;
        m.head().iStepOverTime = 20;
        Send(m);
        if (c.full_store) {
            ASSERT_TRUE(WaitFor([&] { return FileExists(mark) && ChildEnded(worker); })) << Debug();
            EXPECT_TRUE(node.Logged("OutLinkClient.debug_993", "SaveHead pack error,error = [the disk is full]"));
        } else {
            ASSERT_TRUE(WaitFor([&] { return semctl(sem, 0, GETNCNT) == 1; })) << Debug();
            kill(worker, SIGKILL);
            EXPECT_EQ(WaitChild(worker), 128 + SIGKILL);
            ASSERT_TRUE(LockOp(sem, +1));
        }
        // A new worker attaches: the mailbox layer hands it the request the killed one held.
        ASSERT_EQ(Start(), 1) << Debug();
        Message got = node.Read(c.mailbox, 15);
        ASSERT_EQ(got.rc, 0) << Debug();
        EXPECT_EQ(got.head().iMsgClass, c.got_class);
        EXPECT_EQ(got.head().lCode, 200502);
        EXPECT_EQ(got.head().lTrnid, 1001);
        EXPECT_TRUE(node.Logged("OutLinkClient.debug_993", "由已终止的进程读取过")) << Debug();
        EXPECT_EQ(Count(host.Log(), "recv 8 K001-req"), c.host_recv) << host.Log();
        StopAll();
        ExpectQuiet();
        RemoveIpcObjects(node.home().dir(), {ZEV_IPC_PAIR_SEM, ZEV_IPC_PAIR_STORE});
        unlink(node.home().debug("OutLinkClient.debug_993").c_str());
    }
}

// A duplex worker whose connection's reader cannot be forked ends (exit 1), and settles the request
// it held first: not sent, it is answered as a connect that failed (200508, class 60), not released
// unsent with the worker's end.
TEST_F(OutLink, DuplexWorkerThatCannotForkItsReaderSettlesItsRequest) {
    HostSim host(node.home(), "host",
                 HostRules(kDuplexRules, '7'));
    ASSERT_TRUE(host.ok());
    Rows({{.kind = '5', .paranum = 1, .frame = '7', .port = host.port(), .ip = OwnLoopback()}});
    EnvVar preload("LD_PRELOAD", BuildPath("lib/libolcfailfork.so"));
    EnvVar forks("OLC_FORKS_ALLOWED", "2");  // the starter's fork of the worker, the worker's first reader
    EnvVar asan("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0:exitcode=23");
    ASSERT_EQ(Start(), 1) << Debug();
    ASSERT_TRUE(host.WaitLog("recv 8 0800KEYX")) << host.Log();
    ASSERT_TRUE(WaitFor([&] { return Tree().size() == 2u; })) << "the worker and its reader";
    pid_t worker = LastWorker();
    // The worker takes the request and waits for the store's lock to save its head; meanwhile its
    // reader ends, so the request needs a new connection, whose reader cannot be forked.
    int sem = PairLock();
    ASSERT_TRUE(LockOp(sem, -1));
    Send(Request("K001-req"));
    ASSERT_TRUE(WaitFor([&] { return semctl(sem, 0, GETNCNT) == 1; })) << Debug();
    for (pid_t p : Tree())
        if (p != worker) kill(p, SIGKILL);
    ASSERT_TRUE(WaitFor([&] { return Tree().size() == 1u; })) << "the reader ended";
    ASSERT_TRUE(LockOp(sem, +1));
    EXPECT_EQ(WaitChild(worker), 1) << Debug();
    EXPECT_TRUE(node.Logged("OutLinkClient.debug_993", "ProcessMessage_ADL():FORK[11]出错!")) << Debug();
    Message got = node.Read(kRoute, 10);
    ASSERT_EQ(got.rc, 0) << Debug();
    EXPECT_EQ(got.head().iMsgClass, MSGCLASS_ROLLBACK);
    EXPECT_EQ(got.head().lCode, 200508);
    EXPECT_EQ(got.head().lTrnid, 1001);
    EXPECT_EQ(Count(host.Log(), "recv 8 K001-req"), 0) << host.Log();
    ExpectQuiet();
}

// A request whose write to the host failed gives its saved head back: the reply to the step sent again
// (same key) pairs with the new head, not with the old one, whose step is over by then and would
// turn the answer into a late notice.
TEST_F(OutLink, AFailedWriteGivesItsHeadBackAndTheResendPairs) {
    int ans = FreePort();
    HostSim host(node.home(), "host",
                 HostRules("answer-to 127.0.0.1 " + std::to_string(ans) + "\nrule * => copy @4=-ans other\n", '7'));
    ASSERT_TRUE(host.ok());
    Rows({{.kind = '4', .paranum = 1, .frame = '7', .port = host.port(), .ans_port = ans}});
    EnvVar preload("LD_PRELOAD", BuildPath("lib/libolcdiesend.so"));
    EnvVar port("OLC_FAIL_SEND_PORT", std::to_string(host.port()));
    EnvVar mark("OLC_FAIL_MARK", node.home().path("failed.once"));
    EnvVar asan("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0:exitcode=23");
    ASSERT_EQ(Start(), 1) << Debug();
    Message first = Request("K001-req");
    first.head().iStepOverTime = 1;
    Send(first);
    Message failed = node.Read(kRoute, 10);
    ASSERT_EQ(failed.rc, 0) << Debug();
    EXPECT_EQ(failed.head().iMsgClass, MSGCLASS_ROLLBACK);
    EXPECT_EQ(failed.head().lCode, 200502);
    sleep(2);  // the failed write's step is over
    Message again = Request("K001-req");
    again.head().iStepOverTime = 10;
    Send(again);
    Message a = node.Read(kChannel, 10);
    ASSERT_EQ(a.rc, 0) << Debug();
    EXPECT_EQ(a.head().iMsgClass, MSGCLASS_REQUEST) << "the answer, not a late notice";
    EXPECT_EQ(a.body(), "K001-ans");
    EXPECT_EQ(Count(host.Log(), "recv 8 K001-req"), 1) << host.Log();
    StopAll();
    ExpectQuiet();
}

// ---- SIGTERM ----

// A duplex worker holding a request while it waits for its host to come back puts the request back
// into its mailbox on SIGTERM, in one step with the hand-in of the one it read: killed right after
// the put-back, it leaves one copy, which the next worker sends once, not a second one that it would
// settle with a class 60 beside the host's answer.
TEST_F(OutLink, SigtermPutsAHeldRequestBackOnce) {
    auto host = std::make_unique<HostSim>(node.home(), "host", HostRules(kDuplexRules, '7'));
    ASSERT_TRUE(host->ok());
    int port = host->port();
    Rows({{.kind = '5', .paranum = 1, .frame = '7', .port = port, .ip = OwnLoopback()}});
    std::string mark = node.home().path("died");
    {
        EnvVar preload("LD_PRELOAD", BuildPath("lib/libolcdiesend.so"));
        EnvVar mailbox("OLC_DIE_AFTER_WRITE_MB", std::to_string(kLink));
        EnvVar marked("OLC_DIE_MARK", mark);
        EnvVar asan("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0:exitcode=23");
        ASSERT_EQ(Start(), 1) << Debug();
    }
    ASSERT_TRUE(host->WaitLog("recv 8 0800KEYX")) << host->Log();
    pid_t worker = LastWorker();
    // The worker takes the request and waits for the store's lock to save its head; meanwhile the
    // host goes down (the reader ends with its connection), so the request waits for a new one.
    int sem = PairLock();
    ASSERT_TRUE(LockOp(sem, -1));
    Send(Request("K001-req"));
    ASSERT_TRUE(WaitFor([&] { return semctl(sem, 0, GETNCNT) == 1; })) << Debug();
    host.reset();
    ASSERT_TRUE(WaitFor([&] { return Tree().size() == 1u; })) << Debug();
    ASSERT_TRUE(LockOp(sem, +1));
    ASSERT_TRUE(node.WaitLog("OutLinkClient.debug_993", "TCPConnect Error")) << Debug();
    kill(worker, SIGTERM);
    ASSERT_TRUE(WaitFor([&] { return FileExists(mark) && ChildEnded(worker); })) << Debug();
    EXPECT_EQ(WaitChild(worker), 128 + SIGKILL) << "killed right after the put-back";
    HostSim again(node.home(), "again", "listen " + std::to_string(port) + "\nframe 7\nbody raw\n" + kDuplexRules);
    ASSERT_TRUE(again.ok()) << again.Log();
    ASSERT_EQ(Start(), 1) << Debug();
    Message a = node.Read(kChannel, 15);
    ASSERT_EQ(a.rc, 0) << Debug();
    EXPECT_EQ(a.body(), "K001-ans");
    StopAll();
    EXPECT_EQ(Count(again.Log(), "recv 8 K001-req"), 1) << again.Log();
    ExpectQuiet();
}

// A worker waiting for its host's answer is woken by SIGTERM at once, not when the host answers or the
// step's time runs out: its step is answered as for a broken link (200509, class 60) and it ends.
// Woken is told from left to its read by the step's time (10 minutes) against a generous bound, never
// by a wall-clock figure: the worker's exit under the sanitizers on a loaded machine takes what it
// takes.
TEST_F(OutLink, SigtermWakesAWorkerWaitingForItsHost) {
    HostSim host(node.home(), "host", HostRules("rule * => none\n"));
    ASSERT_TRUE(host.ok());
    Rows({{.kind = '2', .paranum = 1, .port = host.port()}});
    ASSERT_EQ(Start(), 1) << Debug();
    Message m = Request("0200W1");
    m.head().iStepOverTime = 600;
    Send(m);
    ASSERT_TRUE(host.WaitLog("recv 6 0200W1")) << host.Log();
    std::vector<pid_t> tree = Tree();
    ASSERT_EQ(tree.size(), 1u);
    kill(tree[0], SIGTERM);
    EXPECT_EQ(WaitChild(tree[0], 60000), 0) << "woken, not left to its 600 s read";
    Message n = node.Read(kRoute, 5);
    ASSERT_EQ(n.rc, 0) << Debug();
    EXPECT_EQ(n.head().iMsgClass, MSGCLASS_ROLLBACK);
    EXPECT_EQ(n.head().lCode, 200509);
    EXPECT_EQ(Count(host.Log(), "recv "), 1);
    ExpectQuiet();
}

// ---- ISO 8583 links at level 2 ----

namespace {

const std::string kPan = "6222021234567894";
const std::string kTrack2 = kPan + "=49121010000012345";
const std::string kPinBlock = "\x9F\x8E\x7D\x6C\x5B\x4A\x39\x28";

// A financial request as the ISO 8583 layouts of channels 406, 407 and 440 code it: message type,
// primary bitmap, then fields 2 (card number), 3, 4, 7, 11, 35 (track 2), 37, 41, 49 and 52 (the PIN
// block, 8 bytes).
std::string IsoRequest() {
    unsigned char map[8] = {};
    for (int f : {2, 3, 4, 7, 11, 35, 37, 41, 49, 52}) map[(f - 1) / 8] |= (unsigned char)(0x80 >> ((f - 1) % 8));
    auto ll = [](const std::string &v) { return (v.size() < 10 ? "0" : "") + std::to_string(v.size()) + v; };
    return "0200" + std::string((const char *)map, 8) + ll(kPan) + "301000" + "000000010000" + "1217103000" + "000123" +
           ll(kTrack2) + "000000987650" + "TERM0001" + "156" + kPinBlock;
}

std::string Hex(const std::string &bytes, const char *sep) {
    std::string out;
    char b[4];
    for (size_t i = 0; i < bytes.size(); i++) {
        snprintf(b, sizeof b, "%02X", (unsigned char)bytes[i]);
        if (i > 0) out += sep;
        out += b;
    }
    return out;
}

// Every form in which a card number, a track or a PIN block could stand in a debug file.
std::vector<std::pair<std::string, std::string>> SecretForms() {
    std::vector<std::pair<std::string, std::string>> forms;
    for (auto [what, v] : {std::pair<std::string, std::string>{"card number", kPan}, {"track 2", kTrack2},
                           {"track 2 behind the separator", kTrack2.substr(kTrack2.find('=') + 1)}, {"PIN block", kPinBlock}}) {
        forms.emplace_back(what, v);
        forms.emplace_back(what + " in hex", Hex(v, ""));
        forms.emplace_back(what + " in spaced hex", Hex(v, " "));
    }
    forms.emplace_back("the card number's middle digits", kPan.substr(6, 6));
    return forms;
}

}  // namespace

// An ISO 8583 link run at level 2: the request as read from the mailbox, the frame as written, the
// host's answer, the reply the listener pairs and one it cannot pair are all dumped; no debug file
// shows a card number, track or PIN block, in text or in hex, while what identifies the message
// (type, terminal, amount) still shows.
TEST_F(OutLink, IsoLinkDebugFilesHoldNoCardDataAtLevelTwo) {
    struct Case {
        const char *name;
        short chnl;
        char kind, frame;
        const char *commkey;
        bool paired;  // the answer reaches the requester
    } cases[] = {
        {"406, synchronous, frame 8", 406, '2', '8', "  ", true},
        {"440, synchronous, frame 8", 440, '2', '8', "  ", true},
        {"407, card network, replies paired by the listener", 407, '4', 'U', "YL", true},
        {"406, replies the listener cannot pair", 406, '4', '8', "  ", false},
    };
    EnvVar ver("YL_VERSION", "02"), dest("YL_ID", "00010000"), orig("CP_ID", "03080000");
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        n++;
        int ans = FreePort();
        std::string rules = std::string("listen 0\nframe ") + c.frame + "\nbody raw\n" +
                            (c.kind == '4' ? "answer-to 127.0.0.1 " + std::to_string(ans) + "\nrule * => copy type=0210 other\n"
                                           : "rule * => copy type=0210\n");
        HostSim host(node.home(), "iso" + std::to_string(n), rules);
        ASSERT_TRUE(host.ok());
        Sql("DELETE FROM M02_TcpCli_PortCfg; DELETE FROM M01_MQ; INSERT INTO M01_MQ VALUES (" + std::to_string(c.chnl) +
            ", 'ISOHOST'); INSERT INTO M02_TcpCli_PortCfg VALUES (" + std::to_string(c.chnl) + ", 1, 1, NULL, '127.0.0.1', " +
            std::to_string(host.port()) + ", '" + c.kind + "', 1, '" + c.frame + "', 0, 31662, " + std::to_string(ans) + ", '" +
            c.commkey + "');");
        pid_t p = node.Launch("OutLinkClient", {"-m", std::to_string(c.chnl), "-n", "olc", "-l", "2"});
        ASSERT_EQ(node.Wait(p, 60000), 1);
        Message m = Request("");
        m.SetBody(IsoRequest());
        m.head().iDestMQ = c.chnl;
        ASSERT_EQ(node.Write(m, c.chnl, 0, kMailClass, kMailType), 0);
        std::string debug = "OutLinkClient.debug_" + std::to_string(c.chnl);
        ASSERT_TRUE(host.WaitLog("recv ")) << node.Debug(debug);
        if (c.paired) {
            Message a = node.Read(kChannel, 10);
            ASSERT_EQ(a.rc, 0) << node.Debug(debug);
            EXPECT_EQ(a.body().substr(0, 4), "0210");
            EXPECT_NE(a.body().find(kPan), std::string::npos) << "the answer itself is whole";
        } else {
            ASSERT_TRUE(node.WaitLog(debug, "报文取异步通讯KEY失败!")) << node.Debug(debug);
        }
        StopAll();
        std::string all;
        for (const auto &e : std::filesystem::directory_iterator(node.home().path("debug"))) all += ReadFile(e.path());
        ASSERT_FALSE(all.empty());
        for (const auto &[what, form] : SecretForms()) EXPECT_EQ(all.find(form), std::string::npos) << what << "\n" << all;
        EXPECT_NE(all.find("TERM0001"), std::string::npos) << "the rest of the message still shows";
        EXPECT_NE(all.find("30 30 30 30 30 30 30 31 30 30 30 30"), std::string::npos) << "the amount in the hex column";
        for (const auto &e : std::filesystem::directory_iterator(node.home().path("debug"))) unlink(e.path().c_str());
        ExpectQuiet();
    }
}
