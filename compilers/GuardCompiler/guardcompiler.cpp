// GuardCompiler: writes the C source of the security plug-in of one security queue from the security
// configuration in the platform database.
//
//   GuardCompiler -m <security queue> -o <output> -i <header> [-l <library level>] [-h]
//
// The output holds five include lines (kol.h, zev30.h, globle_zev30.h, the -i header, zevusr.h), the
// expression functions, the prototypes of the security scripts _FunSecu<a>_<b>, the dispatcher
// doFunSecu (one block per message class, in it one block per business number) and the scripts.
// Everything behind the includes is first written to the work file "<output>.tmp"; the expression
// translator keeps its side files (ZEVsecuFun.c, ZEVsecuFun.h, ZEVsecu.Fun, ZEVsecu.Dec) in the working
// directory, and the run starts them empty, so two runs give the same output.
//
// Configuration text reaches the output only through cgen (cgen.h). A row the compiler cannot turn
// into sound C, blocks that do not balance, and any failed fetch end the run with a line naming the
// row, " PreCompile Fail" and exit status -1; the output file is then not written. So does a dispatch
// row that names a script the queue does not have, one of message class 0 and one with the key of an
// earlier row (it could never run). A message that no row matches is refused (ZEV_NO_SCRIPT), never
// passed unchecked.
#include "cgen.h"
#include "compilerkit.h"

#include "dbaccess.h"

#include <cstdio>
#include <set>
#include <string>
#include <utility>

