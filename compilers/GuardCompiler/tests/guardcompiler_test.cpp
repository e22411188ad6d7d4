// GuardCompiler on a private node's platform database: the dispatcher of two classes against its
// golden, scripts with and without lines and comments, a queue without rows, refused rows that end
// the run naming the row (the refusals every compiler gives alike are the kit's table,
// compilers/kit/tests), the usage errors, and the output compiled as a plug-in is.
#include "compilernode.h"

#include <string>
#include <unistd.h>
#include <vector>

namespace {

using zevtest::Between;

// One line of a script: keyword, expression, comment (SQL values).
using Line = zevtest::SecuLine;

// Fills the security tables of queue 841, runs the compiler on them, and checks the generated
// dispatcher and script functions, or the message that refuses a bad row. A test stores scripts
// first and dispatch rows second, since a row names its script by the pair of numbers a and b,
// then compiles and reads the output. The table of bad rows clears the tables before every case
// and uses ExecUnchecked for rows the database would turn away.
class GuardCompilerTest : public zevtest::CompilerNodeTest {
protected:
    // The clean-up removes lines and dispatch rows before the scripts they belong to, as the
    // foreign keys require.
    GuardCompilerTest()
        : CompilerNodeTest("GuardCompiler", {"-m", "841", "-o", "out.c", "-i", "zevsecu.h"}, zevtest::kScriptFunctions,
                           "DELETE FROM M04_SecuLine; DELETE FROM M04_SecuTrn; DELETE FROM M04_SecuScript;") {}

