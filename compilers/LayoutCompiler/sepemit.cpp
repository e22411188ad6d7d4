// The layout functions of separator-delimited channels (pack type 3, emitters.h).
//
// A pack script appends each field's value and its separator to the work record; a value holding its
// separator, or one that would pass the record room, fails the layout with no body. An unpack script
// cuts the received record (which must fit the work record) at each line's separator and stores the
// stretch as a tagged field ("blackspace" lines are cut and dropped). The traces show the fields of
// the masked list as asterisks.
#include "emitters.h"
#include "layoutrows.h"

#include "cgen.h"

#include <string>

namespace layoutc {

namespace {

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
    LayoutHead(fp, id,
               "\tchar tmpstr[8192];\n\tchar tmpstr2[8192];\n\tchar msg[8192];\n\tshort iltmplen;\n\tchar *pmsg;\n");
    // The start block; a record that does not fit the work buffer is refused, not copied.
    if (spt_type > 9) {
        fprintf(fp, "\tif (plMsgHead->iBodylen < 0 || plMsgHead->iBodylen >= (int)sizeof(msg))\n\t\treturn FAIL;\n");
        fprintf(fp, "\tmemcpy(msg,pgCommArea + iMSGHEADLEN,plMsgHead->iBodylen);\n");
        fprintf(fp, "\tmsg[plMsgHead->iBodylen]='\\0';\n");
    }
    fprintf(fp, "\tpmsg = (char *)msg;\n");
    EachLine(kSepLines, "layout line", chnl, id, [&](zevdb::Stmt &st, const std::string &where) {
        std::string name = TextColumn(st, 2, 21, where), sepchar = TextColumn(st, 3, 11, where);
        bool after = ShortColumn(st, 4, where) != 0;
        std::string expr = TextColumn(st, 5, 513, where);
        RowComment(fp, TextColumn(st, 6, 129, where));
        ReplaceFMT_SEP(fp, spt_type, name, sepchar, after, expr, where);
    });
    if (spt_type <= 9)
        fputs("\tpmsg[0] = '\\0';\n\tmemcpy(pgNewCommArea+iMSGHEADLEN,msg,strlen(msg));\n"
              "\tpgNewCommArea[iMSGHEADLEN+strlen(msg)] = 0;\n\tpnewMsgHead->iBodylen = strlen(msg);\n",
              fp);
    return LayoutEnd(fp, id, "SEP");
}

}  // namespace

const Emitter kSeparatorEmitter = {SetFunFmlDesc_SEP_desc, "sep脚本函数生成完成!\n"};

}  // namespace layoutc
