// engineloop: the skeleton of a platform daemon that serves one mailbox.
//
// A program describes itself in one Program (below) and hands it to Main, which runs the fixed
// sequence every mailbox daemon of the platform follows:
//
//   Parse    signal handlers; the common options -d name, -l level, -n text, -h and the program's
//            own; its configure() names what depends on them; the debug file (-d, or the program's
//            default name) and level, kept in the _src copies as well
//   Start    daemon_init, the pid file ($ZEV_DIR/run/<debug file less ".debug">.pid), the plug-in
//            with its required entry points, the mailbox the plug-in names (when it names one), the
//            platform segment (Get_Zev, sgZevPath from ZEV_DIR)
//   Serve    the mailbox, the database, then the read loop: it wakes at least once a second, acts on
//            the stop and reload flags between two messages, restores the debug level and file from
//            their _src copies after every read, accepts a message only through ZevMsgAcceptFml
//            (lengths, and a body of well-formed tagged fields; a message of sound lengths whose body
//            is not goes to the program's malformed handler, its failure notice), logs
//            the receive lines (level 1) and dumps (level 2), reloads the plug-in when SIGUSR1 asked
//            for it, and hands the message to Dispatch
//   Dispatch class 50 commands (410001 logs the alive line, 410003 ends the process, any other code
//            is logged), then the program's handler for the message's class, then its handler for
//            every other class, else the unknown-class line
//
// A program that is not one daemon (RecoveryWorker forks its processes itself) calls the steps it
// needs: Parse, AttachSegment, DebugSuffix, Serve.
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
//   stop_code   SIGTERM or SIGINT, between two messages: kExitWithSignal exits with the signal's
//               number. The stop_signal line is logged, the mailbox detached, the database closed,
//               the stopped line logged.
//   usage.code  -h, an unknown option (unless unknown options are ignored), an option value the
//               program refuses; incomplete.code when configure() refuses what the options gave
//   1           daemon_init failed; the plug-in could not be loaded at start or reloaded; the
//               database could not be opened
//   mailbox_code  the mailbox could not be attached (or the plug-in named no mailbox 1..32767)
//   255         the platform segment could not be attached
//
// Log texts: each Line is written as an error line (Err) or a trace line (Say); a Line without text
// is not written. A text names its values by placeholders: {mb} the program's mailbox, {file} the
// plug-in file, {sym} a symbol name, {err} the loader's error text, {rc} a result, {sig} the signal
// name, {src} the sending mailbox, {dest} iDestMQ, {pri} {class} {type} the selection values read,
// {len} the length read, {body} iBodylen, {code} lCode, {msgclass} iMsgClass, {at} the source
// position "[file:line]". A number takes a width, zero-padded when it starts with 0: {mb:03}.
//
// Signals: SIGTERM and SIGINT set the stop flag, SIGUSR1 the reload flag (default action for a
// program without a plug-in); SIGCHLD and SIGHUP are ignored. Handlers only set flags.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace engineloop {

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
    Line reload_failed;       // exit 1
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

struct Database {
    int (*open)() = nullptr;   // 0, or the SQLCODE of the failure
    int (*close)() = nullptr;
};

constexpr int kExitWithSignal = -1;

struct Program {
    // ---- options: the common ones are -d name, -l level, -n text and -h
    const char *options = "";                                // its own, getopt style ("m:"), not d l n h
    bool (*option)(int letter, const char *value) = nullptr;  // false refuses the value
    bool ignore_unknown_options = false;
    bool debug_option = true;  // -d names the debug file; otherwise it is accepted without effect
    Usage usage;               // -h, an unknown option, a refused value
    Usage incomplete;          // configure() answered false
    bool (*configure)(Program &) = nullptr;  // after the options; fills in the parts below

    // ---- what it needs
    std::string debug_name;             // the debug file when -d names none
    std::string plugin;                 // plug-in file (through the loader's search path)
    std::vector<const char *> symbols;  // its required entry points, Entry(i) in this order; none:
                                        // the program has no plug-in
    int mailbox = 0;                    // the mailbox it reads (1..32767)
    int (*ask_mailbox)() = nullptr;     // with no mailbox: asked after the plug-in is loaded
    Database database;                  // opened once the mailbox is attached; none when open is null

    // ---- messages
    std::vector<ClassHandler> handlers;  // one handler per message class
    Handler other = nullptr;             // every class without a handler (else unknown_class)
    Handler malformed = nullptr;         // a message of sound lengths whose body is not a run of
                                         // tagged fields (refused with its line): the program's
                                         // failure notice; none drops it
    bool dump_body_hex = false;          // the level-2 body dump in hex instead of text

    // ---- exit codes
    int stop_code = 1;
    int mailbox_code = 1;

    Texts text;
};

// Parse, Start and Serve: never returns.
[[noreturn]] void Main(Program &p, int argc, char **argv);

// Installs the signal handlers, reads the options and names the debug file. Writes the usage text
// and exits with its code when the options are refused.
void Parse(Program &p, int argc, char **argv);
// The text of -n, "" when none was given.
const char *NameOption();
// Makes the debug file the one Parse named with suffix appended (also into sgDebugFile_src).
void DebugSuffix(const char *suffix);

// daemon_init, ReportPid, the plug-in, the mailbox the plug-in names, the platform segment.
void Start(Program &p);
// Copies ZEV_DIR into sgZevPath and attaches the platform segment; exits with 255 when it cannot.
void AttachSegment(const Program &p);
// Attaches the mailbox, opens the database and runs the read loop: never returns.
[[noreturn]] void Serve(Program &p);
// Handles the message in pgCommArea by its class (commands included).
void Dispatch(const Program &p);

// The address of the plug-in's required entry point i (nullptr while none is loaded).
void *EntryAddress(std::size_t i);
template <class Fn>
Fn Entry(std::size_t i) {
    return reinterpret_cast<Fn>(EntryAddress(i));
}

// Writes $ZEV_DIR/run/<debug file name less ".debug">.pid for the daemon that calls it (logged
// when it fails; the daemon goes on). Start calls it right after daemon_init.
void ReportPid();
// Installs the handlers: SIGTERM, SIGINT -> stop flag; SIGUSR1 -> reload flag; SIGCHLD, SIGHUP ignored.
void InstallSignals();
// The stop signal that arrived (SIGTERM or SIGINT), 0 when none did.
int StopSignal();

}  // namespace engineloop
