// frontreq.h - the request steps every front server runs for one device frame (internal to
// liblbserver): read the frame, switch the log for the device, choose the destination, build the new
// request head, write it, and on a synchronous port wait for its answer and write it back, with the
// class 70 / 80 notices. The servers differ only in the settings below and in what they do with the
// outcome.
#pragma once

#include "frontsrv.h"

#include <csignal>

namespace lbserver {

enum class Clear { Never, AfterRead, BeforeRead };

struct ReqSettings {
    const char *who = "";        // the server's name in its log lines
    short read_timeout = 0;      // seconds for the frame; 0 = no limit
    Clear clear = Clear::AfterRead;
    bool balance_host2 = true;   // host types 1 and 2 go to an application node (false: 1 alone)
    bool chnl_by_code = false;   // channel by transaction code (Bal_Get_Port_Chnl) instead of port_chnl
    bool class_always0 = false;  // class value 0 always (else ComBal_id for the balanced host types)
    bool sync = true;            // wait for the answer and write it back
    bool notice = true;          // class 70 / 80 notices at all
    bool notice_host2 = true;    // notices to the destination for host types 1 and 2 (false: 1 alone)
    bool notice_empty = true;    // a class 80 notice after "NOT DATA !"
    bool attach = false;         // attach the port mailbox after the head and detach before the end
    bool nodelay = false;        // TCP_NODELAY on the connection
    short switch_num = 0;        // iSwitch_num of the new head
    // Called right after the read, whatever it gave (a read lock released, a short connection closed);
    // a result other than 0 ends the request as a read failure.
    int (*after_read)(void *ctx) = nullptr;
    void *ctx = nullptr;
    // Held with lockf around every write to the device (-1: none), so that the answers of several
    // processes sharing one connection go out whole, one after the other.
    int write_lock = -1;
};

enum class Outcome {
    AfterReadFail,  // the after_read hook failed
    ReadFail,    // TCPRead -1 (error, time-out, device closed before a frame)
    EmptyFrame,  // a frame of length 0
    NoAp,        // no application node has room: nothing forwarded, no serial drawn
    NoSerial,    // no serial could be drawn: nothing forwarded, the chosen node's room given back
    AttachFail,  // the port mailbox could not be attached
    WriteFail,   // the request could not be written to its destination
    Forwarded,   // written (asynchronous ports end here)
    Timeout,     // no answer in Trnovtm seconds
    NotData,     // an empty answer: "NOT DATA !" written (or tried)
    AnswerFail,  // the answer could not be written to the device
    Answered,    // the answer reached the device
};

// What the steps leave for the server's own lines.
struct Request {
    short length = 0;   // frame length
    short dest = 0;     // destination mailbox
    short ap_node = 0;
    int   trnid = 0;
};

// Runs one request on connection fd. A failure after the choice of an application node gives the
// node its request back (APModiValue), and so does an answer.
Outcome ServeRequest(int fd, BalPortCfg *port, const char *ip, const ReqSettings &s, Request &r);

// A '0' request ends only where its device ends its writing, so a kind whose connections carry many
// requests and their answers ('4', '5') cannot serve that framing: true, with the error line that
// refuses the port's start, when port has it.
bool UndelimitedRefused(const BalPortCfg *port, char kind);

// Whether the outcome leaves the connection fit for the next request.
bool ConnectionGoesOn(Outcome o);

// Writes the body of the message in pgCommArea-like buffer msg (bodylen bytes behind the head) to the
// debug log when it is a run of tagged fields, which the log masks by name; a device's own record has
// no names to mask a PIN block or a key by, so of it only the length is written.
void DebugBody(const char *msg, int bodylen);

// Turns the message in msg into a head-only notice of class cls from mailbox from to mailbox to (the
// message TrnEndSend writes): no body, an empty aMemo1, a NUL behind the head.
void MakeNotice(char *msg, short cls, short to, short from);

// A connection refused at once: SO_LINGER 0 would drop queued bytes; a plain close is enough.
void SetNoDelay(int fd);

// The process holds an answer of its port mailbox, or waits for one, from HoldAnswer until
// ReleaseAnswer (the answer handed in with its notice): a stop (Bal_Front_Stop) or an exit() meanwhile
// ends it as a death does, so that the mailbox layer puts the answer back into the port's mailbox
// instead of counting it handled (stop.cpp). HeldAnswer does both for a scope.
void HoldAnswer();
void ReleaseAnswer();
struct HeldAnswer {
    HeldAnswer() { HoldAnswer(); }
    ~HeldAnswer() { ReleaseAnswer(); }
    HeldAnswer(const HeldAnswer &) = delete;
    HeldAnswer &operator=(const HeldAnswer &) = delete;
};

// The worker of a kind-'1' port still holds an answer whose notice waits for room (it is not hung):
// its row of the monitor's table says busy from now, so it is neither stopped nor killed (which would
// leave the notice to the sweep through its record). Nothing in the other kinds' servers.
void StillBusy();

}  // namespace lbserver

namespace lbserver {

// SIGCHLD (and the other signals in set) blocked from here on; *in_wait gets the mask to wait with
// (the same without them), for ppoll.
void HoldSignals(const sigset_t &set, sigset_t *in_wait);
// Waits until fd is readable, letting the held signals in only while it waits: 1 readable, 0 a signal
// came in (run its handler, look again) or a second passed, -1 on a failure (errno).
int WaitReadable(int fd, const sigset_t &in_wait);
// Makes a listening socket non-blocking, so that an accept after a readable poll never hangs on a
// connection the peer has already dropped.
void NonBlocking(int fd);
// A forked child of a server: back to the default SIGCHLD handling with nothing blocked.
void ChildSignals();

}  // namespace lbserver
