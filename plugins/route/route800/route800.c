/*
 * libroute800: the route plug-in of route queue 800, loaded by the RouteEngine of that queue: the
 * scripts of business number 10005 as tables that the step machine of routescript.c runs
 * (routescript.h). Business numbers 10002 and 10006 have no scripts; every other business number and
 * code gives FAIL. There is no code 1004.
 *
 * Codes 1001 to 1015 go to business mailbox 101 and, when it answers "000", to 102; codes 2001 to 2009
 * to 103 and then 104. A condition's number is that of its condition function: 0 to 22.
 */
#include "routescript.h"

/* Holds constant statement tables for two-step transactions and hands them to the shared step
   machine. A new request opens its transaction, stores position 1 in iFlowPosi and sends to the
   first mailbox, which ends the call. The answer enters SwitchDeal again and resumes at the IF
   behind that step: "000" stores position 2 and sends to the second mailbox, while any other
   answer skips to END. The second answer resumes at ENDIF and reaches END whatever its response
   code, since nothing tests it. The tables are never written; the place between calls lives only
   in the message head. */
static const struct rs_stmt s1001[] = {
    BEGIN,
    BUSI(1, 101, 5),
    IF(0, OK),
        BUSI(2, 102, 5),
    ENDIF,
    END,
};

/* The IF number 1 does not clash with position 1 of the BUSI above it, because resume_at looks
   only at BUSI and LINK statements and the branch choice reads only the condition pointer. */
static const struct rs_stmt s1002[] = {
    BEGIN,
    BUSI(1, 101, 5),
    IF(1, OK),
        BUSI(2, 102, 5),
    ENDIF,
    END,
};

static const struct rs_stmt s1003[] = {
    BEGIN,
    BUSI(1, 101, 5),
    IF(2, OK),
        BUSI(2, 102, 5),
    ENDIF,
    END,
};

/* With no code 1004, the condition number is from here on the code less 1002 (1005 gives 3, 1015
   gives 13); before the gap it is the code less 1001. */
static const struct rs_stmt s1005[] = {
    BEGIN,
    BUSI(1, 101, 5),
    IF(3, OK),
        BUSI(2, 102, 5),
    ENDIF,
    END,
};

static const struct rs_stmt s1006[] = {
    BEGIN,
    BUSI(1, 101, 5),
    IF(4, OK),
        BUSI(2, 102, 5),
    ENDIF,
    END,
};

static const struct rs_stmt s1007[] = {
    BEGIN,
    BUSI(1, 101, 5),
    IF(5, OK),
        BUSI(2, 102, 5),
    ENDIF,
    END,
};

static const struct rs_stmt s1008[] = {
    BEGIN,
    BUSI(1, 101, 5),
    IF(6, OK),
        BUSI(2, 102, 5),
    ENDIF,
    END,
};

static const struct rs_stmt s1009[] = {
    BEGIN,
    BUSI(1, 101, 5),
    IF(7, OK),
        BUSI(2, 102, 5),
    ENDIF,
    END,
};

static const struct rs_stmt s1010[] = {
    BEGIN,
    BUSI(1, 101, 5),
    IF(8, OK),
        BUSI(2, 102, 5),
    ENDIF,
    END,
};

static const struct rs_stmt s1011[] = {
    BEGIN,
    BUSI(1, 101, 5),
    IF(9, OK),
        BUSI(2, 102, 5),
    ENDIF,
    END,
};

static const struct rs_stmt s1012[] = {
    BEGIN,
    BUSI(1, 101, 5),
    IF(10, OK),
        BUSI(2, 102, 5),
    ENDIF,
    END,
};

static const struct rs_stmt s1013[] = {
    BEGIN,
    BUSI(1, 101, 5),
    IF(11, OK),
        BUSI(2, 102, 5),
    ENDIF,
    END,
};

static const struct rs_stmt s1014[] = {
    BEGIN,
    BUSI(1, 101, 5),
    IF(12, OK),
        BUSI(2, 102, 5),
    ENDIF,
    END,
};

