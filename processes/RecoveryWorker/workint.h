// workint.h - helpers shared by the recovery worker's files (C++ only).
#pragma once

#include "worklog.h"

#include "globle_zev30.h"

#include <utility>
#include <vector>

namespace engineloop {
struct Program;
}

namespace worklog {

// The message processes as the daemon skeleton runs them (mailbox 11, the platform database, the
// handler of every class); the program adds its -p option to a copy.
const engineloop::Program &MessageProgram();

inline MSGHEAD *Head(char *buf) { return reinterpret_cast<MSGHEAD *>(buf); }

// The current time in seconds from the platform clock, cut to the 32 bits the work log keeps.
int NowSec();
// The node number (AP_NODE_ID) as the scans select it.
short NodeId();
// Fills a record from a step message (its head and the body field "sBankno"), stored now.
void RecordFromMessage(const char *msg, TrnProcLog *rec);

// Closes the open row (trnid, step) for good (state 4 becomes 12, state 0 becomes 10) with the
// transaction's other open steps, and deletes its file. what is the log line of a failed update (it
// takes the SQLCODE, the file and the line). 0 closed, 100 the step has no open row, -1 failed.
int CloseStep(int trnid, short step, const char *what);

// Marks every stored step whose Proc_begin + iStepOverTime + 5 lies before now as due (Proc_status 0)
// and gives the transactions of the due steps, (lTrnid, lBegintime) each once.
void MarkDue(long now, std::vector<std::pair<int, long>> &due);

// Frees the stored first steps of a transaction whose channel has been answered already (a first
// step is never sent again) and moves its other stored steps to the database: for steps that reached
// the table after their transaction's reversal had moved it. 0, or -1.
int MoveLateSteps(int trnid);

}  // namespace worklog
