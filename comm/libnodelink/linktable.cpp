// The current link of each node: one pid slot per node number in a file of the listener's, read and
// changed under an exclusive lock on the file (nodelink.h).
#include "nodelink.h"

#include "kolsys.h"
#include "zevplat.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

off_t Slot(short ap_no) { return static_cast<off_t>(ap_no) * static_cast<off_t>(sizeof(int32_t)); }

int32_t Holder(int fd, short ap_no) {
    int32_t pid = 0;
    if (fd < 0 || ap_no < 0 || pread(fd, &pid, sizeof pid, Slot(ap_no)) != sizeof pid) return 0;
    return pid;
}

void Put(int fd, short ap_no, int32_t pid) {
    if (fd >= 0 && ap_no >= 0 && pwrite(fd, &pid, sizeof pid, Slot(ap_no)) != sizeof pid)
        KOL_DEBUGERR("节点链路文件写入失败[%d:%s]", errno, strerror(errno));
}

// True when pid runs (is no zombie) as a child of this process's parent: a link process of the same
// listener, not some other process that got the number of one that ended.
bool Sibling(pid_t pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE *f = fopen(path, "re");
    if (f == nullptr) return false;
    char line[512];
    bool ok = fgets(line, sizeof line, f) != nullptr;
    fclose(f);
    const char *close = ok ? strrchr(line, ')') : nullptr;
    char state = 0;
    int parent = 0;
    return close != nullptr && sscanf(close + 1, " %c %d", &state, &parent) == 2 && state != 'Z' &&
           parent == static_cast<int>(getppid());
}

}  // namespace

extern "C" {

int NodeLinkCurrentOpen(const char *path) {
    int fd = path != nullptr ? open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600) : -1;
    if (fd < 0) {
        KOL_DEBUGERR("节点链路文件[%s]打开失败[%d:%s]", path != nullptr ? path : "", errno, strerror(errno));
        return -1;
    }
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {}
    return fd;
}

void NodeLinkCurrentClose(int fd) {
    if (fd >= 0) close(fd);  // and the lock with it
}

int NodeLinkCurrentMine(int fd, short ap_no) { return fd < 0 || Holder(fd, ap_no) == getpid() ? 1 : 0; }

int NodeLinkCurrentTake(int fd, short ap_no) {
    pid_t old = Holder(fd, ap_no);
    Put(fd, ap_no, getpid());
    if (old <= 0 || old == getpid() || !Sibling(old)) return 0;
    KOL_DEBUG("AP[%d]在新链路上签到,结束其旧链路进程[%d]", ap_no, static_cast<int>(old));
    kill(old, SIGTERM);
    return old;
}

void NodeLinkCurrentDrop(int fd, short ap_no) {
    if (fd >= 0 && Holder(fd, ap_no) == getpid()) Put(fd, ap_no, 0);
}

int NodeLinkCurrentReset(const char *path) {
    int fd = NodeLinkCurrentOpen(path);
    if (fd < 0) return -1;
    int rc = ftruncate(fd, 0);
    if (rc != 0)
        KOL_DEBUGERR("节点链路文件[%s]清空失败[%d:%s]", path, errno, strerror(errno));
    NodeLinkCurrentClose(fd);
    return rc == 0 ? 0 : -1;
}

}  // extern "C"
