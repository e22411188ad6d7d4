// The card-network and text-link framings.
//
// 'U':  [len: 4 digits][head: 46][body]      head = 0x2E, version, "%04d" total, dest 11, orig 11,
//       00 00 00, 00, "00000000", 00, "00000"; a reply swaps dest and orig of the saved head.
//       "0000" alone is a keep-alive.
// 'N':  [service: 8][len: "%-8d"][body]["0000" | "0001" name(100) length(10)][clearing file]
//
// Values from the environment that are unset or malformed refuse the frame; the clearing file's name
// comes from body text and must be a plain name.
#include "cardtext.h"

#include "globle_zev30.h"
#include "kolsys.h"
#include "zevcode.h"
#include "zevplat.h"
#include "zevsock.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace peerwire {

// One character outside 0-9, a blank or sign included, makes the whole field -1, so callers can
// tell a bad field from a zero one.
long Digits(const char *p, int n) {
    long v = 0;
    for (int i = 0; i < n; i++) {
        if (p[i] < '0' || p[i] > '9') return -1;
        v = v * 10 + (p[i] - '0');
    }
    return v;
}

namespace {

constexpr long kMaxClearingFile = 64L * 1024 * 1024;
static_assert(kMaxClearingFile <= 4294967295L, "the trailer's length field: ten digits of an unsigned");

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// An empty value counts as unset. The result points into the environment, so callers don't free
// it.
const char *Env(const char *name) {
    const char *v = getenv(name);
    if (!v || !*v) {
        KOL_DEBUGERR("%s is not set: frame refused", name);
        return nullptr;
    }
    return v;
}

// The n characters behind tag in the body, or an empty view when the tag or the characters are absent.
std::string_view Behind(std::string_view body, std::string_view tag, size_t n) {
    size_t at = body.find(tag);
    // find succeeded, so at + tag.size() is at most body.size() and the unsigned subtraction
    // cannot wrap.
    if (at == std::string_view::npos || body.size() - at - tag.size() < n) return {};
    return body.substr(at + tag.size(), n);
}

}  // namespace

// n says how many characters of pre have arrived. kCupMore asks for more; otherwise the result is
// the body length still to come, or -1 for a bad frame. A head total of "0146" gives 100.
long CupLength(const char *pre, int n, bool *keepalive) {
    *keepalive = false;
    if (n < 4) return kCupMore;
    if (memcmp(pre, "0000", 4) == 0) {
        *keepalive = true;
        return 0;
    }
    if (Digits(pre, 4) < 0) return -1;
    if (n < 4 + kCupHeadLen) return kCupMore;
    // pre + 6 skips the four-digit prefix and the head's first two bytes. The body length comes
    // from this total; the prefix is only checked for being digits. A malformed total is -1 and
    // falls under the same refusal as one that is too small.
    long total = Digits(pre + 6, 4);
    return total < kCupHeadLen ? -1 : total - kCupHeadLen;
}

long CupReadHead(int fd, long deadline, bool *keepalive) {
    *keepalive = false;  // a read that fails before the digits are whole is no keep-alive
    char pre[4 + kCupHeadLen];
    if (ZevSockReadFull(fd, pre, 4, deadline) != 4) return -1;
    long len = CupLength(pre, 4, keepalive);
    // A keep-alive or a bad prefix ends here, before waiting for a head that may never come.
    if (len != kCupMore) return len;
    if (ZevSockReadFull(fd, pre + 4, kCupHeadLen, deadline) != kCupHeadLen) return -1;
    len = CupLength(pre, 4 + kCupHeadLen, keepalive);
    // Only an accepted head is saved, for CupBuild to answer from; a keep-alive or bad frame
    // leaves the earlier one in place.
    if (len >= 0) memcpy(pgCommArea + kCupSavedHead, pre + 4, kCupHeadLen);
    return len;
}

