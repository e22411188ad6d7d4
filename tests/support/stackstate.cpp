// What the stack's nodes hold in shared memory and in their mailboxes, read without changing it
// (stack.h), and the ports of this machine.
#include "stack.h"

#include "cxx/kolsem.hpp"
#include "lbserver.h"
#include "zev30.h"
#include "zevipc.h"

#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace zevtest {

namespace {

// The local ports of the TCP sockets of this machine, with their state (0A: listening).
std::vector<std::pair<int, std::string>> TcpPorts() {
    std::vector<std::pair<int, std::string>> out;
    // Both tables are read, as a socket bound over IPv6 is listed only in tcp6. A table that
    // cannot be opened adds nothing, since its first getline fails.
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the head
        while (std::getline(in, line)) {
            std::istringstream f(line);
            std::string slot, local, remote, state;
            f >> slot >> local >> remote >> state;
            size_t colon = local.rfind(':');
            // The port is the hex number after the last colon: "0100007F:1F90" gives 1F90, which
            // is 8080.
            if (colon != std::string::npos) out.emplace_back(std::stoi(local.substr(colon + 1), nullptr, 16), state);
        }
    }
    return out;
}

}  // namespace

// The tables are read anew on each call. A connection whose local port is this one does not count,
// since its state is not 0A.
bool Listening(int port) {
    for (const auto &[p, state] : TcpPorts())
        if (p == port && state == "0A") return true;
    return false;
}

// A read-only attachment of the segment of id under a key file of the stack; the same one while the
// segment is (a program that made it anew gets a new attachment).
const void *Stack::Attach(const std::string &keyfile, int id) const {
    key_t key = ftok(keyfile.c_str(), id);
    // Size 0 and no IPC_CREAT make this a lookup: it finds an existing segment and never creates
    // one. A missing key file makes ftok give -1, which ends in the same exception as a missing
    // segment.
    int shmid = key == -1 ? -1 : shmget(key, 0, 0);
    if (shmid < 0) throw std::runtime_error("no segment of id " + std::to_string(id) + " under " + keyfile);
    // The shmid is part of the name because a segment made anew under the same key gets another
    // id, so the old address is not handed out for it.
    const std::string name = keyfile + ":" + std::to_string(id) + ":" + std::to_string(shmid);
    auto it = attached_.find(name);
    if (it != attached_.end()) return it->second;
    void *addr = shmat(shmid, nullptr, SHM_RDONLY);
    if (addr == reinterpret_cast<void *>(-1)) throw std::runtime_error("shmat of " + name + " failed");
    return attached_[name] = addr;
}

std::vector<StackSlot> Stack::UsedSlots(const std::string &node) const {
    const char *base = static_cast<const char *>(
        Attach(Home(node) + "/etc/ipckey/trnlog", ZevIpcObjectOf(ZEV_IPC_PLATFORM)->iFtokId));
    const ZEVTrnLog *slots = reinterpret_cast<const ZEVTrnLog *>(base + ZEV_TRN_OFFSET);
    std::vector<StackSlot> used;
    // The scan covers the whole table and does not stop at a free slot. No lock is taken, so slots
    // that change during the scan may show different moments.
    for (int i = 0; i < MAXTRNLOG; ++i)
        if (slots[i].iFlagUsed == 1)
            used.push_back({slots[i].lTrnid, std::string(slots[i].aTrncode, strnlen(slots[i].aTrncode, sizeof slots[i].aTrncode))});
    return used;
}

std::vector<StackApRow> Stack::ApTable() const {
    const ApStruct *t = static_cast<const ApStruct *>(
        Attach(Home("front") + "/etc/ipckey/comm", ZevIpcObjectOf(ZEV_IPC_BAL_AP)->iFtokId));
    std::vector<StackApRow> rows;
    for (const APCtrl &r : t->ApCfg)
        if (r.ilUsdFlag != 0) rows.push_back({r.ap_no, r.ap_status, r.snd_num, r.rcv_num, r.pend_num});
    return rows;
}

// Holding a node saves its ap_MaxTrn in held_ and writes 0 in its place; releasing writes the
// saved value back. Releasing a node that is not held changes nothing, but a node missing from the
// table throws either way.
void Stack::HoldNode(int ap_no, bool hold) {
    const std::string keyfile = Home("front") + "/etc/ipckey/comm";
    const BalComm *comm = static_cast<const BalComm *>(Attach(keyfile, ZevIpcObjectOf(ZEV_IPC_BAL_COMM)->iFtokId));
    key_t key = ftok(keyfile.c_str(), ZevIpcObjectOf(ZEV_IPC_BAL_AP)->iFtokId);
    int shmid = key == -1 ? -1 : shmget(key, 0, 0);
    // Attach gives read-only memory, where a write would fault, so the table gets a writable
    // attachment of its own for this call.
    void *addr = shmid < 0 ? reinterpret_cast<void *>(-1) : shmat(shmid, nullptr, 0);
    if (addr == reinterpret_cast<void *>(-1)) throw std::runtime_error("the front node's table of application nodes cannot be attached");
    ApStruct *t = static_cast<ApStruct *>(addr);
    bool found = false;
    {
        // The semaphore's id is read from the shared BalComm. The inner block releases the lock
        // before the detach and before the exception below.
        kol::SemLock lock(comm->iApCtlSemid);
        for (APCtrl &r : t->ApCfg) {
            if (r.ilUsdFlag == 0 || r.ap_no != ap_no) continue;
            found = true;
            // Only the first hold saves the limit. With a limit of 20, it saves 20 and writes 0; a
            // second hold would otherwise save that 0, and the release would restore 0 instead of
            // 20.
            if (hold && held_.count(ap_no) == 0) {
                held_[ap_no] = r.ap_MaxTrn;
                r.ap_MaxTrn = 0;
            } else if (!hold && held_.count(ap_no) != 0) {
                r.ap_MaxTrn = static_cast<int16_t>(held_[ap_no]);
            }
        }
    }
    shmdt(addr);
    if (!hold) held_.erase(ap_no);
    if (!found) throw std::runtime_error("application node " + std::to_string(ap_no) + " is not in the front node's table");
}

std::map<int, StackMailbox> Stack::Mailboxes(const std::string &node) const {
    Run r = Exec(node, "wynadmin", {"-s"});
    if (r.status != 0) throw std::runtime_error("wynadmin -s (" + node + ") failed: " + r.err);
    return ParseMailboxes(r.out);
}

std::map<int, StackMailbox> ParseMailboxes(const std::string &listing) {
    // MBID GROUP NAME DEPTH LIMIT BYTES READERS WAITING IN IN-BYTES OUT OUT-BYTES OLDEST
    std::map<int, StackMailbox> boxes;
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);) {
        std::istringstream f(line);
        std::vector<std::string> v;
        for (std::string w; f >> w;) v.push_back(w);
        // The heading also has 13 words, so the count alone would let it through; its first word,
        // MBID, fails the digit test. Other lines of text are dropped the same way.
        if (v.size() != 13 || v[0].find_first_not_of("0123456789") != std::string::npos) continue;
        // Kept are columns 3, 8 and 10 counted from 0: DEPTH, IN and OUT.
        boxes[std::stoi(v[0])] = {std::stol(v[3]), std::stol(v[8]), std::stol(v[10])};
    }
    return boxes;
}

}  // namespace zevtest
