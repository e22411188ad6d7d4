// workint.h - helpers shared by the recovery worker's files (C++ only).
#pragma once

#include "worklog.h"

#include "globle_zev30.h"
#include "zevplat.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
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
inline const MSGHEAD *Head(const char *buf) { return reinterpret_cast<const MSGHEAD *>(buf); }

// A point where the worker's work can be cut by a kill (between a file and its row, inside a move,
// ...). A test arms the fault seam of the same name (ZevFaultArm, zevplat.h) to have the process stop
// itself there, and kills it; unarmed it does nothing. Armed with the error SIGKILL it kills the
// process there itself, as a fault of the handling would (a process forked from the armed one
// inherits the arming: each dies there).
inline void KillPoint(const char *site) {
    if (ZEV_FAULT(site) != 0) raise(errno == SIGKILL ? SIGKILL : SIGSTOP);
}

// The current time in seconds from the platform clock, cut to the 32 bits the work log keeps.
int NowSec();
// The node number (AP_NODE_ID) as the scans select it.
short NodeId();
// Fills a record from a step message (its head and the body field "sBankno"), stored now.
void RecordFromMessage(const char *msg, TrnProcLog *rec);

// ---- the processes (keeper.cpp) ----
// Forks the message processes (procs of them, each running ZEVWorkMsgDeal) and runs the scan process
// (ZEVWorkLogDeal) in this one; the step table is there already. Does not return.
[[noreturn]] void RunProcesses(int procs);
// The scan process, between its passes (at least once a second): reaps the message processes that
// ended, logs how each ended, and starts again those due.
void KeepMessageProcesses();
// A message process: notes the message it has just read (len bytes as read).
void NoteRead(const char *buf, int len);
// A message process: the message it has just read (NoteRead) has killed two processes that were
// handling it, and was handed out again: it is set aside (its file and an error line) and true; the
// caller does not handle it. false for any other message.
bool SetAsideIfDeadly(const char *buf, int len);
// The digest of the message read last (NoteRead).
uint64_t ReadDigest();
// A message process notes, for the scan process, the message it is handling while the object lives:
// msg, read last (its digest that of NoteRead), or with the digest of its bytes as read.
class Handling {
public:
    explicit Handling(const char *msg);
    Handling(const char *msg, uint64_t digest);
    ~Handling();
    Handling(const Handling &) = delete;
    Handling &operator=(const Handling &) = delete;
};

// ---- pack-log files (packlog.cpp) ----
// The folder "$ZEV_DIR/log/trnlog"; "" when ZEV_DIR is not set.
std::string PackDir();
// Writes msg as the pack-log file of (trnid, step), whatever step its head names (the channel's answer
// of a row of step 0 is the roll back's message), whole or not at all. 0 or -1.
int WritePackAs(const char *msg, int trnid, short step);
// Reads the pack-log file of (trnid, step) into buf (32768 bytes) when it is a whole message of that
// transaction, whatever step its head names. 0 or -1.
int ReadPackAny(int trnid, short step, char *buf);

// ---- storing (steptable.cpp) ----
enum class StoreResult {
    kStored,          // kept (in the table, or as a store-and-forward row)
    kIgnored,         // nothing to keep: an empty step, a repeat, a copy after its class 70
    kAfterRollBack,   // kept in the table, but its transaction was rolled back already: settle it
    kFailed,
};
StoreResult StoreStep(char *msg);
// Class 70: drops the transaction's stored steps and notes its end.
void Finish(const MSGHEAD *h);

// ---- ending steps (reversal.cpp) ----
// Gives the open row (trnid, step) up for good: state 4 becomes 12, state 0 becomes 10, its file goes,
// and an error line says why. The transaction's other steps keep their own sends: a reversal goes on
// with its next highest step. what is the log line of a failed update (it takes the SQLCODE, the file
// and the line). 0 given up, 100 the step has no open row, -1 failed.
int GiveUp(int trnid, short step, const char *why, const char *what);
// Sends the highest step of the transaction still under reversal, its redo interval starting now;
// 0 when one was sent or none is left, -1 when the send failed.
int ReverseNext(int trnid);
// A step stored after its transaction was rolled back: moved and reversed at once (or, without a
// reversal mode, recorded as not reversed).
void SettleLate(const MSGHEAD *h);

