// Masking of card data by value, whatever the name of the field that holds it.
//
// Two shapes are recognised anywhere in a text:
//   track data   a run of 12 to 19 digits, '=' or 'D', a digit: the digits before the separator are
//                masked as a card number (first six and last four kept, fewer than 13 all hidden),
//                everything after it that can belong to track data (digits, hex letters, '=', '?')
//                becomes '*';
//   card number  a run of 13 to 19 digits that passes the Luhn check, alone or as groups of 3 to 6
//                digits joined by one blank or one '-' each (6222 0212 3456 7890; in a chain of groups
//                every such number, from whichever group it begins, the longest from each): all but
//                its first six and last four digits become '*'.
// A run of digits is maximal: 20 digits in a row are no card number. Masking never changes the length
// of the text, so it can be done in place on any bytes, NULs included.
#include "zevplat.h"

#include <cstddef>
#include <vector>

namespace {

constexpr size_t kPanMin = 13, kPanMax = 19, kTrackPanMin = 12;
constexpr size_t kGroupMin = 3, kGroupMax = 6;

bool Digit(char c) { return c >= '0' && c <= '9'; }

bool TrackTail(char c) {
    return Digit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f') || c == '=' || c == '?';
}

// Masks the digits at the given offsets: the first six and the last four stay when there are at
// least 13, otherwise all go.
void MaskDigits(char *text, const std::vector<size_t> &at) {
    size_t n = at.size();
    for (size_t i = 0; i < n; ++i)
        if (n < kPanMin || (i >= 6 && i + 4 < n)) text[at[i]] = '*';
}

bool Luhn(const char *text, const std::vector<size_t> &at) {
    int sum = 0;
    bool twice = false;
    for (size_t i = at.size(); i-- > 0; twice = !twice) {
        int d = text[at[i]] - '0';
        if (twice) d = d * 2 > 9 ? d * 2 - 9 : d * 2;
        sum += d;
    }
    return sum % 10 == 0;
}

struct Run {
    size_t start, end;  // [start, end) of digits
};

// The maximal digit runs of the text.
std::vector<Run> Runs(const char *text, size_t len) {
    std::vector<Run> runs;
    for (size_t i = 0; i < len;) {
        if (!Digit(text[i])) {
            ++i;
            continue;
        }
        size_t s = i;
        while (i < len && Digit(text[i])) ++i;
        runs.push_back({s, i});
    }
    return runs;
}

std::vector<size_t> Offsets(size_t start, size_t end) {
    std::vector<size_t> at;
    for (size_t i = start; i < end; ++i) at.push_back(i);
    return at;
}

int MaskTracks(char *text, size_t len, const std::vector<Run> &runs) {
    int masked = 0;
    for (const Run &r : runs) {
        size_t n = r.end - r.start;
        size_t sep = r.end;
        if (n < kTrackPanMin || n > kPanMax || sep + 1 >= len) continue;
        if ((text[sep] != '=' && text[sep] != 'D') || !Digit(text[sep + 1])) continue;
        MaskDigits(text, Offsets(r.start, r.end));
        for (size_t i = sep + 1; i < len && TrackTail(text[i]); ++i) text[i] = '*';
        ++masked;
    }
    return masked;
}

// Card numbers: single runs, then chains of groups joined by one blank or '-'. A card number may begin
// at any group of a chain, also inside a number found from an earlier group (two numbers side by side
// share groups with the numbers that straddle them): each group start is looked at on the digits as
// they came, and what every number found hides is hidden together, so no number shows more than its
// first six and last four digits. Of the numbers from one start the longest that passes the check is
// taken: a 19-digit number whose first 16 digits pass too is masked as 19 digits, not as 16 with its
// last three left (the shorter one's middle lies inside the longer one's).
int MaskCards(char *text, size_t len, const std::vector<Run> &runs) {
    int masked = 0;
    for (const Run &r : runs) {
        size_t n = r.end - r.start;
        if (n < kPanMin || n > kPanMax) continue;
        std::vector<size_t> at = Offsets(r.start, r.end);
        if (!Luhn(text, at)) continue;
        MaskDigits(text, at);
        ++masked;
    }
    std::vector<bool> hide(len, false);  // the digits the chains' numbers hide, applied at the end
    for (size_t first = 0; first < runs.size(); ++first) {
        std::vector<size_t> at, card;
        for (size_t j = first; j < runs.size(); ++j) {
            const Run &g = runs[j];
            size_t n = g.end - g.start;
            if (n < kGroupMin || n > kGroupMax) break;
            if (j > first) {
                const Run &prev = runs[j - 1];
                char sep = text[prev.end];
                if (g.start != prev.end + 1 || (sep != ' ' && sep != '-')) break;
                if (j > first + 1 && sep != text[runs[first].end]) break;  // one kind of separator
            }
            for (size_t i = g.start; i < g.end; ++i) at.push_back(i);
            if (at.size() > kPanMax) break;
            if (j > first && at.size() >= kPanMin && Luhn(text, at)) card = at;
        }
        if (card.empty()) continue;
        for (size_t i = 6; i + 4 < card.size(); ++i) hide[card[i]] = true;
        ++masked;
    }
    for (size_t i = 0; i < len; ++i)
        if (hide[i]) text[i] = '*';
    return masked;
}

}  // namespace

extern "C" int StrValueMask(char *text, int len) {
    if (text == nullptr || len <= 0) return 0;
    auto n = static_cast<size_t>(len);
    size_t digits = 0;  // most lines hold too few digits for either shape: nothing to look for
    for (size_t i = 0; i < n; ++i) digits += Digit(text[i]) ? 1 : 0;
    if (digits < kTrackPanMin + 1) return 0;
    int masked = MaskTracks(text, n, Runs(text, n));
    return masked + MaskCards(text, n, Runs(text, n));  // runs again: tracks changed digits into '*'
}
