// RouteCompiler on a private node's platform database: the generated text of the worked example and
// of the edge cases, refused rows that end the run naming the row (the refusals every compiler gives
// alike are the kit's table, compilers/kit/tests), hostile text in every column the compiler pastes
// (refused or rendered harmless, the output still compiling), the usage errors, and two runs giving
// the same output.
#include "compilernode.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

namespace {

using zevtest::Quote;

const std::string kRows =
    std::string(zevtest::kScriptFunctions) + "INSERT INTO M04_BusiNum (BUSI_NUM) VALUES ('10002'), ('10005');";

constexpr const char *kOk = "'StrEq(FmlGet(\"sZevRespCode\"),\"000\")'";

// One line of a script: keyword, expression, mailbox, first and second integer, text (SQL values).
using Row = zevtest::RouteLine;

class RouteCompilerTest : public zevtest::CompilerNodeTest {
protected:
    RouteCompilerTest()
        : CompilerNodeTest("RouteCompiler", {"-m", "901", "-i", "zevroute.h", "-o", "out.c"}, kRows,
                           "DELETE FROM M04_RouteLine; DELETE FROM M04_RouteTrn;") {}

    // A script of queue 901: its pair row (serino) and its lines.
    void Script(const std::string &busi, const std::string &code, int serino, const std::vector<Row> &rows) {
        Exec(zevtest::RouteScript(busi, code, serino, rows));
    }
};

// The function of business 10002, code 3011 in the output.
std::string Function(const std::string &out, const std::string &name) {
    std::size_t at = out.find("static int " + name + "(void)\n{");
    if (at == std::string::npos) return "";
    return out.substr(at, out.find("\n}\n", at) + 3 - at);
}

TEST_F(RouteCompilerTest, WorkedExampleAgainstItsGolden) {
    std::vector<Row> seven;
    for (int i = 0; i < 7; ++i) {
        seven.push_back({"IF", kOk});
        seven.push_back({"ENDIF"});
    }
    Script("10002", "2000", 1, seven);
    Script("10002", "3011", 2,
           {{"BEGIN"},
            {"BUSI", "NULL", "111", "0", "5"},
            {"IF", kOk},
            {"LINK", "'2'", "421", "0", "60"},
            {"ENDIF"},
            {"END", "NULL", "NULL", "0"}});
    zevtest::Run r = Compile();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string out = Output();
    EXPECT_EQ(Function(out, "Switch_10002_3011"),
              "static int Switch_10002_3011(void)\n{\n"
              "\tint\t llRtCode = 0;\n"
              "\tMSGHEAD *plMsgHead;\n"
              "\tplMsgHead=(MSGHEAD *) pgCommArea;\n"
              "\tkolDebug(\"进入业务类型[10002]\t内部交易码[3011]\");\n"
              "\tif (igLogLevel >= 2)\n"
              "\tkolDebug(\"iFlowPosi[%d]\",plMsgHead->iFlowPosi);\n"
              "\tif (plMsgHead->Proc_step != 1)\n"
              "\tswitch(plMsgHead->iFlowPosi){\n"
              "\t\tcase  1 :\n\t\t\tgoto ZEVLine0;\n\t\t\tbreak;\n"
              "\t\tcase  2 :\n\t\t\tgoto ZEVLine1;\n\t\t\tbreak;\n"
              "\t}\n"
              "\tif((llRtCode = ZEVTrnBegin()) != 0 && plMsgHead->Proc_step == 1)\n\t\treturn(llRtCode);\n"
              "\tplMsgHead->iFlowPosi = 1;\n"
              "\treturn ZEVTrnBusi(111,5,0,1);\n"
              "ZEVLine0:\t;\n"
              "\tif(_Fun_Num_7())\n"
              "\t{\tplMsgHead->iFlowPosi = 2;\n"
              "\treturn  ZEVTrnLink(421,60,0,2);\n"
              "ZEVLine1:\t;\n"
              "\t}\n"
              "\tif((llRtCode = ZEVTrnPOST(0,0,1,1))!=0)\n\t\treturn(llRtCode);\n"
              "\t(void)llRtCode;\n"
              "\treturn SUCCESS;\n}\n");
    // The output in its order: includes, expression prototypes, script prototypes, dispatchers,
    // SwitchDeal, script functions, expression functions.
    std::vector<std::string> order = {"#include  \"kol.h\"\n#include  \"zevroute.h\"\n#include  \"globle_zev30.h\"\n",
                                      "static short _Fun_Num_0();\n",
                                      "static int Switch_10002_2000(void);\nstatic int Switch_10002_3011(void);\n",
                                      "static int Switch_busi_10002(void)\n{",
                                      "static int Switch_busi_10005(void)\n{",
                                      "int SwitchDeal(char *pgComArea )\n{",
                                      "\t\tdefault:\n\t\t\t return FAIL;\n\t\t }\n\t}\n",
                                      "static int Switch_10002_2000(void)\n{",
                                      "\tplMsgHead=(MSGHEAD *)pgCommArea;\n",
                                      "static int Switch_10002_3011(void)\n{",
                                      "/*StrEq(FmlGet(\"sZevRespCode\"),\"000\")*/ \nstatic short _Fun_Num_0()\n{",
                                      "static short _Fun_Num_7()\n{"};
    zevtest::ExpectInOrder(out, order);
    // A business number without codes in the queue: a dispatcher that only answers FAIL.
    EXPECT_NE(out.find("static int Switch_busi_10005(void)\n{\n\tMSGHEAD *plMsgHead;\n\tplMsgHead = (MSGHEAD *) "
                       "pgCommArea;\n\t(void)plMsgHead;\n\treturn FAIL; \n}\n"),
              std::string::npos);
    ExpectBuildsAndRepeats(out);
}

TEST_F(RouteCompilerTest, EdgeCasesOfTheGeneratedText) {
    Script("10002", "1001", 1,
           {{"BEGIN"},
            {"BUSI", "'3'", "101", "0", "5"},
            {"BUSI", "'10'", "NULL", "NULL", "NULL"},  // NULL mailbox and integers read as 0
            {"BUSI", "'0'", "103", "0", "5"},
            {"BUSI", "'11'", "104", "0", "5"},
            {"BUSI", "'0003'", "105", "0", "5"},
            {"POST", "NULL", "106", "NULL", "NULL", "NULL"},  // empty text: count 0
            {"POST", "'2'", "107", "NULL", "NULL", "'3'"},
            {"ROLLBACK", "NULL", "NULL", "1"},
            {"ENDATONCE"}});
    Script("10002", "1002", 2, {{"BEGIN"}, {"END", "NULL", "NULL", "0"}});
    zevtest::Run r = Compile();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string f = Function(Output(), "Switch_10002_1001");
    for (const char *piece : {"ZEVTrnBusi(101,5,0,3)", "ZEVTrnBusi(0,0,0,10)", "ZEVTrnBusi(103,5,0,1)",
                              "ZEVTrnBusi(104,5,0,1)", "ZEVTrnBusi(105,5,0,1)", "ZEVTrnPOST(106,0,0,1)",
                              "ZEVTrnPOST(107,3,0,2)", "ZEVTrnPOST(1,0,1,1)", "ZEVTrnPOST(2,0,1,1)",
                              "case  5 :\n\t\t\tgoto ZEVLine4;"})
        EXPECT_NE(f.find(piece), std::string::npos) << piece << "\n" << f;
    // A script without sending steps has no resume switch.
    std::string g = Function(Output(), "Switch_10002_1002");
    EXPECT_EQ(g.find("switch"), std::string::npos) << g;
    EXPECT_EQ(CompileC().status, 0) << CompileC().err;

    // No script at all: the dispatchers and SwitchDeal still compile.
    Clear();
    ASSERT_EQ(Compile().status, 0);
    EXPECT_EQ(Output().find("static int Switch_1"), std::string::npos);
    EXPECT_EQ(CompileC().status, 0) << CompileC().err;
}

struct Refused {
    const char *what;
    std::string busi, code;
    std::vector<Row> rows;
    const char *names;  // what the line of the failure names
};

TEST_F(RouteCompilerTest, BadRowsEndTheRunNamingTheRow) {
    const std::string line2 = "route line (queue 901, business 10002, code 1001, line 2)";
    const Refused cases[] = {
        {"unknown keyword", "10002", "1001", {{"BEGIN"}, {"INT1", "'1'"}}, "unknown keyword [INT1]"},
        {"IF without an expression", "10002", "1001", {{"BEGIN"}, {"IF"}, {"ENDIF"}}, "IF without an expression"},
        {"time-out out of range", "10002", "1001", {{"BEGIN"}, {"BUSI", "NULL", "101", "0", "40000"}}, "out of range"},
    };
    for (const Refused &c : cases) {
        SCOPED_TRACE(c.what);
        Clear();
        Script(c.busi, c.code, 1, c.rows);
        zevtest::Run r = ExpectRefused(c.names);
        EXPECT_NE(r.err.find(line2), std::string::npos) << r.err;
    }
}

// Route script rows that no message could reach: one without lines, one of a business number the
// configuration does not have (written past the foreign key).
TEST_F(RouteCompilerTest, UnreachableScriptRowsEndTheRun) {
    struct Case {
        const char *what, *sql, *says;
    } cases[] = {
        {"no line", "INSERT INTO M04_RouteTrn (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO) VALUES (901, '10002', '1002', 2);",
         "route script row (queue 901, business 10002, code 1002, line 2): it has no script line"},
        {"unknown business number",
         "INSERT INTO M04_RouteTrn (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO) VALUES (901, '10009', '1002', 2);"
         "INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD) VALUES (901, '10009', '1002', 1, "
         "'BEGIN');",
         "route script row (queue 901, business 10009, code 1002, line 2): its business number is not one of"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Clear();
        Script("10002", "1001", 1, {{"BEGIN"}, {"END", "NULL", "NULL", "0"}});
        ExecUnchecked(c.sql);
        ExpectRefused(c.says);
    }
}

// A quote, a backslash, "*/", a line end and a '%' in every text column the compiler pastes.
TEST_F(RouteCompilerTest, HostileTextIsRefusedOrHarmless) {
    const std::vector<std::string> hostile = {"\"", "\\", "*/", "\n", "%"};
    int refused = 0;
    for (const std::string &h : hostile) {
        SCOPED_TRACE("hostile [" + h + "]");
        // Columns glued into names and labels: the business number, the code, the keyword, the post
        // count: refused.
        struct Col {
            std::string busi, code;
            Row row;
        };
        const Col cols[] = {
            {"1000" + h, "1001", {"BEGIN"}},
            {"10002", "10" + h + "1", {"BEGIN"}},
            {"10002", "1001", {"END" + h}},
            {"10002", "1001", {"POST", "NULL", "101", "NULL", "NULL", Quote("1" + h)}},
            {"10002", "1001", {"IF", Quote("StrEq(FmlGet(\"a\"),\"1\") " + h + " 1")}},
        };
        for (const Col &c : cols) {
            Clear();
            Exec("INSERT INTO M04_BusiNum (BUSI_NUM) SELECT " + Quote(c.busi) +
                 " WHERE NOT EXISTS (SELECT 1 FROM M04_BusiNum WHERE BUSI_NUM = " + Quote(c.busi) + ");");
            Script(c.busi, c.code, 1, {c.row, {"ENDIF"}});
            zevtest::Run r = Compile();
            if (r.status == 0) {
                // Accepted only where it is harmless: it compiles.
                zevtest::Run cc = CompileC();
                EXPECT_EQ(cc.status, 0) << cc.err << Output();
            } else {
                EXPECT_EQ(r.status, zevtest::kFailExit);
                EXPECT_NE(r.err.find("RouteCompiler: "), std::string::npos) << r.err;
                ++refused;
            }
            Exec("DELETE FROM M04_RouteLine; DELETE FROM M04_RouteTrn; DELETE FROM M04_BusiNum WHERE BUSI_NUM NOT IN "
                 "('10002', '10005');");
        }
        // Inside the literals of an expression the same text is data: escaped where it is a string, and
        // neutralised in the comment lines the compiler writes beside it.
        Clear();
        std::string lit = "a" + std::string(h == "\"" ? "\\\"" : h == "\\" ? "\\\\" : h == "\n" ? "\\n" : h) + "b";
        std::string expr = "StrEq(FmlGet(\"" + lit + "\"),\"" + lit + "\")";
        Script("10002", "1001", 1,
               {{"SWITCH", Quote(expr)}, {"CASE", "'1'"}, {"BREAK"}, {"ENDSWITCH"}, {"IF", Quote(expr)}, {"ENDIF"}});
        zevtest::Run r = Compile();
        ASSERT_EQ(r.status, 0) << r.err;
        zevtest::Run cc = CompileC();
        EXPECT_EQ(cc.status, 0) << cc.err << Output();
    }
    EXPECT_GE(refused, 4 * 5);
}

TEST_F(RouteCompilerTest, UsageErrors) {
    const std::vector<std::vector<std::string>> bad = {
        {"-m", "901"},
        {"-m", "0", "-i", "zevroute.h", "-o", "out.c"},
        {"-m", "901", "-o", "out.c", "-l", "0"},
        {"-m", "901", "-i", "zevroute.h", "-x", "1", "-o", "out.c"},
        {"-h", "-m", "901", "-o", "out.c"},
        {"-m", "901", "-i", "a\"b.h", "-o", "out.c"},
        {"-m", "901", "-i", std::string(130, 'h'), "-o", "out.c"},
    };
    for (const auto &args : bad)
        ExpectUsage(args, "Usage:程序名称   -m <路由队列号>  -i <include的头文件> -o <输出文件> -h<help>\n");
}

}  // namespace
