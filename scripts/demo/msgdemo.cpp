// What the built runtime can do today: build a platform message, set and read tagged fields with
// escaped values, and trace it through the debug log.
#include "globle_zev30.h"
#include "kol.h"
#include "zevplat.h"

#include <cstdio>
#include <cstring>

// Builds one message in place in the global pgCommArea, header first and tagged body after it,
// then measures and checks it before printing and logging it. The exit status is 1 if the check
// refuses it.
int main() {
    snprintf(sgDebugFile, sizeof sgDebugFile, "msgdemo.debug");
    snprintf(sgDebugFile_src, sizeof sgDebugFile_src, "msgdemo.debug");
    igLogLevel = igLogLevel_src = 2;

    auto *head = reinterpret_cast<MSGHEAD *>(pgCommArea);
    // Only the header is cleared; that sets iBodylen to 0, so the fields set below start from an
    // empty body.
    memset(pgCommArea, 0, iMSGHEADLEN);
    head->lTrnid = 1;
    head->Proc_step = 1;
    head->iMsgClass = MSGCLASS_REQUEST;
    head->cBusiFlag = BUSIFLAG_NEWREQ;
    snprintf(head->aTrncode, sizeof head->aTrncode, "TINQ00");

    // The zero byte inside would end a C string after 'a', so the length, 4, is passed explicitly.
    char raw[] = {'a', '\0', '^', 'b'};
    char escaped[16];
    _Transfer(raw, sizeof raw, escaped);
    FmlSet((char *)"AMT", (char *)"100.00", pgCommArea);
    FmlSet((char *)"CS_pin_data", (char *)"1A2B3C4D5E6F7081", pgCommArea);
    FmlSet((char *)"RAW", escaped, pgCommArea);
    // AMT is set a second time, so the FmlGet below shows which value a repeated name yields.
    FmlSet((char *)"AMT", (char *)"250.00", pgCommArea);

    int len = ZevMsgLen(pgCommArea);
    if (ZevMsgAccept(pgCommArea, len) != 0) return 1;
    char amt[64];
    FmlGet((char *)"AMT", amt, pgCommArea);
    printf("message of %d bytes, body: %s\n", len, StrBodyMask(pgCommArea + iMSGHEADLEN, head->iBodylen,
                                                                pgNewCommArea));
    printf("AMT = %s, RAW escaped = %s\n", amt, escaped);
    kolDebug("demo message built, length [%d]", len);
    kolDebugStr(pgCommArea + iMSGHEADLEN, head->iBodylen);
    return 0;
}
