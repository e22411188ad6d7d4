/*
 * custfun30.h - the script functions that generated layouts call (libcustfun30).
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

#ifdef __cplusplus
}
#endif

#endif /* CUSTFUN30_H */
