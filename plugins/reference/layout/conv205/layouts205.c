/*
 * The 31 fixed-position layouts of channel 205 (teller cash recycler): 16 unpack layouts that cut the
 * device's requests into tagged fields and 15 pack layouts that build its replies. Each is one line
 * table run by the fixed-position engine (layoutkit/fixpos.h); the same lines are configuration rows
 * of the layout compiler (db/config/chnl205.sql), and a test holds the two together.
 *
 * Values that differ from their neighbours are configured so and kept: sFeeAmt and sAvailBal of
 * 4000101 prepared at 16 for 12 positions, sICData of 4000401 at 258 for 256, sCustomerNum of
 * 4010201 at 20 for 19, sAvailBal of 4021401 at 12 for 16 (padded to its width by the engine),
 * sTranAmt of 4090101 and 4090201 filled with '0' on the right, sICData of 4020101 on the left.
 */
#include "fixpos.h"
#include "layouts205.h"

/* The five fields that begin every device record: code, device, branch, trace number, date. */
#define DEVICE_KEY \
    FP_FIELD("sTranCode", 6), \
    FP_FIELD("sDevID", 8), \
    FP_FIELD("sBranchID", 3), \
    FP_FIELD("sDevTraceNum", 6), \
    FP_FIELD("sDevDate", 10),

/* Request head: the 88 bytes that begin most device requests. */
#define REQUEST_HEAD \
    DEVICE_KEY \
    FP_FIELD("sTellerNum", 6), \
    FP_FIELD("sCardEntryMode", 3), \
    FP_FIELD("sCardSeqNo", 3), \
    FP_FIELD("sTerminalEntryCap", 1), \
    FP_FIELD("sICCardConditionCode", 1), \
    FP_FIELD("sICChipSt", 1), \
    FP_FIELD("sFiller", 40),

/* The first 73 bytes of the reply head; its fill lines prepare their value. */
#define REPLY_HEAD_TOP \
    DEVICE_KEY \
    FP_FILL("sHosttracenum", 8, ' ', 'r', 8), \
    FP_FILL("sHostdate", 8, ' ', 'r', 8), \
    FP_FILL("sTellerNum", 6, ' ', 'r', 6), \
    FP_FIELD("sZevTraceNum", 12), \
    FP_FILL("sZevRespCode", 6, '0', 'l', 6),

/* Reply head: the 241 bytes that begin most device replies. */
#define REPLY_HEAD \
    REPLY_HEAD_TOP \
    FP_FILL("sRetMesg", 128, ' ', 'r', 128), \
    FP_FILL("sFiller", 40, ' ', 'r', 40),

/* The reply head with sRetMesg and sFiller taken from the fields as they are. */
#define REPLY_HEAD_PLAIN \
    REPLY_HEAD_TOP \
    FP_FIELD("sRetMesg", 128), \
    FP_FIELD("sFiller", 40),

/* Behind DEVICE_KEY in the own reply heads of 4010201 and 4020301: a six-position host date and
 * a three-position answer code taken from its field. */
#define REPLY_SHORT_DATE \
    FP_FILL("sHosttracenum", 8, ' ', 'r', 8), \
    FP_FILL("sHostdate", 6, ' ', 'r', 6), \
    FP_FILL("sTellerNum", 6, ' ', 'r', 6), \
    FP_FIELD("sZevTraceNum", 12), \
    FP_FIELD("sZevRespCode", 3),

/* Account number, PIN block and the two tracks of a card request. */
#define CARD_DATA \
    FP_FIELD("sAccNo", 19), \
    FP_FIELD("sPinBlock", 16), \
    FP_FIELD("sTrack2", 37), \
    FP_FIELD("sTrack3", 104),

/* pack, 599 bytes, 19 lines */
static const struct fp_line lines4000101[] = {
    REPLY_HEAD
    FP_FILL("sAccNo", 19, ' ', 'r', 19),
    FP_FIELD("sCurrency", 3),
    FP_FILL("sFeeAmt", 12, '0', 'l', 16),
    FP_FILL("sAvailBal", 12, '0', 'l', 16),
    FP_FILL("sICData", 256, ' ', 'r', 256),
    FP_FILL("sReserve", 40, '0', 'l', 40),
    FP_FILL("sMac", 16, ' ', 'r', 16),
};
FP_PACK_LAYOUT(4000101)

/* unpack, 599 bytes, 22 lines */
static const struct fp_line lines4000102[] = {
    REQUEST_HEAD
    CARD_DATA
    FP_FIELD("sCurrency", 3),
    FP_FIELD("sTranAmt", 12),
    FP_FIELD("sAtmCirNo", 8),
    FP_FIELD("sICData", 256),
    FP_FIELD("sReserve", 40),
    FP_FIELD("sMac", 16),
};
FP_UNPACK_LAYOUT(4000102)