// Frames the body in place: it starts at buf and ends up behind prefix and head. Every refusal
// returns -1 before buf is touched.
int CupBuild(char *buf, int len, int room) {
    int total = kCupHeadLen + len;
    // The total has four digits, so the body can hold at most 9953 characters.
    if (total > 9999 || 4 + total > room) return -1;
    char head[kCupHeadLen];
    const char *saved = pgCommArea + kCupSavedHead;
    char digits[12];
    snprintf(digits, sizeof digits, "%04d", total);
    // A saved head starting with 0x2E means a request was read, and this frame is its reply;
    // otherwise the head is built from the environment.
    if ((unsigned char)saved[0] == 0x2E) {
        memcpy(head, saved, kCupHeadLen);
        memcpy(head + 2, digits, 4);
        // Both ids are copied from saved, not from head, so the first copy cannot spoil the
        // second.
        memcpy(head + 6, saved + 17, 11);
        memcpy(head + 17, saved + 6, 11);
    } else {
        const char *ver = Env("YL_VERSION"), *dest = Env("YL_ID"), *orig = Env("CP_ID");
        if (!ver || !dest || !orig) return -1;
        if (strlen(ver) < 2 || !IsHex(ver[0]) || !IsHex(ver[1])) {
            KOL_DEBUGERR("YL_VERSION [%.8s] is not two hex digits: frame refused", ver);
            return -1;
        }
        // The zero fill supplies bytes 28 to 31 and byte 40, which none of the copies below write.
        memset(head, 0, sizeof head);
        head[0] = 0x2E;
        ZEVASC2BCD(ver, head + 1, 2, 1);
        char text[64];
        // Each id is padded or cut to 11, so the text is always 4 + 11 + 11 = 26 characters.
        snprintf(text, sizeof text, "%04d%-11.11s%-11.11s", total, dest, orig);
        memcpy(head + 2, text, 26);
        memcpy(head + 32, "00000000", 8);
        memcpy(head + 41, "00000", 5);
    }
    // The body must move before the prefix and head overwrite its old place; the two ranges can
    // overlap, hence memmove.
    memmove(buf + 4 + kCupHeadLen, buf, (size_t)len);
    memcpy(buf, digits, 4);
    memcpy(buf + 4, head, kCupHeadLen);
    buf[4 + total] = '\0';
    short framelen = (short)(4 + total);
    memcpy(pgCommArea + offsetof(MSGHEAD, iBodylen), &framelen, sizeof framelen);
    if (igLogLevel >= 2) ZevLinkDump(buf, 4 + total, 4 + kCupHeadLen);
    return 4 + total;
}

// Blanks are trimmed on both sides, so "120     " gives 120. An all-blank field or a blank between
// digits gives -1.
long TextLength(const char *field) {
    int b = 0, e = 8;
    while (b < e && field[b] == ' ') b++;
    while (e > b && field[e - 1] == ' ') e--;
    return b == e ? -1 : Digits(field + b, e - b);
}

