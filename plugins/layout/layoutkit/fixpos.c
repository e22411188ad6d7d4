/*
 * The fixed-position layout engine (fixpos.h): one pass over a layout's line table.
 */
#include "fixpos.h"

#include <string.h>

#include "kol.h"
#include "zev30.h"
#include "globle_zev30.h"
#include "zevfml.h"
#include "zevplat.h"
#include "chnlhost.h"

/* Escaped text is copied at most this long before it is un-escaped: un-escaping never grows a text,
 * so the result always fits, and the longest kept value (8191 bytes) can need twice as many. */
#define FP_ESCAPED (2 * FP_WORKBUF)

static const char *const masked_fields[] = {"sPinBlock", "sOldPinBlock", "sTrack2", "sTrack3", "sPINKey", "sMACKey"};

int fp_is_masked(const char *field)
{
    size_t i;
    for (i = 0; i < sizeof masked_fields / sizeof masked_fields[0]; ++i)
        if (strcmp(field, masked_fields[i]) == 0)
            return 1;
    return 0;
}

static void set_field_name(const char *name)
{
    size_t n = strnlen(name, sizeof sfldname - 1);
    memcpy(sfldname, name, n);
    sfldname[n] = '\0';
}

/* Un-escapes the text src (bounded) into the work buffer tmpstr: the number of value bytes kept. */
static size_t take_value(const char *src, char *tmpstr)
{
    static char escaped[FP_ESCAPED];
    size_t n = strnlen(src, sizeof escaped - 1);
    short len = 0;

    memmove(escaped, src, n);
    escaped[n] = '\0';
    _Untransfer(escaped, escaped, &len);
    n = len < 0 ? 0 : (size_t)len;
    if (n > FP_WORKBUF - 1)
        n = FP_WORKBUF - 1;
    memcpy(tmpstr, escaped, n);
    tmpstr[n] = '\0';
    return n;
}

/* The record bytes of a line through _FunNSP. The engine traces every value itself, masked by its
 * field; the accessor's level-2 dump of the raw bytes would show PIN blocks and keys, which no
 * masking by value recognises, so it is left out. */
static const char *record_bytes(int pos, int width)
{
    short level = igLogLevel;
    const char *bytes;
    if (igLogLevel > 1)
        igLogLevel = 1;
    bytes = _FunNSP(pos, width);
    igLogLevel = level;
    return bytes;
}

static void trace_value(const char *field, const char *tmpstr)
{
    static char stars[FP_WORKBUF];
    if (fp_is_masked(field)) {
        size_t n = strlen(tmpstr);
        memset(stars, '*', n);
        stars[n] = '\0';
        kolDebug("tmpstr = [%s]", stars);
        return;
    }
    kolDebug("tmpstr = [%s]", StrFieldMask(field, tmpstr));
}

static int line_fits(const struct fp_line *line, const char *who)
{
    if (line->width >= 0 && line->width <= FP_WORKBUF - 1)
        return 1;
    KOL_DEBUGERR("%s: field [%s] width [%d] outside 0..%d, nothing converted", who, line->field, line->width,
                 FP_WORKBUF - 1);
    return 0;
}

long fp_pack(const struct fp_line *lines, size_t count)
{
    static char tmpstr[FP_WORKBUF];
    MSGHEAD *plMsgHead = (MSGHEAD *)pgCommArea;
    MSGHEAD *pnewMsgHead = (MSGHEAD *)pgNewCommArea;
    long record = 0;
    int ilPosition = iMSGHEADLEN;
    size_t i;

    INT1 = 0;
    INT2 = 0;
    kolDebug("plMsgHead->iBodylen = [%d] ", plMsgHead->iBodylen);
    for (i = 0; i < count; ++i) {
        if (!line_fits(&lines[i], "fp_pack"))
            return FAIL;
        record += lines[i].width;
    }
    if (record > iMAXBODYLEN) {
        KOL_DEBUGERR("fp_pack: record of [%ld] bytes exceeds the body room [%d], nothing converted", record,
                     iMAXBODYLEN);
        return FAIL;
    }

    for (i = 0; i < count; ++i) {
        const struct fp_line *line = &lines[i];
        char *dst = pgNewCommArea + ilPosition;
        size_t width = (size_t)line->width;
        size_t n;
        char pad = ' ';

        if (line->fill != 0) {
            set_field_name(FP_FILL_NAME);
            n = take_value(_FunFillbuf((char *)line->field, line->fill, line->side, line->prepared, tmpstr), tmpstr);
            pad = line->fill;
        } else {
            set_field_name(line->field);
            n = take_value(_FunFmlGet(sfldname), tmpstr);
        }
        trace_value(line->field, tmpstr);

        if (n >= width) {
            memcpy(dst, tmpstr, width);
        } else if (line->fill != 0 && line->side == 'l') {
            memset(dst, pad, width - n);
            memcpy(dst + (width - n), tmpstr, n);
        } else {
            memcpy(dst, tmpstr, n);
            memset(dst + n, pad, width - n);
        }
        ilPosition += (int)width;
    }
    pnewMsgHead->iBodylen = (short)(ilPosition - iMSGHEADLEN);
    return SUCCESS;
}

long fp_unpack(const struct fp_line *lines, size_t count)
{
    static char tmpstr[FP_WORKBUF];
    MSGHEAD *plMsgHead = (MSGHEAD *)pgCommArea;
    int tmplen = 1;
    size_t i;

    INT1 = 0;
    INT2 = 0;
    kolDebug("plMsgHead->iBodylen = [%d] ", plMsgHead->iBodylen);
    if (plMsgHead->iBodylen < 0 || plMsgHead->iBodylen > iMAXBODYLEN) {
        KOL_DEBUGERR("fp_unpack: iBodylen [%d] outside 0..%d, nothing converted", plMsgHead->iBodylen, iMAXBODYLEN);
        return FAIL;
    }
    for (i = 0; i < count; ++i)
        if (!line_fits(&lines[i], "fp_unpack"))
            return FAIL;

    for (i = 0; i < count; ++i) {
        const struct fp_line *line = &lines[i];

        set_field_name(line->field);
        take_value(record_bytes(tmplen, line->width), tmpstr);
        trace_value(line->field, tmpstr);
        if (strpbrk(tmpstr, "<>") != NULL)
            KOL_DEBUGERR("fp_unpack: field [%s] at position [%d] holds '<' or '>', not taken", sfldname, tmplen);
        else
            FmlSet(sfldname, tmpstr, pgNewCommArea);
        tmplen += line->width;
    }
    return SUCCESS;
}
