/*
 * libroute810_hand: the hand-written reference of the route plug-in of route queue 810, which the
 * route script tests hold the generated libroute810 (plugins/route/routegen) against; RouteEngine
 * loads the generated one, not this. It holds the route scripts of business number 10002, one per
 * inner transaction code, as tables that the step machine of routescript.c runs (routescript.h).
 * Every other business number and code gives FAIL.
 *
 * Business steps go to mailboxes 111 to 118, 121, 122, 125 and 126; link steps to the host channels
 * 420, 421, 422, 430 and 440. A condition's number is that of its condition function in the
 * plug-in: 0 to 149, each used once, in script order. The scripts of 3003 are compared first.
 */
#include "routescript.h"

/*
 * Shapes that several scripts share, each code with condition numbers of its own (n the first):
 *   CARD_SCRIPT: BEGIN; IF OK {1 BUSI 111/5; IF OK {IF CARD_OK {IF IC {2 BUSI 121/5; IF OK {3 LINK 430/60;
 *     4 BUSI 122/5}} ELSE {5 BUSI 112/5; IF OK {6 LINK link/60; 7 BUSI 113/5}}}}; 8 BUSI 114/5}; END
 *   HOST_SCRIPT: BEGIN; IF OK {1 BUSI 111/5; IF OK {2 BUSI 117/5 sw; IF OK {3 LINK 422/t sw;
 *     4 BUSI 118/5 sw}}; 5 BUSI 114/5}; END
 *   LINK_SCRIPT: BEGIN; 1 BUSI 111/5; IF OK {2 LINK 421/60; 3 BUSI 113/t}; END
 *   GUARDED_HOST_SCRIPT: HOST_SCRIPT with switch number 1 and time-out 60, the link and step 4 taken
 *     only when the guard holds too.
 */
#define CARD_SCRIPT(name, n, link)                                                                   \
    static const struct rs_stmt name[] = {                                                           \
        BEGIN,                                                                                       \
        IF(n, OK),                                                                                   \
            BUSI(1, 111, 5),                                                                         \
            IF((n) + 1, OK),                                                                         \
                IF((n) + 2, CARD_OK),                                                                \
                    IF((n) + 3, IC),                                                                 \
                        BUSI(2, 121, 5),                                                             \
                        IF((n) + 4, OK), LINK(3, 430, 60), BUSI(4, 122, 5), ENDIF,                   \
                    ELSE,                                                                            \
                        BUSI(5, 112, 5),                                                             \
                        IF((n) + 5, OK), LINK(6, link, 60), BUSI(7, 113, 5), ENDIF,                  \
                    ENDIF,                                                                           \
                ENDIF,                                                                               \
            ENDIF,                                                                                   \
            BUSI(8, 114, 5),                                                                         \
        ENDIF,                                                                                       \
        END,                                                                                         \
    }

/* Here t is the time-out of step 3, the business step behind the link; the link itself stays at
   60. Step 1 stands before the IF and no step to 114 closes the script, so when condition n is
   false the script ends after step 1. Each use takes one condition number. */
#define LINK_SCRIPT(name, n, t)                                                                      \
    static const struct rs_stmt name[] = {                                                           \
        BEGIN, BUSI(1, 111, 5), IF(n, OK), LINK(2, 421, 60), BUSI(3, 113, t), ENDIF, END,            \
    }

/* Each use takes three condition numbers: with n = 110 they are 110, 111 and 112, and the next
   script must start at 113. Here t is the time-out of the link alone, and sw goes to steps 2, 3
   and 4 but not to steps 1 and 5. Step 5 stands behind the inner IFs and inside the outer one, so
   it closes the script whichever way the inner conditions fall, but is skipped together with step
   1 when condition n is false. */
#define HOST_SCRIPT(name, n, t, sw)                                                                  \
    static const struct rs_stmt name[] = {                                                           \
        BEGIN,                                                                                       \
        IF(n, OK),                                                                                   \
            BUSI(1, 111, 5),                                                                         \
            IF((n) + 1, OK),                                                                         \
                BUSI_SW(2, 117, 5, sw),                                                              \
                IF((n) + 2, OK), LINK_SW(3, 422, t, sw), BUSI_SW(4, 118, 5, sw), ENDIF,              \
            ENDIF,                                                                                   \
            BUSI(5, 114, 5),                                                                         \
        ENDIF,                                                                                       \
        END,                                                                                         \
    }

