// Whole messages on a TCP link, delimited by the link's frame type (zevsock.h has the table).
// A peer controls every byte: each length is decoded and checked against the room of the buffer
// before the body is read, and a frame whose length the prefix cannot carry is never written.
// The time-out of a read bounds the whole frame, measured on the monotonic clock.
#include "zevsock.h"

#include "cardtext.h"
#include "globle_zev30.h"
#include "kolsys.h"
#include "zev30.h"
#include "zevcode.h"
#include "zevfilex.h"
#include "zevplat.h"
#include "zevsplay.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kMsgRoom = iMAXMSGLEN;                     // a whole '9' message: 32767
constexpr int kBodyRoom = iMAXMSGLEN - iMSGHEADLEN - 1;  // body area less the NUL: 31662
constexpr int kMaxNineBody = iMAXMSGLEN - iMSGHEADLEN;   // 31663
constexpr int kDigitsOffset = 416;                       // aMemo2 + 80: the 14 digits of a 'C' frame
constexpr int kBcdLen = 7;
constexpr int kMaxPlain = 2048;  // the most a compressed frame carries, before and after compression

short HeadBodylen(const char *head) {
    short v;
    memcpy(&v, head + offsetof(MSGHEAD, iBodylen), sizeof v);
    return v;
}

// n digits of v, zero-filled, right-aligned; false when v does not fit.
bool PutDigits(char *p, int n, long v) {
    if (v < 0) return false;
    for (int i = n - 1; i >= 0; i--) {
        p[i] = (char)('0' + v % 10);
        v /= 10;
    }
    return v == 0;
}

bool AllBcdDigits(const char *bcd, int bytes) {
    for (int i = 0; i < bytes; i++) {
        unsigned char c = (unsigned char)bcd[i];
        if ((c >> 4) > 9 || (c & 0x0F) > 9) return false;
    }
    return true;
}

// Prefix size of each type that announces a length; 0 for the others.
int PrefixSize(char t) {
    switch (t) {
        case '2':
        case 'C':
        case '4': return 2;
        case '5': return 3;
        case '6':
        case '8':
        case 'A':
        case 'B': return 4;
        case '7':
        case '3':
        case 'N': return 8;
        default: return 0;
    }
}

// The body length the prefix of a frame of type t announces (its PrefixSize(t) bytes at prefix; a '1'
// frame has none and is max_len long) into *len, -1 when the prefix is no length; false for a type
// whose length no prefix carries ('0', '9', 'U') or that is unknown.
bool PrefixLength(char t, const char *prefix, short max_len, long *len) {
    switch (t) {
        case '1': *len = max_len; return true;
        case '2':
        case 'C': *len = ((unsigned char)prefix[0] << 8) | (unsigned char)prefix[1]; return true;
        case '3': {
            uint32_t n;
            memcpy(&n, prefix, sizeof n);
            *len = (long)ntohl(n);
            return true;
        }
        case '4':
        case '5':
        case '7':
        case '8':
        case 'A':
        case 'B': *len = peerwire::Digits(prefix, PrefixSize(t)); return true;
        case '6': {
            long v = peerwire::Digits(prefix, PrefixSize(t));
            *len = v < 0 ? v : v < 4 ? -1 : v - 4;
            return true;
        }
        case 'N': *len = peerwire::TextLength(prefix); return true;
        default: return false;
    }
}

// What the rules of a read make of the body length len announced for a frame of type t: taken, or
// why it is refused before its body is read.
enum class Verdict { Taken, ShortOfDigits, NineNegative, NineAboveRoom, CupRefused, NoLength, AboveRoom, AbovePlain };

Verdict Judge(char t, long len) {
    if (t == 'C' && len >= 0 && len < kBcdLen) return Verdict::ShortOfDigits;
    if (t == '9') return len < 0 ? Verdict::NineNegative : len > kMaxNineBody ? Verdict::NineAboveRoom : Verdict::Taken;
    if (len < 0) return t == 'U' ? Verdict::CupRefused : Verdict::NoLength;
    if (len > kBodyRoom) return Verdict::AboveRoom;
    if ((t == 'A' || t == 'B') && len > kMaxPlain) return Verdict::AbovePlain;
    return Verdict::Taken;
}

