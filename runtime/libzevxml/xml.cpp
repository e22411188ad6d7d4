// Flat XML text: elements "<tag>value</tag>" found by plain text search.
//
// A text never grows past its room: up to byte 32767 of the message buffer it lies in, or 32767
// characters elsewhere. Reads look no further than that room either.
#include "globle_zev30.h"
#include "zevxml.h"

#include <cstring>
#include <string>
#include <string_view>

extern "C" {
char *_XMLMSG = nullptr;
}

namespace {

constexpr size_t kMaxText = iMAXMSGLEN;  // characters of a text outside the message buffers
constexpr size_t kMaxTag = 249;
constexpr size_t kValue2Room = 1024;     // the static result buffer of GetXmlNodeValue2
constexpr std::string_view kEnvelopeHead = "<?xml version=\"1.0\" encoding = \"GB2312\"?><root>";
constexpr std::string_view kEnvelopeTail = "</root>";

// The most characters text may hold; its buffer holds them and the NUL. A text is never read past
// them: one that fills them is taken as ending there.
size_t Room(const char *text) {
    for (const char *buf : {pgCommArea, pgNewCommArea})
        if (text >= buf && text < buf + iMSGBUFSIZE) return static_cast<size_t>(buf + iMAXMSGLEN - text);
    return kMaxText;
}

bool SoundTag(const char *tag, size_t &len) {
    if (tag == nullptr) return false;
    len = strnlen(tag, kMaxTag + 1);
    return len > 0 && len <= kMaxTag;
}

struct Span {
    size_t start = 0;  // the opening tag
    size_t value = 0;
    size_t value_len = 0;
    size_t end = 0;    // behind the closing tag
};

enum class Found { Yes, No, Unclosed };

// The first element tag in text: its opening tag and the first closing tag behind it.
Found Find(std::string_view text, std::string_view tag, Span &s) {
    char open[kMaxTag + 3], close[kMaxTag + 4];
    open[0] = '<';
    memcpy(open + 1, tag.data(), tag.size());
    open[tag.size() + 1] = '>';
    close[0] = '<', close[1] = '/';
    memcpy(close + 2, tag.data(), tag.size());
    close[tag.size() + 2] = '>';
    size_t o = text.find(std::string_view(open, tag.size() + 2));
    if (o == std::string_view::npos) return Found::No;
    s.start = o;
    s.value = o + tag.size() + 2;
    size_t c = text.find(std::string_view(close, tag.size() + 3), s.value);
    if (c == std::string_view::npos) return Found::Unclosed;
    s.value_len = c - s.value;
    s.end = c + tag.size() + 3;
    return Found::Yes;
}

// The value of tag into out (room bytes, terminated); -1 with out empty when missing or too long.
int GetValue(const char *text, const char *tag, char *out, size_t room) {
    if (out == nullptr) return -1;
    out[0] = '\0';
    size_t tl;
    if (text == nullptr || !SoundTag(tag, tl)) return -1;
    std::string_view t(text, strnlen(text, Room(text)));
    Span s;
    if (Find(t, std::string_view(tag, tl), s) != Found::Yes || s.value_len >= room) return -1;
    memcpy(out, text + s.value, s.value_len);
    out[s.value_len] = '\0';
    return 0;
}

}  // namespace

extern "C" int GetXmlNodeValue(char *text, char *tag, char *ordinal, char *out) {
    return GetValue(text, tag, out, kMaxText + 1);
}

extern "C" int SetXmlNodeValue(char *text, char *tag, char *ordinal, char *value) {
    size_t tl;
    if (text == nullptr || value == nullptr || !SoundTag(tag, tl)) return -1;
    const size_t room = Room(text);
    const size_t len = strnlen(text, room);
    const size_t vl = strnlen(value, room + 1);
    const size_t elem = 2 * tl + 5 + vl;
    Span old;
    size_t old_len = 0;
    switch (Find(std::string_view(text, len), std::string_view(tag, tl), old)) {
        case Found::Yes: old_len = old.end - old.start; break;
        case Found::No: break;
        case Found::Unclosed: return -1;
    }
    if (vl > room || len - old_len + elem > room) return -1;

    std::string copy;
    if (value >= text && value <= text + len) {  // the value lives in the text we change
        copy.assign(value, vl);
        value = copy.data();
    }
    size_t at = len;
    if (old_len > 0) {
        memmove(text + old.start, text + old.end, len - old.end);
        at = len - old_len;
    }
    char *p = text + at;
    *p++ = '<';
    memcpy(p, tag, tl), p += tl;
    *p++ = '>';
    memcpy(p, value, vl), p += vl;
    *p++ = '<', *p++ = '/';
    memcpy(p, tag, tl), p += tl;
    *p++ = '>';
    *p = '\0';
    return 0;
}

extern "C" void InitXmlMsg(void) {
    if (_XMLMSG != nullptr) _XMLMSG[0] = '\0';
}

extern "C" long SetXmlNodeValue2(char *tag, char *ordinal, char *value) {
    SetXmlNodeValue(_XMLMSG, tag, ordinal, value);
    return 0;
}

extern "C" char *GetXmlNodeValue2(char *tag, char *ordinal) {
    static char value[kValue2Room];
    GetValue(_XMLMSG, tag, value, sizeof value);
    return value;
}

extern "C" void EndXmlMsg(void) {
    char *text = _XMLMSG;
    if (text == nullptr) return;
    const size_t room = Room(text);
    const size_t len = strnlen(text, room);
    if (len + kEnvelopeHead.size() + kEnvelopeTail.size() > room) return;
    memmove(text + kEnvelopeHead.size(), text, len);
    memcpy(text, kEnvelopeHead.data(), kEnvelopeHead.size());
    memcpy(text + kEnvelopeHead.size() + len, kEnvelopeTail.data(), kEnvelopeTail.size());
    text[kEnvelopeHead.size() + len + kEnvelopeTail.size()] = '\0';
}
