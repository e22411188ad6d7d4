// userflow.cpp - the routing-rule table: the rows of M02_TranRule, loaded once per process into a
// plain table that every lookup then reads.
#include "userflow.h"

#include "cxx/zevdb.hpp"
#include "dbaccess.h"
#include "kolsys.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Answers which routing rule applies to a transaction code and branch, from rows held in memory.
// The first lookup runs Load, which fills g_rules through LoadRows; later lookups only scan it. A
// failed load leaves the table empty and still counts as loaded, so lookups report kNotFound until
// UserflowReset clears the flag.
std::vector<TRANRULE> g_rules;
bool g_loaded = false;

// Copies text into a field of size bytes, cut to fit and terminated.
void Put(char *field, std::size_t size, const std::string &text) {
    // Needs size of at least 1, as size - 1 would wrap at 0. With size 5, "ABCDEFG" is stored as
    // "ABCD".
    std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

int LoadRows(zevdb::Connection &db) {
    zevdb::Stmt st;
    int rc = db.Prepare(st, "SELECT BRANCH_F, TRNCODE, PORT_CHNL, AP_LIST, ERR_CODE, ERR_MAX, ERR_TIME "
                            "FROM M02_TranRule");
    while (rc == 0 && (rc = st.Fetch()) == 0) {
        TRANRULE r{};
        std::string branch, code, aps, errs;
        short chnl = 0, err_max = 0;
        long err_time = 0;
        if ((rc = st.Get(1, branch)) || (rc = st.Get(2, code)) || (rc = st.Get(3, chnl)) || (rc = st.Get(4, aps)) ||
            (rc = st.Get(5, errs)) || (rc = st.Get(6, err_max)) || (rc = st.Get(7, err_time)))
            break;
        // Put would cut such a key, and the cut form could match a lookup for a different code or
        // branch.
        if (code.size() >= sizeof r.trncode || branch.size() >= sizeof r.branch_f) continue;  // no lookup can name it
        Put(r.branch_f, sizeof r.branch_f, branch);
        Put(r.trncode, sizeof r.trncode, code);
        r.port_chnl = chnl;
        Put(r.ap_list, sizeof r.ap_list, aps);
        Put(r.err_code, sizeof r.err_code, errs);
        r.err_max = err_max;
        r.err_time = err_time;
        g_rules.push_back(r);
    }
    // kNotFound from Fetch marks the end of the rows, so it counts as success.
    return rc == zevdb::kNotFound ? 0 : rc;
}

void Load() {
    g_loaded = true;
    g_rules.clear();
    zevdb::Connection &db = zevdb::ProcessConnection();
    bool opened = false;
    if (!db.IsOpen()) {
        if (ZEVDbopen() != 0) {
            KOL_DEBUGERR("routing rules: the platform database cannot be opened: %s", db.LastError());
            return;
        }
        opened = true;
    }
    int rc = LoadRows(db);
    if (rc != 0) {
        KOL_DEBUGERR("routing rules: M02_TranRule not read, SQLCODE[%d]", rc);
        // Rows read before the error are dropped, so no lookup is answered from part of the table.
        g_rules.clear();
    }
    // A connection that was already open belongs to the caller and stays open.
    if (opened) ZEVDbclose();
}

}  // namespace

// An exact branch match wins wherever it stands; otherwise the first rule with an empty branch
// serves as the default. With rules for "" and "01", branch "01" gets its own and "02" the
// default. A null branch is looked up as "".
extern "C" int FindTranruleInShm(TRANRULE *out, const char *trncode, const char *brancode) {
    if (out == nullptr || trncode == nullptr) return -1;
    if (!g_loaded) Load();
    const char *branch = brancode ? brancode : "";
    const TRANRULE *any = nullptr;
    for (const TRANRULE &r : g_rules) {
        if (std::strcmp(r.trncode, trncode) != 0) continue;
        if (std::strcmp(r.branch_f, branch) == 0) {
            *out = r;
            return 0;
        }
        if (r.branch_f[0] == '\0' && any == nullptr) any = &r;
    }
    if (any == nullptr) return zevdb::kNotFound;
    *out = *any;
    return 0;
}

extern "C" void UserflowReset(void) {
    g_rules.clear();
    g_loaded = false;
}
