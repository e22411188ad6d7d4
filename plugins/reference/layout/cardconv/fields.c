/*
 * The field tables of the ISO 8583 host channels 406, 407 and 440, as the channels' field rows of
 * the configuration database hold them (db/config/chnl8583.sql; a test keeps the two in step).
 *
 * 407 against 406: field 2 up to 19 digits (18), 32 up to 11 (3), 51 of 16 characters (3), 60 up to
 * 100 (999), 61 and 62 up to 200 (999), 121 and 122 up to 100 (999); no fields 46, 104 and 120.
 * 440 against 407: field 44 optional; 51 of 3 characters (16); 55 as hex bytes (type 21, 10 in 407).
 */
#include "cardconvtab.h"

/* The rows that are alike in the three channels. */
#define CARDCONV_COMMON_ROWS \
    [1] = {"CS_mestypeid", 4, 1, 4, 0}, \
    [3] = {"CS_processing_code", 4, 1, 6, 0}, \
    [4] = {"CS_amt_trans", 4, 1, 12, 1}, \
    [5] = {"CS_amt_settl", 4, 1, 12, 0}, \
    [6] = {"CS_amt_cardholdbill", 4, 1, 12, 0}, \
    [7] = {"CS_tran_date_time", 4, 1, 10, 0}, \
    [9] = {"CS_rate_settl", 4, 1, 8, 0}, \
    [10] = {"CS_rate_cardhold_bil", 4, 1, 8, 0}, \
    [11] = {"CS_systrc_audit_num", 4, 1, 6, 0}, \
    [12] = {"CS_time_local_trans", 4, 1, 6, 0}, \
    [13] = {"CS_date_local_trans", 4, 1, 4, 0}, \
    [14] = {"CS_date_expr", 4, 1, 4, 0}, \
    [15] = {"CS_date_settlmt", 4, 1, 4, 0}, \
    [16] = {"CS_date_conv", 4, 1, 4, 0}, \
    [18] = {"CS_mchnt_type", 4, 1, 4, 0}, \
    [19] = {"CS_acqorg_cnt_code", 4, 1, 3, 0}, \
    [22] = {"CS_posentry_mod_cod", 4, 1, 3, 0}, \
    [23] = {"CS_card_seq_id", 4, 1, 3, 0}, \
    [25] = {"CS_pos_cond_code", 4, 1, 2, 0}, \
    [26] = {"CS_pos_pincap_code", 4, 1, 2, 0}, \
    [28] = {"CS_amt_trans_fee", 4, 4, 9, 0}, \
    [33] = {"CS_fwd_inst_id_code", 9, 4, 11, 0}, \
    [35] = {"CS_track_2_data", 9, 4, 37, 0}, \
    [36] = {"CS_track_3data", 10, 4, 104, 0}, \
    [37] = {"CS_retrivl_refnum", 4, 1, 12, 0}, \
    [38] = {"CS_authr_idresp", 4, 4, 6, 0}, \
    [39] = {"CS_resp_code", 4, 4, 2, 0}, \
    [41] = {"CS_cardacpt_termid", 4, 4, 8, 0}, \
    [42] = {"CS_card_accptrid", 4, 4, 15, 0}, \
    [43] = {"CS_cardacpt_nameadd", 4, 4, 40, 0}, \
    [45] = {"CS_track_1_data", 9, 4, 79, 0}, \
    [48] = {"CS_addtnl_datapriv", 10, 4, 512, 0}, \
    [49] = {"CS_currcy_codetrans", 4, 4, 3, 0}, \
    [50] = {"CS_currcycodesettle", 4, 4, 3, 0}, \
    [52] = {"CS_pin_data", 3, 4, 16, 0}, \
    [53] = {"CS_sec_ctrlinfo", 4, 1, 16, 0}, \
    [54] = {"CS_addtnl_amt", 10, 4, 40, 0}, \
    [57] = {"CS_addtnl_data", 10, 4, 100, 0}, \
    [58] = {"CS_ic_pboc_dataresvd", 10, 4, 100, 0}, \
    [59] = {"CS_detail_inqrng", 10, 4, 600, 0}, \
    [63] = {"CS_finacl_net_data", 10, 4, 200, 0}, \
    [70] = {"CS_netmng_infocode", 4, 1, 3, 0}, \
    [90] = {"CS_orig_dataelemts", 4, 1, 42, 0}, \
    [96] = {"CS_msg_securitycode", 4, 4, 8, 0}, \
    [100] = {"CS_rcvg_inst_idcode", 9, 4, 11, 0}, \
    [102] = {"CS_acct_id1", 9, 4, 28, 0}, \
    [103] = {"CS_acct_id2", 9, 4, 28, 0}, \
    [123] = {"CS_issr_instresvd", 10, 4, 100, 0}, \
    [128] = {"CS_msg_authncode", 3, 4, 16, 0}

