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
#include "scriptgen.h"
#include "translator.h"

#include "dbaccess.h"
#include "cxx/zevdb.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using zevcmp::Refuse;
using zevcmp::TTrim;

constexpr std::size_t kOptRoom = 120;
constexpr const char *kUsage = "Usage:程序名称   -m <路由队列号>  -i <include的头文件> -o <输出文件> -h<help>\n";

int g_lib_level = 0;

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
FILE *&g_work = zevcmp::g_failure.work;

long FetchedNumber(zevdb::Stmt &st, int col, const std::string &where) {
    long v = 0;
    short ind = 0;
    int rc = st.Get(col, v, &ind);
    if (rc != 0) Refuse(where, "column " + std::to_string(col) + " cannot be read [" + std::to_string(rc) + "]");
    return ind < 0 ? 0 : v;
}

void Open(zevdb::Stmt &st, zevdb::Sql sql, const char *cursor, short queue, int queue_binds) {
    int rc = zevdb::ProcessConnection().Prepare(st, sql);
    for (int i = 1; rc == 0 && i <= queue_binds; ++i) rc = st.Bind(i, static_cast<int>(queue));
    if (rc != 0) Refuse(cursor, "open sql cursor error [" + std::to_string(rc) + "]");
}

// ---- the generating steps ----

// A route script row that no message could ever reach ends the run naming it.
void RefuseDeadPairs(short queue) {
    zevdb::Stmt st;
    Open(st, kDeadPairs, "route script rows", queue, 1);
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
    Open(st, kPairs, "pair cursor", queue, 2);
    while (zevcmp::NextRow(st, "pair cursor")) {
        std::string where = "pair cursor, queue " + std::to_string(queue);
        std::string busi = zevcmp::BusiNumText(zevcmp::TextColumn(st, 1, 7, where, true), where);
        std::string code = zevcmp::TrnCodeText(zevcmp::TextColumn(st, 2, 11, where, true), where);
        fprintf(fp, "static int Switch_%s_%s(void);\n", busi.c_str(), code.c_str());
    }
    fprintf(fp, "\n");
    fprintf(stderr, "脚本函数申明完毕\n");
    return 0;
}

