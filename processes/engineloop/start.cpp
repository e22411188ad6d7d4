// The start of a program: signals, options, debug file, daemon, pid file, plug-in, platform segment.
#include "internal.h"

#include "globle_zev30.h"
#include "kolsys.h"
#include "zevplat.h"
#include "zevsys.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace engineloop {

namespace {

// Kept without any suffix, so each DebugSuffix call starts from the bare name: ".1" and then ".2"
// on "a" gives "a.2", not "a.1.2".
std::string g_debug_base;  // the debug file Parse named
std::string g_name;        // -n

[[noreturn]] void Refuse(const Usage &u) {
    if (u.text != nullptr) fputs(u.text, stderr);
    exit(u.code);
}

// A name longer than the buffer is cut, not refused. The level is copied along with the name, so
// -l must have been read before this runs.
void UseDebugFile(const std::string &name) {
    snprintf(sgDebugFile, sizeof sgDebugFile, "%s", name.c_str());
    snprintf(sgDebugFile_src, sizeof sgDebugFile_src, "%s", sgDebugFile);
    igLogLevel_src = igLogLevel;
}

}  // namespace

void Parse(Program &p, int argc, char **argv) {
    InstallSignals();
    // Has to come after InstallSignals, which has just set OnReload for this signal; under the
    // default action SIGUSR1 ends the process.
    if (p.symbols.empty()) Signal(SIGUSR1, SIG_DFL);  // no plug-in to reload

    std::string letters = std::string("d:l:n:h") + p.options;
    const char *debug = nullptr;
    int opt;
    opterr = 0;
    while ((opt = getopt(argc, argv, letters.c_str())) != -1) {
        switch (opt) {
            case 'd': debug = optarg; break;
            case 'l': igLogLevel = static_cast<short>(atoi(optarg)); break;
            case 'n': g_name = optarg; break;
            case 'h': Refuse(p.usage);
            // The letters begin with "d", not a colon, so getopt reports a missing argument as '?'
            // too, and ignore_unknown_options passes over both cases.
            case '?':
            case ':':
                if (!p.ignore_unknown_options) Refuse(p.usage);
                break;
            default:
                if (p.option == nullptr || !p.option(opt, optarg)) Refuse(p.usage);
                break;
        }
    }
    // Runs once all options are read but before the debug file is chosen, so a debug_name it sets
    // in p still counts.
    if (p.configure != nullptr && !p.configure(p)) Refuse(p.incomplete);
    // -d is accepted in every program but takes effect only where debug_option is set.
    g_debug_base = p.debug_option && debug != nullptr ? debug : p.debug_name;
    UseDebugFile(g_debug_base);
}

const char *NameOption() { return g_name.c_str(); }

void DebugSuffix(const char *suffix) { UseDebugFile(g_debug_base + suffix); }

void AttachSegment(const Program &p) {
    const Texts &t = p.text;
    const char *home = getenv("ZEV_DIR");
    snprintf(sgZevPath, sizeof sgZevPath, "%s", home != nullptr ? home : "");
    Log(t.segment_attaching, {{"mb", p.mailbox}});
    if (Get_Zev() != 0) {
        Log(t.segment_failed, {{"mb", p.mailbox}});
        exit(255);
    }
    Log(t.segment_attached, {{"mb", p.mailbox}});
}

void Start(Program &p) {
    const Texts &t = p.text;
    Log(t.starting, {{"mb", p.mailbox}});
    if (daemon_init() != 0) {
        kolDebugerr("daemon_init failed [%s:%d]", ZEV_FILE, __LINE__);
        exit(1);
    }
    // The pid file's name comes from sgDebugFile, which Parse filled: "a.debug" gives "a".
    ReportPid();

    if (!p.symbols.empty()) {
        Log(t.plugin_init, {{"mb", p.mailbox}});
        if (!LoadPlugin(p)) {
            Log(t.plugin_failed, {{"mb", p.mailbox}});
            exit(1);
        }
        Log(t.plugin_loaded, {{"mb", p.mailbox}});
    }
    if (p.mailbox == 0 && p.ask_mailbox != nullptr) p.mailbox = p.ask_mailbox();  // checked at attach
    AttachSegment(p);
}

void Main(Program &p, int argc, char **argv) {
    Parse(p, argc, argv);
    Start(p);
    Serve(p);
}

}  // namespace engineloop
