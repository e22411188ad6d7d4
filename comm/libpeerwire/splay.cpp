// Splay-tree prefix code of the compressed frames ('A', 'B'): Jones's adaptive code over 257 symbols
// (the bytes and the end symbol 256). Both sides start every message from the same complete tree and
// semi-splay the coded leaf after each symbol, so no table travels with the data.
//
// Tree: internal nodes 0..255 (0 the root), leaves 256..512 (symbol + 256).
//   initial  Up[i] = (i - 1) / 2 (i = 1..512), Left[j] = 2j + 1, Right[j] = 2j + 2 (j = 0..255)
// Bits: root towards leaf, 1 = right child; each output byte fills from bit 0 up; a last partial byte
// goes out with its high bits 0. The state lives per call.
#include "zevsplay.h"

#include <cstdint>

namespace {

constexpr int kRoot = 0;
constexpr int kEnd = 256;
constexpr int kLeaves = 256;  // leaf index = symbol + kLeaves
constexpr unsigned kMaxExpanded = 2048;

struct Tree {
    uint16_t up[513];
    uint16_t left[256], right[256];

    Tree() {
        for (int i = 1; i <= 512; i++) up[i] = (uint16_t)((i - 1) / 2);
        for (int j = 0; j < 256; j++) {
            left[j] = (uint16_t)(2 * j + 1);
            right[j] = (uint16_t)(2 * j + 2);
        }
        up[0] = 0;
    }

    // Semi-splays the leaf of symbol towards the root.
    void Splay(int symbol) {
        int a = symbol + kLeaves;
        while (a != kRoot) {
            int c = up[a];
            if (c == kRoot) break;
            int d = up[c];
            int b = left[d];
            if (c == b) {
                b = right[d];
                right[d] = (uint16_t)a;
            } else {
                left[d] = (uint16_t)a;
            }
            if (left[c] == a)
                left[c] = (uint16_t)b;
            else
                right[c] = (uint16_t)b;
            up[a] = (uint16_t)d;
            up[b] = (uint16_t)c;
            a = d;
        }
    }
};

struct BitWriter {
    unsigned char *out;
    unsigned cap, n = 0;
    bool over = false;
    unsigned bit = 1;
    unsigned char cur = 0;

    void Put(int one) {
        if (one) cur |= (unsigned char)bit;
        bit <<= 1;
        if (bit == 256) Flush();
    }
    void Flush() {
        if (n < cap)
            out[n] = cur;
        else
            over = true;
        n++;
        cur = 0;
        bit = 1;
    }
};

void Code(Tree &t, BitWriter &w, int symbol) {
    bool path[513];
    int depth = 0;
    for (int a = symbol + kLeaves; a != kRoot; a = t.up[a]) path[depth++] = t.right[t.up[a]] == a;
    while (depth > 0) w.Put(path[--depth]);
    t.Splay(symbol);
}

}  // namespace

extern "C" {

unsigned int ZevSplayCompress(const unsigned char *src, unsigned int size, unsigned char *dst, unsigned int cap) {
    Tree t;
    BitWriter w{dst, cap};
    for (unsigned i = 0; i < size; i++) Code(t, w, src[i]);
    Code(t, w, kEnd);
    if (w.bit != 1) w.Flush();
    return w.over ? cap + 1 : w.n;
}

unsigned int CompressString(unsigned char *SrcBuffer, unsigned int SrcSize, unsigned char *DestBuffer) {
    return ZevSplayCompress(SrcBuffer, SrcSize, DestBuffer, kSplayOutRoom);
}

void ExpandString(unsigned char *SrcBuffer, unsigned int SrcSize, unsigned char *DestBuffer, unsigned int *DestSize) {
    Tree t;
    unsigned in = 0, produced = 0;
    unsigned bit = 256;  // the first bit fetches the first byte
    unsigned char cur = 0;
    for (;;) {
        int a = kRoot;
        bool ran_out = false;
        while (a < kLeaves) {
            if (bit == 256) {
                if (in >= SrcSize) {
                    ran_out = true;
                    break;
                }
                cur = SrcBuffer[in++];
                bit = 1;
            }
            a = (cur & bit) ? t.right[a] : t.left[a];
            bit <<= 1;
        }
        if (ran_out) break;
        int symbol = a - kLeaves;
        t.Splay(symbol);
        if (symbol == kEnd) break;
        if (produced < kMaxExpanded)
            DestBuffer[produced++] = (unsigned char)symbol;
        else
            break;
    }
    *DestSize = produced;
}

}  // extern "C"
