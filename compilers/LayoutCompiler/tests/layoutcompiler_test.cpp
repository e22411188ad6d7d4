// LayoutCompiler on a private node's platform database: the generated text of a fixed-position
// channel (the layout functions of a pack and an unpack script, the channel-level functions, the
// dispatcher), the head of the output, refused rows that end the run naming the row without writing
// the output (the refusals every compiler gives alike are the kit's table, compilers/kit/tests),
// hostile text in the pasted columns, the usage errors, and two runs giving the same output; the
// generated XML, DCC and separator layouts built as plug-ins, loaded and run on a message and back.
#include "compilernode.h"

#include "globle_zev30.h"
#include "kolpack.h"
#include "kolstr.h"
#include "kolsys.h"
#include "strlayout.h"
#include "zev30.h"
#include "zevxml2.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using zevtest::kFailExit;
using zevtest::Quote;

// One line of a layout script: field or keyword, width, flag, expression, comment (SQL values).
using Line = zevtest::FmtLine;

// The channel's rows removed: its dispatch, its scripts and their lines.
constexpr const char *kClear =
    "DELETE FROM M03_FmtDispatch; DELETE FROM M03_FmtLine; DELETE FROM M03_FmtScript; DELETE FROM M03_Chnl;";

// One line of an XML layout script: field or keyword (quoted here), then SQL values: after-processing
// flag, path, ordinal, expression, comment, attribute flag and attribute name.
struct XLine {
    std::string name, flag = "0", path = "NULL", ord = "NULL", fun = "NULL", memo = "NULL", attr = "NULL",
                      attr_name = "NULL";
};

class LayoutCompilerTest : public zevtest::CompilerNodeTest {
protected:
    LayoutCompilerTest()
        : CompilerNodeTest("LayoutCompiler", {"-m", "301", "-i", "chnltest.h", "-o", "out.c"},
                           zevtest::kScriptFunctions, kClear) {
        // The layouts keep locals they may not use.
        warnings_ = {"-Wall", "-Wno-unused-variable", "-Wno-unused-but-set-variable"};
    }

    void SetUp() override {
        CompilerNodeTest::SetUp();
        // The channel header the generated source names: the pre-function and the helper the scripts call.
        zevtest::WriteFile(node_.home().path("work/chnltest.h"),
                           "#include <stdio.h>\n#include <stdlib.h>\n#include <string.h>\n#include \"globle_zev30.h\"\n#include \"kolpack.h\"\n"
                           "#include \"kolstr.h\"\n#include \"zevfml.h\"\n#include \"isomsg.h\"\n#include \"custfun30.h\"\n#include \"zevplat.h\"\n"
                           "long _FunChnlPre(void);\nlong _FunChnlPre_QMHODI(void);\n"
                           "char *GetSep2(char *sep, char **pmsg);\nvoid SetSep2(char *sep, char *value, char **pmsg);\n"
                           "extern char *_DCCMSG;\nextern int _DCCMSGLEN;\nvoid InitDccMsg(void);\n"
                           "int DccSet2(char *, char *, short, int);\nchar *DccGet2(char *, short *);\n"
                           "void StrPack(char *, char *, short);\nvoid StrUnpack(unsigned char *, unsigned char *, short);\n"
                           "#include \"zevxml.h\"\n#include \"zevxml2.h\"\n");
    }

    void Channel(const std::string &pack = "2", const std::string &pre = "1, '_FunChnlPre'",
                 const std::string &notes = "'n1', 'n2', 'n3'") {
        Exec(zevtest::Channel(pack, pre, notes));
    }
    // A separator script: the line's width column is its separator text.
    void SepScript(long id, int type, const std::vector<Line> &lines) {
        Exec(zevtest::FmtScript(id, type, lines, true));
    }
    void Script(long id, int type, const std::vector<Line> &lines) { Exec(zevtest::FmtScript(id, type, lines)); }

    // A script of an XML channel.
    void XmlScript(long id, int type, const std::vector<XLine> &lines) {
        std::string sql = "INSERT INTO M03_FmtScript VALUES (301, " + std::to_string(id) + ", " + std::to_string(type) + ");";
        int n = 0;
        for (const XLine &l : lines)
            sql += "INSERT INTO M03_XmlLine VALUES (301, " + std::to_string(id) + ", " + std::to_string(++n) + ", " +
                   Quote(l.name) + ", " + l.flag + ", " + l.path + ", " + l.ord + ", " + l.fun + ", " + l.memo + ", " +
                   l.attr + ", " + l.attr_name + ");";
        Exec(sql);
    }

