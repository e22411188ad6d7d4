// The shared steps of the configuration loaders: connection, form choice, select, cursor, copying.
#include "loader.h"

#include "dbaccess.h"
#include "kolsys.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace linkcfg {

namespace {

constexpr int kMoreThanOneRow = -811;  // a single-row select found a second row
constexpr int kRefused = 1;            // a text did not fit its field: refused and logged already

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

void Trim(std::string &s) {
    std::size_t b = 0, e = s.size();
    while (b < e && IsSpace(s[b])) ++b;
    while (e > b && IsSpace(s[e - 1])) --e;
    s = s.substr(b, e - b);
}

// Reads column pos into its field. NULL reads as 0 or "" when the query accepts NULL rows, else -305.
int Copy(zevdb::Stmt &st, int pos, const Query &q, const Column &c, char *rec) {
    short ind = 0;
    char *field = rec + c.offset;
    int rc;
    switch (c.kind) {
        case Kind::Short: {
            short v = 0;
            rc = st.Get(pos, v, &ind);
            if (rc == 0) memcpy(field, &v, sizeof v);
            break;
        }
        case Kind::PortLow16:
        case Kind::Int:
        case Kind::IntTo64: {
            long v = 0;
            rc = st.Get(pos, v, &ind);
            if (rc != 0) break;
            if (v < INT32_MIN || v > INT32_MAX) {
                rc = zevdb::kOutOfRange;  // the column is a 32-bit value
                break;
            }
            if (c.kind == Kind::PortLow16) {
                auto p = static_cast<uint16_t>(static_cast<uint32_t>(v) & 0xFFFFu);
                memcpy(field, &p, sizeof p);
            } else if (c.kind == Kind::Int) {
                auto p = static_cast<int32_t>(v);
                memcpy(field, &p, sizeof p);
            } else {
                auto p = static_cast<int64_t>(static_cast<int32_t>(v));
                memcpy(field, &p, sizeof p);
            }
            break;
        }
        case Kind::Float: {
            double v = 0;
            rc = st.Get(pos, v, &ind);
            if (rc == 0) {
                auto f = static_cast<float>(v);
                memcpy(field, &f, sizeof f);
            }
            break;
        }
        case Kind::Char:
        case Kind::Text:
        case Kind::Address: {
            std::string s;
            rc = st.Get(pos, s, &ind);
            if (rc != 0) break;
            if (c.kind == Kind::Address) Trim(s);
            std::size_t room = c.kind == Kind::Char ? 1 : c.size - 1;
            if (s.size() > room) {
                KOL_DEBUGERR("表[%s]列[%s]的值长度[%zu]超过字段容量[%zu],拒绝装入", q.table, c.name, s.size(), room);
                return kRefused;
            }
            memset(field, 0, c.size);
            memcpy(field, s.data(), s.size());
            break;
        }
        default: rc = zevdb::kTypeMismatch;
    }
    if (rc == 0 && ind == -1 && !q.null_row) rc = zevdb::kNullNoIndicator;
    return rc;
}

int CopyRow(zevdb::Stmt &st, const Query &q, char *rec) {
    for (int i = 0; i < q.count; ++i) {
        int rc = Copy(st, i + 1, q, q.columns[i], rec);
        if (rc != 0) return rc;
    }
    return 0;
}

int Bind(zevdb::Stmt &st, std::initializer_list<long> inputs, const char *branch) {
    int pos = 0, rc = 0;
    for (long v : inputs)
        if (rc == 0) rc = st.Bind(++pos, v);
    if (rc == 0 && branch != nullptr) rc = st.Bind(++pos, branch);
    return rc;
}

}  // namespace

Session::Session() {
    int rc = ZEVDbopen();
    ok_ = rc == 0;
    if (!ok_)
        KOL_DEBUGERR("ZEVDbopen打开数据库错误:[%d],请通过dbconfig测试数据 %s", rc, zevdb::ProcessConnection().LastError());
}

Session::~Session() { ZEVDbclose(); }

void BranchCode(char (&code)[10]) {
    const char *env = getenv("BRANCH_CODE");
    const char *from = env != nullptr ? env : "010000000";
    const std::size_t n = strnlen(from, sizeof code - 1);  // at most 9 characters, the rest cut
    memset(code, 0, sizeof code);
    memcpy(code, from, n);
}

bool BranchChosen() {
    const char *env = getenv("BRANCH_CODE");
    return env != nullptr && strlen(env) == 9;
}

int SelectOne(zevdb::Sql sql, const Query &q, std::initializer_list<long> inputs, const char *branch, void *rec,
              std::size_t size) {
    zevdb::Connection &db = zevdb::ProcessConnection();
    zevdb::Stmt st;
    int rc = db.Prepare(st, sql);
    if (rc == 0) rc = Bind(st, inputs, branch);
    if (rc == 0) rc = st.Fetch();
    if (rc == 0) {
        // Copy into a scratch copy of the record first: a failed select leaves the caller's record whole.
        std::string scratch(static_cast<const char *>(rec), static_cast<const char *>(rec) + size);
        rc = CopyRow(st, q, scratch.data());
        if (rc == kRefused) return -1;
        if (rc == 0 && st.Fetch() == 0) rc = kMoreThanOneRow;
        if (rc == 0) memcpy(rec, scratch.data(), scratch.size());
    }
    if (rc != 0) {
        KOL_DEBUGERR(q.open_msg, rc);
        if (rc < 0 && db.LastError()[0] != '\0') KOL_DEBUGERR("%s", db.LastError());
        return -1;
    }
    return 0;
}

int Cursor(zevdb::Sql sql, const Query &q, std::initializer_list<long> inputs, const char *branch, void *rows,
           std::size_t stride, int capacity, int *loaded, void (*each)(int index, const void *row)) {
    zevdb::Connection &db = zevdb::ProcessConnection();
    zevdb::Stmt st;
    int rc = db.Prepare(st, sql);
    if (rc == 0) rc = Bind(st, inputs, branch);
    if (rc != 0) {
        KOL_DEBUGERR(q.open_msg, rc);
        return -1;
    }
    int n = 0;
    for (;;) {
        rc = st.Fetch();
        if (rc == zevdb::kNotFound) break;
        if (rc == 0 && n == capacity) {
            KOL_DEBUGERR("表[%s]游标[%s]的行数超过容量[%d],其余的行未装入", q.table, q.cursor, capacity);
            break;
        }
        char *rec = static_cast<char *>(rows) + stride * static_cast<std::size_t>(n);
        if (rc == 0) rc = CopyRow(st, q, rec);
        if (rc == kRefused) {
            KOL_DEBUGERR("游标[%s]装入中止,第[%d]行", q.cursor, n);
            return -1;
        }
        if (rc != 0) {
            KOL_DEBUGERR(q.fetch_msg, rc);
            KOL_DEBUGERR("游标[%s]FETCH失败,第[%d]行: %s", q.cursor, n, db.LastError());
            return -1;
        }
        if (each != nullptr) each(n, rec);
        ++n;
    }
    *loaded = n;
    return 0;
}

}  // namespace linkcfg
