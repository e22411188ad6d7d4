/*
 * mboxlzw.h - LZW compression of mailbox messages (source unit mboxconf).
 *
 * For mailboxes whose descriptor asks for compression (cCompressFlag). Stream format: LZW with a
 * clear code and an end code, codes of 9 to 12 bits packed least significant bit first (as in GIF):
 *
 *   0..255  the single byte of that value      256  CLEAR: fresh table, 9-bit codes again
 *   257     EOI: end of data                    258..4095  table entries in order of creation
 *
 * The width grows to 10 bits right after entry 512 is created, to 11 after 1024, to 12 after 2048;
 * after entry 4095 the coder writes the code of the byte in hand, then CLEAR, and starts afresh. The
 * last code is EOI; its left-over bits fill the low bits of one more byte, the rest zero.
 *
 * Both functions share one process-wide working state: they are not reentrant. Lengths are 16-bit:
 * input and output each at most 32767 bytes.
 *
 * Results: the number of bytes written to OutBuf, or -1 when the input length is negative, when the
 * output would pass 32767 bytes (CompressData: the data goes uncompressed; UnCompressData: the output
 * area must hold the data as it was before compression, and never more than 32767 bytes are written)
 * or, for UnCompressData, when the stream holds a code that no coder can have written.
 * CompressData's output area must hold half as much again as the input plus 4 bytes, at most 32767.
 */
#ifndef MBOXLZW_H
#define MBOXLZW_H

#ifdef __cplusplus
extern "C" {
#endif

short CompressData(const unsigned char *InBuf, unsigned char *OutBuf, short InBufLength);
short UnCompressData(const unsigned char *InBuf, unsigned char *OutBuf, short InBufLength);

#ifdef __cplusplus
}
#endif

#endif /* MBOXLZW_H */
