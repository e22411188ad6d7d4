/*
 * zevsock.h - TCP sockets of every link (libsock) and the framing of whole messages on them
 * (libpeerwire).
 *
 * libsock: IPv4 stream sockets, addresses as dotted-quad text. Results are a descriptor or a count,
 * -1 on failure. No call leaves an alarm armed or a signal handler installed: waits are bounded by
 * poll against the monotonic clock. Connected sockets (TCPConnect, TCPAccept) send each write at once
 * (TCP_NODELAY) and close without lingering: close() returns at once, the kernel delivers the rest.
 *
 * libpeerwire: TCPRead takes one frame of type Send_type off a socket, TCPWrite puts one on it.
 * Frame types (prefix, then the body):
 *   '0' [body] read until the peer closes      '1' [body] exactly Max_len bytes
 *   '2' [len: 2, network order][body]           '3' [len: 4, network order][0 0 0 0][body]
 *   '4' [len: 2 digits][body]                   '5' [len: 3 digits][body]
 *   '6' [len + 4: 4 digits][body]               '7' [len: 8 digits][body]
 *   '8' [len: 4 digits][body]                   '9' [MSGHEAD 1104][iBodylen bytes]
 *   'C' [len + 7: 2, network order][14 digits packed in 7 bytes][body]
 * Every length from a peer is checked before the body is read: decimal prefixes must be all digits,
 * a length above the room of the body area (31662 bytes; 31663 for a '9' body) is refused (-1). A
 * prefix split over several segments is read to its end within the time-out; timeout is the bound of
 * the whole frame in seconds (0 = none). TCPRead answers the bytes taken after the prefix, 0 for an
 * empty frame (*ilReadlen 0; a '0' read answers 0 with the bytes it collected in *ilReadlen, and
 * refuses more than the room with EMSGSIZE), -1 on
 * a refusal, an error, the time-out or a peer that closed before the frame was whole; a refused
 * length is logged with the length and why, and leaves errno EMSGSIZE (above the room) or EBADMSG (no
 * length: not digits, negative, shorter than its own prefix) for the caller's line; a frame cut short
 * (inside its prefix, head or body) is logged once with the peer's address and how many of how many
 * bytes came, and leaves errno ECONNRESET, as does a close before a frame began (without a line: it is
 * how a peer ends a connection). TCPWrite answers 0
 * when the whole frame went out, -1 otherwise (a frame its prefix cannot express is refused before
 * anything is written; a closed peer gives -1, never SIGPIPE).
 */
#ifndef ZEVSOCK_H
#define ZEVSOCK_H

#include <sys/select.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- libsock ---- */
int TCPServer(int port);
int TCPAccept(int sockfd, char *client_ip);
int TCPAccept_16(int sockfd, char *client_ip, char *proxy_ip);
int TCPConnect(char *host_ip, int port);
int TCPReady(int fd);
int TCPSelect(int max_fd, fd_set *Save_set, int timeout);
void catch_alarm(int sig);

/*
 * ZevSockReadFull: reads exactly n bytes into buf before the monotonic deadline_ms (ZevSockNowMs;
 * 0 = no deadline), through segments and interruptions. Answers n, the bytes read before the peer
 * closed (fewer than n), or -1 (errno ETIMEDOUT after the deadline, else that of the read).
 * ZevSockWriteFull: writes n bytes with MSG_NOSIGNAL; n or -1.
 */
long ZevSockNowMs(void);
/*
 * ZevSockInterrupt: for a SIGTERM handler (async-signal-safe). Every wait of this library in the
 * process ends: the one under way fails at once (its socket is shut down, so the peer sees the
 * connection end) and every later one fails before it polls, with errno EINTR; reads and connects
 * then answer -1. ZevSockInterrupted tells whether it came. Bytes already received are still read
 * without a wait.
 */
void ZevSockInterrupt(void);
int ZevSockInterrupted(void);
int ZevSockReadFull(int fd, char *buf, int n, long deadline_ms);
int ZevSockWriteFull(int fd, const char *buf, int n);
/* ZevSockWriteFull for a prefix whose body follows at once: the bytes wait (MSG_MORE) for the next
 * write, so prefix and body leave in one segment instead of waiting for the peer's acknowledgement. */
