// zevdaemon: the daemon half of the skeleton every platform daemon starts through, and the
// accept-and-fork loop of the daemons that listen on a socket. The mailbox daemons add the
// mailbox-loop half (engineloop.h) on top of it.
//
// A program describes its daemon half in one Daemon (below) and calls, in this order:
//
//   Parse    /dev/null onto any of descriptors 0-2 that is closed (ZevStandardFiles: the debug file is
//            never one of them); the fatal signals' line (kolFatalSignals); the signal rules; the common options (-d name, -l level, -n text, -h: the letters in
//            `common`; -u when the program removes shared state) and the program's own; a refusal
//            writes the usage text and exits with its code; then the debug file: -d, else the
//            program's default name, else "<program>.debug" after the program's file name, kept in
//            the _src copies as well; then -u, which removes and ends the process with 0
//   Start    daemon_init (a failure is logged and ends the process with 1), then the pid file
//            $ZEV_DIR/run/<debug file less ".debug">.pid when the program keeps one (a failure is
//            logged; the daemon goes on)
//
// Its users: the mailbox daemons through engineloop.h; LbIngress, ExtIngress, ApLink, LbFrontSrv and
// EchoProbe (Parse, Start, and AcceptLoop for the three that listen); NodeWatch and OutLinkClient,
// which stay in the foreground and call Parse alone. A process forked by a daemon names its own debug
// file with DebugSuffix or DebugFile and its own signals with Signals.
//
// Signals are data: each rule names a signal and what it does.
//   Default, Ignore   the system's default action, or none
//   Stop              sets the stop flag (StopSignal) and ends the mailbox wait at once
//                     (Wyn_Interrupt), so the process is gone within a second, not after its tick
//   StopWaits         Stop, and a socket wait of libsock (a host connect or read) ends at once too
//                     (ZevSockInterrupt, which shuts that connection down)
//   Reload            sets the reload flag (the mailbox loop reloads the plug-in)
//   Quit              detaches from the mailbox layer (Wyn_Detach_Async) and ends the process with
//                     the rule's code at once, from the handler
// A rule unblocks its signal (one that came while it was blocked is handled then). Handlers only set
// flags, except Quit, which calls async-signal-safe functions alone.
//
// Accept and fork (AcceptLoop): one process per connection, with one policy for a failed accept:
//   - EINTR and EAGAIN (the connection went before it was taken) are no failures: the loop goes on;
//   - ECONNABORTED and the per-connection errors that Linux passes on from the new socket (EPROTO,
//     ENOPROTOOPT, EHOSTDOWN, ENONET, EHOSTUNREACH, EOPNOTSUPP, ENETDOWN, ENETUNREACH, EPERM,
//     ETIMEDOUT) are tried again at once;
//   - any other error (EMFILE, ENFILE, ENOBUFS, ENOMEM: out of resources) waits kBackOffMs before the
//     next accept, so a listener that cannot accept does not spin;
//   - a failure is logged once per burst: the first of a run of failures with one errno, until a
//     connection is accepted again;
//   - a fork that fails closes the connection, is logged and waits kBackOffMs too.
// Each pass takes every connection the kernel has queued on the listening socket (its count as the
// kernel tells it), not one, and serves the waiting lines (below) before it; a connection the program
// refuses (admit) is closed at once. The listener wakes at least once a second and reaps the
// connection processes that ended.
//
// A connection process reports to its listener through a channel the loop makes (zevsock.h,
// ZevSockReportTo): its refusal lines (ZevSockRefused), which the listener writes once per burst per
// cause and address, and, on a link, that its peer has proved who it is (ZevSockReportProven). Where
// the program caps them (most_unproven_per_address), a peer address holds at most that many
// connections that have not proved who they are; a proven one no longer counts. One more from that
// address pushes out the oldest of them once that one has had its turn to prove (proof_turn_ms,
// default kProofTurnMs; its process is ended, it has done nothing yet); while none has, it waits,
// accepted and not yet served, in the listener, behind the connections of its address that wait
// already (at most 64 of an address, 256 in all; one beyond is closed), and is served in its turn:
// when the oldest unproven connection of its address has had its turn, or one ends or proves. So
// connections that say nothing, however often renewed, cannot keep the real peer from its turn to
// prove. The refusals and push-outs are written once per burst (too_many, pushed_out).
//
// Log texts (Line) name their values by placeholders: see engineloop.h. The daemon half's own are
// {errno} {error} (its strerror text) and {address} (a connection's peer address) and {held}.
#pragma once

#include <string>
#include <vector>

