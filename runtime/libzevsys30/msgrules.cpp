// The rules every reader and writer of a platform message keeps.
#include "globle_zev30.h"
#include "kolpack.h"
#include "kolsys.h"
#include "wyn.h"

extern "C" int ZevMsgAccept(char *buf, int len) {
    if (buf == nullptr || len < iMSGHEADLEN || len > iMAXMSGLEN) {
        kolDebugerr("message refused: length [%d] outside %d..%d [%s:%d]", len, iMSGHEADLEN, iMAXMSGLEN,
                    ZEV_FILE, __LINE__);
        return -1;
    }
    const auto *head = reinterpret_cast<const MSGHEAD *>(buf);
    if (head->iBodylen < 0 || head->iBodylen > len - iMSGHEADLEN) {
        kolDebugerr("message refused: iBodylen [%d] does not fit length [%d] [%s:%d]", head->iBodylen, len,
                    ZEV_FILE, __LINE__);
        return -1;
    }
    buf[iMSGHEADLEN + head->iBodylen] = '\0';
    return 0;
}

extern "C" int ZevMsgAcceptFml(char *buf, int len) {
    if (ZevMsgAccept(buf, len) != 0) return -1;
    int bad = 0;
    if (FmlCheck(buf, &bad) != 0) {
        const auto *head = reinterpret_cast<const MSGHEAD *>(buf);
        kolDebugerr("message refused: body malformed at byte [%d] of [%d] (not a run of tagged fields), lTrnid[%d] "
                    "iMsgClass[%d] [%s:%d]",
                    bad, head->iBodylen, head->lTrnid, head->iMsgClass, ZEV_FILE, __LINE__);
        return -1;
    }
    return 0;
}

extern "C" int ZevMsgLen(const char *buf) {
    const auto *head = reinterpret_cast<const MSGHEAD *>(buf);
    if (buf == nullptr || head->iBodylen < 0 || head->iBodylen > iMAXBODYLEN) {
        kolDebugerr("message not written: iBodylen [%d] outside 0..%d [%s:%d]", buf ? head->iBodylen : -1,
                    iMAXBODYLEN, ZEV_FILE, __LINE__);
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
