/*
 * isomsg.h - the ISO 8583 field codec and bitmap helpers (libisomsg).
 *
 * PackBuf and UnpackBuf work at byte offset *pos of a whole message buffer (the body starts at 1104).
 * PackBuf un-escapes its value and adds what it writes to *pos and iBodylen; UnpackBuf escapes what
 * it takes and adds the wire size to *pos.
 */
#ifndef ISOMSG_H
#define ISOMSG_H

#ifdef __cplusplus
extern "C" {
#endif

long PackBuf(char *msg, int *pos, short maxlen, short type, short fill, char *value);
long UnpackBuf(char *msg, int *pos, short maxlen, short type, short fill, char *value);
void ClearBit(char *bitmap, int field);
int  GetBitmapIndex(char *bitmap, int from);

#ifdef __cplusplus
}
#endif

#endif /* ISOMSG_H */
