// The reading of configuration rows and the script-function lookups (compilerkit.h).
#include "compilerkit.h"

namespace zevcmp {

namespace {

// Reads configuration rows and ends the run on one that cannot be used. OpenCursor prepares and
// binds a statement, NextRow moves it to a row, and the column readers then take values from that
// row, with where naming it in a refusal. The script-function lookups instead hand their code back
// to the caller.
constexpr zevdb::Sql kFunName = "SELECT TARGET_NAME FROM M04_ScriptFun WHERE FUN_NAME = ?";
constexpr zevdb::Sql kFunTyped = "SELECT TARGET_NAME, RET_TYPE FROM M04_ScriptFun WHERE FUN_NAME = ?";

// The row of name in the script-function table: its target name (room bytes with the NUL) and, when
// ret_type is not null, its return-type code. Answers the SQLCODE.
template <std::size_t room>
int Lookup(zevdb::Sql sql, const std::string &name, std::string &target, int *ret_type) {
    zevdb::Stmt st;
    int rc = zevdb::ProcessConnection().Prepare(st, sql);
    // Each step runs only while rc is 0, so the caller gets the code of the first one that failed.
    if (rc == 0) rc = st.Bind(1, name);
    if (rc == 0) rc = st.Fetch();
    char out[room] = "";
    short ind = 0;
    if (rc == 0) rc = st.Get(1, out, &ind);
    // Only kFunTyped selects a second column, so a ret_type has to come with that statement.
    if (rc == 0 && ret_type != nullptr) rc = st.Get(2, *ret_type, &ind);
    // Emptied on failure, so that a name from an earlier lookup does not stay in target.
    target = rc == 0 ? out : "";
    return rc;
}

std::string ColumnWhy(int col, const std::string &what) { return "column " + std::to_string(col) + " " + what; }

}  // namespace

int DbLookups::Name(const std::string &name, std::string &target) {
    return Lookup<512>(kFunName, name, target, nullptr);
}

int DbLookups::Typed(const std::string &name, std::string &target, int &ret_type) {
    return Lookup<100>(kFunTyped, name, target, &ret_type);
}

void OpenCursor(zevdb::Stmt &st, zevdb::Sql sql, const char *cursor, const std::vector<Param> &binds) {
    int rc = zevdb::ProcessConnection().Prepare(st, sql);
    for (std::size_t i = 0; rc == 0 && i < binds.size(); ++i) {
        // Bind positions start at 1: binds[0] fills the first question mark.
        const int pos = static_cast<int>(i + 1);
        rc = std::holds_alternative<long>(binds[i]) ? st.Bind(pos, std::get<long>(binds[i]))
                                                     : st.Bind(pos, std::get<std::string>(binds[i]));
    }
    if (rc != 0) Refuse(cursor, "open sql cursor error [" + std::to_string(rc) + "]");
}

bool NextRow(zevdb::Stmt &st, const char *cursor) {
    int rc = st.Fetch();
    if (rc == 0) return true;
    if (rc == 100) return false;
    // Refuse ends the process, so no answer is needed after it.
    Refuse(cursor, "fetch failed [" + std::to_string(rc) + "] " + zevdb::ProcessConnection().LastError());
}

std::string TextColumn(zevdb::Stmt &st, int col, std::size_t room, const std::string &where, bool key) {
    // Get is told room and not the size of buf, so room must not exceed 600.
    char buf[600] = "";
    short ind = 0;
    int rc = st.Get(col, buf, room, &ind);
    if (rc != 0) Refuse(where, ColumnWhy(col, "cannot be read [" + std::to_string(rc) + "]"));
    if (ind < 0 && key) Refuse(where, "a NULL key column " + std::to_string(col));
    std::string s = buf;
    TTrim(s, g_program->trim_cr);
    return s;
}

long NumberColumn(zevdb::Stmt &st, int col, long lo, long hi, const std::string &where) {
    long v = 0;
    short ind = 0;
    int rc = st.Get(col, v, &ind);
    if (rc != 0) Refuse(where, ColumnWhy(col, "cannot be read [" + std::to_string(rc) + "]"));
    // NULL becomes 0 before the range check, so a column with lo 1 refuses NULL as out of range.
    if (ind < 0) v = 0;
    if (v < lo || v > hi) Refuse(where, ColumnWhy(col, "out of range: " + std::to_string(v)));
    return v;
}

long ShortColumn(zevdb::Stmt &st, int col, const std::string &where) {
    return NumberColumn(st, col, -32768, 32767, where);
}

std::string LineWhere(zevdb::Stmt &st, int col, const std::string &what) {
    return what + ", line " + std::to_string(ShortColumn(st, col, what));
}

std::string BusiNumColumn(zevdb::Stmt &st, int col, const std::string &where) {
    return BusiNumText(TextColumn(st, col, 7, where, true), where);
}

std::string TrnCodeColumn(zevdb::Stmt &st, int col, const std::string &where) {
    return TrnCodeText(TextColumn(st, col, 11, where, true), where);
}

}  // namespace zevcmp
