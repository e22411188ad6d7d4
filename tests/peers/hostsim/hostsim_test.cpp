// The host stand-in: its rule file, and the program answering by rules over loopback.
#include "globle_zev30.h"
#include "hostsim.h"
#include "peer.h"
#include "rules.h"
#include "zev30.h"
#include "zevsock.h"
#include "zevtest.h"

#include <cstring>
#include <memory>
#include <poll.h>
#include <vector>
#include <gtest/gtest.h>
#include <string>

using namespace zevtest;

namespace {

TEST(HostSimRules, ParsingAndRefusals) {
    hostsim::Config cfg;
    std::string err;
    // The first rule writes type, which the parser stores as sMsgType. In the last rule, * leaves
    // the match list empty, so it takes whatever the rules above it did not.
    ASSERT_TRUE(hostsim::Parse("# a host\nlisten 0\nframe 8   # four digits\nanswer-to 127.0.0.1 7001\n"
                               "send sMsgType=0820\nrule type=0200 sAcct=1 => copy type=0210 sResp=00 delay=5 times=2\n"
                               "rule * => none close other body=A\\sB\\x41\n",
                               &cfg, &err))
        << err;
    EXPECT_EQ(cfg.frame, '8');
    EXPECT_EQ(cfg.answer_port, 7001);
    ASSERT_EQ(cfg.rules.size(), 2u);
    EXPECT_EQ(cfg.rules[0].match.size(), 2u);
    EXPECT_EQ(cfg.rules[0].match[0].name, "sMsgType");
    EXPECT_EQ(cfg.rules[0].answer.times, 2);
    EXPECT_TRUE(cfg.rules[1].match.empty());
    // \s stands for a blank and \x41 for the letter A.
    EXPECT_EQ(cfg.rules[1].answer.body, "A BA");
    EXPECT_TRUE(cfg.rules[1].answer.none && cfg.rules[1].answer.close && cfg.rules[1].answer.other);

    // Rules are tried in order and the result points into cfg.rules. Account 2 fails the second
    // condition of rule 0 and falls through to the catch-all.
    EXPECT_EQ(hostsim::Match(cfg, "<sMsgType>0200</sMsgType><sAcct>1</sAcct>"), &cfg.rules[0]);
    EXPECT_EQ(hostsim::Match(cfg, "<sMsgType>0200</sMsgType><sAcct>2</sAcct>"), &cfg.rules[1]);
    // A field that the rule sets moves behind the copied ones: sMsgType comes first in the request
    // but after sAcct here.
    EXPECT_EQ(hostsim::Build(cfg, cfg.rules[0].answer, "<sMsgType>0200</sMsgType><sAcct>1</sAcct>"),
              "<sAcct>1</sAcct><sMsgType>0210</sMsgType><sResp>00</sResp>");

    hostsim::Config raw;
    ASSERT_TRUE(hostsim::Parse("body raw\nrule type=0200 @20=XY => copy type=0210 @30=Z\n", &raw, &err)) << err;
    // 4 + 16 bytes put XY at offset 20, where the rule's @20 looks.
    std::string req = "0200" + std::string(16, '\x01') + "XY";
    ASSERT_EQ(hostsim::Match(raw, req), &raw.rules[0]);
    EXPECT_EQ(hostsim::Match(raw, "0200"), nullptr) << "bytes past the body never match";
    // The request is 22 bytes long, so setting offset 30 first pads it with 8 blanks and then adds
    // Z.
    EXPECT_EQ(hostsim::Build(raw, raw.rules[0].answer, req), "0210" + std::string(16, '\x01') + "XY" + std::string(8, ' ') + "Z");

    // Each text breaks one rule of the grammar. The last shows that a named field such as sAcct
    // has no place in a raw body, although type is accepted there.
    for (const char *bad : {"listen\n", "frame 88\n", "body xml\n", "rule sAcct=1 copy\n", "rule x => jump\n",
                            "rule @x=1 => none\n", "send body=\\q\n", "body raw\nrule sAcct=1 => none\n", "talk 1\n"}) {
        SCOPED_TRACE(bad);
        hostsim::Config c;
        EXPECT_FALSE(hostsim::Parse(bad, &c, &err));
        EXPECT_NE(err.find("line "), std::string::npos);
    }
}

// A test's end of one connection. Send and Read share buf, so every Send copies its body in anew,
// and the body has to leave room for the frame's prefix.
struct Client {
    LocalSocket s;
    char frame;
    char buf[iMSGBUFSIZE];
    bool Send(const std::string &body) {
        memcpy(buf, body.data(), body.size());
        return TCPWrite(frame, s.fd(), buf, (short)body.size()) == 0;
    }
    // The next message's body; "<fail>" when none came within the seconds.
    std::string Read(short seconds = 10) {
        short len = 0;
        if (TCPRead(frame, 31662, s.fd(), &len, buf, seconds) == -1) return "<fail>";
        return std::string(buf, (size_t)len);
    }
};

TEST(HostSimProgram, AnswersByRules) {
    TempHome home;
    // The listener comes before the host because its port is written into the rules.
    LocalListener other;
    HostSim host(home, "host",
                 "listen 0\nframe 8\nanswer-to 127.0.0.1 " + std::to_string(other.port()) +
                     "\n"
                     "rule sMsgType=0200 sAcct=1 => copy sMsgType=0210 sResp=00\n"
                     "rule sMsgType=0200 sAcct=2 => none\n"
                     "rule sMsgType=0200 sAcct=3 => copy sMsgType=0210 other\n"
                     "rule sMsgType=0200 sAcct=4 => copy delay=300 times=2\n"
                     "rule sMsgType=0800 => body=<sMsgType>0810</sMsgType> close\n");
    ASSERT_TRUE(host.ok()) << host.Log();
    Client c{ConnectLocal(host.port()), '8', {}};
    ASSERT_TRUE(c.s.valid());

    ASSERT_TRUE(c.Send("<sMsgType>0200</sMsgType><sAcct>1</sAcct>"));
    EXPECT_EQ(c.Read(), "<sAcct>1</sAcct><sMsgType>0210</sMsgType><sResp>00</sResp>");

    // Nothing is read here. If this request were answered, the stray answer would turn up in the
    // next read on c, where the answer for account 4 is expected.
    ASSERT_TRUE(c.Send("<sMsgType>0200</sMsgType><sAcct>2</sAcct>"));  // no answer
    ASSERT_TRUE(c.Send("<sMsgType>0200</sMsgType><sAcct>3</sAcct>"));  // answered on the other connection
    Client o{other.Accept(), '8', {}};
    ASSERT_TRUE(o.s.valid());
    EXPECT_EQ(o.Read(), "<sAcct>3</sAcct><sMsgType>0210</sMsgType>");

    // The clock starts before the send, so the time measured cannot come out shorter than the
    // delay.
    long t0 = ZevSockNowMs();
    ASSERT_TRUE(c.Send("<sMsgType>0200</sMsgType><sAcct>4</sAcct>"));
    EXPECT_EQ(c.Read(), "<sMsgType>0200</sMsgType><sAcct>4</sAcct>") << "the first answer of this request";
    EXPECT_GE(ZevSockNowMs() - t0, 300) << "after the delay";
    EXPECT_EQ(c.Read(), "<sMsgType>0200</sMsgType><sAcct>4</sAcct>") << "twice";

    ASSERT_TRUE(c.Send("<sMsgType>0800</sMsgType>"));
    EXPECT_EQ(c.Read(), "<sMsgType>0810</sMsgType>");
    EXPECT_TRUE(WaitPeerGone(c.s.fd())) << "and closed";
    EXPECT_TRUE(host.WaitLog("close"));
    std::string log = host.Log();
    // The logged length counts the body without the 4-digit prefix: 25 bytes for sMsgType and 16
    // for sAcct make 41.
    EXPECT_NE(log.find("recv 41 <sMsgType>0200</sMsgType><sAcct>2</sAcct>"), std::string::npos) << log;
    EXPECT_EQ(host.Stop(), 0);
}

// One process serves every connection: an answer held back by its delay holds up its own connection
// only, whose next request is not even read meanwhile; the other connections are answered, the kept
// ones request after request, in order.
TEST(HostSimProgram, ADelayHoldsUpItsOwnConnectionOnly) {
    TempHome home;
    // The rule for account 9 has to stand first, since the general rule below would match it as
    // well. Its delay of 60 s is far longer than the other steps should take.
    HostSim host(home, "host",
                 "listen 0\nframe 8\n"
                 "rule sMsgType=0200 sAcct=9 => copy sMsgType=0210 delay=60000\n"
                 "rule sMsgType=0200 => copy sMsgType=0210\n");
    ASSERT_TRUE(host.ok()) << host.Log();
    Client slow{ConnectLocal(host.port()), '8', {}};
    ASSERT_TRUE(slow.s.valid());
    ASSERT_TRUE(slow.Send("<sMsgType>0200</sMsgType><sAcct>9</sAcct>"));
    ASSERT_TRUE(slow.Send("<sMsgType>0200</sMsgType><sAcct>8</sAcct>"));
    // Waiting for the log makes sure that the delayed request has been read before the quick
    // connections start; otherwise they could be served before there is a delay to compete with.
    ASSERT_TRUE(host.WaitLog("<sAcct>9</sAcct>"));

    std::vector<std::unique_ptr<Client>> quick;
    for (int i = 0; i < 3; i++) {
        quick.push_back(std::make_unique<Client>(Client{ConnectLocal(host.port()), '8', {}}));
        ASSERT_TRUE(quick.back()->s.valid());
    }
    for (int round = 1; round <= 3; round++)
        for (size_t i = 0; i < quick.size(); i++) {
            // Accounts run 10 to 12, 20 to 22 and 30 to 32, so an answer from another round or
            // connection fails the comparison, and none of them collides with 8 or 9.
            std::string acct = std::to_string(10 * round + (int)i);
            ASSERT_TRUE(quick[i]->Send("<sMsgType>0200</sMsgType><sAcct>" + acct + "</sAcct>"));
            EXPECT_EQ(quick[i]->Read(), "<sAcct>" + acct + "</sAcct><sMsgType>0210</sMsgType>");
        }
    pollfd p{slow.s.fd(), POLLIN, 0};
    // A closed connection would also count as readable, so 0 shows both that no answer came and
    // that the connection is still open.
    EXPECT_EQ(poll(&p, 1, 0), 0) << "the slow connection still waits for its answer";
    EXPECT_EQ(host.Log().find("<sAcct>8</sAcct>"), std::string::npos) << "and its next request waits unread";
    for (auto &q : quick) q->s.Close();
    EXPECT_TRUE(WaitFor([&] {
        std::string log = host.Log();
        // One close line is expected for each quick connection, three in all; the slow one stays
        // open and must not add a fourth.
        size_t n = 0;
        for (size_t at = log.find("close\n"); at != std::string::npos; at = log.find("close\n", at + 1)) n++;
        return n == quick.size();
    }, 10000)) << host.Log();
    EXPECT_EQ(host.Stop(), 0) << "SIGTERM ends it with an answer still held back";
}

TEST(HostSimProgram, ConnectsGreetsAndAnswersRawBodies) {
    TempHome home;
    LocalListener me;
    // Here the host connects and the test listens, so the listener must exist before the host
    // starts. The connection can wait in its backlog until Accept.
    HostSim host(home, "host",
                 "connect 127.0.0.1 " + std::to_string(me.port()) +
                     "\nframe 4\nbody raw\nsend body=HELLO\nrule @0=PING => body=PONG\n");
    ASSERT_TRUE(host.ok()) << host.Log();
    Client c{me.Accept(), '4', {}};
    ASSERT_TRUE(c.s.valid());
    EXPECT_EQ(c.Read(), "HELLO");
    ASSERT_TRUE(c.Send("PING"));
    EXPECT_EQ(c.Read(), "PONG");
    // The bytes at offset 0 are NOTH, not PING, so the only rule fails; the log shows that the
    // message was read and left without a rule.
    ASSERT_TRUE(c.Send("NOTHING FOR THIS"));
    EXPECT_TRUE(host.WaitLog("no-rule"));
    c.s.Close();
    // Wait sends no signal unless the time runs out, so exit code 0 comes from the closed
    // connection alone. It also clears the pid, which leaves the destructor nothing to stop.
    EXPECT_EQ(host.Wait(), 0) << "a connecting stand-in ends with its connection";
}

}  // namespace
