// The shared memory-mapped file: a file of an exact size, mapped shared for reading and writing.
//
// A missing file is built zero-filled under a temporary name and linked into place, so it appears
// whole and at its full size: when several processes create it at once, one link wins, the others
// find it there and use it, and none of them can wipe what a faster one already wrote into it.
#include "kol.h"
#include "kolmem.h"
#include "zevplat.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Closes the descriptor it owns.
struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) close(fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
};

void log_call(const char *call, const char *path, int err) {
    kolDebugerr("%s() %s errno=[%d][%s]", call, path, err, strerror(err));
}

// Writes size zero bytes from the start of fd; false (errno set) when a write fails.
bool write_zeros(int fd, size_t size) {
    static const char zeros[65536] = {};
    if (lseek(fd, 0, SEEK_SET) < 0) return false;
    while (size > 0) {
        size_t chunk = size < sizeof zeros ? size : sizeof zeros;
        if (ZevWriteAll(fd, zeros, chunk) != 0) return false;
        size -= chunk;
    }
    return true;
}

// Creates the missing file zero-filled with mode 0600, whatever the umask: the file holds what the
// node's processes share, which is for the node's user only. True when the file is there afterwards,
// made by this call or by another process that was quicker.
bool create_zero_filled(const std::string &path, size_t size) {
    std::string tmp = path + ".XXXXXX";
    Fd fd(mkstemp(tmp.data()));
    if (fd.fd < 0) {
        log_call("open", path.c_str(), errno);
        return false;
    }
    bool ok = fchmod(fd.fd, 0600) == 0 && write_zeros(fd.fd, size);
    int err = errno;
    if (ok && link(tmp.c_str(), path.c_str()) < 0 && errno != EEXIST) {
        ok = false;
        err = errno;
    }
    unlink(tmp.c_str());
    if (!ok) log_call("open", path.c_str(), err);
    return ok;
}

}  // namespace

extern "C" char *CreateMmapShm(const char *path, char *addr, size_t size) {
    if (path == nullptr) {
        KOL_DEBUGERR("CreateMmapShm: no path");
        return nullptr;
    }
    if (access(path, R_OK | W_OK) != 0) {
        if (errno != ENOENT) return nullptr;  // there, but not ours to use
        if (!create_zero_filled(path, size)) return nullptr;
    }
    struct stat st;
    if (stat(path, &st) < 0) {
        log_call("stat", path, errno);
        return nullptr;
    }
    if (static_cast<size_t>(st.st_size) != size) {
        Fd fd(open(path, O_RDWR));
        if (fd.fd < 0) {
            log_call("open", path, errno);
            return nullptr;
        }
        if (!write_zeros(fd.fd, size) || ftruncate(fd.fd, static_cast<off_t>(size)) < 0) {
            log_call("write", path, errno);
            return nullptr;
        }
    }
    Fd fd(open(path, O_RDWR));
    if (fd.fd < 0) {
        log_call("open", path, errno);
        return nullptr;
    }
    void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.fd, 0);
    if (p == MAP_FAILED) {
        log_call("mmap", path, errno);
        return nullptr;
    }
    return static_cast<char *>(p);
}
