// RouteCompiler: writes the C source of the route plug-in of one route queue from the routing
// configuration in the platform database.
//
//   RouteCompiler -m <route queue> -i <header> -o <output> [-l <library level>]
//
// The output holds three include lines (kol.h, the -i header, globle_zev30.h), the prototypes of the
// expression functions, the prototypes of the route script functions Switch_<busi>_<code>, the dispatch
// functions Switch_busi_<busi>, SwitchDeal, the route script functions and the expression functions.
// Everything behind the includes is first written to the work file "<output>.tmp"; each script
// function's lines go through the body file "$ZEV_DIR/obj/ZEVTmpFile"; the expression translator keeps
// its side files (ZEVcrout.c, ZEVroutFun.h, ZEVrout.Fun, ZEVrout.Dec) in the working directory, and the
// run starts them empty, so two runs give the same output.
//
// Configuration text reaches the output only through cgen (cgen.h). A row the compiler cannot turn
// into sound C (an unknown keyword, an expression refused or not translated, a failed lookup, a NULL
// key column, a number out of range, blocks that do not balance, a route script row without lines or of
// an unknown business number) and any failed fetch end the run with a line naming the row,
// " PreCompile Fail" and exit status -1; the output file is then not written.
#include "cgen.h"
#include "compilerkit.h"

#include "dbaccess.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using zevcmp::Refuse;

constexpr const char *kUsage = "Usage:程序名称   -m <路由队列号>  -i <include的头文件> -o <输出文件> -h<help>\n";

// A file that cannot be appended: "打开临时文件[<path>]错!" on standard output, then the failure exit.
void Append(const char *path, FILE *fp) {
    if (zevcmp::CatFile(path, fp) == 0) return;
    printf("打开临时文件[%s]错!", path);
    zevcmp::CMP_ShutDown(fp);
}

void WorkUnappended(const std::string &output) { printf("打开临时文件[%s]错!", (output + ".tmp").c_str()); }

const zevcmp::Program kProgram = {
    .name = "RouteCompiler",
    .min_argc = 4,
    .first_usage = kUsage,
    .usage = kUsage,
    .arg_room = 120,
    .number_lo = 0,
    .first_word = true,
    .variant = &zevcmp::kRouteVariant,
    .start = zevcmp::RunStart::kWorkFirst,
    .begin = "*****************begin complie...****************\n",
    .end = "*****************end complie...****************\n",
    .append_failed = WorkUnappended,
};

// ---- the statements of the routing configuration ----

constexpr zevdb::Sql kPairs =
    "SELECT t.BUSI_NUM, t.TRN_CODE FROM M04_RouteTrn t WHERE t.SWITCH_MQ = ? AND EXISTS (SELECT 1 FROM "
    "M04_RouteLine l WHERE l.SWITCH_MQ = ? AND l.BUSI_NUM = t.BUSI_NUM AND l.TRN_CODE = t.TRN_CODE) "
    "ORDER BY t.SERINO";
constexpr zevdb::Sql kBusiNums = "SELECT BUSI_NUM FROM M04_BusiNum ORDER BY BUSI_NUM";
// The queue's route script rows that could never run: without a line, or of a business number the
// configuration does not have (no dispatcher calls its script).
constexpr zevdb::Sql kDeadPairs =
    "SELECT t.BUSI_NUM, t.TRN_CODE, t.SERINO, (SELECT COUNT(*) FROM M04_RouteLine l WHERE l.SWITCH_MQ = t.SWITCH_MQ "
    "AND l.BUSI_NUM = t.BUSI_NUM AND l.TRN_CODE = t.TRN_CODE) FROM M04_RouteTrn t WHERE t.SWITCH_MQ = ? AND (NOT "
    "EXISTS (SELECT 1 FROM M04_RouteLine l WHERE l.SWITCH_MQ = t.SWITCH_MQ AND l.BUSI_NUM = t.BUSI_NUM AND "
    "l.TRN_CODE = t.TRN_CODE) OR NOT EXISTS (SELECT 1 FROM M04_BusiNum b WHERE b.BUSI_NUM = t.BUSI_NUM)) "
    "ORDER BY t.SERINO";
