// startline.h - forked children of a test that start their work together: each blocks in Wait()
// until the parent has started them all and called Go(), so their work overlaps instead of running one
// after the other as the forks come.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <unistd.h>

namespace lbtest {

class StartLine {
public:
    StartLine() { EXPECT_EQ(pipe(fd_), 0); }
    ~StartLine() { Go(); close(fd_[0]); }
    void Wait() {  // in a child
        close(fd_[1]);
        char c;
        while (read(fd_[0], &c, 1) < 0 && errno == EINTR) {
        }
    }
    void Go() {  // in the parent
        if (fd_[1] >= 0) close(fd_[1]);
        fd_[1] = -1;
    }

private:
    int fd_[2] = {-1, -1};
};

}  // namespace lbtest
