// IsoDebugDump: the level-2 dump of an ISO 8583 message, never in clear.
//
// The bitmap tells which fields follow and the layout's field table how each is coded, so the dump
// knows the bytes of every field: those of a field whose number is protected (StrFieldIsSecret on
// "f<n>": card numbers 2 and 34, tracks 35, 36 and 45, the PIN block 52, chip data 55, the MACs 64,
// 96 and 128) are replaced before the body is dumped: ASCII data as StrFieldMask shows it (a card
// number keeps its first six and last four digits, a track its card number), data in any other
// coding all '*'. Where the walk cannot go on (a field the table does not know, an element that
// does not measure), every byte from there to the end is replaced. kolDebughex then masks the whole
// dump by value once more.
#include "isoelement.h"
#include "isomsg.h"
#include "kolsys.h"
#include "zev30.h"
#include "zevplat.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int kFields = 128;

// Replaces the n data bytes at p as the dump shows field number field.
void MaskField(int field, bool ascii, char *p, int n) {
    char name[16];  // "f1" .. "f128"
    snprintf(name, sizeof name, "f%d", field);
    if (n <= 0 || !StrFieldIsSecret(name)) return;
    if (ascii && memchr(p, '\0', static_cast<size_t>(n)) == nullptr) {
        std::string value(p, static_cast<size_t>(n));
        memcpy(p, StrFieldMask(name, value.c_str()), static_cast<size_t>(n));
    } else {
        memset(p, '*', static_cast<size_t>(n));
    }
}

}  // namespace

extern "C" int IsoDebugDump(const char *msg, int pos, const ISOFIELDDEF *fields) {
    if (msg == nullptr) return -1;
    const int body = reinterpret_cast<const MSGHEAD *>(msg)->iBodylen;
    if (body <= 0 || body > iMAXBODYLEN) return -1;
    std::string shown(msg + iMSGHEADLEN, static_cast<size_t>(body));
    const int end = iMSGHEADLEN + body;
    int at = pos;  // message offset of the next element
    int rc = 0;
    if (fields == nullptr || pos < iMSGHEADLEN || pos + 8 > end) {
        rc = -1;
    } else {
        char bitmap[16] = {};
        memcpy(bitmap, msg + pos, 8);
        const int bytes = _FunExtent(bitmap) != 0 ? 16 : 8;
        if (pos + bytes > end) {
            rc = -1;
        } else {
            memcpy(bitmap, msg + pos, static_cast<size_t>(bytes));
            at = pos + bytes;
            for (int f = GetBitmapIndex(bitmap, 1); f <= kFields; f = GetBitmapIndex(bitmap, f)) {
                const ISOFIELDDEF &d = fields[f];
                isomsg::Element e;
                if (d.type == 0 || !isomsg::ElementAt(msg, at, d.maxlen, d.type, e)) {
                    kolDebug("IsoDebugDump: field %d at body offset %d not measured, the rest is hidden", f,
                             at - iMSGHEADLEN);
                    rc = -1;
                    break;
                }
                MaskField(f, e.ascii, shown.data() + (at - iMSGHEADLEN) + e.prefix, e.data);
                at += e.prefix + e.data;
            }
        }
    }
    if (rc != 0) {
        int from = at < iMSGHEADLEN ? 0 : at - iMSGHEADLEN;
        if (from < body) memset(shown.data() + from, '*', static_cast<size_t>(body - from));
    }
    kolDebughex(shown.data(), body);
    return rc;
}

extern "C" int IsoMessageDump(const char *msg, const ISOFIELDDEF *fields) {
    if (msg == nullptr) return 1;
    // The message type (field 1's row) lies ahead of the bitmap; a coding without a fixed width hides
    // everything.
    int pos = -1;
    if (fields != nullptr) {
        const ISOFIELDDEF &t = fields[1];
        if (t.type == 2 || t.type == 4) pos = iMSGHEADLEN + t.maxlen;
        else if (t.type == 3) pos = iMSGHEADLEN + (t.maxlen + 1) / 2;
    }
    if (pos < iMSGHEADLEN || pos > iMSGHEADLEN + 64) return IsoDebugDump(msg, iMSGHEADLEN, nullptr) == 0 ? 0 : 1;
    return IsoDebugDump(msg, pos, fields) == 0 ? 0 : 1;
}