/* Each use takes four condition numbers, the fourth for the guard: with n = 116 the guard is
   condition 119. The guard is tested only after step 2, so mailbox 117 has had its step by then.
   If the guard is false, the path is steps 1, 2 and 5, with neither the link nor the step to 118. */
#define GUARDED_HOST_SCRIPT(name, n, guard)                                                          \
    static const struct rs_stmt name[] = {                                                           \
        BEGIN,                                                                                       \
        IF(n, OK),                                                                                   \
            BUSI(1, 111, 5),                                                                         \
            IF((n) + 1, OK),                                                                         \
                BUSI(2, 117, 5),                                                                     \
                IF((n) + 2, OK),                                                                     \
                    IF((n) + 3, guard), LINK(3, 422, 60), BUSI(4, 118, 5), ENDIF,                    \
                ENDIF,                                                                               \
            ENDIF,                                                                                   \
            BUSI(5, 114, 5),                                                                         \
        ENDIF,                                                                                       \
        END,                                                                                         \
    }

/* No condition stands between the two steps, so the table does not make the step to 114 depend on
   what 111 answered. Scripts of this form use no condition numbers, which is why the numbering
   begins with 0 in s1004. */
static const struct rs_stmt s1001[] = {BEGIN, BUSI(1, 111, 5), BUSI(2, 114, 5), END};
static const struct rs_stmt s1002[] = {BEGIN, BUSI(1, 111, 5), BUSI(2, 114, 5), END};
static const struct rs_stmt s1003[] = {BEGIN, BUSI(1, 111, 5), BUSI(2, 114, 5), END};

/* Three branches lie between step 1 and the closing step 13: 121, 430, 122 when conditions 2 and 3
   hold; 112, 420, 113 when only 2 holds; 115, 440, 116 when 2 is false. The last ELSE takes
   whatever conditions 7 and 8 leave, so one of the three links to 440 is always chosen there, and
   step 12 follows each of them. Example: 0, 1, 6 and 8 true, 2 and 7 false gives steps 1, 8, 10,
   12, 13. Step numbers follow the text, so a path skips some of them. */
static const struct rs_stmt s1004[] = {
    BEGIN,
    IF(0, OK),
        BUSI(1, 111, 5),
        IF(1, OK),
            IF(2, CARD_OK),
                IF(3, IC),
                    BUSI(2, 121, 5),
                    IF(4, OK),
                        LINK(3, 430, 60),
                        BUSI(4, 122, 5),
                    ENDIF,
                ELSE,
                    BUSI(5, 112, 5),
                    IF(5, OK),
                        LINK(6, 420, 60),
                        BUSI(7, 113, 5),
                    ENDIF,
                ENDIF,
            ELSE,
                BUSI(8, 115, 5),
                IF(6, OK),
                    IF(7, TRACK),
                        LINK(9, 440, 70),
                    ELSEIF(8, FALLBACK),
                        LINK_SW(10, 440, 70, 2),
                    ELSE,
                        LINK_SW(11, 440, 70, 3),
                    ENDIF,
                    BUSI(12, 116, 5),
                ENDIF,
            ENDIF,
        ENDIF,
        BUSI(13, 114, 5),
    ENDIF,
    END,
};

/* Uses conditions 9 to 14, so s1006 goes on at 15. Unlike s1004, the shape has no ELSE for the
   card condition, here number 11: when that is false, only steps 1 and 8 are left. */
CARD_SCRIPT(s1005, 9, 420);

/* The same tree as s1004 with two differences: the link to 430 carries switch number 2, and step 6
   goes to channel 421 instead of 420. A change to the common tree has to be made in both tables. */
static const struct rs_stmt s1006[] = {
    BEGIN,
    IF(15, OK),
        BUSI(1, 111, 5),
        IF(16, OK),
            IF(17, CARD_OK),
                IF(18, IC),
                    BUSI(2, 121, 5),
                    IF(19, OK),
                        LINK_SW(3, 430, 60, 2),
                        BUSI(4, 122, 5),
                    ENDIF,
                ELSE,
                    BUSI(5, 112, 5),
                    IF(20, OK),
                        LINK(6, 421, 60),
                        BUSI(7, 113, 5),
                    ENDIF,
                ENDIF,
            ELSE,
                BUSI(8, 115, 5),
                IF(21, OK),
                    IF(22, TRACK),
                        LINK(9, 440, 70),
                    ELSEIF(23, FALLBACK),
                        LINK_SW(10, 440, 70, 2),
                    ELSE,
                        LINK_SW(11, 440, 70, 3),
                    ENDIF,
                    BUSI(12, 116, 5),
                ENDIF,
            ENDIF,
        ENDIF,
        BUSI(13, 114, 5),
    ENDIF,
    END,
};

