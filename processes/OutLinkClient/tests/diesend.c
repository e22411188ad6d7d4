/* A test shim loaded with LD_PRELOAD: the first process that completes a send (the last part of a
 * frame: no MSG_MORE) to a peer on port OLC_DIE_AFTER_SEND_PORT, after OLC_DIE_AFTER_SEND_SKIP such
 * sends of its own (0 when unset), is killed with SIGKILL right after it, before it can do anything
 * else; the file OLC_DIE_MARK, made by that process, keeps every other process alive. So a worker dies
 * between writing a request to its host and handing the request in.
 * With OLC_FAIL_SEND_PORT instead, the first send to a peer on that port in any process fails with
 * EPIPE, nothing sent (the file OLC_FAIL_MARK makes it the first only): a write to the host fails.
 * With OLC_DIE_AFTER_WRITE_MB, the first process whose mailbox write (ZEVMBwrite or Wyn_Write_Ack) to
 * that mailbox succeeds is killed with SIGKILL right after it (OLC_DIE_MARK as above): a worker dies
 * between putting a request back and anything that follows. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

static int PeerPort(int fd) {
    struct sockaddr_in peer;
    socklen_t n = sizeof peer;
    if (getpeername(fd, (struct sockaddr *)&peer, &n) != 0 || peer.sin_family != AF_INET) return -1;
    return ntohs(peer.sin_port);
}

ssize_t send(int fd, const void *buf, size_t len, int flags) {
    ssize_t (*real)(int, const void *, size_t, int) = (ssize_t(*)(int, const void *, size_t, int))dlsym(RTLD_NEXT, "send");
    const char *fail = getenv("OLC_FAIL_SEND_PORT"), *fail_mark = getenv("OLC_FAIL_MARK");
    if (fail != NULL && fail_mark != NULL && PeerPort(fd) == atoi(fail)) {
        int m = open(fail_mark, O_CREAT | O_EXCL | O_WRONLY, 0600);
        if (m >= 0) {
            close(m);
            errno = EPIPE;
            return -1;
        }
    }
    ssize_t r = real(fd, buf, len, flags);
    const char *port = getenv("OLC_DIE_AFTER_SEND_PORT"), *mark = getenv("OLC_DIE_MARK");
    if (r <= 0 || (flags & MSG_MORE) != 0 || port == NULL || mark == NULL) return r;
    if (PeerPort(fd) != atoi(port)) return r;
    static int seen = 0;
    const char *skip = getenv("OLC_DIE_AFTER_SEND_SKIP");
    if (skip != NULL && seen++ < atoi(skip)) return r;
    int m = open(mark, O_CREAT | O_EXCL | O_WRONLY, 0600);
    if (m < 0) return r;
    close(m);
    raise(SIGKILL);
    return r;
}

/* Kills the process after a write to mailbox mb when it is the one OLC_DIE_AFTER_WRITE_MB names. */
static int DieAfterWrite(int rc, short mb) {
    const char *want = getenv("OLC_DIE_AFTER_WRITE_MB"), *mark = getenv("OLC_DIE_MARK");
    if (rc != 0 || want == NULL || mark == NULL || mb != atoi(want)) return rc;
    int m = open(mark, O_CREAT | O_EXCL | O_WRONLY, 0600);
    if (m < 0) return rc;
    close(m);
    raise(SIGKILL);
    return rc;
}

typedef int (*WriteFn)(const char *, int, short, short, short, int);

int ZEVMBwrite(const char *buf, int len, short mb, short pri, short cls, int type) {
    WriteFn real = (WriteFn)dlsym(RTLD_NEXT, "ZEVMBwrite");
    return DieAfterWrite(real(buf, len, mb, pri, cls, type), mb);
}

int Wyn_Write_Ack(const char *buf, int len, short mb, short pri, short cls, int type) {
    WriteFn real = (WriteFn)dlsym(RTLD_NEXT, "Wyn_Write_Ack");
    return DieAfterWrite(real(buf, len, mb, pri, cls, type), mb);
}