constexpr zevdb::Sql kCodes =
    "SELECT t.TRN_CODE FROM M04_RouteTrn t WHERE t.BUSI_NUM = ? AND t.SWITCH_MQ = ? AND EXISTS (SELECT 1 "
    "FROM M04_RouteLine l WHERE l.SWITCH_MQ = ? AND l.BUSI_NUM = t.BUSI_NUM AND l.TRN_CODE = t.TRN_CODE) "
    "ORDER BY t.SERINO";
constexpr zevdb::Sql kLines =
    "SELECT l.BUSI_NUM, l.TRN_CODE, l.KEYWORD, l.EXPR, l.MAILBOX, l.INT1, l.INT2, l.TEXT, l.SERINO FROM "
    "M04_RouteLine l JOIN M04_RouteTrn t ON t.SWITCH_MQ = l.SWITCH_MQ AND t.BUSI_NUM = l.BUSI_NUM AND "
    "t.TRN_CODE = l.TRN_CODE WHERE l.SWITCH_MQ = ? ORDER BY t.SERINO, l.SERINO";

zevcmp::DbLookups g_lookups;
zevcmp::Translator g_translator(zevcmp::kRouteVariant, g_lookups);

// A number column of any value; NULL reads as 0.
long FetchedNumber(zevdb::Stmt &st, int col, const std::string &where) {
    return zevcmp::NumberColumn(st, col, LONG_MIN, LONG_MAX, where);
}

// The business numbers of the configuration, in order, each handed to each.
template <typename Each>
void ForEachBusiNum(Each each) {
    zevdb::Stmt busis;
    zevcmp::OpenCursor(busis, kBusiNums, "business-number cursor");
    while (zevcmp::NextRow(busis, "business-number cursor"))
        each(zevcmp::BusiNumText(zevcmp::TextColumn(busis, 1, 7, "business-number cursor", true),
                                 "business-number cursor"));
}

// ---- the generating steps ----

// A route script row that no message could ever reach ends the run naming it.
void RefuseDeadPairs(short queue) {
    zevdb::Stmt st;
    zevcmp::OpenCursor(st, kDeadPairs, "route script rows", {queue});
    if (zevcmp::NextRow(st, "route script rows")) {
        std::string where = "route script row (queue " + std::to_string(queue) + ", business " +
                            cgen::CommentText(zevcmp::TextColumn(st, 1, 7, "route script rows", true)) + ", code " +
                            cgen::CommentText(zevcmp::TextColumn(st, 2, 11, "route script rows", true)) + ", line " +
                            std::to_string(FetchedNumber(st, 3, "route script rows")) + ")";
        if (FetchedNumber(st, 4, where) == 0) Refuse(where, "it has no script line: no message could run it");
        Refuse(where, "its business number is not one of M04_BusiNum: no dispatcher calls its script");
    }
}

int SetFunDesc(FILE *fp, short queue) {
    RefuseDeadPairs(queue);
    zevdb::Stmt st;
    zevcmp::OpenCursor(st, kPairs, "pair cursor", {queue, queue});
    while (zevcmp::NextRow(st, "pair cursor")) {
        std::string where = "pair cursor, queue " + std::to_string(queue);
        std::string busi = zevcmp::BusiNumColumn(st, 1, where);
        std::string code = zevcmp::TrnCodeColumn(st, 2, where);
        fprintf(fp, "static int Switch_%s_%s(void);\n", busi.c_str(), code.c_str());
    }
    fprintf(fp, "\n");
    fprintf(stderr, "脚本函数申明完毕\n");
    return 0;
}

