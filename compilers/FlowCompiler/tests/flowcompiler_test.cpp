// FlowCompiler on a private node's platform database: the worked example against its golden, the
// edge cases of the generated text, a mailbox without rows, refused rows that end the run naming the
// row (the refusals every compiler gives alike are the kit's table, compilers/kit/tests), the usage
// errors, and the output compiled as a plug-in is.
#include "compilernode.h"

#include <string>
#include <unistd.h>
#include <vector>

namespace {

using zevtest::Between;

// One line of a script: keyword, expression (SQL values).
using Line = zevtest::FlowLine;

// Fills the flow tables for one mailbox, runs the compiler on them, and compares the C text it
// writes, or its refusal, with what is expected. Each test puts its scripts in first, because a
// dispatch row names a script by number, then adds rows, compiles and reads the output back. Rows
// that break a key on purpose go through ExecUnchecked instead of the helpers here. The tests
// share the default arguments for mailbox 107, and one of them also compiles mailbox 102, which
// has no rows.
class FlowCompilerTest : public zevtest::CompilerNodeTest {
protected:
    // The clean-up deletes script lines and dispatch rows before the scripts they refer to. The
    // other order would leave rows pointing at missing scripts and run into the foreign keys.
    FlowCompilerTest()
        : CompilerNodeTest("FlowCompiler", {"-m", "107", "-o", "out.c", "-i", "zevflow.h"}, zevtest::kScriptFunctions,
                           "DELETE FROM M04_FlowLine; DELETE FROM M04_FlowTrn; DELETE FROM M04_FlowScript;") {}

