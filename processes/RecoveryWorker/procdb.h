// procdb.h - the statements of the recovery worker on M07_Trn_Proc_Log, on the process connection.
//
// Every function answers the SQLCODE of its statement (0, 100 nothing found or changed, negative
// errors) and works inside whatever unit of work the caller has open; the caller begins, commits or
// rolls back (Begin, Commit, Rollback). A row is named by (lTrnid, Proc_step); every change is made on
// open rows only (states 0 and 4), so a final row is never changed again and a step answered twice
// is refused the second time. A step has one row: (lTrnid, lBegintime, Proc_step) is a unique key, so
// an insert made again answers -803 and changes nothing.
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

// A row as the start, the scans of the channel's answers and the operator's list see it.
struct Item {
    int trnid = 0;
    int begintime = 0;
    short step = 0;
    short state = 0;
    short status = 0;
    short saf = 0;
    int proc_begin = 0;
    short dest = 0;      // iBegin_MQ_id
    char revflag = '0';
    char trncode[11] = "";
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
// The row recording the channel's answer (cRevFlag '1'): 0 with its step and state, 100 none.
int AnswerRow(int trnid, int begintime, short &step, short &state);
// The state of the step's row, whatever it is: 0, or 100 when the step has no row.
int StateOf(int trnid, int begintime, short step, short &state);
// Moves the row from state `from` to state `to` with Proc_begin = now: 100 when it is not in `from`.
int Move(int trnid, int begintime, short step, short from, short to, int now);
// Rows of the node in the given states (at most four, -1 for none), with Proc_begin at most
// `before`, in the order of (lTrnid, Proc_step).
int RowsIn(short node, const short (&states)[4], int before, std::vector<Item> &rows);

}  // namespace procdb
