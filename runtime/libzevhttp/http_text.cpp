// URL splitting and the small text helpers of the HTTP file-transfer client.
#include "zevhttp.h"

#include <cctype>
#include <climits>
#include <cstring>
#include <strings.h>

// Both buffers need ZEVHTTP_URL_MAX + 1 bytes. The outputs are cleared first, so a refused port
// leaves the host filled in, the path empty and the port 0.
extern "C" int GetHost(const char *url, char *host, char *path, int *port) {
    host[0] = '\0';
    path[0] = '\0';
    *port = 0;
    if (url == nullptr || url[0] == '\0') return 0;
    size_t len = strnlen(url, ZEVHTTP_URL_MAX + 1);
    if (len > ZEVHTTP_URL_MAX) return -1;
    const char *p = url;
    if (strncasecmp(p, "http://", 7) == 0)
        p += 7;
    else if (strncasecmp(p, "https://", 8) == 0)
        p += 8;
    size_t hlen = strcspn(p, ":/");
    memcpy(host, p, hlen);
    host[hlen] = '\0';
    p += hlen;
    int value = 80;
    if (*p == ':') {
        ++p;
        size_t digits = strspn(p, "0123456789");
        // At most five digits keeps the sum small, and they must run up to a slash or the end:
        // "80x/" is refused.
        if (digits == 0 || digits > 5 || (p[digits] != '\0' && p[digits] != '/')) return -1;
        value = 0;
        for (size_t i = 0; i < digits; ++i) value = value * 10 + (p[i] - '0');
        if (value < 1 || value > 65535) return -1;
        p += digits;
    }
    // The path is stored without its leading slash: "h1:8080/a/b" gives "a/b".
    if (*p == '/') strcpy(path, p + 1);
    *port = value;
    return 0;
}

// "1aF" builds up as 1, 26, 431. Empty text gives 0, and a sign, blank or chunk extension gives
// -1.
extern "C" int Hex2Int(const char *text) {
    long value = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        int c = static_cast<unsigned char>(*p);
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return -1;
        value = value * 16 + digit;
        // Checked after each digit, so value is at most INT_MAX before the next multiplication and
        // cannot overflow a 64-bit long.
        if (value > INT_MAX) return -1;
    }
    return static_cast<int>(value);
}

extern "C" char *Rstrchr(const char *s, char c) {
    if (s == nullptr) return nullptr;
    const char *last = nullptr;
    for (; *s != '\0'; ++s)
        if (*s == c) last = s;
    return const_cast<char *>(last);
}

extern "C" void ToLowerCase(char *s) {
    // tolower is undefined for negative values other than EOF, hence the unsigned char.
    for (; s != nullptr && *s != '\0'; ++s) *s = static_cast<char>(tolower(static_cast<unsigned char>(*s)));
}
