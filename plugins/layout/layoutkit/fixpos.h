/*
 * fixpos.h - the fixed-position layout engine of the channel-layout plug-ins.
 *
 * A fixed-position layout is an ordered table of lines, one per field; the fields lie one behind the
 * other in the peer's record, so a field's position is 1 plus the widths before it and the record
 * length is the sum of the widths. A layout function of a plug-in (`_FunFMT<id>`) is one call of
 * fp_pack or fp_unpack over its table. Both read pgCommArea and write pgNewCommArea.
 *
 *   fp_unpack  cuts the record in the body of pgCommArea (iBodylen bytes) into tagged fields appended
 *              to the body of pgNewCommArea with FmlSet, in line order. A value is the record bytes of
 *              its positions up to the first NUL among them; positions behind the record give less or
 *              nothing (the element is still appended), bytes behind the last line are ignored. A
 *              value holding '<' or '>' could pose as another field: it is refused (error line, no
 *              element) and the next line goes on.
 *   fp_pack    writes the record from byte 1104 of pgNewCommArea and sets its iBodylen: each line's
 *              value (the field of that name in pgCommArea, or the text _FunFillbuf prepares) takes
 *              exactly width bytes, the first width bytes of a longer value; a shorter value is padded
 *              with the line's fill character on the line's side (a field line: blanks on the right),
 *              never with bytes of an earlier value.
 *
 * Values pass through the layout's 8192-byte work buffer: at most 8191 bytes of a value are kept.
 * Trace lines "tmpstr = [%s]" show PIN blocks, tracks and keys (fp_is_masked) as one '*' per byte,
 * other values through the platform's field masking.
 *
 * Results: SUCCESS (0); FAIL (-1) with an error line when the record or a width does not fit its
 * buffer (an iBodylen outside 0..31663, a line wider than the work buffer, a record past 32767 bytes):
 * then nothing was converted. The delivered tables always fit.
 */
#ifndef FIXPOS_H
#define FIXPOS_H

#include <stddef.h>

struct fp_line {
    const char *field; /* the tag; of a fill line the field that _FunFillbuf prepares */
    short width;       /* record positions */
    char fill;         /* pack lines: 0 takes the field as it is; ' ' or '0' calls _FunFillbuf */
    char side;         /* 'l' or 'r': where _FunFillbuf and the engine put the fill */
    short prepared;    /* the length _FunFillbuf prepares */
};

#define FP_FIELD(name, width) {name, width, 0, 'r', 0}
#define FP_FILL(name, width, fill, side, prepared) {name, width, fill, side, prepared}
#define FP_COUNT(lines) (sizeof(lines) / sizeof((lines)[0]))

/* The layout function _FunFMT<id> of the line table lines<id>. */
#define FP_PACK_LAYOUT(id) \
    long _FunFMT##id(void) { return fp_pack(lines##id, FP_COUNT(lines##id)); }
#define FP_UNPACK_LAYOUT(id) \
    long _FunFMT##id(void) { return fp_unpack(lines##id, FP_COUNT(lines##id)); }

#define FP_WORKBUF 8192     /* the work buffer: a value and its NUL */
#define FP_FILL_NAME "BlackSpace" /* the field name that a fill line carries */

/* The kit's functions stay inside the plug-in that carries them. */
#define LAYOUTKIT_LOCAL __attribute__((visibility("hidden")))

LAYOUTKIT_LOCAL long fp_pack(const struct fp_line *lines, size_t count);
LAYOUTKIT_LOCAL long fp_unpack(const struct fp_line *lines, size_t count);
/* True when the trace of the field shows asterisks only. */
LAYOUTKIT_LOCAL int fp_is_masked(const char *field);

/* Registers of layout scripts and the field being converted; defined by every layout plug-in. */
extern int INT1, INT2;
extern char sfldname[2048];

#endif /* FIXPOS_H */
