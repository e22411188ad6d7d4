/*
 * kolsys.h - the debug log (libkolsys30).
 *
 * Every process writes its trace and error lines into one debug file: the file named by sgDebugFile
 * in the directory named by ZEV_DEBUG_PATH. Level and file name are read at every call, so a process
 * may switch them per message and restore them from the _src copies afterwards. Each line is written
 * with one append, so processes that share a file never interleave inside a line.
 *
 * A file name holding '/' or ".." is refused: the line goes to the start file sgDebugFile_src
 * instead (or to standard error when that is unusable too).
 *
 * kolDebug and kolDebugerr leave errno as it was, so a caller can log a failure and then report it.
 *
 * Levels: 0 product level, 1 adds flow lines, 2 adds head and body dumps. Callers test igLogLevel
 * before flow lines and dumps.
 *
 * Masking (zevplat.h): kolDebug and kolDebugerr mask card numbers and track data by value in every
 * line, and escape the control characters that their arguments bring in (\n, \r, \t, \xNN), so a
 * value cannot forge a line; line breaks of the format itself stay. kolDebugStr and kolDebughex mask
 * the values of protected tagged fields by name (PINs, tracks, card numbers, chip data, keys, MACs,
 * passwords) and everything they dump by value; kolDebugStr escapes control characters too (a NUL
 * shows as '.'), kolDebughex shows them as '.' in its text column.
 */
#ifndef KOLSYS_H
#define KOLSYS_H

/* Source position of a log line: "[%s:%d]" with ZEV_FILE, __LINE__ (the file name without folders). */
#ifdef __FILE_NAME__
#define ZEV_FILE __FILE_NAME__
#else
#define ZEV_FILE __FILE__
#endif

#ifdef __cplusplus
extern "C" {
#endif

extern short igLogLevel;           /* current level */
extern short igLogLevel_src;       /* the level the process started with */
extern char  sgDebugFile[256];     /* current debug file name */
extern char  sgDebugFile_src[256]; /* the name the process started with */
extern long  igTrnid;              /* transaction id printed at the head of the head-dump lines */

int kolDebug(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int kolDebugerr(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int kolDebughex(const char *buf, int len);
int kolDebugStr(const char *buf, int len);
int zevDebug(const char *text);

#ifdef __cplusplus
}
#endif

#endif /* KOLSYS_H */
