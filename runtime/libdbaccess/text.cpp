// Text helpers: trimming, hexadecimal conversion, exclusive or, field splitting, today's date and time.
#include "dbaccess.h"
#include "internal.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace dbaccess {

// OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is not read
// again.
void Wipe(void *p, std::size_t n) {
    if (p != nullptr && n > 0) OPENSSL_cleanse(p, n);
}

// The terminating zero is no digit and gives -1, which lets IsHexText stop at the end of a text
// shorter than n instead of reading past it.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// An empty range counts as hexadecimal, so callers that need digits must check the length
// themselves.
bool IsHexText(const char *text, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (HexDigit(text[i]) < 0) return false;
    return true;
}

}  // namespace dbaccess

using dbaccess::HexDigit;

extern "C" int StrTrim(char *buf, int flag) { return zevtext::TrimByMode(buf, flag) ? 0 : -1; }

// Writes exactly 2 * count characters and no terminator; 0x9f becomes '9' and 'F'.
extern "C" int Hex2Asc(const unsigned char *in, char *out, int count) {
    static const char digits[] = "0123456789ABCDEF";
    for (int i = 0; i < count; ++i) {
        out[2 * i] = digits[in[i] >> 4];
        out[2 * i + 1] = digits[in[i] & 0x0f];
    }
    return 0;
}

// Checks every digit before writing, so a refused text leaves out untouched.
extern "C" int Asc2Hex(const char *in, unsigned char *out, int count) {
    if (count <= 0) return 0;
    // Rounds an odd count down to whole bytes: with 5, four digits are checked and two bytes
    // written.
    std::size_t n = static_cast<std::size_t>(count) & ~static_cast<std::size_t>(1);
    if (!dbaccess::IsHexText(in, n)) return -1;
    for (std::size_t i = 0; i < n; i += 2)
        out[i / 2] = static_cast<unsigned char>(HexDigit(in[i]) << 4 | HexDigit(in[i + 1]));
    return 0;
}

// Each position is read before it is written, so out may be a or b itself. The result can contain
// zero bytes and gets no terminator.
extern "C" int str_xor(const char *a, const char *b, int count, char *out) {
    for (int i = 0; i < count; ++i) out[i] = static_cast<char>(a[i] ^ b[i]);
    return count;
}

// out needs room for the longest field and its terminator, as no size is passed. For field 3 of
// "a|b||c", start and p both stand on the second of the adjoining separators, so len is 0.
extern "C" int get_field(const char *text, char sep, int n, char *out) {
    out[0] = '\0';
    if (text == nullptr || n <= 0) return 0;
    int number = 1;
    const char *start = text;
    for (const char *p = text;; ++p) {
        if (*p == sep || *p == '\0') {
            if (number == n) {
                std::size_t len = static_cast<std::size_t>(p - start);
                memcpy(out, start, len);
                out[len] = '\0';
                return 0;
            }
            // The text ended before field n, and out keeps the empty string set at the start.
            if (*p == '\0') return 0;
            ++number;
            start = p + 1;
        }
    }
}

namespace {
// Formats today's local time with fmt (three fields) into out of size bytes.
char *Today(char *out, std::size_t size, const char *fmt, bool date) {
    time_t t = time(nullptr);
    struct tm tm {};
    localtime_r(&t, &tm);
    char text[64];
    if (date)
        snprintf(text, sizeof text, fmt, (tm.tm_year + 1900) % 10000, tm.tm_mon + 1, tm.tm_mday);
    else
        snprintf(text, sizeof text, fmt, tm.tm_hour, tm.tm_min, tm.tm_sec);
    // Copies size - 1 characters, so fmt must produce at least that many: eight for the date with
    // size 9, six for the time with size 7.
    memcpy(out, text, size - 1);
    out[size - 1] = '\0';
    return out;
}
}  // namespace

extern "C" char *getSystemYYYYMMDD(char *out) { return Today(out, 9, "%04d%02d%02d", true); }

extern "C" char *getSystemHHMMSS(char *out) { return Today(out, 7, "%02d%02d%02d", false); }