int ZevSockWriteMore(int fd, const char *buf, int n);

/*
 * Refused connections in the debug file (error lines). ZevSockRefused writes its line once per
 * burst: the first time it is written as it is; the same line again is only counted until no such
 * line has come for a second (or every minute while they go on), when one line gives the count and
 * the seconds it took. Of the lines a server refuses with (each names its cause and the address), 32
 * are watched at once; the others are counted together. A process writes at most
 * ZEVSOCK_REFUSAL_LINES_PER_MINUTE such lines a minute (a line is at most about 450 bytes); what is
 * beyond is counted in the lines that follow. ZevSockRefusedFlush writes the counts of the bursts
 * that ended; a server calls it when it wakes, at least once a second while it refuses.
 *
 * A connection process of an accept loop (zevdaemon.h) reports to its listener through a channel
 * (a non-blocking pipe the listener reads): ZevSockReportTo names it in the connection process (-1:
 * none), after which ZevSockRefused hands the line to the listener, which writes it as above, so
 * that the processes of a stream of connections write it once. ZevSockReportProven tells the
 * listener that the connection's peer proved who it is (0, or -1 when the report could not go within
 * two seconds; 0 without a channel). The listener takes each report with ZevSockReportTake: 0 when
 * none is waiting, ZEVSOCK_REPORT_PROVEN with the sender's pid, or ZEVSOCK_REPORT_REFUSED after
 * the line went through ZevSockRefused.
 */
#define ZEVSOCK_REFUSAL_LINES_PER_MINUTE 60
#define ZEVSOCK_REPORT_PROVEN 1
#define ZEVSOCK_REPORT_REFUSED 2
void ZevSockRefused(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void ZevSockRefusedFlush(void);
void ZevSockReportTo(int fd);
int ZevSockReportProven(void);
int ZevSockReportTake(int fd, int *pid);

/* ---- libpeerwire ---- */
int TCPRead(char Send_type, short Max_len, int sockfd, short *ilReadlen, char *plReadBuff, short timeout);
/*
 * TCPFrameSize: how many bytes the next frame of type Send_type takes on the link, prefix and head
 * included, told from its first n bytes at buf (what a peek at the socket shows) by the rules TCPRead
 * reads it with: 1 with *size that count; 0 when the n bytes are too few to tell, *size then the bytes
 * it needs to tell; -1 when TCPRead refuses the frame as soon as it has those bytes (a length it
 * refuses, an unknown type). A '0' frame has no length: it ends where its peer ends its writing, which
 * no count of bytes tells, and it counts one byte more than the room of the body area, the bytes at
 * which TCPRead refuses it; a '9' frame counts its head and body (a file that follows is not
 * counted). So a reader that waits until *size bytes are there (for a '0' frame: or the peer's end of
 * writing) reads the frame without waiting. Logs nothing.
 */
int TCPFrameSize(char Send_type, short Max_len, const char *buf, int n, long *size);
int TCPWrite(char Send_type, int sockfd, char *plCommArea, short ilSendlen);
int AddHttpHead(char *sendmsg, short *sendlen, char *IpAdress, int Port, char *Charset, char *SevName, short fileflag,
                short rqflag);
/*
 * Link bodies in the debug file. ZevLinkDump writes the frame of len bytes whose body (what the
 * channel's layout reads: behind the length prefix, a card-network head) starts at byte at: through
 * the dumper the program set with ZevLinkDumpSet (OutLinkClient's knows the ISO 8583 layout of its
 * channel), else as its length and text that fails closed (kolDebugOpaque: tagged text masked by
 * name and by value, and of the rest no byte from which a digit can be read back, whether as text,
 * packed BCD, EBCDIC or hex nibbles), never as hex. The frame dumps of TCPRead and TCPWrite (level 2)
 * go through it.
 */
typedef void (*ZevLinkDumper)(const char *frame, int len, int at);
void ZevLinkDumpSet(ZevLinkDumper dumper);
void ZevLinkDump(const char *frame, int len, int at);

#ifdef __cplusplus
}
#endif

#endif /* ZEVSOCK_H */
