// The pack-memory area seen field by field (internal to libkolmem30).
//
// Every field is loaded and stored with memcpy: the platform segment puts the area at an offset that
// is 4 modulo 8, and a block starts right behind the bytes the block before it stores, so headers
// are seldom aligned. On x86-64 each access is still a single move.
//
// THE INDEX (ours, where the specified layout leaves room). The free list stays the area's truth;
// beside it a treap over the free blocks by offset finds the first block that fits and a block's free
// neighbours without walking the list (packindex.cpp). A free block of capacity 16 or more carries
// its node in the first 16 bytes of its data, which no one reads while the block is free:
//    0 left     u32  node of the lower subtree, 0 for none
//    4 right    u32  node of the upper subtree, 0 for none
//    8 maxcap   u32  largest capacity in the subtree (this block's included)
//   12 prio     u32  heap order: no node has a higher prio than its parent
// The root's offset lies in the padding word iCheckWord (bytes 28..31) of the first free block (0 for
// an empty index); every other free block keeps that word 0, and a block in use keeps its check word
// there. Offsets fit 32 bits: an area is at most 4294967295 bytes. Free blocks below 16 bytes (left
// only by messages under 16 bytes) are not in the index; the list walk finds them.
#pragma once

#include "kolmem.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kolmem {

constexpr unsigned long kHeadSize = sizeof(PackHead);    // 16: the first block starts here
constexpr unsigned long kBlockHead = sizeof(MailPack);   // 32
constexpr unsigned long kMinArea = kHeadSize + kBlockHead;  // 48: the head and one empty block
constexpr unsigned int kNodeSize = 16;                      // a free block this large carries a node

// A node of the index, as it lies in a free block's data.
struct Node {
    uint32_t left, right, maxcap, prio;
};
static_assert(sizeof(Node) == kNodeSize);
static_assert(offsetof(Node, right) == 4 && offsetof(Node, maxcap) == 8 && offsetof(Node, prio) == 12);

// The heap order of a node made for the block at posi: a mix of its offset, so the tree's shape is
// that of random insertion whatever the order blocks come and go in.
inline uint32_t NodePrio(unsigned long posi) {
    uint64_t x = posi + 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return static_cast<uint32_t>((x ^ (x >> 31)) >> 32);
}

// The check word a block in use carries: never 0, so a free block (0) never passes for one in use.
inline unsigned int CheckWord(unsigned long posi, unsigned int length) {
    uint64_t x = (posi ^ (static_cast<uint64_t>(length) << 33)) * 0x9E3779B97F4A7C15ull;
    unsigned int w = static_cast<unsigned int>(x >> 32) ^ 0x4B4D5043u;
    return w == 0 ? 1 : w;
}

class Area {
public:
    explicit Area(char *base) : base_(base) {}

    // ---- the head ----
    unsigned long first() const { return get<unsigned long>(offsetof(PackHead, iPackUnused)); }
    void set_first(unsigned long v) { put(offsetof(PackHead, iPackUnused), v); }
    unsigned int unused() const { return get<unsigned int>(offsetof(PackHead, iUnusedStore)); }
    void set_unused(unsigned int v) { put(offsetof(PackHead, iUnusedStore), v); }
    unsigned short mail_size() const { return get<unsigned short>(offsetof(PackHead, iMailPackSize)); }
    unsigned short head_size() const { return get<unsigned short>(offsetof(PackHead, iPackHeadSize)); }
    // The size the area was formatted with (kept in the first block's header).
    unsigned long size() const { return get<unsigned int>(kHeadSize + offsetof(MailPack, iAreaSize)); }

    // ---- block headers, by offset ----
    unsigned int len(unsigned long b) const { return get<unsigned int>(b + offsetof(MailPack, iLength)); }
    void set_len(unsigned long b, unsigned int v) { put(b + offsetof(MailPack, iLength), v); }
    unsigned long next(unsigned long b) const { return get<unsigned long>(b + offsetof(MailPack, lNextPosi)); }
    void set_next(unsigned long b, unsigned long v) { put(b + offsetof(MailPack, lNextPosi), v); }
    unsigned long pre(unsigned long b) const { return get<unsigned long>(b + offsetof(MailPack, lPrePosi)); }
    void set_pre(unsigned long b, unsigned long v) { put(b + offsetof(MailPack, lPrePosi), v); }
    unsigned int stored(unsigned long b) const { return get<unsigned int>(b + offsetof(MailPack, iPackLength)); }
    void set_stored(unsigned long b, unsigned int v) { put(b + offsetof(MailPack, iPackLength), v); }
    unsigned int check(unsigned long b) const { return get<unsigned int>(b + offsetof(MailPack, iCheckWord)); }
    void set_check(unsigned long b, unsigned int v) { put(b + offsetof(MailPack, iCheckWord), v); }
    char *data(unsigned long b) const { return base_ + b + kBlockHead; }
    Node node(unsigned long b) const { return get<Node>(b + kBlockHead); }
    void set_node(unsigned long b, const Node &n) { put(b + kBlockHead, n); }
    // Offset behind the block: where its neighbour starts.
    unsigned long end_of(unsigned long b) const { return b + kBlockHead + len(b); }

    // True when a header at b lies inside the area and its data does too.
    bool holds(unsigned long b) const {
        unsigned long n = size();
        return b >= kHeadSize && n >= kBlockHead && b <= n - kBlockHead && len(b) <= n - kBlockHead - b;
    }
    // True when n may follow p on the free list: above p's data and inside the area.
    bool hop_ok(unsigned long p, unsigned long n) const { return n == 0 || (n >= end_of(p) && holds(n)); }

    char *base() const { return base_; }

private:
    template <class T>
    T get(unsigned long off) const {
        T v;
        memcpy(&v, base_ + off, sizeof v);
        return v;
    }
    template <class T>
    void put(unsigned long off, T v) {
        memcpy(base_ + off, &v, sizeof v);
    }
    char *base_;
};

}  // namespace kolmem
