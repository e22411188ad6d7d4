// The soundness check of a pack-memory area that outlives the processes using it (the recovery
// worker's step pack memory): a process killed inside a write or a free, holding the area's
// semaphore, may leave a block half taken or half given back; the next start finds it here before it
// uses the area again.
#include "cxx/kolsem.hpp"
#include "kolmem.h"
#include "packarea.h"
#include "packindex.h"

namespace {

using kolmem::Area;
using kolmem::CheckWord;
using kolmem::kHeadSize;

bool in_use(const Area &a, unsigned long b) {
    return b != a.first() && a.check(b) == CheckWord(b, a.len(b)) && a.next(b) == 0 && a.pre(b) == 0 &&
           a.stored(b) <= a.len(b);
}

}  // namespace

extern "C" int CheckPackMem(char *ptrMemStore, int iPackSemId, unsigned long iStoreSize, unsigned long *plInUse) {
    if (ptrMemStore == nullptr) return KOL_NOARG;
    Area a(ptrMemStore);
    kol::SemLock lock(iPackSemId);
    if (a.head_size() != sizeof(PackHead) || a.mail_size() != sizeof(MailPack) || a.size() != iStoreSize)
        return KOL_FAIL;
    // Walk the blocks from the first to the end of the area: each is in use, or it is the next block
    // of the free list, which runs in increasing order of offset and is linked both ways. The check word
    // of the first free block holds the root of the free-block index; every other free block has 0.
    unsigned long next_free = a.first(), prev_free = 0, unused = 0, used = 0;
    unsigned long b = kHeadSize;
    while (b < iStoreSize) {
        if (!a.holds(b)) return KOL_FAIL;
        if (in_use(a, b)) {
            ++used;
        } else {
            if (b != next_free || a.pre(b) != prev_free || a.stored(b) != 0 ||
                (b != a.first() && a.check(b) != 0))
                return KOL_FAIL;
            unused += a.len(b);
            prev_free = b;
            next_free = a.next(b);
        }
        b = a.end_of(b);
    }
    if (b != iStoreSize || next_free != 0 || unused != a.unused()) return KOL_FAIL;
    // The list is whole; the index a kill may have left half changed is made anew from it.
    kolmem::Index index(a, a.first());
    if (!index.rebuild()) return KOL_FAIL;
    index.store(a.first());
    if (plInUse != nullptr) *plInUse = used;
    return KOL_SUCCESS;
}
