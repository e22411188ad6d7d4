// SecuQueue: the security queue of one security mailbox, our own stand-in for the outside program
// that loads a security plug-in.
//
//   SecuQueue -q <security queue> -o <onward mailbox> [-l 0|1|2] [-d name] [-n text] [-h]
//
// It loads "libguard<q>.so" (through the loader's search path, immediate binding) with its entry
// point doFunSecu, attaches mailbox q and runs every message through it on its way:
//   class 11 (a request or step answer on its way to its route queue): doFunSecu, then on to the
//            route queue (switch_mq). A new request (Proc_step 1) that a security script refused
//            (sZevRespCode P12 MAC, P13 PIN, P14 new PIN) goes no further: it is answered to its
//            channel (iBegin_MQ_id) with that code, so that no business step runs for it.
//   class 12 (a step request on its way out): doFunSecu, then on to the onward mailbox (-o).
//   class 22 and 21 (reversals and their answers): passed on untouched, to the onward mailbox and to
//            the work log (mailbox 11); no security script runs for them.
// A message of class 11 or 12 that no row of the plug-in matches (doFunSecu not 0) is refused, never
// passed unchecked: a new request is answered to its channel with P12, any other message gets the
// head-only class-60 notice to its route queue instead (the transaction rolls back).
// The head is forwarded as it came; the security functions work on the security module
// (libhsmcall: ZEV_HSM_MASTER_KEY_FILE names its master key file).
// Debug file: -d, or "secu<q>.debug" in ZEV_DEBUG_PATH. Signals: SIGUSR1 reloads the plug-in before
// the next message is handled; SIGTERM and SIGINT stop it between two messages (exit code 0).
// Exit codes: 0 on 410003, SIGTERM or SIGINT; 1 with a missing or unusable -q or -o, when the plug-in
// cannot be loaded or reloaded or the mailbox attached; 255 for -h and when the platform segment cannot
// be attached.
#include "engineloop.h"

#include "globle_zev30.h"
#include "kol.h"
#include "zevfml.h"
#include "zevplat.h"
#include "zevsys.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using engineloop::Err;
using engineloop::Say;

using SecuFn = int (*)(void);

short g_queue = 0;   // -q
short g_onward = 0;  // -o
extern engineloop::Program g_program;

short Mailbox(const char *text) {
    long v = 0;
    return ZevNumber(text, 1, 32767, &v) ? static_cast<short>(v) : 0;
}

bool Option(int letter, const char *text) {
    short v = Mailbox(text);
    if (v == 0) return false;
    (letter == 'q' ? g_queue : g_onward) = v;
    return true;
}

bool Configure(engineloop::Program &p) {
    if (g_queue == 0 || g_onward == 0) return false;
    char name[64];
    p.mailbox = g_queue;
    snprintf(name, sizeof name, "libguard%d.so", g_queue);
    p.plugin = name;
    snprintf(name, sizeof name, "secu%d.debug", g_queue);
    p.debug_name = name;
    return true;
}

MSGHEAD &Head() { return *reinterpret_cast<MSGHEAD *>(pgCommArea); }

void Send(short to) {
    int rc = ZevMsgWrite(pgCommArea, to);
    if (rc != 0)
        KOL_DEBUGERR("security queue [%d]: the message could not be sent to [%d]: code [%d]", g_queue, to, rc);
    else if (igLogLevel > 0)
        KOL_DEBUG("security queue [%d]: message of class [%d] sent to [%d]", g_queue, Head().iMsgClass, to);
}

// A new request refused: answered to its channel with the code, as the end of a transaction is.
void AnswerRefused(const char *code) {
    MSGHEAD &h = Head();
    if (_ZEVFmlSet(const_cast<char *>("sZevRespCode"), const_cast<char *>(code)) != 0) {
        KOL_DEBUGERR("security queue [%d]: the refusal code could not be set; the request is dropped", g_queue);
        return;
    }
    const short channel = h.iBegin_MQ_id;
    h.iMsgClass = MSGCLASS_STEP;
    h.cBusiFlag = BUSIFLAG_POST;
    h.iEndflag = 1;
    h.iSrcMQ = g_queue;
    h.iDestMQ = channel;
    Send(channel);
}

