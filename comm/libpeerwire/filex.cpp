// The file exchange behind a node frame: one information record, then data blocks, or one abort
// record (zevfilex.h has the record layout). Every head and body from the peer is checked before
// use, names stay plain names inside the transfer folder, and a received file appears under its
// final name only when every announced byte has arrived.
#include "zevfilex.h"

#include "kolsys.h"
#include "zevplat.h"
#include "zevsock.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum : uint8_t { kInfo = 1, kData = 3, kAbort = 126 };
constexpr int kRecordWaitMs = 30000;
// Four bytes of length, four of offset, two of name length, the name and its NUL: 11 bytes besides
// the name, so the longest name that fits has 4097 characters.
constexpr int kMaxInfoBody = 4108;

// Copied to and from the wire as it stands, so the order and size of its members are the protocol.
// bodylen and blksize travel in network order; bit 0 of flags on a data record says another one
// follows.
struct FileHead {
    uint8_t request;
    uint8_t response;
    uint16_t headlen;
    uint16_t bodylen;
    uint16_t blksize;
    uint8_t flags;
    uint8_t reserved[7];
};
static_assert(sizeof(FileHead) == 16, "a file record head is 16 bytes");
static_assert(offsetof(FileHead, bodylen) == 4 && offsetof(FileHead, blksize) == 6 && offsetof(FileHead, flags) == 8,
              "file record head offsets");

// Sending and receiving share this buffer, and each record overwrites the last, so whatever is
// needed from a body must be copied out before the next record.
char g_ZevFileBuf[8192];  // one head and its body

void LogErr(const char *what, int err) { kolDebugerr("%s(): error=[%d][%s]", what, err, strerror(err)); }

// The transfer folder, made 0700 when missing; "" when ZEV_DIR is unset or the folder is unusable.
std::string TransferDir() {
    // Each failure leaves its reason in errno, which ZevFileSendPart passes on to the peer in the
    // abort record.
    const char *home = getenv("ZEV_DIR");
    if (!home || !*home) {
        errno = ENOENT;
        return "";
    }
    std::string dir = std::string(home) + "/transfer";
    if (mkdir(dir.c_str(), 0700) < 0 && errno != EEXIST) return "";
    struct stat st;
    // lstat does not follow links, so a symbolic link in the folder's place is refused even when
    // it points to a directory.
    if (lstat(dir.c_str(), &st) < 0 || !S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return "";
    }
    return dir;
}

// Takes the head by value with blksize in host order and fills in bodylen itself. The body must
// fit behind the head: at most 8176 bytes. Head and body go out in one write.
bool SendRecord(int fd, FileHead h, const char *body, int n) {
    h.bodylen = htons((uint16_t)n);
    h.blksize = htons(h.blksize);
    memcpy(g_ZevFileBuf, &h, sizeof h);
    if (n > 0) memcpy(g_ZevFileBuf + sizeof h, body, (size_t)n);
    return writen(fd, g_ZevFileBuf, sizeof h + (size_t)n) == (ssize_t)(sizeof h + (size_t)n);
}

// Reads one record into g_ZevFileBuf: 0 done, -2 short, error or late.
int ReadRecord(int fd, long deadline, FileHead &h, int max_body) {
    // A caller's deadline bounds the whole exchange; with 0, each record gets its own 30 seconds,
    // shared by its head and body.
    long d = deadline ? deadline : ZevSockNowMs() + kRecordWaitMs;
    if (ZevSockReadFull(fd, g_ZevFileBuf, sizeof h, d) != (int)sizeof h) return -2;
    memcpy(&h, g_ZevFileBuf, sizeof h);
    h.bodylen = ntohs(h.bodylen);
    h.blksize = ntohs(h.blksize);
    // An abort carries its error number in the head's response byte, so one that announces a body
    // is malformed.
    if (h.request == kAbort) return h.bodylen == 0 ? 0 : -2;
    if (h.bodylen > max_body) return -2;
    if (h.bodylen && ZevSockReadFull(fd, g_ZevFileBuf + sizeof h, h.bodylen, d) != h.bodylen) return -2;
    return 0;
}

// Closes its descriptor on every return path. It must not be copied, or both copies would close
// the same number.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

}  // namespace

