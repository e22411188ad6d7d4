// The schema versions that DbCreate recorded in a database, for the tests on SQLite and on the server.
#pragma once

#include "cxx/zevdb.hpp"

#include <string>

namespace dbcreatetest {

// The versions recorded for set on an open connection, "1,2", or "error".
inline std::string Versions(zevdb::Connection &db, const char *set) {
    zevdb::Stmt st;
    db.Prepare(st, "SELECT VERSION FROM ZEV_SCHEMA_VERSION WHERE SCHEMA_SET = ? ORDER BY VERSION");
    st.Bind(1, set);
    std::string out;
    int rc;
    while ((rc = st.Fetch()) == zevdb::kOk) {
        long v = 0;
        st.Get(1, v);
        out += (out.empty() ? "" : ",") + std::to_string(v);
    }
    return rc == zevdb::kNotFound ? out : "error";
}

}  // namespace dbcreatetest
