// The windowed transfer over a connection on 127.0.0.1 with a forked peer: frame traces, the window boundary,
// resumed files, keep-alives, and hostile peers on either side.
#include "mboxwire.h"
#include "wirebytes.h"

#include "kolsys.h"
#include "zevtest.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace wiretest;
using namespace zevtest::peer;
using zevtest::Script;
using zevtest::WithPeer;

// Fills n bytes from a linear congruential sequence that wraps in 32 bits, taking bits 16 to 23 of
// each state. The same n and seed give the same bytes, so both sides of a test can be checked
// against one string.
std::string Pattern(size_t n, unsigned seed = 1) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (char &c : s) x = x * 1103515245u + 12345u, c = static_cast<char>(x >> 16);
    return s;
}

// The receiver's working directory for one test.
class InDir {
public:
    // old_ is set in the initializer list, before the body changes the directory. The tests
    // declare an InDir after their TempHome, so it is destroyed first and the process has left the
    // directory by the time the home's destructor runs.
    explicit InDir(const std::string &dir) : old_(std::filesystem::current_path()) {
        std::filesystem::create_directories(dir);
        std::filesystem::current_path(dir);
    }
    ~InDir() { std::filesystem::current_path(old_); }

private:
    std::filesystem::path old_;
};

// A result of the functions under test as a child's exit code.
int ExitCode(short r) {
    // An exit status carries only 8 bits, so the results are mapped to small codes. Transfer maps
    // the expected result the same way before comparing; results not listed here share code 4 and
    // can't be told apart.
    switch (r) {
    case WYN_WIRE_DONE: return 0;
    case WYN_WIRE_FAIL: return 1;
    case WYN_WIRE_EMPTY: return 2;
    case WYN_WIRE_NOFILE: return 3;
    default: return 4;
    }
}

// A receiving area of 32767 bytes with a guard behind it.
struct Area {
    // The last 64 bytes are the guard. A message of the full WYN_WIRE_MAXMEM bytes ends right in
    // front of it, so one byte too many already changes it, unless that byte happens to be 0x5a.
    std::vector<char> bytes = std::vector<char>(WYN_WIRE_MAXMEM + 64, '\x5a');
    bool GuardIntact() const {
        for (size_t i = WYN_WIRE_MAXMEM; i < bytes.size(); ++i)
            if (bytes[i] != '\x5a') return false;
        return true;
    }
};

// The flag 9 and size -1 are values no test expects, so a result that Msg_Recv left unset shows up
// as a mismatch.
struct Received {
    short rc = 0;
    char flag = 9;
    int size = -1;
    std::string data;
};

// Msg_Put in a forked child, Msg_Recv here; answers what arrived and checks the sender's result.
Received Transfer(const char *msg, int len, short frm, char store, short sender_expect = WYN_WIRE_DONE) {
    zevtest::LocalPair p = zevtest::ConnectedPair();
    // Taken as a plain number before the fork: the child inherits the descriptor under the same
    // number.
    int theirs = p.theirs.fd();
    pid_t pid = zevtest::Spawn([&] {
        // The child drops its copy of the receiver's end. With that copy open, it would not see
        // the connection end when the parent closes its own.
        p.mine.Close();
        return ExitCode(Msg_Put(theirs, msg, len, frm, store));
    });
    // The mirror of the close in the child: if the parent kept the sender's end open, a sender
    // that died early would leave Msg_Recv waiting for an end of stream that never comes.
    p.theirs.Close();
    Area area;
    Received r;
    // Received before the child is waited for, since a sender with more data than the socket
    // buffers hold can't finish until someone reads.
    r.rc = Msg_Recv(p.mine.fd(), area.bytes.data(), &r.flag, &r.size);
    EXPECT_TRUE(area.GuardIntact());
    // For a file (flag 1) the area holds its name as a terminated string while size is the length
    // of the file, 9000 for "f.dat" below, so size must not be used to cut the name. A message may
    // contain zero bytes and is cut by size.
    if (r.rc == WYN_WIRE_DONE)
        r.data = r.flag == 1 ? std::string(area.bytes.data()) : std::string(area.bytes.data(), r.size);
    // Closed before the wait, so a sender still expecting an answer sees the end of the connection
    // instead of running into the time limit.
    p.mine.Close();
    EXPECT_EQ(zevtest::WaitChild(pid, 10000), ExitCode(sender_expect)) << len << "/" << frm;
    return r;
}