int SetMainDesc(FILE *fp, short queue) {
    zevdb::Stmt busis;
    Open(busis, kBusiNums, "business-number cursor", queue, 0);
    while (zevcmp::NextRow(busis, "business-number cursor")) {
        std::string busi = zevcmp::BusiNumText(zevcmp::TextColumn(busis, 1, 7, "business-number cursor", true), "business-number cursor");
        fprintf(fp, "static int Switch_busi_%s(void);\n", busi.c_str());
        fprintf(fp, "static int Switch_busi_%s(void)\n{\n", busi.c_str());
        fprintf(fp, "\tMSGHEAD *plMsgHead;\n");
        fprintf(fp, "\tplMsgHead = (MSGHEAD *) pgCommArea;\n");
        zevdb::Stmt codes;
        int rc = zevdb::ProcessConnection().Prepare(codes, kCodes);
        if (rc == 0) rc = codes.Bind(1, busi);
        if (rc == 0) rc = codes.Bind(2, static_cast<int>(queue));
        if (rc == 0) rc = codes.Bind(3, static_cast<int>(queue));
        if (rc != 0) Refuse("code cursor", "open sql cursor error [" + std::to_string(rc) + "]");
        int ncodes = 0;
        while (zevcmp::NextRow(codes, "code cursor")) {
            ++ncodes;
            std::string where = "code cursor, business " + busi;
            std::string code = zevcmp::TrnCodeText(zevcmp::TextColumn(codes, 1, 11, where, true), where);
            // The whole code and its terminator within the 11 bytes of aTrncode: exact equality,
            // and nothing read past the head field.
            fprintf(fp, "\tif(strncmp(plMsgHead->aTrncode,\"%s\",sizeof plMsgHead->aTrncode) == 0)\n"
                        "\t\treturn (Switch_%s_%s());\n",
                    cgen::StringBody(code).c_str(), busi.c_str(), code.c_str());
        }
        if (ncodes == 0) fprintf(fp, "\t(void)plMsgHead;\n");
        fprintf(fp, "\treturn FAIL; \n}\n\n");
    }

    fprintf(fp, "int SwitchDeal(char *);\n");
    fprintf(fp, "int SwitchDeal(char *pgComArea )\n{\n");
    fprintf(fp, "  MSGHEAD *plMsgHead;\n");
    fprintf(fp, "  char alBusiNum[sizeof plMsgHead->BusiNum + 1];\n");
    fprintf(fp, "  plMsgHead = (MSGHEAD *) pgCommArea;\n");
    fprintf(fp, "  memcpy(alBusiNum, plMsgHead->BusiNum, sizeof plMsgHead->BusiNum);\n");
    fprintf(fp, "  alBusiNum[sizeof plMsgHead->BusiNum] = '\\0';\n");
    zevdb::Stmt again;
    Open(again, kBusiNums, "business-number cursor", queue, 0);
    fprintf(fp, "\tswitch(atoi(alBusiNum))\n\t{\n");
    while (zevcmp::NextRow(again, "business-number cursor")) {
        std::string busi = zevcmp::BusiNumText(zevcmp::TextColumn(again, 1, 7, "business-number cursor", true), "business-number cursor");
        fprintf(fp, "\t\t case %s:\n", busi.c_str());
        fprintf(fp, "\t\t\treturn (Switch_busi_%s());\n", busi.c_str());
    }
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
    std::string expr = l.expr;
    int rc = g_translator.GetFuncToken(expr);
    if (rc == 1) Refuse(l.where, l.keyword + " without an expression");
    if (rc == 2) Refuse(l.where, "a comment in place of the expression of " + l.keyword);
    if (rc != 0) Refuse(l.where, "the expression [" + cgen::CommentText(l.expr) + "] is refused: " + g_translator.Why());
    std::string why;
    if (!cgen::Expression(expr, &why)) Refuse(l.where, "the translated expression is refused: " + why);
    return expr;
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
    Open(st, kLines, "sw_fundetail_cur", queue, 1);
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
        if (zevcmp::CatFile(body_path.c_str(), fp) != 0) {
            printf("打开临时文件[%s]错!", body_path.c_str());
            zevcmp::CMP_ShutDown(fp);
        }
        fprintf(fp, "\t(void)llRtCode;\n\treturn SUCCESS;\n}\n");
    };
    while (zevcmp::NextRow(st, "sw_fundetail_cur")) {
        Line l;
        std::string where = "route line of queue " + std::to_string(queue);
        l.serino = FetchedNumber(st, 9, where);
        where += ", line " + std::to_string(l.serino);
        l.busi = zevcmp::BusiNumText(zevcmp::TextColumn(st, 1, 7, where, true), where);
        l.code = zevcmp::TrnCodeText(zevcmp::TextColumn(st, 2, 11, where, true), where);
        l.where = "route line (queue " + std::to_string(queue) + ", business " + l.busi + ", code " + l.code +
                  ", line " + std::to_string(l.serino) + ")";
        l.keyword = zevcmp::TextColumn(st, 3, 33, l.where, false);
        l.expr = zevcmp::TextColumn(st, 4, 513, l.where, false);
        l.mailbox = FetchedNumber(st, 5, l.where);
        l.int1 = FetchedNumber(st, 6, l.where);
        l.int2 = FetchedNumber(st, 7, l.where);
        l.text = zevcmp::TextColumn(st, 8, 65, l.where, false);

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

[[noreturn]] void Usage() {
    fprintf(stderr, "%s", kUsage);
    exit(-1);
}

// The first blank-delimited word of an option value; values of 120 or more characters are refused.
std::string FirstWord(const char *arg) {
    if (strlen(arg) >= kOptRoom) Usage();
    std::string s = arg;
    std::size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    std::size_t e = s.find_first_of(" \t", b);
    return s.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

}  // namespace

int main(int argc, char **argv) {
    zevcmp::g_failure.program = "RouteCompiler";
    const char *level = getenv("LIBLEVEL");
    if (level != nullptr) g_lib_level = atoi(level);
    if (argc < 4) Usage();
    long queue = 0;
    std::string header, output;
    int c;
    while ((c = getopt(argc, argv, "m:i:o:l:h")) != -1) {
        switch (c) {
        case 'm':
            if (strlen(optarg) >= kOptRoom || !cgen::Number(FirstWord(optarg), 0, 32767, &queue)) Usage();
            break;
        case 'i':
            header = FirstWord(optarg);
            break;
        case 'o':
            output = FirstWord(optarg);
            break;
        case 'l':
            if (strlen(optarg) >= kOptRoom) Usage();
            g_lib_level = atoi(optarg);
            break;
        default:
            Usage();
        }
    }
    if (queue == 0 || header.empty() || output.empty()) Usage();
    if (!zevcmp::HeaderName(header)) {
        fprintf(stderr, "RouteCompiler: the header name [%s] is refused\n", cgen::CommentText(header).c_str());
        Usage();
    }
    fprintf(stderr, "*****************begin complie...****************\n");

    std::string work_path = output + ".tmp";
    g_work = fopen(work_path.c_str(), "w+");
    if (g_work == nullptr) {
        fprintf(stderr, "Open file %s for write error!", work_path.c_str());
        exit(-1);
    }
    // The translator only appends to its accumulated files, and its numbers start at 0 in every run:
    // the run starts them empty.
    for (const char *side : {zevcmp::kRouteVariant.funcs, zevcmp::kRouteVariant.protos}) {
        FILE *f = fopen(side, "w");
        if (f == nullptr) Refuse(side, "cannot be created");
        fclose(f);
    }
    int rc = ZEVDbopen();
    if (rc != 0) {
        fprintf(stderr, "Open Database Error\n! ErrCode=%d\n", rc);
        zevcmp::CMP_ShutDown(g_work);
    }
    if (SetFunDesc(g_work, static_cast<short>(queue)) == -1) zevcmp::CMP_ShutDown(g_work);
    if (SetMainDesc(g_work, static_cast<short>(queue)) == -1) zevcmp::CMP_ShutDown(g_work);
    if (SetFunDetailDesc(g_work, static_cast<short>(queue)) == -1) {
        fprintf(stderr, "hello ret fail!\n");
        zevcmp::CMP_ShutDown(g_work);
    }
    if (zevcmp::CatFile(zevcmp::kRouteVariant.funcs, g_work) != 0) {
        printf("打开临时文件[%s]错!", zevcmp::kRouteVariant.funcs);
        zevcmp::CMP_ShutDown(g_work);
    }
    ZEVDbclose();
    if (fclose(g_work) != 0) {
        g_work = nullptr;
        Refuse(work_path, "cannot be written");
    }
    g_work = nullptr;

    FILE *out = fopen(output.c_str(), "w+");
    if (out == nullptr) {
        fprintf(stderr, "Open file %s for write error!", output.c_str());
        zevcmp::CMP_ShutDown(nullptr);
    }
    fprintf(out, "#include  \"kol.h\"\n");
    fprintf(out, "#include  \"%s\"\n", header.c_str());
    fprintf(out, "#include  \"globle_zev30.h\"\n");
    // A failure while the output is written leaves no half output behind to be built.
    if (zevcmp::CatFile(zevcmp::kRouteVariant.protos, out) != 0 || zevcmp::CatFile(work_path.c_str(), out) != 0) {
        printf("打开临时文件[%s]错!", work_path.c_str());
        unlink(output.c_str());
        zevcmp::CMP_ShutDown(out);
    }
    if (fclose(out) != 0) {
        fprintf(stderr, "RouteCompiler: %s cannot be written\n", output.c_str());
        unlink(output.c_str());
        zevcmp::CMP_ShutDown(nullptr);
    }
    fprintf(stderr, "*****************end complie...****************\n");
    return 0;
}
