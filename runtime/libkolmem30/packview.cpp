// Console views of a pack-memory area for the operator console: the free list and one block's bytes
// (masked by name and by value as the debug log masks a dump: a block holds a message). They take no
// lock (a view of a busy area may be a moment out of date), but never follow an offset outside the
// area.
#include "kol.h"
#include "kolmem.h"
#include "packarea.h"
#include "zevplat.h"

#include <cstdio>
#include <string>

namespace {

using kolmem::Area;
using kolmem::kMinArea;

// Waits for n key presses; the end of standard input counts as a key press.
void wait_keys(int n) {
    for (int i = 0; i < n; ++i)
        if (getchar() == EOF) return;
}

bool formatted(const Area &a) {
    return a.head_size() == sizeof(PackHead) && a.mail_size() == sizeof(MailPack) && a.size() >= kMinArea;
}

}  // namespace

extern "C" int DisUnUsedPackMem(char *ptrMemStore) {
    if (ptrMemStore == nullptr) return KOL_NOARG;
    Area a(ptrMemStore);
    fprintf(stderr, "iUnusedStore = [%ld] iPackUnused =[%ld] iHEADSIZE=[%d] iPACKSIZE =[%d]\n",
            static_cast<long>(a.unused()), static_cast<long>(a.first()), a.head_size(), a.mail_size());
    fprintf(stderr, " lPosi       iLength     lNextPosi     lPrePosi     iPackLength\n");
    unsigned long b = formatted(a) ? a.first() : 0;
    if (b != 0 && !a.holds(b)) b = 0;
    for (long row = 1; b != 0; ++row) {
        fprintf(stderr, "[%10ld] [%6d] [%10ld]  [%10ld] [%6d]\n", static_cast<long>(b), static_cast<int>(a.len(b)),
                static_cast<long>(a.next(b)), static_cast<long>(a.pre(b)), static_cast<int>(a.stored(b)));
        if (row % 10 == 1) wait_keys(2);
        unsigned long n = a.next(b);
        b = a.hop_ok(b, n) ? n : 0;
    }
    wait_keys(2);
    return KOL_SUCCESS;
}

extern "C" int DisPackDetail(char *ptrMemStore, unsigned long lPackPosi) {
    if (ptrMemStore == nullptr) return KOL_NOARG;
    Area a(ptrMemStore);
    if (!formatted(a) || !a.holds(lPackPosi) || a.stored(lPackPosi) > a.len(lPackPosi)) {
        fprintf(stderr, "Posi[%ld] names no block of this pack memory\n", static_cast<long>(lPackPosi));
        return KOL_FAIL;
    }
    const unsigned long b = lPackPosi;
    fprintf(stderr, "Posi[%ld] iLength[%d] iPackLength[%d] lPre[%ld] lNext[%ld]\n", static_cast<long>(b),
            static_cast<int>(a.len(b)), static_cast<int>(a.stored(b)), static_cast<long>(a.pre(b)),
            static_cast<long>(a.next(b)));
    fprintf(stderr, "*** 十六进制报文(开始) ***\n");
    const int n = static_cast<int>(a.stored(b));
    std::string shown(static_cast<size_t>(n) + 1, '\0');  // masked as the debug log masks a dump
    StrBodyMask(a.data(b), n, shown.data());
    const unsigned char *data = reinterpret_cast<const unsigned char *>(shown.data());
    std::string line;
    for (int row = 0; row < n; row += 16) {
        char cell[32];
        snprintf(cell, sizeof cell, "M(%6.6d)=< ", row);
        line = cell;
        for (int i = row; i < row + 16; ++i) {
            if (i < n) snprintf(cell, sizeof cell, "%02x ", data[i]);
            line += i < n ? cell : "   ";
        }
        line += "> ";
        for (int i = row; i < row + 16 && i < n; ++i)
            line += data[i] <= 0x20 ? '.' : (data[i] >= 0x80 ? '*' : static_cast<char>(data[i]));
        line += '\n';
        fputs(line.c_str(), stderr);
    }
    fprintf(stderr, "                    *** 十六进制报文(结束) ***\n");
    return KOL_SUCCESS;
}
