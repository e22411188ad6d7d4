/*
 * guardkit.h - the dispatcher of a security plug-in, compiled into each one (guardkit.c), in the
 * shape the guard compiler writes it, and the declarations of what the security scripts call.
 *
 * A plug-in lists its security script table as rows (class, business number, inner code, switch
 * number, security number) and names doFunSecu; guard_dispatch runs the first row that matches the
 * head of pgCommArea and returns the script's result. A message that no row matches is refused, not
 * passed unchecked: the result is 302006, the message untouched, and the security queue answers it
 * as refused. Script and condition-function fields are read into bounded temporaries (GUARD_FLD).
 */
#ifndef GUARDKIT_H
#define GUARDKIT_H

#include <stddef.h>

#include "kol.h"
#include "zev30.h"
#include "globle_zev30.h"
#include "zevusr.h"
#include "logic.h"
#include "hsmcall.h"
#include "txnfun.h" /* _FunCheckAcc */

struct secu_row {
    short msg_class;
    const char *busi_num;
    const char *trncode;
    short switch_num;
    short secu_num;
    int (*script)(void);
};

#define GUARD_HIDDEN __attribute__((visibility("hidden")))
#define GUARD_FLD 2048 /* room of a field's temporary in a condition function */

GUARD_HIDDEN int guard_dispatch(const struct secu_row *rows, size_t n);
/* The value of a field of pgCommArea (new: of pgNewCommArea) into to (GUARD_FLD bytes), cut to fit. */
GUARD_HIDDEN void guard_field(char *to, const char *name, int new_message);

int doFunSecu(void);

#endif /* GUARDKIT_H */
