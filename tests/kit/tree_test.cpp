// Ending a process tree by pid while its top keeps forking: nothing it forked may outlive the end.
#include "zevtest.h"

#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

TEST(EndTree, NothingForkedWhileTheTreeEndsOutlivesIt) {
    // As a node does: processes whose parent ends come to this process.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // Four processes below the top fork without pause, as a pre-forked server's monitor at its most
    // hurried: each child tells its pid and waits, and the oldest is ended and replaced once 8 are
    // there. Every process of the tree holds the write end, so the read end sees its end only once
    // all of them are gone.
    pid_t top = zevtest::Spawn([&] {
        close(p[0]);
        for (int i = 0; i < 4; ++i)
            if (fork() == 0) {
                std::vector<pid_t> kids;
                for (;;) {
                    pid_t c = fork();
                    if (c == 0) {
                        pid_t self = getpid();
                        if (write(p[1], &self, sizeof self) != sizeof self) _exit(1);
                        for (;;) pause();
                    }
                    if (c > 0) kids.push_back(c);
                    if (kids.size() >= 8) {
                        kill(kids.front(), SIGKILL);
                        waitpid(kids.front(), nullptr, 0);
                        kids.erase(kids.begin());
                    }
                }
            }
        for (;;) pause();
        return 0;
    });
    close(p[1]);
    pid_t seen = 0;
    int told = 0;
    while (told < 40 && read(p[0], &seen, sizeof seen) == static_cast<ssize_t>(sizeof seen)) ++told;
    EXPECT_EQ(told, 40);

    std::vector<pid_t> ended = zevtest::EndTree(top);
    EXPECT_FALSE(ended.empty());
    EXPECT_EQ(zevtest::Alive(ended), 0u);
    EXPECT_TRUE(zevtest::Descendants(getpid()).empty());
    // The end of the pipe: no process of the tree holds it any more.
    bool closed = zevtest::WaitFor(
        [&] {
            pollfd r{p[0], POLLIN, 0};
            if (poll(&r, 1, 0) != 1) return false;
            return read(p[0], &seen, sizeof seen) == 0;
        },
        10000, 1);
    EXPECT_TRUE(closed);
    close(p[0]);
    for (pid_t d : zevtest::Descendants(getpid())) zevtest::EndTree(d);  // after a failure only
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
