// The write gate of a SQLite database: how the node's processes wait for its write lock.
//
// SQLite's own write lock has no queue: a writer that finds it taken sleeps in the busy handler and
// tries again (1, 2, 5, ... 100 ms), so the lock lies free while its waiters sleep. The gate is a
// mutex in a file beside the database, "<db>-gate", shared by every process that opens it: a unit of
// work that writes takes the gate (waiting without a timed sleep) before BEGIN IMMEDIATE and gives it
// back when the transaction ends. The gate is taken again as soon as it is freed: by a writer that is
// running, or by a waiter the release wakes; no order among the waiters is kept (writegate.cpp says
// why).
//
// The gate only orders; SQLite's lock stays the one that guards the data. A writer that does not take
// the gate (the sqlite3 shell, a second connection of a thread that holds the gate) still waits in
// SQLite's busy handler, as before. A process that dies holding the gate leaves it to the next taker
// (a robust mutex: the kernel hands it on as abandoned, and the taker marks it consistent; the gate
// guards no state of its own). When the gate cannot be used (no room in the file system, a file
// that is not a gate), the connection writes without it, as SQLite alone allows.
//
// File layout (mapped shared by every user, mode 0600 like the database):
//   offset  0  uint32  magic "ZWG1"
//   offset  4  uint32  layout version (1)
//   offset  8  uint32  size of the whole record
//   offset 12  uint32  protocol: 0 = plain (woken waiters race; what a new gate gets), 1 =
//                      priority-inheriting (the kernel hands the mutex to the oldest waiter; a gate
//                      made so keeps it)
//   offset 16  pthread_mutex_t  process-shared, robust, error-checking
// The record is set up under an fcntl lock on the file, the magic written last; a record whose magic
// is missing (a creator that died midway) is set up again by the next opener.
#pragma once

#include <cstdint>
#include <pthread.h>
#include <string>

namespace zevdb::detail {

struct WriteGateRecord {
    std::uint32_t magic;
    std::uint32_t version;
    std::uint32_t size;
    std::uint32_t protocol;
    pthread_mutex_t mutex;
};

class WriteGate {
public:
    WriteGate() = default;
    ~WriteGate() { Close(); }
    WriteGate(const WriteGate &) = delete;
    WriteGate &operator=(const WriteGate &) = delete;

    // Opens (making it when missing) the gate of the database file at db_path. False when the gate
    // cannot be used; *why then says why, and the connection writes without it.
    bool Open(const std::string &db_path, std::string *why);
    // Gives the gate back when held, unmaps the file.
    void Close();
    bool IsOpen() const { return rec_ != nullptr; }

    // Takes the gate, waiting up to timeout_ms. 1: taken; 0: the wait timed out; -1: not taken
    // because this thread already holds it (another connection of the thread) or the gate failed.
    int Take(int timeout_ms);
    // Gives the gate back when this connection holds it.
    void Give();
    bool Held() const { return held_; }

private:
    WriteGateRecord *rec_ = nullptr;
    bool held_ = false;
};

}  // namespace zevdb::detail
