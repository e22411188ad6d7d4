/*
 * cardconvtab.h - the field tables of the ISO 8583 host channels, inside libcardconv_hand.
 *
 * A table is indexed by ISO 8583 field number (1..128); a row without a name is a field the channel
 * does not know. Field 1 stands for the message type and the bitmap behind it. type, fill and len are
 * handed to PackBuf / UnpackBuf as they stand: len is the exact size of the fixed types (characters
 * for 4, hex digits for 3) and the largest value of the variable ones (characters for 9 and 10,
 * bytes for 21). An optional field whose tagged value is empty is left out of a packed message.
 */
#ifndef CARDCONVTAB_H
#define CARDCONVTAB_H

typedef struct {
    const char *name; /* tagged field; NULL: no row */
    short type;       /* codec type */
    short fill;       /* fill mode */
    short len;        /* length (above) */
    short optional;   /* 1: an empty value clears the field's bit in PACK */
} CARDCONVFLD;

#define CARDCONV_FIELDS 129 /* field numbers 1..128; 129 ends the field loop */

extern const CARDCONVFLD CardConv406[CARDCONV_FIELDS];
extern const CARDCONVFLD CardConv407[CARDCONV_FIELDS];
extern const CARDCONVFLD CardConv440[CARDCONV_FIELDS];

#endif /* CARDCONVTAB_H */