// Msg_Recv here into area, from a peer that plays script (and must find it followed to its end).
Received RecvFrom(const Script &script, Area &area) {
    Received r;
    EXPECT_EQ(WithPeer(script, [&](int fd) { r.rc = Msg_Recv(fd, area.bytes.data(), &r.flag, &r.size); }), "");
    return r;
}

// The window grows from one frame to two. 25000 bytes end inside the second window; 30000 bytes in
// frames of 10000 end both the data and the second window with the third frame.
TEST(WireTransfer, MessageGoesOutInGrowingWindows) {
    zevtest::TempHome home;
    for (uint32_t len : {25000u, 30000u}) {
        SCOPED_TRACE(len);
        // The seeds are 2 and 3, so the two lengths carry different data.
        std::string msg = Pattern(len, len / 10000);
        // A '0' frame is followed by the next without an answer, '2' closes a window and waits for
        // the position reached, and '3' closes the data. With 25000 bytes the last frame carries
        // 5000; with 30000 it carries 10000 and fills its window too, and must then be marked '3',
        // not '2'.
        Script receiver = {
            Expect(Request("", len)),
            Send(Return(0)),
            Expect(Frame(0, msg.substr(0, 10000), '2')),
            Send(Return(10000)),
            Expect(Frame(10000, msg.substr(10000, 10000), '0')),
            Expect(Frame(20000, msg.substr(20000), '3')),
            Send(Return(len)),
            Eof(),
        };
        short rc = 0;
        EXPECT_EQ(WithPeer(receiver, [&](int fd) { rc = Msg_Put(fd, msg.data(), static_cast<int>(len), 10000, 0); }),
                  "");
        EXPECT_EQ(rc, WYN_WIRE_DONE);
    }
}

// A sender that ends a transfer on a window boundary with '2' is taken at its word once the data is
// whole.
TEST(WireTransfer, EndOnAWindowBoundaryCompletesOnBothSides) {
    zevtest::TempHome home;
    std::string msg = Pattern(30000, 2);
    // The window of one frame ends at 10000 and the window of two at 30000, which is the announced
    // length. The receiver must answer 30000 and finish there, although no '3' frame ever comes.
    Script old_sender = {
        Send(Request("", 30000)),
        Expect(Return(0)),
        Send(Frame(0, msg.substr(0, 10000), '2')),
        Expect(Return(10000)),
        Send(Frame(10000, msg.substr(10000, 10000), '0') + Frame(20000, msg.substr(20000), '2')),
        Expect(Return(30000)),
        Eof(),
    };
    Area area;
    Received r = RecvFrom(old_sender, area);
    EXPECT_EQ(r.rc, WYN_WIRE_DONE);
    EXPECT_EQ(r.size, 30000);
    EXPECT_EQ(std::string(area.bytes.data(), 30000), msg);
}

TEST(WireTransfer, MessagesRoundTripBetweenTwoProcesses) {
    zevtest::TempHome home;
    // The cases cover a single byte, a short last frame, data ending on a window boundary, a
    // second window left half full (20000) and one exact frame. 32767 in frames of 10220 takes
    // four, the last with 2107 bytes, and fills the area up to its guard; 5000 in frames of 7
    // takes 715, the last with 2 bytes.
    struct {
        int len;
        short frm;
    } cases[] = {
        {1, 1}, {25000, 10000}, {30000, 10000}, {20000, 10000}, {10000, 10000}, {32767, 10220}, {5000, 7},
    };
    for (const auto &c : cases) {
        std::string msg = Pattern(static_cast<size_t>(c.len), static_cast<unsigned>(c.frm));
        Received r = Transfer(msg.data(), c.len, c.frm, 0);
        EXPECT_EQ(r.rc, WYN_WIRE_DONE) << c.len << "/" << c.frm;
        EXPECT_EQ(r.flag, 0);
        EXPECT_EQ(r.size, c.len);
        // Compared inside EXPECT_TRUE, so a failure does not print thousands of binary bytes; the
        // length and frame size name the case instead.
        EXPECT_TRUE(r.data == msg) << c.len << "/" << c.frm;
    }
}

