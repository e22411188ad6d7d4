/*
 * libconv205_hand: the hand-written channel-layout plug-in of channel 205, a teller-cash-recycler
 * device channel whose device messages are fixed-position records (pack type 2); the reference the
 * channel layer's tests (platform/chnlhost/tests) hold the generated libconv205
 * (plugins/layout/layoutgen) against. A channel process loads the generated one, never this.
 *
 * It has the entry points of every channel-layout plug-in: the loading process (in the tests,
 * libchnlhost) opens it (dlopen, immediate binding), calls _FunFMTLoadd for the channel's
 * attributes, and then, per message, UpdataTrncode (outer code to inner code, business number and
 * route queue) and doFunFMT (the layout for the head of pgNewCommArea). The 31 layouts are in
 * layouts205.c. Everything the plug-in calls resolves in that process: the runtime core, the debug
 * log, ZEVMsgsend, _FunFillbuf and the pre-function _FunChnlPre_QMHODI. The same data is entered as
 * configuration rows in db/config/chnl205.sql.
 */
#include <string.h>

#include "kol.h"
#include "zev30.h"
#include "globle_zev30.h"
#include "zevusr.h"
#include "chnlhost.h"
#include "chnlentry.h"
#include "fixpos.h"
#include "layouts205.h"

#define CHNL_ID 205
#define PACK_TYPE 2 /* fixed positions */

int INT1;
int INT2;
char sfldname[2048];
char sordbuf[2048];
char sgnote1[33];
char sgnote2[33];
char sgnote3[65];

/* Transaction-code rows, in the order tried (every branch "ZZZ", reversal mode 0). */
static const struct chnl_trncode trncode_rows[] = {
    {"040001", "ZZZ", "040001", "10006", 0, 805, 1},
    {"040002", "ZZZ", "040002", "10006", 0, 805, 1},
    {"040003", "ZZZ", "040003", "10006", 0, 805, 1},
    {"040004", "ZZZ", "040004", "10006", 0, 805, 1},
    {"040101", "ZZZ", "040101", "10006", 0, 805, 1},
    {"040102", "ZZZ", "040102", "10006", 0, 805, 1},
    {"040201", "ZZZ", "040201", "10006", 0, 805, 1},
    {"040203", "ZZZ", "040203", "10006", 0, 805, 0},
    {"040214", "ZZZ", "040214", "10006", 0, 805, 1},
    {"040901", "ZZZ", "040901", "10006", 0, 805, 1},
    {"040902", "ZZZ", "040902", "10006", 0, 805, 1},
    {"040905", "ZZZ", "040905", "10006", 0, 805, 1},
    {"BADC00", "ZZZ", "140902", "10007", 0, 806, 0},
    {"BCLM00", "ZZZ", "040900", "10007", 0, 806, 0},
    {"DZCK00", "ZZZ", "040904", "10007", 0, 806, 0},
    {"DZJY00", "ZZZ", "040903", "10007", 0, 806, 0},
    {"QLST00", "ZZZ", "313400", "10007", 0, 806, 0},
    {"TCWC00", "ZZZ", "330000", "10007", 0, 806, 0},
    {"TCWD00", "ZZZ", "312600", "10007", 0, 806, 0},
    {"TDEP00", "ZZZ", "312400", "10007", 0, 806, 0},
    {"TFIT00", "ZZZ", "800001", "10007", 0, 806, 0},
    {"TINQ00", "ZZZ", "405200", "10007", 0, 806, 0},
    {"TPCM00", "ZZZ", "860500", "10007", 0, 806, 0},
    {"TRQK00", "ZZZ", "800000", "10007", 0, 806, 0},
};

