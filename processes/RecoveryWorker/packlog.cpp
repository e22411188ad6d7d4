// Pack-log files: one file per step that may have to be sent again, "$ZEV_DIR/log/trnlog/<lTrnid>.<step>",
// holding the step's message as it arrived (1104-byte head and iBodylen body bytes, no more) less
// its PINs: a reversal or store-and-forward advice never carries a PIN, so the values of PIN and PIN
// block fields (StrFieldIsPin) are left out of the stored copy, their tags kept, and iBodylen says
// what is left. Track data and card numbers stay: the step may be sent again; the file goes when its
// step is closed. And, while the channel's answer of a reversal is claimed and not yet written, that
// answer under the name of its row's step (1, or 0 when it is made from the roll back's message).
//
// A file is written whole or not at all: into a temporary file of its own ("<name>.<pid>.tmp"),
// synced, then renamed over the name and the folder synced, so that a row committed after the write
// always finds its file, also after a crash; a start removes the temporary files of processes that
// died. Files are the owner's only (0600). A file is read only when it is a whole message of the step
// asked for; anything else is refused like a missing file.
#include "globle_zev30.h"
#include "kol.h"
#include "workint.h"
#include "zevplat.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kPathMax = 512;

// "$ZEV_DIR/log/trnlog/<trnid>.<step>"; false when ZEV_DIR is unset or the path does not fit.
bool FilePath(char (&path)[kPathMax], int trnid, short step) {
    const char *home = getenv("ZEV_DIR");
    if (home == nullptr || *home == '\0') {
        KOL_DEBUGERR("ZEV_DIR 未设置, 无法定位报文现场文件");
        return false;
    }
    int n = snprintf(path, sizeof path, "%s/log/trnlog/%d.%d", home, trnid, step);
    return n > 0 && static_cast<size_t>(n) < sizeof path;
}

bool WriteAll(int fd, const char *buf, size_t len) {
    while (len > 0) {
        ssize_t n = ZEV_FAULT("write") != 0 ? -1 : write(fd, buf, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        buf += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// Syncs the folder that holds path, so that a rename in it lasts.
bool SyncFolder(const char *path) {
    char dir[kPathMax];
    snprintf(dir, sizeof dir, "%s", path);
    char *slash = strrchr(dir, '/');
    if (slash == nullptr) return false;
    *slash = '\0';
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

// Reads the file of (trnid, step) into pcBuf: whole, of that transaction and, when check_step, of that
// step. 0, or -1 (logged unless the file is missing).
int ReadPack(int trnid, short step, char *pcBuf, bool check_step) {
    char path[kPathMax];
    if (pcBuf == nullptr || !FilePath(path, trnid, step)) return -1;
    if (igLogLevel > 1) kolDebug("Read:FullName=[%s]", path);
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;  // missing: the caller closes the step
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > iMAXMSGLEN || st.st_size < iMSGHEADLEN) {
        KOL_DEBUGERR("报文现场文件[%s]不是一条报文: 长度[%ld]", path, static_cast<long>(st.st_size));
        close(fd);
        return -1;
    }
    static char file[iMSGBUFSIZE];
    size_t want = static_cast<size_t>(st.st_size), got = 0;
    while (got < want) {
        ssize_t n = read(fd, file + got, want - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    const MSGHEAD *h = reinterpret_cast<const MSGHEAD *>(file);
    if (got != want || ZevMsgAccept(file, static_cast<int>(got)) != 0 || h->lTrnid != trnid ||
        (check_step && h->Proc_step != step)) {
        KOL_DEBUGERR("报文现场文件[%s]不完整或不属于本步骤: 读到[%zu]字节", path, got);
        return -1;
    }
    memcpy(pcBuf, file, got + 1);  // with the NUL behind the body
    return 0;
}

}  // namespace

namespace worklog {

std::string PackDir() {
    const char *home = getenv("ZEV_DIR");
    return home == nullptr || *home == '\0' ? std::string() : std::string(home) + "/log/trnlog";
}

int ReadPackAny(int trnid, short step, char *buf) { return ReadPack(trnid, step, buf, false); }

int WritePackAs(const char *msg, int trnid, short step) {
    if (msg == nullptr) return -1;
    int len = ZevMsgLen(msg);
    char path[kPathMax];
    if (len < 0 || !FilePath(path, trnid, step)) return -1;
    static char stored[iMSGBUFSIZE];  // the copy without PINs
    memcpy(stored, msg, static_cast<size_t>(len));
    MSGHEAD *h = reinterpret_cast<MSGHEAD *>(stored);
    h->iBodylen = static_cast<short>(StrBodyEmptyPins(stored + iMSGHEADLEN, h->iBodylen));
    len = iMSGHEADLEN + h->iBodylen;
    stored[len] = '\0';
    kolDebug("Write:FullName=[%s]", path);

    char tmp[kPathMax + 32];
    snprintf(tmp, sizeof tmp, "%s.%d.tmp", path, static_cast<int>(getpid()));
    int fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        KOL_DEBUGERR("open(%s, O_WRONLY|O_CREAT, 0600) failed: %s", tmp, strerror(errno));
        return -1;
    }
    bool ok = WriteAll(fd, stored, static_cast<size_t>(len));
    int err = errno;
    KillPoint("rw-tmp");
    if (ok && (ZEV_FAULT("fsync") != 0 || fsync(fd) != 0)) {
        ok = false;
        err = errno;
    }
    close(fd);
    if (ok && rename(tmp, path) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        unlink(tmp);
        KOL_DEBUGERR("写报文现场文件[%s]失败: %s", path, strerror(err));
        return -1;
    }
    if (!SyncFolder(path))
        KOL_DEBUGERR("fsync of the folder of [%s] failed: %s", path, strerror(errno));
    return 0;
}

}  // namespace worklog

extern "C" int WriteFilePack(char *plCommArea) {
    if (plCommArea == nullptr) return -1;
    const MSGHEAD *h = reinterpret_cast<const MSGHEAD *>(plCommArea);
    return worklog::WritePackAs(plCommArea, h->lTrnid, h->Proc_step);
}

extern "C" int ReadFilePack(int lTrnid, short iProcStep, char *pcBuf) {
    return ReadPack(lTrnid, iProcStep, pcBuf, true);
}

extern "C" int DelFilePack(int lTrnid, short iProcStep) {
    char path[kPathMax];
    if (!FilePath(path, lTrnid, iProcStep)) return 0;
    if (igLogLevel > 1) kolDebug("Read:FullName=[%s]", path);
    if (access(path, F_OK) != 0) return 0;  // nothing to delete
    if (unlink(path) != 0)
        KOL_DEBUGERR("unlink [%s] fail , errno = [%s]", path, strerror(errno));
    return 0;
}
