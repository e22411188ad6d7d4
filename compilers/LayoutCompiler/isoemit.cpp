// The ISO 8583 layout library (isoemit.h): one layout function per channel of the field table, from
// its field rows, and the dispatcher _FunFMT8583.
//
// A field row reaches the generated code only when the codec takes it as it stands: a codec type of
// PackBuf / UnpackBuf, a fill mode of the codec, a length its coding can carry, a tagged-field name
// and an optional mark of '0', '1' or blank. Field 1 is the message type in front of the bitmap:
// every channel has it, as CS_mestypeid of four ASCII characters filled with '0' on the left, always
// packed. A row outside these ends the run naming it.
#include "isoemit.h"

#include "cgen.h"
#include "layoutrows.h"

#include "zevplat.h"

#include <cstdio>
#include <string>
#include <vector>

namespace layoutc {

namespace {

constexpr std::size_t kIsoChannels = 128;
constexpr zevdb::Sql kIsoChannelsSql = "SELECT DISTINCT MQ_ID FROM M03_8583_Fld ORDER BY MQ_ID";
constexpr zevdb::Sql kIsoFields =
    "SELECT FLD_ID, FLD_NAME, FLD_TYPE, FLD_ATTR, FLD_LEN, NULLNOTPACK, DEALAFTFLAG, FUNNAME, BEFOREFLAG, BEFORENAME "
    "FROM M03_8583_Fld WHERE MQ_ID = ? ORDER BY FLD_ID";

// The longest value the codec carries under type: its length prefix's reach and the 2048 bytes it
// decodes into (a type-17 or 21 byte holds two hex digits); 0 for a type the codec does not know.
long LongestOf(long type) {
    switch (type) {
        case 1: case 2: case 3: case 4: return 2048;  // fixed: the exact length (type 1: bits)
        case 5: case 8: return 9;                      // one length digit
        case 6: case 9: case 11: case 12: case 14: case 15: return 99;  // two digits, one BCD byte
        case 7: case 10: case 21: return 999;          // three digits
        case 13: case 16: return 2048;                 // two BCD bytes, bounded by the decoded room
        case 17: return 1024;
        default: return 0;
    }
}

// Ends the run naming where when the field row n cannot be coded as it stands.
void IsoFieldRow(long n, const std::string &name, long type, long fill, long len, const std::string &optional,
                 const std::string &where) {
    if (!cgen::IdentPart(name, 64))
        Refuse(where, "the tagged-field name [" + cgen::CommentText(name) + "] is not 1 to 64 letters, digits or '_'");
    const long longest = LongestOf(type);
    if (longest == 0) Refuse(where, "codec type " + std::to_string(type) + " is none of 1 to 17 and 21");
    if (fill < 0 || fill > 4) Refuse(where, "fill mode " + std::to_string(fill) + " is none of 0 to 4");
    if (len < 1 || len > longest || (type == 1 && len % 8 != 0))
        Refuse(where, "length " + std::to_string(len) + " is outside 1 to " + std::to_string(longest) +
                          " for codec type " + std::to_string(type) + (type == 1 ? " (whole bytes)" : ""));
    if (optional != "" && optional != "0" && optional != "1")
        Refuse(where, "the optional mark [" + cgen::CommentText(optional) + "] is none of '0', '1' and blank");
    if (n == 1 && (name != "CS_mestypeid" || type != 4 || fill != 1 || len != 4 || optional == "1"))
        Refuse(where, "field 1 is the message type: CS_mestypeid, codec type 4, fill 1, length 4, always packed");
}

// The checks every layout of the library shares, written once ahead of the layouts as static
// functions: the source body and the bitmap text of a PACK, a value within its row's maximum, an
// element the codec refuses, a tagged field that cannot be stored, and the masked trace text. Each
// refusal writes its error line and answers FAIL. A layout without a field 1 row leaves some unused.
void IsoChecks(FILE *fp) {
    fputs(
        "/* Bytes a tagged value stands for once un-escaped (^0 ^1 ^2 ^3 ^^ are one byte each). */\n"
        "static __attribute__((unused)) int IsoUnescapedLength(const char *v)\n{\n"
        "\tint n = 0;\n"
        "\tfor (; *v != '\\0'; ++v, ++n)\n"
        "\t\tif (v[0] == '^' && (v[1] == '^' || (v[1] >= '0' && v[1] <= '3'))) ++v;\n"
        "\treturn n;\n}\n"
        "/* A PACK: a source body inside the buffer, and the bitmap text as 16 hex digits, or 32 with the\n"
        " * first bit set, into map. */\n"
        "static __attribute__((unused)) long IsoPackStart(char *bitmap, char *map)\n{\n"
        "\tMSGHEAD *head = (MSGHEAD *)pgCommArea;\n"
        "\tint n = bitmap == NULL ? 0 : (int)strnlen(bitmap, 33);\n"
        "\tmemset(map, 0, 20);\n"
        "\tif (head->iBodylen > iMAXBODYLEN)\n\t{\n"
        "\t\tkolDebugerr(\"PACK refused: source body length %d above %d\", head->iBodylen, iMAXBODYLEN);\n"
        "\t\treturn FAIL;\n\t}\n"
        "\tif ((n != 16 && n != 32) || _FunASCIITOHEX(bitmap, map, &n) != 0 || ((map[0] & 0x80) != 0) != (n == 32))\n\t{\n"
        "\t\tkolDebugerr(\"PACK refused: bitmap text [%.40s] is not 16 hex digits, or 32 with the first bit set\",\n"
        "\t\t\tbitmap != NULL ? bitmap : \"\");\n"
        "\t\treturn FAIL;\n\t}\n"
        "\treturn SUCCESS;\n}\n"
        "/* A value within its row's maximum (characters or digits of a variable type, bytes of types 17\n"
        " * and 21; the codec fills or cuts the fixed types), then coded at *pos. */\n"
        "static __attribute__((unused)) long IsoPack(int fld, const char *name, short len, short type, short fill, char *value, int *pos)\n{\n"
        "\tint size = -1;\n"
        "\tif (type >= 5 && type <= 16)\n\t\tsize = IsoUnescapedLength(value);\n"
        "\telse if (type == 17 || type == 21)\n\t\tsize = (IsoUnescapedLength(value) + 1) / 2;\n"
        "\tif (size > len)\n\t{\n"
        "\t\tkolDebugerr(\"PACK [%03d] refused: %s of %d bytes, at most %d\", fld, name, size, len);\n"
        "\t\treturn FAIL;\n\t}\n"
        "\tif (PackBuf(pgNewCommArea, pos, len, type, fill, value) != SUCCESS)\n\t{\n"
        "\t\tkolDebugerr(\"PACK [%03d] refused: %s does not fit the message\", fld, name);\n"
        "\t\treturn FAIL;\n\t}\n"
        "\treturn SUCCESS;\n}\n"
        "/* One element of the received body at *pos: the codec measures it against its row and the body. */\n"
        "static __attribute__((unused)) long IsoUnpack(int fld, const char *name, short len, short type, short fill, char *value, int *pos)\n{\n"
        "\tif (UnpackBuf(pgCommArea, pos, len, type, fill, value) != SUCCESS)\n\t{\n"
        "\t\tkolDebugerr(\"UNPACK [%03d] refused at body offset %d: not a %s of at most %d within the received body\",\n"
        "\t\t\tfld, *pos - iMSGHEADLEN, name, len);\n"
        "\t\treturn FAIL;\n\t}\n"
        "\treturn SUCCESS;\n}\n"
        "static __attribute__((unused)) long IsoStore(int fld, const char *name, char *value)\n{\n"
        "\tif (FmlSet((char *)name, value, pgNewCommArea) != SUCCESS)\n\t{\n"
        "\t\tkolDebugerr(\"UNPACK [%03d] refused: %s cannot be set in the converted body\", fld, name);\n"
        "\t\treturn FAIL;\n\t}\n"
        "\treturn SUCCESS;\n}\n"
        "/* The received bitmap behind the message type at *pos into map (8 bytes, 16 with the first bit\n"
        " * set), inside the received body; its hex text into text. */\n"
        "static __attribute__((unused)) long IsoUnpackBitmap(int *pos, char *map, char *text)\n{\n"
        "\tMSGHEAD *head = (MSGHEAD *)pgCommArea;\n"
        "\tint bytes = 8;\n"
        "\tmemset(map, 0, 20);\n"
        "\tif (*pos + bytes <= iMSGHEADLEN + head->iBodylen && (pgCommArea[*pos] & 0x80) != 0)\n\t\tbytes = 16;\n"
        "\tif (*pos + bytes > iMSGHEADLEN + head->iBodylen)\n\t{\n"
        "\t\tkolDebugerr(\"UNPACK [001] refused: the bitmap runs past the received body of %d bytes\", head->iBodylen);\n"
        "\t\treturn FAIL;\n\t}\n"
        "\tmemcpy(map, pgCommArea + *pos, bytes);\n"
        "\t*pos += bytes;\n"
        "\t_FunHEXTOASCII(map, bytes, text);\n"
        "\ttext[2 * bytes] = '\\0';\n"
        "\treturn SUCCESS;\n}\n\n",
        fp);
}

// The trace of a field shows one '*' per character: the card numbers, tracks, the private data that
// carries keys, the PIN block, chip data and MACs by number, and every field whose name the
// platform's log masking counts as secret.
bool IsoMasked(long n, const std::string &name) {
    for (long m : {2, 34, 35, 36, 45, 48, 52, 55, 64, 96, 128})
        if (n == m) return true;
    return StrFieldIsSecret(name.c_str()) != 0;
}

// The layout of channel chnl from its field rows; a channel without its field 1 row ends the run.
int SetFunFmlDesc_ISO(FILE *fp, short chnl) {
    fprintf(fp, "long _FunFMT_%d_8583( short ilPackFlag,char *bitmap)\n", chnl);
    fprintf(fp, "{\n");
    fprintf(fp, "\tshort iltmplen,ilFldNum,strlens;\n");
    fprintf(fp, "\tint ilPosition;\n");
    fprintf(fp, "\tint ilFristPosition;\n");
    fprintf(fp, "\tMSGHEAD *pnewMsgHead,*plMsgHead;\n");
    fprintf(fp, "\tchar fldval[iFLDVALUELEN],slOutBuf[iFLDVALUELEN],sBitMap[20],stmpbuf[64];\n\n");
    fprintf(fp, "\tchar shieldBuffer[128];\n\n");
    fprintf(fp, "\tchar tmpstr2[8192];\n");
    fprintf(fp, "\tpnewMsgHead = (MSGHEAD *)pgNewCommArea;\n");
    fprintf(fp, "\tpnewMsgHead->iBodylen=0;\n");
    fprintf(fp, "\tpgNewCommArea[iMSGHEADLEN]= '\\0';\n");
    fprintf(fp, "\tplMsgHead = (MSGHEAD *)pgCommArea;\n");
    fprintf(fp, "\tlong iret = 0;\n");
    fprintf(fp, "\tilFristPosition = 0;\n");
    // The bitmap text is checked and converted before anything is written.
    fprintf(fp, "\tif(ilPackFlag == PACK)\n\t{\n");
    fprintf(fp, "\t\tif(plMsgHead->iBodylen < 18)\n");
    fprintf(fp, "\t\t\treturn FAIL;\n");
    fprintf(fp, "\t\tif(IsoPackStart(bitmap,sBitMap) != SUCCESS)\n");
    fprintf(fp, "\t\t\treturn FAIL;\n\t}\n");
    fprintf(fp, "\tilPosition = iMSGHEADLEN;\n");
    fprintf(fp, "\tif(igLogLevel >= 2 )\n");
    fprintf(fp, "\t\tkolDebug(\"_FunFMTISO[%%d][%%s]\",ilPackFlag,bitmap != NULL ? bitmap : \"\");\n");
    fprintf(fp, "\tilFldNum = 1;\n");
    fprintf(fp, "\twhile(TRUE)\n");
    fprintf(fp, "\t{\n");
    fprintf(fp, "\t\tfldval[0] = '\\0';\n");
    fprintf(fp, "\t\tif (ilFldNum == 129) break;\n");
    fprintf(fp, "\t\tswitch(ilFldNum)\n");
    fprintf(fp, "\t\t{\n");
    zevdb::Stmt st;
    OpenCursor(st, kIsoFields, "M03_8583_CUR", {chnl});
    bool message_type = false;
    while (NextRow(st, "M03_8583_CUR")) {
        long n = NumberColumn(st, 1, 1, 128, "M03_8583_CUR");
        std::string where = "ISO 8583 field " + std::to_string(n) + " of channel " + std::to_string(chnl);
        std::string name = TextColumn(st, 2, 65, where);
        long type = ShortColumn(st, 3, where), attr = ShortColumn(st, 4, where);
        long len = ShortColumn(st, 5, where);
        std::string optional = TextColumn(st, 6, 2, where);
        bool after = ShortColumn(st, 7, where) == 1;
        std::string after_expr = TextColumn(st, 8, 513, where);
        bool before = ShortColumn(st, 9, where) == 1;
        std::string before_expr = TextColumn(st, 10, 513, where);
        IsoFieldRow(n, name, type, attr, len, optional, where);
        if (n == 1) message_type = true;
        std::string lit = Lit(name);
        char row[160];
        snprintf(row, sizeof row, "%ld,\"%s\",%ld,%ld,%ld,fldval,&ilPosition", n, lit.c_str(), len, type, attr);
        fprintf(fp, "\t\tcase %ld:\n", n);
        fprintf(fp, "\t\t\tif(ilPackFlag == PACK)\n");
        fprintf(fp, "\t\t\t{\n");
        if (before)
            fprintf(fp, "\t\t\t\tstrcpy(fldval,%s);\n", Translated(before_expr, where).c_str());
        else
            fprintf(fp, "\t\t\t\tFmlGet(\"%s\",fldval,pgCommArea);\n", lit.c_str());
        if (optional == "1") {
            fprintf(fp, "\t\t\t\tif(strlen(fldval)== 0)\n");
            fprintf(fp, "\t\t\t\t\tClearBit(pgNewCommArea + iMSGHEADLEN + ilFristPosition,%ld);\n", n);
            fprintf(fp, "\t\t\t\telse\n");
            fprintf(fp, "\t\t\t\t\tiret = IsoPack(%s);\n", row);
        } else {
            fprintf(fp, "\t\t\t\tiret = IsoPack(%s);\n", row);
        }
        fprintf(fp, "\t\t\t\tif(iret != SUCCESS)\n");
        fprintf(fp, "\t\t\t\t\treturn FAIL;\n");
        if (n == 1) {
            // sBitMap holds the bitmap IsoPackStart converted.
            fprintf(fp, "\t\t\t\tilFristPosition=ilPosition-iMSGHEADLEN;\n");
            fprintf(fp, "\t\t\t\tif ((sBitMap[0])&0x80) \n");
            fprintf(fp, "\t\t\t\t{\n");
            fprintf(fp, "\t\t\t\t\tmemcpy(pgNewCommArea+ilPosition,sBitMap,16);\n");
            fprintf(fp, "\t\t\t\t\tilPosition+=16;\n");
            fprintf(fp, "\t\t\t\t\tpnewMsgHead->iBodylen +=16;\n");
            fprintf(fp, "\t\t\t\t}\n\t\t\t\telse\n");
            fprintf(fp, "\t\t\t\t{\n");
            fprintf(fp, "\t\t\t\t\tmemcpy(pgNewCommArea+ilPosition,sBitMap,8);\n");
            fprintf(fp, "\t\t\t\t\tilPosition+=8;\n");
            fprintf(fp, "\t\t\t\t\tpnewMsgHead->iBodylen +=8;\n");
            fprintf(fp, "\t\t\t\t}\n");
        }
        fprintf(fp, "\t\t\t}\n\t\t\telse\n");
        fprintf(fp, "\t\t\t{\n");
        fprintf(fp, "\t\t\t\tiret = IsoUnpack(%s);\n", row);
        fprintf(fp, "\t\t\t\tif(iret != SUCCESS)\n");
        fprintf(fp, "\t\t\t\t\treturn FAIL;\n");
        fprintf(fp, "\t\t\t\tif(IsoStore(%ld,\"%s\",%s) != SUCCESS)\n", n, lit.c_str(),
                after ? Translated(after_expr, where).c_str() : "fldval");
        fprintf(fp, "\t\t\t\t\treturn FAIL;\n");
        if (n == 1) {
            // The received bitmap must lie inside the received body.
            fprintf(fp, "\t\t\t\tif(IsoUnpackBitmap(&ilPosition,sBitMap,stmpbuf) != SUCCESS)\n");
            fprintf(fp, "\t\t\t\t\treturn FAIL;\n");
            fprintf(fp, "\t\t\t\tkolDebug(\"UNPACK BITMAP[%%s]\",stmpbuf);\n");
        }
        fprintf(fp, "\t\t\t}\n");
        const char *shown = "fldval";
        if (IsoMasked(n, name)) {
            fprintf(fp, "\t\t\tmemset(shieldBuffer, 0x00, sizeof(shieldBuffer));\n");
            fprintf(fp, "\t\t\tmemset(shieldBuffer, '*', strlen(fldval) < 127 ? strlen(fldval) : 127);\n");
            shown = "shieldBuffer";
        }
        fprintf(fp, "\t\t\tif(ilPackFlag == PACK)\n\t\t\t{\n");
        fprintf(fp, "\t\t\t\tkolDebug(\"PACK [%%03d][%%s]\",ilFldNum,%s);\n", shown);
        fprintf(fp, "\t\t\t}\n");
        fprintf(fp, "\t\t\telse\n");
        fprintf(fp, "\t\t\t\tkolDebug(\"UNPACK [%%03d][%%s]\",ilFldNum,%s);\n", shown);
        fprintf(fp, "\t\t\tilFldNum = GetBitmapIndex(sBitMap,%ld);\n", n);
        fprintf(fp, "\t\t\tbreak;\n");
    }
    if (!message_type)
        Refuse("ISO 8583 channel " + std::to_string(chnl), "no field 1 row: the message type and bitmap have no layout");
    fprintf(fp, "\t\t\tdefault:\n");
    fprintf(fp, "\t\t\tkolDebug(\"****严重错误 未找到该打解包配置项[%%03d]\",ilFldNum);\n");
    fprintf(fp, "\t\t\treturn FAIL;\n");
    fprintf(fp, "\t\t}\n");
    fprintf(fp, "\t}\n");
    fprintf(fp, "\treturn(SUCCESS);\n");
    fprintf(fp, "}\n");
    fprintf(stderr, "渠道[%d] 8583处理函数生成完成!\n", chnl);
    return 0;
}

// The channel's field table as the codec's dump reads it: a static table of ISOFIELDDEF {maxlen, type,
// fill} by field number, rows the channel lacks left zero; from rows the layout of the channel has
// already taken.
void SetIsoDumpTable(FILE *fp, short chnl) {
    fprintf(fp, "static const ISOFIELDDEF IsoDumpTable_%d[129] =\n{\n", chnl);
    zevdb::Stmt st;
    OpenCursor(st, kIsoFields, "M03_8583_CUR", {chnl});
    while (NextRow(st, "M03_8583_CUR")) {
        long n = NumberColumn(st, 1, 1, 128, "M03_8583_CUR");
        std::string where = "ISO 8583 field " + std::to_string(n) + " of channel " + std::to_string(chnl);
        long type = NumberColumn(st, 3, 0, 32767, where), attr = NumberColumn(st, 4, 0, 32767, where);
        long len = NumberColumn(st, 5, 0, 32767, where);
        fprintf(fp, "\t[%ld] = {%ld, %ld, %ld},\n", n, len, type, attr);
    }
    fprintf(fp, "};\n");
}

}  // namespace

void IsoLibrary(FILE *fp) {
    std::vector<short> channels;
    zevdb::Stmt st;
    OpenCursor(st, kIsoChannelsSql, "fmt8583_cur");
    while (NextRow(st, "fmt8583_cur")) {
        // The channel number names the layout function: a number of a mailbox, 1 or more.
        short chnl = static_cast<short>(NumberColumn(st, 1, 1, 32767, "ISO 8583 channel row"));
        if (channels.size() == kIsoChannels)
            Refuse("fmt8583_cur", "more than " + std::to_string(kIsoChannels) + " ISO 8583 channels");
        if (channels.empty()) IsoChecks(fp);
        if (SetFunFmlDesc_ISO(fp, chnl) == -1) zevcmp::CMP_ShutDown(fp);
        SetIsoDumpTable(fp, chnl);
        channels.push_back(chnl);
    }
    fprintf(fp, "long _FunFMT8583(short imq_id, short ilPackFlag, char *bitmap)\n{\n");
    for (short c : channels) {
        fprintf(fp, "\tif(imq_id == %d )\n", c);
        fprintf(fp, "\t\treturn _FunFMT_%d_8583( ilPackFlag,bitmap );\n", c);
    }
    fputs("\tif(igLogLevel >= 2 ) \n\t\tkolDebug(\"未找到[%d]该渠道8583打解包函数\",imq_id);\n\treturn -1;\n}\n", fp);
    // The debug-file dump of a channel's messages, through its field table (IsoMessageDump).
    fprintf(fp, "long _FunFMT8583Dump(short imq_id, char *msg)\n{\n");
    for (short c : channels)
        fprintf(fp, "\tif(imq_id == %d )\n\t\treturn IsoMessageDump(msg, IsoDumpTable_%d);\n", c, c);
    fputs("\treturn -1;\n}\n\n", fp);
}

}  // namespace layoutc
