// Frames of libpeerwire: the bytes on the wire, round trips, limits and hostile or broken peers.
#include "cardbody.h"
#include "debugto.h"
#include "globle_zev30.h"
#include "kolsys.h"
#include "peer.h"
#include "sockpair.h"
#include "zevtest.h"
#include "zev30.h"
#include "zevsock.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace zevtest;
using namespace zevtest::peer;

namespace {

std::string Body(int n) {
    std::string s(n, '\0');
    for (int i = 0; i < n; i++) s[i] = (char)('a' + i % 26);
    return s;
}

std::string ReadExactly(int fd, size_t n) {
    std::string s(n, '\0');
    size_t got = 0;
    while (got < n) {
        ssize_t r = read(fd, &s[got], n - got);
        if (r <= 0) break;
        got += (size_t)r;
    }
    s.resize(got);
    return s;
}

void SendAll(int fd, const std::string &s) { ASSERT_EQ(ZevSockWriteFull(fd, s.data(), (int)s.size()), (int)s.size()); }

const char kDigits[] = "20131231235959";

TEST(Frames, WireBytesAndRoundTripByType) {
    struct Case {
        char type;
        int body;
        std::string prefix;  // bytes before the body on the wire
    } cases[] = {
        {'1', 16, ""},          {'2', 300, "\x01\x2c"}, {'3', 5, std::string("\0\0\0\5\0\0\0\0", 8)},
        {'4', 42, "42"},        {'5', 7, "007"},        {'6', 10, "0014"},
        {'7', 123, "00000123"}, {'8', 12, "0012"},      {'C', 5, std::string("\0\x0c\x20\x13\x12\x31\x23\x59\x59", 9)},
    };
    static char buf[iMSGBUFSIZE], got[iMSGBUFSIZE];
    for (auto &c : cases) {
        SCOPED_TRACE(std::string("type ") + c.type);
        Pair p;
        std::string body = Body(c.body);
        memcpy(pgCommArea + 416, kDigits, 14);
        memcpy(buf, body.data(), body.size());
        ASSERT_EQ(TCPWrite(c.type, p.a, buf, (short)c.body), 0);
        std::string wire = ReadExactly(p.b, c.prefix.size() + body.size());
        EXPECT_EQ(Hex(wire.substr(0, c.prefix.size())), Hex(c.prefix));
        EXPECT_EQ(wire.substr(c.prefix.size()), body);
        EXPECT_EQ(TCPReady(p.b), 0) << "nothing behind the frame";

        memset(pgCommArea + 416, ' ', 14);
        SendAll(p.b, wire);
        short len = -1;
        int expect = c.type == 'C' ? c.body + 7 : c.body;
        EXPECT_EQ(TCPRead(c.type, (short)c.body, p.a, &len, got, 2), expect);
        EXPECT_EQ(len, c.body);
        EXPECT_EQ(std::string(got, c.body), body);
        EXPECT_EQ(got[c.body], '\0');
        if (c.type == 'C') {
            EXPECT_EQ(std::string(pgCommArea + 416, 14), kDigits);
        }
    }
}

TEST(Frames, WholeInternalMessage) {
    static char msg[iMSGBUFSIZE], got[iMSGBUFSIZE];
    for (short bodylen : {0, 20}) {
        SCOPED_TRACE(bodylen);
        Pair p;
        memset(msg, 'h', iMSGHEADLEN);
        MSGHEAD *h = (MSGHEAD *)msg;
        h->iBodylen = bodylen;
        h->aMemo1[0] = '\0';
        memcpy(msg + iMSGHEADLEN, Body(bodylen).data(), bodylen);
        ASSERT_EQ(TCPWrite('9', p.a, msg, (short)(iMSGHEADLEN + bodylen)), 0);
        short len = -1;
        ASSERT_EQ(TCPRead('9', 32767, p.b, &len, got, 2), iMSGHEADLEN + bodylen);
        EXPECT_EQ(len, iMSGHEADLEN + bodylen);
        EXPECT_EQ(memcmp(got, msg, iMSGHEADLEN + bodylen), 0);
        EXPECT_EQ(got[iMSGHEADLEN + bodylen], '\0');
        // A length that does not match the head is refused, nothing written.
        EXPECT_EQ(TCPWrite('9', p.a, msg, (short)(iMSGHEADLEN + bodylen + 1)), -1);
        EXPECT_EQ(TCPReady(p.b), 0);
    }
}

TEST(Frames, LargestBodyGoesOutOnePastItIsRefusedUnsent) {
    struct Case {
        char type;
        int largest;
    } cases[] = {{'2', 31660}, {'3', 31654}, {'4', 99},   {'5', 999},
                 {'6', 9995},  {'7', 31654}, {'8', 9999}, {'C', 31653}};
    static char buf[iMSGBUFSIZE], got[iMSGBUFSIZE];
    for (auto &c : cases) {
        SCOPED_TRACE(std::string("type ") + c.type);
        memcpy(pgCommArea + 416, kDigits, 14);
        Pair p;
        int sndbuf = 1 << 20;
        setsockopt(p.a, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
        memset(buf, 'q', c.largest + 1);
        EXPECT_EQ(TCPWrite(c.type, p.a, buf, (short)(c.largest + 1)), -1);
        EXPECT_EQ(TCPReady(p.b), 0) << "a refused frame sends nothing";
        memset(buf, 'q', c.largest);
        ASSERT_EQ(TCPWrite(c.type, p.a, buf, (short)c.largest), 0);
        short len = -1;
        EXPECT_GE(TCPRead(c.type, 0, p.b, &len, got, 2), c.largest);
        EXPECT_EQ(len, c.largest);
    }
}

TEST(Frames, AnnouncedLengthsThatDoNotFitAreRefusedUnread) {
    std::string head(iMSGHEADLEN, '\0');
    short over = 31664;
    memcpy(&head[offsetof(MSGHEAD, iBodylen)], &over, 2);
    short negative = -1;
    std::string head_neg = head;
    memcpy(&head_neg[offsetof(MSGHEAD, iBodylen)], &negative, 2);
    struct Case {
        char type;
        std::string wire;
        bool by_length = true;  // refused by its length; else by what it holds, once whole
    } cases[] = {
        {'2', Be16(31663)},
        {'3', Be32(0x10000) + std::string(4, '\0')},
        {'4', "4x"},
        {'5', "-12"},
        {'6', "0003"},
        {'7', "99999999"},
        {'8', "+012"},
        {'C', Be16(6) + "123456"},
        {'C', Be16(7) + "\x2a" + "\x13\x12\x31\x23\x59\x59", false},
        {'9', head},
        {'9', head_neg},
    };
    static char got[iMSGBUFSIZE];
    for (auto &c : cases) {
        SCOPED_TRACE(std::string("type ") + c.type + " " + Hex(c.wire, 12));
        Pair p;
        SendAll(p.b, c.wire + "trailing bytes");
        short len;
        EXPECT_EQ(TCPRead(c.type, 0, p.a, &len, got, 2), -1);
        // Its size is refused from the same bytes (a server waiting for whole frames hands it on), or
        // it is whole.
        long size = 0;
        EXPECT_EQ(TCPFrameSize(c.type, 0, c.wire.data(), static_cast<int>(c.wire.size()), &size), c.by_length ? -1 : 1);
    }
}

// The size of the next frame, told from its first bytes, is what TCPRead takes of it: with fewer
// bytes than it needs to tell, it answers 0 and how many it needs; with them, the whole frame's bytes,
// and TCPRead, given exactly those (and more behind them), takes them and leaves the rest.
TEST(Frames, TheSizeOfAFrameIsToldFromItsFirstBytesAsTheReadTakesIt) {
    std::string nine(iMSGHEADLEN, '\0');
    short five = 5;
    memcpy(&nine[offsetof(MSGHEAD, iBodylen)], &five, 2);
    std::string cup = "0051" + std::string(46, ' ');
    cup.replace(4 + 2, 4, "0051");
    static char buf[iMSGBUFSIZE], got[iMSGBUFSIZE];
    std::string compressed;  // a 'B' frame as TCPWrite makes it
    {
        Pair p;
        std::string body = Body(300);
        memcpy(buf, body.data(), body.size());
        ASSERT_EQ(TCPWrite('B', p.a, buf, 300), 0);
        close(p.a);
        p.a = -1;
        char chunk[4096];
        for (ssize_t n; (n = read(p.b, chunk, sizeof chunk)) > 0;) compressed.append(chunk, static_cast<size_t>(n));
    }
    struct Case {
        char type;
        short max_len;
        std::string wire;  // one whole frame
        int tell;          // bytes it takes to tell the size
    } cases[] = {
        {'1', 16, Body(16), 0},
        {'2', 0, Be16(5) + "hello", 2},
        {'2', 0, Be16(0), 2},
        {'3', 0, Be32(5) + std::string(4, '\0') + "hello", 8},
        {'4', 0, "05hello", 2},
        {'6', 0, "0009hello", 4},
        {'8', 0, "0005hello", 4},
        {'C', 0, Be16(8) + "\x20\x13\x12\x31\x23\x59\x59" + "x", 2},
        {'B', 0, compressed, 4},
        {'9', 0, nine + "hello", iMSGHEADLEN},
        {'U', 0, "0000", 4},
        {'U', 0, cup + "hello", 50},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(std::string("type ") + c.type + " " + Hex(c.wire, 12));
        long size = -1;
        for (int n = 0; n < c.tell; ++n) {
            ASSERT_EQ(TCPFrameSize(c.type, c.max_len, c.wire.data(), n, &size), 0) << n;
            EXPECT_GT(size, n);
            EXPECT_LE(size, c.tell);
        }
        ASSERT_EQ(TCPFrameSize(c.type, c.max_len, c.wire.data(), c.tell, &size), 1);
        EXPECT_EQ(size, static_cast<long>(c.wire.size()));
        Pair p;
        SendAll(p.b, c.wire + "NEXT");
        short len = -1;
        EXPECT_GE(TCPRead(c.type, c.max_len, p.a, &len, got, 2), 0);
        EXPECT_EQ(ReadExactly(p.a, 4), "NEXT");
    }
    // A frame read until the peer closes counts a byte more than the room: the read refuses that many.
    long size = 0;
    EXPECT_EQ(TCPFrameSize('0', 0, "abc", 3, &size), 1);
    EXPECT_EQ(size, iMAXMSGLEN - iMSGHEADLEN);
    EXPECT_EQ(TCPFrameSize('Z', 0, "abc", 3, &size), -1);
}

TEST(Frames, EmptyFrameAndTheUndelimitedRead) {
    static char got[iMSGBUFSIZE];
    Pair p;
    SendAll(p.b, "0004");
    short len = -1;
    EXPECT_EQ(TCPRead('6', 0, p.a, &len, got, 2), 0);
    EXPECT_EQ(len, 0);

    // '0': everything up to the peer's close, kept.
    SendAll(p.b, "abc");
    shutdown(p.b, SHUT_WR);
    EXPECT_EQ(TCPRead('0', 0, p.a, &len, got, 2), 0);
    EXPECT_EQ(len, 3);
    EXPECT_STREQ(got, "abc");

    // As much as the room holds is a frame; a byte more is refused, never cut to the room.
    const int room = iMAXMSGLEN - iMSGHEADLEN - 1;
    for (int n : {room, room + 1}) {
        SCOPED_TRACE(n);
        Pair q;
        const std::string sent(static_cast<size_t>(n), 'r');
        ASSERT_EQ(ZevSockWriteFull(q.b, sent.data(), n), n);
        shutdown(q.b, SHUT_WR);
        len = -1;
        errno = 0;
        if (n == room) {
            EXPECT_EQ(TCPRead('0', 0, q.a, &len, got, 2), 0);
            EXPECT_EQ(len, room);
        } else {
            EXPECT_EQ(TCPRead('0', 0, q.a, &len, got, 2), -1);
            EXPECT_EQ(errno, EMSGSIZE);
        }
    }
}

TEST(Peers, PrefixSplitInTwoWritesIsReadWhole) {
    static char got[iMSGBUFSIZE];
    std::string body = Body(10);
    std::string rep = WithPeer({Send("00"), Pause(200), Send("14" + body), Pause(500)}, [&](int fd) {
        short len = -1;
        EXPECT_EQ(TCPRead('6', 0, fd, &len, got, 3), 10);
        EXPECT_EQ(std::string(got, 10), body);
    });
    EXPECT_EQ(rep, "");
}

// A peer that closes before its frame is whole leaves a failed read, never a frame (an empty one was
// taken for an answer): -1, errno ECONNRESET (never one left from an earlier call) and one line that
// names the peer and how much of what part came. A close before a frame begins ends a connection the
// usual way: -1 without a line.
TEST(Peers, AFrameCutShortIsAFailedReadWithOneLine) {
    std::string head(iMSGHEADLEN, '\0');
    short bodylen = 10;
    memcpy(&head[offsetof(MSGHEAD, iBodylen)], &bodylen, 2);
    struct Case {
        char type;
        short max_len;
        std::string wire;
        const char *said;  // nullptr: no line
    } cases[] = {
        {'6', 0, "0014abc", "the peer closed after 3 of 10 body bytes"},  // the prefix counts itself
        {'8', 0, "0188" + Body(20), "the peer closed after 20 of 188 body bytes"},
        {'8', 0, "0010", "the peer closed after 0 of 10 body bytes"},
        {'7', 0, "0000", "the peer closed after 4 of 8 prefix bytes"},
        {'2', 0, std::string(1, '\0'), "the peer closed after 1 of 2 prefix bytes"},
        {'9', 0, head.substr(0, 500), "the peer closed after 500 of 1104 head bytes"},
        {'9', 0, head + "abc", "the peer closed after 3 of 10 body bytes"},
        {'1', 10, "abc", "the peer closed after 3 of 10 body bytes"},
        {'8', 0, "", nullptr},
    };
    static char got[iMSGBUFSIZE];
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("type ") + c.type + " " + Hex(c.wire, 12));
        TempHome home;
        peerwiretest::DebugTo debug("peerwire_cut.debug", igLogLevel);
        std::string rep = WithPeer({Send(c.wire), Close()}, [&](int fd) {
            short len = -1;
            errno = EAGAIN;  // what an earlier call might have left
            EXPECT_EQ(TCPRead(c.type, c.max_len, fd, &len, got, 3), -1);
            EXPECT_EQ(errno, ECONNRESET);
        });
        EXPECT_EQ(rep, "");
        std::string log = ReadFile(home.debug("peerwire_cut.debug"));
        if (c.said == nullptr) {
            EXPECT_EQ(log, "");
            continue;
        }
        EXPECT_EQ(Count(log, "TCPRead: frame type ["), 1) << log;
        EXPECT_NE(log.find(std::string("TCPRead: frame type [") + c.type + "] from 127.0.0.1:"), std::string::npos) << log;
        EXPECT_NE(log.find(c.said), std::string::npos) << log;
    }
}

