// The record helpers of generated channel layouts: separator fields, hex packing and the DCC body
// codec (strlayout.h).
#include "strlayout.h"

#include <cstring>

namespace {

// 8192 characters that are all '^' double to 16384, plus the closing NUL.
constexpr std::size_t kFieldRoom = 2 * 8192 + 1;  // a field of a work record, escaped

// A character that is no hex digit counts as 0, so StrPack turns "G1" into 0x01 and reports
// nothing.
int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}

}  // namespace

// Stays null until a buffer of DCC_BODY_ROOM bytes is set from outside; till then DccSet2 returns
// -1 and DccGet2 null.
char *_DCCMSG = nullptr;
int _DCCMSGLEN = 0;

// Cuts the next field off and moves *pmsg behind its separator, so repeated calls walk a record:
// "a^b|c" with "|" returns "a^^b" and leaves "c". The result sits in one static buffer that the
// next call overwrites.
extern "C" char *GetSep2(char *sep, char **pmsg) {
    static char field[kFieldRoom];
    field[0] = '\0';
    if (pmsg == nullptr || *pmsg == nullptr) return field;
    char *start = *pmsg;
    std::size_t seplen = sep == nullptr ? 0 : std::strlen(sep);
    char *end = seplen == 0 ? nullptr : std::strstr(start, sep);
    std::size_t n = end == nullptr ? std::strlen(start) : static_cast<std::size_t>(end - start);
    std::size_t out = 0;
    // Each step needs room for a doubled '^' and the NUL. A longer field is cut, yet *pmsg still
    // moves past all of it.
    for (std::size_t i = 0; i < n && out + 3 <= sizeof field; ++i) {
        char c = start[i];
        if (c == '^') {
            field[out++] = '^';
            field[out++] = '^';
        } else {
            field[out++] = c;
        }
    }
    field[out] = '\0';
    *pmsg = end == nullptr ? start + n : end + seplen;
    return field;
}

// The caller provides room for value, separator and NUL; *pmsg ends on that NUL, where the next
// call goes on.
extern "C" void SetSep2(char *sep, char *value, char **pmsg) {
    if (pmsg == nullptr || *pmsg == nullptr) return;
    std::size_t n = value == nullptr ? 0 : std::strlen(value);
    std::size_t seplen = sep == nullptr ? 0 : std::strlen(sep);
    if (n > 0) std::memmove(*pmsg, value, n);
    if (seplen > 0) std::memcpy(*pmsg + n, sep, seplen);
    *pmsg += n + seplen;
    **pmsg = '\0';
}

// len counts hex digits, not bytes: 4 digits give 2 bytes, and an odd last digit is dropped.
extern "C" void StrPack(char *hex, char *bytes, short len) {
    for (int i = 0; i + 1 < len; i += 2) bytes[i / 2] = static_cast<char>(Hex(hex[i]) << 4 | Hex(hex[i + 1]));
}

// Here len counts bytes; hex receives twice as many characters and no NUL.
extern "C" void StrUnpack(unsigned char *bytes, unsigned char *hex, short len) {
    static const char digits[] = "0123456789ABCDEF";
    for (int i = 0; i < len; ++i) {
        hex[2 * i] = static_cast<unsigned char>(digits[bytes[i] >> 4]);
        hex[2 * i + 1] = static_cast<unsigned char>(digits[bytes[i] & 0x0F]);
    }
}

extern "C" void InitDccMsg(void) {
    _DCCMSGLEN = 0;
    if (_DCCMSG != nullptr) _DCCMSG[0] = '\0';
}

// Appends one record: code, name length, name, two-byte value length with the high byte first,
// value. "AMT" with a 3-byte value takes 1+1+3+2+3 = 10 bytes.
extern "C" int DccSet2(char *name, char *value, short len, int code) {
    if (_DCCMSG == nullptr || name == nullptr || _DCCMSGLEN < 0) return -1;
    std::size_t namelen = std::strlen(name);
    if (namelen == 0 || namelen > 255 || len < 0 || (len > 0 && value == nullptr) || code < 0 || code > 255) return -1;
    std::size_t need = 1 + 1 + namelen + 2 + static_cast<std::size_t>(len);
    if (static_cast<std::size_t>(_DCCMSGLEN) + need + 1 > DCC_BODY_ROOM) return -1;
    auto *at = reinterpret_cast<unsigned char *>(_DCCMSG + _DCCMSGLEN);
    at[0] = static_cast<unsigned char>(code);
    at[1] = static_cast<unsigned char>(namelen);
    std::memcpy(at + 2, name, namelen);
    at[2 + namelen] = static_cast<unsigned char>(len >> 8);
    at[3 + namelen] = static_cast<unsigned char>(len & 0xFF);
    if (len > 0) std::memmove(at + 4 + namelen, value, static_cast<std::size_t>(len));
    _DCCMSGLEN += static_cast<int>(need);
    _DCCMSG[_DCCMSGLEN] = '\0';
    return 0;
}

// Returns a pointer into _DCCMSG, valid for *len bytes and not NUL-terminated, since the next
// record may follow directly. With duplicate names the first record wins.
extern "C" char *DccGet2(char *name, short *len) {
    if (len != nullptr) *len = 0;
    if (_DCCMSG == nullptr || name == nullptr || len == nullptr || _DCCMSGLEN <= 0) return nullptr;
    const std::size_t namelen = std::strlen(name);
    const auto *body = reinterpret_cast<const unsigned char *>(_DCCMSG);
    const std::size_t total = static_cast<std::size_t>(_DCCMSGLEN);
    std::size_t at = 0;
    while (at + 2 <= total) {
        const std::size_t n = body[at + 1];
        if (at + 2 + n + 2 > total) return nullptr;
        const std::size_t vlen = static_cast<std::size_t>(body[at + 2 + n]) << 8 | body[at + 3 + n];
        const std::size_t value = at + 4 + n;
        // A length above 32767 would not fit the short behind len.
        if (value + vlen > total || vlen > 32767) return nullptr;
        if (n == namelen && std::memcmp(body + at + 2, name, n) == 0) {
            *len = static_cast<short>(vlen);
            return _DCCMSG + value;
        }
        at = value + vlen;
    }
    return nullptr;
}
