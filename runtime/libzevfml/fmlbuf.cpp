// The shared result buffers of the accessors and the helpers every accessor uses.
#include "fmlbuf.h"

#include "globle_zev30.h"
#include "kolstr.h"
#include "kolsys.h"
#include "zev30.h"
#include "zevfml.h"
#include "zevplat.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" {
// Holds the result buffers that accessors share and the helpers that check lengths, clip ranges,
// escape values, mask log output and build data file paths. Results in alFmlTmp and zerobuf last
// only until the next call that writes there, so a caller that needs one longer must copy it.
// Helpers that can refuse input take the accessor's name in who and put it in front of their log
// message.
char alFmlTmp[zevfml::kTmpRoom];
char zerobuf[2];
}

namespace zevfml {

// Keeps a private, terminated copy, cut to the size of text; a null name becomes empty.
Name::Name(const char *name) {
    size_t n = name != nullptr ? strnlen(name, sizeof text - 1) : 0;
    memcpy(text, name != nullptr ? name : "", n);
    text[n] = '\0';
}

bool Tracing() { return igLogLevel >= 2; }

char *Nothing() {
    // Callers get a writable pointer, so both bytes are cleared again on each call.
    zerobuf[0] = zerobuf[1] = '\0';
    return zerobuf;
}

void NameToTmp(const Name &name) {
    size_t n = strlen(name.text);
    memcpy(alFmlTmp, name.text, n + 1);
}

// Gives -1 for a length outside 0..iMAXBODYLEN, so callers must test for it before using the
// result as a size.
int BodyLen(const char *buf, const char *who) {
    int n = reinterpret_cast<const MSGHEAD *>(buf)->iBodylen;
    if (n < 0 || n > iMAXBODYLEN) {
        kolDebugerr("%s: iBodylen [%d] lies outside 0..%d, body not read", who, n, iMAXBODYLEN);
        return -1;
    }
    return n;
}

Range Clip(long long start, long long len, long long limit) {
    if (len <= 0) return {0, 0};
    // The end is taken before start is raised to 0, so the part before 0 is cut off, not shifted:
    // start -2, len 5 gives {0, 3}. With limit 10, start 8, len 5 gives {8, 2}.
    long long end = start + len;
    if (start < 0) start = 0;
    if (end > limit) end = limit;
    if (end <= start) return {0, 0};
    return {static_cast<int>(start), static_cast<int>(end - start)};
}

// src and out must not overlap, since the escaped text can grow over bytes not yet read.
char *EscapeInto(const char *src, int n, char *out, int room, const char *who) {
    int take = n;
    if (2LL * n + 1 > room) {  // the escaped form may not fit: count what does
        int used = 0;
        for (take = 0; take < n; ++take) {
            int w = (src[take] == '\0' || src[take] == '^') ? 2 : 1;
            // One byte stays free for the NUL, and an escape pair is never split. With room 6,
            // "a^b^" uses 1, 3, then 4; the last '^' would need 6 of 5, so take is 3.
            if (used + w > room - 1) break;
            used += w;
        }
        if (take < n)
            kolDebugerr("%s: %d bytes escaped do not fit the %d-byte result, cut after %d bytes", who, n, room,
                        take);
    }
    _Transfer(const_cast<char *>(src), take, out);
    return out;
}

const char *Shown(const char *name, const char *value) { return StrFieldMask(name, value); }

const char *ShownBody(const char *text) {
    static char out[kTmpRoom + 1];
    int n = static_cast<int>(strnlen(text, kTmpRoom));
    return StrOpaqueMask(text, n, out);
}

void DumpNamed(const char *name, const char *bytes, int n) {
    if (!StrFieldIsSecret(name)) {
        kolDebughex(bytes, n);
        return;
    }
    std::string text(bytes, static_cast<size_t>(n));
    // The mask works on a C string, which would end at the first NUL.
    for (char &c : text)
        if (c == '\0') c = '.';
    kolDebughex(StrFieldMask(name, text.c_str()), n);
}

char *Printable(const char *text, char *out, size_t room) {
    if (room == 0) return out;
    size_t i = 0;
    for (; text != nullptr && text[i] != '\0' && i + 1 < room; ++i) {
        // Unsigned, so that bytes from 0x80 up do not count as negative and turn into dots.
        auto c = static_cast<unsigned char>(text[i]);
        out[i] = (c < 0x20 || c == 0x7f) ? '.' : static_cast<char>(c);
    }
    out[i] = '\0';
    return out;
}

bool DataPath(const char *name, char *out, size_t room, const char *who) {
    // Checked before the name is used in a path. A refused name may hold control characters, so it
    // is logged through Printable.
    if (!ZevPlainName(name)) {
        char shown[128];
        kolDebugerr("%s: data file name [%s] refused, not a plain file name", who, Printable(name, shown, sizeof shown));
        return false;
    }
    const char *home = sgZevPath;
    // The length is bounded by the array, and "%.*s" below uses it, so sgZevPath need not end in a
    // NUL.
    int home_len = static_cast<int>(strnlen(sgZevPath, sizeof sgZevPath));
    if (home_len == 0) {
        home = getenv("ZEV_DIR");
        home_len = home != nullptr ? static_cast<int>(strlen(home)) : 0;
    }
    if (home_len == 0) {
        kolDebugerr("%s: data file [%s] not opened, sgZevPath and ZEV_DIR are empty", who, name);
        return false;
    }
    int n = snprintf(out, room, "%.*s/log/data/%s", home_len, home, name);
    // snprintf returns the length it needed; a cut path would name a different file, so it is
    // refused.
    if (n < 0 || static_cast<size_t>(n) >= room) {
        kolDebugerr("%s: data file path for [%s] longer than %zu bytes, refused", who, name, room - 1);
        return false;
    }
    return true;
}

}  // namespace zevfml
