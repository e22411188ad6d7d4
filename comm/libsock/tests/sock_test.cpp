// Sockets of libsock against real connections on 127.0.0.1, and its refusal lines.
#include "kolsys.h"
#include "peer.h"
#include "zevtest.h"
#include "zevsock.h"
#include "zevtest.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace zevtest;
using namespace zevtest::peer;

namespace {

// Whether the listening socket on 127.0.0.1:port has its queue of accepted connections full (its line
// of /proc/net/tcp: for a listener, rx_queue is the queue's length and tx_queue its limit; full once
// the length passes the limit).
bool QueueFull(int port) {
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string slot, local, remote, state, queues;
        f >> slot >> local >> remote >> state >> queues;
        size_t colon = local.rfind(':'), sep = queues.find(':');
        if (state != "0A" || colon == std::string::npos || sep == std::string::npos) continue;
        if (std::stoi(local.substr(colon + 1), nullptr, 16) != port) continue;
        return std::stoul(queues.substr(sep + 1), nullptr, 16) > std::stoul(queues.substr(0, sep), nullptr, 16);
    }
    return false;
}

int PortOf(int fd) {
    sockaddr_in a{};
    socklen_t l = sizeof a;
    getsockname(fd, (sockaddr *)&a, &l);
    return ntohs(a.sin_port);
}

TEST(TCPServer, RefusesATakenPortAndServesAFreeOne) {
    LocalListener taken;
    EXPECT_EQ(TCPServer(taken.port()), -1);

    LocalSocket server(TCPServer(0));
    ASSERT_TRUE(server.valid());
    char host[] = "127.0.0.1";
    LocalSocket client(TCPConnect(host, PortOf(server.fd())));
    ASSERT_TRUE(client.valid());
    char ip[16] = {};
    LocalSocket conn(TCPAccept(server.fd(), ip));
    ASSERT_TRUE(conn.valid());
    EXPECT_STREQ(ip, "127.0.0.1");

    EXPECT_EQ(TCPReady(conn.fd()), 0);  // idle and healthy
    // Both ends send each write at once: a message that follows another must not wait for the
    // peer's delayed acknowledgement of the one before (40 ms a hop on a busy node link); and a
    // close never waits for the peer either.
    for (int fd : {client.fd(), conn.fd()}) {
        int nodelay = 0;
        socklen_t l = sizeof nodelay;
        ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &l), 0);
        EXPECT_NE(nodelay, 0);
    }
    struct linger lg {};
    socklen_t ll = sizeof lg;
    ASSERT_EQ(getsockopt(client.fd(), SOL_SOCKET, SO_LINGER, &lg, &ll), 0);
    EXPECT_EQ(lg.l_onoff, 0);
    client.Close();
    ASSERT_TRUE(WaitPeerGone(conn.fd()));
    EXPECT_EQ(TCPReady(conn.fd()), 1);  // the close is there to read
}

TEST(TCPConnect, ClosedPortFailsWithItsErrnoAndLeavesNoAlarm) {
    int port;
    {
        LocalListener gone;
        port = gone.port();
    }
    char host[] = "127.0.0.1";
    errno = 0;
    EXPECT_EQ(TCPConnect(host, port), -1);
    EXPECT_EQ(errno, ECONNREFUSED);
    EXPECT_EQ(alarm(0), 0u);
    char bad[] = "not an address";
    EXPECT_EQ(TCPConnect(bad, port), -1);
}

