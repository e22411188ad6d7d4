// The transaction slots of the platform segment as the step engine sees them (internal to libzevsys30).
//
// Every open transaction owns one slot (its index travels in iTrnBlockId) and, from ZEVTrnBegin on, a
// saved copy of its message in the platform's pack memory (the context, at the slot's iPackPosi). A
// slot is touched only by the transaction that owns it: in use and holding the message's lTrnid,
// checked under iTrnSemid. Whoever needs both locks takes iTrnSemid first; the pack functions take
// iPackSemid themselves.
#pragma once

#include "globle_zev30.h"

namespace trn {

inline MSGHEAD *head_of(char *buf) { return reinterpret_cast<MSGHEAD *>(buf); }
inline const MSGHEAD *head_of(const char *buf) { return reinterpret_cast<const MSGHEAD *>(buf); }
inline MSGHEAD *cur() { return head_of(pgCommArea); }

inline ZEVTrnLog *slot_at(int i) { return reinterpret_cast<ZEVTrnLog *>(ptrTrnStart) + i; }
inline bool slot_index_ok(const MSGHEAD *h) { return h->iTrnBlockId >= 0 && h->iTrnBlockId < MAXTRNLOG; }

// The slot of the message when it belongs to the message's transaction; nullptr otherwise. The
// caller holds iTrnSemid.
ZEVTrnLog *owned_slot(const MSGHEAD *h);
// Frees the slot's context, if it has one; 0, or -1 when pack memory refused. The caller holds iTrnSemid.
int drop_context(ZEVTrnLog *s);
// Logs first, the message's slot fields and those of the slot it names. The caller holds iTrnSemid.
void log_slot_mismatch(const char *first, const MSGHEAD *h);

}  // namespace trn
