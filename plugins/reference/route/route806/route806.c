/*
 * libroute806_hand: the hand-written reference of the route plug-in of route queue 806, which the
 * route script tests hold the generated libroute806 (plugins/route/routegen) against; RouteEngine
 * loads the generated one, not this. It holds the device transactions of channel 205, business
 * number 10007, as tables that the step machine of routescript.c runs (routescript.h). Business
 * number 10006 has no scripts; every other business number and code gives FAIL.
 *
 * Business steps go to mailboxes 101 and 102 (first and last step of every script) and 105 to 108;
 * link steps to the host channels 406 and 407, whose switch number follows the card medium. A
 * condition's number is that of its condition function in the plug-in: 0 to 38, in script order.
 */
#include "routescript.h"

/*
 * The shape of the card transactions 312600, 330000 and 405200 (n: the first condition number):
 * BEGIN; 1 BUSI 101/5; IF OK {IF CARD_OK {2 BUSI 105/5; IF OK {IF IC {3 LINK 406/60 sw2} ELSE
 * {4 LINK 406/60}; 5 BUSI 106/5}} ELSE {6 BUSI 107/5; IF OK {IF TRACK {7 LINK 407/60} ELSEIF FALLBACK
 * {8 LINK 407/60 sw2} ELSE {9 LINK 407/60 sw3}; 10 BUSI 108/5}}}; 11 BUSI 102/5; END
 */
#define WITHDRAWAL_SCRIPT(name, n)                                                                   \
    static const struct rs_stmt name[] = {                                                           \
        BEGIN,                                                                                       \
        BUSI(1, 101, 5),                                                                             \
        IF(n, OK),                                                                                   \
            IF((n) + 1, CARD_OK),                                                                    \
                BUSI(2, 105, 5),                                                                     \
                IF((n) + 2, OK),                                                                     \
                    IF((n) + 3, IC), LINK_SW(3, 406, 60, 2), ELSE, LINK(4, 406, 60), ENDIF,          \
                    BUSI(5, 106, 5),                                                                 \
                ENDIF,                                                                               \
            ELSE,                                                                                    \
                BUSI(6, 107, 5),                                                                     \
                IF((n) + 4, OK),                                                                     \
                    IF((n) + 5, TRACK), LINK(7, 407, 60),                                            \
                    ELSEIF((n) + 6, FALLBACK), LINK_SW(8, 407, 60, 2),                               \
                    ELSE, LINK_SW(9, 407, 60, 3),                                                    \
                    ENDIF,                                                                           \
                    BUSI(10, 108, 5),                                                                \
                ENDIF,                                                                               \
            ENDIF,                                                                                   \
        ENDIF,                                                                                       \
        BUSI(11, 102, 5),                                                                            \
        END,                                                                                         \
    }

TWO_STEPS(s040900, 0, 101, 102);
TWO_STEPS(s040903, 1, 101, 102);
TWO_STEPS(s040904, 2, 101, 102);
TWO_STEPS(s140902, 3, 101, 102);

static const struct rs_stmt s312400[] = {
    BEGIN,
    BUSI(1, 101, 5),
    IF(4, OK),
        IF(5, CARD_OK),
            BUSI(2, 105, 5),
            IF(6, OK),
                IF(7, IC),
                    LINK_SW(3, 406, 60, 2),
                ELSE,
                    LINK(4, 406, 60),
                ENDIF,
                BUSI(5, 106, 5),
            ENDIF,
        ELSE,
            BUSI(6, 107, 5),
            IF(8, OK),
                LINK(7, 407, 60),
                BUSI(8, 108, 5),
            ENDIF,
        ENDIF,
    ENDIF,
    BUSI(9, 102, 5),
    END,
};

WITHDRAWAL_SCRIPT(s312600, 9);

static const struct rs_stmt s313400[] = {
    BEGIN,
    BUSI(1, 101, 5),
    IF(16, OK),
        IF(17, CARD_OK),
            BUSI(2, 105, 5),
            IF(18, OK),
                LINK(3, 406, 60),
                BUSI(4, 106, 5),
            ENDIF,
        ELSE,
            BUSI(5, 107, 5),
            IF(19, OK),
                LINK(6, 407, 60),
                BUSI(7, 108, 5),
            ENDIF,
        ENDIF,
    ENDIF,
    BUSI(8, 102, 5),
    END,
};

WITHDRAWAL_SCRIPT(s330000, 20);
WITHDRAWAL_SCRIPT(s405200, 27);

static const struct rs_stmt s800000[] = {
    BEGIN,
    BUSI(1, 101, 5),
    IF(34, OK),
        BUSI(2, 105, 5),
        IF(35, OK),
            LINK(3, 406, 60),
            BUSI(4, 106, 5),
        ENDIF,
    ENDIF,
    BUSI(5, 102, 5),
    END,
};

TWO_STEPS(s800001, 36, 101, 102);

static const struct rs_stmt s860500[] = {
    BEGIN,
    BUSI(1, 101, 5),
    IF(37, OK),
        BUSI(2, 105, 5),
        IF(38, OK),
            LINK(3, 406, 60),
        ENDIF,
        BUSI(4, 106, 5),
    ENDIF,
    BUSI(5, 102, 5),
    END,
};

static const struct rs_script busi_10007[] = {
    SCRIPT("10007", "040900", s040900),
    SCRIPT("10007", "040903", s040903),
    SCRIPT("10007", "040904", s040904),
    SCRIPT("10007", "140902", s140902),
    SCRIPT("10007", "312400", s312400),
    SCRIPT("10007", "312600", s312600),
    SCRIPT("10007", "313400", s313400),
    SCRIPT("10007", "330000", s330000),
    SCRIPT("10007", "405200", s405200),
    SCRIPT("10007", "800000", s800000),
    SCRIPT("10007", "800001", s800001),
    SCRIPT("10007", "860500", s860500),
};

static const struct rs_busi busis[] = {
    NO_SCRIPTS(10006),
    BUSINESS(10007, busi_10007),
};

int SwitchDeal(char *pgComArea)
{
    (void)pgComArea;
    return rs_switch(busis, RS_COUNT(busis));
}