extern "C" {

// All or nothing: a partial write comes back as -1, never as a short count.
ssize_t writen(int fd, const void *vptr, size_t n) {
    int r = ZevSockWriteFull(fd, (const char *)vptr, (int)n);
    return r == (int)n && n > 0 ? (ssize_t)n : (n == 0 ? 0 : -1);
}

ssize_t readn(int fd, void *vptr, size_t n) { return ZevSockReadFull(fd, (char *)vptr, (int)n, 0); }

int File_Send_Abort(int fd, int errnum) {
    FileHead h{};
    h.request = kAbort;
    h.response = (uint8_t)errnum;
    return SendRecord(fd, h, nullptr, 0) ? 0 : -1;
}

// Returns 0 when all records went out, -1 when an abort record went instead and the connection can
// go on, -2 when the socket failed. TCPWrite fails only on -2, so the first two must stay distinct
// from it.
int ZevFileSendPart(int fd, const char *name, long offset, long length, int cmd) {
    std::string dir = TransferDir();
    if (!name || !ZevPlainName(name) || dir.empty()) {
        int e = dir.empty() ? errno : EINVAL;
        LogErr("stat", e);
        return File_Send_Abort(fd, e) == 0 ? -1 : -2;
    }
    Fd f;
    // The checks below use fstat on the open descriptor, so they concern the very file that is
    // read, even if the name is replaced meanwhile.
    f.fd = open((dir + "/" + name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (f.fd < 0 || fstat(f.fd, &st) < 0 || !S_ISREG(st.st_mode) || st.st_size > kFileMaxBytes || offset < 0 ||
        offset > st.st_size) {
        int e = f.fd < 0 ? errno : EINVAL;
        LogErr("stat", e);
        return File_Send_Abort(fd, e) == 0 ? -1 : -2;
    }
    // A length of 0, or one beyond the end, means the rest of the file. With size 1000 and offset
    // 200, length 0 or 900 gives 800, and length 300 gives 300.
    long total = length > 0 && length < st.st_size - offset ? length : st.st_size - offset;
    size_t namelen = strlen(name);
    if (namelen + 11 > (size_t)kMaxInfoBody) return File_Send_Abort(fd, ENAMETOOLONG) == 0 ? -1 : -2;
    char info[kMaxInfoBody];
    uint32_t v = htonl((uint32_t)total);
    memcpy(info, &v, 4);
    v = htonl((uint32_t)offset);
    memcpy(info + 4, &v, 4);
    uint16_t nl = htons((uint16_t)namelen);
    memcpy(info + 8, &nl, 2);
    memcpy(info + 10, name, namelen + 1);
    FileHead h{};
    h.request = (uint8_t)cmd;
    if (!SendRecord(fd, h, info, (int)namelen + 11)) {
        LogErr("send", errno);
        return -2;
    }
    long sent = 0;
    for (;;) {
        char block[kFileBlock];
        int want = (int)(total - sent < (long)kFileBlock ? total - sent : (long)kFileBlock);
        ssize_t r = want > 0 ? pread(f.fd, block, (size_t)want, offset + sent) : 0;
        if (r < 0) r = 0;  // the receiver sees a short file and refuses it
        FileHead d{};
        d.request = kData;
        d.blksize = kFileBlock;
        // A full block always promises another record. A total of exactly two blocks therefore
        // goes as two full records and an empty one that ends the transfer.
        d.flags = r == kFileBlock ? 1 : 0;
        if (!SendRecord(fd, d, block, (int)r)) {
            LogErr("send", errno);
            return -2;
        }
        sent += r;
        if (!d.flags) break;
    }
    return 0;
}

int File_Send_Part(int fd, char *name, long offset, long length, int cmd) {
    return ZevFileSendPart(fd, name, offset, length, cmd) == 0 ? 0 : -1;
}

int File_Send(int fd, char *name) { return File_Send_Part(fd, name, 0, 0, kInfo); }

// Returns 0 when the file is in place, -1 when it failed but the stream stands at a record
// boundary, -2 when that place is lost. TCPRead gives up the connection only on -2.
int ZevFileRecvWithin(int fd, long deadline) {
    FileHead h;
    if (ReadRecord(fd, deadline, h, kMaxInfoBody) < 0) {
        LogErr("readn", errno ? errno : EPIPE);
        return -2;
    }
    if (h.request == kAbort) {
        errno = h.response;
        LogErr("ABORT", h.response);
        return -1;
    }
    const char *body = g_ZevFileBuf + sizeof h;
    if (h.request != kInfo || h.bodylen < 11) return -2;
    uint32_t filelen, fileoff;
    uint16_t namelen;
    memcpy(&filelen, body, 4);
    memcpy(&fileoff, body + 4, 4);
    memcpy(&namelen, body + 8, 2);
    filelen = ntohl(filelen);
    fileoff = ntohl(fileoff);
    namelen = ntohs(namelen);
    // The name length must account for the body exactly: a 5-character name needs bodylen 16, with
    // the NUL at body[15]. This also keeps the copy below inside the bytes just read.
    if (10u + namelen + 1 != h.bodylen || body[10 + namelen] != '\0') return -2;
    // Copied because the data records reuse the buffer. A NUL inside the name makes size() differ
    // from strlen, which refuses it below.
    std::string name(body + 10, namelen);
    std::string dir = TransferDir();
    // A name that is not plain, or a size above the bound, is refused; its data records are still
    // taken off the stream, unwritten, so the connection stays aligned.
    bool refused = dir.empty() || name.size() != strlen(name.c_str()) || !ZevPlainName(name.c_str()) ||
                   (uint64_t)filelen + fileoff > (uint64_t)kFileMaxBytes;
    if (refused) LogErr("fopen", EINVAL);
    std::string final_path = dir + "/File_Recv__" + name;
    // The process id keeps two receivers of one name apart, and staying in the same folder lets
    // rename replace the final file in one step.
    std::string temp_path = final_path + ".part." + std::to_string(getpid());
    Fd out;
    if (!refused) {
        out.fd = open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (out.fd < 0) {
            LogErr("fopen", errno);
            refused = true;
        } else if (fileoff > 0) {
            // A resumed file: the part already here comes first.
            Fd have;
            have.fd = open(final_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            char block[8192];
            uint32_t copied = 0;
            while (have.fd >= 0 && copied < fileoff) {
                // For an offset of 10000 this reads 8192 bytes, then 1808. The old file is only
                // read, so it survives a failed resume.
                ssize_t r = read(have.fd, block, fileoff - copied < sizeof block ? fileoff - copied : sizeof block);
                if (r <= 0 || write(out.fd, block, (size_t)r) != r) break;
                copied += (uint32_t)r;
            }
            if (copied != fileoff) {
                LogErr("fseek", ESPIPE);
                refused = true;
            }
        }
    }
    // Counts only bytes from data records, not the resumed part, because the announced length
    // excludes the offset.
    uint64_t got = 0;
    int result = 0;
    for (;;) {
        if (ReadRecord(fd, deadline, h, kFileBlock) < 0 || h.request != kData) {
            result = -2;
            break;
        }
        got += h.bodylen;
        if (got > filelen) {  // past the announced length
            result = -2;
            break;
        }
        // A failed write only marks the file as refused; the loop goes on taking records so the
        // stream stays aligned.
        if (!refused && write(out.fd, g_ZevFileBuf + sizeof h, h.bodylen) != h.bodylen) refused = true;
        if (!(h.flags & 1)) break;
    }
    if (result == 0 && (refused || got != filelen)) result = -1;
    if (out.fd >= 0) {
        // fsync comes before rename so that the final name is not given to data that has not
        // reached the disk.
        if (result == 0 && (fsync(out.fd) < 0 || rename(temp_path.c_str(), final_path.c_str()) < 0)) result = -1;
        if (result != 0) unlink(temp_path.c_str());
    }
    return result;
}

int File_Recv(int fd) { return ZevFileRecvWithin(fd, 0) == 0 ? 0 : -1; }

// Sends the bare bytes from offset to the end, with no heads and no abort record, so the peer
// learns of a failure only from what is missing.
int File_SocketSend(int fd, char *name, long offset) {
    std::string dir = TransferDir();
    Fd f;
    if (name && ZevPlainName(name) && !dir.empty())
        f.fd = open((dir + "/" + name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (f.fd < 0) {
        LogErr("fopen", name && ZevPlainName(name) ? errno : EINVAL);
        return -1;
    }
    char block[2028];
    for (;;) {
        ssize_t r = pread(f.fd, block, sizeof block, offset);
        if (r < 0) {
            LogErr("fseek", errno);
            return -1;
        }
        if (r > 0 && writen(fd, block, (size_t)r) != r) {
            LogErr("send", errno);
            return -1;
        }
        offset += r;
        // A short read marks the end: 5000 bytes go as 2028, 2028 and 944. An exact multiple of
        // 2028 takes one more read, which returns 0.
        if (r < (ssize_t)sizeof block) return 0;
    }
}

}  // extern "C"