/* The steps are those of s1005; only the condition numbers differ, 24 to 29. Because each number
   belongs to one place in one script, the two codes cannot share a table. */
CARD_SCRIPT(s1007, 24, 420);

/* Condition 33 is tested before the IC condition, so its ELSE branch (117, 422, 118) is taken
   without looking at IC at all. With 30, 31, 32 and 37 true and 33 false the path is steps 1, 8,
   9, 10, 11. When the card condition 32 is false there is no other branch, and only steps 1 and 11
   remain. */
static const struct rs_stmt s1008[] = {
    BEGIN,
    IF(30, OK),
        BUSI(1, 111, 5),
        IF(31, OK),
            IF(32, CARD_OK),
                IF(33, CREDIT_N),
                    IF(34, IC),
                        BUSI(2, 121, 5),
                        IF(35, OK),
                            LINK(3, 430, 60),
                            BUSI(4, 122, 5),
                        ENDIF,
                    ELSE,
                        BUSI(5, 112, 5),
                        IF(36, OK),
                            LINK(6, 420, 60),
                            BUSI(7, 113, 5),
                        ENDIF,
                    ENDIF,
                ELSE,
                    BUSI(8, 117, 5),
                    IF(37, OK),
                        LINK(9, 422, 60),
                        BUSI(10, 118, 5),
                    ENDIF,
                ENDIF,
            ENDIF,
        ENDIF,
        BUSI(11, 114, 5),
    ENDIF,
    END,
};

/* The link argument replaces the channel of step 6 only; the IC branch still goes to 430.
   Conditions 38 to 43 are used. */
CARD_SCRIPT(s1009, 38, 421);
static const struct rs_stmt s1010[] = {BEGIN, BUSI(1, 111, 5), BUSI(2, 114, 5), END};

/* The split on CREDIT_N is that of s1008, but without an IC test below it, so this script has no
   path to 430, and its first branch links to 421 rather than 420. With 44 to 47 true and 48 false
   the path is steps 1, 2, 8: the link and the step behind it are left out together. */
static const struct rs_stmt s1012[] = {
    BEGIN,
    IF(44, OK),
        BUSI(1, 111, 5),
        IF(45, OK),
            IF(46, CARD_OK),
                IF(47, CREDIT_N),
                    BUSI(2, 112, 5),
                    IF(48, OK),
                        LINK(3, 421, 60),
                        BUSI(4, 113, 5),
                    ENDIF,
                ELSE,
                    BUSI(5, 117, 5),
                    IF(49, OK),
                        LINK(6, 422, 60),
                        BUSI(7, 118, 5),
                    ENDIF,
                ENDIF,
            ENDIF,
        ENDIF,
        BUSI(8, 114, 5),
    ENDIF,
    END,
};

/* The tree of s1004, with step 6 linked to 421 and a COMP_3 test added in each of the three
   branches. The test has a number of its own in each place (55, 57, 59), and it comes after the
   first business step of the branch. When it is false, both the link and the business step behind
   it are skipped: with 50 to 54 true and 55 false the path is steps 1, 2, 13. */
static const struct rs_stmt s1014[] = {
    BEGIN,
    IF(50, OK),
        BUSI(1, 111, 5),
        IF(51, OK),
            IF(52, CARD_OK),
                IF(53, IC),
                    BUSI(2, 121, 5),
                    IF(54, OK),
                        IF(55, COMP_3),
                            LINK(3, 430, 60),
                            BUSI(4, 122, 5),
                        ENDIF,
                    ENDIF,
                ELSE,
                    BUSI(5, 112, 5),
                    IF(56, OK),
                        IF(57, COMP_3),
                            LINK(6, 421, 60),
                            BUSI(7, 113, 5),
                        ENDIF,
                    ENDIF,
                ENDIF,
            ELSE,
                BUSI(8, 115, 5),
                IF(58, OK),
                    IF(59, COMP_3),
                        IF(60, TRACK),
                            LINK(9, 440, 70),
                        ELSEIF(61, FALLBACK),
                            LINK_SW(10, 440, 70, 2),
                        ELSE,
                            LINK_SW(11, 440, 70, 3),
                        ENDIF,
                        BUSI(12, 116, 5),
                    ENDIF,
                ENDIF,
            ENDIF,
        ENDIF,
        BUSI(13, 114, 5),
    ENDIF,
    END,
};

