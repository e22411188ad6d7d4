// Masking of protected values for log lines, by the name of the field that holds them.
//
// A field is protected when its name (any case) names a PIN or password, track data, a card or
// account number, chip card data, a key or a MAC, or is the ISO 8583 field number of one of them
// ("f2", "F035", "fld52", "field_64", "bit128", "de55"). Masking fails closed: whatever the shape of
// the value, nothing of a protected value is shown except the first six and last four characters of
// a card number of 13 or more characters and the card number and separator of track data. What no
// name protects is still masked by value (StrValueMask): card numbers and track data in any field.
#include "zevplat.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

namespace {

enum class Kind { None, Card, Track, Secret };

bool has(std::string_view lower, std::string_view word) {
    return lower.find(word) != std::string_view::npos;
}

// The ISO 8583 field number a name stands for ("f2", "F035", "fld_52", "field64", "bit128",
// "de55"), or 0.
int field_number(std::string_view lower) {
    for (std::string_view prefix : {"field", "fld", "bit", "de", "f"}) {
        if (!lower.starts_with(prefix)) continue;
        std::string_view rest = lower.substr(prefix.size());
        if (!rest.empty() && (rest[0] == '_' || rest[0] == '-')) rest.remove_prefix(1);
        if (rest.empty() || rest.size() > 3) continue;
        int n = 0;
        for (char c : rest) n = c >= '0' && c <= '9' ? n * 10 + (c - '0') : -1000;
        if (n >= 1 && n <= 128) return n;
    }
    return 0;
}

Kind field_kind(int field) {
    switch (field) {
        case 2: case 34: return Kind::Card;                                 // card numbers
        case 35: case 36: case 45: return Kind::Track;                      // tracks 2, 3, 1
        case 52: case 55: case 64: case 96: case 128: return Kind::Secret;  // PIN, chip data, MACs
        default: return Kind::None;
    }
}

std::string lowered(std::string_view name) {
    std::string lower(name);
    for (char &c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return lower;
}

bool names_pin(std::string_view lower) {
    return has(lower, "pin") || has(lower, "pwd") || has(lower, "passw") || field_number(lower) == 52;
}

Kind kind_of(std::string_view name) {
    std::string lower = lowered(name);
    if (int field = field_number(lower)) return field_kind(field);
    if (has(lower, "track") || has(lower, "trk")) return Kind::Track;
    if (names_pin(lower) || has(lower, "key") || has(lower, "mac") || has(lower, "cvv") || has(lower, "cvn") ||
        has(lower, "secret") || has(lower, "icc") || has(lower, "icdata") || has(lower, "datapriv"))
        return Kind::Secret;
    if (has(lower, "card") || has(lower, "pan") || has(lower, "acct") || has(lower, "account") ||
        has(lower, "act_num") || has(lower, "accno") || has(lower, "acc_no") || has(lower, "acno") ||
        has(lower, "cdno"))
        return Kind::Card;
    return Kind::None;
}

void mask_card(char *v, size_t n) {
    // First six and last four only when at least three are hidden; otherwise hide everything.
    if (n >= 13) {
        for (size_t i = 6; i + 4 < n; ++i) v[i] = '*';
    } else {
        std::fill(v, v + n, '*');
    }
}

void mask_track(char *v, size_t n) {
    size_t sep = n;
    for (size_t i = 0; i < n; ++i) {
        if (v[i] == '=' || v[i] == 'D' || v[i] == 'd' || v[i] == '^') {
            sep = i;
            break;
        }
    }
    if (sep == n) {  // no separator: nothing can be shown
        std::fill(v, v + n, '*');
        return;
    }
    mask_card(v, sep);
    std::fill(v + sep + 1, v + n, '*');
}

void mask_in_place(Kind kind, char *v, size_t n) {
    switch (kind) {
        case Kind::None: break;
        case Kind::Card: mask_card(v, n); break;
        case Kind::Track: mask_track(v, n); break;
        case Kind::Secret: std::fill(v, v + n, '*'); break;
    }
    StrValueMask(v, static_cast<int>(n));
}

// A candidate element of a body: "<name>" at lt, its value from val to stop (its closing tag, or
// the end of the text when it has none), and the offset behind the closing tag.
struct Candidate {
    std::string_view name;
    size_t val, stop, after;
};

// Calls fn for every '<name>' of the text whose closing tag follows, or that never closes, in order
// of the opening tags. Candidates inside values are visited too, so a malformed or nested body
// gives more candidates, never fewer.
template <typename Fn>
void each_candidate(std::string_view text, Fn fn) {
    for (size_t lt = text.find('<'); lt != std::string_view::npos; lt = text.find('<', lt + 1)) {
        size_t gt = text.find('>', lt + 1);
        if (gt == std::string_view::npos) break;
        std::string_view name = text.substr(lt + 1, gt - lt - 1);
        if (name.empty() || name[0] == '/') continue;
        std::string close = "</" + std::string(name) + ">";
        size_t end = text.find(close, gt + 1);
        if (end == std::string_view::npos)
            fn(Candidate{name, gt + 1, text.size(), text.size()});
        else
            fn(Candidate{name, gt + 1, end, end + close.size()});
    }
}

}  // namespace

extern "C" int StrFieldIsSecret(const char *name) {
    return name != nullptr && kind_of(name) != Kind::None;
}

extern "C" int StrFieldIsPin(const char *name) {
    return name != nullptr && names_pin(lowered(name));
}

extern "C" char *StrFieldMask(const char *name, const char *value) {
    static char out[32768];
    if (value == nullptr) {
        out[0] = '\0';
        return out;
    }
    size_t n = strnlen(value, sizeof out - 1);
    memmove(out, value, n);
    out[n] = '\0';
    mask_in_place(name != nullptr ? kind_of(name) : Kind::None, out, n);
    return out;
}

// Every '<name>' in the text opens a candidate element; when the name is protected, everything up to
// its closing tag (or to the end, when it has none) is masked. Names of any length are looked at:
// one too long to be a field still says what its value holds. Then the whole text is masked by value.
extern "C" char *StrBodyMask(const char *body, int len, char *out) {
    if (out == nullptr) return out;
    if (body == nullptr || len <= 0) {
        out[0] = '\0';
        return out;
    }
    auto n = static_cast<size_t>(len);
    memmove(out, body, n);
    out[n] = '\0';
    each_candidate(std::string_view(body, n), [&](const Candidate &c) {
        Kind kind = kind_of(c.name);
        if (kind != Kind::None) mask_in_place(kind, out + c.val, c.stop - c.val);
    });
    StrValueMask(out, len);
    return out;
}

namespace {

constexpr size_t kNameMax = 252;
constexpr int kDepthMax = 16;

// A well-formed element at pos: '<', a name of 1 to 252 characters without '<', '>' or a leading
// '/', '>', the value up to the first closing tag of that name, the closing tag.
struct Element {
    std::string_view name, value;
    size_t end;
};

bool read_element(std::string_view text, size_t pos, Element &e) {
    if (pos >= text.size() || text[pos] != '<') return false;
    size_t gt = text.find('>', pos + 1);
    if (gt == std::string_view::npos || gt == pos + 1 || gt - pos - 1 > kNameMax) return false;
    std::string_view name = text.substr(pos + 1, gt - pos - 1);
    if (name[0] == '/' || name.find('<') != std::string_view::npos) return false;
    std::string close = "</" + std::string(name) + ">";
    size_t end = text.find(close, gt + 1);
    if (end == std::string_view::npos) return false;
    e = Element{name, text.substr(gt + 1, end - gt - 1), end + close.size()};
    return true;
}

constexpr size_t kOpaqueRun = 12;  // hex digits in a row that could be a card number, a PIN block, a key
constexpr size_t kTextRun = 4;     // bytes that hold no digits, in a row, that binary data may show

bool printable(char c) { return c >= 0x20 && c < 0x7f; }
bool hex(char c) { return isxdigit(static_cast<unsigned char>(c)) != 0; }

// A byte whose two halves are decimal digits: two digits of packed BCD, and so every ASCII digit, the
// blank and most letters. A byte of a card number in text, in packed BCD or in hex nibbles is one;
// one in EBCDIC does not print.
bool digit_pair(char c) {
    auto b = static_cast<unsigned char>(c);
    return (b >> 4) <= 9 && (b & 15) <= 9;
}

// A byte of text: printable, a tab or a line break.
bool text_byte(char c) { return printable(c) || c == '\t' || c == '\n' || c == '\r'; }

// Calls f(from, to) for each maximal run [from, to) of the offsets below n that in accepts.
template <class In, class F>
void each_run(size_t n, In in, F f) {
    for (size_t i = 0; i < n;) {
        if (!in(i)) {
            ++i;
            continue;
        }
        size_t from = i;
        while (i < n && in(i)) ++i;
        f(from, i);
    }
}

// Where the tagged text of a body begins: at its first '<', when from there on the body is text
// (bytes of a multi-byte character set allowed, no control byte but tabs and line breaks) and an
// element opens there and closes; n when it holds none.
size_t tagged_from(const char *body, size_t n) {
    const void *lt = memchr(body, '<', n);
    if (lt == nullptr) return n;
    size_t from = static_cast<size_t>(static_cast<const char *>(lt) - body);
    for (size_t i = from; i < n; ++i)
        if (!text_byte(body[i]) && static_cast<unsigned char>(body[i]) < 0x80) return n;
    Element e;
    return read_element(std::string_view(body + from, n - from), 0, e) ? from : n;
}

// [from, to) of a body that no names walk: only the bytes that hold no digit pair and still print
// show, in binary data only four or more of them in a row; the rest becomes '*' in text and '.' in
// binary data.
void show_untagged(const char *body, char *out, size_t from, size_t to) {
    bool text = true;
    for (size_t i = from; i < to && text; ++i) text = text_byte(body[i]);
    auto shows = [&](size_t i) { return !digit_pair(body[i]) && printable(out[i]); };
    for (size_t i = from; i < to;) {
        if (!shows(i)) {
            out[i] = text && digit_pair(body[i]) ? '*' : '.';
            ++i;
            continue;
        }
        size_t run = i;
        while (i < to && shows(i)) ++i;
        if (!text && i - run < kTextRun) memset(out + run, '.', i - run);
    }
}

// [from, to) of tagged text, masked by name and by value by now: bytes that do not print become '.',
// and where there are any, so do runs of fewer than 4 printable bytes (binary data that happens to
// print).
void show_tagged(char *out, size_t from, size_t to) {
    bool binary = false;
    for (size_t i = from; i < to && !binary; ++i) binary = !printable(out[i]);
    if (binary)
        each_run(to, [&](size_t i) { return i >= from && printable(out[i]); }, [&](size_t a, size_t b) {
            if (b - a < kTextRun) memset(out + a, '.', b - a);
        });
    for (size_t i = from; i < to; ++i)
        if (!printable(out[i])) out[i] = '.';
}

}  // namespace

// A body no layout walks, failing closed. It is masked as StrBodyMask masks one; every run of 12 or
// more hexadecimal digits of the body as it came becomes '*' whole (a card number alone or inside a
// longer run of digits, track data, a PIN block, key or MAC in hex: taken before card numbers are
// masked, which would cut it into pieces short enough to stay), and so does what follows a track
// separator ('=' or '^') behind one, up to the next '?', '<' or byte that does not print. Tagged text
// in it then shows as masked so; of the rest no byte shows from which a digit can be read back, as
// text, packed BCD, EBCDIC or hex nibbles. Masking never changes a length.
extern "C" char *StrOpaqueMask(const char *body, int len, char *out) {
    StrBodyMask(body, len, out);
    if (out == nullptr || body == nullptr || len <= 0) return out;
    auto n = static_cast<size_t>(len);
    each_run(n, [&](size_t i) { return hex(body[i]); }, [&](size_t from, size_t to) {
        if (to - from < kOpaqueRun) return;
        memset(out + from, '*', to - from);
        if (to >= n || (body[to] != '=' && body[to] != '^')) return;
        for (size_t i = to + 1; i < n && printable(body[i]) && body[i] != '?' && body[i] != '<'; ++i) out[i] = '*';
    });
    size_t tagged = tagged_from(body, n);
    show_untagged(body, out, 0, tagged);
    show_tagged(out, tagged, n);
    return out;
}

namespace {

// Appends text to out with the values of PIN elements left out. The run of well-formed elements at
// its start is walked element by element, and every value is treated the same way in turn (a value
// may hold elements); what follows the run is not elements, so there every '<name>' of a PIN loses
// what follows it up to its closing tag, or up to the end of that stretch.
void append_without_pins(std::string_view text, std::string &out, int depth) {
    size_t pos = 0;
    Element e;
    while (depth < kDepthMax && read_element(text, pos, e)) {
        out.append(text.substr(pos, e.value.data() - text.data() - pos));  // "<name>"
        if (!names_pin(lowered(e.name))) append_without_pins(e.value, out, depth + 1);
        size_t close = static_cast<size_t>(e.value.data() + e.value.size() - text.data());
        out.append(text.substr(close, e.end - close));
        pos = e.end;
    }
    std::string_view rest = text.substr(pos);
    size_t kept = 0;  // the rest before this offset is settled
    each_candidate(rest, [&](const Candidate &c) {
        if (c.stop <= kept || c.name.find('<') != std::string_view::npos || !names_pin(lowered(c.name))) return;
        out.append(rest.substr(kept, std::max(c.val, kept) - kept));
        kept = c.stop;
    });
    out.append(rest.substr(kept));
}

}  // namespace

extern "C" int StrBodyEmptyPins(char *body, int len) {
    if (body == nullptr || len <= 0) return len < 0 ? 0 : len;
    std::string out;
    append_without_pins(std::string_view(body, static_cast<size_t>(len)), out, 0);
    memcpy(body, out.data(), out.size());
    return static_cast<int>(out.size());
}