int SetMainDesc(FILE *fp, short queue) {
    ForEachBusiNum([&](const std::string &busi) {
        fprintf(fp, "static int Switch_busi_%s(void);\n", busi.c_str());
        fprintf(fp, "static int Switch_busi_%s(void)\n{\n", busi.c_str());
        fprintf(fp, "\tMSGHEAD *plMsgHead;\n");
        fprintf(fp, "\tplMsgHead = (MSGHEAD *) pgCommArea;\n");
        zevdb::Stmt codes;
        zevcmp::OpenCursor(codes, kCodes, "code cursor", {busi, queue, queue});
        int ncodes = 0;
        while (zevcmp::NextRow(codes, "code cursor")) {
            ++ncodes;
            std::string code = zevcmp::TrnCodeColumn(codes, 1, "code cursor, business " + busi);
            // The whole code and its terminator within the 11 bytes of aTrncode: exact equality,
            // and nothing read past the head field.
            fprintf(fp, "\tif(strncmp(plMsgHead->aTrncode,\"%s\",sizeof plMsgHead->aTrncode) == 0)\n"
                        "\t\treturn (Switch_%s_%s());\n",
                    cgen::StringBody(code).c_str(), busi.c_str(), code.c_str());
        }
        if (ncodes == 0) fprintf(fp, "\t(void)plMsgHead;\n");
        fprintf(fp, "\treturn FAIL; \n}\n\n");
    });

    fprintf(fp, "int SwitchDeal(char *);\n");
    fprintf(fp, "int SwitchDeal(char *pgComArea )\n{\n");
    fprintf(fp, "  MSGHEAD *plMsgHead;\n");
    fprintf(fp, "  char alBusiNum[sizeof plMsgHead->BusiNum + 1];\n");
    fprintf(fp, "  plMsgHead = (MSGHEAD *) pgCommArea;\n");
    fprintf(fp, "  memcpy(alBusiNum, plMsgHead->BusiNum, sizeof plMsgHead->BusiNum);\n");
    fprintf(fp, "  alBusiNum[sizeof plMsgHead->BusiNum] = '\\0';\n");
    fprintf(fp, "\tswitch(atoi(alBusiNum))\n\t{\n");
    ForEachBusiNum([&](const std::string &busi) {
        fprintf(fp, "\t\t case %s:\n", busi.c_str());
        fprintf(fp, "\t\t\treturn (Switch_busi_%s());\n", busi.c_str());
    });
    fprintf(fp, "\t\tdefault:\n");
    fprintf(fp, "\t\t\t return FAIL;\n");
    fprintf(fp, "\t\t }\n");
    fprintf(fp, "\t}\n");
    fprintf(stderr, "end SetMainDesc!!!\n");
    return 0;
}

struct Line {
    std::string busi, code, keyword, expr, text;
    long mailbox = 0, int1 = 0, int2 = 0, serino = 0;
    std::string where;
};

// The switch number of LINK, BUSI and POST: the expression's value when it is 1 to 3 characters
// long and from 1 to 10, else 1.
long SwitchNum(const std::string &expr) {
    long v = 0;
    if (expr.size() >= 1 && expr.size() <= 3 && cgen::Number(expr, 1, 10, &v)) return v;
    return 1;
}

long Short(long v, const char *what, const Line &l) {
    if (v < -32768 || v > 32767) Refuse(l.where, std::string(what) + " out of range: " + std::to_string(v));
    return v;
}

std::string Translated(const Line &l) {
    return zevcmp::Translate(g_translator, l.expr, l.where, l.keyword + " without an expression",
                             "a comment in place of the expression of " + l.keyword);
}

