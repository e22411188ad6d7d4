// Windowed, resumable transfer of one message or one file over a connected socket.
//
// The sender opens with a request (name, length) and sends from the offset the receiver answers. A
// window starts at one frame and grows by one frame each time the receiver acknowledges all of it;
// an acknowledgement short of what was sent makes the sender resend from there (a few times at most).
// The frame that ends the data carries '3', also when it is a full frame that ends a window, so a
// length that is a multiple of the frame size completes on both sides.
#include "mboxwire.h"
#include "mboxwire_io.h"

#include "kolsys.h"
#include "zevplat.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A descriptor closed when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) close(fd_);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    void reset(int fd) {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

const char *base_name(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

// Reads exactly n bytes of the file at offset; false when the file has shrunk or cannot be read.
bool read_file_at(int fd, char *buf, size_t n, off_t offset) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = pread(fd, buf + got, n - got, offset + static_cast<off_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

// Opens the receiver's file under a plain name in the working directory for appending; -1 and a log
// line when the name or the file is refused.
int open_received_file(const char *name) {
    if (!ZevPlainName(name)) {
        KOL_DEBUGERR("file name refused, not a plain name: [%.9s]", name);
        return -1;
    }
    // No symbolic link is followed and no FIFO can stall the open; only a regular file is taken.
    int fd = open(name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) {
        KOL_DEBUGERR("open(%s, append) failed: %s", name, strerror(errno));
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) < 0 || !S_ISREG(st.st_mode)) {
        KOL_DEBUGERR("file [%s] refused: not a regular file", name);
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

extern "C" short Msg_Put(int ilsocketfd, const char *sMsg, int iMsgSize, short ilFrmSize, char cStoreFlag) {
    if (ilFrmSize <= 0 || ilFrmSize > WYN_WIRE_MAXDATA) {
        KOL_DEBUGERR("Msg_Put: frame size [%d] outside 1..%d", ilFrmSize, WYN_WIRE_MAXDATA);
        return WYN_WIRE_FAIL;
    }
    Msg_Request req;
    memset(&req, 0, sizeof req);
    Fd file;
    uint32_t len = 0;
    if (cStoreFlag == 1) {
        file.reset(open(sMsg, O_RDONLY | O_CLOEXEC));
        if (file.get() < 0) {
            KOL_DEBUGERR("Msg_Put: open(%s) failed: %s", sMsg, strerror(errno));
            return WYN_WIRE_NOFILE;
        }
        const char *name = base_name(sMsg);
        struct stat st;
        if (fstat(file.get(), &st) < 0 || st.st_size > INT_MAX) {
            KOL_DEBUGERR("Msg_Put: file [%s] unreadable or above %d bytes", sMsg, INT_MAX);
            return WYN_WIRE_FAIL;
        }
        if (!ZevPlainName(name) || strlen(name) >= sizeof req.FileName) {
            KOL_DEBUGERR("Msg_Put: file name [%s] is not a plain name of at most %zu characters", name,
                         sizeof req.FileName - 1);
            return WYN_WIRE_FAIL;
        }
        memcpy(req.FileName, name, strlen(name));
        len = static_cast<uint32_t>(st.st_size);
    } else {
        if (iMsgSize < 0) {
            KOL_DEBUGERR("Msg_Put: message length [%d] below 0", iMsgSize);
            return WYN_WIRE_FAIL;
        }
        len = static_cast<uint32_t>(iMsgSize);
    }
    if (len == 0) return WYN_WIRE_EMPTY;

    req.iMsgLength = len;
    if (SendSocketRequest(ilsocketfd, &req) <= 0) return WYN_WIRE_FAIL;
    Msg_Return ret;
    if (RecvSocketReturn(ilsocketfd, &ret) != WYN_WIRE_DONE) return WYN_WIRE_FAIL;
    if (ret.iRetPosi > len) {
        KOL_DEBUGERR("Msg_Put: receiver holds [%u] of a [%u]-byte transfer", ret.iRetPosi, len);
        return WYN_WIRE_FAIL;
    }

    static char frame[WYN_WIRE_FRAMEBUF];
    uint32_t pos = ret.iRetPosi;
    int window = 1;
    int resends = 0;
    for (;;) {
        char flag = '0';
        for (int k = 1; flag == '0'; ++k) {
            uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(ilFrmSize), len - pos);
            char *data = frame + sizeof(Msg_Body);
            if (file.get() >= 0) {
                if (!read_file_at(file.get(), data, n, static_cast<off_t>(pos))) {
                    KOL_DEBUGERR("Msg_Put: file [%s] cannot be read at [%u]", sMsg, pos);
                    return WYN_WIRE_FAIL;
                }
            } else {
                memcpy(data, sMsg + pos, n);
            }
            flag = pos + n == len ? '3' : (k == window ? '2' : '0');
            Msg_Body head;
            memset(&head, 0, sizeof head);
            head.iCurDataPosi = pos;
            head.iCurSize = n;
            head.cEndFlag = flag;
            memcpy(frame, &head, sizeof head);
            if (SendSocketBuf(ilsocketfd, frame) != WYN_WIRE_DONE) {
                KOL_DEBUGERR("Msg_Put: frame at [%u] not sent: %s", pos, strerror(errno));
                return WYN_WIRE_FAIL;
            }
            pos += n;
        }
        if (RecvSocketReturn(ilsocketfd, &ret) != WYN_WIRE_DONE) return WYN_WIRE_FAIL;
        if (ret.iRetPosi == len) return WYN_WIRE_DONE;
        if (ret.iRetPosi > pos) {
            KOL_DEBUGERR("Msg_Put: receiver acknowledges [%u] of [%u] bytes sent", ret.iRetPosi, pos);
            return WYN_WIRE_FAIL;
        }
        if (ret.iRetPosi == pos) {
            ++window;
            continue;
        }
        if (++resends > WYN_WIRE_RESENDS) {
            KOL_DEBUGERR("Msg_Put: receiver asks for [%u] again after %d resends", ret.iRetPosi, WYN_WIRE_RESENDS);
            return WYN_WIRE_FAIL;
        }
        pos = ret.iRetPosi;
    }
}

extern "C" short Msg_Recv(int ilsocketfd, char *plCommArea, char *cStorageFlag, int *iMsgSize) {
    Msg_Request req;
    if (RecvSocketRequest(ilsocketfd, &req) != WYN_WIRE_DONE) return WYN_WIRE_FAIL;
    uint32_t len = req.iMsgLength;
    Fd file;
    uint32_t pos = 0;
    const char *name = reinterpret_cast<const char *>(req.FileName);  // terminated: checked on receipt
    if (name[0] != '\0') {
        if (len > INT_MAX) {
            KOL_DEBUGERR("Msg_Recv: file [%s] of [%u] bytes refused, above %d", name, len, INT_MAX);
            return WYN_WIRE_FAIL;
        }
        file.reset(open_received_file(name));
        if (file.get() < 0) return WYN_WIRE_NOFILE;
        struct stat st;
        if (fstat(file.get(), &st) < 0 || st.st_size > static_cast<off_t>(len)) {
            KOL_DEBUGERR("Msg_Recv: file [%s] already holds more than the [%u] bytes announced", name, len);
            return WYN_WIRE_FAIL;
        }
        pos = static_cast<uint32_t>(st.st_size);
        strcpy(plCommArea, name);
        *cStorageFlag = 1;
    } else {
        if (len > WYN_WIRE_MAXMEM) {
            KOL_DEBUGERR("Msg_Recv: message of [%u] bytes refused, above %d", len, WYN_WIRE_MAXMEM);
            return WYN_WIRE_FAIL;
        }
        *cStorageFlag = 0;
    }
    *iMsgSize = static_cast<int>(pos);

    Msg_Return ret{pos};
    if (SendSocketReturn(ilsocketfd, &ret) != WYN_WIRE_DONE) return WYN_WIRE_FAIL;

    static char frame[WYN_WIRE_FRAMEBUF];
    for (;;) {
        Msg_Body body;
        if (RecvSocketBuf(ilsocketfd, frame, &body) != WYN_WIRE_DONE) return WYN_WIRE_FAIL;
        if (body.iCurDataPosi != pos || body.iCurSize > len - pos ||
            (body.cEndFlag != '0' && body.cEndFlag != '2' && body.cEndFlag != '3')) {
            KOL_DEBUGERR("Msg_Recv: frame refused: offset [%u] size [%u] flag [0x%02x], expected offset [%u] of "
                         "[%u] bytes",
                         body.iCurDataPosi, body.iCurSize, static_cast<unsigned char>(body.cEndFlag), pos, len);
            return WYN_WIRE_FAIL;
        }
        if (file.get() >= 0) {
            if (!mboxwire::WriteAll(file.get(), frame, body.iCurSize)) {
                KOL_DEBUGERR("Msg_Recv: write to [%s] failed: %s", name, strerror(errno));
                return WYN_WIRE_FAIL;
            }
        } else {
            memcpy(plCommArea + pos, frame, body.iCurSize);
        }
        pos += body.iCurSize;
        *iMsgSize = static_cast<int>(pos);
        if (body.cEndFlag == '0') continue;
        if (body.cEndFlag == '3' && pos != len) {
            KOL_DEBUGERR("Msg_Recv: transfer ends at [%u] of [%u] bytes", pos, len);
            return WYN_WIRE_FAIL;
        }
        ret.iRetPosi = pos;
        if (SendSocketReturn(ilsocketfd, &ret) != WYN_WIRE_DONE) return WYN_WIRE_FAIL;
        if (pos == len) return WYN_WIRE_DONE;  // a '3', or a '2' that brought the last byte
    }
}