TEST(Peers, SilentPeerTimesOutWithNoAlarmLeft) {
    static char got[iMSGBUFSIZE];
    struct sigaction before {
    }, after{};
    sigaction(SIGALRM, nullptr, &before);
    WithPeer({Send(std::string(1, '\0')), Pause(zevtest::Scaled(2500))}, [&](int fd) {
        short len;
        long start = ZevSockNowMs();
        EXPECT_EQ(TCPRead('2', 0, fd, &len, got, 1), -1);
        long took = ZevSockNowMs() - start;
        EXPECT_GE(took, 900);
        EXPECT_LT(took, zevtest::Scaled(2000));  // its second, not the peer's pause
    });
    EXPECT_EQ(alarm(0), 0u);
    sigaction(SIGALRM, nullptr, &after);
    EXPECT_EQ(before.sa_handler, after.sa_handler);
}

TEST(Peers, WriteToAClosedPeerFailsWithoutSigpipe) {
    signal(SIGPIPE, SIG_DFL);  // a SIGPIPE would end this test
    LocalPair p = ConnectedPair();
    p.theirs.Reset();
    ASSERT_TRUE(WaitPeerGone(p.mine.fd()));
    static char buf[iMSGBUFSIZE];
    memset(buf, 'z', 100);
    EXPECT_EQ(TCPWrite('2', p.mine.fd(), buf, 100), -1);
    EXPECT_EQ(TCPWrite('0', p.mine.fd(), buf, 100), -1);
}

