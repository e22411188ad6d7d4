// configrows.h - the configuration rows the compilers' tests write, as SQL: the scripts of each
// compiler with their lines and the rows that reach them. Flow scripts belong to mailbox 107, security
// scripts to queue 841, route scripts to queue 901, layout scripts to channel 301. Values are SQL
// texts: a quoted text (Quote), a number or NULL.
#pragma once

#include <string>
#include <vector>

namespace zevtest {

// A SQL text literal.
inline std::string Quote(const std::string &s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

// The script functions the tests' scripts call: FmlGet (a string), StrEq and Not (shorts), the user
// function P3126_cups_in (a long), Fill (the layouts' fill helper), and Bad, whose target is no C
// function.
constexpr const char *kScriptFunctions =
    "INSERT INTO M04_ScriptFun (FUN_NAME, TARGET_NAME, RET_TYPE) VALUES ('FmlGet', '_FunFmlGet', 2), "
    "('StrEq', '_FunSEQ', 1), ('Not', '_FunNOT', 1), ('P3126_cups_in', '_P3126_cups_in', 3), "
    "('Fill', '_FunFillbuf', 2), ('Bad', 'x; y', 1);";

// A flow script line: keyword, expression.
struct FlowLine {
    std::string keyword, expr = "NULL";
};

// Flow script num of mailbox 107 with its lines (each with the comment 'a comment').
inline std::string FlowScript(int num, const std::vector<FlowLine> &lines) {
    std::string sql = "INSERT INTO M04_FlowScript VALUES (107, " + std::to_string(num) + ");";
    int n = 0;
    for (const FlowLine &l : lines)
        sql += "INSERT INTO M04_FlowLine VALUES (107, " + std::to_string(num) + ", " + std::to_string(++n) + ", " +
               Quote(l.keyword) + ", " + l.expr + ", 'a comment');";
    return sql;
}

// A row of mailbox 107's flow script table: line, code, business number, switch, class, script.
inline std::string FlowRow(int serino, const std::string &code, const std::string &busi, int sw, int cls, int script) {
    return "INSERT INTO M04_FlowTrn VALUES (107, " + std::to_string(serino) + ", " + Quote(code) + ", " + Quote(busi) +
           ", " + std::to_string(sw) + ", " + std::to_string(cls) + ", " + std::to_string(script) + ");";
}

// A security script line: keyword, expression, comment.
struct SecuLine {
    std::string keyword, expr = "NULL", comment = "NULL";
};

// Security script <a>_<b> of queue 841 with its lines.
inline std::string SecuScript(int a, int b, const std::vector<SecuLine> &lines) {
    std::string key = std::to_string(a) + ", " + std::to_string(b);
    std::string sql = "INSERT INTO M04_SecuScript VALUES (841, " + key + ");";
    int n = 0;
    for (const SecuLine &l : lines)
        sql += "INSERT INTO M04_SecuLine VALUES (841, " + key + ", " + std::to_string(++n) + ", " + Quote(l.keyword) +
               ", " + l.expr + ", " + l.comment + ");";
    return sql;
}

// A dispatch row of queue 841: line, class, business number, code, switch, security number, script.
inline std::string SecuRow(int serino, int cls, const std::string &busi, const std::string &code, int sw, int secu,
                           int a, int b) {
    return "INSERT INTO M04_SecuTrn VALUES (841, " + std::to_string(serino) + ", " + std::to_string(cls) + ", " +
           Quote(busi) + ", " + Quote(code) + ", " + std::to_string(sw) + ", " + std::to_string(secu) + ", " +
           std::to_string(a) + ", " + std::to_string(b) + ");";
}

// A route script line: keyword, expression, mailbox, first and second integer, text.
struct RouteLine {
    std::string keyword, expr = "NULL", mailbox = "NULL", int1 = "NULL", int2 = "NULL", text = "NULL";
};

// The route script of business busi and code code of queue 901: its pair row (line serino) and its
// lines.
inline std::string RouteScript(const std::string &busi, const std::string &code, int serino,
                               const std::vector<RouteLine> &lines) {
    std::string sql = "INSERT INTO M04_RouteTrn (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO) VALUES (901, " + Quote(busi) +
                      ", " + Quote(code) + ", " + std::to_string(serino) + ");";
    int n = 0;
    for (const RouteLine &r : lines)
        sql += "INSERT INTO M04_RouteLine VALUES (901, " + Quote(busi) + ", " + Quote(code) + ", " +
               std::to_string(++n) + ", " + Quote(r.keyword) + ", " + r.expr + ", " + r.mailbox + ", " + r.int1 + ", " +
               r.int2 + ", " + r.text + ");";
    return sql;
}

// A layout script line: field or keyword (quoted here), width (or, in a separator script, the
// separator, quoted here), after-processing flag, expression, comment.
struct FmtLine {
    std::string name, len = "0", flag = "0", fun = "NULL", memo = "NULL";
};

// Layout script id of type type of channel 301 with its lines; in a separator script the line's len is
// its separator text.
inline std::string FmtScript(long id, int type, const std::vector<FmtLine> &lines, bool separator = false) {
    std::string sql =
        "INSERT INTO M03_FmtScript VALUES (301, " + std::to_string(id) + ", " + std::to_string(type) + ");";
    int n = 0;
    for (const FmtLine &l : lines)
        sql += "INSERT INTO M03_FmtLine VALUES (301, " + std::to_string(id) + ", " + std::to_string(++n) + ", " +
               Quote(l.name) + ", " + (separator ? "NULL, " + Quote(l.len) : l.len + ", NULL") + ", " + l.flag + ", " +
               l.fun + ", " + l.memo + ");";
    return sql;
}

// Channel 301 (outbound mailbox 77, security queue 5) of pack type pack, its pre-function flag and
// name, and its three notes.
inline std::string Channel(const std::string &pack = "2", const std::string &pre = "1, '_FunChnlPre'",
                           const std::string &notes = "'n1', 'n2', 'n3'") {
    return "INSERT INTO M03_Chnl VALUES (301, 0, 77, 5, " + pack + ", 0, 0, " + pre + ", 0, NULL, " + notes + ");";
}

}  // namespace zevtest