// One script line into the body file; *steps counts the LINK and BUSI lines, *blocks holds the lines
// that opened the blocks still open.
int ReplaceRoute(FILE *fp, const Line &l, short *steps, std::vector<std::string> *blocks) {
    const std::string &k = l.keyword;
    auto close_block = [&]() {
        if (blocks->empty()) Refuse(l.where, k + " closes no open block");
        blocks->pop_back();
    };
    if (k == "BEGIN") {
        // A new request whose transaction cannot be opened ends here with the refusal: the steps
        // behind would act on a slot that is not its own. On a step answer the refusal is expected.
        fprintf(fp, "\tif((llRtCode = ZEVTrnBegin()) != 0 && plMsgHead->Proc_step == 1)\n\t\treturn(llRtCode);\n");
    } else if (k == "WHILE") {
        fprintf(fp, "\twhile(%s)\n\t{", Translated(l).c_str());
        blocks->push_back(l.where);
    } else if (k == "IF") {
        fprintf(fp, "\tif(%s)\n\t{", Translated(l).c_str());
        blocks->push_back(l.where);
    } else if (k == "ELSEIF") {
        std::string e = Translated(l);
        if (blocks->empty()) Refuse(l.where, "ELSEIF outside a block");
        fprintf(fp, "\t}else if(%s)\n\t{", e.c_str());
    } else if (k == "ELSE") {
        if (blocks->empty()) Refuse(l.where, "ELSE outside a block");
        fprintf(fp, "}else\n\t{\n");
    } else if (k == "ENDIF" || k == "ENDFOR" || k == "ENDSWITCH" || k == "ENDWHILE") {
        close_block();
        fprintf(fp, "\t}\n");
    } else if (k == "SWITCH") {
        std::string e = Translated(l);
        fprintf(fp, "// %s\n", cgen::CommentText(l.expr).c_str());
        fprintf(fp, "\tswitch(%s)\n\t{\n", e.c_str());
        blocks->push_back(l.where);
    } else if (k == "CASE") {
        fprintf(fp, "\t\tcase %s :\n", Translated(l).c_str());
    } else if (k == "DEFAULT") {
        fprintf(fp, "\t\tdefault :\n");
    } else if (k == "BREAK") {
        fprintf(fp, "\t\tbreak;\n");
    } else if (k == "RUNFUN") {
        fprintf(fp, "\t%s;\n", Translated(l).c_str());
    } else if (k == "RETURN") {
        fprintf(fp, "\treturn (%s);\n", Translated(l).c_str());
    } else if (k == "LINK" || k == "BUSI") {
        long mb = Short(l.mailbox, "the mailbox", l), rev = Short(l.int1, "the reversal mode", l);
        long time = Short(l.int2, "the time-out", l);
        if (*steps >= 32766) Refuse(l.where, "too many steps");
        fprintf(fp, "\tplMsgHead->iFlowPosi = %d;\n", *steps + 1);
        fprintf(fp, k == "LINK" ? "\treturn  ZEVTrnLink(%ld,%ld,%ld,%ld);\n" : "\treturn ZEVTrnBusi(%ld,%ld,%ld,%ld);\n",
                mb, time, rev, SwitchNum(l.expr));
        fprintf(fp, "ZEVLine%d:\t;\n", *steps);
        ++*steps;
    } else if (k == "POST") {
        long count = 0;
        if (!l.text.empty() && !cgen::Number(l.text, 0, 32767, &count))
            Refuse(l.where, "the post count [" + cgen::CommentText(l.text) + "] is not a number from 0 to 32767");
        fprintf(fp, "\tif((llRtCode = ZEVTrnPOST(%ld,%ld,0,%ld))!=0)\n\t\treturn(llRtCode);\n",
                Short(l.mailbox, "the mailbox", l), count, SwitchNum(l.expr));
    } else if (k == "END" || k == "ROLLBACK") {
        fprintf(fp, "\tif((llRtCode = ZEVTrnPOST(%ld,0,1,1))!=0)\n\t\treturn(llRtCode);\n",
                Short(l.int1, "the end destination", l));
    } else if (k == "ENDATONCE") {
        fprintf(fp, "\tif((llRtCode = ZEVTrnPOST(2,0,1,1))!=0)\n\t\treturn(llRtCode);\n");
    } else {
        Refuse(l.where, "unknown keyword [" + cgen::CommentText(k) + "]");
    }
    return 0;
}

