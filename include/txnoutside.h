/*
 * txnoutside.h - the user functions of the outside user-function libraries that the flow scripts of
 * mailboxes 102, 107 and 108 call by name (libtxnoutside, our own stand-in). Each is an exported
 * int f(void) on the tagged fields of the message in pgCommArea: 0 when done, -1 when stopped at a
 * failure, the outcome in sZevRespCode; none commits or rolls back.
 */
#ifndef TXNOUTSIDE_H
#define TXNOUTSIDE_H

#ifdef __cplusplus
extern "C" {
#endif

/* Device and cash-box replies: the device reply's common part (_pcommon_dask_out). */
int _P3124_hodi_out(void);
int _P3134_hodi_out(void);
int _P3300_hodi_out(void);
int _P4020_hodi_out(void);
int _P8001_hodi_out(void);
int _p4093_sorp_out(void);
int _p4094_sorp_out(void);
/* Card-network requests: the request's common fields (_pcommon_cups_in). */
int _P3124_cups_in(void);
int _P3300_cups_in(void);
int _P4020_cups_in(void);
/* Card-network replies: the reply's common part (_pcommon_cups_out). */
int _P3124_cups_out(void);
int _P3300_cups_out(void);
int _P4020_cups_out(void);

#ifdef __cplusplus
}
#endif

#endif /* TXNOUTSIDE_H */