TEST(AddHttpHead, RequestAndAnswerHeads) {
    static char msg[iMSGBUFSIZE];
    char host[] = "10.0.0.1", cs[] = "GBK", svc[] = "/svc";
    strcpy(msg, "<a/>");
    short len = 4;
    EXPECT_EQ(AddHttpHead(msg, &len, host, 80, cs, svc, 0, 1), 0);
    std::string want =
        "POST /svc HTTP/1.1\nHost: 10.0.0.1:80\nContent-Type: application/xml; charset=GBK\n"
        "Content-Length: 4\n\n<a/>";
    EXPECT_EQ(std::string(msg, len), want);
    strcpy(msg, "<a/>");
    len = 4;
    EXPECT_EQ(AddHttpHead(msg, &len, host, 80, cs, svc, 0, 0), 0);
    EXPECT_EQ(std::string(msg, len),
              "HTTP/1.1 200 OK\nContent-Type: application/xml; charset=GBK\nContent-Length: 4\n\n<a/>");
    len = 32700;
    EXPECT_EQ(AddHttpHead(msg, &len, host, 80, cs, svc, 0, 0), -1);
    EXPECT_EQ(len, 32700);
}

}  // namespace

// At level 2 a frame of type '8' is dumped as it goes out, as its length and masked text (no dumper
// set): its tagged fields masked by name and by value, the length prefix in front of them as a body no
// layout walks; a PIN block, a key or a MAC in it shows masked, whatever field carries it, in no column
// of hex; the frame itself goes out unchanged.
TEST(Frames, OutgoingDumpMasksProtectedFields) {
    TempHome home;
    const std::string body = "<sTranAmt>100</sTranAmt><sPinBlock>9F8E7D6C5B4A3928</sPinBlock>"
                             "<CS_pin_data>9F8E7D6C5B4A3928</CS_pin_data><sMac>0A1B2C3D4E5F6071</sMac>";
    Pair sp;
    std::vector<char> buf(body.size() + 16, '\0');
    memcpy(buf.data(), body.data(), body.size());
    {
        peerwiretest::DebugTo debug("peerwire_dump.debug", 2);
        ASSERT_EQ(TCPWrite('8', sp.a, buf.data(), (short)body.size()), 0);
    }
    char prefix[8];
    snprintf(prefix, sizeof prefix, "%04zu", body.size());
    EXPECT_EQ(sp.Take(4 + body.size()), prefix + body);
    const std::string log = ReadFile(home.debug("peerwire_dump.debug"));
    EXPECT_NE(log.find("报文长度[" + std::to_string(4 + body.size()) + "]"), std::string::npos) << log;
    EXPECT_NE(log.find("****<sTranAmt>100</sTranAmt>"), std::string::npos) << log;
    EXPECT_EQ(log.find("hex dump"), std::string::npos) << log;
    EXPECT_EQ(log.find("9F8E7D6C5B4A3928"), std::string::npos) << log;
    EXPECT_EQ(log.find("0A1B2C3D4E5F6071"), std::string::npos) << log;
}