TEST(WireTransfer, KeepAliveInFrontOfARequestIsSkipped) {
    zevtest::TempHome home;
    std::string echo = std::string(WYN_WIRE_ECHO) + std::string(8, '\0');
    // The first thing expected from the receiver is the answer to the request. A reply to the
    // keep-alive would arrive in its place and break the script.
    Script sender = {
        Send(echo),
        Send(Request("", 5)),
        Expect(Return(0)),
        Send(Frame(0, "hello", '3')),
        Expect(Return(5)),
        Eof(),
    };
    Area area;
    Received r = RecvFrom(sender, area);
    EXPECT_EQ(r.rc, WYN_WIRE_DONE);
    EXPECT_EQ(r.flag, 0);
    EXPECT_EQ(r.size, 5);
    EXPECT_EQ(std::string(area.bytes.data(), 5), "hello");
}

TEST(WireTransfer, FileResumesFromWhatTheReceiverHolds) {
    zevtest::TempHome home;
    std::filesystem::create_directories(home.path("out"));
    std::string path = home.path("out/f.dat");
    std::string data = Pattern(9000, 3);
    zevtest::WriteFile(path, data);

    // The request names the file without its folder and takes the length from the file, as Msg_Put
    // is given 0. The answer 4000 moves the start: the first window is still one frame, 4000 to
    // 8000, and the remaining 1000 bytes go out as the closing frame.
    Script receiver = {
        Expect(Request("f.dat", 9000)),
        Send(Return(4000)),
        Expect(Frame(4000, data.substr(4000, 4000), '2')),
        Send(Return(8000)),
        Expect(Frame(8000, data.substr(8000), '3')),
        Send(Return(9000)),
        Eof(),
    };
    short rc = 0;
    EXPECT_EQ(WithPeer(receiver, [&](int fd) { rc = Msg_Put(fd, path.c_str(), 0, 4000, 1); }), "");
    EXPECT_EQ(rc, WYN_WIRE_DONE);

    // Between the two sides: the receiver's file holds the first 4000 bytes from a broken transfer.
    InDir in(home.path("in"));
    // The receiver stores under the bare name in its working directory, so this is the file it
    // finds and continues; only the last 5000 bytes have to cross.
    zevtest::WriteFile("f.dat", data.substr(0, 4000));
    Received r = Transfer(path.c_str(), 0, 1000, 1);
    EXPECT_EQ(r.rc, WYN_WIRE_DONE);
    EXPECT_EQ(r.flag, 1);
    EXPECT_EQ(r.data, "f.dat");
    // The size reported is that of the whole file, not of the part sent after the resume.
    EXPECT_EQ(r.size, 9000);
    EXPECT_TRUE(zevtest::ReadFile(home.path("in/f.dat")) == data);

    // The whole file is there already: one empty closing frame, both sides done.
    r = Transfer(path.c_str(), 0, 1000, 1);
    EXPECT_EQ(r.rc, WYN_WIRE_DONE);
    EXPECT_TRUE(zevtest::ReadFile(home.path("in/f.dat")) == data);
}

