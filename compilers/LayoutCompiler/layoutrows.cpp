// What the layout compiler's emitters share (layoutrows.h).
#include "layoutrows.h"

#include "cgen.h"

namespace layoutc {

namespace {

zevcmp::DbLookups g_lookups;
// Defined after g_lookups because it is constructed with it, and objects at namespace scope in one
// file are initialised in the order of their definitions.
zevcmp::Translator g_translator(zevcmp::kLayoutVariant, g_lookups);

}  // namespace

std::string Lit(const std::string &s) { return cgen::StringBody(s); }

std::string Translated(const std::string &raw, const std::string &where) {
    return zevcmp::Translate(g_translator, raw, where, "no expression where one is needed",
                             "no expression where one is needed");
}

// Keywords match exactly, case included, so a row named "if" is a field line. On false nothing has
// been written and the caller must emit the row itself.
bool Control(FILE *fp, const std::string &k, const std::string &raw, const std::string &where, Style style) {
    bool sep = style == Style::Separator;
    auto with = [&](const char *fmt, bool comment) {
        // Translation comes before any output for the row, since a refused expression ends the run
        // here.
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
        // No break is written with a case: without a BREAK row before the next CASE, the generated
        // C falls through.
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

// Leaves the function body open; the caller writes its statements and then calls LayoutEnd, which
// closes it.
void LayoutHead(FILE *fp, long id, const std::string &locals) {
    fprintf(fp, "long _FunFMT%ld()\n{\n", id);
    fputs(locals.c_str(), fp);
    fputs("\tMSGHEAD  *plMsgHead,*pnewMsgHead;\n"
          "\tplMsgHead = (MSGHEAD *)pgCommArea;\n"
          "\tpnewMsgHead = (MSGHEAD *)pgNewCommArea;\n",
          fp);
}

int LayoutEnd(FILE *fp, long id, const char *kind) {
    fprintf(fp, "\treturn SUCCESS;\n}\n");
    fprintf(stderr, "%s脚本函数 _FunFMT%ld 生成完成!\n", kind, id);
    return 0;
}

bool Masked(const std::string &name) {
    // Without "&&" find gives npos and substr keeps the whole name.
    const std::string base = name.substr(0, name.find("&&"));
    for (const char *m : {"sPinBlock", "sOldPinBlock", "sTrack2", "sTrack3", "sPINKey", "sMACKey"})
        if (base == m) return true;
    return false;
}

std::string MaskName(const std::string &field, bool runtime) {
    return runtime ? "sfldname" : "\"" + Lit(field) + "\"";
}

std::string TracedField(const std::string &name, bool after, const std::string &expr) {
    if (!after) return name;
    std::size_t a = expr.find('"');
    if (a == std::string::npos) return name;
    std::size_t b = expr.find('"', a + 1);
    if (b == std::string::npos) return name;
    // For Fill("sTrack2",48,0,4,tmpstr2) the quotes are at 5 and 13, so the 7 characters from 6
    // give sTrack2.
    return expr.substr(a + 1, b - a - 1);
}

void Untransfer(FILE *fp, const std::string &value) {
    // The generated function must declare tmpstr as an array, or sizeof would give a pointer's
    // size; with 8192 bytes at most 8191 characters are kept. memmove allows a value that already
    // lies in tmpstr, and the braces let v and n be declared again for the next field.
    fprintf(fp, "\t{ const char *v = %s; size_t n = strnlen(v, sizeof(tmpstr) - 1); memmove(tmpstr, v, n); "
                "tmpstr[n] = '\\0'; }\n",
            value.c_str());
    fprintf(fp, "\t_Untransfer(tmpstr,tmpstr,&iltmplen);\n");
}

}  // namespace layoutc
