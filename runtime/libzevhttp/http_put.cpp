// File upload as a multipart form:
//
//   request head (Content-Length = file + 2 x base name + 227)
//   "--<boundary>" part head naming the file twice, the file's bytes, "\r\n--<boundary>--\r\n"
//
// The reply is a short status text: with a Content-Length it is read whole ("Error" in it fails the
// upload); chunked, it is compressed and must hold "FileAccept". The process's signal handling is
// left as the caller set it.
#include "http_io.h"
#include "zevhttp.h"

#include "kolsys.h"
#include "zevplat.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/socket.h>

namespace {

using namespace zevhttp;

constexpr size_t kHeadRoom = 5048;
constexpr int kSocketBuffer = 262800;
constexpr int kTextRoom = 32768;  // the decompressed chunked reply, its NUL included

// A macro, so that it joins the string literals around it at compile time. The head, the part head
// and the tail must carry the same text, or the server cannot find where the part begins and ends.
#define BOUNDARY "XiMmcxeBQyh4OZGe3IcBTIhsgDllmPcB"

// Handed to Connect, which runs it between opening the socket and connecting. A linger failure
// gives up the upload; a refused buffer size does not.
bool set_options(int fd) {
    struct linger lg;
    socklen_t lglen = sizeof lg;
    if (getsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, &lglen) < 0) {
        kolDebugerr(" get socket SO_LINGER failed %d %s", __LINE__, "libzevhttp");
        return false;
    }
    // With linger on, close() waits up to 30 seconds for unsent data to go out instead of
    // returning at once.
    lg.l_onoff = 1;
    lg.l_linger = 30;
    if (setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg) < 0) {
        kolDebugerr(" set socket SO_LINGER failed %d %s", __LINE__, "libzevhttp");
        return false;
    }
    int size = kSocketBuffer;
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) < 0) kolDebugerr(" set socket SO_SNDBUF  error \n");
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    return true;
}

// A name that goes between quotes in the part head: no quote, no control character.
bool quotable(std::string_view name) {
    for (char ch : name) {
        auto c = static_cast<unsigned char>(ch);
        // A quote would end the quoted value early and a CR LF would start a new header line.
        // Bytes from 0x80 up pass, so UTF-8 names are accepted.
        if (c < 0x20 || c == 0x7f || c == '"') return false;
    }
    return true;
}

// what serves as the format string, so each caller passes a literal with exactly one %s for the
// error text.
bool send_part(int fd, const char *p, size_t n, const char *what) {
    if (SendAll(fd, p, n)) return true;
    kolDebugerr(what, strerror(errno));
    return false;
}

// The reply of a Content-Length head: the count read, or -1.
int content_reply(int sock, const std::string &head) {
    // One byte more than the longest accepted reply, for the NUL written at work[len].
    static char work[ZEVHTTP_REPLY_ROOM + 1];
    // The caller looks for "Content-Length:" but this search also needs the blank after it, so
    // "Content-Length:5" arrives here and is refused with -1.
    long len = ContentLength(head, ZEVHTTP_REPLY_ROOM);
    if (len < 0) {
        KOL_DEBUGERR("http: Content-Length not a length within %d: httphead = %s", ZEVHTTP_REPLY_ROOM, head.c_str());
        return -1;
    }
    printf("%s", head.c_str());
    if (!ReadExact(sock, work, static_cast<size_t>(len))) {
        printf("read err521");
        return -1;
    }
    work[len] = '\0';
    kolDebug("recv buf=[%s]", work);
    // The search runs over the counted length, so a NUL inside the reply does not hide an "Error"
    // behind it. An empty reply counts as success and returns 0.
    return std::string_view(work, static_cast<size_t>(len)).find("Error") != std::string_view::npos
               ? -1
               : static_cast<int>(len);
}

// The reply of a chunked head: 0 when its text holds "FileAccept", else -1.
int chunked_reply(int sock, int alarmflag) {
    static char work[ZEVHTTP_REPLY_ROOM];
    static char text[kTextRoom];
    int total = 0;
    if (readChunkedBuf(sock, work, &total, alarmflag) != 0) kolDebugerr("readChunkedBuf error\n");
    int textlen = kTextRoom;
    // text is static and may still hold the "FileAccept" of an earlier upload; emptying it keeps a
    // reply that cannot be decompressed from passing as accepted.
    if (str_uncompress(work, total, text, &textlen) != 0) text[0] = '\0';
    kolDebug("收到的上传响应报文为:[%s]", text);
    return strstr(text, "FileAccept") != nullptr ? 0 : -1;
}

}  // namespace