    // The output built as a plug-in and loaded into this process, which carries the runtime, the tag
    // helpers and libzevxml2 the layouts call.
    void *Load(const std::string &name) {
        std::string so = node_.home().path("work/" + name + ".so");
        zevtest::Run c = zevtest::RunProgram(ZEV_C_COMPILER, {"-shared", "-fPIC", "-std=gnu17", "-Werror=implicit-function-declaration",
                                                              "-Werror=int-conversion", "-I", ZEV_SOURCE_DIR "/include", "-o", so,
                                                              node_.home().path("work/out.c")});
        EXPECT_EQ(c.status, 0) << c.err;
        void *h = dlopen(so.c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(h, nullptr) << dlerror();
        return h;
    }

    using Fields = std::vector<std::pair<std::string, std::string>>;
    using Layout = long (*)();

    // The pack and unpack layouts of a loaded plug-in, its channel attributes loaded.
    std::pair<Layout, Layout> Layouts(void *h, long pack_id, long unpack_id) {
        auto load = reinterpret_cast<Layout>(dlsym(h, "_FunFMTLoadd"));
        auto pack = reinterpret_cast<Layout>(dlsym(h, ("_FunFMT" + std::to_string(pack_id)).c_str()));
        auto unpack = reinterpret_cast<Layout>(dlsym(h, ("_FunFMT" + std::to_string(unpack_id)).c_str()));
        EXPECT_TRUE(load != nullptr && pack != nullptr && unpack != nullptr);
        if (load == nullptr || pack == nullptr || unpack == nullptr) return {nullptr, nullptr};
        load();
        return {pack, unpack};
    }

    // The tagged fields put into an empty pgCommArea; pgNewCommArea emptied.
    void PutFields(const Fields &fields) {
        memset(pgCommArea, 0, iMSGBUFSIZE);
        memset(pgNewCommArea, 0, iMSGBUFSIZE);
        for (const auto &[name, value] : fields)
            EXPECT_EQ(FmlSet(const_cast<char *>(name.c_str()), const_cast<char *>(value.c_str()), pgCommArea), 0) << name;
    }

    // A pack of the fields that fails: FAIL, and no body left, not even the length an earlier message
    // left behind.
    void ExpectPackRefused(Layout pack, const Fields &fields) {
        PutFields(fields);
        reinterpret_cast<MSGHEAD *>(pgNewCommArea)->iBodylen = 99;
        EXPECT_EQ(pack(), -1);  // FAIL
        EXPECT_EQ(reinterpret_cast<MSGHEAD *>(pgNewCommArea)->iBodylen, 0);
    }

    // The level-2 trace of log names the PIN block field but never shows its value pin.
    void ExpectPinMasked(const std::string &log, const std::string &pin) {
        std::string trace = node_.Debug(log);
        EXPECT_NE(trace.find("sPinBlock"), std::string::npos) << trace;
        EXPECT_EQ(trace.find(pin), std::string::npos) << trace;
    }

    // The tagged fields put into an empty pgCommArea and packed at trace level 2, traced into log;
    // answers the packed body.
    std::string PackFields(Layout pack, const Fields &fields, const std::string &log) {
        snprintf(sgDebugFile, sizeof sgDebugFile, "%s", log.c_str());
        igLogLevel = 2;
        PutFields(fields);
        EXPECT_EQ(pack(), 0);  // SUCCESS
        auto *head = reinterpret_cast<MSGHEAD *>(pgNewCommArea);
        if (head->iBodylen < 0 || head->iBodylen > iMAXBODYLEN) return "";
        return std::string(pgNewCommArea + iMSGHEADLEN, static_cast<size_t>(head->iBodylen));
    }

    // The packed message received: it becomes pgCommArea (its body length cut to cut when that is not
    // negative), is unpacked, and each field comes back with its value in want.
    void ExpectUnpacked(Layout unpack, const Fields &want, int cut = -1) {
        memcpy(pgCommArea, pgNewCommArea, iMSGBUFSIZE);
        if (cut >= 0) reinterpret_cast<MSGHEAD *>(pgCommArea)->iBodylen = cut;
        memset(pgNewCommArea, 0, iMSGBUFSIZE);
        ASSERT_EQ(unpack(), 0);
        for (const auto &[name, value] : want) {
            char got[iMSGBUFSIZE] = "";
            int rc = FmlGet(const_cast<char *>(name.c_str()), got, pgNewCommArea);
            if (!value.empty()) {
                EXPECT_EQ(rc, 0) << name;
            }
            EXPECT_EQ(std::string(got), value) << name;
        }
    }

    // A received body length outside the buffer is refused before anything is read or written.
    void ExpectBadLengthsRefused(Layout unpack) {
        for (int bad : {-1, iMAXBODYLEN, 40000}) {
            reinterpret_cast<MSGHEAD *>(pgCommArea)->iBodylen = bad;
            pgCommArea[iMAXMSGLEN] = 'x';
            memset(pgNewCommArea, 0, iMSGBUFSIZE);
            EXPECT_EQ(unpack(), -1) << bad;  // FAIL
            EXPECT_EQ(pgCommArea[iMAXMSGLEN], 'x');
            EXPECT_EQ(reinterpret_cast<MSGHEAD *>(pgNewCommArea)->iBodylen, 0);
        }
    }

};

std::string Function(const std::string &out, const std::string &head) {
    std::size_t at = out.find(head + "\n{");
    if (at == std::string::npos) return "";
    return out.substr(at, out.find("\n}\n", at) + 3 - at);
}

const char *kHead =
    "\tchar tmpstr[8192];\n\tchar tmpstr2[8192];\n\tINT1=0;\n\tINT2=0;\n\tshort tmplen, iltmplen, ilPosition;\n"
    "\tMSGHEAD  *plMsgHead,*pnewMsgHead;\n\tplMsgHead = (MSGHEAD *)pgCommArea;\n"
    "\tpnewMsgHead = (MSGHEAD *)pgNewCommArea;\n\tilPosition = iMSGHEADLEN;\n\ttmplen = 1;\n"
    "\tkolDebug( \"plMsgHead->iBodylen = [%d] \",plMsgHead->iBodylen);\n";
// What an unpack layout adds to the head: a received record must lie inside its buffer.
const char *kUnpackHead =
    "\tshort nsplevel;\n\tconst char *nspval;\n"
    "\tif (plMsgHead->iBodylen < 0 || plMsgHead->iBodylen > iMAXBODYLEN)\n\t{\n"
    "\t\tkolDebugerr(\"iBodylen [%d] outside 0..%d, nothing converted\", plMsgHead->iBodylen, iMAXBODYLEN);\n"
    "\t\treturn FAIL;\n\t}\n";

// The value of source cut to the work buffer and un-escaped into it.
std::string Cut(const std::string &source) {
    return "\t{ const char *v = " + source +
           "; size_t n = strnlen(v, sizeof(tmpstr) - 1); memmove(tmpstr, v, n); tmpstr[n] = '\\0'; }\n"
           "\t_Untransfer(tmpstr,tmpstr,&iltmplen);\n";
}

// A field appended to a DCC body: one past the body room fails the layout with no body.
std::string DccSet(const std::string &dcc, const std::string &args) {
    return "\tif (DccSet2(\"" + dcc + "\"," + args + ") != 0)\n\t{\n"
           "\t\tkolDebugerr(\"DCC field [%s] does not fit the body room of %d bytes, nothing converted\", \"" + dcc +
           "\", iMAXBODYLEN);\n\t\tpnewMsgHead->iBodylen = 0;\n\t\treturn FAIL;\n\t}\n";
}

// What a separator pack layout does with a value holding its separator or passing the record room.
std::string SepRefused(const std::string &name) {
    return "\t{\n\t\tkolDebugerr(\"field [%s] holds its separator or passes the record room, nothing converted\", \"" + name +
           "\");\n\t\tpnewMsgHead->iBodylen = 0;\n\t\treturn FAIL;\n\t}\n";
}

// A field line of a fixed-position pack layout: the value padded with blanks to its width, the
// record kept inside the body room.
std::string PackField(const std::string &name, int width) {
    const std::string w = std::to_string(width);
    return "\tsprintf(sfldname, \"%s\", \"" + name + "\");\n" + Cut("_FunFmlGet(sfldname)") +
           "\tkolDebug(\"tmpstr = [%s]\",StrFieldMask(sfldname,tmpstr));\n"
           "\tif (iltmplen < " + w + ") memset(tmpstr + iltmplen, ' ', " + w + " - iltmplen);\n"
           "\tif (ilPosition > iMSGHEADLEN + iMAXBODYLEN - " + w + ")\n\t{\n"
           "\t\tkolDebugerr(\"record past the body room of %d bytes at field [%s], nothing converted\", iMAXBODYLEN, "
           "sfldname);\n\t\tpnewMsgHead->iBodylen = 0;\n\t\treturn FAIL;\n\t}\n"
           "\tmemcpy(pgNewCommArea + ilPosition, tmpstr, " + w + ");\n\tilPosition += " + w + ";\n";
}

// A field line of a fixed-position unpack layout: the record bytes taken without the accessor's raw
// dump, a value holding '<' or '>' not stored.
std::string UnpackField(const std::string &name, int width) {
    const std::string w = std::to_string(width);
    return "\tsprintf(sfldname, \"%s\", \"" + name + "\");\n" +
           Cut("(nsplevel = igLogLevel, igLogLevel = igLogLevel > 1 ? 1 : igLogLevel, nspval = _FunNSP(tmplen, " + w +
               "), igLogLevel = nsplevel, nspval)") +
           "\tkolDebug(\"tmpstr = [%s]\",StrFieldMask(sfldname,tmpstr));\n"
           "\tif (strpbrk(tmpstr, \"<>\") != NULL)\n"
           "\t\tkolDebugerr(\"field [%s] at position [%d] holds '<' or '>', not taken\", sfldname, tmplen);\n"
           "\telse\n\t\tFmlSet(sfldname,tmpstr, pgNewCommArea);\n"
           "\ttmplen += " + w + ";\n";
}

TEST_F(LayoutCompilerTest, FixedPositionWorkedExampleAgainstItsGolden) {
    Channel();
    Exec("INSERT INTO M02_TcpCli_PortCfg (MQ_ID, COMOUT_ID, LINK_NO) VALUES (77, 12, 1);"
         "INSERT INTO M03_ChnlTrnCode VALUES (301, 1, 'EXT001', 'ZZZ', '040001', '10006', 1, 805, 2),"
         " (301, 2, 'EXT002', '010', '040002', '10006', 0, 806, 0);");
    Script(100, 1, {{"sTranCode", "6"}, {"sDevID", "8", "0", "NULL", "'x'"}, {"sDate", "4", "0", "NULL", "'to date'"}});
    Script(200, 12, {{"sTranCode", "6"}, {"sDevID", "8"}});
    Script(300, 12, {});
    Script(400, 1, {});
    Exec("INSERT INTO M03_FmtDispatch VALUES (301, 1, 11, '10006', '040001', 1, 200, NULL),"
         " (301, 2, 12, '10006', '040001', 1, 100, NULL), (301, 3, 12, '10007', '040002', 2, 400, NULL);");
    zevtest::Run r = Compile();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string out = Output();
    EXPECT_EQ(Function(out, "long _FunFMT100()"),
              std::string("long _FunFMT100()\n{\n") + kHead + PackField("sTranCode", 6) + PackField("sDevID", 8) +
                  "\t//to date\n" + PackField("sDate", 4) +
                  "\tpnewMsgHead->iBodylen = ilPosition - iMSGHEADLEN;\n"
                  "\treturn SUCCESS;\n}\n");
    EXPECT_EQ(Function(out, "long _FunFMT200()"), std::string("long _FunFMT200()\n{\n") + kHead + kUnpackHead +
                                                      UnpackField("sTranCode", 6) + UnpackField("sDevID", 8) +
                                                      "\treturn SUCCESS;\n}\n");
    // Scripts without lines: head and footer only, a pack one setting the length to 0.
    EXPECT_EQ(Function(out, "long _FunFMT300()"),
              std::string("long _FunFMT300()\n{\n") + kHead + kUnpackHead + "\treturn SUCCESS;\n}\n");
    EXPECT_EQ(Function(out, "long _FunFMT400()"), std::string("long _FunFMT400()\n{\n") + kHead +
                                                      "\tpnewMsgHead->iBodylen = ilPosition - iMSGHEADLEN;\n"
                                                      "\treturn SUCCESS;\n}\n");
    EXPECT_EQ(Function(out, "long _FunFMTLoadd()"),
              "long _FunFMTLoadd()\n{\n\tigchnlattr=0;\n\tigcomm_mq=77;\n\tigSecu_mq=5;\n\tigpacktype=2;\n"
              "\tigunpack_sectype=0;\n\tigpack_sectype=0;\n\tigpreflag=1;\n\tigaftflag=0;\n\tigOutCom_id=12;\n"
              "\tstrcpy(sgprefun,\"_FunChnlPre\");\n\tstrcpy(sgaftfun,\"\");\n\tstrcpy(sgnote1,\"n1\");\n"
              "\tstrcpy(sgnote2,\"n2\");\n\tstrcpy(sgnote3,\"n3\");\n"
              "\tkolDebug(\"igpreflag =[%d],igaftflag =[%d]\",igpreflag,igaftflag);\n\treturn 0;\n}\n");
    EXPECT_NE(out.find("long doFunPRE()\n{\n\treturn _FunChnlPre();\n}\nlong doFunAFT()\n{\n\treturn 0;\n}\n"),
              std::string::npos);
    EXPECT_NE(out.find("\tif(strncmp(pMsgHead->aExtCode,\"EXT001\",sizeof(pMsgHead->aExtCode)) == 0) \n\t{\n\t\tstrcpy(pMsgHead->aTrncode,\"040001\");\n"
                       "\t\tstrcpy(pMsgHead->BusiNum,\"10006\");\n\t\tpMsgHead->iTrnRevmode = 1;\n"
                       "\t\tpMsgHead->switch_mq = 805;\n\t\tpMsgHead->aMemo2[0] = 2;\n\t\tigSwitch_mq = 805;\n"
                       "\t\treturn SUCCESS;\n\t}\n"
                       "\tif((strncmp(pMsgHead->aExtCode,\"EXT002\",sizeof(pMsgHead->aExtCode)) == 0) && "
                       "(strcmp(sBranch,\"010\") == 0))\n\t{\n"),
              std::string::npos);
    EXPECT_EQ(Function(out, "int doFunFMT()"),
              "int doFunFMT()\n{\n\tMSGHEAD *pnewMsgHead;\n\tpnewMsgHead = (MSGHEAD *) pgNewCommArea;\n"
              "\tif(pnewMsgHead->iMsgClass == 11)\n\t{\n"
              "\t\tif(strncmp(pnewMsgHead->BusiNum,\"10006\",sizeof(pnewMsgHead->BusiNum)) == 0)\n\t\t{\n"
              "\t\t\tif( (strncmp(pnewMsgHead->aTrncode,\"040001\",sizeof(pnewMsgHead->aTrncode)) == 0)\n"
              "\t\t\t\t&&(pnewMsgHead->iSwitch_num == 1) )\n\t\t\t\treturn _FunFMT200();\n"
              "\t\t}\n\t}\n"
              "\tif(pnewMsgHead->iMsgClass == 12)\n\t{\n"
              "\t\tif(strncmp(pnewMsgHead->BusiNum,\"10006\",sizeof(pnewMsgHead->BusiNum)) == 0)\n\t\t{\n"
              "\t\t\tif( (strncmp(pnewMsgHead->aTrncode,\"040001\",sizeof(pnewMsgHead->aTrncode)) == 0)\n"
              "\t\t\t\t&&(pnewMsgHead->iSwitch_num == 1) )\n\t\t\t\treturn _FunFMT100();\n"
              "\t\t}\n"
              "\t\tif(strncmp(pnewMsgHead->BusiNum,\"10007\",sizeof(pnewMsgHead->BusiNum)) == 0)\n\t\t{\n"
              "\t\t\tif( (strncmp(pnewMsgHead->aTrncode,\"040002\",sizeof(pnewMsgHead->aTrncode)) == 0)\n"
              "\t\t\t\t&&(pnewMsgHead->iSwitch_num == 2) )\n\t\t\t\treturn _FunFMT400();\n"
              "\t\t}\n\t}\n"
              "\tZEVMsgsend(302006,NULL);\n\treturn 302006;\n}\n");
    // The output in its order; without a script 1 the default _FunFMT1.
    std::vector<std::string> order = {
        "#include   \"kol.h\"\n#include   \"zev30.h\"\n#include   \"chnltest.h\"\n#include   \"zevusr.h\"\n"
        "int INT1=0;\nint INT2=0;\nchar sfldname[2048];\nchar sordbuf[2048];\nchar  sgnote1[32+1];\n"
        "char  sgnote2[32+1];\nchar  sgnote3[64+1];\nint ZEVGetChnl() \n{\n\treturn (301);\n}\n"
        "long _FunFMT100();\nlong _FunFMT200();\nlong _FunFMT300();\nlong _FunFMT400();\n\n",
        "long _FunFMTLoadd()\n{", "int UpdataTrncode();\n", "long _FunFMT1()\n{\n\treturn SUCCESS;\n}\n",
        "int doFunFMT();\n", "long _FunFMT100()\n{", "long _FunFMT400()\n{"};
    zevtest::ExpectInOrder(out, order);
    EXPECT_EQ(out.rfind("#include", 0), 0u);
    EXPECT_NE(r.err.find("****预编译完成，居然没有报错！恭喜！*******\n"), std::string::npos);
    ExpectBuildsAndRepeats(out);
}

TEST_F(LayoutCompilerTest, ControlLinesNamesMaskingAndScriptOne) {
    Channel("2", "1, '_FunChnlPre'");
    Exec("UPDATE M03_Chnl SET CHNL_ATTR = 1;");
    Script(1, 12,
           {{"IF", "0", "0", "'FmlGet(\"sFlag\")'"},
            {"sAmt&&INT1", "3"},
            {"sRaw&&", "2"},
            {"ENDIF"},
            {"if", "1"},
            {"sPinBlock", "16"},
            {"sTrack2&&INT1", "4"},
            {"BlackSpace", "4", "1", "'Fill(\"sTrack2\",48,0,4,tmpstr2)'"},
            {"sKeep", "2", "1", "'FmlGet(\"sOther\")'", "'y'"}});
    zevtest::Run r = Compile();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string f = Function(Output(), "long _FunFMT1()");
    for (const char *piece :
         {"// FmlGet(\"sFlag\")\n\tif(_FunFmlGet(\"sFlag\"))\n\t{\n", "\tsprintf(sfldname,\"sAmt%d\",INT1);\n",
          "\tsprintf(sfldname, \"%s\", \"sRaw&&\");\n", "\t\t}\n", "\tsprintf(sfldname, \"%s\", \"if\");\n",
          "\tFmlSet(sfldname,_FunFmlGet(\"sOther\"),pgNewCommArea);\n\ttmplen += 2;\n"})
        EXPECT_NE(f.find(piece), std::string::npos) << piece << "\n" << f;
    // The secret fields' traces show no value: by name, by the prefix of a built name, and by the
    // field the expression prepares.
    std::size_t pin = f.find("\"sPinBlock\"");
    std::size_t built = f.find("\"sTrack2%d\"");
    std::size_t black = f.find("\"BlackSpace\"");
    std::size_t keep = f.find("\"sKeep\"");
    ASSERT_TRUE(pin != std::string::npos && built != std::string::npos && black != std::string::npos &&
                keep != std::string::npos);
    for (std::size_t from : {pin, built, black}) {
        std::string part = f.substr(from, f.find("tmplen +=", from) - from);
        EXPECT_EQ(part.find("kolDebug(\"tmpstr = [%s]\",StrFieldMask("), std::string::npos) << part;
        EXPECT_NE(part.find("'*'"), std::string::npos) << part;
    }
    EXPECT_NE(f.substr(keep).find("kolDebug(\"tmpstr = [%s]\",StrFieldMask(\"sOther\",tmpstr))"), std::string::npos);
    // The channel attribute switches the pre-function off; its name is still handed over.
    std::string out = Output();
    EXPECT_NE(out.find("long doFunPRE()\n{\n\treturn 0;\n}\n"), std::string::npos);
    EXPECT_NE(out.find("\tstrcpy(sgprefun,\"_FunChnlPre\");\n"), std::string::npos);
    EXPECT_NE(out.find("\tigOutCom_id=0;\n"), std::string::npos);
    EXPECT_EQ(CompileC().status, 0) << CompileC().err;
}

// Rows the compiler cannot turn into sound C end the run naming the row; nothing is written to the
// output. Hostile text in the quoted columns stays inside its literal.
TEST_F(LayoutCompilerTest, BadRowsFailTheRun) {
    struct Case {
        const char *what;
        std::string sql;
        std::string says;
        bool unchecked = false;  // written past the foreign keys
    };
    const std::string row1 = "dispatch row of channel 301, line 1: ", row2 = "dispatch row of channel 301, line 2: ";
    const std::string iso = "UPDATE M03_Chnl SET PACK_TYPE = 4; INSERT INTO M03_FmtScript VALUES (301, 8583, 1);";
    std::vector<Case> cases = {
        {"unknown function in a field expression",
         "INSERT INTO M03_FmtLine VALUES (301, 100, 1, 'sA', 2, NULL, 1, 'system(\"id\")', NULL);",
         "[system] is no script function"},
        {"function in a field index", "INSERT INTO M03_FmtLine VALUES (301, 100, 1, 'sA&&getpid()', 2, NULL, 0, NULL, NULL);",
         "may call nothing: [getpid]"},
        {"dispatch row naming a missing script", "INSERT INTO M03_FmtDispatch VALUES (301, 1, 11, '10007', '1', 1, 200, NULL);",
         "layout script 200, which the channel does not have", true},
        {"dispatch row of class 0", "INSERT INTO M03_FmtDispatch VALUES (301, 1, 0, '10007', '1', 1, 100, NULL);",
         row1 + "message class 0"},
        {"second dispatch row of one key",
         "INSERT INTO M03_FmtDispatch VALUES (301, 1, 11, '10007', '1', 1, 100, NULL), (301, 2, 11, '10007', '1', 1, 100, NULL);",
         row2 + "the same class"},
        {"the library's script id in a fixed-position channel", "INSERT INTO M03_FmtScript VALUES (301, 8583, 1);",
         "the script id of the ISO 8583 layout library in a channel of pack type 2"},
        {"ISO 8583 channel with an unpack row",
         iso + "INSERT INTO M03_FmtDispatch VALUES (301, 1, 11, '10007', '1', 1, 8583, '7000000000000000');",
         "converts classes 12 and 22 with the layout library only"},
        {"ISO 8583 bitmap not hexadecimal",
         iso + "INSERT INTO M03_FmtDispatch VALUES (301, 1, 12, '10007', '1', 1, 8583, '70000000000000XY');", "bitmap"},
        {"ISO 8583 bitmap of 16 digits with the secondary bit",
         iso + "INSERT INTO M03_FmtDispatch VALUES (301, 1, 12, '10007', '1', 1, 8583, '8000000000000000');", "bitmap"},
        {"pre-function not an identifier", "UPDATE M03_Chnl SET PRE_FUN = 'x();system(\"rm\")';", "function name"},
        {"statement in an expression",
         "INSERT INTO M03_FmtLine VALUES (301, 100, 1, 'sA', 2, NULL, 1, 'FmlGet(\"a\"));exit(1', NULL);",
         "layout line (channel 301, script 100, line 1)"},
        {"statement in a field index",
         "INSERT INTO M03_FmtLine VALUES (301, 100, 1, 'sA&&1);x(', 2, NULL, 0, NULL, NULL);", "index expression"},
        {"width beyond the work buffer",
         "INSERT INTO M03_FmtLine VALUES (301, 100, 1, 'sA', 9000, NULL, 0, NULL, NULL);", "width 9000"},
        {"negative width", "INSERT INTO M03_FmtLine VALUES (301, 100, 1, 'sA', -1, NULL, 0, NULL, NULL);", "width -1"},
        {"pack type without an emitter", "UPDATE M03_Chnl SET PACK_TYPE = 6;", "无效渠道参数"},
        {"dispatch without a business number",
         "INSERT INTO M03_FmtDispatch VALUES (301, 1, 11, '', '1', 1, 100, NULL);", "business number"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Clear();
        Channel();
        Script(100, 1, {});
        if (c.unchecked)
            ExecUnchecked(c.sql);
        else
            Exec(c.sql);
        // A channel without an emitter is refused with its own line.
        ExpectRefused(c.says, c.says != "无效渠道参数");
    }

    // Quotes, backslashes and line ends in codes, notes and comments stay inside their literal or comment.
    Clear();
    Channel("2", "0, NULL", "'a\"); system(\"x', 'b\\', 'c'");
    Exec("INSERT INTO M03_ChnlTrnCode VALUES (301, 1, 'E\"x', 'Q\"\\', 'T', 'B', 0, 1, 0);");
    Script(100, 1, {{"s\"A\\", "2", "0", "NULL", "'*/ x \n #define y'"}});
    zevtest::Run r = Compile();
    ASSERT_EQ(r.status, 0) << r.err;
    std::string out = Output();
    EXPECT_NE(out.find("strcpy(sgnote1,\"a\\\"); system(\\\"x\");"), std::string::npos);
    EXPECT_EQ(out.find("\n #define"), std::string::npos);
    zevtest::Run c = CompileC();
    EXPECT_EQ(c.status, 0) << c.err;
}

TEST_F(LayoutCompilerTest, UsageAndMissingChannel) {
    // Fewer than five argument words: the long usage, even with the options in attached form.
    zevtest::Run r = Compile({"-m301", "-igloble_zev30.h", "-oout.c", "-l0"});
    EXPECT_EQ(r.status, kFailExit);
    EXPECT_EQ(r.err, "Usage:程序名称 -t <8583动态库编译标志> -i <include的头文件> -o <输出文件> -m <渠道邮箱号> -h<help>\n");
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{"-h", "-m", "301", "-o", "out.c"},
                                               {"-x", "1", "-m", "301", "-o", "out.c", "-i", "h.h"},
                                               {"-m", "301", "-o", "out.c", "-i", "a\"b.h"}})
        ExpectUsage(args, "Usage:程序名称  -m <渠道号>  -o <输出文件> -h<help>\n");
    // No channel row: the single-row read's message and the failure exit.
    r = Compile();
    EXPECT_EQ(r.status, kFailExit);
    EXPECT_NE(r.err.find("SetFunLoadChannel:取渠道[301]信息错[M03_Chnl]SQLCODE=[100]\n"), std::string::npos) << r.err;
    EXPECT_FALSE(HasOutput());
    // -t 0 is channel mode.
    Channel();
    r = Compile({"-t", "0", "-m", "301", "-i", "chnltest.h", "-o", "out.c"});
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(LayoutCompilerTest, SeparatorLayoutAgainstItsGolden) {
    Channel("3");
    SepScript(10, 1, {{"sTranCode", "|"}, {"IF", "", "0", "'FmlGet(\"sFlag\")'"}, {"sA&&INT1", "\t"}, {"ENDIF"}});
    SepScript(11, 12, {{"sTranCode", "|"}, {"blackspace1", "|"}, {"BlackSpace", "|"}, {"sPinBlock", "|"}});
    SepScript(12, 12, {});
    zevtest::Run r = Compile();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string out = Output();
    const std::string head =
        "\tchar tmpstr[8192];\n\tchar tmpstr2[8192];\n\tchar msg[8192];\n\tshort iltmplen;\n\tchar *pmsg;\n"
        "\tMSGHEAD  *plMsgHead,*pnewMsgHead;\n\tplMsgHead = (MSGHEAD *)pgCommArea;\n"
        "\tpnewMsgHead = (MSGHEAD *)pgNewCommArea;\n";
    const std::string unpack_start =
        "\tif (plMsgHead->iBodylen < 0 || plMsgHead->iBodylen >= (int)sizeof(msg))\n\t\treturn FAIL;\n"
        "\tmemcpy(msg,pgCommArea + iMSGHEADLEN,plMsgHead->iBodylen);\n\tmsg[plMsgHead->iBodylen]='\\0';\n"
        "\tpmsg = (char *)msg;\n";
    EXPECT_EQ(Function(out, "long _FunFMT10()"),
              "long _FunFMT10()\n{\n" + head + "\tpmsg = (char *)msg;\n"
              "" + Cut("_FunFmlGet(\"sTranCode\")") + ""
              "\tif (strstr(tmpstr, \"|\") != NULL || (size_t)(pmsg - msg) + strlen(tmpstr) + strlen(\"|\") >= sizeof(msg))\n" +
              SepRefused("sTranCode") + ""
              "\tSetSep2(\"|\",tmpstr,&pmsg);\n"
              "\tif(igLogLevel >= 2)\n\t{\n"
              "\t\tkolDebug(\"sTranCode        = [%s][%d]\", StrFieldMask(\"sTranCode\",tmpstr), (int)strlen(tmpstr));\n\t}\n"
              "\t  \n"
              "\tif(_FunFmlGet(\"sFlag\"))\n\t{\n"
              "" + Cut("_FunFmlGet(\"sA&&INT1\")") + ""
              "\tif ((size_t)(pmsg - msg) + strlen(tmpstr) + strlen(\"\") >= sizeof(msg))\n" + SepRefused("sA&&INT1") + ""
              "\tSetSep2(\"\",tmpstr,&pmsg);\n"
              "\tif(igLogLevel >= 2)\n\t{\n"
              "\t\tkolDebug(\"sA&&INT1         = [%s][%d]\", StrFieldMask(\"sA\",tmpstr), (int)strlen(tmpstr));\n\t}\n"
              "\t  \n"
              "\t}\n"
              "\tpmsg[0] = '\\0';\n\tmemcpy(pgNewCommArea+iMSGHEADLEN,msg,strlen(msg));\n"
              "\tpgNewCommArea[iMSGHEADLEN+strlen(msg)] = 0;\n\tpnewMsgHead->iBodylen = strlen(msg);\n"
              "\treturn SUCCESS;\n}\n");
    std::string f11 = Function(out, "long _FunFMT11()");
    EXPECT_EQ(f11.find("FmlSet(\"blackspace1\""), std::string::npos) << f11;
    EXPECT_NE(f11.find("\tFmlSet(\"BlackSpace\",tmpstr,pgNewCommArea);\n"), std::string::npos) << f11;
    EXPECT_NE(f11.find(unpack_start), std::string::npos) << f11;
    std::size_t pin = f11.find("FmlSet(\"sPinBlock\"");
    ASSERT_NE(pin, std::string::npos);
    EXPECT_EQ(f11.substr(pin).find("tmpstr, (int)strlen(tmpstr)"), std::string::npos) << f11;
    EXPECT_EQ(Function(out, "long _FunFMT12()"), "long _FunFMT12()\n{\n" + head + unpack_start + "\treturn SUCCESS;\n}\n");
    EXPECT_NE(r.err.find("sep脚本函数生成完成!\n"), std::string::npos);
    zevtest::Run c = CompileC();
    EXPECT_EQ(c.status, 0) << c.err;
}

// A DCC channel: the conversion of each DCC type on the pack side, the unpack side, a script without
// lines, and the control lines.
TEST_F(LayoutCompilerTest, DccLayoutTypeTableAgainstItsGolden) {
    Channel("5");
    Exec("INSERT INTO M03_FmtScript VALUES (301, 20, 9), (301, 21, 10), (301, 22, 9);"
         "INSERT INTO M03_DccLine VALUES (301, 20, 1, 'sA', 0, 'A1', NULL, 'x', '1'), (301, 20, 2, 'sB', 0, 'B2', NULL, NULL, '2'),"
         " (301, 20, 3, 'sC', 0, 'C3', NULL, NULL, '3'), (301, 20, 4, 'sD', 0, 'D4', NULL, NULL, '4'),"
         " (301, 20, 5, 'sE', 0, 'E5', NULL, NULL, '5'), (301, 20, 6, 'sF', 0, 'F6', NULL, NULL, '6'),"
         " (301, 20, 7, 'sG', 1, 'G7', 'FmlGet(\"sH\")', 'to G', NULL),"
         " (301, 21, 1, ' IF', 0, NULL, 'FmlGet(\"sFlag\")', NULL, NULL), (301, 21, 2, 'sA', 0, 'A1', NULL, NULL, '6'),"
         " (301, 21, 3, 'ENDIF', 0, NULL, NULL, NULL, NULL), (301, 21, 4, 'LINK', 1, 'L1', 'FmlGet(\"sL\")', NULL, '3');");
    zevtest::Run r = Compile();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string out = Output();
    const std::string head = "\tchar tmpstr[8192];\n\tchar tmpstr2[8192];\n\tint tmpint = 0;\n\tshort iltmplen,dcclen;\n"
                             "\tchar *pdccval;\n\tMSGHEAD  *plMsgHead,*pnewMsgHead;\n\tplMsgHead = (MSGHEAD *)pgCommArea;\n"
                             "\tpnewMsgHead = (MSGHEAD *)pgNewCommArea;\n";
    const std::string pack_start = "\t_DCCMSG = (char *)(pgNewCommArea + iMSGHEADLEN);\n\n\tInitDccMsg();\n";
    const std::string pack_end = "\t_DCCMSG[_DCCMSGLEN]= '\\0';\n\tpnewMsgHead->iBodylen = _DCCMSGLEN;\n\treturn SUCCESS;\n}\n";
    EXPECT_EQ(Function(out, "long _FunFMT20()"),
              "long _FunFMT20()\n{\n" + head + pack_start + Cut("_FunFmlGet(\"sA\")") + DccSet("A1", "tmpstr,iltmplen,7") +
                  Cut("_FunFmlGet(\"sB\")") + "\ttmpint = atoi(tmpstr);\n" +
                  DccSet("B2", "(char*)&tmpint,(short)sizeof(tmpint),3") + Cut("_FunFmlGet(\"sC\")") +
                  DccSet("C3", "tmpstr,iltmplen,6") + Cut("_FunFmlGet(\"sD\")") + DccSet("D4", "tmpstr,iltmplen,7") +
                  Cut("_FunFmlGet(\"sE\")") + DccSet("E5", "tmpstr,iltmplen,8") + Cut("_FunFmlGet(\"sF\")") +
                  "\tStrPack(tmpstr, tmpstr2, iltmplen);\n" + DccSet("F6", "tmpstr2,iltmplen/2,8") + "\t//to G\n" +
                  Cut("_FunFmlGet(\"sH\")") + DccSet("G7", "tmpstr,iltmplen,7") + pack_end);
    // An unpack layout takes a value only when its hex or escaped form fits tmpstr.
    auto get = [](const std::string &dcc, bool hex) {
        return "\tpdccval = DccGet2(\"" + dcc + "\",&dcclen);\n\tif (pdccval == NULL || dcclen < 0)\n\t\tdcclen = 0;\n" +
               (hex ? std::string("\tif (dcclen > 4095)\n\t{\n")
                    : std::string("\tfor (ilesc = dcclen, ilat = 0; ilat < dcclen; ++ilat)\n"
                                  "\t\tif (pdccval[ilat] == '\\0' || pdccval[ilat] == '^')\n\t\t\t++ilesc;\n"
                                  "\tif (ilesc > (int)sizeof(tmpstr) - 1)\n\t{\n")) +
               "\t\tkolDebugerr(\"DCC field [%s] of %d bytes does not fit the work buffer, taken as empty\", \"" + dcc +
               "\", dcclen);\n\t\tdcclen = 0;\n\t}\n";
    };
    EXPECT_EQ(Function(out, "long _FunFMT21()"),
              "long _FunFMT21()\n{\n" + head.substr(0, head.find("\tchar *pdccval")) + "\tint ilesc, ilat;\n" +
                  head.substr(head.find("\tchar *pdccval")) +
                  "\tif (plMsgHead->iBodylen < 0 || plMsgHead->iBodylen >= iMAXBODYLEN)\n\t\treturn FAIL;\n"
                  "\t_DCCMSG = (char *)(pgCommArea + iMSGHEADLEN);\n\t_DCCMSG[plMsgHead->iBodylen]='\\0';\n"
                  "\t_DCCMSGLEN = plMsgHead->iBodylen;\n"
                  "// FmlGet(\"sFlag\")\n\tif(_FunFmlGet(\"sFlag\"))\n\t{\n" +
                  get("A1", true) +
                  "\tStrUnpack((unsigned char *)pdccval, (unsigned char *)tmpstr, dcclen);\n\ttmpstr[dcclen * 2] = '\\0';\n"
                  "\tFmlSet(\"sA\",tmpstr,pgNewCommArea);\n"
                  "\t\t}\n" +
                  get("L1", false) +
                  "\t_Transfer(pdccval,dcclen,tmpstr);\n"
                  "\tFmlSet(\"LINK\",tmpstr,pgNewCommArea);\n\tFmlSet(\"LINK\",_FunFmlGet(\"sL\"),pgNewCommArea);\n"
                  "\treturn SUCCESS;\n}\n");
    EXPECT_EQ(Function(out, "long _FunFMT22()"), "long _FunFMT22()\n{\n" + head + pack_start + pack_end);
    EXPECT_NE(r.err.find("FML脚本函数生成完成!\n"), std::string::npos);
    zevtest::Run c = CompileC();
    EXPECT_EQ(c.status, 0) << c.err;
}

// The delivered configuration of channel 205 compiles into a plug-in source that the C compiler takes:
// one layout per script, the dispatcher and the conversion of every outer code.
TEST_F(LayoutCompilerTest, Channel205ConfigurationCompiles) {
    Exec("INSERT INTO M04_ScriptFun (FUN_NAME, TARGET_NAME, RET_TYPE) VALUES ('_FunFillbuf', '_FunFillbuf', 2);");
    Exec(zevtest::ReadFile(ZEV_SOURCE_DIR "/db/config/chnl205.sql"));
    zevtest::Run r = Compile({"-m", "205", "-i", "chnltest.h", "-o", "out.c"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string out = Output();
    std::size_t layouts = 0;
    for (std::size_t at = out.find("()\n{\n\tchar tmpstr[8192];"); at != std::string::npos;
         at = out.find("()\n{\n\tchar tmpstr[8192];", at + 1))
        ++layouts;
    EXPECT_EQ(layouts, 31u);
    EXPECT_NE(out.find("long _FunFMT1()\n{\n\treturn SUCCESS;\n}\n"), std::string::npos);
    EXPECT_NE(out.find("\treturn _FunChnlPre_QMHODI();\n"), std::string::npos);
    EXPECT_NE(out.find("\tif(strncmp(pMsgHead->aExtCode,\"TRQK00\",sizeof(pMsgHead->aExtCode)) == 0) \n"), std::string::npos);
    zevtest::Run c = CompileC();
    EXPECT_EQ(c.status, 0) << c.err;
}

// ISO 8583 mode: one layout per channel of the field table in channel order and the dispatcher; the
// case of a field in full; the optional, masked and expression rows; -m is not used.
TEST_F(LayoutCompilerTest, IsoLayoutLibraryAgainstItsGolden) {
    Exec("INSERT INTO M03_8583_Fld VALUES (440, 1, 'CS_mestypeid', 4, 1, 4, '0', 0, NULL, 0, NULL),"
         " (406, 1, 'CS_mestypeid', 4, 1, 4, '0', 0, NULL, 0, NULL),"
         " (440, 3, 'CS_Proc', 2, 1, 6, '1', 2, 'FmlGet(\"x\")', 2, 'FmlGet(\"y\")'),"
         " (406, 52, 'CS_Pin', 3, 0, 8, '0', 0, NULL, 0, NULL), (406, 9, 'CS_WorkKey', 4, 1, 8, '0', 0, NULL, 0, NULL),"
         " (406, 4, 'CS_Amt', 2, 1, 12, ' ', 1, 'FmlGet(\"sAmt\")', 1, 'FmlGet(\"sAmount\")');");
    zevtest::Run r = Compile({"-t", "1", "-m", "999", "-i", "chnltest.h", "-o", "out.c"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string out = Output();
    EXPECT_EQ(out.rfind("#include   \"kol.h\"\n#include   \"zev30.h\"\n#include   \"chnltest.h\"\n#include   \"zevusr.h\"\n", 0), 0u);
    EXPECT_EQ(out.find("ZEVGetChnl"), std::string::npos);
    EXPECT_NE(out.find("long _FunFMT8583(short imq_id, short ilPackFlag, char *bitmap)\n{\n"
                       "\tif(imq_id == 406 )\n\t\treturn _FunFMT_406_8583( ilPackFlag,bitmap );\n"
                       "\tif(imq_id == 440 )\n\t\treturn _FunFMT_440_8583( ilPackFlag,bitmap );\n"
                       "\tif(igLogLevel >= 2 ) \n\t\tkolDebug(\"未找到[%d]该渠道8583打解包函数\",imq_id);\n"
                       "\treturn -1;\n}\n"),
              std::string::npos);
    // The dump of a channel's messages through its field table: {maxlen, type, fill} by field number.
    EXPECT_NE(out.find("long _FunFMT8583Dump(short imq_id, char *msg)\n{\n"
                       "\tif(imq_id == 406 )\n\t\treturn IsoMessageDump(msg, IsoDumpTable_406);\n"
                       "\tif(imq_id == 440 )\n\t\treturn IsoMessageDump(msg, IsoDumpTable_440);\n"
                       "\treturn -1;\n}\n\n"),
              std::string::npos);
    EXPECT_NE(out.find("static const ISOFIELDDEF IsoDumpTable_406[129] =\n{\n\t[1] = {4, 4, 1},\n\t[4] = {12, 2, 1},\n\t[9] = {8, 4, 1},\n"
                       "\t[52] = {8, 3, 0},\n};\n"),
              std::string::npos);
    EXPECT_LT(out.find("long _FunFMT_406_8583("), out.find("long _FunFMT_440_8583("));
    EXPECT_NE(out.find("\t\tcase 3:\n\t\t\tif(ilPackFlag == PACK)\n\t\t\t{\n"
                       "\t\t\t\tFmlGet(\"CS_Proc\",fldval,pgCommArea);\n"
                       "\t\t\t\tif(strlen(fldval)== 0)\n"
                       "\t\t\t\t\tClearBit(pgNewCommArea + iMSGHEADLEN + ilFristPosition,3);\n"
                       "\t\t\t\telse\n"
                       "\t\t\t\t\tiret = IsoPack(3,\"CS_Proc\",6,2,1,fldval,&ilPosition);\n"
                       "\t\t\t\tif(iret != SUCCESS)\n\t\t\t\t\treturn FAIL;\n"
                       "\t\t\t}\n\t\t\telse\n\t\t\t{\n"
                       "\t\t\t\tiret = IsoUnpack(3,\"CS_Proc\",6,2,1,fldval,&ilPosition);\n"
                       "\t\t\t\tif(iret != SUCCESS)\n\t\t\t\t\treturn FAIL;\n"
                       "\t\t\t\tif(IsoStore(3,\"CS_Proc\",fldval) != SUCCESS)\n\t\t\t\t\treturn FAIL;\n"
                       "\t\t\t}\n"
                       "\t\t\tif(ilPackFlag == PACK)\n\t\t\t{\n"
                       "\t\t\t\tkolDebug(\"PACK [%03d][%s]\",ilFldNum,fldval);\n\t\t\t}\n\t\t\telse\n"
                       "\t\t\t\tkolDebug(\"UNPACK [%03d][%s]\",ilFldNum,fldval);\n"
                       "\t\t\tilFldNum = GetBitmapIndex(sBitMap,3);\n\t\t\tbreak;\n"),
              std::string::npos);
    // Flag 1 takes the expressions; a blank mark packs always.
    EXPECT_NE(out.find("\t\t\t\tstrcpy(fldval,_FunFmlGet(\"sAmount\"));\n"
                       "\t\t\t\tiret = IsoPack(4,\"CS_Amt\",12,2,1,fldval,&ilPosition);\n"),
              std::string::npos);
    EXPECT_NE(out.find("\t\t\t\tif(IsoStore(4,\"CS_Amt\",_FunFmlGet(\"sAmt\")) != SUCCESS)\n"), std::string::npos);
    // Field 52 logs asterisks only, and so does a field whose name says it holds a key.
    for (const char *secret : {"\t\tcase 52:", "\t\tcase 9:"}) {
        std::size_t at = out.find(secret);
        ASSERT_NE(at, std::string::npos) << secret;
        std::string c = out.substr(at, out.find("break;", at) - at);
        EXPECT_NE(c.find("kolDebug(\"PACK [%03d][%s]\",ilFldNum,shieldBuffer);"), std::string::npos) << c;
        EXPECT_EQ(c.find(",ilFldNum,fldval);"), std::string::npos) << c;
    }
    EXPECT_NE(out.find("\t\t\tdefault:\n\t\t\tkolDebug(\"****严重错误 未找到该打解包配置项[%03d]\",ilFldNum);\n"
                       "\t\t\treturn FAIL;\n\t\t}\n\t}\n\treturn(SUCCESS);\n}\n"),
              std::string::npos);
    zevtest::Run c = CompileC();
    EXPECT_EQ(c.status, 0) << c.err;

    // More channels than the dispatcher's table holds fail clearly.
    std::string many;
    for (int ch = 1; ch <= 129; ++ch)
        many += "INSERT INTO M03_8583_Fld VALUES (" + std::to_string(1000 + ch) + ", 1, 'CS_mestypeid', 4, 1, 4, '0', 0, "
                "NULL, 0, NULL), (" + std::to_string(1000 + ch) + ", 2, 'CS_Pan', 2, 1, 19, '0', 0, NULL, 0, NULL);";
    Exec(many);
    args_ = {"-t", "1", "-i", "chnltest.h", "-o", "out.c"};
    ExpectRefused("more than 128 ISO 8583 channels");
}

// Field rows the codec cannot take as they stand end the run naming the row, without output: they
// would give C that does not compile, a channel whose every message fails, or a changed message type.
TEST_F(LayoutCompilerTest, IsoFieldRowsOutsideTheCodecAreRefused) {
    args_ = {"-t", "1", "-i", "chnltest.h", "-o", "out.c"};
    const std::string base =
        "INSERT INTO M03_8583_Fld VALUES (406, 1, 'CS_mestypeid', 4, 1, 4, '0', 0, NULL, 0, NULL),"
        " (406, 2, 'CS_primary_act_num', 9, 4, 19, '0', 0, NULL, 0, NULL),"
        " (406, 4, 'CS_amt_trans', 4, 1, 12, '1', 0, NULL, 1, 'FmlGet(\"sAmount\")');";
    const std::string f2 = "ISO 8583 field 2 of channel 406: ", f4 = "ISO 8583 field 4 of channel 406: ",
                      f1 = "ISO 8583 field 1 of channel 406: field 1 is the message type";
    struct Case {
        const char *what, *sql;
        std::string says;
    } cases[] = {
        {"codec type 99", "UPDATE M03_8583_Fld SET FLD_TYPE = 99 WHERE FLD_ID = 2;", f2 + "codec type 99"},
        {"codec type 18", "UPDATE M03_8583_Fld SET FLD_TYPE = 18 WHERE FLD_ID = 2;", f2 + "codec type 18"},
        {"fill 9", "UPDATE M03_8583_Fld SET FLD_ATTR = 9 WHERE FLD_ID = 2;", f2 + "fill mode 9"},
        {"5000 on a two-digit length", "UPDATE M03_8583_Fld SET FLD_LEN = 5000 WHERE FLD_ID = 2;", f2 + "length 5000"},
        {"100 on a two-digit length", "UPDATE M03_8583_Fld SET FLD_LEN = 100 WHERE FLD_ID = 2;", f2 + "length 100"},
        {"3000 on a fixed field", "UPDATE M03_8583_Fld SET FLD_LEN = 3000 WHERE FLD_ID = 4;", f4 + "length 3000"},
        {"an empty fixed field", "UPDATE M03_8583_Fld SET FLD_LEN = 0 WHERE FLD_ID = 4;", f4 + "length 0"},
        {"bits that are no whole bytes", "UPDATE M03_8583_Fld SET FLD_TYPE = 1, FLD_LEN = 12 WHERE FLD_ID = 4;",
         f4 + "length 12"},
        {"optional mark x", "UPDATE M03_8583_Fld SET NULLNOTPACK = 'x' WHERE FLD_ID = 2;", f2 + "the optional mark [x]"},
        {"a tag in the name", "UPDATE M03_8583_Fld SET FLD_NAME = 'CS<a>' WHERE FLD_ID = 2;", f2 + "the tagged-field name"},
        {"no name", "UPDATE M03_8583_Fld SET FLD_NAME = '' WHERE FLD_ID = 2;", f2 + "the tagged-field name"},
        {"field 1 renamed", "UPDATE M03_8583_Fld SET FLD_NAME = 'CS_MsgType' WHERE FLD_ID = 1;", f1},
        {"field 1 resized", "UPDATE M03_8583_Fld SET FLD_LEN = 6 WHERE FLD_ID = 1;", f1},
        {"field 1 of another fill", "UPDATE M03_8583_Fld SET FLD_ATTR = 4 WHERE FLD_ID = 1;", f1},
        {"field 1 optional", "UPDATE M03_8583_Fld SET NULLNOTPACK = '1' WHERE FLD_ID = 1;", f1},
        {"no field 1", "DELETE FROM M03_8583_Fld WHERE FLD_ID = 1;", "ISO 8583 channel 406: no field 1 row"},
        {"channel -1", "UPDATE M03_8583_Fld SET MQ_ID = -1;", "ISO 8583 channel row: column 1 out of range: -1"},
        {"statement in an expression", "UPDATE M03_8583_Fld SET BEFORENAME = 'a);x(' WHERE FLD_ID = 4;", f4 + "the expression"},
        {"unknown function in an expression", "UPDATE M03_8583_Fld SET BEFORENAME = 'getenv(\"x\")' WHERE FLD_ID = 4;",
         "[getenv] is no script function"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Exec("DELETE FROM M03_8583_Fld;" + base);
        Exec(c.sql);
        ExpectRefused(c.says);
    }
    // The same rows as they stood compile.
    Exec("DELETE FROM M03_8583_Fld;" + base);
    zevtest::Run r = Compile();
    EXPECT_EQ(r.status, 0) << r.err;
}

// A row the compiler accepts builds and runs: a field of every codec type at the longest length its
// coding carries, packed into a message through the generated library and unpacked back whole.
TEST_F(LayoutCompilerTest, IsoRowsAtTheCodecLimitsPackAndUnpack) {
    struct Type {
        int type, len;
        std::string value;
    };
    const std::string digits = "1234567890";
    auto repeat = [](const std::string &unit, std::size_t n) {
        std::string v;
        while (v.size() < n) v += unit;
        return v.substr(0, n);
    };
    const std::vector<Type> types = {
        {1, 2048, repeat("Ab", 256)},  {2, 2048, repeat("Ab", 2048)}, {3, 2048, repeat(digits, 2048)},
        {4, 2048, repeat("Ab", 2048)}, {5, 9, repeat("Ab", 9)},       {6, 99, repeat("Ab", 99)},
        {7, 999, repeat("Ab", 999)},   {8, 9, repeat("Ab", 9)},       {9, 99, repeat("Ab", 99)},
        {10, 999, repeat("Ab", 999)},  {11, 99, repeat(digits, 99)},  {12, 99, repeat(digits, 99)},
        {13, 2048, repeat(digits, 2048)}, {14, 99, repeat("Ab", 99)}, {15, 99, repeat("Ab", 99)},
        {16, 2048, repeat("Ab", 2048)}, {17, 1024, repeat("12AB", 2048)}, {21, 999, repeat("12AB", 1998)},
    };
    std::string rows;
    for (const Type &t : types) {
        const std::string chnl = std::to_string(500 + t.type);
        rows += "INSERT INTO M03_8583_Fld VALUES (" + chnl + ", 1, 'CS_mestypeid', 4, 1, 4, '0', 0, NULL, 0, NULL), (" +
                chnl + ", 2, 'CS_value', " + std::to_string(t.type) + ", 1, " + std::to_string(t.len) +
                ", '0', 0, NULL, 0, NULL);";
    }
    Exec(rows);
    zevtest::Run r = Compile({"-t", "1", "-i", "chnltest.h", "-o", "out.c"});
    ASSERT_EQ(r.status, 0) << r.err;
    void *h = Load("iso8583");
    ASSERT_NE(h, nullptr);
    using Dispatch = long (*)(short, short, char *);
    auto dispatch = reinterpret_cast<Dispatch>(dlsym(h, "_FunFMT8583"));
    ASSERT_NE(dispatch, nullptr);
    igLogLevel = 0;
    for (const Type &t : types) {
        SCOPED_TRACE("codec type " + std::to_string(t.type));
        memset(pgCommArea, 0, iMSGBUFSIZE);
        memset(pgNewCommArea, 0, iMSGBUFSIZE);
        ASSERT_EQ(FmlSet(const_cast<char *>("CS_mestypeid"), const_cast<char *>("0200"), pgCommArea), 0);
        ASSERT_EQ(FmlSet(const_cast<char *>("CS_value"), const_cast<char *>(t.value.c_str()), pgCommArea), 0);
        char bitmap[] = "4000000000000000";  // field 2
        EXPECT_EQ(dispatch(static_cast<short>(500 + t.type), 0, bitmap), 0);  // PACK
        memcpy(pgCommArea, pgNewCommArea, iMSGBUFSIZE);
        memset(pgNewCommArea, 0, iMSGBUFSIZE);
        char none[] = "";
        EXPECT_EQ(dispatch(static_cast<short>(500 + t.type), 1, none), 0);  // UNPACK
        char got[iMSGBUFSIZE] = "";
        FmlGet(const_cast<char *>("CS_value"), got, pgNewCommArea);
        EXPECT_EQ(std::string(got), t.value);
    }
    dlclose(h);
}

// A channel of pack type 4 compiled and run: its plug-in reaches the generated ISO 8583 library only
// through the _FunFMT8583 pointer that its process binds; unbound, a message fails with an error line
// instead of a call through a null pointer. Without the library's script row the pointer is declared
// all the same.
TEST_F(LayoutCompilerTest, IsoChannelRunsThroughThePointerItsProcessBinds) {
    Exec("INSERT INTO M03_8583_Fld VALUES (301, 1, 'CS_mestypeid', 4, 1, 4, '0', 0, NULL, 0, NULL),"
         " (301, 3, 'CS_processing_code', 4, 1, 6, '0', 0, NULL, 0, NULL),"
         " (301, 11, 'CS_systrc_audit_num', 4, 1, 6, '0', 0, NULL, 0, NULL);");
    zevtest::Run r = Compile({"-t", "1", "-i", "chnltest.h", "-o", "out.c"});
    ASSERT_EQ(r.status, 0) << r.err;
    void *lib = Load("cardconv301");
    ASSERT_NE(lib, nullptr);
    void *entry = dlsym(lib, "_FunFMT8583");
    ASSERT_NE(entry, nullptr);

    using Iso = long (*)(short, short, char *);
    auto head = [](short cls, const char *code) {
        auto *h = reinterpret_cast<MSGHEAD *>(pgNewCommArea);
        memset(pgNewCommArea, 0, iMSGBUFSIZE);
        h->iMsgClass = cls;
        h->iSwitch_num = 1;
        snprintf(h->BusiNum, sizeof h->BusiNum, "10007");
        snprintf(h->aTrncode, sizeof h->aTrncode, "%s", code);
    };
    for (bool script_row : {true, false}) {
        SCOPED_TRACE(script_row ? "with the library's script row" : "without it");
        Exec("DELETE FROM M03_FmtDispatch; DELETE FROM M03_FmtScript; DELETE FROM M03_Chnl;");
        Channel("4", "0, NULL");
        if (script_row)
            Exec("INSERT INTO M03_FmtScript VALUES (301, 8583, 1);"
                 "INSERT INTO M03_FmtDispatch VALUES (301, 1, 12, '10007', '312600', 1, 8583, '2020000000000000');");
        r = Compile();
        ASSERT_EQ(r.status, 0) << r.err;
        void *h = Load(script_row ? "chnl4" : "chnl4bare");
        ASSERT_NE(h, nullptr);
        auto fmt = reinterpret_cast<int (*)()>(dlsym(h, "doFunFMT"));
        auto pointer = reinterpret_cast<Iso *>(dlsym(h, "_FunFMT8583"));
        ASSERT_TRUE(fmt != nullptr && pointer != nullptr);
        const std::string log = script_row ? "chnl4.log" : "chnl4bare.log";
        snprintf(sgDebugFile, sizeof sgDebugFile, "%s", log.c_str());
        igLogLevel = 1;

        // Unbound: FAIL and its line, for a pack and for an unpack.
        *pointer = nullptr;
        head(11, "");
        EXPECT_EQ(fmt(), -1);
        EXPECT_NE(node_.Debug(log).find("has no ISO 8583 layout library bound (_FunFMT8583 is null)"), std::string::npos);

        *pointer = reinterpret_cast<Iso>(entry);
        // The message of fields 3 and 11 as the host exchanges it: type, bitmap, the two values.
        const std::string wire = std::string("0200") + std::string("\x20\x20\0\0\0\0\0\0", 8) + "860500000104";
        if (script_row) {
            // The request packed by the row's bitmap; a code without a row is the dispatcher's refusal.
            memset(pgCommArea, 0, iMSGBUFSIZE);
            for (const auto &[name, value] : Fields{{"CS_mestypeid", "0200"}, {"CS_processing_code", "860500"},
                                                    {"CS_systrc_audit_num", "000104"}})
                ASSERT_EQ(FmlSet(const_cast<char *>(name.c_str()), const_cast<char *>(value.c_str()), pgCommArea), 0);
            head(12, "312600");
            EXPECT_EQ(fmt(), 0);
            auto *packed = reinterpret_cast<MSGHEAD *>(pgNewCommArea);
            EXPECT_EQ(std::string(pgNewCommArea + iMSGHEADLEN, static_cast<size_t>(packed->iBodylen)), wire);
            head(12, "312400");
            EXPECT_EQ(fmt(), 302006);
        }
        // The answer unpacked.
        memset(pgCommArea, 0, iMSGBUFSIZE);
        memcpy(pgCommArea + iMSGHEADLEN, wire.data(), wire.size());
        reinterpret_cast<MSGHEAD *>(pgCommArea)->iBodylen = static_cast<short>(wire.size());
        head(11, "");
        EXPECT_EQ(fmt(), 0);
        for (const auto &[name, value] : Fields{{"CS_mestypeid", "0200"}, {"CS_processing_code", "860500"},
                                                {"CS_systrc_audit_num", "000104"}}) {
            char got[iMSGBUFSIZE] = "";
            FmlGet(const_cast<char *>(name.c_str()), got, pgNewCommArea);
            EXPECT_EQ(std::string(got), value) << name;
        }
        dlclose(h);
    }
    dlclose(lib);
}

// ---- XML layouts ----

std::string XmlHead(long id, bool xml3 = false) {
    std::string h = "long _FunFMT" + std::to_string(id) + "()\n{\n";
    h += xml3 ? "\tchar tmpstr[8196];\n\tchar tmpstr2[8192];\n\tshort iltmplen;\n\tINT1=0;\n\tINT2=0;\n"
                "\tmemset(sfldname, 0x00, sizeof(sfldname));\n"
              : "\tchar tmpstr[8192];\n\tchar tmpstr2[8192];\n\tshort iltmplen;\n";
    return h + "\tMSGHEAD  *plMsgHead,*pnewMsgHead;\n\tplMsgHead = (MSGHEAD *)pgCommArea;\n"
               "\tpnewMsgHead = (MSGHEAD *)pgNewCommArea;\n"
               "\tif(igLogLevel >= 2 ) \n\t\tkolDebug(\"脚本[" + std::to_string(id) + "]处理开始!\");\n";
}
std::string XmlEnd(long id) {
    return "\tif(igLogLevel >= 2 ) \n\t\tkolDebug(\"脚本[" + std::to_string(id) + "]处理结束!\");\n\treturn SUCCESS;\n}\n";
}
// A whole XML layout function: XML3 writes a brace at the start of a line inside the function.
std::string XmlFunction(const std::string &out, long id) {
    std::size_t at = out.find("long _FunFMT" + std::to_string(id) + "()\n{");
    if (at == std::string::npos) return "";
    const std::string end = "\treturn SUCCESS;\n}\n";
    return out.substr(at, out.find(end, at) + end.size() - at);
}
const std::string kGuard = "\tif (plMsgHead->iBodylen < 0 || plMsgHead->iBodylen >= iMAXBODYLEN)\n\t\treturn FAIL;\n";

// A libzevxml2 call whose -1 fails the conversion: error line, document released, no body.
std::string XmlChecked(const std::string &call, const std::string &what, const std::string &name) {
    return "\tif (" + call + " != 0)\n\t{\n\t\tkolDebugerr(\"" + what + " [%s], nothing converted\", " + name +
           ");\n\t\tkolEndXml2(msgdoc);\n\t\tpnewMsgHead->iBodylen = 0;\n\t\treturn FAIL;\n\t}\n";
}
std::string XmlSet(const std::string &args, const std::string &name) {
    return XmlChecked("kolSetXml2NodeValue(msgroot , " + args + ")", "field cannot be set in the XML body:", name);
}

// Flat tags (pack type 1): a pack script with a condition, a loop and an expression line, an unpack
// script, and a pack script without lines.
TEST_F(LayoutCompilerTest, XmlLayoutAgainstItsGolden) {
    Channel("1");
    XmlScript(30, 9,
              {{"sA", "0", "'A'", "'0'", "NULL", "'x'"},
               {" IF", "0", "NULL", "NULL", "'FmlGet(\"sFlag\")'"},
               {"sB", "1", "'B'", "NULL", "'FmlGet(\"sC\")'", "'ab'"},
               {"ENDIF"},
               {"WHILE", "0", "NULL", "NULL", "'INT1 < 2'"},
               {"INT1", "0", "NULL", "NULL", "'INT1 + 1'"},
               {"ENDWHILE"},
               {"LINK", "0", "'L'", "'1'"}});
    XmlScript(31, 10, {{"sA", "0", "'A'", "'0'"}, {"sB", "1", "'B'", "NULL", "'FmlGet(\"sA\")'"}});
    XmlScript(32, 9, {});
    zevtest::Run r = Compile();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string out = Output();
    EXPECT_EQ(XmlFunction(out, 30),
              XmlHead(30) +
                  "\t_XMLMSG = (char *)(pgNewCommArea + iMSGHEADLEN);\n\tInitXmlMsg();\n"
                  "\tSetXmlNodeValue2(\"A\",\"0\",_FunFmlGet(\"sA\"));\n"
                  "// FmlGet(\"sFlag\")\n\tif(_FunFmlGet(\"sFlag\"))\n\t{\n"
                  "\t//ab\n\tSetXmlNodeValue2(\"B\",\"\",_FunFmlGet(\"sC\"));\n"
                  "\t\t}\n"
                  "\twhile (INT1 < 2)\n\t{\n"
                  "// INT1 + 1\n\tINT1 = INT1 + 1;\n"
                  "\t\t}\n"
                  "\tSetXmlNodeValue2(\"L\",\"1\",_FunFmlGet(\"LINK\"));\n"
                  "\tEndXmlMsg();\n\tpnewMsgHead->iBodylen = strlen(_XMLMSG);\n" +
                  XmlEnd(30));
    EXPECT_EQ(XmlFunction(out, 31),
              XmlHead(31) + kGuard +
                  "\t_XMLMSG = (char *)(pgCommArea + iMSGHEADLEN);\n\t_XMLMSG[plMsgHead->iBodylen]='\\0';\n"
                  "\tFmlSet(\"sA\",GetXmlNodeValue2(\"A\",\"0\"),pgNewCommArea);\n"
                  "\tFmlSet(\"sB\",GetXmlNodeValue2(\"B\",\"\"),pgNewCommArea);\n"
                  "\tFmlSet(\"sB\",_FunFmlGet(\"sA\"),pgNewCommArea);\n" +
                  XmlEnd(31));
    // Without lines the body is still set up: the footer never wraps what an earlier call left.
    EXPECT_EQ(XmlFunction(out, 32),
              XmlHead(32) +
                  "\t_XMLMSG = (char *)(pgNewCommArea + iMSGHEADLEN);\n\tInitXmlMsg();\n"
                  "\tEndXmlMsg();\n\tpnewMsgHead->iBodylen = strlen(_XMLMSG);\n" +
                  XmlEnd(32));
    EXPECT_NE(r.err.find("xml脚本函数 _FunFMT31 生成完成!\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("xml脚本函数生成完成!\n"), std::string::npos) << r.err;
    zevtest::Run c = CompileC();
    EXPECT_EQ(c.status, 0) << c.err;
}

// Document trees (pack type 7): elements and attributes, the expression lines, a RETURN that releases
// the document, and the control lines as the fixed-position layouts write them.
TEST_F(LayoutCompilerTest, Xml2LayoutAgainstItsGolden) {
    Channel("7");
    XmlScript(40, 9,
              {{"sA", "0", "'Head/A'", "'0'", "NULL", "'to A'", "'0'", "NULL"},
               {"sCur", "1", "'Body/Amt'", "NULL", "'FmlGet(\"sC\")'", "NULL", "'1'", "'cur'"},
               {"WHILE", "0", "NULL", "NULL", "'INT1 < 1'"},
               {"IF", "0", "NULL", "NULL", "'FmlGet(\"sStop\")'"},
               {"RETURN", "0", "NULL", "NULL", "'FAIL'"},
               {"ELSE"},
               {"BREAK"},
               {"ENDIF"},
               {"ENDWHILE"}});
    XmlScript(41, 10,
              {{"sA", "0", "'Head/A'", "'0'"}, {"sCur", "1", "'Body/Amt'", "''", "'FmlGet(\"sA\")'", "NULL", "'1'", "'cur'"}});
    zevtest::Run r = Compile();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string out = Output();
    EXPECT_EQ(XmlFunction(out, 40),
              XmlHead(40) +
                  "\txmlDocPtr \tmsgdoc;\n\txmlNodePtr  msgroot;\n"
                  "\t_XMLMSG = (char *)(pgNewCommArea + iMSGHEADLEN);\n" +
                  XmlChecked("kolInitXml2(&msgdoc, &msgroot,  1,  \"\",  \"Vuvavar\")",
                             "no document with the root element", "\"Vuvavar\"") +
                  "\t//to A\n" + XmlSet("\"Head/A\", \"0\",  _FunFmlGet(\"sA\"), 0, \"\"", "\"sA\"") +
                  XmlSet("\"Body/Amt\", \"\", _FunFmlGet(\"sC\"), 1, \"cur\"", "\"sCur\"") +
                  "\twhile (INT1 < 1)\n\t{\n"
                  "// FmlGet(\"sStop\")\n\tif(_FunFmlGet(\"sStop\"))\n\t{\n"
                  "// FAIL\n\t{ long lret = (FAIL); kolEndXml2(msgdoc); return lret; }\n"
                  "\t}\n\telse\n\t{\n"
                  "\t\tbreak;\n"
                  "\t\t}\n"
                  "\t\t}\n" +
                  XmlChecked("kolGetXml2Msg(_XMLMSG ,\"UTF-8\", msgdoc)",
                             "the document cannot be written as the body in encoding", "\"UTF-8\"") +
                  "\tpnewMsgHead->iBodylen = strlen(_XMLMSG);\n"
                  "\tkolEndXml2(msgdoc);\n" +
                  XmlEnd(40));
    EXPECT_EQ(XmlFunction(out, 41),
              XmlHead(41) + "\txmlDocPtr \tmsgdoc;\n\txmlNodePtr  msgroot;\n\tstatic char tmpbuf[_VALSIZE];\n" + kGuard +
                  "\t_XMLMSG = (char *)(pgCommArea + iMSGHEADLEN);\n\t_XMLMSG[plMsgHead->iBodylen]='\\0';\n" +
                  XmlChecked("kolInitXml2(&msgdoc, &msgroot,  0,  \"UTF-8\", _XMLMSG)",
                             "the received body is no XML document in encoding", "\"UTF-8\"") +
                  "\tmemset(tmpbuf, 0, sizeof(tmpbuf));\n"
                  "\tkolGetXml2NodeValue(msgroot,\"Head/A\", \"0\", tmpbuf, 0,  \"\");\n"
                  "\tFmlSet(\"sA\", tmpbuf ,pgNewCommArea);\n"
                  "\tmemset(tmpbuf, 0, sizeof(tmpbuf));\n"
                  "\tkolGetXml2NodeValue(msgroot,\"Body/Amt\", \"\", tmpbuf, 1,  \"cur\");\n"
                  "\tFmlSet(\"sCur\", tmpbuf ,pgNewCommArea);\n"
                  "\tFmlSet(\"sCur\",_FunFmlGet(\"sA\"),pgNewCommArea);\n"
                  "\tkolEndXml2(msgdoc);\n" +
                  XmlEnd(41));
    EXPECT_NE(r.err.find("xml2脚本函数生成完成!\n"), std::string::npos) << r.err;
    zevtest::Run c = CompileC();
    EXPECT_EQ(c.status, 0) << c.err;
}

// XML3 (pack type 8): the table of run-time names and ordinals, the comment with the name, the control
// lines with one tab less, the encoding and root from the channel's notes.
TEST_F(LayoutCompilerTest, Xml3NameTableAgainstItsGolden) {
    Channel("8");
    XmlScript(50, 9,
              {{"ITEM&&INT1", "0", "'List/Item'", "'INT2'", "NULL", "'items'"},
               {"ITEM&&", "0", "'P'", "''"},
               {"sA", "0", "'P'", "NULL"},
               {"sB", "0", "'P'", "'A_INT2_INT2'"},
               {"sC", "1", "'P'", "'INT2+1'", "'FmlGet(\"sD\")'", "NULL", "'1'", "'n'"},
               {"WHILE", "0", "NULL", "NULL", "'INT1 < 2'"},
               {"IF", "0", "NULL", "NULL", "'FmlGet(\"sE\")'"},
               {"ELSE"},
               {"BREAK"},
               {"ENDIF"},
               {"ENDWHILE"}});
    XmlScript(51, 12, {{"ITEM&&INT1", "1", "'List/Item'", "'INT2'", "'FmlGet(\"sX\")'"}});
    zevtest::Run r = Compile();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string out = Output();
    EXPECT_EQ(XmlFunction(out, 50),
              XmlHead(50, true) +
                  "\txmlDocPtr \tmsgdoc;\n\txmlNodePtr  msgroot;\n"
                  "\t_XMLMSG = (char *)(pgNewCommArea + iMSGHEADLEN);\n" +
                  XmlChecked("kolInitXml2(&msgdoc, &msgroot,  1,  \"\",  sgnote2)", "no document with the root element",
                             "sgnote2") +
                  "\t//ITEM&&INT1 |items\n"
                  "\tsprintf(sfldname,\"ITEM%d\",INT1);\n"
                  "\tsprintf(sordbuf, \"%s%d%s\",\"\",INT2,\"\");\n" +
                  XmlSet("\"List/Item\", sordbuf,  _FunFmlGet(sfldname), 0, \"\"", "sfldname") +
                  "\tsprintf(sfldname, \"%s\", \"ITEM&&\");\n"
                  "\tsprintf(sordbuf, \"%s\",\"\");\n" +
                  XmlSet("\"P\", sordbuf,  _FunFmlGet(sfldname), 0, \"\"", "sfldname") +
                  "\tsprintf(sfldname, \"%s\", \"sA\");\n"
                  "\tsprintf(sordbuf, \"%s\",\"\");\n" +
                  XmlSet("\"P\", sordbuf,  _FunFmlGet(sfldname), 0, \"\"", "sfldname") +
                  "\tsprintf(sfldname, \"%s\", \"sB\");\n"
                  "\tsprintf(sordbuf, \"%s%d%s\",\"A_\",INT2,\"_INT2\");\n" +
                  XmlSet("\"P\", sordbuf,  _FunFmlGet(sfldname), 0, \"\"", "sfldname") +
                  "\tsprintf(sfldname, \"%s\", \"sC\");\n"
                  "\tsprintf(sordbuf, \"%s%d%s\",\"\",INT2,\"+1\");\n" +
                  XmlSet("\"P\", sordbuf, _FunFmlGet(\"sD\"), 1, \"n\"", "sfldname") +
                  "\twhile (INT1 < 2)\n\t{\n"
                  "// FmlGet(\"sE\")\n\tif(_FunFmlGet(\"sE\"))\n\t{\n"
                  "}\n\telse\n\t{\n"
                  "\tbreak;\n"
                  "\t}\n"
                  "\t}\n" +
                  XmlChecked("kolGetXml2Msg(_XMLMSG ,sgnote1, msgdoc)", "the document cannot be written as the body in encoding",
                             "sgnote1") +
                  "\tpnewMsgHead->iBodylen = strlen(_XMLMSG);\n"
                  "\tkolEndXml2(msgdoc);\n" +
                  XmlEnd(50));
    EXPECT_EQ(XmlFunction(out, 51),
              XmlHead(51, true) + "\txmlDocPtr \tmsgdoc;\n\txmlNodePtr  msgroot;\n\tstatic char tmpbuf[_VALSIZE];\n" + kGuard +
                  "\t_XMLMSG = (char *)(pgCommArea + iMSGHEADLEN);\n\t_XMLMSG[plMsgHead->iBodylen]='\\0';\n" +
                  XmlChecked("kolInitXml2(&msgdoc, &msgroot,  0,  sgnote1, _XMLMSG)",
                             "the received body is no XML document in encoding", "sgnote1") +
                  "\tsprintf(sfldname,\"ITEM%d\",INT1);\n"
                  "\tsprintf(sordbuf, \"%s%d%s\",\"\",INT2,\"\");\n"
                  "\tmemset(tmpbuf, 0, sizeof(tmpbuf));\n"
                  "\tkolGetXml2NodeValue(msgroot,\"List/Item\", sordbuf, tmpbuf, 0,  \"\");\n"
                  "\tFmlSet(sfldname, tmpbuf ,pgNewCommArea);\n"
                  "\tFmlSet(sfldname,_FunFmlGet(\"sX\"),pgNewCommArea);\n"
                  "\tkolEndXml2(msgdoc);\n" +
                  XmlEnd(51));
    EXPECT_NE(r.err.find("xml3脚本函数生成完成!\n"), std::string::npos) << r.err;
    zevtest::Run c = CompileC();
    EXPECT_EQ(c.status, 0) << c.err;
}

// Each XML form compiled, loaded and run: the tagged fields of pgCommArea packed into a body, the body
// unpacked back into the same fields; a received body that does not fit the buffer is refused; at the
// trace level the debug log shows the scripts but no PIN block.
TEST_F(LayoutCompilerTest, XmlLayoutsRunOnAMessageAndBack) {
    struct Form {
        const char *pack, *notes;
        std::vector<XLine> lines;
        Fields fields;
        std::string body_has;
    };
    const std::vector<XLine> tree = {{"sTranCode", "0", "'Head/Code'", "NULL"},
                                     {"sAmt", "0", "'Body/Amt'", "'0'"},
                                     {"sCur", "0", "'Body/Amt'", "'0'", "NULL", "NULL", "'1'", "'cur'"},
                                     {"sName", "0", "'Body/Name'", "NULL"},
                                     {"sPinBlock", "0", "'Body/Pin'", "NULL"}};
    const Fields tree_fields = {{"sTranCode", "0100"}, {"sAmt", "12.50"}, {"sCur", "CNY"},
                                {"sName", "A&B <c> \"d\""}, {"sPinBlock", "9AB3C40D15E6F708"}};
    std::vector<XLine> counted = tree;
    counted.insert(counted.end(), {{"WHILE", "0", "NULL", "NULL", "'INT1 < 3'"},
                                   {"Item&&INT1", "0", "'List/Item'", "'INT2'"},
                                   {"INT1", "0", "NULL", "NULL", "'INT1 + 1'"},
                                   {"INT2", "0", "NULL", "NULL", "'INT2 + 1'"},
                                   {"ENDWHILE"}});
    Fields counted_fields = tree_fields;
    counted_fields.insert(counted_fields.end(), {{"Item0", "x"}, {"Item1", "y"}, {"Item2", "z"}});
    const std::vector<Form> forms = {
        {"1", "'', '', ''", {{"sTranCode", "0", "'TranCode'", "NULL"}, {"sAmt", "0", "'Amt'", "NULL"}, {"sPinBlock", "0", "'Pin'", "NULL"}},
         {{"sTranCode", "0100"}, {"sAmt", "12.50"}, {"sPinBlock", "9AB3C40D15E6F708"}},
         "<?xml version=\"1.0\" encoding = \"GB2312\"?><root><TranCode>0100</TranCode><Amt>12.50</Amt>"
         "<Pin>9AB3C40D15E6F708</Pin></root>"},
        {"7", "'', '', ''", tree, tree_fields, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Vuvavar>"},
        {"8", "'UTF-8', 'Msg', ''", counted, counted_fields, "<Msg><Head><Code>0100</Code></Head>"},
    };
    for (const Form &f : forms) {
        SCOPED_TRACE(std::string("pack type ") + f.pack);
        Exec("DELETE FROM M03_XmlLine; DELETE FROM M03_FmtScript; DELETE FROM M03_Chnl;");
        Channel(f.pack, "0, NULL", f.notes);
        XmlScript(10, 9, f.lines);
        XmlScript(11, 10, f.lines);
        zevtest::Run r = Compile();
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        void *h = Load(std::string("xml") + f.pack);
        ASSERT_NE(h, nullptr);
        auto [pack, unpack] = Layouts(h, 10, 11);
        ASSERT_TRUE(pack != nullptr && unpack != nullptr);
        const std::string log = std::string("xml") + f.pack + ".log";
        std::string body = PackFields(pack, f.fields, log);
        EXPECT_NE(body.find(f.body_has), std::string::npos) << body;
        // The body received: it becomes pgCommArea, and the fields come back.
        ExpectUnpacked(unpack, f.fields);
        ExpectBadLengthsRefused(unpack);
        if (std::string(f.pack) != "1") {
            // A document tree takes no value it could not write (a control character): the pack
            // fails with no body; a received body that is no XML fails the unpack.
            memset(pgCommArea, 0, iMSGBUFSIZE);
            memset(pgNewCommArea, 0, iMSGBUFSIZE);
            reinterpret_cast<MSGHEAD *>(pgNewCommArea)->iBodylen = 7;
            ASSERT_EQ(FmlSet(const_cast<char *>("sName"), const_cast<char *>("a\x01b"), pgCommArea), 0);
            EXPECT_EQ(pack(), -1);
            EXPECT_EQ(reinterpret_cast<MSGHEAD *>(pgNewCommArea)->iBodylen, 0);
            memset(pgCommArea, 0, iMSGBUFSIZE);
            strcpy(pgCommArea + iMSGHEADLEN, "<Vuvavar><Head>");
            reinterpret_cast<MSGHEAD *>(pgCommArea)->iBodylen = 15;
            EXPECT_EQ(unpack(), -1);
            EXPECT_NE(node_.Debug(log).find("field cannot be set in the XML body: [sName]"), std::string::npos);
        }
        std::string trace = node_.Debug(log);
        EXPECT_NE(trace.find("脚本[10]处理开始!"), std::string::npos) << trace;
        EXPECT_NE(trace.find("脚本[11]处理结束!"), std::string::npos) << trace;
        EXPECT_EQ(trace.find("9AB3C40D15E6F708"), std::string::npos) << trace;
        dlclose(h);
    }
    // The trees were built and read through libzevxml2 itself.
    xmlDocPtr doc = nullptr;
    xmlNodePtr root = nullptr;
    EXPECT_EQ(kolInitXml2(&doc, &root, 1, "", "R"), 0);
    kolEndXml2(doc);
}

// A DCC channel compiled, loaded and run: a field of each DCC type and one whose value an expression
// supplies packed into a body and unpacked back; a body cut short gives the fields in front of the cut
// and empty ones from it on; a value as long as the work buffer comes back whole; fields that pass the
// body room fail the pack; the level-2 trace shows no PIN block.
TEST_F(LayoutCompilerTest, DccLayoutRunsOnAMessageAndBack) {
    Channel("5", "0, NULL");
    // Field, after-processing flag, DCC name, expression, comment, type: the same lines pack and unpack.
    const std::vector<std::string> lines = {
        "'sTranCode', 0, 'TRAN', NULL, NULL, '1'", "'sAmt', 0, 'AMT', NULL, NULL, '3'",
        "'sName', 0, 'NAME', NULL, NULL, '5'",     "'sPinBlock', 0, 'PIN', NULL, NULL, '6'",
        "'sCount', 0, 'CNT', NULL, NULL, '2'",     "'sMemo', 0, 'MEMO', NULL, NULL, NULL",
        "'sNote', 0, 'NOTE', NULL, NULL, '4'"};
    std::string sql = "INSERT INTO M03_FmtScript VALUES (301, 20, 9), (301, 21, 10);";
    for (int script : {20, 21})
        for (std::size_t i = 0; i < lines.size(); ++i)
            sql += "INSERT INTO M03_DccLine VALUES (301, " + std::to_string(script) + ", " + std::to_string(i + 1) + ", " +
                   lines[i] + ");";
    // The packed fee is the amount, read back as a field of its own.
    sql += "INSERT INTO M03_DccLine VALUES (301, 20, 8, 'sFee', 1, 'FEE', 'FmlGet(\"sAmt\")', NULL, '3'),"
           " (301, 21, 8, 'sFee', 0, 'FEE', NULL, NULL, '3');";
    Exec(sql);
    zevtest::Run r = Compile();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    void *h = Load("dcc");
    ASSERT_NE(h, nullptr);
    auto [pack, unpack] = Layouts(h, 20, 21);
    ASSERT_TRUE(pack != nullptr && unpack != nullptr);

    // A type-2 field travels as the bytes of an int and comes back as those bytes, escaped.
    int count = 42;
    char count_back[16] = "";
    _Transfer(reinterpret_cast<char *>(&count), sizeof count, count_back);
    const std::string pin = "9AB3C40D15E6F708";
    const Fields fields = {{"sTranCode", "0100"}, {"sAmt", "12.50"}, {"sName", "A^^B^0c"}, {"sPinBlock", pin},
                           {"sCount", "42"},      {"sMemo", "m"},      {"sNote", std::string(8191, 'n')}};
    std::string body = PackFields(pack, fields, "dcc.log");
    _DCCMSG = body.data();
    _DCCMSGLEN = static_cast<int>(body.size());
    short len = 0;
    const char *pinval = DccGet2(const_cast<char *>("PIN"), &len);
    ASSERT_NE(pinval, nullptr);
    EXPECT_EQ(std::string(pinval, static_cast<size_t>(len)), "\x9A\xB3\xC4\x0D\x15\xE6\xF7\x08");
    const char *name = DccGet2(const_cast<char *>("NAME"), &len);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::string(name, static_cast<size_t>(len)), std::string("A^B\0c", 5));
    _DCCMSG = nullptr;
    _DCCMSGLEN = 0;
    Fields back = fields;
    back[4].second = count_back;
    back.emplace_back("sFee", "12.50");
    ExpectUnpacked(unpack, back);

    // Cut inside the PIN field's head: the fields in front of it come back, none from it on.
    Fields front(back.begin(), back.begin() + 3);
    for (auto it = back.begin() + 3; it != back.end(); ++it) front.emplace_back(it->first, "");
    PackFields(pack, fields, "dcc.log");
    ExpectUnpacked(unpack, front, static_cast<int>(body.find("\3PIN") + 3));
    ExpectBadLengthsRefused(unpack);

    // Three fields of 8000 bytes and the fee copied from one of them pass the body room: the pack fails
    // and leaves no body.
    Fields big = fields;
    for (std::size_t i : {1, 2, 5}) big[i].second = std::string(8000, 'b');
    big[6].second = "n";
    ExpectPackRefused(pack, big);

    ExpectPinMasked("dcc.log", pin);
    dlclose(h);
}

// A separator channel compiled, loaded and run: the fields packed into a record and unpacked back; a
// record cut short gives the fields in front of the cut whole; a value holding its separator or a
// record past the work record fails the pack; the level-2 trace shows no PIN block.
TEST_F(LayoutCompilerTest, SeparatorLayoutRunsOnAMessageAndBack) {
    Channel("3", "0, NULL");
    const std::vector<Line> lines = {{"sTranCode", "|"}, {"sAmt", "||"}, {"sPinBlock", "|"}, {"sName", ""}};
    SepScript(10, 1, lines);
    SepScript(11, 12, lines);
    zevtest::Run r = Compile();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    void *h = Load("sep");
    ASSERT_NE(h, nullptr);
    auto [pack, unpack] = Layouts(h, 10, 11);
    ASSERT_TRUE(pack != nullptr && unpack != nullptr);

    const std::string pin = "9AB3C40D15E6F708";
    const Fields fields = {{"sTranCode", "0100"}, {"sAmt", "12.50"}, {"sPinBlock", pin}, {"sName", "A B c|d"}};
    std::string body = PackFields(pack, fields, "sep.log");
    EXPECT_EQ(body, "0100|12.50||" + pin + "|A B c|d");
    ExpectUnpacked(unpack, fields);

    // Cut inside the PIN block: the fields in front of it whole, the cut stretch as the last value.
    PackFields(pack, fields, "sep.log");
    ExpectUnpacked(unpack, {{"sTranCode", "0100"}, {"sAmt", "12.50"}, {"sPinBlock", "9AB3"}, {"sName", ""}},
                   static_cast<int>(body.find(pin) + 4));
    ExpectBadLengthsRefused(unpack);

    struct Case {
        const char *what;
        std::size_t field;
        std::string value;
    };
    const std::vector<Case> refused = {
        {"a value holding its separator", 0, "01|00"},
        {"a value holding a longer separator", 1, "12||50"},
        {"a record past the work record", 3, std::string(8180, 'n')},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.what);
        Fields bad = fields;
        bad[c.field].second = c.value;
        ExpectPackRefused(pack, bad);
    }

    ExpectPinMasked("sep.log", pin);
    dlclose(h);
}

// Hostile rows of XML channels: text in the quoted columns stays inside its literal or comment (the
// output compiles); what cannot become sound C ends the run naming the line, without output.
TEST_F(LayoutCompilerTest, XmlBadRowsFailTheRun) {
    struct Case {
        const char *what, *pack;
        XLine line;
        const char *says;
    };
    const std::string line = "XML layout line (channel 301, script 60, line 1)";
    const std::vector<Case> cases = {
        {"attribute flag that closes the call", "7", {"sA", "0", "'P'", "NULL", "NULL", "NULL", "'1)'", "'n'"}, "attribute flag"},
        {"attribute flag with a comma", "8", {"sA", "0", "'P'", "NULL", "NULL", "NULL", "'1,'", "'n'"}, "attribute flag"},
        {"attribute flag too long", "7", {"sA", "0", "'P'", "NULL", "NULL", "NULL", "'123'", "'n'"}, "column 8"},
        {"statement in a counter", "8", {"sA&&1);x(", "0", "'P'", "NULL"}, "counter"},
        {"function in a counter", "8", {"sA&&rand()", "0", "'P'", "NULL"}, "may call nothing: [rand]"},
        {"statement in an expression", "1", {"sA", "1", "'P'", "NULL", "'FmlGet(\"a\"));exit(1'"}, "refused"},
        {"quote in an XML3 ordinal", "8", {"sA", "0", "'P'", "'a\"b'"}, "refused"},
        {"name too long for XML", "1", {std::string(21, 'n'), "0", "'P'", "NULL"}, "column 2"},
        {"name too long for XML2", "7", {std::string(40, 'n'), "0", "'P'", "NULL"}, "column 2"},
        {"path too long for XML3", "8", {"sA", "0", "'" + std::string(70, 'p') + "'", "NULL"}, "column 4"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Exec("DELETE FROM M03_XmlLine; DELETE FROM M03_FmtScript; DELETE FROM M03_Chnl;");
        Channel(c.pack);
        XmlScript(60, 9, {c.line});
        zevtest::Run r = ExpectRefused(c.says);
        EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
    }
    // Quotes, backslashes, comment ends and line ends in every pasted column of every form.
    for (const char *pack : {"1", "7", "8"}) {
        SCOPED_TRACE(pack);
        Exec("DELETE FROM M03_XmlLine; DELETE FROM M03_FmtScript; DELETE FROM M03_Chnl;");
        Channel(pack);
        // The XML3 ordinal is an expression: its hostile text is refused above.
        const XLine hostile = {"s\"A\\", "0", "'P\"); system(\"x'", std::string(pack) == "8" ? "'0'" : "'o\\\"'", "NULL",
                               "'*/ x \n #define y'", "NULL", "'n\"); f(\"'"};
        XmlScript(60, 9, {hostile});
        XmlScript(61, 10, {hostile});
        zevtest::Run r = Compile();
        ASSERT_EQ(r.status, 0) << r.err;
        std::string out = Output();
        EXPECT_EQ(out.find("\n #define"), std::string::npos);
        EXPECT_EQ(out.find("\"); system(\""), std::string::npos);
        EXPECT_NE(out.find("P\\\"); system(\\\"x"), std::string::npos);
        zevtest::Run c = CompileC();
        EXPECT_EQ(c.status, 0) << c.err;
    }
}

}  // namespace
