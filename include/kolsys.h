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
 * shows as '.'), kolDebughex shows them as '.' in its text column. Both show what they are given,
 * binary bytes included: they are for bodies whose layout is known (tagged fields, or an ISO 8583
 * message whose protected fields its layout replaced). A body no layout walks goes to kolDebugOpaque,
 * which fails closed (StrOpaqueMask), in text only: tagged text in it masked as kolDebugStr masks it,
 * and no hexadecimal run long enough for a card number, no track data, and, of the rest, no byte from
 * which a digit can be read back (as text, packed BCD, EBCDIC or hex nibbles).
 */
#ifndef KOLSYS_H
#define KOLSYS_H

/* The source file of a log line: its name without folders. */
#ifdef __FILE_NAME__
#define ZEV_FILE __FILE_NAME__
#else
#define ZEV_FILE __FILE__
#endif

/*
 * Trace and error lines end with the source position of the call: " [file:line]".
 *     KOL_DEBUGERR("open(%s) failed: %s", path, strerror(errno));
 * writes the same line as kolDebugerr("open(%s) failed: %s [%s:%d]", path, strerror(errno), ZEV_FILE,
 * __LINE__) would, the line being that of the call's first line. A helper that logs for its caller
 * takes the caller's file and line and hands them to kolDebugAt / kolDebugerrAt itself.
 */
#define KOL_DEBUG(...)    kolDebugAt(ZEV_FILE, __LINE__, __VA_ARGS__)
#define KOL_DEBUGERR(...) kolDebugerrAt(ZEV_FILE, __LINE__, __VA_ARGS__)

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
/* kolDebug and kolDebugerr with " [file:line]" behind the message. */
int kolDebugAt(const char *file, int line, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
int kolDebugerrAt(const char *file, int line, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
int kolDebughex(const char *buf, int len);
int kolDebugStr(const char *buf, int len);
int kolDebugOpaque(const char *buf, int len);
int zevDebug(const char *text);

#ifdef __cplusplus
}
#endif

#endif /* KOLSYS_H */
