// Card data through a running node at level 2 (RouteEngine, FlowEngine, RecoveryWorker): no debug
// file shows a card number, track or PIN block in clear, whatever the name of its field, no value
// forges a log line, no file of the node holds a PIN, and txnclient prints nothing in clear. And an
// ISO 8583 card message through a host link that has no layout (OutLinkClient) at levels 0 to 2.
#include "cardbody.h"
#include "node.h"
#include "peer.h"
#include "rwnode.h"
#include "zevipc.h"
#include "zevnode.h"
#include "zevsock.h"

#include "globle_zev30.h"
#include "kol.h"
#include "cxx/zevdb.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using zevnode::kChannel;
using zevnode::kLink;
using zevnode::kRoute;

struct Clear {
    const char *name;
    std::string value;
    bool pin = false;  // must be on no disk at all
};

// Each under a name the masker did not know, or under no name it knows at all (sMemo, sRemark: masked
// by value only), or a PIN under a name it knows.
const std::vector<Clear> &Fields() {
    static const std::vector<Clear> fields = {
        {"f2", "6222020000000001"},
        {"f35", "6222031111111111=25121010000123"},
        {"f52", "1A2B3C4D5E6F7081", true},
        {"sCdNo", "6222042222222222"},
        {"ICCData", "9F26088A1B2C3D4E5F6071"},
        {"sICData", "9F2701805F340101"},
        {"sPriacno", "6222066666666666666"},
        {"sMemo", "6222077777777779"},            // passes the Luhn check
        {"sRemark", "6222088888888888D25120117"},  // track, 'D' separator
        {"f64", "0011223344556677"},
        {"f96", "8899AABBCCDDEEFF"},
        {"f128", "FEDCBA9876543210"},
        {"CS_pin_data", "99887766554433AA", true},
        {"TPIN", "97531864", true},
    };
    return fields;
}
const std::string kLongName(300, 'z');               // never a field: the element walk stops at it
const std::string kLongValue = "6222100000000007";  // passes the Luhn check
const std::string kMemo1 = "6222099999999999";       // passes the Luhn check
const std::string kMemo2 = "6222011111111111=2512101999";
const std::string kForged = "ok\nFORGED LINE";

// What must never show in a log: each value, and the part after a track's separator.
std::vector<std::string> Secrets() {
    std::vector<std::string> out;
    for (const Clear &c : Fields()) out.push_back(c.value);
    for (const std::string &v : {kLongValue, kMemo1, kMemo2}) out.push_back(v);
    for (const std::string &track : {Fields()[1].value, Fields()[8].value, kMemo2})
        out.push_back(track.substr(track.find_first_of("=D") + 1));
    return out;
}

zevnode::Message Request(int trnid, const std::string &code) {
    zevnode::Fields fields{{"AMT", "50.00"}, {"sAccNo", "ACC001"}, {"sNote", kForged}};
    for (const Clear &c : Fields()) fields.emplace_back(c.name, c.value);
    zevnode::Message m = zevnode::NewRequest(trnid, code, fields);
    snprintf(m.head().aMemo1, sizeof m.head().aMemo1, "%s", kMemo1.c_str());
    snprintf(m.head().aMemo2, sizeof m.head().aMemo2, "%s", kMemo2.c_str());
    return m;
}

// The host's answer to what it got at the link mailbox: a step's to the route queue, a reversal's
// to the work log.
int HostAnswers(zevnode::AppNode &node, zevnode::Message m, short cls, long lcode) {
    short to = cls == MSGCLASS_REQUEST ? kRoute : iMBWORKREV;
    m.head().iMsgClass = cls;
    m.head().lCode = lcode;
    m.head().iSrcMQ = kLink;
    m.head().iDestMQ = to;
    return node.Write(m, to);
}

// Every text column of the work log's rows, one line per row.
std::string WorkLogRows(int *count) {
    zevdb::Connection c;
    std::string rows;
    *count = 0;
    if (c.Open("zevdb") != 0) return rows;
    zevdb::Stmt st;
    c.Prepare(st, "SELECT SBANKNO || '|' || CREVFLAG || '|' || DEV_TYPE || '|' || BUSINUM || '|' || ATRNCODE || "
                  "'|' || AEXTCODE || '|' || SLSTOREPOSI FROM M07_Trn_Proc_Log");
    while (st.Fetch() == 0) {
        std::string row;
        st.Get(1, row);
        rows += row + "\n";
        ++*count;
    }
    return rows;
}

bool Eventually(const std::function<bool()> &done) { return zevtest::WaitFor(done, 15000, 10); }

