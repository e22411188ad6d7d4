// Test helpers for pack memory: an independent reader of the area and its invariant checker.
#pragma once

#include "kolmem.h"

#include <cstring>
#include <string>
#include <vector>

namespace kolmemtest {

inline PackHead HeadOf(const char *area) {
    PackHead h;
    memcpy(&h, area, sizeof h);
    return h;
}

inline MailPack BlockAt(const char *area, unsigned long posi) {
    MailPack m;
    memcpy(&m, area + posi, sizeof m);
    return m;
}

inline void PutBlock(char *area, unsigned long posi, const MailPack &m) { memcpy(area + posi, &m, sizeof m); }

// "" when the area holds every invariant; otherwise what is wrong:
//  - the head reads 32 and 16, the first block records the area size;
//  - blocks tile the area from 16 to its end;
//  - the free list starts at iPackUnused, names only blocks, runs in increasing order, is linked both
//    ways and sums to iUnusedStore; free blocks store nothing and no two of them touch;
//  - blocks in use have no links and store at most their capacity, at most 1024 bytes less;
//  - the index: the root lies in the check word of the first free block (every other free block
//    keeps that word 0); the tree holds exactly the free blocks of 16 bytes or more, in order of
//    offset, no node above its parent in heap order, each knowing the largest capacity below it.
std::string CheckArea(const char *area, unsigned long size);

// The free blocks as (offset, capacity), in list order.
std::vector<std::pair<unsigned long, unsigned>> FreeList(const char *area);

}  // namespace kolmemtest