// A body of a link that no layout walks (no dumper set) shows, at level 2 as it goes out, its length
// and no card number, track or PIN block in any form: not inside a longer run of digits, not as the
// escapes or hex of binary bytes; of a card message, no byte at all.
TEST(Frames, AnIsoBodyWithoutADumperShowsNoCardData) {
    TempHome home;
    const CardBody card = IsoCardBody();
    Pair sp;
    peerwiretest::DebugTo debug("peerwire_iso.debug", 2);
    std::vector<char> buf(card.body.size() + 16, '\0');
    memcpy(buf.data(), card.body.data(), card.body.size());
    ASSERT_EQ(TCPWrite('8', sp.a, buf.data(), (short)card.body.size()), 0);
    std::vector<char> in(iMSGBUFSIZE, '\0');
    short len = 0;
    EXPECT_GT(TCPRead('8', iMAXBODYLEN, sp.b, &len, in.data(), 2), 0);
    EXPECT_EQ(std::string(in.data(), (size_t)len), card.body) << "the frame itself crosses unchanged";
    const std::string log = ReadFile(home.debug("peerwire_iso.debug"));
    EXPECT_EQ(Count(log, "报文长度["), 2) << log;
    EXPECT_NE(log.find("] " + std::string(4 + card.body.size(), '.') + "\n"), std::string::npos) << log;
    EXPECT_EQ(ShownSecret(log, card.secrets), "") << log;
}

