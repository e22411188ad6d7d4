// The file behind a node frame, between two processes: the record stream byte for byte, a resumed
// file, and hostile senders that must leave nothing outside the transfer folder.
#include "globle_zev30.h"
#include "peer.h"
#include "zev30.h"
#include "zevfilex.h"
#include "zevsock.h"
#include "zevtest.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

using namespace zevtest;
using namespace zevtest::peer;

namespace {

// Bytes count up in steps of 7 from seed, modulo 256, so data shifted by one full 1428-byte record
// does not match itself: byte 1428 is seed + 12 where byte 0 is seed. A lost, repeated or swapped
// record therefore shows in the comparison.
std::string Bytes(size_t n, int seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) s[i] = (char)(i * 7 + seed);
    return s;
}

// Builds the 16-byte head in front of each record: request, response, body length at 4, block size
// at 6, flags at 8, the rest zero. The tests use request 1 for file information and 3 for data,
// and expect 126 for an abort.
std::string Head(uint8_t request, uint16_t bodylen, uint16_t blksize, uint8_t flags, uint8_t response = 0) {
    std::string h(16, '\0');
    h[0] = (char)request;
    h[1] = (char)response;
    h.replace(4, 2, Be16(bodylen));
    h.replace(6, 2, Be16(blksize));
    h[8] = (char)flags;
    return h;
}

// The name length leaves out the closing NUL, but the body length counts it: report.txt gives 10
// in the name field and 4 + 4 + 2 + 10 + 1 = 21 in the head.
std::string Info(const std::string &name, uint32_t filelen, uint32_t off = 0) {
    std::string body = Be32(filelen) + Be32(off) + Be16((uint16_t)name.size()) + name + std::string(1, '\0');
    return Head(1, (uint16_t)body.size(), 0, 0) + body;
}

// A folder that cannot be opened gives the empty set, the same as an empty folder.
std::set<std::string> List(const std::string &dir) {
    std::set<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

// A node frame with the file name in aMemo1 goes from a forked writer to this reader.
int SendNodeFrame(const char *file, int fd) {
    static char msg[iMSGBUFSIZE];
    // Only the head needs clearing, since the five body bytes are written below. The length given
    // to TCPWrite counts head and body, while iBodylen counts the body alone.
    memset(msg, 0, iMSGHEADLEN);
    MSGHEAD *h = (MSGHEAD *)msg;
    h->iBodylen = 5;
    snprintf(h->aMemo1, sizeof h->aMemo1, "%s", file);
    memcpy(msg + iMSGHEADLEN, "hello", 5);
    return TCPWrite('9', fd, msg, iMSGHEADLEN + 5) == 0 ? 0 : 1;
}

TEST(FileTransfer, RecordStreamByteForByteAndReceivedWhole) {
    TempHome home;
    ASSERT_EQ(mkdir(home.path("transfer").c_str(), 0700), 0);
    // Flag 1 says another record follows, 0 marks the last. 3000 bytes split into 1428 + 1428 +
    // 144; 2856 is exactly two full records, so an empty record has to close the stream, as it
    // does for an empty file.
    struct Case {
        size_t size;
        std::vector<std::pair<int, int>> records;  // data records: bytes, flags
    } cases[] = {
        {3000, {{1428, 1}, {1428, 1}, {144, 0}}},
        {2856, {{1428, 1}, {1428, 1}, {0, 0}}},
        {0, {{0, 0}}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.size);
        std::string data = Bytes(c.size, (int)c.size);
        WriteFile(home.path("transfer/report.txt"), data);
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        pid_t writer = Spawn([&] {
            // Each process closes the end it does not use. If the parent kept sv[0] open, the
            // writer's exit would not end the stream and the TCPReady check below would not see
            // the close.
            close(sv[1]);
            return SendNodeFrame("report.txt", sv[0]);
        });
        close(sv[0]);
        // The stream: the frame, the information record, the data records.
        std::string want = Info("report.txt", (uint32_t)c.size);
        size_t at = 0;
        for (auto [n, flags] : c.records) {
            want += Head(3, (uint16_t)n, 1428, (uint8_t)flags) + data.substr(at, (size_t)n);
            at += (size_t)n;
        }
        // Sized to exactly what is expected, so a writer that sends too little fails the read at
        // the five-second deadline or at its close, and one that sends too much leaves bytes
        // behind.
        std::string wire(iMSGHEADLEN + 5 + want.size(), '\0');
        ASSERT_EQ(ZevSockReadFull(sv[1], wire.data(), (int)wire.size(), ZevSockNowMs() + 5000), (int)wire.size());
        EXPECT_EQ(WaitChild(writer), 0);
        EXPECT_EQ(Hex(wire.substr(iMSGHEADLEN + 5), 400), Hex(want, 400));
        EXPECT_EQ(TCPReady(sv[1]), 1);  // nothing more: the writer closed

        // The same stream into a reader.
        int rv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, rv), 0);
        // Replayed from a child so that writing and reading overlap; one process doing both in
        // turn could block once the socket buffer fills.
        pid_t replay = Spawn([&] { return ZevSockWriteFull(rv[0], wire.data(), (int)wire.size()) > 0 ? 0 : 1; });
        static char got[iMSGBUFSIZE];
        short len;
        // The result counts the frame only, not the file bytes read after it. Source and received
        // copy share one transfer folder and are kept apart by the File_Recv__ prefix.
        EXPECT_EQ(TCPRead('9', 32767, rv[1], &len, got, 5), iMSGHEADLEN + 5);
        EXPECT_EQ(WaitChild(replay), 0);
        EXPECT_EQ(ReadFile(home.path("transfer/File_Recv__report.txt")), data);
        for (int fd : {sv[1], rv[0], rv[1]}) close(fd);
        // The next case uses the same name, so a copy left here could stand in for a file that was
        // never received.
        unlink(home.path("transfer/File_Recv__report.txt").c_str());
    }
}

