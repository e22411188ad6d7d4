/*
 * cardconv.h - the ISO 8583 layouts of the host channels (libcardconv).
 *
 * One layout function per ISO 8583 host channel and a dispatcher by channel number. A layout
 * converts the body of pgCommArea into the body of pgNewCommArea:
 *   PACK (0)   the tagged fields CS_<name> become an ISO 8583 message: the message type (4
 *              characters), the bitmap given as hex text (16 digits, or 32 with the secondary
 *              bitmap: its first bit set), then the data elements of the set bits in ascending
 *              order, each coded by the channel's field table.
 *   UNPACK     the host's ISO 8583 message becomes CS_mestypeid and one tagged field per data
 *              element present; bitmap is not used (only logged).
 * Only iBodylen of pgNewCommArea's head is changed (emptied first, in both directions).
 * Result 0 when every field present was converted, -1 otherwise: a PACK source body of fewer than
 * 18 bytes, a bitmap text that is not 16 or 32 hex digits agreeing with its first bit, a set bit
 * without a row in the channel's table, an element that the codec refuses (a length above the row's
 * maximum, an element running past the received body), a variable value longer than the row's
 * maximum, or a tagged field that cannot be set in pgNewCommArea.
 *
 * Trace lines (one per field) never show the card number, the tracks, the additional private data
 * (keys), the PIN block or the chip data: fields 2, 35, 36, 45, 48, 52 and 55 appear as one '*' per
 * character, at most 127.
 *
 * The library names no library: the codec (libisomsg), the tagged fields (libkolpack30), the message
 * buffers (libzevsys30) and the debug log resolve in the process that loads it.
 */
#ifndef CARDCONV_H
#define CARDCONV_H

#ifdef __cplusplus
extern "C" {
#endif

/* The layout of channel imq_id (406, 407 or 440); -1 for another channel (logged at level 2). */
long _FunFMT8583(short imq_id, short ilPackFlag, char *bitmap);
long _FunFMT_406_8583(short ilPackFlag, char *bitmap);
long _FunFMT_407_8583(short ilPackFlag, char *bitmap);
long _FunFMT_440_8583(short ilPackFlag, char *bitmap);
/*
 * The debug-file dump of the ISO 8583 message at msg (MSGHEAD, then iBodylen body bytes) of channel
 * imq_id, through the channel's field table (IsoMessageDump of isomsg.h: protected fields masked, what
 * cannot be measured hidden). -1 when this library has no layout of the channel (nothing written);
 * otherwise IsoMessageDump's result (0 or 1).
 */
long _FunFMT8583Dump(short imq_id, char *msg);

#ifdef __cplusplus
}
#endif

#endif /* CARDCONV_H */