// On success f.len counts the characters in buf, without the clearing file. An open f.file passes
// to TextSendFile, which closes it.
TextFrame TextBuild(char *buf, int len, int room) {
    TextFrame f;
    std::string_view body(buf, (size_t)len);
    std::string_view code = Behind(body, "<tran_code>", 4);
    if (code.empty()) {
        KOL_DEBUGERR("TCPWrite: no <tran_code> in the body: frame refused");
        return f;
    }
    char cd[5] = {};
    memcpy(cd, code.data(), 4);
    char prefix[17];
    if (code == "B001" || code == "B002" || code == "B008" || code == "B003" || code == "B006") {
        const char *svc = Env("TUXESERV");
        if (!svc) return f;
        snprintf(prefix, sizeof prefix, "%-8.8s", svc);
    } else {
        snprintf(prefix, sizeof prefix, "pm%-6.6s", cd);
    }
    // Starts on the terminator left at prefix[8]. The length covers the body alone, not the
    // trailer.
    snprintf(prefix + 8, sizeof prefix - 8, "%-8d", len);
    kolDebug("之前报文长度2为[%d]", len + 16);
    kolDebug("业务类型为：[%s]", cd);
    char trailer[115];
    memcpy(trailer, "0000", 5);
    int tlen = 4;
    if (code != "B023") {
        kolDebug("非清机处理完成");
    } else {
        kolDebug("开始补登后处理");
        std::string_view term = Behind(body, "<terminal_no>", 8), date = Behind(body, "<snd_date>", 8);
        const char *dir = Env("QJ_TEMPFILEPATH");
        // 8 + 1 + 8 = 17 characters. The string may carry a NUL from the body, which would cut
        // c_str() short of what was checked, so that is refused below.
        std::string shortname = std::string(date) + "_" + std::string(term);
        if (!dir || term.empty() || date.empty() || shortname.find('\0') != std::string::npos ||
            !ZevPlainName(shortname.c_str())) {
            KOL_DEBUGERR("TCPWrite: B023 without a plain clearing-file name: frame refused");
            return f;
        }
        snprintf(f.path, sizeof f.path, "%s/%s_temp", dir, shortname.c_str());
        kolDebug("读取文件");
        f.file = open(f.path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st;
        // The checks run on the open descriptor, so they apply to the very file that will be sent.
        if (f.file >= 0 && (fstat(f.file, &st) < 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxClearingFile)) {
            close(f.file);
            f.file = -1;
        }
        // A file that can't be used does not refuse the frame: the trailer stays "0000" with tlen
        // 4.
        if (f.file < 0) {
            kolDebugerr("ERROR:can not find file:[%s]", f.path);
        } else {
            f.filelen = st.st_size;
            // 4 + 100 + 10 characters: the name is 17, the length at most kMaxClearingFile.
            snprintf(trailer, sizeof trailer, "%4s%100s%10u", "0001", shortname.c_str(), static_cast<unsigned>(f.filelen));
            tlen = 114;
        }
        kolDebug("MARK:清机添加文件处理完成");
    }
    if (16 + len + tlen > room) {
        if (f.file >= 0) close(f.file);
        f.file = -1;
        return f;
    }
    memmove(buf + 16, buf, (size_t)len);
    memcpy(buf, prefix, 16);
    memcpy(buf + 16 + len, trailer, (size_t)tlen);
    f.len = 16 + len + tlen;
    buf[f.len] = '\0';
    if (igLogLevel >= 2) kolDebugStr(buf, f.len);
    return f;
}

// Sends exactly the f.filelen bytes the trailer announced, even if the file has grown since. The
// descriptor is closed either way, but the file is deleted only after a full transfer. An empty
// file skips the loop and is still deleted.
int TextSendFile(int fd, TextFrame &f) {
    int result = 0;
    if (f.filelen > 0) {
        kolDebug("报文后缀文件发送");
        char piece[1025];
        long sent = 0;
        while (sent < f.filelen) {
            // A 2500-byte file goes out as 1025, 1025 and 450.
            long want = f.filelen - sent < (long)sizeof piece ? f.filelen - sent : (long)sizeof piece;
            ssize_t r = pread(f.file, piece, (size_t)want, sent);
            // A read of 0 means the file shrank after its length was announced, so it counts as a
            // failure; a short read merely advances sent.
            if (r <= 0 || ZevSockWriteFull(fd, piece, (int)r) != r) {
                kolDebugerr("ERROR:添加文件后缀内容失败");
                result = -1;  // the peer was promised filelen bytes: the transfer has failed
                break;
            }
            if (igLogLevel >= 2) kolDebugOpaque(piece, (int)r);  // a file has no layout to mask it by
            sent += r;
        }
    }
    if (f.file >= 0) {
        kolDebug("注意：开始删除临时文件");
        close(f.file);
        f.file = -1;
        if (result == 0 && unlink(f.path) == 0) kolDebug("注意：删除临时文件成功");
    }
    return result;
}

}  // namespace peerwire
