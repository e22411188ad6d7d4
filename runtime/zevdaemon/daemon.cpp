// The daemon half: options, the debug file's name, daemon_init and the pid file.
#include "internal.h"

#include "globle_zev30.h"
#include "kolsys.h"
#include "zevplat.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace zevdaemon {

namespace {

std::string g_program;  // the program's file name, from argv[0]
std::string g_debug;    // -d
// Kept apart from g_debug so that an empty -d argument still counts as given.
bool g_debug_given = false;
std::string g_debug_base;  // the debug file Parse named
std::string g_name;        // -n
bool g_remove = false;     // -u

// Sets the current name and its _src copy together and records the level, so it has to run after
// -l was read. A name too long for the buffer is cut, and both hold the same cut name.
void UseDebugFile(const std::string &name) {
    snprintf(sgDebugFile, sizeof sgDebugFile, "%s", name.c_str());
    snprintf(sgDebugFile_src, sizeof sgDebugFile_src, "%s", sgDebugFile);
    igLogLevel_src = igLogLevel;
}

// -l: the level as atoi reads it, or (strict) only 0, 1 or 2.
bool Level(const Daemon &d, const char *text) {
    long v = 0;
    if (!d.strict_level) {
        // Text that is no number gives level 0 here, while the strict branch refuses it and leaves
        // the level as it was.
        igLogLevel = static_cast<short>(atoi(text));
        return true;
    }
    if (!ZevNumber(text, 0, 2, &v)) return false;
    igLogLevel = static_cast<short>(v);
    return true;
}

}  // namespace

// Does not return; callers rely on that, such as the 'h' case, which has no break.
void Refuse(const Usage &u) {
    if (u.text != nullptr) fputs(u.text, stderr);
    exit(u.code);
}

void ReadOptions(Daemon &d, int argc, char **argv) {
    ZevStandardFiles();  // before anything is opened: the debug file is never the standard output or error
    kolFatalSignals();  // a crash leaves its line in the debug file
    Signals(d.signals);
    const char *slash = argc > 0 ? strrchr(argv[0], '/') : nullptr;
    g_program = slash != nullptr ? slash + 1 : argc > 0 ? argv[0] : "";

    // 'u' is added only when the daemon has a remove function. Without one, a 'u' among its own
    // options falls through to d.option.
    std::string letters = std::string(d.common) + (d.remove != nullptr ? "u" : "") + d.options;
    int opt;
    // Keeps getopt from printing its own message; the usage text takes its place.
    opterr = 0;
    while ((opt = getopt(argc, argv, letters.c_str())) != -1) {
        switch (opt) {
            case 'd':
                g_debug = optarg;
                g_debug_given = true;
                break;
            case 'l':
                if (!Level(d, optarg)) Refuse(d.usage);
                break;
            case 'n': g_name = optarg; break;
            case 'h': Refuse(d.usage);
            case '?':
            case ':':
                if (!d.ignore_unknown_options) Refuse(d.usage);
                break;
            case 'u':
                if (d.remove != nullptr) {
                    g_remove = true;
                    break;
                }
                [[fallthrough]];
            default:
                if (d.option == nullptr || !d.option(opt, optarg)) Refuse(d.usage);
                break;
        }
    }
}

// With "/x/foo" as argv[0], no usable -d and no debug_name, the base is "foo.debug".
void NameDebugFile(const Daemon &d) {
    if (d.debug_option && g_debug_given)
        g_debug_base = g_debug;
    else if (!d.debug_name.empty())
        g_debug_base = d.debug_name;
    else
        g_debug_base = g_program + ".debug";
    UseDebugFile(g_debug_base);
}

void Parse(Daemon &d, int argc, char **argv, bool (*complete)()) {
    ReadOptions(d, argc, argv);
    if (complete != nullptr && !complete()) Refuse(d.incomplete);
    NameDebugFile(d);
    // g_remove is set only when d.remove is not null. The debug file is named by now, so the
    // removal can log to it.
    if (g_remove) {
        d.remove();
        exit(0);
    }
}

void Start(const Daemon &d) {
    if (daemon_init() != 0) {
        // Saved first, because the calls made for logging may change errno.
        int e = errno;
        Log(d.daemon_failed, {{"errno", e}, {"error", strerror(e)}});
        exit(1);
    }
    if (d.pid_file) ReportPid();
}

const char *NameOption() { return g_name.c_str(); }

const std::string &DebugBase() { return g_debug_base; }

// Builds on the base name each time, so a second suffix replaces the first instead of adding to
// it.
void DebugSuffix(const char *suffix) { UseDebugFile(g_debug_base + suffix); }

// Unlike DebugSuffix, leaves sgDebugFile_src and the recorded level alone.
void DebugFile(const char *suffix) { snprintf(sgDebugFile, sizeof sgDebugFile, "%s%s", g_debug_base.c_str(), suffix); }

}  // namespace zevdaemon
