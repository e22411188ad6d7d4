/*
 * frontsrv.h - the front servers of liblbserver: the servers devices connect to, per kind of port,
 * the answer clients of the asynchronous ports and the channel choice by transaction code.
 *
 *   kind '1'  Bal_Tcp_Srv_SS       a monitor keeps Paranum pre-forked workers, one short connection
 *                                  each, and a gatekeeper that holds connections until they send
 *   kind '2'  Bal_Tcp_Srv_SL       up to 16 long connections polled; each request in a forked child
 *   kind '3'  Tcp_Srv_AS           one child per short connection; answers by Tcp_Ans_Cli_AS
 *   kind '4'  Tcp_Srv_AL           one child per long connection; answers by Tcp_Ans_Cli_AL
 *   kind '5'  Tcp_Srv_AL_ReadWare  at most 20 connections on the port; Paranum + 1 processes each
 *   (none)    Tcp_Srv_SL, Tcp_Srv_SS  synchronous classic servers, one child per connection
 *
 * Every server runs in a process of its own (LbFrontSrv forks one per port) and never returns: it ends
 * its process. Each request is one frame of the port's framing (zevsock.h), forwarded as a new
 * transaction to the port's channel or to an application node (APSelect); a synchronous server waits
 * for the answer of exactly that request on the port mailbox and writes it back to the device.
 *
 * Limits the servers keep against their devices: every read of a synchronous request is bounded in
 * time; a kind-'1' connection waits for its first byte outside the workers; kind '2' holds at most 16
 * connections, closes one idle past its time and lets a new connection replace an idle one of the
 * address that holds the most; kind '5' at most 20 established ones on its port; the classic servers
 * at most LBSERVER_MAX_CHILDREN children, LBSERVER_MAX_PER_ADDRESS of them for one address. A refused
 * connection is closed at once and logged once per burst (ZevSockRefused); every child is reaped.
 * Signal handlers only reap or set a flag (the stop, Bal_Front_Stop, ends the process); a server
 * lets SIGCHLD in only while it waits for a connection.
 */
#ifndef FRONTSRV_H
#define FRONTSRV_H

#include "lbserver.h"

#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Children a classic server keeps at once, and of them for one peer address; a connection beyond
 * either is closed at once. */
#define LBSERVER_MAX_CHILDREN 256
#define LBSERVER_MAX_PER_ADDRESS 64

/* ---- classic servers and their children ---- */
void Tcp_Srv_AL(BalPortCfg *plCurPort);
void Tcp_Srv_AS(BalPortCfg *plCurPort);
void Tcp_Srv_SL(BalPortCfg *plCurPort);
void Tcp_Srv_SS(BalPortCfg *plCurPort);
int  ProcessData_AL(int iChldSocket, BalPortCfg *plPortCur, char *slClientIp);
int  ProcessData_AS(int iChldSocket, BalPortCfg *plPortCur, char *slClientIp);
int  ProcessData_SL(int iChldSocket, BalPortCfg *plPortCur, char *slClientIp);
int  ProcessData_SS(int iChldSocket, BalPortCfg *plPortCur, char *slClientIp);

/* ---- answer clients of the asynchronous ports: -1 when the mailbox cannot be attached ---- */
int Tcp_Ans_Cli_AS(BalPortCfg *plCurPort);
int Tcp_Ans_Cli_AL(BalPortCfg *plCurPort);

/*
 * The sweep of a synchronous port's mailbox (kinds '1', '2' and '5'; 0 for any other port): removes
 * every message that no server of the port took and whose wait is over (lBalBegintime + Trnovtm + 5
 * seconds lies in the past, or the sweep has seen it that long), each answer among them (class 12 or
 * 22 without iEndflag 2) in the same step as its class-80 notice goes to the application node's
 * mailbox it came through (iSrcMQ; host types 1 and 2, kind '5' 1 alone) or to the work log (11).
 * A notice (class 70 or 80, the head alone, from the port itself) that a server of the port could not
 * write to its destination and left in the port's mailbox is sent on to its destination (iDestMQ) at
 * once; while its destination refuses it, it stays for the next call and an answer of its transaction
 * (its type) is not reported; each call finds such notices in the mailbox before it reports any answer,
 * so what it holds needs no memory of earlier calls. A server's record of an answer it wrote to its
 * device (the front node's answer records): while the server lives, an answer of its transaction is
 * not reported; once the server has ended, the record's class-70 notice is sent to its destination
 * (or, refused there, left in the port's mailbox as a server's would be), with the answer the mailbox
 * layer put back removed in the same step, and the record goes. Messages still in their wait are put
 * back behind the others. Looks only when the mailbox's oldest message has waited a second, or when
 * a record is to be sent. The calling process attaches the port mailbox (replacing its own
 * attachment). The number removed (notices sent on and records sent included), or -1 (logged) when
 * the mailbox could not be attached, read or written, or a destination refused a notice (what is
 * left is looked at again on the next call).
 */
int Bal_Sweep_Port(BalPortCfg *plPort);
/*
 * The stop of a front process (LbFrontSrv's SIGTERM handler): ends the process at once with exit code 1.
 * A process that holds an answer read from its port mailbox (from its wait for the answer until the
 * answer is handed in with its notice) ends as a process that dies does, so that the mailbox layer puts
 * the answer back for the sweep or the next answer client; any other detaches from the mailbox layer
 * first. Calls async-signal-safe functions alone. (An exit() in that span ends the same way.)
 */
void Bal_Front_Stop(int signo);
/* 1 when Bal_Sweep_Port looks at the port's mailbox (its servers wait for their answers), else 0. */
int Bal_Port_Swept(const BalPortCfg *plPort);
/*
 * 1 when the port's kind can serve its framing, else 0 with the error line. A request of frame type
 * '0' ends where its device ends its writing (its answer is written to the half-closed connection,
 * which is closed after it): kinds '1', '2' and '3' serve it; '4' and '5', whose connections carry many
 * requests, cannot, and their servers refuse such a port at start (exit 1), as LbFrontSrv does.
 */
