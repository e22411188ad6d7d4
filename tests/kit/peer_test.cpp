// The scripted peer: a step that does not go as written is reported with what the peer received,
// within the step's bound; both ways of making the connection carry a script.
#include "peer.h"
#include "zevtest.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

namespace {

using namespace zevtest::peer;

void Put(int fd, const std::string &bytes) {
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

TEST(ScriptedPeer, AFailedStepIsReportedWithWhatCame) {
    struct {
        const char *what;
        zevtest::Script script;
        std::string sent;
        std::string report;  // a part of the report
    } cases[] = {
        {"other bytes", {Expect("HELLO")}, "HELP!",
         "step 0 (Expect): expect 5 bytes: got 48454c5021 (5 bytes); expected 48454c4c4f"},
        {"cut short", {Pause(10), Expect("HELLO")}, "HE",
         "step 1 (Expect): expect 5 bytes: got 4845 (2 bytes), then the end of the connection"},
        {"wrong prefix", {ExpectPrefix("AB", 4)}, "AXYZ", "step 0 (ExpectPrefix)"},
        {"more than the end", {Expect("A"), Eof()}, "AB",
         "step 1 (Eof): expect the end of the connection: got 42 (1 bytes)"},
        {"silence", {Expect("A").within(200)}, "", "nothing for " + std::to_string(zevtest::Scaled(200)) + " ms"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        zevtest::ScriptedPeer peer(zevtest::Listen{}, c.script);
        zevtest::LocalSocket s = zevtest::ConnectLocal(peer.port());
        ASSERT_TRUE(s.valid());
        if (!c.sent.empty()) Put(s.fd(), c.sent);
        if (std::string(c.what) != "silence") s.Close();  // the silent client stays until the step's bound
        std::string report = peer.Finish();
        EXPECT_NE(report.find(c.report), std::string::npos) << report;
    }
}

TEST(ScriptedPeer, ListensOrConnectsAndKeepsWhatItRead) {
    // Listening: a request read up to its end mark, an answer, the end.
    zevtest::ScriptedPeer server(zevtest::Listen{},
                                 {Until([](const std::string &got) { return got.ends_with("\r\n"); }), Send("OK\n")});
    zevtest::LocalSocket c = zevtest::ConnectLocal(server.port());
    Put(c.fd(), "PING\r\n");
    char buf[8] = {};
    EXPECT_EQ(read(c.fd(), buf, sizeof buf), 3);
    EXPECT_EQ(std::string(buf, 3), "OK\n");
    EXPECT_TRUE(zevtest::WaitPeerGone(c.fd()));
    EXPECT_EQ(server.Finish(), "");
    EXPECT_EQ(server.received(), "PING\r\n");

    // Connecting: to a listener of the test, sending first and draining what comes until the end.
    zevtest::LocalListener l;
    zevtest::ScriptedPeer client(zevtest::ConnectTo{l.port()}, {Send(zevtest::Be32(0x01020304)), Drain()});
    zevtest::LocalSocket a = l.Accept();
    ASSERT_TRUE(a.valid());
    char word[4];
    EXPECT_EQ(read(a.fd(), word, 4), 4);
    EXPECT_EQ(zevtest::Hex(std::string(word, 4)), "01020304");
    Put(a.fd(), "whatever");
    a.Close();
    EXPECT_EQ(client.Finish(), "");
    EXPECT_EQ(client.received(), "whatever");
}

}  // namespace