int SetFunDetailDesc(FILE *fp, short queue) {
    zevdb::Stmt st;
    zevcmp::OpenCursor(st, kLines, "sw_fundetail_cur", {queue});
    const char *dir = getenv("ZEV_DIR");
    if (dir == nullptr || dir[0] == '\0') Refuse("sw_fundetail_cur", "ZEV_DIR is not set");
    std::string body_path = std::string(dir) + "/obj/ZEVTmpFile";

    FILE *body = nullptr;
    std::string busi, code;
    short steps = 0, cases = 0;
    std::vector<std::string> blocks;
    int functions = 0;
    auto finish = [&]() {
        if (!blocks.empty()) Refuse(blocks.back(), "the block this line opens is not closed");
        fclose(body);
        body = nullptr;
        if (steps > 0) fprintf(fp, "\t}\n");
        Append(body_path.c_str(), fp);
        fprintf(fp, "\t(void)llRtCode;\n\treturn SUCCESS;\n}\n");
    };
    while (zevcmp::NextRow(st, "sw_fundetail_cur")) {
        Line l;
        std::string where = "route line of queue " + std::to_string(queue);
        l.serino = FetchedNumber(st, 9, where);
        where += ", line " + std::to_string(l.serino);
        l.busi = zevcmp::BusiNumColumn(st, 1, where);
        l.code = zevcmp::TrnCodeColumn(st, 2, where);
        l.where = "route line (queue " + std::to_string(queue) + ", business " + l.busi + ", code " + l.code +
                  ", line " + std::to_string(l.serino) + ")";
        l.keyword = zevcmp::TextColumn(st, 3, 33, l.where);
        l.expr = zevcmp::TextColumn(st, 4, 513, l.where);
        l.mailbox = FetchedNumber(st, 5, l.where);
        l.int1 = FetchedNumber(st, 6, l.where);
        l.int2 = FetchedNumber(st, 7, l.where);
        l.text = zevcmp::TextColumn(st, 8, 65, l.where);

        if (body == nullptr || l.busi != busi || l.code != code) {
            if (body != nullptr) finish();
            busi = l.busi;
            code = l.code;
            fprintf(fp, "static int Switch_%s_%s(void)\n{\n", busi.c_str(), code.c_str());
            fprintf(fp, "\tint\t llRtCode = 0;\n");
            fprintf(fp, "\tMSGHEAD *plMsgHead;\n");
            fprintf(fp, functions == 0 ? "\tplMsgHead=(MSGHEAD *)pgCommArea;\n" : "\tplMsgHead=(MSGHEAD *) pgCommArea;\n");
            fprintf(fp, "\tkolDebug(\"进入业务类型[%s]\t内部交易码[%s]\");\n", cgen::FormatBody(busi).c_str(),
                    cgen::FormatBody(code).c_str());
            fprintf(fp, "\tif (igLogLevel >= 2)\n");
            fprintf(fp, "\tkolDebug(\"iFlowPosi[%%d]\",plMsgHead->iFlowPosi);\n");
            ++functions;
            steps = cases = 0;
            blocks.clear();
            body = fopen(body_path.c_str(), "w+");
            if (body == nullptr) {
                fprintf(stderr, "临时文件出错!\n");
                return -1;
            }
        }
        ReplaceRoute(body, l, &steps, &blocks);
        if (steps > cases) {
            // A new request starts at the first line whatever position it carries: a step may act
            // only on the transaction its own BEGIN opened.
            if (steps == 1) fprintf(fp, "\tif (plMsgHead->Proc_step != 1)\n\tswitch(plMsgHead->iFlowPosi){\n");
            fprintf(fp, "\t\tcase  %d :\n", steps);
            fprintf(fp, "\t\t\tgoto ZEVLine%d;\n", steps - 1);
            fprintf(fp, "\t\t\tbreak;\n");
            cases = steps;
        }
    }
    if (body != nullptr) finish();
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    const zevcmp::Command cmd = zevcmp::Start(kProgram, argc, argv);
    FILE *work = zevcmp::StartRun(cmd);
    if (SetFunDesc(work, cmd.number) == -1) zevcmp::CMP_ShutDown(work);
    if (SetMainDesc(work, cmd.number) == -1) zevcmp::CMP_ShutDown(work);
    if (SetFunDetailDesc(work, cmd.number) == -1) {
        fprintf(stderr, "hello ret fail!\n");
        zevcmp::CMP_ShutDown(work);
    }
    // The expression functions follow the scripts, and the database is closed before the output is
    // written.
    Append(zevcmp::kRouteVariant.funcs, work);
    ZEVDbclose();
    zevcmp::WriteOutput(cmd.output,
                        "#include  \"kol.h\"\n#include  \"" + cmd.header + "\"\n#include  \"globle_zev30.h\"\n",
                        {zevcmp::kRouteVariant.protos});
    zevcmp::End();
    return 0;
}
