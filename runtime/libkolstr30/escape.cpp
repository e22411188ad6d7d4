// Value escaping: the escaped form lets any bytes live inside the text body of tagged fields.
//
//   byte NUL  <->  "^0"        '^'  <->  "^^"
//   "^1" -> '('   "^2" -> ')'   "^3" -> ','   (read only)
//   '^' before any other character, or at the end, stands for itself.
#include "kolstr.h"

extern "C" char *_Transfer(char *src, int len, char *dst) {
    auto count = static_cast<short>(len);  // the count is a 16-bit value
    char *out = dst;
    for (short i = 0; src != nullptr && i < count; ++i) {
        char c = src[i];
        if (c == '\0') {
            *out++ = '^';
            *out++ = '0';
        } else if (c == '^') {
            *out++ = '^';
            *out++ = '^';
        } else {
            *out++ = c;
        }
    }
    *out = '\0';
    return out;
}

extern "C" void _Untransfer(char *src, char *dst, short *len) {
    // The output is never longer than the input, so src and dst may be the same buffer.
    char *out = dst;
    const char *in = src;
    while (in != nullptr && *in != '\0') {
        if (in[0] == '^') {
            char esc = 0;
            bool known = true;
            switch (in[1]) {
                case '0': esc = '\0'; break;
                case '^': esc = '^'; break;
                case '1': esc = '('; break;
                case '2': esc = ')'; break;
                case '3': esc = ','; break;
                default: known = false; break;
            }
            if (known) {
                *out++ = esc;
                in += 2;
                continue;
            }
        }
        *out++ = *in++;
    }
    *out = '\0';
    if (len != nullptr) *len = static_cast<short>(out - dst);
}
