// The running program: its mailbox and database, the read loop, commands and the dispatch by class.
#include "internal.h"

#include "globle_zev30.h"
#include "kolsys.h"
#include "wyn.h"
#include "zevplat.h"
#include "zevsys.h"
#include "cxx/zevdb.hpp"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace engineloop {

namespace {

constexpr int kTickSeconds = 1;

const MSGHEAD *Head() { return reinterpret_cast<const MSGHEAD *>(pgCommArea); }

void Settle(const Program &p) {
    if (p.settle != nullptr) p.settle();
}

// SIGTERM or SIGINT arrived: between two messages, the process ends with its stop code.
[[noreturn]] void Stop(const Program &p, int sig) {
    Settle(p);
    Log(p.text.stop_signal, {{"sig", SignalName(sig)}});
    ZEVMBdetach();
    if (p.database.open != nullptr && p.database.close != nullptr) p.database.close();
    Log(p.text.stopped);
    exit(p.stop_code == kExitWithSignal ? sig : p.stop_code);
}

void LogReceived(const Program &p, short src, int len) {
    const MSGHEAD *h = Head();
    if (igLogLevel > 0)
        Log(p.text.received,
            {{"dest", h->iDestMQ}, {"src", src}, {"pri", igPri}, {"class", igClass}, {"type", igType}});
    if (igLogLevel > 1) {
        for (const Line &l : p.text.dumped) Log(l, {{"src", src}, {"body", h->iBodylen}, {"len", len}});
        if (p.dump == Dump::None) return;
        zevDebugmsghead(pgCommArea);
        if (p.dump == Dump::Hex)
            kolDebughex(pgCommArea + iMSGHEADLEN, h->iBodylen);
        else
            kolDebugStr(pgCommArea + iMSGHEADLEN, h->iBodylen);
    }
}

void Reload(const Program &p) {
    Settle(p);
    const Texts &t = p.text;
    Log(t.reload_begin, {{"mb", p.mailbox}, {"file", p.plugin.c_str()}});
    if (!LoadPlugin(p)) {
        Log(t.reload_failed, {{"mb", p.mailbox}, {"file", p.plugin.c_str()}});
        EndAsDeath(1);  // the message read goes back to the mailbox, for an engine that can load it
    }
    Log(t.reload_done, {{"mb", p.mailbox}, {"file", p.plugin.c_str()}});
}

void Command(const Program &p) {
    const MSGHEAD *h = Head();
    for (const CommandHandler &c : p.commands) {
        if (c.code == h->lCode) {
            c.handle();
            return;
        }
    }
    if (h->lCode == CMD_ALIVE)
        Log(p.text.alive);
    else if (h->lCode == CMD_EXIT)
        ZEVQuit(0);
    else
        Log(p.text.unknown_command, {{"code", h->lCode}});
}

}  // namespace

void EndAsDeath(int code) {
    fflush(nullptr);
    _exit(code);
}

int ReadNext(const Program &p, short *src, int *len) {
    igPri = 0;
    igClass = 0;
    igType = 0;
    *len = iMAXMSGLEN;
    *src = 0;
    int rc = WYN_TIMEOUT;
    if (p.settle != nullptr) {
        // What is held back goes before the process waits: first a look without waiting.
        rc = ZEVMBreadnw(pgCommArea, len, src, &igPri, &igClass, &igType, 0);
        if (rc == WYN_TIMEOUT) {
            p.settle();
            *len = iMAXMSGLEN;
            *src = 0;
        }
    }
    if (rc == WYN_TIMEOUT) rc = ZEVMBreadnw(pgCommArea, len, src, &igPri, &igClass, &igType, kTickSeconds);
    if (rc == WYN_TIMEOUT) return kTick;
    if (rc != WYN_OK) return rc;
    if (*len == 0) return kTick;  // an empty message is skipped
    if (p.accept != nullptr) return p.accept(pgCommArea, *len);
    if (ZevMsgAccept(pgCommArea, *len) != 0) return kRefused;
    return ZevMsgAcceptFml(pgCommArea, *len) == 0 ? kRead : kBadBody;
}

void Dispatch(const Program &p) {
    short cls = Head()->iMsgClass;
    for (const ClassHandler &c : p.handlers) {
        if (c.msgclass == cls && cls != MSGCLASS_COMMAND) {
            c.handle();
            return;
        }
    }
    Settle(p);
    if (cls == MSGCLASS_COMMAND) {
        Command(p);
        return;
    }
    if (p.other != nullptr)
        p.other();
    else
        Log(p.text.unknown_class, {{"mb", p.mailbox}, {"msgclass", cls}});
}

void Serve(Program &p) {
    const Texts &t = p.text;
    int rc = p.mailbox >= 1 && p.mailbox <= 32767 ? ZEVMBattach(static_cast<short>(p.mailbox)) : WYN_EARG;
    if (rc != 0) {
        Log(t.mailbox_failed, {{"mb", p.mailbox}, {"rc", rc}});
        exit(p.mailbox_code);
    }
    Log(t.mailbox_attached, {{"mb", p.mailbox}});
    if (p.database.open != nullptr) {
        rc = p.database.open();
        if (rc != 0) {
            // The reason first: it is the line whoever started the daemon is shown. A schema older than
            // the build's was said by the database layer already, in a line of its own.
            const char *why = p.database.why != nullptr ? p.database.why() : nullptr;
            if (why != nullptr && *why != '\0' && rc != zevdb::kSchemaBehind)
                KOL_DEBUGERR("database open failed [%d]: %s", rc, why);
            Log(t.database_failed, {{"rc", rc}});
            ZEVQuit(1);
        }
        Log(t.database_opened);
    }
    Log(t.started, {{"mb", p.mailbox}});
    ZevStartReady();  // it reads its mailbox: whoever started the daemon hears so

    for (;;) {
        if (int sig = StopSignal()) Stop(p, sig);
        if (TakeReloadNotice()) Log(t.reload_notice);

        short src = 0;
        int len = 0;
        rc = ReadNext(p, &src, &len);
        // A handler may switch level and file for one message: every read starts from the _src copies.
        igLogLevel = igLogLevel_src;
        snprintf(sgDebugFile, sizeof sgDebugFile, "%s", sgDebugFile_src);
        if (rc == kTick || rc == kRefused) continue;
        if (rc == kBadBody) {
            // Its head is sound: the program tells the transaction it failed, so that it does not wait
            // for the time-out scan.
            igTrnid = Head()->lTrnid;
            Settle(p);
            if (p.malformed != nullptr) p.malformed();
            continue;
        }
        if (rc != kRead) {
            Settle(p);
            Log(t.read_failed, {{"mb", p.mailbox}, {"rc", rc}});
            PauseUnlessStopped(1000);  // a mailbox layer that fails keeps failing: do not spin on it
            continue;
        }
        igTrnid = Head()->lTrnid;
        LogReceived(p, src, len);
        if (TakeReload()) Reload(p);
        Dispatch(p);
    }
}

}  // namespace engineloop
