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
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>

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
        for (int id = 1; id <= 8; ++id) {
            key_t k = key(id);
            int shm = shmget(k, 0, 0), sem = semget(k, 0, 0), msq = msgget(k, 0);
            if (shm >= 0) shmctl(shm, IPC_RMID, nullptr);
            if (sem >= 0) semctl(sem, 0, IPC_RMID);
            if (msq >= 0) msgctl(msq, IPC_RMID, nullptr);
            EXPECT_TRUE(shm < 0 && sem < 0 && msq < 0) << "IPC object of key id " << id << " left behind";
        }
    }
    // The System V key of id (1..8) under this home.
    key_t key(int id) const { return ftok(path("etc/ipckey/trnlog").c_str(), id); }
    std::string log() const { return zevtest::ReadFile(debug("kolmem.debug")); }
    bool logged(const std::string &text) const { return log().find(text) != std::string::npos; }
};

inline int SemValue(int semid) { return semctl(semid, 0, GETVAL); }

}  // namespace kolmemtest
