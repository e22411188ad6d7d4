// Masking of protected values for log lines.
//
// A field is protected when its name (any case) names a PIN or password, track data, a card or
// account number, a key or a MAC. Masking fails closed: whatever the shape of the value, nothing of a
// protected value is shown except the first six and last four characters of a card number of 13 or
// more characters and the separator of track data.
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

Kind kind_of(std::string_view name) {
    std::string lower(name);
    for (char &c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (has(lower, "track") || has(lower, "trk")) return Kind::Track;
    if (has(lower, "pin") || has(lower, "pwd") || has(lower, "passw") || has(lower, "key") ||
        has(lower, "mac") || has(lower, "cvv") || has(lower, "cvn") || has(lower, "secret"))
        return Kind::Secret;
    if (has(lower, "card") || has(lower, "pan") || has(lower, "acct") || has(lower, "account") ||
        has(lower, "act_num") || has(lower, "accno") || has(lower, "acc_no"))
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
        if (v[i] == '=' || v[i] == 'D' || v[i] == 'd') {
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
}

}  // namespace

extern "C" int StrFieldIsSecret(const char *name) {
    return name != nullptr && kind_of(name) != Kind::None;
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
    if (name != nullptr) mask_in_place(kind_of(name), out, n);
    return out;
}

// Every '<name>' in the text opens a candidate element; when the name is protected and its closing
// tag follows, everything up to that closing tag is masked. Candidates inside values are examined
// too, so a malformed or nested body masks more, never less.
extern "C" char *StrBodyMask(const char *body, int len, char *out) {
    if (out == nullptr) return out;
    if (body == nullptr || len <= 0) {
        out[0] = '\0';
        return out;
    }
    auto n = static_cast<size_t>(len);
    memmove(out, body, n);
    out[n] = '\0';
    std::string_view text(body, n);
    for (size_t lt = text.find('<'); lt != std::string_view::npos; lt = text.find('<', lt + 1)) {
        size_t gt = text.find('>', lt + 1);
        if (gt == std::string_view::npos) break;
        std::string_view name = text.substr(lt + 1, gt - lt - 1);
        if (name.empty() || name[0] == '/' || name.size() > 252) continue;
        Kind kind = kind_of(name);
        if (kind == Kind::None) continue;
        std::string close = "</" + std::string(name) + ">";
        size_t end = text.find(close, gt + 1);
        size_t stop = end == std::string_view::npos ? n : end;  // unclosed: mask to the end
        mask_in_place(kind, out + gt + 1, stop - gt - 1);
    }
    return out;
}
