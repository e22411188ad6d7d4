// The mail store: taking a mail descriptor with its chain of blocks for a write, and giving read or
// unfinished mails back, all under the store lock (area.cpp tells the states of a mail).
#include "wynint.h"

#include "kolsys.h"

namespace wyn {

// Under the store lock: a mail descriptor with a chain of blocks for len bytes, bound for mailbox m,
// in state writing for slot owner; nMail when the store has no room.
uint32_t AllocMail(uint32_t m, uint32_t len, uint16_t owner) {
    Area &a = g.a;
    AreaHead *h = a.h;
    const uint32_t nMail = h->nMail, nBlocks = h->nBlocks;
    const uint32_t need = (len + h->blockSize - 1) / h->blockSize;
    for (int attempt = 0; attempt < 2; ++attempt) {
        uint32_t d = a.pub->iFstEmptyMH;
        if (d >= nMail || need > h->freeBlocks) return nMail;
        uint32_t first = h->freeBlockHead, last = first;
        bool sound = first < nBlocks || need == 0;
        for (uint32_t i = 1; sound && i < need; ++i) {
            if (i == need / 2) WYN_TP(kTpStoreAlloc);
            last = a.next[last];
            sound = last < nBlocks;
        }
        if (!sound || StateOf(a.mail[d]) != kMailFree) {
            KOL_DEBUGERR("mailbox store: free lists inconsistent; rebuilt");
            RepairStore();
            continue;
        }
        a.pub->iFstEmptyMH = a.mail[d].iNextMail;
        if (need > 0) {
            h->freeBlockHead = a.next[last];
            a.next[last] = nBlocks;
            h->freeBlocks -= need;
        } else {
            first = nBlocks;
        }
        Wyn_Mail_Tab &x = a.mail[d];
        x.iMailBeginPosi = first;
        x.iMailPosi = need;
        x.iMailSize = len;
        x.iNextMail = nMail;
        a.mailx[d].mbIdx = m;
        a.mailx[d].owner = owner;
        a.mailx[d].again = 0;
        a.pub->iCurMailNum++;
        SetState(x, kMailWriting);
        return d;
    }
    return nMail;
}

void FreeMail(uint32_t d) {
    Area &a = g.a;
    AreaHead *h = a.h;
    Wyn_Mail_Tab &x = a.mail[d];
    SetState(x, kMailFree);
    const uint32_t n = x.iMailPosi, nBlocks = h->nBlocks;
    if (n > 0) {
        uint32_t first = static_cast<uint32_t>(x.iMailBeginPosi), last = first;
        bool sound = n <= nBlocks && first < nBlocks;
        for (uint32_t i = 1; sound && i < n; ++i) {
            last = a.next[last];
            sound = last < nBlocks;
        }
        if (!sound) {
            RepairStore();  // rebuilds both free lists from the mails still in use, this one excluded
            return;
        }
        a.next[last] = h->freeBlockHead;
        h->freeBlockHead = first;
        h->freeBlocks += n;
    }
    x.iNextMail = a.pub->iFstEmptyMH;
    a.pub->iFstEmptyMH = d;
    if (a.pub->iCurMailNum > 0) a.pub->iCurMailNum--;
}

void FlushRead() {
    if (g.nPending == 0 || g.slot == kNone16) return;
    if (LockStore()) {
        WYN_TP(kTpReadFreeing);
        for (uint32_t i = 0; i < g.nPending; ++i) {
            uint32_t d = g.pending[i];
            if (d < g.a.h->nMail && StateOf(g.a.mail[d]) == kMailRead && g.a.mailx[d].owner == g.slot) FreeMail(d);
        }
        UnlockStore();
    }
    g.nPending = 0;
    g.pendingBlocks = 0;
}

uint32_t FreeOwnedBy(uint16_t si) {
    Area &a = g.a;
    const uint32_t nMail = a.h->nMail;
    uint32_t freed = 0;
    bool locked = false;
    for (uint32_t d = 0; d < nMail; ++d) {
        char st = StateOf(a.mail[d]);
        if ((st != kMailWriting && st != kMailRead && st != kMailHeld) || a.mailx[d].owner != si) continue;
        if (!locked && !(locked = LockStore())) return freed;
        st = StateOf(a.mail[d]);
        if ((st == kMailWriting || st == kMailRead || st == kMailHeld) && a.mailx[d].owner == si) {
            FreeMail(d);
            freed += st == kMailWriting;
        }
    }
    if (locked) UnlockStore();
    return freed;
}

}  // namespace wyn
