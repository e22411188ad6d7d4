// LZW coder and decoder of mailbox messages: codes of 9 to 12 bits, least significant bit first.
//
// Stream: [code][code]...[EOI][left-over bits, zero-filled]; 256 = CLEAR, 257 = EOI, 258.. entries.
// The coder's width grows when the next free code passes the limit (512, 1024, 2048; 4095 at 12
// bits: then the byte in hand and CLEAR are written and the table starts afresh). The decoder adds
// its entries one code later than the coder, so it grows when the next free code reaches the limit.
//
// One working state serves both directions (the table area DataBuff is 20480 bytes: the coder's tree
// of 4096 entries, or the decoder's prefix table); the functions are not reentrant.
#include "mboxlzw.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr int kClear = 256;
constexpr int kEoi = 257;
constexpr int kFirstFree = 258;
constexpr int kMaxCode = 4095;
constexpr int kCodes = kMaxCode + 1;
constexpr int kMaxOut = 32767;

constexpr int16_t kNoChild = -2;
constexpr int16_t kNoSibling = -1;
constexpr int16_t kSingle = -1;     // prefix of a single-byte code
constexpr int16_t kUndefined = -2;  // prefix of a code not yet created

// Coder: per code the last byte of its string, its first child and its next sibling.
struct CoderTable {
    uint8_t last[kCodes];
    int16_t child[kCodes];
    int16_t sibling[kCodes];
};
// Decoder: per code its prefix code, the first and the last byte of its string.
struct DecoderTable {
    int16_t prefix[kCodes];
    uint8_t first[kCodes];
    uint8_t last[kCodes];
};
union TableArea {
    CoderTable ct;
    DecoderTable dt;
};
static_assert(sizeof(TableArea) == 20480, "DataBuff is 20480 bytes");

struct LzwState {
    int width;
    int limit;
    int next;
    int prev;
    uint32_t bits;  // pending bits, lowest first
    int nbits;
    bool overflow;  // the output would pass kMaxOut bytes
    unsigned char *out;
    int outlen;
    TableArea DataBuff;
    uint8_t stack[kCodes];
};
LzwState st;

void reset_codes() {
    st.width = 9;
    st.limit = 512;
    st.next = kFirstFree;
    st.prev = -1;
}

void pack_init() {
    reset_codes();
    for (int c = 0; c < 256; ++c) {
        st.DataBuff.ct.last[c] = static_cast<uint8_t>(c);
        st.DataBuff.ct.child[c] = kNoChild;
        st.DataBuff.ct.sibling[c] = kNoSibling;
    }
}

void unpack_init() {
    reset_codes();
    for (int c = 0; c < kCodes; ++c) {
        st.DataBuff.dt.prefix[c] = c < 256 ? kSingle : kUndefined;
        st.DataBuff.dt.first[c] = static_cast<uint8_t>(c);
        st.DataBuff.dt.last[c] = static_cast<uint8_t>(c);
    }
}

void start_output(unsigned char *out) {
    st.bits = 0;
    st.nbits = 0;
    st.overflow = false;
    st.out = out;
    st.outlen = 0;
}

void put_byte(uint8_t b) {
    if (st.outlen >= kMaxOut) {
        st.overflow = true;
        return;
    }
    st.out[st.outlen++] = b;
}

// Finds the entry (code, byte) and answers it, or adds it as the next code and answers -1.
int lookup_ct(int code, uint8_t byte) {
    CoderTable &t = st.DataBuff.ct;
    for (int e = t.child[code]; e >= 0; e = t.sibling[e])
        if (t.last[e] == byte) return e;
    int e = st.next++;
    t.last[e] = byte;
    t.child[e] = kNoChild;
    t.sibling[e] = t.child[code] >= 0 ? t.child[code] : kNoSibling;
    t.child[code] = static_cast<int16_t>(e);
    return -1;
}

