/* A test shim loaded with LD_PRELOAD: fork succeeds OLC_FORKS_ALLOWED times in the process, then
 * fails with EAGAIN, as it does when the process table is full. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

pid_t fork(void) {
    static int done = 0;
    const char *allowed = getenv("OLC_FORKS_ALLOWED");
    if (allowed != NULL && done >= atoi(allowed)) {
        errno = EAGAIN;
        return -1;
    }
    done++;
    pid_t (*real)(void) = (pid_t(*)(void))dlsym(RTLD_NEXT, "fork");
    return real();
}
