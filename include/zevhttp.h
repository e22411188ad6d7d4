/*
 * zevhttp.h - HTTP file-transfer client (libzevhttp): downloads a file into a local file and uploads
 * a local file as a multipart form, over plain TCP with hand-written HTTP/1.1. For the platform's
 * programs and user functions; both operations block.
 *
 * A caller that wants a time limit arms an alarm (SIGALRM handler installed without automatic
 * restart) before the call and passes a non-zero alarm flag: an interrupted read fails the call, and
 * a call that gives up on a reply head or a chunk-size line cancels the alarm.
 *
 * URLs: an optional "http://" prefix, the host, an optional ':' and port (1..65535, default 80), an
 * optional '/' and path; at most 1023 characters, no blanks or control characters. The request line
 * carries the whole URL as given. An "https://" URL is refused before any connection is made: this
 * client only speaks plain HTTP and never sends what was meant to travel enciphered in the clear.
 *
 * Everything the server sends is bounded before use: a reply head must end within 2048 bytes
 * (download) or 5048 bytes (upload), a chunk-size line within 1024 or 5048 characters, a length
 * must be decimal (Content-Length) or hexadecimal (chunk size) digits within 32 bits, and an upload
 * reply must fit its work area of ZEVHTTP_REPLY_ROOM bytes.
 *
 * Results: see each function; -1 on any failure, after its log line.
 */
#ifndef ZEVHTTP_H
#define ZEVHTTP_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZEVHTTP_URL_MAX     1023    /* characters of a URL; host and path buffers hold 1024 bytes */
#define ZEVHTTP_REPLY_ROOM  8192    /* work area of an upload reply, and of readChunkedBuf */

/* Download: the bytes written to the file (Content-Length reply), 0 (chunked reply), or -1. A file
 * whose first line holds "<Vuvavar>" is the server's error text: -1. */
int   HttpFileGet(const char *url, const char *path, int alarmflag);
/* Upload: the reply bytes read (Content-Length reply; -1 when the reply holds "Error"), 0 when a
 * chunked, compressed reply holds "FileAccept" (else -1), or -1. */
int   HttpFilePut(const char *url, const char *path, int alarmflag);
/* Splits url into host, path (each 1024 bytes of room) and port; an empty url gives empty texts and
 * port 0. 0, or -1 when the url is too long or its port is not a number 1..65535. */
int   GetHost(const char *url, char *host, char *path, int *port);
/* The value of a text of hexadecimal digits (0 for an empty text); -1 for any other character or a
 * value above 2^31 - 1. */
int   Hex2Int(const char *text);
/* Reads a chunked body into buf (room ZEVHTTP_REPLY_ROOM); *total is the length read so far, also
 * after a failure. 0, or -1. */
int   readChunkedBuf(int sock, char *buf, int *total, int alarmflag);
/* Reads a chunked body and writes it to fp. 0, or -1. */
int   readChunkedBufFP(int sock, FILE *fp, int alarmflag);
/* The last occurrence of c in s; NULL when absent or s is empty. */
char *Rstrchr(const char *s, char c);
/* Turns s into lower case in place. */
void  ToLowerCase(char *s);

#ifdef __cplusplus
}
#endif

#endif /* ZEVHTTP_H */