void putcode(int code) {
    st.bits |= static_cast<uint32_t>(code) << st.nbits;
    st.nbits += st.width;
    while (st.nbits >= 8) {
        put_byte(static_cast<uint8_t>(st.bits & 0xFF));
        st.bits >>= 8;
        st.nbits -= 8;
    }
}

void flush_bits() {
    if (st.nbits > 0) put_byte(static_cast<uint8_t>(st.bits & 0xFF));
    st.bits = 0;
    st.nbits = 0;
}

// Adds the entry (prefix, byte) of the decoder and widens the codes when the table reaches the limit.
// A full table takes nothing more: the coder writes CLEAR right after its last entry.
void insert_ct(int prefix, uint8_t byte) {
    if (st.next > kMaxCode) return;
    DecoderTable &t = st.DataBuff.dt;
    int e = st.next++;
    t.prefix[e] = static_cast<int16_t>(prefix);
    t.first[e] = t.first[prefix];
    t.last[e] = byte;
    if (st.next == st.limit && st.width <= 11) {
        ++st.width;
        st.limit *= 2;
    }
}

// Writes the string of code; false when it does not fit the output.
bool putx(int code) {
    const DecoderTable &t = st.DataBuff.dt;
    int depth = 0;
    for (int c = code; c >= 0; c = t.prefix[c]) {
        if (depth == kCodes) return false;  // cannot happen: every prefix is an older code
        st.stack[depth++] = t.last[c];
    }
    if (depth > kMaxOut - st.outlen) return false;
    while (depth > 0) st.out[st.outlen++] = st.stack[--depth];
    return true;
}

bool defined(int code) { return code < 256 || (code >= kFirstFree && code < st.next); }

}  // namespace

extern "C" short CompressData(const unsigned char *InBuf, unsigned char *OutBuf, short InBufLength) {
    if (InBufLength < 0) return -1;
    pack_init();
    start_output(OutBuf);
    int cur = -1;
    for (int i = 0; i < InBufLength && !st.overflow; ++i) {
        uint8_t c = InBuf[i];
        if (cur < 0) {
            cur = c;
            continue;
        }
        int found = lookup_ct(cur, c);
        if (found >= 0) {
            cur = found;
            continue;
        }
        putcode(cur);
        cur = c;
        if (st.next > st.limit) {
            if (st.width == 12) {
                putcode(c);
                putcode(kClear);
                pack_init();
                cur = -1;  // the next byte starts a fresh string
            } else {
                ++st.width;
                st.limit = st.width == 12 ? kMaxCode : st.limit * 2;
            }
        }
    }
    if (cur >= 0) putcode(cur);
    putcode(kEoi);
    flush_bits();
    return st.overflow ? -1 : static_cast<short>(st.outlen);
}

extern "C" short UnCompressData(const unsigned char *InBuf, unsigned char *OutBuf, short InBufLength) {
    if (InBufLength < 0) return -1;
    unpack_init();
    start_output(OutBuf);
    int pos = 0;
    for (;;) {
        while (st.nbits < st.width) {
            if (pos >= InBufLength) return static_cast<short>(st.outlen);  // stream ends inside a code
            st.bits |= static_cast<uint32_t>(InBuf[pos++]) << st.nbits;
            st.nbits += 8;
        }
        int code = static_cast<int>(st.bits & ((1u << st.width) - 1));
        st.bits >>= st.width;
        st.nbits -= st.width;

        if (code == kEoi) return static_cast<short>(st.outlen);
        if (code == kClear) {
            unpack_init();
            continue;
        }
        if (defined(code)) {
            if (st.prev >= 0) insert_ct(st.prev, st.DataBuff.dt.first[code]);
        } else if (code == st.next && st.prev >= 0) {
            // The code the coder created with this very output: previous string + its first byte.
            insert_ct(st.prev, st.DataBuff.dt.first[st.prev]);
        } else {
            return -1;  // no coder writes this code here
        }
        if (!putx(code)) return -1;
        st.prev = code;
    }
}
