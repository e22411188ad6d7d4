/* A route plug-in of the route engine's tests: it answers every request at once and marks the answer
 * as its own (sRoutePlugin "alt"); for aTrncode "POSRC1" it only returns 5. */
#include <string.h>

#include "zevusr.h"

int SwitchDeal(char *buf)
{
    MSGHEAD *head = (MSGHEAD *)pgCommArea;

    (void)buf;
    if (strcmp(head->aTrncode, "POSRC1") == 0)
        return 5;
    ZEVTrnBegin();
    _ZEVFmlSet("sRoutePlugin", "alt");
    return ZEVTrnPOST(0, 0, 1, 1);
}
