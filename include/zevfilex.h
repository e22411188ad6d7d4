/*
 * zevfilex.h - the file that may follow a node frame ('9' with a non-empty aMemo1), libpeerwire.
 *
 * Records on the wire: a 16-byte head, then bodylen body bytes; numbers unsigned, network order.
 *   0 request (1 information, 3 data, 126 abort)  1 response (abort: errno)  2 headlen (0)
 *   4 bodylen  6 blksize (1428 in data records)  8 flags (bit 0: more data follows)  9 reserved (7)
 * Information body: 0 filelen (4), 4 fileoff (4), 8 namelen (2), 10 the name and its NUL.
 * Data body: up to 1428 file bytes. Abort: no body.
 *
 * Files live in one transfer folder, $ZEV_DIR/transfer (made 0700). A name must be a plain file
 * name (no '/', no ".."); files are opened without following symlinks. A received file is written
 * under a temporary name and renamed to "File_Recv__<name>" only when whole; data past the announced
 * length, a file above kFileMaxBytes, a malformed record or a stalled peer fail the receive and leave
 * no file behind.
 *
 * File_Send: 0 when the file went out; -1 when it could not be read (an abort record went out, the
 * stream stays aligned) or the socket failed. File_Recv: 0 when the file was received; -1 otherwise.
 */
#ifndef ZEVFILEX_H
#define ZEVFILEX_H

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { kFileBlock = 1428, kFileMaxBytes = 64 * 1024 * 1024 };

int File_Send(int fd, char *name);
int File_Send_Part(int fd, char *name, long offset, long length, int cmd);
int File_Send_Abort(int fd, int errnum);
int File_Recv(int fd);
/* File_Recv bounded by a monotonic deadline (ZevSockNowMs; 0: 30 seconds for each record). 0 received;
 * -1 failed with the stream at a record boundary; -2 failed inside a record. */
int ZevFileRecvWithin(int fd, long deadline_ms);
/* File_Send_Part telling the two failures apart: -1 the file could not be read (an abort record
 * went out), -2 the socket failed. */
int ZevFileSendPart(int fd, const char *name, long offset, long length, int cmd);
ssize_t writen(int fd, const void *vptr, size_t n);
ssize_t readn(int fd, void *vptr, size_t n);
int File_SocketSend(int fd, char *name, long offset);

#ifdef __cplusplus
}
#endif

#endif /* ZEVFILEX_H */
