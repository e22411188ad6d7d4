// Test helpers for the node links: a free port, the configuration rows of a node link, the link
// secrets and their proof, frames on a socket. A link server's processes are ended with its program
// (zevtest::Node::End).
#pragma once

#include "cxx/zevdb.hpp"
#include "kol.h"
#include "message.h"
#include "nodelink.h"
#include "nodereg.h"
#include "peer.h"
#include "zevtest.h"
#include "zev30.h"
#include "zevsock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace linkpeer {

// The environment under which a node-link program started kills the first of its processes that
// shuts a link down, at the call (lib/libkillshutdown.so of ExtIngress's tests: a link process or a
// forwarder right after its put-back); the pid it killed goes into the file mark. For the life of the
// object: start the program while it lives.
class KillAtShutdown {
public:
    explicit KillAtShutdown(const std::string &mark)
        : preload_("LD_PRELOAD", zevtest::BuildPath("lib/libkillshutdown.so")), mark_("ZEV_KILL_MARK", mark),
          asan_("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=1:exitcode=23") {}
    // True once the process the shim killed has ended.
    static bool Killed(const std::string &mark, int timeout_ms = 10000) {
        return zevtest::WaitFor([&] {
            pid_t killed = zevtest::FileExists(mark) ? atoi(zevtest::ReadFile(mark).c_str()) : 0;
            return killed > 0 && zevtest::Alive({killed}) == 0;
        }, timeout_ms);
    }

private:
    zevtest::EnvVar preload_, mark_, asan_;
};

// Runs SQL on the platform database of the current home.
inline void Sql(const std::string &script) {
    zevdb::Connection c;
    ASSERT_EQ(c.Open("zevdb"), 0) << c.LastError();
    ASSERT_EQ(c.ExecScript(script), 0) << c.LastError() << "\n" << script;
    ASSERT_EQ(c.Commit(), 0);
}

// The rows of application node no: its mailbox on the front node, its two ports, the address it
// links from.
inline std::string ApRows(int no, int mq, int in_port, int out_port, const std::string &ip = "127.0.0.1") {
    return "INSERT INTO M02_AP_InFo VALUES (" + std::to_string(no) + ", NULL, " + std::to_string(in_port) + ", 1, " +
           std::to_string(out_port) + ", 1, " + std::to_string(mq) + ", 50, 0);" +
           "INSERT INTO M02_AP_Link VALUES (" + std::to_string(no) + ", '" + ip + "');";
}

// Writes the secret of a node pair (64 hexadecimal digits, random unless given) into the home
// dir, as the operator sets it up on both nodes; answers it.
inline std::string WriteLinkSecret(const std::string &dir, char kind, short node, short ap_no,
                                   std::string hex = zevtest::RandomHex(64), int mode = 0600) {
    NodeLinkPair pair{kind, NODELINK_SIGNIN, node, ap_no};
    char path[4096];
    zevtest::EnvVar home("ZEV_DIR", dir);
    EXPECT_EQ(NodeLinkSecretPath(&pair, path, sizeof path), 0);
    mkdir((dir + "/etc").c_str(), 0700);
    mkdir((dir + "/etc/linkkey").c_str(), 0700);
    zevtest::WriteFile(path, hex + "\n", mode);
    return hex;
}

// A folder of its own for another party's secrets (an impostor's), removed at the end; unlike a
// TempHome it leaves the environment alone.
class SecretsDir {
public:
    SecretsDir() {
        std::string t = std::filesystem::temp_directory_path().string() + "/zevsecrets.XXXXXX";
        if (mkdtemp(t.data()) != nullptr) dir_ = t;
    }
    ~SecretsDir() {
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    SecretsDir(const SecretsDir &) = delete;
    SecretsDir &operator=(const SecretsDir &) = delete;
    const std::string &dir() const { return dir_; }

private:
    std::string dir_;
};

// Proves the secret of a link as its connecting end (the sign-in link of node ap_no, or the link
// back of a front or outbound node); true when both ends proved.
inline bool Prove(int fd, char kind, short node, short ap_no, char direction = NODELINK_SIGNIN) {
    NodeLinkPair pair{kind, direction, node, ap_no};
    char why[256];
    int rc = NodeLinkProve(fd, &pair, why, sizeof why);
    EXPECT_EQ(rc, 0) << why;
    return rc == 0;
}

// Takes a link back as its accepting end (the application node's): accepts on l and checks the
// proof of the front or outbound node; an invalid socket when none came or it did not prove.
inline zevtest::LocalSocket AcceptLinkBack(zevtest::LocalListener &l, char kind, short node, short ap_no) {
    zevtest::LocalSocket s = l.Accept();
    if (!s.valid()) return s;
    NodeLinkPair want{kind, NODELINK_BACK, node, ap_no}, got{};
    char why[256];
    if (NodeLinkCheck(s.fd(), &want, &got, why, sizeof why) != 0) {
        ADD_FAILURE() << "the link back did not prove: " << why;
        return zevtest::LocalSocket();
    }
    return s;
}

// The sign-in (or sign-out) of node no, as ApLink sends it.
inline zevtest::Message SignMessage(short no, bool in = true) {
    zevtest::Message m;
    APCtrl row{};
    EXPECT_EQ(in ? APLoginPack(m.data(), &row, no) : APLogoutPack(m.data(), &row, no), 0);
    m.head().lBalBegintime = m.head().lBegintime;
    return m;
}

inline bool Send(int fd, zevtest::Message &m) { return TCPWrite('9', fd, m.data(), static_cast<short>(m.length())) == 0; }

// The next frame on fd within seconds (scaled: zevtest::ScaledSeconds); rc -1 when none came (or the
// peer closed).
inline zevtest::Message Receive(int fd, int seconds = 10) {
    zevtest::Message m;
    short len = 0;
    m.rc = TCPRead('9', 32767, fd, &len, m.data(), static_cast<short>(std::min(zevtest::ScaledSeconds(seconds), 32767)));
    m.len = len;
    if (m.rc == 0) m.rc = -1;
    else if (m.rc > 0) m.rc = 0;
    return m;
}

// The next frame on fd that is not a link status report (class 40).
inline zevtest::Message ReceiveNot40(int fd, int seconds = 10) {
    for (;;) {
        zevtest::Message m = Receive(fd, seconds);
        if (m.rc != 0 || m.head().iMsgClass != MSGCLASS_LINKSTATUS) return m;
    }
}

}  // namespace linkpeer
