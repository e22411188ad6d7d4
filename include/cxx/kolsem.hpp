// kolsem.hpp - a held semaphore lock of libkolmem30, for C++ platform code.
//
// SemLock takes a one-semaphore lock with KOLP when it is made and gives it back with KOLV when it
// goes out of scope, so no return path can leave the lock held. The semaphore itself is unchanged:
// 1 = free, 0 = held, every operation with SEM_UNDO; KOLP repeats an operation a signal interrupted
// and ends the process on any other failure (kolmem.h).
//
//     {
//         kol::SemLock lock(pgShare->iTrnSemid);
//         ... touch the slots ...
//     }                                    // KOLV here, on every way out
//
// unlock() gives the lock back before the end of the scope (the destructor then does nothing) and
// answers KOLV's result; held() tells whether KOLP granted it. Nested locks are taken in the order
// their callers document and given back in reverse order, as their scopes end.
#pragma once

#include "kol.h"
#include "kolmem.h"

namespace kol {

class SemLock {
public:
    explicit SemLock(int semid) noexcept : semid_(semid), held_(KOLP(semid) == KOL_SUCCESS) {}
    ~SemLock() { unlock(); }
    SemLock(const SemLock &) = delete;
    SemLock &operator=(const SemLock &) = delete;

    bool held() const noexcept { return held_; }
    int semid() const noexcept { return semid_; }

    // Gives the lock back now; KOL_SUCCESS, or KOLV's result. Nothing happens when it is not held.
    int unlock() noexcept {
        if (!held_) return KOL_SUCCESS;
        held_ = false;
        return KOLV(semid_);
    }

private:
    int semid_;
    bool held_;
};

}  // namespace kol
