/*
 * zevsplay.h - the splay-tree prefix code of the compressed frames 'A' and 'B' (libpeerwire).
 *
 * CompressString codes SrcSize bytes and the end symbol into DestBuffer, which has room for
 * kSplayOutRoom bytes; it answers the bytes written, or kSplayOutRoom + 1 when the coded form would
 * not fit (what fits is written). ExpandString decodes until the end symbol, the end of the input or
 * 2048 bytes produced (a symbol past those is dropped) into DestBuffer (room 2048); *DestSize gets the
 * bytes produced. Every call starts from the initial tree: the same input always codes the same.
 */
#ifndef ZEVSPLAY_H
#define ZEVSPLAY_H

#ifdef __cplusplus
extern "C" {
#endif

enum { kSplayOutRoom = 32767 };

unsigned int CompressString(unsigned char *SrcBuffer, unsigned int SrcSize, unsigned char *DestBuffer);
void ExpandString(unsigned char *SrcBuffer, unsigned int SrcSize, unsigned char *DestBuffer, unsigned int *DestSize);
/* CompressString with the room of dst given. */
unsigned int ZevSplayCompress(const unsigned char *src, unsigned int size, unsigned char *dst, unsigned int cap);

#ifdef __cplusplus
}
#endif

#endif /* ZEVSPLAY_H */
