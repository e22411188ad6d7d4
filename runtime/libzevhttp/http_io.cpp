// Connection set-up, whole writes and the reply head of the HTTP file-transfer client.
#include "http_io.h"
#include "zevhttp.h"

#include "kolsys.h"
#include "zevplat.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zevhttp {

// Zero is a valid descriptor, so only a negative fd_ means "nothing held"; after release() it is
// -1 and no close happens here.
Socket::~Socket() {
    if (fd_ >= 0) close(fd_);
}

// The socket held so far is closed before the new one is stored, so fd must not be the descriptor
// already held.
void Socket::reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
}

bool ParseTarget(const char *url, Target &target) {
    if (url == nullptr) {
        KOL_DEBUGERR("http: no URL");
        return false;
    }
    // Looks at most one character past the limit, so an endless string is not scanned to its end.
    size_t len = strnlen(url, ZEVHTTP_URL_MAX + 1);
    if (len > ZEVHTTP_URL_MAX) {
        KOL_DEBUGERR("http: URL over %d characters refused", ZEVHTTP_URL_MAX);
        return false;
    }
    if (strncasecmp(url, "https://", 8) == 0) {
        KOL_DEBUGERR("http: https URL refused, this client sends only plain HTTP: [%s]", url);
        return false;
    }
    // The URL goes unchanged into the request line, where a blank would end it and a CR LF would
    // start a header line of its own. Bytes from 0x80 up pass.
    for (size_t i = 0; i < len; ++i) {
        auto c = static_cast<unsigned char>(url[i]);
        if (c <= 0x20 || c == 0x7f) {
            KOL_DEBUGERR("http: URL with a blank or control character refused (offset %zu)", i);
            return false;
        }
    }
    char host[ZEVHTTP_URL_MAX + 1], path[ZEVHTTP_URL_MAX + 1];
    int port = 0;
    // The length was checked above, so a failure here can only come from the port. The path half
    // is dropped, since the callers send the whole URL.
    if (GetHost(url, host, path, &port) != 0) {
        KOL_DEBUGERR("http: URL [%s] has no valid port", url);
        return false;
    }
    target.host = host;
    target.port = port;
    return true;
}

int Connect(const Target &target, const std::function<bool(int)> &prepare) {
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *res = nullptr;
    // No service name is given, so the port in the result is filled in below; the AF_INET hint
    // makes the address a sockaddr_in.
    int rc = getaddrinfo(target.host.c_str(), nullptr, &hints, &res);
    if (rc != 0 || res == nullptr) {
        // Only EAI_SYSTEM leaves its cause in errno; the other codes have their own text.
        kolDebugerr("Gethostname error, %s\n", rc == EAI_SYSTEM ? strerror(errno) : gai_strerror(rc));
        return -1;
    }
    struct sockaddr_in addr;
    memcpy(&addr, res->ai_addr, sizeof addr);
    freeaddrinfo(res);
    addr.sin_port = htons(static_cast<uint16_t>(target.port));

    Socket sock(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (sock.get() < 0) {
        kolDebugerr("Socket Error:%s\a\n", strerror(errno));
        return -1;
    }
    // Options are set before connect, because the TCP handshake already announces a window scale
    // that depends on the receive buffer.
    if (prepare && !prepare(sock.get())) return -1;
    if (connect(sock.get(), reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) < 0) {
        kolDebugerr("Connect Error:%s\a\n", strerror(errno));
        return -1;
    }
    return sock.release();
}

bool SendAll(int fd, const char *p, size_t n) { return ZevSendAll(fd, p, n, 0) == 0; }

bool ReadExact(int fd, char *p, size_t n) {
    while (n > 0) {
        ssize_t r = read(fd, p, n);
        if (r <= 0) {
            // read() leaves errno untouched at the end of a stream; zeroing it lets ReadHead
            // report a closed connection instead of a stale error.
            if (r == 0) errno = 0;
            return false;
        }
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

void CancelAlarm(int alarmflag) {
    if (alarmflag != 0) alarm(0);
}

bool ReadHead(int fd, size_t room, bool upload_style, int alarmflag, std::string &head) {
    static const char kEnd[] = "\r\n\r\n";
    head.clear();
    size_t matched = 0;  // bytes of kEnd seen at the end of the head
    while (matched < 4) {
        // Tested before each read, so a head of exactly room bytes still passes if its empty line
        // ends there.
        if (head.size() >= room) {
            KOL_DEBUGERR("http: reply head not ended within %zu bytes", room);
            CancelAlarm(alarmflag);
            return false;
        }
        char c;
        // Single bytes keep the body unread on the socket, so the next reader starts at its first
        // byte.
        if (!ReadExact(fd, &c, 1)) {
            int err = errno;
            if (upload_style) {
                printf("read%zu error %d %s\n", matched + 1, err, err != 0 ? strerror(err) : "connection closed");
                printf("httphead = %s\n", head.c_str());
            }
            KOL_DEBUGERR("http: reply head not read after %zu bytes: %s", head.size(),
                         err != 0 ? strerror(err) : "connection closed");
            CancelAlarm(alarmflag);
            return false;
        }
        head += c;
        // A CR that breaks a match may begin the real line end, so it counts as 1: in
        // "\r\n\r\r\n\r\n" the count goes 1, 2, 3, 1, 2, 3, 4.
        if (c == kEnd[matched])
            ++matched;
        else
            matched = c == '\r' ? 1 : 0;
    }
    return true;
}

long ContentLength(const std::string &head, long max) {
    static const char kKey[] = "Content-Length: ";
    size_t at = head.find(kKey);
    if (at == std::string::npos) return -1;
    at += sizeof kKey - 1;
    size_t end = head.find("\r\n", at);
    if (end == std::string::npos) return -2;
    size_t i = at;
    while (i < end && (head[i] == ' ' || head[i] == '\t')) ++i;
    size_t digits = 0;
    long value = 0;
    for (; i < end && isdigit(static_cast<unsigned char>(head[i])); ++i, ++digits) {
        // An eleventh digit is refused before it is added, so value stays at or below 9999999999,
        // which a 64-bit long holds.
        if (digits == 10) return -1;
        value = value * 10 + (head[i] - '0');
    }
    while (i < end && (head[i] == ' ' || head[i] == '\t')) ++i;
    // "-5" fails for want of a digit, "12 34" because text remains before the CR LF.
    if (digits == 0 || i != end || value > max) return -1;
    return value;
}

}  // namespace zevhttp