// The peer of fd as "address:port" (the descriptor when it has none).
std::string PeerName(int fd) {
    sockaddr_storage a{};
    socklen_t n = sizeof a;
    char host[INET6_ADDRSTRLEN] = "";
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&a), &n) == 0) {
        if (a.ss_family == AF_INET) {
            const auto *v4 = reinterpret_cast<const sockaddr_in *>(&a);
            if (inet_ntop(AF_INET, &v4->sin_addr, host, sizeof host) != nullptr)
                return std::string(host) + ":" + std::to_string(ntohs(v4->sin_port));
        } else if (a.ss_family == AF_INET6) {
            const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(&a);
            if (inet_ntop(AF_INET6, &v6->sin6_addr, host, sizeof host) != nullptr)
                return "[" + std::string(host) + "]:" + std::to_string(ntohs(v6->sin6_port));
        }
    }
    return "fd " + std::to_string(fd);
}

// A read of want bytes (what: the part of the frame; began: bytes of the frame came before it) that
// ended with got: the peer closed before the frame was whole. A frame cut short is a failed read,
// never a frame: one line naming the peer and how much came (none when the peer closed before the
// frame began, the way a connection ends), errno ECONNRESET. -1.
int CutShort(char type, int fd, int got, long want, const char *what, bool began) {
    if (began || got > 0)
        KOL_DEBUGERR("TCPRead: frame type [%c] from %s: the peer closed after %d of %ld %s bytes", type,
                     PeerName(fd).c_str(), got, want, what);
    errno = ECONNRESET;
    return -1;
}

// Reads the body of len bytes behind what is there (began: a prefix came before it); len, or -1 on an
// error, a time-out or a peer close (CutShort).
int ReadBody(char type, int fd, char *buf, int len, long deadline, bool began) {
    int r = ZevSockReadFull(fd, buf, len, deadline);
    if (r < 0) {
        if (errno == ETIMEDOUT)
            kolDebugerr("%s:%d pid=%d %s", "libpeerwire", __LINE__, (int)getpid(), "Time out");
        else
            kolDebugerr("ret =[%d] error=[%s]", r, strerror(errno));
        return -1;
    }
    if (igLogLevel >= 1) kolDebug("套接字=[%d] 本次接收报文长度 =[%d]", fd, r);
    if (r < len) return CutShort(type, fd, r, len, "body", began);
    return len;
}

// Collects a '0' frame: everything until the peer ends its writing; the bytes are kept. A frame of
// more than the room is refused (EMSGSIZE), never cut to it.
int ReadUntilClose(int fd, char *buf, long deadline, short *ilReadlen) {
    int got = ZevSockReadFull(fd, buf, kBodyRoom, deadline);
    if (got == kBodyRoom) {
        char more;
        int r = ZevSockReadFull(fd, &more, 1, deadline);
        if (r > 0) {
            KOL_DEBUGERR("TCPRead: frame type [0] from %s: more than the room of %d bytes before the peer's end, refused",
                         PeerName(fd).c_str(), kBodyRoom);
            errno = EMSGSIZE;
            return -1;
        }
        if (r < 0) got = -1;
    }
    if (got < 0) {
        if (errno == ETIMEDOUT)
            kolDebugerr("%s:%d pid=%d %s", "libpeerwire", __LINE__, (int)getpid(), "Time out");
        else
            kolDebugerr("ret =[%d] error=[%s]", got, strerror(errno));
        return -1;
    }
    *ilReadlen = (short)got;
    buf[got] = '\0';
    return 0;
}

// A frame whose prefix announces a length that cannot be taken: logged with the length and why, and
// errno says it to the caller (EMSGSIZE: above the room; EBADMSG: not a length at all). -1.
int Refuse(char type, long len, const char *why, int err) {
    KOL_DEBUGERR("TCPRead: frame type [%c] announces length [%ld]: %s, refused", type, len, why);
    errno = err;
    return -1;
}

// A frame that Judge refused, with its line. -1.
int Refuse(char type, long len, Verdict v) {
    switch (v) {
        case Verdict::ShortOfDigits: return Refuse(type, len, "shorter than its packed digits", EBADMSG);
        case Verdict::NineNegative: return Refuse(type, len, "a negative iBodylen", EBADMSG);
        case Verdict::NineAboveRoom: return Refuse(type, len, "iBodylen above the room of 31663 bytes", EMSGSIZE);
        case Verdict::NoLength: return Refuse(type, len, "a prefix that is no length", EBADMSG);
        case Verdict::AboveRoom: return Refuse(type, len, "above the room of 31662 bytes", EMSGSIZE);
        case Verdict::AbovePlain:
            KOL_DEBUGERR("读取到的报文长度[%ld]超出2048,准备丢掉", len);
            errno = EMSGSIZE;
            return -1;
        default: return -1;  // the card network's head: its reader does not tell a read error from a refusal, and logs neither
    }
}

}  // namespace

