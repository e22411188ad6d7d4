/*
 * The table-driven entry points of a channel-layout plug-in (chnlentry.h).
 */
#include "chnlentry.h"

#include <string.h>

#include "kol.h"
#include "zev30.h"
#include "globle_zev30.h"
#include "zevplat.h"
#include "zevusr.h"

#define BRANCH_AT 26  /* offset of the branch in aMemo2 */
#define ANY_BRANCH "ZZZ"
#define PACKTYPE_ISO8583 4

/* The head text field (width bytes, NUL-terminated or not) equals text. */
static int head_text_is(const char *field, size_t width, const char *text)
{
    /* Counting the NUL makes the comparison exact: for a six-character text, seven bytes must
       match, so the field must be at least seven wide. The width test comes first and keeps memcmp
       inside the field. */
    size_t n = strlen(text);
    return n < width && memcmp(field, text, n + 1) == 0;
}

/* Cuts text to width - 1 bytes so the NUL always fits. Bytes behind the NUL keep their old
   content. */
static void put_head_text(char *field, size_t width, const char *text)
{
    size_t n = strnlen(text, width - 1);
    memcpy(field, text, n);
    field[n] = '\0';
}

int chnl_updata_trncode(const struct chnl_trncode *rows, size_t count)
{
    MSGHEAD *plMsgHead = (MSGHEAD *)pgCommArea;
    char sBranch[4];
    size_t i;

    memset(sBranch, 0, sizeof sBranch);
    /* Three bytes go into four zeroed ones, so sBranch is terminated for the trace and strcmp. */
    memcpy(sBranch, plMsgHead->aMemo2 + BRANCH_AT, 3);
    kolDebug("算出交易码为[%.*s],分行号为[%s] ", (int)strnlen(plMsgHead->aExtCode, sizeof plMsgHead->aExtCode),
             plMsgHead->aExtCode, sBranch);

    /* The first match wins, so a row for one branch must stand before a "ZZZ" row with the same
       ext_code. */
    for (i = 0; i < count; ++i) {
        const struct chnl_trncode *r = &rows[i];
        if (!head_text_is(plMsgHead->aExtCode, sizeof plMsgHead->aExtCode, r->ext_code))
            continue;
        if (strcmp(r->branch, ANY_BRANCH) != 0 && strcmp(sBranch, r->branch) != 0)
            continue;
        put_head_text(plMsgHead->aTrncode, sizeof plMsgHead->aTrncode, r->trn_code);
        put_head_text(plMsgHead->BusiNum, sizeof plMsgHead->BusiNum, r->busi_num);
        plMsgHead->iTrnRevmode = r->rev_mode;
        plMsgHead->switch_mq = r->route_mq;
        plMsgHead->aMemo2[0] = (char)r->clear;
        igSwitch_mq = r->route_mq;
        return SUCCESS;
    }
    kolDebugerr("交易没有设置内外交易码转换,请在对应的接入渠道添加内外交易码转换");
    return FAIL;
}

static long call_iso8583(chnl_iso8583_fn const *iso8583, short chnl, short direction, const char *bitmap)
{
    /* The layout library takes a non-const char *, so it gets this writable copy instead of the
       row's constant text. It holds 32 hexadecimal digits, 128 bits, and the NUL; the next call
       overwrites it. */
    static char text[33];
    if (iso8583 == NULL || *iso8583 == NULL) {
        KOL_DEBUGERR("doFunFMT: channel [%d] has no ISO 8583 layout library bound (_FunFMT8583 is null)", chnl);
        return FAIL;
    }
    put_head_text(text, sizeof text, bitmap);
    return (*iso8583)(chnl, direction, text);
}

int chnl_do_fmt(const struct chnl_fmt *rows, size_t count, short chnl, short packtype,
                chnl_iso8583_fn const *iso8583)
{
    MSGHEAD *pnewMsgHead = (MSGHEAD *)pgNewCommArea;
    short msg_class = pnewMsgHead->iMsgClass;
    size_t i;

    /* These classes return before the table is searched, so they need no row. */
    if (packtype == PACKTYPE_ISO8583 && (msg_class == 11 || msg_class == 21))
        return (int)call_iso8583(iso8583, chnl, UNPACK, "");

    for (i = 0; i < count; ++i) {
        const struct chnl_fmt *r = &rows[i];
        if (r->msg_class != msg_class)
            continue;
        if (!head_text_is(pnewMsgHead->BusiNum, sizeof pnewMsgHead->BusiNum, r->busi_num))
            continue;
        if (!head_text_is(pnewMsgHead->aTrncode, sizeof pnewMsgHead->aTrncode, r->trn_code))
            continue;
        if (r->switch_num != pnewMsgHead->iSwitch_num)
            continue;
        /* Here the row supplies only its bitmap and its layout is not called. A matching row of
           another class goes on to layout, which must then point to a function. */
        if (packtype == PACKTYPE_ISO8583 && (msg_class == 12 || msg_class == 22))
            return (int)call_iso8583(iso8583, chnl, PACK, r->bitmap);
        return (int)r->layout();
    }
    ZEVMsgsend(ZEV_NO_SCRIPT, NULL);
    return ZEV_NO_SCRIPT;
}
