/*
 * Clears away what a stack leaves on the machine: processes, the database server, System V IPC
 * objects and folders. Sweep does this in a fixed order, from the guard's callback or through
 * SweepStack, which never keeps the homes. The IPC objects are found again from the key files on
 * disk: StackKeyIds gives the ids used with a file name, StackKeys turns files and ids into keys,
 * and RemoveStackIpc removes what exists under them.
 */
#include "stackguard.h"

#include "linkmeter.h"
#include "pgserver.h"
#include "zevipc.h"
#include "zevtest.h"

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace zevtest {

namespace {

void RemoveKey(key_t key) {
    // Without IPC_CREAT these calls only look up, giving -1 where nothing has the key. One key may
    // name a segment, a semaphore set and a queue at once, as each kind has its own key space.
    int shm = shmget(key, 0, 0), sem = semget(key, 0, 0), msq = msgget(key, 0);
    if (shm >= 0) shmctl(shm, IPC_RMID, nullptr);
    if (sem >= 0) semctl(sem, 0, IPC_RMID);
    if (msq >= 0) msgctl(msq, IPC_RMID, nullptr);
}

// The server of the stack (<root>/pg.dir: its folder, its binaries).
void EndServer(const std::string &root, bool keep) {
    std::istringstream in(ReadFile(root + "/pg.dir"));
    std::string dir, bin;
    if (std::getline(in, dir) && std::getline(in, bin)) EndPgServer(dir, bin, keep);
}

// Each step is taken whatever became of the one before.
void Sweep(const std::string &root, bool keep) {
    // Processes go first so that none goes on using or remaking what is removed. The folder goes
    // last, because pg.dir and the key files inside it are needed by the steps before.
    for (const std::function<void()> &step : std::vector<std::function<void()>>{
             [&] { KillProcessesUnder(root); }, [&] { EndServer(root, keep); }, [&] { RemoveStackIpc(root); },
             [&] { RemoveHomeIpc(root); }, [&] { if (!keep) RemoveTmpfsData(root); },
             [&] {
                 std::error_code ec;
                 if (!keep) fs::remove_all(root, ec);
             }}) {
        try {
            step();
        } catch (...) {
        }
    }
}

}  // namespace

// ---- IPC objects ----

std::vector<int> StackKeyIds(const std::string &key_file_name) {
    std::vector<int> ids;
    for (int i = 0; i < ZEV_IPC_COUNT; ++i) {
        const ZevIpcObject *o = ZevIpcObjectOf(i);
        if (o != nullptr && key_file_name == o->sKeyFile) ids.push_back(o->iFtokId);
    }
    // The mailbox area (libwyn) keeps its own key file, outside the node's table.
    if (key_file_name == "wyn") ids.insert(ids.end(), {1, 2, 3});
    // std::unique drops only neighbouring repeats, hence the sort: 2, 1, 2, 3 becomes 1, 2, 3.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

std::vector<key_t> StackKeys(const std::string &root) {
    std::vector<key_t> keys;
    std::error_code ec;
    for (const auto &home : fs::directory_iterator(root, ec)) {
        std::error_code ec2;
        for (const auto &f : fs::directory_iterator(home.path() / "etc/ipckey", ec2)) {
            std::string name = f.path().filename().string();
            if (name.find('.') != std::string::npos) continue;  // ".new", ".clash<n>": not a key file
            for (int id : StackKeyIds(name)) {
                // ftok builds the key from the file's inode and device, so the file must still be
                // the one the programs used; a recreated file can give another key.
                key_t key = ftok(f.path().c_str(), id);
                if (key != -1) keys.push_back(key);
            }
        }
    }
    return keys;
}

int RemoveStackIpc(const std::string &root) {
    int n = 0;
    for (key_t key : StackKeys(root)) {
        // Counts before removing, one per kind: a key with a segment and a semaphore set adds 2.
        n += (shmget(key, 0, 0) >= 0) + (semget(key, 0, 0) >= 0) + (msgget(key, 0) >= 0);
        RemoveKey(key);
    }
    return n;
}

void SweepStack(const std::string &root) { Sweep(root, false); }

// ---- the guard ----

StackGuard::StackGuard(const std::string &root) : Guard([root](bool keep) { Sweep(root, keep); }) {}

}  // namespace zevtest
