// The card-network ('U') and text-link ('N') framings.
#include "cardbody.h"
#include "debugto.h"
#include "globle_zev30.h"
#include "peer.h"
#include "sockpair.h"
#include "zev30.h"
#include "zevsock.h"
#include "zevtest.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

using namespace zevtest;

namespace {

char *Saved() { return pgCommArea + 636; }
short CommBodylen() { return ((MSGHEAD *)pgCommArea)->iBodylen; }

TEST(CardNetwork, NewRequestReplyAndKeepAlive) {
    EnvVar v("YL_VERSION", "02"), d("YL_ID", "12345678"), o("CP_ID", "87654321");
    static char buf[iMSGBUFSIZE], got[iMSGBUFSIZE];
    memset(Saved(), 0, 46);
    std::string body(100, 'b');
    memcpy(buf, body.data(), body.size());
    Pair p;
    ASSERT_EQ(TCPWrite('U', p.a, buf, 100), 0);
    std::string head = std::string("\x2e\x02", 2) + "0146" + "12345678   " + "87654321   " + std::string(4, '\0') +
                       "00000000" + std::string(1, '\0') + "00000";
    ASSERT_EQ(head.size(), 46u);
    std::string wire = p.Take(150);
    EXPECT_EQ(Hex(wire, 60), Hex("0146" + head + body, 60));
    EXPECT_EQ(wire.substr(50), body);
    EXPECT_EQ(CommBodylen(), 150);

    // Read back: the head is saved; the answer mirrors it with the ends swapped.
    memset(Saved(), 0, 46);
    ASSERT_EQ(ZevSockWriteFull(p.b, wire.data(), (int)wire.size()), 150);
    short len = -1;
    EXPECT_EQ(TCPRead('U', 0, p.a, &len, got, 2), 100);
    EXPECT_EQ(len, 100);
    EXPECT_EQ(std::string(got, 100), body);
    EXPECT_EQ(std::string(Saved(), 46), head);

    memcpy(buf, "0123456789", 10);
    ASSERT_EQ(TCPWrite('U', p.a, buf, 10), 0);
    std::string reply = p.Take(60);
    EXPECT_EQ(reply.substr(0, 4), "0056");
    EXPECT_EQ(Hex(reply.substr(4, 46)),
              Hex(std::string("\x2e\x02", 2) + "0056" + "87654321   " + "12345678   " + head.substr(28)));

    // A keep-alive leaves the saved head as it was; a split prefix is read whole.
    ASSERT_EQ(ZevSockWriteFull(p.b, "0000", 4), 4);
    EXPECT_EQ(TCPRead('U', 0, p.a, &len, got, 2), 0);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(std::string(Saved(), 46), head);
}

TEST(CardNetwork, RefusesUnsetEnvironmentAndBadHeads) {
    static char buf[iMSGBUFSIZE], got[iMSGBUFSIZE];
    memset(Saved(), 0, 46);
    {
        EnvVar v("YL_VERSION", nullptr), d("YL_ID", "1"), o("CP_ID", "2");
        Pair p;
        memcpy(buf, "abc", 3);
        EXPECT_EQ(TCPWrite('U', p.a, buf, 3), -1);
        EXPECT_EQ(TCPReady(p.b), 0);
    }
    for (std::string wire : {std::string("0050") + "\x2e\x02" + "00x9" + std::string(40, ' '),
                             std::string("0050") + "\x2e\x02" + "0045" + std::string(40, ' '),
                             std::string("01x6") + "\x2e\x02" + "0056" + std::string(40, ' ')}) {
        Pair p;
        ASSERT_EQ(ZevSockWriteFull(p.b, wire.data(), (int)wire.size()), (int)wire.size());
        shutdown(p.b, SHUT_WR);
        short len;
        EXPECT_EQ(TCPRead('U', 0, p.a, &len, got, 2), -1) << Hex(wire);
    }
}

// A read that ends inside the four digits, the peer closed or silent past the time-out, is a failed
// read: -1, never a keep-alive (a read of nothing with *ilReadlen 0).
TEST(CardNetwork, APrefixCutShortIsAFailedReadNeverAKeepAlive) {
    static char got[iMSGBUFSIZE];
    struct {
        const char *what, *wire;
        bool close;
    } cases[] = {
        {"three digits, then the close", "014", true},
        {"the close before any byte", "", true},
        {"three digits, then nothing", "014", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Pair p;
        ASSERT_EQ(ZevSockWriteFull(p.b, c.wire, (int)strlen(c.wire)), (int)strlen(c.wire));
        if (c.close) shutdown(p.b, SHUT_WR);
        short len = -1;
        EXPECT_EQ(TCPRead('U', 0, p.a, &len, got, 1), -1);
    }
}

TEST(TextLink, PrefixTrailerAndClearingFile) {
    TempHome home;
    EnvVar svc("TUXESERV", "svcB"), dir("QJ_TEMPFILEPATH", home.dir().c_str());
    std::string file(2000, 'f');
    WriteFile(home.path("20240101_T0000001_temp"), file);
    struct Case {
        std::string body;
        std::string prefix, trailer;
        bool sent_file;
    } cases[] = {
        {"<tran_code>B002</tran_code>", "svcB    ", "0000", false},
        {"<tran_code>3001</tran_code>", "pm3001  ", "0000", false},
        {"<tran_code>B023</tran_code><terminal_no>T0000001</terminal_no><snd_date>20240101</snd_date>", "pmB023  ",
         "0001" + std::string(83, ' ') + "20240101_T0000001" + "      2000", true},
    };
    static char buf[iMSGBUFSIZE];
    for (auto &c : cases) {
        SCOPED_TRACE(c.body);
        Pair p;
        memcpy(buf, c.body.data(), c.body.size());
        ASSERT_EQ(TCPWrite('N', p.a, buf, (short)c.body.size()), 0);
        char length[9];
        snprintf(length, sizeof length, "%-8zu", c.body.size());
        std::string want = c.prefix + length + c.body + c.trailer + (c.sent_file ? file : "");
        EXPECT_EQ(p.Take(want.size()), want);
        EXPECT_EQ(TCPReady(p.b), 0);
    }
    EXPECT_FALSE(FileExists(home.path("20240101_T0000001_temp"))) << "removed once sent";

    // Refused: no code, a clearing-file name that is not plain, an unset service.
    EnvVar nosvc("TUXESERV", nullptr);
    for (std::string body :
         {std::string("<other>B002</other>"),
          std::string("<tran_code>B023</tran_code><terminal_no>../../x</terminal_no><snd_date>20240101"),
          std::string("<tran_code>B001</tran_code>")}) {
        Pair p;
        memcpy(buf, body.data(), body.size());
        EXPECT_EQ(TCPWrite('N', p.a, buf, (short)body.size()), -1) << body;
        EXPECT_EQ(TCPReady(p.b), 0);
    }
}

// A clearing file is no tagged text: at level 2 what of it goes out is dumped as a body no layout
// walks, so card data in it shows in no form, as the kit's card message or in any of the forms of the
// kit's bodies whose card data no layout names; at levels 0 and 1 it is not dumped at all.
TEST(TextLink, AClearingFileShowsNoCardDataAtAnyLevel) {
    TempHome home;
    EnvVar dir("QJ_TEMPFILEPATH", home.dir().c_str());
    const CardBody card = IsoCardBody();
    std::string file = "T0000001 20240101\n" + card.body + "\n";
    for (const OpaqueBody &b : OpaqueBodies()) file += b.body + "\n";
    ASSERT_LT(file.size(), 1024u) << "one piece, one line";
    const std::string body = "<tran_code>B023</tran_code><terminal_no>T0000001</terminal_no><snd_date>20240101</snd_date>";
    static char buf[iMSGBUFSIZE];
    for (short level : {0, 1, 2}) {
        SCOPED_TRACE("level " + std::to_string(level));
        WriteFile(home.path("20240101_T0000001_temp"), file);
        memcpy(buf, body.data(), body.size());
        Pair p;
        const std::string debug = "cardtext" + std::to_string(level) + ".debug";
        {
            peerwiretest::DebugTo to(debug.c_str(), level);
            ASSERT_EQ(TCPWrite('N', p.a, buf, (short)body.size()), 0);
        }
        EXPECT_EQ(p.Take(16 + body.size() + 114 + file.size()).substr(16 + body.size() + 114), file);
        const std::string log = ReadFile(home.debug(debug));
        // At level 2 the line after the file's is the file, as many characters as it has bytes.
        const std::string sending = "报文后缀文件发送\n";
        size_t line = log.find(sending);
        ASSERT_NE(line, std::string::npos) << log;
        line += sending.size();
        size_t text = log.find("] ", line), end = log.find('\n', line);
        ASSERT_LT(text, end) << log;
        EXPECT_EQ(end - text - 2 == file.size(), level == 2) << log;
        EXPECT_EQ(ShownSecret(log, card.secrets), "") << log;
        for (const OpaqueBody &b : OpaqueBodies()) EXPECT_EQ(ShownRun(log, b.secrets), "") << b.what << "\n" << log;
    }
}

TEST(TextLink, AnswerLengthTrimmedOfBlanks) {
    static char got[iMSGBUFSIZE];
    struct Case {
        std::string field;
        int result;
    } cases[] = {{" 120    ", 120}, {"120     ", 120}, {"        ", -1}, {" 1 2    ", -1}, {"99999999", -1}};
    for (auto &c : cases) {
        Pair p;
        std::string wire = c.field + std::string(120, 'a');
        ASSERT_EQ(ZevSockWriteFull(p.b, wire.data(), (int)wire.size()), (int)wire.size());
        short len = -1;
        EXPECT_EQ(TCPRead('N', 0, p.a, &len, got, 2), c.result) << "[" << c.field << "]";
    }
}

}  // namespace