// A message of a transaction refused: the route queue rolls the transaction back.
void NoticeRefused() {
    const short route = Head().switch_mq;
    if (TrnEndSend(MSGCLASS_ROLLBACK, route, g_queue) != 0)
        KOL_DEBUGERR("security queue [%d]: the roll-back notice could not be sent to [%d]", g_queue, route);
}

bool Refusal(const std::string &code) { return code == "P12" || code == "P13" || code == "P14"; }

void Checked() {
    MSGHEAD &h = Head();
    const short cls = h.iMsgClass;
    const bool new_request = cls == MSGCLASS_REQUEST && h.Proc_step <= 1;
    int rc = engineloop::Entry<SecuFn>(0)();
    if (rc != 0 || ZevMsgLen(pgCommArea) < 0) {
        KOL_DEBUGERR("security queue [%d]: no security script passed the message (class [%d], result [%d]): " "refused",
                     g_queue, cls, rc);
        if (new_request)
            AnswerRefused("P12");
        else
            NoticeRefused();
        return;
    }
    if (new_request) {
        std::string code = _FunFmlGet(const_cast<char *>("sZevRespCode"));
        if (Refusal(code)) {
            KOL_DEBUGERR("security queue [%d]: request refused with [%s]", g_queue, code.c_str());
            AnswerRefused(code.c_str());
            return;
        }
    }
    Send(cls == MSGCLASS_REQUEST ? h.switch_mq : g_onward);
}

void Reversal() { Send(Head().iMsgClass == MSGCLASS_REVERSAL ? g_onward : iMBWORKREV); }

engineloop::Program Describe() {
    engineloop::Program p;
    p.options = "q:o:";
    p.option = Option;
    p.usage = {"Usage: SecuQueue -q <security queue> -o <onward mailbox> [-l 0/1/2] [-d debug file] [-h]\n", 255};
    p.incomplete = {"Usage: SecuQueue -q <security queue> -o <onward mailbox> [-l 0/1/2] [-d debug file] [-h]\n", 1};
    p.configure = Configure;
    p.symbols = {"doFunSecu"};
    p.handlers = {{MSGCLASS_REQUEST, Checked},
                  {MSGCLASS_STEP, Checked},
                  {MSGCLASS_REVERSAL, Reversal},
                  {MSGCLASS_REVANSWER, Reversal}};
    p.stop_code = 0;
    p.mailbox_code = 1;
    engineloop::Texts &t = p.text;
    t.starting = Say("security queue starting {at}");
    t.loading = Say("security queue [{mb}] loading [{file}] {at}");
    t.close_failed = Err("security queue: closing the plug-in failed [{err}] {at}");
    t.open_failed = Err("security queue: plug-in [{file}] not loaded [{err}] {at}");
    t.symbol_failed = Err("security queue: entry point [{sym}] not found [{err}] {at}");
    t.plugin_failed = Err("security queue: the plug-in could not be loaded, exit {at}");
    t.plugin_loaded = Say("security queue: plug-in loaded");
    t.segment_failed = Err("security queue [{mb}]: the platform segment could not be attached {at}");
    t.mailbox_failed = Err("security queue: mailbox [{mb}] not attached {at} result [{rc}]");
    t.mailbox_attached = Say("security queue: mailbox [{mb}] attached");
    t.started = Say("security queue [{mb}] started");
    t.reload_notice = Say("SIGUSR1 Received.");
    t.read_failed = Err("security queue [{mb}]: read failed, code [{rc}] {at}");
    t.received =
        Say("security queue [{dest}] received a message from [{src}], prior[{pri}],class[{class}],"
            "type[{type}] {at}");
    t.reload_begin = Say("security queue: reloading [{file}]");
    t.reload_failed = Err("security queue: reloading [{file}] failed, exit {at}");
    t.reload_done = Say("security queue: [{file}] reloaded");
    t.alive = Say("security queue: alive");
    t.unknown_command = Err("security queue: unknown command lCode[{code}] {at}");
    t.unknown_class = Err("security queue [{mb}]: message of class [{msgclass}] dropped {at}");
    t.stop_signal = Say("security queue: signal [{sig}]");
    t.stopped = Say("security queue stopped");
    return p;
}

engineloop::Program g_program = Describe();

}  // namespace

int main(int argc, char **argv) { engineloop::Main(g_program, argc, argv); }
