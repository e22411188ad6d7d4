// FlowCompiler: writes the C source of the flow plug-in of one business mailbox from the business-flow
// configuration in the platform database.
//
//   FlowCompiler -m <mailbox> -o <output> -i <header> [-l <library level>] [-h]
//
// The output holds five include lines (kol.h, zev30.h, globle_zev30.h, the -i header, zevusr.h),
// ZEVGetChnl answering the mailbox, the expression functions, the prototypes of the scripts
// _FunTrn<n>, the dispatcher doFunTrn (one test per row of the flow script table, in table order),
// TrnDealSpt (the script inside one unit of work) and the scripts. Everything behind the head is first
// written to the work file "<output>.tmp"; the expression translator keeps its side files
// (ZEVbusiFun.c, ZEVbusiFun.h, ZEVbusi.Fun, ZEVbusi.Dec) in the working directory, and the run starts
// them empty, so two runs give the same output.
//
// Configuration text reaches the output only through cgen (cgen.h). A row the compiler cannot turn
// into sound C, blocks that do not balance, and any failed fetch end the run with a line naming the
// row, " PreCompile Fail" and exit status -1; the output file is then not written. So does a dispatch
// row that would build but never run or not build at all: one naming a script the mailbox does not
// have, one of message class 0, one with the key of an earlier row.
#include "cgen.h"
#include "compilerkit.h"

#include "dbaccess.h"

#include <cstdio>
#include <set>
#include <string>

