/*
 * A channel layout and a route condition written the way the compilers emit them: C, against the
 * public headers only, reaching the message through pgCommArea and pgNewCommArea and the accessors,
 * with literal names and positions and each text result used at once.
 */
#include "zevusr.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Unpack: the fixed-position device record in the body of pgCommArea becomes tagged fields of
 * pgNewCommArea. Record: terminal id (8), amount (12), PIN block (8 raw bytes), then a run of
 * length-prefixed items whose second item is the account. */
long zevfml_c_unpack(void)
{
    char alFldVal[iFLDVALUELEN];
    short ilLen;

    memset(alFldVal, 0, sizeof alFldVal);
    if (_ZEVNewFmlSet("TermId", _FunNSP(1, 8)) != SUCCESS)
        return FAIL;
    _Untransfer(_FunNSP(9, 12), alFldVal, &ilLen);
    if (_ZEVNewFmlSetInt("Amount", (int)strtol(alFldVal, NULL, 10)) != SUCCESS)
        return FAIL;
    if (_ZEVNewFmlSet("PinBlock", _FunNSPHEX(21, 8)) != SUCCESS)
        return FAIL;
    if (_ZEVNewFmlSet("Account", _FunNSPHEXCPR(29, 2, 0)) != SUCCESS)
        return FAIL;
    if (_ZEVNewFmlSet("RecLen", _FunGetMSGHEAD("LENGTH")) != SUCCESS)
        return FAIL;
    if (_FunNewFmlCat("TermId", "-01") != SUCCESS)
        return FAIL;
    return SUCCESS;
}

/* A route step: reads fields and head values of pgCommArea, writes the answer code and the
 * transaction's date and serial number. Answers 1 when the condition holds. */
int zevfml_c_route(void)
{
    char alDate[9];
    char alTrace[12];
    int ilCount;
    int i;

    if (strcmp(_FunFmlGet("sZevRespCode"), "000") != 0)
        return 0;
    ilCount = _FunFmlGetInt("ItemCount");
    for (i = 1; i <= ilCount; i++) {
        if (_FunFmlCat("Items", _FunFmlGet(_ZEVGERNAME("Item", (short)i))) != SUCCESS)
            return 0;
    }
    _FunGetZevDate(alDate);
    _FunGetZevTraceNum(alTrace);
    if (_ZEVFmlSet("TrnDate", alDate) != SUCCESS || _ZEVFmlSet("TraceNo", alTrace) != SUCCESS)
        return 0;
    if (_ZEVFmlSet("Branch", _FunSetVal(_FunGetMSGHEAD("TRANCODE"))) != SUCCESS)
        return 0;
    return _FunFmlGetShort("Missing") == -1 && _FunFmlGet("Missing")[0] == '\0';
}
