/*
 * libcardconv_hand: the hand-written ISO 8583 layouts of the host channels 406, 407 and 440
 * (cardconv.h), the reference the generated libcardconv is held against by its tests
 * (plugins/layout/layoutgen/tests). The channel processes load the generated one, never this.
 *
 * All three run one procedure over their own field table (fields.c): walk the bitmap from field 1
 * (message type and bitmap) to the last set bit, coding each field by its row. The procedure keeps no
 * state between calls; it works on the process's pgCommArea (source) and pgNewCommArea (target).
 *
 * Host answers are outside input: every element is measured by the codec against its row and the
 * received body before it is read (UnpackBuf), the bitmap must lie inside the received body, and a
 * field that cannot be stored fails the call. A refusal writes its line and answers -1.
 */
#include "cardconv.h"
#include "cardconvtab.h"

#include "globle_zev30.h"
#include "isomsg.h"
#include "kol.h"
#include "kolpack.h"
#include "kolsys.h"
#include "zev30.h"
#include "zevusr.h"

#include <string.h>

#define CARDCONV_EXPORT __attribute__((visibility("default")))

enum {
    kBitmapMax = 20,  /* sBitMap: room for the converted bitmap text */
    kShieldMax = 128, /* masked trace text: at most 127 '*' */
};

/* Fields whose values no trace line shows: the card number, the tracks, the additional private data
 * (working keys), the PIN block and the chip data. */
static int Masked(int fld) {
    switch (fld) {
        case 2: case 35: case 36: case 45: case 48: case 52: case 55: return 1;
        default: return 0;
    }
}

static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

/* The caller's bitmap text into bytes: 16 hex digits with the first bit clear (fields 2-64) or 32
 * with it set (fields 2-128). Answers the bitmap's size in bytes (8 or 16), or -1. */
static int BitmapFromText(const char *text, char *map) {
    memset(map, 0, kBitmapMax);
    if (text == NULL) return -1;
    size_t n = strnlen(text, 33);
    if (n != 16 && n != 32) return -1;
    for (size_t i = 0; i < n; i += 2) {
        int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) return -1;
        map[i / 2] = (char)(hi << 4 | lo);
    }
    int extended = (map[0] & 0x80) != 0;
    if (extended != (n == 32)) return -1;
    return (int)n / 2;
}

static void BitmapText(const char *map, int bytes, char *text) {
    static const char digits[] = "0123456789ABCDEF";
    for (int i = 0; i < bytes; ++i) {
        text[2 * i] = digits[(unsigned char)map[i] >> 4];
        text[2 * i + 1] = digits[(unsigned char)map[i] & 0x0F];
    }
    text[2 * bytes] = '\0';
}

/* Bytes a tagged value stands for once un-escaped as PackBuf un-escapes it (^0 ^1 ^2 ^3 ^^ are one
 * byte each). */
static int UnescapedLength(const char *v) {
    int n = 0;
    for (; *v != '\0'; ++v, ++n)
        if (v[0] == '^' && (v[1] == '^' || (v[1] >= '0' && v[1] <= '3'))) ++v;
    return n;
}

/* What a variable row's maximum counts for a value: characters (9, 10) or packed bytes (21). -1 for
 * the fixed types, which the codec fills or cuts to their length. */
static int VariableSize(const CARDCONVFLD *row, const char *value) {
    switch (row->type) {
        case 9: case 10: return UnescapedLength(value);
        case 21: return (UnescapedLength(value) + 1) / 2;
        default: return -1;
    }
}

static void TraceField(short flag, int fld, const char *value) {
    const char *shown = value;
    char shield[kShieldMax];
    if (Masked(fld)) {
        size_t n = strlen(value);
        if (n > sizeof shield - 1) n = sizeof shield - 1;
        memset(shield, '*', n);
        shield[n] = '\0';
        shown = shield;
    }
    if (flag == PACK)
        kolDebug("PACK [%03d][%s]", fld, shown);
    else
        kolDebug("UNPACK [%03d][%s]", fld, shown);
}