    // A script of mailbox 107 with its lines.
    void Script(int num, const std::vector<Line> &lines) { Exec(zevtest::FlowScript(num, lines)); }
    // A row of the flow script table: line, code, business number, switch, class, script.
    void Row(int serino, const std::string &code, const std::string &busi, int sw, int cls, int script) {
        Exec(zevtest::FlowRow(serino, code, busi, sw, cls, script));
    }
};

// The first dispatch test starts with a tab only, later ones with a tab and a blank, so the golden
// text needs two openings.
const std::string kTrn = "\tif( (strncmp(plMsgHead->aTrncode,\"";
const std::string kTrnLater = "\t if( (strncmp(plMsgHead->aTrncode,\"";
// The generated comparison is bounded by the field size, so a code that fills the field without a
// terminator can still match. A shorter code is compared up to and including its terminator:
// "1001" does not match a message carrying "10012".
const std::string kTrnEnd = "\",sizeof plMsgHead->aTrncode) == 0)\n";
const std::string kBusi = "\t\t&&(strncmp(plMsgHead->BusiNum,\"";
const std::string kBusiEnd = "\",sizeof plMsgHead->BusiNum) == 0)\n";

TEST_F(FlowCompilerTest, WorkedExampleAgainstItsGolden) {
    // The IF expression is one the translator turns into a function of its own, which is why
    // _Fun_Num_0 appears in the order check further down. Script 3126 needs none.
    Script(3125, {{"IF", "'StrEq(FmlGet(\"sRespCode\"),\"00\")'"}, {"RETURN", "'1'"}, {"ENDIF"}});
    Script(3126, {{"RUNFUN", "'P3126_cups_in()'"}});
    Row(1, "312500", "10007", 1, 11, 3125);
    Row(2, "312600 ", "10007 ", 1, 12, 3126);  // trailing blanks are not part of the test
    zevtest::Run r = Compile();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string out = Output();
    // A search backwards from position 0 can only succeed at position 0, so this demands that the
    // output starts with the text, not merely contains it.
    EXPECT_EQ(out.rfind("#include \"kol.h\"\n#include \"zev30.h\"\n#include \"globle_zev30.h\"\n#include "
                        "\"zevflow.h\"\n#include \"zevusr.h\"\n\n int ZEVGetChnl(void) \n {\n   return (107);\n }\n",
                        0),
              0u);
    EXPECT_NE(out.find("int _FunTrn3125(void);\nint _FunTrn3126(void);\n\n"), std::string::npos);
    // The final else belongs to the last if alone. That is enough, because every earlier block
    // returns when it matches, so control gets to the else only when no row fitted. The end mark
    // is a brace in the first column, which the indented braces of the inner blocks cannot be
    // mistaken for.
    EXPECT_EQ(Between(out, "int doFunTrn(char *pgCommArea)\n{", "\n}\n"),
              "int doFunTrn(char *pgCommArea)\n{\n"
              "\tMSGHEAD *plMsgHead;\n"
              "\tplMsgHead = (MSGHEAD *)pgCommArea;\n" +
                  kTrn + "312500" + kTrnEnd + kBusi + "10007" + kBusiEnd +
                  "\t\t&&(plMsgHead->iSwitch_num == 1)\n"
                  "\t\t&&(plMsgHead->iMsgClass == 11) )\n"
                  "\t\treturn _FunTrn3125();\n" +
                  kTrnLater + "312600" + kTrnEnd + kBusi + "10007" + kBusiEnd +
                  "\t\t&&(plMsgHead->iSwitch_num == 1)\n"
                  "\t\t&&(plMsgHead->iMsgClass == 12) )\n"
                  "\t\treturn _FunTrn3126();\n"
                  "\telse\n\t{\n"
                  "\t\tkolDebug(\"doFunTrn notfound aExtCode[%.*s]BusiNum[%.*s]iSwitch_num[%d]iMsgClass[%d] \","
                  "(int)strnlen(plMsgHead->aTrncode,sizeof plMsgHead->aTrncode),plMsgHead->aTrncode,"
                  "(int)strnlen(plMsgHead->BusiNum,sizeof plMsgHead->BusiNum),plMsgHead->BusiNum,"
                  "plMsgHead->iSwitch_num,plMsgHead->iMsgClass);\n"
                  "\t\tZEVMsgsend(302006,NULL);\n"
                  "\t\treturn 302006;\n\t}\n}\n");
    // The commit is checked: a failed commit fails the step and rolls the work back.
    EXPECT_NE(out.find("\t\tbegin_work();\n\t\tilRc = doFunTrn(pgCommArea);\n\t\tif( ilRc != 0 )\n"
                       "\t\t\trollback_work();\n\t\telse if( (ilRc = commit_work()) != 0 ) {\n"),
              std::string::npos)
        << out;
    // RUNFUN writes the call as a statement with an underscore put before the configured name,
    // P3126_cups_in() becoming _P3126_cups_in(), and its result is not used.
    EXPECT_EQ(Between(out, "int _FunTrn3126(void)\n{", "\n}\n"),
              "int _FunTrn3126(void)\n{\n"
              "\tint INT1 = 0,INT2 = 0;\n\t(void)INT1;\n\t(void)INT2;\n"
              "\t_P3126_cups_in();\n"
              "\treturn SUCCESS;\n}\n");
    // The order of the output: head, expression functions, prototypes, doFunTrn, TrnDealSpt, scripts.
    zevtest::ExpectInOrder(out, {" int ZEVGetChnl(void)", "_Fun_Num_0()\n{", "int _FunTrn3125(void);",
                                 "int doFunTrn(char *pgCommArea)\n{", "int TrnDealSpt( char *pgCommArea)\n{",
                                 "int _FunTrn3125(void)\n{", "int _FunTrn3126(void)\n{"});
    ExpectBuildsAndRepeats(out);
}

TEST_F(FlowCompilerTest, EdgeCasesOfTheGeneratedText) {
    // One script runs through the block keywords, so that each opening and closing text shows up
    // in a single golden. Keywords that take no expression are given alone.
    Script(1, {{"INT1", "'3'"},
               {"WHILE", "'INT1 > 0'"},
               {"INT1", "'INT1 - 1'"},
               {"ENDWHILE"},
               {"SWITCH", "'INT1'"},
               {"CASE", "'0'"},
               {"BREAK"},
               {"DEFAULT"},
               {"BREAK"},
               {"ENDSWITCH"},
               {"IF", "'INT2 == 1'"},
               {"ELSEIF", "'INT2 == 2'"},
               {"ELSE"},
               {"ENDIF"},
               {"BEGIN"},
               {"END"}});
    // No dispatch row names script 2 and it has no lines, yet its function must still be written.
    Script(2, {});
    Row(1, "1001", "10002", 1, 11, 1);
    zevtest::Run r = Compile();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string out = Output();
    // The keyword INT1 is an assignment to the local of that name: '3' gives INT1 = 3; and 'INT1 -
    // 1' gives INT1 = INT1 - 1;. The uneven indentation and the blank lines after closing braces
    // are part of the expected text, so a change of layout in the writer fails here.
    EXPECT_EQ(Between(out, "int _FunTrn1(void)\n{", "\n}\n"),
              "int _FunTrn1(void)\n{\n"
              "\tint INT1 = 0,INT2 = 0;\n\t(void)INT1;\n\t(void)INT2;\n"
              "\tINT1 = 3;\n"
              "\twhile(INT1 > 0)\n\t{\n"
              "\tINT1 = INT1 - 1;\n"
              "\t\t}\n\n"
              "\tswitch(INT1)\n\t{\n"
              "\t\tcase 0:\n"
              "\t\tbreak;\n"
              "\t\tdefault:\n\t\n"
              "\t\tbreak;\n"
              "\t\t}\n\n"
              "\tif(INT2 == 1)\n\t{\n"
              "\t}else if(INT2 == 2)\n\t{\n"
              "\t}else\n\t{\n"
              "\t\t}\n\n"
              "\treturn SUCCESS;\n}\n");
    // Without lines only the frame is left: the two locals, the casts that mark them as used, and
    // the success return.
    EXPECT_EQ(Between(out, "int _FunTrn2(void)\n{", "\n}\n"),
              "int _FunTrn2(void)\n{\n\tint INT1 = 0,INT2 = 0;\n\t(void)INT1;\n\t(void)INT2;\n\treturn SUCCESS;\n}\n");
    zevtest::Run c = CompileC();
    EXPECT_EQ(c.status, 0) << c.err << out;

    // -m 102 with no configuration: ZEVGetChnl answers 102, doFunTrn refuses with FAIL, no scripts.
    zevtest::Run e = Compile({"-m", "102", "-o", "out.c", "-i", "zevflow.h"});
    ASSERT_EQ(e.status, 0) << e.err;
    out = Output();
    EXPECT_NE(out.find(" int ZEVGetChnl(void) \n {\n   return (102);\n }\n"), std::string::npos);
    // With no rows nothing tests the message head, so the cast to void is what keeps plMsgHead
    // from being an unused variable.
    EXPECT_NE(out.find("int doFunTrn(char *pgCommArea)\n{\n\tMSGHEAD *plMsgHead;\n\tplMsgHead = (MSGHEAD "
                       "*)pgCommArea;\n\t(void)plMsgHead;\n\treturn FAIL;\n}\n"),
              std::string::npos)
        << out;
    // The leading underscore matters, since doFunTrn itself contains "FunTrn" and would match a
    // shorter search text.
    EXPECT_EQ(out.find("_FunTrn"), std::string::npos);
    c = CompileC();
    EXPECT_EQ(c.status, 0) << c.err << out;
}

TEST_F(FlowCompilerTest, BadRowsEndTheRunNamingThem) {
    // Each case varies script 5 and row 1. The field names holds the part of the error text that
    // must appear, and more holds SQL for a second row where one row cannot show the fault.
    struct Case {
        const char *what;
        std::string busi, code;
        std::vector<Line> lines;
        const char *names;
        std::string more = "";  // further rows, written past the foreign keys
    };
    // The duplicate case repeats code 1001, business number 10002, switch 1 and class 11 of row 1.
    // The first two cases change the code to 1002, so only the missing script or the class 0 can
    // be the cause of the refusal.
    const Case cases[] = {
        {"dispatch row naming a missing script", "10002", "1001", {}, "it names _FunTrn77, which is not configured",
         "INSERT INTO M04_FlowTrn VALUES (107, 2, '1002', '10002', 1, 12, 77);"},
        {"dispatch row of class 0", "10002", "1001", {}, "flow row of mailbox 107, line 2: message class 0",
         "INSERT INTO M04_FlowTrn VALUES (107, 2, '1002', '10002', 1, 0, 5);"},
        {"second row of one key", "10002", "1001", {}, "flow row of mailbox 107, line 2: the same key as an earlier row",
         "INSERT INTO M04_FlowTrn VALUES (107, 2, '1001', '10002', 1, 11, 5);"},
        {"business number with a quote", "100\"2", "1001", {}, "business number"},
        {"code with a brace", "10002", "10}1", {}, "the code"},
        {"RETURN without an expression", "10002", "1001", {{"RETURN"}}, "without an expression"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Every pass writes script 5 and row 1 again, so the rows of the pass before must be gone
        // first.
        Clear();
        Script(5, c.lines);
        Row(1, c.code, c.busi, 1, 11, 5);
        if (!c.more.empty()) ExecUnchecked(c.more);
        ExpectRefused(c.names);
    }
}

TEST_F(FlowCompilerTest, UsageErrors) {
    // The first text answers a command line with too few arguments, here four after the program
    // name. The other cases have enough arguments but a bad or missing value, and get the second
    // text.
    const std::string first = "Usage:程序名称  -m<邮箱号> -o<输出文件名> -l <库版本> -i <include的头文件>\n\t -h<help>\n";
    const std::string second = "Usage:程序名称  -m <渠道号>  -o <输出文件> -l <库版本> -h<help>\n";
    const std::vector<std::pair<std::vector<std::string>, std::string>> bad = {
        {{"-m", "107", "-o", "out.c"}, first},
        {{"-m", "0", "-o", "out.c", "-i", "zevflow.h"}, second},
        {{"-m", "107", "-o", "out.c", "-l", "0"}, second},
        {{"-m", "107", "-o", "out.c", "-x", "1", "-i", "zevflow.h"}, second},
        {{"-h", "-m", "107", "-o", "out.c", "-i", "zevflow.h"}, second},
        {{"-m", "107", "-o", "out.c", "-i", "a\"b.h"}, second},
        {{"-m", "107", "-o", std::string(124, 'o'), "-i", "zevflow.h"}, second},
    };
    // Each pair carries its own expected text, so a case that fails at the wrong stage of the
    // argument check is noticed even though it is refused.
    for (const auto &[args, text] : bad) ExpectUsage(args, text);
}

}  // namespace
