// The start of a mailbox daemon: the daemon half, then the plug-in and the platform segment.
#include "internal.h"

#include "globle_zev30.h"
#include "kolsys.h"
#include "zevsys.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace engineloop {

// Takes a filled-in Program through three steps that share it: Parse may rewrite its signal rules,
// Start may fill in its mailbox, and Serve runs on the result. A step that fails ends the process,
// so the next needs no check.
void Parse(Program &p, int argc, char **argv) {
    // Symbols must be listed before Parse; configure() runs too late to keep the reload rule.
    if (p.symbols.empty())  // no plug-in to reload
        for (zevdaemon::SignalRule &r : p.signals)
            if (r.on == zevdaemon::On::Reload) r.on = zevdaemon::On::Default;
    zevdaemon::ReadOptions(p, argc, argv);
    if (p.configure != nullptr && !p.configure(p)) zevdaemon::Refuse(p.incomplete);
    zevdaemon::NameDebugFile(p);
}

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
    zevdaemon::Start(p);

    // The symbol list decides, not the file name: a plugin without symbols is never loaded.
    if (!p.symbols.empty()) {
        Log(t.plugin_init, {{"mb", p.mailbox}});
        if (!LoadPlugin(p)) {
            Log(t.plugin_failed, {{"mb", p.mailbox}});
            exit(1);
        }
        Log(t.plugin_loaded, {{"mb", p.mailbox}});
    }
    // Only 0 asks; 40000 passes here, then Serve exits with mailbox_code.
    if (p.mailbox == 0 && p.ask_mailbox != nullptr) p.mailbox = p.ask_mailbox();  // checked at attach
    AttachSegment(p);
}

void Main(Program &p, int argc, char **argv) {
    Parse(p, argc, argv);
    Start(p);
    Serve(p);
}

}  // namespace engineloop
