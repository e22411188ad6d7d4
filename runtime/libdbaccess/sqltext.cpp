/*
 * Classifies, splits and rewrites SQL text by scanning characters, without parsing the grammar.
 * KindOf looks at the first word alone, while SplitScript, Writes and ServerText walk the whole
 * text through PieceEnd, so that a ';', a '?' or a keyword inside quotes or a comment is not taken
 * for code. The Kind found by KindOf is what Writes expects as its second argument. No state is
 * kept between calls, and the pieces SplitScript returns are views into the caller's text.
 */
#include "sqltext.h"

#include <cctype>
#include <cstddef>

namespace zevdb::detail {

namespace {

// Index of the first character after blanks, ';' (when semicolons) and comments.
std::size_t SkipBlanks(std::string_view s, bool semicolons) {
    std::size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        if (std::isspace(static_cast<unsigned char>(c)) || (semicolons && c == ';')) {
            ++i;
        } else if (s.compare(i, 2, "--") == 0) {
            std::size_t e = s.find('\n', i);
            i = (e == std::string_view::npos) ? s.size() : e + 1;
        } else if (s.compare(i, 2, "/*") == 0) {
            std::size_t e = s.find("*/", i + 2);
            i = (e == std::string_view::npos) ? s.size() : e + 2;
        } else {
            break;
        }
    }
    return i;
}

// Only word is folded to upper case, so upper must be given in capitals.
bool Is(std::string_view word, std::string_view upper) {
    if (word.size() != upper.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(word[i])) != upper[i]) return false;
    return true;
}

}  // namespace

Kind KindOf(std::string_view sql) {
    std::size_t i = SkipBlanks(sql, false), j = i;
    while (j < sql.size() && std::isalpha(static_cast<unsigned char>(sql[j]))) ++j;
    std::string_view w = sql.substr(i, j - i);
    if (Is(w, "SELECT") || Is(w, "VALUES")) return Kind::kQuery;
    if (Is(w, "INSERT") || Is(w, "UPDATE") || Is(w, "DELETE")) return Kind::kChange;
    if (Is(w, "WITH")) return Kind::kWith;
    if (Is(w, "CREATE") || Is(w, "DROP") || Is(w, "ALTER")) return Kind::kSchema;
    // An empty text, or one that starts with ';' or '(', gives an empty word and ends here too.
    return Kind::kRefused;
}

bool OnlyBlanks(std::string_view text) { return SkipBlanks(text, true) == text.size(); }

namespace {

// Walks a statement text: quoted texts ('...', "..."), comments and everything else. Each call of
// next gives the piece at i and its class; the scan never reads past the end.
enum class Piece { kQuoted, kComment, kWord, kOther };

// Needs i < s.size(). The result is always greater than i, which is what ends the callers' loops.
std::size_t PieceEnd(std::string_view s, std::size_t i, Piece *what) {
    char c = s[i];
    if (c == '\'' || c == '"') {
        *what = Piece::kQuoted;
        std::size_t j = i + 1;
        for (;;) {
            j = s.find(c, j);
            if (j == std::string_view::npos) return s.size();
            // For 'it''s' the quote at 3 is followed by another at 4, so the search resumes at 5,
            // finds the quote at 6 and returns 7.
            if (j + 1 < s.size() && s[j + 1] == c) {  // a doubled quote stays inside
                j += 2;
                continue;
            }
            return j + 1;
        }
    }
    if (s.compare(i, 2, "--") == 0) {
        *what = Piece::kComment;
        std::size_t e = s.find('\n', i);
        return e == std::string_view::npos ? s.size() : e + 1;
    }
    if (s.compare(i, 2, "/*") == 0) {
        *what = Piece::kComment;
        std::size_t e = s.find("*/", i + 2);
        return e == std::string_view::npos ? s.size() : e + 2;
    }
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
        *what = Piece::kWord;
        std::size_t j = i + 1;
        while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_')) ++j;
        return j;
    }
    *what = Piece::kOther;
    return i + 1;
}

}  // namespace

// The views are valid only as long as the script's own storage. Pieces come without their ';' and
// keep leading comments; "a;;b" gives "a" and "b".
std::vector<std::string_view> SplitScript(std::string_view script) {
    std::vector<std::string_view> out;
    std::size_t start = 0, i = 0;
    auto cut = [&](std::size_t end) {
        std::string_view piece = script.substr(start, end - start);
        if (!OnlyBlanks(piece)) out.push_back(piece);
    };
    while (i < script.size()) {
        Piece what;
        std::size_t end = PieceEnd(script, i, &what);
        if (what == Piece::kOther && script[i] == ';') {
            cut(i);
            start = end;
        }
        i = end;
    }
    // The last statement needs no closing ';'.
    cut(script.size());
    return out;
}

bool Writes(std::string_view sql, Kind kind) {
    if (kind == Kind::kQuery) return false;
    if (kind != Kind::kWith) return true;
    // A WITH may lead into a change, so its words are searched. Words are compared whole:
    // updated_at does not count as UPDATE.
    for (std::size_t i = 0; i < sql.size();) {
        Piece what;
        std::size_t end = PieceEnd(sql, i, &what);
        if (what == Piece::kWord) {
            std::string_view w = sql.substr(i, end - i);
            if (Is(w, "INSERT") || Is(w, "UPDATE") || Is(w, "DELETE")) return true;
        }
        i = end;
    }
    return false;
}

std::string ServerText(std::string_view sql, int *params) {
    std::string out;
    out.reserve(sql.size() + 16);
    int n = 0;
    for (std::size_t i = 0; i < sql.size();) {
        Piece what;
        std::size_t end = PieceEnd(sql, i, &what);
        std::string_view piece = sql.substr(i, end - i);
        // Placeholders are numbered from left to right: "a = ? AND b = '?'" becomes "a = $1 AND b
        // = '?'" with a count of 1.
        if (what == Piece::kOther && piece == "?") {
            out += '$';
            out += std::to_string(++n);
        } else if (what == Piece::kWord && Is(piece, "INTEGER")) {
            out += "BIGINT";
        } else if (what == Piece::kWord && Is(piece, "REAL")) {
            out += "DOUBLE PRECISION";
        } else {
            out += piece;
        }
        i = end;
    }
    if (params != nullptr) *params = n;
    return out;
}

}  // namespace zevdb::detail
