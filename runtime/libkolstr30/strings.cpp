// Small text helpers of the base layer. Results follow the base codes unless stated.
#include "cxx/trim.hpp"
#include "kol.h"

#include <cctype>
#include <cstdio>
#include <cstring>

// Edits and takes apart NUL-terminated text in the caller's buffers. No function is told how large
// its output is, except the copy that takes a width, so the caller must provide the room.
// Replacing text first asks StrCmp whether there is anything to replace.
extern "C" int StrTrim(char *buf, int flag) { return zevtext::TrimByMode(buf, flag) ? KOL_SUCCESS : KOL_FAIL; }

extern "C" int StrReverse(char *s) {
    if (s == nullptr) return KOL_SUCCESS;
    size_t n = strlen(s);
    for (size_t i = 0; i < n / 2; ++i) {
        char t = s[i];
        s[i] = s[n - 1 - i];
        s[n - 1 - i] = t;
    }
    return KOL_SUCCESS;
}

// A 64-bit long needs up to 21 bytes in s: 20 for the lowest value with its sign, and the NUL.
extern "C" int StrLtoA(long n, char *s) {
    sprintf(s, "%ld", n);
    return KOL_SUCCESS;
}

// Longer s2: -1. Same length: 1 when equal, 0 when not. Longer s1: the non-overlapping occurrences
// of s2 in s1, from the left.
extern "C" int StrCmp(char *s1, char *s2) {
    size_t n1 = strlen(s1), n2 = strlen(s2);
    if (n2 > n1) return -1;
    if (n2 == n1) return strcmp(s1, s2) == 0 ? 1 : 0;
    if (n2 == 0) return 0;
    int count = 0;
    for (const char *p = strstr(s1, s2); p != nullptr; p = strstr(p + n2, s2)) ++count;
    return count;
}

// Equal lengths let s3 overwrite s2 without moving the rest. Gives the count replaced, -2 for
// unequal lengths, -1 when s2 is empty or absent.
extern "C" int StrReplace(char *s1, char *s2, char *s3, char *s_back) {
    size_t n2 = strlen(s2);
    if (n2 != strlen(s3)) return -2;
    if (n2 == 0 || StrCmp(s1, s2) <= 0) return -1;
    size_t n1 = strlen(s1);
    memmove(s_back, s1, n1);
    s_back[n1] = '\0';
    int count = 0;
    // The search resumes behind the bytes just written, so an s2 inside s3 is not replaced again.
    for (char *p = strstr(s_back, s2); p != nullptr; p = strstr(p + n2, s2)) {
        memcpy(p, s3, n2);
        ++count;
    }
    return count;
}

// Field n starts behind the n-th separator: n = 1 on "a|b|c" gives "b". An empty field and a
// missing one both return 0.
extern "C" int GetOneField(char *Buffer, int n, char *outbuf, char iseperator) {
    if (n <= 0) return -1;
    outbuf[0] = '\0';
    const char *p = Buffer;
    for (int i = 0; i < n; ++i) {
        p = strchr(p, iseperator);
        // strchr finds the terminator for a NUL separator; stepping past it would leave the text.
        if (p == nullptr || iseperator == '\0') return 0;
        ++p;
    }
    const char *end = strchr(p, iseperator);
    size_t len = end != nullptr ? static_cast<size_t>(end - p) : strlen(p);
    memmove(outbuf, p, len);
    outbuf[len] = '\0';
    return static_cast<int>(len);
}

// Buffer needs room for its text, up to 8194 value bytes, the separator and a NUL.
extern "C" int AddOneField(char *Buffer, char *value, char Seperator) {
    size_t n = strlen(Buffer);
    size_t v = strnlen(value, 8194);
    memmove(Buffer + n, value, v);
    Buffer[n + v] = Seperator;
    Buffer[n + v + 1] = '\0';
    return 0;
}

extern "C" int _nReplacechr(char *str, char a, char b) {
    if (a == '\0' || str == nullptr) return 0;
    for (char *p = str; *p != '\0'; ++p)
        if (*p == a) *p = b;
    return 0;
}

// Copies at most width - 1 bytes and zeroes the rest, so dst ends in a NUL.
extern "C" void ZevCopyText(char *dst, const char *src, size_t width) {
    if (dst == nullptr || width == 0) return;
    size_t n = src != nullptr ? strnlen(src, width - 1) : 0;
    memcpy(dst, src, n);
    memset(dst + n, 0, width - n);
}