TEST(WireTransfer, SenderRefusesBeforeSendingAnything) {
    zevtest::TempHome home;
    std::filesystem::create_directories(home.path("out"));
    zevtest::WriteFile(home.path("out/empty"), "");
    zevtest::WriteFile(home.path("out/longername"), "x");
    // These strings must outlive the table below, which keeps only their c_str() pointers.
    std::string empty = home.path("out/empty"), longer = home.path("out/longername"),
                missing = home.path("out/missing");
    struct {
        const char *what;
        const char *msg;
        int len;
        short frm;
        char store;
        short result;
    } cases[] = {
        {"empty message", "x", 0, 100, 0, WYN_WIRE_EMPTY},
        {"empty file", empty.c_str(), 0, 100, 1, WYN_WIRE_EMPTY},
        {"missing file", missing.c_str(), 0, 100, 1, WYN_WIRE_NOFILE},
        {"name over 9 characters", longer.c_str(), 0, 100, 1, WYN_WIRE_FAIL},
        {"negative length", "x", -1, 100, 0, WYN_WIRE_FAIL},
        {"frame size 0", "x", 1, 0, 0, WYN_WIRE_FAIL},
        {"frame larger than the buffer", "x", 1, WYN_WIRE_MAXDATA + 1, 0, WYN_WIRE_FAIL},
    };
    for (const auto &c : cases) {
        short rc = 0;
        // The script is nothing but the end of the connection, so a single byte sent before the
        // refusal fails the case.
        EXPECT_EQ(WithPeer({Eof()}, [&](int fd) { rc = Msg_Put(fd, c.msg, c.len, c.frm, c.store); }), "")
            << c.what;
        EXPECT_EQ(rc, c.result) << c.what;
    }
}

TEST(WireTransfer, HostileReceiverCannotMisleadOrHoldTheSender) {
    zevtest::TempHome home;
    std::string msg = Pattern(30000, 4);
    std::string first = Frame(0, msg.substr(0, 10000), '2');
    // The positions answered are checked against both limits: 30001 exceeds the length, and 20000
    // exceeds the 10000 sent so far. A receiver that keeps answering 0 gets the first frame four
    // times, and its next 0 ends the transfer. In the last two cases the peer simply leaves.
    struct {
        const char *what;
        Script script;
    } cases[] = {
        {"holds more than the length", {Expect(Request("", 30000)), Send(Return(30001)), Eof()}},
        {"acknowledges more than was sent",
         {Expect(Request("", 30000)), Send(Return(0)), Expect(first), Send(Return(20000)), Eof()}},
        {"asks for the start again and again",
         {Expect(Request("", 30000)), Send(Return(0)), Expect(first), Send(Return(0)), Expect(first),
          Send(Return(0)), Expect(first), Send(Return(0)), Expect(first), Send(Return(0)), Eof()}},
        {"goes away without an answer", {Expect(Request("", 30000))}},
        {"is gone before the request", {}},
    };
    for (const auto &c : cases) {
        short rc = 0;
        EXPECT_EQ(WithPeer(c.script, [&](int fd) { rc = Msg_Put(fd, msg.data(), 30000, 10000, 0); }), "")
            << c.what;
        EXPECT_EQ(rc, WYN_WIRE_FAIL) << c.what;
    }
}

