/*
 * zevsys.h - the platform segment and the transaction step engine (libzevsys30).
 *
 * Steps work on pgCommArea and write 1104 + iBodylen bytes with the process's igPri, igClass, igType.
 * Results: 0 done, -1 failed, 301003 (ZEV_CONTEXT_FAIL) when the context could not be saved.
 */
#ifndef ZEVSYS_H
#define ZEVSYS_H

#ifdef __cplusplus
extern "C" {
#endif

int ZEVTrnBegin(void);
int ZEVTrnBusi(short iDestMbId, short iStepTimeOut, short ilRevMode, short iSwitch_num);
int ZEVTrnLink(short iDestMbId, short iTimeOut, short iRevMode, short iSwitch_num);
int ZEVTrnPOST(short iDestMbId, short iPostNum, short iEndFlag, short iSwitch_num);

/* ---- Head dump and the date, time and serial accessors of configuration scripts ---- */

/*
 * Appends a field-by-field dump of the MSGHEAD at bufhead to the debug file <ZEV_DEBUG_PATH>/
 * <sgDebugFile>, whatever the log level (callers dump at level 2). 0, or -1 when the file cannot be
 * opened or its name is not a plain file name (nothing is written).
 */
int zevDebugmsghead(char *bufhead);
/* The date ("YYYYMMDD", 9 bytes) or time of day ("hhmmss", 7 bytes), in local time, of lBegintime of
 * pgCommArea (Zev) or of now (kol). 0, or -1 when the time cannot be converted (empty text). */
int _FunGetZevDate(char *pDate);
int _FunGetZevTime(char *pTime);
int _FunGetkolDate(char *pDate);
int _FunGetkolTime(char *pTime);
/* lTrnid of pgCommArea as decimal text ("%ld", up to 12 bytes); 0. */
int _FunGetZevTraceNum(char *pData);

#ifdef __cplusplus
}
#endif

#endif /* ZEVSYS_H */
