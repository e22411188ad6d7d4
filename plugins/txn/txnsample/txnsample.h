/*
 * txnsample.h - the sample transaction user functions of business "990001" (libtxnsample), called by
 * the flow scripts of business mailbox 991 (libflow991) inside the unit of work that the flow plug-in
 * opens and ends. Both work on the message in pgCommArea, never change its head, and report their
 * outcome in the field sZevRespCode; they answer 0, or -1 when they stopped at a failure.
 *
 *   _P9901_samp_in    business step (class 12): books the amount AMT (a positive amount with at most
 *                     two decimals) on the account sAccNo as one SAMPLE_JOURNAL row, keyed by the
 *                     transaction's date, lTrnid and Proc_step. Sets sJournalRef and "000"; "P03" when
 *                     AMT is not such an amount, "P10" when sAccNo is empty or longer than 20
 *                     characters, "P06" when the row cannot be inserted (the step was booked or
 *                     reversed already). A step read again after the flow engine that booked it
 *                     ended before its answer (Wyn_Redelivered), and found booked with the same
 *                     account and amount, is answered as its booking was ("000", sJournalRef), and
 *                     nothing more is booked. Whether the account exists is checked when the unit of
 *                     work commits: the commit of a step for an unknown account fails.
 *   _P9901_samp_rev   reversal (class 22) of that step: marks its row reversed. A step that never
 *                     booked leaves a marker row, so that the step cannot book should it arrive later.
 *                     A reversal already made is a success. "000", or "P07" with -1 when the journal
 *                     cannot be changed.
 */
#ifndef TXNSAMPLE_H
#define TXNSAMPLE_H

#ifdef __cplusplus
extern "C" {
#endif

int _P9901_samp_in(void);
int _P9901_samp_rev(void);

#ifdef __cplusplus
}
#endif

#endif /* TXNSAMPLE_H */
