// A connected pair of local stream sockets for the framing tests: the code under test uses a, the
// test plays the peer on b. Both are closed when the pair ends.
#pragma once

#include "zevsock.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

struct Pair {
    int a = -1, b = -1;
    Pair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, &a), 0); }
    ~Pair() {
        close(a);
        close(b);
    }
    Pair(const Pair &) = delete;
    Pair &operator=(const Pair &) = delete;
    // Up to n bytes from b, waiting at most two seconds for them.
    std::string Take(size_t n) {
        std::string s(n, '\0');
        s.resize(static_cast<size_t>(std::max(0, ZevSockReadFull(b, s.data(), static_cast<int>(n), ZevSockNowMs() + 2000))));
        return s;
    }
};
