/*
 * libguard841_hand and libguard861_hand: the hand-written security scripts of the device security
 * queues 841 and 861 (business number "10002"), the reference the security plug-in tests
 * (plugins/guard/guardkit/tests) hold the generated libguard841 and libguard861 against. The
 * security queue loads the generated ones (plugins/guard/guardgen), never these. One source: built
 * as libguard841_hand, and with GUARD_861 as libguard861_hand, whose table and scripts are its own.
 * Class-11 rows check the device's MAC and translate its PIN blocks; class-12 rows produce the MAC
 * of the reply (and, in 841, the head of the converted message).
 */
#include "guardkit.h"

/* ---- condition functions ---- */

#ifndef GUARD_861
/* sCardEntryMode is "050" or "052" */
static short _Fun_Num_0(void)
{
    char sCardEntryMode[GUARD_FLD];
    short r1, r2;

    guard_field(sCardEntryMode, "sCardEntryMode", 0);
    r1 = _FunSEQ(sCardEntryMode, "050");
    r2 = _FunSEQ(sCardEntryMode, "052");
    return _FunOR(r1, r2);
}

/* Returns the check's result as a short, but check_and_convert drops it, so a failing account
   check does not change the response code. */
static short _Fun_Num_1(void)
{
    char sAccNo[GUARD_FLD];

    guard_field(sAccNo, "sAccNo", 0);
    return (short)_FunCheckAcc(sAccNo);
}
/* The PIN and MAC functions are shared by both builds under role names, because their numbers
   differ: 841 has already used 0 and 1 for the entry-mode and account functions, so its shared
   ones start at 2. */
#define PIN_FUN _Fun_Num_2
#define TPIN_FUN _Fun_Num_3
#define NEWPIN_FUN _Fun_Num_4
#define MACOK_FUN _Fun_Num_5
#else
/* Without the two chip-card functions the same four roles start at 0 here. Call sites must use the
   role names, since _Fun_Num_2 is the PIN block conversion in 841 but the new-PIN conversion in
   861. */
#define PIN_FUN _Fun_Num_0
#define TPIN_FUN _Fun_Num_1
#define NEWPIN_FUN _Fun_Num_2
#define MACOK_FUN _Fun_Num_3
#endif

/* Converts the current PIN block, bound to device and account. Zero means success;
   check_and_convert turns any other result into "P13". */
static short PIN_FUN(void)
{
    char sDevID[GUARD_FLD], sAccNo[GUARD_FLD], sPinBlock[GUARD_FLD];

    guard_field(sDevID, "sDevID", 0);
    guard_field(sAccNo, "sAccNo", 0);
    guard_field(sPinBlock, "sPinBlock", 0);
    return (short)_FunConvertPINBlock(sDevID, sAccNo, sPinBlock, "PASSWORD");
}

/* True only for transaction code "TPIN", the one case in which check_and_convert also converts
   sNewPin. */
static short TPIN_FUN(void)
{
    char sTranCode[GUARD_FLD];

    guard_field(sTranCode, "sTranCode", 0);
    return _FunSEQ(sTranCode, "TPIN");
}

/* Same conversion as PIN_FUN, but fed from sNewPin and with the "NEW_PASSWORD" argument; a nonzero
   result becomes "P14". */
static short NEWPIN_FUN(void)
{
    char sDevID[GUARD_FLD], sAccNo[GUARD_FLD], sNewPin[GUARD_FLD];

    guard_field(sDevID, "sDevID", 0);
    guard_field(sAccNo, "sAccNo", 0);
    guard_field(sNewPin, "sNewPin", 0);
    return (short)_FunConvertPINBlock(sDevID, sAccNo, sNewPin, "NEW_PASSWORD");
}

/* _FunCheckMac_Bhd answers 0 for a good MAC, so the negation makes this function true on success,
   the opposite sense of the raw call in check_and_convert. */
static short MACOK_FUN(void)
{
    return _FunNOT(_FunCheckMac_Bhd());
}

#ifndef GUARD_861
static short _Fun_Num_6(void)
{
    char TRAN_CODE[GUARD_FLD];

    guard_field(TRAN_CODE, "TRAN_CODE", 1);
    return (short)zevDebug(TRAN_CODE);
}

static short _Fun_Num_7(void)
{
    char sTranCode[GUARD_FLD];

    guard_field(sTranCode, "sTranCode", 1);
    return (short)zevDebug(sTranCode);
}
#endif

/* ---- scripts ---- */

/* MAC check and PIN translation: in 841 a card read by chip ("050", "052") has its account checked
 * instead of its PIN block translated. */
static int check_and_convert(void)
{
    zevDebug("START CHECKMAC AND CONVERT");
    /* The MAC comes first so that no PIN block is converted for a message that fails it. The
       refusal travels in sZevRespCode; the script itself still returns SUCCESS, as it does on
       every path. */
    if (_FunCheckMac_Bhd() != 0) {
        _ZEVFmlSet("sZevRespCode", "P12");
        return SUCCESS;
    }
#ifndef GUARD_861
    /* The trailing else binds to the PIN_FUN test below the #endif, so in 841 entry mode "052"
       skips PIN_FUN while "021" runs it. In 861 that test stands alone and runs for every message.
       A statement inserted between the two would break this pairing. */
    if (_Fun_Num_0()) {
        _Fun_Num_1();
        _ZEVFmlSet("sZevRespCode", "000");
    } else
#endif
    if (PIN_FUN() != 0) {
        _ZEVFmlSet("sZevRespCode", "P13");
        return SUCCESS;
    }
    /* Reached from the chip branch as well, so a chip-read "TPIN" message still has its new PIN
       converted, and a failure there replaces the "000" already set with "P14". */
    if (TPIN_FUN()) {
        if (NEWPIN_FUN() != 0) {
            _ZEVFmlSet("sZevRespCode", "P14");
            return SUCCESS;
        }
    }
    _ZEVFmlSet("sZevRespCode", "000");
    return SUCCESS;
}