static const struct rs_stmt s1015[] = {
    BEGIN,
    BUSI(1, 101, 5),
    IF(13, OK),
        BUSI(2, 102, 5),
    ENDIF,
    END,
};

/* Positions start at 1 again because a stored position is looked up only within the script that
   the request's code selects. */
static const struct rs_stmt s2001[] = {
    BEGIN,
    BUSI(1, 103, 5),
    IF(14, OK),
        BUSI(2, 104, 5),
    ENDIF,
    END,
};

static const struct rs_stmt s2002[] = {
    BEGIN,
    BUSI(1, 103, 5),
    IF(15, OK),
        BUSI(2, 104, 5),
    ENDIF,
    END,
};

static const struct rs_stmt s2003[] = {
    BEGIN,
    BUSI(1, 103, 5),
    IF(16, OK),
        BUSI(2, 104, 5),
    ENDIF,
    END,
};

static const struct rs_stmt s2004[] = {
    BEGIN,
    BUSI(1, 103, 5),
    IF(17, OK),
        BUSI(2, 104, 5),
    ENDIF,
    END,
};

static const struct rs_stmt s2005[] = {
    BEGIN,
    BUSI(1, 103, 5),
    IF(18, OK),
        BUSI(2, 104, 5),
    ENDIF,
    END,
};

static const struct rs_stmt s2006[] = {
    BEGIN,
    BUSI(1, 103, 5),
    IF(19, OK),
        BUSI(2, 104, 5),
    ENDIF,
    END,
};

static const struct rs_stmt s2007[] = {
    BEGIN,
    BUSI(1, 103, 5),
    IF(20, OK),
        BUSI(2, 104, 5),
    ENDIF,
    END,
};

static const struct rs_stmt s2008[] = {
    BEGIN,
    BUSI(1, 103, 5),
    IF(21, OK),
        BUSI(2, 104, 5),
    ENDIF,
    END,
};

static const struct rs_stmt s2009[] = {
    BEGIN,
    BUSI(1, 103, 5),
    IF(22, OK),
        BUSI(2, 104, 5),
    ENDIF,
    END,
};

/* Searched from the top, and the first equal code wins, so a code must stand here once. The whole
   text is compared: "10011" does not select "1001". */
static const struct rs_script busi_10005[] = {
    SCRIPT("10005", "1001", s1001),
    SCRIPT("10005", "1002", s1002),
    SCRIPT("10005", "1003", s1003),
    SCRIPT("10005", "1005", s1005),
    SCRIPT("10005", "1006", s1006),
    SCRIPT("10005", "1007", s1007),
    SCRIPT("10005", "1008", s1008),
    SCRIPT("10005", "1009", s1009),
    SCRIPT("10005", "1010", s1010),
    SCRIPT("10005", "1011", s1011),
    SCRIPT("10005", "1012", s1012),
    SCRIPT("10005", "1013", s1013),
    SCRIPT("10005", "1014", s1014),
    SCRIPT("10005", "1015", s1015),
    SCRIPT("10005", "2001", s2001),
    SCRIPT("10005", "2002", s2002),
    SCRIPT("10005", "2003", s2003),
    SCRIPT("10005", "2004", s2004),
    SCRIPT("10005", "2005", s2005),
    SCRIPT("10005", "2006", s2006),
    SCRIPT("10005", "2007", s2007),
    SCRIPT("10005", "2008", s2008),
    SCRIPT("10005", "2009", s2009),
};

/* An entry without scripts has count 0, so its NULL table is never read and the search ends in
   FAIL. */
static const struct rs_busi busis[] = {
    NO_SCRIPTS(10002),
    BUSINESS(10005, busi_10005),
    NO_SCRIPTS(10006),
};

/* Runs for new requests and for step answers alike; the request is read from pgCommArea, not from
   the parameter. */
int SwitchDeal(char *pgComArea)
{
    (void)pgComArea;
    return rs_switch(busis, RS_COUNT(busis));
}
