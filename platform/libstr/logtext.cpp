// Escaping of control characters for log lines: a value never breaks or forges a line.
//
//   LF -> \n   CR -> \r   TAB -> \t   any other byte below 0x20, and 0x7F -> \xNN (two upper-case
//   hex digits). Every other byte, UTF-8 included, is copied as it is.
#include "zevplat.h"

#include <cstddef>

extern "C" int StrLogEscape(const char *in, int len, char *out, int room) {
    if (out == nullptr || room <= 0) return 0;
    static const char hex[] = "0123456789ABCDEF";
    int n = 0;
    for (int i = 0; in != nullptr && i < len; ++i) {
        auto c = static_cast<unsigned char>(in[i]);
        char esc[4];
        int w = 2;
        esc[0] = '\\';
        if (c == '\n') {
            esc[1] = 'n';
        } else if (c == '\r') {
            esc[1] = 'r';
        } else if (c == '\t') {
            esc[1] = 't';
        } else if (c < 0x20 || c == 0x7f) {
            esc[1] = 'x';
            esc[2] = hex[c >> 4];
            esc[3] = hex[c & 15];
            w = 4;
        } else {
            esc[0] = static_cast<char>(c);
            w = 1;
        }
        if (n + w > room - 1) break;  // only whole escapes
        for (int k = 0; k < w; ++k) out[n++] = esc[k];
    }
    out[n] = '\0';
    return n;
}
