// What a stack leaves when its owner ends, and the guard that removes it whatever way the owner ends.
//
// A stack (stack.h) is a folder of homes <root>/<node>. Everything it makes is found from there:
//   - its processes: every process whose environment has ZEV_DIR inside <root> (a program inherits it
//     from its starter, a worker from the program that forked it), whatever its session or parent;
//   - its IPC objects: the System V keys of the key files <root>/<node>/etc/ipckey/<file>, with the
//     ids of StackKeyIds (each key was free when its file was made, so each object under it is ours);
//   - its PostgreSQL server: the folder named in <root>/pg.dir (first line), its binaries (second
//     line); the postmaster's pid and its interlock segment are in that folder's data/postmaster.pid;
//   - its folders: <root> and the server's.
// SweepStack ends and removes all of it.
//
// StackGuard: a guard (zevtest.h) that sweeps the stack's root when this process ends in any way, or
// when Finish asks it.
#pragma once

#include "zevtest.h"

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zevtest {

// The ftok ids used under a stack home's key file (its name: "trnlog", "comm", "wyn").
std::vector<int> StackKeyIds(const std::string &key_file_name);
// Every System V key of the key files under root/*/etc/ipckey.
std::vector<key_t> StackKeys(const std::string &root);
// Removes every segment, semaphore set and message queue under those keys; answers how many there were.
int RemoveStackIpc(const std::string &root);

// (ProcessesUnder, StopEach and KillProcessesUnder, which find and end a stack's processes, are in
// zevtest.h: a home of the kit is swept the same way.)

// Ends every process of the stack, its PostgreSQL server (SIGKILL), removes its IPC objects, the
// server's folder and root. Safe when any of them is gone already. A root that is a home of the kit
// itself (TempHome: its key files in root/etc/ipckey) is swept as SweepHome does.
void SweepStack(const std::string &root);

// Finish(keep): with keep, the folders stay (the processes, the server and the IPC objects still go).
class StackGuard : public Guard {
public:
    explicit StackGuard(const std::string &root);
};

}  // namespace zevtest
