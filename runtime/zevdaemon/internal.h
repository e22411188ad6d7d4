// What the skeleton's own files share (not for programs).
#pragma once

#include "engineloop.h"
#include "zevdaemon.h"

#include <initializer_list>
#include <source_location>
#include <string>
#include <string_view>

namespace zevdaemon {

// One named value of a log text: a number or a text.
struct Arg {
    Arg(const char *n, int v) : name(n), num(v) {}
    Arg(const char *n, long v) : name(n), num(v) {}
    Arg(const char *n, const char *v) : name(n), str(v != nullptr ? v : ""), is_text(true) {}
    const char *name;
    long num = 0;
    const char *str = "";
    bool is_text = false;
};

// The text with its placeholders replaced (see engineloop.h); at is the source position for {at},
// line its line for {line}. A placeholder without a value stays as it is.
std::string Expand(std::string_view text, std::initializer_list<Arg> args, std::string_view at,
                   std::string_view line = "");
// Writes the line (nothing when it has no text), with the caller's position for {at} and {line}.
void Log(const Line &line, std::initializer_list<Arg> args = {},
         std::source_location where = std::source_location::current());

// ---- signals (signals.cpp)
bool TakeReloadNotice();  // true once for every SIGUSR1 since the last call
bool TakeReload();        // true when a reload was asked for; the request is cleared
const char *SignalName(int sig);

}  // namespace zevdaemon

namespace engineloop {

using zevdaemon::Arg;
using zevdaemon::Expand;
using zevdaemon::Log;
using zevdaemon::SignalName;
using zevdaemon::TakeReload;
using zevdaemon::TakeReloadNotice;

enum ReadResult {
    kRead = kTake,          // a message is in pgCommArea, NUL behind its body, igPri/igClass/igType set
    kRefused = kDrop,       // a message was read and refused (logged by the accept function)
    kTick = 2,              // a second passed without a message
    kBadBody = kMalformed,  // a message of sound lengths whose body is not a run of tagged fields (logged)
};
// Reads the next message of the attached mailbox into pgCommArea with any selection values and has
// p's accept function (or the default) take it: a ReadResult, or the mailbox layer's result of a
// failed read. *src is the sender, *len the length.
int ReadNext(const Program &p, short *src, int *len);

// ---- plug-in (plugin.cpp)
// Closes the plug-in that is loaded, opens p.plugin and finds every required symbol; logs each
// failure with p's texts. True when every symbol was found.
bool LoadPlugin(const Program &p);

}  // namespace engineloop
