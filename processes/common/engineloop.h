// The parts of a platform engine's read loop that RouteEngine and FlowEngine share.
//
// Signals: SIGTERM and SIGINT (stop) and SIGUSR1 (reload the plug-in) only set flags; SIGCHLD and
// SIGHUP are ignored. The loop reads with ReadNext, which wakes at least once a second, so it sees a
// flag within a second also on an idle mailbox, and it acts between two messages: a message that was
// read is always handled to its end (answered, its unit of work ended) before the process stops.
//
// Plugin owns one dlopen handle, opened with immediate binding through the loader's search path.
#pragma once

#include <string>

namespace engineloop {

// Installs the handlers: SIGTERM, SIGINT -> stop flag; SIGUSR1 -> reload flag; SIGCHLD, SIGHUP ignored.
void InstallSignals();
// The stop signal that arrived (SIGTERM or SIGINT), 0 when none did.
int StopSignal();
// True once for every SIGUSR1 that arrived since the last call: the loop logs its notice.
bool TakeReloadNotice();
// True when a reload was asked for since the last call; the request is cleared.
bool TakeReload();
// Writes $ZEV_DIR/run/<debug file name less ".debug">.pid for the daemon that calls it (logged
// when it fails; the engine goes on).
void ReportPid();
// For tests of the loop: the name of a stop signal ("SIGTERM", "SIGINT").
const char *SignalName(int sig);

enum ReadResult {
    kRead = 0,      // a message is in pgCommArea, NUL behind its body, igPri/igClass/igType set
    kTick = 1,      // a second passed without a message: look at the flags and read again
    kRefused = 2,   // a message was read and refused (its length or iBodylen is unsound; logged)
};
// Reads the next message of the attached mailbox into pgCommArea with any selection values. Answers
// a ReadResult, or the mailbox layer's result of a failed read (the caller logs it). *src is the
// sending mailbox, *len the length read.
int ReadNext(short *src, int *len);

// A plug-in opened by file name with immediate binding (closed when the object ends).
class Plugin {
public:
    Plugin() = default;
    ~Plugin();
    Plugin(const Plugin &) = delete;
    Plugin &operator=(const Plugin &) = delete;

    bool IsOpen() const { return handle_ != nullptr; }
    int Open(const char *file);   // 0, or -1 with Error()
    int Close();                  // 0 (also when none is open), or -1 with Error()
    void *Symbol(const char *name);  // nullptr with Error() when missing
    const char *Error() const { return error_.c_str(); }

private:
    void Fail();
    void *handle_ = nullptr;
    std::string error_;
};

}  // namespace engineloop
