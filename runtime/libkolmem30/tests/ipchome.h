// A private platform home whose IPC keys the test owns: every segment, semaphore set and queue made
// under them must be gone when the test ends; anything left is removed and fails the test.
#pragma once

#include "kol.h"
#include "kolsys.h"
#include "zevplat.h"
#include "zevtest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/sem.h>

namespace kolmemtest {

class IpcHome : public zevtest::TempHome {
public:
    IpcHome() {
        snprintf(sgDebugFile, sizeof sgDebugFile, "kolmem.debug");
        snprintf(sgDebugFile_src, sizeof sgDebugFile_src, "kolmem.debug");
        ZevFaultReset();
    }
    ~IpcHome() {
        ZevFaultReset();
        EXPECT_EQ(zevtest::RemoveIpc(path("etc/ipckey/trnlog"), {1, 2, 3, 4, 5, 6, 7, 8}), 0)
            << "IPC objects of key ids 1 to 8 left behind";
    }
    std::string log() const { return zevtest::ReadFile(debug("kolmem.debug")); }
    bool logged(const std::string &text) const { return log().find(text) != std::string::npos; }
};

inline int SemValue(int semid) { return semctl(semid, 0, GETVAL); }

}  // namespace kolmemtest