/* pack, 257 bytes, 13 lines */
static const struct fp_line lines4000201[] = {
    REPLY_HEAD
    FP_FILL("sMac", 16, ' ', 'r', 16),
};
FP_PACK_LAYOUT(4000201)

/* unpack, 447 bytes, 19 lines */
static const struct fp_line lines4000202[] = {
    REQUEST_HEAD
    FP_FIELD("sAccNo", 19),
    FP_FIELD("sOraTranAmt", 12),
    FP_FIELD("sOraDevDateTime", 10),
    FP_FIELD("sOraDevTraceNum", 6),
    FP_FIELD("sICData", 256),
    FP_FIELD("sReserve", 40),
    FP_FIELD("sMac", 16),
};
FP_UNPACK_LAYOUT(4000202)

/* unpack, 290 bytes, 17 lines */
static const struct fp_line lines4000302[] = {
    FP_FIELD("sTranCode", 6),
    FP_FIELD("sDevID", 8),
    FP_FIELD("sBranchID", 3),
    FP_FIELD("sDevTraceNum", 6),
    FP_FIELD("sDevDate", 20),
    FP_FIELD("sTellerNum", 6),
    FP_FIELD("sCardEntryMode", 3),
    FP_FIELD("sCardSeqNo", 3),
    FP_FIELD("sTerminalEntryCap", 1),
    FP_FIELD("sICCardConditionCode", 1),
    FP_FIELD("sICChipSt", 1),
    FP_FIELD("sFiller", 40),
    CARD_DATA
    FP_FIELD("sMac", 16),
};
FP_UNPACK_LAYOUT(4000302)

/* pack, 599 bytes, 19 lines */
static const struct fp_line lines4000401[] = {
    REPLY_HEAD
    FP_FILL("sAccNo", 19, ' ', 'r', 19),
    FP_FIELD("sCurrency", 3),
    FP_FIELD("sTranAmt", 12),
    FP_FILL("sBalanceAmt", 12, '0', 'l', 12),
    FP_FILL("sICData", 256, ' ', 'r', 258),
    FP_FILL("sReserve", 40, ' ', 'r', 40),
    FP_FILL("sMac", 16, ' ', 'r', 16),
};
FP_PACK_LAYOUT(4000401)

/* unpack, 603 bytes, 23 lines */
static const struct fp_line lines4000402[] = {
    REQUEST_HEAD
    CARD_DATA
    FP_FIELD("sCurrency", 3),
    FP_FIELD("sTranAmt", 12),
    FP_FIELD("sAtmCirNo", 8),
    FP_FIELD("sDepNum", 4),
    FP_FIELD("sICData", 256),
    FP_FIELD("sReserve", 40),
    FP_FIELD("sMac", 16),
};
FP_UNPACK_LAYOUT(4000402)

/* pack, 288 bytes, 12 lines */
static const struct fp_line lines4010101[] = {
    DEVICE_KEY
    FP_FIELD("sZevTraceNum", 8),
    FP_FIELD("sZevRespCode", 3),
    FP_FIELD("sRetMesg", 128),
    FP_FIELD("sFiller", 1),
    FP_FILL("sAccNo", 19, ' ', 'r', 19),
    FP_FILL("sAccName", 80, ' ', 'r', 80),
    FP_FILL("sMac", 16, ' ', 'r', 16),
};
FP_PACK_LAYOUT(4010101)

/* unpack, 1246 bytes, 29 lines */
static const struct fp_line lines4010102[] = {
    FP_FIELD("sTranCode", 6),
    FP_FIELD("sDevType", 1),
    FP_FIELD("sDevID", 8),
    FP_FIELD("sTranDate", 8),
    FP_FIELD("sCreTranTime", 14),
    FP_FIELD("sZevTraceNum", 20),
    FP_FIELD("sDevstatus", 1),
    FP_FIELD("sWorkKeyId", 12),
    FP_FIELD("sTotalNum", 12),
    FP_FIELD("sInFileName", 128),
    FP_FIELD("sICData", 258),
    FP_FIELD("sReserve", 512),
    FP_FIELD("sAccNo", 19),
    FP_FIELD("sOldPinBlock", 16),
    FP_FIELD("sPinBlock", 16),
    FP_FIELD("sTrack2", 37),
    FP_FIELD("sTrack3", 104),
    FP_FIELD("sLogCU1Count", 12),
    FP_FIELD("sLogCU2Count", 12),
    FP_FIELD("sLogCU3Count", 12),
    FP_FIELD("sLogCU4Count", 12),
    FP_FIELD("sAtmCirNo", 4),
    FP_FIELD("sStatus1", 1),
    FP_FIELD("sStatus2", 1),
    FP_FIELD("sStatus3", 1),
    FP_FIELD("sStatus4", 1),
    FP_FIELD("sPrintStatus", 1),
    FP_FIELD("sRePrintSts", 1),
    FP_FIELD("sMac", 16),
};
FP_UNPACK_LAYOUT(4010102)