/* Takes conditions 62 to 67, with channel 421 in step 6 as in s1009. */
CARD_SCRIPT(s1015, 62, 421);

/* This is the CARD_SCRIPT tree for channel 420 with an OLD_NOT_OK test in front of each link. The
   two extra tests make eight condition numbers (68 to 75) instead of six, so the macro cannot
   produce it. When 73 or 75 is false, its branch stops after step 2 or step 5, and step 8 still
   closes the script. */
static const struct rs_stmt s1016[] = {
    BEGIN,
    IF(68, OK),
        BUSI(1, 111, 5),
        IF(69, OK),
            IF(70, CARD_OK),
                IF(71, IC),
                    BUSI(2, 121, 5),
                    IF(72, OK),
                        IF(73, OLD_NOT_OK),
                            LINK(3, 430, 60),
                            BUSI(4, 122, 5),
                        ENDIF,
                    ENDIF,
                ELSE,
                    BUSI(5, 112, 5),
                    IF(74, OK),
                        IF(75, OLD_NOT_OK),
                            LINK(6, 420, 60),
                            BUSI(7, 113, 5),
                        ENDIF,
                    ENDIF,
                ENDIF,
            ENDIF,
        ENDIF,
        BUSI(8, 114, 5),
    ENDIF,
    END,
};

/* A straight line without conditions: both channels, 430 and then 420, are in the path of every
   run, and no answer is tested between the steps. The time-outs written here add up to 140: four
   business steps of 5 and two links of 60. It uses no condition numbers, so s2002 follows s1016
   directly with 76. */
static const struct rs_stmt s2001[] = {
    BEGIN,
    BUSI(1, 111, 5),
    LINK(2, 430, 60),
    BUSI(3, 112, 5),
    LINK(4, 420, 60),
    BUSI(5, 113, 5),
    BUSI(6, 114, 5),
    END,
};

/* The card condition alone chooses between the 430 and the 440 branch; there is no IC test and no
   path over 112 and 113. The link to 430 has time-out 50 here, where the other scripts give that
   channel 60. */
static const struct rs_stmt s2002[] = {
    BEGIN,
    IF(76, OK),
        BUSI(1, 111, 5),
        IF(77, OK),
            IF(78, CARD_OK),
                BUSI(2, 121, 5),
                IF(79, OK),
                    LINK(3, 430, 50),
                    BUSI(4, 122, 5),
                ENDIF,
            ELSE,
                BUSI(5, 115, 5),
                IF(80, OK),
                    LINK(6, 440, 70),
                    BUSI(7, 116, 5),
                ENDIF,
            ENDIF,
        ENDIF,
        BUSI(8, 114, 5),
    ENDIF,
    END,
};

/* Neither chain of CFL conditions has a plain ELSE. When none of its conditions holds, no link is
   made, yet the business step behind the ENDIF is still in the path: with 81 to 84 true and 85 and
   86 false, the steps are 1, 2, 5, 11. The branches also group the values differently: 430 has one
   link for CFL_1_OR_2 and one with switch number 2 for CFL_3, while 440 has a separate link for
   each of the three. */
static const struct rs_stmt s2003[] = {
    BEGIN,
    IF(81, OK),
        BUSI(1, 111, 5),
        IF(82, OK),
            IF(83, CARD_OK),
                BUSI(2, 121, 5),
                IF(84, OK),
                    IF(85, CFL_1_OR_2),
                        LINK(3, 430, 60),
                    ELSEIF(86, CFL_3),
                        LINK_SW(4, 430, 60, 2),
                    ENDIF,
                    BUSI(5, 122, 5),
                ENDIF,
            ELSE,
                BUSI(6, 115, 5),
                IF(87, OK),
                    IF(88, CFL_1),
                        LINK(7, 440, 70),
                    ELSEIF(89, CFL_2),
                        LINK_SW(8, 440, 70, 2),
                    ELSEIF(90, CFL_3),
                        LINK_SW(9, 440, 70, 3),
                    ENDIF,
                    BUSI(10, 116, 5),
                ENDIF,
            ENDIF,
        ENDIF,
        BUSI(11, 114, 5),
    ENDIF,
    END,
};

