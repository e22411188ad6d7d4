// The message part of a debug log line: printf formatting, one conversion at a time, so that what
// the arguments bring in can be told from the format's own text. The line is masked by name (tagged
// fields) and by value, values' control characters are escaped; the format's own line breaks are kept.
#include "logformat.h"

#include "zevplat.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <charconv>
#include <cwchar>
#include <utility>
#include <vector>

namespace kolsys {

namespace {

// One conversion of the format, with the width and precision taken from '*' arguments.
struct Conversion {
    std::string text;  // "%-*.*ld"
    int stars = 0;
    int width = 0, precision = 0;  // the first and second '*' argument
};

// Appends value formatted by the one conversion s ("*" arguments in s.width and s.precision).
template <typename T>
void Put(std::string &out, const Conversion &s, T value, int err) {
    auto print = [&](char *buf, size_t room) {
        errno = err;  // for %m
        if (s.stars == 0) return snprintf(buf, room, s.text.c_str(), value);
        if (s.stars == 1) return snprintf(buf, room, s.text.c_str(), s.width, value);
        return snprintf(buf, room, s.text.c_str(), s.width, s.precision, value);
    };
    char small[256];
    int n = print(small, sizeof small);
    if (n < 0) return;
    if (static_cast<size_t>(n) < sizeof small) {
        out.append(small, static_cast<size_t>(n));
        return;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    print(big.data(), big.size());
    out.append(big.data(), static_cast<size_t>(n));
}

enum class Len { None, hh, h, l, ll, L, j, z, t };

// Whether StrLogEscape would change this byte of a value.
bool NeedsEscape(unsigned char c) { return c < 0x20 || c == 0x7f; }

}  // namespace

void AppendMessage(std::string &line, const char *fmt, va_list ap, const char *file, int at_line) {
    const int err = errno;
    // The process writes its lines one at a time: the work buffers are kept between calls.
    thread_local std::string out;
    thread_local std::vector<std::pair<size_t, size_t>> values;  // [from, to) of out that arguments wrote as text
    out.clear();
    values.clear();
    const char *p = fmt != nullptr ? fmt : "";
    while (*p != '\0') {
        if (*p != '%') {
            const char *run = strchrnul(p, '%');
            out.append(p, static_cast<size_t>(run - p));
            p = run;
            continue;
        }
        if (p[1] == '%') {
            out += '%';
            p += 2;
            continue;
        }
        // The plain conversions most lines use, written without printf: the same text.
        if (p[1] == 's') {
            const char *v = va_arg(ap, const char *);
            const size_t before = out.size();
            out.append(v != nullptr ? v : "(null)");
            values.emplace_back(before, out.size());
            p += 2;
            continue;
        }
        if (p[1] == 'd' || (p[1] == 'l' && p[2] == 'd')) {
            long v = p[1] == 'd' ? va_arg(ap, int) : va_arg(ap, long);
            char digits[24];
            auto r = std::to_chars(digits, digits + sizeof digits, v);
            out.append(digits, static_cast<size_t>(r.ptr - digits));
            p += p[1] == 'd' ? 2 : 3;
            continue;
        }
        const char *start = p++;
        Conversion s;
        while (*p != '\0' && strchr("-+ #0'I", *p) != nullptr) ++p;
        if (*p == '*') {
            ++s.stars, ++p;
        } else {
            while (*p >= '0' && *p <= '9') ++p;
        }
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                ++s.stars, ++p;
            } else {
                while (*p >= '0' && *p <= '9') ++p;
            }
        }
        Len len = Len::None;
        if (p[0] == 'h' && p[1] == 'h') len = Len::hh, p += 2;
        else if (p[0] == 'l' && p[1] == 'l') len = Len::ll, p += 2;
        else if (*p == 'h') len = Len::h, ++p;
        else if (*p == 'l') len = Len::l, ++p;
        else if (*p == 'L' || *p == 'q') len = Len::L, ++p;
        else if (*p == 'j') len = Len::j, ++p;
        else if (*p == 'z' || *p == 'Z') len = Len::z, ++p;
        else if (*p == 't') len = Len::t, ++p;
        const char conv = *p;
        if (conv == '\0' || strchr("diouxXeEfFgGaAcspnmCS", conv) == nullptr) {
            out.append(start);  // not a conversion we know: the rest as it stands
            break;
        }
        ++p;
        s.text.assign(start, p);
        // '*' arguments come before the value, the width's before the precision's.
        if (s.stars >= 1) s.width = va_arg(ap, int);
        if (s.stars == 2) s.precision = va_arg(ap, int);
        const size_t before = out.size();
        switch (conv) {
            case 'd': case 'i':
                switch (len) {
                    case Len::l: Put(out, s, va_arg(ap, long), err); break;
                    case Len::ll: case Len::L: Put(out, s, va_arg(ap, long long), err); break;
                    case Len::j: Put(out, s, va_arg(ap, intmax_t), err); break;
                    case Len::z: Put(out, s, va_arg(ap, ssize_t), err); break;
                    case Len::t: Put(out, s, va_arg(ap, ptrdiff_t), err); break;
                    default: Put(out, s, va_arg(ap, int), err); break;
                }
                break;
            case 'o': case 'u': case 'x': case 'X':
                switch (len) {
                    case Len::l: Put(out, s, va_arg(ap, unsigned long), err); break;
                    case Len::ll: case Len::L: Put(out, s, va_arg(ap, unsigned long long), err); break;
                    case Len::j: Put(out, s, va_arg(ap, uintmax_t), err); break;
                    case Len::z: Put(out, s, va_arg(ap, size_t), err); break;
                    case Len::t: Put(out, s, va_arg(ap, ptrdiff_t), err); break;
                    default: Put(out, s, va_arg(ap, unsigned), err); break;
                }
                break;
            case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
                if (len == Len::L) Put(out, s, va_arg(ap, long double), err);
                else Put(out, s, va_arg(ap, double), err);
                break;
            case 'c': case 'C':
                if (len == Len::l || conv == 'C') Put(out, s, va_arg(ap, wint_t), err);
                else Put(out, s, va_arg(ap, int), err);
                values.emplace_back(before, out.size());
                break;
            case 's': case 'S':
                if (len == Len::l || conv == 'S') Put(out, s, va_arg(ap, const wchar_t *), err);
                else Put(out, s, va_arg(ap, const char *), err);
                values.emplace_back(before, out.size());
                break;
            case 'p': Put(out, s, va_arg(ap, void *), err); break;
            case 'n': (void)va_arg(ap, void *); break;  // nothing is written back
            case 'm': Put(out, s, 0, err); break;
        }
    }
    if (file != nullptr) {
        out += " [";
        const size_t before = out.size();
        out += file;
        values.emplace_back(before, out.size());
        out += ':';
        char digits[16];
        auto r = std::to_chars(digits, digits + sizeof digits, at_line);
        out.append(digits, static_cast<size_t>(r.ptr - digits));
        out += ']';
    }
    errno = err;
    // By name and by value, like a body: a tagged field the line carries ("<CardNo>...</CardNo>") is
    // masked for its name whatever its value looks like. Masking keeps the length, so the offsets of
    // the values stay good. A line without a tag can only be masked by value, in place.
    if (out.find('<') != std::string::npos) {
        thread_local std::string masked;
        masked.assign(out.size() + 1, '\0');
        StrBodyMask(out.data(), static_cast<int>(out.size()), masked.data());
        out.assign(masked.data(), out.size());
    } else {
        StrValueMask(out.data(), static_cast<int>(out.size()));
    }
    // Control characters the values brought in are escaped; the format's own stay. Most values hold
    // none: only those that do go through the escaping.
    size_t at = 0;
    thread_local std::string esc;
    for (auto [from, to] : values) {
        bool plain = true;
        for (size_t i = from; i < to && plain; ++i) plain = !NeedsEscape(static_cast<unsigned char>(out[i]));
        if (plain) continue;
        line.append(out, at, from - at);
        esc.assign(4 * (to - from) + 1, '\0');
        int n = StrLogEscape(out.data() + from, static_cast<int>(to - from), esc.data(), static_cast<int>(esc.size()));
        line.append(esc.data(), static_cast<size_t>(n));
        at = to;
    }
    line.append(out, at, std::string::npos);
}

std::string ShownBody(const char *buf, int len) {
    std::string masked(static_cast<size_t>(len) + 1, '\0');
    StrBodyMask(buf, len, masked.data());
    masked.resize(static_cast<size_t>(len));
    for (char &c : masked)
        if (c == '\0') c = '.';
    std::string esc(4 * masked.size() + 1, '\0');
    int n = StrLogEscape(masked.data(), len, esc.data(), static_cast<int>(esc.size()));
    esc.resize(static_cast<size_t>(n));
    return esc;
}

}  // namespace kolsys
