// The transaction slots of the platform segment as the step engine sees them (internal to libzevsys30).
//
// Every open transaction owns one slot (its index travels in iTrnBlockId) and, from ZEVTrnBegin on, a
// saved copy of its message in the platform's pack memory (the context, at the slot's iPackPosi). A
// slot is touched only by the transaction that owns it: in use and holding the message's lTrnid,
// checked under iTrnSemid. Whoever needs both locks takes iTrnSemid first; the pack functions take
// iPackSemid themselves.
//
// A transaction is open while it owns its slot and its final answer has not been written (cAnswered
// 0). Only an open transaction sends steps, saves its context, merges answers or rolls back; once its
// final answer is on its way nothing but freeing the slot is left to do, so no second answer and no
// roll back can follow the first answer.
#pragma once

#include "globle_zev30.h"

#include <source_location>

namespace trn {

inline MSGHEAD *head_of(char *buf) { return reinterpret_cast<MSGHEAD *>(buf); }
inline const MSGHEAD *head_of(const char *buf) { return reinterpret_cast<const MSGHEAD *>(buf); }
inline MSGHEAD *cur() { return head_of(pgCommArea); }

inline ZEVTrnLog *slot_at(int i) { return reinterpret_cast<ZEVTrnLog *>(ptrTrnStart) + i; }
inline bool slot_index_ok(const MSGHEAD *h) { return h->iTrnBlockId >= 0 && h->iTrnBlockId < MAXTRNLOG; }

// The slot of the message when it belongs to the message's transaction; nullptr otherwise. The
// caller holds iTrnSemid.
ZEVTrnLog *owned_slot(const MSGHEAD *h);
// The same while the transaction is open (owned and cAnswered 0). The caller holds iTrnSemid.
ZEVTrnLog *open_slot(const MSGHEAD *h);
// Frees the slot's context, if it has one, then the slot; 0, or -1 when pack memory refused (the slot
// is free all the same). The caller holds iTrnSemid.
int free_slot(ZEVTrnLog *s);
// Logs first, the message's slot fields and those of the slot it names, each with the caller's
// position. The caller holds iTrnSemid.
void log_slot_mismatch(const char *first, const MSGHEAD *h,
                       std::source_location at = std::source_location::current());

// Whether the message's transaction is open, checked under iTrnSemid. When it is not, logs why (first
// and the slot fields, as log_slot_mismatch) and answers false.
bool transaction_open(const char *first, const MSGHEAD *h,
                      std::source_location at = std::source_location::current());

// Marks the open transaction's final answer as written (cAnswered 1), under iTrnSemid; false when the
// transaction is not open (nothing changes, nothing is logged). unmark_answer takes the mark back after
// a failed write.
bool mark_answer(const MSGHEAD *h);
void unmark_answer(const MSGHEAD *h);

}  // namespace trn
