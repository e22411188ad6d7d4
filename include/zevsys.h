/*
 * zevsys.h - the platform segment and the transaction step engine (libzevsys30).
 *
 * The platform segment (ZEV_DIR/etc/ipckey/trnlog, ids 1 to 4) holds 30000 transaction slots and the
 * pack memory of their saved contexts. An open transaction owns the slot at iTrnBlockId; the engine
 * touches a slot only while it is in use and holds the message's lTrnid, under iTrnSemid (taken before
 * iPackSemid). Steps work on pgCommArea and write 1104 + iBodylen bytes with the process's igPri,
 * igClass, igType; every step that may need reversing or resending is copied to mailbox 11 before it
 * is sent (a step whose copy fails is not sent).
 *
 * A transaction is open from ZEVTrnBegin until its final answer is written (the slot's cAnswered is
 * set just before the write) or it is rolled back or freed. Business, link and post steps, answers,
 * merges, context saves and roll backs act only on an open transaction; for any other message they
 * log why and send nothing (-1; ZEVTrnRollBack 0). Only the answer to a request that never began (a
 * refused ZEVTrnBegin, Proc_step still 1) goes out without an open transaction.
 * Results: 0 done, -1 failed, 301003 (ZEV_CONTEXT_FAIL) when the context could not be saved.
 */
#ifndef ZEVSYS_H
#define ZEVSYS_H

#include "zev30.h"

#ifdef __cplusplus
extern "C" {
#endif

int ZEVTrnBegin(void);
int ZEVTrnBusi(short iDestMbId, short iStepTimeOut, short ilRevMode, short iSwitch_num);
int ZEVTrnLink(short iDestMbId, short iTimeOut, short iRevMode, short iSwitch_num);
int ZEVTrnPOST(short iDestMbId, short iPostNum, short iEndFlag, short iSwitch_num);

/*
 * Saves the message as its transaction's context (flag 0 first save, 1 replace); 0 or -1. A replace
 * writes the new context before it frees the earlier one: a failure, or a process killed on the way,
 * leaves the transaction with a whole context, never without one.
 */
int ZEVTrnPackWrite(char *plCommArea, int flag);
/*
 * Whether the slot at the message's iTrnBlockId holds the message's open transaction: in use, holding
 * its lTrnid, its final answer not written (cAnswered 0), read under iTrnSemid. 0 when it does, -1 when
 * not (or iTrnBlockId lies outside 0..29999). When plTrnLog is not NULL and the index is inside, it receives a copy of the slot taken
 * under the same lock (for the caller's further checks and log lines); it is left alone otherwise.
 * Nothing is logged. Callers outside the step engine use this instead of reading the slots.
 */
int ZEVTrnSlotCheck(const char *plCommArea, ZEVTrnLog *plTrnLog);
/*
 * For a new request (Proc_step 1) that a route engine reads again because the one that read it first
 * ended while handling it: the index of the slot that already holds its transaction (in use, with
 * the request's lTrnid, lBegintime and channel iBegin_MQ_id, and a saved context), or -1 when there
 * is none. A slot of it without a context (taken by ZEVTrnBegin, which ended before the context was
 * saved and anything was sent) is freed and counts as none, as is one marked answered whose context
 * is still saved (its final answer was never written: see ZEVTrnContextStep), so the request is
 * handled again. Looks through every slot: for repeats only.
 */
int ZEVTrnFindOpen(const char *plCommArea);
/*
 * The slot table's free-slot bookkeeping; the caller holds iTrnSemid. ZEVTrnSlotFree frees slot i
 * (iFlagUsed and cAnswered 0; its context is the caller's business), lowering slot 0's iFreeFrom
 * first. ZEVTrnSlotFirstFree is the index of the first free slot, or -1 when every slot is in use;
 * ZEVTrnSlotTaken records that slot i, just marked in use, was the first free one.
 */
void ZEVTrnSlotFree(int i);
int ZEVTrnSlotFirstFree(void);
void ZEVTrnSlotTaken(int i);
/*
 * For a step answer that a route engine reads again because the one that read it first ended while
 * handling it: Proc_step of the saved context of the message's transaction (the step the route script
 * sent last with ZEVTrnLink or saved with ZEVTrnPackWrite), read under iTrnSemid; -1 when the slot at
 * iTrnBlockId does not hold the transaction or holds no context. A slot marked answered (cAnswered)
 * with its context still saved was marked by the engine that ended: the final answer's write hands
 * in the message it answers (Wyn_Write_Ack), so a message that comes again was not answered. The mark
 * is taken back (logged) and the context's step returned, for the answer to be handled again. A
 * marked slot without a context (the engine ended while freeing it) is freed, and -1.
 */
int ZEVTrnContextStep(const char *plCommArea);
/* Frees the transaction's slot and context (also once its final answer is written); 0 or -1 (the slot
 * is not the message's). */
int ZEVEndTran(char *plCommArea);
/* Writes the class-60 notice to mailbox 11 and frees the transaction; 0, or -1 when the notice failed.
 * A transaction that is not open (answered, rolled back, freed, another's slot) gets no notice: the
 * lines why are logged and the result is 0. */
int ZEVTrnRollBack(char *plCommArea);
/* Merges a step answer's fields into the saved context and gives the answer the merged body; 0 or -1. */
int ZEVFmlUnion(char *plCommArea);
/* Writes the head of pgCommArea alone (iBodylen 0) with class iMsgClass to iDestMQ; 0 or -1. */
int TrnEndSend(short iMsgClass, short iDestMQ, short iSrcMQ);
/* Detaches from the mailbox layer and exits with SorF. */
void ZEVQuit(int SorF) __attribute__((noreturn));

/* Create (or take over) and format, attach, and remove the platform segment; 0 or -1. */
int Init_Zev(void);
int Get_Zev(void);
int Del_Zev(void);

/* ---- Head dump and the date, time and serial accessors of configuration scripts ---- */

/*
 * Appends a field-by-field dump of the MSGHEAD at bufhead to the debug file <ZEV_DEBUG_PATH>/
 * <sgDebugFile>, whatever the log level (callers dump at level 2). 0, or -1 when the file cannot be
 * opened or its name is not a plain file name (nothing is written).
 */
int zevDebugmsghead(char *bufhead);
/*
 * The body of the message at msg (iBodylen bytes behind the head) in the debug file, whatever the log
 * level, as far as it can be masked: a run of tagged fields (FmlCheck) as text, or hex with hex != 0,
 * masked by name and by value; any other body, which has no field names to mask a PIN block or a key
 * by, as its length alone. 0, or -1 without a message.
 */
int zevDebugbody(const char *msg, int hex);
/* The date ("YYYYMMDD", 9 bytes) or time of day ("hhmmss", 7 bytes), in local time, of lBegintime of
 * pgCommArea (Zev) or of now (kol). 0, or -1 when the time cannot be converted (empty text). */
int _FunGetZevDate(char *pDate);
int _FunGetZevTime(char *pTime);
int _FunGetkolDate(char *pDate);
int _FunGetkolTime(char *pTime);
/* lTrnid of pgCommArea as decimal text ("%ld", up to 12 bytes); 0. */
int _FunGetZevTraceNum(char *pData);

#ifdef __cplusplus
}
#endif

#endif /* ZEVSYS_H */
