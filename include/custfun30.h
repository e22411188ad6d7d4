/*
 * custfun30.h - the script functions that generated layouts call, and the sign-on key exchange of
 * duplex links (libcustfun30).
 */
#ifndef CUSTFUN30_H
#define CUSTFUN30_H

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The value of the field name of pgCommArea brought to length bytes: filled with fill (' ' or '0') on
 * the side named ('l' on the left, 'r' on the right), or cut to its first length bytes. Written into
 * buffer (8192 bytes) in the escaped form of _Transfer, which the caller un-escapes; returns buffer.
 * length is cut to 4095 (the escaped text must fit the buffer); a missing field is all fill.
 */
char *_FunFillbuf(char *name, int fill, int side, int length, char *buffer);
/* Turns the *length hex digits of text into *length / 2 bytes (an odd last digit becomes the high
 * half of a byte); 0, or -1 at the first character that is not a hex digit (bytes then partly written). */
int _FunASCIITOHEX(char *text, char *bytes, int *length);
/* Writes 2 x count upper-case hex digits of count bytes into text, without a terminator; 0. */
int _FunHEXTOASCII(char *bytes, int count, char *text);

/*
 * The sign-on key exchange of a duplex outbound link. The exchange belongs to the host's side of the
 * link; the one built here is a stand-in that speaks a simple exchange over the given connection in
 * the link's frame type (zevsock.h): it writes the body "0800KEYX" and takes one frame back within
 * kKeyChangeSeconds; the exchange is done when that answer begins with "081000" (the answer type and
 * the result code 00). The host stand-in answers it with the rule "rule type=0800 => copy type=0810 @4=00".
 * 0 when done, -1 when a write, the read or the answer failed.
 */
#define kKeyChangeSeconds 30
int _FunKeyChange(char comheadtype, int sockfd);

#ifdef __cplusplus
}
#endif

#endif /* CUSTFUN30_H */