/* Used for codes whose rows need no PIN work: 1012 and 1014 in 841, 5005 and 5009 in 861. */
static int check_mac(void)
{
    if (MACOK_FUN())
        _ZEVFmlSet("sZevRespCode", "000");
    else
        _ZEVFmlSet("sZevRespCode", "P12");
    return SUCCESS;
}

/* The result of _FunProMac_Frt is dropped, so the script reports SUCCESS whatever it answers. */
static int produce_mac(void)
{
    _FunProMac_Frt();
    return SUCCESS;
}

#ifndef GUARD_861
/* These wrappers give the table its script names; the work is in routines shared with the 861
   build, so changing one of those changes both libraries. */
static int _FunSecu210_84103(void) { return check_and_convert(); }
static int _FunSecu210_84105(void) { return check_mac(); }
static int _FunSecu210_84104(void) { return produce_mac(); }

static int _FunSecu421_841201(void)
{
    _Fun_Num_6();
    _Fun_Num_7();
    _crtMesHead();
    return SUCCESS;
}

/* Class-12 code "1006" has two rows that differ only in the last number: 1 produces the MAC, 2
   runs _FunSecu421_841201. Code "1016" has its last numbers the other way round from the other
   codes: 1 in class 11 and 2 in class 12. */
static const struct secu_row secu_rows[] = {
    {11, "10002", "1004", 1, 2, _FunSecu210_84103}, {11, "10002", "1005", 1, 2, _FunSecu210_84103},
    {11, "10002", "1006", 1, 2, _FunSecu210_84103}, {11, "10002", "1007", 1, 2, _FunSecu210_84103},
    {11, "10002", "1008", 1, 2, _FunSecu210_84103}, {11, "10002", "1009", 1, 2, _FunSecu210_84103},
    {11, "10002", "1012", 1, 2, _FunSecu210_84105}, {11, "10002", "1014", 1, 2, _FunSecu210_84105},
    {11, "10002", "1015", 1, 2, _FunSecu210_84103}, {11, "10002", "1016", 1, 1, _FunSecu210_84103},
    {11, "10002", "2002", 1, 2, _FunSecu210_84103}, {11, "10002", "2003", 1, 2, _FunSecu210_84103},
    {11, "10002", "2004", 1, 2, _FunSecu210_84103},
    {12, "10002", "1004", 1, 1, _FunSecu210_84104}, {12, "10002", "1005", 1, 1, _FunSecu210_84104},
    {12, "10002", "1006", 1, 1, _FunSecu210_84104}, {12, "10002", "1007", 1, 1, _FunSecu210_84104},
    {12, "10002", "1008", 1, 1, _FunSecu210_84104}, {12, "10002", "1009", 1, 1, _FunSecu210_84104},
    {12, "10002", "1012", 1, 1, _FunSecu210_84104}, {12, "10002", "1014", 1, 1, _FunSecu210_84104},
    {12, "10002", "1015", 1, 1, _FunSecu210_84104}, {12, "10002", "1016", 1, 2, _FunSecu210_84104},
    {12, "10002", "2002", 1, 1, _FunSecu210_84104}, {12, "10002", "2003", 1, 1, _FunSecu210_84104},
    {12, "10002", "2004", 1, 1, _FunSecu210_84104}, {12, "10002", "1006", 1, 2, _FunSecu421_841201},
};
#else
static int _FunSecu200_86101(void) { return check_and_convert(); }
static int _FunSecu200_86103(void) { return check_mac(); }
static int _FunSecu200_86102(void) { return produce_mac(); }

/* Code "5002" has only a class-12 row, so its MAC is produced but no check script is listed for
   it. */
static const struct secu_row secu_rows[] = {
    {11, "10002", "5003", 1, 2, _FunSecu200_86101}, {11, "10002", "5004", 1, 2, _FunSecu200_86101},
    {11, "10002", "5005", 1, 2, _FunSecu200_86103}, {11, "10002", "5007", 1, 2, _FunSecu200_86101},
    {11, "10002", "5008", 1, 2, _FunSecu200_86101}, {11, "10002", "5009", 1, 2, _FunSecu200_86103},
    {11, "10002", "5010", 1, 2, _FunSecu200_86101}, {11, "10002", "5012", 1, 2, _FunSecu200_86101},
    {11, "10002", "5015", 1, 2, _FunSecu200_86101},
    {12, "10002", "5002", 1, 1, _FunSecu200_86102}, {12, "10002", "5003", 1, 1, _FunSecu200_86102},
    {12, "10002", "5004", 1, 1, _FunSecu200_86102}, {12, "10002", "5005", 1, 1, _FunSecu200_86102},
    {12, "10002", "5007", 1, 1, _FunSecu200_86102}, {12, "10002", "5008", 1, 1, _FunSecu200_86102},
    {12, "10002", "5009", 1, 1, _FunSecu200_86102}, {12, "10002", "5010", 1, 1, _FunSecu200_86102},
    {12, "10002", "5012", 1, 1, _FunSecu200_86102}, {12, "10002", "5015", 1, 1, _FunSecu200_86102},
};
#endif

/* GUARD_861 decides which secu_rows is compiled in, and the row count is taken from the array, so
   adding a row needs no other change. */
int doFunSecu(void)
{
    return guard_dispatch(secu_rows, sizeof secu_rows / sizeof secu_rows[0]);
}
