// The layout functions of XML channels (pack types 1, 7 and 8, emitters.h).
//
// A pack script (type 9 or less) builds the XML body of pgNewCommArea from the tagged fields of
// pgCommArea; an unpack script reads the XML body of pgCommArea into tagged fields of pgNewCommArea.
// The body is set up with the first line of a script (a script without lines gets it too, so its
// footer never works on a body or a document an earlier call left). A received body is checked
// against the message buffer before it is terminated. A RETURN line of an XML2 or XML3 script
// releases the document before it returns.
//
// Configuration text reaches the output as in the other emitters: names, paths, ordinals and
// attribute names as escaped string literals, expressions through the translator and cgen, the
// attribute flag as an expression without commas, comments neutralised.
//
// In the XML2 and XML3 layouts every call of libzevxml2 but a read is checked: a document that cannot
// be made, a value that cannot be set and a body that cannot be written fail the conversion (error
// line, document released, no body, FAIL); a read of a missing element gives the empty field.
#include "emitters.h"
#include "layoutrows.h"

#include "cgen.h"

#include <string>

namespace layoutc {
namespace {

enum class Xml { One, Two, Three };

// The lines of a script: every variant reads all columns; XML (pack type 1) ignores the attribute.
constexpr zevdb::Sql kXmlLines =
    "SELECT SERINO, FLD_NAME, DEAL_AFT_FLAG, XML_PATH, XML_ORD, FUN_NAME, LINE_MEMO, ATTR_FLAG, ATTR_NAME "
    "FROM M03_XmlLine WHERE CHNL_ID = ? AND FMTSPT_ID = ? ORDER BY SERINO";

// A received body must lie inside the message buffer before the NUL is written behind it.
constexpr const char *kBodyGuard = "\tif (plMsgHead->iBodylen < 0 || plMsgHead->iBodylen >= iMAXBODYLEN)\n\t\treturn FAIL;\n";

struct Line {
    std::string name, path, ord, expr, memo, attr_flag, attr_name;
    bool after = false;
};

Line Read(zevdb::Stmt &st, Xml v, const std::string &where) {
    // Column rooms with the NUL: XML names 20, paths and ordinals 50; XML2 and XML3 39 and 69.
    const std::size_t name = v == Xml::One ? 21 : 40, path = v == Xml::One ? 51 : 70;
    Line l;
    l.name = TextColumn(st, 2, name, where);
    l.after = ShortColumn(st, 3, where) != 0;
    l.path = TextColumn(st, 4, path, where);
    l.ord = TextColumn(st, 5, path, where);
    l.expr = TextColumn(st, 6, 513, where);
    l.memo = TextColumn(st, 7, 129, where);
    if (v != Xml::One) {
        l.attr_flag = TextColumn(st, 8, 3, where);
        l.attr_name = TextColumn(st, 9, 45, where);
    }
    return l;
}

// A libzevxml2 call whose -1 fails the conversion: its error line, the document released, no body.
void Checked(FILE *fp, const std::string &call, const std::string &what, const std::string &name) {
    fprintf(fp, "\tif (%s != 0)\n\t{\n", call.c_str());
    fprintf(fp, "\t\tkolDebugerr(\"%s [%%s], nothing converted\", %s);\n", what.c_str(), name.c_str());
    fprintf(fp, "\t\tkolEndXml2(msgdoc);\n\t\tpnewMsgHead->iBodylen = 0;\n\t\treturn FAIL;\n\t}\n");
}

void SetUp(FILE *fp, Xml v, bool unpack) {
    if (v == Xml::One) {
        if (unpack) {
            fprintf(fp, "%s", kBodyGuard);
            fprintf(fp, "\t_XMLMSG = (char *)(pgCommArea + iMSGHEADLEN);\n");
            fprintf(fp, "\t_XMLMSG[plMsgHead->iBodylen]='\\0';\n");
        } else {
            fprintf(fp, "\t_XMLMSG = (char *)(pgNewCommArea + iMSGHEADLEN);\n");
            fprintf(fp, "\tInitXmlMsg();\n");
        }
        return;
    }
    fprintf(fp, "\txmlDocPtr \tmsgdoc;\n");
    fprintf(fp, "\txmlNodePtr  msgroot;\n");
    if (unpack) {
        fprintf(fp, "\tstatic char tmpbuf[_VALSIZE];\n");
        fprintf(fp, "%s", kBodyGuard);
        fprintf(fp, "\t_XMLMSG = (char *)(pgCommArea + iMSGHEADLEN);\n");
        fprintf(fp, "\t_XMLMSG[plMsgHead->iBodylen]='\\0';\n");
        const std::string enc = v == Xml::Two ? "\"UTF-8\"" : "sgnote1";
        Checked(fp, "kolInitXml2(&msgdoc, &msgroot,  0,  " + enc + ", _XMLMSG)",
                "the received body is no XML document in encoding", enc);
    } else {
        fprintf(fp, "\t_XMLMSG = (char *)(pgNewCommArea + iMSGHEADLEN);\n");
        const std::string root = v == Xml::Two ? "\"Vuvavar\"" : "sgnote2";
        Checked(fp, "kolInitXml2(&msgdoc, &msgroot,  1,  \"\",  " + root + ")", "no document with the root element",
                root);
    }
}

void Footer(FILE *fp, Xml v, bool unpack) {
    if (v == Xml::One) {
        if (!unpack) {
            fprintf(fp, "\tEndXmlMsg();\n");
            fprintf(fp, "\tpnewMsgHead->iBodylen = strlen(_XMLMSG);\n");
        }
        return;
    }
    if (!unpack) {
        const std::string enc = v == Xml::Two ? "\"UTF-8\"" : "sgnote1";
        Checked(fp, "kolGetXml2Msg(_XMLMSG ," + enc + ", msgdoc)", "the document cannot be written as the body in encoding",
                enc);
        fprintf(fp, "\tpnewMsgHead->iBodylen = strlen(_XMLMSG);\n");
    }
    fprintf(fp, "\tkolEndXml2(msgdoc);\n");
}

// The control lines: XML and XML2 write them as the fixed-position layouts do; XML3 closes blocks,
// opens an else and breaks with one tab less.
bool XmlControl(FILE *fp, Xml v, const std::string &k, const std::string &raw, const std::string &where) {
    if (v != Xml::One && k == "RETURN") {
        std::string e = Translated(raw, where);
        fprintf(fp, "// %s\n", cgen::CommentText(raw).c_str());
        fprintf(fp, "\t{ long lret = (%s); kolEndXml2(msgdoc); return lret; }\n", e.c_str());
        return true;
    }
    if (v == Xml::Three) {
        if (k == "ENDIF" || k == "ENDFOR" || k == "ENDSWITCH" || k == "ENDWHILE") {
            fprintf(fp, "\t}\n");
            return true;
        }
        if (k == "ELSE") {
            fprintf(fp, "}\n\telse\n\t{\n");
            return true;
        }
        if (k == "BREAK") {
            fprintf(fp, "\tbreak;\n");
            return true;
        }
    }
    return Control(fp, k, raw, where, Style::Fixed);
}

// Text written into a call as an operand (the attribute flag, the counter of an XML3 name): an
// expression with balanced parentheses and no comma, so it can neither add nor take away an argument.
std::string Operand(const std::string &text, const char *what, const std::string &where) {
    std::string why;
    if (!cgen::Expression(text, &why)) Refuse(where, std::string(what) + " is refused: " + why);
    if (text.find(',') != std::string::npos || zevcmp::CheckScriptFun(text) < 0)
        Refuse(where, std::string(what) + " is refused: a comma or unbalanced parentheses");
    if (!cgen::FirstCall(text).empty())
        Refuse(where, std::string(what) + " is written as configured and may call nothing: [" + cgen::FirstCall(text) +
                          "] is called");
    return text;
}

// The attribute flag goes into the call as it stands (a number, mostly); empty means the element's text.
std::string AttrFlag(const std::string &flag, const std::string &where) {
    return flag.empty() ? "0" : Operand(flag, "the attribute flag", where);
}

// XML3: the run-time field name into sfldname ("ITEM&&INT1" counts with INT1) and the run-time
// ordinal into sordbuf (its first INT2 replaced by the counter's value).
void Compose(FILE *fp, const Line &l, const std::string &where) {
    std::size_t amp = l.name.find("&&");
    if (amp != std::string::npos && amp + 2 < l.name.size()) {
        std::string counter = Operand(l.name.substr(amp + 2), "the counter of the field name", where);
        fprintf(fp, "\tsprintf(sfldname,\"%s%%d\",%s);\n", cgen::FormatBody(l.name.substr(0, amp)).c_str(),
                counter.c_str());
    } else {
        fprintf(fp, "\tsprintf(sfldname, \"%%s\", \"%s\");\n", Lit(l.name).c_str());
    }
    std::string ord = l.ord.empty() ? l.ord : Translated(l.ord, where);
    std::size_t at = ord.find("INT2");
    if (at != std::string::npos)
        fprintf(fp, "\tsprintf(sordbuf, \"%%s%%d%%s\",\"%s\",INT2,\"%s\");\n", Lit(ord.substr(0, at)).c_str(),
                Lit(ord.substr(at + 4)).c_str());
    else
        fprintf(fp, "\tsprintf(sordbuf, \"%%s\",\"%s\");\n", Lit(ord).c_str());
}

void FieldLine(FILE *fp, Xml v, bool unpack, const Line &l, const std::string &where) {
    const std::string name = Lit(l.name), path = Lit(l.path), ord = Lit(l.ord);
    const std::string value = l.after ? Translated(l.expr, where) : "";
    if (v == Xml::One) {
        if (unpack) {
            fprintf(fp, "\tFmlSet(\"%s\",GetXmlNodeValue2(\"%s\",\"%s\"),pgNewCommArea);\n", name.c_str(), path.c_str(),
                    ord.c_str());
            if (l.after) fprintf(fp, "\tFmlSet(\"%s\",%s,pgNewCommArea);\n", name.c_str(), value.c_str());
        } else if (l.after) {
            fprintf(fp, "\tSetXmlNodeValue2(\"%s\",\"%s\",%s);\n", path.c_str(), ord.c_str(), value.c_str());
        } else {
            fprintf(fp, "\tSetXmlNodeValue2(\"%s\",\"%s\",_FunFmlGet(\"%s\"));\n", path.c_str(), ord.c_str(), name.c_str());
        }
        return;
    }
    const std::string flag = AttrFlag(l.attr_flag, where), attr = Lit(l.attr_name);
    // XML3 addresses the element through the composed globals, XML2 through the columns.
    std::string ord_arg = "\"" + ord + "\"", name_arg = "\"" + name + "\"";
    if (v == Xml::Three) {
        Compose(fp, l, where);
        ord_arg = "sordbuf";
        name_arg = "sfldname";
    }
    if (unpack) {
        fprintf(fp, "\tmemset(tmpbuf, 0, sizeof(tmpbuf));\n");
        fprintf(fp, "\tkolGetXml2NodeValue(msgroot,\"%s\", %s, tmpbuf, %s,  \"%s\");\n", path.c_str(), ord_arg.c_str(),
                flag.c_str(), attr.c_str());
        fprintf(fp, "\tFmlSet(%s, tmpbuf ,pgNewCommArea);\n", name_arg.c_str());
        if (l.after) fprintf(fp, "\tFmlSet(%s,%s,pgNewCommArea);\n", name_arg.c_str(), value.c_str());
    } else {
        // A value the document cannot hold fails the conversion: no body goes out without it.
        const std::string source = l.after ? value : " _FunFmlGet(" + name_arg + ")";
        Checked(fp, "kolSetXml2NodeValue(msgroot , \"" + path + "\", " + ord_arg + ", " + source + ", " + flag + ", \"" +
                        attr + "\")",
                "field cannot be set in the XML body:", name_arg);
    }
}

int Desc(FILE *fp, Xml v, long id, short chnl, int spt_type) {
    const bool unpack = spt_type > 9;
    LayoutHead(fp, id,
               v == Xml::Three
                   ? "\tchar tmpstr[8196];\n\tchar tmpstr2[8192];\n\tshort iltmplen;\n\tINT1=0;\n\tINT2=0;\n"
                     "\tmemset(sfldname, 0x00, sizeof(sfldname));\n"
                   : "\tchar tmpstr[8192];\n\tchar tmpstr2[8192];\n\tshort iltmplen;\n");
    fprintf(fp, "\tif(igLogLevel >= 2 ) \n\t\tkolDebug(\"脚本[%ld]处理开始!\");\n", id);
    bool started = false;
    EachLine(kXmlLines, "XML layout line", chnl, id, [&](zevdb::Stmt &st, const std::string &where) {
        Line l = Read(st, v, where);
        if (!started) SetUp(fp, v, unpack);
        started = true;
        if (v != Xml::Three)
            RowComment(fp, l.memo);
        else if (l.memo.size() > 1)
            fprintf(fp, "\t//%s |%s\n", cgen::CommentText(l.name).c_str(), cgen::CommentText(l.memo).c_str());
        if (!XmlControl(fp, v, l.name, l.expr, where)) FieldLine(fp, v, unpack, l, where);
    });
    if (!started) SetUp(fp, v, unpack);
    Footer(fp, v, unpack);
    fprintf(fp, "\tif(igLogLevel >= 2 ) \n\t\tkolDebug(\"脚本[%ld]处理结束!\");\n", id);
    return LayoutEnd(fp, id, "xml");
}

int SetFunFmlDesc_XML_desc(FILE *fp, long id, short chnl, int spt_type) { return Desc(fp, Xml::One, id, chnl, spt_type); }
int SetFunFmlDesc_XML2_desc(FILE *fp, long id, short chnl, int spt_type) { return Desc(fp, Xml::Two, id, chnl, spt_type); }
int SetFunFmlDesc_XML3_desc(FILE *fp, long id, short chnl, int spt_type) { return Desc(fp, Xml::Three, id, chnl, spt_type); }

}  // namespace

const Emitter kXmlEmitter = {SetFunFmlDesc_XML_desc, "xml脚本函数生成完成!\n"};
const Emitter kXml2Emitter = {SetFunFmlDesc_XML2_desc, "xml2脚本函数生成完成!\n"};
const Emitter kXml3Emitter = {SetFunFmlDesc_XML3_desc, "xml3脚本函数生成完成!\n"};

}  // namespace layoutc
