// steptab.h - the step table's lists, shared by the files that change them (C++ only).
//
// Both lists run through iNextPosi and end with MAXTRNPROCLOG; every record is on exactly one of them;
// a record is put on the used list only whole, its message stored, and lStorePosi is 0 exactly when
// the record is free. All list work is done under the step-table semaphore (TabLock).
#pragma once

#include "procdb.h"
#include "workint.h"

#include "cxx/kolsem.hpp"
#include "kol.h"
#include "kolmem.h"

namespace steptab {

extern char g_work[iMSGBUFSIZE];  // a step's message on its way out of the step pack memory

inline TrnProcLog *Rec(int i) {
    return reinterpret_cast<TrnProcLog *>(reinterpret_cast<char *>(pgProcTab) + sizeof(TrnProcHead)) + i;
}

inline bool InRange(int i) { return i >= 0 && i < MAXTRNPROCLOG; }

// Holds the step-table semaphore for its life.
class TabLock : public kol::SemLock {
public:
    TabLock() : SemLock(pgProcTab->iSemId) {}
};

// Logs a used list that does not end within MAXTRNPROCLOG steps or leaves the table.
void BrokenList(int at);

// Walks the used list; fn(index, previous index or MAXTRNPROCLOG) answers true when it took the
// record off the list (it has put it on the free list; the walk goes on behind it). A broken list is
// logged and the walk stops. The caller holds the semaphore.
template <typename Fn>
void WalkUsed(Fn fn) {
    int prev = MAXTRNPROCLOG, i = pgProcTab->iFirstUsed;
    for (int steps = 0; i != MAXTRNPROCLOG; ++steps) {
        if (!InRange(i) || steps >= MAXTRNPROCLOG) {
            BrokenList(i);
            return;
        }
        int next = Rec(i)->iNextPosi;
        if (fn(i, prev)) {
            if (prev == MAXTRNPROCLOG)
                pgProcTab->iFirstUsed = next;
            else
                Rec(prev)->iNextPosi = next;
        } else {
            prev = i;
        }
        i = next;
    }
}

// Puts a record taken off the used list on the free list.
void PushFree(int i);
// Copies the stored message of a record into g_work, keeping it in the step pack memory.
bool ReadStored(const TrnProcLog *r);
// Frees a record's message once its row is committed (a failure is only logged: the row holds the step).
void FreeStored(const TrnProcLog *r);
// Inserts a row and commits it: 0 (or -305, as the insert answers it) when it is in the database.
int InsertRow(const TrnProcRow &row);

}  // namespace steptab