int Bal_Port_Serves(const BalPortCfg *plPort);

/* ---- kind '2': balanced long connections ----
 * At most TCP_BAL_CONN_MAX connections; one without a request for ZEV_DEVICE_IDLE_MS (default 300000)
 * is closed; with every slot taken, a new connection replaces the idle connection of its own address
 * that has been idle longest, else that of the address holding the most slots (more than one). */
#define TCP_BAL_CONN_MAX 16
typedef struct {
    pid_t pid;   /* 0 free; the server's pid: idle and polled; a child's pid: lent to it */
    int   fd;    /* -1 when free */
    char  ip[16];
} TCP_BAL_CONN;
extern TCP_BAL_CONN  g_tcp_bal_conn[TCP_BAL_CONN_MAX];
extern struct pollfd g_poll_bal_fds[TCP_BAL_CONN_MAX + 1];

void Bal_Tcp_Srv_SL(BalPortCfg *plCurPort);
void Bal_ProcMsg_SL(int iChldSocket, BalPortCfg *plPortCur, char *slClientIp);
TCP_BAL_CONN *TcpBalConnAddFd(TCP_BAL_CONN *table, int n, pid_t pid, int fd);
TCP_BAL_CONN *TcpBalConnSetPid(TCP_BAL_CONN *table, int n, pid_t pid, int fd);
TCP_BAL_CONN *TcpBalConnFindByPid(TCP_BAL_CONN *table, int n, pid_t pid);
TCP_BAL_CONN *TcpBalConnFindByFd(TCP_BAL_CONN *table, int n, int fd);
int  TcpBalConnAddToPollFds(struct pollfd *pfds, int nfds, TCP_BAL_CONN *table, int n, short events);
int  TcpBalConnAddToPollFdsForRead(struct pollfd *pfds, int nfds, TCP_BAL_CONN *table, int n);
void sig_chld_handler(int signo);
void sig_chld_waitall(void);

/* ---- kind '1': balanced pre-forked workers ----
 * The monitor's table, one row per worker, in a mapping the monitor shares with its workers: each
 * worker reports busy and idle by writing its own row (time0, time1), the monitor alone writes pid and
 * status. So no report is lost, and the monitor sees a worker busy exactly as long as it is. */
typedef struct {
    pid_t  pid;     /* monitor: the worker, 0 none yet */
    time_t time0;   /* worker: busy since (seconds of the monotonic clock); 0 idle */
    time_t time1;   /* worker: when it last became idle */
    int    status;  /* monitor: 0 idle, 1 busy, 2..5 busy too long (the step taken), -1 ended */
    int    ended;   /* monitor: the wait status of the worker that ended (status -1) */
} PROCINFO;
extern PROCINFO *g_procinfo;
extern int       g_procnum;

void Bal_Tcp_Srv_SS(BalPortCfg *plCurPort);
int  Bal_Tcp_Srv_SS_Monitor(BalPortCfg *plCurPort);
int  Bal_ProcMsg_SS(int iChldSocket, BalPortCfg *plPortCur, char *slClientIp);
void sig_child_ss(int signo, siginfo_t *info, void *context);
int  Bal_Tcp_Srv_SS_PrtProcInfo(PROCINFO *proc, int num, int flag);
/* The monitor's pass over the rows at time now (the clock of time0) with limit T (seconds): a worker
 * idle by its row is status 0; one busy for more than T is marked (2), more than 2 T gets SIGTERM (3),
 * more than 3 T SIGKILL (4, or 5 when first seen past 4 T), on every pass until it is reaped. */
void Bal_Tcp_Srv_SS_Check(PROCINFO *proc, int n, time_t now, int T);

typedef void (*SigactionFunc)(int, siginfo_t *, void *);
/* Installs func (SA_SIGINFO, no SA_RESTART) with the given handler mask; the previous handler, or
 * (SigactionFunc)-1 when sigaction fails. */
SigactionFunc Sigaction(int signo, SigactionFunc func, const sigset_t *mask);
SigactionFunc Sigaction0(int signo, SigactionFunc func);
SigactionFunc Sigaction1(int signo, SigactionFunc func, int sig1);
SigactionFunc Sigaction2(int signo, SigactionFunc func, int sig1, int sig2);

/* ---- channel choice by transaction code ---- */
/* The channel of the request in pgCommArea's body: port_chnl, or with chnl_flag 0 the channel of the
 * routing rule of the code in its first jydm element (libuserflow). */
short Bal_Get_Port_Chnl(BalPortCfg *plPortCur);
/* The text between the first "<jydm>" and the first "</jydm>" behind it, at most 10 characters, into
 * trancode (11 bytes); 0, or -1 when a tag is missing or the code is longer. brancode is not filled. */
int   Bal_Get_TranInfo(char *trancode, char *brancode);

/* ---- kind '5': connection-limited long connections ---- */
#define LBSERVER_RW_MAX_CONN 20
void Tcp_Srv_AL_ReadWare(BalPortCfg *plCurPort);
int  ProcessData_AL_ReadWare(int iChldSocket, BalPortCfg *plPortCur, char *slClientIp);
int  lock_fd(int lockfd);
int  unlock_fd(int lockfd);
/* Established TCP connections whose local port is port, from /proc/net/tcp and /proc/net/tcp6 (the
 * files named by root, "" = "/proc/net"); -1 when neither can be read. */
int  LbCountEstablished(const char *root, unsigned short port);

#ifdef __cplusplus
}
#endif

#endif /* FRONTSRV_H */