namespace {

constexpr const char *kUsage = "Usage:程序名称 -m <安全队列号> -o<输出文件名> -i <include的头文件>\n\t -h<help>\n";

// A database that cannot be opened ends the run without the failure exit's line.
const zevcmp::Program kProgram = {
    .name = "GuardCompiler",
    .min_argc = 5,
    .first_usage = kUsage,
    .usage = kUsage,
    .header_room = 127,
    .output_room = 123,
    .variant = &zevcmp::kGuardVariant,
    .plain_db_failure = true,
};

constexpr zevdb::Sql kScripts =
    "SELECT SCRIPT_A, SCRIPT_B FROM M04_SecuScript WHERE SECU_MQ = ? ORDER BY SCRIPT_A, SCRIPT_B";
constexpr zevdb::Sql kRows =
    "SELECT SCRIPT_A, SCRIPT_B, BUSI_NUM, TRN_CODE, SWITCH_NUM, MSG_CLASS, SECU_NUM, SERINO FROM M04_SecuTrn "
    "WHERE SECU_MQ = ? ORDER BY SERINO";
constexpr zevdb::Sql kLines =
    "SELECT SERINO, KEYWORD, EXPR, COMMENT FROM M04_SecuLine WHERE SCRIPT_B = ? AND SCRIPT_A = ? AND SECU_MQ = ? "
    "ORDER BY SERINO";

zevcmp::DbLookups g_lookups;
zevcmp::Translator g_translator(zevcmp::kGuardVariant, g_lookups);

struct Script {
    long a = 0, b = 0;
};

Script ScriptColumns(zevdb::Stmt &st, const std::string &where) {
    Script s;
    s.a = zevcmp::NumberColumn(st, 1, 0, 32767, where);
    s.b = zevcmp::NumberColumn(st, 2, 0, 2147483647L, where);
    return s;
}

std::set<std::pair<long, long>> g_scripts;  // the queue's scripts: the ones a dispatch row may name

int SetFunDesc(FILE *fp, short queue) {
    zevdb::Stmt st;
    zevcmp::OpenCursor(st, kScripts, "secu_cur", {queue});
    while (zevcmp::NextRow(st, "secu_cur")) {
        Script s = ScriptColumns(st, "secu_cur, queue " + std::to_string(queue));
        g_scripts.insert({s.a, s.b});
        fprintf(fp, "static int _FunSecu%ld_%ld(void);\n", s.a, s.b);
    }
    return zevcmp::PrototypesDone(fp);
}

int SetFundoFunSecu(FILE *fp, short queue) {
    fputs("int doFunSecu(void);\nint doFunSecu(void)\n{\n\tMSGHEAD *plMsgHead;\n\tplMsgHead = (MSGHEAD *)pgCommArea;\n",
          fp);
    zevdb::Stmt st;
    zevcmp::OpenCursor(st, kRows, "dofunsecu_cur", {queue});
    long cur_class = 0;
    std::string cur_busi;
    bool class_open = false, busi_open = false;
    zevcmp::DispatchKeys rows_seen;
    while (zevcmp::NextRow(st, "dofunsecu_cur")) {
        std::string where = zevcmp::LineWhere(st, 8, "security row of queue " + std::to_string(queue));
        Script s = ScriptColumns(st, where);
        std::string busi = zevcmp::BusiNumColumn(st, 3, where);
        std::string code = zevcmp::TrnCodeColumn(st, 4, where);
        long sw = zevcmp::ShortColumn(st, 5, where);
        long cls = zevcmp::ShortColumn(st, 6, where);
        long secu = zevcmp::ShortColumn(st, 7, where);
        zevcmp::DispatchRow(rows_seen,
                            {std::to_string(cls), busi, code, std::to_string(sw), std::to_string(secu)}, cls,
                            g_scripts.count({s.a, s.b}) != 0,
                            "_FunSecu" + std::to_string(s.a) + "_" + std::to_string(s.b), where);
        if (cls != cur_class) {
            if (class_open) fprintf(fp, "\t\t}\n\t}\n");
            // A new class block opens its own business blocks, whatever the last one was.
            busi_open = false;
            cur_busi.clear();
            fprintf(fp, "\tif(plMsgHead->iMsgClass == %ld)\n\t{\n", cls);
            cur_class = cls;
            class_open = true;
        }
        if (!busi_open || busi != cur_busi) {
            if (busi_open) fprintf(fp, "\t\t}\n");
            fprintf(fp, "\t\tif(strncmp(plMsgHead->BusiNum,\"%s\",sizeof plMsgHead->BusiNum) == 0)\n\t\t{\n",
                    busi.c_str());
            cur_busi = busi;
            busi_open = true;
        }
        fprintf(fp, "\t\t\tif ((strncmp(plMsgHead->aTrncode,\"%s\",sizeof plMsgHead->aTrncode) == 0)\n",
                code.c_str());
        fprintf(fp, "\t\t\t\t&& (plMsgHead->iSwitch_num == %ld)\n", sw);
        fprintf(fp, "\t\t\t\t&& (plMsgHead->iSecu_num == %ld))\n", secu);
        fprintf(fp, "\t\t\t\treturn _FunSecu%ld_%ld();\n", s.a, s.b);
    }
    if (class_open) fprintf(fp, "\t\t}\n\t}\n");
    fprintf(fp, "\tkolDebug(\"doFunSecu notfound iMsgClass[%%d]iSwitch_num[%%d]iSecu_num[%%d] \",plMsgHead->iMsgClass,"
                "plMsgHead->iSwitch_num,plMsgHead->iSecu_num);\n");
    fprintf(fp, "\treturn ZEV_NO_SCRIPT;\n}\n");
    fprintf(stderr, "安全交易码和脚本对应完成!\n");
    return 0;
}

int SetFunFunDesc_desc(FILE *fp, const Script &s, short queue) {
    zevdb::Stmt st;
    zevcmp::OpenCursor(st, kLines, "funfun_desc_cur", {static_cast<int>(s.b), static_cast<int>(s.a), queue});
    fprintf(fp, "static int _FunSecu%ld_%ld(void)\n{\n", s.a, s.b);
    fprintf(fp, "\tint INT1 = 0, INT2 = 0;\n\t(void)INT1;\n\t(void)INT2;\n");
    zevcmp::ScriptWriter(g_translator)
        .Lines(fp, st, "script _FunSecu" + std::to_string(s.a) + "_" + std::to_string(s.b),
               "of queue " + std::to_string(queue), 129, 129);
    fprintf(fp, "\treturn SUCCESS;\n}\n");
    fprintf(stderr, "脚本函数 _FunSecu%ld 生成完成!\n", s.b);
    return 0;
}

int SetFunFunDesc(FILE *fp, short queue) {
    zevdb::Stmt st;
    zevcmp::OpenCursor(st, kScripts, "secu_spt_cur", {queue});
    while (zevcmp::NextRow(st, "secu_spt_cur")) {
        Script s = ScriptColumns(st, "secu_spt_cur, queue " + std::to_string(queue));
        if (SetFunFunDesc_desc(fp, s, queue) == -1) return -1;
    }
    fprintf(stderr, "secu脚本函数生成完成!\n");
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    const zevcmp::Command cmd = zevcmp::Start(kProgram, argc, argv);
    FILE *work = zevcmp::StartRun(cmd);
    if (SetFunDesc(work, cmd.number) == -1 || SetFundoFunSecu(work, cmd.number) == -1 ||
        SetFunFunDesc(work, cmd.number) == -1)
        zevcmp::CMP_ShutDown(work);
    zevcmp::FinishRun(cmd,
                      "#include \"kol.h\"\n#include \"zev30.h\"\n#include \"globle_zev30.h\"\n#include \"" +
                          cmd.header + "\"\n#include \"zevusr.h\"\n",
                      {zevcmp::kGuardVariant.protos, zevcmp::kGuardVariant.funcs});
    return 0;
}
