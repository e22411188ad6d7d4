// The log file a head may name: only a plain file name within its 100 bytes is taken. The proof of
// the link secret at the start of a link, both ends, and the current link of each node.
#include "kolsys.h"
#include "linkpeer.h"
#include "nodelink.h"
#include "zevtest.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(NodeLinkLogFile, OnlyAPlainNameWithinItsFieldIsTaken) {
    zevtest::TempHome home;
    struct Case {
        std::string name;  // the field's bytes (at most 100; 100 leaves no NUL)
        int rc;
        const char *file;
    } cases[] = {
        {"127_0_0_9", 0, "127_0_0_9"},
        {"", 0, "own.debug"},
        {"../x", -1, "own.debug"},
        {"a/b", -1, "own.debug"},
        {"..", -1, "own.debug"},
        {std::string(100, 'a'), -1, "own.debug"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MSGHEAD h;
        memset(&h, 0, sizeof h);
        memcpy(h.sLogFileName, c.name.data(), c.name.size());
        memset(h.aMemo1, 0, sizeof h.aMemo1);
        EXPECT_EQ(NodeLinkLogFile(&h, "own.debug"), c.rc);
        EXPECT_STREQ(sgDebugFile, c.file);
    }
    EXPECT_NE(zevtest::ReadFile(home.debug("own.debug")).find("不是文件名"), std::string::npos);
}

}  // namespace

