/* A test shim loaded with LD_PRELOAD: the first process that calls shutdown() is killed with SIGKILL
 * at the call, before the socket is touched; the file ZEV_KILL_MARK, made by that process with its pid
 * in it, keeps every other process alive. A node-link program shuts the node's own link down right
 * after it has put a message it could not hand over back into its mailbox, so the kill lands between
 * that write and the detach that would have acknowledged the message it had read. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

int shutdown(int fd, int how) {
    const char *mark = getenv("ZEV_KILL_MARK");
    if (mark != NULL) {
        int m = open(mark, O_CREAT | O_EXCL | O_WRONLY, 0600);
        if (m >= 0) {
            char pid[32];
            int n = snprintf(pid, sizeof pid, "%d\n", (int)getpid());
            if (write(m, pid, (size_t)n) != n) n = -1;
            close(m);
            raise(SIGKILL);
        }
    }
    int (*real)(int, int) = (int (*)(int, int))dlsym(RTLD_NEXT, "shutdown");
    return real(fd, how);
}
