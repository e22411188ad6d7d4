// The records of the mailbox socket framing, sent and received in network byte order.
//
//   Wyn_Msg_Head [56]   Msg_Request [FileName 10][pad 2][iMsgLength 4]   Msg_Return [iRetPosi 4]
//   frame: Msg_Body [iCurDataPosi 4][iCurSize 4][cEndFlag 1][sMacCheck 8][pad 3] + iCurSize data bytes
#include "mboxwire.h"
#include "mboxwire_io.h"

#include "kolsys.h"
#include "zevplat.h"

#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace mboxwire {

bool WriteAll(int fd, const void *buf, size_t n) { return ZevSendAll(fd, buf, n, 0) == 0; }

// Callers compare the result with the size they asked for, so a short count is their sign that the
// peer closed. With n at 0 nothing is read and 0 comes back, which lets RecvSocketBuf accept a
// frame without data.
ssize_t ReadFull(int fd, void *buf, size_t n) {
    char *p = static_cast<char *>(buf);
    size_t got = 0;
    while (got < n) {
        ssize_t r = read(fd, p + got, n - got);
        if (r < 0) {
            // got is kept across the interruption, so the next read goes on at p + got and loses
            // nothing.
            if (errno == EINTR) {
                perror("errno");
                continue;
            }
            return -1;
        }
        // End of stream leaves the loop with the partial count: a peer that closes after 30 of 56
        // bytes gives 30, not -1.
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(got);
}

}  // namespace mboxwire

namespace {

using mboxwire::ReadFull;
using mboxwire::WriteAll;

// errno means something only when ReadFull answered -1; after a short count it may hold an older
// error, hence the fixed text.
const char *read_failure(ssize_t got) { return got < 0 ? strerror(errno) : "connection closed"; }

// The 16-bit fields of a head, converted alike in both directions.
std::array<uint16_t *, 9> head_shorts(Wyn_Msg_Head &h) {
    // The two 32-bit fields are converted separately by the callers, and the byte fields need no
    // conversion. A 16-bit field left out here would travel in host order. The pointers lead into
    // h, so the array must not outlive it.
    return {&h.iReqType, &h.iSrcMbId, &h.iSrcGrpId, &h.iSrcBusId, &h.iDstMbId, &h.iDstMbGrpId,
            &h.iPriority, &h.iClass, &h.iTimeOut};
}

}  // namespace

// The conversion happens in the caller's struct, which is left in network order even when the
// write fails. Sending the same head again without refilling it would put swapped values on the
// wire on a little-endian host.
extern "C" int SendHead(int sockfd, Wyn_Msg_Head *plMsgHead) {
    Wyn_Msg_Head &h = *plMsgHead;
    h.iType = static_cast<int32_t>(htonl(static_cast<uint32_t>(h.iType)));
    h.iResp_code = static_cast<int32_t>(htonl(static_cast<uint32_t>(h.iResp_code)));
    for (uint16_t *f : head_shorts(h)) *f = htons(*f);
    return WriteAll(sockfd, &h, sizeof h) ? WYN_WIRE_DONE : WYN_WIRE_FAIL;
}

extern "C" int RecvHead(int sockfd, Wyn_Msg_Head *plMsgHead) {
    Wyn_Msg_Head &h = *plMsgHead;
    ssize_t got = ReadFull(sockfd, &h, sizeof h);
    if (got != static_cast<ssize_t>(sizeof h)) {
        KOL_DEBUGERR("read socket head error ! got [%zd] of %zu bytes error[%s]", got, sizeof h, read_failure(got));
        return WYN_WIRE_NODATA;
    }
    // The search stops at the end of the field, so a name that passes can be used as a C string. A
    // refused head is left in network order.
    if (memchr(h.sSrcMbName, '\0', sizeof h.sSrcMbName) == nullptr) {
        KOL_DEBUGERR("socket head refused: sSrcMbName not terminated in its %zu bytes", sizeof h.sSrcMbName);
        return WYN_WIRE_NODATA;
    }
    h.iType = static_cast<int32_t>(ntohl(static_cast<uint32_t>(h.iType)));
    h.iResp_code = static_cast<int32_t>(ntohl(static_cast<uint32_t>(h.iResp_code)));
    for (uint16_t *f : head_shorts(h)) *f = ntohs(*f);
    return WYN_WIRE_DONE;
}

// Success is the number of bytes written, not WYN_WIRE_DONE; Msg_Put therefore tests for a result
// above 0. iMsgLength stays in network order afterwards.
extern "C" int SendSocketRequest(int sockfd, Msg_Request *plRequest) {
    plRequest->iMsgLength = htonl(plRequest->iMsgLength);
    return WriteAll(sockfd, plRequest, sizeof *plRequest) ? static_cast<int>(sizeof *plRequest) : -1;
}