// ---- the channel's answer (answer.cpp) ----
// Writes msg to its channel (iBegin_MQ_id) with the selection values the channel waits on: those the
// head keeps (ilPri, ilClass, ilType; a front server waits with type lTrnid), else those of the last
// read. The write's result.
int WriteToChannel(const char *msg);
// Sends the claimed answer of the transaction once: its row goes from 6 to 7, the answer (msg, or the
// row's pack-log file when msg is null) is written, the row becomes 5 and the file goes. A failed
// write makes the row 14 with an error line. 0 written, 1 someone else has it or had it, -1 failed.
int SendAnswer(int trnid, int begintime, short step, const char *msg);
// Finishes the answers of processes that died: rows of this node in state 6 and 7 with Proc_begin at
// most `before`; a 6 is sent, a 7 (its writer died while writing: whether the channel has it is not
// known) becomes 14 with an error line.
void FinishAnswers(int before);
// Waits a little while for the transaction's first step, which another message process may be
// storing, unless it is stored or the channel has been answered.
void WaitForFirstStep(int trnid, long begintime);
// A roll back of a transaction without a reversal mode: its stored steps leave the table, each as a
// row in state 13 with an error line (the step stands, unreversed). 0, or -1.
int RollBackUnreversed(const MSGHEAD *h);

// Marks every stored step whose Proc_begin + iStepOverTime + 5 lies before now as due (Proc_status 0)
// and gives the transactions of the due steps, (lTrnid, lBegintime) each once; frees end marks that
// have served their time.
void MarkDue(long now, std::vector<std::pair<int, long>> &due);

// Moves the stored steps of a transaction whose channel has been answered already to the database (a
// first step is freed: it is never sent again): for steps that reached the table after their
// transaction's reversal had moved it. 0, or -1.
int MoveLateSteps(int trnid);

// ---- the delivered record (delivered.cpp) ----
struct DeliveredSlot {
    int32_t trnid;
    int32_t begintime;
    uint32_t until;
    uint32_t state;
};
// Opens (or makes) the record's file of this process: the scan process, before it forks the message
// processes, so that they share it. Without it (logged) only the end marks answer.
void OpenDeliveredRecord();
// The record of one transaction's notices (class 70 delivered, 80 recorded undelivered), kept far
// longer than the step table's end marks, locked against the worker's other processes while the
// object lives. Without the record (its file cannot be had: logged) only the end mark answers.
class DeliveredRecord {
public:
    static constexpr uint32_t kWindowSlots = 64;  // slots of one window (delivered.cpp)
    DeliveredRecord(int trnid, long begintime);
    ~DeliveredRecord();
    DeliveredRecord(const DeliveredRecord &) = delete;
    DeliveredRecord &operator=(const DeliveredRecord &) = delete;
    // The transaction's class 70 came: the record says so, or its end mark does.
    bool Delivered() const;
    // What is noted of the transaction: 70 (Delivered), 80 (recorded undelivered), 0 nothing.
    int Noted() const;
    // Notes class cls (70 or 80) of the transaction, whose time limit is overtime seconds.
    void Note(short cls, short overtime);

private:
    int Find(bool live) const;
    int32_t trnid_, begintime_;
    uint32_t first_ = 0;
    int fd_ = -1;        // locked window of the file
    bool read_ = false;  // window_ holds the window's slots
    DeliveredSlot window_[kWindowSlots] = {};
};

// ---- an answer the device did not get (undelivered.cpp) ----
// What is noted of the transaction's answer (DeliveredRecord::Noted): 70 the device got it, 80 it is
// recorded as not delivered, 0 nothing.
int NoticeOf(int trnid, long begintime);
// Records that the device did not get the answer of the transaction of msg (class 80): the work-log
// row of its own (state 15, step PROCSTEP_UNDELIVERED, committed) and the mark on the transaction's
// journal row in the business database (ANS_FLAG '1' on the one row of its trace, date and begin time;
// a business database that cannot be reached, holds no such row, or holds rows of its trace and date
// that cannot be shown to be its alone is logged and nothing is marked, the work-log row stands). The check for the
// transaction's class 70 and the record are made under the transaction's DeliveredRecord, so a 70
// that another process handles meanwhile is either seen here or comes after the record. 0 recorded
// now, 1 recorded before (the journal is marked again), 2 nothing recorded (its class 70 came), -1
// the row could not be written.
int RecordUndelivered(const char *msg);
// Closes the business database's connection that RecordUndelivered opened (the next record opens it
// again): a process that forks closes it first, since a child cannot open its own beside it.
void CloseJournal();
// Class 70: the transaction's delivery is noted (DeliveredRecord), then Finish.
void Delivered(const MSGHEAD *h);

// ---- start and the operator (reconcile.cpp) ----
// Before the worker's processes start, with the database open: removes the temporary files of
// processes that died, completes the row of every pack-log file a kill left without one (or deletes
// the file of a closed row), gives up open rows whose file is gone and finishes the channel answers
// of processes that died.
void Reconcile();
// The option -o: lists the unsettled work of the node (open rows, rows an operator must look at, the
// stored steps of the step table) on out. 0, or 1 when the database cannot be read.
int ListOpenWork(FILE *out);

}  // namespace worklog
