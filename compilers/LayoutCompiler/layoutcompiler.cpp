// LayoutCompiler: writes the C source of the channel-layout plug-in of one channel from the layout
// configuration in the platform database.
//
//   LayoutCompiler -m <channel> -o <output> -i <header> [-l <library level>] [-t <flag>]
//
// The output holds four include lines (kol.h, zev30.h, the -i header, zevusr.h), the globals and
// ZEVGetChnl, the expression functions the translator lifted (ZEVfmtFun.h, ZEVfmtFun.c), the
// prototypes of the layout functions, _FunFMTLoadd, doFunPRE, doFunAFT, UpdataTrncode, _FunFMT1,
// doFunFMT and one _FunFMT<id> per layout script. Everything behind the head is first written to the
// work file "<output>.tmp"; the run starts the translator's side files empty, so two runs give the same
// output.
//
// Configuration text reaches the output only through cgen (cgen.h): codes, branches, notes and field
// names as escaped string literals, function names as identifiers, expressions token by token,
// comments neutralised. A row the compiler cannot turn into sound C and any failed fetch end the run
// with a line naming the row, " PreCompile Fail" and exit status -1; the output file is then not written.
// So does a dispatch row that could never be taken or would not build: of class 0, with the key of an
// earlier row, naming a layout script the channel does not have, and in an ISO 8583 channel (pack
// type 4) one of a class other than 12 and 22 or without a bitmap the library takes.
//
// An ISO 8583 channel's plug-in reaches the library through its pointer _FunFMT8583, which the
// channel process binds: the plug-in declares it (also without a script row 8583) and answers FAIL with
// an error line while it is not bound.
//
// With a nonzero -t it writes the ISO 8583 layout library instead (isoemit.cpp): one layout function
// per channel of the ISO 8583 field table (at most 128) and the dispatcher _FunFMT8583.
//
// Layouts of DCC bodies (pack types 0 and 5), fixed positions (2) and separator-delimited records (3)
// are written here, XML bodies (1, 7 and 8) by xmlemit.cpp; the other pack types are refused as a
// channel without an emitter.
#include "cgen.h"
#include "compilerkit.h"
#include "isoemit.h"
#include "layoutrows.h"
#include "translator.h"
#include "xmlemit.h"

#include "dbaccess.h"
#include "zevplat.h"
#include "cxx/zevdb.hpp"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>

