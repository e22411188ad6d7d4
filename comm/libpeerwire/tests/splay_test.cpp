// The splay-tree code: golden vectors of the initial tree, round trips and hostile input.
#include "globle_zev30.h"
#include "zevsock.h"
#include "zevsplay.h"

#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

std::string Compress(const std::string &in) {
    std::vector<unsigned char> out(kSplayOutRoom);
    std::string copy = in;
    unsigned n = CompressString((unsigned char *)copy.data(), (unsigned)copy.size(), out.data());
    return std::string((char *)out.data(), n);
}

std::string Expand(const std::string &in) {
    std::vector<unsigned char> out(2048);
    std::string copy = in;
    unsigned n = 0;
    ExpandString((unsigned char *)copy.data(), (unsigned)copy.size(), out.data(), &n);
    return std::string((char *)out.data(), n);
}

std::string Text(size_t n) {
    std::string s;
    while (s.size() < n) s += "<TrnCode>100200</TrnCode><Amount>000000012345</Amount>";
    s.resize(n);
    return s;
}

TEST(Splay, GoldenVectorsOfTheInitialTree) {
    // The end symbol alone: leaf 512, eight left steps and one right step, root first from bit 0.
    EXPECT_EQ(Compress(""), std::string("\x00\x01", 2));
    // Byte 0 is leaf 256, the right child of node 127: seven 0 bits, then 1 in bit 7.
    EXPECT_EQ((unsigned char)Compress(std::string(1, '\0'))[0], 0x80);
    EXPECT_EQ(Compress(Text(300)), Compress(Text(300))) << "every call starts from the initial tree";
}

TEST(Splay, RoundTripsAndBounds) {
    std::mt19937 rng(7);
    std::string noise(2048, '\0');
    for (auto &c : noise) c = (char)rng();
    for (const std::string &in : {std::string(), Text(1), Text(2048), std::string(2048, '\0'), noise}) {
        SCOPED_TRACE(in.size());
        std::string packed = Compress(in);
        EXPECT_EQ(Expand(packed), in);
    }
    EXPECT_LT(Compress(Text(2048)).size(), 2048u);
    // Input that never reaches the end symbol stops at its end, or at 2048 bytes.
    std::string cut = Compress(Text(100));
    std::string part = Expand(cut.substr(0, cut.size() / 2));
    EXPECT_LT(part.size(), 100u);
    EXPECT_EQ(part, Text(100).substr(0, part.size()));
    std::string garbage(4000, '\0');
    for (auto &c : garbage) c = (char)rng();
    EXPECT_LE(Expand(garbage).size(), 2048u);
}

TEST(Splay, CompressedFramesOverASocket) {
    static char buf[iMSGBUFSIZE], got[iMSGBUFSIZE];
    std::mt19937 rng(11);
    std::string noise(2048, '\0');
    for (auto &c : noise) c = (char)rng();
    struct Case {
        char type;
        std::string body;
        int write_result;
    } cases[] = {
        {'A', "", 0},
        {'B', Text(2048), 0},
        {'A', Text(2049), -1},  // longer than a compressed frame may carry
        {'B', noise, -1},       // its coded form exceeds 2048 bytes, which the reader would refuse
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.body.size());
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        memcpy(buf, c.body.data(), c.body.size());
        ASSERT_EQ(TCPWrite(c.type, sv[0], buf, (short)c.body.size()), c.write_result);
        if (c.write_result == 0) {
            std::string packed = Compress(c.body);
            char digits[5];
            snprintf(digits, sizeof digits, "%04u", (unsigned)packed.size());
            EXPECT_EQ(std::string(buf, 4 + packed.size()), digits + packed) << "the frame is built in place";
            short len = -1;
            EXPECT_EQ(TCPRead(c.type, 0, sv[1], &len, got, 2), (int)packed.size());
            EXPECT_EQ(std::string(got, len), c.body);
        } else {
            EXPECT_EQ(TCPReady(sv[1]), 0);
        }
        close(sv[0]);
        close(sv[1]);
    }
    // A received compressed frame above 2048 bytes is refused.
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    std::string frame = "2049" + std::string(2049, 'x');
    ASSERT_EQ(write(sv[1], frame.data(), frame.size()), (ssize_t)frame.size());
    short len;
    EXPECT_EQ(TCPRead('A', 0, sv[0], &len, got, 2), -1);
    close(sv[0]);
    close(sv[1]);
}

}  // namespace
