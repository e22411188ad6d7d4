// Chunked reply bodies: [hex size CR LF][size bytes][CR LF] ... [0 CR LF].
//
// Sizes are plain hexadecimal digits (no extensions) within 32 bits; a size line is bounded (1024
// characters for a download, 5048 for an upload reply) and a chunk must be followed by CR LF. A chunk
// is never held whole in memory: a download streams it to the file, an upload reply must fit the
// work area.
#include "http_io.h"
#include "zevhttp.h"

#include "kolsys.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

using zevhttp::CancelAlarm;
using zevhttp::ReadExact;

constexpr size_t kDownloadLine = 1024;
constexpr size_t kUploadLine = 5048;

// Reads one chunk-size line up to CR LF and converts it; -1 after the report of what failed.
int read_chunk_size(int sock, size_t max_line, int alarmflag) {
    std::string line;
    for (;;) {
        char c;
        bool after_cr = !line.empty() && line.back() == '\r';
        if (!ReadExact(sock, &c, 1)) {
            int err = errno;
            printf("read%d error %d %s\n", after_cr ? 4 : 3, err, err != 0 ? strerror(err) : "connection closed");
            printf("httphead = %s\n", line.c_str());
            CancelAlarm(alarmflag);
            return -1;
        }
        if (c == '\n' && after_cr) {
            line.pop_back();
            break;
        }
        if (line.size() >= max_line) {
            KOL_DEBUGERR("http: chunk-size line over %zu characters", max_line);
            CancelAlarm(alarmflag);
            return -1;
        }
        line += c;
    }
    int size = Hex2Int(line.c_str());
    if (size < 0) KOL_DEBUGERR("http: bad chunk-size line [%.64s]", line.c_str());
    return size;
}

// The CR LF behind a chunk's data; a short read is reported with short_text, on standard output
// (upload reply) or in the debug log (download).
bool chunk_end(int sock, const char *short_text, bool on_stdout) {
    char crlf[2];
    if (!ReadExact(sock, crlf, 2)) {
        if (on_stdout)
            printf("%s", short_text);
        else
            kolDebugerr("%s", short_text);
        return false;
    }
    if (crlf[0] != '\r' || crlf[1] != '\n') {
        KOL_DEBUGERR("http: chunk not followed by CR LF");
        return false;
    }
    return true;
}

}  // namespace

extern "C" int readChunkedBuf(int sock, char *buf, int *total, int alarmflag) {
    int held = 0;
    *total = 0;
    for (;;) {
        int size = read_chunk_size(sock, kUploadLine, alarmflag);
        if (size < 0) return -1;
        if (size == 0) return 0;
        if (size > ZEVHTTP_REPLY_ROOM - held) {
            KOL_DEBUGERR("http: chunked reply over %d bytes", ZEVHTTP_REPLY_ROOM);
            return -1;
        }
        if (!ReadExact(sock, buf + held, static_cast<size_t>(size))) {
            printf("read length error");
            return -1;
        }
        held += size;
        *total = held;
        if (!chunk_end(sock, "read length error", true)) return -1;
    }
}

extern "C" int readChunkedBufFP(int sock, FILE *fp, int alarmflag) {
    static char piece[8192];
    for (;;) {
        int size = read_chunk_size(sock, kDownloadLine, alarmflag);
        if (size < 0) return -1;
        if (size == 0) return 0;
        for (size_t left = static_cast<size_t>(size); left > 0;) {
            size_t n = std::min(left, sizeof piece);
            if (!ReadExact(sock, piece, n)) {
                kolDebugerr("read err521");
                return -1;
            }
            if (fwrite(piece, 1, n, fp) != n) {
                kolDebugerr("下载文件中fwrite失败\n");
                return -1;
            }
            left -= n;
        }
        if (!chunk_end(sock, "read length tmp\n", false)) return -1;
    }
}