namespace zevdaemon {

struct Line {
    const char *text = nullptr;
    bool error = false;
};
constexpr Line Say(const char *text) { return {text, false}; }
constexpr Line Err(const char *text) { return {text, true}; }

struct Usage {
    const char *text = nullptr;  // written to standard error as it is
    int code = 1;
};

enum class On { Default, Ignore, Stop, StopWaits, Reload, Quit };
struct SignalRule {
    int sig;
    On on;
    int code = 0;  // Quit: the exit code
};

struct Daemon {
    // ---- options
    const char *common = "d:l:n:h";  // the common options it takes, getopt style (a subset of these)
    const char *options = "";        // its own, getopt style ("m:"), none of the common letters
    bool (*option)(int letter, const char *value) = nullptr;  // false refuses the value
    bool ignore_unknown_options = false;
    bool debug_option = true;    // -d names the debug file; otherwise it is accepted without effect
    bool strict_level = false;   // -l takes only 0, 1 or 2 (else refused); otherwise its number as atoi reads it
    Usage usage{};               // -h, an unknown option, a refused value
    Usage incomplete{};          // the program's check after the options answered false
    void (*remove)() = nullptr;  // -u: Parse has it remove the program's shared state, then the process
                                 // ends with 0 (no daemon start)

    // ---- start
    std::string debug_name{};  // the debug file when -d names none; empty: "<program>.debug"
    std::vector<SignalRule> signals{};
    bool pid_file = true;                                 // Start writes the pid file
    Line daemon_failed = Err("daemon_init failed {at}");  // {errno} {error}
};

// Applies the signal rules, reads the options (common and own) and names the debug file. Writes the
// usage text and exits with its code when the options are refused; complete (when given) is asked
// after the options: false refuses them with d.incomplete.
void Parse(Daemon &d, int argc, char **argv, bool (*complete)() = nullptr);
// The steps of Parse, for the mailbox loop that puts its program's own step between them.
void ReadOptions(Daemon &d, int argc, char **argv);
void NameDebugFile(const Daemon &d);
// Writes u's text to standard error and exits with its code.
[[noreturn]] void Refuse(const Usage &u);

// daemon_init, then the pid file when the program keeps one.
void Start(const Daemon &d);

// The text of -n, "" when none was given.
const char *NameOption();
// The debug file Parse named.
const std::string &DebugBase();
// Makes the debug file the one Parse named with suffix appended, in sgDebugFile and its _src copy
// (which also takes the level as it is now).
void DebugSuffix(const char *suffix);
// The same in sgDebugFile alone: the _src copy stays.
void DebugFile(const char *suffix);

// Applies signal rules (Parse applies the program's).
void Signals(const std::vector<SignalRule> &rules);
// The signal that asked the process to stop (a Stop rule), 0 when none did.
int StopSignal();
// Waits ms milliseconds unless a Stop signal asks the process to stop: it ends the wait at once, also
// one that comes between the caller's look at StopSignal and the wait (the Stop signals are blocked
// outside the wait and let in by it). True when the whole time passed without one.
bool PauseUnlessStopped(int ms);
// Writes $ZEV_DIR/run/<debug file name less ".debug">.pid for the calling process (logged when it
// fails).
void ReportPid();

// ---- accept and fork

constexpr int kBackOffMs = 1000;
// How long an unproven connection is safe from being pushed out by a newer one of its address.
constexpr int kProofTurnMs = 1000;
// The cap of unproven connections of one address on the node-link sign-in ports.
constexpr int kUnprovenPerAddress = 8;

struct Acceptor {
    // In the listening process, before the fork: false closes the connection (the program writes
    // why, with ZevSockRefused).
    bool (*admit)(const char *address) = nullptr;
    // The connection's process (the listener closed in it); when it returns, the process ends with 0.
    void (*serve)(int fd, const char *address) = nullptr;
    int most_unproven_per_address = 0;  // connections of one peer address not yet proven; 0: no cap
    int proof_turn_ms = kProofTurnMs;   // how long such a connection is safe from being pushed out
    bool end_with_listener = false;     // the connection's process gets SIGTERM when the listener ends
    Line accept_failed = Err("accept on the listening socket failed [{errno}][{error}] {at}");
    Line fork_failed{};  // {errno} {error} {address}
    // {address} {held}: the cap refused the connection (no more of its address may wait), or pushed
    // out the oldest unproven one for it
    Line too_many = Err("地址[{address}]已有[{held}]个未证明身份的连接,拒绝新连接 {at}");
    Line pushed_out = Err("地址[{address}]已有[{held}]个未证明身份的连接,关闭最早的一个,接受新连接 {at}");
};

// Accepts connections on the listening socket ls for ever (see above).
[[noreturn]] void AcceptLoop(int ls, const Acceptor &a);

// The accept call the loop makes, for a test to fail it: a function with TCPAccept's contract
// (the connection, or -1 with errno; the peer's address into address, 32 bytes). nullptr restores it.
using AcceptFn = int (*)(int ls, char *address);
void SetAcceptForTest(AcceptFn fn);

}  // namespace zevdaemon
