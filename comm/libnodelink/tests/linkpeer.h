// Test helpers for the node links: a free port, the configuration rows of a node link, frames on a
// socket, and the end of the processes a link server forked.
#pragma once

#include "cxx/zevdb.hpp"
#include "kol.h"
#include "message.h"
#include "nodereg.h"
#include "peer.h"
#include "zev30.h"
#include "zevsock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace linkpeer {

// A port of 127.0.0.1 nobody listens on just now (the system's choice).
inline int FreePort() {
    zevtest::LocalListener l;
    return l.port();
}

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

// The sign-in (or sign-out) of node no, as ApLink sends it.
inline zevtest::Message SignMessage(short no, bool in = true) {
    zevtest::Message m;
    APCtrl row{};
    EXPECT_EQ(in ? APLoginPack(m.data(), &row, no) : APLogoutPack(m.data(), &row, no), 0);
    m.head().lBalBegintime = m.head().lBegintime;
    return m;
}

inline bool Send(int fd, zevtest::Message &m) { return TCPWrite('9', fd, m.data(), static_cast<short>(m.length())) == 0; }

// The next frame on fd within seconds; rc -1 when none came (or the peer closed).
inline zevtest::Message Receive(int fd, int seconds = 10) {
    zevtest::Message m;
    short len = 0;
    m.rc = TCPRead('9', 32767, fd, &len, m.data(), static_cast<short>(seconds));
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

// The parent pid of pid (0 when it is gone).
inline pid_t Parent(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(f, line)) return 0;
    size_t close = line.rfind(')');
    if (close == std::string::npos || close + 4 > line.size()) return 0;
    char state = line[close + 2];
    if (state == 'Z') return 0;
    return static_cast<pid_t>(atol(line.c_str() + close + 4));
}

// Every living process below pid.
inline std::vector<pid_t> Descendants(pid_t pid) {
    std::vector<pid_t> all, found{pid};
    if (DIR *d = opendir("/proc")) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] >= '1' && e->d_name[0] <= '9') all.push_back(static_cast<pid_t>(atol(e->d_name)));
        closedir(d);
    }
    for (size_t i = 0; i < found.size(); i++)
        for (pid_t p : all)
            if (Parent(p) == found[i]) found.push_back(p);
    found.erase(found.begin());
    return found;
}

// True when pid is gone (or a zombie) within timeout_ms.
inline bool Gone(pid_t pid, int timeout_ms = 10000) {
    for (int waited = 0; waited < timeout_ms; waited += 20) {
        if (Parent(pid) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Kills, by pid, every process below pid (link processes of a server this test started).
inline void EndDescendants(pid_t pid) {
    for (pid_t p : Descendants(pid)) kill(p, SIGKILL);
    for (pid_t p : Descendants(pid)) Gone(p);
}

}  // namespace linkpeer
