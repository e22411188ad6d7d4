/*
 * strlayout.h - the record helpers that generated channel layouts call (libstr): the separator
 * fields of separator layouts (pack type 3), the hex helpers and the DCC body codec of DCC layouts
 * (pack types 0 and 5).
 *
 * Separator records. A layout keeps a work record msg and a cursor pmsg into it.
 *   GetSep2  answers the field at *pmsg up to the first occurrence of sep (the rest of the record when
 *            sep is empty or does not occur), escaped as _Transfer escapes (NUL as ^0, '^' as ^^), in a
 *            static buffer the next call overwrites; *pmsg moves behind the separator (to the record's
 *            end when there is none). At the record's end it answers the empty text.
 *   SetSep2  writes value (up to its NUL) and then sep at *pmsg, terminates the record and moves *pmsg
 *            to the terminator. The caller makes sure msg has room for both and the NUL.
 *
 * Hex. StrPack turns len hex digits into len / 2 bytes (a digit that is not hex counts as 0);
 * StrUnpack writes 2 x len upper-case hex digits for len bytes, without a terminator.
 *
 * DCC bodies. _DCCMSG points at the body a layout reads or writes (set by the layout), _DCCMSGLEN
 * counts its bytes. A body is a run of fields, each: its type code (one byte), the length of its name
 * (one byte) and the name, the length of its value (two bytes, most significant first) and the value.
 *   InitDccMsg  starts an empty body at _DCCMSG.
 *   DccSet2     appends a field (name of 1 to 255 bytes, value of 0 to 32767 bytes); -1 and nothing
 *               appended when the body would pass DCC_BODY_ROOM bytes or an argument is unsound, else 0.
 *   DccGet2     finds the first field of that name in the _DCCMSGLEN bytes at _DCCMSG and answers a
 *               pointer to its value with its length in *len; NULL with *len 0 when there is none or the
 *               body is malformed before it. A field is never read past _DCCMSGLEN.
 */
#ifndef STRLAYOUT_H
#define STRLAYOUT_H

#ifdef __cplusplus
extern "C" {
#endif

char *GetSep2(char *sep, char **pmsg);
void  SetSep2(char *sep, char *value, char **pmsg);

void StrPack(char *hex, char *bytes, short len);
void StrUnpack(unsigned char *bytes, unsigned char *hex, short len);

#define DCC_BODY_ROOM 31663 /* the body room of a message buffer */
extern char *_DCCMSG;
extern int   _DCCMSGLEN;
void  InitDccMsg(void);
int   DccSet2(char *name, char *value, short len, int code);
char *DccGet2(char *name, short *len);

#ifdef __cplusplus
}
#endif

#endif /* STRLAYOUT_H */
