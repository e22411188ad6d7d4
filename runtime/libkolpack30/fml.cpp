// The tagged field body: "<name>value</name>" elements one after another behind the head.
//
// Fields are found by walking the elements from the start of the body. An element is '<', a name,
// '>', the value up to the first closing tag of that name, and the closing tag. A value that holds
// text looking like other elements is therefore never taken for a field.
#include "kolpack.h"
#include "zev30.h"

#include <cstring>
#include <string>

namespace {

MSGHEAD *head(char *buf) { return reinterpret_cast<MSGHEAD *>(buf); }
const MSGHEAD *head(const char *buf) { return reinterpret_cast<const MSGHEAD *>(buf); }

// Body length as stored, or -1 when the head's value lies outside the buffer.
int stored_len(const char *buf) {
    int n = head(buf)->iBodylen;
    return (n < 0 || n > iMAXBODYLEN) ? -1 : n;
}

// The text the walk looks at: the body up to its first NUL.
size_t text_len(const char *buf) {
    int n = stored_len(buf);
    return n <= 0 ? 0 : strnlen(buf + iMSGHEADLEN, static_cast<size_t>(n));
}

struct Element {
    size_t start = 0;     // offset of '<' in the body
    size_t name_len = 0;  // name starts at start + 1
    size_t val = 0;       // offset of the value
    size_t val_len = 0;
    size_t end = 0;       // offset behind the closing tag
};

enum class Step { Found, End, Broken };

// Names are short: a plain loop beats a library call on a few bytes.
inline bool same(const char *a, const char *b, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

size_t find_close(const char *body, size_t from, size_t n, const char *name, size_t nl) {
    for (size_t p = from; p + nl + 3 <= n; ++p) {
        const void *lt = memchr(body + p, '<', n - p);
        if (lt == nullptr) break;
        p = static_cast<size_t>(static_cast<const char *>(lt) - body);
        if (p + nl + 3 <= n && body[p + 1] == '/' && body[p + 2 + nl] == '>' && same(body + p + 2, name, nl))
            return p;
    }
    return std::string::npos;
}

// Reads the element at pos. Broken leaves e.start/e.name_len set when a name could be read.
Step read_element(const char *body, size_t n, size_t pos, Element &e) {
    if (pos >= n) return Step::End;
    e = Element{};
    e.start = pos;
    if (body[pos] != '<') return Step::Broken;
    size_t limit = pos + 1 + iFMLNAMEMAX + 1 < n ? pos + 1 + iFMLNAMEMAX + 1 : n;
    const void *found = memchr(body + pos + 1, '>', limit - (pos + 1));
    if (found == nullptr) return Step::Broken;
    size_t gt = static_cast<size_t>(static_cast<const char *>(found) - body);
    e.name_len = gt - (pos + 1);
    if (e.name_len == 0 || body[pos + 1] == '/') return Step::Broken;
    e.val = gt + 1;
    size_t close = find_close(body, e.val, n, body + pos + 1, e.name_len);
    if (close == std::string::npos) return Step::Broken;
    e.val_len = close - e.val;
    e.end = close + e.name_len + 3;
    return Step::Found;
}

enum class Lookup { Found, Missing, Unclosed };

// Finds the element of name. Unclosed: an element of that name opens but never closes.
Lookup locate(const char *buf, const char *name, size_t nl, Element &e) {
    const char *body = buf + iMSGHEADLEN;
    size_t n = text_len(buf);
    for (size_t pos = 0;;) {
        switch (read_element(body, n, pos, e)) {
            case Step::End: return Lookup::Missing;
            case Step::Broken:
                if (e.name_len == nl && body[e.start] == '<' && same(body + e.start + 1, name, nl))
                    return Lookup::Unclosed;
                return Lookup::Missing;
            case Step::Found:
                if (e.name_len == nl && same(body + e.start + 1, name, nl)) return Lookup::Found;
                pos = e.end;
                break;
        }
    }
}

// A name that can stand in a tag: 1 to 252 characters, no '<' or '>', and not starting with '/' (its
// opening tag would read as a closing one).
bool valid_name(const char *name, size_t &nl) {
    if (name == nullptr) return false;
    nl = strnlen(name, iFMLNAMEMAX + 1);
    if (nl == 0 || nl > iFMLNAMEMAX || name[0] == '/') return false;
    return memchr(name, '<', nl) == nullptr && memchr(name, '>', nl) == nullptr;
}

// Whether the value holds the closing tag of its own field: its element would end early, and the rest
// of the value would be read as elements of its own (or break every field behind it).
bool holds_own_close(const char *name, size_t nl, const char *value, size_t vlen) {
    if (vlen < nl + 3) return false;
    for (const char *p = value, *end = value + vlen - (nl + 3); p <= end; ++p) {
        p = static_cast<const char *>(memchr(p, '<', static_cast<size_t>(end - p) + 1));
        if (p == nullptr) return false;
        if (p[1] == '/' && p[2 + nl] == '>' && same(p + 2, name, nl)) return true;
    }
    return false;
}

void remove_element(char *buf, const Element &e) {
    char *body = buf + iMSGHEADLEN;
    int len = stored_len(buf);
    size_t gone = e.end - e.start;
    memmove(body + e.start, body + e.end, static_cast<size_t>(len) - e.end);
    head(buf)->iBodylen = static_cast<short>(static_cast<size_t>(len) - gone);
    body[head(buf)->iBodylen] = '\0';
}

int set_value(const char *name, const char *value, size_t vlen, char *buf) {
    size_t nl;
    if (!valid_name(name, nl) || buf == nullptr || stored_len(buf) < 0) return -1;
    if (holds_own_close(name, nl, value, vlen)) return -1;
    size_t elem = 2 * nl + 5 + vlen;
    if (elem >= static_cast<size_t>(iMSGBUFSIZE)) return -1;
    Element old;
    size_t old_len = 0;
    switch (locate(buf, name, nl, old)) {
        case Lookup::Unclosed: return -1;
        case Lookup::Found: old_len = old.end - old.start; break;
        case Lookup::Missing: break;
    }
    size_t body_len = static_cast<size_t>(stored_len(buf));
    if (iMSGHEADLEN + body_len - old_len + elem > static_cast<size_t>(iMAXMSGLEN)) return -1;
    std::string copy;
    if (value >= buf && value < buf + iMSGBUFSIZE) {  // the value lives in the buffer we change
        copy.assign(value, vlen);
        value = copy.data();
    }
    if (old_len > 0) remove_element(buf, old);
    char *out = buf + iMSGHEADLEN + head(buf)->iBodylen;
    *out++ = '<';
    memcpy(out, name, nl), out += nl;
    *out++ = '>';
    memcpy(out, value, vlen), out += vlen;
    *out++ = '<';
    *out++ = '/';
    memcpy(out, name, nl), out += nl;
    *out++ = '>';
    *out = '\0';
    head(buf)->iBodylen = static_cast<short>(out - (buf + iMSGHEADLEN));
    return 0;
}

}  // namespace

extern "C" int FmlGet(char *pName, char *pBuffer, char *FmlBuf) {
    if (pBuffer == nullptr) return -1;
    pBuffer[0] = '\0';
    size_t nl;
    if (FmlBuf == nullptr || !valid_name(pName, nl)) return -1;
    Element e;
    if (locate(FmlBuf, pName, nl, e) != Lookup::Found) return -1;
    memmove(pBuffer, FmlBuf + iMSGHEADLEN + e.val, e.val_len);
    pBuffer[e.val_len] = '\0';
    return 0;
}

extern "C" int FmlGetN(const char *pName, char *pBuffer, int size, const char *FmlBuf) {
    if (pBuffer == nullptr || size <= 0) return -1;
    pBuffer[0] = '\0';
    size_t nl;
    if (FmlBuf == nullptr || !valid_name(pName, nl)) return -1;
    Element e;
    if (locate(FmlBuf, pName, nl, e) != Lookup::Found) return -1;
    size_t n = e.val_len;
    int rc = 0;
    if (n >= static_cast<size_t>(size)) {
        n = static_cast<size_t>(size) - 1;
        rc = -1;
    }
    memmove(pBuffer, FmlBuf + iMSGHEADLEN + e.val, n);
    pBuffer[n] = '\0';
    return rc;
}

extern "C" int FmlDel(char *pName, char *FmlBuf) {
    size_t nl;
    if (FmlBuf == nullptr || !valid_name(pName, nl)) return -1;
    Element e;
    if (locate(FmlBuf, pName, nl, e) != Lookup::Found) return -1;
    remove_element(FmlBuf, e);
    return 0;
}

extern "C" int FmlSet(char *pName, char *pBuffer, char *FmlBuf) {
    const char *value = pBuffer != nullptr ? pBuffer : "";
    return set_value(pName, value, strnlen(value, iMSGBUFSIZE), FmlBuf);
}

extern "C" int FmlSetN(const char *pName, const char *pValue, int len, char *FmlBuf) {
    if (len < 0 || (len > 0 && pValue == nullptr)) return -1;
    if (len > 0 && memchr(pValue, '\0', static_cast<size_t>(len)) != nullptr) return -1;
    return set_value(pName, len > 0 ? pValue : "", static_cast<size_t>(len), FmlBuf);
}

extern "C" int FmlCheck(const char *FmlBuf, int *pBadPos) {
    if (pBadPos != nullptr) *pBadPos = 0;
    if (FmlBuf == nullptr) return -1;
    int n = stored_len(FmlBuf);
    if (n < 0) return -1;
    const char *body = FmlBuf + iMSGHEADLEN;
    // A NUL inside the body hides what follows it from every reader.
    size_t text = strnlen(body, static_cast<size_t>(n));
    Element e;
    for (size_t pos = 0;;) {
        switch (read_element(body, text, pos, e)) {
            case Step::End:
                if (text == static_cast<size_t>(n)) return 0;
                if (pBadPos != nullptr) *pBadPos = static_cast<int>(text);
                return -1;
            case Step::Broken:
                if (pBadPos != nullptr) *pBadPos = static_cast<int>(pos);
                return -1;
            case Step::Found: pos = e.end; break;
        }
    }
}

extern "C" int FmlNext(const char *FmlBuf, int *pos, const char **name, int *namelen, const char **value,
                       int *vallen) {
    if (FmlBuf == nullptr || pos == nullptr || *pos < 0) return -1;
    const char *body = FmlBuf + iMSGHEADLEN;
    Element e;
    switch (read_element(body, text_len(FmlBuf), static_cast<size_t>(*pos), e)) {
        case Step::End: return 1;
        case Step::Broken: return -1;
        case Step::Found: break;
    }
    if (name != nullptr) *name = body + e.start + 1;
    if (namelen != nullptr) *namelen = static_cast<int>(e.name_len);
    if (value != nullptr) *value = body + e.val;
    if (vallen != nullptr) *vallen = static_cast<int>(e.val_len);
    *pos = static_cast<int>(e.end);
    return 0;
}
