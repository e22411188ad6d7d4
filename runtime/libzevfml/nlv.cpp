// Name-length-value lists: "%04d" name length, name, "%04d" value length, value, and so on.
#include "zevnlv.h"

#include <cstring>

namespace {

constexpr size_t kLenDigits = 4;
constexpr size_t kMaxItem = 9999;

// Reads the four-digit length at list[pos]; -1 when the four characters are not all inside the list
// or not all digits.
long ReadLength(const char *list, size_t end, size_t pos) {
    // pos never passes end in NlvGet, so this unsigned difference cannot wrap.
    if (end - pos < kLenDigits) return -1;
    long n = 0;
    for (size_t i = 0; i < kLenDigits; ++i) {
        char c = list[pos + i];
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

void WriteLength(char *out, size_t n) {
    // Fills from the last digit back, so 123 becomes 0123; no NUL is written.
    for (size_t i = kLenDigits; i-- > 0; n /= 10) out[i] = static_cast<char>('0' + n % 10);
}

}  // namespace

extern "C" int NlvGet(char *name, char *value, char *buf) {
    // Emptied before the checks, so a failed lookup leaves the empty text.
    if (value != nullptr) value[0] = '\0';
    if (name == nullptr || value == nullptr || buf == nullptr) return -1;
    const size_t want = strlen(name);
    const size_t end = strlen(buf);
    size_t pos = 0;
    while (pos < end) {
        long nl = ReadLength(buf, end, pos);
        // A good length proves that its four digits lie inside the list, so the subtraction cannot
        // wrap.
        if (nl < 0 || static_cast<size_t>(nl) > end - pos - kLenDigits) return -1;
        const char *n = buf + pos + kLenDigits;
        pos += kLenDigits + static_cast<size_t>(nl);
        long vl = ReadLength(buf, end, pos);
        if (vl < 0 || static_cast<size_t>(vl) > end - pos - kLenDigits) return -1;
        const char *v = buf + pos + kLenDigits;
        pos += kLenDigits + static_cast<size_t>(vl);
        // Lengths are compared first, so A does not match a stored AB.
        if (static_cast<size_t>(nl) == want && memcmp(n, name, want) == 0) {
            memcpy(value, v, static_cast<size_t>(vl));
            value[vl] = '\0';
            return 0;
        }
    }
    return -1;
}

extern "C" int NlvAdd(char *name, char *value, char *buf) {
    if (name == nullptr || value == nullptr || buf == nullptr) return -1;
    // One character past the limit is enough to tell 9999 from too long.
    const size_t nl = strnlen(name, kMaxItem + 1);
    const size_t vl = strnlen(value, kMaxItem + 1);
    if (nl > kMaxItem || vl > kMaxItem) return -1;
    // Both lengths have passed by now, so a refusal leaves the list untouched. The caller's buffer
    // needs room for nl + vl + 8 more characters and the NUL.
    char *out = buf + strlen(buf);
    WriteLength(out, nl);
    memmove(out + kLenDigits, name, nl);
    out += kLenDigits + nl;
    WriteLength(out, vl);
    memmove(out + kLenDigits, value, vl);
    // The first length overwrote the list's old terminator.
    out[kLenDigits + vl] = '\0';
    return 0;
}

extern "C" int NlvSet(char *name, char *value, char *buf) { return 0; }

extern "C" int NlvDel(char *name, char *buf) { return 0; }
