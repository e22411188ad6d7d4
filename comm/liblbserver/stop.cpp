// stop.cpp - how a front process ends while it holds an answer (Bal_Front_Stop, frontsrv.h; HoldAnswer,
// frontreq.h).
//
// The answer a server or an answer client reads from its port mailbox stays its own in the mailbox
// layer until it hands it in with its notice. A process that dies holding it has it put back into the
// mailbox: on a synchronous port the sweep then sends its 80 (before the device's write) or the 70 of
// the process's record (after it), on an asynchronous one the next answer client delivers it. A
// process that detaches has it counted handled - the detach of a stop, or the layer's own at exit() -
// and the node would hear nothing of it. So from its wait for an answer (the layer may hand it over at
// any instant of the read) until the answer is handed in, a front process ends as a death does: a stop
// ends it without the detach, and exit() ends it (_exit, after flushing its files) before the layer's
// exit handler runs. Outside that span it detaches and ends as it always did.
#include "frontreq.h"

#include "wyn.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

volatile sig_atomic_t g_holding = 0;

// Runs before the mailbox layer's exit handler, which the process registered before its first hold
// (at its attach or first write: an answer is read only after one), as exit handlers run last first.
void EndHolding(int status, void *) {
    if (g_holding == 0) return;
    fflush(nullptr);
    _exit(status);
}

}  // namespace

void lbserver::HoldAnswer() {
    static bool registered = false;  // a forked child has its parent's registration
    if (!registered) registered = on_exit(EndHolding, nullptr) == 0;
    g_holding = 1;
}

void lbserver::ReleaseAnswer() { g_holding = 0; }

extern "C" void Bal_Front_Stop(int signo) {
    (void)signo;
    if (g_holding == 0) Wyn_Detach_Async();
    _exit(1);
}
