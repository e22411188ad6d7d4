// The channel-level functions of a channel's layout plug-in (channel.h).
#include "channel.h"

#include "emitters.h"
#include "layoutrows.h"

#include "cgen.h"

#include <cctype>
#include <cstring>
#include <set>
#include <string>
#include <tuple>

namespace layoutc {

// Turns a channel's configuration rows into C text: prototypes, a loader that sets the channel's
// globals, the two hook functions, the code conversion and the layout dispatcher. Two pieces of
// state link the steps. SetFunDesc collects the script ids that SetFundoFunFMT checks against, and
// SetFunLoadChannel stores the pack type here, which SetFunFMT1 and SetFundoFunFMT use, so both
// must run before their readers. Until it is set the value 0 would select kDccEmitter. Rows that
// cannot become sound C go to Refuse, and a missing channel row returns -1.
short g_pack_type = 0;

namespace {

constexpr long kIsoScript = 8583;  // the script id that stands for that library (a pointer, not a layout)
std::set<long> g_scripts;          // the channel's layout script ids

// Both library levels read the same tables: one form serves both.
constexpr zevdb::Sql kScriptIds = "SELECT FMTSPT_ID FROM M03_FmtScript WHERE CHNL_ID = ? ORDER BY FMTSPT_ID";
// The script loops see every script but script 1, which _FunFMT1 writes.
constexpr zevdb::Sql kScripts =
    "SELECT FMTSPT_ID, SPT_TYPE FROM M03_FmtScript WHERE CHNL_ID = ? AND FMTSPT_ID <> 1 ORDER BY FMTSPT_ID";
// SetFunLoadChannel reads these columns by position, the first seven in one loop, so a column
// added or moved here shifts every number there.
constexpr zevdb::Sql kChnl =
    "SELECT CHNL_ATTR, COMM_MQ, SECU_MQ, PACK_TYPE, UNPACK_SECTYPE, PACK_SECTYPE, PRE_FLAG, PRE_FUN, AFT_FLAG, "
    "AFT_FUN, NOTE1, NOTE2, NOTE3 FROM M03_Chnl WHERE CHNL_ID = ?";
// The link with the lowest number supplies the outgoing id, so a queue with several links gives
// the same result on every run.
constexpr zevdb::Sql kOutLink = "SELECT COMOUT_ID FROM M02_TcpCli_PortCfg WHERE MQ_ID = ? ORDER BY LINK_NO LIMIT 1";
// The row order is the order of the generated tests, and the first match returns.
constexpr zevdb::Sql kTrnCodes =
    "SELECT EXT_CODE, TRN_CODE, BUSI_NUM, TRN_REVMODE, BRANCH, SWITCH_MQ, CLEAR_FLAG FROM M03_ChnlTrnCode "
    "WHERE CHNL_ID = ? ORDER BY SERINO";
constexpr zevdb::Sql kScript1Type = "SELECT SPT_TYPE FROM M03_FmtScript WHERE CHNL_ID = ? AND FMTSPT_ID = 1";
// The dispatcher opens a block whenever the class or the business number changes, so equal values
// must come next to each other. The serial number then decides the order inside a block.
constexpr zevdb::Sql kDispatch =
    "SELECT TRN_CODE, MSG_CLASS, PROC_STEP, FMTSPT_ID, BUSI_NUM, BITMAP, SERINO FROM M03_FmtDispatch WHERE "
    "CHNL_ID = ? ORDER BY MSG_CLASS, BUSI_NUM, SERINO";

// A bitmap text the ISO 8583 layouts take: 16 hex digits, or 32 with the first bit (secondary
// bitmap) set.
bool IsoBitmap(const std::string &bitmap) {
    // The length is settled first, so the look at the first digit below is never made on an empty
    // text.
    if (bitmap.size() != 16 && bitmap.size() != 32) return false;
    for (char c : bitmap)
        if (!isxdigit(static_cast<unsigned char>(c))) return false;
    // The first bit of the map is the top bit of the first hex digit, set for 8 to F. A text
    // starting with C needs 32 digits, one starting with 7 needs 16; either start with the other
    // length is turned down.
    const bool secondary = strchr("89abcdefABCDEF", bitmap[0]) != nullptr;
    return secondary == (bitmap.size() == 32);
}

// An ISO 8583 channel reaches the layout library through its _FunFMT8583 pointer, which the channel
// process binds: declared here when no script row 8583 declared it, and checked before every call,
// so that a plug-in loaded without it answers FAIL with an error line instead of calling nothing.
void IsoEntry(FILE *fp) {
    // SetFunDesc must have filled the id set by now. If script 8583 was among the rows the pointer
    // already has its declaration.
    if (g_scripts.count(kIsoScript) == 0) fprintf(fp, "long (*_FunFMT8583)(short,short ,char *);\n");
    // The wrapper is static and stands in front of doFunFMT, whose generated calls all go through
    // it, so the null check is written in one place.
    fprintf(fp, "static long IsoLayout(short chnl, short direction, char *bitmap)\n{\n");
    fprintf(fp, "\tif (_FunFMT8583 == NULL)\n\t{\n");
    fprintf(fp, "\t\tkolDebugerr(\"doFunFMT: channel [%%d] has no ISO 8583 layout library bound (_FunFMT8583 is "
                "null)\", chnl);\n");
    fprintf(fp, "\t\treturn FAIL;\n\t}\n");
    fprintf(fp, "\treturn _FunFMT8583(chnl, direction, bitmap);\n}\n");
}

}  // namespace

// Chooses the set of layout writers for a pack type; 0 and 5 share one. A pack type without an
// emitter has no layout text to write, so it prints an error and shuts the run down rather than
// returning a value.
const Emitter &EmitterOf(short pack) {
    switch (pack) {
    case 0:
    case 5:
        return kDccEmitter;
    case 1:
        return kXmlEmitter;
    case 7:
        return kXml2Emitter;
    case 8:
        return kXml3Emitter;
    case 2:
        return kFixedEmitter;
    case 3:
        return kSeparatorEmitter;
    default:
        fprintf(stderr, "%s", "*********无效渠道参数，不能预编译**********\n");
        zevcmp::CMP_ShutDown(zevcmp::g_work);
    }
}

// Calls the emitter's writer once for each script in id order. The first -1 stops the loop and is
// passed up, and the emitter's closing message is printed only after all scripts are written.
int EachScript(FILE *fp, short chnl, const Emitter &emitter) {
    zevdb::Stmt st;
    OpenCursor(st, kScripts, "fmtsptid_cur", {chnl});
    while (NextRow(st, "fmtsptid_cur")) {
        long id = NumberColumn(st, 1, 0, 2147483647, "fmtsptid_cur");
        int type = static_cast<int>(ShortColumn(st, 2, "fmtsptid_cur"));
        if (emitter.writer(fp, id, chnl, type) == -1) return -1;
    }
    fprintf(stderr, "%s", emitter.done);
    return 0;
}

// Declares a function for every script of the channel and remembers the ids as it goes, so the
// later steps need no second query to know which scripts exist.
int SetFunDesc(FILE *fp, short chnl) {
    zevdb::Stmt st;
    OpenCursor(st, kScriptIds, "fmt_cur", {chnl});
    while (NextRow(st, "fmt_cur")) {
        long id = NumberColumn(st, 1, 0, 2147483647, "fmt_cur");
        g_scripts.insert(id);
        // For this id a function pointer is declared, as the layouts live in a library and not in
        // the plug-in. The calls look the same in C either way.
        if (id == kIsoScript)
            fprintf(fp, "long (*_FunFMT8583)(short,short ,char *);\n");
        else
            fprintf(fp, "long _FunFMT%ld();\n", id);
    }
    return zevcmp::PrototypesDone(fp);
}

int SetFunLoadChannel(FILE *fp, short chnl) {
    zevdb::Stmt st;
    OpenCursor(st, kChnl, "M03_Chnl", {chnl});
    // A fetch gives 0 for a row and 100 for no row. The channel row is required, so both no row
    // and an error end this step with -1.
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
    // These names are written into doFunPRE and doFunAFT as bare calls, outside any quotes, where
    // escaping would not help. Only an identifier may pass; an empty name is left to the two
    // checks that follow.
    for (const std::string *f : {&prefun, &aftfun})
        if (!f->empty() && !cgen::Ident(*f, 100))
            Refuse(where, "the function name [" + cgen::CommentText(*f) + "] is not an identifier");
    // A hook is called only when its flag is 1 and the channel attribute is 0. Only then is a name
    // needed, since an empty one would produce "return ();".
    if (pre == 1 && attr == 0 && prefun.empty()) Refuse(where, "the pre-function is switched on without a name");
    if (aft == 1 && attr == 0 && aftfun.empty()) Refuse(where, "the after-function is switched on without a name");

    long out_id = 0;
    zevdb::Stmt link;
    OpenCursor(link, kOutLink, "M02_tcpcli_portcfg", {comm});
    rc = link.Fetch();
    // The link row is optional. Without one, result 100, the id stays 0 and the run goes on; any
    // other result is an error.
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
    // Configured text lands inside quoted C strings here, so it goes through Lit.
    fprintf(fp, "\tstrcpy(sgprefun,\"%s\");\n", Lit(prefun).c_str());
    fprintf(fp, "\tstrcpy(sgaftfun,\"%s\");\n", Lit(aftfun).c_str());
    fprintf(fp, "\tstrcpy(sgnote1,\"%s\");\n", Lit(note1).c_str());
    fprintf(fp, "\tstrcpy(sgnote2,\"%s\");\n", Lit(note2).c_str());
    fprintf(fp, "\tstrcpy(sgnote3,\"%s\");\n", Lit(note3).c_str());
    fprintf(fp, "\tkolDebug(\"igpreflag =[%%d],igaftflag =[%%d]\",igpreflag,igaftflag);\n");
    // The function answers 0: a value the caller can rely on.
    fprintf(fp, "\treturn 0;\n}\n");
    fprintf(stderr, "取渠道信息完成!\n");
    // The dispatcher and script 1 depend on this value, so they can be written only after this
    // function has got this far.
    g_pack_type = static_cast<short>(pack);

    // Both hooks are written in every case, so that the plug-in has the two functions even when a
    // hook is off. With the flag at 1 but the attribute not 0, the body is "return 0;" although
    // igpreflag is still loaded as 1.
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

// Writes a function that walks through the conversion rows as a chain of ifs. The first row whose
// outer code, and branch where one is asked for, fits the message fills in the head and returns
// SUCCESS; with no match the function logs an error and returns FAIL.
int SetFunUpdataTrncode(FILE *fp, short chnl) {
    fprintf(fp, "int UpdataTrncode();\n");
    fprintf(fp, "//根据new的报文头中外部交易码，渠道号；更新new的报文头中：内部交易码，交易冲正风格，交易冲正模式\n");
    fprintf(fp, "int UpdataTrncode()\n{\n");
    fprintf(fp, "\tMSGHEAD *pMsgHead;\n");
    fprintf(fp, "\tpMsgHead = (MSGHEAD *) pgCommArea;\n");
    fprintf(fp, "\tchar sBranch[4];\n");
    fprintf(fp, "\tchar sBranchzero[4];\n");
    // The buffer is cleared because the copy below brings three bytes and no terminator. The
    // fourth byte stays zero, which the later strcmp relies on.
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
        // A branch beginning with ZZZ stands for all branches, so its test leaves the branch out.
        // As rows are tried in serial order, such a row in front of one for a single branch with
        // the same outer code takes that branch's messages too.
        if (branch.compare(0, 3, "ZZZ") == 0)
            fprintf(fp, "\tif(strncmp(pMsgHead->aExtCode,\"%s\",sizeof(pMsgHead->aExtCode)) == 0) \n\t{\n", Lit(ext).c_str());
        else
            fprintf(fp, "\tif((strncmp(pMsgHead->aExtCode,\"%s\",sizeof(pMsgHead->aExtCode)) == 0) && (strcmp(sBranch,\"%s\") == 0))\n\t{\n",
                    Lit(ext).c_str(), Lit(branch).c_str());
        // The switch queue is written twice, into the message head and into the plug-in's own
        // global.
        fprintf(fp,
                "\t\tstrcpy(pMsgHead->aTrncode,\"%s\");\n\t\tstrcpy(pMsgHead->BusiNum,\"%s\");\n"
                "\t\tpMsgHead->iTrnRevmode = %ld;\n\t\tpMsgHead->switch_mq = %ld;\n\t\tpMsgHead->aMemo2[0] = %ld;\n"
                "\t\tigSwitch_mq = %ld;\n\t\treturn SUCCESS;\n\t}\n",
                Lit(trn).c_str(), Lit(busi).c_str(), revmode, switch_mq, clear, switch_mq);
    }
    fprintf(fp, "\tkolDebugerr(\"交易没有设置内外交易码转换,请在对应的接入渠道添加内外交易码转换\");\n");
    fprintf(fp, "\treturn FAIL;\n}\n");
    fprintf(stderr, "外内交易码对应完成!\n");
    return 0;
}

// Writes layout script 1, which the script loop leaves out. A channel without that script gets a
// stub that returns SUCCESS, so _FunFMT1 exists in both cases. SetFunLoadChannel must have run, as
// the emitter is chosen by the stored pack type.
int SetFunFMT1(FILE *fp, short chnl) {
    zevdb::Stmt st;
    OpenCursor(st, kScript1Type, "script 1", {chnl});
    int rc = st.Fetch();
    if (rc != 0) {
        fprintf(fp, "long _FunFMT1()\n{\n\treturn SUCCESS;\n}\n");
        return 0;
    }
    int type = static_cast<int>(ShortColumn(st, 1, "script 1"));
    return EmitterOf(g_pack_type).writer(fp, 1, chnl, type);
}

// Writes doFunFMT as nested tests: one block per message class, inside it one per business number,
// and in that one if per row for code and switch number. All checks on a row come before its first
// output, so no block is opened for a row that is then refused.
int SetFundoFunFMT(FILE *fp, short chnl) {
    const bool iso = g_pack_type == kIsoPackType;
    // SetFunDesc has declared _FunFMT8583 as a pointer for this id, so in a channel of another
    // pack type it could not serve as an ordinary layout function.
    if (!iso && g_scripts.count(kIsoScript) != 0)
        Refuse("layout script " + std::to_string(kIsoScript) + " of channel " + std::to_string(chnl),
               "the script id of the ISO 8583 layout library in a channel of pack type " + std::to_string(g_pack_type));
    if (iso) IsoEntry(fp);
    fprintf(fp, "int doFunFMT();\n");
    fprintf(fp, "int doFunFMT()\n{\n");
    fprintf(fp, "\tMSGHEAD *pnewMsgHead;\n");
    fprintf(fp, "\tpnewMsgHead = (MSGHEAD *) pgNewCommArea;\n");
    if (iso) {
        // Classes 11 and 21 are the unpacking direction and need no rows. They are tested ahead of
        // the blocks built from the table, and for that reason rows of these classes are refused
        // further down.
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
        // An empty number would equal the cleared prev_busi, so no business block would be opened
        // while the class end still writes two closing braces.
        if (busi.empty()) Refuse(where, "a dispatch row without a business number");
        // Zero is also the starting value of prev_class, so a first row of class 0 would open no
        // class block.
        if (cls == 0) Refuse(where, "message class 0: no message carries it");
        // The insert reports whether the key was new. Rows with the same class, business number
        // and code but steps 1 and 2 are different keys and both stay.
        if (!keys.insert({cls, busi, code, step}).second)
            Refuse(where, "the same class, business number, code and switch number as an earlier row: never taken");
        const bool iso_pack = iso && (cls == 12 || cls == 22);
        if (iso && !iso_pack)
            Refuse(where, "class " + std::to_string(cls) +
                              " in an ISO 8583 channel, which converts classes 12 and 22 with the layout library only");
        if (iso_pack && !IsoBitmap(bitmap))
            Refuse(where, "the bitmap [" + cgen::CommentText(bitmap) +
                              "] is not 16 hex digits, or 32 with the first bit set");
        // Script 1 is let through without a row because SetFunFMT1 writes its function regardless.
        // Rows of an ISO 8583 channel call the wrapper and never a numbered script, so their id is
        // not looked up.
        if (!iso && id != 1 && g_scripts.count(id) == 0)
            Refuse(where, "it names layout script " + std::to_string(id) + ", which the channel does not have");
        // A new class closes the business block and the class block of the one before, then
        // forgets the business number. With rows (11, A), (11, B), (12, B), the third still opens
        // its own B block under class 12.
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
        // On the first row of a class no business block is open, so there is nothing to close and
        // only the flag is set. Later changes close the old block first.
        if (busi != prev_busi) {
            if (busi_open)
                fprintf(fp, "\t\t}\n");
            else
                busi_open = true;
            prev_busi = busi;
            fprintf(fp, "\t\tif(strncmp(pnewMsgHead->BusiNum,\"%s\",sizeof(pnewMsgHead->BusiNum)) == 0)\n\t\t{\n", Lit(busi).c_str());
        }
        // The value from the PROC_STEP column is compared with the head's iSwitch_num.
        fprintf(fp, "\t\t\tif( (strncmp(pnewMsgHead->aTrncode,\"%s\",sizeof(pnewMsgHead->aTrncode)) == 0)\n", Lit(code).c_str());
        fprintf(fp, "\t\t\t\t&&(pnewMsgHead->iSwitch_num == %ld) )\n", step);
        if (iso_pack)
            fprintf(fp, "\t\t\t\treturn IsoLayout(%d,PACK,\"%s\");\n", chnl, bitmap.c_str());
        else
            fprintf(fp, "\t\t\t\treturn _FunFMT%ld();\n", id);
    }
    // An open class always has an open business block in it, so the two braces are right for the
    // last row, whatever it was. Without rows nothing was opened and nothing is closed.
    if (class_open) fprintf(fp, "\t\t}\n\t}\n");
    // Blocks return only on a full match, so a message that fits the class but not the code also
    // falls through to this point and gets 302006.
    fprintf(fp, "\tZEVMsgsend(302006,NULL);\n");
    fprintf(fp, "\treturn 302006;\n}\n");
    fprintf(stderr, "交易码和脚本对应完成!\n");
    return 0;
}

}  // namespace layoutc
