// The script functions of the layouts: a field's value prepared to a width, and hex conversions.
#include "custfun30.h"

#include "kolstr.h"
#include "zevfml.h"

#include <cstring>
#include <string>

namespace {

constexpr int kPreparedMax = 4095;  // its escaped form (2 x 4095 + 1) fits the 8192-byte buffer

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

extern "C" char *_FunFillbuf(char *name, int fill, int side, int length, char *buffer) {
    if (length < 0) length = 0;
    if (length > kPreparedMax) length = kPreparedMax;
    const char fill_char = fill == '0' ? '0' : ' ';
    // The stored value is escaped: its bytes first, so that the width counts bytes.
    std::string value = name != nullptr ? _FunFmlGet(name) : "";
    short n = 0;
    _Untransfer(value.data(), value.data(), &n);
    std::string bytes(value.data(), static_cast<std::size_t>(n));
    const std::size_t width = static_cast<std::size_t>(length);
    if (bytes.size() > width) {
        bytes.resize(width);
    } else {
        std::string pad(width - bytes.size(), fill_char);
        bytes = side == 'l' ? pad + bytes : bytes + pad;
    }
    _Transfer(bytes.data(), static_cast<int>(bytes.size()), buffer);
    return buffer;
}

extern "C" int _FunASCIITOHEX(char *text, char *bytes, int *length) {
    if (text == nullptr || bytes == nullptr || length == nullptr || *length < 0) return -1;
    for (int i = 0; i < *length; ++i) {
        int d = HexDigit(text[i]);
        if (d < 0) return -1;
        unsigned char &b = reinterpret_cast<unsigned char &>(bytes[i / 2]);
        b = (i % 2 == 0) ? static_cast<unsigned char>(d << 4) : static_cast<unsigned char>(b | d);
    }
    return 0;
}

extern "C" int _FunHEXTOASCII(char *bytes, int count, char *text) {
    static const char kHex[] = "0123456789ABCDEF";
    for (int i = 0; i < count; ++i) {
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        text[2 * i] = kHex[b >> 4];
        text[2 * i + 1] = kHex[b & 0x0f];
    }
    return 0;
}