extern "C" int HttpFilePut(const char *url, const char *path, int alarmflag) {
    Target target;
    if (!ParseTarget(url, target)) return -1;
    Socket sock(Connect(target, set_options));
    if (sock.get() < 0) return -1;

    File fp(fopen(path, "rb"));
    if (!fp) {
        kolDebugerr("create file error! %s\n", strerror(errno));
        return -1;
    }
    // The size is needed before anything is sent, because the request head announces the length of
    // the whole body.
    if (fseek(fp.get(), 0, SEEK_END) != 0) {
        printf("fseek error");
        return -1;
    }
    long filelen = ftell(fp.get());
    if (filelen < 0 || fseek(fp.get(), 0, SEEK_SET) != 0) {
        kolDebugerr("fseek error\n");
        return -1;
    }
    // Only the base name goes into the form; without a slash the path is itself the name.
    const char *slash = Rstrchr(path, '/');
    const char *name = slash != nullptr ? slash + 1 : path;
    size_t namelen = strlen(name);
    kolDebug("iFileLen = %ld\n", filelen);
    kolDebug("pzip = %s, len = %zu\n", name, namelen);
    // The length limit also guarantees that part, which holds the name twice plus 187 fixed
    // characters, is never cut short by snprintf.
    if (namelen > ZEVHTTP_URL_MAX || !quotable(name)) {
        KOL_DEBUGERR("http: file name not fit for the form (quote, control character or length)");
        return -1;
    }

    char part[ZEVHTTP_URL_MAX * 2 + 256];
    snprintf(part, sizeof part,
             "--" BOUNDARY "\r\nContent-Disposition: form-data; name=\"%s\"; filename=\"%s\"\r\n"
             "Content-Type: application/octet-stream; charset=ISO-8859-1\r\nContent-Transfer-Encoding: binary\r\n\r\n",
             name, name);
    static const char tail[] = "\r\n--" BOUNDARY "--\r\n";
    // For a 1000-byte "x.zip" this is 1000 + (187 + 2 x 5) + 40 = 1237; sizeof counts the tail's
    // NUL, hence the - 1.
    long body = filelen + static_cast<long>(strlen(part)) + static_cast<long>(sizeof tail - 1);
    // Keeps the cast to int for the %d below from changing the value.
    if (body > INT_MAX) {
        KOL_DEBUGERR("http: upload of %ld bytes over %d refused", body, INT_MAX);
        return -1;
    }
    char head[ZEVHTTP_URL_MAX * 2 + 512];
    snprintf(head, sizeof head,
             "POST %s HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=" BOUNDARY "\r\n"
             "Accept-Encoding: gzip, deflate\r\nUser-Agent: Jakarta Commons-HttpClient/3.0.1\r\n"
             "Content-Length: %d\r\nHost: %s:%d\r\n\r\n",
             url, static_cast<int>(body), target.host.c_str(), target.port);

    if (!send_part(sock.get(), head, strlen(head), "send head  error!%s\n")) return -1;
    if (!send_part(sock.get(), part, strlen(part), "send bodyhead error!%s\n")) return -1;
    static char piece[8192];
    long sent = 0;
    for (size_t n; (n = fread(piece, 1, sizeof piece, fp.get())) > 0; sent += static_cast<long>(n))
        if (!send_part(sock.get(), piece, n, "send file as body error!%s\n")) return -1;
    // The announced length can no longer be changed, so a file that grew or shrank would shift the
    // tail away from where the server expects it. A read error also ends the loop early and is
    // caught here.
    if (sent != filelen) {
        kolDebugerr("send file as body error!%s\n", "the file changed while it was sent");
        return -1;
    }
    if (!send_part(sock.get(), tail, sizeof tail - 1, "send body tail error!%s\n")) return -1;
    kolDebug("send file len = %ld", sent);
    fp.reset();

    std::string reply;
    if (!ReadHead(sock.get(), kHeadRoom, true, alarmflag, reply)) return -1;
    kolDebug("httphead = %s", reply.c_str());
    // The length is looked for first, so a head that has both it and "chunked" is read by length.
    if (reply.find("Content-Length:") != std::string::npos) return content_reply(sock.get(), reply);
    if (reply.find("chunked") != std::string::npos) return chunked_reply(sock.get(), alarmflag);
    kolDebugerr("httpHeader error !\n");
    return -1;
}