// Lines of text that begin with prefix.
int LinesStartingWith(const std::string &text, const std::string &prefix) {
    std::istringstream in(text);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

TEST(CardMask, NoCardDataInAnyLogAndNoPinOnDisk) {
    zevtest::EnvVar node_id("AP_NODE_ID", "1");
    zevnode::AppNode node;
    std::filesystem::create_directories(node.home().path("log/trnlog"));
    node.AddAccount("ACC001");
    pid_t flow = node.StartFlow({"-l", "2"});
    pid_t route = node.StartRoute({"-l", "2"});
    ASSERT_GT(flow, 0);
    ASSERT_GT(route, 0);
    rwtest::Running rw({"-p", "1", "-l", "2"}, 1);
    ASSERT_TRUE(rw.started());

    // A two-step transaction whose host step fails: its steps go to the pack-log files and the work
    // log's rows, and the host step is sent again as a reversal.
    const int trnid = 5151;
    ASSERT_EQ(node.Write(Request(trnid, "LINK01"), kRoute), 0);
    zevnode::Message link = node.Read(kLink, 15);
    ASSERT_EQ(link.rc, 0);
    ASSERT_TRUE(rwtest::WorkLogIdle(1));  // its copy has reached the work log and been stored
    ASSERT_EQ(HostAnswers(node, link, MSGCLASS_REQUEST, LCODE_HOST_READ), 0);
    ASSERT_EQ(node.Read(kChannel, 15).rc, 0);
    zevnode::Message rev = node.Read(kLink, 15);
    ASSERT_EQ(rev.rc, 0);
    ASSERT_EQ(rev.head().iMsgClass, MSGCLASS_REVERSAL);
    for (const Clear &c : Fields()) {
        EXPECT_TRUE(rev.has(c.name)) << c.name;
        if (c.pin) {
            EXPECT_EQ(rev.field(c.name), "") << c.name << ": a reversal carries no PIN";
        }
    }
    EXPECT_EQ(rev.field("f35"), Fields()[1].value);  // the track stays while the step may be resent
    EXPECT_TRUE(zevtest::FileExists(node.home().path("log/trnlog/" + std::to_string(trnid) + ".3")));
    int rows = 0;
    std::string row_text = WorkLogRows(&rows);
    EXPECT_GE(rows, 2);

    // A field whose name is too long to be one, after all the others.
    zevnode::Message lone = zevnode::NewRequest(trnid + 1, "BUSI01", {{"AMT", "1.00"}, {"sAccNo", "ACC001"}});
    std::string element = "<" + kLongName + ">" + kLongValue + "</" + kLongName + ">";
    memcpy(lone.buf.data() + iMSGHEADLEN + lone.head().iBodylen, element.data(), element.size());
    lone.head().iBodylen = static_cast<short>(lone.head().iBodylen + element.size());
    ASSERT_EQ(node.Write(lone, kRoute), 0);
    // Not a run of tagged fields: the route engine refuses the request at its read, and logs it.
    ASSERT_TRUE(node.WaitLog(zevnode::kRouteLog, "message refused: body malformed at byte ["));

    // Files on disk hold no PIN, whatever they are.
    std::vector<std::string> pins;
    for (const Clear &c : Fields())
        if (c.pin) pins.push_back(c.value);
    for (const auto &f : std::filesystem::recursive_directory_iterator(node.home().dir())) {
        if (!f.is_regular_file() || f.path().parent_path() == node.home().path("debug")) continue;
        std::string content = zevtest::ReadFile(f.path());
        for (const std::string &pin : pins) EXPECT_EQ(content.find(pin), std::string::npos) << f.path() << ": " << pin;
    }
    for (const std::string &s : Secrets()) EXPECT_EQ(row_text.find(s), std::string::npos) << s;

    // The host answers the reversal: the steps are closed and their files, tracks and all, go.
    ASSERT_EQ(HostAnswers(node, rev, MSGCLASS_REVANSWER, 0), 0);
    EXPECT_TRUE(Eventually([&] { return std::filesystem::is_empty(node.home().path("log/trnlog")); }));

    // txnclient shows what comes back on the channel as the debug log does.
    node.Drain(kChannel);
    zevnode::Message back = Request(trnid + 2, "BUSI01");
    back.head().iEndflag = ENDFLAG_FINAL;
    ASSERT_EQ(node.Write(back, kChannel), 0);
    zevnode::Run client = node.Exec("txnclient", {"-r", "990", "-c", "992", "-w", "5", "-t", "7100", "BUSI01:ACC001:1.00"});
    EXPECT_EQ(client.status, 0) << client.err;
    EXPECT_NE(client.out.find("<- trn " + std::to_string(trnid + 2)), std::string::npos) << client.out;
    EXPECT_NE(client.out.find("<sNote>ok\\nFORGED LINE</sNote>"), std::string::npos) << client.out;
    EXPECT_EQ(LinesStartingWith(client.out, "FORGED"), 0) << client.out;
    for (const std::string &s : Secrets()) EXPECT_EQ(client.out.find(s), std::string::npos) << s;

    EXPECT_EQ(node.Stop(route, kRoute), 0);
    EXPECT_EQ(node.Stop(flow, zevnode::kFlow), 0);

    // Every debug file of the node: dumps were written, and none shows a value in clear.
    std::string all;
    for (const auto &f : std::filesystem::directory_iterator(node.home().path("debug"))) {
        std::string log = zevtest::ReadFile(f.path());
        for (const std::string &s : Secrets()) EXPECT_EQ(log.find(s), std::string::npos) << f.path() << ": " << s;
        EXPECT_EQ(LinesStartingWith(log, "FORGED"), 0) << f.path();
        all += log;
    }
    for (const char *shown : {"aMemo1       [622209******9999]", "<f2>622202******0001</f2>", "<f52>****************</f52>",
                              "<sMemo>622207******7779</sMemo>", "<sNote>ok\\nFORGED LINE</sNote>"})
        EXPECT_NE(all.find(shown), std::string::npos) << shown;
    for (const char *file : {"switch990.debug", "bu991.debug"})
        EXPECT_NE(node.Debug(file).find("<sPriacno>622206*********6666</sPriacno>"), std::string::npos) << file;
    EXPECT_NE(node.Debug("WorkLog.debug_MsgDeal").find("hex dump, length ["), std::string::npos);
}

// The OutLinkClient processes below this process (its workers come to this subreaper), ended by pid
// when the object ends, whether the case passed or not, and the pairing store they may have made.
struct LinkPrograms {
    explicit LinkPrograms(const zevtest::TempHome &home) : home_(home) {}
    ~LinkPrograms() {
        End();
        zevtest::RemoveIpcObjects(home_.dir(), {ZEV_IPC_PAIR_SEM, ZEV_IPC_PAIR_STORE});
    }
    void End() {
        std::vector<pid_t> links;
        for (pid_t p : zevtest::Descendants(getpid())) {
            std::ifstream comm("/proc/" + std::to_string(p) + "/comm");
            std::string name;
            std::getline(comm, name);
            if (name == "OutLinkClient") links.push_back(p);
        }
        for (pid_t p : links) kill(p, SIGTERM);
        for (pid_t p : links) zevtest::WaitChild(p, 10000);
        EXPECT_TRUE(zevtest::WaitFor([&] { return zevtest::Alive(links) == 0; }, 10000));
    }
    const zevtest::TempHome &home_;
};

// A host link whose mailbox has no ISO 8583 layout carries card messages, at levels 0 to 2: what
// OutLinkClient dumps of them (a request whose write failed, at every level; what it sends and reads,
// at 1 and 2) shows no card number, track or PIN block in any form; nor, of the kit's bodies whose
// card data no layout names (each in a request whose write fails and in one sent and answered with
// itself), 8 characters in a row of a card number, a track or a key.
TEST(CardMask, AHostLinkWithoutALayoutShowsNoCardDataAtAnyLevel) {
    const zevtest::CardBody card = zevtest::IsoCardBody(), reply = zevtest::IsoCardBody("0210");
    for (int level : {0, 1, 2}) {
        SCOPED_TRACE("level " + std::to_string(level));
        zevtest::NodeOptions o;
        o.databases = zevtest::Databases::Platform;
        o.debug_file = "test.debug";
        o.env = {{"BRANCH_CODE", std::nullopt}, {"ZEV_COMOUT_ID", "1"}, {"CUPSTIMEOUT", std::nullopt}};
        zevtest::Node node(o);
        zevtest::LocalListener host;
        {
            zevdb::Connection c;
            ASSERT_EQ(c.Open("zevdb"), 0) << c.LastError();
            ASSERT_EQ(c.ExecScript("INSERT INTO M01_MQ VALUES (993, 'HOSTLINK'); INSERT INTO M02_TcpCli_PortCfg VALUES "
                                   "(993, 1, 1, NULL, '127.0.0.1', " + std::to_string(host.port()) +
                                   ", '2', 1, '8', 0, 31662, 0, 'wa');"),
                      0)
                << c.LastError();
            ASSERT_EQ(c.Commit(), 0);
        }
        LinkPrograms programs(node.home());
        {  // the first write to the host fails: that request is dumped whatever the level
            zevtest::EnvVar preload("LD_PRELOAD", zevtest::BuildPath("lib/libolcdiesend.so"));
            zevtest::EnvVar port("OLC_FAIL_SEND_PORT", std::to_string(host.port()));
            zevtest::EnvVar mark("OLC_FAIL_MARK", node.home().path("send-failed"));
            zevtest::EnvVar asan("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=1:exitcode=23");
            pid_t starter = node.Launch("OutLinkClient", {"-m", "993", "-n", "olc", "-l", std::to_string(level)});
            ASSERT_EQ(node.Wait(starter, 30000), 1) << node.Debug("OutLinkClient.debug_993");
        }
        auto request = [&](int trnid, const std::string &body) {
            zevtest::Message m;
            m.SetBody(body);
            MSGHEAD &h = m.head();
            h.iMsgClass = MSGCLASS_STEP;
            h.iSrcMQ = kChannel;
            h.iDestMQ = kLink;
            h.AP_node = 3;
            h.switch_mq = kRoute;  // where the roll back of a step of this node goes
            h.iHostType = 2;
            h.iStepOverTime = 5;
            h.cBusiFlag = '0';
            h.lTrnid = trnid;
            return m;
        };
        ASSERT_EQ(node.Write(request(1, card.body), kLink, 0, 3, 1), 0);
        zevtest::LocalSocket first = host.Accept();
        zevtest::Message failed = node.Read(kRoute, 15);
        ASSERT_EQ(failed.rc, 0) << node.Debug("OutLinkClient.debug_993");
        EXPECT_EQ(failed.head().iMsgClass, MSGCLASS_ROLLBACK);

        ASSERT_EQ(node.Write(request(2, card.body), kLink, 0, 3, 2), 0);
        zevtest::LocalSocket second = host.Accept();
        ASSERT_TRUE(second.valid()) << node.Debug("OutLinkClient.debug_993");
        std::string got(4 + card.body.size(), '\0');
        ASSERT_EQ(ZevSockReadFull(second.fd(), got.data(), static_cast<int>(got.size()), ZevSockNowMs() + 10000),
                  static_cast<int>(got.size()));
        EXPECT_EQ(got.substr(4), card.body);
        char prefix[8];
        snprintf(prefix, sizeof prefix, "%04zu", reply.body.size());
        const std::string frame = prefix + reply.body;
        ASSERT_EQ(ZevSockWriteFull(second.fd(), frame.data(), static_cast<int>(frame.size())), static_cast<int>(frame.size()));
        zevtest::Message answer = node.Read(kChannel, 15);
        ASSERT_EQ(answer.rc, 0) << node.Debug("OutLinkClient.debug_993");
        EXPECT_EQ(answer.body(), reply.body);

        // Each in a request whose write fails, on the connection the link keeps (which it then closes),
        // and in one sent on a new connection and answered with itself.
        zevtest::LocalSocket kept = std::move(second);
        int trnid = 3;
        for (const zevtest::OpaqueBody &b : zevtest::OpaqueBodies()) {
            SCOPED_TRACE(b.what);
            unlink(node.home().path("send-failed").c_str());  // the next write to the host fails again
            ASSERT_EQ(node.Write(request(trnid, b.body), kLink, 0, 3, trnid), 0);
            zevtest::Message back = node.Read(kRoute, 15);
            ASSERT_EQ(back.rc, 0) << node.Debug("OutLinkClient.debug_993");
            EXPECT_EQ(back.head().iMsgClass, MSGCLASS_ROLLBACK);
            EXPECT_TRUE(zevtest::WaitPeerGone(kept.fd())) << "closed after its failed write";
            ++trnid;
            ASSERT_EQ(node.Write(request(trnid, b.body), kLink, 0, 3, trnid), 0);
            kept = host.Accept();
            ASSERT_TRUE(kept.valid()) << node.Debug("OutLinkClient.debug_993");
            std::string sent(4 + b.body.size(), '\0');
            ASSERT_EQ(ZevSockReadFull(kept.fd(), sent.data(), static_cast<int>(sent.size()), ZevSockNowMs() + 10000),
                      static_cast<int>(sent.size()));
            EXPECT_EQ(sent.substr(4), b.body);
            ASSERT_EQ(ZevSockWriteFull(kept.fd(), sent.data(), static_cast<int>(sent.size())), static_cast<int>(sent.size()));
            zevtest::Message echoed = node.Read(kChannel, 15);
            ASSERT_EQ(echoed.rc, 0) << node.Debug("OutLinkClient.debug_993");
            EXPECT_EQ(echoed.body(), b.body);
            ++trnid;
        }

        programs.End();  // the debug file is whole
        const std::string log = node.Debug("OutLinkClient.debug_993");
        EXPECT_NE(log.find("报文长度[" + std::to_string(card.body.size()) + "]"), std::string::npos) << log;
        EXPECT_EQ(zevtest::ShownSecret(log, card.secrets), "") << log;
        EXPECT_EQ(zevtest::ShownSecret(log, reply.secrets), "") << log;
        for (const zevtest::OpaqueBody &b : zevtest::OpaqueBodies()) {
            EXPECT_NE(log.find("报文长度[" + std::to_string(b.body.size()) + "]"), std::string::npos) << b.what << "\n" << log;
            EXPECT_EQ(zevtest::ShownRun(log, b.secrets), "") << b.what << "\n" << log;
        }
    }
}

}  // namespace