    // A script <a>_<b> of queue 841 with its lines.
    void Script(int a, int b, const std::vector<Line> &lines) { Exec(zevtest::SecuScript(a, b, lines)); }
    // A dispatch row: line, class, business number, code, switch, security number, script.
    void Row(int serino, int cls, const std::string &busi, const std::string &code, int sw, int secu, int a, int b) {
        Exec(zevtest::SecuRow(serino, cls, busi, code, sw, secu, a, b));
    }
};

TEST_F(GuardCompilerTest, TwoClassDispatcherAndScriptsAgainstTheirGolden) {
    // The third value of a line is its comment. The two lines with comments have lengths one and
    // three, either side of the point where a comment starts to be written.
    Script(100, 84101, {{"IF", "'StrEq(FmlGet(\"sMac\"),\"1\")'", "'c'"},
                        {"RETURN", "'302011'", "'mac'"},
                        {"ENDIF"}});
    Script(200, 84102, {});
    // The four rows step through every change the dispatcher must handle. Row 2 stays in the same
    // class and business number and adds only a test, row 3 opens a new business block, and row 4
    // opens a new class.
    Row(1, 11, "10002", "5001", 1, 1, 100, 84101);
    Row(2, 11, "10002", "5002", 1, 2, 100, 84101);
    Row(3, 11, "10005", "5001", 2, 1, 100, 84101);
    // Business number 10005 is the one row 3 ended with, now under class 12. A dispatcher that
    // compared only business numbers would open no business block here and leave the braces
    // unbalanced.
    Row(4, 12, "10005", "5001", 1, 1, 200, 84102);
    zevtest::Run r = Compile();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string out = Output();
    EXPECT_EQ(out.rfind("#include \"kol.h\"\n#include \"zev30.h\"\n#include \"globle_zev30.h\"\n#include "
                        "\"zevsecu.h\"\n#include \"zevusr.h\"\n", 0), 0u);
    // There is one prototype for each script, not for each row: script 100_84101 is named by three
    // rows and declared once. The order follows the script numbers.
    EXPECT_NE(out.find("static int _FunSecu100_84101(void);\nstatic int _FunSecu200_84102(void);\n\n"),
              std::string::npos);
    // These pieces hold the text around a configured value, so the golden below reads as a list of
    // values in dispatch order.
    const std::string tc = "\t\t\tif ((strncmp(plMsgHead->aTrncode,\"";
    const std::string tc_end = "\",sizeof plMsgHead->aTrncode) == 0)\n";
    const std::string busi = "\t\tif(strncmp(plMsgHead->BusiNum,\"";
    const std::string busi_end = "\",sizeof plMsgHead->BusiNum) == 0)\n\t\t{\n";
    // The start mark includes the opening brace, which passes over the prototype of the same
    // function. The end mark is the first brace in column one, since all inner blocks close behind
    // tabs.
    EXPECT_EQ(Between(out, "int doFunSecu(void)\n{", "\n}\n"),
              "int doFunSecu(void)\n{\n"
              "\tMSGHEAD *plMsgHead;\n"
              "\tplMsgHead = (MSGHEAD *)pgCommArea;\n"
              "\tif(plMsgHead->iMsgClass == 11)\n\t{\n" +
                  busi + "10002" + busi_end +                                    //
                  tc + "5001" + tc_end +                                         //
                  "\t\t\t\t&& (plMsgHead->iSwitch_num == 1)\n"                   //
                  "\t\t\t\t&& (plMsgHead->iSecu_num == 1))\n"                    //
                  "\t\t\t\treturn _FunSecu100_84101();\n" +                      //
                  tc + "5002" + tc_end +                                         //
                  "\t\t\t\t&& (plMsgHead->iSwitch_num == 1)\n"                   //
                  "\t\t\t\t&& (plMsgHead->iSecu_num == 2))\n"                    //
                  "\t\t\t\treturn _FunSecu100_84101();\n"                        //
                  "\t\t}\n" +                                                    //
                  busi + "10005" + busi_end +                                    //
                  tc + "5001" + tc_end +                                         //
                  "\t\t\t\t&& (plMsgHead->iSwitch_num == 2)\n"                   //
                  "\t\t\t\t&& (plMsgHead->iSecu_num == 1))\n"                    //
                  "\t\t\t\treturn _FunSecu100_84101();\n"                        //
                  "\t\t}\n\t}\n"                                                 //
                  "\tif(plMsgHead->iMsgClass == 12)\n\t{\n" +                    //
                  busi + "10005" + busi_end +                                    // same business, new class
                  tc + "5001" + tc_end +                                         //
                  "\t\t\t\t&& (plMsgHead->iSwitch_num == 1)\n"                   //
                  "\t\t\t\t&& (plMsgHead->iSecu_num == 1))\n"                    //
                  "\t\t\t\treturn _FunSecu200_84102();\n"                        //
                  "\t\t}\n\t}\n"                                                 //
                  "\tkolDebug(\"doFunSecu notfound iMsgClass[%d]iSwitch_num[%d]iSecu_num[%d] \","
                  "plMsgHead->iMsgClass,plMsgHead->iSwitch_num,plMsgHead->iSecu_num);\n"
                  "\treturn ZEV_NO_SCRIPT;\n}\n");
    // A one-character comment is not written, a longer one is; a script without lines has its frame.
    EXPECT_EQ(Between(out, "static int _FunSecu100_84101(void)\n{", "\n}\n"),
              "static int _FunSecu100_84101(void)\n{\n"
              "\tint INT1 = 0, INT2 = 0;\n\t(void)INT1;\n\t(void)INT2;\n"
              "\tif(_Fun_Num_0())\n\t{\n"
              "\t//mac\n"
              "\treturn (302011);\n"
              "\t\t}\n\n"
              "\treturn SUCCESS;\n}\n");
    // Script 200_84102 has no lines and still gets a complete function, because the dispatcher's
    // return for class 12 calls it.
    EXPECT_EQ(Between(out, "static int _FunSecu200_84102(void)\n{", "\n}\n"),
              "static int _FunSecu200_84102(void)\n{\n"
              "\tint INT1 = 0, INT2 = 0;\n\t(void)INT1;\n\t(void)INT2;\n"
              "\treturn SUCCESS;\n}\n");
    ExpectBuildsAndRepeats(out);
}

TEST_F(GuardCompilerTest, QueueWithoutRowsRefusesEveryMessage) {
    zevtest::Run r = Compile();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string out = Output();
    // The error line must follow directly on the head assignment. Any class block written between
    // them would break the match.
    EXPECT_NE(out.find("int doFunSecu(void)\n{\n\tMSGHEAD *plMsgHead;\n\tplMsgHead = (MSGHEAD *)pgCommArea;\n"
                       "\tkolDebug("),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\treturn ZEV_NO_SCRIPT;\n}\n"), std::string::npos);
    // The underscore keeps the name doFunSecu from matching, so this finds script prototypes,
    // definitions and calls only.
    EXPECT_EQ(out.find("_FunSecu"), std::string::npos);
    // A dispatcher with no scripts must still be valid C by itself.
    zevtest::Run c = CompileC();
    EXPECT_EQ(c.status, 0) << c.err << out;
}

TEST_F(GuardCompilerTest, BadRowsEndTheRunNamingThem) {
    // A case describes script 100_1 and row 1. The field names is text the refusal must contain,
    // and more adds rows after row 1 has gone in.
    struct Case {
        const char *what;
        std::string busi, code;
        std::vector<Line> lines;
        const char *names;
        std::string more = "";  // further rows, written past the foreign keys and the class check
    };
    const Case cases[] = {
        {"dispatch row naming a missing script", "10002", "5001", {}, "it names _FunSecu100_99, which is not configured",
         "INSERT INTO M04_SecuTrn VALUES (841, 2, 11, '10002', '5002', 1, 1, 100, 99);"},
        {"dispatch row of class 0", "10002", "5001", {}, "security row of queue 841, line 2: message class 0",
         "PRAGMA ignore_check_constraints = ON; INSERT INTO M04_SecuTrn VALUES (841, 2, 0, '10002', '5002', 1, 1, 100, 1);"},
        {"second row of one key", "10002", "5001", {}, "security row of queue 841, line 3: the same key as an earlier row",
         "INSERT INTO M04_SecuTrn VALUES (841, 2, 12, '10002', '5001', 1, 1, 100, 1), "
         "(841, 3, 11, '10002', '5001', 1, 1, 100, 1);"},
        {"business number with a quote", "100\"2", "5001", {}, "business number"},
        {"code with a brace", "10002", "50}1", {}, "the code"},
        {"IF without an expression", "10002", "5001", {{"IF"}, {"ENDIF"}}, "without an expression"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Script 100_1 and row 1 are written again for each case, so what the last one left behind
        // must be removed.
        Clear();
        Script(100, 1, c.lines);
        // In the two cases about a quote and a brace this row itself carries the bad text, while
        // in the last one it is sound and the script line is at fault.
        Row(1, 11, c.busi, c.code, 1, 1, 100, 1);
        if (!c.more.empty()) ExecUnchecked(c.more);
        ExpectRefused(c.names);
    }
}

TEST_F(GuardCompilerTest, UsageErrors) {
    // Only the first case has too few arguments. The second has enough but no header, and the long
    // name has 124 characters, one more than the compiler's output room of 123. Both stages of the
    // argument check print the same text in this compiler, so one expected string serves all
    // cases.
    const std::vector<std::vector<std::string>> bad = {
        {"-m", "841"},
        {"-m", "841", "-o", "out.c", "-l", "0"},
        {"-m", "0", "-o", "out.c", "-i", "zevsecu.h"},
        {"-m", "841", "-o", "out.c", "-x", "1", "-i", "zevsecu.h"},
        {"-h", "-m", "841", "-o", "out.c"},
        {"-m", "841", "-o", "out.c", "-i", "a\"b.h"},
        {"-m", "841", "-o", std::string(124, 'o'), "-i", "zevsecu.h"},
    };
    for (const auto &args : bad)
        ExpectUsage(args, "Usage:程序名称 -m <安全队列号> -o<输出文件名> -i <include的头文件>\n\t -h<help>\n");
}

}  // namespace
