/*
 * Reads a pack-memory area without changing it and collects what is wrong with it as text.
 * CheckArea steps through the blocks by their lengths, follows the free list against the block
 * starts found, passes the free offsets to CheckIndex, which walks the search tree, and finally
 * looks at the blocks in use. The order matters, as each stage relies on offsets the earlier ones
 * have confirmed, and damage that would make further reading meaningless ends the check early. No
 * lock is taken, so the caller must keep the area from changing meanwhile.
 */
#include "packcheck.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <set>
#include <sstream>

namespace kolmemtest {

namespace {

// A node of the index as it lies in the first 16 bytes of a free block's data.
struct IndexNode {
    // left and right are area offsets of other free blocks, 0 for no child. maxcap covers the node
    // itself as well as both subtrees.
    uint32_t left, right, maxcap, prio;
};

IndexNode NodeAt(const char *area, unsigned long posi) {
    IndexNode n;
    memcpy(&n, area + posi + sizeof(MailPack), sizeof n);
    return n;
}

// What is wrong with the index of the free blocks `free` (offsets in order; the list is sound).
std::string CheckIndex(const char *area, const std::vector<unsigned long> &free) {
    std::ostringstream err;
    std::vector<unsigned long> expected;
    for (unsigned long f : free) {
        MailPack m = BlockAt(area, f);
        if (f != free.front() && m.iCheckWord != 0) err << "free block " << f << " carries a check word; ";
        // The node's four words need 16 bytes of data, so with capacities 40, 8 and 16 only the
        // first and third belong in the tree.
        if (m.iLength >= 16) expected.push_back(f);
    }
    const uint32_t root = free.empty() ? 0 : BlockAt(area, free.front()).iCheckWord;
    std::set<unsigned long> indexed(expected.begin(), expected.end());
    std::vector<unsigned long> inorder;
    // Returns the subtree's largest capacity; keys must lie strictly between lo and hi.
    std::function<uint32_t(uint32_t, uint32_t, uint64_t, uint64_t)> walk = [&](uint32_t t, uint32_t parent_prio,
                                                                              uint64_t lo, uint64_t hi) -> uint32_t {
        if (t == 0) return 0;
        // Checked before NodeAt, so a node is read only from a free block known to have room for
        // one.
        if (!indexed.count(t)) {
            err << "index names " << t << ", no free block of 16 bytes or more; ";
            return 0;
        }
        // The bounds narrow at each level, which also ends cycles: the left child of node 500 must
        // lie below 500, so a link back to 500 is rejected here.
        if (t <= lo || t >= hi) {
            err << "index node " << t << " out of order; ";
            return 0;
        }
        IndexNode n = NodeAt(area, t);
        if (n.prio > parent_prio) err << "index node " << t << " outranks its parent; ";
        uint32_t m = BlockAt(area, t).iLength;
        m = std::max(m, walk(n.left, n.prio, lo, t));
        // Recorded between the two subtrees, so a sound tree yields the offsets in ascending
        // order, ready to compare with the list.
        inorder.push_back(t);
        m = std::max(m, walk(n.right, n.prio, t, hi));
        if (n.maxcap != m) err << "index node " << t << " knows " << n.maxcap << " as its largest, not " << m << "; ";
        return m;
    };
    // The root has no parent, so it gets the highest possible priority and the widest bounds.
    walk(root, UINT32_MAX, 0, UINT64_MAX);
    if (inorder != expected) err << "index holds " << inorder.size() << " blocks, the list " << expected.size() << "; ";
    return err.str();
}

}  // namespace

std::vector<std::pair<unsigned long, unsigned>> FreeList(const char *area) {
    std::vector<std::pair<unsigned long, unsigned>> list;
    // Stops at an offset outside the area (CheckArea reports why).
    const unsigned long size = BlockAt(area, 16).iAreaSize;
    // The second test keeps the 32-byte header inside the area, and the limit on entries ends a
    // list that loops.
    for (unsigned long p = HeadOf(area).iPackUnused; p != 0 && p + 32 <= size && list.size() < 1000000;
         p = BlockAt(area, p).lNextPosi)
        list.emplace_back(p, BlockAt(area, p).iLength);
    return list;
}

std::string CheckArea(const char *area, unsigned long size) {
    std::ostringstream err;
    PackHead head = HeadOf(area);
    if (head.iMailPackSize != 32 || head.iPackHeadSize != 16) err << "head sizes wrong; ";
    if (BlockAt(area, 16).iAreaSize != size) err << "area size not recorded; ";

    // Tiling.
    std::set<unsigned long> starts;
    // The first block follows the 16-byte head. In an area of 1024 bytes, a single block of
    // capacity 976 ends at 16 + 32 + 976 = 1024.
    unsigned long p = 16;
    while (p < size) {
        if (p + sizeof(MailPack) > size) {
            err << "header at " << p << " crosses the end; ";
            return err.str();
        }
        starts.insert(p);
        p += sizeof(MailPack) + BlockAt(area, p).iLength;
    }
    if (p != size) err << "blocks end at " << p << ", not at " << size << "; ";

    // Free list.
    unsigned long sum = 0, prev = 0;
    std::set<unsigned long> free;
    for (unsigned long f = head.iPackUnused; f != 0; f = BlockAt(area, f).lNextPosi) {
        if (!starts.count(f)) {
            err << "free list names " << f << ", no block; ";
            return err.str();
        }
        // Strictly rising offsets also guarantee that a looping list ends the walk.
        if (f <= prev) {
            err << "free list out of order at " << f << "; ";
            return err.str();
        }
        MailPack m = BlockAt(area, f);
        if (m.lPrePosi != prev) err << "free block " << f << " points back to " << m.lPrePosi << ", not " << prev << "; ";
        if (m.iPackLength != 0) err << "free block " << f << " marked as stored; ";
        // A block at 16 with capacity 100 ends at 148, so a free block at 148 should have been
        // joined to it. On the first pass prev is 0, which is not in the set.
        if (free.count(prev) && prev + 32 + BlockAt(area, prev).iLength == f) err << "free blocks " << prev << " and " << f << " touch; ";
        free.insert(f);
        sum += m.iLength;
        prev = f;
    }
    if (sum != head.iUnusedStore) err << "free capacities sum to " << sum << ", iUnusedStore is " << head.iUnusedStore << "; ";
    std::vector<unsigned long> in_order(free.begin(), free.end());
    err << CheckIndex(area, in_order);

    for (unsigned long s : starts) {
        if (free.count(s)) continue;
        MailPack m = BlockAt(area, s);
        if (m.lNextPosi != 0 || m.lPrePosi != 0) err << "block in use " << s << " has links; ";
        if (m.iPackLength > m.iLength || m.iLength - m.iPackLength > 1024)
            err << "block in use " << s << " stores " << m.iPackLength << " of " << m.iLength << "; ";
    }
    return err.str();
}

}  // namespace kolmemtest
