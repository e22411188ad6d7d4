// _FunFillbuf (chnlhost.h): the value preparation that fixed-position pack layouts call.
#include "chnlhost.h"

#include "kolstr.h"
#include "zevfml.h"

#include <cstring>

namespace {
// At this cap, 4095 bytes that all double when escaped make 8190, which leaves room for a closing
// NUL.
constexpr int kMaxPrepared = 4095;  // escaped, at most twice as long: fits the caller's 8192 bytes
}

extern "C" char *_FunFillbuf(char *name, int fill, int side, int length, char *buf) {
    static char value[32768];
    static char prepared[kMaxPrepared + 1];
    if (length < 0) length = 0;
    if (length > kMaxPrepared) length = kMaxPrepared;

    const char *stored = _FunFmlGet(name);
    size_t n = strnlen(stored, sizeof value - 1);
    std::memcpy(value, stored, n);
    value[n] = '\0';
    short len = 0;
    // Unescaping comes before the padding, so that length counts the bytes of the real value and
    // not its escape characters.
    _Untransfer(value, value, &len);

    size_t want = static_cast<size_t>(length);
    size_t have = len < 0 ? 0 : static_cast<size_t>(len);
    // A value too long keeps its leading bytes: "12345" at length 4 gives "1234". With side 'l'
    // the fill goes in front, so "12" at length 5 with fill '0' gives "00012".
    if (have >= want) {
        std::memcpy(prepared, value, want);
    } else if (side == 'l') {
        std::memset(prepared, fill, want - have);
        std::memcpy(prepared + (want - have), value, have);
    } else {
        std::memcpy(prepared, value, have);
        std::memset(prepared + have, fill, want - have);
    }
    _Transfer(prepared, length, buf);
    return buf;
}
