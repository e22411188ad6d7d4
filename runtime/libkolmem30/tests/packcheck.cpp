#include "packcheck.h"

#include <set>
#include <sstream>

namespace kolmemtest {

std::vector<std::pair<unsigned long, unsigned>> FreeList(const char *area) {
    std::vector<std::pair<unsigned long, unsigned>> list;
    // Stops at an offset outside the area (CheckArea reports why).
    const unsigned long size = BlockAt(area, 16).iAreaSize;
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
        if (f <= prev) {
            err << "free list out of order at " << f << "; ";
            return err.str();
        }
        MailPack m = BlockAt(area, f);
        if (m.lPrePosi != prev) err << "free block " << f << " points back to " << m.lPrePosi << ", not " << prev << "; ";
        if (m.iPackLength != 0 || m.iCheckWord != 0) err << "free block " << f << " marked as stored; ";
        if (free.count(prev) && prev + 32 + BlockAt(area, prev).iLength == f) err << "free blocks " << prev << " and " << f << " touch; ";
        free.insert(f);
        sum += m.iLength;
        prev = f;
    }
    if (sum != head.iUnusedStore) err << "free capacities sum to " << sum << ", iUnusedStore is " << head.iUnusedStore << "; ";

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