namespace {

// Both ends of a link over a socket pair: the accepting end in a child with its own home (its own
// copy of the secret), the connecting end here.
struct Ends {
    int connector = -1, acceptor = -1;
    std::string connector_why, acceptor_why;
    NodeLinkPair got{};
};

Ends Link(const NodeLinkPair &claim, const NodeLinkPair &want, const std::string &acceptor_home) {
    int sv[2], out[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    EXPECT_EQ(pipe(out), 0);
    pid_t pid = zevtest::Spawn([&] {
        close(sv[0]);
        close(out[0]);
        setenv("ZEV_DIR", acceptor_home.c_str(), 1);
        char why[256] = "";
        NodeLinkPair got{};
        int rc = NodeLinkCheck(sv[1], &want, &got, why, sizeof why);
        close(sv[1]);
        std::string report = std::to_string(rc) + " " + std::to_string(got.node) + " " + std::to_string(got.ap_no) +
                             " " + why;
        return write(out[1], report.data(), report.size()) == static_cast<ssize_t>(report.size()) ? 0 : 1;
    });
    close(sv[1]);
    close(out[1]);
    Ends e;
    char why[256] = "";
    e.connector = NodeLinkProve(sv[0], &claim, why, sizeof why);
    e.connector_why = why;
    close(sv[0]);
    EXPECT_EQ(zevtest::WaitChild(pid), 0);
    char report[512] = "";
    ssize_t n = read(out[0], report, sizeof report - 1);
    close(out[0]);
    int node = 0, ap = 0, used = 0;
    if (n > 0 && sscanf(report, "%d %d %d %n", &e.acceptor, &node, &ap, &used) == 3) {
        e.got.node = static_cast<short>(node);
        e.got.ap_no = static_cast<short>(ap);
        e.acceptor_why = report + used;
    }
    return e;
}

class LinkProof : public ::testing::Test {
protected:
    LinkProof() {
        std::filesystem::create_directories(other_);
        secret_ = linkpeer::WriteLinkSecret(home_.dir(), NODELINK_FRONT, 1, 3);
        linkpeer::WriteLinkSecret(other_, NODELINK_FRONT, 1, 3, secret_);
    }
    ~LinkProof() override { std::filesystem::remove_all(other_); }

    zevtest::TempHome home_;
    std::string other_ = home_.path("other"), secret_;
    zevtest::EnvVar wait_{"ZEV_LINK_PROOF_WAIT", "1"};
};

TEST_F(LinkProof, BothEndsProveTheSecretOfTheirPair) {
    NodeLinkPair claim{NODELINK_FRONT, NODELINK_SIGNIN, 1, 3}, want{NODELINK_FRONT, NODELINK_SIGNIN, 1, 0};
    Ends e = Link(claim, want, other_);
    EXPECT_EQ(e.connector, 0) << e.connector_why;
    EXPECT_EQ(e.acceptor, 0) << e.acceptor_why;
    EXPECT_EQ(e.got.node, 1);
    EXPECT_EQ(e.got.ap_no, 3);
}

// Each case is refused by the acceptor (nothing taken as proved) and the connector learns it.
TEST_F(LinkProof, ClaimsThatAreRefused) {
    struct Case {
        const char *what;
        NodeLinkPair claim, want;
        std::function<void(const std::string &)> acceptor_file;  // changes the acceptor's copy
        const char *why;
    } cases[] = {
        {"another secret", {'F', 'I', 1, 3}, {'F', 'I', 1, 0},
         [](const std::string &d) { linkpeer::WriteLinkSecret(d, NODELINK_FRONT, 1, 3); }, "wrong proof for front1-ap3"},
        {"no secret for the pair there", {'F', 'I', 1, 3}, {'F', 'I', 1, 0},
         [](const std::string &d) { std::filesystem::remove(d + "/etc/linkkey/front1-ap3.key"); }, "open failed"},
        {"a secret that others may read", {'F', 'I', 1, 3}, {'F', 'I', 1, 0},
         [](const std::string &d) { chmod((d + "/etc/linkkey/front1-ap3.key").c_str(), 0640); }, "chmod 600"},
        {"a secret that is no 64 digits", {'F', 'I', 1, 3}, {'F', 'I', 1, 0},
         [](const std::string &d) { zevtest::WriteFile(d + "/etc/linkkey/front1-ap3.key", "0123\n"); },
         "not 64 hexadecimal digits"},
        // Opened without waiting for a writer: a FIFO would hold the proof in open() past its deadline.
        {"a FIFO at the secret's path", {'F', 'I', 1, 3}, {'F', 'I', 1, 0},
         [](const std::string &d) {
             std::string path = d + "/etc/linkkey/front1-ap3.key";
             std::filesystem::remove(path);
             mkfifo(path.c_str(), 0600);
         },
         "not a regular file"},
        {"the link back claimed on the sign-in port", {'F', 'B', 1, 3}, {'F', 'I', 1, 0}, nullptr, "not one of this end"},
        {"an outbound node's link on a front node", {'O', 'I', 1, 3}, {'F', 'I', 1, 0}, nullptr, "not one of this end"},
        {"another front node", {'F', 'I', 2, 3}, {'F', 'I', 1, 0}, nullptr, "not one of this end"},
    };
    linkpeer::WriteLinkSecret(home_.dir(), NODELINK_OUT, 1, 3, secret_);  // the connector holds each it claims
    linkpeer::WriteLinkSecret(home_.dir(), NODELINK_FRONT, 2, 3, secret_);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(other_ + "/etc/linkkey/front1-ap3.key");  // whatever a case left there
        linkpeer::WriteLinkSecret(other_, NODELINK_FRONT, 1, 3, secret_);
        if (c.acceptor_file) c.acceptor_file(other_);
        Ends e = Link(c.claim, c.want, other_);
        EXPECT_EQ(e.acceptor, -1);
        EXPECT_NE(e.acceptor_why.find(c.why), std::string::npos) << e.acceptor_why;
        EXPECT_EQ(e.connector, -1);
        EXPECT_NE(e.connector_why.find("refused the claim"), std::string::npos) << e.connector_why;
    }
}

// The connecting end checks the accepting one too: an acceptor without the secret, one that says
// nothing, one that speaks something else.
TEST_F(LinkProof, TheConnectorRefusesAnAcceptorThatProvesNothing) {
    struct Case {
        const char *what;
        std::string hello, answer;  // what the false acceptor writes; "" = nothing
        const char *why;
    } cases[] = {
        {"an answer without the secret", std::string("ZEVLINK\x01", 8) + std::string(32, 'c'),
         std::string("ZEVLINK\x01", 8) + std::string(32, 'p'), "does not hold the secret of front1-ap3"},
        {"silence", "", "", "no challenge within 1 s"},
        {"another protocol", std::string(40, 'x'), "", "no link record"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        pid_t pid = zevtest::Spawn([&] {
            close(sv[0]);
            char claim[78];
            if (!c.hello.empty() && write(sv[1], c.hello.data(), c.hello.size()) < 0) return 1;
            if (!c.answer.empty() && (read(sv[1], claim, sizeof claim) != sizeof claim ||
                                      write(sv[1], c.answer.data(), c.answer.size()) < 0))
                return 1;
            char end;
            return read(sv[1], &end, 1) >= 0 ? 0 : 1;  // until the connector closes
        });
        close(sv[1]);
        NodeLinkPair claim{NODELINK_FRONT, NODELINK_BACK, 1, 3};
        char why[256] = "";
        EXPECT_EQ(NodeLinkProve(sv[0], &claim, why, sizeof why), -1);
        EXPECT_NE(std::string(why).find(c.why), std::string::npos) << why;
        close(sv[0]);
        EXPECT_EQ(zevtest::WaitChild(pid), 0);
    }
}

// A claim recorded on one connection proves nothing on another: the challenge is new each time.
TEST_F(LinkProof, AClaimCountsForItsOwnConnectionOnly) {
    int first[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, first), 0);
    pid_t pid = zevtest::Spawn([&] {
        close(first[1]);
        NodeLinkPair claim{NODELINK_FRONT, NODELINK_SIGNIN, 1, 3};
        char why[256];
        return NodeLinkProve(first[0], &claim, why, sizeof why) == 0 ? 0 : 1;
    });
    close(first[0]);
    char hello[40];
    zevtest::LocalSocket keep(first[1]);
    // Hands the connector a challenge and records its claim, as someone in between would.
    std::string challenge = std::string("ZEVLINK\x01", 8) + std::string(32, 'r');
    ASSERT_EQ(write(first[1], challenge.data(), challenge.size()), 40);
    char claim[78];
    ASSERT_EQ(read(first[1], claim, sizeof claim), 78);
    keep.Close();
    EXPECT_EQ(zevtest::WaitChild(pid), 1);

    int second[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, second), 0);
    pid = zevtest::Spawn([&] {
        close(second[0]);
        NodeLinkPair want{NODELINK_FRONT, NODELINK_SIGNIN, 1, 0}, got{};
        char why[256];
        return NodeLinkCheck(second[1], &want, &got, why, sizeof why) == 0 ? 0 : 1;
    });
    close(second[1]);
    ASSERT_EQ(read(second[0], hello, sizeof hello), 40);
    ASSERT_EQ(write(second[0], claim, sizeof claim), 78);
    EXPECT_EQ(read(second[0], hello, sizeof hello), 0);  // closed, no answer
    close(second[0]);
    EXPECT_EQ(zevtest::WaitChild(pid), 1);
}

