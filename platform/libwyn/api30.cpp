// The platform's mailbox calls: attach, read, timed read, write, detach (libwynapi30), and the write
// that acknowledges the message read last.
#include "wynint.h"

using namespace wyn;

namespace {

// Checks the callers' arguments and hands the work to ReadOwn, WriteTo, Attach and Detach, on the
// state in g. Attach, read and write first call Map() and return WYN_EFAIL if it fails. A read
// also needs an attached mailbox, so ZEVMBattach must come before it; the write path makes no such
// check here. Both reads share one helper and differ in the wait they pass, as both writes differ
// in the ack flag.
int Read(char *pBuf, int *piLen, short *piSrcMb, short *piPri, short *piClass, int *piType, int waitSec) {
    if (pBuf == nullptr || piLen == nullptr || piSrcMb == nullptr || piPri == nullptr || piClass == nullptr ||
        piType == nullptr || *piLen < 0)
        return WYN_EARG;
    if (!Map()) return WYN_EFAIL;
    if (!g.attached) return WYN_ENOTATT;
    return ReadOwn(pBuf, piLen, piSrcMb, piPri, piClass, piType, waitSec);
}

// A null buffer is accepted only with length 0.
int Write(const char *pBuf, int iLen, short iMbId, short iPri, short iClass, int iType, bool ack) {
    if (iLen < 0 || iLen > WYN_MAXMSG || (iLen > 0 && pBuf == nullptr)) return WYN_EARG;
    if (!Map()) return WYN_EFAIL;
    // The cast keeps the id's 16 bits without sign extension: -1 is looked up as 65535.
    uint32_t m = FindOwn(static_cast<uint16_t>(iMbId));
    // An index at or past the mailbox count is how a failed lookup shows, so it must not reach
    // WriteTo.
    if (m >= g.a.h->nMb) return WYN_ENOMB;
    return WriteTo(m, pBuf, iLen, static_cast<uint16_t>(iPri), static_cast<uint16_t>(iClass), iType, ack);
}

}  // namespace

extern "C" int ZEVMBattach(short iMbId) {
    if (!Map()) return WYN_EFAIL;
    return Attach(static_cast<uint16_t>(iMbId));
}

extern "C" int ZEVMBread(char *pBuf, int *piLen, short *piSrcMb, short *piPri, short *piClass, int *piType) {
    return Read(pBuf, piLen, piSrcMb, piPri, piClass, piType, -1);
}

extern "C" int ZEVMBreadnw(char *pBuf, int *piLen, short *piSrcMb, short *piPri, short *piClass, int *piType,
                           int iWait) {
    // Negative waits become 0, so they cannot be taken for the -1 that ZEVMBread passes.
    return Read(pBuf, piLen, piSrcMb, piPri, piClass, piType, iWait > 0 ? iWait : 0);
}

extern "C" int ZEVMBwrite(const char *pBuf, int iLen, short iMbId, short iPri, short iClass, int iType) {
    return Write(pBuf, iLen, iMbId, iPri, iClass, iType, false);
}

extern "C" int Wyn_Write_Ack(const char *pBuf, int iLen, short iMbId, short iPri, short iClass, int iType) {
    return Write(pBuf, iLen, iMbId, iPri, iClass, iType, true);
}

extern "C" int ZEVMBdetach(void) {
    // Looks at the mapping without calling Map(), so a detach with nothing mapped ends here.
    if (g.a.base == nullptr) return WYN_ENOTATT;
    return Detach(false);
}
