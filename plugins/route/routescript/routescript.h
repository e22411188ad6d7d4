/*
 * routescript.h - the route scripts of a route plug-in as constant tables, and the step machine that
 * runs them. Every route plug-in compiles routescript.c into itself; only its SwitchDeal is exported.
 *
 * A script is the list of its statements in order. Blocks are flat: IF opens one, ELSEIF and ELSE
 * start its next branch, ENDIF closes it, so a step answer can resume inside a block exactly where
 * its step stands. Each sending step (BUSI, LINK) carries the position it stores in iFlowPosi, 1 for
 * the first sending step of the script, 2 for the second and so on in statement order; each IF and
 * ELSEIF carries the number of its condition function in the plug-in and the condition it tests.
 *
 *   static const struct rs_stmt s3011[] = {
 *       BEGIN, BUSI(1, 111, 5), IF(107, OK), BUSI(2, 112, 5), ... ENDIF, BUSI(5, 114, 5), END,
 *   };
 *   static const struct rs_script busi_10002[] = { SCRIPT("10002", "3011", s3011), ... };
 *   static const struct rs_busi busis[] = { BUSINESS(10002, busi_10002), ... };
 *   int SwitchDeal(char *pgComArea) { (void)pgComArea; return rs_switch(busis, RS_COUNT(busis)); }
 */
#ifndef ROUTESCRIPT_H
#define ROUTESCRIPT_H

#include "zevusr.h"

#define RS_LOCAL __attribute__((visibility("hidden")))

/* Size of a condition's field temporary: a value of up to 2047 characters and its NUL. */
#define RS_VALUE_SIZE 2048

enum rs_kind {
    RS_BEGIN,      /* ZEVTrnBegin() */
    RS_BUSI,       /* iFlowPosi = pos, then ZEVTrnBusi(mb, time, rev, sw); its result ends the call */
    RS_LINK,       /* iFlowPosi = pos, then ZEVTrnLink(mb, time, rev, sw); its result ends the call */
    RS_POST,       /* ZEVTrnPOST(mb, time (the count), 0, sw); a nonzero result ends the call */
    RS_END,        /* ZEVTrnPOST(mb (d), 0, 1, 1): END (d 0) and ROLLBACK(d); a nonzero result ends the call */
    RS_ENDATONCE,  /* ZEVTrnPOST(2, 0, 1, 1) */
    RS_IF,         /* the branch runs when the condition holds */
    RS_ELSEIF,
    RS_ELSE,
    RS_ENDIF
};

/* The forms of a condition: comparisons of one field with literals, combined by the logic functions. */
enum rs_form {
    RS_EQ,      /* _FunSEQ(field, a) */
    RS_NOT_EQ,  /* _FunNOT(_FunSEQ(field, a)) */
    RS_EQ_OR,   /* _FunOR(_FunSEQ(field, a), _FunSEQ(field, b)) */
    RS_EQ_OR3   /* _FunOR3(_FunSEQ(field, a), _FunSEQ(field, b), _FunSEQ(field, c)) */
};

struct rs_cond {
    enum rs_form form;
    const char *field;
    const char *literal[3];
};

struct rs_stmt {
    enum rs_kind kind;
    short pos;   /* BUSI, LINK: the position stored; IF, ELSEIF: the condition function's number */
    short mb;    /* BUSI, LINK, POST: the mailbox; END: d */
    short time;  /* BUSI, LINK: the step time-out in seconds; POST: the count */
    short rev;   /* BUSI, LINK: the reversal mode */
    short sw;    /* BUSI, LINK, POST: the switch number */
    const struct rs_cond *cond;  /* IF, ELSEIF */
};

struct rs_script {
    const char *busi;  /* the business number and the inner code as configured */
    const char *code;
    const struct rs_stmt *stmts;
    int count;
};

struct rs_busi {
    int num;  /* the business number */
    const struct rs_script *scripts;
    int count;
};

