// A pack-memory area in process memory with a real semaphore of its own.
#pragma once

#include "ipchome.h"
#include "kolmem.h"
#include "packcheck.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kolmemtest {

class Pack {
public:
    explicit Pack(unsigned long size) : mem_(size, '\x5a') {
        EXPECT_EQ(CreateSem(home_.key(3), &sem_), KOL_SUCCESS);
        EXPECT_EQ(InitPackMem(mem_.data(), size), KOL_SUCCESS);
    }
    ~Pack() { DeleteSem(sem_); }
    Pack(const Pack &) = delete;
    Pack &operator=(const Pack &) = delete;

    char *area() { return mem_.data(); }
    unsigned long size() const { return mem_.size(); }
    int sem() const { return sem_; }
    const IpcHome &home() const { return home_; }

    // Stores n bytes of fill; the block's offset (0 after a failed test assertion).
    unsigned long Write(unsigned n, char fill = 'm') {
        std::string msg(n, fill);
        unsigned long posi = 0;
        EXPECT_EQ(WritePackMem(area(), sem_, msg.data(), static_cast<int>(n), &posi), KOL_SUCCESS) << n;
        return posi;
    }
    int Free(unsigned long posi) { return DelPackMem(area(), sem_, posi); }
    std::string Check() const { return CheckArea(mem_.data(), mem_.size()); }
    unsigned Unused() const { return HeadOf(mem_.data()).iUnusedStore; }
    std::vector<char> Snapshot() const { return mem_; }
    bool Same(const std::vector<char> &snap) const { return snap == mem_; }

private:
    IpcHome home_;
    int sem_ = -1;
    std::vector<char> mem_;
};

}  // namespace kolmemtest
