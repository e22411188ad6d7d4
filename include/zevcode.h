/*
 * zevcode.h - code conversions (libcode): packed BCD and the EBCDIC code page.
 *
 * Callers: the ISO 8583 codec (libisomsg), the peer framings and the field-accessor traces.
 *
 * BCD: two digits a byte, the first in the high half. Digits are the hex digits 0-9, A-F and a-f
 * (PIN blocks and MACs travel as packed hex); any other character packs as its low four bits, so a
 * blank pad packs as 0. Unpacking writes 0-9 and upper-case A-F.
 *
 * An odd digit count leaves one half-byte over; fillflag says where it goes:
 *   fill 1 or 3 (right-justified values)  pad half-byte first:  "123" -> 0x01 0x23
 *   any other fill (0, 2, 4, ...)          pad half-byte last:   "123" -> 0x12 0x30
 * The pad half-byte is written as 0 and skipped when unpacking with the same fill.
 *
 * EBCDIC: code page 037, one 256-byte table and its inverse, so _EtoA(_AtoE(x)) == x for every byte.
 * The ASCII side is ISO 8859-1. src and dst may be the same buffer.
 *
 * Results: the count of bytes (BCD: bytes written; unpack: characters written) or -1 for a null
 * pointer or a negative count. No function writes a terminating NUL except _EtoAO.
 */
#ifndef ZEVCODE_H
#define ZEVCODE_H

#ifdef __cplusplus
extern "C" {
#endif

/* Packs digits characters of asc into (digits + 1) / 2 bytes at bcd. */
int ZEVASC2BCD(const char *asc, char *bcd, int digits, int fillflag);
/* Unpacks digits characters from (digits + 1) / 2 bytes at bcd into asc (no terminator). */
int ZEVBCD2ASC(const char *bcd, char *asc, int digits, int fillflag);

/* ASCII to EBCDIC and back, len bytes from src to dst. */
int _AtoE(const char *src, int len, char *dst);
int _EtoA(const char *src, int len, char *dst);
/* EBCDIC to printable ASCII for a trace: bytes that convert to no printable character show as '.';
 * dst (room len + 1) is terminated. */
int _EtoAO(const char *src, int len, char *dst);

#ifdef __cplusplus
}
#endif

#endif /* ZEVCODE_H */
