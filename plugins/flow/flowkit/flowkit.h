/*
 * flowkit.h - the dispatcher and the unit-of-work bracket of a flow plug-in, compiled into each one
 * (flowkit.c), in the shape the flow compiler writes them.
 *
 * A plug-in lists its flow script table as rows and names doFunTrn; flow_dispatch runs the first row
 * whose code, business number, switch number and class match the head, in that order, and gives
 * 302006 (after the not-found line and ZEVMsgsend) when none does. flow_bracket is TrnDealSpt: the
 * script runs in one unit of work, rolled back when it fails, committed otherwise; a commit that fails
 * is a failed step (its SQLCODE is the result, the work is rolled back), so no answer that says
 * success goes out for work that is not in the database. "504003" and "504004" run without the bracket.
 */
#ifndef FLOWKIT_H
#define FLOWKIT_H

#include <stddef.h>

struct flow_row {
    const char *trncode;
    const char *busi_num;
    short switch_num;
    short msg_class;
    int (*script)(void);
};

#define FLOW_HIDDEN __attribute__((visibility("hidden")))

FLOW_HIDDEN int flow_dispatch(char *buf, const struct flow_row *rows, size_t n);
FLOW_HIDDEN int flow_bracket(char *buf);

/* The plug-in's own dispatcher, which flow_bracket calls. */
int doFunTrn(char *buf);

#endif /* FLOWKIT_H */
