// engineloop: the mailbox-loop half of the daemon skeleton (zevdaemon.h has the daemon half): a
// platform daemon that serves one mailbox.
//
// A program describes itself in one Program (below: its daemon half and its mailbox half) and hands
// it to Main, which runs the fixed sequence every mailbox daemon of the platform follows:
//
//   Parse    the daemon half's Parse (signal rules, options, debug file), with the program's
//            configure() between the options and the debug file: it names what depends on them
//   Start    daemon_init and the pid file (the daemon half's Start), the plug-in with its required
//            entry points, the mailbox the plug-in names (when it names one), the platform segment
//            (Get_Zev, sgZevPath from ZEV_DIR)
//   Serve    the mailbox, the database, then the read loop: it wakes at least once a second, acts on
//            the stop and reload flags between two messages, restores the debug level and file from
//            their _src copies after every read, accepts a message only through the program's
//            accept() or, by default, ZevMsgAcceptFml (lengths, and a body of well-formed tagged
//            fields; a message of sound lengths whose body is not goes to the program's malformed
//            handler, its failure notice), logs the receive lines (level 1) and dumps (level 2),
//            reloads the plug-in when SIGUSR1 asked for it, and hands the message to Dispatch
//   Dispatch class 50 commands (the program's own command handlers first; then 410001 logs the
//            alive line, 410003 ends the process, any other code is logged), then the program's
//            handler for the message's class, then its handler for every other class, else the
//            unknown-class line
//
// A program that is not one daemon calls the steps it needs: RecoveryWorker forks its processes
// itself (Parse, AttachSegment, DebugSuffix, Serve); NodeWatch stays in the foreground and has no
// plug-in and no segment (Parse, Serve).
//
// What a new program supplies, filled into its Program field by field in a function of its own
// (RouteEngine/main.cpp is the short example) and kept for the life of the process: its own options
// and usage texts; configure() for what depends on them (debug file name, plug-in file, mailbox);
// the plug-in's required symbol names; the mailbox, or a function that asks the plug-in for it; the
// database calls when it needs a database; one handler per message class; its stop code and mailbox
// failure code; its log texts. Handlers work on the message in pgCommArea (igPri, igClass, igType
// hold the selection values of the read).
//
// Exit codes (one policy for every program; the codes a program chooses are named in its Program):
//   0           command 410003 (the mailbox is detached first)
//   stop_code   a Stop signal (SIGTERM, SIGINT), between two messages: kExitWithSignal exits with the
//               signal's number. The stop_signal line is logged, the mailbox detached, the database
//               closed, the stopped line logged.
//   usage.code  -h, an unknown option (unless unknown options are ignored), an option value the
//               program refuses; incomplete.code when configure() refuses what the options gave
//   1           daemon_init failed; the plug-in could not be loaded at start or reloaded; the
//               database could not be opened. A reload that fails ends the process as a death does
//               (EndAsDeath): the message it was read for goes back to the mailbox, unhandled
//   mailbox_code  the mailbox could not be attached (or the plug-in named no mailbox 1..32767)
//   255         the platform segment could not be attached
//
// Log texts: each Line is written as an error line (Err) or a trace line (Say); a Line without text
// is not written. A text names its values by placeholders: {mb} the program's mailbox, {file} the
// plug-in file, {sym} a symbol name, {err} the loader's error text, {rc} a result, {sig} the signal
// name, {src} the sending mailbox, {dest} iDestMQ, {pri} {class} {type} the selection values read,
// {len} the length read, {body} iBodylen, {code} lCode, {msgclass} iMsgClass, {at} the source
// position "[file:line]", {line} its line alone. A number takes a width, zero-padded when it starts
// with 0: {mb:03}.
//
// Signals (the Program's default rules): SIGTERM and SIGINT stop, SIGUSR1 reloads (its default
// action for a program without a plug-in); SIGCHLD and SIGHUP are ignored.
#pragma once

#include "zevdaemon.h"

#include <csignal>
#include <cstddef>
#include <string>
#include <vector>