// The current link of each node: taking it over ends the older link's process (a sibling of the
// same listener), and only the holder's end clears it.
TEST(NodeLinkCurrent, ASignInOverANewLinkEndsTheOldOne) {
    zevtest::TempHome home;
    std::string path = home.path("etc/links");
    ASSERT_EQ(NodeLinkCurrentReset(path.c_str()), 0);
    // Two link processes of one listener (this test's children), the first holding node 3's link.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t old = zevtest::Spawn([&] {
        int fd = NodeLinkCurrentOpen(path.c_str());
        NodeLinkCurrentTake(fd, 3);
        NodeLinkCurrentClose(fd);
        char c = 1;
        if (write(ready[1], &c, 1) != 1) return 1;
        pause();  // until its SIGTERM
        return 0;
    });
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    pid_t next = zevtest::Spawn([&] {
        int fd = NodeLinkCurrentOpen(path.c_str());
        bool was_not_mine = NodeLinkCurrentMine(fd, 3) == 0;
        pid_t ended = NodeLinkCurrentTake(fd, 3);
        bool mine = NodeLinkCurrentMine(fd, 3) == 1;
        NodeLinkCurrentDrop(fd, 3);
        bool dropped = NodeLinkCurrentMine(fd, 3) == 0;
        NodeLinkCurrentClose(fd);
        return was_not_mine && ended == old && mine && dropped ? 0 : 1;
    });
    EXPECT_EQ(zevtest::WaitChild(next), 0);
    EXPECT_EQ(zevtest::WaitChild(old, 5000), 128 + SIGTERM);
    close(ready[0]);
    close(ready[1]);
}

// A link process's wait for the next frame ends on SIGTERM, also on one that came after its last look
// at the flag and before the wait began (here: pending while blocked when the wait begins); a frame
// that is there ends it too. Each case in a child of its own, on a connected pair with nothing sent
// unless the case sends it.
TEST(NodeLinkWait, EndsOnAFrameOrOnSigtermEvenOneThatCameBeforeTheWait) {
    struct {
        const char *what;
        bool blocked, raised, frame;
        int answer;  // NodeLinkWaitFrame's
    } cases[] = {
        {"a frame", false, false, true, 1},
        {"SIGTERM before the wait", false, true, false, 0},
        {"SIGTERM pending as the wait begins", true, true, false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        if (c.frame) {
            ASSERT_EQ(write(sv[1], "x", 1), 1);
        }
        const pid_t child = zevtest::Spawn([&] {
            NodeLinkWatchTerm();
            sigset_t term;
            sigemptyset(&term);
            sigaddset(&term, SIGTERM);
            if (c.blocked) sigprocmask(SIG_BLOCK, &term, nullptr);
            if (c.raised) raise(SIGTERM);
            const int answer = NodeLinkWaitFrame(sv[0]);
            sigset_t now;
            sigprocmask(SIG_SETMASK, nullptr, &now);
            // The caller's mask is as it was.
            if (sigismember(&now, SIGTERM) != (c.blocked ? 1 : 0)) return 20;
            return answer;
        });
        EXPECT_EQ(zevtest::WaitChild(child, 10000), c.answer);
        close(sv[0]);
        close(sv[1]);
    }
}

}  // namespace
