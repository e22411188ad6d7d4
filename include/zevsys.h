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

#ifdef __cplusplus
}
#endif

#endif /* ZEVSYS_H */