/* Field 1 in PACK: the message type, then the bitmap (mapbytes of map) behind it. */
static long PackHead(const CARDCONVFLD *row, char *fldval, int *pos, int *first, const char *map, int mapbytes) {
    MSGHEAD *newhead = (MSGHEAD *)pgNewCommArea;
    FmlGet((char *)row->name, fldval, pgCommArea);
    if (PackBuf(pgNewCommArea, pos, row->len, row->type, row->fill, fldval) != SUCCESS) {
        kolDebugerr("PACK [001] refused: message type [%.8s] cannot be written", fldval);
        return FAIL;
    }
    *first = *pos - iMSGHEADLEN;
    memcpy(pgNewCommArea + *pos, map, (size_t)mapbytes);
    *pos += mapbytes;
    newhead->iBodylen = (short)(newhead->iBodylen + mapbytes);
    return SUCCESS;
}

/* Field 1 in UNPACK: the message type, then the received bitmap into map. */
static long UnpackHead(const CARDCONVFLD *row, char *fldval, int *pos, char *map) {
    const MSGHEAD *head = (const MSGHEAD *)pgCommArea;
    char text[64];
    if (UnpackBuf(pgCommArea, pos, row->len, row->type, row->fill, fldval) != SUCCESS) {
        kolDebugerr("UNPACK [001] refused: no message type in the received body of %d bytes", head->iBodylen);
        return FAIL;
    }
    if (FmlSet((char *)row->name, fldval, pgNewCommArea) != SUCCESS) {
        kolDebugerr("UNPACK [001] refused: %s cannot be set in the converted body", row->name);
        return FAIL;
    }
    /* UnpackBuf has accepted iBodylen: the received body ends at end. */
    const int end = iMSGHEADLEN + head->iBodylen;
    memset(map, 0, kBitmapMax);
    int bytes = 8;
    if (*pos + bytes <= end && (pgCommArea[*pos] & 0x80) != 0) bytes = 16;
    if (*pos + bytes > end) {
        kolDebugerr("UNPACK [001] refused: the bitmap runs past the received body of %d bytes", head->iBodylen);
        return FAIL;
    }
    memcpy(map, pgCommArea + *pos, (size_t)bytes);
    *pos += bytes;
    BitmapText(map, bytes, text);
    kolDebug("UNPACK BITMAP[%s]", text);
    return SUCCESS;
}

static long PackField(const CARDCONVFLD *row, int fld, char *fldval, int *pos, int first) {
    FmlGet((char *)row->name, fldval, pgCommArea); /* a missing field packs from the empty value */
    if (row->optional && fldval[0] == '\0') {
        ClearBit(pgNewCommArea + iMSGHEADLEN + first, fld);
        return SUCCESS;
    }
    const int size = VariableSize(row, fldval);
    if (size > row->len) {
        kolDebugerr("PACK [%03d] refused: %s of %d bytes, at most %d", fld, row->name, size, row->len);
        return FAIL;
    }
    if (PackBuf(pgNewCommArea, pos, row->len, row->type, row->fill, fldval) != SUCCESS) {
        kolDebugerr("PACK [%03d] refused: %s does not fit the message", fld, row->name);
        return FAIL;
    }
    return SUCCESS;
}

static long UnpackField(const CARDCONVFLD *row, int fld, char *fldval, int *pos) {
    if (UnpackBuf(pgCommArea, pos, row->len, row->type, row->fill, fldval) != SUCCESS) {
        kolDebugerr("UNPACK [%03d] refused at body offset %d: not a %s of at most %d within the received body",
                    fld, *pos - iMSGHEADLEN, row->name, row->len);
        return FAIL;
    }
    if (FmlSet((char *)row->name, fldval, pgNewCommArea) != SUCCESS) {
        kolDebugerr("UNPACK [%03d] refused: %s cannot be set in the converted body", fld, row->name);
        return FAIL;
    }
    return SUCCESS;
}

