// The free-block index of a pack-memory area (internal to libkolmem30; its layout is in packarea.h).
//
// A treap over the free blocks of capacity 16 or more, ordered by offset, each node knowing the
// largest capacity in its subtree: the first block that fits is one descent from the root, and so are
// the free blocks on either side of an offset. An Index lives for one operation under the area's
// lock: it reads the root from the first free block, the operation changes the free list and then
// the index, and store() writes the root into the (new) first free block.
//
// The free list stays the truth. Every call answers false when it meets a node that cannot be (outside
// the area, too small to be one, out of order, deeper than any treap of the area grows); the caller
// then makes the index anew from the list with rebuild().
#pragma once

#include "packarea.h"

namespace kolmem {

class __attribute__((visibility("hidden"))) Index {
public:
    Index(Area &a, unsigned long first);
    Index(const Index &) = delete;
    Index &operator=(const Index &) = delete;

    static bool indexed(unsigned int len) { return len >= kNodeSize; }

    // The lowest block in the index with capacity >= size into *found; 0 when none.
    bool first_fit(unsigned int size, unsigned long *found);
    // False when the index cannot hold a block of capacity len: its root knows no block that large.
    bool covers(unsigned int len) const;
    // The nearest blocks in the index below and above posi (0 for none). False also when posi itself
    // is in the index.
    bool around(unsigned long posi, unsigned long *below, unsigned long *above);
    // b is free, its capacity final, and not in the index.
    bool insert(unsigned long b);
    // b is in the index and its node intact.
    bool erase(unsigned long b);
    // b takes the place of old, whose node read was (no block of the index lies between the two).
    bool replace(unsigned long old, const Node &was, unsigned long b);
    // The capacity of b, which is in the index, changed.
    bool grew(unsigned long b);
    // Makes the index anew from the free list; false when the list is broken (logged by the caller).
    bool rebuild();
    // Writes the root into the first free block (nothing when there is none).
    void store(unsigned long first);

private:
    static constexpr int kMaxDepth = 256;  // a treap of 2^27 nodes is far less deep than this
    struct Path {
        uint32_t at[kMaxDepth];
        int n = 0;
    };

    bool load(uint32_t t, Node &n) const;
    bool pull(uint32_t t, Node &n);        // sets n.maxcap from t's capacity and its children, stores n
    // Pulls p.at[top] up to the root, stopping where a node's largest capacity stays what it was.
    bool pull_path(const Path &p, int top);
    // The path to key: the part of the last search's path down to it when that passed it (first_fit
    // and around leave their path for the change that follows), otherwise a new descent.
    bool find_path(uint32_t key, Path &p);
    void link(const Path &p, int parent, uint32_t key, uint32_t child);
    bool split(uint32_t t, uint32_t key, uint32_t *lo, uint32_t *hi, int depth);
    bool merge(uint32_t lo, uint32_t hi, uint32_t *out, int depth);

    Area &a_;
    unsigned long size_;
    uint32_t root_;
    Path seen_;          // the last search's path, while no change came after it
    bool seen_ok_ = false;
};

}  // namespace kolmem
