/*
 * zevmatch.h - the reply match key and the one-shot hand-over page (libpeerwire).
 *
 * An asynchronous outbound link saves the head of each request under a match key (outlink.h) and the
 * reply listener computes the same key from the reply to find it again.
 *
 * _FunGetKey(commtype, sCommKey, sKey, pCommArea) builds the key of kind commtype into sKey (room
 * 100: at most 99 characters and the NUL):
 *   'F'                 the tagged fields sPriacno, dLoctime, sTermtrace, sWktermid, sWgxxm_70 of
 *                       pgNewCommArea joined (each value at most 511 characters); 1 when sMsgType
 *                       followed by sWgxxm_70 is exactly "0810101", else 0
 *   'U', commkey "YL.." ISO 8583 fields 41, 7, 11 and 37 of the body of pCommArea (type, 16-byte
 *                       bitmap, fields from body offset 20); field 37 is left out when the hand-over
 *                       page held "ECJT" (the first build only); 0
 *   '7', commkey "wa.." the first 4 bytes of the body of pCommArea; 0
 * Anything else, a key that comes out empty, a 'F' key longer than 99 characters, a field the walk
 * does not know below 42 or a field that runs past iBodylen: -1 and an empty key. A key is never cut:
 * two requests must not share one.
 *
 * libpeerwire comes in two builds that differ only in the 'U' key: libpeerwire consults the
 * hand-over page, libpeerwire2 never does. ZevMatchKey is the same function under a name no other
 * library defines (liboutlink's placeholder _FunGetKey hands over to it).
 *
 * The hand-over page: one System V segment of one page, key 8792325 (kZevHandOverKey), mode 0600,
 * holding a NUL-ended transaction code. setShMem writes it (creating the segment): 0 or -1. getShMem
 * copies at most 4 characters and the NUL into sTrncode (room 5) and removes the segment: 0, or -1
 * when there is none (sTrncode untouched) or a step failed. The first card-network key built after a
 * write, in any process of the machine, consumes the code. Tests that write the page or build a
 * card-network key with the first build hold the CTest resource lock "zevhandover" (zev_gtest
 * RESOURCE_LOCK), so no other test consumes their code.
 */
#ifndef ZEVMATCH_H
#define ZEVMATCH_H

#ifdef __cplusplus
extern "C" {
#endif

#define kZevHandOverKey 8792325
#define kZevMatchKeyRoom 100

int _FunGetKey(char commtype, char *sCommKey, char *sKey, char *pCommArea);
int ZevMatchKey(char commtype, char *sCommKey, char *sKey, char *pCommArea);
int setShMem(char *sTrncode);
int getShMem(char *sTrncode);

#ifdef __cplusplus
}
#endif

#endif /* ZEVMATCH_H */