TEST(WireTransfer, HostileSenderFailsCleanly) {
    zevtest::TempHome home;
    snprintf(sgDebugFile, sizeof sgDebugFile, "wire.debug");
    // The directory lies two levels below the home, so "../../a" would land in the home itself,
    // where the check at the end looks for it.
    InDir in(home.path("in/box"));
    zevtest::WriteFile("big", std::string(50, 'b'));
    // With 4 bytes the link's target is shorter than the 5 announced for "lnk", so the length
    // can't be what refuses that case, unlike "big", which holds 50 bytes against 10.
    zevtest::WriteFile(home.path("target"), "keep");
    std::filesystem::create_symlink(home.path("target"), "lnk");
    std::filesystem::create_directory("sub");
    std::string ret0 = Return(0);
    // Bad names give WYN_WIRE_NOFILE, broken lengths and frames WYN_WIRE_FAIL. The oversized
    // frames come under a length of 20000, so 10241 bytes would fit the message and only the frame
    // limit can refuse them. The offset 0xFFFFFFF0 is -16 when read as signed, which a signed
    // comparison with the length would let through.
    struct {
        const char *what;
        Script script;
        short result;
    } cases[] = {
        {"message above 32767 bytes", {Send(Request("", 32768)), Drain()}, WYN_WIRE_FAIL},
        {"length 0xFFFFFFFF", {Send(Request("", 0xFFFFFFFF)), Drain()}, WYN_WIRE_FAIL},
        {"frame above 10240 bytes",
         {Send(Request("", 20000)), Expect(ret0), Send(FrameHead(0, 10241, '0')), Drain()}, WYN_WIRE_FAIL},
        {"frame size 0xFFFFFFFF",
         {Send(Request("", 20000)), Expect(ret0), Send(FrameHead(0, 0xFFFFFFFF, '0')), Drain()}, WYN_WIRE_FAIL},
        {"frame out of order",
         {Send(Request("", 100)), Expect(ret0), Send(Frame(5, "0123456789", '0')), Drain()}, WYN_WIRE_FAIL},
        {"frame past the length",
         {Send(Request("", 10)), Expect(ret0), Send(Frame(0, std::string(20, 'x'), '3')), Drain()},
         WYN_WIRE_FAIL},
        {"offset far beyond the area",
         {Send(Request("", 100)), Expect(ret0), Send(Frame(0xFFFFFFF0, "0123456789", '3')), Drain()},
         WYN_WIRE_FAIL},
        {"unknown end flag",
         {Send(Request("", 10)), Expect(ret0), Send(Frame(0, "0123456789", 'x')), Drain()}, WYN_WIRE_FAIL},
        {"ends before the length",
         {Send(Request("", 100)), Expect(ret0), Send(Frame(0, "0123456789", '3')), Drain()}, WYN_WIRE_FAIL},
        {"closes inside a frame",
         {Send(Request("", 100)), Expect(ret0), Send(FrameHead(0, 100, '3') + std::string(50, 'y'))},
         WYN_WIRE_FAIL},
        {"name ../../a", {Send(Request("../../a", 5)), Drain()}, WYN_WIRE_NOFILE},
        {"name into a folder", {Send(Request("sub/a", 5)), Drain()}, WYN_WIRE_NOFILE},
        {"name ..", {Send(Request("..", 5)), Drain()}, WYN_WIRE_NOFILE},
        {"name through a link", {Send(Request("lnk", 5)), Drain()}, WYN_WIRE_NOFILE},
        {"name not terminated", {Send(std::string(10, 'n') + std::string(2, '\0') + Be32(5)), Drain()},
         WYN_WIRE_FAIL},
        {"file already longer", {Send(Request("big", 10)), Drain()}, WYN_WIRE_FAIL},
    };
    for (const auto &c : cases) {
        // The log grows from case to case; its size now is where the search for this case's ERROR
        // line starts, so an earlier line can't satisfy it.
        auto before = zevtest::ReadFile(home.debug("wire.debug")).size();
        SCOPED_TRACE(c.what);
        Area area;
        Received r = RecvFrom(c.script, area);
        EXPECT_EQ(r.rc, c.result) << c.what;
        EXPECT_TRUE(area.GuardIntact()) << c.what;
        std::string log = zevtest::ReadFile(home.debug("wire.debug"));
        EXPECT_NE(log.find("ERROR", before), std::string::npos) << c.what;
    }
    // None of the refused names may have left a file where its path leads, and the link's target
    // and the longer file must be unchanged.
    EXPECT_FALSE(zevtest::FileExists(home.path("a")));
    EXPECT_FALSE(zevtest::FileExists(home.path("in/a")));
    EXPECT_FALSE(zevtest::FileExists(home.path("in/box/sub/a")));
    EXPECT_EQ(zevtest::ReadFile(home.path("target")), "keep");
    EXPECT_EQ(zevtest::ReadFile("big"), std::string(50, 'b'));
    // The name is global to the process, so it is cleared for the tests that follow. The checks
    // above are EXPECTs, which do not return early, so this line is reached even after a failure.
    sgDebugFile[0] = '\0';
}

}  // namespace