namespace engineloop {

using zevdaemon::Err;
using zevdaemon::Line;
using zevdaemon::Say;
using zevdaemon::Usage;

// The program's log lines, in the order the skeleton writes them.
struct Texts {
    Line starting;            // before daemon_init
    Line plugin_init;         // before the first load
    Line loading;             // at the start of every load {file}
    Line close_failed;        // {err}
    Line open_failed;         // {file} {err}
    Line symbol_failed;       // {sym} {err}
    Line plugin_failed;       // the first load failed: exit 1
    Line plugin_loaded;
    Line segment_attaching;
    Line segment_failed;      // exit 255
    Line segment_attached;
    Line mailbox_failed;      // {rc}: exit mailbox_code
    Line mailbox_attached;
    Line database_failed;     // {rc}: exit 1
    Line database_opened;
    Line started;
    Line reload_notice;       // SIGUSR1 arrived (logged before the next read)
    Line read_failed;         // {rc}: the loop pauses a second and reads again
    Line received;            // level > 0
    Line dumped[2];           // level > 1, before the head and body dump
    Line reload_begin;        // the message is read, the plug-in is reloaded before it is handled
    Line reload_failed;       // exit 1, the message back in the mailbox
    Line reload_done;
    Line alive;               // command 410001
    Line unknown_command;     // {code}
    Line unknown_class;       // {msgclass}, when no handler takes the class
    Line stop_signal;         // {sig}
    Line stopped;             // after the mailbox is detached and the database closed
};

using Handler = void (*)();
struct ClassHandler {
    short msgclass;
    Handler handle;
};
struct CommandHandler {
    long code;  // lCode of a class-50 command
    Handler handle;
};

// What the read makes of a message (Program::accept).
enum Taken {
    kTake = 0,       // handle it (a NUL stands behind its body)
    kDrop = 1,       // drop it (the accept function logged why, if it should be)
    kMalformed = 3,  // sound lengths, a body that is not a run of tagged fields: the malformed handler
};

enum class Dump { None, Text, Hex };  // the level-2 dump of a message read: head and body as text or hex

struct Database {
    int (*open)() = nullptr;   // 0, or the SQLCODE of the failure
    int (*close)() = nullptr;
    const char *(*why)() = nullptr;  // the reason of a failed open ("" none), logged before database_failed
};

constexpr int kExitWithSignal = -1;

// The mailbox daemons' signal rules.
inline const std::vector<zevdaemon::SignalRule> kSignals = {
    {SIGTERM, zevdaemon::On::Stop},   {SIGINT, zevdaemon::On::Stop},  {SIGUSR1, zevdaemon::On::Reload},
    {SIGCHLD, zevdaemon::On::Ignore}, {SIGHUP, zevdaemon::On::Ignore},
};

// The daemon half (zevdaemon.h: options, usage texts, debug file name, signal rules, pid file) and
// the mailbox half.
struct Program : zevdaemon::Daemon {
    Program() { signals = kSignals; }

    bool (*configure)(Program &) = nullptr;  // after the options; fills in the parts below (usage:
                                             // incomplete when it answers false)

    // ---- what it needs
    std::string plugin;                 // plug-in file (through the loader's search path)
    std::vector<const char *> symbols;  // its required entry points, Entry(i) in this order; none:
                                        // the program has no plug-in
    int mailbox = 0;                    // the mailbox it reads (1..32767)
    int (*ask_mailbox)() = nullptr;     // with no mailbox: asked after the plug-in is loaded
    Database database;                  // opened once the mailbox is attached; none when open is null

    // ---- messages
    Taken (*accept)(char *buf, int len) = nullptr;  // a message read (len bytes); none: ZevMsgAccept,
                                                    // ZevMsgAcceptFml (a refusal logged by them)
    std::vector<CommandHandler> commands;  // class-50 commands of its own, before the common ones
    std::vector<ClassHandler> handlers;    // one handler per message class
    Handler other = nullptr;             // every class without a handler (else unknown_class)
    Handler malformed = nullptr;         // a message of sound lengths whose body is not a run of
                                         // tagged fields (refused with its line): the program's
                                         // failure notice; none drops it
    Dump dump = Dump::Text;              // at level 2, after the dumped lines
    Handler settle = nullptr;            // a program that holds answers back (a flow engine, until
                                         // one flush makes the units behind them durable) sends them
                                         // here: called when the mailbox is found empty, and before
                                         // the loop does anything but hand a message to a class
                                         // handler (a command, another class, a malformed message, a
                                         // reload, a stop), so nothing is held while it waits or ends

    // ---- exit codes
    int stop_code = 1;
    int mailbox_code = 1;

    Texts text;
};

// Parse, Start and Serve: never returns.
[[noreturn]] void Main(Program &p, int argc, char **argv);

// The daemon half's Parse with configure() between the options and the debug file; a program
// without a plug-in leaves SIGUSR1 at its default action.
void Parse(Program &p, int argc, char **argv);
using zevdaemon::DebugSuffix;
using zevdaemon::NameOption;
using zevdaemon::PauseUnlessStopped;
using zevdaemon::StopSignal;

// The daemon half's Start, the plug-in, the mailbox the plug-in names, the platform segment.
void Start(Program &p);
// Copies ZEV_DIR into sgZevPath and attaches the platform segment; exits with 255 when it cannot.
void AttachSegment(const Program &p);
// Attaches the mailbox, opens the database and runs the read loop: never returns.
[[noreturn]] void Serve(Program &p);
// Handles the message in pgCommArea by its class (commands included).
void Dispatch(const Program &p);
// Ends the process at once as a death does: stdio flushed, then _exit(code), no exit handlers. For a
// reader that cannot handle the message it holds: the mailbox layer's detach (ZEVMBdetach, ZEVQuit,
// its exit handler) would count that message, and those kept (Wyn_Keep), as handled, while a death
// gives them back to the mailbox for the next reader.
[[noreturn]] void EndAsDeath(int code);

// The address of the plug-in's required entry point i (nullptr while none is loaded).
void *EntryAddress(std::size_t i);
template <class Fn>
Fn Entry(std::size_t i) {
    return reinterpret_cast<Fn>(EntryAddress(i));
}

}  // namespace engineloop
