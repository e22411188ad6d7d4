/*
 * dbaccess.h - database connection with enciphered credentials, settings readers, triple DES and
 * text helpers (libdbaccess).
 *
 * Who calls it: the configuration compilers, RecoveryWorker, NodeWatch, OpConsole and the configuration
 * loaders open the platform database with ZEVDbopen; FlowEngine opens the business database with
 * ZEVDbopenbusi; flow plug-ins and user functions end their units of work with begin_work, commit_work
 * and rollback_work. C++ platform code runs its statements through the database layer of zevdb.hpp,
 * on the same connection.
 *
 * A process holds at most one connection, opened by one of the open functions. A unit of work begins
 * with the first statement that changes data (or the first statement after begin_work) and lasts until
 * commit_work or rollback_work. close_database commits an open unit of work and ends the connection.
 * A connection belongs to the process that opened it: a child made by fork opens its own, and only
 * when its parent held none at the fork.
 *
 * Credentials: "$HOME/etc/dbconfig.ini" holds, in sections [CONFIG] (platform database) and
 * [CONFIG_BUSI] (business database), the keys username and password, each exactly 32 hexadecimal
 * digits of two-key triple-DES cipher text (ECB) of the value padded with NUL bytes to 16 bytes. The
 * key is 32 hexadecimal digits in the key file named by ZEV_DBKEY_FILE, or "$ZEV_DIR/etc/dbkey"; the
 * file is refused when group or others may read it. Clear values and the key are wiped after use and
 * never logged or printed. Database names come from BASESERV (platform) and BASESERVBUSI (business);
 * the database of a name is the file "$ZEV_DIR/data/<name>.db".
 *
 * Results of the database calls are SQLCODE values: 0 done, 100 not found, negative errors (-803
 * duplicate key, -911 lock time-out or deadlock with the unit of work rolled back, -305 NULL without an
 * indicator, -1024 no connection; the full table is in zevdb.hpp). The open functions return -1 when
 * the settings, the key or the credentials cannot be used. The open functions log nothing; the reasons
 * for a refusal of the settings file, the key file or the cipher text go to standard output.
 *
 * StrTrim here answers 0 (done) or -1 (bad mode); libkolstr30 exports a StrTrim with the same arguments
 * that answers 10000 or 10001. A program gets the one of the library it links first; this library's
 * own readers never call the exported name, so they trim alike in every link order.
 */
#ifndef DBACCESS_H
#define DBACCESS_H

#ifdef __cplusplus
extern "C" {
#endif

/* ---- connection and units of work ---- */

/* Opens the platform database (BASESERV) with the [CONFIG] credentials as "zevdb". A database whose
 * schema is older than the program's build (the versions DbCreate recorded) is refused with -818 and
 * one line naming DbCreate (standard output and the reporter below); ZEVDbopenbusi and ZEVDbopenas
 * the same. */
int ZEVDbopen(void);
/* Opens the business database (BASESERVBUSI) with the [CONFIG_BUSI] credentials as "busidb". */
int ZEVDbopenbusi(void);
/* As ZEVDbopen, under the caller's connection name (cut to 19 characters). */
int ZEVDbopenas(const char *name);
/* As ZEVDbopen, on the database "sysmaster@<server>", the server being the part of BASESERV after its
 * first '@' (-1 when BASESERV holds none). */
int ZEVDbopenSysmaster(void);
/* close_database. */
int ZEVDbclose(void);
/* Where the database layer reports an outage of the process's connections: one line when a loss is
 * noticed, one when the connection is open again, and the refusal of a schema older than the build
 * (zevdb::SetReporter). None by default. */
void ZEVDbSetReporter(void (*report)(const char *line));

/* Connects to database (each text cut to 39 characters). Opening while a connection is open replaces
 * it when no unit of work is open, and answers -752 otherwise. */
int open_database(const char *user, const char *password, const char *database, const char *name);
/* Commits an open unit of work and ends the connection; 0 also when there is none. */
int close_database(void);
/* Clears SQLCODE and issues no statement; the next statement opens a unit of work that holds the
 * database's write lock until commit_work or rollback_work. Answers 0. */
int begin_work(void);
/* A unit of work that a failure ended underneath (a lock time-out, a lost connection, an engine, file
 * or disk failure) is rolled back and answers that failure: it never commits. */
int commit_work(void);
int rollback_work(void);
/* For a process that answers for several units at once (a flow engine with more steps waiting): while
 * on is not 0, a commit_work of a unit that wrote ends it without waiting for the disk and the flush is
 * owed; ZEVDbFlushOwed makes every unit committed so far durable and answers 0, or -901 when the flush
 * failed (the units are in the database but not known to be on disk, and writing is stopped as after
 * a commit whose flush failed). ZEVDbOwesFlush answers 1 while a flush is owed. Nothing is owed on a
 * database server, whose commits are durable by themselves. */
void ZEVDbFlushLater(int on);
int ZEVDbOwesFlush(void);
int ZEVDbFlushOwed(void);

/* ---- settings readers ---- */

/*
 * Copies the value of the first line in [section] that begins with key (a prefix comparison), after
 * the run of blanks and '=' behind the key and without the line feed, into value. No terminator is
 * written: the caller zeroes value. A value longer than len - 1 characters is refused (len <= 0 counts
 * as 400). Lines longer than 399 characters are skipped whole. 0 found, 1 not found or unreadable.
 */
int GetParameter(const char *path, const char *section, const char *key, char *value, int len);
/*
 * Copies the trimmed value of key in [section] into value (room 2048), cut at the first '/', ';' or
 * '#'; comment lines begin with '/', ';' or '#'. 1 found (also for an empty value), 0 otherwise.
 */
int GetConfigByFile(const char *path, const char *section, const char *key, char *value);

/* ---- triple DES on hexadecimal text ---- */

/*
 * Two-key triple DES in ECB mode: mode '0' enciphers, '1' deciphers data (a positive multiple of 8
 * and at most 128 hexadecimal digits; a last half block is filled with zero bytes) under key (32
 * hexadecimal digits). Writes 16 upper-case digits per 8-byte block into out, without a terminator.
 * 0, or -1 with the reason on standard output.
 */
int DataDES(const char *key, const char *data, char *out, char mode);
/* DataDES with mode '1'. */
int decrypt_3des(const char *key, const char *data, char *out);

/* ---- text helpers ---- */

/* Trims white space in place: 'B'/'b' both ends, 'L'/'l' the start, 'R'/'r' the end. 0, or -1. */
int   StrTrim(char *buf, int flag);
/* Writes two upper-case hexadecimal digits per byte of in (count bytes) into out, no terminator. 0. */
int   Hex2Asc(const unsigned char *in, char *out, int count);
/* Writes one byte per two hexadecimal digits of in (count digits) into out. 0, or -1 on a non-digit. */
int   Asc2Hex(const char *in, unsigned char *out, int count);
/* out[i] = a[i] ^ b[i] for i below count; answers count. */
int   str_xor(const char *a, const char *b, int count, char *out);
/* Copies field number n (1-based) of text, fields split by sep, into out (terminated; "" when the
 * field is empty or missing). The field is at most as long as text. 0. */
int   get_field(const char *text, char sep, int n, char *out);
/* Today's local date "YYYYMMDD" into out (9 bytes); answers out. */
char *getSystemYYYYMMDD(char *out);
/* The local time "hhmmss" into out (7 bytes); answers out. */
char *getSystemHHMMSS(char *out);

#ifdef __cplusplus
}
#endif

#endif /* DBACCESS_H */
