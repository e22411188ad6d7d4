// answers.h - the delivered-answer records of the front servers (answers.cpp; internal to liblbserver).
//
// A synchronous front server writes the answer it read to its device, then writes the answer's
// class-70 notice and hands the answer's read in, in one step (NoticeAndAck). A server that dies in
// between, or that is stopped (a stop ends a server that holds an answer as a death does, stop.cpp),
// also while the notice's destination and the port's mailbox both refuse the notice, would leave the
// mailbox layer to put the answer back, and the sweep to report an answer the device got as
// undelivered.
// The record closes that window: right after the write to the device returns, before anything else,
// the server records in the front node's shared state that the device has the answer: the port's
// mailbox, the answer's selection values (its type is the transaction's serial) and the notice itself
// (the head alone, with its destination). The server clears the record once its notice is handed in.
//
// A record whose server has died (killed, stopped) is the sweep's (Bal_Sweep_Port): it sends the
// notice, removing the answer the mailbox layer put back in the same step (alone when none is left). While its server lives,
// a record holds its transaction: the sweep reports no copy of the answer as undelivered before the
// server's 70 has gone. A record is kept in the file "$ZEV_DIR/etc/BalComm/shmAnswers", mapped by
// Init_BalComm and Get_BalComm, so it survives its server, the sweeper and LbIngress alike.
//
// The table has kAnswerSlots places. A record takes one from its write to its notice (a worker holds
// at most one), and one of a dead server until the sweep has sent its notice; when every place is
// taken, the server goes on without a record (logged once a minute). Nothing else grows it: a place a
// process left half made or half cleared is taken back by the sweep once that process has ended, and
// a dead server's record of a mailbox that no swept port has any more is dropped with an error line.
//
// A record costs its server no system call on the way (the process's pid and start are found once per
// process; its hand-in keeps signals out, two calls) and, request after request, the same place (the
// one its pid falls on, free again each time): a worker touches one page of the mapped file, not a new
// one per request.
//
// Whose a record is, is judged by the owner's pid and its start, never by the pid alone: a server's
// start is in the record, a sweep's in its state (both change in one step when a sweep takes a record).
// So a record whose server or sweeper has ended is the next sweep's whichever process has its pid by
// then. A record a sweeper of an older build took (state kRecordWhole, owner below 0) is judged by the
// pid alone, as that build did; the layout is the same, and so is the magic.
//
// A server killed after it handed its 70 in and before it cleared its record leaves a record whose 70
// has gone: the record says so (handing) from just before the hand-in, which no signal interrupts
// (a stop's detach would hand the answer in without its 70), so a server that ends there was killed,
// and the mailbox layer put its answer back unless the hand-in took it. The sweep tells the two apart
// by the answer: back in the mailbox, its 70 is to go; gone, its 70 went with it, and is not sent again.
#pragma once

#include "zev30.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

namespace lbserver {

constexpr int kAnswerSlots = 1024;

struct AnswerSlot {
    int32_t owner;     // 0 free; above 0 the server that wrote the answer; below 0 a sweep (-pid) that took it
    uint32_t state;    // 0 being made or cleared; a server's whole record kRecordWhole; a sweep's kSweptBit
                       // with its start (answers.cpp); owner and state change together, as one word
    int64_t start;     // the server's start (clock ticks after boot, /proc/<pid>/stat), against a reused pid
    int64_t since;     // when the answer was written (seconds of the epoch)
    int16_t mq;        // the port mailbox
    int16_t to;        // the notice's destination
    int16_t pri;       // the answer's selection values, which its notice carries too
    int16_t cls;
    int32_t type;      // the transaction's serial
    uint32_t handing;  // 1 from just before the server's hand-in of its 70 (0 again when it failed)
    char notice[iMSGHEADLEN];  // the class-70 notice: the head alone (MakeNotice), from mq to `to`
};
static_assert(sizeof(AnswerSlot) == 1144 && offsetof(AnswerSlot, state) == 4 && offsetof(AnswerSlot, start) == 8 &&
                  offsetof(AnswerSlot, since) == 16 && offsetof(AnswerSlot, mq) == 24 && offsetof(AnswerSlot, to) == 26 &&
                  offsetof(AnswerSlot, pri) == 28 && offsetof(AnswerSlot, cls) == 30 &&
                  offsetof(AnswerSlot, type) == 32 && offsetof(AnswerSlot, handing) == 36 &&
                  offsetof(AnswerSlot, notice) == 40,
              "the answer record's layout is stored in the file");

struct AnswerTable {
    char magic[8];   // kAnswerMagic
    uint32_t slots;  // kAnswerSlots
    uint32_t pad;
    AnswerSlot slot[kAnswerSlots];
};
static_assert(offsetof(AnswerTable, slot) == 16, "the answer table's layout is stored in the file");

// Maps the front node's shared file at path, size bytes (CreateMmapShm, which makes a missing one), when
// it is the node's user's alone (ZevOwnFile): its address, or nullptr after "<text>[<reason>] <path>"
// ("... <path> refused: <why>" for a file of another user, or one group or others may use).
char *MapNodeFile(const std::string &path, size_t size, const char *text, int line);
// Maps the table of the node's home (Init_BalComm, Get_BalComm): 0, or -1 after "<text>[<reason>]".
int MapAnswerTable(const char *text, int line);
// Unmaps it (a new set-up of the state, Del_BalComm).
void UnmapAnswerTable();
// The mapped table, nullptr before MapAnswerTable.
AnswerTable *Answers();

// The record of one answer a server wrote to its device (the server's side).
class DeliveredAnswer {
public:
    DeliveredAnswer() = default;
    DeliveredAnswer(const DeliveredAnswer &) = delete;
    DeliveredAnswer &operator=(const DeliveredAnswer &) = delete;
    // Records that the device has the answer of mailbox mq with selection values pri, cls, type, whose
    // notice (head alone, iDestMQ its destination) is `notice`. False, with no record, when there is
    // no table or no free place.
    bool Make(short mq, short pri, short cls, int type, const char *notice);
    // Hands the answer's read in with the message msg of len bytes written to mailbox `to` in the same
    // step (Wyn_Write_Ack: the 70 itself, or the 70 put aside into the port's mailbox); its result.
    // With a record, no signal is taken from before the write until the record has gone with a write
    // that succeeded, or has its mark taken back after one that failed (the front-notice-handed fault
    // point stops the process between the write and the record's end).
    int HandIn(const char *msg, int len, short to, short pri, short cls, int type);
    // The notice is handed in: the record goes. Nothing when there is none.
    void Clear();

private:
    int slot_ = -1;
};

// The records of port mailbox mq as one sweep finds them.
struct PortRecords {
    std::vector<int> taken;  // places whose server has died, now this sweep's: their notices are to go
    std::set<int> live;      // types whose server still lives (it holds the answer, its 70 to come)
};
// Looks at every record: takes over those of mq whose server (or the sweep that had them) has ended
// or that this process took in an earlier pass; takes back places left half made or half cleared by
// processes that have ended; drops, with an error line, a dead server's record whose mailbox no
// swept port of the port table has.
PortRecords TakeRecords(short mq);
// A taken record is settled: its place is free again.
void FreeRecord(int slot);

// The start of process pid, in clock ticks after boot; 0 when it has ended (a zombie too) or cannot
// be read.
int64_t ProcessStart(pid_t pid);

}  // namespace lbserver
