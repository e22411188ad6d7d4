/*
 * zevplat.h - the small platform helpers: time (libdatetime), processes and signals (libsys), text
 * masking (libstr) and numbered messages (libmsg).
 */
#ifndef ZEVPLAT_H
#define ZEVPLAT_H

#include <signal.h>
#include <sys/time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- libdatetime ---- */

/* Formats tv with strftime's fmt followed by ndigits of the fraction of a second (0..6) into out. */
char *strftimeval(char *out, int size, const char *fmt, const struct timeval *tv, int ndigits);
/* The current time in seconds and microseconds. */
int   GetTimess(long *seconds, long *microseconds);
/* The millisecond part (0..999) of the current time. */
int   GetMilliTime(void);
/* The 14-character local date and time "YYYYMMDDhhmmss" of seconds into text (15 bytes). */
int   kolChgDateTime(long seconds, char *text);

/*
 * The platform clock. Every time-out and redo interval reads the time through these, so a test can
 * drive them: ZevClockSetHook installs a function that answers milliseconds since the epoch (NULL
 * restores the real clock).
 */
long  ZevClockNow(void);     /* seconds since the epoch */
long  ZevClockNowMs(void);   /* milliseconds since the epoch */
void  ZevClockSetHook(long (*now_ms)(void));

/* ---- libsys ---- */

typedef void (*ZevSigHandler)(int);
/* Installs handler for sig without automatic restart of interrupted calls; the old handler. */
ZevSigHandler Signal(int sig, ZevSigHandler handler);
/* SIGALRM handler of timed waits: it only returns, so that the blocked call fails with EINTR. */
void  t_catch(int sig);
/* Turns the process into a daemon (fork, setsid, no controlling terminal) and returns in it; its
 * core-file limit is 0 first (ZevNoCoreFiles). 0, or -1 with errno. */
int   daemon_init(void);
/*
 * A core file of a platform process would hold keys and card data: sets the process's core-file limit
 * (RLIMIT_CORE, soft and hard, inherited by its children) to 0, unless the node allows cores with
 * ZEV_ALLOW_CORE=1 in the environment, when the limits stay as they are. daemon_init calls it; a
 * program that stays in the foreground calls it at the start of main. 0, or -1 with errno.
 */
int   ZevNoCoreFiles(void);
/*
 * Reports the calling process's pid in $ZEV_DIR/run/<name>.pid (the folder made 0700, the file 0600,
 * written whole under a temporary name and renamed), so that a starter finds a daemon without looking
 * through /proc. name must be a plain file name. 0, or -1 with errno.
 */
int   ZevWritePidFile(const char *name);
/* Creates a directory and its parents (mode 0700 for new ones); 0, or -1 with errno. */
int   mkdir_p(const char *path);
/* True when name is a plain file name: not empty, no '/', not "." or "..", no "..". */
int   ZevPlainName(const char *name);

/*
 * Fault seams: code on an error path routes the system call it depends on through ZevFault(site),
 * which a test arms with ZevFaultArm(site, n, err) to make the n-th next call (1 = the next one) fail
 * with errno err. ZevFault answers 0 to go on, -1 (errno set) to fail. ZevFaultReset disarms all.
 */
extern int zev_fault_armed;
int   ZevFault(const char *site);
#define ZEV_FAULT(site) (zev_fault_armed ? ZevFault(site) : 0)
void  ZevFaultArm(const char *site, int n, int err);
void  ZevFaultReset(void);

/* ---- libstr ---- */

/*
 * StrFieldMask: the text to show in a log line for the value of field name. Values of fields whose
 * names denote PINs, PIN blocks, track data, card numbers, passwords, keys or MACs are masked: a card
 * number keeps at most its first six and last four digits, track data is wiped after its separator,
 * everything else protected becomes '*'. Other values come back unchanged. The result lives in a
 * static buffer that the next call overwrites (values are cut at 32767 bytes).
 */
char *StrFieldMask(const char *name, const char *value);
/* True when values of field name are protected. */
int   StrFieldIsSecret(const char *name);
/*
 * StrBodyMask: copies len bytes of a tagged body into out (room len + 1, terminated) with the values
 * of protected fields replaced by '*'. Answers out.
 */
char *StrBodyMask(const char *body, int len, char *out);

/* ---- libstr: text decompression ---- */

/*
 * str_uncompress: inflates the len bytes at in (a zlib or a gzip stream) into out. *outlen holds the
 * room of out on entry (the NUL included) and the length of the text on return; the text is
 * NUL-terminated. 0, or -1 (out empty) when the stream is not whole and sound or does not fit.
 */
int   str_uncompress(const char *in, int len, char *out, int *outlen);

/* ---- libmsg ---- */

/* Reports a numbered platform message (logged with its code and text); 0. */
int   ZEVMsgsend(long code, const char *text);

#ifdef __cplusplus
}
#endif

#endif /* ZEVPLAT_H */