namespace {

const zevcmp::Program kProgram = {
    .name = "FlowCompiler",
    .min_argc = 6,
    .first_usage = "Usage:程序名称  -m<邮箱号> -o<输出文件名> -l <库版本> -i <include的头文件>\n\t -h<help>\n",
    .usage = "Usage:程序名称  -m <渠道号>  -o <输出文件> -l <库版本> -h<help>\n",
    .header_room = 127,
    .output_room = 123,
    .variant = &zevcmp::kFlowVariant,
};

constexpr zevdb::Sql kScripts = "SELECT SCRIPT_NUM FROM M04_FlowScript WHERE MAILBOX = ? ORDER BY SCRIPT_NUM";
constexpr zevdb::Sql kRows =
    "SELECT SCRIPT_NUM, BUSI_NUM, TRN_CODE, SWITCH_NUM, MSG_CLASS, SERINO FROM M04_FlowTrn WHERE MAILBOX = ? "
    "ORDER BY SERINO";
constexpr zevdb::Sql kLines =
    "SELECT SERINO, KEYWORD, EXPR, COMMENT FROM M04_FlowLine WHERE MAILBOX = ? AND SCRIPT_NUM = ? ORDER BY SERINO";

zevcmp::DbLookups g_lookups;
zevcmp::Translator g_translator(zevcmp::kFlowVariant, g_lookups);

std::set<long> g_scripts;  // the mailbox's scripts: the ones a dispatch row may name

int SetFunDesc(FILE *fp, short mailbox) {
    zevdb::Stmt st;
    zevcmp::OpenCursor(st, kScripts, "prototype cursor", {mailbox});
    while (zevcmp::NextRow(st, "prototype cursor")) {
        long script = zevcmp::NumberColumn(st, 1, 0, 32767, "prototype cursor, mailbox " + std::to_string(mailbox));
        g_scripts.insert(script);
        fprintf(fp, "int _FunTrn%ld(void);\n", script);
    }
    return zevcmp::PrototypesDone(fp);
}

int SetFundoFunTrn(FILE *fp, short mailbox) {
    fputs("int doFunTrn(char *pgCommArea);\nint doFunTrn(char *pgCommArea)\n{\n"
          "\tMSGHEAD *plMsgHead;\n\tplMsgHead = (MSGHEAD *)pgCommArea;\n",
          fp);
    zevdb::Stmt st;
    zevcmp::OpenCursor(st, kRows, "dofuntrn_cur", {mailbox});
    int rows = 0;
    zevcmp::DispatchKeys rows_seen;
    while (zevcmp::NextRow(st, "dofuntrn_cur")) {
        std::string where = zevcmp::LineWhere(st, 6, "flow row of mailbox " + std::to_string(mailbox));
        long script = zevcmp::NumberColumn(st, 1, 0, 32767, where);
        std::string busi = zevcmp::BusiNumColumn(st, 2, where);
        std::string code = zevcmp::TrnCodeColumn(st, 3, where);
        long sw = zevcmp::ShortColumn(st, 4, where);
        long cls = zevcmp::ShortColumn(st, 5, where);
        zevcmp::DispatchRow(rows_seen, {code, busi, std::to_string(sw), std::to_string(cls)}, cls,
                            g_scripts.count(script) != 0, "_FunTrn" + std::to_string(script), where);
        // The whole code and its terminator within the head field: exact equality, and nothing read
        // past the field.
        fprintf(fp, rows == 0 ? "\tif( (strncmp(plMsgHead->aTrncode,\"%s\",sizeof plMsgHead->aTrncode) == 0)\n"
                              : "\t if( (strncmp(plMsgHead->aTrncode,\"%s\",sizeof plMsgHead->aTrncode) == 0)\n",
                code.c_str());
        fprintf(fp, "\t\t&&(strncmp(plMsgHead->BusiNum,\"%s\",sizeof plMsgHead->BusiNum) == 0)\n", busi.c_str());
        fprintf(fp, "\t\t&&(plMsgHead->iSwitch_num == %ld)\n", sw);
        fprintf(fp, "\t\t&&(plMsgHead->iMsgClass == %ld) )\n", cls);
        fprintf(fp, "\t\treturn _FunTrn%ld();\n", script);
        ++rows;
    }
    if (rows > 0) {
        fprintf(fp, "\telse\n\t{\n");
        fprintf(fp, "\t\tkolDebug(\"doFunTrn notfound aExtCode[%%.*s]BusiNum[%%.*s]iSwitch_num[%%d]iMsgClass[%%d] \","
                    "(int)strnlen(plMsgHead->aTrncode,sizeof plMsgHead->aTrncode),plMsgHead->aTrncode,"
                    "(int)strnlen(plMsgHead->BusiNum,sizeof plMsgHead->BusiNum),plMsgHead->BusiNum,"
                    "plMsgHead->iSwitch_num,plMsgHead->iMsgClass);\n");
        fprintf(fp, "\t\tZEVMsgsend(302006,NULL);\n");
        fprintf(fp, "\t\treturn 302006;\n\t}\n}\n");
    } else {
        fprintf(fp, "\t(void)plMsgHead;\n");
        fprintf(fp, "\treturn FAIL;\n}\n");
    }
    fprintf(stderr, "交易码、步骤号和脚本函数对应完成!\n");
    return 0;
}

// TrnDealSpt: the script in one unit of work, rolled back when it fails; a commit that fails is a
// failed step (its SQLCODE the result, the work rolled back), so no success goes out for work that is
// not in the database. "504003" and "504004" run without the bracket.
int SetFunMain(FILE *fp) {
    fprintf(fp, "int TrnDealSpt( char *pgCommArea)\n{\n");
    fprintf(fp, "\tMSGHEAD *plMsgHead;\n");
    fprintf(fp, "\tint ilRc;\n\n");
    fprintf(fp, "\tplMsgHead = (MSGHEAD *)pgCommArea;\n");
    fprintf(fp, "\t%s\n", "if ((strncmp(plMsgHead->aTrncode,\"504003\",sizeof plMsgHead->aTrncode) == 0)");
    fprintf(fp, "\t\t%s\n", "|| (strncmp(plMsgHead->aTrncode,\"504004\",sizeof plMsgHead->aTrncode) == 0)) {");
    fprintf(fp, "\t\tilRc = doFunTrn(pgCommArea);\n");
    fprintf(fp, "\t} else {\n");
    fprintf(fp, "\t\tbegin_work();\n");
    fprintf(fp, "\t\tilRc = doFunTrn(pgCommArea);\n");
    fprintf(fp, "\t\tif( ilRc != 0 )\n");
    fprintf(fp, "\t\t\trollback_work();\n");
    fprintf(fp, "\t\telse if( (ilRc = commit_work()) != 0 ) {\n");
    fprintf(fp, "\t\t\tkolDebugerr(\"TrnDealSpt: commit_work failed SQLCODE[%%d], the step failed and was rolled "
                "back\", ilRc);\n");
    fprintf(fp, "\t\t\trollback_work();\n");
    fprintf(fp, "\t\t}\n");
    fprintf(fp, "\t}\n");
    fprintf(fp, "\treturn ilRc;\n");
    fprintf(fp, "}\n\n");
    fprintf(stderr, "主入口函数完成!\n");
    return 0;
}

int SetFunFunDesc_desc(FILE *fp, long script, short mailbox) {
    fprintf(fp, "int _FunTrn%ld(void)\n{\n", script);
    fprintf(fp, "\tint INT1 = 0,INT2 = 0;\n\t(void)INT1;\n\t(void)INT2;\n");
    zevdb::Stmt st;
    zevcmp::OpenCursor(st, kLines, "funfun_desc_cur", {mailbox, static_cast<int>(script)});
    zevcmp::ScriptWriter(g_translator)
        .Lines(fp, st, "script _FunTrn" + std::to_string(script), "of mailbox " + std::to_string(mailbox), 513, 0);
    fprintf(fp, "\treturn SUCCESS;\n}\n");
    fprintf(stderr, "脚本函数 _FunTrn%ld 生成完成!\n", script);
    return 0;
}

int SetFunFunDesc(FILE *fp, short mailbox) {
    zevdb::Stmt st;
    zevcmp::OpenCursor(st, kScripts, "fmtsptid_cur", {mailbox});
    while (zevcmp::NextRow(st, "fmtsptid_cur")) {
        long script = zevcmp::NumberColumn(st, 1, 0, 32767, "fmtsptid_cur, mailbox " + std::to_string(mailbox));
        if (SetFunFunDesc_desc(fp, script, mailbox) == -1) return -1;
    }
    fprintf(stderr, "数据处理脚本函数生成完成[%hd]!\n", mailbox);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    const zevcmp::Command cmd = zevcmp::Start(kProgram, argc, argv);
    FILE *work = zevcmp::StartRun(cmd);
    if (SetFunDesc(work, cmd.number) == -1 || SetFundoFunTrn(work, cmd.number) == -1 || SetFunMain(work) == -1 ||
        SetFunFunDesc(work, cmd.number) == -1)
        zevcmp::CMP_ShutDown(work);
    zevcmp::FinishRun(cmd,
                      "#include \"kol.h\"\n#include \"zev30.h\"\n#include \"globle_zev30.h\"\n#include \"" +
                          cmd.header + "\"\n#include \"zevusr.h\"\n\n int ZEVGetChnl(void) \n {\n   return (" +
                          std::to_string(cmd.number) + ");\n }\n",
                      {zevcmp::kFlowVariant.protos, zevcmp::kFlowVariant.funcs});
    return 0;
}
