/*
 * libroute800_hand: the hand-written reference of the route plug-in of route queue 800, which the
 * route script tests hold the generated libroute800 (plugins/route/routegen) against; RouteEngine
 * loads the generated one, not this. It holds the scripts of business number 10005 as tables that
 * the step machine of routescript.c runs (routescript.h). Business numbers 10002 and 10006 have no
 * scripts; every other business number and code gives FAIL. There is no code 1004.
 *
 * Codes 1001 to 1015 go to business mailbox 101 and, when it answers "000", to 102; codes 2001 to 2009
 * to 103 and then 104. A condition's number is that of its condition function: 0 to 22.
 */
#include "routescript.h"

TWO_STEPS(s1001, 0, 101, 102);
TWO_STEPS(s1002, 1, 101, 102);
TWO_STEPS(s1003, 2, 101, 102);
TWO_STEPS(s1005, 3, 101, 102);
TWO_STEPS(s1006, 4, 101, 102);
TWO_STEPS(s1007, 5, 101, 102);
TWO_STEPS(s1008, 6, 101, 102);
TWO_STEPS(s1009, 7, 101, 102);
TWO_STEPS(s1010, 8, 101, 102);
TWO_STEPS(s1011, 9, 101, 102);
TWO_STEPS(s1012, 10, 101, 102);
TWO_STEPS(s1013, 11, 101, 102);
TWO_STEPS(s1014, 12, 101, 102);
TWO_STEPS(s1015, 13, 101, 102);
TWO_STEPS(s2001, 14, 103, 104);
TWO_STEPS(s2002, 15, 103, 104);
TWO_STEPS(s2003, 16, 103, 104);
TWO_STEPS(s2004, 17, 103, 104);
TWO_STEPS(s2005, 18, 103, 104);
TWO_STEPS(s2006, 19, 103, 104);
TWO_STEPS(s2007, 20, 103, 104);
TWO_STEPS(s2008, 21, 103, 104);
TWO_STEPS(s2009, 22, 103, 104);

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

static const struct rs_busi busis[] = {
    NO_SCRIPTS(10002),
    BUSINESS(10005, busi_10005),
    NO_SCRIPTS(10006),
};

int SwitchDeal(char *pgComArea)
{
    (void)pgComArea;
    return rs_switch(busis, RS_COUNT(busis));
}