TEST(FileTransfer, ResumedFileAndAbortRecord) {
    TempHome home;
    ASSERT_EQ(mkdir(home.path("transfer").c_str(), 0700), 0);
    std::string data = Bytes(5000, 3);
    WriteFile(home.path("transfer/r.txt"), data);
    // The first 1000 bytes are already in place, and the sender starts at offset 1000. The final
    // comparison holds only if the other 4000 are added behind them.
    WriteFile(home.path("transfer/File_Recv__r.txt"), data.substr(0, 1000));
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    pid_t writer = Spawn([&] { return File_Send_Part(sv[0], (char *)"r.txt", 1000, 0, 1) == 0 ? 0 : 1; });
    EXPECT_EQ(File_Recv(sv[1]), 0);
    EXPECT_EQ(WaitChild(writer), 0);
    EXPECT_EQ(ReadFile(home.path("transfer/File_Recv__r.txt")), data);

    // A name that names no file: one abort record, consumed; the frame is delivered.
    writer = Spawn([&] { return SendNodeFrame("0200B23A", sv[0]); });
    static char got[iMSGBUFSIZE];
    short len;
    EXPECT_EQ(TCPRead('9', 32767, sv[1], &len, got, 5), iMSGHEADLEN + 5);
    EXPECT_EQ(WaitChild(writer), 0);
    // The parent still holds sv[0], so a closed stream cannot make the socket look ready here; 0
    // means that no byte is left.
    EXPECT_EQ(TCPReady(sv[1]), 0) << "the abort record was taken off the stream";
    close(sv[0]);
    close(sv[1]);
}

TEST(FileTransfer, HostileSendersLeaveNoFileOutside) {
    TempHome home;
    std::string outside = home.path("outside.txt");
    WriteFile(outside, "keep");
    ASSERT_EQ(mkdir(home.path("transfer").c_str(), 0700), 0);
    ASSERT_EQ(symlink(outside.c_str(), home.path("transfer/File_Recv__ln.txt").c_str()), 0);
    // A refused name or a planted link costs only the file: the frame still arrives, with 1109
    // being iMSGHEADLEN + 5. A broken record stream fails the whole read with -1, as when 3 bytes
    // follow an announced 2, or when the sender pauses 2500 ms against a time-out of 1 second.
    struct Case {
        const char *name;
        Script sender;
        int result;  // of the read of the frame
    } cases[] = {
        {"dot-dot", {Send(Info("../x", 3) + Head(3, 3, 1428, 0) + "abc"), Pause(300)}, 1109},
        {"slash", {Send(Info("a/b", 3) + Head(3, 3, 1428, 0) + "abc"), Pause(300)}, 1109},
        {"past the length", {Send(Info("p.txt", 2) + Head(3, 3, 1428, 0) + "abc"), Pause(300)}, -1},
        {"stalled", {Send(Info("s.txt", 3000) + Head(3, 1428, 1428, 1) + std::string(1428, 'x')), Pause(2500)}, -1},
        {"symlink target", {Send(Info("ln.txt", 3) + Head(3, 3, 1428, 0) + "abc"), Pause(300)}, 1109},
        {"oversized body", {Send(Head(1, 5000, 0, 0) + std::string(5000, 'n')), Pause(300)}, -1},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string frame(iMSGHEADLEN, '\0');
        short five = 5;
        // The fields are copied in by offset because the frame is a plain byte string. The name in
        // aMemo1 is x, while the information record carries the name under test.
        memcpy(&frame[offsetof(MSGHEAD, iBodylen)], &five, 2);
        memcpy(&frame[offsetof(MSGHEAD, aMemo1)], "x", 1);
        Script s = c.sender;
        s.insert(s.begin(), Send(frame + "hello"));
        static char got[iMSGBUFSIZE];
        std::string rep = WithPeer(s, [&](int fd) {
            short len;
            EXPECT_EQ(TCPRead('9', 32767, fd, &len, got, 1), c.result);
        });
        EXPECT_EQ(rep, "");
        EXPECT_EQ(ReadFile(outside), "keep");
        // The link itself is replaced by the received file, never followed.
        EXPECT_EQ(List(home.dir() + "/transfer"), std::set<std::string>{"File_Recv__ln.txt"})
            << "no file but the planted name, and no temporary left";
    }
    // From the transfer folder, ../x would land here, in the home folder itself.
    EXPECT_EQ(List(home.dir()).count("x"), 0u);
}

TEST(FileTransfer, SenderRefusesLinksAndPlainNamesOnly) {
    TempHome home;
    WriteFile(home.path("secret.txt"), "secret");
    ASSERT_EQ(mkdir(home.path("transfer").c_str(), 0700), 0);
    ASSERT_EQ(symlink(home.path("secret.txt").c_str(), home.path("transfer/link.txt").c_str()), 0);
    for (const char *name : {"link.txt", "../secret.txt", "a/b"}) {
        SCOPED_TRACE(name);
        int sv[2];
        // No child is needed: a refused send writes just one 16-byte head, which the socket buffer
        // holds until it is read below.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        EXPECT_EQ(File_Send(sv[0], (char *)name), -1);
        std::string rec(16, '\0');
        ASSERT_EQ(ZevSockReadFull(sv[1], rec.data(), 16, ZevSockNowMs() + 2000), 16);
        // The refusal is also told to the peer, so a receiver waiting for the file's records gets
        // an answer.
        EXPECT_EQ((unsigned char)rec[0], 126) << "an abort record and nothing of the file";
        EXPECT_EQ(TCPReady(sv[1]), 0);
        close(sv[0]);
        close(sv[1]);
    }
}

}  // namespace
