/*
 * txnfun.h - the transaction user functions and the common transaction functions they call.
 *
 * Every function here is an exported int f(...) that works on the tagged fields of the message in
 * pgCommArea (and, where named, on the business database inside the caller's unit of work): 0 when
 * done, -1 when stopped at a failure. A result counts as a failure only when it is exactly -1. The
 * outcome for the route reaches it in the field sZevRespCode. No user function commits or rolls back:
 * the flow plug-in ends the unit of work.
 *
 * A user function that returns -1 never leaves "000" (or nothing) in sZevRespCode: where its step has
 * no code of its own it writes one (P02 host request values, P03 amount, P04 cash check, P05 cash
 * account, P07 journal update); a code an earlier step or the host wrote stays.
 *
 * FlowEngine links libtxncommon, libtxn3126, libtxn0409, libtxn8000, libtxn8605, libtxn4092 and
 * libcomtxn, so each finds the others' functions by name in its global scope; none names another as a
 * dependency. libtxnvcommon, libchipcommon and libtest are linked by no program of this system.
 */
#ifndef TXNFUN_H
#define TXNFUN_H

#ifdef __cplusplus
extern "C" {
#endif

/* ---- libtxncommon: the parts every device and host exchange shares ---- */
int _pcommon_sorp_in(void);      /* device request checks: "000", P01, P24, P09, P10 */
int _pcommon_dask_out(void);     /* device reply: sFiller padded to 40 blanks */
int _pcommon_core_in(void);      /* core-host request fields */
int _pcommon_core_out(void);     /* core-host reply: trace, answer codes, teller, sTranSta */
int _pcommon_cups_in(void);      /* card-network request fields */
int _pcommon_cups_out(void);     /* card-network reply: trace and answer codes */
int _FunCheckClientTranrec(void); /* -1 when the device's trace number is recorded already */

/* ---- libtxn3126: withdrawal ---- */
int _P3126_hodi_in(void);
int _P3126_hodi_out(void);
int _P3126_core_in(void);
int _P3126_core_out(void);
int _P3126_cups_in(void);
int _P3126_cups_out(void);

/* ---- libtxn8000: key request ---- */
int _P8000_hodi_in(void);
int _P8000_hodi_out(void);
int _P8000_core_in(void);
int _P8000_core_out(void);

/* ---- libtxn8605: PIN verification ---- */
int _P8605_hodi_in(void);
int _P8605_hodi_out(void);
int _P8605_core_in(void);
int _P8605_core_out(void);

/* ---- libtxn0409: clearing, and the cash-account queries ---- */
int _p0409_sorp_in(void);
int _p0409_sorp_out(void);
int _FunCheckAmt(void);          /* the device's cash account readable (currency 001/156 as CNY); P05 */
int _FunGetAMt(void);            /* sTranAmt := the balance, 12 characters zero-filled; P05 */

/* ---- libtxn4092: replenishment ---- */
int _p4092_sorp_in(void);
int _p4092_sorp_out(void);

/* ---- libtxnvcommon, libchipcommon, libtest: the ATM side ---- */
int _vcommon_atm_in(void);
int _vcommon_atm_out(void);
int _FunInitValue_BREL(void);    /* head fields of a core-banking request */
int _FunInitValue_IC(void);      /* IC_DATA and CARD_SEQ_ID from sICData and sCardSeqNo */
int test(void);

/*
 * ---- libcomtxn: the common transaction functions ----
 *
 * The journal: two tables, TRANREC_A and TRANREC_B, of which the control row of TRANREC_CURRENT names
 * the current one; history TRANREC_HISTROY. Only JournalRotate changes the control row (it archives the
 * table that is not current and makes it current); the functions here never rotate. A journal row is
 * keyed by the device, its date, its trace number and the inner transaction code (aTrncode): a second
 * request with a key the journal holds in any of its three tables is refused (-1, the caller answers
 * P06). The table chosen by _FunCutTranrec travels with the transaction in the field sTranrecTab,
 * which names one of the two tables or is ignored.
 *
 * The cash account: CASH_ACCOUNT, one row per unit (the device id) and currency, its balance in the
 * currency's minor unit (BIGINT); every booking leaves one row in CASH_BOOKING keyed like the journal,
 * with the platform date and trace number of its transaction, so that a booking asked for again by
 * that transaction books nothing and succeeds, and one asked for by another transaction under the same
 * key (a copy of the request) is refused.
 *
 * Amounts (sTranAmt) are 1 to 12 decimal digits in the minor unit; never converted through floating
 * point. Field values that do not fit their column are refused, never cut.
 */
/* sZevDate, sZevTime (the local clock), sZevTraceNum (lTrnid, 12 digits), sTranSta "9"; -1 when the
 * device's key (sDevID, sDevDate, sDevTraceNum) is missing or too long. */
int _FunInitValue_TCR(void);
int _FunInitValue_CORE(void);    /* core-host request fields from the device fields */
int _FunInitValue_YL(void);      /* card-network request fields from the device fields */
int _FunCheckDev(void);          /* sDevID names a device in service */
int _FunTransMedium(void);       /* sTransMedium: "0" own card (a BIN of CARD_BIN), "1" another bank's */
int _FunCheckAcc(char *acc);     /* 12 to 19 digits */
int _FunCutTranrec(void);        /* the current journal table as the control row names it; -1 without one */
/* The journal row: 0 recorded; 1 recorded before by this transaction (its step run again after its
 * flow engine died: the row carries its ZEV_TRACE and ZEV_DATE), sTranrecTab, sZevDate, sZevTime and
 * sTranSta then hold what that run recorded and the step goes on as it did; -1 on a key another
 * transaction recorded (a repeat of the device's request) and on a failure. */
int _FunInsertTran(void);
int _FunUpdateTran(void);        /* sTranSta, sAccCompFlag, answer codes and host fields of the row */
/* Books sTranAmt on the cash account of sDevID and sCurrency: kind "00" takes cash out, "01" puts it
 * in; unit "00": sTranAmt is in the minor unit (no other unit is known). */
int _FunUpdCashAcc(char *kind, char *unit);
int _FunCheckTranAmt(void);      /* sTranAmt a positive amount; P03 when not */
/* The amount of a cash-box request is a whole number of notes: sNoteUnit in the minor unit, or 10000. */
int _pcommon_sorp_check_cash(void);
/* Pads (or cuts) the field name to len with fill: side 'l' on the left, 'r' or 'b' (behind) on the right. */
int _FunFillFmlVar(char *name, int fill, int side, int len);
/* The core host's switching data "trace|date|text|balance|..." into columns: trace 0-7, date 9-16,
 * text 18-40, balance 41-52 (right-aligned, zero-filled); at most 999 characters, NUL-terminated. */
int _FunChgstrbuf(char *in, char *out);

#ifdef __cplusplus
}
#endif

#endif /* TXNFUN_H */