static long Convert(const CARDCONVFLD *table, short ilPackFlag, char *bitmap) {
    MSGHEAD *newhead = (MSGHEAD *)pgNewCommArea;
    const MSGHEAD *head = (const MSGHEAD *)pgCommArea;
    char fldval[iFLDVALUELEN];
    char sBitMap[kBitmapMax];
    int mapbytes = 0;

    newhead->iBodylen = 0;
    pgNewCommArea[iMSGHEADLEN] = '\0';
    if (ilPackFlag == PACK) {
        if (head->iBodylen < 18) return FAIL;
        if (head->iBodylen > iMAXBODYLEN) {
            kolDebugerr("PACK refused: source body length %d above %d", head->iBodylen, iMAXBODYLEN);
            return FAIL;
        }
        mapbytes = BitmapFromText(bitmap, sBitMap);
        if (mapbytes < 0) {
            kolDebugerr("PACK refused: bitmap text [%.40s] is not 16 hex digits, or 32 with the first bit set",
                        bitmap != NULL ? bitmap : "");
            return FAIL;
        }
    }
    int ilPosition = iMSGHEADLEN;
    int ilFristPosition = 0;
    if (igLogLevel >= 2) kolDebug("_FunFMTISO[%d][%s]", ilPackFlag, bitmap != NULL ? bitmap : "");

    int ilFldNum = 1;
    while (ilFldNum != CARDCONV_FIELDS) {
        const CARDCONVFLD *row = &table[ilFldNum];
        if (row->name == NULL) {
            kolDebug("****严重错误 未找到该打解包配置项[%03d]", ilFldNum);
            return FAIL;
        }
        fldval[0] = '\0';
        long iret;
        if (ilFldNum == 1)
            iret = ilPackFlag == PACK ? PackHead(row, fldval, &ilPosition, &ilFristPosition, sBitMap, mapbytes)
                                      : UnpackHead(row, fldval, &ilPosition, sBitMap);
        else
            iret = ilPackFlag == PACK ? PackField(row, ilFldNum, fldval, &ilPosition, ilFristPosition)
                                      : UnpackField(row, ilFldNum, fldval, &ilPosition);
        if (iret != SUCCESS) return FAIL;
        TraceField(ilPackFlag, ilFldNum, fldval);
        ilFldNum = GetBitmapIndex(sBitMap, ilFldNum);
    }
    return SUCCESS;
}

CARDCONV_EXPORT long _FunFMT_406_8583(short ilPackFlag, char *bitmap) { return Convert(CardConv406, ilPackFlag, bitmap); }
CARDCONV_EXPORT long _FunFMT_407_8583(short ilPackFlag, char *bitmap) { return Convert(CardConv407, ilPackFlag, bitmap); }
CARDCONV_EXPORT long _FunFMT_440_8583(short ilPackFlag, char *bitmap) { return Convert(CardConv440, ilPackFlag, bitmap); }

CARDCONV_EXPORT long _FunFMT8583(short imq_id, short ilPackFlag, char *bitmap) {
    if (imq_id == 406) return _FunFMT_406_8583(ilPackFlag, bitmap);
    if (imq_id == 407) return _FunFMT_407_8583(ilPackFlag, bitmap);
    if (imq_id == 440) return _FunFMT_440_8583(ilPackFlag, bitmap);
    if (igLogLevel >= 2) kolDebug("未找到[%d]该渠道8583打解包函数", imq_id);
    return FAIL;
}

/* The channel's field table as the codec's dump reads it. */
static long Dump(const CARDCONVFLD *table, char *msg) {
    ISOFIELDDEF fields[CARDCONV_FIELDS];
    memset(fields, 0, sizeof fields);
    for (int f = 1; f < CARDCONV_FIELDS; ++f) {
        if (table[f].name == NULL) continue;
        fields[f].maxlen = table[f].len;
        fields[f].type = table[f].type;
        fields[f].fill = table[f].fill;
    }
    return IsoMessageDump(msg, fields);
}

CARDCONV_EXPORT long _FunFMT8583Dump(short imq_id, char *msg) {
    if (imq_id == 406) return Dump(CardConv406, msg);
    if (imq_id == 407) return Dump(CardConv407, msg);
    if (imq_id == 440) return Dump(CardConv440, msg);
    return -1;
}
