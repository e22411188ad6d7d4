/*
 * chnlentry.h - the table-driven entry points of a channel-layout plug-in.
 *
 * A plug-in holds its configured rows as two tables and hands them to these functions from its
 * exported entry points (UpdataTrncode, doFunFMT):
 *
 *   chnl_updata_trncode  maps the peer's code in the head of pgCommArea (aExtCode, and the branch: the
 *                        three bytes at offset 26 of aMemo2) by the first matching row: writes
 *                        aTrncode, BusiNum, iTrnRevmode, switch_mq, the clear flag into aMemo2[0] and
 *                        igSwitch_mq; SUCCESS. No row: an error line, FAIL, nothing written.
 *   chnl_do_fmt          runs the layout that the head of pgNewCommArea selects (iMsgClass, BusiNum,
 *                        aTrncode, iSwitch_num; first matching row, exact comparisons) and returns its
 *                        result; no row: ZEVMsgsend(302006, NULL) and 302006, pgNewCommArea untouched.
 *                        In an ISO 8583 channel (pack type 4) class 11 and 21 go straight to the
 *                        layout library through the plug-in's _FunFMT8583 pointer (UNPACK, empty
 *                        bitmap), and a class 12 or 22 row calls it with PACK and the row's bitmap;
 *                        a pointer the channel process has not bound: an error line and FAIL.
 *
 * Head texts compare equal to a row's text only when they end where it ends inside their field, so a
 * head code without its NUL matches nothing and is never read past its field.
 */
#ifndef CHNLENTRY_H
#define CHNLENTRY_H

#include <stddef.h>

struct chnl_trncode {
    const char *ext_code; /* outer code, compared with aExtCode */
    const char *branch;   /* three characters, or "ZZZ" for any branch */
    const char *trn_code; /* inner code for aTrncode */
    const char *busi_num; /* business number for BusiNum */
    short rev_mode;       /* iTrnRevmode */
    short route_mq;       /* switch_mq and igSwitch_mq */
    unsigned char clear;  /* the byte written into aMemo2[0] */
};

typedef long (*chnl_layout_fn)(void);
typedef long (*chnl_iso8583_fn)(short chnl, short direction, char *bitmap);

struct chnl_fmt {
    short msg_class;
    const char *busi_num;
    const char *trn_code;
    short switch_num;
    chnl_layout_fn layout; /* _FunFMT<id> */
    const char *bitmap;    /* ISO 8583 channels: the row's bitmap as hexadecimal text */
};

#include "fixpos.h"

LAYOUTKIT_LOCAL int chnl_updata_trncode(const struct chnl_trncode *rows, size_t count);
LAYOUTKIT_LOCAL int chnl_do_fmt(const struct chnl_fmt *rows, size_t count, short chnl, short packtype,
                chnl_iso8583_fn const *iso8583);

#endif /* CHNLENTRY_H */