/* Layout dispatch rows: class 11 (unpack), then 12 (pack); within each "10006", then "10007". */
static const struct chnl_fmt fmt_rows[] = {
    {11, "10006", "040001", 1, _FunFMT4000102, ""},
    {11, "10006", "040002", 1, _FunFMT4000202, ""},
    {11, "10006", "040003", 1, _FunFMT4000302, ""},
    {11, "10006", "040004", 1, _FunFMT4000402, ""},
    {11, "10006", "040101", 1, _FunFMT4010102, ""},
    {11, "10006", "040102", 1, _FunFMT4010202, ""},
    {11, "10006", "040201", 1, _FunFMT4020102, ""},
    {11, "10006", "040203", 1, _FunFMT4020302, ""},
    {11, "10006", "040214", 1, _FunFMT4021402, ""},
    {11, "10006", "040901", 1, _FunFMT4090102, ""},
    {11, "10006", "040905", 1, _FunFMT4090502, ""},
    {11, "10007", "040900", 1, _FunFMT4090102, ""},
    {11, "10007", "040903", 1, _FunFMT409302, ""},
    {11, "10007", "040904", 1, _FunFMT409402, ""},
    {11, "10007", "140902", 1, _FunFMT4090202, ""},
    {11, "10007", "312400", 1, _FunFMT4000402, ""},
    {11, "10007", "312600", 1, _FunFMT4000102, ""},
    {11, "10007", "313400", 1, _FunFMT4020302, ""},
    {11, "10007", "330000", 1, _FunFMT4000202, ""},
    {11, "10007", "405200", 1, _FunFMT4020102, ""},
    {11, "10007", "800000", 1, _FunFMT4090502, ""},
    {11, "10007", "800001", 1, _FunFMT800102, ""},
    {11, "10007", "860500", 1, _FunFMT860502, ""},
    {12, "10006", "040001", 1, _FunFMT4000101, ""},
    {12, "10006", "040002", 1, _FunFMT4000201, ""},
    {12, "10006", "040004", 1, _FunFMT4000401, ""},
    {12, "10006", "040101", 1, _FunFMT4010101, ""},
    {12, "10006", "040102", 1, _FunFMT4010201, ""},
    {12, "10006", "040201", 1, _FunFMT4020101, ""},
    {12, "10006", "040203", 1, _FunFMT4020301, ""},
    {12, "10006", "040214", 1, _FunFMT4021401, ""},
    {12, "10006", "040901", 1, _FunFMT4090101, ""},
    {12, "10006", "040902", 1, _FunFMT4090201, ""},
    {12, "10006", "040905", 1, _FunFMT4090501, ""},
    {12, "10007", "040900", 1, _FunFMT4090101, ""},
    {12, "10007", "040903", 1, _FunFMT409301, ""},
    {12, "10007", "040904", 1, _FunFMT409401, ""},
    {12, "10007", "140902", 1, _FunFMT4090201, ""},
    {12, "10007", "312400", 1, _FunFMT4000401, ""},
    {12, "10007", "312600", 1, _FunFMT4000101, ""},
    {12, "10007", "313400", 1, _FunFMT4020301, ""},
    {12, "10007", "330000", 1, _FunFMT4000201, ""},
    {12, "10007", "405200", 1, _FunFMT4020101, ""},
    {12, "10007", "800000", 1, _FunFMT4090501, ""},
    {12, "10007", "800001", 1, _FunFMT800101, ""},
    {12, "10007", "860500", 1, _FunFMT860501, ""},
};

int ZEVGetChnl(void)
{
    return CHNL_ID;
}

long _FunFMTLoadd(void)
{
    igchnlattr = 0;
    igcomm_mq = 0;
    igSecu_mq = 0;
    igpacktype = PACK_TYPE;
    igunpack_sectype = 0;
    igpack_sectype = 0;
    igpreflag = 1;
    igaftflag = 0;
    igOutCom_id = 0;
    memcpy(sgprefun, "_FunChnlPre_QMHODI", sizeof "_FunChnlPre_QMHODI");
    memcpy(sgaftfun, "", sizeof "");
    memcpy(sgnote1, "", sizeof "");
    memcpy(sgnote2, "", sizeof "");
    memcpy(sgnote3, "", sizeof "");
    kolDebug("igpreflag =[%d],igaftflag =[%d]", igpreflag, igaftflag);
    return SUCCESS;
}

long doFunPRE(void)
{
    return _FunChnlPre_QMHODI();
}

long doFunAFT(void)
{
    return 0;
}

int UpdataTrncode(void)
{
    return chnl_updata_trncode(trncode_rows, sizeof trncode_rows / sizeof trncode_rows[0]);
}

/* Layout script 1: channel 205 has none. */
long _FunFMT1(void)
{
    return SUCCESS;
}

int doFunFMT(void)
{
    return chnl_do_fmt(fmt_rows, sizeof fmt_rows / sizeof fmt_rows[0], CHNL_ID, PACK_TYPE, NULL);
}
