// Fill modes of fixed-length elements: pad a short value to its length, or take the padding off.
#include "isomsg.h"

#include <cstring>

namespace {

// The pad character of a fill mode and whether it goes on the left; false for a mode that pads with
// nothing.
bool PadOf(short fill, char &pad, bool &left) {
    switch (fill) {
        case 1: pad = '0', left = true; return true;
        case 2: pad = '0', left = false; return true;
        case 3: pad = ' ', left = true; return true;
        case 4: pad = ' ', left = false; return true;
        default: return false;
    }
}

}  // namespace

extern "C" int ZEVFillZeroSpace(char *tmp_buf, short fillflag, short maxlen, int reallen) {
    if (tmp_buf == nullptr || maxlen < 0 || reallen < 0) return -1;
    char pad;
    bool left;
    if (reallen >= maxlen || !PadOf(fillflag, pad, left)) return 0;
    auto n = static_cast<size_t>(reallen);
    auto gap = static_cast<size_t>(maxlen - reallen);
    if (left) {
        memmove(tmp_buf + gap, tmp_buf, n);
        memset(tmp_buf, pad, gap);
    } else {
        memset(tmp_buf + n, pad, gap);
    }
    tmp_buf[maxlen] = '\0';
    return 0;
}

extern "C" int ZEVUnFillZeroSpace(char *tmp_buf, short fillflag, short maxlen, int *reallen) {
    if (tmp_buf == nullptr || reallen == nullptr || maxlen < 0) return -1;
    char pad;
    bool left;
    if (!PadOf(fillflag, pad, left) || !left) {
        *reallen = maxlen;
        return 0;
    }
    int skip = 0;
    while (skip < maxlen && tmp_buf[skip] == pad) ++skip;
    auto rest = static_cast<size_t>(maxlen - skip);
    memmove(tmp_buf, tmp_buf + skip, rest);
    memset(tmp_buf + rest, 0, static_cast<size_t>(skip));
    *reallen = static_cast<int>(rest);
    return 0;
}
