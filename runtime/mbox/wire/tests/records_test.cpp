// The records of the mailbox socket framing: exact bytes on the wire and the checks on receipt.
#include "mboxwire.h"
#include "wirebytes.h"

#include "kolsys.h"
#include "zevtest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using namespace wiretest;

// Stops early on a close or an error and returns what came, so the caller's comparison shows the
// missing bytes.
std::string ReadN(int fd, size_t n) {
    std::string s(n, '\0');
    size_t got = 0;
    while (got < n) {
        ssize_t r = read(fd, s.data() + got, n - got);
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    s.resize(got);
    return s;
}

// The tests write before anything reads, in the same thread, so the bytes must fit the socket's
// buffers. A failed ASSERT_EQ leaves only this helper, not the test that called it.
void Put(int fd, const std::string &bytes) {
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// Sends one head, compares its bytes, then feeds the same bytes back to RecvHead, so both
// directions are checked against one hand-built form.
TEST(WireRecords, HeadTravelsBigEndianAndComesBack) {
    zevtest::TempHome home;
    zevtest::LocalPair p = zevtest::ConnectedPair();
    Wyn_Msg_Head h;
    memset(&h, 0, sizeof h);
    h.iType = 0x01020304;
    // A negative code shows that the casts to unsigned keep the bit pattern: -2 travels as FF FF
    // FF FE and comes back as -2.
    h.iResp_code = -2;
    h.iReqType = 0x0a0b;
    h.iSrcMbId = 210;
    h.iSrcGrpId = 3;
    h.iSrcBusId = 2;
    h.iDstMbId = 810;
    h.iDstMbGrpId = 4;
    h.iPriority = 1;
    h.iClass = 11;
    h.iTimeOut = 30;
    strcpy(h.sSrcMbName, "MB210");
    for (int i = 0; i < 8; ++i) h.sMacCheck[i] = static_cast<uint8_t>(0xA0 + i);
    h.cFlag = 'Y';
    // Copied before SendHead converts h in place; the later comparisons need the host-order
    // values.
    Wyn_Msg_Head sent = h;

    ASSERT_EQ(SendHead(p.mine.fd(), &h), WYN_WIRE_DONE);
    std::string name("MB210");
    name.resize(20, '\0');
    // The sizes add up to 56: two 32-bit fields (8), nine 16-bit fields (18), the name (20),
    // sMacCheck (8), cFlag and one closing zero byte.
    std::string expect = Be32(0x01020304) + Be32(0xFFFFFFFE) + Be16(0x0a0b) + Be16(210) + Be16(3) + Be16(2) +
                         Be16(810) + Be16(4) + Be16(1) + Be16(11) + Be16(30) + name +
                         "\xA0\xA1\xA2\xA3\xA4\xA5\xA6\xA7" + "Y" + std::string(1, '\0');
    std::string wire = ReadN(p.theirs.fd(), 56);
    EXPECT_EQ(Hex(wire), Hex(expect));
    EXPECT_NE(memcmp(&h, &sent, sizeof h), 0);  // converted in place

    Put(p.theirs.fd(), wire);
    Wyn_Msg_Head got;
    ASSERT_EQ(RecvHead(p.mine.fd(), &got), WYN_WIRE_DONE);
    // Comparing the whole struct works because memset also cleared the bytes that no field
    // assignment touches.
    EXPECT_EQ(memcmp(&got, &sent, sizeof got), 0);

    std::string unterminated = wire;
    // The name starts at offset 26, after 8 bytes of 32-bit and 18 bytes of 16-bit fields. Filling
    // all 20 bytes leaves no terminator.
    unterminated.replace(26, 20, std::string(20, 'N'));
    Put(p.theirs.fd(), unterminated);
    EXPECT_EQ(RecvHead(p.mine.fd(), &got), WYN_WIRE_NODATA);
    // Only 30 of 56 bytes arrive before the close, so ReadFull gives a short count instead of
    // waiting for more.
    Put(p.theirs.fd(), wire.substr(0, 30));
    p.theirs.Close();
    EXPECT_EQ(RecvHead(p.mine.fd(), &got), WYN_WIRE_NODATA);
}

TEST(WireRecords, RequestsSkipKeepAlivesAndNeedATerminatedName) {
    zevtest::TempHome home;
    snprintf(sgDebugFile, sizeof sgDebugFile, "wire.debug");
    zevtest::LocalPair p = zevtest::ConnectedPair();
    Msg_Request r;
    memset(&r, 0, sizeof r);
    memcpy(r.FileName, "f.dat", 5);
    r.iMsgLength = 25000;
    // The result is the record's size: 10 name bytes, 2 of padding and 4 of length.
    EXPECT_EQ(SendSocketRequest(p.mine.fd(), &r), 16);
    EXPECT_EQ(Hex(ReadN(p.theirs.fd(), 16)), Hex(Request("f.dat", 25000)));

    // The filler after the marker is neither zero nor a sensible length, which shows that the rest
    // of a keep-alive is ignored.
    std::string echo = std::string(WYN_WIRE_ECHO) + std::string(8, '\x7f');
    Put(p.theirs.fd(), echo + echo + Request("", 77));
    Msg_Request got;
    ASSERT_EQ(RecvSocketRequest(p.mine.fd(), &got), WYN_WIRE_DONE);
    EXPECT_EQ(got.FileName[0], 0);
    EXPECT_EQ(got.iMsgLength, 77u);

    // All 10 name bytes are used; the zeros behind them are padding and must not count as a
    // terminator.
    Put(p.theirs.fd(), std::string(10, 'n') + std::string(2, '\0') + Be32(1));
    EXPECT_EQ(RecvSocketRequest(p.mine.fd(), &got), WYN_WIRE_NODATA);
    // The refused request was consumed whole, so the next call meets the close at once and logs
    // the read error looked for below.
    p.theirs.Close();
    EXPECT_EQ(RecvSocketRequest(p.mine.fd(), &got), WYN_WIRE_NODATA);
    EXPECT_NE(zevtest::ReadFile(home.debug("wire.debug")).find("read socket Request error ! error["),
              std::string::npos);
    sgDebugFile[0] = '\0';
}

TEST(WireRecords, ReturnsAndFrames) {
    zevtest::TempHome home;
    zevtest::LocalPair p = zevtest::ConnectedPair();
    Msg_Return ret{0x00012345};
    ASSERT_EQ(SendSocketReturn(p.mine.fd(), &ret), WYN_WIRE_DONE);
    EXPECT_EQ(Hex(ReadN(p.theirs.fd(), 4)), Hex(Return(0x12345)));
    // With the top bit set, the position must come back as a large unsigned value, not a negative
    // one.
    Put(p.theirs.fd(), Return(0xfedcba98));
    ASSERT_EQ(RecvSocketReturn(p.mine.fd(), &ret), WYN_WIRE_DONE);
    EXPECT_EQ(ret.iRetPosi, 0xfedcba98u);

    static char buf[WYN_WIRE_FRAMEBUF + 16];
    Msg_Body head;
    memset(&head, 0, sizeof head);
    head.iCurDataPosi = 10000;
    head.iCurSize = 5;
    head.cEndFlag = '3';
    memcpy(buf, &head, sizeof head);
    memcpy(buf + sizeof head, "hello", 5);
    ASSERT_EQ(SendSocketBuf(p.mine.fd(), buf), WYN_WIRE_DONE);
    // 25 bytes are the 20-byte head and the 5 bytes of data.
    EXPECT_EQ(Hex(ReadN(p.theirs.fd(), 25)), Hex(Frame(10000, "hello", '3')));

    // SendSocketBuf converted its own copy and buf, so this head is still in host order and only
    // needs copying in again.
    head.iCurSize = WYN_WIRE_MAXDATA + 1;  // a sent frame fits 10240 bytes with its head
    memcpy(buf, &head, sizeof head);
    EXPECT_EQ(SendSocketBuf(p.mine.fd(), buf), WYN_WIRE_FAIL);

    Msg_Body got;
    // Exactly WYN_WIRE_FRAMEBUF data bytes is the largest frame RecvSocketBuf takes; the head does
    // not count, as it goes to got.
    std::string full(WYN_WIRE_FRAMEBUF, 'd');
    Put(p.theirs.fd(), Frame(7, full, '0'));
    ASSERT_EQ(RecvSocketBuf(p.mine.fd(), buf, &got), WYN_WIRE_DONE);
    EXPECT_EQ(got.iCurDataPosi, 7u);
    EXPECT_EQ(got.iCurSize, static_cast<uint32_t>(WYN_WIRE_FRAMEBUF));
    EXPECT_EQ(got.cEndFlag, '0');
    EXPECT_EQ(std::string(buf, WYN_WIRE_FRAMEBUF), full);

    // The fill makes any write into buf visible after the refusal.
    memset(buf, 'z', sizeof buf);
    Put(p.theirs.fd(), FrameHead(0, WYN_WIRE_FRAMEBUF + 1, '0'));
    EXPECT_EQ(RecvSocketBuf(p.mine.fd(), buf, &got), WYN_WIRE_FAIL);
    EXPECT_EQ(buf[0], 'z');  // refused before any data was read
    // The head promises 100 bytes and 50 come, so the first call fails within the data. It has
    // used up everything, so the second finds no head and answers WYN_WIRE_NODATA.
    Put(p.theirs.fd(), FrameHead(0, 100, '3') + std::string(50, 'x'));
    p.theirs.Close();
    EXPECT_EQ(RecvSocketBuf(p.mine.fd(), buf, &got), WYN_WIRE_FAIL);
    EXPECT_EQ(RecvSocketBuf(p.mine.fd(), buf, &got), WYN_WIRE_NODATA);
}

TEST(WireRecords, WritingToAClosedPeerFailsWithoutSigpipe) {
    zevtest::TempHome home;
    zevtest::LocalPair p = zevtest::ConnectedPair();
    p.theirs.Reset();  // a peer that is gone: its reset has come back before anything is written
    // Without this wait the first write could still succeed, and the test would depend on timing.
    ASSERT_TRUE(zevtest::WaitPeerGone(p.mine.fd()));
    Msg_Return ret{1};
    EXPECT_EQ(SendSocketReturn(p.mine.fd(), &ret), WYN_WIRE_FAIL);
    Msg_Request r;
    memset(&r, 0, sizeof r);
    // The same failure is -1 here, since SendSocketRequest answers a byte count.
    EXPECT_EQ(SendSocketRequest(p.mine.fd(), &r), -1);
}

}  // namespace
