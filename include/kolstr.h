/*
 * kolstr.h - string helpers and value escaping (libkolstr30).
 *
 * Field values in a tagged body are stored escaped: a NUL byte as "^0", '^' as "^^". _Untransfer
 * also reads "^1", "^2", "^3" as '(', ')', ','. Any other character after '^' is no escape.
 * Results follow the base codes (10000 / 10001) unless a function says otherwise.
 */
#ifndef KOLSTR_H
#define KOLSTR_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Escapes len bytes (at most 32767) of src into dst (room 2*len+1); returns the terminating NUL. */
char *_Transfer(char *src, int len, char *dst);
/* Restores the escaped text src into dst (may be src); *len gets the byte count without the NUL. */
void  _Untransfer(char *src, char *dst, short *len);

/* Copies src into the fixed-width text field dst of width bytes: at most width - 1 characters, the rest
 * of the field zeroed. */
void  ZevCopyText(char *dst, const char *src, size_t width);

/* Trims white space in place: 'B'/'b' both ends, 'L'/'l' head, 'R'/'r' tail. 10000, or 10001. */
int   StrTrim(char *buf, int flag);

int   StrReverse(char *s);
int   StrLtoA(long n, char *s);
int   StrCmp(char *s1, char *s2);
int   StrReplace(char *s1, char *s2, char *s3, char *s_back);
int   GetOneField(char *Buffer, int n, char *outbuf, char iseperator);
int   AddOneField(char *Buffer, char *value, char Seperator);
int   _nReplacechr(char *str, char a, char b);
#ifndef __cplusplus
char *strcasestr(const char *s, const char *find);
#endif

#ifdef __cplusplus
}
#endif

#endif /* KOLSTR_H */
