/*
 * zevplat.h - the small platform helpers: time (libdatetime), processes, signals, whole writes and
 * bounded numbers (libsys), text masking (libstr) and numbered messages (libmsg).
 */
#ifndef ZEVPLAT_H
#define ZEVPLAT_H

#include <signal.h>
#include <stddef.h>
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
/*
 * Turns the process into a daemon (fork, setsid, fork again: no controlling terminal) and returns in
 * it; its core-file limit is 0 first (ZevNoCoreFiles). 0, or -1 with errno (in the daemon's session).
 * The process that was started does not return: it waits until the daemon reports its start, at most
 * ZEV_START_WAIT_MS, and ends with 0 when the daemon serves (ZevStartReady), else with the daemon's
 * exit code (128 + the signal that ended it; 1 when that says nothing) and one line on standard error:
 * the first error line the daemon logged in its start, or how it ended, or that it was not ready in
 * time (platform/libsys/start.cpp). The daemon's standard input is /dev/null; its standard output and
 * error are the starter's until it is ready, /dev/null after. Any of descriptors 0 to 2 that is closed
 * is opened onto /dev/null first (ZevStandardFiles), so that the start's channel is none of them.
 */
int   daemon_init(void);
#define ZEV_START_WAIT_MS 60000
/*
 * Opens /dev/null onto each of descriptors 0, 1 and 2 that is closed: a file the program opens later
 * (its debug file) can then never be one of them, which its standard output and error would write
 * into, and which go to /dev/null when a daemon is ready. A daemon calls it before it opens anything
 * (the daemon skeleton's first step). 0, or -1 with errno.
 */
int   ZevStandardFiles(void);
/* daemon_init with the starter's wait in milliseconds (a test's short one). */
int   ZevDaemonStart(int wait_ms);
/*
 * In a daemon: its start is done, it serves; the starter ends with 0. Once, at the point where the
 * program serves (its mailbox read, its port listening, ...); nothing outside a pending start.
 */
void  ZevStartReady(void);
/* True while the calling process holds a start that is not reported yet. */
int   ZevStartPending(void);
/* An error line of a pending start, for the starter (the debug log calls it); safe in a signal handler. */
void  ZevStartNote(const char *text, size_t len);
/*
 * The next process the daemon forks holds its start (and calls ZevStartReady); the calling process
 * ends soon after that fork, and the starter waits for it too. Any other process forked during a
 * pending start is no part of it: its standard output and error go to /dev/null.
 */
void  ZevStartHandOver(void);
/* How a process ended, from its wait status: "exit code 1", "signal 11 (SIGSEGV)" (", core dumped").
 * Answers out. */
const char *ZevEndText(int status, char *out, size_t room);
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
/*
 * True when the open file fd is the node's user's alone: a regular file owned by the effective uid that
 * neither group nor others may use (no bit of 077), as a file the node's processes share must be. 0
 * otherwise, with the reason in why (room bytes; why may be NULL): "not a regular file", "owned by uid
 * N, not by the node's user (uid M)", "mode 0666 lets group or others use it (chmod 600)".
 */
int   ZevOwnFile(int fd, char *why, size_t room);
/* True when name is a plain file name: not empty, no '/', not "." or "..", no "..". */
int   ZevPlainName(const char *name);
/*
 * Writes all n bytes of buf to fd, going on after a signal (EINTR) and after a short write. 0, or -1
 * with errno (EIO when a write takes nothing); how much went out before a failure is not told.
 */
int   ZevWriteAll(int fd, const void *buf, size_t n);
/*
 * ZevWriteAll for a connection: send() with MSG_NOSIGNAL and flags (MSG_MORE, say), so a peer that
 * has gone is an error (EPIPE) and not a SIGPIPE; a descriptor that is not a socket is written with
 * write().
 */
int   ZevSendAll(int fd, const void *buf, size_t n, int flags);
/*
 * A number of decimal digits only (no sign, no blanks) that is the whole of text and lies within
 * lo..hi: 1 with the value in *out; 0, *out untouched, for anything else (NULL, empty, another
 * character, out of range).
 */