/* pack, 396 bytes, 18 lines */
static const struct fp_line lines4010201[] = {
    DEVICE_KEY
    REPLY_SHORT_DATE
    FP_FIELD("sRetMesg", 128),
    FP_FIELD("sFiller", 40),
    FP_FILL("sCustomerNum", 19, ' ', 'r', 20),
    FP_FILL("sAccName", 80, ' ', 'r', 80),
    FP_FIELD("sZjlx", 1),
    FP_FIELD("sZjhm", 40),
    FP_FIELD("sPzLx", 4),
    FP_FIELD("sMac", 16),
};
FP_PACK_LAYOUT(4010201)

/* unpack, 725 bytes, 16 lines */
static const struct fp_line lines4010202[] = {
    DEVICE_KEY
    FP_FIELD("sCardEntryMode", 3),
    FP_FIELD("sCardSeqNo", 3),
    FP_FIELD("sTerminalEntryCap", 1),
    FP_FIELD("sICCardConditionCode", 1),
    FP_FIELD("sICChipSt", 1),
    FP_FIELD("sFiller", 512),
    FP_FIELD("sAccNo", 19),
    FP_FIELD("sPinBlock", 16),
    FP_FIELD("sTrack2", 16),
    FP_FIELD("sTrack3", 104),
    FP_FIELD("sMac", 16),
};
FP_UNPACK_LAYOUT(4010202)

/* pack, 599 bytes, 19 lines */
static const struct fp_line lines4020101[] = {
    REPLY_HEAD
    FP_FILL("sAccNo", 19, ' ', 'r', 19),
    FP_FIELD("sCurrency", 3),
    FP_FILL("sBalanceAmt", 12, '0', 'l', 12),
    FP_FILL("sAvailBal", 12, '0', 'l', 12),
    FP_FILL("sICData", 256, ' ', 'l', 256),
    FP_FILL("sReserve", 40, '0', 'l', 40),
    FP_FILL("sMac", 16, ' ', 'r', 16),
};
FP_PACK_LAYOUT(4020101)

/* unpack, 579 bytes, 20 lines */
static const struct fp_line lines4020102[] = {
    REQUEST_HEAD
    CARD_DATA
    FP_FIELD("sCurrency", 3),
    FP_FIELD("sICData", 256),
    FP_FIELD("sReserve", 40),
    FP_FIELD("sMac", 16),
};
FP_UNPACK_LAYOUT(4020102)

/* pack, 3268 bytes, 17 lines */
static const struct fp_line lines4020301[] = {
    DEVICE_KEY
    REPLY_SHORT_DATE
    FP_FILL("sRetMesg", 128, ' ', 'r', 128),
    FP_FILL("sFiller", 40, ' ', 'r', 40),
    FP_FIELD("sAccNo", 19),
    FP_FILL("sDetaDate", 999, ' ', 'r', 999),
    FP_FILL("sDetaDateTwo", 999, ' ', 'r', 999),
    FP_FILL("sDetaDateThr", 999, ' ', 'r', 999),
    FP_FILL("sMac", 16, ' ', 'r', 16),
};
FP_PACK_LAYOUT(4020301)

/* unpack, 299 bytes, 20 lines */
static const struct fp_line lines4020302[] = {
    REQUEST_HEAD
    CARD_DATA
    FP_FIELD("sCurrency", 3),
    FP_FIELD("sBegDate", 8),
    FP_FIELD("sEndDate", 8),
    FP_FIELD("sMac", 16),
};
FP_UNPACK_LAYOUT(4020302)

/* pack, 369 bytes, 15 lines */
static const struct fp_line lines4021401[] = {
    DEVICE_KEY
    FP_FILL("sTellerNum", 6, ' ', 'r', 6),
    FP_FIELD("sZevTraceNum", 12),
    FP_FIELD("sZevRespCode", 3),
    FP_FILL("sRetMesg", 128, ' ', 'r', 128),
    FP_FILL("sFiller", 40, ' ', 'r', 40),
    FP_FILL("sAccNo", 19, ' ', 'r', 19),
    FP_FILL("sAccName", 80, ' ', 'r', 80),
    FP_FILL("sBalanceAmt", 16, '0', 'l', 16),
    FP_FILL("sAvailBal", 16, '0', 'l', 12),
    FP_FILL("sMac", 16, ' ', 'r', 16),
};
FP_PACK_LAYOUT(4021401)

