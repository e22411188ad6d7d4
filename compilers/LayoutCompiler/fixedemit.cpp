// The layout functions of fixed-position channels (pack type 2, emitters.h).
//
// A pack script writes each field at its width into the record behind the message head: the value
// cut to the work buffer, padded with its line's fill, the record kept inside the body room. An
// unpack script takes each field's bytes from the received record (at most the record, which must lie
// inside its buffer) and stores them as a tagged field; a value holding '<' or '>' is not stored. A
// field name "<name>&&<counter>" is composed at run time. The traces show the fields of the masked
// list as asterisks and every other value as the platform's log masking shows it.
#include "emitters.h"
#include "layoutrows.h"

#include "cgen.h"

#include <cctype>
#include <string>
#include <utility>

namespace layoutc {

namespace {

constexpr long kWorkRoom = 8192;  // tmpstr of a generated function

constexpr zevdb::Sql kNspLines =
    "SELECT SERINO, FLD_NAME, FLD_LEN, DEAL_AFT_FLAG, FUN_NAME, LINE_MEMO FROM M03_FmtLine WHERE CHNL_ID = ? AND "
    "FMTSPT_ID = ? ORDER BY SERINO";

// Fields of the masked list show one '*' per byte; every other value is shown as the platform's log
// masking shows the value of that field (by its name and by value).
void Trace(FILE *fp, const std::string &field, bool runtime) {
    if (Masked(field))
        fprintf(fp, "\t{ char mask[8192]; size_t n = strlen(tmpstr); memset(mask, '*', n); mask[n] = '\\0'; "
                    "kolDebug(\"tmpstr = [%%s]\",mask); }\n");
    else
        fprintf(fp, "\tkolDebug(\"tmpstr = [%%s]\",StrFieldMask(%s,tmpstr));\n", MaskName(field, runtime).c_str());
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
    LayoutHead(
        fp, id,
        "\tchar tmpstr[8192];\n\tchar tmpstr2[8192];\n\tINT1=0;\n\tINT2=0;\n\tshort tmplen, iltmplen, ilPosition;\n");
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
    EachLine(kNspLines, "layout line", chnl, id, [&](zevdb::Stmt &st, const std::string &where) {
        std::string name = TextColumn(st, 2, 21, where);
        long width = ShortColumn(st, 3, where);
        bool after = ShortColumn(st, 4, where) != 0;
        std::string expr = TextColumn(st, 5, 513, where);
        RowComment(fp, TextColumn(st, 6, 129, where));
        ReplaceFMT_NSP(fp, spt_type, name, width, after, expr, where);
    });
    if (spt_type <= 9) fprintf(fp, "\tpnewMsgHead->iBodylen = ilPosition - iMSGHEADLEN;\n");
    return LayoutEnd(fp, id, "nsp");
}

}  // namespace

const Emitter kFixedEmitter = {SetFunFmlDesc_NSP_desc, "nsp脚本函数生成完成!\n"};

}  // namespace layoutc