// The kit's bodies whose card data no layout names, each sent in frames of type '8' (a length prefix
// in digits) and 'C' (a binary length and packed digits) and read back as 'C' at levels 0 to 2: what
// is dumped (at level 2, no dumper set) shows no 8 characters in a row of a card number, a track or a
// key in any form; tagged text still shows as tagged text, masked by name and by value.
TEST(Frames, BodiesNoLayoutWalksShowNoCardDataAtAnyLevel) {
    TempHome home;
    const std::vector<OpaqueBody> &bodies = OpaqueBodies();
    static char buf[iMSGBUFSIZE], got[iMSGBUFSIZE];
    for (short level : {0, 1, 2}) {
        SCOPED_TRACE("level " + std::to_string(level));
        const std::string file = "peerwire_opaque" + std::to_string(level) + ".debug";
        {
            peerwiretest::DebugTo debug(file.c_str(), level);
            for (const OpaqueBody &b : bodies) {
                SCOPED_TRACE(b.what);
                Pair p;
                memcpy(buf, b.body.data(), b.body.size());
                ASSERT_EQ(TCPWrite('8', p.a, buf, (short)b.body.size()), 0);
                EXPECT_EQ(p.Take(4 + b.body.size()).substr(4), b.body);
                memcpy(pgCommArea + 416, kDigits, 14);
                memcpy(buf, b.body.data(), b.body.size());
                ASSERT_EQ(TCPWrite('C', p.a, buf, (short)b.body.size()), 0);
                std::string wire = p.Take(9 + b.body.size());
                SendAll(p.b, wire);
                short len = -1;
                EXPECT_EQ(TCPRead('C', iMAXBODYLEN, p.a, &len, got, 2), (int)b.body.size() + 7);
                EXPECT_EQ(std::string(got, (size_t)len), b.body);
            }
        }
        const std::string log = FileExists(home.debug(file)) ? ReadFile(home.debug(file)) : "";
        EXPECT_EQ(Count(log, "] 报文长度["), level == 2 ? 3 * (int)bodies.size() : 0) << log;
        for (const OpaqueBody &b : bodies) EXPECT_EQ(ShownRun(log, b.secrets), "") << b.what << "\n" << log;
        if (level == 2) {
            EXPECT_NE(log.find("<sMemo>pan 6222 02** **** ***4 104</sMemo><AMT>1.00</AMT>"), std::string::npos) << log;
        }
    }
}