/* The conditions of the route scripts, by their names in the routing configuration. */
extern RS_LOCAL const struct rs_cond rs_OK;          /* sZevRespCode equals "000" */
extern RS_LOCAL const struct rs_cond rs_CARD_OK;     /* Card_Sig equals "000" */
extern RS_LOCAL const struct rs_cond rs_IC;          /* TransMedium equals "IC" */
extern RS_LOCAL const struct rs_cond rs_TRACK;       /* TransMedium equals "TRACK" */
extern RS_LOCAL const struct rs_cond rs_FALLBACK;    /* TransMedium equals "FALLBACK" */
extern RS_LOCAL const struct rs_cond rs_CREDIT_N;    /* Credit_Sig equals "N" */
extern RS_LOCAL const struct rs_cond rs_COMP_3;      /* oldcompflag equals "3" */
extern RS_LOCAL const struct rs_cond rs_OLD_NOT_OK;  /* not (oldzevretcode equals "000") */
extern RS_LOCAL const struct rs_cond rs_CFL_1;       /* sCflType equals "1" */
extern RS_LOCAL const struct rs_cond rs_CFL_2;       /* sCflType equals "2" */
extern RS_LOCAL const struct rs_cond rs_CFL_3;       /* sCflType equals "3" */
extern RS_LOCAL const struct rs_cond rs_CFL_1_OR_2;  /* sCflType equals "1" or "2" */
extern RS_LOCAL const struct rs_cond rs_INS_OR_DEL;  /* sType equals "Insert" or "Delete" */
extern RS_LOCAL const struct rs_cond rs_DEV_01_03;   /* sDevType equals "01", "02" or "03" */

#define BEGIN                  { .kind = RS_BEGIN }
#define BUSI(k, m, t)          { .kind = RS_BUSI, .pos = (k), .mb = (m), .time = (t), .sw = 1 }
#define BUSI_SW(k, m, t, s)    { .kind = RS_BUSI, .pos = (k), .mb = (m), .time = (t), .sw = (s) }
#define LINK(k, m, t)          { .kind = RS_LINK, .pos = (k), .mb = (m), .time = (t), .sw = 1 }
#define LINK_SW(k, m, t, s)    { .kind = RS_LINK, .pos = (k), .mb = (m), .time = (t), .sw = (s) }
#define POST(m, n, s)          { .kind = RS_POST, .mb = (m), .time = (n), .sw = (s) }
#define END                    { .kind = RS_END }
#define ROLLBACK(d)            { .kind = RS_END, .mb = (d) }
#define ENDATONCE              { .kind = RS_ENDATONCE }
#define IF(n, c)               { .kind = RS_IF, .pos = (n), .cond = &rs_##c }
#define ELSEIF(n, c)           { .kind = RS_ELSEIF, .pos = (n), .cond = &rs_##c }
#define ELSE                   { .kind = RS_ELSE }
#define ENDIF                  { .kind = RS_ENDIF }

/* The most common script: BEGIN; 1 BUSI first/5; IF OK {2 BUSI second/5}; END, its condition number n. */
#define TWO_STEPS(name, n, first, second)                                                          \
    static const struct rs_stmt name[] = {                                                         \
        BEGIN, BUSI(1, first, 5), IF(n, OK), BUSI(2, second, 5), ENDIF, END,                       \
    }

#define RS_COUNT(a)               ((int)(sizeof(a) / sizeof((a)[0])))
#define SCRIPT(busi, code, stmts) { (busi), (code), (stmts), RS_COUNT(stmts) }
#define BUSINESS(num, scripts)    { (num), (scripts), RS_COUNT(scripts) }
#define NO_SCRIPTS(num)           { (num), NULL, 0 }

/*
 * SwitchDeal of a plug-in: the script of the business number (atoi of BusiNum) and the inner code
 * (aTrncode, the whole text) of pgCommArea, run from its resume position; FAIL (-1) when the plug-in
 * has no such business number or no such code under it.
 */
RS_LOCAL int rs_switch(const struct rs_busi *busis, int count);

/* Runs one script on pgCommArea (see routescript.c). */
RS_LOCAL int rs_run(const struct rs_script *script);

/* Whether the condition holds for pgCommArea: the last logic result, nonzero when it holds. */
RS_LOCAL short rs_holds(const struct rs_cond *cond);

#endif /* ROUTESCRIPT_H */
