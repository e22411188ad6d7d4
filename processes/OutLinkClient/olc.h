// OutLinkClient: the link client of an outbound node. The starting process loads the link rows of
// one outbound mailbox, forks the reply listener of each asynchronous row and paranum workers per row,
// and exits with the row count. The workers carry step requests from the mailbox to the host and the
// answers (or failure notices) back.
//
// The program comes in four builds that share everything here and differ in a Build record
// (build_*.cpp): the relay build has the hand-off worker of kind 'T'; the two keep-alive builds
// serve kind '4' with a worker that probes an idle connection with "0000"; the plain build detaches
// with Wyn_Detach on SIGTERM.
//
// Signals: SIGTERM sets a flag and wakes the process wherever it waits (its mailbox read through
// Wyn_Interrupt, a host connect or read through ZevSockInterrupt, which shuts the connection down).
// A worker ends at its next mailbox read, after logging the signal line and detaching: a request it
// had not yet written goes back to its mailbox for another worker, one whose answer it waited for is
// answered as for a broken link (a read failure: 200509 and the class-60 notice). Listener and reader
// processes (of liboutlink) hand on the reply they hold, then end.
//
// A request the mailbox layer hands out again (Wyn_Redelivered: the worker that read it before was
// killed holding it) may or may not have reached the host: it is never sent again. Its fate is settled
// as for a write that failed (UnknownFate): 200502 and class 93 for a store-and-forward step (the
// recovery worker sends it again, as it does every store-and-forward step), class 60 otherwise. On
// the asynchronous kinds the saved head stays held for its worker until the worker has handed the
// request in; a reply that comes before then leaves a mark on it, and only that mark tells the next
// worker that the request was answered (nothing more is done). No head at all is no answer: the worker
// died before its save, or the store was full.
#pragma once

#include "linkcfg.h"
#include "zev30.h"
#include "zevdaemon.h"

#include <vector>

namespace olc {

struct Build {
    int (*tux)(ClientCfgDef row);  // the worker of kind 'T'; nullptr: a 'T' row gets the generic one
    int keepalive;                 // kind '4': 0 the worker of the common loop, 1 and 2 the keep-alive forms
    bool plain_detach;             // SIGTERM detaches with Wyn_Detach instead of Wyn_Detach_Async
};
extern const Build kBuild;

// Link error codes written to lCode before a notice.
constexpr long kAnswerWriteFailed = 200501;
constexpr long kHostWriteFailed = 200502;
constexpr long kRelayFailed = 200506;
constexpr long kRelayAnswerFailed = 200507;
constexpr long kConnectFailed = 200508;
constexpr long kHostReadFailed = 200509;

constexpr int kConnectRetrySeconds = 30;  // between two failed connects of a long link
constexpr int kUnboundedStepSeconds = 600;  // the answer wait of a step whose iStepOverTime is 0

// ---- signals and stop (signals.cpp) ----
// The signal rules of every process (zevdaemon.h): the starting process takes them as it reads its
// options, the workers it forks inherit them; SIGTERM sets the stop flag.
extern const std::vector<zevdaemon::SignalRule> kSignals;
void InstallChildSignals();   // listener and reader processes: the same flag, seen by liboutlink
bool Stopping();
[[noreturn]] void StopNow();  // the signal line, the detach of the build, exit 0
// Sleeps up to seconds, in steps of a second; false when a stop came meanwhile.
bool Pause(int seconds);

// ---- the common parts of the workers (common.cpp) ----
MSGHEAD *Head();
// Outcome of one mailbox read of a worker.
// Redelivered: a class-12 or class-22 request that a killed worker held (see UnknownFate).
enum class Read { Request, Redelivered, Skip, Empty, Timeout, Failed };
// Reads the next message (waiting at most wait_seconds, at most one second at a time so that a stop
// is seen) and applies steps 3 to 5 of the common loop: mailbox class, Proc_begin, commands, other
// classes dropped. Request: a class-12 or class-22 request is in pgCommArea.
Read ReadMessage(const ClientCfgDef &row, int wait_seconds, const char *empty_text, const char *error_text);
// Attaches the row's mailbox; false (after fail_text with the mailbox id) when it cannot.
bool Attach(const ClientCfgDef &row, const char *fail_text);
// A stop that comes while a request waits for its connection puts the request back into the
// mailbox it came from (StopNow calls it), so that another worker sends it: the copy and the hand-in
// of the request read in one step (Wyn_Write_Ack). One that cannot be put back is settled as not
// sent (200508, class 93 or 60).
void PutBack();
// The host's write is done, or the request's notice is out: the request must not come back to another
// reader should this one die. Its saved head, if any, is no longer held for the worker.
void Handed();
// Head-only notice of class cls for the request whose requester was requester, written together with
// the hand-in of the request (Wyn_Write_Ack).
void Notice(short cls, short requester, const ClientCfgDef &row);
// Returns the answer of len bytes behind the head to the requester; on failure lCode fail_code and
// the class-60 notice.
void Answer(const ClientCfgDef &row, int len, long fail_code);
// Link bodies in the debug file go through the ISO 8583 layout of the link's channel (the outbound
// mailbox) when it has one, else as text that fails closed (kolDebugOpaque); set once at start.
void SetLinkDump(short channel);
// The request's head and body, after a failed write (every level).
void DumpRequest();
// Writes the request body to the host with the row's frame type; 0 or -1.
int WriteHost(const ClientCfgDef &row, int fd);
// The match key of the request and the saved head, for kinds '3', '4' and '5' (remembered, so that
// DropSavedHead can give it back should the request not reach the host).
void SaveHead(const ClientCfgDef &row);
void DropSavedHead();
// Which store-and-forward steps a kind reports with class 93 when their write fails: every step with
// cBusiFlag '2' (kinds '1', '3', '4', '5'), only posted ones (also Proc_status 9: kind '2' and the
// generic worker), none (kind 'T').
enum class Saf { Any, Posted, Never };
// A request read again after the worker that held it was killed (Read::Redelivered). async: the kind
// saves heads; code: the lCode of the notice.
void UnknownFate(const ClientCfgDef &row, bool async, Saf saf, long code);
// Connect of a long link (the socket, or -1 with the errno of the failure).
int Connect(const ClientCfgDef &row);
// True when a held connection can no longer carry a request (closed, data pending or failed).
bool Unusable(int fd);
void CloseSock(int &fd);
// Store-and-forward step (cBusiFlag '2') and a posted one (also Proc_status 9).
bool SafStep();
bool PostedSafStep();
void LogFailure(const char *fmt_tail);

// Kind '4': renews a kept connection that is missing or unusable (false after a failed connect, the
// worker then holding none), then saves the head and writes the request, with its notices.
bool RenewLong(const ClientCfgDef &row, int &fd);
void SendAsyncLong(const ClientCfgDef &row, int &fd);

// ---- workers (workers.cpp, keepalive.cpp, duplex.cpp) ----
int ProcessMessage_SS(ClientCfgDef row);
int ProcessMessage_SL(ClientCfgDef row);
int ProcessMessage_AS(ClientCfgDef row);
int ProcessMessage_AL(ClientCfgDef row);
int ProcessMessage_AL_Keep(ClientCfgDef row, int form);
int ProcessMessage_ADL(ClientCfgDef row);
int ProcessMessage(ClientCfgDef row);

// The node's established TCP connections that involve address (dotted numeric), from /proc/net/tcp
// and /proc/net/tcp6; -1 when address is not a dotted numeric address.
int CountConnections(const char *address);

}  // namespace olc
