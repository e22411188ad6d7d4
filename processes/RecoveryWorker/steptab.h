// steptab.h - the step table's lists, shared by the files that change them (C++ only).
//
// Both lists run through iNextPosi and end with MAXTRNPROCLOG; every record is on exactly one of them.
// A record on the used list is a stored step (lStorePosi names its message in the step pack memory)
// or an end mark (iStoreState 8, lStorePosi 0): the note that a transaction has ended (class 70) or
// been rolled back (60, 80), kept for a while so that a copy of one of its steps that another process
// was still handling is not kept for ever. A record is put on the used list only whole; a record on the
// free list has lStorePosi 0 and iStoreState 0. All list work is done under the step-table semaphore
// (TabLock). Every change is ordered so that a process killed half way leaves at worst a record on
// neither list or a block without its record, which the next start repairs (tabkeep.cpp).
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

inline bool IsEndMark(const TrnProcLog *r) { return r->lStorePosi == 0 && r->iStoreState == STORE_ENDMARK; }
inline bool IsStep(const TrnProcLog *r) { return r->lStorePosi != 0; }
// The same transaction: its id and its begin time (ids come round again).
inline bool SameTrn(const TrnProcLog *r, int trnid, long begintime) {
    return r->lTrnid == trnid && r->lBegintime == begintime;
}

// Holds the step-table semaphore for its life.
class TabLock : public kol::SemLock {
public:
    TabLock() : SemLock(pgProcTab->iSemId) {}
};

// Logs a used list that does not end within MAXTRNPROCLOG steps or leaves the table.
void BrokenList(int at);

// Puts a record taken off the used list on the free list, then gives its message back (in this order:
// a kill between the two leaves a block that no record names, never a record naming a free block).
void Release(int i);

// Walks the used list; fn(index) answers true when the record is to leave it: it is taken off the
// list, then released (the walk goes on behind it). A broken list is logged and the walk stops. The
// caller holds the semaphore.
template <typename Fn>
void WalkUsed(Fn fn) {
    int prev = MAXTRNPROCLOG, i = pgProcTab->iFirstUsed;
    for (int steps = 0; i != MAXTRNPROCLOG; ++steps) {
        if (!InRange(i) || steps >= MAXTRNPROCLOG) {
            BrokenList(i);
            return;
        }
        int next = Rec(i)->iNextPosi;
        if (fn(i)) {
            if (prev == MAXTRNPROCLOG)
                pgProcTab->iFirstUsed = next;
            else
                Rec(prev)->iNextPosi = next;
            Release(i);
        } else {
            prev = i;
        }
        i = next;
    }
}

// Takes record i off the used list (a walk is not under way) and releases it.
void Unlink(int i);
// Puts a record that is on no list on the free list (its message, if any, is not given back).
void PushFree(int i);
// Takes a record for a new entry of the used list: the first free one, or, when none is free, the
// oldest end mark (taken off the used list). MAXTRNPROCLOG when there is neither.
int TakeRecord();
// Puts a filled record at the head of the used list.
void PushUsed(int i);
// Copies the stored message of a record into g_work, keeping it in the step pack memory: false (logged)
// when it cannot be read or is not the message of the record's own step.
bool ReadStored(const TrnProcLog *r);
// Inserts a row and commits it: 0 when it is in the database now, -803 when it was there already
// (nothing changed); -305 as the insert answers it counts as 0.
int InsertRow(const TrnProcRow &row);

// The end mark of the transaction, MAXTRNPROCLOG when there is none.
int FindEndMark(int trnid, long begintime);
// Notes that the transaction ended (kind: the class that ended it, 70, 60 or 80) unless a note is
// there already. Best effort: logged when no record can be had.
void MarkEnd(int trnid, long begintime, short kind, short revmode);
// Frees every stored step of the transaction (any begin time, as class 70 names it by id).
void DropSteps(int trnid);
// The record of the transaction's stored step `step`, MAXTRNPROCLOG when none.
int FindStep(int trnid, long begintime, short step);
// Frees end marks older than `life` seconds at `now`.
void ExpireEndMarks(long now, long life);

// Start: keeps a sound table, repairs one a killed process left half changed, formats one that is
// absent or beyond repair (tabkeep.cpp). fresh: the segments were made just now. Under TabLock.
void KeepOrFormat(bool fresh);
// Formats both the table and the step pack memory.
void Format();

}  // namespace steptab
