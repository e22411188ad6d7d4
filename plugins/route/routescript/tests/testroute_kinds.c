/*
 * A route plug-in of the tests' own, business number 1: the statement kinds that no delivered script
 * uses (POST, ROLLBACK, ENDATONCE) on the step machine of the delivered plug-ins.
 */
#include "routescript.h"

static const struct rs_stmt kinds[] = {
    BEGIN,
    POST(700, 3, 2),
    BUSI(1, 111, 5),
    IF(0, OK),
        ENDATONCE,
    ELSEIF(1, CFL_1),
        ROLLBACK(1),
    ELSE,
        ROLLBACK(0),
    ENDIF,
    END,
};

static const struct rs_script busi_1[] = {SCRIPT("1", "KINDS", kinds)};
static const struct rs_busi busis[] = {BUSINESS(1, busi_1)};

int SwitchDeal(char *pgComArea)
{
    (void)pgComArea;
    return rs_switch(busis, RS_COUNT(busis));
}
