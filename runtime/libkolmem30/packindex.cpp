// The free-block index of a pack-memory area: a treap by offset with the largest capacity of each
// subtree (see packindex.h and packarea.h).
#include "packindex.h"

#include <algorithm>
#include <cstring>

namespace kolmem {

// Finds free blocks by descending a treap whose nodes lie in the blocks themselves. Changes relink
// nodes first and then renew maxcap from the bottom up with pull and pull_path. The root is read
// from the first free block here and afterwards kept in memory, so changes must be followed by
// store. first_fit and around remember their path in seen_, which saves the next erase, replace or
// grew a second descent. A change that returns false may have stopped halfway; rebuild makes the
// tree anew from the free list.
Index::Index(Area &a, unsigned long first)
    : a_(a), size_(a.size()), root_(first != 0 ? a.check(first) : 0) {}

// A node is read only from a block that lies inside the area and is large enough to hold one.
bool Index::load(uint32_t t, Node &n) const {
    // size_ is compared with kBlockHead first, since the unsigned subtraction would otherwise wrap
    // and let any offset through.
    if (t < kHeadSize || size_ < kBlockHead || t > size_ - kBlockHead) return false;
    unsigned int len = a_.len(t);
    if (len < kNodeSize || len > size_ - kBlockHead - t) return false;
    n = a_.node(t);
    return true;
}

// Writes n with its new links as well as maxcap. The children must be up to date already, as only
// their own maxcap is read.
bool Index::pull(uint32_t t, Node &n) {
    uint32_t m = a_.len(t);
    Node c;
    if (n.left != 0) {
        if (!load(n.left, c)) return false;
        m = std::max(m, c.maxcap);
    }
    if (n.right != 0) {
        if (!load(n.right, c)) return false;
        m = std::max(m, c.maxcap);
    }
    n.maxcap = m;
    a_.set_node(t, n);
    return true;
}

// Works upward from p.at[top] to the root; a top of -1, when the root itself was replaced, leaves
// nothing to do.
bool Index::pull_path(const Path &p, int top) {
    for (int i = top; i >= 0; --i) {
        Node n;
        if (!load(p.at[i], n)) return false;
        const uint32_t was = n.maxcap;
        if (!pull(p.at[i], n)) return false;
        if (n.maxcap == was) break;  // nothing above can change
    }
    return true;
}

// The nodes from the root down to key, key last; false when key is not in the index.
bool Index::find_path(uint32_t key, Path &p) {
    if (seen_ok_) {
        seen_ok_ = false;  // the caller changes the tree next
        // The key may lie anywhere on the remembered path, because the part down to it is its own
        // path from the root.
        for (int i = 0; i < seen_.n; ++i) {
            if (seen_.at[i] != key) continue;
            p.n = i + 1;
            memcpy(p.at, seen_.at, sizeof p.at[0] * static_cast<size_t>(p.n));
            return true;
        }
    }
    p.n = 0;
    uint64_t lo = 0, hi = UINT64_MAX;  // every node of the subtree lies strictly between
    for (uint32_t t = root_; t != 0;) {
        // The bounds catch damaged links: after a left turn at 500, a link to 600 is refused.
        if (p.n == kMaxDepth || t <= lo || t >= hi) return false;
        p.at[p.n++] = t;
        if (t == key) return true;
        Node n;
        if (!load(t, n)) return false;
        if (key < t) {
            hi = t;
            t = n.left;
        } else {
            lo = t;
            t = n.right;
        }
    }
    return false;
}

// Makes child the subtree that p.at[parent] keeps on key's side (the root when parent < 0).
void Index::link(const Path &p, int parent, uint32_t key, uint32_t child) {
    if (parent < 0) {
        root_ = child;
        return;
    }
    uint32_t up = p.at[parent];
    // The descent has already checked this node. Its maxcap is stale after the new link until
    // pull_path runs.
    Node n = a_.node(up);
    (key < up ? n.left : n.right) = child;
    a_.set_node(up, n);
}

// Parts the subtree into offsets below key and the rest. With key 300, node 200 and its right
// child 400, the inner call hands 400 to *hi and leaves 200 without a right child, and 200 becomes
// *lo.
bool Index::split(uint32_t t, uint32_t key, uint32_t *lo, uint32_t *hi, int depth) {
    if (t == 0) {
        *lo = *hi = 0;
        return true;
    }
    Node n;
    if (depth == kMaxDepth || !load(t, n)) return false;
    if (t < key) {
        if (!split(n.right, key, &n.right, hi, depth + 1)) return false;
        *lo = t;
    } else {
        if (!split(n.left, key, lo, &n.left, depth + 1)) return false;
        *hi = t;
    }
    return pull(t, n);
}

// Every offset under lo must be below those under hi, which is not checked here. The higher prio
// becomes the root, so heap order holds.
bool Index::merge(uint32_t lo, uint32_t hi, uint32_t *out, int depth) {
    if (lo == 0 || hi == 0) {
        *out = lo != 0 ? lo : hi;
        return true;
    }
    Node l, h;
    if (depth == kMaxDepth || !load(lo, l) || !load(hi, h)) return false;
    if (l.prio >= h.prio) {
        if (!merge(l.right, hi, &l.right, depth + 1)) return false;
        *out = lo;
        return pull(lo, l);
    }
    if (!merge(lo, h.left, &h.left, depth + 1)) return false;
    *out = hi;
    return pull(hi, h);
}

// Gives the lowest block that fits, going left whenever that side's maxcap suffices. For size 80,
// a root at 500 with capacity 200 loses to a left child at 200 with capacity 100. True with *found
// 0 means nothing fits; false means the tree is inconsistent.
bool Index::first_fit(unsigned int size, unsigned long *found) {
    *found = 0;
    seen_.n = 0;
    seen_ok_ = false;
    Node n;
    uint32_t t = root_;
    if (t == 0) return true;
    if (!load(t, n)) return false;
    if (n.maxcap < size) return true;
    uint64_t lo = 0, hi = UINT64_MAX;
    for (int depth = 0; depth < kMaxDepth; ++depth) {
        if (t <= lo || t >= hi) return false;
        seen_.at[seen_.n++] = t;
        Node c;
        if (n.left != 0) {
            if (!load(n.left, c)) return false;
            if (c.maxcap >= size) {
                hi = t;
                t = n.left;
                n = c;
                continue;
            }
        }
        if (a_.len(t) >= size) {
            *found = t;
            seen_ok_ = true;
            return true;
        }
        // The subtree promised a block that fits: it must lie above.
        if (n.right == 0 || !load(n.right, c) || c.maxcap < size) return false;
        lo = t;
        t = n.right;
        n = c;
    }
    return false;
}

bool Index::covers(unsigned int len) const {
    Node n;
    return !indexed(len) || (root_ != 0 && load(root_, n) && n.maxcap >= len);
}

// The last right turn gives the neighbour below, the last left turn the one above, and 0 means
// none. A posi that is itself in the index gives false.
bool Index::around(unsigned long posi, unsigned long *below, unsigned long *above) {
    *below = *above = 0;
    seen_.n = 0;
    seen_ok_ = false;
    uint64_t lo = 0, hi = UINT64_MAX;
    uint32_t t = root_;
    for (int depth = 0; t != 0; ++depth) {
        Node n;
        if (depth == kMaxDepth || t == posi || t <= lo || t >= hi || !load(t, n)) return false;
        seen_.at[seen_.n++] = t;
        if (t < posi) {
            *below = lo = t;
            t = n.right;
        } else {
            *above = hi = t;
            t = n.left;
        }
    }
    seen_ok_ = true;  // it passed both neighbours in the index
    return true;
}

bool Index::insert(unsigned long b) {
    seen_ok_ = false;
    Node x = {0, 0, 0, NodePrio(b)};
    Path p;
    uint32_t t = root_;
    // Down to the first node the new one outranks; its subtree is split around b.
    while (t != 0) {
        Node n;
        if (p.n == kMaxDepth || !load(t, n)) return false;
        if (x.prio > n.prio) break;
        p.at[p.n++] = t;
        t = b < t ? n.left : n.right;
    }
    const uint32_t key = static_cast<uint32_t>(b);
    // pull stores the node in b's data, so b needs at least kNodeSize bytes of capacity and its
    // length set beforehand.
    if (!split(t, key, &x.left, &x.right, p.n) || !pull(key, x)) return false;
    link(p, p.n - 1, key, key);
    return pull_path(p, p.n - 1);
}

bool Index::erase(unsigned long b) {
    Path p;
    Node n;
    const uint32_t key = static_cast<uint32_t>(b);
    if (!find_path(key, p) || !load(key, n)) return false;
    uint32_t joined;
    if (!merge(n.left, n.right, &joined, p.n)) return false;
    // p.at[p.n - 1] is the erased block, so its parent is at p.n - 2, or -1 for the root.
    link(p, p.n - 2, key, joined);
    return pull_path(p, p.n - 2);
}

// Block b inherits old's links and prio, so it must lie between the same neighbours. The old node
// comes in as was and is not read from the area, whose bytes may have changed by then.
bool Index::replace(unsigned long old, const Node &was, unsigned long b) {
    Path p;
    if (!find_path(static_cast<uint32_t>(old), p)) return false;
    Node x = was;
    const uint32_t key = static_cast<uint32_t>(b);
    if (!pull(key, x)) return false;
    link(p, p.n - 2, key, key);
    return pull_path(p, p.n - 2);
}

// The new length must be in b's header before the call, since maxcap is worked out from it.
bool Index::grew(unsigned long b) {
    Path p;
    return find_path(static_cast<uint32_t>(b), p) && pull_path(p, p.n - 1);
}

bool Index::rebuild() {
    seen_ok_ = false;
    root_ = 0;
    unsigned long b = a_.first();
    if (b != 0 && !a_.holds(b)) return false;
    // hop_ok demands rising offsets, so a list that loops back ends in false instead of running
    // forever.
    for (; b != 0; b = a_.next(b)) {
        if (!a_.hop_ok(b, a_.next(b))) return false;
        a_.set_check(b, 0);
        if (indexed(a_.len(b)) && !insert(b)) return false;
    }
    return true;
}

// first must be the current head of the free list, where the constructor looks for the root.
void Index::store(unsigned long first) {
    if (first != 0) a_.set_check(first, root_);
}

}  // namespace kolmem