TEST(TCPConnect, FullBacklogEndsWithinTenSeconds) {
    // A listener that never accepts, its queue filled: further handshakes get no answer.
    LocalSocket server(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(server.fd(), (sockaddr *)&a, sizeof a), 0);
    ASSERT_EQ(listen(server.fd(), 0), 0);
    int port = PortOf(server.fd());
    std::vector<LocalSocket> fillers;
    for (int i = 0; i < 4; i++) {
        LocalSocket f(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
        a.sin_port = htons((uint16_t)port);
        connect(f.fd(), (sockaddr *)&a, sizeof a);
        fillers.push_back(std::move(f));
    }
    ASSERT_TRUE(WaitFor([&] { return QueueFull(port); })) << "the fillers did not fill the listener's queue";
    char host[] = "127.0.0.1";
    long start = ZevSockNowMs();
    errno = 0;
    EXPECT_EQ(TCPConnect(host, port), -1);
    long took = ZevSockNowMs() - start;
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_GE(took, 9500);
    EXPECT_LT(took, 10000 + Scaled(1000));  // its ten seconds, and the wake-up of a busy machine
    EXPECT_EQ(alarm(0), 0u);
}

TEST(TCPAccept16, TakesExactlySixteenBytesWithinOneSecond) {
    struct Case {
        const char *name;
        Script proxy;
        bool accepted;
    } cases[] = {
        // The proxy's pauses outlast the head's second by far, whatever the machine's load.
        {"whole head", {Send("10.20.30.40     "), Pause(Scaled(1500))}, true},
        {"short head, then silence", {Send("10.20.30"), Pause(Scaled(2500))}, false},
        {"short head, then close", {Send("10.20.30"), Close()}, false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        LocalSocket server(TCPServer(0));
        ASSERT_TRUE(server.valid());
        ScriptedPeer proxy(ConnectTo{PortOf(server.fd())}, c.proxy);
        char client_ip[17], proxy_ip[16];
        memset(client_ip, 'x', sizeof client_ip);
        long start = ZevSockNowMs();
        LocalSocket conn(TCPAccept_16(server.fd(), client_ip, proxy_ip));
        long took = ZevSockNowMs() - start;
        EXPECT_EQ(conn.valid(), c.accepted);
        EXPECT_LT(took, Scaled(2000));  // within its second, not at the end of the proxy's pause
        EXPECT_STREQ(proxy_ip, "127.0.0.1");
        if (c.accepted) {
            EXPECT_EQ(std::string(client_ip, 17), std::string("10.20.30.40     \0", 17));
        }
        EXPECT_EQ(alarm(0), 0u);
        conn.Close();
        proxy.Finish();
    }
}

TEST(TCPSelect, CountsReadableDescriptorsAndTimesOut) {
    LocalPair p = ConnectedPair();
    fd_set s;
    FD_ZERO(&s);
    FD_SET(p.mine.fd(), &s);
    EXPECT_EQ(TCPSelect(p.mine.fd(), &s, 0), 0);
    ASSERT_EQ(write(p.theirs.fd(), "x", 1), 1);
    FD_ZERO(&s);
    FD_SET(p.mine.fd(), &s);
    EXPECT_EQ(TCPSelect(p.mine.fd(), &s, -1), 1);
    EXPECT_TRUE(FD_ISSET(p.mine.fd(), &s));
}

// Refusal lines: each once per burst, then its count once the burst is over; lines beyond the 32
// watched at once are counted together; at most ZEVSOCK_REFUSAL_LINES_PER_MINUTE lines a minute, what
// is beyond counted. Each case in a child of its own (the counts are the process's).
TEST(ZevSockRefused, AStreamOfRefusalsIsWrittenOncePerBurstWithItsCount) {
    struct Case {
        const char *what;
        int causes, each;    // distinct lines, and how often each comes
        int written;         // lines in the file once the bursts are over
        const char *count;   // a count line among them
    } cases[] = {
        {"one cause from one address", 1, 1000, 2, "同一拒绝又发生[999]次"},
        {"forty addresses", 40, 1, 33, "其他连接被拒绝[8]次"},
        {"thirty-two addresses, twice each: the minute's budget", 32, 2, ZEVSOCK_REFUSAL_LINES_PER_MINUTE,
         "同一拒绝又发生[1]次"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempHome home;
        int rc = RunInChild([&] {
            snprintf(sgDebugFile, sizeof sgDebugFile, "refused.debug");
            for (int n = 0; n < c.each; ++n)
                for (int i = 0; i < c.causes; ++i) ZevSockRefused("connection of [10.0.0.%d] refused", i);
            const std::string path = home.debug("refused.debug");
            bool done = WaitFor(
                [&] {
                    ZevSockRefusedFlush();
                    return Count(ReadFile(path), "\n") >= c.written && ReadFile(path).find(c.count) != std::string::npos;
                },
                10000, 50);
            ZevSockRefusedFlush();
            return done && Count(ReadFile(path), "\n") == c.written ? 0 : 1;
        });
        EXPECT_EQ(rc, 0) << ReadFile(home.debug("refused.debug"));
    }
}

}  // namespace
