// The stack's databases as a test reads and changes them (stack.h): the SQLite files of the homes
// (<root>/<node>/data/<name>.db) and, for the application nodes of a stack on a PostgreSQL server, the
// server's databases of the same names. Statements take their values as bound parameters. Connections
// are opened on first use and kept until the object ends; none holds a lock between calls.
#pragma once

#include "stack.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

struct sqlite3;
struct pg_conn;

namespace zevtest {

class StackDb {
public:
    explicit StackDb(std::string root) : root_(std::move(root)) {}
    ~StackDb();
    StackDb(const StackDb &) = delete;
    StackDb &operator=(const StackDb &) = delete;

    // The application nodes' databases are the server's from now on.
    void UseServer(const PgServer *pg) { pg_ = pg; }

    // node's database db; on_server: the server's database of that name. Each throws
    // std::runtime_error with the engine's reason when the statement fails.
    StackRows Query(bool on_server, const std::string &node, const std::string &db, const std::string &sql,
                    const std::vector<std::string> &params);
    void Script(bool on_server, const std::string &node, const std::string &db, const std::string &sql);
    std::unique_ptr<Stack::WriteLock> LockWrites(bool on_server, const std::string &node, const std::string &db);
    std::unique_ptr<Stack::WriteLock> HoldOnServer(const std::string &db, const std::string &lock);

private:
    sqlite3 *Lite(const std::string &node, const std::string &db);
    pg_conn *Server(const std::string &db);
    std::string FilePath(const std::string &node, const std::string &db) const {
        return root_ + "/" + node + "/data/" + db + ".db";
    }
    std::string ConnInfo(const std::string &db) const;

    std::string root_;
    const PgServer *pg_ = nullptr;
    std::map<std::string, sqlite3 *> lite_;
    std::map<std::string, pg_conn *> server_;
};

}  // namespace zevtest
