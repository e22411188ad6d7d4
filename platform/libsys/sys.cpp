// Process helpers: signals without automatic restart, the core-file limit, pid files, directories,
// files of the node's user alone, plain names, fault seams (a daemon's start: start.cpp).
#include "zevplat.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

// Thin wrappers over POSIX calls, plus a table of armed faults for tests or callers to trip.
// ZevWritePidFile leans on two neighbours: ZevPlainName vets the name before it becomes part of a
// path, and mkdir_p makes the directory. The fault functions share the map in arms() and the flag
// zev_fault_armed, which they keep nonzero while the map holds an entry.
extern "C" ZevSigHandler Signal(int sig, ZevSigHandler handler) {
    struct sigaction act, old;
    memset(&act, 0, sizeof act);
    act.sa_handler = handler;
    sigemptyset(&act.sa_mask);
    act.sa_flags = 0;  // no SA_RESTART: a signal ends the blocked call with EINTR
    if (sigaction(sig, &act, &old) < 0) return SIG_ERR;
    return old.sa_handler;
}

extern "C" void t_catch(int) {}

extern "C" int ZevNoCoreFiles(void) {
    const char *allow = getenv("ZEV_ALLOW_CORE");
    if (allow != nullptr && strcmp(allow, "1") == 0) return 0;
    // The hard limit goes to 0 as well, so an unprivileged process cannot raise it again later.
    struct rlimit none = {0, 0};
    return setrlimit(RLIMIT_CORE, &none);
}

// Writes a temporary file in the same directory and renames it over the final name, so a reader
// finds the old pid file or the whole new one.
extern "C" int ZevWritePidFile(const char *name) {
    const char *home = getenv("ZEV_DIR");
    if (home == nullptr || *home == '\0' || !ZevPlainName(name)) {
        errno = EINVAL;
        return -1;
    }
    std::string dir = std::string(home) + "/run";
    if (mkdir_p(dir.c_str()) < 0) return -1;
    std::string path = dir + "/" + name + ".pid";
    std::string tmp = path + ".tmp";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    char text[32];
    int n = snprintf(text, sizeof text, "%ld\n", static_cast<long>(getpid()));
    bool ok = ZevWriteAll(fd, text, static_cast<size_t>(n)) == 0;
    // The close and unlink below may change errno, so the first failure's value is kept and put
    // back before returning.
    int saved = errno;
    if (close(fd) < 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (!ok || rename(tmp.c_str(), path.c_str()) < 0) {
        if (ok) saved = errno;
        unlink(tmp.c_str());
        errno = saved;
        return -1;
    }
    return 0;
}

// Makes each prefix in turn: "/a/b" tries "/a", then "/a/b". EEXIST is accepted, but a plain file
// gives it too, hence the stat at the end.
extern "C" int mkdir_p(const char *path) {
    if (path == nullptr || *path == '\0') {
        errno = EINVAL;
        return -1;
    }
    std::string p(path);
    for (size_t i = 1; i <= p.size(); ++i) {
        if (i == p.size() || p[i] == '/') {
            std::string part = p.substr(0, i);
            if (mkdir(part.c_str(), 0700) < 0 && errno != EEXIST) return -1;
        }
    }
    struct stat st;
    if (stat(path, &st) < 0) return -1;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return -1;
    }
    return 0;
}

// Checks the open descriptor, not a path, so the answer holds for the very file the caller has.
// Mode 0640 is refused, since 0640 & 077 is 040; 0600 passes.
extern "C" int ZevOwnFile(int fd, char *why, size_t room) {
    struct stat st;
    char text[128];
    if (fstat(fd, &st) != 0) snprintf(text, sizeof text, "fstat failed: %s", strerror(errno));
    else if (!S_ISREG(st.st_mode)) snprintf(text, sizeof text, "not a regular file");
    else if (st.st_uid != geteuid())
        snprintf(text, sizeof text, "owned by uid %u, not by the node's user (uid %u)", static_cast<unsigned>(st.st_uid),
                 static_cast<unsigned>(geteuid()));
    else if ((st.st_mode & 077) != 0)
        snprintf(text, sizeof text, "mode %04o lets group or others use it (chmod 600)",
                 static_cast<unsigned>(st.st_mode & 07777));
    else return 1;
    if (why != nullptr && room > 0) snprintf(why, room, "%s", text);
    return 0;
}

extern "C" int ZevPlainName(const char *name) {
    if (name == nullptr || *name == '\0') return 0;
    if (strchr(name, '/') != nullptr) return 0;
    // Refused anywhere in the name, so "a..b" fails too, while ".x" passes.
    if (strstr(name, "..") != nullptr) return 0;
    if (strcmp(name, ".") == 0) return 0;
    return 1;
}

// ---- fault seams -----------------------------------------------------------------------------

extern "C" {
int zev_fault_armed = 0;
}

namespace {
struct Arm {
    int countdown;
    int err;
};
std::map<std::string, Arm> &arms() {
    static std::map<std::string, Arm> m;
    return m;
}
}  // namespace

// Armed with n = 3, a site returns 0 twice; the third call sets errno, returns -1 and disarms it.
extern "C" int ZevFault(const char *site) {
    auto it = arms().find(site);
    if (it == arms().end()) return 0;
    if (--it->second.countdown > 0) return 0;
    errno = it->second.err;
    arms().erase(it);
    zev_fault_armed = !arms().empty();
    return -1;
}

extern "C" void ZevFaultArm(const char *site, int n, int err) {
    arms()[site] = Arm{n < 1 ? 1 : n, err};
    zev_fault_armed = 1;
}

extern "C" void ZevFaultReset(void) {
    arms().clear();
    zev_fault_armed = 0;
}