extern "C" int RecvSocketRequest(int sockfd, Msg_Request *plRequest) {
    for (;;) {
        ssize_t got = ReadFull(sockfd, plRequest, sizeof *plRequest);
        if (got != static_cast<ssize_t>(sizeof *plRequest)) {
            kolDebugerr("read socket Request error ! error[%s]", read_failure(got));
            return WYN_WIRE_NODATA;
        }
        // Only the first 8 bytes decide, and the whole record has been consumed, so the next read
        // starts on a record boundary. This comes before the terminator check because a keep-alive
        // need not hold a terminated name.
        if (memcmp(plRequest->FileName, WYN_WIRE_ECHO, 8) != 0) break;  // keep-alive: no transfer
    }
    if (memchr(plRequest->FileName, '\0', sizeof plRequest->FileName) == nullptr) {
        KOL_DEBUGERR("socket Request refused: FileName not terminated in its %zu bytes", sizeof plRequest->FileName);
        return WYN_WIRE_NODATA;
    }
    // The length is passed on without a limit; Msg_Recv applies one, which differs for files and
    // messages.
    plRequest->iMsgLength = ntohl(plRequest->iMsgLength);
    return WYN_WIRE_DONE;
}

extern "C" int SendSocketReturn(int sockfd, Msg_Return *plReturn) {
    // The caller's position is overwritten, so a reused record needs iRetPosi set again, as
    // Msg_Recv does before each acknowledgement.
    plReturn->iRetPosi = htonl(plReturn->iRetPosi);
    return WriteAll(sockfd, plReturn, sizeof *plReturn) ? WYN_WIRE_DONE : WYN_WIRE_FAIL;
}

extern "C" int RecvSocketReturn(int sockfd, Msg_Return *plReturn) {
    ssize_t got = ReadFull(sockfd, plReturn, sizeof *plReturn);
    if (got != static_cast<ssize_t>(sizeof *plReturn)) {
        KOL_DEBUGERR("read socket Return error ! error[%s]", read_failure(got));
        return WYN_WIRE_NODATA;
    }
    // Any 32-bit position is accepted here; Msg_Put checks it against the length and the bytes
    // sent.
    plReturn->iRetPosi = ntohl(plReturn->iRetPosi);
    return WYN_WIRE_DONE;
}

// strbuf holds a Msg_Body in host order with its data directly behind it, so head and data leave
// in one WriteAll. The head in strbuf is in network order afterwards.
extern "C" int SendSocketBuf(int sockfd, char *strbuf) {
    Msg_Body head;
    memcpy(&head, strbuf, sizeof head);
    // The size is kept before the conversion because the write length needs it in host order: on a
    // little-endian host a size of 5 would turn into 83886080.
    uint32_t size = head.iCurSize;
    if (size > WYN_WIRE_MAXDATA) {
        KOL_DEBUGERR("frame not sent: iCurSize [%u] above %d", size, WYN_WIRE_MAXDATA);
        return WYN_WIRE_FAIL;
    }
    head.iCurDataPosi = htonl(head.iCurDataPosi);
    head.iCurSize = htonl(head.iCurSize);
    memcpy(strbuf, &head, sizeof head);
    return WriteAll(sockfd, strbuf, sizeof head + size) ? WYN_WIRE_DONE : WYN_WIRE_FAIL;
}

// The head goes to plbody and only the data to strbuf, which needs room for WYN_WIRE_FRAMEBUF
// bytes. WYN_WIRE_NODATA means no whole head arrived; WYN_WIRE_FAIL means a head came but its
// frame could not be taken.
extern "C" int RecvSocketBuf(int sockfd, char *strbuf, Msg_Body *plbody) {
    ssize_t got = ReadFull(sockfd, plbody, sizeof *plbody);
    if (got != static_cast<ssize_t>(sizeof *plbody)) {
        KOL_DEBUGERR("read frame head error ! error[%s]", read_failure(got));
        return WYN_WIRE_NODATA;
    }
    plbody->iCurDataPosi = ntohl(plbody->iCurDataPosi);
    plbody->iCurSize = ntohl(plbody->iCurSize);
    // The size comes from the peer, so it is checked before it bounds the read into strbuf. Data
    // belonging to a refused frame stays unread, and the next read would take it for a head.
    if (plbody->iCurSize > WYN_WIRE_FRAMEBUF) {
        KOL_DEBUGERR("frame refused: iCurSize [%u] above %d", plbody->iCurSize, WYN_WIRE_FRAMEBUF);
        return WYN_WIRE_FAIL;
    }
    got = ReadFull(sockfd, strbuf, plbody->iCurSize);
    if (got != static_cast<ssize_t>(plbody->iCurSize)) {
        KOL_DEBUGERR("read frame data error ! got [%zd] of %u bytes error[%s]", got, plbody->iCurSize,
                     read_failure(got));
        return WYN_WIRE_FAIL;
    }
    return WYN_WIRE_DONE;
}
