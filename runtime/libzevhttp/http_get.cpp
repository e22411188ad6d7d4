// File download: POST the URL, read the reply head, then a Content-Length or a chunked body into the
// local file. A file whose first line holds "<Vuvavar>" is the server's error text.
#include "http_io.h"
#include "zevhttp.h"

#include "kolsys.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

using namespace zevhttp;

constexpr size_t kHeadRoom = 2048;

// Copies len bytes of the body into the file; false after "read err" or a failed write.
bool copy_body(int sock, FILE *fp, long len) {
    static char piece[1024];
    for (long left = len; left > 0;) {
        size_t n = static_cast<size_t>(std::min<long>(left, sizeof piece));
        if (!ReadExact(sock, piece, n)) {
            printf("read err");
            return false;
        }
        if (fwrite(piece, 1, n, fp) != n || fflush(fp) != 0) {
            kolDebugerr("下载文件中fwrite失败\n");
            return false;
        }
        left -= static_cast<long>(n);
    }
    return true;
}

// The check of a downloaded file: its first line must exist and must not be the server's error text.
bool file_is_sound(const char *path) {
    File fp(fopen(path, "rb"));
    char line[1024];
    if (!fp || fgets(line, sizeof line, fp.get()) == nullptr) {
        kolDebugerr("验证文件内容错误!");
        return false;
    }
    if (strstr(line, "<Vuvavar>") != nullptr) {
        kolDebugerr("下载文件失败返回的错误信息为[%s]!", line);
        return false;
    }
    return true;
}

}  // namespace

extern "C" int HttpFileGet(const char *url, const char *path, int alarmflag) {
    Target target;
    if (!ParseTarget(url, target)) return -1;
    Socket sock(Connect(target, nullptr));
    if (sock.get() < 0) return -1;

    char request[ZEVHTTP_URL_MAX * 2 + 256];
    snprintf(request, sizeof request,
             "POST %s HTTP/1.1\r\nUser-Agent: Mozilla/4.0 (compatible; MSIE 5.01; Windows NT 5.0)\r\n"
             "Host: %s:%d\r\nConnection: Close\r\n\r\n",
             url, target.host.c_str(), target.port);
    kolDebug("%s", request);
    if (!SendAll(sock.get(), request, strlen(request))) {
        kolDebugerr("send error!%s\n", strerror(errno));
        return -1;
    }

    File fp(fopen(path, "wb"));
    if (!fp) {
        kolDebugerr("create file error! %s\n", strerror(errno));
        return -1;
    }
    std::string head;
    if (!ReadHead(sock.get(), kHeadRoom, false, alarmflag, head)) return -1;

    if (head.find("Content-Length: ") != std::string::npos) {
        long len = ContentLength(head, INT_MAX);
        if (len == -2) {
            kolDebugerr("下载文件读到的异常报文为httphead=[%s]\n", head.c_str());
            return -1;
        }
        if (len < 0) {
            KOL_DEBUGERR("http: Content-Length not a length within %d: httphead=[%s]", INT_MAX, head.c_str());
            return -1;
        }
        kolDebug("httphead=[%s]\n", head.c_str());
        kolDebug("filelen=[%ld]\n", len);
        if (!copy_body(sock.get(), fp.get(), len)) return -1;
        kolDebug("recv %ld\n", len);
        fp.reset();
        if (!file_is_sound(path)) return -1;
        return static_cast<int>(len);
    }
    if (head.find("chunked") != std::string::npos) {
        if (readChunkedBufFP(sock.get(), fp.get(), alarmflag) != 0) {
            kolDebugerr("readChunkedBuf error\n");
            return -1;
        }
        if (fflush(fp.get()) != 0) {
            kolDebugerr("下载文件中fwrite失败\n");
            return -1;
        }
        return 0;
    }
    kolDebugerr("下载文件中文件名称错误httpHeader error !\n");
    return -1;
}
