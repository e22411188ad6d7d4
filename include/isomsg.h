/*
 * isomsg.h - the ISO 8583 field codec and bitmap helpers (libisomsg).
 *
 * Callers: the ISO 8583 channel layouts (generated code), which walk their field table and call
 * PackBuf / UnpackBuf once per present field, and the reply match key of the card-network link.
 *
 * Codec. PackBuf and UnpackBuf work at byte offset *pos of a whole message buffer (MSGHEAD at byte 0,
 * the body from 1104). Each call names the coding of one data element by its type code, its maxlen
 * and its fill mode; the codec knows nothing of field numbers.
 *   PackBuf  un-escapes value (^0 NUL, ^^ '^', as _Untransfer), codes it and writes it at *pos; the
 *            bytes written are added to *pos and to iBodylen of the head at msg.
 *   UnpackBuf decodes the element at *pos, returns it escaped (as _Transfer) in value, which must hold
 *            twice the decoded length plus one, and adds the bytes taken to *pos. The message is only
 *            read; iBodylen is not changed.
 *
 *   type  length prefix        data on the wire                       the length counts
 *    1    none                 maxlen / 8 bytes as given (a bitmap)   bits (multiple of 8)
 *    2    none                 maxlen characters in EBCDIC            characters
 *    3    none                 maxlen digits packed, (maxlen+1)/2 B   digits
 *    4    none                 maxlen ASCII characters                characters
 *    5-7  1-3 EBCDIC digits    n characters in EBCDIC                 characters
 *    8-10 1-3 ASCII digits     n ASCII characters                     characters
 *   11,12 1 BCD byte           n digits packed, (n+1)/2 bytes         digits
 *    13   2 BCD bytes          n digits packed, (n+1)/2 bytes         digits
 *   14,15 1 BCD byte           n ASCII characters                     characters
 *    16   2 BCD bytes          n ASCII characters                     characters
 *    17   2 BCD bytes          m bytes holding 2m hex digits          bytes
 *    21   3 ASCII digits       m bytes holding 2m hex digits          bytes
 *   A BCD prefix holds decimal digits, most significant first (1 byte: up to 99, 2 bytes: up to 9999).
 *   Packing types 17 and 21 writes m = (n+1)/2 for a value of n hex digits.
 *
 * Fill modes (fixed types 2-4 when the value is shorter than maxlen; for every packed type the
 * alignment of an odd digit count, see zevcode.h): 1 '0' on the left, 2 '0' on the right, 3 blanks on
 * the left, 4 blanks on the right, any other value zero bytes on the right. Longer fixed values are
 * cut to maxlen. Unpacked fixed values keep their fill characters.
 *
 * Both answer 0, or -1 with *pos, iBodylen and the buffer exactly as they were, for:
 *   - a type code other than 1-17 and 21, a negative maxlen, a fixed maxlen above 2048, a type-1
 *     maxlen that is not a multiple of 8;
 *   - a position outside 1104..32767 or an iBodylen outside 0..31663 in the head;
 *   PackBuf: a value longer than 2048 bytes once un-escaped, a length that its prefix cannot express,
 *     or an element that would end past byte 32767 of the buffer or past the largest body;
 *   UnpackBuf: a length prefix that is not all decimal digits (a BCD half-byte above 9), a length
 *     above maxlen or above 2048 decoded bytes, or an element that runs past 1104 + iBodylen.
 * The codec writes no log line; the caller decides what a refused element means for its message
 * (IsoDebugDump below is the dump a layout writes at level 2).
 *
 * Bitmaps are 8 bytes (fields 1-64) or 16 bytes (fields 1-128); bit index k (0-based) is bit
 * 0x80 >> (k % 8) of byte k / 8 and stands for field k + 1. Index 0 set means 16 bytes. checkbit,
 * SetBit, clearbit, strmapbit, bitmapstr and the start of GetBitmapIndex take 0-based bit indexes;
 * ClearBit takes a 1-based field number and GetBitmapIndex answers one. Indexes outside 0..127 are
 * ignored (checkbit answers -1).
 */
