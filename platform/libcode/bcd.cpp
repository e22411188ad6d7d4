// Packed BCD: two digits a byte, the first in the high half; where an odd count's pad half-byte goes
// is set by the fill mode (zevcode.h).
#include "zevcode.h"

namespace {

// Hex digits by value; anything else by its low four bits (a blank pad becomes 0).
inline unsigned nibble_of(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    return static_cast<unsigned char>(c) & 0x0Fu;
}

constexpr char kHex[] = "0123456789ABCDEF";

// Right-justified fills put the pad half-byte in front of an odd count.
inline bool pad_first(int fillflag) { return fillflag == 1 || fillflag == 3; }

}  // namespace

extern "C" int ZEVASC2BCD(const char *asc, char *bcd, int digits, int fillflag) {
    if (asc == nullptr || bcd == nullptr || digits < 0) return -1;
    int bytes = (digits + 1) / 2;
    int lead = (digits % 2 != 0 && pad_first(fillflag)) ? 1 : 0;  // half-bytes of padding in front
    for (int b = 0; b < bytes; ++b) {
        unsigned v = 0;
        for (int half = 0; half < 2; ++half) {
            int d = 2 * b + half - lead;  // index of the digit in this half-byte
            unsigned n = (d >= 0 && d < digits) ? nibble_of(asc[d]) : 0u;
            v = (v << 4) | n;
        }
        bcd[b] = static_cast<char>(v);
    }
    return bytes;
}

extern "C" int ZEVBCD2ASC(const char *bcd, char *asc, int digits, int fillflag) {
    if (bcd == nullptr || asc == nullptr || digits < 0) return -1;
    int lead = (digits % 2 != 0 && pad_first(fillflag)) ? 1 : 0;
    for (int d = 0; d < digits; ++d) {
        int h = d + lead;  // half-byte index
        auto byte = static_cast<unsigned char>(bcd[h / 2]);
        asc[d] = kHex[(h % 2 == 0) ? (byte >> 4) : (byte & 0x0Fu)];
    }
    return digits;
}
