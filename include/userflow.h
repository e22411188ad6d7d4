/*
 * userflow.h - the routing-rule table (libuserflow): the channel mailbox of a transaction code.
 *
 * The rules are the rows of M02_TranRule in the platform database. A process loads them once, at its
 * first lookup (opening the platform database for the load when it has no connection open, and
 * closing it again); every lookup after that reads the loaded table. A load that fails leaves the
 * table empty: every lookup then answers "not found".
 */
#ifndef USERFLOW_H
#define USERFLOW_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A routing rule (120 bytes, passed by address). Only port_chnl is read by the front servers. */
typedef struct {
    char    branch_f[10];
    char    trncode[11];
    int16_t port_chnl;
    char    ap_list[41];
    char    err_code[41];
    int16_t err_max;
    int64_t err_time;
} TRANRULE;

#if defined(__cplusplus)
static_assert(sizeof(TRANRULE) == 120, "TRANRULE must be 120 bytes");
static_assert(offsetof(TRANRULE, port_chnl) == 22 && offsetof(TRANRULE, ap_list) == 24 &&
              offsetof(TRANRULE, err_code) == 65 && offsetof(TRANRULE, err_max) == 106 &&
              offsetof(TRANRULE, err_time) == 112, "TRANRULE layout");
#endif

/*
 * The rule of transaction code trncode (compared whole) for branch brancode: a row of that branch
 * first, else a row with an empty branch. 0 with *out filled; 100 when there is none; -1 on a bad
 * argument.
 */
int FindTranruleInShm(TRANRULE *out, const char *trncode, const char *brancode);
/* Drops the loaded table: the next lookup loads it again. */
void UserflowReset(void);

#ifdef __cplusplus
}
#endif

#endif /* USERFLOW_H */
