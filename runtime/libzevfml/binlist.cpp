// ZEVSetFmlVal: replaces or appends an entry of a binary name/length/value list.
//
//   entry:  name bytes | NUL | value length (16-bit, host order) | value bytes
//
// Entries follow one another; the list is at most 32767 bytes and its length is the caller's 16-bit
// value. A list whose entries do not lie inside its length is refused, as is any change that would
// make it longer than 32767 bytes; a refused list is left as it was.
#include "fmlbuf.h"

#include "kolsys.h"
#include "zevfml.h"

#include <cstring>

using namespace zevfml;

namespace {

constexpr int kListMax = 32767;

int TooLong() {
    kolDebugerr("报文长度超出最大值！");
    return -1;
}

}  // namespace

extern "C" int ZEVSetFmlVal(char *list, short *plen, char *name, short vallen, char *val) {
    if (list == nullptr || plen == nullptr || name == nullptr || vallen < 0 || (vallen > 0 && val == nullptr) ||
        *plen < 0) {
        kolDebugerr("ZEVSetFmlVal: missing list, name or value, or a negative length, refused");
        return -1;
    }
    const int total = *plen;
    const size_t name_len = strnlen(name, kListMax);
    // The entry's new value and what follows it are composed here first: the value may lie inside
    // the list itself.
    static char work[kListMax];
    for (int off = 0; off < total;) {
        size_t entry_name = strnlen(list + off, static_cast<size_t>(total - off));
        int len_at = off + static_cast<int>(entry_name) + 1;
        short old_len = -1;
        if (len_at + 2 <= total) memcpy(&old_len, list + len_at, sizeof old_len);
        int val_at = len_at + 2;
        if (old_len < 0 || val_at + old_len > total) {
            kolDebugerr("ZEVSetFmlVal: entry at offset %d does not lie inside the %d-byte list, refused", off, total);
            return -1;
        }
        int end = val_at + old_len;
        if (entry_name == name_len && memcmp(list + off, name, name_len) == 0) {
            int tail = total - end;
            int new_total = val_at + vallen + tail;
            if (new_total > kListMax) return TooLong();
            if (vallen > 0) memmove(work, val, static_cast<size_t>(vallen));
            memcpy(work + vallen, list + end, static_cast<size_t>(tail));
            memcpy(list + len_at, &vallen, sizeof vallen);
            memcpy(list + val_at, work, static_cast<size_t>(vallen + tail));
            *plen = static_cast<short>(new_total);
            if (Tracing()) kolDebug("msglen = %d ilpos=%d fldlen=%d", new_total, val_at, vallen);
            return 0;
        }
        off = end;
    }
    if (name_len + static_cast<size_t>(total) + static_cast<size_t>(vallen) + 3 > static_cast<size_t>(kListMax))
        return TooLong();
    char *w = work;
    memcpy(w, name, name_len + 1), w += name_len + 1;
    memcpy(w, &vallen, sizeof vallen), w += sizeof vallen;
    if (vallen > 0) memmove(w, val, static_cast<size_t>(vallen));
    w += vallen;
    memcpy(list + total, work, static_cast<size_t>(w - work));
    *plen = static_cast<short>(total + (w - work));
    return 0;
}
