// The stand-in of the sign-on key exchange (custfun.h).
#include "custfun30.h"

#include "kolsys.h"
#include "zev30.h"
#include "zevsock.h"

#include <cstdio>
#include <cstring>

extern "C" int _FunKeyChange(char comheadtype, int sockfd) {
    // Some frame types put their prefix in front of the body in place: the buffer has room for it.
    static char request[64];
    snprintf(request, sizeof request, "%s", "0800KEYX");
    if (TCPWrite(comheadtype, sockfd, request, 8) != 0) {
        KOL_DEBUGERR("签到报文发送失败 socket[%d]", sockfd);
        return -1;
    }
    static char answer[iMAXBODYLEN + 1];
    short len = 0;
    if (TCPRead(comheadtype, iMAXBODYLEN, sockfd, &len, answer, kKeyChangeSeconds) == -1 || len < 6 ||
        memcmp(answer, "081000", 6) != 0) {
        KOL_DEBUGERR("签到应答失败 socket[%d] 长度[%d]", sockfd, len);
        return -1;
    }
    kolDebug("签到交换密钥完成 socket[%d]", sockfd);
    return 0;
}
