/*
 * chnlhost.h - what a channel process gives the channel-layout plug-in it loads (libchnlhost and the
 * loading program), besides the runtime core and the debug log.
 *
 * _FunFillbuf: the value preparation of the pack lines of fixed-position layouts. Takes the value of
 * the field name in the tagged body of pgCommArea (empty when missing), brings it to length bytes
 * (0 to 4095; outside that range it is clamped) - a longer value keeps its first length bytes, a
 * shorter one gets the character fill on side 'l' (left) or any other side (right) - and writes it,
 * escaped as _Transfer does, into buf (room 8192), which it returns.
 *
 * _FunChnlPre_QMHODI: the pre-function of channel 205, defined by the loading program; libconv205's
 * doFunPRE returns its result unchanged.
 */
#ifndef CHNLHOST_H
#define CHNLHOST_H

#ifdef __cplusplus
extern "C" {
#endif

char *_FunFillbuf(char *name, int fill, int side, int length, char *buf);
int   _FunChnlPre_QMHODI(void);

#ifdef __cplusplus
}
#endif

#endif /* CHNLHOST_H */