namespace layoutc {

constexpr std::size_t kOptRoom = 120;
constexpr const char *kBadChannel = "*********无效渠道参数，不能预编译**********\n";
constexpr long kWorkRoom = 8192;  // tmpstr of a generated function

// The text columns keep a carriage return in front; an output that the side files or the work file
// cannot be appended to is removed without a line of its own.
const zevcmp::Program kProgram = {
    .name = "LayoutCompiler",
    .options = "m:o:i:l:t:h",
    .min_argc = 6,
    .first_usage = "Usage:程序名称 -t <8583动态库编译标志> -i <include的头文件> -o <输出文件> -m <渠道邮箱号> -h<help>\n",
    .usage = "Usage:程序名称  -m <渠道号>  -o <输出文件> -h<help>\n",
    .arg_room = kOptRoom,
    .begin = "*****************预编译开始****************\n",
    .end = zevcmp::kEndLines,
    .plain_db_failure = false,
    .trim_cr = false,
    .append_failed = nullptr,
};

short g_pack_type = 0;
constexpr short kIsoPackType = 4;    // an ISO 8583 channel: its layouts are the ISO 8583 layout library's
constexpr long kIsoScript = 8583;    // the script id that stands for that library (a pointer, not a layout)
std::set<long> g_scripts;            // the channel's layout script ids

// ---- the statements of the layout configuration ----
// Both library levels read the same tables: one form serves both.

constexpr zevdb::Sql kScriptIds = "SELECT FMTSPT_ID FROM M03_FmtScript WHERE CHNL_ID = ? ORDER BY FMTSPT_ID";
// The script loops see every script but script 1, which _FunFMT1 writes.
constexpr zevdb::Sql kScripts =
    "SELECT FMTSPT_ID, SPT_TYPE FROM M03_FmtScript WHERE CHNL_ID = ? AND FMTSPT_ID <> 1 ORDER BY FMTSPT_ID";
constexpr zevdb::Sql kChnl =
    "SELECT CHNL_ATTR, COMM_MQ, SECU_MQ, PACK_TYPE, UNPACK_SECTYPE, PACK_SECTYPE, PRE_FLAG, PRE_FUN, AFT_FLAG, "
    "AFT_FUN, NOTE1, NOTE2, NOTE3 FROM M03_Chnl WHERE CHNL_ID = ?";
constexpr zevdb::Sql kOutLink = "SELECT COMOUT_ID FROM M02_TcpCli_PortCfg WHERE MQ_ID = ? ORDER BY LINK_NO LIMIT 1";
constexpr zevdb::Sql kTrnCodes =
    "SELECT EXT_CODE, TRN_CODE, BUSI_NUM, TRN_REVMODE, BRANCH, SWITCH_MQ, CLEAR_FLAG FROM M03_ChnlTrnCode "
    "WHERE CHNL_ID = ? ORDER BY SERINO";
constexpr zevdb::Sql kScript1Type = "SELECT SPT_TYPE FROM M03_FmtScript WHERE CHNL_ID = ? AND FMTSPT_ID = 1";
constexpr zevdb::Sql kDispatch =
    "SELECT TRN_CODE, MSG_CLASS, PROC_STEP, FMTSPT_ID, BUSI_NUM, BITMAP, SERINO FROM M03_FmtDispatch WHERE "
    "CHNL_ID = ? ORDER BY MSG_CLASS, BUSI_NUM, SERINO";
constexpr zevdb::Sql kNspLines =
    "SELECT SERINO, FLD_NAME, FLD_LEN, DEAL_AFT_FLAG, FUN_NAME, LINE_MEMO FROM M03_FmtLine WHERE CHNL_ID = ? AND "
    "FMTSPT_ID = ? ORDER BY SERINO";

zevcmp::DbLookups g_lookups;
zevcmp::Translator g_translator(zevcmp::kLayoutVariant, g_lookups);

std::string Lit(const std::string &s) { return cgen::StringBody(s); }

std::string Translated(const std::string &raw, const std::string &where) {
    return zevcmp::Translate(g_translator, raw, where, "no expression where one is needed",
                             "no expression where one is needed");
}

// ---- the channel-level functions ----

int SetFunDesc(FILE *fp, short chnl) {
    zevdb::Stmt st;
    OpenCursor(st, kScriptIds, "fmt_cur", {chnl});
    while (NextRow(st, "fmt_cur")) {
        long id = NumberColumn(st, 1, 0, 2147483647, "fmt_cur");
        g_scripts.insert(id);
        if (id == kIsoScript)
            fprintf(fp, "long (*_FunFMT8583)(short,short ,char *);\n");
        else
            fprintf(fp, "long _FunFMT%ld();\n", id);
    }
    fprintf(fp, "\n");
    fprintf(stderr, "脚本函数定义申明完成!\n");
    return 0;
}

int SetFunLoadChannel(FILE *fp, short chnl) {
    zevdb::Stmt st;
    OpenCursor(st, kChnl, "M03_Chnl", {chnl});
    int rc = st.Fetch();
    if (rc != 0) {
        fprintf(stderr, "SetFunLoadChannel:取渠道[%d]信息错[M03_Chnl]SQLCODE=[%d]\n", chnl, rc);
        return -1;
    }
    std::string where = "channel row " + std::to_string(chnl);
    long v[7];
    for (int i = 0; i < 7; ++i) v[i] = ShortColumn(st, i + 1, where);
    long attr = v[0], comm = v[1], secu = v[2], pack = v[3], unsec = v[4], packsec = v[5], pre = v[6];
    std::string prefun = TextColumn(st, 8, 101, where);
    long aft = ShortColumn(st, 9, where);
    std::string aftfun = TextColumn(st, 10, 101, where);
    std::string note1 = TextColumn(st, 11, 33, where), note2 = TextColumn(st, 12, 33, where), note3 = TextColumn(st, 13, 65, where);
    for (const std::string *f : {&prefun, &aftfun})
        if (!f->empty() && !cgen::Ident(*f, 100))
            Refuse(where, "the function name [" + cgen::CommentText(*f) + "] is not an identifier");
    if (pre == 1 && attr == 0 && prefun.empty()) Refuse(where, "the pre-function is switched on without a name");
    if (aft == 1 && attr == 0 && aftfun.empty()) Refuse(where, "the after-function is switched on without a name");

    long out_id = 0;
    zevdb::Stmt link;
    OpenCursor(link, kOutLink, "M02_tcpcli_portcfg", {comm});
    rc = link.Fetch();
    if (rc == 0) {
        out_id = ShortColumn(link, 1, "M02_tcpcli_portcfg");
    } else if (rc != 100) {
        fprintf(stderr, "SetFunLoadChannel:取渠道[%d]信息错[M02_tcpcli_portcfg]SQLCODE=[%d]\n", chnl, rc);
        return -1;
    }

    fprintf(fp, "long _FunFMTLoadd()\n{\n");
    fprintf(fp, "\tigchnlattr=%ld;\n", attr);
    fprintf(fp, "\tigcomm_mq=%ld;\n", comm);
    fprintf(fp, "\tigSecu_mq=%ld;\n", secu);
    fprintf(fp, "\tigpacktype=%ld;\n", pack);
    fprintf(fp, "\tigunpack_sectype=%ld;\n", unsec);
    fprintf(fp, "\tigpack_sectype=%ld;\n", packsec);
    fprintf(fp, "\tigpreflag=%ld;\n", pre);
    fprintf(fp, "\tigaftflag=%ld;\n", aft);
    fprintf(fp, "\tigOutCom_id=%ld;\n", out_id);
    fprintf(fp, "\tstrcpy(sgprefun,\"%s\");\n", Lit(prefun).c_str());
    fprintf(fp, "\tstrcpy(sgaftfun,\"%s\");\n", Lit(aftfun).c_str());
    fprintf(fp, "\tstrcpy(sgnote1,\"%s\");\n", Lit(note1).c_str());
    fprintf(fp, "\tstrcpy(sgnote2,\"%s\");\n", Lit(note2).c_str());
    fprintf(fp, "\tstrcpy(sgnote3,\"%s\");\n", Lit(note3).c_str());
    fprintf(fp, "\tkolDebug(\"igpreflag =[%%d],igaftflag =[%%d]\",igpreflag,igaftflag);\n");
    // The function answers 0: a value the caller can rely on.
    fprintf(fp, "\treturn 0;\n}\n");
    fprintf(stderr, "取渠道信息完成!\n");
    g_pack_type = static_cast<short>(pack);

    fprintf(fp, "long doFunPRE()\n{\n");
    if (pre == 1 && attr == 0)
        fprintf(fp, "\treturn %s();\n}\n", prefun.c_str());
    else
        fprintf(fp, "\treturn 0;\n}\n");
    fprintf(fp, "long doFunAFT()\n{\n");
    if (aft == 1 && attr == 0)
        fprintf(fp, "\treturn %s();\n}\n", aftfun.c_str());
    else
        fprintf(fp, "\treturn 0;\n}\n");
    return 0;
}

int SetFunUpdataTrncode(FILE *fp, short chnl) {
    fprintf(fp, "int UpdataTrncode();\n");
    fprintf(fp, "//根据new的报文头中外部交易码，渠道号；更新new的报文头中：内部交易码，交易冲正风格，交易冲正模式\n");
    fprintf(fp, "int UpdataTrncode()\n{\n");
    fprintf(fp, "\tMSGHEAD *pMsgHead;\n");
    fprintf(fp, "\tpMsgHead = (MSGHEAD *) pgCommArea;\n");
    fprintf(fp, "\tchar sBranch[4];\n");
    fprintf(fp, "\tchar sBranchzero[4];\n");
    fprintf(fp, "\tmemset(sBranch,0x00,sizeof(sBranch));\n");
    fprintf(fp, "\tmemset(sBranchzero,0x00,sizeof(sBranchzero));\n");
    fprintf(fp, "\tmemcpy(sBranch,pMsgHead->aMemo2+26,3);\n");
    fprintf(fp, "\tmemcpy(sBranchzero,\"ZZZ\",3);\n");
    // Head codes are read within their fields, terminated or not.
    fprintf(fp, "\tkolDebug(\"算出交易码为[%%.*s],分行号为[%%s] \",(int)strnlen(pMsgHead->aExtCode,sizeof(pMsgHead->aExtCode)),"
                "pMsgHead->aExtCode,sBranch);\n");
    zevdb::Stmt st;
    OpenCursor(st, kTrnCodes, "trncod_cur2", {chnl});
    while (NextRow(st, "trncod_cur2")) {
        std::string where = "code conversion of channel " + std::to_string(chnl);
        std::string ext = TextColumn(st, 1, 11, where), trn = TextColumn(st, 2, 11, where), busi = TextColumn(st, 3, 7, where);
        long revmode = ShortColumn(st, 4, where);
        std::string branch = TextColumn(st, 5, 21, where);
        long switch_mq = ShortColumn(st, 6, where), clear = NumberColumn(st, 7, 0, 255, where);
        where += ", outer code " + cgen::CommentText(ext);
        if (branch.compare(0, 3, "ZZZ") == 0)
            fprintf(fp, "\tif(strncmp(pMsgHead->aExtCode,\"%s\",sizeof(pMsgHead->aExtCode)) == 0) \n\t{\n", Lit(ext).c_str());
        else
            fprintf(fp, "\tif((strncmp(pMsgHead->aExtCode,\"%s\",sizeof(pMsgHead->aExtCode)) == 0) && (strcmp(sBranch,\"%s\") == 0))\n\t{\n",
                    Lit(ext).c_str(), Lit(branch).c_str());
        fprintf(fp, "\t\tstrcpy(pMsgHead->aTrncode,\"%s\");\n", Lit(trn).c_str());
        fprintf(fp, "\t\tstrcpy(pMsgHead->BusiNum,\"%s\");\n", Lit(busi).c_str());
        fprintf(fp, "\t\tpMsgHead->iTrnRevmode = %ld;\n", revmode);
        fprintf(fp, "\t\tpMsgHead->switch_mq = %ld;\n", switch_mq);
        fprintf(fp, "\t\tpMsgHead->aMemo2[0] = %ld;\n", clear);
        fprintf(fp, "\t\tigSwitch_mq = %ld;\n", switch_mq);
        fprintf(fp, "\t\treturn SUCCESS;\n\t}\n");
    }
    fprintf(fp, "\tkolDebugerr(\"交易没有设置内外交易码转换,请在对应的接入渠道添加内外交易码转换\");\n");
    fprintf(fp, "\treturn FAIL;\n}\n");
    fprintf(stderr, "外内交易码对应完成!\n");
    return 0;
}

// ---- fixed positions ----

// A field of the masked list; a name built at run time ("sTrack2&&INT1") counts by its prefix.
bool Masked(const std::string &name) {
    const std::string base = name.substr(0, name.find("&&"));
    for (const char *m : {"sPinBlock", "sOldPinBlock", "sTrack2", "sTrack3", "sPINKey", "sMACKey"})
        if (base == m) return true;
    return false;
}

// The C text of the name the platform's log masking judges a traced value by: the name the line
// stores under at run time (sfldname), or the field an expression line prepares.
std::string MaskName(const std::string &field, bool runtime) {
    return runtime ? "sfldname" : "\"" + Lit(field) + "\"";
}

// The field a line's trace shows: with the after-processing flag the first name in double quotes in
// the expression, else the line's own.
std::string TracedField(const std::string &name, bool after, const std::string &expr) {
    if (!after) return name;
    std::size_t a = expr.find('"');
    if (a == std::string::npos) return name;
    std::size_t b = expr.find('"', a + 1);
    if (b == std::string::npos) return name;
    return expr.substr(a + 1, b - a - 1);
}

// Fields of the masked list show one '*' per byte; every other value is shown as the platform's log
// masking shows the value of that field (by its name and by value).
void Trace(FILE *fp, const std::string &field, bool runtime) {
    if (Masked(field))
        fprintf(fp, "\t{ char mask[8192]; size_t n = strlen(tmpstr); memset(mask, '*', n); mask[n] = '\\0'; "
                    "kolDebug(\"tmpstr = [%%s]\",mask); }\n");
    else
        fprintf(fp, "\tkolDebug(\"tmpstr = [%%s]\",StrFieldMask(%s,tmpstr));\n", MaskName(field, runtime).c_str());
}

// A control line: true when the keyword is one (its text written), false for a field line. The
// separator layouts write no comment line with the raw expression and differ in a few braces; the DCC
// layouts write their loops as the separator ones do.
bool Control(FILE *fp, const std::string &k, const std::string &raw, const std::string &where,
             Style style = Style::Fixed) {
    bool sep = style == Style::Separator;
    auto with = [&](const char *fmt, bool comment) {
        std::string e = Translated(raw, where);
        if (comment && !sep) fprintf(fp, "// %s\n", cgen::CommentText(raw).c_str());
        fprintf(fp, fmt, e.c_str());
    };
    if (k == "BEGIN" || k == "END") return true;
    if (k == "WHILE") {
        with(style != Style::Fixed ? "\twhile(%s)\n{\n" : "\twhile (%s)\n\t{\n", false);
    } else if (k == "ENDIF" || k == "ENDFOR" || k == "ENDSWITCH" || k == "ENDWHILE") {
        fprintf(fp, sep ? "\t}\n" : "\t\t}\n");
    } else if (k == "IF") {
        with("\tif(%s)\n\t{\n", true);
    } else if (k == "ELSEIF") {
        with(sep ? "\t}else if(%s)\t\n{\n" : "\t}else if (%s)\t\n{\n", true);
    } else if (k == "ELSE") {
        fprintf(fp, "\t}\n\telse\n\t{\n");
    } else if (k == "BREAK") {
        fprintf(fp, "\t\tbreak;\n");
    } else if (k == "RETURN") {
        with("\treturn (%s);\n", true);
    } else if (k == "INT1") {
        with("\tINT1 = %s;\n", true);
    } else if (k == "INT2") {
        with("\tINT2 = %s;\n", true);
    } else if (k == "SWITCH") {
        with("\tswitch(%s)\n\t{\n", true);
    } else if (k == "CASE") {
        with("\t\tcase %s :\n", false);
    } else if (k == "DEFAULT") {
        fprintf(fp, "\t\tdefault :\n");
    } else if (k == "RUNFUN") {
        with("\t%s;\n", false);
    } else {
        return false;
    }
    return true;
}

// A value into the work buffer tmpstr, un-escaped: its text is first cut to what tmpstr holds, so a
// long tagged field or record stretch never runs past the buffer.
void Untransfer(FILE *fp, const std::string &value) {
    fprintf(fp, "\t{ const char *v = %s; size_t n = strnlen(v, sizeof(tmpstr) - 1); memmove(tmpstr, v, n); "
                "tmpstr[n] = '\\0'; }\n",
            value.c_str());
    fprintf(fp, "\t_Untransfer(tmpstr,tmpstr,&iltmplen);\n");
}

// The record bytes of an unpack line: the accessor's own level-2 dump of the raw bytes would show PIN
// blocks and keys that no masking by value recognises; the line's trace shows the value masked.
std::string RecordBytes(long width) {
    return "(nsplevel = igLogLevel, igLogLevel = igLogLevel > 1 ? 1 : igLogLevel, nspval = _FunNSP(tmplen, " +
           std::to_string(width) + "), igLogLevel = nsplevel, nspval)";
}

// The fill character and side of a line whose value _FunFillbuf prepares ('l': on the left), from the
// first two character constants of its expression; blanks on the right for every other line.
std::pair<char, char> FillOf(bool after, const std::string &expr) {
    if (!after || expr.find("_FunFillbuf") == std::string::npos) return {' ', 'r'};
    char found[2] = {0, 0};
    int n = 0;
    for (std::size_t at = expr.find('\''); at != std::string::npos && n < 2 && at + 2 < expr.size();
         at = expr.find('\'', at + 3)) {
        if (expr[at + 2] != '\'' || !isprint(static_cast<unsigned char>(expr[at + 1])) || expr[at + 1] == '\\' ||
            expr[at + 1] == '\'')
            break;
        found[n++] = expr[at + 1];
    }
    if (n < 2) return {' ', 'r'};
    return {found[0], found[1] == 'l' ? 'l' : 'r'};
}

int ReplaceFMT_NSP(FILE *fp, int spt_type, std::string name, long width, bool after, std::string expr,
                   const std::string &where) {
    TTrim(name);
    TTrim(expr);
    if (Control(fp, name, expr, where)) return 0;
    if (width < 0 || width >= kWorkRoom) Refuse(where, "the width " + std::to_string(width) + " is out of 0 to 8191");
    std::size_t amp = name.find("&&");
    if (amp != std::string::npos && amp + 2 < name.size()) {
        std::string index = name.substr(amp + 2), why;
        if (!cgen::Expression(index, &why)) Refuse(where, "the index expression of the field name is refused: " + why);
        if (!cgen::FirstCall(index).empty())
            Refuse(where, "the index expression of the field name may call nothing: [" + cgen::FirstCall(index) +
                              "] is called");
        fprintf(fp, "\tsprintf(sfldname,\"%s%%d\",%s);\n", cgen::FormatBody(name.substr(0, amp)).c_str(), index.c_str());
    } else {
        fprintf(fp, "\tsprintf(sfldname, \"%%s\", \"%s\");\n", Lit(name).c_str());
    }
    std::string traced = TracedField(name, after, expr);
    std::string value = after ? Translated(expr, where) : "";
    if (spt_type > 9) {
        Untransfer(fp, RecordBytes(width));
        Trace(fp, traced, traced == name);
        // A value holding '<' or '>' could pose as another field: it is not stored.
        fprintf(fp, "\tif (strpbrk(tmpstr, \"<>\") != NULL)\n");
        fprintf(fp, "\t\tkolDebugerr(\"field [%%s] at position [%%d] holds '<' or '>', not taken\", sfldname, tmplen);\n");
        fprintf(fp, "\telse\n\t\tFmlSet(sfldname,tmpstr, pgNewCommArea);\n");
        if (after) fprintf(fp, "\tFmlSet(sfldname,%s,pgNewCommArea);\n", value.c_str());
        fprintf(fp, "\ttmplen += %ld;\n", width);
    } else {
        if (after)
            Untransfer(fp, value);
        else
            Untransfer(fp, "_FunFmlGet(sfldname)");
        Trace(fp, traced, traced == name);
        // A value shorter than the field is padded with the fill of its line (blanks on the right for a
        // field line): no stale bytes reach the record. The record stays inside the body room.
        auto [fill, side] = FillOf(after, expr);
        if (side == 'l')
            fprintf(fp, "\tif (iltmplen < %ld) { memmove(tmpstr + (%ld - iltmplen), tmpstr, iltmplen); "
                        "memset(tmpstr, '%c', %ld - iltmplen); }\n",
                    width, width, fill, width);
        else
            fprintf(fp, "\tif (iltmplen < %ld) memset(tmpstr + iltmplen, '%c', %ld - iltmplen);\n", width, fill, width);
        fprintf(fp, "\tif (ilPosition > iMSGHEADLEN + iMAXBODYLEN - %ld)\n\t{\n", width);
        fprintf(fp, "\t\tkolDebugerr(\"record past the body room of %%d bytes at field [%%s], nothing converted\", "
                    "iMAXBODYLEN, sfldname);\n");
        fprintf(fp, "\t\tpnewMsgHead->iBodylen = 0;\n\t\treturn FAIL;\n\t}\n");
        fprintf(fp, "\tmemcpy(pgNewCommArea + ilPosition, tmpstr, %ld);\n", width);
        fprintf(fp, "\tilPosition += %ld;\n", width);
    }
    return 0;
}

int SetFunFmlDesc_NSP_desc(FILE *fp, long id, short chnl, int spt_type) {
    fprintf(fp, "long _FunFMT%ld()\n{\n", id);
    fprintf(fp, "\tchar tmpstr[8192];\n");
    fprintf(fp, "\tchar tmpstr2[8192];\n");
    fprintf(fp, "\tINT1=0;\n");
    fprintf(fp, "\tINT2=0;\n");
    fprintf(fp, "\tshort tmplen, iltmplen, ilPosition;\n");
    fprintf(fp, "\tMSGHEAD  *plMsgHead,*pnewMsgHead;\n");
    fprintf(fp, "\tplMsgHead = (MSGHEAD *)pgCommArea;\n");
    fprintf(fp, "\tpnewMsgHead = (MSGHEAD *)pgNewCommArea;\n");
    fprintf(fp, "\tilPosition = iMSGHEADLEN;\n");
    fprintf(fp, "\ttmplen = 1;\n");
    fprintf(fp, "\tkolDebug( \"plMsgHead->iBodylen = [%%d] \",plMsgHead->iBodylen);\n");
    if (spt_type > 9) {
        // A received record must lie inside its buffer: else nothing is converted.
        fprintf(fp, "\tshort nsplevel;\n\tconst char *nspval;\n");
        fprintf(fp, "\tif (plMsgHead->iBodylen < 0 || plMsgHead->iBodylen > iMAXBODYLEN)\n\t{\n");
        fprintf(fp, "\t\tkolDebugerr(\"iBodylen [%%d] outside 0..%%d, nothing converted\", plMsgHead->iBodylen, "
                    "iMAXBODYLEN);\n");
        fprintf(fp, "\t\treturn FAIL;\n\t}\n");
    }
    zevdb::Stmt st;
    OpenCursor(st, kNspLines, "fmtsptid_cur", {chnl, id});
    while (NextRow(st, "fmtsptid_cur")) {
        std::string where = "layout line (channel " + std::to_string(chnl) + ", script " + std::to_string(id) + ", line " +
                            std::to_string(ShortColumn(st, 1, "layout line")) + ")";
        std::string name = TextColumn(st, 2, 21, where);
        long width = ShortColumn(st, 3, where);
        bool after = ShortColumn(st, 4, where) != 0;
        std::string expr = TextColumn(st, 5, 513, where), memo = TextColumn(st, 6, 129, where);
        zevcmp::RowComment(fp, memo);
        ReplaceFMT_NSP(fp, spt_type, name, width, after, expr, where);
    }
    if (spt_type <= 9) fprintf(fp, "\tpnewMsgHead->iBodylen = ilPosition - iMSGHEADLEN;\n");
    fprintf(fp, "\treturn SUCCESS;\n}\n");
    fprintf(stderr, "nsp脚本函数 _FunFMT%ld 生成完成!\n", id);
    return 0;
}

// Writes one layout function per script of the channel with desc, then the emitter's closing line.
int EachScript(FILE *fp, short chnl, int (*desc)(FILE *, long, short, int), const char *done) {
    zevdb::Stmt st;
    OpenCursor(st, kScripts, "fmtsptid_cur", {chnl});
    while (NextRow(st, "fmtsptid_cur")) {
        long id = NumberColumn(st, 1, 0, 2147483647, "fmtsptid_cur");
        int type = static_cast<int>(ShortColumn(st, 2, "fmtsptid_cur"));
        if (desc(fp, id, chnl, type) == -1) return -1;
    }
    fprintf(stderr, "%s", done);
    return 0;
}

int SetFunFmlDesc_NSP(FILE *fp, short chnl) {
    return EachScript(fp, chnl, SetFunFmlDesc_NSP_desc, "nsp脚本函数生成完成!\n");
}

// ---- separator-delimited records ----

constexpr zevdb::Sql kSepLines =
    "SELECT SERINO, FLD_NAME, SEP_CHAR, DEAL_AFT_FLAG, FUN_NAME, LINE_MEMO FROM M03_FmtLine WHERE CHNL_ID = ? AND "
    "FMTSPT_ID = ? ORDER BY SERINO";

int ReplaceFMT_SEP(FILE *fp, int spt_type, std::string name, const std::string &sepchar, bool after, std::string expr,
                   const std::string &where) {
    TTrim(name);
    TTrim(expr);
    if (Control(fp, name, expr, where, Style::Separator)) return 0;
    std::string lit = Lit(name), sep = Lit(sepchar);
    std::string value = after ? Translated(expr, where) : "";
    if (spt_type > 9) {
        Untransfer(fp, "GetSep2(\"" + sep + "\",&pmsg)");
        if (after) Untransfer(fp, value);
        if (name.compare(0, 10, "blackspace") != 0) fprintf(fp, "\tFmlSet(\"%s\",tmpstr,pgNewCommArea);\n", lit.c_str());
    } else {
        if (after)
            Untransfer(fp, value);
        else
            Untransfer(fp, "_FunFmlGet(\"" + lit + "\")");
        // The value and its separator must fit the work record with its NUL, and a value holding its
        // separator would be read back as two fields: the record is then not sent.
        fprintf(fp, "\tif (%s(size_t)(pmsg - msg) + strlen(tmpstr) + strlen(\"%s\") >= sizeof(msg))\n\t{\n",
                sepchar.empty() ? "" : ("strstr(tmpstr, \"" + sep + "\") != NULL || ").c_str(), sep.c_str());
        fprintf(fp, "\t\tkolDebugerr(\"field [%%s] holds its separator or passes the record room, nothing converted\", "
                    "\"%s\");\n\t\tpnewMsgHead->iBodylen = 0;\n\t\treturn FAIL;\n\t}\n",
                lit.c_str());
        fprintf(fp, "\tSetSep2(\"%s\",tmpstr,&pmsg);\n", sep.c_str());
    }
    std::string shown = cgen::FormatBody(name);
    if (name.size() < 15) shown += std::string(15 - name.size(), ' ');
    fprintf(fp, "\tif(igLogLevel >= 2)\n\t{\n");
    std::string traced = TracedField(name, after, expr);
    if (Masked(traced))
        fprintf(fp, "\t\t{ char mask[8192]; size_t n = strlen(tmpstr); memset(mask, '*', n); mask[n] = '\\0'; "
                    "kolDebug(\"%s  = [%%s][%%d]\", mask, (int)n); }\n\t}\n",
                shown.c_str());
    else
        fprintf(fp, "\t\tkolDebug(\"%s  = [%%s][%%d]\", StrFieldMask(%s,tmpstr), (int)strlen(tmpstr));\n\t}\n",
                shown.c_str(), MaskName(traced.substr(0, traced.find("&&")), false).c_str());
    fprintf(fp, "\t  \n");
    return 0;
}

int SetFunFmlDesc_SEP_desc(FILE *fp, long id, short chnl, int spt_type) {
    fprintf(fp, "long _FunFMT%ld()\n{\n", id);
    fprintf(fp, "\tchar tmpstr[8192];\n");
    fprintf(fp, "\tchar tmpstr2[8192];\n");
    fprintf(fp, "\tchar msg[8192];\n");
    fprintf(fp, "\tshort iltmplen;\n");
    fprintf(fp, "\tchar *pmsg;\n");
    fprintf(fp, "\tMSGHEAD  *plMsgHead,*pnewMsgHead;\n");
    fprintf(fp, "\tplMsgHead = (MSGHEAD *)pgCommArea;\n");
    fprintf(fp, "\tpnewMsgHead = (MSGHEAD *)pgNewCommArea;\n");
    // The start block; a record that does not fit the work buffer is refused, not copied.
    if (spt_type > 9) {
        fprintf(fp, "\tif (plMsgHead->iBodylen < 0 || plMsgHead->iBodylen >= (int)sizeof(msg))\n\t\treturn FAIL;\n");
        fprintf(fp, "\tmemcpy(msg,pgCommArea + iMSGHEADLEN,plMsgHead->iBodylen);\n");
        fprintf(fp, "\tmsg[plMsgHead->iBodylen]='\\0';\n");
    }
    fprintf(fp, "\tpmsg = (char *)msg;\n");
    zevdb::Stmt st;
    OpenCursor(st, kSepLines, "fmtsptid_cur", {chnl, id});
    while (NextRow(st, "fmtsptid_cur")) {
        std::string where = "layout line (channel " + std::to_string(chnl) + ", script " + std::to_string(id) + ", line " +
                            std::to_string(ShortColumn(st, 1, "layout line")) + ")";
        std::string name = TextColumn(st, 2, 21, where), sepchar = TextColumn(st, 3, 11, where);
        bool after = ShortColumn(st, 4, where) != 0;
        std::string expr = TextColumn(st, 5, 513, where), memo = TextColumn(st, 6, 129, where);
        zevcmp::RowComment(fp, memo);
        ReplaceFMT_SEP(fp, spt_type, name, sepchar, after, expr, where);
    }
    if (spt_type <= 9) {
        fprintf(fp, "\tpmsg[0] = '\\0';\n");
        fprintf(fp, "\tmemcpy(pgNewCommArea+iMSGHEADLEN,msg,strlen(msg));\n");
        fprintf(fp, "\tpgNewCommArea[iMSGHEADLEN+strlen(msg)] = 0;\n");
        fprintf(fp, "\tpnewMsgHead->iBodylen = strlen(msg);\n");
    }
    fprintf(fp, "\treturn SUCCESS;\n}\n");
    fprintf(stderr, "SEP脚本函数 _FunFMT%ld 生成完成!\n", id);
    return 0;
}

int SetFunFmlDesc_SEP(FILE *fp, short chnl) {
    return EachScript(fp, chnl, SetFunFmlDesc_SEP_desc, "sep脚本函数生成完成!\n");
}

// ---- DCC bodies ----

constexpr zevdb::Sql kDccLines =
    "SELECT SERINO, FLD_NAME, DEAL_AFT_FLAG, EXT_FLD_NAME, FUN_NAME, LINE_MEMO, FLD_TYPE FROM M03_DccLine WHERE "
    "CHNL_ID = ? AND FMTSPT_ID = ? ORDER BY SERINO";

// Appends a field to the DCC body: a field past the body room fails the layout with no body, instead
// of a body sent without it.
void DccAppend(FILE *fp, const std::string &dcc, const char *args) {
    fprintf(fp, "\tif (DccSet2(\"%s\",%s) != 0)\n\t{\n", dcc.c_str(), args);
    fprintf(fp, "\t\tkolDebugerr(\"DCC field [%%s] does not fit the body room of %%d bytes, nothing converted\", "
                "\"%s\", iMAXBODYLEN);\n",
            dcc.c_str());
    fprintf(fp, "\t\tpnewMsgHead->iBodylen = 0;\n\t\treturn FAIL;\n\t}\n");
}

int ReplaceFMT_FML(FILE *fp, int spt_type, std::string name, bool after, const std::string &ext, std::string expr,
                   const std::string &type, const std::string &where) {
    TTrim(name);
    TTrim(expr);
    if (Control(fp, name, expr, where, Style::Dcc)) return 0;
    std::string lit = Lit(name), dcc = Lit(ext);
    std::string value = after ? Translated(expr, where) : "";
    char t = type.empty() ? '\0' : type[0];
    if (spt_type <= 9) {
        if (after)
            Untransfer(fp, value);
        else
            Untransfer(fp, "_FunFmlGet(\"" + lit + "\")");
        switch (t) {
        case '2':
            fprintf(fp, "\ttmpint = atoi(tmpstr);\n");
            // The number's bytes: the int, not as many bytes as its text had.
            DccAppend(fp, dcc, "(char*)&tmpint,(short)sizeof(tmpint),3");
            break;
        case '3':
            DccAppend(fp, dcc, "tmpstr,iltmplen,6");
            break;
        case '5':
            DccAppend(fp, dcc, "tmpstr,iltmplen,8");
            break;
        case '6':
            fprintf(fp, "\tStrPack(tmpstr, tmpstr2, iltmplen);\n");
            DccAppend(fp, dcc, "tmpstr2,iltmplen/2,8");
            break;
        default:
            DccAppend(fp, dcc, "tmpstr,iltmplen,7");
        }
    } else {
        // The value is fetched before its length is read (the order of a call's arguments is not
        // fixed). A value whose hex or escaped form would not fit tmpstr is taken as empty, with an
        // error line: the escaped form counts two bytes for each NUL and '^'.
        fprintf(fp, "\tpdccval = DccGet2(\"%s\",&dcclen);\n", dcc.c_str());
        fprintf(fp, "\tif (pdccval == NULL || dcclen < 0)\n\t\tdcclen = 0;\n");
        if (t == '6')
            fprintf(fp, "\tif (dcclen > 4095)\n\t{\n");
        else
            fprintf(fp, "\tfor (ilesc = dcclen, ilat = 0; ilat < dcclen; ++ilat)\n"
                        "\t\tif (pdccval[ilat] == '\\0' || pdccval[ilat] == '^')\n\t\t\t++ilesc;\n"
                        "\tif (ilesc > (int)sizeof(tmpstr) - 1)\n\t{\n");
        fprintf(fp, "\t\tkolDebugerr(\"DCC field [%%s] of %%d bytes does not fit the work buffer, taken as empty\", "
                    "\"%s\", dcclen);\n\t\tdcclen = 0;\n\t}\n",
                dcc.c_str());
        if (t == '6') {
            fprintf(fp, "\tStrUnpack((unsigned char *)pdccval, (unsigned char *)tmpstr, dcclen);\n");
            fprintf(fp, "\ttmpstr[dcclen * 2] = '\\0';\n");
        } else {
            fprintf(fp, "\t_Transfer(pdccval,dcclen,tmpstr);\n");
        }
        fprintf(fp, "\tFmlSet(\"%s\",tmpstr,pgNewCommArea);\n", lit.c_str());
        if (after) fprintf(fp, "\tFmlSet(\"%s\",%s,pgNewCommArea);\n", lit.c_str(), value.c_str());
    }
    return 0;
}

void DccStart(FILE *fp, int spt_type) {
    if (spt_type > 9) {
        // The body is received data: its length must lie inside the message buffer.
        fprintf(fp, "\tif (plMsgHead->iBodylen < 0 || plMsgHead->iBodylen >= iMAXBODYLEN)\n\t\treturn FAIL;\n");
        fprintf(fp, "\t_DCCMSG = (char *)(pgCommArea + iMSGHEADLEN);\n");
        fprintf(fp, "\t_DCCMSG[plMsgHead->iBodylen]='\\0';\n");
        fprintf(fp, "\t_DCCMSGLEN = plMsgHead->iBodylen;\n");
    } else {
        fprintf(fp, "\t_DCCMSG = (char *)(pgNewCommArea + iMSGHEADLEN);\n");
        fprintf(fp, "\n\tInitDccMsg();\n");
    }
}

int SetFunFmlDesc_FML_desc(FILE *fp, long id, short chnl, int spt_type) {
    fprintf(fp, "long _FunFMT%ld()\n{\n", id);
    fprintf(fp, "\tchar tmpstr[8192];\n");
    fprintf(fp, "\tchar tmpstr2[8192];\n");
    fprintf(fp, "\tint tmpint = 0;\n");
    fprintf(fp, "\tshort iltmplen,dcclen;\n");
    if (spt_type > 9) fprintf(fp, "\tint ilesc, ilat;\n");
    fprintf(fp, "\tchar *pdccval;\n");
    fprintf(fp, "\tMSGHEAD  *plMsgHead,*pnewMsgHead;\n");
    fprintf(fp, "\tplMsgHead = (MSGHEAD *)pgCommArea;\n");
    fprintf(fp, "\tpnewMsgHead = (MSGHEAD *)pgNewCommArea;\n");
    zevdb::Stmt st;
    OpenCursor(st, kDccLines, "fmtsptid_cur", {chnl, id});
    bool started = false;
    while (NextRow(st, "fmtsptid_cur")) {
        std::string where = "DCC layout line (channel " + std::to_string(chnl) + ", script " + std::to_string(id) +
                            ", line " + std::to_string(ShortColumn(st, 1, "DCC layout line")) + ")";
        std::string name = TextColumn(st, 2, 21, where);
        bool after = ShortColumn(st, 3, where) != 0;
        std::string ext = TextColumn(st, 4, 65, where), expr = TextColumn(st, 5, 513, where), memo = TextColumn(st, 6, 129, where);
        std::string type = TextColumn(st, 7, 2, where);
        if (!started) DccStart(fp, spt_type);
        started = true;
        zevcmp::RowComment(fp, memo);
        ReplaceFMT_FML(fp, spt_type, name, after, ext, expr, type, where);
    }
    // A script without lines still starts its body: the footer never reads a body an earlier call left.
    if (!started) DccStart(fp, spt_type);
    if (spt_type <= 9) {
        fprintf(fp, "\t_DCCMSG[_DCCMSGLEN]= '\\0';\n");
        fprintf(fp, "\tpnewMsgHead->iBodylen = _DCCMSGLEN;\n");
    }
    fprintf(fp, "\treturn SUCCESS;\n}\n");
    fprintf(stderr, "FML脚本函数 _FunFMT%ld 生成完成!\n", id);
    return 0;
}

int SetFunFmlDesc_FML(FILE *fp, short chnl) {
    return EachScript(fp, chnl, SetFunFmlDesc_FML_desc, "FML脚本函数生成完成!\n");
}

using Writer = int (*)(FILE *, long, short, int);
using Loop = int (*)(FILE *, short);

bool Emitter(short pack, Writer *w, Loop *l) {
    switch (pack) {
    case 0:
    case 5:
        *w = SetFunFmlDesc_FML_desc;
        *l = SetFunFmlDesc_FML;
        return true;
    case 2:
        *w = SetFunFmlDesc_NSP_desc;
        *l = SetFunFmlDesc_NSP;
        return true;
    case 3:
        *w = SetFunFmlDesc_SEP_desc;
        *l = SetFunFmlDesc_SEP;
        return true;
    case 1:
        *w = SetFunFmlDesc_XML_desc;
        *l = SetFunFmlDesc_XML;
        return true;
    case 7:
        *w = SetFunFmlDesc_XML2_desc;
        *l = SetFunFmlDesc_XML2;
        return true;
    case 8:
        *w = SetFunFmlDesc_XML3_desc;
        *l = SetFunFmlDesc_XML3;
        return true;
    default:
        return false;
    }
}

int SetFunFMT1(FILE *fp, short chnl) {
    zevdb::Stmt st;
    OpenCursor(st, kScript1Type, "script 1", {chnl});
    int rc = st.Fetch();
    if (rc != 0) {
        fprintf(fp, "long _FunFMT1()\n{\n\treturn SUCCESS;\n}\n");
        return 0;
    }
    int type = static_cast<int>(ShortColumn(st, 1, "script 1"));
    Writer w;
    Loop l;
    if (!Emitter(g_pack_type, &w, &l)) {
        fprintf(stderr, "%s", kBadChannel);
        zevcmp::CMP_ShutDown(zevcmp::g_work);
    }
    return w(fp, 1, chnl, type);
}

// A bitmap text the ISO 8583 layouts take: 16 hex digits, or 32 with the first bit (secondary
// bitmap) set.
bool IsoBitmap(const std::string &bitmap) {
    if (bitmap.size() != 16 && bitmap.size() != 32) return false;
    for (char c : bitmap)
        if (!isxdigit(static_cast<unsigned char>(c))) return false;
    const bool secondary = strchr("89abcdefABCDEF", bitmap[0]) != nullptr;
    return secondary == (bitmap.size() == 32);
}

// An ISO 8583 channel reaches the layout library through its _FunFMT8583 pointer, which the channel
// process binds: declared here when no script row 8583 declared it, and checked before every call,
// so that a plug-in loaded without it answers FAIL with an error line instead of calling nothing.
void IsoEntry(FILE *fp) {
    if (g_scripts.count(kIsoScript) == 0) fprintf(fp, "long (*_FunFMT8583)(short,short ,char *);\n");
    fprintf(fp, "static long IsoLayout(short chnl, short direction, char *bitmap)\n{\n");
    fprintf(fp, "\tif (_FunFMT8583 == NULL)\n\t{\n");
    fprintf(fp, "\t\tkolDebugerr(\"doFunFMT: channel [%%d] has no ISO 8583 layout library bound (_FunFMT8583 is "
                "null)\", chnl);\n");
    fprintf(fp, "\t\treturn FAIL;\n\t}\n");
    fprintf(fp, "\treturn _FunFMT8583(chnl, direction, bitmap);\n}\n");
}

int SetFundoFunFMT(FILE *fp, short chnl) {
    const bool iso = g_pack_type == kIsoPackType;
    if (!iso && g_scripts.count(kIsoScript) != 0)
        Refuse("layout script " + std::to_string(kIsoScript) + " of channel " + std::to_string(chnl),
               "the script id of the ISO 8583 layout library in a channel of pack type " + std::to_string(g_pack_type));
    if (iso) IsoEntry(fp);
    fprintf(fp, "int doFunFMT();\n");
    fprintf(fp, "int doFunFMT()\n{\n");
    fprintf(fp, "\tMSGHEAD *pnewMsgHead;\n");
    fprintf(fp, "\tpnewMsgHead = (MSGHEAD *) pgNewCommArea;\n");
    if (iso) {
        fprintf(fp, "\tif((pnewMsgHead->iMsgClass == 11)||(pnewMsgHead->iMsgClass == 21))\n");
        fprintf(fp, "\t\treturn IsoLayout(%d,UNPACK,\"\");\n", chnl);
    }
    zevdb::Stmt st;
    OpenCursor(st, kDispatch, "trncodeextint_cur", {chnl});
    long prev_class = 0;
    std::string prev_busi;
    bool class_open = false, busi_open = false;
    // Each row's key and its line: a second row of one key could never be taken.
    std::set<std::tuple<long, std::string, std::string, long>> keys;
    while (NextRow(st, "trncodeextint_cur")) {
        std::string where = "dispatch row of channel " + std::to_string(chnl);
        where += ", line " + std::to_string(ShortColumn(st, 7, where));
        std::string code = TextColumn(st, 1, 11, where);
        long cls = ShortColumn(st, 2, where), step = ShortColumn(st, 3, where);
        long id = NumberColumn(st, 4, 0, 2147483647, where);
        std::string busi = TextColumn(st, 5, 7, where), bitmap = TextColumn(st, 6, 33, where);
        if (busi.empty()) Refuse(where, "a dispatch row without a business number");
        if (cls == 0) Refuse(where, "message class 0: no message carries it");
        if (!keys.insert({cls, busi, code, step}).second)
            Refuse(where, "the same class, business number, code and switch number as an earlier row: never taken");
        const bool iso_pack = iso && (cls == 12 || cls == 22);
        if (iso && !iso_pack)
            Refuse(where, "class " + std::to_string(cls) +
                              " in an ISO 8583 channel, which converts classes 12 and 22 with the layout library only");
        if (iso_pack && !IsoBitmap(bitmap))
            Refuse(where, "the bitmap [" + cgen::CommentText(bitmap) +
                              "] is not 16 hex digits, or 32 with the first bit set");
        if (!iso && id != 1 && g_scripts.count(id) == 0)
            Refuse(where, "it names layout script " + std::to_string(id) + ", which the channel does not have");
        if (cls != prev_class) {
            if (class_open) {
                fprintf(fp, "\t\t}\n\t}\n");
                busi_open = false;
                prev_busi.clear();
            } else {
                class_open = true;
            }
            prev_class = cls;
            fprintf(fp, "\tif(pnewMsgHead->iMsgClass == %ld)\n\t{\n", cls);
        }
        if (busi != prev_busi) {
            if (busi_open)
                fprintf(fp, "\t\t}\n");
            else
                busi_open = true;
            prev_busi = busi;
            fprintf(fp, "\t\tif(strncmp(pnewMsgHead->BusiNum,\"%s\",sizeof(pnewMsgHead->BusiNum)) == 0)\n\t\t{\n", Lit(busi).c_str());
        }
        fprintf(fp, "\t\t\tif( (strncmp(pnewMsgHead->aTrncode,\"%s\",sizeof(pnewMsgHead->aTrncode)) == 0)\n", Lit(code).c_str());
        fprintf(fp, "\t\t\t\t&&(pnewMsgHead->iSwitch_num == %ld) )\n", step);
        if (iso_pack)
            fprintf(fp, "\t\t\t\treturn IsoLayout(%d,PACK,\"%s\");\n", chnl, bitmap.c_str());
        else
            fprintf(fp, "\t\t\t\treturn _FunFMT%ld();\n", id);
    }
    if (class_open) fprintf(fp, "\t\t}\n\t}\n");
    fprintf(fp, "\tZEVMsgsend(302006,NULL);\n");
    fprintf(fp, "\treturn 302006;\n}\n");
    fprintf(stderr, "交易码和脚本对应完成!\n");
    return 0;
}

// ---- the output ----

// The four include lines every output starts with.
std::string Includes(const std::string &header) {
    return "#include   \"kol.h\"\n#include   \"zev30.h\"\n#include   \"" + header + "\"\n#include   \"zevusr.h\"\n";
}

// The work file behind the head, the side files between: a failure while the output is written
// leaves no half output behind to be built.
void WriteOutput(const std::string &output, const std::string &head) {
    zevcmp::CloseWork(output);
    zevcmp::WriteOutput(output, head,
                        {zevcmp::kLayoutVariant.protos, zevcmp::kLayoutVariant.funcs, (output + ".tmp").c_str()});
}

// ---- ISO 8583 mode ----

constexpr std::size_t kIsoChannels = 128;
constexpr zevdb::Sql kIsoChannelsSql = "SELECT DISTINCT MQ_ID FROM M03_8583_Fld ORDER BY MQ_ID";

// The ISO 8583 layout library: one layout per channel of the field table and the dispatcher.
int do8583(const std::string &header, const std::string &output) {
    zevcmp::Begin();
    zevcmp::OpenDatabase();
    FILE *work = zevcmp::OpenWork(output);
    zevcmp::EmptyAccumulated(zevcmp::kLayoutVariant);
    std::vector<short> channels;
    zevdb::Stmt st;
    OpenCursor(st, kIsoChannelsSql, "fmt8583_cur");
    while (NextRow(st, "fmt8583_cur")) {
        // The channel number names the layout function: a number of a mailbox, 1 or more.
        short chnl = static_cast<short>(NumberColumn(st, 1, 1, 32767, "ISO 8583 channel row"));
        if (channels.size() == kIsoChannels)
            Refuse("fmt8583_cur", "more than " + std::to_string(kIsoChannels) + " ISO 8583 channels");
        if (channels.empty()) IsoChecks(work);
        if (SetFunFmlDesc_ISO(work, chnl) == -1) zevcmp::CMP_ShutDown(work);
        channels.push_back(chnl);
    }
    fprintf(work, "long _FunFMT8583(short imq_id, short ilPackFlag, char *bitmap)\n{\n");
    for (short c : channels) {
        fprintf(work, "\tif(imq_id == %d )\n", c);
        fprintf(work, "\t\treturn _FunFMT_%d_8583( ilPackFlag,bitmap );\n", c);
    }
    fprintf(work, "\tif(igLogLevel >= 2 ) \n");
    fprintf(work, "\t\tkolDebug(\"未找到[%%d]该渠道8583打解包函数\",imq_id);\n");
    fprintf(work, "\treturn -1;\n");
    fprintf(work, "}\n");
    fprintf(work, "\n");
    WriteOutput(output, Includes(header));
    return ZEVDbclose();
}

int SetFunFmlInfo(FILE *, short) { return 0; }

}  // namespace layoutc