/* unpack, 280 bytes, 17 lines */
static const struct fp_line lines4021402[] = {
    REQUEST_HEAD
    CARD_DATA
    FP_FIELD("sMac", 16),
};
FP_UNPACK_LAYOUT(4021402)

/* pack, 257 bytes, 15 lines */
static const struct fp_line lines4090101[] = {
    REPLY_HEAD_PLAIN
    FP_FILL("sTranAmt", 12, '0', 'r', 12),
    FP_FIELD("sCurrency", 3),
    FP_FIELD("sflag", 1),
};
FP_PACK_LAYOUT(4090101)

/* unpack, 103 bytes, 14 lines */
static const struct fp_line lines4090102[] = {
    REQUEST_HEAD
    FP_FIELD("sTranAmt", 12),
    FP_FIELD("sCurrency", 3),
};
FP_UNPACK_LAYOUT(4090102)

/* pack, 256 bytes, 14 lines */
static const struct fp_line lines4090201[] = {
    REPLY_HEAD_PLAIN
    FP_FILL("sTranAmt", 12, '0', 'r', 12),
    FP_FIELD("sCurrency", 3),
};
FP_PACK_LAYOUT(4090201)

/* unpack, 103 bytes, 14 lines */
static const struct fp_line lines4090202[] = {
    REQUEST_HEAD
    FP_FIELD("sTranAmt", 12),
    FP_FIELD("sCurrency", 3),
};
FP_UNPACK_LAYOUT(4090202)

/* pack, 289 bytes, 16 lines */
static const struct fp_line lines4090501[] = {
    REPLY_HEAD
    FP_FIELD("sPINKey", 16),
    FP_FIELD("sPINKeyChk", 8),
    FP_FIELD("sMACKey", 16),
    FP_FIELD("sMacKeyChk", 8),
};
FP_PACK_LAYOUT(4090501)

/* unpack, 91 bytes, 13 lines */
static const struct fp_line lines4090502[] = {
    REQUEST_HEAD
    FP_FIELD("SInfoCode", 3),
};
FP_UNPACK_LAYOUT(4090502)

/* pack, 244 bytes, 13 lines */
static const struct fp_line lines409301[] = {
    REPLY_HEAD
    FP_FIELD("sState", 3),
};
FP_PACK_LAYOUT(409301)

/* unpack, 246 bytes, 16 lines */
static const struct fp_line lines409302[] = {
    REQUEST_HEAD
    FP_FIELD("sCheckDate", 8),
    FP_FIELD("sCountNum", 12),
    FP_FIELD("sFileSize", 10),
    FP_FIELD("sFileName", 128),
};
FP_UNPACK_LAYOUT(409302)

/* pack, 391 bytes, 15 lines */
static const struct fp_line lines409401[] = {
    REPLY_HEAD
    FP_FILL("sCountNum", 12, '0', 'l', 12),
    FP_FILL("sFileSize", 10, '0', 'l', 10),
    FP_FILL("sFileName", 128, ' ', 'r', 128),
};
FP_PACK_LAYOUT(409401)

/* unpack, 96 bytes, 13 lines */
static const struct fp_line lines409402[] = {
    REQUEST_HEAD
    FP_FIELD("sCheckDate", 8),
};
FP_UNPACK_LAYOUT(409402)

/* pack, 541 bytes, 13 lines */
static const struct fp_line lines800101[] = {
    REPLY_HEAD
    FP_FIELD("sCardInfo", 300),
};
FP_PACK_LAYOUT(800101)

/* unpack, 88 bytes, 12 lines */
static const struct fp_line lines800102[] = {
    REQUEST_HEAD
};
FP_UNPACK_LAYOUT(800102)

/* pack, 241 bytes, 12 lines */
static const struct fp_line lines860501[] = {
    REPLY_HEAD
};
FP_PACK_LAYOUT(860501)

/* unpack, 576 bytes, 19 lines */
static const struct fp_line lines860502[] = {
    REQUEST_HEAD
    CARD_DATA
    FP_FIELD("sICData", 256),
    FP_FIELD("sReserve", 40),
    FP_FIELD("sMac", 16),
};
FP_UNPACK_LAYOUT(860502)