/* The COMP_3 test encloses the link together with the business step behind it, whereas the CFL
   chain encloses only the link. So in the 115 branch, 97 false gives steps 1, 5, 9, but 97 true
   with 98 and 99 false gives steps 1, 5, 8, 9, where 116 is reached without a link before it. */
static const struct rs_stmt s2004[] = {
    BEGIN,
    IF(91, OK),
        BUSI(1, 111, 5),
        IF(92, OK),
            IF(93, CARD_OK),
                BUSI(2, 121, 5),
                IF(94, OK),
                    IF(95, COMP_3),
                        LINK(3, 430, 60),
                        BUSI(4, 122, 5),
                    ENDIF,
                ENDIF,
            ELSE,
                BUSI(5, 115, 5),
                IF(96, OK),
                    IF(97, COMP_3),
                        IF(98, CFL_1_OR_2),
                            LINK(6, 440, 70),
                        ELSEIF(99, CFL_3),
                            LINK_SW(7, 440, 70, 2),
                        ENDIF,
                        BUSI(8, 116, 5),
                    ENDIF,
                ENDIF,
            ENDIF,
        ENDIF,
        BUSI(9, 114, 5),
    ENDIF,
    END,
};

/* The 600 applies to the business step to 113 behind the link, not to the link, which keeps 60.
   This is the only difference in steps from s3002, where that step has 5. */
LINK_SCRIPT(s3001, 100, 600);
LINK_SCRIPT(s3002, 101, 5);

/* LINK_SCRIPT with two more conditions around the link: 102, 103 and 104 must all hold, and if one
   of them is false the script ends after step 1, with no closing step to 114. The numbers follow
   the place of the table here, between s3002 and s3008, not the place of its entry at the head of
   busi_10002. */
static const struct rs_stmt s3003[] = {
    BEGIN,
    BUSI(1, 111, 5),
    IF(102, OK),
        IF(103, INS_OR_DEL),
            IF(104, DEV_01_03),
                LINK(2, 421, 60),
                BUSI(3, 113, 5),
            ENDIF,
        ENDIF,
    ENDIF,
    END,
};

static const struct rs_stmt s3004[] = {BEGIN, BUSI(1, 111, 5), END};
/* A script without steps is not the same as no script: its entry in busi_10002 keeps code 3005
   apart from the codes that give FAIL because they are not listed. Removing the table and its
   entry would change that. */
static const struct rs_stmt s3005[] = {BEGIN, END};
static const struct rs_stmt s3006[] = {BEGIN, BUSI(1, 111, 5), BUSI(2, 114, 5), END};
static const struct rs_stmt s3007[] = {BEGIN, BUSI(1, 111, 5), END};
LINK_SCRIPT(s3008, 105, 5);
LINK_SCRIPT(s3009, 106, 5);
static const struct rs_stmt s3010[] = {BEGIN, BUSI(1, 111, 5), END};

/* Step 5 stands behind both IFs, so 114 closes every path, unlike in LINK_SCRIPT, which has no
   such step. With 107 false the path is steps 1, 5; with 107 true and 108 false it is 1, 2, 5. */
static const struct rs_stmt s3011[] = {
    BEGIN,
    BUSI(1, 111, 5),
    IF(107, OK),
        BUSI(2, 112, 5),
        IF(108, OK),
            LINK(3, 421, 60),
            BUSI(4, 113, 5),
        ENDIF,
    ENDIF,
    BUSI(5, 114, 5),
    END,
};

LINK_SCRIPT(s3012, 109, 5);
/* The only script that uses mailboxes 125 and 126, and the only one with steps that does not start
   at 111. */
static const struct rs_stmt s4001[] = {BEGIN, BUSI(1, 125, 5), BUSI(2, 126, 5), END};
/* The arguments after the name are the first condition number, the time-out of the link and the
   switch number. The numbers of these scripts follow on without a gap: three for each HOST_SCRIPT
   and four for each GUARDED_HOST_SCRIPT, so changing one shape to the other shifts all the numbers
   behind it. */
HOST_SCRIPT(s5001, 110, 60, 2);
HOST_SCRIPT(s5002, 113, 60, 2);
/* The guard is condition 119, tested after 116, 117 and 118, so the next script begins at 120. */
GUARDED_HOST_SCRIPT(s5003, 116, OLD_NOT_OK);
HOST_SCRIPT(s5004, 120, 60, 1);
GUARDED_HOST_SCRIPT(s5005, 123, COMP_3);
/* Empty and listed, as s3005 is. */
static const struct rs_stmt s5006[] = {BEGIN, END};
GUARDED_HOST_SCRIPT(s5007, 127, OLD_NOT_OK);
HOST_SCRIPT(s5008, 131, 60, 2);

