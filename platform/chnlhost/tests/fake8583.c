/*
 * A channel-layout plug-in of an ISO 8583 host channel (pack type 4), channel 406, for the tests of
 * the dispatch through the _FunFMT8583 pointer: the channel process binds the pointer, the plug-in
 * never sets it.
 */
#include <string.h>

#include "kol.h"
#include "zev30.h"
#include "globle_zev30.h"
#include "zevusr.h"
#include "chnlentry.h"

#define CHNL_ID 406
#define PACK_TYPE 4

int INT1;
int INT2;
char sfldname[2048];
chnl_iso8583_fn _FunFMT8583;

static const struct chnl_trncode trncode_rows[] = {
    {"312600", "ZZZ", "312600", "10007", 0, 806, 0},
};

static const struct chnl_fmt fmt_rows[] = {
    {12, "10007", "312600", 1, NULL, "7238000108C08000"},
    {22, "10007", "312600", 1, NULL, "7238000108C08001"},
};

int ZEVGetChnl(void) { return CHNL_ID; }

long _FunFMTLoadd(void)
{
    igpacktype = PACK_TYPE;
    return SUCCESS;
}

long doFunPRE(void) { return 0; }
long doFunAFT(void) { return 0; }

int UpdataTrncode(void)
{
    return chnl_updata_trncode(trncode_rows, sizeof trncode_rows / sizeof trncode_rows[0]);
}

int doFunFMT(void)
{
    return chnl_do_fmt(fmt_rows, sizeof fmt_rows / sizeof fmt_rows[0], CHNL_ID, PACK_TYPE, &_FunFMT8583);
}
