// Getters of a raw stretch of the pgCommArea body by 1-based position, for fixed-position peer
// layouts before their conversion into tagged fields.
//
// A range is cut to the part that lies inside the body (iBodylen bytes): positions below 1, lengths
// below 1 and ranges past the end take nothing beyond the body. Results are escaped as _Transfer
// does, except the bytes of a length-prefixed item. A stretch and its value are traced at level 2
// only, as text that fails closed (kolDebugOpaque, StrOpaqueMask; the values of any tagged fields in
// it masked by name): the bytes of a fixed-position record carry no field names of their own, and a
// card number may sit inside a longer run of digits, a PIN block in binary.
#include "fmlbuf.h"

#include "globle_zev30.h"
#include "kolsys.h"
#include "zev30.h"
#include "zevfml.h"

#include <cstdio>
#include <cstring>

using namespace zevfml;

namespace {

const char *Body() { return pgCommArea + iMSGHEADLEN; }

// The stretch of the body from the 1-based position pos, at most len bytes; false when empty.
bool Stretch(int pos, int len, Range &r, const char *who) {
    int body_len = BodyLen(pgCommArea, who);
    if (body_len < 0) return false;
    r = Clip(static_cast<long long>(pos) - 1, len, body_len);
    return r.count > 0;
}

// A run of items, each a one-byte length L (0 to 127) and L bytes, starts at the 1-based position
// pos. Finds item n (counted from 1); index is its offset from the start of the run. false when the
// item does not lie wholly inside the body or a length byte on the way is not 0 to 127.
struct Item {
    int index;
    int len;
    const char *at;  // its length byte
};

bool FindItem(int pos, int n, Item &item, const char *who) {
    int body_len = BodyLen(pgCommArea, who);
    if (body_len < 0 || pos < 1) return false;
    const auto *body = reinterpret_cast<const unsigned char *>(Body());
    long long start = static_cast<long long>(pos) - 1;
    long long index = 0;
    for (int i = 1;; ++i) {
        long long at = start + index;
        if (at >= body_len) return false;
        int len = body[at];
        if (len >= 0x80) {
            kolDebugerr("%s(%d,%d): byte 0x%02X at body offset %lld is no item length (0..127), refused", who, pos,
                        n, len, at);
            return false;
        }
        if (i >= n) {
            if (at + 1 + len > body_len) return false;
            item = {static_cast<int>(index), len, Body() + at};
            return true;
        }
        index += len + 1;
    }
}

}  // namespace

extern "C" char *_FunNSP(int pos, int len) {
    if (Tracing()) kolDebug("_FunNSP():start param0=[%d],param1=[%d]", pos, len);
    Range r;
    if (!Stretch(pos, len, r, "_FunNSP")) return Nothing();
    if (Tracing()) kolDebugOpaque(Body() + r.off, r.count);
    return EscapeInto(Body() + r.off, r.count, alFmlTmp, kTmpRoom, "_FunNSP");
}

extern "C" char *_FunNSP1(int pos, int len) {
    static char result[kNsp1Room];
    Range r;
    if (!Stretch(pos, len, r, "_FunNSP1")) {
        if (Tracing()) kolDebug("_FunNSP1():start param0=[%d],param1=[%d]", pos, len);
        return Nothing();
    }
    if (Tracing()) {
        kolDebug("ProNSP=[%d]", r.count);
        kolDebugOpaque(Body() + r.off, r.count);
        kolDebug("_FunNSP1():start param0=[%d],param1=[%d]", pos, len);
    }
    return EscapeInto(Body() + r.off, r.count, result, kNsp1Room, "_FunNSP1");
}

extern "C" char *_FunNSPHEX(int pos, int len) {
    memset(alFmlTmp, 0, sizeof alFmlTmp);
    if (igLogLevel > 1) kolDebug("_FunNSPHEX():start param0=[%d],param1=[%d]", pos, len);
    Range r;
    if (Stretch(pos, len, r, "_FunNSPHEX")) EscapeInto(Body() + r.off, r.count, alFmlTmp, kTmpRoom, "_FunNSPHEX");
    if (Tracing()) kolDebug("alFmlTmp=[%s]", ShownBody(alFmlTmp));
    return alFmlTmp;
}

extern "C" char *_FunNSPHEXCPR(int pos, int n, int iFlag) {
    if (igLogLevel > 1) kolDebug("_FunNSPHEX():start param0=[%d],param1=[%d]", pos, n);
    Item item;
    if ((iFlag != 0 && iFlag != 1) || !FindItem(pos, n, item, "_FunNSPHEXCPR")) return Nothing();
    if (iFlag == 0) {
        if (Tracing()) kolDebugOpaque(item.at, item.len + 1);
        memcpy(alFmlTmp, item.at + 1, static_cast<size_t>(item.len));
        alFmlTmp[item.len] = '\0';
        if (Tracing()) kolDebug("0 alFmlTmp=[%s]", ShownBody(alFmlTmp));
    } else {
        snprintf(alFmlTmp, sizeof alFmlTmp, "%d", item.len);
        kolDebug("1 alFmlTmp=[%s]", alFmlTmp);
    }
    return alFmlTmp;
}

extern "C" int _FunNSPHEXCPRPOS(int pos, int n) {
    if (igLogLevel > 1) kolDebug("_FunNSPHEX():start param0=[%d],param1=[%d]", pos, n);
    Item item;
    if (!FindItem(pos, n, item, "_FunNSPHEXCPRPOS")) return 0;
    int off = item.index + item.len + 2;
    kolDebug("iOff=[%d]", off);
    return off;
}
