// The state of the database layer shared by its two units: connection.cpp (connections, the statement
// cache, units of work, the fork rule) and statement.cpp (binding, running, reading rows).
#pragma once

#include "backend.h"
#include "cxx/zevdb.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zevdb::detail {

// Where a prepared statement's cursor stands.
enum class State {
    kIdle,    // not running; the next Fetch or Exec starts it
    kOpen,    // a cursor is running (a row may be current)
    kDone,    // the cursor passed its last row
    kClosed,  // the cursor was closed by the end of its unit of work
};

// One prepared statement of the connection's cache.
struct Entry {
    std::string sql;
    std::unique_ptr<BackendStmt> st;
    bool busy = false;   // lent to a Stmt
    bool query = false;  // returns rows
    bool write = false;  // changes data or schema: needs a unit of work
    bool dml = false;    // INSERT, UPDATE, DELETE: changing no row answers 100
    int params = 0;
    int columns = 0;
    State state = State::kIdle;
    bool row = false;    // a row is current
};

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// A connection's state. Stmts share it, so a Stmt that outlives its Connection finds it closed.
struct Impl {
    std::unique_ptr<Backend> be;
    unsigned long fork_gen = 0;  // the process generation that opened it
    unsigned long epoch = 1;     // bumped whenever statements are finalized: older Stmts are stale
    bool in_work = false;
    bool begin_pending = false;
    bool alone = false;  // the unit of work (open or pending) runs beside no other writer (BeginAlone)
    bool flush_later = false;  // FlushLater: durable commits owe their flush (kept across a reopen)
    // The flush a backend owed when it was closed (the connection closed or opened again) failed: the
    // SQLCODE and reason that FlushOwed answers next, whatever connection is open by then.
    int owed_failed = 0;
    std::string owed_failed_why;
    int open_cursors = 0;
    std::unordered_map<std::string, std::vector<std::unique_ptr<Entry>>, TextHash, std::equal_to<>> cache;
    std::string database, name, error;
    int code = 0;

    // A unit of work that a failure ended underneath (or left in a state nobody knows): the SQLCODE
    // and reason of that failure. Every later statement of the unit answers it, and Commit rolls back
    // and answers it; Rollback clears it.
    int broken = 0;
    std::string broken_why;

    // The connection was lost (the server went away, the file was removed or replaced): it is opened
    // again before the next unit of work, at most every backoff_ms (growing to kBackoffMaxMs while the
    // attempts fail). reopen opens it as it was opened (the settings read again, never kept).
    using Clock = std::chrono::steady_clock;
    static constexpr int kBackoffFirstMs = 50;
    static constexpr int kBackoffMaxMs = 1000;
    bool lost = false;
    Clock::time_point lost_since{}, next_try{};
    int backoff_ms = 0, attempts = 0;
    std::function<int(Connection &)> reopen;

    ~Impl() { Finish(); }

    // Whether a failure with SQLCODE c leaves the unit of work as it was (the statement was refused
    // and undid only itself) or ends it or leaves it unknown.
    static bool Clean(int c);
    bool InUnit() const { return in_work || begin_pending; }
    void Break(int c, std::string_view why);
    void Lose(std::string_view why);

    bool Usable() const;
    int Note(int c, std::string_view why = {});
    int NoConnection();
    void SetState(Entry &e, State s);
    void CloseCursors();
    void EndWork();
    int StartRun(const Entry &e) { return StartRun(e.write, e.sql); }
    int StartRun(bool write, std::string_view what, const std::string_view *claim = nullptr);
    void FlushBeforeClose();
    int Failed(int c, const Entry *e, std::string_view injected = {});
    int Refused() { return Note(broken, "the unit of work was ended by an earlier failure (" + broken_why + "): roll it back"); }
    int Prepare(std::string_view sql, Entry **out);
    void Shutdown();
    void Abandon();
    void Forget();
    void Finish();
};

// A statement for an error text: blanks for line ends, at most 160 characters.
std::string Shown(std::string_view sql);

// Hands line to the process's reporter (SetReporter), when one is set.
void Report(const std::string &line);

}  // namespace zevdb::detail
