// The layout functions of DCC channels (pack types 0 and 5, emitters.h).
//
// A pack script appends each field to the DCC body under its DCC name, coded by the line's DCC type
// (2 the bytes of an int, 3 and 7 text, 5 binary, 6 hex text packed into bytes); a field past the body
// room fails the layout with no body. An unpack script reads each DCC field of the received body
// (whose length must lie inside the message buffer) into a tagged field, escaped or as hex text; a
// value whose form would not fit the work buffer is taken as empty, with an error line.
#include "emitters.h"
#include "layoutrows.h"

#include <string>

namespace layoutc {

namespace {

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
    LayoutHead(
        fp, id,
        std::string("\tchar tmpstr[8192];\n\tchar tmpstr2[8192];\n\tint tmpint = 0;\n\tshort iltmplen,dcclen;\n") +
            (spt_type > 9 ? "\tint ilesc, ilat;\n" : "") + "\tchar *pdccval;\n");
    bool started = false;
    EachLine(kDccLines, "DCC layout line", chnl, id, [&](zevdb::Stmt &st, const std::string &where) {
        std::string name = TextColumn(st, 2, 21, where);
        bool after = ShortColumn(st, 3, where) != 0;
        std::string ext = TextColumn(st, 4, 65, where), expr = TextColumn(st, 5, 513, where),
                    memo = TextColumn(st, 6, 129, where);
        std::string type = TextColumn(st, 7, 2, where);
        if (!started) DccStart(fp, spt_type);
        started = true;
        RowComment(fp, memo);
        ReplaceFMT_FML(fp, spt_type, name, after, ext, expr, type, where);
    });
    // A script without lines still starts its body: the footer never reads a body an earlier call left.
    if (!started) DccStart(fp, spt_type);
    if (spt_type <= 9) fputs("\t_DCCMSG[_DCCMSGLEN]= '\\0';\n\tpnewMsgHead->iBodylen = _DCCMSGLEN;\n", fp);
    return LayoutEnd(fp, id, "FML");
}

}  // namespace

const Emitter kDccEmitter = {SetFunFmlDesc_FML_desc, "FML脚本函数生成完成!\n"};

}  // namespace layoutc
