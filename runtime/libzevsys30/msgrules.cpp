// The rules every reader and writer of a platform message keeps.
#include "globle_zev30.h"
#include "kolpack.h"
#include "kolsys.h"
#include "wyn.h"

// Checks a message's length and its head's iBodylen before the bytes are used or sent. On the way
// in, ZevMsgAccept bounds both and ends the body with a NUL, and ZevMsgAcceptFml then demands
// tagged fields. On the way out, both writers take their length from ZevMsgLen and pass on the
// globals igPri, igClass and igType.
extern "C" int ZevMsgAccept(char *buf, int len) {
    if (buf == nullptr || len < iMSGHEADLEN || len > iMAXMSGLEN) {
        KOL_DEBUGERR("message refused: length [%d] outside %d..%d", len, iMSGHEADLEN, iMAXMSGLEN);
        return -1;
    }
    const auto *head = reinterpret_cast<const MSGHEAD *>(buf);
    if (head->iBodylen < 0 || head->iBodylen > len - iMSGHEADLEN) {
        KOL_DEBUGERR("message refused: iBodylen [%d] does not fit length [%d]", head->iBodylen, len);
        return -1;
    }
    // The NUL lands one byte past the body, so buf needs room beyond len when the body fills it.
    buf[iMSGHEADLEN + head->iBodylen] = '\0';
    return 0;
}

extern "C" int ZevMsgAcceptFml(char *buf, int len) {
    if (ZevMsgAccept(buf, len) != 0) return -1;
    int bad = 0;
    // FmlCheck runs after the length rules, since it relies on a plausible iBodylen.
    if (FmlCheck(buf, &bad) != 0) {
        const auto *head = reinterpret_cast<const MSGHEAD *>(buf);
        KOL_DEBUGERR("message refused: body malformed at byte [%d] of [%d] (not a run of tagged fields), lTrnid[%d] "
                     "iMsgClass[%d]",
                     bad, head->iBodylen, head->lTrnid, head->iMsgClass);
        return -1;
    }
    return 0;
}

extern "C" int ZevMsgLen(const char *buf) {
    const auto *head = reinterpret_cast<const MSGHEAD *>(buf);
    if (buf == nullptr || head->iBodylen < 0 || head->iBodylen > iMAXBODYLEN) {
        KOL_DEBUGERR("message not written: iBodylen [%d] outside 0..%d", buf ? head->iBodylen : -1, iMAXBODYLEN);
        return -1;
    }
    return iMSGHEADLEN + head->iBodylen;
}

extern "C" int ZevMsgWrite(const char *buf, short mailbox) {
    int len = ZevMsgLen(buf);
    if (len < 0) return -1;
    return ZEVMBwrite(buf, len, mailbox, igPri, igClass, igType);
}

extern "C" int ZevMsgWriteAck(const char *buf, short mailbox) {
    int len = ZevMsgLen(buf);
    if (len < 0) return -1;
    return Wyn_Write_Ack(buf, len, mailbox, igPri, igClass, igType);
}