namespace {
ZevLinkDumper g_dumper = nullptr;
}

extern "C" {

void ZevLinkDumpSet(ZevLinkDumper dumper) { g_dumper = dumper; }

void ZevLinkDump(const char *frame, int len, int at) {
    if (frame == nullptr || len <= 0) return;
    if (at < 0 || at > len) at = 0;
    if (g_dumper != nullptr) {
        g_dumper(frame, len, at);
        return;
    }
    kolDebug("报文长度[%d]", len);
    kolDebugOpaque(frame, len);
}

int TCPRead(char Send_type, short Max_len, int sockfd, short *ilReadlen, char *plReadBuff, short timeout) {
    if (igLogLevel >= 2)
        KOL_DEBUG("TCPRead的Send_type[%c],Max_len[%d],sockfd[%d],timeout[%d]", Send_type, Max_len, sockfd, timeout);
    if (!ilReadlen || !plReadBuff) return -1;
    long deadline = timeout > 0 ? ZevSockNowMs() + (long)timeout * 1000 : 0;
    char prefix[8];
    int ps = PrefixSize(Send_type);
    if (ps > 0) {
        int got = ZevSockReadFull(sockfd, prefix, ps, deadline);
        if (got < 0) return -1;
        if (got < ps) return CutShort(Send_type, sockfd, got, ps, "prefix", false);
    }

    long len = 0;
    int skip = 0;  // bytes at the start of the frame that are not body ('C': the packed digits)
    char *dst = plReadBuff;
    switch (Send_type) {
        case '0': return ReadUntilClose(sockfd, plReadBuff, deadline, ilReadlen);
        case 'U': {
            bool keepalive = false;
            len = peerwire::CupReadHead(sockfd, deadline, &keepalive);
            if (keepalive) {
                *ilReadlen = 0;
                return 0;
            }
            break;
        }
        case '9': {
            int r = ZevSockReadFull(sockfd, plReadBuff, iMSGHEADLEN, deadline);
            if (r != iMSGHEADLEN) {
                if (r > 0) return CutShort(Send_type, sockfd, r, iMSGHEADLEN, "head", false);
                if (r < 0)
                    KOL_DEBUGERR("读取报文失败返回[%d],错误信息[%d:%s]", r, errno, strerror(errno));
                else
                    KOL_DEBUGERR("读取报文长度为[0],错误信息[%s]", "peer closed");
                if (r == 0) errno = ECONNRESET;
                return -1;
            }
            len = HeadBodylen(plReadBuff);
            dst = plReadBuff + iMSGHEADLEN;
            break;
        }
        default:
            if (!PrefixLength(Send_type, prefix, Max_len, &len)) {
                KOL_DEBUGERR("TCPRead: unknown frame type [%c]", Send_type);
                return -1;
            }
            if (Send_type == 'C') {
                if (igLogLevel >= 2) KOL_DEBUG("cQEXPOSTYPE ilMax_len =[%ld]", len);
                skip = kBcdLen;
            }
            break;
    }
    if (igLogLevel >= 2)
        KOL_DEBUG("报文头类型[%c]实际最大的报文长度[%ld]实际读取到的长度[%d]", Send_type, len, ps);
    if (Verdict v = Judge(Send_type, len); v != Verdict::Taken) return Refuse(Send_type, len, v);
    if (len == 0 && Send_type != '9') {
        *ilReadlen = 0;
        plReadBuff[0] = '\0';
        return 0;
    }
    bool began = ps > 0 || Send_type == '9' || Send_type == 'U';  // a prefix or a head came already
    int r = len > 0 ? ReadBody(Send_type, sockfd, dst, (int)len, deadline, began) : 0;
    if (r < 0) return -1;
    int taken = (int)len;
    if (Send_type == '9') {
        taken += iMSGHEADLEN;
        if (plReadBuff[offsetof(MSGHEAD, aMemo1)] != '\0') {
            if (igLogLevel >= 2)
                KOL_DEBUG("8583包的交易中保存的bitmap[%.29s]", plReadBuff + offsetof(MSGHEAD, aMemo1));
            // A failed transfer leaves the frame good, unless it stopped inside a record: then the
            // stream has lost its place and the connection cannot go on.
            if (ZevFileRecvWithin(sockfd, deadline) == -2) return -1;
        }
    }
    if (Send_type == 'C') {
        if (!AllBcdDigits(plReadBuff, kBcdLen)) {
            KOL_DEBUGERR("TCPRead: packed digits of a C frame are not decimal");
            errno = EBADMSG;
            return -1;
        }
        ZEVBCD2ASC(plReadBuff, pgCommArea + kDigitsOffset, 14, 0);
        memmove(plReadBuff, plReadBuff + skip, (size_t)(len - skip));
        if (igLogLevel >= 2) ZevLinkDump(plReadBuff, (int)(len - skip), 0);
    }
    *ilReadlen = (short)(taken - skip);
    if (Send_type == 'U' && igLogLevel >= 2) {
        KOL_DEBUG("tcpread读取到银联报文...");
        ZevLinkDump(plReadBuff, taken, 0);
        KOL_DEBUG("tcpread读取到银联报文结束");
    }
    if (Send_type == 'A' || Send_type == 'B') {
        static unsigned char plain[iMSGBUFSIZE];
        unsigned int n = 0;
        ExpandString((unsigned char *)plReadBuff, (unsigned int)len, plain, &n);
        memcpy(plReadBuff, plain, n);
        *ilReadlen = (short)n;
    }
    if (*ilReadlen != iMAXMSGLEN) plReadBuff[*ilReadlen] = '\0';
    return taken;
}

int TCPFrameSize(char Send_type, short Max_len, const char *buf, int n, long *size) {
    if (!buf || !size || n < 0) return -1;
    long len = 0;
    int before = 0;  // bytes of the frame before its body
    switch (Send_type) {
        case '0': *size = kBodyRoom + 1; return 1;  // no length: the bytes at which the read refuses it
        case 'U': {
            bool keepalive;
            len = peerwire::CupLength(buf, n, &keepalive);
            if (len == peerwire::kCupMore) {
                *size = n < 4 ? 4 : 4 + peerwire::kCupHeadLen;
                return 0;
            }
            before = keepalive ? 4 : 4 + peerwire::kCupHeadLen;
            break;
        }
        case '9':
            if (n < iMSGHEADLEN) {
                *size = iMSGHEADLEN;
                return 0;
            }
            len = HeadBodylen(buf);
            before = iMSGHEADLEN;
            break;
        default:
            before = PrefixSize(Send_type);
            if (n < before) {
                *size = before;
                return 0;
            }
            if (!PrefixLength(Send_type, buf, Max_len, &len)) return -1;
            break;
    }
    if (Judge(Send_type, len) != Verdict::Taken) return -1;
    *size = before + len;
    return 1;
}

int TCPWrite(char Send_type, int sockfd, char *plCommArea, short ilSendlen) {
    if (igLogLevel >= 2)
        KOL_DEBUG("发送类型 =[%c],套接字 =[%d],发送报文长度 =[%d]", Send_type, sockfd, ilSendlen);
    if (!plCommArea || ilSendlen < 0) return -1;
    int len = ilSendlen;
    int ps = Send_type == '9' ? 0 : PrefixSize(Send_type);
    if (Send_type == '9') {
        short body = HeadBodylen(plCommArea);
        if (len != iMSGHEADLEN + body || body < 0 || len > kMsgRoom) return -1;
    } else if (len + ps > kBodyRoom) {
        return -1;
    }
    char prefix[8];
    static peerwire::TextFrame text;
    text = peerwire::TextFrame{};
    switch (Send_type) {
        case '2':
            prefix[0] = (char)(len >> 8);
            prefix[1] = (char)len;
            break;
        case '3': {
            uint32_t n = htonl((uint32_t)len);
            memcpy(prefix, &n, 4);
            memset(prefix + 4, 0, 4);
            break;
        }
        case '4':
        case '5':
            if (!PutDigits(prefix, ps, len)) return -1;
            break;
        case '6':
        case '7':
        case '8': {
            char head[8];
            if (!PutDigits(head, ps, Send_type == '6' ? len + 4 : len)) return -1;
            memmove(plCommArea + ps, plCommArea, (size_t)len);
            memcpy(plCommArea, head, (size_t)ps);
            len += ps;
            if (Send_type == '8' && igLogLevel >= 2) ZevLinkDump(plCommArea, len, ps);
            ps = 0;
            break;
        }
        case 'C': {
            const char *digits = pgCommArea + kDigitsOffset;
            for (int i = 0; i < 14; i++)
                if (digits[i] < '0' || digits[i] > '9') {
                    KOL_DEBUGERR("TCPWrite: the 14 digits of a C frame are not decimal");
                    return -1;
                }
            if (len + 2 + kBcdLen > kBodyRoom) return -1;
            memmove(plCommArea + 2 + kBcdLen, plCommArea, (size_t)len);
            plCommArea[0] = (char)((len + kBcdLen) >> 8);
            plCommArea[1] = (char)(len + kBcdLen);
            ZEVASC2BCD(digits, plCommArea + 2, 14, 0);
            len += 2 + kBcdLen;
            plCommArea[len] = '\0';
            short framelen = (short)len;
            memcpy(pgCommArea + offsetof(MSGHEAD, iBodylen), &framelen, sizeof framelen);
            if (igLogLevel >= 2) ZevLinkDump(plCommArea, len, 2 + kBcdLen);
            ps = 0;
            break;
        }
        case 'A':
        case 'B': {
            if (len > kMaxPlain) {
                KOL_DEBUGERR("Tolm的交易报文[%d]超过2048的长度准备丢弃。", len);
                return -1;
            }
            static unsigned char packed[iMSGBUFSIZE];
            unsigned int n = CompressString((unsigned char *)plCommArea, (unsigned int)len, packed);
            if (n > (unsigned)kMaxPlain) {  // the reading side would refuse it: nothing goes out
                KOL_DEBUGERR("TCPWrite: compressed form [%u] of [%d] bytes exceeds 2048", n, len);
                return -1;
            }
            PutDigits(plCommArea, 4, (long)n);
            memcpy(plCommArea + 4, packed, n);
            len = (int)n + 4;
            ps = 0;
            break;
        }
        case 'U':
            len = peerwire::CupBuild(plCommArea, len, kBodyRoom);
            if (len < 0) return -1;
            ps = 0;
            break;
        case 'N':
            text = peerwire::TextBuild(plCommArea, len, kBodyRoom);
            if (text.len < 0) return -1;
            len = text.len;
            ps = 0;
            break;
        default: ps = 0; break;
    }
    if (ps > 0 && ZevSockWriteMore(sockfd, prefix, ps) != ps) {
        kolDebugerr("3、返回失败");
        return -1;
    }
    if (ZevSockWriteFull(sockfd, plCommArea, len) != len) {
        kolDebugerr("3、返回失败");
        if (text.file >= 0) close(text.file);  // the clearing file is kept for another try
        return -1;
    }
    if (igLogLevel >= 1) kolDebug("写入长度为:[%d]", len);
    if (text.file >= 0 && peerwire::TextSendFile(sockfd, text) != 0) return -1;
    if (Send_type == '9' && plCommArea[offsetof(MSGHEAD, aMemo1)] != '\0') {
        char name[sizeof(((MSGHEAD *)nullptr)->aMemo1)];
        memcpy(name, plCommArea + offsetof(MSGHEAD, aMemo1), sizeof name);
        name[sizeof name - 1] = '\0';
        if (igLogLevel >= 2) KOL_DEBUG("发送交易8583包的Bitmap[%s]", name);
        // A file that cannot be read goes as an abort record and the frame stands; a socket that
        // fails inside the exchange fails the write.
        if (ZevFileSendPart(sockfd, name, 0, 0, 1) == -2) return -1;
    }
    if (igLogLevel >= 1) kolDebug("4、成功发出");
    return 0;
}

int AddHttpHead(char *sendmsg, short *sendlen, char *IpAdress, int Port, char *Charset, char *SevName, short fileflag,
                short rqflag) {
    if (!sendmsg || !sendlen || *sendlen < 0) return -1;
    if (igLogLevel >= 2) kolDebug("1AddHttpHead [%d][%d][%d]", fileflag, rqflag, *sendlen);
    if (fileflag != 0) return 0;
    static char work[iMSGBUFSIZE];
    int n;
    if (rqflag == 1)
        n = snprintf(work, sizeof work, "POST %s HTTP/1.1\nHost: %s:%d\n", SevName ? SevName : "",
                     IpAdress ? IpAdress : "", Port);
    else
        n = snprintf(work, sizeof work, "HTTP/1.1 200 OK\n");
    n +=
        snprintf(work + n, sizeof work - (size_t)n, "Content-Type: application/xml; charset=%s\nContent-Length: %d\n\n",
                 Charset ? Charset : "", *sendlen);
    if (n < 0 || n + *sendlen > kMsgRoom) return -1;  // the joined message would not fit its buffer
    memcpy(work + n, sendmsg, (size_t)*sendlen);
    n += *sendlen;
    memcpy(sendmsg, work, (size_t)n);
    sendmsg[n] = '\0';
    *sendlen = (short)n;
    if (igLogLevel >= 2) kolDebug("2AddHttpHead [%d]", n);
    return 0;
}

}  // extern "C"