/* Condition 136 has no ELSE: when it is false, only steps 1 and 5 are left, whereas s1012 goes on
   to 117 and 422 in that case. There is no card condition here either. */
static const struct rs_stmt s5009[] = {
    BEGIN,
    IF(134, OK),
        BUSI(1, 111, 5),
        IF(135, OK),
            IF(136, CREDIT_N),
                BUSI(2, 112, 5),
                IF(137, OK),
                    LINK(3, 421, 60),
                    BUSI(4, 113, 5),
                ENDIF,
            ENDIF,
        ENDIF,
        BUSI(5, 114, 5),
    ENDIF,
    END,
};

HOST_SCRIPT(s5010, 138, 60, 1);
/* Only the link to 422 gets the shorter time-out of 40; the business steps keep the 5 that is
   fixed in the shape. */
HOST_SCRIPT(s5011, 141, 40, 1);
HOST_SCRIPT(s5012, 144, 60, 1);
/* Takes the last three condition numbers, 147 to 149. A further script placed at the end would
   start at 150. */
HOST_SCRIPT(s5015, 147, 60, 1);

/* A table above is reached only through its entry here, so a new script needs both. Each code is
   listed once, and codes without an entry, such as 1011, 1013, 5013 and 5014, give FAIL. The first
   entry stands out of numeric order on purpose; keep it there when adding codes. */
static const struct rs_script busi_10002[] = {
    SCRIPT("10002", "3003", s3003),
    SCRIPT("10002", "1001", s1001),
    SCRIPT("10002", "1002", s1002),
    SCRIPT("10002", "1003", s1003),
    SCRIPT("10002", "1004", s1004),
    SCRIPT("10002", "1005", s1005),
    SCRIPT("10002", "1006", s1006),
    SCRIPT("10002", "1007", s1007),
    SCRIPT("10002", "1008", s1008),
    SCRIPT("10002", "1009", s1009),
    SCRIPT("10002", "1010", s1010),
    SCRIPT("10002", "1012", s1012),
    SCRIPT("10002", "1014", s1014),
    SCRIPT("10002", "1015", s1015),
    SCRIPT("10002", "1016", s1016),
    SCRIPT("10002", "2001", s2001),
    SCRIPT("10002", "2002", s2002),
    SCRIPT("10002", "2003", s2003),
    SCRIPT("10002", "2004", s2004),
    SCRIPT("10002", "3001", s3001),
    SCRIPT("10002", "3002", s3002),
    SCRIPT("10002", "3004", s3004),
    SCRIPT("10002", "3005", s3005),
    SCRIPT("10002", "3006", s3006),
    SCRIPT("10002", "3007", s3007),
    SCRIPT("10002", "3008", s3008),
    SCRIPT("10002", "3009", s3009),
    SCRIPT("10002", "3010", s3010),
    SCRIPT("10002", "3011", s3011),
    SCRIPT("10002", "3012", s3012),
    SCRIPT("10002", "4001", s4001),
    SCRIPT("10002", "5001", s5001),
    SCRIPT("10002", "5002", s5002),
    SCRIPT("10002", "5003", s5003),
    SCRIPT("10002", "5004", s5004),
    SCRIPT("10002", "5005", s5005),
    SCRIPT("10002", "5006", s5006),
    SCRIPT("10002", "5007", s5007),
    SCRIPT("10002", "5008", s5008),
    SCRIPT("10002", "5009", s5009),
    SCRIPT("10002", "5010", s5010),
    SCRIPT("10002", "5011", s5011),
    SCRIPT("10002", "5012", s5012),
    SCRIPT("10002", "5015", s5015),
};

/* Only one business number is listed, so a request for another one finds no table and gives FAIL. */
static const struct rs_busi busis[] = {
    BUSINESS(10002, busi_10002),
};

/* The entry point has the same name and signature in each route plug-in, so these sources have to
   be built into separate libraries; linked together as they stand, the definitions would clash.
   The parameter is not used: rs_switch receives only the table and its length, so the business
   number and the code that select a script are not taken from pgComArea here. */
int SwitchDeal(char *pgComArea)
{
    (void)pgComArea;
    /* The length comes from the array itself, so a row added to busis is counted without a change
       here. The result of rs_switch is handed back unchanged. */
    return rs_switch(busis, RS_COUNT(busis));
}