using namespace layoutc;

int main(int argc, char **argv) {
    zevcmp::Start(kProgram, argc);
    long chnl = 0, iso = 0;
    bool have_chnl = false;
    std::string header, output;
    zevcmp::Options(argc, argv, [&](int letter, const char *value) {
        switch (letter) {
        case 'm':
            have_chnl = true;
            return cgen::Number(value, -32768, 32767, &chnl);
        case 'o':
            output = value;
            return output.size() <= kOptRoom - 5;
        case 'i':
            header = value;
            return true;
        case 't':
            return cgen::Number(value, -2147483647, 2147483647, &iso);
        default:
            return false;
        }
    });
    if (header.empty() || output.empty()) zevcmp::Usage();
    zevcmp::CheckHeader(header);
    if (iso != 0) {
        do8583(header, output);
        return 0;
    }
    if (!have_chnl) zevcmp::Usage();

    zevcmp::Begin();
    zevcmp::OpenDatabase();
    FILE *work = zevcmp::OpenWork(output);
    zevcmp::EmptyAccumulated(zevcmp::kLayoutVariant);
    short ch = static_cast<short>(chnl);
    if (SetFunDesc(work, ch) == -1 || SetFunLoadChannel(work, ch) == -1 || SetFunUpdataTrncode(work, ch) == -1 ||
        SetFunFMT1(work, ch) == -1 || SetFundoFunFMT(work, ch) == -1)
        zevcmp::CMP_ShutDown(work);
    if (g_pack_type != 4) {
        Writer w;
        Loop l;
        if (!Emitter(g_pack_type, &w, &l)) {
            fprintf(stderr, "%s", kBadChannel);
            zevcmp::CMP_ShutDown(work);
        }
        if (l(work, ch) == -1) zevcmp::CMP_ShutDown(work);
    }
    SetFunFmlInfo(work, ch);
    WriteOutput(output, Includes(header) +
                            "int INT1=0;\nint INT2=0;\nchar sfldname[2048];\nchar sordbuf[2048];\nchar  sgnote1[32+1];\n"
                            "char  sgnote2[32+1];\nchar  sgnote3[64+1];\nint ZEVGetChnl() \n{\n\treturn (" +
                            std::to_string(chnl) + ");\n}\n");
    ZEVDbclose();
    zevcmp::End();
    return 0;
}
