// Data files "<home>/log/data/<name>": a script saves a text into one, and reads a stretch of one by
// position. Names must be plain file names; home is sgZevPath, or ZEV_DIR when that is empty.
#include "fmlbuf.h"

#include "kolsys.h"
#include "zevfml.h"
#include "zevplat.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace zevfml;

namespace {

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

}  // namespace

extern "C" int _FunSaveDATA(char *sFilename, char *sDatabuf) {
    char path[PATH_MAX];
    if (!DataPath(sFilename, path, sizeof path, "_FunSaveDATA")) return -1;
    Fd file{open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
    if (file.fd < 0) {
        kolDebugerr("_FunSaveDATA: open(%s) failed: %s", path, strerror(errno));
        return -1;
    }
    const char *data = sDatabuf != nullptr ? sDatabuf : "";
    if (ZevWriteAll(file.fd, data, strlen(data)) != 0) {
        kolDebugerr("_FunSaveDATA: write(%s) failed: %s", path, strerror(errno));
        return -1;
    }
    if (Tracing()) kolDebug("Name[%s]Data[%s]", sFilename, Shown(sFilename, data));
    return 0;
}

// len bytes from the 1-based position pos of the file's first 8196 bytes, escaped into alFmlTmp;
// the empty text when the file cannot be read or the range does not lie inside those bytes.
extern "C" char *_FunFileNSP(char *sFilename, int pos, int len) {
    char path[PATH_MAX];
    if (!DataPath(sFilename, path, sizeof path, "_FunFileNSP")) return Nothing();
    char data[kFileRoom + 1];
    size_t got = 0;
    {
        Fd file{open(path, O_RDONLY | O_CLOEXEC)};
        if (file.fd < 0) {
            kolDebugerr("_FunFileNSP: open(%s) failed: %s", path, strerror(errno));
            return Nothing();
        }
        while (got < static_cast<size_t>(kFileRoom)) {
            ssize_t n = read(file.fd, data + got, static_cast<size_t>(kFileRoom) - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                kolDebugerr("_FunFileNSP: read(%s) failed: %s", path, strerror(errno));
                return Nothing();
            }
            if (n == 0) break;
            got += static_cast<size_t>(n);
        }
    }
    data[got] = '\0';
    if (Tracing()) kolDebug("Read Name[%s]Data[%s]", sFilename, Shown(sFilename, data));
    if (pos < 1 || len < 0 || static_cast<long long>(pos) - 1 + len > static_cast<long long>(got)) return Nothing();
    const char *from = data + pos - 1;
    if (Tracing()) {
        kolDebug("ProFILENSP");
        DumpNamed(sFilename, from, len);
        kolDebug("FILENSP():start param0=[%d],param1=[%d]", pos, len);
    }
    return EscapeInto(from, len, alFmlTmp, kTmpRoom, "_FunFileNSP");
}