/* Rows are placed by field number, so their order here is free. Numbers not listed, such as 8 or
   17, stay zeroed with a NULL name, and Convert fails the whole message when the bitmap names one.
   Field 2 is variable (type 9), so PackField refuses a 19-digit value against the 18 here. A field
   must not appear both here and in the common rows: the later initializer would silently replace
   the earlier one. */
const CARDCONVFLD CardConv406[CARDCONV_FIELDS] = {
    CARDCONV_COMMON_ROWS,
    [2] = {"CS_primary_act_num", 9, 4, 18, 0},
    [32] = {"CS_acq_inst_id_code", 9, 4, 3, 0},
    [44] = {"CS_addtnl_respcode", 9, 4, 25, 0},
    [46] = {"CS_filed46", 10, 3, 128, 0},
    [51] = {"CS_currcycode_usracc", 4, 4, 3, 0},
    [55] = {"CS_ICC_data", 10, 4, 255, 0},
    [60] = {"CS_reserved", 10, 4, 999, 0},
    [61] = {"CS_ch_authinfo", 10, 4, 999, 0},
    [62] = {"CS_switching_data", 10, 4, 999, 0},
    [104] = {"CS_Filed104", 10, 1, 6, 0},
    [120] = {"CS_ResField120", 10, 4, 999, 0},
    [121] = {"CS_national_swresved", 10, 4, 999, 0},
    [122] = {"CS_acq_instresvd", 10, 4, 999, 0},
};

/* Bits 46, 104 and 120 have no row here, so a bitmap that converts on 406 fails on this channel if
   it sets one of them. The smaller maxima also refuse rather than cut: a 150-character CS_reserved
   passes 406 (999) but is refused here (100). Field 51 is different, being fixed (type 4): its 16
   is the exact size written, and the codec fills or cuts the value to it. */
const CARDCONVFLD CardConv407[CARDCONV_FIELDS] = {
    CARDCONV_COMMON_ROWS,
    [2] = {"CS_primary_act_num", 9, 4, 19, 0},
    [32] = {"CS_acq_inst_id_code", 9, 4, 11, 0},
    [44] = {"CS_addtnl_respcode", 9, 4, 25, 0},
    [51] = {"CS_currcycode_usracc", 4, 4, 16, 0},
    [55] = {"CS_ICC_data", 10, 4, 255, 0},
    [60] = {"CS_reserved", 10, 4, 100, 0},
    [61] = {"CS_ch_authinfo", 10, 4, 200, 0},
    [62] = {"CS_switching_data", 10, 4, 200, 0},
    [121] = {"CS_national_swresved", 10, 4, 100, 0},
    [122] = {"CS_acq_instresvd", 10, 4, 100, 0},
};

/* Field 55 is counted in packed bytes, two hex digits each: 510 digits give (510 + 1) / 2 = 255
   and pass, 511 give 256 and are refused, whereas 407 allows 255 characters. The optional mark on
   field 44 works only in PACK: an empty value clears bit 44 in the bitmap already written and adds
   no bytes, while on 407 the field is packed from the empty value. In UNPACK a set bit 44 is read
   like any other field. */
const CARDCONVFLD CardConv440[CARDCONV_FIELDS] = {
    CARDCONV_COMMON_ROWS,
    [2] = {"CS_primary_act_num", 9, 4, 19, 0},
    [32] = {"CS_acq_inst_id_code", 9, 4, 11, 0},
    [44] = {"CS_addtnl_respcode", 9, 4, 25, 1},
    [51] = {"CS_currcycode_usracc", 4, 4, 3, 0},
    [55] = {"CS_ICC_data", 21, 4, 255, 0},
    [60] = {"CS_reserved", 10, 4, 100, 0},
    [61] = {"CS_ch_authinfo", 10, 4, 200, 0},
    [62] = {"CS_switching_data", 10, 4, 200, 0},
    [121] = {"CS_national_swresved", 10, 4, 100, 0},
    [122] = {"CS_acq_instresvd", 10, 4, 100, 0},
};
