// The trimming of white space that both StrTrim definitions (libkolstr30's, answering 10000 and 10001,
// and libdbaccess's, answering 0 and -1) and libdbaccess's own readers do: one body, compiled into each
// library, so that every library keeps its own results and its own readers trim alike whichever
// StrTrim a program binds first.
#pragma once

#include <cstring>

namespace zevtext {

// Blank, tab, line feed, carriage return, vertical tab, form feed.
inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Trims buf in place: the tail is cut, the rest after the head moved (its NUL included) to the start.
inline void Trim(char *buf, bool head, bool tail) {
    std::size_t n = std::strlen(buf);
    if (tail) {
        while (n > 0 && IsSpace(buf[n - 1])) --n;
        buf[n] = '\0';
    }
    if (head) {
        std::size_t i = 0;
        while (i < n && IsSpace(buf[i])) ++i;
        if (i > 0) std::memmove(buf, buf + i, n - i + 1);
    }
}

// StrTrim's work: 'B' or 'b' both ends, 'L' or 'l' the head, 'R' or 'r' the tail. false, with nothing
// touched, for any other mode or no text.
inline bool TrimByMode(char *buf, int mode) {
    bool head = false, tail = false;
    switch (mode) {
        case 'B':
        case 'b': head = tail = true; break;
        case 'L':
        case 'l': head = true; break;
        case 'R':
        case 'r': tail = true; break;
        default: return false;
    }
    if (buf == nullptr) return false;
    Trim(buf, head, tail);
    return true;
}

}  // namespace zevtext
