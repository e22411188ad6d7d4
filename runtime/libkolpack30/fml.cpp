// The tagged field body: "<name>value</name>" elements one after another behind the head.
//
// Fields are found by walking the elements from the start of the body. An element is '<', a name,
// '>', the value up to the first closing tag of that name, and the closing tag. A value that holds
// text looking like other elements is therefore never taken for a field.
//
// A flow step reads and sets dozens of fields of one body, and each walk from the start passes every
// element before the one it looks for. So the last walks of a thread are kept (struct Walk): the
// elements of a whole body in order, with a copy of the body they were read from. A walk is used again
// only while the buffer holds that same text byte for byte (compared at every use: a few hundred
// nanoseconds for a body that takes microseconds to walk), so a body changed by anyone, through these
// functions or by writing the buffer directly, is walked anew and no answer ever comes from a stale
// walk. A set or delete through these functions brings the kept walk up to date itself.
#include "kolpack.h"
#include "zev30.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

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

// A name's hash, so that a lookup passes the elements of other names without reading their names.
uint32_t name_hash(const char *name, size_t nl) {
    uint32_t h = 2166136261u;  // FNV-1a
    for (size_t i = 0; i < nl; ++i) h = (h ^ static_cast<unsigned char>(name[i])) * 16777619u;
    return h;
}

// The elements of one body, read from its start until its end or the first element that breaks.
struct Walk {
    const char *buf = nullptr;    // the buffer walked; nullptr: the slot is free
    std::string text;             // its body's text then (up to the first NUL): all the walk depends on
    std::vector<Element> elems;   // the whole elements, in order
    std::vector<uint32_t> names;  // the hash of each element's name
    Step last = Step::End;       // End, or Broken at `broken`
    Element broken;              // where the walk broke (start; name_len when a name could be read)
    unsigned long used = 0;      // when it last answered, for the choice of the slot to reuse
};

// A few buffers are in use at once (the message and the one being built from it).
constexpr int kWalks = 4;
thread_local Walk t_walks[kWalks];
thread_local unsigned long t_clock = 0;

void walk_body(const char *buf, Walk &w) {
    const char *body = buf + iMSGHEADLEN;
    size_t n = text_len(buf);
    w.buf = buf;
    w.text.assign(body, n);
    w.elems.clear();
    w.names.clear();
    Element e;
    for (size_t pos = 0;;) {
        w.last = read_element(body, n, pos, e);
        if (w.last == Step::End) break;
        if (w.last == Step::Broken) {
            w.broken = e;
            break;
        }
        w.elems.push_back(e);
        w.names.push_back(name_hash(body + e.start + 1, e.name_len));
        pos = e.end;
    }
}

// The walk of buf's body as it stands now: a kept one when the body did not change since, else a
// new one in the slot used longest ago.
const Walk &walk_of(const char *buf) {
    const char *body = buf + iMSGHEADLEN;
    Walk *reuse = &t_walks[0];
    for (Walk &w : t_walks) {
        if (w.buf == buf) {
            if (text_len(buf) == w.text.size() && memcmp(body, w.text.data(), w.text.size()) == 0) {
                w.used = ++t_clock;
                return w;
            }
            reuse = &w;
            break;
        }
        if (w.buf == nullptr || w.used < reuse->used) reuse = &w;
    }
    walk_body(buf, *reuse);
    reuse->used = ++t_clock;
    return *reuse;
}

Walk *kept_walk(const char *buf) {
    for (Walk &w : t_walks)
        if (w.buf == buf) return &w;
    return nullptr;
}

enum class Lookup { Found, Missing, Unclosed };

// Finds the element of name: the first whole element of that name from the body's start. Unclosed:
// the walk breaks at an element of that name that opens but never closes.
Lookup locate(const char *buf, const char *name, size_t nl, Element &e) {
    if (stored_len(buf) <= 0) return Lookup::Missing;
    const char *body = buf + iMSGHEADLEN;
    const Walk &w = walk_of(buf);
    const uint32_t h = name_hash(name, nl);
    for (size_t i = 0; i < w.names.size(); ++i) {
        if (w.names[i] != h) continue;
        const Element &x = w.elems[i];
        if (x.name_len == nl && same(body + x.start + 1, name, nl)) {
            e = x;
            return Lookup::Found;
        }
    }
    if (w.last == Step::Broken) {
        e = w.broken;
        if (e.name_len == nl && body[e.start] == '<' && same(body + e.start + 1, name, nl)) return Lookup::Unclosed;
    }
    return Lookup::Missing;
}

// After a set or delete changed buf: the element `old` (when old_len > 0) was taken out and, for a
// set, `added` appended. A kept walk of a body that was whole elements to its stored end follows the
// change; any other is dropped, to be walked again when next asked.
void follow_change(const char *buf, bool had_walk, const Element &old, size_t old_len, const Element *added) {
    Walk *w = kept_walk(buf);
    if (w == nullptr) return;
    const size_t added_len = added != nullptr ? added->end - added->start : 0;
    // Before the change the walk reached the stored end: the body's text was its whole stored length.
    if (!had_walk || w->last != Step::End || w->text.size() < old_len ||
        w->text.size() - old_len + added_len != static_cast<size_t>(stored_len(buf))) {
        w->buf = nullptr;
        return;
    }
    if (old_len > 0) {
        size_t i = 0;
        while (i < w->elems.size() && w->elems[i].start != old.start) ++i;
        if (i == w->elems.size()) {
            w->buf = nullptr;
            return;
        }
        w->elems.erase(w->elems.begin() + static_cast<std::ptrdiff_t>(i));
        w->names.erase(w->names.begin() + static_cast<std::ptrdiff_t>(i));
        for (size_t k = i; k < w->elems.size(); ++k) {
            w->elems[k].start -= old_len;
            w->elems[k].val -= old_len;
            w->elems[k].end -= old_len;
        }
    }
    if (added != nullptr) {
        w->elems.push_back(*added);
        w->names.push_back(name_hash(buf + iMSGHEADLEN + added->start + 1, added->name_len));
    }
    w->text.assign(buf + iMSGHEADLEN, static_cast<size_t>(stored_len(buf)));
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
    // Whether the walk just used describes the body as it is now (an empty body is not walked).
    const bool had_walk = stored_len(buf) > 0 && kept_walk(buf) != nullptr;
    size_t body_len = static_cast<size_t>(stored_len(buf));
    if (iMSGHEADLEN + body_len - old_len + elem > static_cast<size_t>(iMAXMSGLEN)) return -1;
    std::string copy;
    if (value >= buf && value < buf + iMSGBUFSIZE) {  // the value lives in the buffer we change
        copy.assign(value, vlen);
        value = copy.data();
    }
    if (old_len > 0) remove_element(buf, old);
    Element added;
    added.start = static_cast<size_t>(head(buf)->iBodylen);
    added.name_len = nl;
    added.val = added.start + nl + 2;
    added.val_len = vlen;
    added.end = added.start + elem;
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
    follow_change(buf, had_walk, old, old_len, &added);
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
    follow_change(FmlBuf, true, e, e.end - e.start, nullptr);  // found: the body was walked just now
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
    if (text > 0) {  // the walk a lookup made (or makes now) says where it stopped
        const Walk &w = walk_of(FmlBuf);
        if (w.last == Step::End && text == static_cast<size_t>(n)) return 0;
        if (pBadPos != nullptr) *pBadPos = static_cast<int>(w.last == Step::End ? text : w.broken.start);
        return -1;
    }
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