#ifndef ISOMSG_H
#define ISOMSG_H

#ifdef __cplusplus
extern "C" {
#endif

long PackBuf(char *msg, int *pos, short maxlen, short type, short fill, char *value);
long UnpackBuf(char *msg, int *pos, short maxlen, short type, short fill, char *value);

/* Pads the reallen characters at tmp_buf in place to maxlen by the fill mode and terminates them
 * (room maxlen + 1); a value of maxlen or more characters, or another fill, is left alone. 0 or -1. */
int ZEVFillZeroSpace(char *tmp_buf, short fillflag, short maxlen, int reallen);
/* The reverse for fills 1 and 3: drops the leading '0' (1) or blank (3) characters of the maxlen
 * characters at tmp_buf, moves the rest to the start, zero-fills behind it and stores the remaining
 * length in *reallen. Other fills leave the value whole (*reallen = maxlen). 0 or -1. */
int ZEVUnFillZeroSpace(char *tmp_buf, short fillflag, short maxlen, int *reallen);

/*
 * Level-2 dump of an ISO 8583 message, for the layouts: they test igLogLevel and hand over their
 * field table. fields[n] codes field n (2..128) as PackBuf / UnpackBuf take it; a type of 0 is a
 * field the layout does not know. The primary bitmap (8 raw bytes, 16 when bit index 0 is set) is at
 * byte offset pos of msg; the body (1104 .. 1104 + iBodylen) is hex dumped (kolDebughex) with the
 * data bytes of protected fields replaced: card numbers (2, 34) and tracks (35, 36, 45) in ASCII as
 * StrFieldMask shows them, in any other coding and for the PIN block (52), chip data (55) and the
 * MACs (64, 96, 128) all '*'. When the bitmap or a field cannot be measured, everything from there to
 * the end is replaced and the answer is -1; 0 otherwise. The message is only read.
 */
typedef struct {
    short maxlen;
    short type;
    short fill;
} ISOFIELDDEF;
int IsoDebugDump(const char *msg, int pos, const ISOFIELDDEF *fields);
/*
 * IsoDebugDump of a whole message whose field table starts with field 1, the message type, coded by
 * fields[1] (a fixed type: 2, 3 or 4), and the bitmap behind it: for a dump at any level of a link's
 * bodies. 0 when every field was measured, 1 when the rest was hidden (also with no table or a
 * message type of another coding: then the whole body is hidden).
 */
int IsoMessageDump(const char *msg, const ISOFIELDDEF *fields);

/* Sets the process's codec position igPosition to iCurPos - 1; 0. */
int   _FunSet8583UnPackPos(int iCurPos);
/* The message type of pgCommArea: the first four characters of field "sMsgType", trimmed of blanks,
 * in a static buffer; a reversal request (iMsgClass 22) becomes "0420", written back to the field. */
char *_nAutoRevSetMsgValue(void);

/* 0 when bit index bit is set, -1 when it is clear. */
int   checkbit(char *bitmap, int bit);
void  SetBit(char *bitmap, int bit);
void  clearbit(char *bitmap, int bit);
/* Clears the bit of the 1-based field number. */
void  ClearBit(char *bitmap, int field);
/* The field number (1-based) of the first set bit at or after bit index from, over 128 bits when
 * bit index 0 is set and 64 otherwise; 129 when none is left. */
int   GetBitmapIndex(char *bitmap, int from);
/* Builds count bits of bitmap from the text of '0'/'1' characters (it stops at the text's NUL);
 * zeroes the (count + 7) / 8 bytes of the bitmap first. Answers bitmap. */
char *strmapbit(char *text, char *bitmap, int count);
/* Writes count '0'/'1' characters and a NUL into text (room count + 1). Answers text. */
char *bitmapstr(char *bitmap, char *text, int count);
/* 1 when bit index 0 is set (a 128-field bitmap), else 0. */
int   _FunExtent(char *bitmap);

#ifdef __cplusplus
}
#endif

#endif /* ISOMSG_H */
