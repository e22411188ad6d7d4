// procdb.h - the statements of the recovery worker on M07_Trn_Proc_Log, on the process connection.
//
// Every function answers the SQLCODE of its statement (0, 100 nothing found or changed, negative
// errors) and works inside whatever unit of work the caller has open; the caller begins, commits or
// rolls back (Begin, Commit, Rollback). A row is named by (lTrnid, Proc_step); every change is made on
// open rows only (states 0 and 4), so a final row is never changed again and a step answered twice
// is refused the second time.
#pragma once

#include "worklog.h"

#include <string>
#include <vector>

namespace procdb {

// A row found by a scan or by the close of a transaction's other steps.
struct Key {
    int trnid;
    short step;
    short state;
};

int Begin();     // the next statement takes the write lock
int Commit();
int Rollback();
const char *LastError();

// Inserts the row.
int Insert(const TrnProcRow &row);
// Proc_begin = now on the open row.
int Stamp(int trnid, short step, int now);
// Sets the open row to state (the final states 5, 10, 11, 12).
int SetState(int trnid, short step, short state);
// The open row's state and sends left: 0, or 100 when the step has no open row.
int OpenRow(int trnid, short step, short &state, short &saf);
// Takes one send from the open row and sets its Proc_begin to now: 100 when it has none left (or is
// not open). The sends left afterwards in saf_left.
int CountDown(int trnid, short step, int now, short &saf_left);
// The highest step of the transaction still under reversal: 0; 100 or -305 when there is none.
int MaxReversing(int trnid, short &step);
// Open rows of this node whose redo interval has passed, with sends left (resend) or without
// (give up). A reversal row counts only while no higher step of its transaction is under reversal,
// so reversals go out highest step first.
int DueForResend(short node, short interval, int now, std::vector<Key> &rows);
int DueForGiveUp(short node, short interval, int now, std::vector<Key> &rows);
// The transaction's other open steps, and their close (state 4 becomes 12, state 0 becomes 10).
int OtherOpenSteps(int trnid, short step, std::vector<short> &steps);
int CloseOthers(int trnid, short step);
// Whether a row records that the channel has been answered for this transaction (the transaction is
// known by its id and its begin time, since ids come round again): 0 with answered set.
int Answered(int trnid, int begintime, bool &answered);

}  // namespace procdb
