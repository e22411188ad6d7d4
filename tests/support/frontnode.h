// frontnode.h - a front node for the front-server tests: a private home with the mailboxes of one
// port (port mailbox 601, channel 602, application node 603, work log 11), its shared state made by
// Init_BalComm from a platform database, one application node signed in, and servers started in
// forked children and ended, with everything they forked, by pid.
#pragma once

#include "cxx/zevdb.hpp"
#include "frontpeers.h"
#include "frontsrv.h"
#include "lbserver.h"
#include "node.h"
#include "zevtest.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <filesystem>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace lbtest {

using zevtest::FreePort;

constexpr short kPortMb = 601, kChnlMb = 602, kApMb = 603, kWorkLogMb = 11;
constexpr short kApNo = 2;  // AP_NODE_ID: the mailbox layer takes node numbers 0 to 4

class FrontNode {
public:
    // host: the port's HostType; kind: its dev_type; type: its framing; ap_limit: the messages the
    // application node's mailbox holds.
    explicit FrontNode(short host = 1, char kind = '2', char type = '2', int ap_limit = 20000)
        : node_({.mailboxes = {{kWorkLogMb, "WORKREV"}, {kPortMb, "PORT601"}, {kChnlMb, "CHNL602"}, {kApMb, "AP603", 1, ap_limit}},
                 .databases = zevtest::Databases::Platform,
                 .debug_file = "front.debug",
                 .env = {{"BRANCH_CODE", std::nullopt}, {"ZEV_COMBAL_ID", "3"}, {"AP_NODE_ID", "2"}}}) {
        std::filesystem::create_directories(node_.home().path("etc/BalComm"));
        std::string sql =
            "INSERT INTO M02_ComBalance VALUES (3, NULL, '127.0.0.1', 7103);"
            "INSERT INTO M02_TcpSrv_PortCfg (DEV_PORT, MQ_ID, HOSTTYPE, CHNL_FLAG, PORT_CHNL, DEV_TYPE, COMHEADTYPE, "
            "PACKTYPE, MSG_TYPE, MSG_MAXLEN, PARANUM, TRNOVTM, BACK_PORT, ITRACEFLAG, ITRACEBTW, ITRACEBGTIME, COMMKEY) "
            "VALUES (9001, 601, " + std::to_string(host) + ", 1, 602, '" + kind + "', '" + type +
            "', 1, 0, 8192, 2, 3, 9002, 0, 60, 0, '0');"
            "INSERT INTO M02_Debug_Config VALUES ('10.8.1.255', 2, 0)";
        Rows(sql);
        EXPECT_EQ(Init_BalComm(), 0) << Log();
        port_ = &ptrBalPortStruct->PortCfg[0];
        port_->dev_port = static_cast<uint16_t>(zevtest::FreePort());
        SignIn(0, kApNo, kApMb, 100);
    }
    ~FrontNode() {
        for (pid_t p : servers_) EndAll(p);
        if (ap_ > 0) zevtest::StopApNode(ap_, kApMb);
        // Nothing the test started may outlive it: a process left behind would hold the test's output
        // open, and its runner would wait for it. A process whose parent ended before it (a kind-'5'
        // connection's last one, say) comes to this process and ends by itself: it is waited for.
        zevtest::WaitFor([] { return zevtest::Descendants(getpid()).empty(); }, 10000, 10);
        std::vector<pid_t> left = zevtest::Descendants(getpid());
        EXPECT_TRUE(left.empty()) << left.size() << " processes left, the first " << left[0];
        for (pid_t p : left) zevtest::EndTree(p);
        Del_BalComm();
    }

    void Rows(const std::string &sql) {
        zevdb::Connection c;
        ASSERT_EQ(c.Open("zevdb"), 0) << c.LastError();
        ASSERT_EQ(c.ExecScript(sql), 0) << c.LastError();
        ASSERT_EQ(c.Commit(), 0);
    }
    // An application node in slot i of the table, with room for max pending requests.
    void SignIn(int i, short apno, short mq, short max) {
        APCtrl &s = ptrApStruct->ApCfg[i];
        s = APCtrl{};
        s.ilUsdFlag = 1;
        s.ap_no = apno;
        s.ap_mq = mq;
        s.ap_MaxTrn = max;
        s.ap_weight = 1;
        s.ap_factor = 1;
    }
    // Starts the fake application node on mailbox 603.
    void StartAp() {
        ap_ = zevtest::StartApNode(kApMb, ApLog());
        ASSERT_GT(ap_, 0);
    }
    std::string ApLog() const { return node_.home().path("ap603.log"); }
    pid_t ap() const { return ap_; }
    std::vector<zevtest::ApSeen> ApSeen() const { return zevtest::ReadApLog(ApLog()); }
    // The notices (class 70 / 80) the application node got so far.
    std::vector<zevtest::ApSeen> Notices() const {
        std::vector<zevtest::ApSeen> n;
        for (auto &a : ApSeen())
            if (a.cls == 70 || a.cls == 80) n.push_back(a);
        return n;
    }
    // Waits until the application node has seen n notices.
    bool WaitNotices(size_t n, int ms = 10000) const {
        return zevtest::WaitFor([&] { return Notices().size() >= n; }, ms, 5);
    }

    // Waits until the application node has read every message written to its mailbox before this
    // call: a marker (class 99, a serial no transaction has) written now (as soon as the mailbox has
    // room) reaches it behind them, so what it has heard once the marker is in its log is all that was
    // sent before. False when the marker does not come within ms.
    bool Caught(int ms = 10000) {
        static int markers = 0;
        const int marker = -(++markers);
        zevtest::Message m;
        m.head().iMsgClass = 99;
        m.head().lTrnid = marker;
        bool written = false;
        return zevtest::WaitFor(
            [&] {
                if (!written) written = node_.Write(m, kApMb) == 0;
                if (written)
                    for (const zevtest::ApSeen &a : ApSeen())
                        if (a.cls == 99 && a.trnid == marker) return true;
                return false;
            },
            ms, 5);
    }

    // Runs server(port) in a forked child; the server runs until the node ends.
    pid_t Start(const std::function<void(BalPortCfg *)> &server) {
        pid_t p = zevtest::Spawn([this, server] {
            server(port_);
            return 99;
        });
        servers_.push_back(p);
        return p;
    }
    // Waits until something accepts connections on the port.
    bool Listening(int ms = 10000) const {
        return zevtest::WaitFor(
            [&] {
                zevtest::Device d(port_->dev_port, '2');
                return d.connected();
            },
            ms, 10);
    }
    // Ends the server pid and everything below it, by pid, and reaps them: a kind-'1' monitor may be
    // forking a replacement worker just then, and that worker is ended too (zevtest::EndTree).
    static void EndAll(pid_t pid) { zevtest::EndTree(pid); }

    BalPortCfg *port() { return port_; }
    int tcp() const { return port_->dev_port; }
    std::string Log() const { return node_.Debug("front.debug"); }
    const zevtest::Node &node() const { return node_; }

private:
    zevtest::Node node_;
    BalPortCfg *port_ = nullptr;
    pid_t ap_ = -1;
    std::vector<pid_t> servers_;
};

}  // namespace lbtest
