// The refusals that every configuration compiler gives alike, from the kit and the translator they
// share: one table of script lines that cannot become sound C, run over each compiler on a private
// node's platform database. Each run ends naming the line, with " PreCompile Fail", exit status -1 and
// no output. Rows about blocks run over the compilers whose scripts have them (flow, security, route);
// rows about lines written as configured over the flow and security compilers.
#include "compilernode.h"

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using zevtest::Quote;

// What a compiler's script lines have besides expressions.
enum Has : unsigned {
    kExpressions = 0,
    kBlocks = 1,       // WHILE, IF and SWITCH must close by the script's end
    kWrittenLines = 2, // WHILE written as configured; any other keyword a statement
};

// A script line: keyword and expression text ("" for none).
struct Line {
    std::string keyword, expr;
};

struct Refusal {
    const char *what;
    std::vector<Line> lines;
    const char *names;  // what the refusal's line holds besides the name of the first line
    unsigned needs = kExpressions;
};

const Refusal kTable[] = {
    {"a call of a name that is no script function", {{"IF", "system(\"id\")"}, {"ENDIF", ""}},
     "[system] is no script function"},
    {"such a call as a statement", {{"RUNFUN", "system(\"id\")"}}, "[system] is no script function"},
    {"a misspelt script function", {{"RUNFUN", "P3126_cupsin()"}}, "[P3126_cupsin] is no script function"},
    {"a nested call of one", {{"IF", "StrEq(getenv(\"a\"),\"1\")"}, {"ENDIF", ""}}, "getenv"},
    {"a nested call of one with a number", {{"IF", "StrEq(strlen(\"a\"),1)"}, {"ENDIF", ""}}, "strlen"},
    {"a script function that names no C function", {{"IF", "StrEq(Bad(1),\"1\")"}, {"ENDIF", ""}}, "x; y"},
    {"a statement behind an expression", {{"IF", "StrEq(FmlGet(\"a\"),\"1\"); exit(1)"}, {"ENDIF", ""}}, "refused"},
    {"a comment in an expression", {{"IF", "1 /* x */"}, {"ENDIF", ""}}, "refused"},
    {"unbalanced parentheses", {{"IF", "StrEq(FmlGet(\"a\"),\"1\""}, {"ENDIF", ""}}, "unbalanced"},
    {"parentheses that close nothing", {{"IF", "Nope((1)"}, {"ENDIF", ""}}, "refused"},
    {"IF left open", {{"IF", "StrEq(FmlGet(\"a\"),\"1\")"}}, "is not closed", kBlocks},
    {"ENDIF without IF", {{"ENDIF", ""}}, "closes no open block", kBlocks},
    {"WHILE calling a function", {{"WHILE", "getpid() > 0"}, {"ENDWHILE", ""}}, "may call nothing: [getpid]",
     kWrittenLines},
    {"WHILE with a block", {{"WHILE", "x) { exit(1); } while (0"}, {"ENDWHILE", ""}}, "WHILE", kWrittenLines},
    {"a statement behind a call as its own line", {{"RUN", "P3126_cups_in(); exit(1)"}}, "refused", kWrittenLines},
};

std::string Sql(const std::string &expr) { return expr.empty() ? "NULL" : Quote(expr); }

// A compiler as the table runs it: its command line, what its scripts have, the configuration of one
// script with the table's lines that a message reaches, and the name of the script's first line.
struct FrontEnd {
    const char *program;
    std::vector<std::string> args;
    unsigned has;
    std::string clear;  // removes the scripts of an earlier row
    std::function<std::string(const std::vector<Line> &)> script;
    std::string first_line;
};

const FrontEnd kFlow = {
    "FlowCompiler", {"-m", "107", "-o", "out.c", "-i", "zevflow.h"}, kBlocks | kWrittenLines,
    "DELETE FROM M04_FlowLine; DELETE FROM M04_FlowTrn; DELETE FROM M04_FlowScript;",
    [](const std::vector<Line> &lines) {
        std::vector<zevtest::FlowLine> flow;
        for (const Line &l : lines) flow.push_back({l.keyword, Sql(l.expr)});
        return zevtest::FlowScript(5, flow) + zevtest::FlowRow(1, "1001", "10002", 1, 11, 5);
    },
    "script _FunTrn5 of mailbox 107, line 1"};

const FrontEnd kGuard = {
    "GuardCompiler", {"-m", "841", "-o", "out.c", "-i", "zevsecu.h"}, kBlocks | kWrittenLines,
    "DELETE FROM M04_SecuLine; DELETE FROM M04_SecuTrn; DELETE FROM M04_SecuScript;",
    [](const std::vector<Line> &lines) {
        std::vector<zevtest::SecuLine> secu;
        for (const Line &l : lines) secu.push_back({l.keyword, Sql(l.expr)});
        return zevtest::SecuScript(100, 1, secu) + zevtest::SecuRow(1, 11, "10002", "5001", 1, 1, 100, 1);
    },
    "script _FunSecu100_1 of queue 841, line 1"};

// A route script opens its transaction first: the table's first line is the script's second.
const FrontEnd kRoute = {
    "RouteCompiler", {"-m", "901", "-i", "zevroute.h", "-o", "out.c"}, kBlocks,
    "DELETE FROM M04_RouteLine; DELETE FROM M04_RouteTrn;",
    [](const std::vector<Line> &lines) {
        std::vector<zevtest::RouteLine> route = {{"BEGIN"}};
        for (const Line &l : lines) route.push_back({l.keyword, Sql(l.expr)});
        return zevtest::RouteScript("10002", "1001", 1, route);
    },
    "route line (queue 901, business 10002, code 1001, line 2)"};

// A fixed-position pack script: control lines carry the expression in the line's function column.
const FrontEnd kLayout = {
    "LayoutCompiler", {"-m", "301", "-i", "chnltest.h", "-o", "out.c"}, kExpressions,
    "DELETE FROM M03_FmtDispatch; DELETE FROM M03_FmtLine; DELETE FROM M03_FmtScript; DELETE FROM M03_Chnl;",
    [](const std::vector<Line> &lines) {
        std::vector<zevtest::FmtLine> fmt;
        for (const Line &l : lines) fmt.push_back({l.keyword, "0", "0", Sql(l.expr)});
        return zevtest::Channel() + zevtest::FmtScript(100, 1, fmt);
    },
    "layout line (channel 301, script 100, line 1)"};

void PrintTo(const FrontEnd &f, std::ostream *os) { *os << f.program; }

class Refusals : public zevtest::CompilerNodeTest, public ::testing::WithParamInterface<FrontEnd> {
protected:
    Refusals()
        : CompilerNodeTest(
              GetParam().program, GetParam().args,
              std::string(zevtest::kScriptFunctions) + "INSERT INTO M04_BusiNum (BUSI_NUM) VALUES ('10002');",
              GetParam().clear) {}
};

TEST_P(Refusals, EachRowEndsTheRunNamingItsLine) {
    const FrontEnd &f = GetParam();
    for (const Refusal &c : kTable) {
        if ((c.needs & f.has) != c.needs) continue;
        SCOPED_TRACE(c.what);
        Clear();
        Exec(f.script(c.lines));
        zevtest::Run r = ExpectRefused(c.names);
        EXPECT_NE(r.err.find(f.first_line), std::string::npos) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Compilers, Refusals, ::testing::Values(kFlow, kGuard, kRoute, kLayout),
                         [](const ::testing::TestParamInfo<FrontEnd> &info) {
                             return std::string(info.param.program);
                         });

}  // namespace