int   ZevNumber(const char *text, long lo, long hi, long *out);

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
 * Masking for log lines. Masking fails closed, by name and by value:
 *   - by name: values of fields whose names denote PINs, PIN blocks, passwords, track data, card and
 *     account numbers, chip card data, keys or MACs (any case; "pin", "pwd", "passw", "track", "trk",
 *     "card", "pan", "acct", "account", "act_num", "accno", "acc_no", "acno", "cdno", "icc", "icdata",
 *     "key", "mac", "cvv", "cvn", "secret", "datapriv" (the host's private data, which carries the
 *     working keys of a key request) anywhere in the name), and of the ISO 8583 field numbers
 *     2, 34 (card numbers), 35, 36, 45 (tracks), 52 (PIN block), 55 (chip data), 64, 96, 128 (MACs)
 *     named "f2", "F035", "fld52", "field_64", "bit128", "de55" and the like: a card number keeps at
 *     most its first six and last four characters (all hidden below 13), track data is wiped after
 *     its separator ('=', 'D', 'd' or '^'; all of it without one), everything else becomes '*';
 *   - by value, whatever the name: a run of 13 to 19 digits that passes the Luhn check (alone, or in
 *     groups of 3 to 6 digits joined by one blank or '-', the longest chain of groups that passes)
 *     keeps its first six and last four digits;
 *     a run of 12 to 19 digits followed by '=' or 'D' and a digit is track data: its digits are
 *     masked as a card number (whatever the check digit) and what follows the separator is wiped.
 * Masking never changes a length: masked characters become '*'.
 *
 * StrFieldMask: the text to show for the value of field name, masked by name and by value. The
 * result lives in a static buffer that the next call overwrites (values are cut at 32767 bytes).
 */
char *StrFieldMask(const char *name, const char *value);
/* True when values of field name are masked by name. */
int   StrFieldIsSecret(const char *name);
/* True when field name holds a PIN or PIN block (its name says "pin", "pwd" or "passw", or field 52). */
int   StrFieldIsPin(const char *name);
/*
 * StrBodyMask: copies len bytes of a body into out (room len + 1, terminated): every "<name>" whose
 * name is protected has what follows it masked up to its closing tag (to the end when it has none),
 * then the whole copy is masked by value. Answers out.
 */
char *StrBodyMask(const char *body, int len, char *out);
/*
 * StrOpaqueMask: StrBodyMask for a body that no layout walks (its fields have no names, a card number
 * may sit inside a longer run of digits, or be packed BCD or EBCDIC), failing closed. Every run of 12
 * or more hexadecimal digits of the body as given becomes '*', and so does the data behind a track
 * separator ('=' or '^') that follows one, up to the next '?', '<' or byte that is not printable.
 * Tagged text (from the body's first '<' on, when from there the body is text and an element opens
 * and closes there) then shows as so masked, with '.' for every byte that is not printable and, where
 * there are any, for every run of fewer than 4 printable bytes. The rest of the body, all of it when
 * it holds no tagged text, shows only the printable bytes that cannot hold two decimal digits (one
 * half above 9: "*+,-./:;<=>?JKLMNOZ[\]^_jklmnoz{|}~"); in binary data (a byte that is neither
 * printable nor a tab or line break) only 4 or more of them in a row. Every other byte of it becomes
 * '.', or '*' in text when its halves are digits, so no digit of it can be read back as text, packed
 * BCD, EBCDIC or hex nibbles. The copy is all printable, as long as the body.
 */
char *StrOpaqueMask(const char *body, int len, char *out);
/* StrValueMask: masks card numbers and track data in the len bytes at text, in place; the number of
 * values masked. */
int   StrValueMask(char *text, int len);
/*
 * StrBodyEmptyPins: leaves out the values of PIN elements (StrFieldIsPin) of the len-byte tagged body
 * in place, keeping their tags: "<PIN>1234</PIN>" becomes "<PIN></PIN>", also nested in the value
 * of another element; where the body is not a run of well-formed elements, a PIN tag loses what
 * follows it up to its closing tag or to the end. Answers the new length.
 */
int   StrBodyEmptyPins(char *body, int len);
/*
 * StrLogEscape: copies len bytes into out (room bytes, terminated) with control characters escaped
 * (LF "\n", CR "\r", TAB "\t", others and DEL "\xNN"), so that a value cannot break or forge a log
 * line. Stops before an escape that would not fit; answers the length written.
 */
int   StrLogEscape(const char *in, int len, char *out, int room);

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
